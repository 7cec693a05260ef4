// The journal in a PostgreSQL database that several program folders, on several machines, share. Every
// statement goes with its values as parameters; the address was taken apart and checked before (it never
// becomes a connection string), and the password goes to libpq as a parameter of its own.
#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "webservices/DiarioBanco.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The journal's advisory locks: (SELONOTA_TRAVA, 0) while the tables are created, (SELONOTA_TRAVA, a hash
// of the key) for a decision about a key and for an answer written to one of its rows. A hash shared by two keys only
// makes them wait for each other. The two-number form does not meet the one-number locks of other programs.
#define SELONOTA_TRAVA "1936682350"
const char* const kColunas =
    "id, chave, autorizador, cnpj, quando, cstat, xmotivo, protocolo, nfeproc, recebimento, andamento, pid, maquina";

// The key's lock, the key being the SQL expression `de` (a parameter or a column).
std::string TravaDaChave(const char* de) {
    std::string r = "pg_advisory_xact_lock(" SELONOTA_TRAVA ", ('x' || substr(md5(";
    r += de;
    r += "), 1, 8))::bit(32)::int)";
    return r;
}

// One result, cleared on every way out.
class TResultado {
public:
    explicit TResultado(PGresult* r) : F(r) {}
    ~TResultado() { PQclear(F); }
    TResultado(const TResultado&) = delete;
    TResultado& operator=(const TResultado&) = delete;
    TResultado(TResultado&& o) noexcept : F(o.F) { o.F = nullptr; }
    TResultado& operator=(TResultado&&) = delete;
    PGresult* Ponteiro() const { return F; }
    int Linhas() const { return PQntuples(F); }
    std::string Texto(int linha, int coluna) const {
        return std::string(PQgetvalue(F, linha, coluna), static_cast<std::size_t>(PQgetlength(F, linha, coluna)));
    }

private:
    PGresult* F;
};

std::string Numero(std::int64_t v) { return std::to_string(v); }

std::string Numero(double v) {
    char texto[64];
    const auto r = std::to_chars(texto, texto + sizeof texto, v);
    return std::string(texto, r.ptr);
}

// The password: the first line of `caminho`, a regular file of this user that no one else may read or
// change. Every refusal names the file.
std::string LerSenha(const std::string& caminho) {
    const std::string nome = "O arquivo de senha do diário \"" + caminho + "\" (SenhaArquivo= em consultas.ini)";
    TArquivoDoDono arquivo = LerArquivoDoDono(caminho, true);
    switch (arquivo.Falha) {
        case TArquivoDoDono::Nenhuma:
            break;
        case TArquivoDoDono::Abrir:
            throw EDiarioConsultas(nome + " não pôde ser lido: " + std::strerror(arquivo.Erro) + ".");
        case TArquivoDoDono::NaoComum:
            throw EDiarioConsultas(nome + " não é um arquivo comum.");
        case TArquivoDoDono::OutroDono:
            throw EDiarioConsultas(nome +
                                   " pertence a outro usuário: ele deve ser do usuário que roda o Selonota, e só " +
                                   "ele pode lê-lo (chmod 600).");
        case TArquivoDoDono::AbertoAOutros: {
            char modo[8];
            std::snprintf(modo, sizeof modo, "%04o", arquivo.Modo);
            throw EDiarioConsultas(nome + " pode ser lido ou alterado por outros usuários (modo " + modo +
                                   "): deixe-o só para o dono, com chmod 600.");
        }
    }
    std::string& senha = arquivo.Texto;
    const auto fim = senha.find_first_of("\r\n");
    if (fim != std::string::npos) {
        OPENSSL_cleanse(senha.data() + fim, senha.size() - fim);
        senha.resize(fim);
    }
    if (senha.empty() || senha.find('\0') != std::string::npos)
        throw EDiarioConsultas(nome + " não tem a senha na primeira linha.");
    return std::move(senha);
}

class TBancoPostgres : public IBancoDiario {
public:
    TBancoPostgres(const TLocalDiario& local, bool somenteLeitura);
    ~TBancoPostgres() override { PQfinish(FConexao); }
    TBancoPostgres(const TBancoPostgres&) = delete;
    TBancoPostgres& operator=(const TBancoPostgres&) = delete;

