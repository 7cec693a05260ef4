/*
 * Implements the base behaviour of the certificate, HTTP and XML-signature back ends and the
 * facade that owns one of each and passes its calls to them. The back ends keep a pointer to the
 * facade and read their settings from it, so changing a certificate source unloads what was loaded
 * and the next use loads it again. A send makes sure the certificate is loaded, then runs either
 * in the caller's thread or in a detached worker with its own HTTP back end and a deadline; one
 * mutex keeps these sends one at a time. Transport and status failures are turned into an
 * exception that carries a cause, a code and a technical detail. The facade's destructor waits for
 * workers still running, because their back ends point to it.
 */
#include "security/DFeSSL.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "security/DFeSSLUtil.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

// Marked noreturn so that functions with a return value, and switch cases, can end in it without a
// return or a break.
[[noreturn]] void Falha(const std::string& msg) { throw EFiscalDFeException(msg); }

// The format attribute makes the compiler check the arguments against the format, as it does for
// printf.
std::string Formatar(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Formatar(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up `ap`, so the writing pass needs its own copy.
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The size passed counts the terminating NUL, which lands on the string's own terminator. A
    // negative result from the first pass skips this and gives an empty string.
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
    va_end(ap2);
    return s;
}

// True for a regular file only: a directory, an empty path or a path that stat cannot reach gives
// false.
bool ArquivoExiste(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string LerArquivo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that fails to open need not set errno, so ENOENT stands in when it is zero.
    if (!in) throw EFiscalDFeException(ErroArquivo("abrir", path, errno ? errno : ENOENT));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tax numbers, scrambling

bool ValidarCNPJ(const std::string& d) {
    // Fourteen zeros would pass the arithmetic below (sum 0, digit 0), so they are refused by
    // name.
    if (d.size() != 14 || OnlyNumber(d) != d || d == std::string(14, '0')) return false;
    // Check digit over the first `len` digits, weighted from the right with 2 to 9 and then 2
    // again. For 11222333000181 the first 12 digits add up to 102, 102 % 11 is 3 and the digit is
    // 11 - 3 = 8; the first 13 add up to 120, the remainder is 10 and the digit is 1.
    auto digito = [&](std::size_t len) {
        int soma = 0, peso = 2;
        for (std::size_t i = len; i-- > 0;) {
            soma += (d[i] - '0') * peso;
            peso = peso == 9 ? 2 : peso + 1;
        }
        int r = soma % 11;
        // Remainders 0 and 1 would give 11 and 10, which are not single digits, so both become 0.
        return r < 2 ? 0 : 11 - r;
    };
    return digito(12) == d[12] - '0' && digito(13) == d[13] - '0';
}

bool ValidarCPF(const std::string& d) {
    // Eleven equal digits satisfy both check digits, so they are refused apart. The size test
    // comes first and keeps d[0] from being read on an empty string.
    if (d.size() != 11 || OnlyNumber(d) != d || d == std::string(11, d[0])) return false;
    // The weights fall from len + 1 to 2. For 11144477735 the first nine digits add up to 162 and
    // 1620 % 11 is 3; the first ten add up to 204 and 2040 % 11 is 5, which gives the ending 35.
    auto digito = [&](std::size_t len) {
        int soma = 0;
        for (std::size_t i = 0; i < len; ++i) soma += (d[i] - '0') * static_cast<int>(len + 1 - i);
        int r = (soma * 10) % 11;
        return r == 10 ? 0 : r;
    };
    return digito(9) == d[9] - '0' && digito(10) == d[10] - '0';
}

// XOR with the key repeated over the data, so the same call with the same key undoes it: 0x61 with
// 0x31 gives 0x50, and 0x50 with 0x31 gives 0x61 again. An empty key returns the data unchanged.
std::string StrCrypt(const std::string& data, const std::string& key) {
    if (data.empty() || key.empty()) return data;
    std::string r = data;
    for (std::size_t i = 0; i < r.size(); ++i) {
        char k = key[i % key.size()];
        // A byte equal to its key byte would become NUL, so it stays as it is, and the second pass
        // leaves it alone too. The round trip therefore holds for data without NUL bytes.
        if (r[i] != k) r[i] = static_cast<char>(r[i] ^ k);
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// TDadosCertificado

void TDadosCertificado::Clear() { *this = TDadosCertificado(); }

// Derives the holder's name and tax number from the subject. "CN=EMPRESA LTDA:11222333000181,OU=X"
// gives "EMPRESA LTDA" and "11222333000181". Both are cleared first, so a subject without a CN
// leaves them empty instead of keeping the previous holder's.
void TDadosCertificado::SetSubjectName(const std::string& v) {
    if (v == FSubjectName) return;
    FSubjectName = v;
    FRazaoSocial.clear();
    FCNPJ.clear();
    std::size_t cn = v.find("CN=");
    if (cn == std::string::npos) return;
    std::size_t ini = cn + 3;
    // The name ends at the colon before the tax number, or at the next comma when there is no
    // colon, or else at the end of the text.
    std::size_t fim = v.find(':', ini);
    if (fim == std::string::npos) fim = v.find(',', ini);
    FRazaoSocial = v.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);

    std::size_t dp = v.find(':', ini);
    if (dp == std::string::npos) return;
    // Fourteen characters hold a whole CNPJ. For a CPF the window also takes in what follows, as
    // in "11144477735,OU", and OnlyNumber leaves the 11 digits. A number that fails both checks
    // leaves FCNPJ empty.
    std::string num = OnlyNumber(v.substr(dp + 1, 14));
    if (ValidarCNPJ(num) || ValidarCPF(num)) FCNPJ = num;
}

// Takes the authority's short name from the issuer's CN, up to "RFB" or else the next comma:
// "CN=AC Exemplo RFB v5,O=X" gives "AC Exemplo".
void TDadosCertificado::SetIssuerName(const std::string& v) {
    if (v == FIssuerName) return;
    FIssuerName = v;
    FCertificadora.clear();
    std::size_t cn = v.find("CN=");
    if (cn == std::string::npos) return;
    std::size_t ini = cn + 3;
    std::size_t fim = v.find("RFB", ini);
    if (fim == std::string::npos) fim = v.find(',', ini);
    FCertificadora = Trim(v.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini));
}

// Each item has its own heap allocation, so the returned reference stays good when the vector
// grows. It ends when the list is cleared or SetObjects replaces the item.
TDadosCertificado& TListaCertificados::New() {
    FItems.push_back(std::make_unique<TDadosCertificado>());
    return *FItems.back();
}

void TListaCertificados::Add(std::unique_ptr<TDadosCertificado> item) { FItems.push_back(std::move(item)); }

void TListaCertificados::SetObjects(std::size_t index, std::unique_ptr<TDadosCertificado> item) {
    // at() throws std::out_of_range for an index past the end, so this replaces an item and cannot
    // append one. The item it replaces is destroyed.
    FItems.at(index) = std::move(item);
}

// ---------------------------------------------------------------------------------------------
// THttpHeader

void THttpHeader::AddHeader(const std::string& name, const std::string& value) {
    // One line is kept per name: adding a header that GetHeaderIndex already finds overwrites that
    // line in its place.
    std::string linha = name + ": " + value;
    int i = GetHeaderIndex(name);
    if (i >= 0)
        FLines[static_cast<std::size_t>(i)] = linha;
    else
        FLines.push_back(linha);
}

// A line matches when it begins with `name`, with the same case; the first match wins and -1 means
// none.
int THttpHeader::GetHeaderIndex(const std::string& name) const {
    for (std::size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].compare(0, name.size(), name) == 0) return static_cast<int>(i);
    return -1;
}

std::string THttpHeader::GetHeaderValue(const std::string& name) const {
    int i = GetHeaderIndex(name);
    if (i < 0) return {};
    const std::string& l = FLines[static_cast<std::size_t>(i)];
    // Only the first colon separates name from value, so "Host: a:8080" gives "a:8080".
    std::size_t p = l.find(':');
    return p == std::string::npos ? std::string() : Trim(l.substr(p + 1));
}

// CRLF goes between lines and not after the last one, so an empty list gives an empty string.
std::string THttpHeader::Text() const {
    std::string r;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (i) r += "\r\n";
        r += FLines[i];
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Crypto back end base

TDFeSSLCryptClass::TDFeSSLCryptClass(TDFeSSL* ADFeSSL) : FpDFeSSL(ADFeSSL) {}
TDFeSSLCryptClass::~TDFeSSLCryptClass() = default;

// Defaults for back ends with nothing of their own to offer: an empty handle, and the PFX bytes
// held by the facade.
TCertificadoHandle TDFeSSLCryptClass::GetCertContextWinApi() { return {}; }
std::string TDFeSSLCryptClass::GetCertPFXData() { return FpDFeSSL->DadosPFX(); }

void TDFeSSLCryptClass::CarregarCertificadoDeArquivoPFX() {
    // The path is copied because SetDadosPFX below empties the facade's ArquivoPFX.
    const std::string path = FpDFeSSL->ArquivoPFX();
    if (!ArquivoExiste(path)) throw EFiscalDFeException(ErroArquivo("abrir", path, ENOENT));
    FpDFeSSL->SetDadosPFX(LerArquivo(path));
    CarregarCertificadoDeDadosPFX();
}

namespace {
// Local date of a file's last modification.
bool ArquivoGravadoHoje(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::time_t agora = std::time(nullptr);
    std::tm a{}, m{};
    localtime_r(&agora, &a);
    localtime_r(&st.st_mtime, &m);
    // The year is compared as well, since the day of the year alone would match the same day of
    // another year.
    return a.tm_year == m.tm_year && a.tm_yday == m.tm_yday;
}
}  // namespace

// Loading goes through DadosPFX, whose setter empties URLPFX and ArquivoPFX: after this the bytes
// in DadosPFX are the source, and the file (when set) holds the same bytes.
void TDFeSSLCryptClass::CarregarCertificadoDeURLPFX() {
    // Both settings are copied up front, because loading from the file already empties them in the
    // facade and they are needed again for the download, the messages and the cache.
    const std::string url = FpDFeSSL->URLPFX();
    const std::string path = FpDFeSSL->ArquivoPFX();
    std::string cnpjAtual;

    // The file acts as a cache of an earlier download. It is loaded first, and its CNPJ is
    // remembered to compare with that of the certificate downloaded later.
    if (!path.empty() && ArquivoExiste(path)) {
        CarregarCertificadoDeArquivoPFX();
        LerInfoCertificadoCarregado();
        cnpjAtual = FpDadosCertificado.CNPJ();
        double dias = std::floor(FpDadosCertificado.DataVenc().value - Today().value);
        // The cached certificate is enough with at least 16 whole days left; 15.9 days rounds down
        // to 15 and asks for a new one. A file written today is also kept, so a URL that still
        // serves the old certificate is not fetched again on every load that day.
        if (dias > 15 || ArquivoGravadoHoje(path)) return;
    }

    std::string dados;
    {
        // The download is what supplies the client certificate, so the request must not depend on
        // one. The caller's setting is put back both on success and on failure.
        bool usaCert = FpDFeSSL->UseCertificateHTTP();
        FpDFeSSL->SetUseCertificateHTTP(false);
        try {
            dados = FpDFeSSL->HTTPGet(url);
        } catch (...) {
            FpDFeSSL->SetUseCertificateHTTP(usaCert);
            throw;
        }
        FpDFeSSL->SetUseCertificateHTTP(usaCert);
    }
    // HTTPGet does not judge the status, so it is checked here; 200 to 202 is the range Enviar
    // accepts too.
    int code = FpDFeSSL->HTTPResultCode();
    if (code < 200 || code > 202) Falha(Formatar("Http erro %d, baixando Certificado de %s", code, url.c_str()));
    if (dados.empty()) Falha(Formatar("Certificado obtido de %s é inválido", url.c_str()));

    try {
        FpDFeSSL->SetDadosPFX(dados);
        // The read flag stays off until CarregarCertificado finishes, so SetDadosPFX may not have
        // unloaded the certificate taken from the cache file. This drops it before the new one is
        // loaded.
        DescarregarCertificado();
        CarregarCertificadoDeDadosPFX();
        LerInfoCertificadoCarregado();
    } catch (const std::exception&) {
        DescarregarCertificado();
        Falha(Formatar("Certificado obtido de %s é inválido", url.c_str()));
    }
    // A renewal must keep the same holder. Without a cache file, or with one whose certificate
    // gave no tax number, there is nothing to compare and the download is accepted.
    if (!cnpjAtual.empty() && FpDadosCertificado.CNPJ() != cnpjAtual) {
        DescarregarCertificado();
        Falha(Formatar("CNPJ do Certificado obtido de %s é diferente do CNPJ atual", url.c_str()));
    }
    // A cache of the download, replaced whole: the certificate is already loaded from memory, so a
    // failed write only keeps the old file and the run goes on.
    if (!path.empty()) (void)GravarArquivoInteiro(path, dados);
}

// The base versions of the loading, hashing and store operations throw. A back end overrides those
// it supports, and ClassName() in the message tells which class was asked.
void TDFeSSLCryptClass::CarregarCertificadoDeDadosPFX() {
    Falha("\"CarregarCertificadoDeDadosPFX\" não implementado em: " + ClassName());
}
void TDFeSSLCryptClass::CarregarCertificadoDeNumeroSerie() {
    Falha("\"CarregarCertificadoDeNumeroSerie\" não suportado em: " + ClassName());
}
void TDFeSSLCryptClass::CarregarCertificadoDePkcs11() {
    Falha("\"CarregarCertificadoDePkcs11\" não suportado em: " + ClassName());
}
void TDFeSSLCryptClass::LerInfoCertificadoCarregado() {}
void TDFeSSLCryptClass::Clear() {
    FpDadosCertificado.Clear();
    FpListaCertificados.Clear();
}
std::string TDFeSSLCryptClass::Versao() { return {}; }
std::string TDFeSSLCryptClass::CalcHash(std::istream&, TSSLDgst, bool) {
    Falha("\"CalcHash\" não suportado em: " + ClassName());
}
bool TDFeSSLCryptClass::ValidarHash(std::istream&, TSSLDgst, const std::string&, bool) {
    Falha("\"ValidarHash\" não suportado em: " + ClassName());
}
// Turning the flag off is what makes the next CarregarCertificadoSeNecessario load again.
void TDFeSSLCryptClass::DescarregarCertificado() {
    Clear();
    FpCertificadoLido = false;
}
std::string TDFeSSLCryptClass::SelecionarCertificado() {
    Falha("\"SelecionarCertificado\" não suportado em: " + ClassName());
}
void TDFeSSLCryptClass::LerCertificadosStore() { Falha("\"LerCertificadosStore\" não suportado em: " + ClassName()); }
bool TDFeSSLCryptClass::CarregarCertificadoPublico(const std::string&) {
    Falha("\"CarregarCertificadoPublico\" não suportado em: " + ClassName());
}

void TDFeSSLCryptClass::CarregarCertificado() {
    DescarregarCertificado();
    Clear();
    // The order matters where several sources are set. The token wins over the others, which stay
    // stored under it, and the URL comes before the file because the two may be set together, with
    // the file as the URL's cache.
    if (!FpDFeSSL->Pkcs11Modulo().empty())
        CarregarCertificadoDePkcs11();
    else if (!FpDFeSSL->URLPFX().empty())
        CarregarCertificadoDeURLPFX();
    else if (!FpDFeSSL->DadosPFX().empty())
        CarregarCertificadoDeDadosPFX();
    else if (!FpDFeSSL->ArquivoPFX().empty())
        CarregarCertificadoDeArquivoPFX();
    else if (!FpDFeSSL->NumeroSerie().empty())
        CarregarCertificadoDeNumeroSerie();
    else
        throw EFiscalDFeException(TCausa::CertificadoAusente, "DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie vazios");
    LerInfoCertificadoCarregado();
    // Set last: when a loader throws, the flag stays off and the next use tries the whole load
    // again.
    FpCertificadoLido = true;
}

void TDFeSSLCryptClass::CarregarCertificadoSeNecessario() {
    if (!FpCertificadoLido) CarregarCertificado();
}

// Run by the certificate getters below. A serial number already present means the data is filled
// in, so nothing is loaded. Otherwise the certificate is loaded, which means that a plain getter
// can throw a loading error.
void TDFeSSLCryptClass::CarregarCertificadoSeVazio() {
    PreencherDadosPendentes();
    if (FpDadosCertificado.NumeroSerie().empty()) CarregarCertificadoSeNecessario();
}

TDateTime TDFeSSLCryptClass::GetCertDataVenc() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.DataVenc();
}
std::string TDFeSSLCryptClass::GetCertCertificadora() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.Certificadora();
}
std::string TDFeSSLCryptClass::GetCertIssuerName() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.IssuerName();
}
std::string TDFeSSLCryptClass::GetCertSubjectName() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.SubjectName();
}
std::string TDFeSSLCryptClass::GetCertRazaoSocial() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.RazaoSocial();
}
std::string TDFeSSLCryptClass::GetCertCNPJ() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.CNPJ();
}
TSSLTipoCertificado TDFeSSLCryptClass::GetCertTipo() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.Tipo();
}
std::string TDFeSSLCryptClass::GetCertNumeroSerie() {
    CarregarCertificadoSeVazio();
    return FpDadosCertificado.NumeroSerie();
}

