// `selonota-protocolar`: the commands that talk to SEFAZ, on their own. They are the ones that need Qt (the
// window's road) and the HTTPS transport; `selonota` runs this program from its own folder for them, so the
// local commands start without loading either. `protocolar` comes with its own arguments only; `status`,
// `consultar`, `verificar --online`, `vigiar` and `consultas` (which needs the journal's database libraries)
// come with their name first.
#include <string>

#include "cli/CmdConsultas.h"
#include "cli/CmdProtocolar.h"
#include "cli/Encerrar.h"

int main(int argc, char** argv) {
    using selonota::cli::Encerrar;
    const std::string comando = argc > 1 ? argv[1] : "";
    if (comando == "status") Encerrar(selonota::CmdStatus(argc - 2, argv + 2));
    if (comando == "consultar") Encerrar(selonota::CmdConsultar(argc - 2, argv + 2));
    if (comando == "verificar") Encerrar(selonota::CmdVerificarOnline(argc - 2, argv + 2));
    if (comando == "vigiar") Encerrar(selonota::CmdVigiar(argc - 2, argv + 2));
    if (comando == "consultas") Encerrar(selonota::CmdConsultas(argc - 2, argv + 2));
    Encerrar(selonota::CmdProtocolar(argc - 1, argv + 1));
}
