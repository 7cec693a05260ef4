#include "security/FiscalWinReqResp.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslconf.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

#include "security/ConfiancaAssinante.h"
#include "security/LojaCertificados.h"
#include "dfe/FiscalDFePrograma.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

constexpr std::size_t kBlocoLeitura = 32768;
constexpr int kMaxRedirecionamentos = 10;
// No SEFAZ answer comes near this; a bigger one is refused while it arrives, never held whole.
constexpr std::size_t kTamanhoMaximoResposta = std::size_t{4} * 1024 * 1024;
// Bounds used when TimeOut is 0 or less, so that an exchange still ends: connecting, silence in
// any phase, and the whole exchange.
constexpr std::int32_t kConexaoPadraoMs = 60000;
constexpr std::int32_t kSilencioPadraoMs = 30000;
constexpr std::int32_t kTotalPadraoMs = 120000;
// The code stored for a redirection that is refused.
constexpr std::int32_t kErroRedirecionamento = CURLE_TOO_MANY_REDIRECTS;

// A server-given text as it may appear in a message: one line, no control character, and cut.
std::string TextoVisivel(const std::string& s, std::size_t maximo = 300) { return TextoDeFora(s, " ", maximo); }

struct TPartesURL {
    std::string prot, host, port, uri;
    bool ssl = false;
    bool ipv6 = false;
};

TPartesURL DividirURL(const std::string& AURL) {
    TPartesURL u;
    std::string resto = AURL;
    auto p = resto.find("://");
    if (p != std::string::npos) {
        u.prot = resto.substr(0, p);
        resto.erase(0, p + 3);
    } else {
        u.prot = "http";
    }
    u.ssl = UpperCase(u.prot) == "HTTPS";
    u.port = u.ssl ? "443" : "80";

    auto fimHost = resto.find_first_of("/?");
    std::string autoridade = resto.substr(0, fimHost);
    std::string caminho = fimHost == std::string::npos ? std::string() : resto.substr(fimHost);
    if (auto arroba = autoridade.rfind('@'); arroba != std::string::npos) autoridade.erase(0, arroba + 1);

    std::string porta;
    if (!autoridade.empty() && autoridade[0] == '[') {
        auto fecha = autoridade.find(']');
        u.host = autoridade.substr(1, fecha == std::string::npos ? std::string::npos : fecha - 1);
        u.ipv6 = true;
        if (fecha != std::string::npos && fecha + 1 < autoridade.size() && autoridade[fecha + 1] == ':')
            porta = autoridade.substr(fecha + 2);
    } else {
        auto doisPontos = autoridade.find(':');
        u.host = autoridade.substr(0, doisPontos);
        if (doisPontos != std::string::npos) porta = autoridade.substr(doisPontos + 1);
    }
    if (!porta.empty()) u.port = porta;

    if (caminho.empty())
        u.uri = "/";
    else
        u.uri = caminho[0] == '/' ? caminho : "/" + caminho;
    return u;
}

std::uint16_t NumeroPorta(const std::string& porta, bool ssl) {
    if (StrIsNumber(porta) && porta.size() <= 5) {
        long n = std::stol(porta);
        if (n > 0 && n <= 65535) return static_cast<std::uint16_t>(n);
    }
    return ssl ? 443 : 80;
}

std::string HostEPorta(const std::string& host, bool ipv6, std::uint16_t porta) {
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(porta);
}

// Error texts by code: libcurl's codes as this transport stores them, and the WinHTTP codes the
// texts were first written for.
const std::map<std::int32_t, std::string>& TextosErro() {
    static const std::map<std::int32_t, std::string> textos = {
        {CURLE_COULDNT_RESOLVE_PROXY, "O nome do servidor não pode ser resolvido"},
        {CURLE_COULDNT_RESOLVE_HOST, "O nome do servidor não pode ser resolvido"},
        {CURLE_COULDNT_CONNECT, "Conexão com o Servidor falhou"},
        {CURLE_OPERATION_TIMEDOUT, "TimeOut de Requisição"},
        {kErroRedirecionamento, "Redirecionamento recusado"},
        {CURLE_SSL_CONNECT_ERROR, "Erro relacionado ao Canal Seguro"},
        {CURLE_GOT_NOTHING, "A conexão com o servidor foi redefinida"},
        {CURLE_SEND_ERROR,
         "A conexão com o servidor foi redefinida ou encerrada, ou um protocolo SSL incompatível foi encontrado"},
        {CURLE_RECV_ERROR,
         "A conexão com o servidor foi redefinida ou encerrada, ou um protocolo SSL incompatível foi encontrado"},
        {CURLE_SSL_CERTPROBLEM, "Falha ao obter a Chave Privada do Certificado para comunicação segura"},
        {CURLE_PEER_FAILED_VERIFICATION, "Certificado raiz não é confiável pelo provedor de confiança"},
        {CURLE_SSL_ISSUER_ERROR,
         "Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) enviado pelo servidor"},
        {CURLE_SSL_PINNEDPUBKEYNOTMATCH,
         "Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) enviado pelo servidor"},
        {CURLE_SSL_INVALIDCERTSTATUS,
         "Revogação do Certificado não pode ser verificada porque o servidor de revogação está offline"},
        {12002, "TimeOut de Requisição"},
        {12007, "O nome do servidor não pode ser resolvido"},
        {12029, "Conexão com o Servidor falhou"},
        {12030,
         "A conexão com o servidor foi redefinida ou encerrada, ou um protocolo SSL incompatível foi encontrado"},
        {12031, "A conexão com o servidor foi redefinida"},
        {12045, "Certificado raiz não é confiável pelo provedor de confiança"},
        {12057, "Revogação do Certificado não pode ser verificada porque o servidor de revogação está offline"},
        {12157, "Erro relacionado ao Canal Seguro"},
        {12175, "Um ou mais erros foram encontrados no certificado Secure Sockets Layer (SSL) enviado pelo servidor"},
        {12185,
         "O contexto para o certificado de cliente SSL não tem uma chave privada associada a ele. O certificado de "
         "cliente pode ter sido importado para o computador sem a chave privada"},
        {12186, "Falha ao obter a Chave Privada do Certificado para comunicação segura"},
    };
    return textos;
}

