#pragma once
// The crypto back end of the cryWinCrypt setting, on OpenSSL 3: the company's certificate and
// private key parsed in memory from PKCS#12 bytes and their password, digests and signatures with
// that key, and the certificate handle the HTTPS transport presents as client certificate.
// There is no system certificate store here: loading by serial number, the store listing and the
// picker fail with the base class's "não suportado" messages.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "security/DFeSSL.h"
#include "security/FiscalCertHandle.h"

namespace selonota {

class TDFeWinCrypt : public TDFeSSLCryptClass {
public:
    explicit TDFeWinCrypt(TDFeSSL* ADFeSSL);
    ~TDFeWinCrypt() override;

    std::string ClassName() const override { return "TDFeWinCrypt"; }

    TCertificadoHandle GetCertContextWinApi() override;
    std::string GetCertPFXData() override;
    void CarregarCertificadoDeDadosPFX() override;
    void CarregarCertificadoDePkcs11() override;
    void LerInfoCertificadoCarregado() override;
    std::string Versao() override;
    std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) override;
    bool ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado) override;
    void DescarregarCertificado() override;
    bool CarregarCertificadoPublico(const std::string& DadosX509Base64) override;
    // The CNPJ (or CPF) of the loaded certificate; one loaded for its public key alone is not read any
    // further for it.
    std::string CNPJDoCertificado();
    // The certificate held now (a signer's, or the loaded one), or null; read-only.
    const X509* CertificadoCarregado() const { return FpCertContext.certificado.get(); }

protected:
    void PreencherDadosPendentes() override;

private:
    void AbrirDadosPFX();  // decodes DadosPFX with the password into FpCertContext

    bool FDadosPendentes = false;      // a public certificate whose details are not read yet
    std::string FCNPJPendente;         // its holder's tax number, read when it was decoded
    TCertificadoHandle FpCertContext;  // certificate, key (none when public only), chain
    std::string FpPFXData;
};

// Fills a record from a certificate: serial, thumbprint, names, tax number (subject or ICP-Brasil
// otherName), validity in local time, DER in Base64. The type stays tpcDesconhecido.
void PreencherDadosCertificado(X509* cert, TDadosCertificado& dados);

// A certificate's DER decoded, or taken from those decoded recently (shared, read-only); null unless the
// bytes are one whole certificate and nothing after it.
std::shared_ptr<X509> CertificadoDecodificado(std::string_view der);

// The distinguished name as text: attributes in encoded order, "short=value" joined by ", ".
std::string NomeX500(const X509_NAME* nome);

// The digest of that kind, fetched once per process and shared; null when the providers have none.
const EVP_MD* DigestDoProcesso(TSSLDgst d);

// Loads OpenSSL's legacy provider beside the default one, once per process, so PKCS#12 files
// encrypted with RC2-40/3DES open without touching the system's OpenSSL configuration. Only what opens
// or writes a PKCS#12 (and the MD2/MD4 digests) needs it; every other use of OpenSSL takes the default
// provider as it comes, without the cost of loading the legacy one.
void CarregarProvedoresOpenSSL();

// For a process that reads no OpenSSL configuration file (the local commands: checking, signing with a
// PKCS#12 or a PKCS#11 token, which libp11 opens without it): call before anything else uses OpenSSL.
void OpenSSLSemConfiguracao();
// OpenSSL without its table of error texts, which it otherwise loads on the first use of its error queue
// (a tenth of a millisecond). For a command that reports OpenSSL's failures by their codes alone; its
// technical detail then names a library and reason by number. Before any other use of OpenSSL.
void OpenSSLSemTextosDeErro();

}  // namespace selonota
