// The HTTPS transport against real local servers: a Python HTTPS server that requires a client
// certificate, a server whose certificate chains to an unknown CA, and the SEFAZ simulator.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "security/DFeHttpWinHttp.h"
#include "security/DFeSSL.h"
#include "security/FiscalWinReqResp.h"
#include "tests/security/EscutaTcp.h"
#include "tests/security/ProcessoTeste.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
using selonota::teste::TPastaTemp;
using selonota::teste::TProcessoTeste;

namespace {

// Reads in binary mode because the PKCS#12 container passed through here holds arbitrary bytes. A
// file that cannot be opened gives an empty string, not an error, so the failure shows up only in
// the caller's own checks.
std::string LerArquivo(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Builds the in-memory handle that the transport presents as client identity. Each member is
// filled on its own: a certificate or key file that cannot be opened leaves that member empty and
// nothing is reported here. The deleters travel with the pointers, so copies of the handle share
// the OpenSSL objects and the last one frees them.
TCertificadoHandle LerCertificado(const std::string& pem, const std::string& key) {
    TCertificadoHandle h;
    if (FILE* f = std::fopen(pem.c_str(), "r")) {
        h.certificado.reset(PEM_read_X509(f, nullptr, nullptr, nullptr), X509Deleter{});
        std::fclose(f);
    }
    if (FILE* f = std::fopen(key.c_str(), "r")) {
        h.chavePrivada.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EvpPkeyDeleter{});
        std::fclose(f);
    }
    return h;
}

// Sets an environment variable for one scope and puts the old value back.
class TEnvTemp {
public:
    TEnvTemp(const char* nome, const std::string& valor) : FNome(nome) {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may stop being valid once the variable changes. FTinha separates a variable that
        // was unset from one set to an empty text, which the destructor must restore differently.
        if (const char* v = std::getenv(nome)) FAntigo = v, FTinha = true;
        setenv(nome, valor.c_str(), 1);
    }
    ~TEnvTemp() {
        if (FTinha)
            setenv(FNome, FAntigo.c_str(), 1);
        else
            unsetenv(FNome);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals, which do.
    const char* FNome;
    std::string FAntigo;
    bool FTinha = false;
};

const std::string kPython = "python3";
const std::string kServidor = std::string(SELONOTA_TEST_DIR) + "/https_test_server.py";

// Shared fixture for the tests that need a live server. The folder, the key material path and the
// server processes are static, so the tests of one run share them, while each test builds its own
// request object.
class HttpsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pasta = new TPastaTemp;
        pki = SELONOTA_TEST_PKI;  // made by the build with tools/sefaz-sim/make-pki.sh, password "segredo"
        ASSERT_TRUE(std::filesystem::exists(pki + "/cli-legacy.p12"));
    }
    // Deleting a null pointer does nothing, so a server that no test asked for needs no special
    // case. The pointers go back to null so that a repeated run of the suite starts its servers
    // afresh instead of using deleted ones.
    static void TearDownTestSuite() {
        delete exigente;
        delete estranho;
        delete pasta;
        exigente = estranho = nullptr;
        pasta = nullptr;
    }

    // Started on first use, so each test process starts only the servers it talks to.
    // Requires a client certificate from the test CA; TLS 1.2 at most, so a missing client
    // certificate fails inside the handshake.
    static TProcessoTeste* Exigente() {
        if (!exigente) {
            exigente = new TProcessoTeste;
            // EXPECT is used because the ASSERT macros return without a value and this function
            // returns a pointer. After a failed start the pointer is still kept, so later calls
            // return the same object without a second attempt.
            EXPECT_TRUE(exigente->Iniciar({kPython, kServidor, "--cert", pki + "/srv.pem", "--key", pki + "/srv.key",
                                           "--ca", pki + "/ca.pem", "--max-tls12", "--lifetime", "600"}));
        }
        return exigente;
    }
    // Presents a certificate of a CA nobody trusts.
    static TProcessoTeste* Estranho() {
        // Unlike the other server this one is started without a CA for clients, so it can also
        // serve requests that present no certificate. Tests that want it accepted must add
        // other-ca.pem as a trusted root.
        if (!estranho) {
            estranho = new TProcessoTeste;
            EXPECT_TRUE(estranho->Iniciar({kPython, kServidor, "--cert", pki + "/other-srv.pem", "--key",
                                           pki + "/other-srv.key", "--lifetime", "600"}));
        }
        return estranho;
    }

    static std::string Url(const TProcessoTeste* p, const std::string& caminho) {
        return "https://127.0.0.1:" + std::to_string(p->Porta()) + caminho;
    }

    // A request object that trusts the test CA and presents the test client certificate.
    static void Preparar(TFiscalWinReqResp& r, const std::string& url, bool comCertificado = true) {
        r.Clear();
        r.SetURL(url);
        r.SetCABundle(pki + "/ca.pem");
        r.SetTimeOut(10000);
        if (comCertificado) r.SetCertContext(LerCertificado(pki + "/cli.pem", pki + "/cli.key"));
    }

    // Runs the prepared request and hands back the body. When Execute throws, the local text is
    // lost with the exception, so a test that must look at the body after a failure calls Execute
    // itself.
    static std::string Executar(TFiscalWinReqResp& r) {
        std::string resp;
        r.Execute(resp);
        return resp;
    }

    static inline TPastaTemp* pasta = nullptr;
    static inline std::string pki;
    static inline TProcessoTeste* exigente = nullptr;
    static inline TProcessoTeste* estranho = nullptr;
};

}  // namespace

TEST(FiscalWinReqRespUrl, ParsesAddressAndHostHeader) {
    struct Caso {
        const char* url;
        const char* prot;
        const char* host;
        const char* port;
        const char* uri;
        bool ssl;
        const char* hostHeader;
    };
    const Caso casos[] = {
        {"https://h/p/servico.asmx", "https", "h", "443", "/p/servico.asmx", true, "Host: h"},
        {"https://h:8443/x", "https", "h", "8443", "/x", true, "Host: h:8443"},
        {"HTTPS://H.gov.br", "HTTPS", "H.gov.br", "443", "/", true, "Host: H.gov.br"},
        {"http://user:senha@h/a/b?wsdl=1", "http", "h", "80", "/a/b?wsdl=1", false, "Host: h"},
        {"http://h:80/x", "http", "h", "80", "/x", false, "Host: h"},
        {"http://h:443/x", "http", "h", "443", "/x", false, "Host: h:443"},
        {"h.sefaz.br/ws", "http", "h.sefaz.br", "80", "/ws", false, "Host: h.sefaz.br"},
        {"https://[::1]:8443/ws", "https", "::1", "8443", "/ws", true, "Host: [::1]:8443"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.url);
        TFiscalWinHTTPReqResp r;
        r.SetURL(c.url);
        EXPECT_EQ(r.Prot(), c.prot);
        EXPECT_EQ(r.Host(), c.host);
        EXPECT_EQ(r.Port(), c.port);
        EXPECT_EQ(r.URI(), c.uri);
        EXPECT_EQ(r.UseSSL(), c.ssl);
        // With the MIME type and the character set empty, their header lines are left out. That
        // leaves the Host line alone, so the whole header can be compared exactly.
        r.SetMimeType("");
        r.SetCharsets("");
        EXPECT_EQ(r.MontarCabecalhoReq(), std::string(c.hostHeader) + "\r\n");
    }
    TFiscalWinHTTPReqResp r;
    // A port that is not a number, or is 0, falls back to the default of the scheme: "abc" under
    // https gives 443 and "0" under http gives 80.
    r.SetURL("https://h:abc/x");
    EXPECT_EQ(r.PortNumber(), 443);
    r.SetURL("http://h:0/x");
    EXPECT_EQ(r.PortNumber(), 80);
}

