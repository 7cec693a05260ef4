// The consultation journal and its guard, on real SQLite files in a temporary folder and, when
// scripts/start-services.sh runs its server, in databases of their own on a real PostgreSQL: the guard's
// tests run against both.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "webservices/DiarioConsultas.h"

namespace fs = std::filesystem;
using selonota::EDiarioConsultas;
using selonota::TDecisaoGuarda;
using selonota::TDiarioConsultas;
using selonota::TLimitesGuarda;
using selonota::TLocalDiario;
using selonota::TRegistroConsulta;

namespace {

// Both keys have 44 digits and carry kCNPJ inside them. They differ only in the 34th digit and the
// last one, so the tests that use both show that rows are matched on the whole key.
const std::string kChave = "35260106916714000120550010000012451440396743";
const std::string kOutra = "35260106916714000120550010000012461440396748";
const std::string kSP = "nfe.fazenda.sp.gov.br:443";
const std::string kCNPJ = "06916714000120";
constexpr std::int64_t kAgora = 1'800'000'000;  // a fixed "now": the guard takes it as an argument

// Owns one temporary folder for as long as the object lives. Everything the tests write, from
// journals to INI and password files, goes inside it, so the destructor is the whole clean-up.
class Pasta {
public:
    Pasta() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char modelo[] = "/tmp/selonota_diario_XXXXXX";
        FCaminho = ::mkdtemp(modelo);
    }
    ~Pasta() { fs::remove_all(FCaminho); }
    // Without a name it gives the folder itself, with no trailing slash. Tests that compare paths
    // in messages rely on that exact spelling.
    std::string Caminho(const std::string& nome = {}) const { return nome.empty() ? FCaminho : FCaminho + "/" + nome; }
    void Gravar(const std::string& nome, const std::string& conteudo) const {
        // The temporary stream truncates an existing file and is flushed and closed at the end of
        // the statement, so the content is on disk when Gravar returns. An existing file keeps its
        // mode and owner.
        std::ofstream(Caminho(nome), std::ios::binary) << conteudo;
    }

private:
    std::string FCaminho;
};

// Returns the raw bytes of the file, read in binary mode, so that two calls can be compared to
// prove that nothing in between changed it.
std::string Ler(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds a row by its age instead of its time: haSegundos is taken from kAgora, so 3000 means
// fifty minutes earlier and a negative age puts the row in the future. A cStat of 0 stands for a
// question that got no answer.
TRegistroConsulta Linha(const std::string& chave, std::int64_t haSegundos, int cStat, const std::string& nfeProc = "",
                        const std::string& autorizador = kSP, const std::string& cnpj = kCNPJ) {
    TRegistroConsulta r;
    r.Chave = chave;
    r.Autorizador = autorizador;
    r.CNPJ = cnpj;
    r.Quando = kAgora - haSegundos;
    r.CStat = cStat;
    r.NFeProc = nfeProc;
    return r;
}

// A reservation still open: `pid` on `maquina` (this host and boot when empty) asked `haSegundos` ago.
TRegistroConsulta Reserva(std::int64_t haSegundos, std::int64_t pid, const std::string& maquina = "",
                          const std::string& autorizador = kSP) {
    // A reservation is an ordinary unanswered row for kChave, with cStat 0, plus the mark and the
    // identity of the process that holds it.
    TRegistroConsulta r = Linha(kChave, haSegundos, 0, "", autorizador);
    r.EmAndamento = true;
    r.Pid = pid;
    r.Maquina = maquina.empty() ? TDiarioConsultas::EstaMaquina() : maquina;
    return r;
}

// A pid no process has: past the kernel's limit.
constexpr std::int64_t kPidAusente = 4194305;

// The test server of scripts/start-services.sh, when its variables are there.
struct ServidorPg {
    std::string Host, Porta, Usuario, Senha;
};
std::optional<ServidorPg> ServidorDeTeste() {
    const char* v[4] = {std::getenv("SELONOTA_TEST_PG_HOST"), std::getenv("SELONOTA_TEST_PG_PORT"),
                        std::getenv("SELONOTA_TEST_PG_USER"), std::getenv("SELONOTA_TEST_PG_PASSWORD")};
    // An empty variable counts as a missing one. Without all four there is no server, and the
    // callers then skip or narrow their tests instead of failing.
    for (const char* x : v)
        if (!x || !*x) return std::nullopt;
    return ServidorPg{v[0], v[1], v[2], v[3]};
}

// A TCP port on the loopback where nothing listens.
std::string PortaFechada() {
    // The address is bound with port 0, so the kernel picks a free port, and getsockname reads
    // back which one. The socket never listens and is closed at once, so a connection to that port
    // is refused.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return std::to_string(ntohs(a.sin_port));
}

// A database of its own on the test server, dropped afterwards, and the owner-only password file the
// journal reads it with.
class BancoPgTeste {
public:
    // The process id separates test programs running at the same time and the counter separates
    // objects within one program, so each object gets a database name of its own.
    explicit BancoPgTeste(const ServidorPg& s) : FServidor(s) {
        static int n = 0;
        FNome = "selonota_diario_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        // The statement goes through the postgres database because the new one does not exist yet.
        // The drop goes the same way, since PostgreSQL does not let a session drop the database it
        // is connected to.
        Executar("CREATE DATABASE " + FNome, "postgres");
        FSenha = FPasta.Caminho("senha");
        // The file is created with whatever mode the umask gives, so the chmod to 0600 must
        // follow: the journal refuses a password file that others may read.
        FPasta.Gravar("senha", s.Senha + "\n");
        ::chmod(FSenha.c_str(), 0600);
    }
    ~BancoPgTeste() {
        try {
            // FORCE ends sessions still connected to the database, which would otherwise make the
            // drop fail. An error here is swallowed because an exception leaving a destructor
            // would end the whole test program.
            Executar("DROP DATABASE IF EXISTS " + FNome + " WITH (FORCE)", "postgres");
        } catch (const std::exception&) {
        }
    }
    // A copy would drop the same database a second time, and would do so while the other object
    // was still using it.
    BancoPgTeste(const BancoPgTeste&) = delete;
    BancoPgTeste& operator=(const BancoPgTeste&) = delete;

    // The location carries the path of the password file and not the password, so a journal opened
    // from it also goes through the checks on that file.
    TLocalDiario Local() const {
        TLocalDiario l;
        l.Servidor = FServidor.Host;
        l.Porta = FServidor.Porta;
        l.Usuario = FServidor.Usuario;
        l.Banco = FNome;
        l.SenhaArquivo = FSenha;
        return l;
    }
    // Runs `sql` as the server's superuser, on this database unless told; the first value of its answer.
    std::string Executar(const std::string& sql, const std::string& banco = {}) const {
        // libpq reads the two arrays in parallel up to the null pointer, so names and values must
        // stay in the same order and both must end with nullptr.
        const char* nomes[] = {"host", "port", "user", "password", "dbname", nullptr};
        const std::string db = banco.empty() ? FNome : banco;
        const char* valores[] = {FServidor.Host.c_str(),
                                 FServidor.Porta.c_str(),
                                 FServidor.Usuario.c_str(),
                                 FServidor.Senha.c_str(),
                                 db.c_str(),
                                 nullptr};
        // The last argument, 0, makes libpq take the database name literally instead of expanding
        // it as a connection string. A failed connection needs no check here: PQexec then gives no
        // result, whose status reads as a fatal error, and the throw below reports it.
        PGconn* c = PQconnectdbParams(nomes, valores, 0);
        // Drops server notices, such as the one DROP TABLE IF EXISTS gives for a missing table,
        // which would otherwise be printed among the test output.
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        // A command that returns no rows gives an empty string. Values come in PostgreSQL's text
        // form, so a true boolean is "t".
        const std::string valor = st == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        // The message belongs to the connection, and the value above to the result, so both are
        // copied before PQclear and PQfinish release them. The error is thrown only after that, so
        // nothing leaks.
        const std::string erro = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) throw std::runtime_error(sql + ": " + erro);
        return valor;
    }

private:
    ServidorPg FServidor;
    std::string FNome, FSenha;
    // Members are built before the constructor's body runs, so the folder is already there when
    // the password is written into it.
    Pasta FPasta;
};

