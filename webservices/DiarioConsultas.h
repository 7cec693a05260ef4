#pragma once
// The journal of consultations: one row for every question put to SEFAZ (key, who answers it, the
// certificate's CNPJ, when, and the answer), kept in an SQLite file in the program folder or, for an
// office whose workstations share one certificate, in a PostgreSQL database they all point at. It is
// what stops a script from asking the same key until SEFAZ blocks the company's certificate for
// consumo indevido (656): before a consultation, the guard reads it and either lets the question go
// (reserving its row in the same transaction, so processes running at once count each other) or
// says why not and until when. No Qt here: the command line uses it as it is.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace selonota {

class IBancoDiario;

// A journal that cannot be opened, read or written; the message is the user's, in Portuguese.
class EDiarioConsultas : public std::runtime_error {
public:
    explicit EDiarioConsultas(const std::string& msg) : std::runtime_error(msg) {}
};

struct TRegistroConsulta {
    std::int64_t Id = 0;
    std::string Chave;
    std::string Autorizador;  // host:port of the service that answers for the key
    std::string CNPJ;         // the certificate's CNPJ digits ("NS:" and its serial number when it has none)
    std::int64_t Quando = 0;  // seconds since 1970-01-01 UTC, when the question left
    int CStat = 0;            // 0 while there is no answer (or none came)
    std::string XMotivo;
    std::string Protocolo;
    std::string NFeProc;     // where the processed document was filed; empty when nothing was
    double Recebimento = 0;  // the answer's receipt date as a TDateTime value (0: none)
    // A reservation: the question is on its way and its process has not written the answer yet.
    bool EmAndamento = false;
    std::int64_t Pid = 0;  // the process that reserved the row ...
    std::string Maquina;   // ... on this host and boot ("host/boot id")
};

// The guard's limits, read from consultas.ini in the program folder (section [Guarda]).
struct TLimitesGuarda {
    int ConsultasPorChave = 10;  // at most this many consultations of one key ...
    int JanelaMinutos = 60;      // ... in this many minutes
    int BloqueioMinutos = 60;    // nothing to an authorizer with a certificate it answered 656 for
    // How long one question may take, from its reservation to its answer written (the exchange's
    // whole bound and the filing after it); a reservation older than that is not waited for. Not
    // read from the file: the caller sets it from the transport's time limit.
    int ReservaSegundos = 60;
};
extern const char* const NomeDiarioConsultas;  // "consultas.sqlite"
extern const char* const NomeLimitesGuarda;    // "consultas.ini"

// Where a program folder's journal is: its own consultas.sqlite, or the PostgreSQL database that
// consultas.ini names ([Diario] Banco=postgresql://user@host:port/db), taken apart and checked. The
// password is never in the INI: libpq's own PGPASSFILE / ~/.pgpass, or [Diario] SenhaArquivo=, a
// file only its owner may read whose first line is the password.
struct TLocalDiario {
    std::string Arquivo;   // SQLite: the journal's file; empty for PostgreSQL
    std::string Usuario;   // empty: libpq's default
    std::string Servidor;  // host name or address (an IPv6 address without its brackets)
    std::string Porta;     // digits, 1 to 65535
    std::string Banco;
    std::string ModoSSL;       // libpq's sslmode; empty: its default
    std::string SenhaArquivo;  // absolute path; empty: libpq finds the password itself
    bool EhPostgres() const { return Arquivo.empty(); }
    // For messages: the file's path, or "PostgreSQL em host:porta (banco nome)".
    std::string Nome() const;
};

// The journal of `pastaPrograma`: consultas.sqlite there unless its consultas.ini has a [Diario]
// Banco=. An address that is not postgresql://[user@]host[:port]/db[?sslmode=...], one that holds a
// password, or an unknown key in [Diario] raises EDiarioConsultas naming the file; nothing falls back
// to the local file.
TLocalDiario LocalDiario(const std::string& pastaPrograma);

// The limits of `pastaPrograma` (with or without a trailing '/'): the defaults when the file is
// missing or says nothing; a value that is not a whole number from 1 to 100000 raises
// EDiarioConsultas naming the file and the key.
TLimitesGuarda LerLimitesGuarda(const std::string& pastaPrograma);

// The statuses after which a key whose nfeProc is filed is not asked again (authorized, cancelled,
// denied).
bool StatusDefinitivo(int cStat);

