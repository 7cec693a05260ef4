#include "security/DFeWinCrypt.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/DFeSSLPkcs11.h"
#include "security/DFeSSLUtil.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

[[noreturn]] void Falha(const std::string& msg) { throw EFiscalDFeException(msg); }

std::string Hex8(unsigned long code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lX", code & 0xFFFFFFFFUL);
    return buf;
}

// OpenSSL's last error code, as the platform's "last error" of the messages.
unsigned long UltimoErro() { return ERR_peek_last_error(); }

const char* NomeDigest(TSSLDgst d) {
    switch (d) {
        case dgstMD2:
            return "dgstMD2";
        case dgstMD4:
            return "dgstMD4";
        case dgstMD5:
            return "dgstMD5";
        case dgstRMD160:
            return "dgstRMD160";
        case dgstSHA:
            return "dgstSHA";
        case dgstSHA1:
            return "dgstSHA1";
        case dgstSHA256:
            return "dgstSHA256";
        case dgstSHA512:
            return "dgstSHA512";
    }
    return "?";
}

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct P12Deleter {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// Step 1 of hashing: the digest's algorithm; RMD160 has no counterpart in the reference back end.
const char* AlgoritmoDigest(TSSLDgst d, const std::string& classe) {
    switch (d) {
        case dgstMD2:
            return "MD2";
        case dgstMD4:
            return "MD4";
        case dgstMD5:
            return "MD5";
        case dgstSHA:
        case dgstSHA1:
            return "SHA1";
        case dgstSHA256:
            return "SHA256";
        case dgstSHA512:
            return "SHA512";
        case dgstRMD160:
            break;
    }
    Falha(std::string("Digest ") + NomeDigest(d) + " não suportado em " + classe);
}

const EVP_MD* BuscarDigest(TSSLDgst d) {
    const EVP_MD* md = DigestDoProcesso(d);
    if (!md) Falha(std::string("O Provedor de Criptografia não suporta o algoritmo: ") + NomeDigest(d));
    return md;
}

// Keys that sign the message itself (EdDSA) rather than a running digest.
bool AssinaMensagemInteira(EVP_PKEY* k) {
    int id = EVP_PKEY_get_base_id(k);
    return id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448;
}

std::string LerTudo(std::istream& s) {
    s.clear();
    s.seekg(0, std::ios::beg);
    std::string r;
    char buf[32768];
    while (s.read(buf, sizeof buf) || s.gcount() > 0) r.append(buf, static_cast<std::size_t>(s.gcount()));
    return r;
}

// Feeds the stream, from its start, in 32 KiB blocks.
template <class F>
void LerEmBlocos(std::istream& s, F&& f) {
    s.clear();
    s.seekg(0, std::ios::beg);
    char buf[32768];
    while (s.read(buf, sizeof buf) || s.gcount() > 0) f(buf, static_cast<std::size_t>(s.gcount()));
}

TDateTime DataLocal(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return TDateTime();
    std::time_t utc = timegm(&tm);
    std::tm loc{};
    localtime_r(&utc, &loc);
    return EncodeDateTime(loc.tm_year + 1900, loc.tm_mon + 1, loc.tm_mday, loc.tm_hour, loc.tm_min,
                          loc.tm_sec > 59 ? 59 : loc.tm_sec, 0);
}

// Short names of the X.500 string form (as the reference platform writes them).
std::string NomeCurto(const ASN1_OBJECT* obj) {
    int nid = OBJ_obj2nid(obj);
    switch (nid) {
        case NID_countryName:
            return "C";
        case NID_organizationName:
            return "O";
        case NID_organizationalUnitName:
            return "OU";
        case NID_commonName:
            return "CN";
        case NID_localityName:
            return "L";
        case NID_stateOrProvinceName:
            return "S";
        case NID_pkcs9_emailAddress:
            return "E";
        case NID_streetAddress:
            return "STREET";
        case NID_title:
            return "T";
        case NID_givenName:
            return "G";
        case NID_initials:
            return "I";
        case NID_surname:
            return "SN";
        case NID_domainComponent:
            return "DC";
        case NID_serialNumber:
            return "SERIALNUMBER";
        case NID_postalCode:
            return "PostalCode";
        case NID_description:
            return "Description";
        case NID_userId:
            return "UID";
        default:
            break;
    }
    char buf[128];
    OBJ_obj2txt(buf, sizeof buf, obj, 1);
    return std::string("OID.") + buf;
}

// A value with separators or surrounding blanks is quoted, inner quotes doubled.
std::string ValorX500(const ASN1_STRING* v) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, v);
    std::string s = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n)) : std::string();
    OPENSSL_free(utf8);
    bool aspas = !s.empty() && (s.front() == ' ' || s.back() == ' ');
    for (char c : s)
        if (c == ',' || c == '+' || c == '=' || c == '"' || c == '\n' || c == '<' || c == '>' || c == '#' || c == ';')
            aspas = true;
    if (!aspas) return s;
    std::string r = "\"";
    for (char c : s) {
        if (c == '"') r += '"';
        r += c;
    }
    return r + "\"";
}

