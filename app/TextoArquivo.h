#pragma once
// Reading the user's XML files and finding the program folder: shared by the window and the command
// line, so they need QtCore only.
#include <QByteArray>
#include <QString>

namespace selonota {

// Text files by their byte-order mark: UTF-8, UTF-16 LE or BE. Without one, UTF-8 when the bytes
// are valid UTF-8, otherwise Windows-1252. Text that was converted gets "UTF-8" in its XML
// declaration, so the declaration matches the text passed on.
QString DecodificarArquivoXML(const QByteArray& bytes);

// The writable program folder (ProgramFolder(): $SELONOTA_HOME, the user's data folder for an
// installed copy, else the executable's folder); with a trailing '/'.
QString PastaPrograma();

}  // namespace selonota
