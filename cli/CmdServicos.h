#pragma once

namespace selonota {

// `selonota servicos [--chave CHAVE | --uf UF --modelo NF-e|NFC-e] [--ambiente ...]`: which service
// table, address and SOAP action a protocol consultation would use, without sending anything.
// Returns the process exit status (0 shown, 1 no address, 2 wrong command line).
int CmdServicos(int argc, char** argv);

extern const char* const kUsoServicos;

}  // namespace selonota