TEST(FiscalWinReqRespCabecalho, BuildsHeaderLinesInOrder) {
    TFiscalWinHTTPReqResp r;
    // These are the defaults of a fresh object. Other tests lean on them: one that sets no method
    // sends a GET, and a followed redirection goes out with text/html again.
    EXPECT_EQ(r.Method(), "GET");
    EXPECT_EQ(r.MimeType(), "text/html");
    EXPECT_EQ(r.Charsets(), "utf-8");
    EXPECT_EQ(r.TimeOut(), 10000);
    EXPECT_EQ(r.SSLType(), LT_all);

    r.SetURL("https://nfe.sefaz.rs.gov.br/ws/NfeConsulta/NfeConsulta4.asmx");
    r.SetMethod("post");
    EXPECT_EQ(r.Method(), "POST");
    // The character set is appended to the MIME type without looking for one already there, so
    // this value leads to "charset=utf-8; charset=utf-8" in the expected header. The exact text is
    // pinned here and again by the server's echo in the POST test.
    r.SetMimeType("application/soap+xml; charset=utf-8");
    // The quote inside the action checks the escaping. The value is wrapped in quotes and an inner
    // quote is doubled, so nfeConsultaNF"x ends as nfeConsultaNF""x.
    r.SetSOAPAction("http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF\"x");
    r.HeaderReq().Add("Authorization: Bearer abc");
    r.HeaderReq().Add("Host: outro");  // the transport sends only its own Host line
    // The line from Charsets() wins over one added by hand: latin1 does not appear in the result,
    // and a single Accept-Charset line with utf-8 does.
    r.HeaderReq().Add("Accept-Charset: latin1");
    EXPECT_EQ(r.MontarCabecalhoReq(),
              "Host: nfe.sefaz.rs.gov.br\r\n"
              "Authorization: Bearer abc\r\n"
              "Accept-Charset: utf-8\r\n"
              "Content-Type: application/soap+xml; charset=utf-8; charset=utf-8\r\n"
              "SOAPAction: \"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF\"\"x\"\r\n");

    r.SetProxyHost("px");
    r.SetProxyPort("3128");
    EXPECT_EQ(r.ProxyHostAndPort(), "px:3128");
    // Port "0" stands for no port, so the joined text is the host alone, without a colon.
    r.SetProxyPort("0");
    EXPECT_EQ(r.ProxyHostAndPort(), "px");
    r.Clear();  // the proxy survives Clear
    EXPECT_EQ(r.ProxyHost(), "px");
    EXPECT_EQ(r.Method(), "GET");
    EXPECT_EQ(r.HeaderReq().Count(), 0u);
}

TEST(FiscalWinReqRespErro, ErrorTexts) {
    TFiscalWinHTTPReqResp r;
    // Zero means no error and gives no text at all. The other numbers come from two sets, the
    // WinINet codes from 12000 up and libcurl's small ones, and codes with the same meaning share
    // a text: 12002 and 28 are both the time-out. A number in neither set keeps the "Erro: n - "
    // frame with nothing after it.
    EXPECT_EQ(r.GetWinInetError(0), "");
    EXPECT_EQ(r.GetWinInetError(12002), "Erro: 12002 - TimeOut de Requisição");
    EXPECT_EQ(r.GetWinInetError(12045), "Erro: 12045 - Certificado raiz não é confiável pelo provedor de confiança");
    EXPECT_EQ(r.GetWinInetError(28), "Erro: 28 - TimeOut de Requisição");
    EXPECT_EQ(r.GetWinInetError(7), "Erro: 7 - Conexão com o Servidor falhou");
    EXPECT_EQ(r.GetWinInetError(60), "Erro: 60 - Certificado raiz não é confiável pelo provedor de confiança");
    EXPECT_EQ(r.GetWinInetError(47), "Erro: 47 - Redirecionamento recusado");
    EXPECT_EQ(r.GetWinInetError(99999), "Erro: 99999 - ");
    // A libcurl code without a text of its own gets libcurl's description.
    EXPECT_EQ(r.GetWinInetError(3), "Erro: 3 - URL using bad/illegal format or missing URL");
}

TEST_F(HttpsTest, PostWithClientCertificateArrivesByteForByte) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/ws/NFeConsultaProtocolo4.asmx"));
    r.SetMimeType("application/soap+xml; charset=utf-8");
    r.SetSOAPAction("urn:acao");
    r.HeaderReq().Add("Authorization: Bearer xyz");
    // The body is chosen to catch any change on the way: accented UTF-8 letters, a CRLF, a control
    // byte, 0xFF and a zero byte. The explicit length 3 is needed because a string built from the
    // literal alone would stop at the zero. The 70000 letters exceed one TLS record of at most
    // 16384 bytes, so the body has to be sent in pieces.
    const std::string corpo = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>ção</a>\r\n") +
                              std::string("\x01\xff\x00", 3) + std::string(70000, 'x');
    std::string resp;
    // No method is set, yet the expected echo starts with POST: handing a body to Execute makes
    // the request a POST.
    r.Execute(corpo, resp);

    EXPECT_EQ(r.HttpResultCode(), 200);
    EXPECT_EQ(r.InternalErrorCode(), 0);
    // The server answers with the request it received, so comparing its reply checks the request
    // line, the header values and the body in one step. Content-Length must be the number of
    // bytes, and corpo.size() counts each accented letter as two.
    const std::string esperado =
        "POST /ws/NFeConsultaProtocolo4.asmx\n"
        "Host: 127.0.0.1:" +
        std::to_string(Exigente()->Porta()) +
        "\n"
        "User-Agent: WinHTTP Fiscal/1.0\n"
        "Authorization: Bearer xyz\n"
        "Content-Type: application/soap+xml; charset=utf-8; charset=utf-8\n"
        "Accept-Charset: utf-8\n"
        "SOAPAction: \"urn:acao\"\n"
        "Content-Length: " +
        std::to_string(corpo.size()) +
        "\n"
        "\n" +
        corpo;
    EXPECT_EQ(resp, esperado);
    EXPECT_EQ(r.HeaderResp()[0], "HTTP/1.1 200 OK");
    // The server reports the name from the certificate it was shown, which proves that the client
    // certificate took part in the handshake.
    EXPECT_EQ(r.HeaderResp().GetHeaderValue("X-Client-CN"), "EMPRESA TESTE:11222333000181");
    EXPECT_EQ(r.HeaderReq().Count(), 0u);  // emptied once sent
}

