#include "security/ConfiancaAssinante.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dfe/FiscalDFePrograma.h"
#include "security/DFeSSL.h"
#include "security/DFeWinCrypt.h"
#include "security/LojaCertificados.h"

namespace selonota {

namespace {

// The instant an ASN.1 time names, to the second; false when it names none.
bool LerInstante(const ASN1_TIME* t, std::time_t& instante) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
    instante = timegm(&tm);
    return true;
}

std::time_t Instante(const ASN1_TIME* t) {
    std::time_t instante = 0;
    return LerInstante(t, instante) ? instante : 0;
}

// The sources of the trusted set: the program's ca/ and ca-historico/ folders and $SELONOTA_CA_BUNDLE.
struct TFontesAssinantes {
    std::string pastaCa, historica, ambiente;
    // One text for all three (a name holds no NUL).
    std::string Chave() const { return pastaCa + '\0' + historica + '\0' + ambiente; }
};

TFontesAssinantes FontesAssinantes() {
    const char* env = std::getenv("SELONOTA_CA_BUNDLE");
    const std::string pasta = ResourceFolder();
    return {pasta + "ca", pasta + "ca-historico", env ? env : ""};
}

// The CAs trusted for signatures, built once per process for each set of sources and kept for its life.
X509_STORE* LojaAssinantes(const TFontesAssinantes& fontes) {
    const std::string chave = fontes.Chave();
    const std::string& pastaCa = fontes.pastaCa;
    const std::string& historica = fontes.historica;
    const std::string& ambiente = fontes.ambiente;
    static std::mutex trava;
    static auto* lojas = new std::map<std::string, X509_STORE*>;
    std::lock_guard<std::mutex> lk(trava);
    auto it = lojas->find(chave);
    if (it != lojas->end()) return it->second;
    X509_STORE* loja = X509_STORE_new();
    if (!loja) return nullptr;
    AcrescentarCertificados(loja, pastaCa);
    AcrescentarCertificados(loja, historica);
    AcrescentarCertificados(loja, ambiente);
    return lojas->emplace(chave, loja).first->second;
}

std::string NomeDe(const X509_NAME* nome) { return nome ? NomeX500(nome) : std::string(); }

// The chains of a signer, built from one trusted set, found valid at some instant. At any other
// instant at which every certificate of such a chain is valid (judged as the chain check judges it)
// the same chain verifies again: its signatures, names and extensions do not depend on the instant.
// So a document signed then by that signer needs no chain of its own. Refusals are not kept: each is
// judged again. Bounded: a run over many signers starts over once it holds kMaxCadeias of them.
struct TCadeia {
    STACK_OF(X509) * certificados = nullptr;
    // Each certificate's notBefore and notAfter, read once: the chain is judged again at every document.
    std::vector<std::pair<std::time_t, std::time_t>> validade;
    bool datasLidas = true;
    explicit TCadeia(STACK_OF(X509) * c) : certificados(c) {
        for (int i = 0; i < sk_X509_num(certificados); ++i) {
            const X509* x = sk_X509_value(certificados, i);
            std::time_t de = 0, ate = 0;
            datasLidas =
                datasLidas && LerInstante(X509_get0_notBefore(x), de) && LerInstante(X509_get0_notAfter(x), ate);
            validade.emplace_back(de, ate);
        }
    }
    TCadeia(const TCadeia&) = delete;
    TCadeia& operator=(const TCadeia&) = delete;
    ~TCadeia() { sk_X509_pop_free(certificados, X509_free); }
    // X509_verify_cert's own test of the time of each certificate, to the second: notBefore <= t < notAfter.
    bool ValidaEm(std::time_t t) const {
        if (!datasLidas) return false;
        for (const auto& [de, ate] : validade)
            if (de > t || ate <= t) return false;
        return true;
    }
};

struct TCadeiasValidas {
    std::mutex trava;
    std::map<std::string, std::vector<std::shared_ptr<const TCadeia>>> cadeias;  // sources, NUL, DER
};
constexpr std::size_t kMaxCadeias = 256;
constexpr std::size_t kMaxCadeiasPorAssinante = 4;

TCadeiasValidas& CadeiasValidas() {
    static auto* c = new TCadeiasValidas;  // never destroyed: threads may still judge at exit
    return *c;
}

bool CadeiaJaValida(const std::string& chave, std::time_t instante) {
    std::vector<std::shared_ptr<const TCadeia>> achadas;
    {
        TCadeiasValidas& c = CadeiasValidas();
        std::lock_guard<std::mutex> lk(c.trava);
        const auto it = c.cadeias.find(chave);
        if (it == c.cadeias.end()) return false;
        achadas = it->second;
    }
    for (const auto& cadeia : achadas)
        if (cadeia->ValidaEm(instante)) return true;
    return false;
}

void GuardarCadeiaValida(const std::string& chave, X509_STORE_CTX* ctx) {
    STACK_OF(X509)* copia = X509_STORE_CTX_get1_chain(ctx);
    if (!copia) return;
    auto cadeia = std::make_shared<const TCadeia>(copia);
    if (sk_X509_num(copia) == 0) return;
    TCadeiasValidas& c = CadeiasValidas();
    std::lock_guard<std::mutex> lk(c.trava);
    if (c.cadeias.size() >= kMaxCadeias && !c.cadeias.count(chave)) c.cadeias.clear();
    std::vector<std::shared_ptr<const TCadeia>>& desta = c.cadeias[chave];
    if (desta.size() >= kMaxCadeiasPorAssinante) desta.erase(desta.begin());
    desta.push_back(std::move(cadeia));
}

// The chain of `cert` (whose DER is `der`) at one instant; Confiavel, or the cause of the refusal.
TConfiancaCertificado CadeiaEm(X509* cert, std::string_view der, std::time_t instante, TConfiancaCertificado r) {
    r.instante = instante;
    const TFontesAssinantes fontes = FontesAssinantes();
    std::string chave = fontes.Chave();
    chave += '\0';
    chave.append(der.data(), der.size());
    if (CadeiaJaValida(chave, instante)) {
        r.causa = TCausaCertificado::Confiavel;
        return r;
    }
    X509_STORE* loja = LojaAssinantes(fontes);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    if (!loja || !ctx || X509_STORE_CTX_init(ctx.get(), loja, cert, nullptr) != 1) {
        r.causa = TCausaCertificado::CadeiaInvalida;
        r.detalhe = "falha ao preparar a verificação da cadeia";
        ERR_clear_error();
        return r;
    }
    // Setting the time also sets X509_V_FLAG_USE_CHECK_TIME: every certificate of the chain is judged
    // at that instant, not now.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), instante);
    const int ok = VerificarCadeia(ctx.get());
    const int erro = X509_STORE_CTX_get_error(ctx.get());
    X509* atual = X509_STORE_CTX_get_current_cert(ctx.get());
    ERR_clear_error();
    if (ok == 1) {
        GuardarCadeiaValida(chave, ctx.get());
        r.causa = TCausaCertificado::Confiavel;
        return r;
    }
    switch (erro) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            r.causa = TCausaCertificado::EmissorDesconhecido;
            r.emissor = NomeDe(X509_get_issuer_name(atual ? atual : cert));
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            r.causa = TCausaCertificado::CadeiaForaDaValidade;
            r.emissor = NomeDe(X509_get_subject_name(atual ? atual : cert));
            break;
        default:
            r.causa = TCausaCertificado::CadeiaInvalida;
            r.emissor = atual ? NomeDe(X509_get_subject_name(atual)) : std::string();
            r.detalhe = X509_verify_cert_error_string(erro);
            break;
    }
    return r;
}