    void Comecar(const std::string& chave) override;
    void Confirmar() override { Executar("COMMIT", {}); }
    void Desfazer() noexcept override { PQclear(PQexec(FConexao, "ROLLBACK")); }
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
    void Conectar(const TLocalDiario& local, bool somenteLeitura);
    void CriarOuConferir();
    void ConferirTabelas(bool existem);
    // Runs one statement with its values; a failure raises the user's message.
    TResultado Executar(const std::string& sql, std::initializer_list<std::string> valores);
    [[noreturn]] void Falhar(const PGresult* r) const;
    std::string Detalhe(const PGresult* r) const;
    std::int64_t Inteiro(const TResultado& r, int linha, int coluna) const;
    TRegistroConsulta Linha(const TResultado& r, int linha) const;
    std::vector<TRegistroConsulta> Linhas(const TResultado& r) const;

    std::string FNome;
    PGconn* FConexao = nullptr;
    bool FVazio = false;  // read-only, and the tables were never created: nothing to list
};

TBancoPostgres::TBancoPostgres(const TLocalDiario& local, bool somenteLeitura) : FNome(local.Nome()) {
    Conectar(local, somenteLeitura);
    try {
        if (somenteLeitura) {
            const TResultado t = Executar("SELECT to_regclass('selonota_diario') IS NOT NULL", {});
            FVazio = t.Texto(0, 0) != "t";
            if (!FVazio) ConferirTabelas(true);
        } else {
            CriarOuConferir();
        }
    } catch (...) {
        PQfinish(FConexao);
        FConexao = nullptr;
        throw;
    }
}

void TBancoPostgres::Conectar(const TLocalDiario& local, bool somenteLeitura) {
    std::string senha = local.SenhaArquivo.empty() ? std::string() : LerSenha(local.SenhaArquivo);
    // A writer that stops inside a transaction (killed, or stopped) must not hold its key's lock for
    // ever; a wait for another one's lock ends as the SQLite journal's busy wait does.
    const std::string opcoes = "-c lock_timeout=" + std::to_string(kEsperaDiarioMs) +
                               " -c idle_in_transaction_session_timeout=120000" +
                               (somenteLeitura ? " -c default_transaction_read_only=on" : "");
    std::vector<const char*> nomes = {
        "host", "port", "dbname", "connect_timeout", "application_name", "client_encoding", "options"};
    std::vector<const char*> valores = {
        local.Servidor.c_str(), local.Porta.c_str(), local.Banco.c_str(), "10", "selonota", "UTF8", opcoes.c_str()};
    const auto mais = [&](const char* nome, const std::string& valor) {
        if (valor.empty()) return;
        nomes.push_back(nome);
        valores.push_back(valor.c_str());
    };
    mais("user", local.Usuario);
    mais("password", senha);
    mais("sslmode", local.ModoSSL);
    nomes.push_back(nullptr);
    valores.push_back(nullptr);
    FConexao = PQconnectdbParams(nomes.data(), valores.data(), 0);
    OPENSSL_cleanse(senha.data(), senha.size());
    if (!FConexao || PQstatus(FConexao) != CONNECTION_OK) {
        const std::string detalhe = FConexao ? TextoDeFora(PQerrorMessage(FConexao)) : "sem memória";
        PQfinish(FConexao);
        FConexao = nullptr;
        throw EDiarioConsultas("Não foi possível conectar ao diário de consultas no " + FNome +
                               ": nada é enviado à SEFAZ sem o diário (confira o servidor, a porta, a rede, o "
                               "usuário e a senha; o diário local não é usado no lugar dele).\nDetalhe: " +
                               detalhe);
    }
    // The server's notices ("already exists, skipping") are not the user's business.
    PQsetNoticeProcessor(
        FConexao, [](void*, const char*) {}, nullptr);
}