// The system store, as OpenSSL's default paths give it, without parsing the whole system bundle at
// every start: when the default folder is hashed (Debian's /etc/ssl/certs is) it holds the same
// certificates as the bundle and is looked up by name; otherwise, or when $SSL_CERT_FILE names a
// file, the file is read as before.
void CarregarConfiancaDoSistema(X509_STORE* store) {
    const char* pastaEnv = std::getenv(X509_get_default_cert_dir_env());
    const char* arquivoEnv = std::getenv(X509_get_default_cert_file_env());
    const std::string pastas = pastaEnv ? pastaEnv : X509_get_default_cert_dir();
    bool indexada = false;
    std::size_t inicio = 0;
    while (inicio <= pastas.size()) {
        const std::size_t fim = std::min(pastas.find(':', inicio), pastas.size());
        const std::string pasta = pastas.substr(inicio, fim - inicio);
        if (!pasta.empty() && PastaIndexada(pasta)) indexada = true;
        inicio = fim + 1;
    }
    if (X509_LOOKUP* busca = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()))
        X509_LOOKUP_add_dir(busca, pastas.c_str(), X509_FILETYPE_PEM);
    // $SSL_CERT_FILE naming the system bundle itself (some environments set it) adds nothing the
    // hashed folder lacks; another file is read.
    const std::string padrao = X509_get_default_cert_file();
    const std::string arquivo = arquivoEnv ? arquivoEnv : padrao;
    std::error_code ec;
    const bool ePadrao = arquivo == padrao || std::filesystem::equivalent(arquivo, padrao, ec);
    if (!indexada || !ePadrao) X509_STORE_load_file(store, arquivo.c_str());
    ERR_clear_error();
}

void IniciarCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What identifies a trust source's content cheaply, so a bundle replaced while the program runs is
// read again: its path, size and time. A folder's own time changes whenever a file is added, removed
// or renamed into it (which is how CA folders are updated); its files are not looked at one by one.
std::string MarcaOrigem(const std::string& origem) {
    if (origem.empty()) return "-";
    struct stat st {};
    if (::stat(origem.c_str(), &st) != 0) return origem;
    std::string r = origem;
    r += S_ISDIR(st.st_mode) ? "|pasta:" : "|arquivo:";
    r +=
        std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    return r;
}

// The trust store, built once per process for each set of sources (the system store, the
// program's ca/ folder, the configured bundle and $SELONOTA_CA_BUNDLE) and shared by every TLS
// context: the system bundle is read once, not on every connection. `marca` receives what
// identifies it, for the connection pool. The caller owns one reference.
X509_STORE* LojaConfianca(const std::string& pacote, std::string& marca) {
    const char* env = std::getenv("SELONOTA_CA_BUNDLE");
    const std::string ambiente = env ? env : "";
    const std::string pastaCa = ResourceFolder() + "ca";
    marca = MarcaOrigem(pastaCa) + "\n" + MarcaOrigem(pacote) + "\n" + MarcaOrigem(ambiente);
    static std::mutex trava;
    // Kept for the whole process on purpose: contexts may hold them until the last connection goes.
    static auto* lojas = new std::map<std::string, X509_STORE*>;
    std::lock_guard<std::mutex> lk(trava);
    auto it = lojas->find(marca);
    if (it == lojas->end()) {
        X509_STORE* loja = X509_STORE_new();
        if (!loja) return nullptr;
        // The system store (OpenSSL's default file and folder), as libcurl would have loaded it.
        CarregarConfiancaDoSistema(loja);
        AcrescentarCertificados(loja, pastaCa);
        AcrescentarCertificados(loja, pacote);
        if (!ambiente.empty()) AcrescentarCertificados(loja, ambiente);
        // libcurl's default for its own store: an intermediate that is trusted is an anchor.
        X509_STORE_set_flags(loja, X509_V_FLAG_PARTIAL_CHAIN);
        ERR_clear_error();
        // A handful of sets at most in a process; an old one is dropped only here, its contexts keep theirs.
        if (lojas->size() >= 8) {
            X509_STORE_free(lojas->begin()->second);
            lojas->erase(lojas->begin());
        }
        it = lojas->emplace(marca, loja).first;
    }
    X509_STORE_up_ref(it->second);
    return it->second;
}

// Easy handles kept between exchanges with their live connection (and TLS session), by everything
// that decides what the connection is: scheme, server and port, proxy, the client certificate's
// fingerprint, the TLS versions, the trust store and the agent. A connection opened with one
// client certificate is never used for another, nor for another server.
class TConexoesGuardadas {
public:
    static TConexoesGuardadas& Instancia() {
        // Kept for the whole process on purpose: no libcurl clean-up runs after the TLS library's own.
        static auto* i = new TConexoesGuardadas;
        return *i;
    }
    // A kept handle for `chave` (taken out of the pool), or a new one.
    CURL* Tomar(const std::string& chave) {
        {
            std::lock_guard<std::mutex> lk(FTrava);
            for (auto it = FItens.begin(); it != FItens.end(); ++it) {
                if (it->first != chave) continue;
                CURL* h = it->second;
                FItens.erase(it);
                return h;
            }
        }
        return curl_easy_init();
    }
    // Puts a handle whose exchange ended well back, its options cleared (its connection stays).
    void Devolver(const std::string& chave, CURL* h) {
        curl_easy_reset(h);
        CURL* sobra = nullptr;
        {
            std::lock_guard<std::mutex> lk(FTrava);
            FItens.emplace_back(chave, h);
            if (FItens.size() > kMaximo) {
                sobra = FItens.front().second;
                FItens.erase(FItens.begin());
            }
        }
        if (sobra) curl_easy_cleanup(sobra);
    }

