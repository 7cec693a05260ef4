// The consultation end to end against the local SEFAZ simulator: real TLS with a client
// certificate, a signed sample in the document set, the answers of each scenario.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "componente/FiscalNFe.h"
#include "componente/NotasFiscais.h"
#include "security/DFeSSL.h"
#include "webservices/NFeConsulta.h"
#include "componente/NFeWebServices.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

// The three constants belong together: the key and the digest are those of the signed sample, so
// replacing the sample means replacing both. The tests send the digest back as digVal, and the
// protocol is expected to attach only while it matches.
const std::string kAmostra = "nfe55_sp_ibscbs_testcert.xml";
const std::string kChave = "35260106916714000120550010000012451440396743";
const std::string kDigest = "iwYcsB6cCjrHE2rATM0IwbAlKqo=";

// Binary mode keeps the bytes as stored, since the tests compare whole files with strings held in
// memory. A file that cannot be opened gives an empty string, not an error.
std::string Ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

fs::path Ferramentas() { return fs::path(SELONOTA_SOURCE_DIR) / "tools" / "sefaz-sim"; }

// One test PKI for the whole suite.
fs::path Pki() {
    // The static lambda runs the script on the first call, and later calls reuse its folder. The
    // process id in the name keeps parallel test runs apart.
    static const fs::path pasta = [] {
        fs::path p = fs::temp_directory_path() / ("selonota_sim_pki_" + std::to_string(::getpid()));
        fs::remove_all(p);
        const std::string cmd = "bash '" + (Ferramentas() / "make-pki.sh").string() + "' '" + p.string() +
                                "' --password 1234 >/dev/null 2>&1";
        // A failed script leaves no half-made folder behind, so the check for cli.p12 in SetUp
        // sees the failure and skips the test.
        if (std::system(cmd.c_str()) != 0) fs::remove_all(p);
        return p;
    }();
    return pasta;
}