// The tables, created by the first user under the schema lock, so two first users do not race; a database
// that holds tables of those names that are not a journal of this version is refused.
void TBancoPostgres::CriarOuConferir() {
    Executar("BEGIN", {});
    try {
        Executar("SELECT pg_advisory_xact_lock(" SELONOTA_TRAVA ", 0)", {});
        const TResultado t = Executar(
            "SELECT to_regclass('selonota_diario') IS NOT NULL, to_regclass('selonota_consultas') IS NOT NULL", {});
        const bool versao = t.Texto(0, 0) == "t", consultas = t.Texto(0, 1) == "t";
        if (!versao) {
            if (consultas)
                throw EDiarioConsultas("O " + FNome +
                                       " tem uma tabela selonota_consultas que não é de um diário de consultas do "
                                       "Selonota (falta a tabela selonota_diario, com a versão): use outro banco ou "
                                       "renomeie a tabela (nada foi apagado).");
            Executar(
                "CREATE TABLE IF NOT EXISTS selonota_consultas ("
                " id bigserial PRIMARY KEY,"
                " chave text NOT NULL,"
                " autorizador text NOT NULL,"
                " cnpj text NOT NULL,"
                " quando bigint NOT NULL,"
                " cstat integer NOT NULL DEFAULT 0,"
                " xmotivo text NOT NULL DEFAULT '',"
                " protocolo text NOT NULL DEFAULT '',"
                " nfeproc text NOT NULL DEFAULT '',"
                " recebimento double precision NOT NULL DEFAULT 0,"
                " andamento integer NOT NULL DEFAULT 0,"
                " pid bigint NOT NULL DEFAULT 0,"
                " maquina text NOT NULL DEFAULT '')",
                {});
            Executar("CREATE INDEX IF NOT EXISTS selonota_consultas_chave ON selonota_consultas (chave, quando)", {});
            Executar(
                "CREATE INDEX IF NOT EXISTS selonota_consultas_autorizador ON selonota_consultas (autorizador, cnpj, "
                "cstat, quando)",
                {});
            Executar("CREATE TABLE IF NOT EXISTS selonota_diario (versao integer NOT NULL)", {});
            Executar("INSERT INTO selonota_diario (versao) VALUES ($1)", {std::to_string(kVersaoDiario)});
        }
        ConferirTabelas(versao);
        Executar("COMMIT", {});
    } catch (...) {
        Desfazer();
        throw;
    }
}

// The version row says this version (a newer one is refused), and the table holds the journal's columns.
void TBancoPostgres::ConferirTabelas(bool existiam) {
    const std::string naoEh = "O " + FNome + " tem tabelas selonota_diario e selonota_consultas que não são de um " +
                              "diário de consultas do Selonota: use outro banco (nada foi apagado).";
    if (existiam) {
        const TResultado v = Executar("SELECT versao FROM selonota_diario", {});
        if (v.Linhas() != 1) throw EDiarioConsultas(naoEh);
        const std::int64_t versao = Inteiro(v, 0, 0);
        if (versao > kVersaoDiario)
            throw EDiarioConsultas("O diário de consultas no " + FNome +
                                   " foi criado por uma versão mais nova do Selonota (diário versão " +
                                   std::to_string(versao) +
                                   "): atualize o programa ou aponte outro banco em consultas.ini.");
        if (versao != kVersaoDiario) throw EDiarioConsultas(naoEh);
    }
    const TResultado teste(
        PQexecParams(FConexao, (std::string("SELECT ") + kColunas + " FROM selonota_consultas LIMIT 1").c_str(), 0,
                     nullptr, nullptr, nullptr, nullptr, 0));
    if (PQresultStatus(teste.Ponteiro()) != PGRES_TUPLES_OK) {
        if (PQstatus(FConexao) == CONNECTION_BAD) Falhar(teste.Ponteiro());
        throw EDiarioConsultas(naoEh + "\nDetalhe: " + Detalhe(teste.Ponteiro()));
    }
    if (teste.Linhas() > 0) (void)Linha(teste, 0);
}

TResultado TBancoPostgres::Executar(const std::string& sql, std::initializer_list<std::string> valores) {
    std::vector<const char*> v;
    for (const std::string& s : valores) v.push_back(s.c_str());
    TResultado r(
        PQexecParams(FConexao, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(), nullptr, nullptr, 0));
    const ExecStatusType st = PQresultStatus(r.Ponteiro());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Falhar(r.Ponteiro());
    return r;
}

