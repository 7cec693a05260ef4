#pragma once
// What keeps the journal's rows: the SQLite file of one program folder, or a PostgreSQL database that
// several share. The guard's rules live in TDiarioConsultas, once for both; a back end only reads and
// writes rows, inside the write transaction it opens for one key. Used by the journal alone.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webservices/DiarioConsultas.h"

namespace selonota {

// 1: the table; 2: reservations (andamento, pid, maquina). Both back ends carry the same version.
constexpr int kVersaoDiario = 2;
// How long a write waits for another process's transaction.
constexpr int kEsperaDiarioMs = 15000;

class IBancoDiario {
public:
    virtual ~IBancoDiario() = default;

    // Opens the write transaction of one decision about `chave`: until it ends, no other decision about
    // the key and no answer written to one of its rows runs, in any process on any machine.
    virtual void Comecar(const std::string& chave) = 0;
    virtual void Confirmar() = 0;
    virtual void Desfazer() noexcept = 0;

    // Inside that transaction.
    // The key's newest row that has an answer.
    virtual std::optional<TRegistroConsulta> UltimaResposta(const std::string& chave) = 0;
    // The key's rows still reserved, oldest first.
    virtual std::vector<TRegistroConsulta> ReservasAbertas(const std::string& chave) = 0;
    // Ends the reservation `id` (when it is still open) with `xMotivo`.
    virtual void FecharReserva(std::int64_t id, const std::string& xMotivo) = 0;
    // The newest 656 of the certificate at the authorizer dated in (depoisDe, ate].
    virtual std::optional<TRegistroConsulta> Ultimo656(const std::string& autorizador, const std::string& cnpj,
                                                       std::int64_t depoisDe, std::int64_t ate) = 0;
    // When the `n`-th newest question of the key dated in (depoisDe, ate] left; none when there are fewer.
    virtual std::optional<std::int64_t> QuandoDaEnesima(const std::string& chave, std::int64_t depoisDe,
                                                        std::int64_t ate, int n) = 0;

    // Inside the transaction or on their own.
    virtual std::int64_t Inserir(const TRegistroConsulta& r) = 0;
    // Fills the answer of row `id`, ending its reservation; it waits for a decision about its key.
    virtual void Registrar(std::int64_t id, int cStat, const std::string& xMotivo, const std::string& protocolo,
                           const std::string& nfeProc, double recebimento) = 0;
    virtual std::vector<TRegistroConsulta> Recentes(const std::string& chave, int limite) = 0;
};

std::unique_ptr<IBancoDiario> AbrirDiarioSQLite(const std::string& caminho, bool somenteLeitura);
std::unique_ptr<IBancoDiario> AbrirDiarioPostgres(const TLocalDiario& local, bool somenteLeitura);

}  // namespace selonota