// ---------------------------------------------------------------------------------------------
// HTTP back end base

TDFeSSLHttpClass::TDFeSSLHttpClass(TDFeSSL* ADFeSSL) : FpDFeSSL(ADFeSSL) {}
TDFeSSLHttpClass::~TDFeSSLHttpClass() = default;

// Clears the results of the previous run, so an error code or a body read after a failure belongs
// to the current request.
void TDFeSSLHttpClass::ConfigConnection() {
    FDataResp.clear();
    FHTTPResultCode = 0;
    FInternalErrorCode = 0;
}
std::string TDFeSSLHttpClass::GetLastErrorDesc() { return {}; }
// With no HTTP library chosen nothing is sent and the status stays 0. Enviar with
// AValidateReturnCode then reports TCausa::SemConexao.
void TDFeSSLHttpClass::Execute() { ConfigConnection(); }
void TDFeSSLHttpClass::Abortar() {}

// Runs one request and turns any failure into an EFiscalDFeException with its cause. The content
// decides the method: GET when it is empty, POST otherwise. With AValidateReturnCode off, an error
// status alone does not throw and the body is returned.
std::string TDFeSSLHttpClass::Enviar(const std::string& ConteudoXML, const std::string& AURL,
                                     const std::string& ASoapAction, const std::string& AMimeType,
                                     const std::string& AAuthorizationHeader, bool AValidateReturnCode) {
    FDataReq.clear();
    std::string metodo = "GET";
    if (!ConteudoXML.empty()) {
        metodo = "POST";
        FDataReq = ConteudoXML;
    }
    FHeaderReq.Clear();
    if (!AAuthorizationHeader.empty()) FHeaderReq.AddHeader("Authorization", AAuthorizationHeader);
    FSoapAction = ASoapAction;
    FMimeType = AMimeType;

    std::string resposta;
    try {
        HTTPMethod(metodo, AURL);
        resposta = FDataResp;
        // Thrown into the handler below, so a bad status and a transport failure are classified
        // and described in the same place.
        if (AValidateReturnCode && (FHTTPResultCode < 200 || FHTTPResultCode > 202)) throw EFiscalDFeException("HTTP");
    } catch (const std::exception& e) {
        const std::string desc = GetLastErrorDesc();
        resposta = FDataResp;
        // The exception's text and the back end's description are joined because either may carry
        // the TLS alert that AlertaCertificado looks for.
        const std::string tecnico = std::string(e.what()) + " " + desc;
        TErroFiscal erro;
        erro.Causa = CausaTransporte(FInternalErrorCode, FHTTPResultCode, tecnico);
        const bool porHttp =
            erro.Causa == TCausa::HttpCliente || erro.Causa == TCausa::HttpServidor || erro.Causa == TCausa::HttpOutro;
        // The code reported matches the cause: a 503 with no transport error gives HttpServidor
        // with code 503, while a failed connection gives the transport's own code.
        erro.Codigo = porHttp ? FHTTPResultCode : FInternalErrorCode;
        erro.Detalhe = "HTTP " + std::to_string(FHTTPResultCode) + "; transporte " +
                       std::to_string(FInternalErrorCode) + "; URL " + FURL;
        if (const std::string d = TextoDeFora(desc); !d.empty()) erro.Detalhe += "; " + d;
        if (const std::string c = TrechoDeCorpo(resposta); !c.empty()) erro.Detalhe += "; resposta: " + c;
        // Called transient only when no HTTP status arrived. Once the server has answered, the
        // failure is final for this call, whatever the transport code.
        if (FHTTPResultCode == 0 && FalhaTransitoria(FInternalErrorCode, tecnico))
            throw EFiscalDFeExceptionTransitoria(std::move(erro));
        throw EFiscalDFeException(std::move(erro));
    }
    return resposta;
}