std::string TBancoPostgres::Detalhe(const PGresult* r) const {
    const char* m = r ? PQresultErrorMessage(r) : nullptr;
    return TextoDeFora(m && *m ? m : PQerrorMessage(FConexao));
}

void TBancoPostgres::Falhar(const PGresult* r) const {
    const char* estado = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlstate = estado ? estado : "";
    const std::string nome = "O diário de consultas no " + FNome;
    if (PQstatus(FConexao) == CONNECTION_BAD)
        throw EDiarioConsultas(nome + " deixou de responder (a conexão caiu): nada é enviado à SEFAZ sem o diário." +
                               "\nDetalhe: " + Detalhe(r));
    if (sqlstate == "55P03" || sqlstate == "57014")
        throw EDiarioConsultas(nome + " está ocupado por outro processo há mais de " +
                               std::to_string(kEsperaDiarioMs / 1000) +
                               " segundos: tente de novo.\nDetalhe: " + Detalhe(r));
    throw EDiarioConsultas(nome + " não pôde ser lido ou gravado (confira as permissões do usuário no banco)." +
                           "\nDetalhe: " + Detalhe(r));
}

std::int64_t TBancoPostgres::Inteiro(const TResultado& r, int linha, int coluna) const {
    const std::string t = r.Texto(linha, coluna);
    std::int64_t v = 0;
    const auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (erro != std::errc() || fim != t.data() + t.size() || t.empty())
        throw EDiarioConsultas("O diário de consultas no " + FNome + " tem um valor inválido numa linha (coluna " +
                               std::to_string(coluna + 1) + "): use outro banco (nada foi apagado).");
    return v;
}

TRegistroConsulta TBancoPostgres::Linha(const TResultado& r, int l) const {
    TRegistroConsulta c;
    c.Id = Inteiro(r, l, 0);
    c.Chave = r.Texto(l, 1);
    c.Autorizador = r.Texto(l, 2);
    c.CNPJ = r.Texto(l, 3);
    c.Quando = Inteiro(r, l, 4);
    const std::int64_t cStat = Inteiro(r, l, 5);
    c.CStat = cStat >= 0 && cStat <= 999 ? static_cast<int>(cStat) : -1;
    c.XMotivo = r.Texto(l, 6);
    c.Protocolo = r.Texto(l, 7);
    c.NFeProc = r.Texto(l, 8);
    const std::string recebimento = r.Texto(l, 9);
    const auto lido = std::from_chars(recebimento.data(), recebimento.data() + recebimento.size(), c.Recebimento);
    if (lido.ec != std::errc() || lido.ptr != recebimento.data() + recebimento.size()) c.Recebimento = 0;
    c.EmAndamento = Inteiro(r, l, 10) != 0;
    c.Pid = Inteiro(r, l, 11);
    c.Maquina = r.Texto(l, 12);
    return c;
}

std::vector<TRegistroConsulta> TBancoPostgres::Linhas(const TResultado& r) const {
    std::vector<TRegistroConsulta> v;
    v.reserve(static_cast<std::size_t>(r.Linhas()));
    for (int i = 0; i < r.Linhas(); ++i) v.push_back(Linha(r, i));
    return v;
}

void TBancoPostgres::Comecar(const std::string& chave) {
    Executar("BEGIN", {});
    try {
        Executar("SELECT " + TravaDaChave("$1::text"), {chave});
    } catch (...) {
        Desfazer();
        throw;
    }
}

std::optional<TRegistroConsulta> TBancoPostgres::UltimaResposta(const std::string& chave) {
    const TResultado r = Executar(std::string("SELECT ") + kColunas +
                                      " FROM selonota_consultas WHERE chave = $1 AND cstat <> 0"
                                      " ORDER BY quando DESC, id DESC LIMIT 1",
                                  {chave});
    if (r.Linhas() == 0) return std::nullopt;
    return Linha(r, 0);
}

std::vector<TRegistroConsulta> TBancoPostgres::ReservasAbertas(const std::string& chave) {
    return Linhas(Executar(std::string("SELECT ") + kColunas +
                               " FROM selonota_consultas WHERE andamento <> 0 AND chave = $1 ORDER BY quando, id",
                           {chave}));
}

