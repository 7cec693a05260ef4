/*
 * Decides whether a key may be asked of SEFAZ now, and keeps a row for each question that may go.
 * Control enters through Reservar, which opens the back end's transaction, lets Decidir weigh the
 * rows of the key and of the certificate, inserts a reservation when the answer is Consultar, and
 * commits. The caller later completes that row through Registrar, using the Id of the decision.
 * The limits and the place of the journal come from two sections of one INI file in the program
 * folder, read by LerLimitesGuarda and LocalDiario. The rules work on seconds since the epoch;
 * only the message functions turn them into local time.
 */
#include "webservices/DiarioConsultas.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <limits>
#include <utility>

#include "nfe/StatusNFe.h"
#include "webservices/DiarioBanco.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const NomeDiarioConsultas = "consultas.sqlite";
// One file serves two readers: LerLimitesGuarda takes [Guarda] from it and LocalDiario takes
// [Diario].
const char* const NomeLimitesGuarda = "consultas.ini";

namespace {

// Rows dated later than this after "now" were written under a clock that has since been set back; they
// would otherwise block a key or an authorizer for as long as the clock was wrong.
constexpr std::int64_t kFuturoTolerado = 300;

EDiarioConsultas ValorInvalido(const std::string& caminho, const char* chave, const std::string& valor) {
    return EDiarioConsultas("Valor inválido em \"" + caminho + "\", [Guarda] " + chave + "=" + valor +
                            ": use um número inteiro de 1 a 100000.");
}

}  // namespace

namespace {

// The `nome = valor` lines of section `secao` (any case) of the INI file `caminho`, in order; none when
// the file is missing.
std::vector<std::pair<std::string, std::string>> LerSecao(const std::string& caminho, const char* secao) {
    std::vector<std::pair<std::string, std::string>> r;
    std::ifstream f(caminho, std::ios::binary);
    // A file that cannot be opened gives the same empty list as a missing section, so the callers
    // keep their defaults.
    if (!f) return r;
    std::string linha, atual;
    while (std::getline(f, linha)) {
        linha = TrimWhiteSpace(linha);
        if (linha.empty() || linha[0] == ';' || linha[0] == '#') continue;
        // A header whose bracket is not closed takes the rest of the line as its name: "[Guarda"
        // opens the same section as "[Guarda]".
        if (linha[0] == '[') {
            atual = TrimWhiteSpace(
                linha.substr(1, linha.find(']') == std::string::npos ? std::string::npos : linha.find(']') - 1));
            continue;
        }
        // Lines before the first header have an empty section name, so they do not match a named
        // section.
        if (!SameTextNoCase(atual, secao)) continue;
        const auto igual = linha.find('=');
        if (igual == std::string::npos) continue;
        r.emplace_back(TrimWhiteSpace(linha.substr(0, igual)), TrimWhiteSpace(linha.substr(igual + 1)));
    }
    return r;
}

}  // namespace

// Starts from the defaults of TLimitesGuarda and overwrites only the fields the section names. A
// name outside kChaves is passed over, while a known name with a bad value throws: a limit is not
// silently replaced by its default.
TLimitesGuarda LerLimitesGuarda(const std::string& pastaPrograma) {
    TLimitesGuarda l;
    const std::string caminho = PathWithDelim(pastaPrograma) + NomeLimitesGuarda;
    static const struct {
        const char* Nome;
        int TLimitesGuarda::*Campo;
    } kChaves[] = {{"ConsultasPorChave", &TLimitesGuarda::ConsultasPorChave},
                   {"JanelaMinutos", &TLimitesGuarda::JanelaMinutos},
                   {"BloqueioMinutos", &TLimitesGuarda::BloqueioMinutos}};
    for (const auto& [nome, valor] : LerSecao(caminho, "Guarda")) {
        for (const auto& k : kChaves) {
            if (!SameTextNoCase(nome, k.Nome)) continue;
            long n = 0;
            // The length test comes before the conversion so that std::stol cannot overflow. Six
            // characters are enough for the maximum, 100000; "000005" is read as 5, but "0000005"
            // is refused for its length, and so are an empty value and a sign.
            bool valido = !valor.empty() && valor.size() <= 6;
            for (char c : valor) valido = valido && c >= '0' && c <= '9';
            if (valido) n = std::stol(valor);
            if (!valido || n < 1 || n > 100000) throw ValorInvalido(caminho, k.Nome, valor);
            l.*k.Campo = static_cast<int>(n);
        }
    }
    return l;
}

