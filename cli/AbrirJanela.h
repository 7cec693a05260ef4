#pragma once

namespace selonota {

// Replaces this process with the window program, `selonota-janela` in this executable's own folder
// (never looked up through PATH). Returns only when it cannot be run: the exit code, after a message.
int AbrirJanela(char** argv);

}  // namespace selonota
