#pragma once
// Opens the window and runs the GUI loop until it is closed.
#include <QString>
#include <memory>

#include "app/Protocolador.h"

namespace selonota {

// Makes Qt's own texts (file dialogs, context menus, standard buttons) Brazilian Portuguese and the
// locale pt_BR, whatever the desktop's language. Call after the application object exists; false
// when Qt's translation file is not installed (the texts stay in English).
bool UsarPortugues();

// Where the window keeps its last choices: selonota/janela.ini in the user's configuration folder.
QString ArquivoEscolhas();

// What the window says on standard error, before exiting with status 1, when no display can be opened.
QString MensagemSemTela();

// `fiscal` is the fiscal component the window drives; the return value is the exit code.
int RunWindow(int argc, char** argv, std::unique_ptr<IProtocolador> fiscal = nullptr);

}  // namespace selonota