// What the certificate says of itself (names, tax number, validity), read once per signer.
TConfiancaCertificado DadosDoAssinante(std::string_view der, X509* cert) {
    static std::mutex trava;
    static auto* lidos = new std::map<std::string, TConfiancaCertificado, std::less<>>;
    {
        std::lock_guard<std::mutex> lk(trava);
        if (const auto it = lidos->find(der); it != lidos->end()) return it->second;
    }
    TConfiancaCertificado r;
    TDadosCertificado dados;
    PreencherDadosCertificado(cert, dados);
    r.titular = dados.SubjectName();
    r.documento = dados.CNPJ();
    r.emissor = dados.IssuerName();
    r.inicio = Instante(X509_get0_notBefore(cert));
    r.fim = Instante(X509_get0_notAfter(cert));
    std::lock_guard<std::mutex> lk(trava);
    if (lidos->size() >= kMaxCadeias) lidos->clear();
    lidos->emplace(std::string(der), r);
    return r;
}

}  // namespace

std::string PastaCAHistorica() { return ResourceFolder() + "ca-historico"; }

int VerificarCadeia(X509_STORE_CTX* ctx) {
    static std::mutex trava;
    std::lock_guard<std::mutex> g(trava);
    return X509_verify_cert(ctx);
}

TConfiancaCertificado ConferirCertificadoAssinante(std::string_view der, std::time_t de, std::time_t ate) {
    // Decoded once for the check of the signature and this one, however many documents it signed.
    const std::shared_ptr<X509> cert = CertificadoDecodificado(der);
    if (!cert) return TConfiancaCertificado();
    TConfiancaCertificado r = DadosDoAssinante(der, cert.get());
    if (ate < de) ate = de;
    if (r.fim < de) {
        r.causa = TCausaCertificado::Expirado;
        return r;
    }
    if (r.inicio > ate) {
        r.causa = TCausaCertificado::AindaNaoValido;
        return r;
    }
    // The first instant of the period at which the certificate is valid; when an AC of the chain was
    // not valid then, the last one too (a renewed AC may cover only the end).
    const std::time_t primeiro = std::max(de, r.inicio), ultimo = std::min(ate, r.fim);
    TConfiancaCertificado cedo = CadeiaEm(cert.get(), der, primeiro, r);
    if (cedo.causa != TCausaCertificado::CadeiaForaDaValidade || ultimo == primeiro) return cedo;
    TConfiancaCertificado tarde = CadeiaEm(cert.get(), der, ultimo, r);
    return tarde.Confiavel() ? tarde : cedo;
}

}  // namespace selonota