namespace {

// The server turns the client certificate down with a TLS alert (during the handshake, or on the
// first read under TLS 1.3); only the TLS library's text tells it from a plain reset.
bool AlertaCertificado(const std::string& detalhe) {
    // Lower case, because the patterns below are written that way.
    const std::string d = LowerCase(detalhe);
    const auto tem = [&](const char* t) { return d.find(t) != std::string::npos; };
    // "alert" must come together with one of the certificate phrases. "tlsv1 alert unknown ca"
    // matches; "connection reset by peer" has no alert and does not.
    return tem("alert") && (tem("certificate") || tem("unknown ca") || tem("access denied") || tem("decrypt error"));
}

}  // namespace

// Tells whether sending again may help, from the libcurl code. A refused certificate would be
// refused again, so these same codes do not count as transient when the text shows that alert.
bool FalhaTransitoria(int codigoInterno, const std::string& detalhe) {
    switch (codigoInterno) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return !AlertaCertificado(detalhe);
        default:
            return false;
    }
}

// The transport code is looked at first, and the HTTP status decides only when that code is none
// of those listed. With transport code 0, a 404 gives HttpCliente, a 500 HttpServidor and a 302
// HttpOutro.
TCausa CausaTransporte(int codigoInterno, int codigoHttp, const std::string& detalhe) {
    // A refused client certificate comes as a TLS alert, or as HTTP 403 behind a front end that checks it.
    const bool alertaCertificado = AlertaCertificado(detalhe);
    switch (codigoInterno) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            return TCausa::ServidorNaoConfiavel;
        case CURLE_SSL_CERTPROBLEM:
            return TCausa::CertificadoNaConexao;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TCausa::Dns;
        case CURLE_COULDNT_CONNECT:
            return TCausa::SemConexao;
        case CURLE_OPERATION_TIMEDOUT:
            return TCausa::TempoEsgotado;
        case CURLE_PARTIAL_FILE:
            return TCausa::RespostaCortada;
        case CURLE_GOT_NOTHING:
            // No answer at all is normally a response cut short, but under TLS 1.3 the refusal of
            // a certificate can arrive only on the first read, so the alert is checked here too.
            return alertaCertificado ? TCausa::CertificadoRecusado : TCausa::RespostaCortada;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return alertaCertificado ? TCausa::CertificadoRecusado : TCausa::ConexaoInterrompida;
        default:
            break;
    }
    if (codigoHttp >= 400 && codigoHttp <= 499) return TCausa::HttpCliente;
    if (codigoHttp >= 500 && codigoHttp <= 599) return TCausa::HttpServidor;
    if (codigoHttp != 0 && (codigoHttp < 200 || codigoHttp > 202)) return TCausa::HttpOutro;
    // Reached with a status of 0 or 200 to 202 and a transport code not listed above.
    return TCausa::SemConexao;
}

