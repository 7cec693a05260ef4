// Many documents in one `selonota protocolar`: a folder of signed documents against a local SEFAZ
// of its own (counting the TLS connections it accepts), the progress line on a pseudo-terminal,
// the report, Ctrl+C in the middle, new tries after a transport failure, and the connection pool's
// rule that a connection never serves another client certificate.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../app/apoio.h"
#include "../security/EscutaTcp.h"
#include "app/ProtocoloLote.h"
#include "webservices/DiarioConsultas.h"
#include "app/RoteiroProtocolo.h"
#include "apoio_protocolar.h"
#include "security/FiscalWinReqResp.h"
#include "xml/FiscalExceptions.h"

namespace fs = std::filesystem;
using namespace selonota;

namespace {

using teste::Autorizada;
using teste::Entre;
using teste::FazerDocumentos;

// A SEFAZ of these tests' own: its scenario table (one entry per key) and its count of connections.
class SefazLote {
public:
    // `pki` holds the certificates of make-pki.sh; `porta` 0: a free one.
    SefazLote(const std::string& pasta, const std::string& pki, int porta = 0) : FPasta(pasta) {
        fs::create_directories(pasta);
        Cenarios({});
        FPorta = teste::IniciarSimulador(pki, FPasta + "/cenarios.json", FPasta + "/stats.json", porta, FPid);
    }
    ~SefazLote() { teste::PararSimulador(FPid); }
    int Porta() const { return FPorta; }
    std::string Url() const { return "https://localhost:" + std::to_string(FPorta) + "/ws/NFeConsultaProtocolo4.asmx"; }
    void Cenarios(const std::map<std::string, std::string>& porChave) const {
        teste::GravarCenarios(FPasta + "/cenarios.json", porChave);
    }
    int Conexoes() const {
        const std::string s = teste::LerArquivo(FPasta + "/stats.json");
        return std::atoi(Entre(s, "\"connections\": ", ",").c_str());
    }
    int Requisicoes() const {
        const std::string s = teste::LerArquivo(FPasta + "/stats.json");
        return std::atoi(Entre(s, "\"requests\": ", "}").c_str());
    }
    // Connections whose handshake resumed an earlier TLS session.
    int Retomadas() const {
        const std::string s = teste::LerArquivo(FPasta + "/stats.json");
        return std::atoi(Entre(s, "\"resumed\": ", ",").c_str());
    }

private:
    std::string FPasta;
    int FPid = -1;
    int FPorta = 0;
};

std::vector<std::string> Linhas(const std::string& texto) {
    std::vector<std::string> r;
    std::istringstream in(texto);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        r.push_back(l);
    }
    return r;
}

// The rows of a CSV report (';', fields in quotes may hold ';', '""' and line breaks).
std::vector<std::vector<std::string>> LerCsv(const std::string& texto) {
    std::vector<std::vector<std::string>> linhas;
    std::vector<std::string> linha;
    std::string campo;
    bool aspas = false;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        const char c = texto[i];
        if (aspas) {
            if (c == '"' && i + 1 < texto.size() && texto[i + 1] == '"') {
                campo += '"';
                ++i;
            } else if (c == '"') {
                aspas = false;
            } else {
                campo += c;
            }
        } else if (c == '"') {
            aspas = true;
        } else if (c == ';') {
            linha.push_back(campo);
            campo.clear();
        } else if (c == '\n') {
            linha.push_back(campo);
            linhas.push_back(linha);
            linha.clear();
            campo.clear();
        } else if (c != '\r') {
            campo += c;
        }
    }
    return linhas;
}

std::vector<std::string> Arquivados(const std::string& dir) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dir + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS", ec))
        if (f.is_regular_file()) r.push_back(f.path().string());
    return r;
}

class ProtocolarLote : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bool pki = false;
        // A PKI of its own: the server's, and a client certificate whose CNPJ is a valid one, so
        // `selonota assinar` signs the documents made for it.
        FBase = teste::PastaComPki("selonota_lote_", pki);
        if (!pki) return;
        FSefaz = new SefazLote(FBase, FBase + "/pki");
        FChaves = FazerDocumentos(FBase + "/notas", 30, Pfx());
    }
    static std::string Pfx() { return FBase + "/pki/cli-legacy.p12"; }
    static std::string Ca() { return FBase + "/pki/ca.pem"; }
    static void TearDownTestSuite() {
        delete FSefaz;
        FSefaz = nullptr;
        if (!FBase.empty()) fs::remove_all(FBase);
    }
    void SetUp() override {
        if (!FSefaz) GTEST_SKIP() << "PKI de teste não criada (openssl?)";
        ASSERT_GT(FSefaz->Porta(), 0) << "a SEFAZ do lote não iniciou";
        ASSERT_EQ(FChaves.size(), 30u) << "documentos de teste não assinados";
        teste::PrepararPastaPrograma(pasta.Caminho());
        ApontarPara(FSefaz->Url());
        fs::copy_file(Pfx(), Dir() + "/empresa.pfx");
    }
    // The program folder's consultation address for SP.
    void ApontarPara(const std::string& url) const {
        const std::string ini = Dir() + "/FiscalNFeServicos.ini";
        std::string texto = teste::LerArquivo(ini), saida;
        for (const std::string& l : Linhas(texto))
            saida += (l.rfind("NfeConsultaProtocolo_4.00=", 0) == 0 ? "NfeConsultaProtocolo_4.00=" + url : l) + "\n";
        std::ofstream(ini, std::ios::binary) << saida;
    }
    // 27 authorized, the 10th, 20th and 30th not found.
    void Cenarios27e3(double atraso = 0) const {
        std::map<std::string, std::string> c;
        int i = 0;
        for (const auto& [chave, dig] : FChaves)
            c[chave] = ++i % 10 == 0 ? "{\"type\": \"not_found\"}" : Autorizada(dig, atraso);
        FSefaz->Cenarios(c);
    }
    std::string Comando(const std::vector<std::string>& args, const std::string& env = "") const {
        std::string cmd = "env SELONOTA_SENHA=" + std::string(teste::kSenhaPfx) +
                          " SELONOTA_CA_BUNDLE=" + teste::Aspas(Ca()) + " " + env + " " +
                          teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") +
                          " protocolar --pfx empresa.pfx --documento NF-e";
        for (const auto& a : args) (cmd += ' ') += teste::Aspas(a);
        return cmd;
    }
    // Runs `cmd` in the working folder; its exit status, or -1.
    int Rodar(const std::string& cmd) const {
        const int status = std::system(("cd " + teste::Aspas(Dir()) + " && " + cmd).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Dir() const { return pasta.Caminho().toStdString(); }
    // A folder run of the test notes with rel.csv and `opcoes`, in the background ($! is its pid: env runs
    // it in its own place), sent `sinal` once `arquivados` nfeProc are filed; returns its exit status (-1:
    // it never started). Its output is left in saida.txt and erro.txt.
    int InterromperLote(std::vector<std::string> opcoes, std::size_t arquivados, int sinal) const {
        fs::remove(Dir() + "/pid.txt");
        fs::remove(Dir() + "/rc.txt");
        opcoes.insert(opcoes.begin(), {"--xml", FBase + "/notas", "--relatorio", "rel.csv"});
        const std::string cmd = "{ " + Comando(opcoes) +
                                " >saida.txt 2>erro.txt </dev/null & echo $! >pid.txt; wait $!; echo $? >rc.txt; }";
        std::thread t([&] { Rodar(cmd); });
        const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Arquivados(Dir()).size() < arquivados && std::chrono::steady_clock::now() < prazo)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int pid = std::atoi(teste::LerArquivo(Dir() + "/pid.txt").c_str());
        if (pid > 0) ::kill(pid, sinal);
        t.join();
        return pid > 0 ? std::atoi(teste::LerArquivo(Dir() + "/rc.txt").c_str()) : -1;
    }

    teste::PastaDeTrabalho pasta;
    static inline std::string FBase;
    static inline SefazLote* FSefaz = nullptr;
    static inline std::map<std::string, std::string> FChaves;
};

}  // namespace