enum class TTipoBanco { SQLite, PostgreSQL };

// The guard's tests, once over each back end.
class GuardaNosDoisBancos : public ::testing::TestWithParam<TTipoBanco> {
protected:
    // For SQLite it returns with FPg still null, and Vazio uses that null pointer to tell which
    // back end it serves.
    void SetUp() override {
        if (GetParam() != TTipoBanco::PostgreSQL) return;
        const auto s = ServidorDeTeste();
        // Skipping inside SetUp also keeps the test's body from running, so the bodies never meet
        // a PostgreSQL parameter without a database.
        if (!s) GTEST_SKIP() << "sem SELONOTA_TEST_PG_* (source scripts/start-services.sh)";
        FPg = std::make_unique<BancoPgTeste>(*s);
    }
    // Where an empty journal will be: a new file, or the test's database without its tables.
    TLocalDiario Vazio() {
        if (!FPg) {
            TLocalDiario l;
            // Each call makes another folder, so a test that needs to open the same journal twice
            // must keep the location it got and not call Vazio again.
            l.Arquivo = FPastas.emplace_back().Caminho("consultas.sqlite");
            return l;
        }
        // PostgreSQL keeps one database for the whole test. Dropping both tables takes it back to
        // the state before first use, and the next writer makes them again.
        FPg->Executar("DROP TABLE IF EXISTS selonota_consultas, selonota_diario");
        return FPg->Local();
    }

    // A deque builds each Pasta in place and does not move it when more are added. A growing
    // vector would copy the elements and destroy the old ones, and each destroyed Pasta deletes
    // its folder while the journal in it is still needed.
    std::deque<Pasta> FPastas;
    std::unique_ptr<BancoPgTeste> FPg;
};

// Runs `corpo(p)` in `n` processes at once (p = 0 .. n-1) and waits for them all; each must end with
// 0. The body's own status is its exit status; a raised error is printed and ends it with 1.
void EmProcessos(int n, const std::function<int(int)>& corpo) {
    // The callers open their journals inside corpo and not before the call: neither a SQLite
    // handle nor a libpq connection may be carried across a fork.
    std::vector<pid_t> filhos;
    for (int p = 0; p < n; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reports through its exit status because an expectation that fails in it is
            // recorded in its own copy of the test state, which the parent never sees. It leaves
            // with _exit, which runs no destructors, so it does not delete the folder or drop the
            // database that the parent still uses.
            int saida = 0;
            try {
                saida = corpo(p);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
                saida = 1;
            }
            ::_exit(saida);
        }
        // Only the parent gets here. Every child is started before the first one is waited for,
        // which is what makes them overlap.
        filhos.push_back(pid);
    }
    for (pid_t pid : filhos) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal has no exit status, so WIFEXITED is tested first and such a
        // child counts as failed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(DiarioConsultas, GuardaNosDoisBancos,
                         ::testing::Values(TTipoBanco::SQLite, TTipoBanco::PostgreSQL),
                         [](const ::testing::TestParamInfo<TTipoBanco>& i) {
                             // The result becomes the last part of the test's name, where
                             // GoogleTest accepts only letters, digits and underscores.
                             return i.param == TTipoBanco::SQLite ? "SQLite" : "PostgreSQL";
                         });