// Neither the body nor the headers are reset here. A caller that wants a fresh request clears them
// first, as HTTPGet and HTTPPost do.
void TDFeSSLHttpClass::HTTPMethod(const std::string& AMethod, const std::string& AURL) {
    FMethod = AMethod;
    FURL = AURL;
    Execute();
}

void TDFeSSLHttpClass::Clear() {
    FDataReq.clear();
    FDataResp.clear();
    FHeaderReq.Clear();
    FHeaderResp.Clear();
    FHTTPResultCode = 0;
    FInternalErrorCode = 0;
    FURL.clear();
    FMethod.clear();
    FSoapAction.clear();
    FMimeType.clear();
}

// ---------------------------------------------------------------------------------------------
// XML-signature back end base

TDFeSSLXmlSignClass::TDFeSSLXmlSignClass(TDFeSSL* ADFeSSL) : FpDFeSSL(ADFeSSL) {}
TDFeSSLXmlSignClass::~TDFeSSLXmlSignClass() = default;

std::string TDFeSSLXmlSignClass::Assinar(const std::string&, const std::string&, const std::string&, const std::string&,
                                         const std::string&, const std::string&, const std::string&,
                                         const std::string&) {
    Falha(ClassName() + ".Assinar, não implementado");
}
bool TDFeSSLXmlSignClass::Validar(const std::string&, const std::string&, std::string&) {
    Falha("\"Validar\" não suportado em: " + ClassName());
}
bool TDFeSSLXmlSignClass::VerificarAssinatura(const std::string&, std::string&, const std::string&, const std::string&,
                                              const std::string&, const std::string&, const std::string&) {
    Falha("\"ValidarAssinatura\" não suportado em: " + ClassName());
}