TEST_F(HttpsTest, ClientCertificateWithChainFromPkcs12Handle) {
    // The chain certificates of the handle go with the client certificate; the key stays in memory.
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/x"));
    // The handle is a copy, so changing its chain does not touch the request until SetCertContext
    // puts it back. The certificate and key loaded by Preparar stay as they were.
    TCertificadoHandle h = r.CertContext();
    STACK_OF(X509)* cadeia = sk_X509_new_null();
    if (FILE* f = std::fopen((pki + "/ca.pem").c_str(), "r")) {
        sk_X509_push(cadeia, PEM_read_X509(f, nullptr, nullptr, nullptr));
        std::fclose(f);
    }
    // Ownership of the stack passes to the handle here. Until this line nothing else would free
    // it.
    h.cadeia.reset(cadeia, X509StackDeleter{});
    r.SetCertContext(h);
    std::string resp = Executar(r);
    EXPECT_EQ(r.HttpResultCode(), 200);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
    // with". The same idiom is used for bodies and messages in the tests below.
    EXPECT_EQ(resp.rfind("GET /x\n", 0), 0u) << resp;
}

TEST_F(HttpsTest, HandshakeFailsWithoutClientCertificate) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/x"), false);
    try {
        // The three accepted codes are libcurl's for a failed TLS handshake, a failed send and a
        // failed receive. Which one appears depends on when the refusal reaches the client, so the
        // test also checks that the message quotes the same number as InternalErrorCode().
        Executar(r);
        FAIL() << "no error";
    } catch (const EFiscalWinReqResp& e) {
        // TLS 1.2 refuses inside the handshake; a TLS 1.3 server may only say so after the send.
        EXPECT_TRUE(r.InternalErrorCode() == 35 || r.InternalErrorCode() == 55 || r.InternalErrorCode() == 56)
            << r.InternalErrorCode();
        EXPECT_NE(std::string(e.what()).find("Erro: " + std::to_string(r.InternalErrorCode()) + " - "),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(HttpsTest, ClientCertificateWithoutKeyFailsBeforeSending) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/x"));
    TCertificadoHandle h = r.CertContext();
    // Only this copy lets go of the key; the certificate stays. The incomplete handle must be set
    // again for the request to see the change.
    h.chavePrivada.reset();
    r.SetCertContext(h);
    try {
        Executar(r);
        FAIL() << "no error";
    } catch (const EFiscalWinReqResp& e) {
        // Code 58 is libcurl's problem with the local certificate. The message starts with the
        // certificate step and not with the sending step, which shows at which stage the exchange
        // stopped.
        EXPECT_EQ(r.InternalErrorCode(), 58);
        EXPECT_EQ(std::string(e.what()).rfind("Falha ajustando certificado na Conexão. Erro: 58 - ", 0), 0u)
            << e.what();
    }
}

TEST_F(HttpsTest, UntrustedServerCertificateFailsNamingHostAndReason) {
    TFiscalWinHTTPReqResp r;
    // Preparar trusts only ca.pem, while this server's certificate comes from the other CA, so the
    // verification has to fail.
    Preparar(r, Url(Estranho(), "/x"));
    try {
        Executar(r);
        FAIL() << "no error";
    } catch (const EFiscalWinReqResp& e) {
        const std::string msg = e.what();
        EXPECT_EQ(r.InternalErrorCode(), 60);
        EXPECT_EQ(msg.rfind("Falha Enviando a Requisição. Erro: 60 - Certificado raiz não é confiável pelo "
                            "provedor de confiança (servidor 127.0.0.1:" +
                                std::to_string(Estranho()->Porta()) + ": SSL certificate problem: ",
                            0),
                  0u)
            << msg;
        // After a failure the object keeps the details of that error: asking for code 60 now also
        // returns the server and the TLS library's reason. A fresh object gives only the plain
        // text for the same code, as the error text test shows.
        EXPECT_EQ(r.GetWinInetError(60), msg.substr(msg.find("Erro: ")));
    }
}

// The <subject hash>.0 name OpenSSL's hashed folders use for the certificate in a PEM file.
static std::string NomeComHash(const std::string& pem) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(pem.c_str(), "rb"), std::fclose);
    // The conditional keeps a null file away from PEM_read_X509. A missing file and an unreadable
    // certificate both end as a null pointer and lead to the empty name, which callers have to
    // check for.
    std::unique_ptr<X509, void (*)(X509*)> x(f ? PEM_read_X509(f.get(), nullptr, nullptr, nullptr) : nullptr,
                                             X509_free);
    if (!x) return "";
    char nome[32];
    // The hash is padded to eight hexadecimal digits, since OpenSSL looks the file up by that
    // exact name. With ".0" and the ending zero that takes 11 bytes of the 32. The digit after the
    // dot is a counter for subjects with the same hash, and this function gives only the first.
    std::snprintf(nome, sizeof nome, "%08lx.0",
                  X509_NAME_hash_ex(X509_get_subject_name(x.get()), nullptr, nullptr, nullptr));
    return nome;
}