// What the guard decides about consulting kChave at kSP with kCNPJ, given the rows already there.
TEST_P(GuardaNosDoisBancos, GuardDecidesFromTheRowsAlreadyThere) {
    std::vector<TRegistroConsulta> dezNaJanela;
    // The ages run from 3000 down to 2460 seconds, all within the hour. The oldest leaves the
    // window 600 seconds after kAgora, which is the end that the case using these rows expects.
    for (int i = 0; i < 10; ++i) dezNaJanela.push_back(Linha(kChave, 3000 - i * 60, 217));
    // At 3601 seconds this row is one second outside the hour. With the nine below, the key has
    // ten rows but only nine that count, so the consultation goes ahead.
    std::vector<TRegistroConsulta> noveNaJanelaEUmaAntiga = {Linha(kChave, 3601, 217)};
    for (int i = 0; i < 9; ++i) noveNaJanelaEUmaAntiga.push_back(Linha(kChave, 100 + i, 217));
    std::vector<TRegistroConsulta> dezSemResposta;
    for (int i = 0; i < 10; ++i) dezSemResposta.push_back(Linha(kChave, 60, 0));

    // padrao keeps the defaults of 10 consultations in 60 minutes and a 60-minute block. dois
    // lowers them to 2 in 5 minutes and a 10-minute block, so a case reaches the limit with two
    // rows and shows that the numbers come from the argument.
    TLimitesGuarda padrao, dois;
    dois.ConsultasPorChave = 2;
    dois.JanelaMinutos = 5;
    dois.BloqueioMinutos = 10;

    // Each case is a journal holding just its own rows, and one call to Reservar. Cases that
    // combine two reasons fix their order: a filed final answer is given before a 656 block or a
    // live reservation is considered.
    const struct {
        const char* caso;
        std::vector<TRegistroConsulta> linhas;
        TLimitesGuarda limites;
        // Forcing sets aside only the filed answer in these cases: the authorized and filed key is
        // asked again, while a 656 block or a live reservation still stops it.
        bool forcar;
        // What the callback answers when the guard asks whether the filed document still holds
        // this key. With false, a row that would give JaArquivada lets the consultation go.
        bool arquivoConfere;
        TDecisaoGuarda::TTipo esperado;
        // Written as the age of the deciding row plus the period that applies. Two rows aged 200
        // and 100 under a five-minute window give -200 + 300, so the key is free 100 seconds after
        // kAgora, when the older row leaves. A reservation made 5 seconds ago with a bound of 60
        // gives 55.
        std::int64_t ate;  // expected end, relative to kAgora (LimiteChave, Bloqueio656)
    } casos[] = {
        {"empty journal", {}, padrao, false, true, TDecisaoGuarda::Consultar, 0},
        {"ten in the window: refused until the oldest leaves it", dezNaJanela, padrao, false, true,
         TDecisaoGuarda::LimiteChave, -3000 + 3600},
        {"nine in the window and one older", noveNaJanelaEUmaAntiga, padrao, false, true, TDecisaoGuarda::Consultar, 0},
        {"rows from a clock set back later do not count",
         {Linha(kChave, -7200, 217), Linha(kChave, -7200, 217)},
         dois,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"questions without an answer count too", dezSemResposta, padrao, false, true, TDecisaoGuarda::LimiteChave,
         -60 + 3600},
        {"other keys do not count",
         {Linha(kOutra, 10, 217), Linha(kOutra, 20, 217)},
         dois,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"limits from the settings",
         {Linha(kChave, 200, 217), Linha(kChave, 100, 217)},
         dois,
         false,
         true,
         TDecisaoGuarda::LimiteChave,
         -200 + 300},
        {"656 for another key of the certificate, same authorizer",
         {Linha(kOutra, 600, 656)},
         padrao,
         false,
         true,
         TDecisaoGuarda::Bloqueio656,
         -600 + 3600},
        {"656 with another certificate",
         {Linha(kOutra, 600, 656, "", kSP, "11222333000181")},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"656 from another authorizer",
         {Linha(kOutra, 600, 656, "", "nfe.svrs.rs.gov.br:443")},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"656 from a clock set back later",
         {Linha(kOutra, -86400, 656)},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"656 an hour ago", {Linha(kOutra, 3600, 656)}, padrao, false, true, TDecisaoGuarda::Consultar, 0},
        {"656 and a shorter block",
         {Linha(kOutra, 500, 656)},
         dois,
         false,
         true,
         TDecisaoGuarda::Bloqueio656,
         -500 + 600},
        {"forcing does not lift the 656 block",
         {Linha(kOutra, 60, 656)},
         padrao,
         true,
         true,
         TDecisaoGuarda::Bloqueio656,
         -60 + 3600},
        {"authorized and filed",
         {Linha(kChave, 7200, 100, "/a/nfe.xml")},
         padrao,
         false,
         true,
         TDecisaoGuarda::JaArquivada,
         0},
        {"denied and filed",
         {Linha(kChave, 7200, 302, "/a/nfe.xml")},
         padrao,
         false,
         true,
         TDecisaoGuarda::JaArquivada,
         0},
        {"cancelled out of time and filed",
         {Linha(kChave, 7200, 155, "/a/nfe.xml")},
         padrao,
         false,
         true,
         TDecisaoGuarda::JaArquivada,
         0},
        {"filed but the file no longer holds it",
         {Linha(kChave, 7200, 100, "/a/nfe.xml")},
         padrao,
         false,
         false,
         TDecisaoGuarda::Consultar,
         0},
        {"authorized without a filed nfeProc",
         {Linha(kChave, 7200, 100)},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"authorized and filed, forced",
         {Linha(kChave, 7200, 100, "/a/nfe.xml")},
         padrao,
         true,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"the last answer is not final",
         {Linha(kChave, 7200, 100, "/a/nfe.xml"), Linha(kChave, 3700, 217)},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"a question without answer after the final one",
         {Linha(kChave, 7200, 100, "/a/nfe.xml"), Linha(kChave, 60, 0)},
         padrao,
         false,
         true,
         TDecisaoGuarda::JaArquivada,
         0},
        // Reservations (the default bound is 60 s); the parent process (the test runner) is alive.
        {"a live reservation of another process",
         {Reserva(5, ::getppid())},
         padrao,
         false,
         true,
         TDecisaoGuarda::EmAndamento,
         -5 + 60},
        {"forcing waits for it too",
         {Reserva(5, ::getppid())},
         padrao,
         true,
         true,
         TDecisaoGuarda::EmAndamento,
         -5 + 60},
        {"a reservation on another host or boot is taken as live",
         {Reserva(50, 1, "outra/boot")},
         padrao,
         false,
         true,
         TDecisaoGuarda::EmAndamento,
         -50 + 60},
        {"a reservation at another authorizer",
         {Reserva(5, ::getppid(), "", "nfe.svrs.rs.gov.br:443")},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"a reservation whose process is gone",
         {Reserva(5, kPidAusente)},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"a reservation older than its bound",
         {Reserva(61, ::getppid(), "outra/boot")},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"a pid that would name a process group",
         {Reserva(5, -1), Reserva(5, std::int64_t{1} << 32)},
         padrao,
         false,
         true,
         TDecisaoGuarda::Consultar,
         0},
        {"this process's own leftover", {Reserva(5, ::getpid())}, padrao, false, true, TDecisaoGuarda::Consultar, 0},
        {"a stale reservation still counts as a question",
         {Linha(kChave, 100, 217), Reserva(50, kPidAusente)},
         dois,
         false,
         true,
         TDecisaoGuarda::LimiteChave,
         -100 + 300},
        {"a filed answer comes before a reservation",
         {Linha(kChave, 7200, 100, "/a/nfe.xml"), Reserva(5, ::getppid())},
         padrao,
         false,
         true,
         TDecisaoGuarda::JaArquivada,
         0},
        {"filed answer wins over the 656 block",
         {Linha(kChave, 7200, 150, "/a/nfe.xml"), Linha(kOutra, 60, 656)},
         padrao,
         false,
         true,
         TDecisaoGuarda::JaArquivada,
         0},
    };
    // The reservation cases cover how a holder is judged alive. On this host its pid is looked up,
    // so -1 and 1 << 32 must not be taken for a process: to kill, -1 means every process, and the
    // other becomes 0, the caller's own group, when cut to 32 bits. On another host or boot a pid
    // says nothing here, so only the age counts: 50 seconds still holds and 61 does not.
    for (const auto& c : casos) {
        TDiarioConsultas diario(Vazio());
        // Inserir puts the row in as given, without asking the guard, which is how a case can
        // start from rows the guard would have refused.
        for (const auto& l : c.linhas) diario.Inserir(l);
        // Counted after the case's own rows are in, so that any difference found later comes from
        // Reservar alone. An empty key lists the rows of all keys.
        const auto antes = diario.Recentes("", 1000).size();
        int perguntas = 0;
        const TDecisaoGuarda d =
            diario.Reservar(kChave, kSP, kCNPJ, kAgora, c.limites, c.forcar, [&](const TRegistroConsulta& r) {
                ++perguntas;
                // The callback must be given the row that carries the filed path. A call for a row
                // with nothing filed would fail here.
                EXPECT_EQ(r.NFeProc, "/a/nfe.xml") << c.caso;
                return c.arquivoConfere;
            });
        EXPECT_EQ(d.Tipo, c.esperado) << c.caso;
        if (c.esperado == TDecisaoGuarda::LimiteChave || c.esperado == TDecisaoGuarda::Bloqueio656 ||
            c.esperado == TDecisaoGuarda::EmAndamento) {
            // Only these three refusals have an end. For the other outcomes the zero in the table
            // is a filler and is not compared.
            EXPECT_EQ(d.Ate, kAgora + c.ate) << c.caso;
        }
        if (c.esperado == TDecisaoGuarda::JaArquivada) {
            EXPECT_EQ(d.Anterior.NFeProc, "/a/nfe.xml") << c.caso;
        }
        if (c.forcar) {
            // A forced consultation does not use the filed answer, so it has no reason to have the
            // file checked.
            EXPECT_EQ(perguntas, 0) << c.caso;
        }
        // Only a consultation that goes takes a row, unanswered until Registrar.
        const auto linhas = diario.Recentes("", 1000);
        // A refusal must leave the number of rows unchanged. Otherwise each refused attempt would
        // count as a question and push the end of the limit further away.
        EXPECT_EQ(linhas.size(), antes + (c.esperado == TDecisaoGuarda::Consultar ? 1 : 0)) << c.caso;
        if (c.esperado == TDecisaoGuarda::Consultar) {
            // The new row is found by the id the decision returned, which is the same id Registrar
            // needs later to store the answer.
            const auto nova = std::find_if(linhas.begin(), linhas.end(), [&](const auto& r) { return r.Id == d.Id; });
            // This one is an assertion because the lines below dereference the iterator, which
            // must not be done with end().
            ASSERT_NE(nova, linhas.end()) << c.caso;
            EXPECT_EQ(nova->CStat, 0) << c.caso;
            EXPECT_EQ(nova->Quando, kAgora) << c.caso;
            EXPECT_TRUE(nova->EmAndamento) << c.caso;
            // The pid and the machine are what another process uses to tell a live reservation
            // from an abandoned one, so both must be those of the process that asked.
            EXPECT_EQ(nova->Pid, ::getpid()) << c.caso;
            EXPECT_EQ(nova->Maquina, TDiarioConsultas::EstaMaquina()) << c.caso;
        }
        // A reservation of a process that is gone is closed, saying so.
        for (const auto& r : linhas)
            if (r.Pid == kPidAusente) {
                // This holds for refusals too. In the case where a stale reservation still counts,
                // the result is LimiteChave, and the dead process's row must have been closed all
                // the same.
                EXPECT_FALSE(r.EmAndamento) << c.caso;
                EXPECT_NE(r.XMotivo.find("Interrompida"), std::string::npos) << c.caso;
            }
    }
}

