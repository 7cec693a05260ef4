// `selonota-protocolar`: the `protocolar` command on its own. It is the one command that needs Qt (the
// window's road) and the HTTPS transport; `selonota protocolar` runs it from its own folder, so the
// local commands start without loading either.
#include "cli/CmdProtocolar.h"

int main(int argc, char** argv) { return selonota::CmdProtocolar(argc - 1, argv + 1); }