    // The TLS sessions (and name lookups) of every handle for `chave`: a second connection to the same
    // authorizer with the same client certificate resumes the first one's session instead of a whole
    // handshake. One share per key, since libcurl would otherwise hand a session made with one client
    // certificate (set in the TLS context, out of its sight) to a connection meant for another. Null
    // past kMaximoPartilhas keys: those connections simply do not share.
    CURLSH* Partilha(const std::string& chave) {
        std::lock_guard<std::mutex> lk(FTrava);
        const auto it = FPartilhas.find(chave);
        if (it != FPartilhas.end()) return it->second->share;
        if (FPartilhas.size() >= kMaximoPartilhas) return nullptr;
        auto p = std::make_unique<TPartilha>();
        p->share = curl_share_init();
        if (!p->share) return nullptr;
        curl_share_setopt(p->share, CURLSHOPT_LOCKFUNC, TPartilha::Travar);
        curl_share_setopt(p->share, CURLSHOPT_UNLOCKFUNC, TPartilha::Destravar);
        curl_share_setopt(p->share, CURLSHOPT_USERDATA, p.get());
        if (curl_share_setopt(p->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
            curl_share_setopt(p->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
            curl_share_cleanup(p->share);
            return nullptr;
        }
        return FPartilhas.emplace(chave, std::move(p)).first->second->share;
    }

private:
    // Kept for the whole process, as the pool: a handle may use its share until the last one goes.
    struct TPartilha {
        CURLSH* share = nullptr;
        std::mutex travas[CURL_LOCK_DATA_LAST];
        static void Travar(CURL*, curl_lock_data dado, curl_lock_access, void* p) {
            if (dado >= 0 && dado < CURL_LOCK_DATA_LAST) static_cast<TPartilha*>(p)->travas[dado].lock();
        }
        static void Destravar(CURL*, curl_lock_data dado, void* p) {
            if (dado >= 0 && dado < CURL_LOCK_DATA_LAST) static_cast<TPartilha*>(p)->travas[dado].unlock();
        }
    };
    static constexpr std::size_t kMaximo = 8;
    static constexpr std::size_t kMaximoPartilhas = 32;
    std::mutex FTrava;
    std::vector<std::pair<std::string, CURL*>> FItens;
    std::map<std::string, std::unique_ptr<TPartilha>> FPartilhas;
};

std::string ImpressaoDigital(const TCertificadoHandle& c) {
    if (!c.certificado) return "-";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(c.certificado.get(), EVP_sha256(), md, &n) != 1) return "?";
    static const char* const hex = "0123456789abcdef";
    std::string r;
    for (unsigned int i = 0; i < n; ++i) {
        r += hex[md[i] >> 4];
        r += hex[md[i] & 15];
    }
    return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TFiscalWinReqResp

TFiscalWinReqResp::TFiscalWinReqResp() { Clear(); }

TFiscalWinReqResp::~TFiscalWinReqResp() = default;

void TFiscalWinReqResp::Clear() {
    FLogFile.clear();
    FCertContext = TCertificadoHandle{};
    FHeaderReq.Clear();
    FHeaderResp.Clear();
    FSOAPAction.clear();
    FMimeType = "text/html";
    FMethod = "GET";
    FCharsets = "utf-8";
    FURL.clear();
    FURI.clear();
    FProt.clear();
    FHost.clear();
    FPort.clear();
    FUseSSL = false;
    FHostIsIPv6 = false;
    FData.clear();
    FEncodeDataToUTF8 = false;
    FTimeOut = 10000;
    FSSLType = LT_all;
    FHttpResultCode = 0;
    FInternalErrorCode = 0;
}

void TFiscalWinReqResp::SetMethod(const std::string& v) { FMethod = UpperCase(v); }

void TFiscalWinReqResp::SetURL(const std::string& v) {
    if (v == FURL) return;
    FURL = v;
    ParseURL(v);
}

void TFiscalWinReqResp::ParseURL(const std::string& AURL) {
    TPartesURL u = DividirURL(AURL);
    FProt = u.prot;
    FHost = u.host;
    FPort = u.port;
    FURI = u.uri;
    FUseSSL = u.ssl;
    FHostIsIPv6 = u.ipv6;
}

std::uint16_t TFiscalWinReqResp::PortNumber() const { return NumeroPorta(FPort, FUseSSL); }

std::string TFiscalWinReqResp::URLDaRequisicao() const {
    return std::string(FUseSSL ? "https://" : "http://") + HostEPorta(FHost, FHostIsIPv6, PortNumber()) + FURI;
}

std::string TFiscalWinReqResp::ProxyHostAndPort() const {
    std::string r = FProxyHost;
    if (StrIsNumber(FProxyPort) && FProxyPort.size() <= 9 && std::stol(FProxyPort) != 0) r += ":" + FProxyPort;
    return r;
}

void TFiscalWinReqResp::FazerLog(const std::string& Msg) {
    if (FLogFile.empty()) return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tmLocal{};
    localtime_r(&tv.tv_sec, &tmLocal);
    char hora[32];
    std::snprintf(hora, sizeof hora, "%02d:%02d:%02d:%03d", tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec,
                  static_cast<int>(tv.tv_usec / 1000));
    std::ofstream f(FLogFile, std::ios::binary | std::ios::app);
    f << hora << " - " << Msg << "\n";
}

void TFiscalWinReqResp::VerificarAbortado() const {
    if (FAborted.load()) throw EFiscalWinReqResp("Conexão foi abortada");
}

void TFiscalWinReqResp::RaiseError(const std::string& Msg) {
    VerificarAbortado();
    FHttpResultCode = GetLastHttpResultCode();
    std::string texto = Msg + GetWinInetError(FInternalErrorCode);
    FazerLog("  Error: " + texto);
    throw EFiscalWinReqResp(texto);
}

std::string TFiscalWinReqResp::MontarCabecalhoReq() {
    THttpHeader cab;
    std::string host = FHostIsIPv6 ? "[" + FHost + "]" : FHost;
    if (FPort != (FUseSSL ? "443" : "80")) host += ":" + FPort;
    cab.Add("Host: " + host);
    for (const auto& linha : FHeaderReq.Lines())
        if (!StartsWithNoCase(linha, "Host:")) cab.Add(linha);
    if (!FMimeType.empty()) {
        std::string tipo = FMimeType;
        if (!FCharsets.empty()) tipo += "; charset=" + FCharsets;
        cab.AddHeader("Content-Type", tipo);
    }
    if (!FCharsets.empty()) cab.AddHeader("Accept-Charset", FCharsets);
    if (!FSOAPAction.empty()) {
        std::string acao;
        for (char c : FSOAPAction) {
            acao += c;
            if (c == '"') acao += '"';
        }
        cab.AddHeader("SOAPAction", "\"" + acao + "\"");
    }
    std::string texto;
    for (const auto& linha : cab.Lines()) texto += linha + "\r\n";
    return texto;
}

// Base steps.

std::int32_t TFiscalWinReqResp::GetLastHttpResultCode() { return 0; }

bool TFiscalWinReqResp::IsConnectionActive() { return false; }

void TFiscalWinReqResp::InitExecute() {
    CloseConnection();
    FHeaderResp.Clear();
    FRedirectCount = 0;
}

bool TFiscalWinReqResp::InternalOpenSession() {
    FazerLog("OpenSession, URL: " + FURL + ", Proxy: " + ProxyHostAndPort());
    VerificarAbortado();
    return true;
}

bool TFiscalWinReqResp::InternalOpenConnection() {
    FazerLog("OpenConnection, Port: " + std::to_string(PortNumber()) + ", Host: " + FHost);
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::InternalOpenRequest() {
    FazerLog("OpenRequest, Method: " + FMethod + ", URI: " + FURI + ", UseSSL: " + (FUseSSL ? "True" : "False"));
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::SetHeaderReq() {
    if (!FLogFile.empty()) {
        // Credentials do not go into the log file.
        std::string texto, linha;
        std::istringstream in(MontarCabecalhoReq());
        while (std::getline(in, linha)) {
            if (StartsWithNoCase(linha, "Authorization:") || StartsWithNoCase(linha, "Proxy-Authorization:"))
                linha = linha.substr(0, linha.find(':') + 1) + " ***\r";
            texto += linha + "\n";
        }
        FazerLog("  SetHeaderReq:\n" + texto);
    }
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::SendData(const std::string& AData) {
    FazerLog("  SendData: " + std::to_string(AData.size()) + " bytes\n" + AData);
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::ReceiveResponse() {
    VerificarAbortado();
    return IsConnectionActive();
}

std::int64_t TFiscalWinReqResp::ReadData(char*, std::size_t) {
    VerificarAbortado();
    return IsConnectionActive() ? 0 : -1;
}

bool TFiscalWinReqResp::SetConnectionTimeOut() {
    FazerLog("  SetConnectionTimeOut: " + std::to_string(FTimeOut));
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::SetConnectionSSL() {
    FazerLog("  SetConnectionSSL");
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::SetConnectionCertificate() {
    FazerLog("  SetConnectionCertificate");
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::SetConnectionSecurityFlags() {
    FazerLog("  SetConnectionSecurityFlags");
    VerificarAbortado();
    return IsConnectionActive();
}

bool TFiscalWinReqResp::SetProxyUser() {
    FazerLog("  SetProxyUser: " + FProxyUser);
    VerificarAbortado();
    return IsConnectionActive();
}

void TFiscalWinReqResp::CloseConnection() {}

std::string TFiscalWinReqResp::GetWinInetError(std::int32_t ErrorCode) {
    std::string descricao;
    const auto& textos = TextosErro();
    if (auto it = textos.find(ErrorCode); it != textos.end()) descricao = it->second;
    std::string texto;
    if (ErrorCode != 0) texto = std::to_string(ErrorCode) + " - " + descricao;
    if (!texto.empty()) texto = "Erro: " + texto;
    return texto;
}

void TFiscalWinReqResp::LerProxyConfigurado() {
    // The user's proxy comes from the usual environment variables.
    const char* nomes[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    const char* nomesHttp[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    std::string valor;
    auto ler = [&valor](const char* const* lista, std::size_t n) {
        for (std::size_t i = 0; i < n && valor.empty(); ++i)
            if (const char* v = std::getenv(lista[i]); v && *v) valor = Trim(v);
    };
    if (FUseSSL)
        ler(nomes, std::size(nomes));
    else
        ler(nomesHttp, std::size(nomesHttp));
    if (valor.empty()) return;
    if (auto p = valor.find("://"); p != std::string::npos) valor.erase(0, p + 3);
    if (auto barra = valor.find('/'); barra != std::string::npos) valor.erase(barra);
    if (auto arroba = valor.rfind('@'); arroba != std::string::npos) valor.erase(0, arroba + 1);
    if (valor.empty()) return;
    auto doisPontos = valor.find(':');
    if (doisPontos == std::string::npos) {
        FProxyHost = valor;
    } else {
        FProxyHost = valor.substr(0, doisPontos);
        FProxyPort = valor.substr(doisPontos + 1);
    }
}

bool TFiscalWinReqResp::AdjustForRedirection() {
    const int st = FHttpResultCode;
    if (!(st == 301 || st == 302 || st == 303 || st == 307 || st == 308) || FRedirectCount >= kMaxRedirecionamentos)
        return false;

    std::string local;
    for (const auto& linha : FHeaderResp.Lines()) {
        if (StartsWithNoCase(linha, "Location:")) {
            local = linha.substr(9);
            break;
        }
    }
    if (auto pv = local.find(';'); pv != std::string::npos) local.erase(pv);
    local = Trim(local);
    if (local.empty()) return false;  // nothing to follow: the 3xx answer is the result

    ++FRedirectCount;
    FazerLog("AdjustForRedirection - " + std::to_string(FRedirectCount));
    FazerLog("  Location: " + local);

    const std::string origem =
        (FUseSSL ? std::string("https://") : std::string("http://")) + HostEPorta(FHost, FHostIsIPv6, PortNumber());
    std::string novaURL;
    if (local.rfind("//", 0) == 0) {
        novaURL = (FUseSSL ? "https:" : "http:") + local;  // same scheme as the current address
    } else if (local.rfind("www.", 0) == 0 || local.find("://") != std::string::npos) {
        novaURL = local;
    } else if (local[0] == '/') {
        novaURL = origem + local;  // a path from the server's root
    } else {
        auto inicioCaminho = FURL.find("://");
        inicioCaminho = inicioCaminho == std::string::npos ? 0 : inicioCaminho + 3;
        auto ultimaBarra = FURL.rfind('/');
        if (ultimaBarra == std::string::npos || ultimaBarra < inicioCaminho)
            novaURL = FURL + "/" + local;
        else
            novaURL = FURL.substr(0, ultimaBarra + 1) + local;
    }

    // Only a request without a body is repeated elsewhere, and only over TLS to the very server
    // that answered: the request and the client certificate never go to a place the caller did
    // not name. A web-service call is never redirected, so a redirected POST is a failure.
    const TPartesURL nova = DividirURL(novaURL);
    const std::uint16_t novaPorta = NumeroPorta(nova.port, nova.ssl);
    const bool comCorpo = FMethod != "GET" && FMethod != "HEAD";
    std::string lugar;
    if (!nova.ssl || !FUseSSL)
        lugar = ", sem HTTPS";
    else if (nova.ipv6 != FHostIsIPv6 || !SameTextNoCase(nova.host, FHost) || novaPorta != PortNumber())
        lugar = ", em outro servidor (" + TextoVisivel(HostEPorta(nova.host, nova.ipv6, novaPorta)) + " em vez de " +
                HostEPorta(FHost, FHostIsIPv6, PortNumber()) + ")";
    if (comCorpo || !lugar.empty()) {
        const std::string metodo = TextoVisivel(FMethod, 20);
        FInternalErrorCode = kErroRedirecionamento;
        FLastErrorDetail = "o servidor respondeu HTTP " + std::to_string(st) +
                           (comCorpo ? " à requisição " + metodo : std::string()) + " indicando o endereço " +
                           TextoVisivel(novaURL) + lugar + "; " +
                           (comCorpo ? "uma requisição " + metodo + " não é repetida em outro endereço"
                                     : std::string("só endereços https do mesmo servidor são seguidos")) +
                           "; nada foi enviado para lá";
        RaiseError("Falha seguindo Redirecionamento. ");
    }
    SetURL(novaURL);

    FData.clear();
    FHeaderReq.Clear();
    FHeaderResp.Clear();
    FMimeType = "text/html";
    return true;
}

void TFiscalWinReqResp::Execute(std::string& Resp) {
    {
        // From here on an Abortar from another thread reaches this exchange.
        std::lock_guard<std::mutex> lk(FHandleLock);
        FExecuting = true;
        FAborted = false;
    }
    FHttpResultCode = 0;
    FInternalErrorCode = 0;
    struct Fechamento {
        TFiscalWinReqResp* self;
        ~Fechamento() {
            std::lock_guard<std::mutex> lk(self->FHandleLock);
            self->CloseConnection();
            self->FExecuting = false;
        }
    } fechamento{this};

    InitExecute();

    if (FProxyHost.empty()) LerProxyConfigurado();
    if (!InternalOpenSession()) RaiseError("Falha abrindo Sessão HTTP. ");
    if (!SetConnectionTimeOut()) RaiseError("Falha ajustando Timeout da Conexão. ");
    if (FUseSSL && !SetConnectionSSL()) RaiseError("Falha ajustando SSL. ");

    const std::size_t inicioResp = Resp.size();
    for (;;) {
        if (!InternalOpenConnection()) RaiseError("Falha abrindo Conexão HTTP. ");
        if (!InternalOpenRequest()) RaiseError("Falha abrindo Requisição HTTP. ");
        if (FUseSSL && FCertContext.certificado && !SetConnectionCertificate())
            RaiseError("Falha ajustando certificado na Conexão. ");
        if (!Trim(FProxyUser).empty() && !SetProxyUser()) RaiseError("Falha ajustando Usuário no Proxy. ");

        if (!SetHeaderReq()) RaiseError("Falha ajustando o Cabeçalho da Requisição. ");
        // Text is UTF-8 throughout, so the conversion of EncodeDataToUTF8 leaves the bytes as they are.
        if (!SendData(FData)) RaiseError("Falha Enviando a Requisição. ");
        FHeaderReq.Clear();

        if (!ReceiveResponse()) RaiseError("Falha ao Receber Resposta. ");
        // A redirection's own body is not part of the answer: only the last response's body is kept.
        Resp.resize(inicioResp);
        std::vector<char> bloco(kBlocoLeitura);
        for (;;) {
            std::int64_t lidos = ReadData(bloco.data(), bloco.size());
            if (lidos < 0) RaiseError("Falha ao Ler Dados da Resposta. ");
            if (lidos == 0) break;
            Resp.append(bloco.data(), static_cast<std::size_t>(lidos));
        }
        FazerLog("  Response Data: " + std::to_string(Resp.size() - inicioResp) +
                 " bytes: " + TrechoDeCorpo(std::string_view(Resp).substr(inicioResp), 2000));
        FInternalErrorCode = 0;
        FHttpResultCode = GetLastHttpResultCode();
        if (!AdjustForRedirection()) break;
    }
}

void TFiscalWinReqResp::Execute(const std::string& DataToPost, std::string& AResp) {
    FData = DataToPost;
    FMethod = "POST";
    Execute(AResp);
}

void TFiscalWinReqResp::Abortar() {
    std::lock_guard<std::mutex> lk(FHandleLock);
    FAborted = true;
    // A running exchange notices the flag through the HTTP library's progress callback and closes
    // its own handles; between exchanges they are closed here.
    if (!FExecuting) CloseConnection();
}

// ---------------------------------------------------------------------------------------------
// TFiscalWinHTTPReqResp over libcurl

struct TFiscalWinHTTPReqResp::TCurlState {
    TFiscalWinHTTPReqResp* owner = nullptr;
    CURL* curl = nullptr;             // the session
    std::string chaveConexao;         // what the kept connection is for (TConexoesGuardadas)
    X509_STORE* confianca = nullptr;  // one reference, for the TLS context callback
    bool connection = false;
    bool request = false;
    bool useCert = false;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string body;  // request body, alive until the transfer ends

    // Outcome of the transfer
    CURLcode result = CURLE_OK;
    bool performed = false;
    bool requestSent = false;
    // Times the request was about to leave during this transfer; libcurl sends it again by itself
    // when a kept-alive connection dies before any answer, and that second send is refused.
    int sends = 0;
    bool resendRefused = false;
    std::vector<std::string> respHeaders;
    std::string respBody;
    std::size_t readPos = 0;
    bool tooLarge = false;  // the answer passed kTamanhoMaximoResposta and was cut off

    // Inactivity limit of each phase (send, wait, receive), in ms
    std::int32_t stallMs = 0;
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastDl = -1, lastUl = -1;
    bool stalled = false;
    // The whole exchange, redirections included, ends by this time
    std::int32_t totalMs = 0;
    std::chrono::steady_clock::time_point deadline;

    ~TCurlState() {
        if (headers) curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
        if (confianca) X509_STORE_free(confianca);
    }
};

namespace {

extern "C" size_t CurlWrite(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* st = static_cast<TFiscalWinHTTPReqResp::TCurlState*>(userdata);
    const std::size_t n = size * nmemb;
    if (n > kTamanhoMaximoResposta - st->respBody.size()) {
        st->tooLarge = true;
        return 0;  // anything but n ends the transfer
    }
    st->respBody.append(ptr, n);
    return n;
}

// Every request that leaves is one the caller counted (the journal has a row for it): libcurl's own
// new send on a fresh connection, after a kept-alive one died unanswered, is stopped before it goes;
// the caller decides whether to ask again.
extern "C" int CurlAntesDeEnviar(void* userdata, char*, char*, int, int) {
    auto* st = static_cast<TFiscalWinHTTPReqResp::TCurlState*>(userdata);
    if (++st->sends > 1) {
        st->resendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

extern "C" size_t CurlHeader(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* st = static_cast<TFiscalWinHTTPReqResp::TCurlState*>(userdata);
    std::string linha(ptr, size * nmemb);
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.pop_back();
    if (linha.rfind("HTTP/", 0) == 0) st->respHeaders.clear();  // interim answers (1xx) are dropped
    if (!linha.empty()) st->respHeaders.push_back(linha);
    return size * nmemb;
}

}  // namespace

// Bridges the C callbacks to the object's protected state.
struct TFiscalWinHTTPReqRespAcesso {
    static int Progresso(void* clientp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* st = static_cast<TFiscalWinHTTPReqResp::TCurlState*>(clientp);
        if (st->owner->FAborted.load()) return 1;
        auto agora = std::chrono::steady_clock::now();
        if (dlnow != st->lastDl || ulnow != st->lastUl) {
            st->lastDl = dlnow;
            st->lastUl = ulnow;
            st->lastActivity = agora;
        } else if (st->stallMs > 0 &&
                   std::chrono::duration_cast<std::chrono::milliseconds>(agora - st->lastActivity).count() >=
                       st->stallMs) {
            st->stalled = true;
            return 1;
        }
        return 0;
    }

    static CURLcode SslCtx(CURL*, void* sslctx, void* userptr) {
        auto* st = static_cast<TFiscalWinHTTPReqResp::TCurlState*>(userptr);
        auto* ctx = static_cast<SSL_CTX*>(sslctx);
        // The process's store: the system store, the program's ca/ folder (beside Schemas/), the
        // configured bundle and $SELONOTA_CA_BUNDLE, read once and shared by reference.
        if (!st->confianca) return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(ctx, st->confianca);
        // The server's chain is built over that shared store as the signer check builds its own.
        SSL_CTX_set_cert_verify_callback(
            ctx, [](X509_STORE_CTX* c, void*) { return VerificarCadeia(c); }, nullptr);

        if (st->useCert) {
            const TCertificadoHandle& c = st->owner->FCertContext;
            if (!c.Valido() || SSL_CTX_use_certificate(ctx, c.certificado.get()) != 1 ||
                SSL_CTX_use_PrivateKey(ctx, c.chavePrivada.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
                ERR_clear_error();
                return CURLE_SSL_CERTPROBLEM;
            }
            if (c.cadeia) {
                for (int i = 0; i < sk_X509_num(c.cadeia.get()); ++i) {
                    X509* x = sk_X509_value(c.cadeia.get(), i);
                    if (X509_cmp(x, c.certificado.get()) != 0) SSL_CTX_add1_chain_cert(ctx, x);
                }
            }
        }
        ERR_clear_error();
        return CURLE_OK;
    }
};

TFiscalWinHTTPReqResp::TFiscalWinHTTPReqResp() { IniciarCurl(); }

TFiscalWinHTTPReqResp::~TFiscalWinHTTPReqResp() {
    std::lock_guard<std::mutex> lk(FHandleLock);
    delete FState;
    FState = nullptr;
}

void TFiscalWinHTTPReqResp::GuardarErro(int code) {
    FInternalErrorCode = code;
    FHttpResultCode = GetLastHttpResultCode();
    std::string detalhe = FState ? Trim(FState->errbuf) : std::string();
    if (detalhe.empty() && code != 0) detalhe = curl_easy_strerror(static_cast<CURLcode>(code));
    switch (code) {
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            // Certificate and handshake failures name the server they concern.
            detalhe = "servidor " + (FHostIsIPv6 ? "[" + FHost + "]" : FHost) + ":" + std::to_string(PortNumber()) +
                      ": " + detalhe;
            break;
        default:
            break;
    }
    FLastErrorDetail = detalhe;
}

std::int32_t TFiscalWinHTTPReqResp::GetLastHttpResultCode() {
    if (!FState || !FState->curl || !FState->performed) return 0;
    long code = 0;
    curl_easy_getinfo(FState->curl, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<std::int32_t>(code);
}

bool TFiscalWinHTTPReqResp::IsConnectionActive() { return FState && FState->curl; }

bool TFiscalWinHTTPReqResp::InternalOpenSession() {
    TFiscalWinReqResp::InternalOpenSession();
    FLastErrorDetail.clear();
    delete FState;
    FState = new TCurlState;
    FState->owner = this;
    std::string marcaConfianca = "-";
    if (FUseSSL) {
        FState->confianca = LojaConfianca(FCABundle, marcaConfianca);
        if (!FState->confianca) {
            GuardarErro(CURLE_OUT_OF_MEMORY);
            return false;
        }
    }
    FState->chaveConexao = ClassName() + "\n" + UpperCase(FProt) + "://" +
                           HostEPorta(FHost, FHostIsIPv6, PortNumber()) + "\nproxy " + ProxyHostAndPort() + " " +
                           FProxyUser + "\ncert " + (FUseSSL ? ImpressaoDigital(FCertContext) : std::string("-")) +
                           "\ntls " + std::to_string(static_cast<int>(FSSLType)) + "\n" + marcaConfianca;
    FState->curl = TConexoesGuardadas::Instancia().Tomar(FState->chaveConexao);
    if (!FState->curl) {
        GuardarErro(CURLE_FAILED_INIT);
        return false;
    }
    CURL* h = FState->curl;
    CURLcode rc = CURLE_OK;
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) rc = r;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, FState->errbuf));
    if (CURLSH* partilha = TConexoesGuardadas::Instancia().Partilha(FState->chaveConexao))
        set(curl_easy_setopt(h, CURLOPT_SHARE, partilha));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, Agente().c_str()));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));  // redirections are followed by the steps
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    if (!FProxyHost.empty()) {
        set(curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + ProxyHostAndPort()).c_str()));
        set(curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"));
    } else {
        set(curl_easy_setopt(h, CURLOPT_PROXY, ""));  // direct; libcurl must not pick one up by itself
    }
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CurlWrite));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, FState));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, CurlHeader));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, FState));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TFiscalWinHTTPReqRespAcesso::Progresso));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, FState));
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, CurlAntesDeEnviar));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, FState));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::SetConnectionTimeOut() {
    if (!TFiscalWinReqResp::SetConnectionTimeOut()) return false;
    // TimeOut bounds connecting, each silence and the whole exchange; an answer that keeps
    // coming a byte at a time still ends when the time is up.
    const std::int32_t conexao = FTimeOut > 0 ? FTimeOut : kConexaoPadraoMs;
    FState->stallMs = FTimeOut > 0 ? FTimeOut : kSilencioPadraoMs;
    FState->totalMs = FTimeOut > 0 ? FTimeOut : kTotalPadraoMs;
    FState->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FState->totalMs);
    CURLcode rc = curl_easy_setopt(FState->curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(conexao));
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::SetConnectionSSL() {
    if (!TFiscalWinReqResp::SetConnectionSSL()) return false;
    if (!EscolheVersaoTLS()) return true;
    long versao = 0;
    const char* ausente = nullptr;
    switch (FSSLType) {
        case LT_SSLv2:
            ausente = "SSL 2.0";  // neither OpenSSL 3 nor libcurl speak SSL 2.0 or 3.0 any more
            break;
        case LT_SSLv3:
            ausente = "SSL 3.0";
            break;
        case LT_TLSv1:
#ifdef OPENSSL_NO_TLS1
            ausente = "TLS 1.0";
#else
            versao = static_cast<long>(CURL_SSLVERSION_TLSv1_0) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_0);
#endif
            break;
        case LT_TLSv1_1:
#ifdef OPENSSL_NO_TLS1_1
            ausente = "TLS 1.1";
#else
            versao = static_cast<long>(CURL_SSLVERSION_TLSv1_1) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_1);
