// Several `selonota protocolar` at once on one program folder, as an office runs the window, a scheduled
// batch and a colleague's command: a failing run takes back only its own files, a key another process
// is asking is not asked again, and every request that reaches SEFAZ has its row in the journal. Then
// several program folders sharing one journal on the office's PostgreSQL.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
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
#include "apoio_protocolar.h"
#include "webservices/DiarioConsultas.h"

namespace fs = std::filesystem;

namespace {

using teste::Autorizada;
using teste::Entre;

const char* const kCnpj = teste::kCnpjPki;

class MuitosProcessos : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bool pki = false;
        FBase = teste::PastaComPki("selonota_muitos_", pki);
        if (!pki) return;
        Cenarios({});
        FPorta = teste::IniciarSimulador(FBase + "/pki", FBase + "/cenarios.json", FBase + "/stats.json", 0, FPid);
        FazerDocumentos(kNotas);
    }
    static void TearDownTestSuite() {
        teste::PararSimulador(FPid);
        if (!FBase.empty()) fs::remove_all(FBase);
    }
    static constexpr std::size_t kNotas = 18;

    void SetUp() override {
        if (FPorta <= 0) GTEST_SKIP() << "PKI de teste ou simulador não disponível";
        ASSERT_EQ(FNotas.size(), kNotas) << "documentos de teste não assinados";
        PrepararPasta(Dir());
    }
    // A program folder whose consultations go to the simulator, with the company's certificate.
    static void PrepararPasta(const std::string& dir) {
        teste::PrepararPastaPrograma(QString::fromStdString(dir));
        const std::string ini = dir + "/FiscalNFeServicos.ini";
        std::string texto = teste::LerArquivo(ini), saida;
        std::istringstream in(texto);
        for (std::string l; std::getline(in, l);)
            saida += (l.rfind("NfeConsultaProtocolo_4.00=", 0) == 0
                          ? "NfeConsultaProtocolo_4.00=https://localhost:" + std::to_string(FPorta) +
                                "/ws/NFeConsultaProtocolo4.asmx"
                          : l) +
                     "\n";
        std::ofstream(ini, std::ios::binary) << saida;
        fs::copy_file(FBase + "/pki/cli-legacy.p12", dir + "/empresa.pfx");
    }

    // The scenario table, one entry per key; the simulator reads it again when it changes.
    static void Cenarios(const std::map<std::string, std::string>& porChave) {
        teste::GravarCenarios(FBase + "/cenarios.json", porChave);
    }
    // Every key authorized, after `atraso` seconds.
    static void TodasAutorizadas(double atraso) {
        std::map<std::string, std::string> c;
        for (const auto& n : FNotas) c[n.Chave] = Autorizada(n.Digest, atraso);
        Cenarios(c);
    }
    // Requests that reached the simulator, per key and in all ("" ).
    static std::map<std::string, int> Pedidos() {
        std::map<std::string, int> r;
        const std::string s = teste::LerArquivo(FBase + "/stats.json");
        const std::string chaves = Entre(s, "\"keys\": {", "}");
        static const std::regex kPar("\"([0-9-]+)\": ([0-9]+)");
        for (std::sregex_iterator it(chaves.begin(), chaves.end(), kPar), fim; it != fim; ++it)
            r[(*it)[1]] = std::stoi((*it)[2]);
        r[""] = std::atoi(Entre(s, "\"requests\": ", "}").c_str());
        return r;
    }

    // `selonota protocolar` over `xmls` in the program folder, as a shell command that writes its output
    // to `nome`.saida/.erro.
    std::string Comando(const std::vector<std::string>& xmls, const std::string& nome, const std::string& env = "",
                        const std::string& opcoes = "") const {
        std::string cmd = "cd " + teste::Aspas(Dir()) + " && env SELONOTA_SENHA=" + teste::kSenhaPfx +
                          " SELONOTA_CA_BUNDLE=" + teste::Aspas(FBase + "/pki/ca.pem") +
                          " SELONOTA_PAUSA_NOVA_TENTATIVA_MS=0 " + env + " " +
                          teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") +
                          " protocolar --pfx empresa.pfx --documento NF-e";
        for (const auto& x : xmls) cmd += " --xml " + teste::Aspas(x);
        return cmd + " " + opcoes + " >" + nome + ".saida 2>" + nome + ".erro </dev/null";
    }
    static int Status(int s) { return WIFEXITED(s) ? WEXITSTATUS(s) : -1; }
    // Runs the commands at once and returns their exit statuses.
    static std::vector<int> Juntos(const std::vector<std::string>& comandos) {
        std::vector<int> r(comandos.size(), -1);
        std::vector<std::thread> t;
        for (std::size_t i = 0; i < comandos.size(); ++i)
            t.emplace_back([&, i] { r[i] = Status(std::system(comandos[i].c_str())); });
        for (auto& x : t) x.join();
        return r;
    }
    std::string Saida(const std::string& nome) const {
        return teste::LerArquivo(Dir() + "/" + nome + ".saida") + teste::LerArquivo(Dir() + "/" + nome + ".erro");
    }
    std::string Arquivado(const std::string& chave) const {
        return Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/" + kCnpj + "/NFe/202601/NFe/" + chave + "-nfe.xml";
    }
    std::string Dir() const { return pasta.Caminho().toStdString(); }

    struct TNota {
        std::string Arquivo, Chave, Digest;
    };

    teste::PastaDeTrabalho pasta;
    static inline std::string FBase;
    static inline int FPid = -1, FPorta = 0;
    static inline std::vector<TNota> FNotas;