// Serial number as the DER content octets, most significant first (a leading 00 kept).
std::string NumeroSerieHexa(X509* cert) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    unsigned char* der = nullptr;
    int n = i2d_ASN1_INTEGER(serial, &der);
    std::string r;
    if (n > 2) {
        std::size_t pos = 1;
        unsigned len0 = der[pos++];
        if (len0 & 0x80) pos += len0 & 0x7F;
        if (pos < static_cast<std::size_t>(n))
            r = ParaHexa(std::string_view(reinterpret_cast<char*>(der) + pos, static_cast<std::size_t>(n) - pos));
    }
    OPENSSL_free(der);
    return r;
}

// The text of an ICP-Brasil otherName entry: the DER of its value read as text (up to a zero byte);
// a string value is unwrapped by its one-byte length.
std::string TextoOtherName(const ASN1_TYPE* valor) {
    unsigned char* der = nullptr;
    int n = i2d_ASN1_TYPE(valor, &der);
    if (n <= 0) return {};
    std::string t(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    std::size_t z = t.find('\0');
    if (z != std::string::npos) t.resize(z);
    // ICP-Brasil asks for an OCTET STRING; CAs also write the text as Printable/UTF8/IA5 strings,
    // whose length byte could otherwise survive the trim below and shift the CPF's position.
    const unsigned char tag = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    const bool cadeia = tag == V_ASN1_OCTET_STRING || tag == V_ASN1_UTF8STRING || tag == V_ASN1_PRINTABLESTRING ||
                        tag == V_ASN1_T61STRING || tag == V_ASN1_IA5STRING || tag == V_ASN1_VISIBLESTRING;
    if (t.size() > 1 && cadeia && static_cast<unsigned char>(t[1]) < 0x80) {
        std::size_t len = static_cast<unsigned char>(t[1]);
        t = t.substr(2, len);
    }
    return Trim(t);
}

std::string CNPJDasExtensoes(X509* cert) {
    auto* nomes = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!nomes) return {};
    auto busca = [&](const char* oid) -> std::string {
        for (int i = 0; i < sk_GENERAL_NAME_num(nomes); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes, i);
            if (g->type != GEN_OTHERNAME) continue;
            char buf[64];
            OBJ_obj2txt(buf, sizeof buf, g->d.otherName->type_id, 1);
            if (std::string(buf) == oid) return TextoOtherName(g->d.otherName->value);
        }
        return {};
    };
    std::string r = busca("2.16.76.1.3.3").substr(0, 14);
    if (r.empty()) {
        std::string pf = busca("2.16.76.1.3.1");
        if (pf.size() > 8) r = pf.substr(8, 11);
    }
    GENERAL_NAMES_free(nomes);
    return r;
}

std::once_flag gProvedores;

// OpenSSL's own reason for its last failure, as technical text; empty when it left none.
std::string MotivoOpenSSL() {
    const unsigned long e = UltimoErro();
    if (e == 0) return {};
    char texto[256] = "";
    ERR_error_string_n(e, texto, sizeof texto);
    return texto;
}

// A failure inside a hashing or signing step: one that already says its cause goes on as it is; the
// others are the program's own, with the step and OpenSSL's reason as the technical part.
[[noreturn]] void FalhaHash(const EFiscalDFeException& e) {
    if (e.Causa() != TCausa::Nenhuma) throw;
    const std::string motivo = MotivoOpenSSL();
    ERR_clear_error();
    throw EFiscalDFeException(TCausa::Interno, e.what() + (motivo.empty() ? std::string() : ": " + motivo),
                              "Não foi possível calcular a assinatura ou o hash com o certificado digital: repita a "
                              "operação; se persistir, confira o certificado.");
}

}  // namespace