namespace {

// Only letters, digits and the characters of `outros`: what a name in the address may hold. Nothing
// is percent-decoded, so no character can be smuggled past this.
bool SoCaracteres(const std::string& s, const char* outros, std::size_t maximo) {
    // An empty name is refused here, which lets the callers read the first character afterwards
    // without a test of their own.
    if (s.empty() || s.size() > maximo) return false;
    for (char c : s) {
        const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letra && std::string_view(outros).find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Server and port of "host", "host:port", "[ipv6]" or "[ipv6]:port"; false when they are not valid.
bool LerServidor(const std::string& autoridade, std::string& servidor, std::string& porta) {
    std::string resto;
    if (!autoridade.empty() && autoridade[0] == '[') {
        // "[::1]:5433" gives server "::1", without the brackets, and leaves ":5433" for the port.
        // TLocalDiario::Nome puts the brackets back for display.
        const auto fecha = autoridade.find(']');
        if (fecha == std::string::npos) return false;
        servidor = autoridade.substr(1, fecha - 1);
        resto = autoridade.substr(fecha + 1);
        if (!SoCaracteres(servidor, ":.", 45) ||
            servidor.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
    } else {
        // Without brackets the first colon ends the server, so a bare "::1" leaves an empty name
        // and is refused; an IPv6 address has to come in brackets.
        const auto doisPontos = autoridade.find(':');
        servidor = autoridade.substr(0, doisPontos);
        resto = doisPontos == std::string::npos ? std::string() : autoridade.substr(doisPontos);
        if (!SoCaracteres(servidor, ".-", 253) || servidor[0] == '-' || servidor[0] == '.') return false;
    }
    if (resto.empty()) {
        porta = "5432";
        return true;
    }
    porta = resto.substr(1);
    if (resto[0] != ':' || porta.empty() || porta.size() > 5 ||
        porta.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Converted and written back to drop leading zeros: "05432" becomes "5432". At most five
    // digits reach this point, so the conversion cannot overflow. Port 0 and those above 65535
    // fail on the return.
    const long n = std::stol(porta);
    porta = std::to_string(n);
    return n >= 1 && n <= 65535;
}

// Takes the address apart from the outside in: scheme, options after '?', database after the first
// '/', user before the last '@', and what remains is server and port. Each piece is checked
// against a narrow set of characters, and the first one that fails throws with its own reason.
TLocalDiario LerEnderecoPostgres(const std::string& uri, const std::string& ini) {
    const auto invalido = [&](const std::string& porque) {
        return EDiarioConsultas("Endereço inválido em \"" + ini + "\", [Diario] Banco=" + TextoDeFora(uri) + ": " +
                                porque +
                                " Use postgresql://usuario@servidor:porta/banco (a senha em ~/.pgpass ou no "
                                "arquivo de SenhaArquivo=).");
    };
    std::string resto;
    if (uri.rfind("postgresql://", 0) == 0)
        resto = uri.substr(13);
    else if (uri.rfind("postgres://", 0) == 0)
        resto = uri.substr(11);
    else
        throw invalido("o endereço deve começar com postgresql://.");
    TLocalDiario l;
    // The options are cut off before the '/' is looked for, so a slash in them cannot be taken for
    // the one before the database name. A '?' with nothing after it counts as no options.
    const auto interrogacao = resto.find('?');
    const std::string opcoes = interrogacao == std::string::npos ? std::string() : resto.substr(interrogacao + 1);
    resto = resto.substr(0, interrogacao);
    const auto barra = resto.find('/');
    if (barra == std::string::npos) throw invalido("falta o nome do banco depois do servidor.");
    std::string autoridade = resto.substr(0, barra);
    l.Banco = resto.substr(barra + 1);
    // With no '@' the user stays as TLocalDiario has it; with an '@' and nothing before it, the
    // address is refused. Splitting at the last '@' leaves any earlier one in the user, where
    // SoCaracteres rejects it.
    if (const auto arroba = autoridade.rfind('@'); arroba != std::string::npos) {
        l.Usuario = autoridade.substr(0, arroba);
        autoridade.erase(0, arroba + 1);
        // Tested ahead of the character check, which would also refuse the colon, so that the
        // message speaks of the password.
        if (l.Usuario.find(':') != std::string::npos)
            throw invalido("a senha não vai no consultas.ini (nem no endereço).");
        if (!SoCaracteres(l.Usuario, "_.-", 63))
            throw invalido("o usuário só pode ter letras sem acento, dígitos, '_', '.' e '-'.");
    }
    if (!LerServidor(autoridade, l.Servidor, l.Porta))
        throw invalido("servidor ou porta inválidos (a porta vai de 1 a 65535).");
    if (!SoCaracteres(l.Banco, "_.-", 63))
        throw invalido("o nome do banco só pode ter letras sem acento, dígitos, '_', '.' e '-'.");
    if (!opcoes.empty()) {
        static const char* const kModos[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
        // The whole option text is compared, letter case included, so "sslmode=require&x=1"
        // matches no mode and throws below.
        for (const char* m : kModos)
            if (opcoes == std::string("sslmode=") + m) l.ModoSSL = m;
        if (l.ModoSSL.empty())
            throw invalido(
                "a única opção aceita depois de '?' é sslmode= (disable, allow, prefer, require, "
                "verify-ca ou verify-full).");
    }
    return l;
}

}  // namespace

std::string TLocalDiario::Nome() const {
    if (!EhPostgres()) return Arquivo;
    const bool ipv6 = Servidor.find(':') != std::string::npos;
    return "PostgreSQL em " + (ipv6 ? "[" + Servidor + "]" : Servidor) + ":" + Porta + " (banco " + Banco + ")";
}

// Chooses the back end: without a Banco value the journal is the SQLite file of the program
// folder, otherwise the PostgreSQL database of the address. Unlike in [Guarda], an unknown name
// throws, since a misspelt Banco would otherwise send the rows to the local file instead of the
// shared database.
TLocalDiario LocalDiario(const std::string& pastaPrograma) {
    const std::string ini = PathWithDelim(pastaPrograma) + NomeLimitesGuarda;
    std::string banco, senhaArquivo;
    for (const auto& [nome, valor] : LerSecao(ini, "Diario")) {
        if (SameTextNoCase(nome, "Banco"))
            banco = valor;
        else if (SameTextNoCase(nome, "SenhaArquivo"))
            senhaArquivo = valor;
        else
            throw EDiarioConsultas("Chave desconhecida em \"" + ini + "\", [Diario] " + TextoDeFora(nome) +
                                   ": use Banco= (postgresql://usuario@servidor:porta/banco) e, se preciso, "
                                   "SenhaArquivo= (o caminho de um arquivo com a senha); a senha nunca vai neste "
                                   "arquivo.");
    }
    TLocalDiario l;
    if (banco.empty()) {
        if (!senhaArquivo.empty())
            throw EDiarioConsultas("Em \"" + ini +
                                   "\", [Diario] SenhaArquivo= não vale sem Banco=: diga o banco "
                                   "PostgreSQL do diário ou apague a linha.");
        l.Arquivo = TDiarioConsultas::CaminhoNaPasta(pastaPrograma);
        return l;
    }
    l = LerEnderecoPostgres(banco, ini);
    if (!senhaArquivo.empty() && senhaArquivo[0] != '/')
        throw EDiarioConsultas("Em \"" + ini + "\", [Diario] SenhaArquivo=" + TextoDeFora(senhaArquivo) +
                               ": use o caminho completo do arquivo (começando por /).");
    l.SenhaArquivo = senhaArquivo;
    return l;
}

// The statuses after which Decidir may answer from the journal instead of asking again.
bool StatusDefinitivo(int cStat) { return StatusAutorizado(cStat) || StatusCancelado(cStat) || StatusDenegado(cStat); }

namespace {

std::string FormatarHoraLocal(std::int64_t segundos, const char* formato) {
    const std::time_t t = static_cast<std::time_t>(segundos);
    std::tm tm{};
    localtime_r(&t, &tm);
    char texto[32];
    std::strftime(texto, sizeof texto, formato, &tm);
    return texto;
}

}  // namespace

std::string HoraLocal(std::int64_t segundos, bool arredondarParaCima) {
    // The remainder is brought into 0..59 first because in C++ it takes the sign of the dividend.
    // 125 has remainder 5, gains 55 and becomes 180; -5 has remainder 55, gains 5 and becomes 0.
    // Rounding up keeps a "from this time on" message from naming a minute in which the guard
    // still refuses.
    if (arredondarParaCima && segundos % 60 != 0) segundos += 60 - ((segundos % 60) + 60) % 60;
    return FormatarHoraLocal(segundos, "%d/%m/%Y %H:%M");
}

std::string HoraLocalComSegundos(std::int64_t segundos) { return FormatarHoraLocal(segundos, "%d/%m/%Y %H:%M:%S"); }

// `l` must be the limits the decision was made with, since the count and the window in the text
// come from it and not from `d`. Decisions that refuse nothing by the guard's limits, Consultar
// and JaArquivada, give an empty text.
std::string MensagemGuarda(const TDecisaoGuarda& d, const std::string& chave, const TLimitesGuarda& l) {
    switch (d.Tipo) {
        case TDecisaoGuarda::LimiteChave:
            return "A chave " + chave + " já foi consultada " + std::to_string(l.ConsultasPorChave) +
                   " vezes nos últimos " + std::to_string(l.JanelaMinutos) +
                   " minutos: para não provocar o bloqueio da SEFAZ por consumo indevido (656), ela não foi "
                   "consultada agora. Pode ser consultada de novo a partir de " +
                   HoraLocal(d.Ate, true) + ".";
        case TDecisaoGuarda::Bloqueio656:
            return "A SEFAZ (" + d.Anterior.Autorizador + ") respondeu 656 (consumo indevido) ao certificado do CNPJ " +
                   (d.Anterior.CNPJ.empty() ? std::string("(sem CNPJ)") : d.Anterior.CNPJ) + " em " +
                   HoraLocal(d.Anterior.Quando) + ": nada é enviado a ela com este certificado até " +
                   HoraLocal(d.Ate, true) + ". A chave " + chave + " não foi consultada.";
        case TDecisaoGuarda::EmAndamento:
            return "A chave " + chave + " está sendo consultada agora pelo processo " + std::to_string(d.Anterior.Pid) +
                   " (desde " + HoraLocalComSegundos(d.Anterior.Quando) +
                   "), que ainda não registrou a resposta: para não perguntar duas vezes à SEFAZ, ela não foi "
                   "consultada aqui. Tente de novo depois de " +
                   HoraLocal(d.Ate, true) + ".";
        default:
            return {};
    }
}

std::string TDiarioConsultas::EstaMaquina() {
    // Neither changes while the process runs: read once, not twice for every consultation.
    static const std::string kEsta = [] {
        // The array starts zeroed and its last byte is kept out of the call, so the name ends in a
        // zero even when it is cut short.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
        std::string boot;
        // The kernel draws a new boot_id at each start, so a pid noted before a reboot is not
        // compared with the processes running after it.
        std::ifstream f("/proc/sys/kernel/random/boot_id");
        std::getline(f, boot);
        return std::string(host) + "/" + TrimWhiteSpace(boot);
    }();
    return kEsta;
}

namespace {

// Whether the process that reserved `r` may still be asking: on this host and boot, only when it
// is another process that still runs; elsewhere it cannot be told, and only the age decides.
bool ReservaViva(const TRegistroConsulta& r, std::int64_t agora, int validade, const std::string& maquina) {
    // Age is tested before anything else, so even a process that still runs loses its reservation
    // in time. With `validade` 600, a row of second 1000 still holds at 1600 and lapses at 1601.
    if (r.Quando + validade < agora) return false;
    // A pid means nothing on another host or boot, so a row from there counts as alive until its
    // age ends it.
    if (r.Maquina != maquina) return true;
    // A value the journal should never hold (it is outside input) names no process: kill() must not
    // take it for a process group or for every process.
    if (r.Pid <= 0 || r.Pid > std::numeric_limits<pid_t>::max() || r.Pid == ::getpid()) return false;
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
    // a user this one may not signal.
    return ::kill(static_cast<pid_t>(r.Pid), 0) == 0 || errno == EPERM;
}

}  // namespace

TDiarioConsultas::TDiarioConsultas(const std::string& caminho, bool somenteLeitura)
    : FCaminho(caminho), FBanco(AbrirDiarioSQLite(caminho, somenteLeitura)) {}

// For PostgreSQL, FCaminho holds the descriptive text of Nome() and is not a path that can be
// opened.
TDiarioConsultas::TDiarioConsultas(const TLocalDiario& local, bool somenteLeitura)
    : FCaminho(local.Nome()),
      FBanco(local.EhPostgres() ? AbrirDiarioPostgres(local, somenteLeitura)
                                : AbrirDiarioSQLite(local.Arquivo, somenteLeitura)) {}

TDiarioConsultas::~TDiarioConsultas() = default;

std::string TDiarioConsultas::CaminhoNaPasta(const std::string& pastaPrograma) {
    return PathWithDelim(pastaPrograma) + NomeDiarioConsultas;
}

// Reservations of the key: a live one at the same authorizer is waited for; one whose process is gone is
// closed, and stays counted as a question that may have reached SEFAZ. Inside Reservar's transaction.
void TDiarioConsultas::ConferirReservas(const std::string& chave, const std::string& autorizador, std::int64_t agora,
                                        const TLimitesGuarda& l, TDecisaoGuarda& d) {
    const std::string maquina = EstaMaquina();
    // The loop goes on after a live reservation is found, so that dead ones behind it are closed
    // in the same pass.
    for (TRegistroConsulta& r : FBanco->ReservasAbertas(chave)) {
        // A row reserved by this same process counts as dead too: reserving a key again before its
        // answer is registered closes the earlier reservation.
        if (!ReservaViva(r, agora, l.ReservaSegundos, maquina)) {
            FBanco->FecharReserva(r.Id, "Interrompida: o processo " + std::to_string(r.Pid) +
                                            " não registrou a resposta (a consulta pode ter chegado à SEFAZ)");
        } else if (r.Autorizador == autorizador && d.Tipo == TDecisaoGuarda::Consultar) {
            // Rows come oldest first and the change of Tipo shuts out later ones, so the decision
            // describes the oldest live reservation at this authorizer. A live one at another
            // authorizer does not make the key wait here.
            d.Tipo = TDecisaoGuarda::EmAndamento;
            d.Ate = r.Quando + l.ReservaSegundos;
            d.Anterior = std::move(r);
        }
    }
}

// The order is part of the rule: a filed final answer, then open reservations, then the 656 block,
// then the limit per key; the first that applies decides. `forcar` skips only the filed answer, so
// a forced consultation still obeys the other three. It must run inside the transaction Reservar
// opens.
TDecisaoGuarda TDiarioConsultas::Decidir(const std::string& chave, const std::string& autorizador,
                                         const std::string& cnpj, std::int64_t agora, const TLimitesGuarda& l,
                                         bool forcar,
                                         const std::function<bool(const TRegistroConsulta&)>& arquivoConfere) {
    TDecisaoGuarda d;
    if (!forcar) {
        // The key's last answer; one that is final and whose nfeProc is still there ends the matter.
        std::optional<TRegistroConsulta> r = FBanco->UltimaResposta(chave);
        // The callback comes last, so it is called only for a final answer that names an nfeProc.
        // Without a callback the stored answer is not reused and the key goes on to the other
        // checks.
        if (r && StatusDefinitivo(r->CStat) && !r->NFeProc.empty() && arquivoConfere && arquivoConfere(*r)) {
            d.Tipo = TDecisaoGuarda::JaArquivada;
            d.Anterior = std::move(*r);
            return d;
        }
    }
    ConferirReservas(chave, autorizador, agora, l, d);
    if (d.Tipo != TDecisaoGuarda::Consultar) return d;
    // Minutes to seconds. With both limits at 60 and `agora` 10000, the rows that count are those
    // dated after 6400 and up to 10300.
    const std::int64_t bloqueio = std::int64_t{l.BloqueioMinutos} * 60, janela = std::int64_t{l.JanelaMinutos} * 60;
    if (std::optional<TRegistroConsulta> r =
            FBanco->Ultimo656(autorizador, cnpj, agora - bloqueio, agora + kFuturoTolerado)) {
        // A 656 of second 8000 with a block of 3600 gives Ate 11600. At 11600 the lower bound has
        // reached 8000, which the interval leaves out, so the authorizer is free at Ate itself.
        d.Tipo = TDecisaoGuarda::Bloqueio656;
        d.Anterior = std::move(*r);
        d.Ate = d.Anterior.Quando + bloqueio;
        return d;
    }
    // The oldest of the last N consultations inside the window decides when the next may go.
    if (const std::optional<std::int64_t> quando =
            FBanco->QuandoDaEnesima(chave, agora - janela, agora + kFuturoTolerado, l.ConsultasPorChave)) {
        // With three consultations allowed in 3600 seconds and questions at 7000, 8000 and 9000,
        // the third newest is 7000 and Ate becomes 10600; by then 7000 has left the window and
        // only two count. Anterior is not filled for this type.
        d.Tipo = TDecisaoGuarda::LimiteChave;
        d.Ate = *quando + janela;
    }
    return d;
}

TDecisaoGuarda TDiarioConsultas::Reservar(const std::string& chave, const std::string& autorizador,
                                          const std::string& cnpj, std::int64_t agora, const TLimitesGuarda& l,
                                          bool forcar,
                                          const std::function<bool(const TRegistroConsulta&)>& arquivoConfere) {
    // Outside the try: when the transaction does not open, there is nothing for Desfazer to undo.
    FBanco->Comecar(chave);
    try {
        TDecisaoGuarda d = Decidir(chave, autorizador, cnpj, agora, l, forcar, arquivoConfere);
        // The reservation goes in under the same transaction as the decision. Were it inserted
        // after the commit, two processes could both find the key free and both ask.
        if (d.Tipo == TDecisaoGuarda::Consultar) {
            TRegistroConsulta r;
            r.Chave = chave;
            r.Autorizador = autorizador;
            r.CNPJ = cnpj;
            r.Quando = agora;
            r.EmAndamento = true;
            r.Pid = ::getpid();
            r.Maquina = EstaMaquina();
            // Id is set only for Consultar; it is the row that Registrar must be given once the
            // answer arrives.
            d.Id = FBanco->Inserir(r);
        }
        // Refusals are committed as well, because ConferirReservas may have closed dead
        // reservations on the way to them.
        FBanco->Confirmar();
        return d;
    } catch (...) {
        // Also reached when the caller's `arquivoConfere` throws. Desfazer is noexcept, so the
        // original exception is the one passed on.
        FBanco->Desfazer();
        throw;
    }
}

// Writes the row as given, without a decision or a transaction opened here; the guard's rules
// apply only through Reservar.
std::int64_t TDiarioConsultas::Inserir(const TRegistroConsulta& r) { return FBanco->Inserir(r); }

void TDiarioConsultas::Registrar(std::int64_t id, int cStat, const std::string& xMotivo, const std::string& protocolo,
                                 const std::string& nfeProc, double recebimento) {
    FBanco->Registrar(id, cStat, xMotivo, protocolo, nfeProc, recebimento);
}

std::vector<TRegistroConsulta> TDiarioConsultas::Recentes(const std::string& chave, int limite) {
    return FBanco->Recentes(chave, limite);
}

}  // namespace selonota
