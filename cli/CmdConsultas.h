#pragma once

namespace selonota {

// `selonota consultas [--chave CHAVE] [--limite N]`: the newest rows of the consultation journal in
// the program folder. Returns the process exit status (0 listed, 1 journal unreadable, 2 wrong
// command line).
int CmdConsultas(int argc, char** argv);

extern const char* const kUsoConsultas;

}  // namespace selonota