private:
    // `n` copies of the sample for the test certificate's company, each with its own key, signed by
    // `selonota assinar`.
    // The documents in key order, which is their number's: nfe101.xml, nfe102.xml ...
    static void FazerDocumentos(int n) {
        int i = 100;
        for (const auto& [chave, digest] : teste::FazerDocumentos(FBase + "/notas", n, FBase + "/pki/cli-legacy.p12"))
            FNotas.push_back({FBase + "/notas/nfe" + std::to_string(++i) + ".xml", chave, digest});
    }
};

}  // namespace

// A run that fails while a batch files documents in the same program folder leaves every nfeProc the
// batch filed: it takes back only what it wrote itself (here nothing).
TEST_F(MuitosProcessos, AFailingRunBesideABatchLeavesWhatTheBatchFiled) {
    std::map<std::string, std::string> c;
    const TNota& falha = FNotas[0];
    c[falha.Chave] = "{\"type\": \"fault\", \"status\": 500, \"delay\": 2.5}";
    std::vector<std::string> lote;
    for (std::size_t i = 1; i <= 8; ++i) {
        c[FNotas[i].Chave] = Autorizada(FNotas[i].Digest, 0.1);
        lote.push_back(FNotas[i].Arquivo);
    }
    Cenarios(c);
    std::vector<int> r(2, -1);
    std::thread falhando([&] { r[0] = Status(std::system(Comando({falha.Arquivo}, "falha").c_str())); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r[1] = Status(std::system(Comando(lote, "lote").c_str()));
    falhando.join();

    EXPECT_EQ(r[0], 1) << Saida("falha");
    EXPECT_NE(Saida("falha").find("O servidor da SEFAZ falhou ao responder (HTTP 500)"), std::string::npos)
        << Saida("falha");
    EXPECT_EQ(r[1], 0) << Saida("lote");
    for (std::size_t i = 1; i <= 8; ++i)
        EXPECT_NE(teste::LerArquivo(Arquivado(FNotas[i].Chave)).find("<nfeProc"), std::string::npos) << i;
    EXPECT_FALSE(fs::exists(Arquivado(falha.Chave)));
}

// Two, then eight processes over overlapping lists of the same documents: each key reaches SEFAZ once,
// the others wait for its answer and take the filed nfeProc; every process ends well.
TEST_F(MuitosProcessos, ProcessesAtOnceAskEachKeyOnce) {
    TodasAutorizadas(0.3);
    const struct {
        const char* caso;
        std::size_t processos, primeira, quantas;
    } casos[] = {{"two", 2, 2, 6}, {"eight", 8, 8, 6}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const auto antes = Pedidos();
        std::vector<std::string> comandos;
        for (std::size_t p = 0; p < c.processos; ++p) {
            // Each takes the documents from its own starting point, so every pair of lists overlaps.
            std::vector<std::string> xmls;
            for (std::size_t k = 0; k < c.quantas; ++k)
                xmls.push_back(FNotas[c.primeira + (p + k) % c.quantas].Arquivo);
            comandos.push_back(Comando(xmls, std::string("p").append(std::to_string(p))));
        }
        const std::vector<int> saidas = Juntos(comandos);
        for (std::size_t p = 0; p < saidas.size(); ++p)
            EXPECT_EQ(saidas[p], 0) << p << "\n" << Saida(std::string("p").append(std::to_string(p)));
        const auto depois = Pedidos();
        for (std::size_t k = 0; k < c.quantas; ++k) {
            const std::string& chave = FNotas[c.primeira + k].Chave;
            EXPECT_EQ(depois.count(chave) ? depois.at(chave) - (antes.count(chave) ? antes.at(chave) : 0) : 0, 1)
                << chave;
            EXPECT_NE(teste::LerArquivo(Arquivado(chave)).find("<nfeProc"), std::string::npos) << chave;
        }
    }
}

// A reservation that holds nothing up: its process died (a kill in the middle of a consultation), or it is
// older than the whole exchange's bound (the time limit, 5 s, plus 30 s) though its process runs. The key
// is asked, and the old row is closed as interrupted and still counts.
TEST_F(MuitosProcessos, AReservationNoLongerHeldIsNotWaitedFor) {
    const TNota& n = FNotas[13];
    Cenarios({{n.Chave, Autorizada(n.Digest)}});
    const struct {
        const char* caso;
        std::int64_t pid, haSegundos;
    } casos[] = {
        {"its process is gone (a pid past the kernel's limit)", 4194305, 0},
        {"older than its bound, its process alive (this test)", ::getpid(), 33},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        for (const char* nome : {"consultas.sqlite", "consultas.sqlite-wal", "consultas.sqlite-shm"})
            fs::remove(Dir() + "/" + nome);
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO");
        {
            selonota::TDiarioConsultas diario(selonota::TDiarioConsultas::CaminhoNaPasta(Dir()));
            selonota::TRegistroConsulta r;
            r.Chave = n.Chave;
            r.Autorizador = "localhost:" + std::to_string(FPorta);
            r.CNPJ = kCnpj;
            r.Quando = std::time(nullptr) - c.haSegundos;
            r.EmAndamento = true;
            r.Maquina = selonota::TDiarioConsultas::EstaMaquina();
            r.Pid = c.pid;
            diario.Inserir(r);
        }
        auto antes = Pedidos();
        EXPECT_EQ(Status(std::system(Comando({n.Arquivo}, "so").c_str())), 0) << Saida("so");
        EXPECT_EQ(Pedidos()[n.Chave] - antes[n.Chave], 1);
        selonota::TDiarioConsultas diario(selonota::TDiarioConsultas::CaminhoNaPasta(Dir()), true);
        const auto linhas = diario.Recentes(n.Chave, 10);
        ASSERT_EQ(linhas.size(), 2u);
        EXPECT_EQ(linhas[0].CStat, 100);
        EXPECT_FALSE(linhas[0].EmAndamento);
        EXPECT_FALSE(linhas[1].EmAndamento);
        EXPECT_NE(linhas[1].XMotivo.find("Interrompida"), std::string::npos) << linhas[1].XMotivo;
    }
}

// A SEFAZ whose front drops kept-alive connections unanswered: libcurl would send the request again by
// itself on a new connection, unseen. Every request that reaches it has its row in the journal, and each
// document is still filed.
TEST_F(MuitosProcessos, EveryRequestThatReachesSefazIsInTheJournal) {
    std::map<std::string, std::string> c;
    std::vector<std::string> xmls;
    for (std::size_t i = 9; i <= 12; ++i) {
        c[FNotas[i].Chave] = "{\"type\": \"drop_reused\", \"then\": " + Autorizada(FNotas[i].Digest) + "}";
        xmls.push_back(FNotas[i].Arquivo);
    }
    Cenarios(c);
    const auto antes = Pedidos();
    // One connection for the four (one in flight at a time), so each later document meets it reused.
    EXPECT_EQ(Status(std::system(Comando(xmls, "queda", "", "--paralelas 1").c_str())), 0) << Saida("queda");
    const auto depois = Pedidos();

    selonota::TDiarioConsultas diario(selonota::TDiarioConsultas::CaminhoNaPasta(Dir()), true);
    int pedidos = 0;
    for (std::size_t i = 9; i <= 12; ++i) {
        const std::string& chave = FNotas[i].Chave;
        const int daChave = depois.at(chave) - (antes.count(chave) ? antes.at(chave) : 0);
        pedidos += daChave;
        EXPECT_EQ(diario.Recentes(chave, 100).size(), static_cast<std::size_t>(daChave)) << chave;
        EXPECT_LE(daChave, 3) << chave;
        EXPECT_NE(teste::LerArquivo(Arquivado(chave)).find("<nfeProc"), std::string::npos) << chave;
    }
    // The first document opened the connection; each later one met it kept alive and dropped.
    EXPECT_EQ(pedidos, 1 + 2 * 3);
    EXPECT_EQ(depois.at("") - antes.at(""), pedidos);
}

namespace {

// consultas.ini of a program folder whose journal is the database `banco` on the test server, read with
// the password in `senha` (a file only its owner may read).
std::string IniDoBanco(const teste::Servidor& s, const std::string& banco, const std::string& senha,
                       const std::string& guarda = "") {
    return "[Guarda]\n" + guarda + "[Diario]\nBanco=postgresql://" + s.Usuario.toStdString() + "@" +
           s.Host.toStdString() + ":" + s.Porta.toStdString() + "/" + banco + "\nSenhaArquivo=" + senha + "\n";
}

void GravarSenha(const std::string& caminho, const std::string& senha, mode_t modo) {
    fs::remove(caminho);
    std::ofstream(caminho, std::ios::binary) << senha << "\n";
    ::chmod(caminho.c_str(), modo);
}

}  // namespace

// Two program folders, as on two workstations, whose consultas.ini point at one database: processes of
// both at once keep one per-key limit (3 here) and one 656 block, as if they were one folder; each lists
// the shared journal, and neither writes a journal file of its own.
TEST_F(MuitosProcessos, TwoProgramFoldersOnOneDatabaseKeepTheLimitAndThe656BlockTogether) {
    const teste::Servidor s = teste::ServidorPg();
    if (!s.Presente) GTEST_SKIP() << "sem SELONOTA_TEST_PG_* (source scripts/start-services.sh)";
    teste::BancoPg banco(s);
    const std::string outra = Dir() + "/estacao2", senha = Dir() + "/senha-pg";
    fs::create_directories(outra);
    PrepararPasta(outra);
    GravarSenha(senha, s.Senha.toStdString(), 0600);
    for (const std::string& d : {Dir(), outra})
        std::ofstream(d + "/consultas.ini") << IniDoBanco(s, banco.Nome(), senha, "ConsultasPorChave=3\n");
    const auto em = [&](const std::string& d) { return "SELONOTA_HOME=" + teste::Aspas(d); };

    // The per-key limit: six processes, three in each folder, ask a key SEFAZ does not know (so it may be
    // asked again); one at a time reaches it, the others wait for its answer.
    const TNota& n = FNotas[14];
    const TNota& bloqueada = FNotas[15];
    const TNota& depois = FNotas[16];
    Cenarios({{n.Chave, "{\"type\": \"not_found\", \"tpAmb\": 1, \"delay\": 0.3}"},
              {bloqueada.Chave, "{\"type\": \"consumo_indevido\", \"tpAmb\": 1, \"delay\": 0.5}"},
              {depois.Chave, Autorizada(depois.Digest)}});
    auto antes = Pedidos();
    std::vector<std::string> comandos;
    for (int p = 0; p < 6; ++p)
        comandos.push_back(
            Comando({n.Arquivo}, std::string("limite").append(std::to_string(p)), em(p % 2 ? outra : Dir())));
    const std::vector<int> saidas = Juntos(comandos);
    EXPECT_EQ(Pedidos()[n.Chave] - antes[n.Chave], 3);
    int respondidas = 0;
    for (int p = 0; p < 6; ++p) {
        const std::string saida = Saida(std::string("limite").append(std::to_string(p)));
        if (saidas[p] == 3) {
            ++respondidas;
            continue;
        }
        EXPECT_EQ(saidas[p], 1) << saida;
        EXPECT_NE(saida.find("já foi consultada 3 vezes nos últimos 60 minutos"), std::string::npos) << saida;
    }
    EXPECT_EQ(respondidas, 3);

    // The 656 block: a process in each folder asks the key SEFAZ answers 656 for; the second waits for the
    // first and is then refused, as is another key of the certificate asked afterwards from either folder.
    antes = Pedidos();
    const std::vector<int> bloqueio =
        Juntos({Comando({bloqueada.Arquivo}, "b0", em(Dir())), Comando({bloqueada.Arquivo}, "b1", em(outra))});
    EXPECT_EQ(std::min(bloqueio[0], bloqueio[1]), 1) << Saida("b0") << Saida("b1");
    EXPECT_EQ(std::max(bloqueio[0], bloqueio[1]), 3) << Saida("b0") << Saida("b1");
    for (const std::string& d : {Dir(), outra}) {
        EXPECT_EQ(Status(std::system(Comando({depois.Arquivo}, "depois", em(d)).c_str())), 1) << Saida("depois");
        EXPECT_NE(Saida("depois").find("respondeu 656 (consumo indevido) ao certificado do CNPJ " + std::string(kCnpj)),
                  std::string::npos)
            << Saida("depois");
    }
    EXPECT_EQ(Pedidos()[bloqueada.Chave] - antes[bloqueada.Chave], 1);
    EXPECT_EQ(Pedidos()[depois.Chave] - antes[depois.Chave], 0);

    // Either folder lists the one journal: the three questions of the first key, newest first.
    for (const std::string& d : {Dir(), outra}) {
        const std::string cmd = "cd " + teste::Aspas(d) + " && env " + em(d) + " " +
                                teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") + " consultas --chave " +
                                n.Chave + " >lista.txt 2>&1 </dev/null";
        EXPECT_EQ(Status(std::system(cmd.c_str())), 0) << teste::LerArquivo(d + "/lista.txt");
        const std::string lista = teste::LerArquivo(d + "/lista.txt");
        std::size_t linhas = 0;
        for (auto p = lista.find(n.Chave); p != std::string::npos; p = lista.find(n.Chave, p + 1)) ++linhas;
        EXPECT_EQ(linhas, 3u) << lista;
        EXPECT_NE(lista.find(" 217 "), std::string::npos) << lista;
        EXPECT_FALSE(fs::exists(d + "/consultas.sqlite")) << d;
    }
}

// A journal database the run cannot use stops it before anything goes to SEFAZ, with a message that says
// why (the server named, libpq's words after "Detalhe:"), and the folder's own file is not used instead.
TEST_F(MuitosProcessos, AJournalDatabaseThatCannotBeUsedSendsNothing) {
    teste::Servidor s = teste::ServidorPg();
    // Nothing here needs the server to answer: without one, a closed port stands in for it.
    const std::string fechada = [] {
        QTcpServer servidor;
        servidor.listen(QHostAddress::LocalHost, 0);
        return std::to_string(servidor.serverPort());
    }();
    if (!s.Presente) {
        s.Host = "127.0.0.1";
        s.Porta = QString::fromStdString(fechada);
        s.Usuario = "postgres";
        s.Senha = "sem-servidor";
    }
    teste::Servidor semServidor = s;
    semServidor.Porta = QString::fromStdString(fechada);
    const std::string senha = Dir() + "/senha-pg";
    const TNota& n = FNotas[17];
    Cenarios({{n.Chave, Autorizada(n.Digest)}});
    const struct {
        const char* caso;
        std::string ini;
        mode_t modo;
        std::string erro;
    } casos[] = {
        {"nothing listens on its port", IniDoBanco(semServidor, "selonota", senha), 0600,
         "Não foi possível conectar ao diário de consultas no PostgreSQL em 127.0.0.1:" + fechada +
             " (banco selonota): nada é enviado à SEFAZ sem o diário"},
        {"the password file may be read by the group", IniDoBanco(s, "selonota", senha), 0640,
         "O arquivo de senha do diário \"" + senha +
             "\" (SenhaArquivo= em consultas.ini) pode ser lido ou alterado "
             "por outros usuários (modo 0640)"},
        {"the password in the address", "[Diario]\nBanco=postgresql://postgres:segredo@127.0.0.1/selonota\n", 0600,
         "a senha não vai no consultas.ini"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        std::ofstream(Dir() + "/consultas.ini") << c.ini;
        GravarSenha(senha, s.Senha.toStdString(), c.modo);
        const auto antes = Pedidos();
        EXPECT_EQ(Status(std::system(Comando({n.Arquivo}, "sem").c_str())), 1) << Saida("sem");
        EXPECT_NE(Saida("sem").find(c.erro), std::string::npos) << Saida("sem");
        if (c.modo == 0600 && c.ini.find("SenhaArquivo") != std::string::npos) {
            EXPECT_NE(Saida("sem").find("\nDetalhe: "), std::string::npos) << Saida("sem");
        }
        EXPECT_EQ(Pedidos()[""] - antes.at(""), 0);
        EXPECT_FALSE(fs::exists(Dir() + "/consultas.sqlite"));
        EXPECT_FALSE(fs::exists(Arquivado(n.Chave)));
    }
}