void CarregarProvedoresOpenSSL() {
    std::call_once(gProvedores, [] {
        // Loading any provider explicitly stops the implicit default one, so both are named.
        // Kept for the life of the process; released at exit, since the legacy provider's own
        // library context is not freed by OpenSSL's clean-up otherwise.
        static OSSL_PROVIDER* legacy = nullptr;
        static OSSL_PROVIDER* padrao = nullptr;
        legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        padrao = OSSL_PROVIDER_load(nullptr, "default");
        std::atexit([] {
            if (legacy) OSSL_PROVIDER_unload(legacy);
            if (padrao) OSSL_PROVIDER_unload(padrao);
        });
        ERR_clear_error();
    });
}

void OpenSSLSemConfiguracao() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

void OpenSSLSemTextosDeErro() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr); }

// A fetch looks the name up in the provider store each time; each digest is fetched on its first use and
// kept for the life of the process (an EVP_MD is immutable and shared between threads). Only MD2 and MD4
// live in the legacy provider.
const EVP_MD* DigestDoProcesso(TSSLDgst d) {
    constexpr std::size_t kTipos = dgstSHA512 + 1;
    static std::array<std::once_flag, kTipos> buscado;
    static std::array<EVP_MD*, kTipos> tabela{};
    const auto i = static_cast<std::size_t>(d);
    if (i >= kTipos) return nullptr;
    std::call_once(buscado[i], [d, i] {
        const char* nome = nullptr;
        switch (d) {
            case dgstMD2:
                nome = "MD2";
                break;
            case dgstMD4:
                nome = "MD4";
                break;
            case dgstMD5:
                nome = "MD5";
                break;
            case dgstSHA:
            case dgstSHA1:
                nome = "SHA1";
                break;
            case dgstSHA256:
                nome = "SHA256";
                break;
            case dgstSHA512:
                nome = "SHA512";
                break;
            case dgstRMD160:
                break;
        }
        if (!nome) return;
        if (d == dgstMD2 || d == dgstMD4) CarregarProvedoresOpenSSL();
        ERR_set_mark();
        tabela[i] = EVP_MD_fetch(nullptr, nome, nullptr);
        ERR_pop_to_mark();
    });
    return tabela[i];
}

std::string NomeX500(const X509_NAME* nome) {
    std::string r;
    int prevSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(nome); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(nome, i);
        int set = X509_NAME_ENTRY_set(e);
        if (i > 0) r += set == prevSet ? " + " : ", ";
        prevSet = set;
        r += NomeCurto(X509_NAME_ENTRY_get_object(e)) + "=" + ValorX500(X509_NAME_ENTRY_get_data(e));
    }
    // The platform's buffer holds 1023 characters; never cut inside a UTF-8 sequence.
    if (r.size() > 1023) {
        std::size_t n = 1023;
        while (n > 0 && (static_cast<unsigned char>(r[n]) & 0xC0) == 0x80) --n;
        r.resize(n);
    }
    return r;
}

void PreencherDadosCertificado(X509* cert, TDadosCertificado& dados) {
    dados.Clear();
    dados.SetNumeroSerie(NumeroSerieHexa(cert));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (X509_digest(cert, EVP_sha1(), md, &mdlen) == 1)
        dados.SetThumbPrint(ParaHexa(std::string_view(reinterpret_cast<char*>(md), mdlen)));
    dados.SetSubjectName(NomeX500(X509_get_subject_name(cert)));
    if (dados.CNPJ().empty()) dados.SetCNPJ(CNPJDasExtensoes(cert));
    dados.SetDataVenc(DataLocal(X509_get0_notAfter(cert)));
    dados.SetDataInicioValidade(DataLocal(X509_get0_notBefore(cert)));
    dados.SetIssuerName(NomeX500(X509_get_issuer_name(cert)));
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n > 0) {
        dados.SetDERBase64(ParaBase64(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n))));
        OPENSSL_free(der);
    }
}

TDFeWinCrypt::TDFeWinCrypt(TDFeSSL* ADFeSSL) : TDFeSSLCryptClass(ADFeSSL) {}

TDFeWinCrypt::~TDFeWinCrypt() {
    try {
        DescarregarCertificado();
    } catch (...) {
    }
}

TCertificadoHandle TDFeWinCrypt::GetCertContextWinApi() {
    CarregarCertificadoSeNecessario();
    return FpCertContext;
}