void TBancoPostgres::FecharReserva(std::int64_t id, const std::string& xMotivo) {
    Executar("UPDATE selonota_consultas SET andamento = 0, xmotivo = $2 WHERE id = $1 AND andamento <> 0",
             {Numero(id), xMotivo});
}

std::optional<TRegistroConsulta> TBancoPostgres::Ultimo656(const std::string& autorizador, const std::string& cnpj,
                                                           std::int64_t depoisDe, std::int64_t ate) {
    const TResultado r = Executar(std::string("SELECT ") + kColunas +
                                      " FROM selonota_consultas WHERE autorizador = $1 AND cnpj = $2 AND cstat = 656"
                                      " AND quando > $3 AND quando <= $4 ORDER BY quando DESC, id DESC LIMIT 1",
                                  {autorizador, cnpj, Numero(depoisDe), Numero(ate)});
    if (r.Linhas() == 0) return std::nullopt;
    return Linha(r, 0);
}

std::optional<std::int64_t> TBancoPostgres::QuandoDaEnesima(const std::string& chave, std::int64_t depoisDe,
                                                            std::int64_t ate, int n) {
    const TResultado r = Executar(
        "SELECT quando FROM selonota_consultas WHERE chave = $1 AND quando > $2 AND quando <= $4"
        " ORDER BY quando DESC, id DESC LIMIT 1 OFFSET $3",
        {chave, Numero(depoisDe), Numero(std::int64_t{n} - 1), Numero(ate)});
    if (r.Linhas() == 0) return std::nullopt;
    return Inteiro(r, 0, 0);
}

std::int64_t TBancoPostgres::Inserir(const TRegistroConsulta& r) {
    const TResultado id = Executar(
        "INSERT INTO selonota_consultas (chave, autorizador, cnpj, quando, cstat, xmotivo, protocolo, nfeproc, "
        "recebimento, andamento, pid, maquina) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) RETURNING id",
        {r.Chave, r.Autorizador, r.CNPJ, Numero(r.Quando), Numero(std::int64_t{r.CStat}), r.XMotivo, r.Protocolo,
         r.NFeProc, Numero(r.Recebimento), r.EmAndamento ? "1" : "0", Numero(r.Pid), r.Maquina});
    if (id.Linhas() != 1) Falhar(id.Ponteiro());
    return Inteiro(id, 0, 0);
}

// The answer waits for a decision about its key that is running, as SQLite's single writer makes it: a
// decision never sees the key without this row's reservation and without its answer.
void TBancoPostgres::Registrar(std::int64_t id, int cStat, const std::string& xMotivo, const std::string& protocolo,
                               const std::string& nfeProc, double recebimento) {
    Executar("BEGIN", {});
    try {
        Executar("SELECT " + TravaDaChave("chave") + " FROM selonota_consultas WHERE id = $1", {Numero(id)});
        Executar(
            "UPDATE selonota_consultas SET cstat = $2, xmotivo = $3, protocolo = $4, nfeproc = $5, recebimento = $6, "
            "andamento = 0 WHERE id = $1",
            {Numero(id), Numero(std::int64_t{cStat}), xMotivo, protocolo, nfeProc, Numero(recebimento)});
        Executar("COMMIT", {});
    } catch (...) {
        Desfazer();
        throw;
    }
}

std::vector<TRegistroConsulta> TBancoPostgres::Recentes(const std::string& chave, int limite) {
    if (FVazio) return {};
    const std::string n = Numero(std::int64_t{limite < 0 ? 0 : limite});
    const std::string sql = std::string("SELECT ") + kColunas + " FROM selonota_consultas" +
                            (chave.empty() ? " ORDER BY quando DESC, id DESC LIMIT $1"
                                           : " WHERE chave = $2 ORDER BY quando DESC, id DESC LIMIT $1");
    return chave.empty() ? Linhas(Executar(sql, {n})) : Linhas(Executar(sql, {n, chave}));
}

}  // namespace

std::unique_ptr<IBancoDiario> AbrirDiarioPostgres(const TLocalDiario& local, bool somenteLeitura) {
    return std::make_unique<TBancoPostgres>(local, somenteLeitura);
}

}  // namespace selonota