#endif
            break;
        case LT_TLSv1_2:
            versao = static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2);
            break;
        case LT_TLSv1_3:
#ifdef OPENSSL_NO_TLS1_3
            ausente = "TLS 1.3";
#else
            versao = static_cast<long>(CURL_SSLVERSION_TLSv1_3) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3);
#endif
            break;
        case LT_all:
        case LT_SSHv2:
        default:
            // Every version the TLS library offers, up to TLS 1.2.
            versao = static_cast<long>(CURL_SSLVERSION_DEFAULT) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2);
            break;
    }
    if (ausente) {
        FInternalErrorCode = CURLE_NOT_BUILT_IN;
        FLastErrorDetail = std::string(ausente) + " não é oferecido pela biblioteca TLS (" +
                           curl_version_info(CURLVERSION_NOW)->ssl_version + ")";
        return false;
    }
    CURLcode rc = curl_easy_setopt(FState->curl, CURLOPT_SSLVERSION, versao);
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::InternalOpenConnection() {
    if (!TFiscalWinReqResp::InternalOpenConnection()) return false;
    if (FHost.empty()) {
        FInternalErrorCode = CURLE_URL_MALFORMAT;
        FLastErrorDetail = "URL sem servidor: " + FURL;
        return false;
    }
    FState->connection = true;
    return true;
}

