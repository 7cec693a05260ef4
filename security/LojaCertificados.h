#pragma once

#include <openssl/x509_vfy.h>

#include <string>
#include <string_view>

namespace selonota {

// Whether a file name follows OpenSSL's hashed-folder convention, <subject hash>.<n> ("3513523f.0").
bool NomeComHash(std::string_view nome);

// Whether a folder holds at least one hashed entry.
bool PastaIndexada(const std::string& pasta);

// Adds to a trust store the certificates of a PEM file, or of a folder: its hashed files are looked
// up by issuer name when a chain is built (so only the few on a chain are ever parsed), and any other
// .pem, .crt or .cer file in it (a CA a user put there) is read now. Other files (the folder's notes)
// are not read; files that hold no certificate are skipped.
void AcrescentarCertificados(X509_STORE* loja, const std::string& origem);

}  // namespace selonota