std::string TDFeWinCrypt::GetCertPFXData() {
    if (!FpPFXData.empty()) return FpPFXData;
    CarregarCertificadoSeNecessario();
    if (!FpDFeSSL->DadosPFX().empty()) {
        FpPFXData = FpDFeSSL->DadosPFX();
        return FpPFXData;
    }
    if (!FpCertContext.chavePrivada || FpCertContext.chaveEmToken)
        throw EFiscalDFeExceptionNoPrivateKey("Certificado não permite Exportar Chave Privada.");
    CarregarProvedoresOpenSSL();
    std::string senha = FpDFeSSL->Senha();
    PKCS12* p12 = PKCS12_create(senha.c_str(), nullptr, FpCertContext.chavePrivada.get(),
                                FpCertContext.certificado.get(), FpCertContext.cadeia.get(), 0, 0, 0, 0, 0);
    OPENSSL_cleanse(senha.data(), senha.size());
    if (!p12) throw EFiscalDFeExceptionNoPrivateKey("Certificado não permite Exportar Chave Privada.");
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (n > 0) {
        FpPFXData.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
        OPENSSL_free(der);
    }
    return FpPFXData;
}

namespace {

// The PKCS#12 files opened in the process, while a component still holds what one gave: the workers of
// a folder run open the same file with the same password, and its key derivation is most of the cost of
// opening it. Found by a digest of a random value of this process, the file's bytes and the password
// (neither is kept); a file no component holds any more is opened again.
struct TPfxAbertos {
    struct TAberto {
        std::weak_ptr<X509> certificado;
        std::weak_ptr<EVP_PKEY> chave;
        std::weak_ptr<STACK_OF(X509)> cadeia;
    };
    std::mutex trava;  // held while a file is opened: a second worker waits for the first one's key
    std::map<std::string, TAberto> abertos;
    unsigned char sal[32]{};
    bool salPronto = false;
};

TPfxAbertos& PfxAbertos() {
    static auto* p = new TPfxAbertos;  // never destroyed: a worker may still open one at exit
    return *p;
}

// Under the lock.
std::string ChavePfx(TPfxAbertos& a, const std::string& dados, const std::string& senha) {
    if (!a.salPronto) a.salPronto = RAND_bytes(a.sal, sizeof a.sal) == 1;
    if (!a.salPronto) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const unsigned char separador = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), a.sal, sizeof a.sal) != 1 ||
        EVP_DigestUpdate(ctx.get(), dados.data(), dados.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), &separador, 1) != 1 ||
        EVP_DigestUpdate(ctx.get(), senha.data(), senha.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), h, &n) != 1) {
        ERR_clear_error();
        return {};
    }
    return std::string(reinterpret_cast<const char*>(h), n);
}

}  // namespace

void TDFeWinCrypt::CarregarCertificadoDeDadosPFX() {
    CarregarProvedoresOpenSSL();
    TPfxAbertos& abertos = PfxAbertos();
    std::lock_guard<std::mutex> lk(abertos.trava);
    std::string senhaChave = FpDFeSSL->Senha();
    const std::string chavePfx = ChavePfx(abertos, FpDFeSSL->DadosPFX(), senhaChave);
    OPENSSL_cleanse(senhaChave.data(), senhaChave.size());
    if (!chavePfx.empty()) {
        const auto it = abertos.abertos.find(chavePfx);
        if (it != abertos.abertos.end()) {
            TCertificadoHandle h;
            h.certificado = it->second.certificado.lock();
            h.chavePrivada = it->second.chave.lock();
            h.cadeia = it->second.cadeia.lock();
            if (h.certificado && h.chavePrivada && h.cadeia) {
                FpCertContext = std::move(h);
                return;
            }
        }
        for (auto i = abertos.abertos.begin(); i != abertos.abertos.end();)
            i = i->second.chave.expired() ? abertos.abertos.erase(i) : std::next(i);
    }
    AbrirDadosPFX();
    if (!chavePfx.empty())
        abertos.abertos[chavePfx] = {FpCertContext.certificado, FpCertContext.chavePrivada, FpCertContext.cadeia};
}