bool TFiscalWinHTTPReqResp::InternalOpenRequest() {
    if (!TFiscalWinReqResp::InternalOpenRequest()) return false;
    if (!FState->connection) return false;
    const std::string url = URLDaRequisicao();
    CURLcode rc = curl_easy_setopt(FState->curl, CURLOPT_URL, url.c_str());
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    FState->useCert = false;
    FState->request = true;
    if (FUseSSL && !SetConnectionSecurityFlags()) return false;
    return true;
}

bool TFiscalWinHTTPReqResp::SetConnectionSecurityFlags() {
    if (!TFiscalWinReqResp::SetConnectionSecurityFlags()) return false;
    CURL* h = FState->curl;
    CURLcode rc = CURLE_OK;
    auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) rc = r;
    };
    // The server certificate is always verified: chain to a trusted root, name, validity, purpose.
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    // The trust store is the process's own, set in the TLS context callback: libcurl loads no CA
    // file or folder of its own on top, and keeps no cached store.
    set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L));
    set(curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, TFiscalWinHTTPReqRespAcesso::SslCtx));
    set(curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, FState));
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::SetConnectionCertificate() {
    if (!TFiscalWinReqResp::SetConnectionCertificate()) return false;
    if (!FState->request) return false;
    if (!FCertContext.chavePrivada) {
        FInternalErrorCode = CURLE_SSL_CERTPROBLEM;
        FLastErrorDetail = "O certificado de cliente não tem chave privada";
        return false;
    }
    FState->useCert = true;  // handed to the TLS context from memory when the connection is made
    return true;
}