// The simulator started for one test with one scenario table; stopped with SIGTERM.
class TSimulador {
public:
    // Starts the script in a child process whose standard output is a pipe, then blocks until the
    // child prints its port or exits. Any failure on the way leaves FPorta at 0, which Iniciar
    // turns into a test failure.
    explicit TSimulador(const fs::path& cenarios) {
        int canal[2];
        // Returning here leaves FPid at -1 and FPorta at 0, so the destructor has no process to
        // stop.
        if (::pipe(canal) != 0) return;
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(canal[1], STDOUT_FILENO);
            ::close(canal[0]);
            ::close(canal[1]);
            // Runs in the child. SetUp has already called Pki(), so the forked copy has the
            // finished path and does not run the script again. If execlp fails, _exit ends the
            // child without running the exit handlers or flushing the buffers it inherited from
            // the test program.
            const std::string script = (Ferramentas() / "sefaz_sim.py").string();
            const std::string cert = (Pki() / "srv.pem").string(), key = (Pki() / "srv.key").string(),
                              ca = (Pki() / "ca.pem").string(), sc = cenarios.string();
            ::execlp("python3", "python3", script.c_str(), "--port", "0", "--cert", cert.c_str(), "--key", key.c_str(),
                     "--ca", ca.c_str(), "--scenarios", sc.c_str(), "--lifetime", "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(canal[1]);
        // The parent has closed its own write end by now. Without that, a child that dies before
        // printing would leave fgets waiting, because the pipe would never reach end of file.
        FILE* saida = ::fdopen(canal[0], "r");
        char linha[128] = {};
        // A line such as "PORT 40123" sets FPorta to 40123. End of file or any other text leaves
        // it at 0.
        if (saida && std::fgets(linha, sizeof linha, saida)) std::sscanf(linha, "PORT %d", &FPorta);
        if (saida) std::fclose(saida);
    }
    ~TSimulador() {
        // The test for a positive id matters: after a failed fork FPid is -1, and kill with -1
        // signals every process the user may signal. waitpid then reaps the child, so no zombie
        // remains.
        if (FPid > 0) {
            ::kill(FPid, SIGTERM);
            int status = 0;
            ::waitpid(FPid, &status, 0);
        }
    }
    int Porta() const { return FPorta; }

private:
    pid_t FPid = -1;
    int FPorta = 0;
};

// Each test gets a fresh component with the sample loaded and the key set. The expected order is
// SetUp, one call to Iniciar with the scenario, then Consulta().Executar(), because the address of
// the simulator is unknown until Iniciar has run.
class ConsultaSimulador : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Pki() / "cli.p12")) GTEST_SKIP() << "no test PKI (openssl missing?)";
        ::setenv("SELONOTA_CA_BUNDLE", (Pki() / "ca.pem").c_str(), 1);
        pasta = fs::temp_directory_path() / ("selonota_sim_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        // The name of a parameterized test contains a slash, as in
        // "AttachesTheProtocolOverRealTLS/0", so the path can be two levels deep and
        // create_directories has to build both.
        fs::create_directories(pasta);
        auto& cfg = nfe.Configuracoes();
        cfg.Geral().SetSSLLib(libWinCrypt);
        cfg.Certificados().SetArquivoPFX((Pki() / "cli.p12").string());
        cfg.Certificados().SetSenha("1234");
        cfg.Arquivos().SetPathSalvar((pasta / "TMP").string());
        cfg.Arquivos().SetPathNFe((pasta / "ARQUIVOS").string());
        // These switches change the folder a document is filed in. The tests therefore ask the
        // document for its path through Arquivo() and do not spell it out.
        cfg.Arquivos().SetSepararPorCNPJ(true);
        cfg.Arquivos().SetSepararPorModelo(true);
        cfg.Arquivos().SetSepararPorMes(true);
        cfg.Arquivos().SetEmissaoPathNFe(true);
        cfg.Arquivos().SetPathSchemas(std::string(SELONOTA_PROGRAM_DIR) + "/Schemas/NFe");
        nfe.SSL().SetTimeOut(15000);
        // Kept as the baseline: the refusal tests compare the document with this text to show that
        // nothing was changed.
        original = Ler(fs::path(SELONOTA_TEST_DATA_DIR) / "samples" / kAmostra);
        nfe.NotasFiscais().LoadFromString(original);
        Consulta().SetNFeChave(kChave);
    }
    void TearDown() override { fs::remove_all(pasta); }

    // Starts the simulator with one scenario for the document's key and points the table at it.
    void Iniciar(const std::string& cenario) {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the simulator starts. The scenario is pasted in as raw JSON
        // and must be a complete object, such as {"type": "not_found"}.
        std::ofstream(pasta / "cenarios.json") << "{\"defaults\": {\"verAplic\": \"SP_NFE_PL009_V4\"}, \"keys\": {\""
                                               << kChave << "\": " << cenario << "}}";
        simulador = std::make_unique<TSimulador>(pasta / "cenarios.json");
        ASSERT_GT(simulador->Porta(), 0);
        // Has to follow the start of the simulator, which reports its port only then, and come
        // before the first Executar, which reads the table.
        nfe.Configuracoes().WebServices().SetParams(
            {"[NFe_SP_P]", "NfeConsultaProtocolo_4.00=https://localhost:" + std::to_string(simulador->Porta()) +
                               "/ws/NFeConsultaProtocolo4.asmx"});
    }

    TNFeConsulta& Consulta() { return nfe.WebServices().Consulta(); }
    NotaFiscal& Doc() { return nfe.NotasFiscais().Items(0); }
    fs::path Arquivo() { return Doc().CalcularNomeArquivoCompleto(); }
    fs::path Salvo(const std::string& sufixo) const { return pasta / "TMP" / (kChave + sufixo); }
    // Declaring Id of infNFe as an ID attribute lets xmlsec1 resolve the signature's reference to
    // that element. Only exit status 0 counts as verified, so a missing xmlsec1 also gives false.
    bool AssinaturaConfere(const fs::path& arquivo) const {
        const std::string cmd =
            "xmlsec1 --verify --insecure --id-attr:Id infNFe '" + arquivo.string() + "' >/dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }

    TFiscalNFe nfe;
    fs::path pasta;
    std::string original;
    // Declared last, so it is destroyed first. TearDown runs before that, which means the folder
    // is removed while the simulator process is still running.
    std::unique_ptr<TSimulador> simulador;
};

}  // namespace

// The service table is read once per component, so each status gets a component of its own.
class ConsultaSimuladorAutorizada : public ConsultaSimulador, public ::testing::WithParamInterface<int> {};