// 30 documents, 27 authorized and 3 unknown to SEFAZ, in one run on a pseudo-terminal.
TEST_F(ProtocolarLote, PastaDe30NoTerminal) {
    Cenarios27e3();
    const int conexoesAntes = FSefaz->Conexoes(), pedidosAntes = FSefaz->Requisicoes();
    const std::string cmd = Comando({"--xml", FBase + "/notas", "--relatorio", "rel.csv"});
    // `script` runs the program on a pseudo-terminal and ends with its exit status.
    const int saida = Rodar("script -qec " + teste::Aspas(cmd) + " /dev/null >tela.txt 2>&1 </dev/null");
    const std::string tela = teste::LerArquivo(Dir() + "/tela.txt");
    EXPECT_EQ(saida, 3) << tela;

    // The progress line is redrawn in place and its last state is 30 of 30 with the counts.
    EXPECT_NE(tela.find("\r\033[K"), std::string::npos) << tela;
    const auto ultimo = tela.rfind("\r\033[K");
    const std::string fim = tela.substr(ultimo + 4, tela.find('\n', ultimo) - ultimo - 4);
    EXPECT_EQ(fim.substr(0, fim.find_last_not_of("\r ") + 1), "autorizadas 27, outros status 3, falhas 0  30/30")
        << tela;
    EXPECT_NE(tela.find("Resumo: 30 de 30 documento(s) processado(s): 27 protocolado(s), 3 com outro status, 0 com "
                        "falha."),
              std::string::npos)
        << tela;

    // One kept-alive connection per consultation in flight (4 by default; one more at most) for 30.
    EXPECT_EQ(FSefaz->Requisicoes() - pedidosAntes, 30);
    EXPECT_LE(FSefaz->Conexoes() - conexoesAntes, 5);

    // The report: header and 30 rows, the three 217 with no nfeProc, the others filed where it says.
    const auto linhas = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
    ASSERT_EQ(linhas.size(), 31u) << teste::LerArquivo(Dir() + "/rel.csv");
    EXPECT_EQ(linhas[0], (std::vector<std::string>{"arquivo", "chave", "cstat", "xmotivo", "protocolo", "nfeproc",
                                                   "erro", "documento", "situacao"}));
    int nao = 0, autorizadas = 0;
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        const std::vector<std::string>& c = linhas[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(c.size(), 9u);
        EXPECT_EQ(c[8], c[2] == "100" ? "protocolado" : "outro status");
        EXPECT_EQ(c[0], FBase + "/notas/nfe" + std::to_string(100 + i) + ".xml");
        EXPECT_EQ(c[7], "1");
        EXPECT_TRUE(FChaves.count(c[1]));
        EXPECT_TRUE(c[6].empty());
        if (c[2] == "217") {
            ++nao;
            EXPECT_TRUE(c[5].empty());
        } else if (c[2] == "100") {
            ++autorizadas;
            EXPECT_EQ(c[4], "135260000000042");
            EXPECT_NE(teste::LerArquivo(c[5]).find("<nfeProc"), std::string::npos);
            EXPECT_NE(c[5].find(c[1] + "-nfe.xml"), std::string::npos);
        }
    }
    EXPECT_EQ(nao, 3);
    EXPECT_EQ(autorizadas, 27);
    EXPECT_EQ(Arquivados(Dir()).size(), 27u);
    // Several documents leave no temp.xml: one file could hold only one of them.
    EXPECT_FALSE(fs::exists(Dir() + "/temp.xml"));
}

// Off a terminal each document gets a line of progress; Ctrl+C lets the document in flight finish,
// and what was filed, and the report, hold what was done.
TEST_F(ProtocolarLote, CtrlCTerminaODocumentoEGravaORelatorio) {
    Cenarios27e3(0.4);
    // Interrupted once the third document is filed.
    const int rc = InterromperLote({}, 3, SIGINT);
    ASSERT_NE(rc, -1);

    const std::string saida = teste::LerArquivo(Dir() + "/saida.txt"), erro = teste::LerArquivo(Dir() + "/erro.txt");
    EXPECT_EQ(rc, 1) << saida << erro;
    EXPECT_NE(saida.find("Interrompido pelo usuário"), std::string::npos) << saida << erro;
    const std::vector<std::string> rel = Linhas(teste::LerArquivo(Dir() + "/rel.csv"));
    ASSERT_GE(rel.size(), 4u) << saida << erro;
    EXPECT_LT(rel.size(), 31u);
    const std::size_t feitos = rel.size() - 1;
    // One progress line per document on standard error, the last one saying how far it got.
    std::size_t linhasAndamento = 0;
    for (const std::string& l : Linhas(erro))
        if (l.find("autorizadas ") != std::string::npos) {
            ++linhasAndamento;
            EXPECT_EQ(l.find('\033'), std::string::npos) << l;
        }
    EXPECT_EQ(linhasAndamento, feitos) << erro;
    EXPECT_NE(erro.find("  " + std::to_string(feitos) + "/30\n"), std::string::npos) << erro;

    // Every filed document is whole: it parses as an nfeProc with its protocol and its signature holds.
    const std::vector<std::string> arquivados = Arquivados(Dir());
    std::size_t autorizadasNoRelatorio = 0;
    for (std::size_t i = 1; i < rel.size(); ++i) autorizadasNoRelatorio += rel[i].find(";100;") != std::string::npos;
    EXPECT_EQ(arquivados.size(), autorizadasNoRelatorio);
    for (const std::string& a : arquivados) {
        SCOPED_TRACE(a);
        const TExameXml e = ExaminarXml(teste::LerArquivo(a));
        EXPECT_TRUE(e.Xml && e.ComProtocolo) << e.Erro;
        // Its signature holds and its protocol belongs to it. The signer, a test certificate made today
        // for documents of 2026, is not one SEFAZ would have accepted then (exit 4).
        const std::string linha = Dir() + "/verificar.txt";
        const int st = std::system(("env SELONOTA_CA_BUNDLE=" + teste::Aspas(teste::Sefaz::Instancia().CaServidor()) +
                                    " " + teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") +
                                    " verificar " + teste::Aspas(a) + " >" + teste::Aspas(linha) + " 2>&1")
                                       .c_str());
        const std::string v = teste::LerArquivo(linha);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 4) << v;
        EXPECT_NE(v.find(": assinatura válida, mas assinante não confiável: certificado ainda não válido: "),
                  std::string::npos)
            << v;
        EXPECT_NE(v.find("; protocolo confere (cStat 100)"), std::string::npos) << v;
    }
}

