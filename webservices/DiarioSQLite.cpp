// The journal in the program folder's SQLite file (WAL: readers never wait for the writer, writers take
// turns through the busy timeout).
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "webservices/DiarioBanco.h"

namespace selonota {

namespace {

// `caminho` for a "file:" URI: characters that would end or change the path are escaped.
std::string UriDeCaminho(const std::string& caminho) {
    std::string r;
    for (unsigned char c : caminho) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
            static const char* const kHex = "0123456789ABCDEF";
            r += '%';
            r += kHex[c >> 4];
            r += kHex[c & 15];
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

// The statements a connection runs for every consultation, prepared once and kept with it.
using TComandosGuardados = std::map<std::string, sqlite3_stmt*>;

// One prepared statement, finalized on every way out; or one of the connection's kept statements,
// reset and cleared on every way out (it holds no read transaction past its use).
class TComando {
public:
    TComando(sqlite3* banco, const char* sql) { FCodigo = sqlite3_prepare_v2(banco, sql, -1, &FStmt, nullptr); }
    TComando(sqlite3* banco, TComandosGuardados& guardados, const std::string& sql) : FGuardado(true) {
        const auto it = guardados.find(sql);
        if (it != guardados.end()) {
            FStmt = it->second;
            FCodigo = SQLITE_OK;
            return;
        }
        FCodigo = sqlite3_prepare_v2(banco, sql.c_str(), -1, &FStmt, nullptr);
        if (FCodigo == SQLITE_OK)
            guardados.emplace(sql, FStmt);
        else
            FGuardado = false;
    }
    ~TComando() {
        if (!FGuardado) {
            sqlite3_finalize(FStmt);
            return;
        }
        sqlite3_reset(FStmt);
        sqlite3_clear_bindings(FStmt);
    }
    TComando(const TComando&) = delete;
    TComando& operator=(const TComando&) = delete;
    int Codigo() const { return FCodigo; }
    void Texto(int i, const std::string& v) {
        sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void Inteiro(int i, std::int64_t v) { sqlite3_bind_int64(FStmt, i, v); }
    void Real(int i, double v) { sqlite3_bind_double(FStmt, i, v); }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Passo() { return FCodigo == SQLITE_OK ? sqlite3_step(FStmt) : FCodigo; }
    std::string ColTexto(int i) const {
        const unsigned char* t = sqlite3_column_text(FStmt, i);
        return t ? std::string(reinterpret_cast<const char*>(t),
                               static_cast<std::size_t>(sqlite3_column_bytes(FStmt, i)))
                 : std::string();
    }
    std::int64_t ColInteiro(int i) const { return sqlite3_column_int64(FStmt, i); }
    double ColReal(int i) const { return sqlite3_column_double(FStmt, i); }

private:
    sqlite3_stmt* FStmt = nullptr;
    int FCodigo;
    bool FGuardado = false;
};

const char* const kColunas =
    "id, chave, autorizador, cnpj, quando, cstat, xmotivo, protocolo, nfeproc, recebimento, andamento, pid, maquina";

TRegistroConsulta LerLinha(const TComando& c) {
    TRegistroConsulta r;
    r.Id = c.ColInteiro(0);
    r.Chave = c.ColTexto(1);
    r.Autorizador = c.ColTexto(2);
    r.CNPJ = c.ColTexto(3);
    r.Quando = c.ColInteiro(4);
    r.CStat = static_cast<int>(c.ColInteiro(5));
    r.XMotivo = c.ColTexto(6);
    r.Protocolo = c.ColTexto(7);
    r.NFeProc = c.ColTexto(8);
    r.Recebimento = c.ColReal(9);
    r.EmAndamento = c.ColInteiro(10) != 0;
    r.Pid = c.ColInteiro(11);
    r.Maquina = c.ColTexto(12);
    return r;
}

class TBancoSQLite : public IBancoDiario {
public:
    TBancoSQLite(const std::string& caminho, bool somenteLeitura);
    ~TBancoSQLite() override {
        for (auto& [sql, stmt] : FComandos) sqlite3_finalize(stmt);
        sqlite3_close(FBanco);
    }
    TBancoSQLite(const TBancoSQLite&) = delete;
    TBancoSQLite& operator=(const TBancoSQLite&) = delete;

    // SQLite has one writer at a time: the key needs no lock of its own.
    void Comecar(const std::string&) override { Executar("BEGIN IMMEDIATE"); }
    void Confirmar() override { Executar("COMMIT"); }
    void Desfazer() noexcept override { sqlite3_exec(FBanco, "ROLLBACK", nullptr, nullptr, nullptr); }
    std::optional<TRegistroConsulta> UltimaResposta(const std::string& chave) override;
    std::vector<TRegistroConsulta> ReservasAbertas(const std::string& chave) override;
    void FecharReserva(std::int64_t id, const std::string& xMotivo) override;
    std::optional<TRegistroConsulta> Ultimo656(const std::string& autorizador, const std::string& cnpj,
                                               std::int64_t depoisDe, std::int64_t ate) override;
    std::optional<std::int64_t> QuandoDaEnesima(const std::string& chave, std::int64_t depoisDe, std::int64_t ate,
                                                int n) override;
    std::int64_t Inserir(const TRegistroConsulta& r) override;
    void Registrar(std::int64_t id, int cStat, const std::string& xMotivo, const std::string& protocolo,
                   const std::string& nfeProc, double recebimento) override;
    std::vector<TRegistroConsulta> Recentes(const std::string& chave, int limite) override;

private:
    [[noreturn]] void Falhar(const std::string& oQue, int codigo) const;
    // The file could not be opened (`rc`): the handle goes, and the user reads why with SQLite's reason.
    [[noreturn]] void FalharAbertura(int rc);
    void AbrirParaLer();
    void CriarOuAtualizar();
    void PassarParaWal();
    void Executar(const char* sql);
    // The one row `c` yields, if any.
    std::optional<TRegistroConsulta> UmaLinha(TComando& c);

    std::string FCaminho;
    sqlite3* FBanco = nullptr;
    std::string FColunasLeitura;  // read-only on an older journal: its columns, the missing ones as constants
    TComandosGuardados FComandos;
};

}  // namespace

// Creates the table of a new journal, or brings a version-1 journal up to date, in one transaction with the
// check that another process did not do it meanwhile; a file with other tables is not a journal.
void TBancoSQLite::CriarOuAtualizar() {
    int rc = SQLITE_OK;
    Executar("BEGIN IMMEDIATE");
    try {
        // Another process may have created it meanwhile; and a file with other tables is not ours.
        std::int64_t atual = 0;
        {
            TComando v(FBanco, "PRAGMA user_version");
            if ((rc = v.Passo()) != SQLITE_ROW) Falhar("ler", rc);
            atual = v.ColInteiro(0);
        }
        if (atual == 0) {
            TComando t(FBanco, "SELECT count(*) FROM sqlite_master");
            if ((rc = t.Passo()) != SQLITE_ROW) Falhar("ler", rc);
            if (t.ColInteiro(0) != 0)
                throw EDiarioConsultas("O arquivo \"" + FCaminho +
                                       "\" é um banco SQLite, mas não é um diário de "
                                       "consultas do Selonota: renomeie-o ou mova-o para outra pasta (nada "
                                       "foi apagado) e um novo diário será criado.");
            Executar(
                "CREATE TABLE consultas ("
                " id INTEGER PRIMARY KEY,"
                " chave TEXT NOT NULL,"
                " autorizador TEXT NOT NULL,"
                " cnpj TEXT NOT NULL,"
                " quando INTEGER NOT NULL,"
                " cstat INTEGER NOT NULL DEFAULT 0,"
                " xmotivo TEXT NOT NULL DEFAULT '',"
                " protocolo TEXT NOT NULL DEFAULT '',"
                " nfeproc TEXT NOT NULL DEFAULT '',"
                " recebimento REAL NOT NULL DEFAULT 0,"
                " andamento INTEGER NOT NULL DEFAULT 0,"
                " pid INTEGER NOT NULL DEFAULT 0,"
                " maquina TEXT NOT NULL DEFAULT '')");
            Executar("CREATE INDEX consultas_chave ON consultas (chave, quando)");
            Executar("CREATE INDEX consultas_autorizador ON consultas (autorizador, cnpj, cstat, quando)");
        } else if (atual == 1) {
            // A version-1 journal must hold its table before it gets the reservation columns.
            {
                TComando teste(FBanco,
                               "SELECT id, chave, autorizador, cnpj, quando, cstat, xmotivo, protocolo, "
                               "nfeproc, recebimento FROM consultas LIMIT 1");
                rc = teste.Passo();
                if (rc != SQLITE_ROW && rc != SQLITE_DONE) Falhar("ler", rc);
            }
            Executar("ALTER TABLE consultas ADD COLUMN andamento INTEGER NOT NULL DEFAULT 0");
            Executar("ALTER TABLE consultas ADD COLUMN pid INTEGER NOT NULL DEFAULT 0");
            Executar("ALTER TABLE consultas ADD COLUMN maquina TEXT NOT NULL DEFAULT ''");
        }
        if (atual < kVersaoDiario) Executar("PRAGMA user_version = 2");
        Executar("COMMIT");
    } catch (...) {
        sqlite3_exec(FBanco, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TBancoSQLite::FalharAbertura(int rc) {
    const std::string detalhe = FBanco ? sqlite3_errmsg(FBanco) : sqlite3_errstr(rc);
    sqlite3_close(FBanco);
    FBanco = nullptr;
    throw EDiarioConsultas("O diário de consultas \"" + FCaminho +
                           "\" não pôde ser aberto: confira as permissões da pasta e do arquivo. (" + detalhe + ")");
}

TBancoSQLite::TBancoSQLite(const std::string& caminho, bool somenteLeitura) : FCaminho(caminho) {
    if (somenteLeitura) {
        AbrirParaLer();
        return;
    }
    int rc = sqlite3_open_v2(caminho.c_str(), &FBanco, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) FalharAbertura(rc);
    try {
        sqlite3_busy_timeout(FBanco, kEsperaDiarioMs);
        sqlite3_extended_result_codes(FBanco, 0);
        int versao = 0;
        {
            TComando v(FBanco, "PRAGMA user_version");
            rc = v.Passo();
            if (rc != SQLITE_ROW) Falhar("ler", rc);
            versao = static_cast<int>(v.ColInteiro(0));
        }
        if (versao > kVersaoDiario)
            throw EDiarioConsultas("O diário de consultas \"" + caminho +
                                   "\" foi criado por uma versão mais nova do "
                                   "Selonota (diário versão " +
                                   std::to_string(versao) + "): atualize o programa ou use outra pasta do programa.");
        if (versao < kVersaoDiario) CriarOuAtualizar();
        // A journal of this version must really hold the table: read it once.
        {
            TComando teste(FBanco, (std::string("SELECT ") + kColunas + " FROM consultas LIMIT 1").c_str());
            rc = teste.Passo();
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) Falhar("ler", rc);
        }
        PassarParaWal();
    } catch (...) {
        sqlite3_close(FBanco);
        FBanco = nullptr;
        throw;
    }
}

// Only once the file is known to be a journal: switching to WAL rewrites its header. The switch needs the
// file to itself: while another process that opened it too reads or switches it, SQLite answers busy at
// once instead of waiting (waiting there could deadlock), so it is asked again for as long as the busy
// timeout would wait. Once switched, it answers at once.
void TBancoSQLite::PassarParaWal() {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEsperaDiarioMs);
    for (;;) {
        TComando wal(FBanco, "PRAGMA journal_mode=WAL");
        const int rc = wal.Passo();
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) return;
        if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() > limite) Falhar("abrir", rc);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TBancoSQLite::AbrirParaLer() {
    // Read-only first, which still sees what a running writer keeps in the WAL file; where even that
    // cannot be done (a read-only disk or folder: no shared-memory file can be made), the file is read
    // as it stands on disk.
    for (const bool imutavel : {false, true}) {
        const std::string uri = "file:" + UriDeCaminho(FCaminho) + (imutavel ? "?mode=ro&immutable=1" : "?mode=ro");
        int rc = sqlite3_open_v2(uri.c_str(), &FBanco, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(FBanco, kEsperaDiarioMs);
            sqlite3_extended_result_codes(FBanco, 0);
            std::int64_t versao = -1;
            {
                TComando v(FBanco, "PRAGMA user_version");
                rc = v.Passo();
                if (rc == SQLITE_ROW) versao = v.ColInteiro(0);
            }
            if (versao > kVersaoDiario) {
                sqlite3_close(FBanco);
                FBanco = nullptr;
                throw EDiarioConsultas("O diário de consultas \"" + FCaminho +
                                       "\" foi criado por uma versão mais nova do Selonota (diário versão " +
                                       std::to_string(versao) + "): atualize o programa.");
            }
            if (versao >= 0) {
                // An older journal lacks the reservation columns: its rows are read without them.
                const std::string colunas =
                    versao >= 2 ? std::string(kColunas)
                                : std::string(kColunas, std::string(kColunas).find(", andamento")) + ", 0, 0, ''";
                FColunasLeitura = colunas;
                TComando teste(FBanco, ("SELECT " + colunas + " FROM consultas LIMIT 1").c_str());
                rc = teste.Passo();
                if (rc == SQLITE_ROW || rc == SQLITE_DONE) return;
            }
            const int codigo = rc & 0xff;
            if (codigo == SQLITE_NOTADB || codigo == SQLITE_CORRUPT || codigo == SQLITE_FORMAT || imutavel) {
                try {
                    Falhar("ler", rc);
                } catch (...) {
                    sqlite3_close(FBanco);
                    FBanco = nullptr;
                    throw;
                }
            }
        } else if (imutavel) {
            FalharAbertura(rc);
        }
        sqlite3_close(FBanco);
        FBanco = nullptr;
    }
}

void TBancoSQLite::Falhar(const std::string& oQue, int codigo) const {
    const std::string detalhe = FBanco ? sqlite3_errmsg(FBanco) : sqlite3_errstr(codigo);
    const std::string nome = "O diário de consultas \"" + FCaminho + "\"";
    switch (codigo & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT:
            throw EDiarioConsultas(nome +
                                   " está danificado ou não é um banco SQLite: renomeie-o ou mova-o para outra "
                                   "pasta (nada foi apagado) e um novo diário será criado na próxima consulta. (" +
                                   detalhe + ")");
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw EDiarioConsultas(nome + " está ocupado por outro processo há mais de " +
                                   std::to_string(kEsperaDiarioMs / 1000) + " segundos: tente de novo. (" + detalhe +
                                   ")");
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
            throw EDiarioConsultas(nome + " não pôde ser " +
                                   (oQue == "ler"      ? "lido"
                                    : oQue == "gravar" ? "gravado"
                                                       : "aberto") +
                                   ": confira as permissões e o espaço livre da pasta do programa. (" + detalhe + ")");
        default:
            throw EDiarioConsultas(nome + " não pôde ser " +
                                   (oQue == "ler"      ? "lido"
                                    : oQue == "gravar" ? "gravado"
                                                       : "aberto") +
                                   ": renomeie-o ou mova-o para outra pasta (nada foi apagado) e um novo diário será "
                                   "criado. (" +
                                   detalhe + ")");
    }
}

void TBancoSQLite::Executar(const char* sql) {
    const int rc = sqlite3_exec(FBanco, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Falhar("gravar", rc);
}

std::optional<TRegistroConsulta> TBancoSQLite::UmaLinha(TComando& c) {
    const int rc = c.Passo();
    if (rc == SQLITE_ROW) return LerLinha(c);
    if (rc != SQLITE_DONE) Falhar("ler", rc);
    return std::nullopt;
}

std::optional<TRegistroConsulta> TBancoSQLite::UltimaResposta(const std::string& chave) {
    TComando c(FBanco, FComandos,
               (std::string("SELECT ") + kColunas +
                " FROM consultas WHERE chave = ?1 AND cstat <> 0 ORDER BY quando DESC, id DESC LIMIT 1")
                   .c_str());
    c.Texto(1, chave);
    return UmaLinha(c);
}

std::vector<TRegistroConsulta> TBancoSQLite::ReservasAbertas(const std::string& chave) {
    TComando c(
        FBanco, FComandos,
        (std::string("SELECT ") + kColunas + " FROM consultas WHERE andamento <> 0 AND chave = ?1 ORDER BY quando, id")
            .c_str());
    c.Texto(1, chave);
    std::vector<TRegistroConsulta> r;
    int rc;
    while ((rc = c.Passo()) == SQLITE_ROW) r.push_back(LerLinha(c));
    if (rc != SQLITE_DONE) Falhar("ler", rc);
    return r;
}

void TBancoSQLite::FecharReserva(std::int64_t id, const std::string& xMotivo) {
    TComando c(FBanco, FComandos, "UPDATE consultas SET andamento = 0, xmotivo = ?2 WHERE id = ?1 AND andamento <> 0");
    c.Inteiro(1, id);
    c.Texto(2, xMotivo);
    const int rc = c.Passo();
    if (rc != SQLITE_DONE) Falhar("gravar", rc);
}

std::optional<TRegistroConsulta> TBancoSQLite::Ultimo656(const std::string& autorizador, const std::string& cnpj,
                                                         std::int64_t depoisDe, std::int64_t ate) {
    TComando c(FBanco, FComandos,
               (std::string("SELECT ") + kColunas +
                " FROM consultas WHERE autorizador = ?1 AND cnpj = ?2 AND cstat = 656 AND quando > ?3 AND quando <= ?4"
                " ORDER BY quando DESC, id DESC LIMIT 1")
                   .c_str());
    c.Texto(1, autorizador);
    c.Texto(2, cnpj);
    c.Inteiro(3, depoisDe);
    c.Inteiro(4, ate);
    return UmaLinha(c);
}

std::optional<std::int64_t> TBancoSQLite::QuandoDaEnesima(const std::string& chave, std::int64_t depoisDe,
                                                          std::int64_t ate, int n) {
    TComando c(FBanco, FComandos,
               "SELECT quando FROM consultas WHERE chave = ?1 AND quando > ?2 AND quando <= ?4 "
               "ORDER BY quando DESC, id DESC LIMIT 1 OFFSET ?3");
    c.Texto(1, chave);
    c.Inteiro(2, depoisDe);
    c.Inteiro(3, n - 1);
    c.Inteiro(4, ate);
    const int rc = c.Passo();
    if (rc == SQLITE_ROW) return c.ColInteiro(0);
    if (rc != SQLITE_DONE) Falhar("ler", rc);
    return std::nullopt;
}

std::int64_t TBancoSQLite::Inserir(const TRegistroConsulta& r) {
    TComando c(FBanco, FComandos,
               "INSERT INTO consultas (chave, autorizador, cnpj, quando, cstat, xmotivo, protocolo, nfeproc, "
               "recebimento, andamento, pid, maquina) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    c.Texto(1, r.Chave);
    c.Texto(2, r.Autorizador);
    c.Texto(3, r.CNPJ);
    c.Inteiro(4, r.Quando);
    c.Inteiro(5, r.CStat);
    c.Texto(6, r.XMotivo);
    c.Texto(7, r.Protocolo);
    c.Texto(8, r.NFeProc);
    c.Real(9, r.Recebimento);
    c.Inteiro(10, r.EmAndamento ? 1 : 0);
    c.Inteiro(11, r.Pid);
    c.Texto(12, r.Maquina);
    const int rc = c.Passo();
    if (rc != SQLITE_DONE) Falhar("gravar", rc);
    return sqlite3_last_insert_rowid(FBanco);
}

void TBancoSQLite::Registrar(std::int64_t id, int cStat, const std::string& xMotivo, const std::string& protocolo,
                             const std::string& nfeProc, double recebimento) {
    // The answer is written without waiting for the disk (WAL, synchronous NORMAL: it survives a crash of
    // the process, and the next decision's commit or the close flushes it). Only a power cut can take it
    // back, and then its row stays reserved, which the guard counts as a question that may have reached
    // SEFAZ: never fewer questions than were asked. Reservations themselves are always flushed first.
    Executar("PRAGMA synchronous = NORMAL");
    struct TVoltarAoPleno {
        sqlite3* banco;
        ~TVoltarAoPleno() { sqlite3_exec(banco, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr); }
    } voltar{FBanco};
    TComando c(FBanco, FComandos,
               "UPDATE consultas SET cstat = ?2, xmotivo = ?3, protocolo = ?4, nfeproc = ?5, recebimento = ?6, "
               "andamento = 0 WHERE id = ?1");
    c.Inteiro(1, id);
    c.Inteiro(2, cStat);
    c.Texto(3, xMotivo);
    c.Texto(4, protocolo);
    c.Texto(5, nfeProc);
    c.Real(6, recebimento);
    const int rc = c.Passo();
    if (rc != SQLITE_DONE) Falhar("gravar", rc);
}

std::vector<TRegistroConsulta> TBancoSQLite::Recentes(const std::string& chave, int limite) {
    const std::string sql = "SELECT " + (FColunasLeitura.empty() ? std::string(kColunas) : FColunasLeitura) +
                            " FROM consultas" + (chave.empty() ? "" : " WHERE chave = ?1") +
                            " ORDER BY quando DESC, id DESC LIMIT ?2";
    TComando c(FBanco, sql.c_str());
    if (!chave.empty()) c.Texto(1, chave);
    c.Inteiro(2, limite < 0 ? 0 : limite);
    std::vector<TRegistroConsulta> r;
    int rc;
    while ((rc = c.Passo()) == SQLITE_ROW) r.push_back(LerLinha(c));
    if (rc != SQLITE_DONE) Falhar("ler", rc);
    return r;
}

std::unique_ptr<IBancoDiario> AbrirDiarioSQLite(const std::string& caminho, bool somenteLeitura) {
    return std::make_unique<TBancoSQLite>(caminho, somenteLeitura);
}

}  // namespace selonota
