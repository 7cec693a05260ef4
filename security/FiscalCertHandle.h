#pragma once
// The opaque certificate handle the crypto back end hands to the HTTPS transport: the loaded
// certificate, its private key and the chain certificates found beside them, as OpenSSL objects
// held in memory (never written to disk).
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace selonota {

struct X509Deleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct EvpPkeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509StackDeleter {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

struct TCertificadoHandle {
    std::shared_ptr<X509> certificado;       // end-entity certificate (the one with the private key)
    std::shared_ptr<EVP_PKEY> chavePrivada;  // its private key
    std::shared_ptr<STACK_OF(X509)> cadeia;  // other certificates of the PKCS#12, may be empty
    bool chaveEmToken = false;               // the key signs on a PKCS#11 token (A3) and cannot be exported

    bool Valido() const { return certificado && chavePrivada; }
};

}  // namespace selonota