// A journal of the first version (no reservations) is listed as it is by a reader, and a writer brings it
// up to date keeping its rows; an answer ends the reservation.
TEST(DiarioConsultas, AVersion1JournalIsReadAndBroughtUpToDate) {
    Pasta pasta;
    const std::string caminho = pasta.Caminho("consultas.sqlite");
    {
        // The old journal is made with plain SQLite calls because TDiarioConsultas would create
        // the current layout. The table has no columns for a reservation, and user_version = 1 is
        // what marks its age.
        sqlite3* db = nullptr;
        sqlite3_open(caminho.c_str(), &db);
        // The row repeats the values of kChave, kSP and kCNPJ as literals, so they must change
        // together. Its time is 1000 seconds before kAgora: inside the hour, but a single
        // question, so the guard still lets the next one go.
        sqlite3_exec(db,
                     "CREATE TABLE consultas (id INTEGER PRIMARY KEY, chave TEXT NOT NULL, autorizador TEXT NOT NULL,"
                     " cnpj TEXT NOT NULL, quando INTEGER NOT NULL, cstat INTEGER NOT NULL DEFAULT 0,"
                     " xmotivo TEXT NOT NULL DEFAULT '', protocolo TEXT NOT NULL DEFAULT '',"
                     " nfeproc TEXT NOT NULL DEFAULT '', recebimento REAL NOT NULL DEFAULT 0);"
                     "INSERT INTO consultas (chave, autorizador, cnpj, quando, cstat) VALUES "
                     "('35260106916714000120550010000012451440396743', 'nfe.fazenda.sp.gov.br:443', "
                     "'06916714000120', 1799999000, 217);"
                     "PRAGMA user_version = 1;",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const std::string antes = Ler(caminho);
    {
        // The second argument opens the journal for reading only. The inner block closes it before
        // the file's bytes are compared.
        TDiarioConsultas leitor(caminho, true);
        const auto linhas = leitor.Recentes("", 10);
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0].CStat, 217);
        // The old table has nothing about reservations, so its rows must read as finished and not
        // as in progress.
        EXPECT_FALSE(linhas[0].EmAndamento);
    }
    EXPECT_EQ(Ler(caminho), antes) << "a reader changes nothing";

    TDiarioConsultas diario(caminho);
    // No callback is given: the only row has no filed document, so there is nothing for the guard
    // to ask about.
    const TDecisaoGuarda d = diario.Reservar(kChave, kSP, kCNPJ, kAgora, TLimitesGuarda{}, false, {});
    ASSERT_EQ(d.Tipo, TDecisaoGuarda::Consultar);
    auto linhas = diario.Recentes(kChave, 10);
    // Two rows show that the old one survived the update. The newest comes first, so index 0 is
    // the new reservation and index 1 the 217 from version 1.
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_TRUE(linhas[0].EmAndamento);
    EXPECT_EQ(linhas[1].CStat, 217);
    // Fills in the row that Reservar took, found by its id, and adds none. The list below
    // therefore shows the same row, now closed and with its answer.
    diario.Registrar(d.Id, 100, "Autorizado", "135", "/a/nfe.xml", 0);
    linhas = diario.Recentes(kChave, 10);
    EXPECT_FALSE(linhas[0].EmAndamento);
    EXPECT_EQ(linhas[0].CStat, 100);
}