TEST_P(ConsultaSimuladorAutorizada, AttachesTheProtocolOverRealTLS) {
    const int cStat = GetParam();
    Iniciar("{\"type\": \"authorized\", \"cStat\": " + std::to_string(cStat) +
            ", \"protCStat\": " + std::to_string(cStat) + ", \"digVal\": \"" + kDigest +
            "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\"}");
    ASSERT_TRUE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), cStat);
    EXPECT_EQ(Consulta().Protocolo(), "135260000000042");
    // The time is expected as written in the answer, 11:30, with the -03:00 offset not applied.
    EXPECT_EQ(Consulta().DhRecbto(), EncodeDateTime(2026, 1, 12, 11, 30, 0));
    // rfind with position 0 can match only at the start, so this is a "starts with" test that does
    // not scan the whole document.
    EXPECT_EQ(Doc().XMLOriginal().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\"", 0), 0u);
    EXPECT_TRUE(fs::exists(Salvo("-ped-sit.xml")));
    EXPECT_TRUE(fs::exists(Salvo("-sit.xml")));
    ASSERT_TRUE(fs::exists(Arquivo()));
    EXPECT_EQ(Ler(Arquivo()), Doc().XMLOriginal());
    EXPECT_TRUE(AssinaturaConfere(Arquivo()));
    EXPECT_EQ(nfe.SSL().HTTPResultCode(), 200);
}

INSTANTIATE_TEST_SUITE_P(Status, ConsultaSimuladorAutorizada, ::testing::Values(100, 150));

TEST_F(ConsultaSimulador, WrongDigestFailsAndLeavesTheDocument) {
    // The scenario gives no nProt, so the protocol number in the expected message is the
    // simulator's own default.
    Iniciar("{\"type\": \"authorized\", \"digVal\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\"}");
    try {
        Consulta().Executar();
        FAIL() << "no exception";
    } catch (const EFiscalNFeException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "DigestValue do documento " + kChave +
                      " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo 135260000000001); o "
                      "arquivo informado foi alterado depois de autorizado.");
    }
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_FALSE(fs::exists(Arquivo()));
}

TEST_F(ConsultaSimulador, CancelledKeepsTheAuthorizationAndWritesTheEventsFile) {
    // Two protocol numbers are in play: the one ending in 1 authorized the document and the one
    // ending in 2 cancelled it. The consultation reports the second, while the document's XML must
    // keep the first.
    Iniciar("{\"type\": \"cancelled\", \"digVal\": \"" + kDigest +
            "\", \"nProt\": \"135260000000001\", \"cancel\": {\"nProt\": \"135260000000002\", \"dhRegEvento\": "
            "\"2026-01-13T09:00:00-03:00\"}}");
    ASSERT_TRUE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), 101);
    EXPECT_EQ(Consulta().Protocolo(), "135260000000002");
    EXPECT_EQ(Consulta().DhRecbto(), EncodeDateTime(2026, 1, 13, 9, 0, 0));
    const std::string xml = Doc().XMLOriginal();
    EXPECT_NE(xml.find("<nProt>135260000000001</nProt>"), std::string::npos) << "the earlier authorization";
    // The cancellation number must not occur anywhere in the document.
    EXPECT_EQ(xml.find("135260000000002"), std::string::npos);
    // The status held in memory becomes 101 although the XML still carries the earlier
    // authorization.
    EXPECT_EQ(Doc().NFe().procNFe.cStat, 101);
    EXPECT_FALSE(Consulta().RetNFeDFe().empty());
    EXPECT_TRUE(fs::exists(Arquivo().parent_path() / (kChave + "-NFeDFe.xml")));
    EXPECT_TRUE(AssinaturaConfere(Arquivo()));
}

TEST_F(ConsultaSimulador, NotFoundAttachesNothing) {
    Iniciar("{\"type\": \"not_found\"}");
    // Status 217 is a readable answer, so the call returns false without raising, and the answer
    // is saved although no document is filed.
    EXPECT_FALSE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), 217);
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_TRUE(fs::exists(Salvo("-sit.xml")));
    EXPECT_FALSE(fs::exists(Arquivo()));
}