void TDFeWinCrypt::AbrirDadosPFX() {
    const std::string& dados = FpDFeSSL->DadosPFX();
    const auto* p = reinterpret_cast<const unsigned char*>(dados.data());
    std::unique_ptr<PKCS12, P12Deleter> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(dados.size())));
    if (!p12) {
        ERR_clear_error();
        throw EFiscalDFeException(TCausa::CertificadoInvalido, "d2i_PKCS12: os dados não são um PKCS#12");
    }

    std::string senha = FpDFeSSL->Senha();
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // The parse checks the MAC itself (an empty password both as "" and as none), so the file's key
    // derivation runs once; a wrong password is told apart by the reason it leaves, when there is a MAC.
    ERR_clear_error();
    const int parsed = PKCS12_parse(p12.get(), senha.c_str(), &pkey, &cert, &ca);
    OPENSSL_cleanse(senha.data(), senha.size());
    if (parsed != 1) {
        const unsigned long e = UltimoErro();
        ERR_clear_error();
        if (ERR_GET_LIB(e) == ERR_LIB_PKCS12 && ERR_GET_REASON(e) == PKCS12_R_MAC_VERIFY_FAILURE &&
            PKCS12_mac_present(p12.get()))
            throw EFiscalDFeException(TCausa::SenhaCertificado, "PKCS12_parse: mac verify failure");
        char motivo[256] = "";
        ERR_error_string_n(e, motivo, sizeof motivo);
        throw EFiscalDFeException(TCausa::CertificadoInvalido, std::string("PKCS12_parse: ") + motivo,
                                  "O certificado digital não pôde ser aberto: o arquivo .pfx está danificado ou usa um "
                                  "formato não suportado.");
    }
    std::shared_ptr<EVP_PKEY> chave(pkey, EvpPkeyDeleter());
    std::shared_ptr<STACK_OF(X509)> todos(sk_X509_new_null(), X509StackDeleter());
    if (cert) sk_X509_push(todos.get(), cert);
    while (ca && sk_X509_num(ca) > 0) sk_X509_push(todos.get(), sk_X509_shift(ca));
    sk_X509_free(ca);

    // The first certificate that owns the private key; the others are the chain.
    X509* escolhido = nullptr;
    if (chave) {
        ERR_set_mark();
        for (int i = 0; i < sk_X509_num(todos.get()); ++i) {
            X509* c = sk_X509_value(todos.get(), i);
            if (X509_check_private_key(c, chave.get()) == 1) {
                escolhido = c;
                break;
            }
        }
        ERR_pop_to_mark();
    }
    if (!escolhido)
        throw EFiscalDFeException(TCausa::CertificadoSemChave, "nenhum certificado do PKCS#12 tem a chave privada");
    sk_X509_delete_ptr(todos.get(), escolhido);

    FpCertContext.certificado = std::shared_ptr<X509>(escolhido, X509Deleter());
    FpCertContext.chavePrivada = chave;
    FpCertContext.cadeia = todos;
}

void TDFeWinCrypt::CarregarCertificadoDePkcs11() {
    std::string pin = FpDFeSSL->Senha();
    try {
        FpCertContext =
            AbrirCertificadoPkcs11({FpDFeSSL->Pkcs11Modulo(), FpDFeSSL->Pkcs11Token(), FpDFeSSL->Pkcs11Chave()}, pin);
    } catch (...) {
        OPENSSL_cleanse(pin.data(), pin.size());
        throw;
    }
    OPENSSL_cleanse(pin.data(), pin.size());
}

void TDFeWinCrypt::LerInfoCertificadoCarregado() {
    if (!FpCertContext.certificado) Falha("Certificado Digital não Carregado!");
    PreencherDadosCertificado(FpCertContext.certificado.get(), FpDadosCertificado);
    FpDadosCertificado.SetTipo(!FpCertContext.chavePrivada  ? tpcDesconhecido
                               : FpCertContext.chaveEmToken ? tpcA3
                                                            : tpcA1);
    FpCertificadoLido = true;
}

std::string TDFeWinCrypt::Versao() { return OpenSSL_version(OPENSSL_VERSION); }

namespace {
// The plain digest of the whole stream, read in blocks.
std::string DigestDoFluxo(EVP_MD_CTX* ctx, const EVP_MD* md, std::istream& AStream) {
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) Falha("CryptCreateHash");
    bool ok = true;
    LerEmBlocos(AStream, [&](const char* b, std::size_t n) { ok = ok && EVP_DigestUpdate(ctx, b, n) == 1; });
    if (!ok) Falha("CryptHashData");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, out, &len) != 1) Falha("CryptGetHashParam");
    return std::string(reinterpret_cast<char*>(out), len);
}
}  // namespace

