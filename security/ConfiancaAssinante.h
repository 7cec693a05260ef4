#pragma once
// Whether the certificate that made a document's signature was trusted when the document was signed,
// as SEFAZ judges it: valid at some instant between the emission and the authorization, and chaining,
// at that instant, to a CA trusted for signatures. Those CAs are the program's ca/ folder (the shipped
// ICP-Brasil bundle and any file dropped there), its ca-historico/ folder (roots and ACs that have
// expired since, for documents signed years ago) and $SELONOTA_CA_BUNDLE (a file or a folder); never
// the system store, whose public TLS roots sign no NF-e. The TLS transport never reads ca-historico/.
#include <openssl/x509_vfy.h>

#include <ctime>
#include <string>
#include <string_view>

namespace selonota {

enum class TCausaCertificado {
    Confiavel,
    Ilegivel,              // the bytes are no X.509 certificate
    EmissorDesconhecido,   // no trusted CA issued it (self-signed, or its AC is not in the trusted set)
    Expirado,              // its validity ended before the emission
    AindaNaoValido,        // its validity began after the authorization
    CadeiaForaDaValidade,  // an AC of its chain was not valid at any instant the certificate was
    CadeiaInvalida,        // any other refusal of the chain (a bad CA signature, a CA that may not sign)
};

struct TConfiancaCertificado {
    TCausaCertificado causa = TCausaCertificado::Ilegivel;
    std::string titular;     // the certificate's subject
    std::string documento;   // the CNPJ or CPF it carries (subject CN after ':' or ICP-Brasil otherName)
    std::string emissor;     // the CA the failure names: the missing issuer, or the AC out of its validity
    std::time_t inicio = 0;  // validity of the certificate, UTC
    std::time_t fim = 0;
    std::time_t instante = 0;  // the instant the chain was judged at
    std::string detalhe;       // OpenSSL's reason, for CadeiaInvalida
    bool Confiavel() const { return causa == TCausaCertificado::Confiavel; }
};

// Judges a certificate (DER) over the period [de, ate] (UTC seconds; `ate` earlier than `de` is read
// as `de`). The trusted set is read once per process for each value of $SELONOTA_CA_BUNDLE.
TConfiancaCertificado ConferirCertificadoAssinante(std::string_view der, std::time_t de, std::time_t ate);

// X509_verify_cert, one chain at a time in the process. The stores of trusted certificates are
// shared by every thread, and building a chain fills caches inside those certificates (their key
// identifiers) that OpenSSL does not guard against a reader; both the signer check and the TLS
// handshake come through here.
int VerificarCadeia(X509_STORE_CTX* ctx);

// The folder of the historical chains: <resource folder>/ca-historico.
std::string PastaCAHistorica();

}  // namespace selonota
