#pragma once
// `selonota certificados`: what an A3 token shows through its PKCS#11 module (tokens, and on each
// the certificates with subject, CNPJ and validity), to find the label and id to sign with.

namespace selonota {

extern const char* const kUsoCertificados;

// `argv` holds the arguments after "certificados". Exit status: 0 listed (even when empty),
// 1 failure (message on standard error), 2 wrong command line.
int CmdCertificados(int argc, char** argv);

}  // namespace selonota