TEST_P(GuardaNosDoisBancos, RegistersTheAnswerAndListsNewestFirst) {
    // Kept in a variable because the journal is opened twice, and a second call to Vazio would
    // give an empty one.
    const TLocalDiario local = Vazio();
    {
        TDiarioConsultas diario(local);
        const TLimitesGuarda l;
        // Row a is still open when c asks about the same key at the same authorizer. It does not
        // hold c back because the reservation belongs to this very process.
        const auto a = diario.Reservar(kChave, kSP, kCNPJ, kAgora - 30, l, false, {});
        const auto b = diario.Reservar(kOutra, kSP, kCNPJ, kAgora - 20, l, false, {});
        const auto c = diario.Reservar(kChave, kSP, kCNPJ, kAgora - 10, l, false, {});
        diario.Registrar(a.Id, 217, "Rejeição: NF-e não consta na base de dados da SEFAZ", "", "", 0);
        // The answers are recorded only after all three reservations. Had the 656 been there
        // before c asked, the same certificate at the same authorizer would have been blocked.
        diario.Registrar(b.Id, 656, "Rejeição: Consumo Indevido", "", "", 0);
        diario.Registrar(c.Id, 100, "Autorizado o uso da NF-e", "135260000000042", "/x/nfe.xml", 46034.5);
    }
    // The answers survive closing and opening again.
    TDiarioConsultas diario(local);
    const auto todas = diario.Recentes("", 10);
    ASSERT_EQ(todas.size(), 3u);
    // The order follows the time of the question: c was asked 10 seconds before kAgora, b 20 and a
    // 30, so they come back as c, b, a.
    EXPECT_EQ(todas[0].CStat, 100);
    EXPECT_EQ(todas[0].Protocolo, "135260000000042");
    EXPECT_EQ(todas[0].NFeProc, "/x/nfe.xml");
    EXPECT_DOUBLE_EQ(todas[0].Recebimento, 46034.5);
    EXPECT_EQ(todas[1].CStat, 656);
    EXPECT_EQ(todas[2].XMotivo, "Rejeição: NF-e não consta na base de dados da SEFAZ");
    // The key has two rows, so a limit of 1 shows that the limit keeps the newest and drops the
    // older.
    const auto daChave = diario.Recentes(kChave, 1);
    ASSERT_EQ(daChave.size(), 1u);
    EXPECT_EQ(daChave[0].CStat, 100);
    EXPECT_EQ(diario.Recentes(kChave, 10).size(), 2u);
}

// Processes writing at once: each waits its turn, every row is kept, and the last place under the
// key's limit goes to exactly one of them.
// On PostgreSQL the processes also meet a database without tables: the first users create them together.
TEST_P(GuardaNosDoisBancos, ProcessesWritingAtOnceAllRecordAndShareTheLimit) {
    // The parent only settles where the journal is. Each process opens its own connection to it
    // after the fork.
    const TLocalDiario local = Vazio();
    constexpr int kProcessos = 4, kPorProcesso = 60;
    EmProcessos(kProcessos, [&](int p) {
        int saida = 0;
        TLimitesGuarda l;
        // The four processes make 240 attempts on the shared key and 25 may pass. An attempt that
        // read the count before another's insert was visible would let a 26th through.
        l.ConsultasPorChave = 25;
        TDiarioConsultas diario(local);
        for (int i = 0; i < kPorProcesso; ++i) {
            // Each process its own key (all recorded) and one key shared by all (25 at most).
            const std::string propria = kChave.substr(0, 40) + std::to_string(1000 + p);
            // The key is the first 40 digits of kChave plus a four-digit number for the process,
            // which keeps the length of 44. The limit of 100000 is far above the 60 questions
            // made, so any refusal here is an error.
            const auto d = diario.Reservar(propria, kSP, kCNPJ, kAgora, TLimitesGuarda{100000, 60, 60}, false, {});
            // The failure is kept in the exit status, where EmProcessos looks for it.
            if (d.Tipo != TDecisaoGuarda::Consultar) saida = 2;
            diario.Registrar(d.Id, 217, std::string("p").append(std::to_string(p)), "", "", 0);
            // Each at its own authorizer, so no reservation holds the others back: only the
            // decision's transaction keeps the 26th out.
            (void)diario.Reservar(kChave, "autorizador" + std::to_string(p) + ":443", kCNPJ, kAgora, l, false, {});
        }
        return saida;
    });
    TDiarioConsultas diario(local);
    // The reservations on the shared key are never answered. They count towards the limit all the
    // same, as questions without an answer.
    EXPECT_EQ(diario.Recentes(kChave, 1000).size(), 25u);
    const auto todas = diario.Recentes("", 100000);
    // 4 times 60 rows on the processes' own keys plus the 25 on the shared key make 265. Fewer
    // would mean a lost write, more a limit that was passed.
    EXPECT_EQ(todas.size(), static_cast<std::size_t>(kProcessos * kPorProcesso + 25));
    for (int p = 0; p < kProcessos; ++p) {
        const auto daChave = diario.Recentes(kChave.substr(0, 40) + std::to_string(1000 + p), 1000);
        EXPECT_EQ(daChave.size(), static_cast<std::size_t>(kPorProcesso)) << p;
        for (const auto& r : daChave) EXPECT_EQ(r.CStat, 217);
    }
}

// A file that is not a usable journal gives the user's message and is left exactly as it was.
TEST(DiarioConsultas, UnusableFileIsReportedAndKept) {
    // Makes a database without going through TDiarioConsultas, so a case can give it contents the
    // journal would never write.
    const auto sqlite = [](const std::string& caminho, const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(caminho.c_str(), &db);
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
    };
    const struct {
        const char* caso;
        // Puts the unusable thing at the path it is given. The test then opens a journal there and
        // expects this message in the refusal.
        std::function<void(const std::string&)> preparar;
        std::string mensagem;
    } casos[] = {
        {"not SQLite", [](const std::string& c) { std::ofstream(c, std::ios::binary) << std::string(8192, 'x'); },
         "está danificado ou não é um banco SQLite: renomeie-o ou mova-o para outra pasta (nada foi apagado)"},
        {"damaged header",
         [&](const std::string& c) {
             // A valid database is made first, then the first 15 bytes of its signature are
             // overwritten with a text of the same length. Opening for both reading and writing
             // does not truncate, so the rest of the file stays intact.
             sqlite(c, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
             std::fstream f(c, std::ios::binary | std::ios::in | std::ios::out);
             f.seekp(0);
             f << "SQLite format 9";
         },
         "está danificado ou não é um banco SQLite"},
        {"another program's database", [&](const std::string& c) { sqlite(c, "CREATE TABLE clientes(nome TEXT);"); },
         "é um banco SQLite, mas não é um diário de consultas do Selonota"},
        {"a newer journal", [&](const std::string& c) { sqlite(c, "CREATE TABLE x(y); PRAGMA user_version = 7;"); },
         "foi criado por uma versão mais nova do Selonota (diário versão 7)"},
        {"version 1 without its table", [&](const std::string& c) { sqlite(c, "PRAGMA user_version = 1;"); },
         "não pôde ser lido"},
        {"a folder in its place", [](const std::string& c) { fs::create_directories(c); }, "não pôde ser aberto"},
    };
    for (const auto& c : casos) {
        Pasta pasta;
        const std::string caminho = pasta.Caminho("consultas.sqlite");
        c.preparar(caminho);
        // The folder case has no bytes to compare, so its content is neither read before nor
        // checked after.
        const bool arquivo = fs::is_regular_file(caminho);
        const std::string antes = arquivo ? Ler(caminho) : "";
        try {
            // All the checks happen in the constructor, so a journal that cannot be used is
            // refused before any row is read or written.
            TDiarioConsultas diario(caminho);
            ADD_FAILURE() << c.caso << ": opened";
        } catch (const EDiarioConsultas& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(c.mensagem), std::string::npos) << c.caso << ": " << m;
            // The message must quote the full path, since the user is told to rename or move that
            // file.
            EXPECT_NE(m.find("\"" + caminho + "\""), std::string::npos) << c.caso << ": " << m;
        }
        if (arquivo) {
            EXPECT_EQ(Ler(caminho), antes) << c.caso;
        }
    }
}

