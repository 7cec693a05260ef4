// `selonota-janela`: the window on its own, so the command line loads no widget library.
// `selonota` without a command runs this program from its own folder.
#include <memory>

#include "app/ProtocoladorFiscal.h"
#include "app/RunWindow.h"

int main(int argc, char** argv) {
    return selonota::RunWindow(argc, argv, std::make_unique<selonota::TProtocoladorFiscal>());
}