bool TFiscalWinHTTPReqResp::SetProxyUser() {
    if (!TFiscalWinReqResp::SetProxyUser()) return false;
    CURLcode rc = curl_easy_setopt(FState->curl, CURLOPT_PROXYUSERNAME, FProxyUser.c_str());
    if (rc == CURLE_OK && !Trim(FProxyPass).empty())
        rc = curl_easy_setopt(FState->curl, CURLOPT_PROXYPASSWORD, FProxyPass.c_str());
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::SetHeaderReq() {
    if (!TFiscalWinReqResp::SetHeaderReq()) return false;
    if (FState->headers) {
        curl_slist_free_all(FState->headers);
        FState->headers = nullptr;
    }
    // One list entry per header line: CR and LF never reach the wire inside a line.
    std::string texto = MontarCabecalhoReq();
    std::string linha;
    bool temContentType = false;
    auto acrescentar = [this, &temContentType](const std::string& l) {
        if (l.empty()) return;
        if (StartsWithNoCase(l, "Content-Type:")) temContentType = true;
        FState->headers = curl_slist_append(FState->headers, l.c_str());
    };
    for (char c : texto) {
        if (c == '\r' || c == '\n') {
            acrescentar(linha);
            linha.clear();
        } else {
            linha += c;
        }
    }
    acrescentar(linha);
    // No headers of libcurl's own beyond User-Agent, Content-Length and the connection ones.
    FState->headers = curl_slist_append(FState->headers, "Accept:");
    FState->headers = curl_slist_append(FState->headers, "Expect:");
    if (!temContentType) FState->headers = curl_slist_append(FState->headers, "Content-Type:");
    if (!FState->headers) {
        FInternalErrorCode = CURLE_OUT_OF_MEMORY;
        return false;
    }
    CURLcode rc = curl_easy_setopt(FState->curl, CURLOPT_HTTPHEADER, FState->headers);
    if (rc != CURLE_OK) {
        GuardarErro(rc);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::SendData(const std::string& AData) {
    if (!TFiscalWinReqResp::SendData(AData)) return false;
    CURL* h = FState->curl;
    FState->body = AData;
    FState->respHeaders.clear();
    FState->respBody.clear();
    FState->readPos = 0;
    FState->errbuf[0] = 0;
    FState->performed = false;
    FState->requestSent = false;
    FState->sends = 0;
    FState->resendRefused = false;
    FState->stalled = false;
    FState->tooLarge = false;
    FState->lastDl = FState->lastUl = -1;
    FState->lastActivity = std::chrono::steady_clock::now();
    // What is left of the whole exchange's time (a redirection's round gets only the rest).
    const auto resta =
        std::chrono::duration_cast<std::chrono::milliseconds>(FState->deadline - FState->lastActivity).count();
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(resta, 1)));

    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);  // resets the method options of an earlier round
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    if (FMethod == "GET" && AData.empty()) {
        // plain GET
    } else if (FMethod == "HEAD" && AData.empty()) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FState->body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, FState->body.data());
        if (FMethod != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, FMethod.c_str());
    }

    FState->result = curl_easy_perform(h);
    FState->performed = true;
    curl_off_t enviados = 0;
    long tamReq = 0;
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &enviados);
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &tamReq);
    FState->requestSent = tamReq > 0 && static_cast<std::size_t>(enviados) >= FState->body.size();
    if (FState->result == CURLE_ABORTED_BY_CALLBACK && FState->resendRefused) {
        // The request went out once, on a connection that then closed with no answer: it may have
        // reached the server, and it is not sent again behind the caller's back.
        FState->result = CURLE_GOT_NOTHING;
        FState->requestSent = true;
        std::snprintf(FState->errbuf, CURL_ERROR_SIZE,
                      "A conexão mantida aberta foi fechada pelo servidor sem resposta; o pedido não foi reenviado");
    } else if (FState->result == CURLE_ABORTED_BY_CALLBACK && FState->stalled) {
        FState->result = CURLE_OPERATION_TIMEDOUT;
        std::snprintf(FState->errbuf, CURL_ERROR_SIZE, "Nenhuma resposta do servidor em %d ms",
                      static_cast<int>(FState->stallMs));
    } else if (FState->result == CURLE_OPERATION_TIMEDOUT) {
        std::snprintf(FState->errbuf, CURL_ERROR_SIZE, "Requisição não concluída em %d ms",
                      static_cast<int>(FState->totalMs));
    } else if (FState->result == CURLE_WRITE_ERROR && FState->tooLarge) {
        FState->result = CURLE_FILESIZE_EXCEEDED;
        std::snprintf(FState->errbuf, CURL_ERROR_SIZE,
                      "Resposta do servidor maior que o limite de 4 MB (%zu bytes); recebimento interrompido",
                      kTamanhoMaximoResposta);
        FState->respBody.clear();
    }
    // A failure once the request is on the wire belongs to the receive step.
    if (FState->result != CURLE_OK && !FState->requestSent) {
        GuardarErro(FState->result);
        return false;
    }
    return true;
}