TEST_F(HttpsTest, TrustedRootsComeFromConfigurationEnvironmentAndProgramFolder) {
    // Two program folders are needed because the certificate can be found in two ways: under an
    // ordinary file name in the first, and under its hashed name in the second.
    TPastaTemp home, indexada;
    std::filesystem::create_directories(home.Path() + "/ca");
    std::filesystem::copy_file(pki + "/other-ca.pem", home.Path() + "/ca/extra.pem");
    std::filesystem::create_directories(home.Path() + "/bundle");
    // A configured folder's file may be a link, as in the system's own folders.
    std::filesystem::create_symlink(pki + "/other-ca.pem", home.Path() + "/bundle/outro.crt");
    // A hashed ca/ folder, as the build makes it: its files are found by name during the handshake.
    std::filesystem::create_directories(indexada.Path() + "/ca");
    const std::string hash = NomeComHash(pki + "/other-ca.pem");
    ASSERT_FALSE(hash.empty());
    std::filesystem::copy_file(pki + "/other-ca.pem", indexada.Path() + "/ca/" + hash);
    enum Fonte { Configurada, PastaConfigurada, Ambiente, PastaPrograma, PastaProgramaIndexada };
    // Each round uses one source alone and a new request. In the last three the configured bundle
    // is still ca.pem, which does not cover this server, so their success shows that the roots
    // from the environment and the program folder count in addition to the configured ones.
    for (Fonte fonte : {Configurada, PastaConfigurada, Ambiente, PastaPrograma, PastaProgramaIndexada}) {
        SCOPED_TRACE(static_cast<int>(fonte));
        TFiscalWinHTTPReqResp r;
        Preparar(r, Url(Estranho(), "/confianca"));
        // The pointer lets a round set a variable or none. It is destroyed at the end of the
        // round, so the variable does not help the next source to pass.
        std::unique_ptr<TEnvTemp> env;
        if (fonte == Configurada) r.SetCABundle(pki + "/other-ca.pem");
        if (fonte == PastaConfigurada) r.SetCABundle(home.Path() + "/bundle");
        if (fonte == Ambiente) env = std::make_unique<TEnvTemp>("SELONOTA_CA_BUNDLE", pki + "/other-ca.pem");
        if (fonte == PastaPrograma) env = std::make_unique<TEnvTemp>("SELONOTA_HOME", home.Path());
        if (fonte == PastaProgramaIndexada) env = std::make_unique<TEnvTemp>("SELONOTA_HOME", indexada.Path());
        std::string resp = Executar(r);
        EXPECT_EQ(r.HttpResultCode(), 200);
        EXPECT_EQ(resp.rfind("GET /confianca\n", 0), 0u);
    }
}

// In a CA folder, certificate files go by their extension (any case) or hashed name; the folder's notes
// are not read, even when one quotes a certificate.
TEST_F(HttpsTest, ProgramCaFolderReadsCertificateFilesOnly) {
    struct TCaso {
        const char* nome;
        bool confia;
    };
    // The same certificate is copied under each name, so only the name can decide the outcome. In
    // ac.pem.txt the last extension counts, so the ".pem" in the middle does not make it a
    // certificate file.
    for (const TCaso& caso : {TCaso{"ac.CRT", true}, TCaso{"ac.cer", true}, TCaso{"SOURCE.md", false},
                              TCaso{"ac.pem.txt", false}, TCaso{"LEIAME", false}}) {
        SCOPED_TRACE(caso.nome);
        TPastaTemp home;
        std::filesystem::create_directories(home.Path() + "/ca");
        std::filesystem::copy_file(pki + "/other-ca.pem", home.Path() + "/ca/" + caso.nome);
        // Declared after the folder, so it is destroyed first: the variable is restored before the
        // folder it points to goes away.
        TEnvTemp env("SELONOTA_HOME", home.Path());
        TFiscalWinHTTPReqResp r;
        Preparar(r, Url(Estranho(), "/confianca"));
        if (caso.confia) {
            Executar(r);
            EXPECT_EQ(r.HttpResultCode(), 200);
        } else {
            EXPECT_THROW(Executar(r), EFiscalWinReqResp);
            EXPECT_EQ(r.InternalErrorCode(), 60);
        }
    }
}

TEST_F(HttpsTest, ServerThatNeverAnswersTimesOut) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/slow/30"));
    r.SetTimeOut(1500);
    // The clock starts after Preparar, which may have had to start the server. That start-up time
    // must not count as waiting.
    auto inicio = std::chrono::steady_clock::now();
    try {
        Executar(r);
        FAIL() << "no error";
    } catch (const EFiscalWinReqResp& e) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
        EXPECT_EQ(r.InternalErrorCode(), 28);
        EXPECT_EQ(std::string(e.what()).rfind("Falha ao Receber Resposta. Erro: 28 - TimeOut de Requisição", 0), 0u)
            << e.what();
        // The lower bound sits 100 ms under the time-out of 1500 ms to allow for timer rounding.
        // It shows that the request really waited and did not fail early for another reason.
        EXPECT_GE(ms.count(), 1400);
        EXPECT_LT(ms.count(), 20000);  // well before the server would have answered
    }
}

TEST_F(HttpsTest, GetRedirectionsToTheSameHttpsServerAreFollowed) {
    const std::string servidor = "127.0.0.1:" + std::to_string(Exigente()->Porta());
    struct Caso {
        int status;
        std::string para;
        const char* linhaEsperada;
    };
    // The forms a location may take, resolved against /a/x.asmx: "b.asmx" replaces the last
    // segment and gives /a/b.asmx, "/raiz/c.asmx" replaces the whole path, and "//server/e" keeps
    // the scheme. Upper case in the scheme and a user name before the host do not make it a
    // different server.
    const Caso casos[] = {
        {302, "b.asmx", "GET /a/b.asmx"},
        {301, "/raiz/c.asmx", "GET /raiz/c.asmx"},
        {307, "https://" + servidor + "/d", "GET /d"},
        {303, "//" + servidor + "/e", "GET /e"},
        {308, "HTTPS://" + servidor + "/f", "GET /f"},
        {302, "https://usuario@" + servidor + "/g", "GET /g"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.para);
        TFiscalWinHTTPReqResp r;
        // The query tells the server which status and location to answer with. The location goes
        // last and unescaped.
        Preparar(r, Url(Exigente(), "/a/x.asmx?redirect=" + std::to_string(c.status) + "&to=" + c.para));
        r.SetMimeType("application/soap+xml");
        std::string resp = Executar(r);
        EXPECT_EQ(r.HttpResultCode(), 200);
        EXPECT_EQ(resp.rfind(std::string(c.linhaEsperada) + "\n", 0), 0u) << resp;
        // The request goes again with the default MIME type, and the client certificate.
        EXPECT_NE(resp.find("\nContent-Type: text/html; charset=utf-8\n"), std::string::npos) << resp;
        EXPECT_EQ(r.HeaderResp().GetHeaderValue("X-Client-CN"), "EMPRESA TESTE:11222333000181");
    }
}