// Finds the signature's algorithm by plain text search, not by parsing: the text must read
// SignatureMethod, one space, then Algorithm. The name runs from the "#" to the closing quote, so
// an algorithm ending in "#rsa-sha256" gives dgstSHA256.
TSSLDgst TDFeSSLXmlSignClass::GetSignDigestAlgorithm(const std::string& SignatureNode) const {
    auto procura = [&](const std::string& ns) {
        const std::string chave = "SignatureMethod Algorithm=\"" + ns;
        std::size_t p = SignatureNode.find(chave);
        if (p == std::string::npos) return std::string();
        p += chave.size();
        std::size_t f = SignatureNode.find('"', p);
        return LowerCase(SignatureNode.substr(p, f == std::string::npos ? std::string::npos : f - p));
    };
    std::string nome = procura("http://www.w3.org/2000/09/xmldsig#");
    // The SHA-1 name belongs to the first namespace and the SHA-256 and SHA-512 names to this
    // later one, so both are tried before giving up.
    if (nome.empty()) nome = procura("http://www.w3.org/2001/04/xmldsig-more#");
    if (nome.empty()) Falha("Não foi possivel recuperar o \"Digest Algorithm\" do XML");
    if (nome == "rsa-sha1") return dgstSHA1;
    if (nome == "rsa-sha256") return dgstSHA256;
    if (nome == "rsa-sha512") return dgstSHA512;
    Falha("Digest Algorithm, \"" + nome + "\" não suportado");
}

// ---------------------------------------------------------------------------------------------
// Send worker

namespace {

// One send with a deadline, shared by the facade that polls it and the detached thread that runs
// it. It owns an HTTP back end of its own, so the facade can stop waiting without leaving its own
// back end in use. The outcome is either a response or the exception that was caught.
class TDFeSendThread {
public:
    TDFeSendThread(TDFeSSL* ssl, std::unique_ptr<TDFeSSLHttpClass> http, std::shared_ptr<std::mutex> lock,
                   std::string conteudo, std::string url, std::string soapAction, std::string mimeType)
        : FHttp(std::move(http)),
          FLock(std::move(lock)),
          ConteudoXML(std::move(conteudo)),
          URL(std::move(url)),
          SoapAction(std::move(soapAction)),
          MimeType(std::move(mimeType)) {
        // The checks read the members, since the parameters have already been moved from. Empty
        // content is refused, so a send by worker is a POST. Throwing here happens before the
        // facade counts the worker.
        if (!ssl || ConteudoXML.empty() || URL.empty() || !FHttp)
            throw EFiscalDFeException("TDFeSendThread, parâmetros inválidos");
    }

    void Run() {
        std::string resp;
        std::exception_ptr erro;
        try {
            // The lock shared with the facade's direct sends. Time spent waiting for it counts
            // against this worker's deadline, which started before the thread did.
            std::lock_guard<std::mutex> g(*FLock);
            resp = FHttp->Enviar(ConteudoXML, URL, SoapAction, MimeType, "", true);
        } catch (...) {
            erro = std::current_exception();
        }
        std::unique_ptr<TDFeSSLHttpClass> http;
        {
            std::lock_guard<std::mutex> g(FEstado);
            Response = std::move(resp);
            ExceptMessage = std::move(erro);
            FParado = true;
            // Taken out under the lock, so Abortar finds either a live back end or null, never one
            // being destroyed.
            http = std::move(FHttp);
        }
        // The back end goes while the facade it points to is still waiting for this worker.
        http.reset();
    }

    bool Terminado() {
        std::lock_guard<std::mutex> g(FEstado);
        // FParado covers a request that ended with an empty response and no error, which the other
        // two tests would miss.
        return FParado || !Response.empty() || ExceptMessage;
    }

    void Abortar() {
        std::lock_guard<std::mutex> g(FEstado);
        // Run does not hold FEstado during the request, so this call can get in while the transfer
        // is under way.
        if (FHttp) FHttp->Abortar();
    }

    std::unique_ptr<TDFeSSLHttpClass> FHttp;
    std::shared_ptr<std::mutex> FLock;
    std::string ConteudoXML, URL, SoapAction, MimeType;
    // Guards Response, ExceptMessage, FParado and the moment FHttp is given up. It is separate
    // from FLock, which stays held for the whole request.
    std::mutex FEstado;
    std::string Response;
    std::exception_ptr ExceptMessage;  // the back end's own exception, cause and all
    bool FParado = false;
};

}  // namespace

// Workers left running after their deadline; the facade waits for them before it goes away,
// since their HTTP back ends still read its settings.
struct TDFeSSL::TWorkers {
    // Guards `ativos`. The struct is held by shared_ptr because a detached thread still unlocks
    // and notifies through it while the facade may already be going away.
    std::mutex m;
    std::condition_variable cv;
    int ativos = 0;
};

// ---------------------------------------------------------------------------------------------
// Facade

TDFeSSL::TDFeSSL() : FLockEnvio(std::make_shared<std::mutex>()), FWorkers(std::make_shared<TWorkers>()) { Clear(); }

TDFeSSL::~TDFeSSL() {
    {
        std::unique_lock<std::mutex> g(FWorkers->m);
        // There is no deadline here: destroying the facade can take as long as the slowest aborted
        // request takes to return.
        FWorkers->cv.wait(g, [&] { return FWorkers->ativos == 0; });
    }
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    FSSLXmlSignClass.reset();
    FSSLHttpClass.reset();
    FSSLCryptClass.reset();
}

// Puts back the defaults and installs the three base back ends, so the pointers are not null and
// calls made before a library is chosen reach a base method.
void TDFeSSL::Clear() {
    FSSLCryptLib = cryNone;
    FSSLHttpLib = httpNone;
    FSSLXmlSignLib = xsNone;
    FSSLType = LT_TLSv1_2;
    FSSLDgst = dgstSHA1;
    FStoreLocation = slCurrentUser;
    FStoreName = "My";
    FArquivoPFX.clear();
    FDadosPFX.clear();
    FURLPFX.clear();
    FNumeroSerie.clear();
    FPkcs11Modulo.clear();
    FPkcs11Token.clear();
    FPkcs11Chave.clear();
    FSenha.clear();
    FK.clear();
    FProxyHost.clear();
    FProxyPort.clear();
    FProxyUser.clear();
    FProxyPass.clear();
    // In milliseconds; Enviar divides it by 1000 for a worker's deadline.
    FTimeOut = 5000;
    FTimeOutPorThread = false;
    FNameSpaceURI.clear();
    FUseCertificateHTTP = true;

    // Null on the constructor's call, which comes before any back end exists.
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    FSSLCryptClass = std::make_unique<TDFeSSLCryptClass>(this);
    FSSLHttpClass = std::make_unique<TDFeSSLHttpClass>(this);
    FSSLXmlSignClass = std::make_unique<TDFeSSLXmlSignClass>(this);
}

void TDFeSSL::SetSSLCryptLib(TSSLCryptLib v) {
    if (v == FSSLCryptLib) return;
    if (v == cryCapicom) Falha("Suporte a libCapicom foi desativado por compilação");
    // Created before the old one is unloaded, so a failure here leaves the current back end and
    // its certificate in place. The certificate settings live in the facade, and the new back end
    // loads from them on first use.
    auto novo = CriarCryptBackend(v, this);
    if (FSSLCryptClass) FSSLCryptClass->DescarregarCertificado();
    FSSLCryptClass = std::move(novo);
    FSSLCryptLib = v;
}