TEST(DiarioConsultas, LimitsComeFromTheSettingsFile) {
    Pasta pasta;
    // The folder has no consultas.ini yet, so this reads the defaults: 10 consultations, 60
    // minutes, 60 minutes.
    TLimitesGuarda l = selonota::LerLimitesGuarda(pasta.Caminho());
    EXPECT_EQ(l.ConsultasPorChave, 10);
    EXPECT_EQ(l.JanelaMinutos, 60);
    EXPECT_EQ(l.BloqueioMinutos, 60);

    // One file covers several rules of the reader: CRLF line ends, a comment, section and key
    // names in any case and spaces around the value. The 1 under [Outra] must not be picked up,
    // and the window, which is not mentioned, keeps its default of 60.
    pasta.Gravar("consultas.ini",
                 "; limites\r\n[Outra]\r\nConsultasPorChave=1\r\n[guarda]\r\n"
                 " consultasporchave = 3 \r\nBloqueioMinutos=90\r\n");
    // The folder may be given with or without its trailing slash.
    l = selonota::LerLimitesGuarda(pasta.Caminho() + "/");
    EXPECT_EQ(l.ConsultasPorChave, 3);
    EXPECT_EQ(l.JanelaMinutos, 60);
    EXPECT_EQ(l.BloqueioMinutos, 90);

    // 0 and 100001 are the first values outside the range on either side. "10x" has a number
    // followed by rubbish, and the last value does not fit in 64 bits, so it must be refused and
    // not wrapped around or cut.
    for (const char* valor : {"0", "-1", "abc", "10x", "", "100001", "99999999999999999999"}) {
        pasta.Gravar("consultas.ini", std::string("[Guarda]\nJanelaMinutos=") + valor + "\n");
        try {
            selonota::LerLimitesGuarda(pasta.Caminho());
            ADD_FAILURE() << valor << " accepted";
        } catch (const EDiarioConsultas& e) {
            // The message repeats the value just as it was written, the empty one included, so the
            // user can find the line.
            EXPECT_NE(std::string(e.what()).find("[Guarda] JanelaMinutos=" + std::string(valor) +
                                                 ": use um número inteiro de 1 a 100000"),
                      std::string::npos)
                << e.what();
        }
    }
}