// A redirection that would carry the request or the client certificate elsewhere, or repeat a
// request with a body, ends the exchange naming the address; nothing reaches that address.
TEST_F(HttpsTest, RedirectionsThatWouldLeakAreRefusedAndNothingIsSent) {
    // The listener takes the place of the foreign address. It only has to count connections: if
    // even one were opened, the check after the loop would fail.
    TEscutaTcp escuta;
    ASSERT_GT(escuta.Porta(), 0);
    const std::string porta = std::to_string(Exigente()->Porta()), outra = std::to_string(escuta.Porta());
    const std::string aqui = "https://127.0.0.1:" + porta;
    struct Caso {
        const char* metodo;
        int status;
        // para is the location as the server sends it, enderecoNaMensagem the address after
        // resolving it, and motivo a piece of text that only the expected reason for refusal
        // contains. For example, "destino-2" must be reported as /a/destino-2 on this server.
        std::string para, enderecoNaMensagem, motivo;
    };
    const std::string outroServidor = ", em outro servidor (";
    const Caso casos[] = {
        {"POST", 307, "/destino-1", aqui + "/destino-1", "à requisição POST"},
        {"POST", 302, "destino-2", aqui + "/a/destino-2", "à requisição POST"},
        {"POST", 301, aqui + "/destino-3", aqui + "/destino-3", "à requisição POST"},
        {"POST", 308, aqui + "/destino-4", aqui + "/destino-4", "à requisição POST"},
        {"PUT", 303, "/destino-5", aqui + "/destino-5", "à requisição PUT"},
        {"GET", 302, "http://127.0.0.1:" + outra + "/destino-6", "http://127.0.0.1:" + outra + "/destino-6",
         ", sem HTTPS"},
        {"GET", 307, "http://127.0.0.1:" + porta + "/destino-7", "http://127.0.0.1:" + porta + "/destino-7",
         ", sem HTTPS"},
        {"GET", 302, "www.exemplo.invalid/destino-8", "www.exemplo.invalid/destino-8", ", sem HTTPS"},
        {"GET", 307, "https://localhost:" + porta + "/destino-9", "https://localhost:" + porta + "/destino-9",
         outroServidor + "localhost:" + porta + " em vez de 127.0.0.1:" + porta + ")"},
        {"GET", 302, "https://127.0.0.1:" + outra + "/destino-10", "https://127.0.0.1:" + outra + "/destino-10",
         outroServidor + "127.0.0.1:" + outra + " em vez de 127.0.0.1:" + porta + ")"},
        {"GET", 302, "https://127.0.0.1:" + porta + "@localhost:" + outra + "/destino-11",
         "https://127.0.0.1:" + porta + "@localhost:" + outra + "/destino-11",
         outroServidor + "localhost:" + outra + " em vez de"},
        // Control characters in the location do not reach the message.
        {"GET", 302, "https://localhost:" + outra + "/destino-12%1b[31m",
         "https://localhost:" + outra + "/destino-12 [31m", outroServidor},
        {"POST", 307, "http://127.0.0.1:" + outra + "/destino-13", "http://127.0.0.1:" + outra + "/destino-13",
         "à requisição POST indicando o endereço http://127.0.0.1:" + outra +
             "/destino-13, sem HTTPS; uma "
             "requisição POST não é repetida em outro endereço; nada foi enviado para lá"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.metodo) + " " + std::to_string(c.status) + " " + c.para);
        TFiscalWinHTTPReqResp r;
        const std::string url = Url(Exigente(), "/a/x.asmx?redirect=" + std::to_string(c.status) + "&to=" + c.para);
        Preparar(r, url);
        r.SetMethod(c.metodo);
        // Only the requests that are not GET carry a body, since the body is what must not be
        // repeated at another address.
        if (std::string(c.metodo) != "GET") r.SetData("<corpo/>");
        try {
            Executar(r);
            // ADD_FAILURE records the problem and goes on, whereas FAIL would leave the test and
            // skip the remaining cases.
            ADD_FAILURE() << "no error";
        } catch (const EFiscalWinReqResp& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind("Falha seguindo Redirecionamento. Erro: 47 - Redirecionamento recusado (o servidor "
                                "respondeu HTTP " +
                                    std::to_string(c.status) + " ",
                                0),
                      0u)
                << msg;
            EXPECT_NE(msg.find(c.motivo), std::string::npos) << msg;
            EXPECT_NE(msg.find("o endereço " + c.enderecoNaMensagem), std::string::npos) << msg;
            EXPECT_TRUE(msg.ends_with("; nada foi enviado para lá)")) << msg;
            EXPECT_EQ(std::count_if(msg.begin(), msg.end(), [](char ch) { return ch == '\x1b'; }), 0);
            EXPECT_EQ(r.InternalErrorCode(), 47);
            EXPECT_EQ(r.HttpResultCode(), c.status);
            // The object still names the address that answered, not the refused one. After a
            // redirection that is followed, URL() moves on to the new address instead.
            EXPECT_EQ(r.URL(), url);
            EXPECT_EQ(r.GetWinInetError(47), msg.substr(msg.find("Erro: ")));
        }
    }
    EXPECT_EQ(escuta.Conexoes(), 0);
    TFiscalWinHTTPReqResp r;
    // The server lists the requests it has served. This covers the targets on the same server,
    // which the separate listener cannot see.
    Preparar(r, Url(Exigente(), "/requests"));
    const std::string servidas = Executar(r);
    // Finding one of the redirecting requests proves that the list is really filled. Without this,
    // an empty answer would pass the search below.
    EXPECT_NE(servidas.find("GET /a/x.asmx?redirect=302&to=https://localhost:"), std::string::npos) << servidas;
    std::istringstream linhas(servidas);
    // The redirecting requests carry the word "destino" in their own query, so each line is cut at
    // the question mark before the search. A line without one is searched whole.
    for (std::string linha; std::getline(linhas, linha);)
        EXPECT_EQ(linha.substr(0, linha.find('?')).find("destino"), std::string::npos) << linha;
}

TEST_F(HttpsTest, EleventhRedirectionIsNotFollowed) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/loop/0"));
    std::string resp = Executar(r);
    EXPECT_EQ(r.HttpResultCode(), 302);
    // Ten redirections are followed, from /loop/0 to /loop/10. The answer of /loop/10 points to 11
    // and is handed back as it is, with status 302 and without an exception.
    EXPECT_EQ(r.URL(), Url(Exigente(), "/loop/10"));
    EXPECT_EQ(r.HeaderResp().GetHeaderValue("Location"), "11");
    EXPECT_EQ(resp, "again");  // only the last response's body
}

TEST_F(HttpsTest, WholeExchangeEndsAtTheTimeOut) {
    struct Caso {
        const char* caminho;
        int timeOut;
        const char* ultimo;  // the address of the round that timed out
    };
    // In the second case each round takes 0.9 s. After the first, 1500 - 900 leaves about 600 ms,
    // so the second is cut off, and URL() must name /slow/0.9/y, the address "y" resolves to.
    const Caso casos[] = {
        // One byte a second keeps every silence short; only the bound on the whole exchange ends it.
        {"/trickle/60", 2500, "/trickle/60"},
        // Each round ends within the time-out, the two together do not: the second gets what is left.
        {"/slow/0.9/x?redirect=302&to=y", 1500, "/slow/0.9/y"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caminho);
        TFiscalWinHTTPReqResp r;
        Preparar(r, Url(Exigente(), c.caminho));
        r.SetTimeOut(c.timeOut);
        try {
            Executar(r);
            ADD_FAILURE() << "no error";
        } catch (const EFiscalWinReqResp& e) {
            EXPECT_EQ(r.InternalErrorCode(), 28);
            // The message gives the configured time-out for the whole exchange, not the remainder
            // that the last round had.
            EXPECT_EQ(std::string(e.what()),
                      "Falha ao Receber Resposta. Erro: 28 - TimeOut de Requisição (Requisição "
                      "não concluída em " +
                          std::to_string(c.timeOut) + " ms)");
            EXPECT_EQ(r.URL(), Url(Exigente(), c.ultimo));
        }
    }
}