// What the guard decided about one consultation.
struct TDecisaoGuarda {
    enum TTipo {
        Consultar,    // go ahead; `Id` is the row reserved for it (Registrar fills it)
        JaArquivada,  // the key's last answer is final and its nfeProc is filed: `Anterior` holds it
        LimiteChave,  // too many consultations of the key lately: `Ate` is when it may be asked
        Bloqueio656,  // the authorizer answered 656 for the certificate: `Anterior` is that row, `Ate` the end
        EmAndamento,  // another live process is asking the key now: `Anterior` is its row, `Ate` its bound
    };
    TTipo Tipo = Consultar;
    std::int64_t Id = 0;
    std::int64_t Ate = 0;  // seconds since 1970-01-01 UTC
    TRegistroConsulta Anterior;
};

// The user's message for a refused consultation (LimiteChave, Bloqueio656, EmAndamento), times in
// local time.
std::string MensagemGuarda(const TDecisaoGuarda& decisao, const std::string& chave, const TLimitesGuarda& limites);

// `segundos` (since 1970 UTC) as local "DD/MM/AAAA HH:MM"; `arredondarParaCima` moves a time inside
// a minute to the next minute, so "from" never names a moment that is still refused.
std::string HoraLocal(std::int64_t segundos, bool arredondarParaCima = false);
// The same with the seconds ("DD/MM/AAAA HH:MM:SS"), for listing the journal.
std::string HoraLocalComSegundos(std::int64_t segundos);

class TDiarioConsultas {
public:
    // Opens the journal `caminho`, creating it (and its table) when missing, or, with `somenteLeitura`,
    // only reading what is there (also on a read-only disk or folder; nothing is created or changed).
    // A file that is not a journal, is damaged or cannot be read raises EDiarioConsultas; the file is
    // left as it was.
    explicit TDiarioConsultas(const std::string& caminho, bool somenteLeitura = false);
    // The same for either kind of journal. A PostgreSQL server that cannot be reached raises
    // EDiarioConsultas naming it (host:port, database) with libpq's words on a "Detalhe:" line; its
    // tables are created on first use, and a database that holds other tables of those names, or a
    // journal of a newer version, is refused as a file would be.
    explicit TDiarioConsultas(const TLocalDiario& local, bool somenteLeitura = false);
    ~TDiarioConsultas();
    TDiarioConsultas(const TDiarioConsultas&) = delete;
    TDiarioConsultas& operator=(const TDiarioConsultas&) = delete;

    // The journal's path in `pastaPrograma`.
    static std::string CaminhoNaPasta(const std::string& pastaPrograma);

    // Decides about consulting `chave` at `autorizador` with the certificate `cnpj` at `agora` and,
    // when it may go, reserves its row — all in one write transaction, so two processes never both
    // take the last place. `forcar` skips only the "already filed" rule. A fresh reservation of the
    // key at the same authorizer by another live process is answered EmAndamento (nothing reserved);
    // one whose process is gone, or older than `limites.ReservaSegundos`, is closed as interrupted and
    // counts as a question that may have reached SEFAZ. `arquivoConfere` is asked
    // whether the filed nfeProc of the key's last final answer may be given as the answer (its bytes
    // checked as the loaded document's); an exception it raises rolls the transaction back and goes on.
    TDecisaoGuarda Reservar(const std::string& chave, const std::string& autorizador, const std::string& cnpj,
                            std::int64_t agora, const TLimitesGuarda& limites, bool forcar,
                            const std::function<bool(const TRegistroConsulta&)>& arquivoConfere);

    // Fills the answer of the reserved row `id`, which ends its reservation.
    void Registrar(std::int64_t id, int cStat, const std::string& xMotivo, const std::string& protocolo,
                   const std::string& nfeProc, double recebimento);

    // Adds a whole row (its Id is ignored) and returns its id.
    std::int64_t Inserir(const TRegistroConsulta& r);

    // This process's mark in the journal: "host/boot id" (the pid goes apart).
    static std::string EstaMaquina();

    // The newest rows first, of one key when `chave` is not empty; at most `limite`.
    std::vector<TRegistroConsulta> Recentes(const std::string& chave, int limite);

    // The file's path, or the PostgreSQL server and database (TLocalDiario::Nome).
    const std::string& Caminho() const { return FCaminho; }

private:
    // The guard's rules, the same whatever keeps the rows: inside Reservar's transaction.
    TDecisaoGuarda Decidir(const std::string& chave, const std::string& autorizador, const std::string& cnpj,
                           std::int64_t agora, const TLimitesGuarda& l, bool forcar,
                           const std::function<bool(const TRegistroConsulta&)>& arquivoConfere);
    void ConferirReservas(const std::string& chave, const std::string& autorizador, std::int64_t agora,
                          const TLimitesGuarda& l, TDecisaoGuarda& d);

    std::string FCaminho;
    std::unique_ptr<IBancoDiario> FBanco;
};

}  // namespace selonota
