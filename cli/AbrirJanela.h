#pragma once

namespace selonota {

// Replaces this process with `programa` from this executable's own folder (never looked up through
// PATH), giving it `args` (null-terminated) after its name. Returns only when it cannot be run: the
// exit code 1, after a message that begins with `falha`.
int ExecutarAoLado(const char* programa, char** args, const char* falha);

// The window program, `selonota-janela`, with the arguments after argv[0].
int AbrirJanela(char** argv);

}  // namespace selonota