TEST_F(HttpsTest, AnswersAboveFourMegabytesAreRefused) {
    struct Caso {
        std::size_t tamanho;
        bool semTamanho;  // no Content-Length: the end of the connection ends the body
        bool aceita;
    };
    const std::size_t limite = 4u * 1024u * 1024u;
    // The limit is inclusive: 4194304 bytes pass and 4194305 do not. Each size runs with and
    // without Content-Length, because without an announced size the excess can be noticed only by
    // counting the bytes as they arrive.
    const Caso casos[] = {
        {limite, false, true},
        {limite, true, true},
        {limite + 1, false, false},
        {limite + 1, true, false},
        {20u * 1024u * 1024u, false, false},
        {20u * 1024u * 1024u, true, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::to_string(c.tamanho) + (c.semTamanho ? " sem tamanho" : ""));
        TFiscalWinHTTPReqResp r;
        Preparar(r, Url(Exigente(), "/big/" + std::to_string(c.tamanho) + (c.semTamanho ? "/sem-tamanho" : "")));
        std::string resp;
        try {
            r.Execute(resp);
            EXPECT_TRUE(c.aceita);
            EXPECT_EQ(resp.size(), c.tamanho);
            EXPECT_EQ(r.HttpResultCode(), 200);
        } catch (const EFiscalWinReqResp& e) {
            EXPECT_FALSE(c.aceita) << e.what();
            EXPECT_EQ(r.InternalErrorCode(), 63);
            EXPECT_EQ(std::string(e.what()),
                      "Falha ao Receber Resposta. Erro: 63 - Resposta do servidor maior que o "
                      "limite de 4 MB (4194304 bytes); recebimento interrompido");
            // The part already received is not handed out: after a refusal the caller's text is
            // empty, so a cut-off answer cannot be taken for a whole one.
            EXPECT_EQ(resp, "");
        }
    }
}

TEST_F(HttpsTest, ServerErrorHandsStatusAndBodyBack) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/status/500"));
    std::string resp = Executar(r);
    // An HTTP error status is a complete exchange for this layer, so there is no exception and the
    // transport code stays 0. Callers have to look at HttpResultCode() themselves.
    EXPECT_EQ(r.HttpResultCode(), 500);
    EXPECT_EQ(r.InternalErrorCode(), 0);
    EXPECT_NE(resp.find("<soap:Fault>"), std::string::npos);
}

TEST_F(HttpsTest, AbortFromAnotherThreadEndsTheExchange) {
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/slow/30"));
    // The time-out is longer than the server's 30 s delay, so it cannot end the exchange in place
    // of the abort. The half second before the abort gives the request time to get under way.
    r.SetTimeOut(60000);
    std::thread abortador([&r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r.Abortar();
    });
    std::string erro;
    try {
        Executar(r);
    } catch (const EFiscalWinReqResp& e) {
        erro = e.what();
    }
    // The thread holds a reference to r, so it must have finished before r is used again. The
    // exception is caught before this point because destroying a thread that was not joined would
    // terminate the program.
    abortador.join();
    EXPECT_EQ(erro, "Conexão foi abortada");
    // The object is reusable after an abort.
    Preparar(r, Url(Exigente(), "/depois"));
    EXPECT_EQ(Executar(r).rfind("GET /depois\n", 0), 0u);
}

TEST_F(HttpsTest, ProxyFromEnvironmentWhenNoneIsSet) {
    TEnvTemp proxy("https_proxy", "http://px.invalid:3128/");
    {
        // Loopback never goes through the proxy.
        TFiscalWinHTTPReqResp r;
        Preparar(r, Url(Exigente(), "/direto"));
        EXPECT_EQ(Executar(r).rfind("GET /direto\n", 0), 0u);
        // The values of the variable are taken over into the object, split into host and port,
        // even when the request itself goes straight to the loopback address.
        EXPECT_EQ(r.ProxyHost(), "px.invalid");
        EXPECT_EQ(r.ProxyPort(), "3128");
    }
    {
        TFiscalWinHTTPReqResp r;
        // The .invalid names are reserved and never resolve. The failure has to be about the
        // proxy's name and not the server's, which shows that the request was headed for the
        // proxy.
        Preparar(r, "https://nfe.sefaz.example.invalid/ws");
        r.SetProxyUser("usuario");
        r.SetProxyPass("senha");
        EXPECT_THROW(Executar(r), EFiscalWinReqResp);
        EXPECT_EQ(r.InternalErrorCode(), 5);  // the proxy's name could not be resolved
        EXPECT_EQ(r.ProxyHostAndPort(), "px.invalid:3128");
    }
}

TEST_F(HttpsTest, ThroughAProxyWithUserAndPassword) {
    TProcessoTeste proxy;
    ASSERT_TRUE(
        proxy.Iniciar({kPython, kServidor, "--proxy-user", "fiscal", "--proxy-pass", "s3nh@", "--lifetime", "120"}));
    // The client does not look this name up itself; it passes it to the proxy in the CONNECT
    // request. The port is that of the local server, where the tunnel ends.
    const std::string url = "https://sefaz.test:" + std::to_string(Exigente()->Porta()) + "/via-proxy";
    // The right password contains an @, the character that separates the credentials from the host
    // in a URL, so it also checks that the password reaches the proxy unchanged. The wrong one
    // must fail before any request gets to the server.
    for (const char* senha : {"s3nh@", "errada"}) {
        SCOPED_TRACE(senha);
        TFiscalWinHTTPReqResp r;
        Preparar(r, url);
        r.SetProxyHost("127.0.0.1");
        r.SetProxyPort(std::to_string(proxy.Porta()));
        r.SetProxyUser("fiscal");
        r.SetProxyPass(senha);
        if (std::string(senha) == "s3nh@") {
            // The tunnel reaches the server, whose certificate is checked against the name asked for.
            EXPECT_EQ(Executar(r).rfind("GET /via-proxy\n", 0), 0u);
            EXPECT_EQ(r.HttpResultCode(), 200);
        } else {
            EXPECT_THROW(Executar(r), EFiscalWinReqResp);
            EXPECT_EQ(r.InternalErrorCode(), 56);  // the proxy answered 407 to the CONNECT
        }
    }
}