// Documents that fail (a file that is no XML, an answer SEFAZ gave as a fault) do not stop the
// others; each has its row with the message and nothing of theirs is filed.
TEST_F(ProtocolarLote, FalhasNaoParamOsOutros) {
    const std::string lote = Dir() + "/lote";
    fs::create_directories(lote + "/sub");
    std::map<std::string, std::string> cenarios;
    std::vector<std::string> chaves;
    for (int i : {1, 2, 3}) {
        const std::string origem = FBase + "/notas/nfe10" + std::to_string(i) + ".xml";
        fs::copy_file(origem, lote + "/sub/nfe" + std::to_string(i) + ".xml");
        chaves.push_back(Entre(teste::LerArquivo(origem), "Id=\"NFe", "\""));
        cenarios[chaves.back()] =
            i == 2 ? "{\"type\": \"fault\", \"status\": 500}" : Autorizada(FChaves[chaves.back()]);
    }
    std::ofstream(lote + "/quebrado.xml") << "<NFe><infNFe";
    FSefaz->Cenarios(cenarios);

    EXPECT_EQ(
        Rodar(Comando({"--xml", lote, "--recursivo", "--relatorio", "rel.csv"}) + " >saida.txt 2>erro.txt </dev/null"),
        1)
        << teste::LerArquivo(Dir() + "/saida.txt") << teste::LerArquivo(Dir() + "/erro.txt");
    const std::string rel = teste::LerArquivo(Dir() + "/rel.csv");
    const auto linhas = LerCsv(rel);
    ASSERT_EQ(linhas.size(), 5u) << rel;
    // Sorted by path: quebrado.xml, then sub/nfe1..3.
    const struct {
        std::string arquivo, chave, cstat, erro;
    } esperado[] = {
        {lote + "/quebrado.xml", "", "", "Não foi possível carregar o XML Assinado: o arquivo não é um XML válido"},
        {lote + "/sub/nfe1.xml", chaves[0], "100", ""},
        {lote + "/sub/nfe2.xml", chaves[1], "", "O servidor da SEFAZ falhou ao responder (HTTP 500)"},
        {lote + "/sub/nfe3.xml", chaves[2], "100", ""},
    };
    for (std::size_t i = 0; i < std::size(esperado); ++i) {
        SCOPED_TRACE(esperado[i].arquivo);
        const auto& l = linhas[i + 1];
        ASSERT_EQ(l.size(), 9u);
        // A damaged NFe is a failure, never a file left aside.
        EXPECT_EQ(l[8], esperado[i].erro.empty() ? "protocolado" : "falha");
        EXPECT_EQ(l[0], esperado[i].arquivo);
        EXPECT_EQ(l[1], esperado[i].chave);
        EXPECT_EQ(l[2], esperado[i].cstat);
        if (esperado[i].erro.empty()) {
            EXPECT_EQ(l[6], "");
            EXPECT_NE(teste::LerArquivo(l[5]).find("<nfeProc"), std::string::npos);
        } else {
            EXPECT_NE(l[6].find(esperado[i].erro), std::string::npos) << l[6];
            EXPECT_EQ(l[5], "");
        }
    }
    EXPECT_EQ(Arquivados(Dir()).size(), 2u);
    EXPECT_NE(
        teste::LerArquivo(Dir() + "/saida.txt")
            .find("Resumo: 4 de 4 documento(s) processado(s): 2 protocolado(s), 0 com outro status, 2 com falha."),
        std::string::npos)
        << teste::LerArquivo(Dir() + "/saida.txt");

    // A path that does not exist stops the run before anything is asked.
    const int pedidos = FSefaz->Requisicoes();
    EXPECT_EQ(Rodar(Comando({"--xml", lote, "--xml", Dir() + "/nada"}) + " >saida.txt 2>erro.txt </dev/null"), 1);
    EXPECT_NE(teste::LerArquivo(Dir() + "/erro.txt").find("O caminho \"" + Dir() + "/nada\" não existe."),
              std::string::npos);
    EXPECT_EQ(FSefaz->Requisicoes(), pedidos);
}