std::string TDFeWinCrypt::CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) {
    AlgoritmoDigest(Digest, ClassName());  // refuses the digests this back end has none of
    try {
        const EVP_MD* md = BuscarDigest(Digest);
        MdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx)
            Falha("CryptAcquireContext: Falha em obter Provedor de Criptografia do Certificado. Erro: " +
                  Hex8(UltimoErro()));
        if (!Assina) return DigestDoFluxo(ctx.get(), md, AStream);

        CarregarCertificadoSeNecessario();
        if (!FpCertContext.certificado) Falha("Certificado não pode ser carregado po MS CryptoAPI");
        EVP_PKEY* chave = FpCertContext.chavePrivada.get();
        if (!chave) Falha("Falha em obter Provedor de Criptografia do Certificado. Erro: " + Hex8(UltimoErro()));
        std::string assinatura;
        std::size_t sigLen = 0;
        if (AssinaMensagemInteira(chave)) {
            std::string tudo = LerTudo(AStream);
            if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, chave) != 1) Falha("CryptCreateHash");
            const auto* dp = reinterpret_cast<const unsigned char*>(tudo.data());
            if (EVP_DigestSign(ctx.get(), nullptr, &sigLen, dp, tudo.size()) != 1) Falha("CryptSignHash");
            assinatura.resize(sigLen);
            if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &sigLen, dp,
                               tudo.size()) != 1)
                Falha("CryptSignHash");
        } else {
            // RSA keys sign with RSASSA-PKCS1-v1_5 (OpenSSL's default padding), most significant byte first.
            if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, chave) != 1) Falha("CryptCreateHash");
            bool ok = true;
            LerEmBlocos(AStream,
                        [&](const char* b, std::size_t n) { ok = ok && EVP_DigestSignUpdate(ctx.get(), b, n) == 1; });
            if (!ok) Falha("CryptHashData");
            if (EVP_DigestSignFinal(ctx.get(), nullptr, &sigLen) != 1) Falha("CryptSignHash");
            assinatura.resize(sigLen);
            if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &sigLen) != 1) {
                // A token says why (pulled out, logged out, another return value); that is the user's message.
                if (FpCertContext.chaveEmToken) throw EFiscalDFeException(ErroFalhaToken());
                Falha("CryptSignHash");
            }
        }
        assinatura.resize(sigLen);
        ERR_clear_error();
        return assinatura;
    } catch (const EFiscalDFeException& e) {
        FalhaHash(e);
    }
}

bool TDFeWinCrypt::ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado) {
    AlgoritmoDigest(Digest, ClassName());  // refuses the digests this back end has none of
    if (Assinado && !FpCertContext.certificado) CarregarCertificado();
    try {
        const EVP_MD* md = BuscarDigest(Digest);
        MdCtxPtr ctx(EVP_MD_CTX_new());
        if (!ctx)
            Falha("CryptAcquireContext: Falha em obter Provedor de Criptografia do Certificado. Erro: " +
                  Hex8(UltimoErro()));
        if (!Assinado) {
            // A containment test: the digest may sit anywhere inside the given value.
            return Hash.find(DigestDoFluxo(ctx.get(), md, AStream)) != std::string::npos;
        }

        EVP_PKEY* pub = X509_get0_pubkey(FpCertContext.certificado.get());
        if (!pub) Falha("CryptImportPublicKeyInfo");
        const auto* sig = reinterpret_cast<const unsigned char*>(Hash.data());
        int r;
        if (AssinaMensagemInteira(pub)) {
            std::string tudo = LerTudo(AStream);
            if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pub) != 1) Falha("CryptCreateHash");
            r = EVP_DigestVerify(ctx.get(), sig, Hash.size(), reinterpret_cast<const unsigned char*>(tudo.data()),
                                 tudo.size());
        } else {
            if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, pub) != 1) Falha("CryptCreateHash");
            bool ok = true;
            LerEmBlocos(AStream,
                        [&](const char* b, std::size_t n) { ok = ok && EVP_DigestVerifyUpdate(ctx.get(), b, n) == 1; });
            if (!ok) Falha("CryptHashData");
            r = EVP_DigestVerifyFinal(ctx.get(), sig, Hash.size());
        }
        ERR_clear_error();
        return r == 1;
    } catch (const EFiscalDFeException& e) {
        FalhaHash(e);
    }
}