void TDFeSSL::SetSSLHttpLib(TSSLHttpLib v) {
    if (v == FSSLHttpLib) return;
    // Created before the old one goes, so a failure leaves the facade with a working back end.
    auto novo = CriarHttpClass(v);
    if (!novo) novo = std::make_unique<TDFeSSLHttpClass>(this);
    FSSLHttpClass = std::move(novo);
    FSSLHttpLib = v;
}

void TDFeSSL::SetSSLXmlSignLib(TSSLXmlSignLib v) {
    if (v == FSSLXmlSignLib) return;
    // The refused libraries leave through Falha, which does not return, so no case runs into the
    // next and the current back end stays.
    switch (v) {
        case xsXmlSec:
            Falha("Suporte a \"xsXmlSec\" foi desativado por compilação");
        case xsMsXml:
            Falha("Suporte a \"xsMsXml\" foi desativado por compilação");
        case xsMsXmlCapicom:
            Falha("Suporte a \"xsMsXmlCapicom\" disponível apenas em MSWINDOWS");
        default:
            break;
    }
    FSSLXmlSignClass = CriarXmlSignBackend(v, this);
    FSSLXmlSignLib = v;
}

// Also called for each worker, which needs an instance apart from the facade's own.
std::unique_ptr<TDFeSSLHttpClass> TDFeSSL::CriarHttpClass(TSSLHttpLib lib) { return CriarHttpBackend(lib, this); }

void TDFeSSL::DescarregarSeLido() {
    if (FSSLCryptClass && FSSLCryptClass->CertificadoLido()) FSSLCryptClass->DescarregarCertificado();
}

// The URL is left set, because a file and a URL together mean a download with a local cache. An
// empty value clears only this source; the other sources and a loaded certificate stay as they
// are.
void TDFeSSL::SetArquivoPFX(const std::string& v) {
    if (v == FArquivoPFX) return;
    FArquivoPFX = v;
    if (!v.empty()) {
        FNumeroSerie.clear();
        FDadosPFX.clear();
        DescarregarSeLido();
    }
}

// Bytes in memory replace the other three A1 sources. The loaders that read a file or a URL also
// come through here, which is why they copy those settings first.
void TDFeSSL::SetDadosPFX(const std::string& v) {
    if (v == FDadosPFX) return;
    FDadosPFX = v;
    if (!v.empty()) {
        FArquivoPFX.clear();
        FURLPFX.clear();
        FNumeroSerie.clear();
        DescarregarSeLido();
    }
}

// ArquivoPFX is kept as the place to cache the download. DadosPFX is cleared because it may hold
// an earlier certificate.
void TDFeSSL::SetURLPFX(const std::string& v) {
    if (v == FURLPFX) return;
    FURLPFX = v;
    if (!v.empty()) {
        FNumeroSerie.clear();
        FDadosPFX.clear();
        DescarregarSeLido();
    }
}

void TDFeSSL::SetNumeroSerie(const std::string& v) {
    std::string n;
    for (char c : v)
        if (c != ' ') n += c;
    // Brought to one form before the comparison, so "1a 2b 3c" and "1A2B3C" are the same serial
    // and do not unload the certificate.
    n = Trim(UpperCase(n));
    if (n == FNumeroSerie) return;
    FNumeroSerie = n;
    if (!n.empty()) {
        FArquivoPFX.clear();
        FDadosPFX.clear();
        FURLPFX.clear();
        DescarregarSeLido();
    }
}

// The token takes the place of the A1 sources while it is set; clearing it gives them back.
void TDFeSSL::SetPkcs11Modulo(const std::string& v) {
    if (v == FPkcs11Modulo) return;
    FPkcs11Modulo = v;
    // Runs for an empty value too, unlike in the setters above, since clearing the module changes
    // the source CarregarCertificado will choose.
    DescarregarSeLido();
}

void TDFeSSL::SetPkcs11Token(const std::string& v) {
    if (v == FPkcs11Token) return;
    FPkcs11Token = v;
    DescarregarSeLido();
}

void TDFeSSL::SetPkcs11Chave(const std::string& v) {
    if (v == FPkcs11Chave) return;
    FPkcs11Chave = v;
    DescarregarSeLido();
}

std::string TDFeSSL::Senha() const { return StrCrypt(FSenha, FK); }

void TDFeSSL::SetSenha(const std::string& v) {
    // The same password under the current key gives the same stored bytes, so setting it again
    // keeps both the key and the loaded certificate.
    if (!FK.empty() && StrCrypt(v, FK) == FSenha) return;
    auto agora = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm tm{};
    localtime_r(&t, &tm);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() %
                              1000);
    // Nine digits from the local time: 14:05:09 and 42 ms gives "140509042". It is never empty, so
    // after the first call the test above can compare.
    FK = Formatar("%02d%02d%02d%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    FSenha = StrCrypt(v, FK);
    DescarregarSeLido();
}

bool TDFeSSL::CertificadoLido() const { return FSSLCryptClass->CertificadoLido(); }

TCertificadoHandle TDFeSSL::CertContextWinApi() {
    // The handle getter does not load by itself, so the certificate has to be there before the
    // call.
    FSSLCryptClass->CarregarCertificadoSeNecessario();
    return FSSLCryptClass->GetCertContextWinApi();
}

// These getters may load the certificate on first use and so can throw for a missing source or a
// failed load.
TDateTime TDFeSSL::CertDataVenc() { return FSSLCryptClass->GetCertDataVenc(); }
std::string TDFeSSL::CertCertificadora() { return FSSLCryptClass->GetCertCertificadora(); }
std::string TDFeSSL::CertIssuerName() { return FSSLCryptClass->GetCertIssuerName(); }
std::string TDFeSSL::CertSubjectName() { return FSSLCryptClass->GetCertSubjectName(); }
std::string TDFeSSL::CertRazaoSocial() { return FSSLCryptClass->GetCertRazaoSocial(); }
std::string TDFeSSL::CertCNPJ() { return FSSLCryptClass->GetCertCNPJ(); }
TSSLTipoCertificado TDFeSSL::CertTipo() { return FSSLCryptClass->GetCertTipo(); }
std::string TDFeSSL::CertNumeroSerie() { return FSSLCryptClass->GetCertNumeroSerie(); }
TDadosCertificado& TDFeSSL::DadosCertificado() { return FSSLCryptClass->DadosCertificado(); }
TListaCertificados& TDFeSSL::ListaCertificados() { return FSSLCryptClass->ListaCertificados(); }
// Both codes belong to the facade's own HTTP back end. A send by worker uses another instance and
// leaves them untouched.
std::int32_t TDFeSSL::HTTPResultCode() const { return FSSLHttpClass->HTTPResultCode(); }
std::int32_t TDFeSSL::InternalErrorCode() const { return FSSLHttpClass->InternalErrorCode(); }

