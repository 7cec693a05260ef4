#pragma once
// Certificates whose private key lives on a token or smart card (A3), reached through the token
// maker's PKCS#11 module with libp11. The key never leaves the token: the EVP_PKEY handed out signs
// by asking the token, through the same OpenSSL calls a key in memory answers.
#include <string>
#include <vector>

#include "security/DFeSSL.h"
#include "security/FiscalCertHandle.h"
#include "xml/FiscalExceptions.h"

namespace selonota {

struct TOpcoesPkcs11 {
    std::string Modulo;  // path of the module (.so)
    std::string Token;   // token label; empty: the first token holding a certificate with its key
    std::string Chave;   // key id in hex or certificate/key label; empty: the first pair found
};

// Logs in with `pin` and returns the certificate with its token-backed key (chaveEmToken set).
// Fails with EFiscalDFeException carrying a message for the user: module missing or not a PKCS#11
// module, no token, no certificate with a private key, wrong or locked PIN, token removed.
TCertificadoHandle AbrirCertificadoPkcs11(const TOpcoesPkcs11& opcoes, const std::string& pin);

// Loads the module (kept loaded for the process), so a wrong path is reported before a PIN is asked for.
void CarregarModuloPkcs11(const std::string& modulo);

// What `certificados` shows: the tokens the module sees and the certificates on each.
struct TCertificadoNoToken {
    std::string Id;      // CKA_ID in hex
    std::string Rotulo;  // CKA_LABEL
    TDadosCertificado Dados;
    int TemChave = -1;  // 1/0 when the token was logged in to look, -1 when unknown
};
struct TTokenPkcs11 {
    std::string Rotulo, Fabricante, Modelo, Serie;
    bool PinBloqueado = false;
    std::vector<TCertificadoNoToken> Certificados;
};
// The certificates are public objects and listed without login; with a non-empty `pin` the
// tokens are logged in to tell which have their private key (a login failure fails the listing).
std::vector<TTokenPkcs11> ListarTokensPkcs11(const std::string& modulo, const std::string& pin);

// After a failed signature with a token key: why, by the module's last return value (removed, logged
// out, another CKR_*), or a token failure with no code when it left none. Consumes the OpenSSL error queue.
TErroFiscal ErroFalhaToken();
// A PKCS#11 return value as the failure of token `token`: its cause, the sentence naming the token (empty
// for a value with no sentence of its own: the cause's), and "CKR_NAME (0x...)" as the technical part.
TErroFiscal ErroPkcs11(unsigned long ckr, const std::string& token);

// The usual places of PKCS#11 modules on Linux, the ones that exist on this machine first.
std::vector<std::string> ModulosPkcs11Conhecidos();

}  // namespace selonota
