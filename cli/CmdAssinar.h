#pragma once
// `selonota assinar`: signs a document again as the program does when its signature fails
// (regenerated from the model, issuer checked against the certificate, signed) and writes it.

namespace selonota {

// Text of `selonota assinar --help`.
extern const char* const kUsoAssinar;

// `argv` holds the arguments after "assinar". Exit status: 0 when the signed document was
// written, 1 on a failure, 2 for a wrong command line.
int CmdAssinar(int argc, char** argv);

}  // namespace selonota