bool TFiscalWinHTTPReqResp::ReceiveResponse() {
    if (!TFiscalWinReqResp::ReceiveResponse()) return false;
    if (!FState->performed) return false;
    if (FState->result != CURLE_OK) {
        GuardarErro(FState->result);
        return false;
    }
    FHeaderResp.Clear();
    std::string texto;
    for (const auto& l : FState->respHeaders) {
        FHeaderResp.Add(l);
        texto += l + "\r\n";
    }
    FazerLog("  Response Header: " + std::to_string(texto.size()) + " bytes\n" + texto);
    return true;
}

std::int64_t TFiscalWinHTTPReqResp::ReadData(char* ABuffer, std::size_t ASize) {
    VerificarAbortado();
    if (!IsConnectionActive() || !FState->performed) return -1;
    std::size_t resta = FState->respBody.size() - FState->readPos;
    std::size_t n = std::min(resta, ASize);
    if (n > 0) {
        std::copy_n(FState->respBody.data() + FState->readPos, n, ABuffer);
        FState->readPos += n;
        FazerLog("  BytesRead: " + std::to_string(n));
    }
    return static_cast<std::int64_t>(n);
}

void TFiscalWinHTTPReqResp::CloseConnection() {
    TFiscalWinReqResp::CloseConnection();
    if (!FState) return;
    // request, connection, then session
    if (FState->headers) {
        curl_slist_free_all(FState->headers);
        FState->headers = nullptr;
    }
    FState->request = false;
    FState->connection = false;
    // An exchange that ended with its whole answer leaves a connection fit for the next one to the
    // same place with the same certificate; after any failure or an abort the connection goes.
    if (FState->curl && FState->performed && FState->result == CURLE_OK && !FState->tooLarge && !FAborted.load()) {
        TConexoesGuardadas::Instancia().Devolver(FState->chaveConexao, FState->curl);
        FState->curl = nullptr;
    }
    delete FState;
    FState = nullptr;
}

std::string TFiscalWinHTTPReqResp::GetWinInetError(std::int32_t ErrorCode) {
    std::string descricao;
    const auto& textos = TextosErro();
    auto it = textos.find(ErrorCode);
    std::string detalhe = ErrorCode == FInternalErrorCode ? FLastErrorDetail : std::string();
    if (detalhe.empty() && ErrorCode > 0 && ErrorCode < CURL_LAST && it == textos.end())
        detalhe = curl_easy_strerror(static_cast<CURLcode>(ErrorCode));
    if (it != textos.end()) {
        descricao = it->second;
        if (!detalhe.empty()) descricao += " (" + detalhe + ")";
    } else {
        descricao = detalhe;
    }
    descricao = Trim(descricao);
    std::string texto;
    if (ErrorCode != 0) texto = std::to_string(ErrorCode) + " - " + descricao;
    if (!texto.empty()) texto = "Erro: " + texto;
    return texto;
}

}  // namespace selonota