// What a batch leaves aside as no NF-e, read from what the parser saw: the reason for each kind, and
// nothing for what is, or may be, an NF-e (the road then says what is wrong with it).
TEST(Lote, MotivoIgnorado) {
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    const std::string amostras = std::string(SELONOTA_TEST_DATA_DIR) + "/samples/";
    const struct {
        const char* nome;
        std::string texto;
        const char* motivo;  // empty: not ignored
    } casos[] = {
        {"vazio", "", "o arquivo está vazio"},
        {"só espaços", " \r\n\t", "o arquivo está vazio"},
        {"não é XML", "%PDF-1.4 \x01\x02", "o arquivo não é um XML"},
        {"evento", teste::LerArquivo(amostras + "procevento_sc_cancel_brnfe.xml"), "o XML é um evento <procEventoNFe>"},
        {"resposta SOAP", teste::LerArquivo(amostras + "retcons_soap12_nfewizard_100.xml"),
         "o XML é uma resposta da SEFAZ <Envelope>"},
        {"protNFe solto", "<protNFe" + ns + "><infProt/></protNFe>", "resposta da SEFAZ <protNFe>"},
        {"outro documento", "<cteProc" + ns + "/>", "o elemento principal é <cteProc>"},
        {"evento danificado", "<procEventoNFe" + ns + "><evento>",
         "o XML é um evento <procEventoNFe>, não uma NF-e (e"},
        // What claims to be an NF-e is never left aside, damaged or empty.
        {"NFe danificada", "<NFe" + ns + "><infNFe Id=\"NFe1\">", ""},
        {"nfeProc sem NFe", "<nfeProc" + ns + "><protNFe/></nfeProc>", ""},
        {"enviNFe sem NFe", "<enviNFe" + ns + "><idLote>1</idLote></enviNFe>", ""},
        {"NF-e dentro de outro elemento", "<lote><NFe" + ns + "/></lote>", ""},
        {"envelope danificado", "<Envelope><Body><nfeDadosMsg><enviNFe" + ns + "><NFe>", ""},
        {"NF-e da amostra", teste::LerArquivo(teste::CaminhoAmostra()), ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string motivo = MotivoIgnorado(c.texto);
        if (*c.motivo)
            EXPECT_NE(motivo.find(c.motivo), std::string::npos) << motivo;
        else
            EXPECT_EQ(motivo, "");
    }
    // What the safe parse refuses is never left aside, whatever it claims: the road says why it fails.
    EXPECT_EQ(MotivoIgnorado("<!DOCTYPE NFe><NFe" + ns + "/>"), "");
    EXPECT_EQ(MotivoIgnorado("<!DOCTYPE r [<!ENTITY n \"<NFe/>\">]><r>&n;</r>"), "");
}

// A folder as ERPs leave it: an NF-e, an event, a SEFAZ answer and an empty file. The NF-e is protocoled,
// the others are "ignorado" with their reason (line, report, summary) and leave the exit status at 0,
// one at a time and several in flight; --estrito makes them failures again.
TEST_F(ProtocolarLote, ArquivosQueNaoSaoNFeSaoIgnorados) {
    const std::string lote = Dir() + "/erp";
    fs::create_directories(lote);
    const std::string amostras = std::string(SELONOTA_TEST_DATA_DIR) + "/samples/";
    const std::string nota = FBase + "/notas/nfe101.xml";
    const std::string chave = Entre(teste::LerArquivo(nota), "Id=\"NFe", "\"");
    fs::copy_file(nota, lote + "/a-nota.xml");
    fs::copy_file(amostras + "procevento_sc_cancel_brnfe.xml", lote + "/b-evento.xml");
    fs::copy_file(amostras + "retcons_soap12_nfewizard_100.xml", lote + "/c-resposta.xml");
    std::ofstream(lote + "/d-vazio.xml").flush();
    FSefaz->Cenarios({{chave, Autorizada(FChaves[chave])}});

    const struct {
        const char* nome;
        std::vector<std::string> extra;
        int saida;
        const char* situacao;
    } casos[] = {
        {"uma a uma", {"--paralelas", "1"}, 0, "ignorado"},
        {"várias em voo", {}, 0, "ignorado"},
        {"estrito", {"--estrito"}, 1, "falha"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::string> args = {"--xml", lote, "--relatorio", "rel.csv"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const int pedidos = FSefaz->Requisicoes();
        const int saida = Rodar(Comando(args) + " >saida.txt 2>erro.txt </dev/null");
        const std::string out = teste::LerArquivo(Dir() + "/saida.txt");
        EXPECT_EQ(saida, c.saida) << out << teste::LerArquivo(Dir() + "/erro.txt");
        const auto linhas = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
        ASSERT_EQ(linhas.size(), 5u) << out;
        EXPECT_EQ(linhas[1][1], chave);
        EXPECT_EQ(linhas[1][8], "protocolado");
        // Strict, the road's own message: the same reason, or the parser's for the empty file.
        const char* motivos[] = {"o XML é um evento <procEventoNFe>", "o XML é uma resposta da SEFAZ <Envelope>",
                                 c.saida == 0 ? "o arquivo está vazio" : "o arquivo não é um XML válido"};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& l = linhas[i + 2];
            ASSERT_EQ(l.size(), 9u);
            EXPECT_EQ(l[8], c.situacao) << l[0];
            EXPECT_EQ(l[2], "");
            EXPECT_EQ(l[5], "");
            EXPECT_NE(l[6].find(motivos[i]), std::string::npos) << l[6];
        }
        if (c.saida == 0) {
            EXPECT_NE(out.find(lote + "/b-evento.xml: ignorado: o XML é um evento <procEventoNFe>"), std::string::npos)
                << out;
            EXPECT_NE(out.find("1 protocolado(s), 0 com outro status, 0 com falha, 3 ignorado(s) (não são NF-e)."),
                      std::string::npos)
                << out;
            // Nothing left aside is ever sent; the NF-e, already filed, is not asked again.
            EXPECT_LE(FSefaz->Requisicoes() - pedidos, 1);
        } else {
            EXPECT_NE(out.find("1 protocolado(s), 0 com outro status, 3 com falha."), std::string::npos) << out;
        }
    }
}

namespace {

// The document element of a signed file, without its declaration.
std::string SemDeclaracao(const std::string& xml) {
    const auto p = xml.find("?>");
    return xml.rfind("<?xml", 0) == 0 && p != std::string::npos ? xml.substr(p + 2) : xml;
}

}  // namespace

// Each document of a file is its own row, consulted and filed on its own: the three NF-e of an enviNFe
// batch as ERPs keep it, and an NFe followed by an nfeProc. A single file keeps the window's road.
TEST_F(ProtocolarLote, CadaDocumentoDoArquivoEUmaLinha) {
    std::vector<std::string> chaves, nfe;
    std::map<std::string, std::string> cenarios;
    for (int i : {1, 2, 3, 4}) {
        const std::string xml = teste::LerArquivo(FBase + "/notas/nfe10" + std::to_string(i) + ".xml");
        chaves.push_back(Entre(xml, "Id=\"NFe", "\""));
        nfe.push_back(SemDeclaracao(xml));
        cenarios[chaves.back()] = Autorizada(FChaves[chaves.back()]);
    }
    FSefaz->Cenarios(cenarios);
    const std::string lote = Dir() + "/lote";
    fs::create_directories(lote);
    std::ofstream(lote + "/envi.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><enviNFe versao=\"4.00\" "
           "xmlns=\"http://www.portalfiscal.inf.br/nfe\"><idLote>000000000000001</idLote><indSinc>0</indSinc>"
        << nfe[0] << nfe[1] << "\n"
        << nfe[2] << "</enviNFe>\n";

    // A single file without a report: the first document decides, the log says how many there were.
    int pedidos = FSefaz->Requisicoes();
    EXPECT_EQ(Rodar(Comando({"--xml", lote + "/envi.xml"}) + " >saida.txt 2>erro.txt </dev/null"), 0)
        << teste::LerArquivo(Dir() + "/saida.txt") << teste::LerArquivo(Dir() + "/erro.txt");
    const std::string saida = teste::LerArquivo(Dir() + "/saida.txt");
    EXPECT_NE(saida.find("O XML informado tem 3 documentos NF-e: só o primeiro é consultado"), std::string::npos)
        << saida;
    EXPECT_NE(saida.find("CHAVE.....: " + chaves[0]), std::string::npos) << saida;
    EXPECT_EQ(FSefaz->Requisicoes() - pedidos, 1);
    ASSERT_EQ(Arquivados(Dir()).size(), 1u);
    const std::string proc1 = Arquivados(Dir()).front();
    fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO");

    // In a batch: three rows, three consultations, three nfeProc, each of its own NF-e.
    pedidos = FSefaz->Requisicoes();
    EXPECT_EQ(Rodar(Comando({"--xml", lote, "--relatorio", "rel.csv"}) + " >saida.txt 2>erro.txt </dev/null"), 0)
        << teste::LerArquivo(Dir() + "/saida.txt") << teste::LerArquivo(Dir() + "/erro.txt");
    EXPECT_EQ(FSefaz->Requisicoes() - pedidos, 3);
    auto linhas = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
    ASSERT_EQ(linhas.size(), 4u) << teste::LerArquivo(Dir() + "/rel.csv");
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& l = linhas[i + 1];
        ASSERT_EQ(l.size(), 9u);
        EXPECT_EQ(l[0], lote + "/envi.xml");
        EXPECT_EQ(l[1], chaves[i]);
        EXPECT_EQ(l[2], "100");
        EXPECT_EQ(l[7], std::to_string(i + 1));
        const std::string proc = teste::LerArquivo(l[5]);
        EXPECT_NE(proc.find(nfe[i]), std::string::npos) << "o nfeProc não traz os bytes da sua NF-e";
        EXPECT_NE(proc.find("<chNFe>" + chaves[i] + "</chNFe>"), std::string::npos);
    }
    EXPECT_EQ(Arquivados(Dir()).size(), 3u);
    EXPECT_NE(teste::LerArquivo(Dir() + "/saida.txt").find("envi.xml (documento 2 de 3): 100 - "), std::string::npos)
        << teste::LerArquivo(Dir() + "/saida.txt");

    // An NFe followed by an nfeProc (the one filed above for the first): two rows, the NFe consulted,
    // the nfeProc answered from the archive.
    fs::remove(lote + "/envi.xml");
    std::ofstream(lote + "/juntos.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" << nfe[3] << "\n"
        << teste::LerArquivo(proc1);
    pedidos = FSefaz->Requisicoes();
    EXPECT_EQ(Rodar(Comando({"--xml", lote, "--relatorio", "rel.csv"}) + " >saida.txt 2>erro.txt </dev/null"), 0)
        << teste::LerArquivo(Dir() + "/saida.txt") << teste::LerArquivo(Dir() + "/erro.txt");
    linhas = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
    ASSERT_EQ(linhas.size(), 3u) << teste::LerArquivo(Dir() + "/rel.csv");
    EXPECT_EQ(linhas[1][1], chaves[3]);
    EXPECT_EQ(linhas[2][1], chaves[0]);
    EXPECT_EQ(linhas[1][2], "100");
    EXPECT_EQ(linhas[2][2], "100");
    EXPECT_EQ(FSefaz->Requisicoes() - pedidos, 1);
    EXPECT_EQ(Arquivados(Dir()).size(), 4u);
}

// SIGTERM and SIGHUP end a batch as Ctrl+C does; SIGKILL cannot be caught, and the report it leaves
// still holds every row whose document had finished.
TEST_F(ProtocolarLote, SinaisDeixamORelatorio) {
    Cenarios27e3(0.3);
    for (const int sinal : {SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sinal);
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO");
        fs::remove(Dir() + "/rel.csv");
        // One at a time: the counts below are those of a single document in flight (several: below).
        const int rc = InterromperLote({"--forcar", "--paralelas", "1"}, 3, sinal);
        ASSERT_NE(rc, -1);

        const std::string saida = teste::LerArquivo(Dir() + "/saida.txt");
        std::size_t concluidos = 0;  // the documents whose line reached standard output
        for (const std::string& l : Linhas(saida)) concluidos += l.rfind("[", 0) == 0;
        const auto linhas = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
        ASSERT_GE(linhas.size(), 1u);
        EXPECT_EQ(linhas[0].size(), 9u);
        const std::size_t linhasRelatorio = linhas.size() - 1;
        std::size_t comNFeProc = 0;
        for (std::size_t i = 1; i < linhas.size(); ++i) {
            ASSERT_EQ(linhas[i].size(), 9u) << "linha cortada no relatório";
            if (!linhas[i][5].empty()) {
                ++comNFeProc;
                EXPECT_TRUE(fs::exists(linhas[i][5]));
            }
        }
        EXPECT_GE(linhasRelatorio, sinal == SIGKILL ? 2u : 3u);
        EXPECT_LT(linhasRelatorio, 30u);
        if (sinal == SIGKILL) {
            EXPECT_EQ(rc, 128 + SIGKILL);
            // Each row is appended before its document's line is printed; a document killed between
            // filing and its row is the only one without it.
            EXPECT_GE(linhasRelatorio, concluidos);
            EXPECT_LE(Arquivados(Dir()).size(), comNFeProc + 1);
        } else {
            EXPECT_EQ(rc, 1) << saida;
            EXPECT_EQ(linhasRelatorio, concluidos) << saida;
            EXPECT_EQ(Arquivados(Dir()).size(), comNFeProc);
            EXPECT_NE(
                saida.find(sinal == SIGTERM ? "Interrompido pelo sinal SIGTERM: " : "Interrompido pelo sinal SIGHUP: "),
                std::string::npos)
                << saida;
        }
    }
}

// A consultation the transport could not complete is asked twice more; an answer never is.
TEST_F(ProtocolarLote, FalhaDeTransporteTentadaDeNovo) {
    Cenarios27e3();
    const int portaFechada = PortaFechada();
    ASSERT_GT(portaFechada, 0);
    const std::string fechada = "https://localhost:" + std::to_string(portaFechada) + "/ws";

    const std::string umaNota = FBase + "/notas/nfe101.xml";
    const std::string chave = Entre(teste::LerArquivo(umaNota), "Id=\"NFe", "\"");
    const struct {
        const char* nome;
        std::string url, cenario;
        int saida;
        std::size_t novasTentativas;
        int pedidos;
    } casos[] = {
        {"porta fechada", fechada, "", 1, 2, 0},
        {"HTTP 500", FSefaz->Url(), "{\"type\": \"fault\", \"status\": 500}", 1, 0, 1},
        {"não consta", FSefaz->Url(), "{\"type\": \"not_found\"}", 3, 0, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ApontarPara(c.url);
        if (!c.cenario.empty()) FSefaz->Cenarios({{chave, c.cenario}});
        const int pedidosAntes = FSefaz->Requisicoes();
        const int status = Rodar(Comando({"--xml", umaNota}, "SELONOTA_PAUSA_NOVA_TENTATIVA_MS=10") +
                                 " >saida.txt 2>erro.txt </dev/null");
        const std::string saida = teste::LerArquivo(Dir() + "/saida.txt"),
                          erro = teste::LerArquivo(Dir() + "/erro.txt");
        EXPECT_EQ(status, c.saida) << saida << erro;
        std::size_t tentativas = 0;
        for (auto p = saida.find("nova tentativa em"); p != std::string::npos;
             p = saida.find("nova tentativa em", p + 1))
            ++tentativas;
        EXPECT_EQ(tentativas, c.novasTentativas) << saida;
        EXPECT_EQ(FSefaz->Requisicoes() - pedidosAntes, c.pedidos);
        if (c.novasTentativas) {
            EXPECT_NE(erro.find("Sem conexão com o servidor da SEFAZ"), std::string::npos) << erro;
        }
    }
}

// SEFAZ out of reach at first and back before the new tries are over: the document gets its protocol.
TEST_F(ProtocolarLote, NovaTentativaAlcancaASefazQueVoltou) {
    const int porta = PortaFechada();
    ASSERT_GT(porta, 0);
    ApontarPara("https://localhost:" + std::to_string(porta) + "/ws");
    const std::string umaNota = FBase + "/notas/nfe101.xml";
    const std::string chave = Entre(teste::LerArquivo(umaNota), "Id=\"NFe", "\"");

    const std::string cmd = "{ " + Comando({"--xml", umaNota}, "SELONOTA_PAUSA_NOVA_TENTATIVA_MS=2000") +
                            " >saida.txt 2>erro.txt </dev/null & wait $!; echo $? >rc.txt; }";
    std::thread t([&] { Rodar(cmd); });
    // The first try was refused; the service comes up on that port during the pause.
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (teste::LerArquivo(Dir() + "/saida.txt").find("nova tentativa") == std::string::npos &&
           std::chrono::steady_clock::now() < prazo)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        SefazLote tarde(FBase + "/tarde", FBase + "/pki", porta);
        tarde.Cenarios({{chave, Autorizada(FChaves[chave])}});
        t.join();
        EXPECT_EQ(tarde.Requisicoes(), 1);
    }
    const std::string saida = teste::LerArquivo(Dir() + "/saida.txt");
    EXPECT_EQ(std::atoi(teste::LerArquivo(Dir() + "/rc.txt").c_str()), 0)
        << saida << teste::LerArquivo(Dir() + "/erro.txt");
    EXPECT_NE(saida.find("XML Protocolado com sucesso"), std::string::npos) << saida;
    EXPECT_EQ(Arquivados(Dir()).size(), 1u);
}

// The server's CA in the system store (OpenSSL's default file, here moved by SSL_CERT_FILE) is
// trusted without any bundle of the program's: the process's own store holds the system's.
TEST_F(ProtocolarLote, ArmazemDoSistemaContinuaConfiavel) {
    Cenarios27e3();
    const std::string umaNota = FBase + "/notas/nfe101.xml";
    const struct {
        const char* nome;
        std::string env;
        int saida;
    } casos[] = {
        {"CA no arquivo do sistema", "SELONOTA_CA_BUNDLE= SSL_CERT_FILE=" + Ca(), 0},
        {"CA em lugar nenhum", "SELONOTA_CA_BUNDLE=", 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // --forcar: the first case files the key, and the journal would answer the second from the file.
        EXPECT_EQ(Rodar(Comando({"--xml", umaNota, "--forcar"}, c.env) + " >saida.txt 2>erro.txt </dev/null"), c.saida)
            << teste::LerArquivo(Dir() + "/saida.txt") << teste::LerArquivo(Dir() + "/erro.txt");
    }
}

namespace {

TCertificadoHandle LerCertificado(const std::string& pem, const std::string& chave) {
    TCertificadoHandle h;
    if (FILE* f = std::fopen(pem.c_str(), "r")) {
        h.certificado.reset(PEM_read_X509(f, nullptr, nullptr, nullptr), X509_free);
        std::fclose(f);
    }
    if (FILE* f = std::fopen(chave.c_str(), "r")) {
        h.chavePrivada.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
        std::fclose(f);
    }
    return h;
}

}  // namespace

// One process, two client certificates of the same CA: each keeps its own connection, and going
// back to the first uses the first's again.
TEST_F(ProtocolarLote, OutroCertificadoAbreOutraConexao) {
    const std::string pki = FBase + "/pki/", outro = FBase + "/outro";
    fs::create_directories(outro);
    const std::string openssl = "cd " + teste::Aspas(outro) + " && OPENSSL_CONF=/dev/null openssl ";
    ASSERT_EQ(std::system((openssl +
                           "req -newkey rsa:2048 -nodes -keyout cli.key -out cli.csr -subj "
                           "'/CN=OUTRA EMPRESA:11222333000181' >/dev/null 2>&1 && " +
                           "OPENSSL_CONF=/dev/null openssl x509 -req -in cli.csr -CA " + teste::Aspas(pki + "ca.pem") +
                           " -CAkey " + teste::Aspas(pki + "ca.key") + " -CAcreateserial -CAserial serial.srl " +
                           "-out cli.pem -days 2 >/dev/null 2>&1")
                              .c_str()),
              0);
    const TCertificadoHandle a = LerCertificado(pki + "cli.pem", pki + "cli.key");
    const TCertificadoHandle b = LerCertificado(outro + "/cli.pem", outro + "/cli.key");
    ASSERT_TRUE(a.Valido() && b.Valido());
    FSefaz->Cenarios({});

    const auto trocar = [&](const TCertificadoHandle& c) {
        TFiscalWinHTTPReqResp r;
        r.SetURL(FSefaz->Url());
        r.SetCABundle(Ca());
        r.SetCertContext(c);
        r.SetMimeType("application/soap+xml");
        std::string resp;
        r.Execute("<consSitNFe><chNFe>35260106916714000120550010000012451440396743</chNFe></consSitNFe>", resp);
        EXPECT_EQ(r.HttpResultCode(), 200);
        return FSefaz->Conexoes();
    };
    const int inicio = FSefaz->Conexoes();
    EXPECT_EQ(trocar(a) - inicio, 1);
    EXPECT_EQ(trocar(a) - inicio, 1);  // kept alive
    EXPECT_EQ(trocar(b) - inicio, 2);  // never the connection of a
    EXPECT_EQ(trocar(b) - inicio, 2);
    EXPECT_EQ(trocar(a) - inicio, 2);  // a's own again
}

// ---------------------------------------------------------------------------------------------
// The pieces of a run

TEST(Lote, ListarArquivosXml) {
    teste::PastaDeTrabalho pasta;
    const std::string d = pasta.Caminho().toStdString();
    fs::create_directories(d + "/notas/sub/mais");
    for (const char* f : {"notas/a.xml", "notas/B.XML", "notas/c.txt", "notas/xml", "notas/sub/d.xml",
                          "notas/sub/mais/e.Xml", "solta.dat"})
        std::ofstream(d + "/" + f) << "x";
    fs::create_directories(d + "/notas/pasta.xml");                     // a folder named like a file is not a file
    fs::create_directory_symlink(d + "/notas", d + "/notas/sub/laco");  // a loop is not followed
    const struct {
        const char* nome;
        std::vector<std::string> caminhos;
        bool recursivo;
        std::vector<std::string> esperado;
    } casos[] = {
        {"pasta", {d + "/notas"}, false, {"/notas/B.XML", "/notas/a.xml"}},
        {"recursivo",
         {d + "/notas"},
         true,
         {"/notas/B.XML", "/notas/a.xml", "/notas/sub/d.xml", "/notas/sub/mais/e.Xml"}},
        {"arquivo como dado, sem repetir",
         {d + "/solta.dat", d + "/notas", d + "/notas/./a.xml"},
         false,
         {"/notas/B.XML", "/notas/a.xml", "/solta.dat"}},
        {"relativo", {"notas/sub"}, false, {"/notas/sub/d.xml"}},
        {"pasta vazia de xml", {d + "/notas/pasta.xml"}, true, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::string> esperado;
        for (const auto& e : c.esperado) esperado.push_back(fs::weakly_canonical(d).string() + e);
        std::vector<std::string> obtido = ListarArquivosXml(c.caminhos, c.recursivo);
        for (auto& o : obtido)
            o = fs::weakly_canonical(fs::path(o).parent_path()).string() + "/" + fs::path(o).filename().string();
        EXPECT_EQ(obtido, esperado);
    }
    EXPECT_THROW(ListarArquivosXml({d + "/notas", d + "/nao-existe"}, false), EFiscalException);
    EXPECT_THROW(ListarArquivosXml({""}, false), EFiscalException);
}

TEST(Lote, RelatorioCsv) {
    teste::PastaDeTrabalho pasta;
    const std::string arq = pasta.Caminho().toStdString() + "/rel.csv";
    const struct {
        const char* nome;
        TResultadoLote r;
        std::string linha;
    } casos[] = {
        {"autorizada",
         {"/n/a.xml", "3526", 100, "Autorizado o uso da NF-e", "1352", "/arq/x-nfe.xml", ""},
         "/n/a.xml;3526;100;Autorizado o uso da NF-e;1352;/arq/x-nfe.xml;;;protocolado"},
        {"falha sem resposta", {"/n/b.xml", "", 0, "", "", "", "Sem conexão"}, "/n/b.xml;;;;;;Sem conexão;;falha"},
        {"segundo documento do arquivo",
         {"/n/l.xml", "3527", 100, "", "", "", "", "", 2, 3},
         "/n/l.xml;3527;100;;;;;2;protocolado"},
        {"ponto e vírgula e aspas",
         {"/n/c;d.xml", "", 217, "Rejeição: \"x\"", "", "", ""},
         "\"/n/c;d.xml\";;217;\"Rejeição: \"\"x\"\"\";;;;;outro status"},
        {"quebra de linha",
         {"/n/e.xml", "", 0, "", "", "", "linha 1\r\nlinha 2"},
         "/n/e.xml;;;;;;linha 1 - linha 2;;falha"},
        {"ignorado, o motivo na coluna do erro",
         {"/n/ev.xml", "", 0, "", "", "", "", "o XML é um evento <procEventoNFe>, não uma NF-e"},
         "/n/ev.xml;;;;;;o XML é um evento <procEventoNFe>, não uma NF-e;;ignorado"},
        {"controles de terminal e uma linha de sucesso falsa",
         {"/n/g\x1b]0;x\x07.xml", "", 217, "Rejeição\r\nXML Protocolado com sucesso ...\x1b[2J\xC2\x9B", "", "",
          "\xFF"},
         "\"/n/g ]0;x .xml\";;217;Rejeição - XML Protocolado com sucesso ... [2J;;;;;falha"},
        {"fórmula de planilha",
         {"/n/f.xml", "", 999, "=HYPERLINK(\"x\")", "", "", "+1"},
         "/n/f.xml;;999;\"'=HYPERLINK(\"\"x\"\")\";;;'+1;;falha"},
    };
    std::vector<TResultadoLote> todos;
    std::string esperado = "arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento;situacao\r\n";
    for (const auto& c : casos) {
        todos.push_back(c.r);
        esperado += c.linha + "\r\n";
    }
    GravarRelatorioCsv(arq, todos);
    EXPECT_EQ(teste::LerArquivo(arq), esperado);
    // Written whole or not at all: a folder that does not exist keeps nothing half-written.
    EXPECT_THROW(GravarRelatorioCsv(pasta.Caminho().toStdString() + "/nao/rel.csv", todos), EFiscalException);
    EXPECT_EQ(teste::LerArquivo(arq), esperado);
}

TEST(Lote, SaidaLote) {
    const TResultadoLote ok{"a", "k", 100, "", "", "", ""}, fora{"a", "k", 150, "", "", "", ""},
        outro{"a", "k", 217, "", "", "", ""}, falha{"a", "k", 0, "", "", "", "erro"},
        falhaComStatus{"a", "k", 100, "", "", "", "erro depois da resposta"},
        ignorado{"a", "", 0, "", "", "", "", "o arquivo está vazio"};
    const struct {
        const char* nome;
        std::vector<TResultadoLote> r;
        int saida;
    } casos[] = {
        {"nenhum", {}, 1},
        {"todos protocolados", {ok, fora}, 0},
        {"algum outro status", {ok, outro, ok}, 3},
        {"alguma falha", {ok, outro, falha}, 1},
        {"falha depois da resposta", {falhaComStatus}, 1},
        {"ignorados não contam", {ignorado, ok, ignorado}, 0},
        {"ignorado com outro status", {outro, ignorado}, 3},
        {"só ignorados: nenhum documento", {ignorado, ignorado}, 1},
    };
    for (const auto& c : casos) EXPECT_EQ(SaidaLote(c.r), c.saida) << c.nome;
}

namespace {

// What one batch run leaves: the report's rows, the documents' lines, the filed files with their bytes,
// the journal's rows of each key and the requests SEFAZ got for each key.
struct TRastroLote {
    std::vector<std::vector<std::string>> Relatorio;
    std::vector<std::string> Linhas;
    std::map<std::string, std::string> Arquivados;
    std::map<std::string, std::vector<std::string>> Diario;
    std::map<std::string, int> Pedidos;
    bool operator==(const TRastroLote&) const = default;
};

// The clock's part of a text (a guard's "até 14:05"), so two runs a minute apart compare alike.
std::string SemHorario(const std::string& texto) {
    static const std::regex kHorario("[0-9]{2}:[0-9]{2}(:[0-9]{2})?");
    return std::regex_replace(texto, kHorario, "hh:mm");
}

std::map<std::string, int> PedidosPorChave(const std::string& stats) {
    std::map<std::string, int> r;
    static const std::regex par("\"(\\d{44})\": (\\d+)");
    for (std::sregex_iterator it(stats.begin(), stats.end(), par), fim; it != fim; ++it)
        r[(*it)[1]] = std::stoi((*it)[2]);
    return r;
}

}  // namespace

// Several documents in flight give what one at a time gives: the same rows in the same order, the same
// lines, the same nfeProc bytes and journal rows; a key the folder holds twice is asked once, and its
// second document gets the filed answer, as one at a time.
TEST_F(ProtocolarLote, VariasEmVooDaoOMesmoQueUmaAUma) {
    Cenarios27e3(0.05);
    const std::string lote = Dir() + "/lote";
    fs::create_directories(lote);
    std::vector<std::string> notas;
    for (const auto& e : fs::directory_iterator(FBase + "/notas")) notas.push_back(e.path().string());
    std::sort(notas.begin(), notas.end());
    notas.resize(12);
    for (const std::string& n : notas) fs::copy_file(n, lote + "/" + fs::path(n).filename().string());
    // The same document again right after the first, so both are in flight together.
    fs::copy_file(notas[0], lote + "/" + fs::path(notas[0]).stem().string() + "b.xml");
    const std::string chaveDupla = Entre(teste::LerArquivo(notas[0]), "Id=\"NFe", "\"");

    const auto rodar = [&](const std::string& paralelas) {
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO");
        for (const char* sufixo : {"", "-wal", "-shm"}) fs::remove(TDiarioConsultas::CaminhoNaPasta(Dir()) + sufixo);
        const auto antes = PedidosPorChave(teste::LerArquivo(FBase + "/stats.json"));
        const int saida = Rodar(Comando({"--xml", lote, "--relatorio", "rel.csv", "--paralelas", paralelas}) +
                                " >saida.txt 2>erro.txt </dev/null");
        EXPECT_EQ(saida, 3) << teste::LerArquivo(Dir() + "/erro.txt");
        TRastroLote r;
        r.Relatorio = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
        for (auto& linha : r.Relatorio)
            for (std::string& campo : linha) campo = SemHorario(campo);
        for (const std::string& l : Linhas(teste::LerArquivo(Dir() + "/saida.txt")))
            if (l.rfind("[", 0) == 0) r.Linhas.push_back(SemHorario(l));
        for (const std::string& a : Arquivados(Dir())) r.Arquivados[a] = teste::LerArquivo(a);
        TDiarioConsultas diario(TDiarioConsultas::CaminhoNaPasta(Dir()), true);
        for (const std::string& n : notas) {
            const std::string chave = Entre(teste::LerArquivo(n), "Id=\"NFe", "\"");
            for (const TRegistroConsulta& c : diario.Recentes(chave, 10))
                r.Diario[chave].push_back(std::to_string(c.CStat) + ";" + c.XMotivo + ";" + c.Protocolo + ";" +
                                          c.NFeProc + ";" + (c.EmAndamento ? "reservada" : "respondida"));
        }
        for (const auto& [chave, n] : PedidosPorChave(teste::LerArquivo(FBase + "/stats.json")))
            if (const int d = n - (antes.count(chave) ? antes.at(chave) : 0)) r.Pedidos[chave] = d;
        return r;
    };
    const TRastroLote um = rodar("1");
    const TRastroLote quatro = rodar("4");

    ASSERT_EQ(um.Relatorio.size(), 14u);
    EXPECT_EQ(um.Relatorio[1][1], chaveDupla);
    EXPECT_EQ(um.Relatorio[2][1], chaveDupla);
    EXPECT_EQ(um.Linhas.size(), 13u);
    EXPECT_EQ(um.Arquivados.size(), 11u);  // the 10th document is not found
    EXPECT_EQ(um.Pedidos.size(), 12u);
    for (const auto& [chave, n] : quatro.Pedidos) EXPECT_EQ(n, 1) << chave << " perguntada mais de uma vez";
    EXPECT_EQ(quatro.Relatorio, um.Relatorio);
    EXPECT_EQ(quatro.Linhas, um.Linhas);
    EXPECT_EQ(quatro.Arquivados, um.Arquivados);
    EXPECT_EQ(quatro.Diario, um.Diario);
    EXPECT_EQ(quatro.Pedidos, um.Pedidos);
}

// While SEFAZ keeps every worker waiting, workers join up to --paralelas, each on its own kept-alive
// connection; the later connections resume the first one's TLS session instead of a whole handshake
// (the same client certificate, the same authorizer).
TEST_F(ProtocolarLote, QuandoASefazDemoraEntramTrabalhadoresQueRetomamASessao) {
    Cenarios27e3(0.2);
    const std::string lote = Dir() + "/lote";
    fs::create_directories(lote);
    std::vector<std::string> notas;
    for (const auto& e : fs::directory_iterator(FBase + "/notas")) notas.push_back(e.path().string());
    std::sort(notas.begin(), notas.end());
    notas.resize(9);
    for (const std::string& n : notas) fs::copy_file(n, lote + "/" + fs::path(n).filename().string());
    const int conexoesAntes = FSefaz->Conexoes(), retomadasAntes = FSefaz->Retomadas();
    const int saida = Rodar(Comando({"--xml", lote, "--relatorio", "rel.csv", "--forcar", "--paralelas", "3"}) +
                            " >saida.txt 2>erro.txt </dev/null");
    EXPECT_EQ(saida, 0) << teste::LerArquivo(Dir() + "/erro.txt");
    EXPECT_EQ(LerCsv(teste::LerArquivo(Dir() + "/rel.csv")).size(), 10u);
    EXPECT_EQ(FSefaz->Conexoes() - conexoesAntes, 3);
#if !defined(__SANITIZE_THREAD__)
    // A worker that joins while the first handshake is still going (a loaded machine) has nothing to
    // resume yet; the last one joins long after it.
    EXPECT_GE(FSefaz->Retomadas() - retomadasAntes, 1);
    EXPECT_LE(FSefaz->Retomadas() - retomadasAntes, 2);
#else
    (void)retomadasAntes;
#endif
}

// SIGTERM with several in flight: the documents in flight finish, are filed and get their rows and
// lines; nothing more is taken. Every request that reached SEFAZ has its row.
TEST_F(ProtocolarLote, SinalComVariasEmVooTerminaAsQueVoam) {
    Cenarios27e3(0.3);
    fs::remove(Dir() + "/rel.csv");
    const int pedidosAntes = FSefaz->Requisicoes();
    const int rc = InterromperLote({"--forcar", "--paralelas", "4"}, 5, SIGTERM);
    ASSERT_NE(rc, -1);

    const std::string saida = teste::LerArquivo(Dir() + "/saida.txt");
    EXPECT_EQ(rc, 1) << saida;
    EXPECT_NE(saida.find("Interrompido pelo sinal SIGTERM: "), std::string::npos) << saida;
    std::size_t concluidos = 0;
    for (const std::string& l : Linhas(saida)) concluidos += l.rfind("[", 0) == 0;
    const auto linhas = LerCsv(teste::LerArquivo(Dir() + "/rel.csv"));
    ASSERT_GE(linhas.size(), 6u);
    EXPECT_LT(linhas.size(), 31u);
    EXPECT_EQ(linhas.size() - 1, concluidos);
    std::size_t comNFeProc = 0;
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        ASSERT_EQ(linhas[i].size(), 9u);
        EXPECT_EQ(linhas[i][1], std::next(FChaves.begin(), static_cast<long>(i - 1))->first) << "fora de ordem";
        comNFeProc += !linhas[i][5].empty();
    }
    EXPECT_EQ(Arquivados(Dir()).size(), comNFeProc);
    EXPECT_EQ(static_cast<std::size_t>(FSefaz->Requisicoes() - pedidosAntes), linhas.size() - 1);
}
