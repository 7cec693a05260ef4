#pragma once
// `selonota verificar`: checks the signature of NF-e files as the program does and, for an nfeProc,
// whether its protocol belongs to the document.

namespace selonota {

// Text of `selonota verificar --help`.
extern const char* const kUsoVerificar;

// `argv` holds the arguments after "verificar". Exit status: 0 when every file passes, 1 when any
// file fails or cannot be read as an NF-e, 2 for a wrong command line, 3 when every file passes but
// some document only in its restored form (indentation or namespace prefixes undone).
int CmdVerificar(int argc, char** argv);

}  // namespace selonota