TEST_F(HttpsTest, TlsVersionsBySetting) {
    struct Caso {
        TSSLType tipo;
        bool ok;
        const char* inicioErro;
    };
    // The two SSL versions fail while the settings are applied, with libcurl's code 4 for a
    // feature that is not built in. TLS 1.3 can be set and fails only in the handshake. For that
    // case only the start of the message is checked, since the rest is the text of the error.
    const Caso casos[] = {
        {LT_all, true, ""},
        {LT_TLSv1_2, true, ""},
        {LT_SSHv2, true, ""},
        {LT_SSLv2, false, "Falha ajustando SSL. Erro: 4 - SSL 2.0 não é oferecido pela biblioteca TLS"},
        {LT_SSLv3, false, "Falha ajustando SSL. Erro: 4 - SSL 3.0 não é oferecido pela biblioteca TLS"},
        {LT_TLSv1_3, false, "Falha Enviando a Requisição. Erro: 35 - "},  // the server stops at TLS 1.2
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(static_cast<int>(c.tipo));
        TFiscalWinHTTPReqResp r;
        Preparar(r, Url(Exigente(), "/tls"));
        r.SetSSLType(c.tipo);
        if (c.ok) {
            EXPECT_EQ(Executar(r).rfind("GET /tls\n", 0), 0u);
        } else {
            try {
                Executar(r);
                ADD_FAILURE() << "no error";
            } catch (const EFiscalWinReqResp& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.inicioErro, 0), 0u) << e.what();
            }
        }
    }
}

TEST_F(HttpsTest, LogFileRecordsTheSteps) {
    TPastaTemp tmp;
    const std::string log = tmp.Path() + "/http.log";
    TFiscalWinHTTPReqResp r;
    Preparar(r, Url(Exigente(), "/a/x.asmx?redirect=302&to=b.asmx"));
    r.SetLogFile(log);
    r.HeaderReq().Add("Authorization: Bearer segredo-do-token");
    // The response is of no interest, so it goes into a temporary string that lives until the call
    // ends. The refused redirection is wanted: it makes one exchange write both the normal steps
    // and the redirection and error entries to the log.
    EXPECT_THROW(r.Execute("<dados/>", *std::make_unique<std::string>()), EFiscalWinReqResp);  // a redirected POST
    const std::string texto = LerArquivo(log);
    // The value of the Authorization header must not reach the log, while the header's name still
    // does, followed by three asterisks.
    EXPECT_EQ(texto.find("segredo-do-token"), std::string::npos);
    EXPECT_NE(texto.find("Authorization: ***\r\n"), std::string::npos);
    // The pieces are searched one by one, without checking their order. The body is logged with
    // its size in bytes: "<dados/>" has 8.
    for (const char* parte : {"OpenSession, URL: https://127.0.0.1:", ", Proxy: ", "OpenConnection, Port: ",
                              ", Host: 127.0.0.1", "OpenRequest, Method: POST, URI: /a/x.asmx", ", UseSSL: True",
                              "  SetHeaderReq:", "  SendData: 8 bytes\n<dados/>",
                              "  Response Header: ", "  Response Data: ", "  BytesRead: ", "AdjustForRedirection - 1",
                              "  Location: b.asmx", "  Error: Falha seguindo Redirecionamento. Erro: 47 - "})
        EXPECT_NE(texto.find(parte), std::string::npos) << parte;
    // Every line that starts a step begins with the time as hh:nn:ss:zzz.
    EXPECT_TRUE(texto.size() > 15 && texto[2] == ':' && texto[5] == ':' && texto[8] == ':' &&
                texto.compare(12, 3, " - ") == 0)
        << texto.substr(0, 20);
}

// The facade's back end over the same transport: it copies the settings in and the results out.
TEST_F(HttpsTest, BackEndCopiesSettingsAndResults) {
    TDFeSSL ssl;
    ssl.SetSSLHttpLib(httpWinHttp);
    // The facade must not load a certificate of its own, because none was given to it. The missing
    // certificate is also what causes the refusal tested below.
    ssl.SetUseCertificateHTTP(false);
    ssl.SetTimeOut(7000);
    ssl.SetSSLType(LT_TLSv1_2);
    auto* http = dynamic_cast<TDFeHttpWinHttp*>(ssl.SSLHttpClass());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->ReqResp().ClassName(), "TFiscalWinHTTPReqResp");
    http->ReqResp().SetCABundle(pki + "/ca.pem");

    // Without the certificate the server refuses: the codes still come back, and the description.
    EXPECT_THROW(http->Enviar("<x/>", Url(Exigente(), "/ws"), "urn:a", "", "", false), EFiscalDFeException);
    EXPECT_TRUE(http->InternalErrorCode() == 35 || http->InternalErrorCode() == 55 || http->InternalErrorCode() == 56);
    EXPECT_EQ(http->GetLastErrorDesc().rfind("Erro: " + std::to_string(http->InternalErrorCode()) + " - ", 0), 0u);

    // The second library setting uses the same back end class but another request class inside it.
    // Its empty CA bundle shows that the setting made on the first object is not shared.
    TDFeSSL ssl2;
    ssl2.SetSSLHttpLib(httpWinINet);
    auto* inet = dynamic_cast<TDFeHttpWinHttp*>(ssl2.SSLHttpClass());
    ASSERT_NE(inet, nullptr);
    EXPECT_EQ(inet->ReqResp().ClassName(), "TFiscalWinINetReqResp");
    EXPECT_EQ(inet->ReqResp().CABundle(), "");
}

TEST_F(HttpsTest, BackEndReturnsStatusAndBodyOfAFault) {
    // A back end without a facade: no client certificate, so the server that asks for none.
    TDFeHttpWinHttp http(nullptr, httpWinHttp);
    // Trusting other-ca.pem makes this server acceptable. Without it the handshake would fail and
    // there would be no status to read.
    http.ReqResp().SetCABundle(pki + "/other-ca.pem");
    http.SetURL(Url(Estranho(), "/status/500"));
    http.SetMethod("POST");
    http.SetDataReq("<x/>");
    // Here the input is set piece by piece and the results are read from the object. Execute lets
    // a status of 500 through without an exception, as the transport does.
    http.Execute();
    EXPECT_EQ(http.HTTPResultCode(), 500);
    EXPECT_EQ(http.InternalErrorCode(), 0);
    EXPECT_NE(http.DataResp().find("<soap:Fault>"), std::string::npos);
    EXPECT_EQ(http.HeaderResp()[0], "HTTP/1.1 500 Internal Server Error");
}