TEST_F(ConsultaSimulador, TransportFailureLeavesOnlyTheRequestFile) {
    Iniciar("{\"type\": \"fault\", \"reason\": \"falha simulada\"}");
    EXPECT_THROW(Consulta().Executar(), EFiscalDFeException);
    EXPECT_TRUE(fs::exists(Salvo("-ped-sit.xml")));
    // The missing answer file tells a transport failure apart from an answer that arrived but was
    // refused.
    EXPECT_FALSE(fs::exists(Salvo("-sit.xml")));
    EXPECT_EQ(Doc().XMLOriginal(), original);
}

TEST_F(ConsultaSimulador, AnswerWithoutResultElementFailsWithTheRawText) {
    Iniciar("{\"type\": \"no_answer\"}");
    try {
        Consulta().Executar();
        FAIL() << "no exception";
    } catch (const EFiscalDFeException& e) {
        EXPECT_EQ(e.Causa(), TCausa::Xml);
        // The detail carries the raw answer. Its exact text is up to the simulator, so one word
        // from the SOAP wrapper is enough to recognize it.
        EXPECT_NE(e.Detalhe().find("Envelope"), std::string::npos) << e.what();
    }
}

// Answers the simulator shapes to be refused, over real TLS: the document stays as it was and
// nothing is filed; the Header's authorization is not the answer (the Body's 217 is). One component
// per case, as the service table is read once per component.
struct TRespostaRecusada {
    // Also becomes part of the test name, so it may hold only letters, digits and underscores.
    const char* caso;
    const char* cenario;  // "%D" stands for the document's digest
    const char* recusa;   // part of the refusal; empty when the answer is read and acted on
};

// googletest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const TRespostaRecusada& r, std::ostream* os) { *os << r.caso; }

class ConsultaSimuladorRecusa : public ConsultaSimulador, public ::testing::WithParamInterface<TRespostaRecusada> {};

TEST_P(ConsultaSimuladorRecusa, AttachesNothing) {
    const TRespostaRecusada& c = GetParam();
    std::string cenario = c.cenario;
    // Replaces every "%D", as the two_answers scenario has two of them. The loop ends because the
    // digest itself contains no "%D".
    for (std::size_t p; (p = cenario.find("%D")) != std::string::npos;) cenario.replace(p, 2, kDigest);
    Iniciar(cenario);
    try {
        EXPECT_FALSE(Consulta().Executar());
        // Reached only when nothing was thrown, so a case that names a refusal fails here. The
        // catch block checks the opposite: a case with an empty refusal must not throw.
        EXPECT_EQ(std::string(c.recusa), "") << "not refused";
        EXPECT_EQ(Consulta().cStat(), 217);
    } catch (const EFiscalNFeException& e) {
        EXPECT_NE(std::string(c.recusa), "") << e.what();
        EXPECT_NE(std::string(e.what()).find(c.recusa), std::string::npos) << e.what();
    }
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_FALSE(fs::exists(Arquivo()));
}

// A macro and not a constant, because the scenarios are joined from adjacent string literals at
// compile time.
#define SELONOTA_AUTORIZADA "{\"type\": \"authorized\", \"digVal\": \"%D\", \"nProt\": \"135260000000042\"}"
INSTANTIATE_TEST_SUITE_P(
    Cenarios, ConsultaSimuladorRecusa,
    ::testing::Values(
        TRespostaRecusada{"header", "{\"type\": \"header_answer\", \"header\": " SELONOTA_AUTORIZADA "}", ""},
        TRespostaRecusada{"two_nfeResultMsg",
                          "{\"type\": \"two_answers\", \"repeat\": \"nfeResultMsg\", \"answers\": [" SELONOTA_AUTORIZADA
                          ", " SELONOTA_AUTORIZADA "]}",
                          "o Body da resposta traz 2 elementos"},
        TRespostaRecusada{"swapped_digVal",
                          "{\"type\": \"authorized\", \"digValCase\": \"swapped\", \"digVal\": \"%D\"}",
                          "DigestValue do documento"},
        TRespostaRecusada{"digVal_19_bytes", "{\"type\": \"bad_layout\", \"field\": \"digVal\", \"digVal\": \"%D\"}",
                          "o campo digVal"}),
    [](const ::testing::TestParamInfo<TRespostaRecusada>& i) { return std::string(i.param.caso); });
#undef SELONOTA_AUTORIZADA
