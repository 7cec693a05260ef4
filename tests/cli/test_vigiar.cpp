// `selonota vigiar` as a service runs it: a folder an ERP drops files into, watched against a local SEFAZ of
// its own (counting the requests per key), stopped with SIGTERM and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

using teste::Entre;

// Polls `cond` every 50 ms for up to `segundos`; whether it came true.
bool Esperar(const std::function<bool()>& cond, int segundos = 60) {
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > prazo) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::vector<std::string> Nomes(const std::string& pasta) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec))
        if (e.is_regular_file()) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

class Vigiar : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bool pki = false;
        FBase = teste::PastaComPki("selonota_vigiar_", pki);
        if (!pki) return;
        teste::GravarCenarios(FBase + "/cenarios.json", {});
        FPorta = teste::IniciarSimulador(FBase + "/pki", FBase + "/cenarios.json", FBase + "/stats.json", 0, FPid);
        FChaves = teste::FazerDocumentos(FBase + "/notas", 6, FBase + "/pki/cli-legacy.p12");
        for (const auto& [chave, dig] : FChaves) FNotas.push_back(chave);
    }
    static void TearDownTestSuite() {
        teste::PararSimulador(FPid);
        if (!FBase.empty()) fs::remove_all(FBase);
    }
    void SetUp() override {
        if (FPorta <= 0) GTEST_SKIP() << "PKI de teste ou simulador não disponível";
        ASSERT_EQ(FChaves.size(), 6u) << "documentos de teste não assinados";
        teste::PrepararPastaPrograma(pasta.Caminho());
        const std::string ini = Dir() + "/FiscalNFeServicos.ini";
        std::string texto = teste::LerArquivo(ini), saida;
        std::istringstream in(texto);
        for (std::string l; std::getline(in, l);)
            saida += (l.rfind("NfeConsultaProtocolo_4.00=", 0) == 0
                          ? "NfeConsultaProtocolo_4.00=https://localhost:" + std::to_string(FPorta) +
                                "/ws/NFeConsultaProtocolo4.asmx"
                          : l) +
                     "\n";
        std::ofstream(ini, std::ios::binary) << saida;
        fs::copy_file(FBase + "/pki/cli-legacy.p12", Dir() + "/empresa.pfx");
        std::ofstream(Dir() + "/senha.txt") << teste::kSenhaPfx << "\n";
        fs::permissions(Dir() + "/senha.txt", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(Entrada());
    }
    void TearDown() override {
        if (FRodando) Parar();
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    std::string Entrada() const { return Dir() + "/entrada"; }
    std::string Saida() const { return Dir() + "/saida"; }
    // The file of the n-th document (from 1) and its key.
    static std::string Nota(int n) { return FBase + "/notas/nfe" + std::to_string(100 + n) + ".xml"; }
    static std::string Chave(int n) { return Entre(teste::LerArquivo(Nota(n)), "Id=\"NFe", "\""); }
    // Every key authorized, answered after `atraso` seconds.
    static void TodasAutorizadas(double atraso = 0) {
        std::map<std::string, std::string> c;
        for (const auto& [chave, dig] : FChaves) c[chave] = teste::Autorizada(dig, atraso);
        teste::GravarCenarios(FBase + "/cenarios.json", c);
    }
    // Requests that reached the simulator for each key.
    static std::map<std::string, int> Pedidos() {
        std::map<std::string, int> r;
        const std::string s = teste::LerArquivo(FBase + "/stats.json");
        const std::string chaves = Entre(s, "\"keys\": {", "}");
        static const std::regex kPar("\"([0-9]+)\": ([0-9]+)");
        for (std::sregex_iterator it(chaves.begin(), chaves.end(), kPar), fim; it != fim; ++it)
            r[(*it)[1]] = std::stoi((*it)[2]);
        return r;
    }
    std::string Comando(const std::string& extra = "") const {
        return "env -u SELONOTA_SENHA SELONOTA_CA_BUNDLE=" + teste::Aspas(FBase + "/pki/ca.pem") + " " +
               teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") + " vigiar " + teste::Aspas(Entrada()) +
               " --saida " + teste::Aspas(Saida()) + " --pfx empresa.pfx --senha-arquivo senha.txt " + extra;
    }
    // Runs `cmd` in the working folder; its exit status, or -1.
    int Rodar(const std::string& cmd) const {
        const int status = std::system(("cd " + teste::Aspas(Dir()) + " && " + cmd).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The watch in the background, until it says it is watching.
    void Iniciar() {
        fs::remove(Dir() + "/pid.txt");
        fs::remove(Dir() + "/rc.txt");
        const std::string cmd =
            "{ " + Comando() + " >>saida.txt 2>>erro.txt </dev/null & echo $! >pid.txt; wait $!; echo $? >rc.txt; }";
        FRodando = true;
        FFio = std::thread([this, cmd] { Rodar(cmd); });
        ASSERT_TRUE(Esperar([&] { return Contagem("Vigiando ") > FInicios; }, 30)) << Log();
        ++FInicios;
    }
    // SIGTERM, and its exit status.
    int Parar() {
        const int pid = std::atoi(teste::LerArquivo(Dir() + "/pid.txt").c_str());
        if (pid > 0) ::kill(pid, SIGTERM);
        FFio.join();
        FRodando = false;
        return std::atoi(teste::LerArquivo(Dir() + "/rc.txt").c_str());
    }
    std::size_t Contagem(const std::string& trecho) const {
        const std::string s = teste::LerArquivo(Dir() + "/saida.txt");
        std::size_t n = 0;
        for (auto p = s.find(trecho); p != std::string::npos; p = s.find(trecho, p + 1)) ++n;
        return n;
    }
    std::string Log() const {
        return teste::LerArquivo(Dir() + "/saida.txt") + "\n--- erro:\n" + teste::LerArquivo(Dir() + "/erro.txt");
    }
    bool TemProc(int n) const { return fs::exists(Saida() + "/" + Chave(n) + "-procNFe.xml"); }
    // Copies the n-th document into ENTRADA as `nome`, written in pieces under a hidden name and renamed
    // in, as ERPs and copiers do.
    void Soltar(int n, const std::string& nome) const {
        const std::string texto = teste::LerArquivo(Nota(n)), parcial = Entrada() + "/." + nome + ".parcial";
        {
            std::ofstream f(parcial, std::ios::binary);
            for (std::size_t p = 0; p < texto.size(); p += texto.size() / 3 + 1) {
                f << texto.substr(p, texto.size() / 3 + 1) << std::flush;
                std::this_thread::sleep_for(std::chrono::milliseconds(80));
            }
        }
        fs::rename(parcial, Entrada() + "/" + nome);
    }

    teste::PastaDeTrabalho pasta;
    std::thread FFio;
    bool FRodando = false;
    std::size_t FInicios = 0;
    static inline std::string FBase;
    static inline int FPid = -1, FPorta = 0;
    static inline std::map<std::string, std::string> FChaves;
    static inline std::vector<std::string> FNotas;
};

}  // namespace

// A file already there, one written in the folder and kept open, a burst written slowly and renamed in,
// an event, and the same note dropped again: each NF-e gives one nfeProc in SAIDA and goes to
// processados/ (a name taken there gets a suffix), the event goes to erros/ with its reason beside it,
// and no key is asked twice.
TEST_F(Vigiar, CadaArquivoDaUmNfeProcOuUmErro) {
    TodasAutorizadas();
    const auto antes = Pedidos();
    fs::copy_file(Nota(1), Entrada() + "/ja-estava.xml");
    ASSERT_NO_FATAL_FAILURE(Iniciar());
    ASSERT_TRUE(Esperar([&] { return TemProc(1); })) << Log();

    // A writer that keeps the file open: taken once it stops changing.
    {
        std::ofstream aberto(Entrada() + "/aberto.xml", std::ios::binary);
        aberto << teste::LerArquivo(Nota(2)) << std::flush;
        ASSERT_TRUE(Esperar([&] { return TemProc(2); })) << Log();
    }
    // A burst, with an event among the notes.
    std::vector<std::thread> rajada;
    for (int n : {3, 4, 5}) rajada.emplace_back([&, n] { Soltar(n, "rajada" + std::to_string(n) + ".xml"); });
    fs::copy_file(std::string(SELONOTA_TEST_DATA_DIR) + "/samples/procevento_sc_cancel_brnfe.xml",
                  Dir() + "/evento.tmp");
    fs::rename(Dir() + "/evento.tmp", Entrada() + "/evento.xml");
    for (auto& t : rajada) t.join();
    ASSERT_TRUE(Esperar([&] { return TemProc(3) && TemProc(4) && TemProc(5); })) << Log();
    ASSERT_TRUE(Esperar([&] { return fs::exists(Entrada() + "/erros/evento.xml.txt"); })) << Log();
    // The first note once more, under the same name: the journal answers, and processados/ keeps both.
    fs::copy_file(Nota(1), Dir() + "/de-novo.tmp");
    fs::rename(Dir() + "/de-novo.tmp", Entrada() + "/ja-estava.xml");
    ASSERT_TRUE(Esperar([&] { return fs::exists(Entrada() + "/processados/ja-estava-1.xml"); })) << Log();
    EXPECT_EQ(Parar(), 0) << Log();

    EXPECT_EQ(Nomes(Entrada()), std::vector<std::string>{}) << Log();
    EXPECT_EQ(Nomes(Entrada() + "/processados"),
              (std::vector<std::string>{"aberto.xml", "ja-estava-1.xml", "ja-estava.xml", "rajada3.xml", "rajada4.xml",
                                        "rajada5.xml"}));
    EXPECT_EQ(teste::LerArquivo(Entrada() + "/processados/rajada4.xml"), teste::LerArquivo(Nota(4)));
    EXPECT_EQ(Nomes(Entrada() + "/erros"), (std::vector<std::string>{"evento.xml", "evento.xml.txt"}));
    EXPECT_NE(teste::LerArquivo(Entrada() + "/erros/evento.xml.txt").find("o XML é um evento <procEventoNFe>"),
              std::string::npos);
    const auto depois = Pedidos();
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const std::string proc = teste::LerArquivo(Saida() + "/" + Chave(n) + "-procNFe.xml");
        EXPECT_NE(proc.find("<nfeProc"), std::string::npos);
        EXPECT_NE(proc.find("<nProt>135260000000042</nProt>"), std::string::npos);
        EXPECT_EQ(depois.count(Chave(n)) ? depois.at(Chave(n)) : 0,
                  (antes.count(Chave(n)) ? antes.at(Chave(n)) : 0) + 1);
    }
    // The running report: one row per document, the event's as "ignorado".
    const std::string rel = teste::LerArquivo(Saida() + "/relatorio-vigiar.csv");
    EXPECT_EQ(rel.rfind("arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento;situacao\r\n", 0), 0u) << rel;
    std::size_t linhas = 0, ignorados = 0;
    for (auto p = rel.find("\r\n"); p != std::string::npos; p = rel.find("\r\n", p + 1)) ++linhas;
    for (auto p = rel.find(";ignorado\r\n"); p != std::string::npos; p = rel.find(";ignorado\r\n", p + 1)) ++ignorados;
    EXPECT_EQ(linhas, 1u + 7u) << rel;
    EXPECT_EQ(ignorados, 1u) << rel;
}

// SIGTERM lets the document in flight finish and exits 0; what was not taken stays in ENTRADA, and the
// next start takes it: no key is ever asked twice, a note dropped again included.
TEST_F(Vigiar, ReinicioDepoisDeSigtermNaoConsultaDuasVezes) {
    TodasAutorizadas(0.7);
    const auto antes = Pedidos();
    for (int n = 1; n <= 4; ++n) fs::copy_file(Nota(n), Entrada() + "/n" + std::to_string(n) + ".xml");
    ASSERT_NO_FATAL_FAILURE(Iniciar());
    ASSERT_TRUE(Esperar([&] { return TemProc(1); })) << Log();
    EXPECT_EQ(Parar(), 0) << Log();
    EXPECT_NE(Log().find("Vigia encerrada pelo sinal SIGTERM"), std::string::npos) << Log();
    // Whatever was consulted was filed and moved; the rest waits where it was.
    std::size_t feitos = 0;
    for (int n = 1; n <= 4; ++n) {
        const bool proc = TemProc(n), movido = fs::exists(Entrada() + "/processados/n" + std::to_string(n) + ".xml");
        EXPECT_EQ(proc, movido) << n;
        EXPECT_EQ(fs::exists(Entrada() + "/n" + std::to_string(n) + ".xml"), !proc) << n;
        feitos += proc;
    }
    EXPECT_LT(feitos, 4u) << Log();

    fs::copy_file(Nota(1), Entrada() + "/outra-vez.xml");
    ASSERT_NO_FATAL_FAILURE(Iniciar());
    ASSERT_TRUE(Esperar([&] {
        return TemProc(2) && TemProc(3) && TemProc(4) && fs::exists(Entrada() + "/processados/outra-vez.xml");
    })) << Log();
    EXPECT_EQ(Parar(), 0) << Log();
    const auto depois = Pedidos();
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(depois.count(Chave(n)) ? depois.at(Chave(n)) : 0,
                  (antes.count(Chave(n)) ? antes.at(Chave(n)) : 0) + 1)
            << n;
    EXPECT_EQ(Nomes(Entrada()), std::vector<std::string>{});
}

// What stops the watch before it watches: a password file others can read, an output folder that is the
// watched one, a watched folder that does not exist. Nothing is asked and nothing is moved.
TEST_F(Vigiar, RecusasAntesDeComecar) {
    fs::copy_file(Nota(6), Entrada() + "/n6.xml");
    const auto antes = Pedidos();
    const struct {
        const char* nome;
        std::string preparo, comando, trecho;
    } casos[] = {
        {"senha legível por outros", "chmod 644 senha.txt", Comando(), "chmod 600"},
        {"saída é a entrada", "chmod 600 senha.txt", Comando() + " --saida " + teste::Aspas(Entrada()),
         "é a própria pasta vigiada"},
        {"entrada que não existe", "",
         "env SELONOTA_SENHA=x " + teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") +
             " vigiar nada --saida s --pfx empresa.pfx",
         "não existe"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (!c.preparo.empty()) Rodar(c.preparo);
        EXPECT_EQ(Rodar(c.comando + " >recusa.txt 2>&1 </dev/null"), 1) << teste::LerArquivo(Dir() + "/recusa.txt");
        EXPECT_NE(teste::LerArquivo(Dir() + "/recusa.txt").find(c.trecho), std::string::npos)
            << teste::LerArquivo(Dir() + "/recusa.txt");
    }
    EXPECT_EQ(Pedidos(), antes);
    EXPECT_EQ(Nomes(Entrada()), std::vector<std::string>{"n6.xml"});
    // A wrong command line is a usage error, as for every command.
    EXPECT_EQ(Rodar(Comando("--xml x.xml") + " >recusa.txt 2>&1 </dev/null"), 2);
    EXPECT_EQ(Rodar("env " + teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") +
                    " vigiar --pfx empresa.pfx >recusa.txt 2>&1 </dev/null"),
              2);
}