std::string TDFeSSL::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                             const std::string& infElement, const std::string& SignatureNode,
                             const std::string& SelectionNamespaces, const std::string& IdSignature,
                             const std::string& IdAttr, const std::string& IdSignatureValue) {
    // A UTF-8 document's own declaration (the one at its start) comes back on the signed text.
    const std::string declaracao = XmlEhUTF8(ConteudoXML) ? ObtemDeclaracaoXML(ConteudoXML) : std::string();

    if (FAntesDeAssinar) {
        // The hook works on a copy. If it changes the text, that text is returned as the signed
        // document and the back end is not called; an unchanged copy means the back end still has
        // to sign.
        std::string copia = ConteudoXML;
        FAntesDeAssinar(copia, docElement, infElement, SignatureNode, SelectionNamespaces, IdSignature);
        if (copia != ConteudoXML) return copia;
    }

    std::string r = FSSLXmlSignClass->Assinar(ConteudoXML, docElement, infElement, SignatureNode, SelectionNamespaces,
                                              IdSignature, IdAttr, IdSignatureValue);
    // Any declaration left by the back end is removed first, so the document does not end up with
    // two.
    if (!declaracao.empty()) r = declaracao + RemoverDeclaracaoXML(r);
    return r;
}

bool TDFeSSL::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement,
                                  const std::string& SignatureNode, const std::string& SelectionNamespaces,
                                  const std::string& IdSignature, const std::string& IdAttr) {
    MsgErro.clear();
    return FSSLXmlSignClass->VerificarAssinatura(ConteudoXML, MsgErro, infElement, SignatureNode, SelectionNamespaces,
                                                 IdSignature, IdAttr);
}

bool TDFeSSL::Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) {
    MsgErro.clear();
    // Checked before the back end is called, so a missing schema is an error of its own and not a
    // validation result. A document the schema rejects comes back as the back end's result and
    // MsgErro.
    if (ArqSchema.empty()) Falha("Arquivo de Schema não especificado");
    if (!ArquivoExiste(ArqSchema)) Falha("Arquivo \r\n" + ArqSchema + "\r\nNão encontrado");
    return FSSLXmlSignClass->Validar(ConteudoXML, ArqSchema, MsgErro);
}

std::string TDFeSSL::Enviar(const std::string& ConteudoXML, const std::string& AURL, const std::string& ASoapAction,
                            const std::string& AMimeType, const std::string& AAuthorizationHeader,
                            bool AValidateReturnCode) {
    // Loaded in the caller's thread before any worker starts, so a certificate error reaches the
    // caller directly and loading does not use up the deadline.
    if (FUseCertificateHTTP) FSSLCryptClass->CarregarCertificadoSeNecessario();
    const std::string mime = AMimeType.empty() ? "application/soap+xml; charset=utf-8" : AMimeType;

    if (!FTimeOutPorThread) {
        std::lock_guard<std::mutex> g(*FLockEnvio);
        return FSSLHttpClass->Enviar(ConteudoXML, AURL, ASoapAction, mime, AAuthorizationHeader, AValidateReturnCode);
    }

    using Clock = std::chrono::steady_clock;
    // Whole seconds only: 5999 ms gives 5 seconds. Below 1000 ms the deadline is zero, and the
    // worker has only the first 50 ms pause to finish in.
    const auto prazo = Clock::now() + std::chrono::seconds(FTimeOut / 1000);
    auto worker = std::make_shared<TDFeSendThread>(this, CriarHttpClass(FSSLHttpLib), FLockEnvio, ConteudoXML, AURL,
                                                   ASoapAction, mime);
    {
        std::lock_guard<std::mutex> g(FWorkers->m);
        // Counted before the thread starts, so the destructor cannot see zero while a worker is
        // about to run.
        ++FWorkers->ativos;
    }
    auto workers = FWorkers;
    // The thread holds its own references, so the worker and the counter outlive this call after a
    // timeout. The count goes down only after Run has destroyed the back end; whatever the thread
    // releases later no longer touches the facade.
    std::thread([worker, workers] {
        worker->Run();
        std::lock_guard<std::mutex> g(workers->m);
        --workers->ativos;
        workers->cv.notify_all();
    }).detach();

    bool terminado = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        terminado = worker->Terminado();
        // `terminado` is read before the clock, so a worker that has finished counts as finished
        // even when the deadline passes in the same turn.
        if (terminado || Clock::now() > prazo) break;
    }

    std::string resposta;
    std::exception_ptr erro;
    if (terminado) {
        std::lock_guard<std::mutex> g(worker->FEstado);
        resposta = worker->Response;
        erro = worker->ExceptMessage;
    } else {
        // Only asks the transfer to stop. The thread may run on after this function throws, and
        // the destructor waits for it.
        worker->Abortar();
    }
    // The worker's own exception, type and cause kept, so a transient failure is still seen as
    // transient here.
    if (erro) std::rethrow_exception(erro);
    // Covers both a worker that missed the deadline and one that finished with an empty response.
    if (resposta.empty())
        throw EFiscalDFeExceptionTimeOut(TCausa::TempoEsgotado,
                                         "Timeout - Não foi possível obter a resposta do servidor");
    return resposta;
}

void TDFeSSL::HTTPMethod(const std::string& AMethod, const std::string& AURL) {
    FSSLHttpClass->HTTPMethod(AMethod, AURL);
}

std::string TDFeSSL::HTTPGet(const std::string& AURL) {
    // Removes the body, headers and SOAP action left by an earlier request, which HTTPMethod would
    // otherwise reuse. The status is not checked: callers read HTTPResultCode.
    FSSLHttpClass->Clear();
    FSSLHttpClass->HTTPMethod("GET", AURL);
    return FSSLHttpClass->DataResp();
}

std::string TDFeSSL::HTTPPost(const std::string& ADataToSend, const std::string& AURL) {
    FSSLHttpClass->Clear();
    // Has to follow Clear, which empties the request body.
    FSSLHttpClass->SetDataReq(ADataToSend);
    FSSLHttpClass->HTTPMethod("POST", AURL);
    return FSSLHttpClass->DataResp();
}