// The whole road of a consultation message: PKCS#12 through the facade's crypto back end, the
// client certificate from memory, the simulator answering from its scenario table.
TEST_F(HttpsTest, FacadeTalksToTheSefazSimulator) {
    const std::string chaveOk = "35240111222333000181550010000000011000000019";
    const std::string chaveFalha = "35240111222333000181550010000000031000000020";
    const std::string cenarios = pasta->Path() + "/cenarios.json";
    // The stream is a temporary, so the file is complete and closed at the end of this statement,
    // before the simulator is started and given its path.
    std::ofstream(cenarios) << "{\"keys\": {\"" << chaveOk
                            << "\": {\"type\": \"authorized\", \"digVal\": \"qJxM2pG0x2y6vDk1ZSBmWfEHzXk=\", "
                               "\"nProt\": \"135240000012345\"}, \""
                            << chaveFalha << "\": {\"type\": \"fault\"}}}";
    TProcessoTeste sim;
    ASSERT_TRUE(sim.Iniciar({kPython, std::string(SELONOTA_SOURCE_DIR) + "/tools/sefaz-sim/sefaz_sim.py", "--cert",
                             pki + "/srv.pem", "--key", pki + "/srv.key", "--ca", pki + "/ca.pem", "--scenarios",
                             cenarios, "--lifetime", "120"}));
    // Through the facade no CA bundle is set on the request object, so the test CA has to come
    // from the environment. It stays set until the end of the test.
    TEnvTemp ca("SELONOTA_CA_BUNDLE", pki + "/ca.pem");

    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    ssl.SetSSLHttpLib(httpWinHttp);
    ssl.SetSSLType(LT_all);
    // The facade receives the content of the PKCS#12 file, not its path. It needs the password as
    // well to open it, and both must be there before the first message is sent.
    ssl.SetDadosPFX(LerArquivo(pki + "/cli-legacy.p12"));
    ssl.SetSenha("segredo");
    // The two messages differ only in the access key, which the simulator looks up in the scenario
    // file, so the key alone decides between the authorized answer and the fault.
    auto envelope = [](const std::string& chave) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
               "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
               "<soap12:Body><nfeDadosMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">"
               "<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
               "<xServ>CONSULTAR</xServ><chNFe>" +
               chave + "</chNFe></consSitNFe></nfeDadosMsg></soap12:Body></soap12:Envelope>";
    };
    const std::string url = "https://localhost:" + std::to_string(sim.Porta()) + "/ws/NFeConsultaProtocolo4.asmx";
    const std::string acao = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF";

    std::string resp = ssl.Enviar(envelope(chaveOk), url, acao);
    EXPECT_EQ(ssl.HTTPResultCode(), 200);
    EXPECT_NE(resp.find("<nfeResultMsg xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4\">"
                        "<retConsSitNFe versao=\"4.00\""),
              std::string::npos)
        << resp;
    EXPECT_NE(resp.find("<digVal>qJxM2pG0x2y6vDk1ZSBmWfEHzXk=</digVal><cStat>100</cStat>"), std::string::npos);
    EXPECT_NE(resp.find("<nProt>135240000012345</nProt>"), std::string::npos);

    try {
        // Here the same status that the lower layers hand back as a result becomes an exception.
        // Its cause and code tell the caller that the server reported the error, and "transporte
        // 0" in the detail says that the connection itself worked.
        ssl.Enviar(envelope(chaveFalha), url, acao);
        FAIL() << "no error";
    } catch (const EFiscalDFeException& e) {
        EXPECT_EQ(e.Causa(), TCausa::HttpServidor);
        EXPECT_EQ(e.Codigo(), 500);
        const std::string msg = e.Detalhe();
        EXPECT_EQ(msg.rfind("HTTP 500; transporte 0; URL " + url + "; ", 0), 0u) << msg;
        // The error body only as a short printable excerpt.
        EXPECT_NE(msg.find("; resposta: <?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope"), std::string::npos)
            << msg;
        EXPECT_TRUE(msg.ends_with("...")) << msg;
        // The length of the URL is added to the limit because its port changes from run to run.
        // What remains bounds the excerpt and the fixed text, so the full error body cannot end up
        // in the message.
        EXPECT_LT(msg.size(), 200u + 120u + url.size()) << msg;
    }
    EXPECT_EQ(sim.Parar(), 0);  // SIGTERM ends it cleanly
}

// The build turns the shipped bundle into a hashed folder: every certificate of the bundle is there
// once, each under the name its subject hashes to, and nothing else with such a name.
TEST(PastaCaDoPrograma, HoldsTheShippedBundleUnderHashedNames) {
    auto lerPem = [](const std::string& caminho) {
        std::vector<std::string> ders;
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(caminho.c_str(), "rb"), std::fclose);
        // Reads certificates until PEM_read_X509 finds no more. The end of the file and a damaged
        // entry both stop the loop, and a file that cannot be opened gives an empty list, so
        // callers check the number.
        while (f) {
            std::unique_ptr<X509, void (*)(X509*)> x(PEM_read_X509(f.get(), nullptr, nullptr, nullptr), X509_free);
            if (!x) break;
            unsigned char* der = nullptr;
            // With a null pointer i2d_X509 allocates the buffer itself, which then has to be
            // released with OPENSSL_free. The length is passed to the string because DER data may
            // contain zero bytes.
            const int n = i2d_X509(x.get(), &der);
            ders.emplace_back(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
            OPENSSL_free(der);
        }
        return ders;
    };
    std::vector<std::string> pacote =
        lerPem(std::string(SELONOTA_SOURCE_DIR) + "/resources/ca/sefaz-icp-brasil-ca.pem");
    // The count guards the comparison at the end: a bundle that could not be read and an empty
    // folder would otherwise compare as equal.
    ASSERT_EQ(pacote.size(), 200u);
    std::vector<std::string> pasta;
    for (const auto& e : std::filesystem::directory_iterator(std::string(SELONOTA_PROGRAM_DIR) + "/ca")) {
        const std::string nome = e.path().filename().string();
        if (nome == "SOURCE.md") continue;
        const std::vector<std::string> um = lerPem(e.path().string());
        ASSERT_EQ(um.size(), 1u) << nome;
        const std::string hash = NomeComHash(e.path().string());
        // Only the eight digits and the dot are compared. NomeComHash always gives ".0", but a
        // second certificate with the same subject hash has to be stored as ".1".
        EXPECT_EQ(nome.substr(0, 9), hash.substr(0, 9)) << nome;
        pasta.push_back(um[0]);
    }
    // Folder entries come in no fixed order, so both lists are sorted first. Comparing lists and
    // not sets keeps duplicates visible: a missing, an extra or a repeated certificate makes them
    // differ.
    std::sort(pacote.begin(), pacote.end());
    std::sort(pasta.begin(), pasta.end());
    EXPECT_EQ(pasta, pacote);
}