// Times are shown in local time, and "from" never names a minute that is still refused.
TEST(DiarioConsultas, MessagesSayUntilWhenInLocalTime) {
    const char* tzAntes = std::getenv("TZ");
    // Copied now because the setenv that follows may invalidate the pointer getenv returned.
    const std::string tzGuardado = tzAntes ? tzAntes : "";
    ::setenv("TZ", "<-03>3", 1);  // São Paulo, without needing tzdata
    ::tzset();
    // 2027-01-15 13:20:00 UTC is 10:20 in São Paulo.
    constexpr std::int64_t t = 1'800'019'200;
    // In a POSIX zone the sign is counted westward, so "<-03>3" is three hours behind UTC and
    // 13:20 becomes 10:20.
    EXPECT_EQ(selonota::HoraLocal(t), "15/01/2027 10:20");
    // With true the time goes up to the next whole minute, because a message that says "from
    // 10:20" would be wrong at 10:20:01. A time already on the minute, as below, stays as it is.
    EXPECT_EQ(selonota::HoraLocal(t + 1, true), "15/01/2027 10:21");
    EXPECT_EQ(selonota::HoraLocal(t, true), "15/01/2027 10:20");

    TDecisaoGuarda limite;
    limite.Tipo = TDecisaoGuarda::LimiteChave;
    // Half a minute past 10:20, so the message has to say 10:21.
    limite.Ate = t + 30;
    EXPECT_EQ(
        selonota::MensagemGuarda(limite, kChave, TLimitesGuarda{}),
        "A chave " + kChave +
            " já foi consultada 10 vezes nos últimos 60 minutos: para não provocar o bloqueio "
            "da SEFAZ por consumo indevido (656), ela não foi consultada agora. Pode ser consultada de novo a partir "
            "de 15/01/2027 10:21.");
    TDecisaoGuarda bloqueio;
    bloqueio.Tipo = TDecisaoGuarda::Bloqueio656;
    bloqueio.Anterior = Linha(kOutra, 0, 656);
    // The message takes the authorizer, the certificate and the time from the earlier row. An hour
    // before t gives the 09:20 in the text, and the end, exactly t, is shown unrounded as 10:20.
    bloqueio.Anterior.Quando = t - 3600;
    bloqueio.Ate = t;
    EXPECT_EQ(selonota::MensagemGuarda(bloqueio, kChave, TLimitesGuarda{}),
              "A SEFAZ (" + kSP + ") respondeu 656 (consumo indevido) ao certificado do CNPJ " + kCNPJ +
                  " em 15/01/2027 09:20: nada é enviado a ela com este certificado até 15/01/2027 10:20. A chave " +
                  kChave + " não foi consultada.");
    TDecisaoGuarda andamento;
    andamento.Tipo = TDecisaoGuarda::EmAndamento;
    andamento.Anterior = Reserva(0, 4321);
    // A reservation's start is shown with its seconds, 10:19:55, since it lasts only a minute. Its
    // end, 10:20:55, is rounded up to 10:21 like the others.
    andamento.Anterior.Quando = t - 5;
    andamento.Ate = t + 55;
    EXPECT_EQ(selonota::MensagemGuarda(andamento, kChave, TLimitesGuarda{}),
              "A chave " + kChave +
                  " está sendo consultada agora pelo processo 4321 (desde 15/01/2027 10:19:55), que ainda não "
                  "registrou a resposta: para não perguntar duas vezes à SEFAZ, ela não foi consultada aqui. Tente "
                  "de novo depois de 15/01/2027 10:21.");
    // An empty TZ is not the same as an unset one, so a variable that was absent is removed again.
    // The tzset that follows makes the C library drop the zone used here for the tests that run
    // later.
    if (tzAntes)
        ::setenv("TZ", tzGuardado.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// consultas.ini [Diario] says where the journal is; an address that could reach anything but the named
// server and database, or a password in the INI, is refused naming the file.
TEST(DiarioConsultas, ConsultasIniSaysWhereTheJournalIs) {
    Pasta pasta;
    const std::string ini = pasta.Caminho("consultas.ini");
    // Without a settings file the journal is the SQLite file in the same folder.
    EXPECT_EQ(selonota::LocalDiario(pasta.Caminho()).Arquivo, pasta.Caminho("consultas.sqlite")) << "no file";

    // The accepted addresses also show what is filled in or kept: port 5432 when none is given,
    // brackets around an IPv6 address, and an empty user when the address names none. In the
    // refused rows the name and user are null and erro holds part of the message.
    const struct {
        const char* diario;  // the [Diario] section's lines
        const char* nome;    // TLocalDiario::Nome, or empty when refused
        const char* usuario;
        const char* erro;  // part of the refusal
    } casos[] = {
        {"", "", "", nullptr},
        {"Banco=\n", "", "", nullptr},
        {"banco = postgresql://selonota@db.escritorio.local:5433/fiscal",
         "PostgreSQL em db.escritorio.local:5433 (banco fiscal)", "selonota", nullptr},
        {"Banco=postgres://10.0.0.7/fiscal_2027", "PostgreSQL em 10.0.0.7:5432 (banco fiscal_2027)", "", nullptr},
        {"Banco=postgresql://u@[::1]:6000/d?sslmode=require", "PostgreSQL em [::1]:6000 (banco d)", "u", nullptr},
        {"Banco=postgresql://u@h/d\nSenhaArquivo=/etc/selonota/senha", "PostgreSQL em h:5432 (banco d)", "u", nullptr},
        {"Banco=mysql://u@h/d", nullptr, nullptr, "o endereço deve começar com postgresql://"},
        {"Banco=postgresql://u:segredo@h/d", nullptr, nullptr, "a senha não vai no consultas.ini"},
        {"Banco=postgresql://u@h", nullptr, nullptr, "falta o nome do banco"},
        {"Banco=postgresql://u@h/", nullptr, nullptr, "o nome do banco só pode ter"},
        {"Banco=postgresql://u@h:0/d", nullptr, nullptr, "servidor ou porta inválidos"},
        {"Banco=postgresql://u@h:65536/d", nullptr, nullptr, "servidor ou porta inválidos"},
        {"Banco=postgresql://u@h:54a/d", nullptr, nullptr, "servidor ou porta inválidos"},
        {"Banco=postgresql://u@-h/d", nullptr, nullptr, "servidor ou porta inválidos"},
        {"Banco=postgresql://u@h/d' host=evil", nullptr, nullptr, "o nome do banco só pode ter"},
        {"Banco=postgresql://u@h/a%20b", nullptr, nullptr, "o nome do banco só pode ter"},
        {"Banco=postgresql://u%40x@h/d", nullptr, nullptr, "o usuário só pode ter"},
        {"Banco=postgresql://u@h/d?host=/tmp", nullptr, nullptr, "a única opção aceita depois de '?' é sslmode="},
        {"Banco=postgresql://u@h/d\nSenha=segredo", nullptr, nullptr, "Chave desconhecida"},
        {"Banco=postgresql://u@h/d\nSenhaArquivo=senha.txt", nullptr, nullptr, "use o caminho completo"},
        {"SenhaArquivo=/etc/selonota/senha", nullptr, nullptr, "não vale sem Banco="},
    };
    for (const auto& c : casos) {
        // The file is written anew for each case. The [Guarda] section in front shows that reading
        // [Diario] is not disturbed by other sections.
        pasta.Gravar("consultas.ini", std::string("[Guarda]\nConsultasPorChave=3\n[Diario]\n") + c.diario + "\n");
        try {
            const TLocalDiario l = selonota::LocalDiario(pasta.Caminho());
            // Stops the test when an address that should be refused is accepted. The lines below
            // could not go on, since they dereference nome, which is null in those rows.
            ASSERT_EQ(c.erro, nullptr) << c.diario << ": accepted";
            // An empty name marks a section that is accepted but sets no database, which leaves
            // the journal in the folder's own SQLite file.
            if (*c.nome == 0) {
                EXPECT_EQ(l.Arquivo, pasta.Caminho("consultas.sqlite")) << c.diario;
                continue;
            }
            EXPECT_TRUE(l.EhPostgres()) << c.diario;
            EXPECT_EQ(l.Nome(), c.nome) << c.diario;
            EXPECT_EQ(l.Usuario, c.usuario) << c.diario;
        } catch (const EDiarioConsultas& e) {
            // An accepted case has a null erro, which must not reach find() below, so an
            // unexpected refusal ends the test here with its message.
            ASSERT_NE(c.erro, nullptr) << c.diario << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.erro), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("\"" + ini + "\""), std::string::npos) << e.what();
        }
    }
}

