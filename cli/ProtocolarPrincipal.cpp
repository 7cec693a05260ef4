// `selonota-protocolar`: the commands that talk to SEFAZ, on their own. They are the ones that need Qt (the
// window's road) and the HTTPS transport; `selonota` runs this program from its own folder for them, so the
// local commands start without loading either. `protocolar` comes with its own arguments only; `status`,
// `consultar`, `verificar --online`, `vigiar` and `consultas` (which needs the journal's database libraries)
// come with their name first.
#include <string>

#include "cli/CmdConsultas.h"
#include "cli/CmdProtocolar.h"

int main(int argc, char** argv) {
    const std::string comando = argc > 1 ? argv[1] : "";
    if (comando == "status") return selonota::CmdStatus(argc - 2, argv + 2);
    if (comando == "consultar") return selonota::CmdConsultar(argc - 2, argv + 2);
    if (comando == "verificar") return selonota::CmdVerificarOnline(argc - 2, argv + 2);
    if (comando == "vigiar") return selonota::CmdVigiar(argc - 2, argv + 2);
    if (comando == "consultas") return selonota::CmdConsultas(argc - 2, argv + 2);
    return selonota::CmdProtocolar(argc - 1, argv + 1);
}