void TDFeWinCrypt::DescarregarCertificado() {
    FDadosPendentes = false;
    FpCertContext = TCertificadoHandle();
    if (!FpPFXData.empty()) OPENSSL_cleanse(FpPFXData.data(), FpPFXData.size());
    FpPFXData.clear();
    TDFeSSLCryptClass::DescarregarCertificado();
}

namespace {

// A certificate from a signature, decoded once (with its key and its holder's tax number) however many
// documents it signed. Decoding a certificate costs several times the RSA check itself, and a folder of
// a group of companies comes signed by many certificates in turn: the recently seen ones are kept for the
// life of the process, found by their DER bytes, shared read-only between threads. The signer's trust
// check of `verificar` takes its certificate from here too.
struct TCertificadoPublico {
    std::shared_ptr<X509> certificado;
    std::string cnpj;
    bool inteiro = false;  // the DER held nothing after the certificate
};

std::string CNPJDe(X509* cert) {
    TDadosCertificado dados;
    dados.SetSubjectName(NomeX500(X509_get_subject_name(cert)));
    return dados.CNPJ().empty() ? CNPJDasExtensoes(cert) : dados.CNPJ();
}

TCertificadoPublico DecodificarCertificadoPublico(const std::string& der) {
    TCertificadoPublico r;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    ERR_clear_error();
    if (!cert) return r;
    r.inteiro = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
    r.certificado = std::shared_ptr<X509>(cert, X509Deleter());
    r.cnpj = CNPJDe(cert);
    ERR_clear_error();
    return r;
}

// Least recently used goes first once the cache is full; a few hundred certificates take about a
// megabyte, and a hostile stream of distinct ones only turns the cache over.
class TCacheCertificados {
public:
    static constexpr std::size_t kGuardados = 256;

    TCertificadoPublico Buscar(const std::string& der) {
        {
            std::lock_guard<std::mutex> g(FTrava);
            if (auto it = FIndice.find(der); it != FIndice.end()) {
                FUso.splice(FUso.begin(), FUso, it->second);
                return it->second->second;
            }
        }
        TCertificadoPublico novo = DecodificarCertificadoPublico(der);
        if (!novo.certificado) return novo;
        std::lock_guard<std::mutex> g(FTrava);
        if (FIndice.find(der) != FIndice.end()) return novo;  // another thread got there first
        FUso.emplace_front(der, novo);
        FIndice.emplace(FUso.front().first, FUso.begin());
        if (FUso.size() > kGuardados) {
            FIndice.erase(FUso.back().first);
            FUso.pop_back();
        }
        return novo;
    }

private:
    using TLista = std::list<std::pair<std::string, TCertificadoPublico>>;
    std::mutex FTrava;
    TLista FUso;  // most recent first
    std::unordered_map<std::string_view, TLista::iterator> FIndice;
};

TCertificadoPublico CertificadoPublico(const std::string& der) {
    static TCacheCertificados cache;
    return cache.Buscar(der);
}

}  // namespace

std::shared_ptr<X509> CertificadoDecodificado(std::string_view der) {
    if (der.empty()) return nullptr;
    const TCertificadoPublico c = CertificadoPublico(std::string(der));
    return c.inteiro ? c.certificado : nullptr;
}

// Only the key is needed to check a signature: the certificate is decoded (or taken from those already
// decoded), its details are read only when someone asks for them.
bool TDFeWinCrypt::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
    DescarregarCertificado();
    const std::string der = DeBase64(DadosX509Base64);
    if (der.empty()) return false;
    const TCertificadoPublico c = CertificadoPublico(der);
    if (!c.certificado) return false;
    FpCertContext.certificado = c.certificado;
    FCNPJPendente = c.cnpj;
    FDadosPendentes = true;
    return c.inteiro && X509_get0_pubkey(c.certificado.get()) != nullptr;
}

// The signer's check needs the tax number alone: no thumbprint, dates or DER copy.
std::string TDFeWinCrypt::CNPJDoCertificado() {
    if (!FDadosPendentes || !FpCertContext.certificado) return DadosCertificado().CNPJ();
    return FCNPJPendente;
}

void TDFeWinCrypt::PreencherDadosPendentes() {
    if (!FDadosPendentes) return;
    FDadosPendentes = false;
    if (FpCertContext.certificado) PreencherDadosCertificado(FpCertContext.certificado.get(), FpDadosCertificado);
}

}  // namespace selonota