// Nothing is asked of a server the journal cannot use: the password file is refused before any
// connection, naming it; a server that cannot be reached or refuses the password is named (host:port,
// database) with libpq's words on a line of their own. Never the folder's own file instead.
TEST(DiarioConsultas, AnUnusablePostgresIsNamedAndNotReplaced) {
    const std::optional<ServidorPg> servidor = ServidorDeTeste();
    // The database exists only when there is a server. Without one, the cases that fail before or
    // at the connection still run.
    std::unique_ptr<BancoPgTeste> banco;
    if (servidor) banco = std::make_unique<BancoPgTeste>(*servidor);
    Pasta pasta;
    const struct {
        const char* caso;
        std::function<void(TLocalDiario&)> preparar;
        std::string erro;
        // Only the wrong password needs a server, since something must answer and refuse it.
        bool precisaDoServidor;
    } casos[] = {
        {"a closed port", [&](TLocalDiario& l) { l.Porta = PortaFechada(); },
         "Não foi possível conectar ao diário de consultas no PostgreSQL em 127.0.0.1:", false},
        {"a group-readable password file", [&](TLocalDiario& l) { ::chmod(l.SenhaArquivo.c_str(), 0640); },
         "pode ser lido ou alterado por outros usuários (modo 0640): deixe-o só para o dono", false},
        {"a password file others may read", [&](TLocalDiario& l) { ::chmod(l.SenhaArquivo.c_str(), 0604); },
         "(modo 0604)", false},
        {"a password file of another user",
         [&](TLocalDiario& l) {
             // Only root can give a file to another user. For anyone else the expected text of
             // this case is empty, and the loop skips it.
             if (::geteuid() == 0 && ::chown(l.SenhaArquivo.c_str(), 65534, 65534) != 0) l.SenhaArquivo.clear();
         },
         ::geteuid() == 0 ? "pertence a outro usuário" : "", false},
        {"no password file", [&](TLocalDiario& l) { l.SenhaArquivo += ".falta"; }, "não pôde ser lido", false},
        {"a folder", [&](TLocalDiario& l) { l.SenhaArquivo = pasta.Caminho(); }, "não é um arquivo comum", false},
        {"an empty first line",
         [&](TLocalDiario& l) {
             // The right place for the password is the first line only. A password on the second
             // line must not be used in its stead.
             pasta.Gravar("senha", "\nsegredo\n");
             ::chmod(l.SenhaArquivo.c_str(), 0600);
         },
         "não tem a senha na primeira linha", false},
        {"a wrong password",
         [&](TLocalDiario& l) {
             pasta.Gravar("senha", "errada\n");
             ::chmod(l.SenhaArquivo.c_str(), 0600);
         },
         "\nDetalhe: ", true},
    };
    for (const auto& c : casos) {
        if (c.erro.empty() || (c.precisaDoServidor && !banco)) continue;
        TLocalDiario l;
        // With a server, the case starts from a location that works and spoils one thing. Without
        // one, the port is closed, so a journal that connected before checking the password file
        // would report the connection and fail the test.
        if (banco) l = banco->Local();
        l.Servidor = "127.0.0.1";
        if (!banco) {
            l.Porta = PortaFechada();
            l.Banco = "selonota";
        }
        l.SenhaArquivo = pasta.Caminho("senha");
        // Writing to an existing file keeps its owner and mode, so what an earlier case did to it
        // would carry over. Removing it first gives each case a file of this user, set to 0600
        // below.
        fs::remove(l.SenhaArquivo);  // made again by this user
        pasta.Gravar("senha", (servidor ? servidor->Senha : std::string("x")) + "\n");
        ::chmod(l.SenhaArquivo.c_str(), 0600);
        // Runs last, so that what the case changes in the location or the file is not overwritten
        // by the set-up above.
        c.preparar(l);
        // A reader needs the same server and password as a writer, so both must be refused in the
        // same way.
        for (const bool leitura : {false, true}) {
            try {
                TDiarioConsultas diario(l, leitura);
                ADD_FAILURE() << c.caso << ": opened";
            } catch (const EDiarioConsultas& e) {
                const std::string m = e.what();
                EXPECT_NE(m.find(c.erro), std::string::npos) << c.caso << ": " << m;
                // There are two kinds of refusal: a failed connection names the server, port and
                // database and adds libpq's detail, while a bad password file is quoted by its
                // path.
                if (m.find("conectar") != std::string::npos) {
                    EXPECT_NE(m.find("PostgreSQL em 127.0.0.1:" + l.Porta + " (banco " + l.Banco + "):"),
                              std::string::npos)
                        << m;
                    EXPECT_NE(m.find("\nDetalhe: "), std::string::npos) << m;
                } else {
                    EXPECT_NE(m.find("\"" + l.SenhaArquivo + "\""), std::string::npos) << c.caso << ": " << m;
                }
            }
        }
        EXPECT_FALSE(fs::exists(pasta.Caminho("consultas.sqlite"))) << c.caso;
    }
}

// The tables are made on first use, once, even by many first users at once; a reader makes nothing; a
// journal of a newer version and tables of those names that are not a journal are refused and kept.
TEST(DiarioConsultas, PostgresTablesAreMadeOnceAndForeignOnesRefused) {
    const std::optional<ServidorPg> servidor = ServidorDeTeste();
    if (!servidor) GTEST_SKIP() << "sem SELONOTA_TEST_PG_* (source scripts/start-services.sh)";
    BancoPgTeste banco(*servidor);
    {
        // A reader of a database without tables sees an empty journal and not an error.
        TDiarioConsultas leitor(banco.Local(), true);
        EXPECT_TRUE(leitor.Recentes("", 10).empty());
    }
    // to_regclass gives null for a table that does not exist, where a plain reference to it would
    // be an error.
    EXPECT_EQ(banco.Executar("SELECT to_regclass('selonota_diario') IS NULL"), "t") << "a reader made the tables";

    // Six writers open the journal while it has no tables, so they compete to create them. One
    // that failed because another got there first would end with status 1.
    EmProcessos(6, [&](int p) {
        TDiarioConsultas diario(banco.Local());
        diario.Inserir(Linha(kChave, p, 217));
        return 0;
    });
    // One string checks two things: a single version row, although six processes may have tried to
    // add it, and version 2.
    EXPECT_EQ(banco.Executar("SELECT count(*) || ':' || min(versao) FROM selonota_diario"), "1:2");
    EXPECT_EQ(TDiarioConsultas(banco.Local(), true).Recentes(kChave, 100).size(), 6u);

    const struct {
        const char* caso;
        // Applied to a healthy journal that holds one row, so the refusal can only come from this
        // change.
        const char* sql;
        const char* erro;
    } casos[] = {
        {"a newer journal", "UPDATE selonota_diario SET versao = 7",
         "foi criado por uma versão mais nova do Selonota (diário versão 7)"},
        {"two version rows", "INSERT INTO selonota_diario VALUES (2), (2)", "não são de um diário de consultas"},
        {"another program's table of that name",
         "DROP TABLE selonota_diario, selonota_consultas; CREATE TABLE selonota_consultas (nome text)",
         "tem uma tabela selonota_consultas que não é de um diário"},
        {"tables of those names with other columns",
         "DROP TABLE selonota_consultas, selonota_diario; CREATE TABLE selonota_consultas (nome text);"
         "CREATE TABLE selonota_diario (versao integer); INSERT INTO selonota_diario VALUES (2)",
         "não são de um diário de consultas do Selonota"},
    };
    for (const auto& c : casos) {
        banco.Executar("DROP TABLE IF EXISTS selonota_consultas, selonota_diario");
        // The temporary journal makes both tables, writes a row and closes its connection at the
        // end of the statement, before the tables are altered.
        TDiarioConsultas(banco.Local()).Inserir(Linha(kChave, 0, 217));
        // Statements sent together in one call run as a single transaction, so a replacement of
        // both tables takes effect whole or not at all.
        banco.Executar(c.sql);
        for (const bool leitura : {false, true}) {
            // That case leaves no selonota_diario table, so only the writer, which would have to
            // make one beside the foreign table, is expected to refuse.
            if (leitura && std::string(c.caso) == "another program's table of that name") continue;
            try {
                TDiarioConsultas diario(banco.Local(), leitura);
                ADD_FAILURE() << c.caso << ": opened";
            } catch (const EDiarioConsultas& e) {
                EXPECT_NE(std::string(e.what()).find(c.erro), std::string::npos) << c.caso << ": " << e.what();
                EXPECT_NE(std::string(e.what()).find("PostgreSQL em "), std::string::npos) << e.what();
            }
        }
        // After both refusals the table of that name must still be there, whether it is a journal
        // or another program's.
        EXPECT_EQ(banco.Executar("SELECT to_regclass('selonota_consultas') IS NOT NULL"), "t") << c.caso;
    }
}