std::string TDFeSSL::CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina) {
    if (!AStream) Falha("Stream inválido");
    // A stream already read to its end may carry failure flags, and with those set the seek and
    // tellg below would not work.
    AStream->clear();
    AStream->seekg(0, std::ios::end);
    // Zero is an empty stream and -1 one that cannot be positioned. Both stop here, so hashing an
    // empty string through the overload below throws as well.
    if (AStream->tellg() <= 0) Falha("Stream vazio");
    AStream->seekg(0, std::ios::beg);
    std::string bin = FSSLCryptClass->CalcHash(*AStream, Digest, Assina);
    switch (ModoSaida) {
        case outHexa:
            return ParaHexa(bin);
        case outBase64:
            return Trim(ParaBase64(bin));
        default:
            return bin;
    }
}

std::string TDFeSSL::CalcHash(const std::string& BinaryString, TSSLDgst Digest, TSSLHashOutput ModoSaida, bool Assina) {
    TMemoryIStream s(BinaryString);
    return CalcHash(&s, Digest, ModoSaida, Assina);
}

namespace {
// Each line is followed by CRLF, the last one included: {"a", "b"} becomes "a\r\nb\r\n". CalcHash
// and ValidarHash both use this text, so a list's hash checks only against the same lines in the
// same order.
std::string TextoDaLista(const std::vector<std::string>& l) {
    std::string t;
    for (const auto& s : l) t += s + "\r\n";
    return t;
}
}  // namespace

std::string TDFeSSL::CalcHash(const std::vector<std::string>& AStringList, TSSLDgst Digest, TSSLHashOutput ModoSaida,
                              bool Assina) {
    return CalcHash(TextoDaLista(AStringList), Digest, ModoSaida, Assina);
}

bool TDFeSSL::ValidarHash(std::istream* AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado) {
    if (!AStream) Falha("Stream inválido");
    AStream->clear();
    AStream->seekg(0, std::ios::end);
    if (AStream->tellg() <= 0) Falha("Stream vazio");
    // Whatever the position the caller left, the whole stream is checked, as CalcHash hashes the
    // whole stream.
    AStream->seekg(0, std::ios::beg);
    if (Hash.empty()) Falha("Hash vazio");
    return FSSLCryptClass->ValidarHash(*AStream, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const std::string& SourceString, TSSLDgst Digest, const std::string& Hash, bool Assinado) {
    TMemoryIStream s(SourceString);
    return ValidarHash(&s, Digest, Hash, Assinado);
}

bool TDFeSSL::ValidarHash(const std::vector<std::string>& AStringList, TSSLDgst Digest, const std::string& Hash,
                          bool Assinado) {
    return ValidarHash(TextoDaLista(AStringList), Digest, Hash, Assinado);
}

// HMAC built from two plain hashes: the inner one over the key mixed with 0x36 and the message,
// the outer one over the key mixed with 0x5C and the inner result. It returns the raw bytes.
std::string TDFeSSL::CalcHMAC(const std::string& BinaryString, const std::string& AKey, TSSLDgst Digest) {
    constexpr std::size_t kBloco = 64;
    // A key has to fit the block: 64 bytes are used as they are, 65 are hashed down first. That
    // keeps the loop below inside the two pads.
    std::string chave = AKey.size() > kBloco ? CalcHash(AKey, Digest, outBinary) : AKey;
    std::string ipad(kBloco, '\x36'), opad(kBloco, '\x5C');
    for (std::size_t i = 0; i < chave.size(); ++i) {
        // Positions past the key keep the plain pad byte, which equals mixing in a zero. A
        // one-byte key 0x6B gives 0x5D in the first place of ipad and 0x37 in that of opad.
        ipad[i] = static_cast<char>(ipad[i] ^ chave[i]);
        opad[i] = static_cast<char>(opad[i] ^ chave[i]);
    }
    // The 64 bytes in front also keep the input from being empty, so an empty message gets past
    // CalcHash's check for an empty stream.
    std::string interno = CalcHash(ipad + BinaryString, Digest, outBinary);
    return CalcHash(opad + interno, Digest, outBinary);
}

void TDFeSSL::CarregarCertificado() { FSSLCryptClass->CarregarCertificado(); }
void TDFeSSL::CarregarCertificadoSeNecessario() { FSSLCryptClass->CarregarCertificadoSeNecessario(); }
void TDFeSSL::DescarregarCertificado() { FSSLCryptClass->DescarregarCertificado(); }
void TDFeSSL::LerCertificadosStore() { FSSLCryptClass->LerCertificadosStore(); }
std::string TDFeSSL::SelecionarCertificado() { return FSSLCryptClass->SelecionarCertificado(); }
bool TDFeSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
    return FSSLCryptClass->CarregarCertificadoPublico(DadosX509Base64);
}

// Compares only when both numbers have 14 digits, so a CPF on either side, or a certificate
// without a tax number, passes without an error. CertCNPJ may load the certificate and throw.
void TDFeSSL::ValidarCNPJCertificado(const std::string& CNPJDocumento) {
    std::string doc = OnlyNumber(CNPJDocumento);
    if (doc.size() != 14) return;
    std::string cert = OnlyNumber(CertCNPJ());
    if (cert.size() != 14) return;
    if (!ValidarCNPJ(doc)) Falha("Erro CNPJ Documento: CNPJ inválido.");
    // The first eight digits identify the company and the next four the branch, so 11222333 with
    // branch 0001 may sign for 11222333 with branch 0002.
    if (doc.compare(0, 8, cert, 0, 8) != 0) Falha("O CNPJ do Documento é diferente do CNPJ do Certificado Digital");
}

std::string AvisoValidadeCertificado(const TDadosCertificado& dados, TDateTime agora) {
    const TDateTime venc = dados.DataVenc();
    // Zero means no expiry date is known, and then there is nothing to warn about.
    if (venc.value == 0) return {};
    const std::string data = FormatDateTime("dd/mm/yyyy", venc);
    if (venc.value < agora.value)
        return "O certificado venceu em " + data +
               ": a SEFAZ recusa assinaturas e consultas feitas com ele. Renove-o com a sua autoridade "
               "certificadora (AC) e instale o novo certificado.";
    // Whole periods of 24 hours, not calendar days: half a day left gives "hoje" and a day and a
    // half "amanhã". With 30.9 days left the text says "em 30 dias"; from 31 on it is empty.
    const double dias = std::floor(venc.value - agora.value);
    if (dias > 30) return {};
    const std::string prazo = dias < 1   ? std::string("hoje")
                              : dias < 2 ? std::string("amanhã")
                                         : "em " + std::to_string(static_cast<int>(dias)) + " dias";
    return "Atenção: o certificado vence " + prazo + " (" + data +
           "). Renove-o com a sua autoridade certificadora (AC) antes disso: vencido, a SEFAZ o recusa.";
}

}  // namespace selonota
