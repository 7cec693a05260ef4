// Fuzzes consultas.ini as the journal reads it: the guard's limits ([Guarda]) and where the journal is
// ([Diario]). Any bytes: a refusal (EDiarioConsultas), or limits inside their bounds and a PostgreSQL
// address whose parts hold only what cannot change what the connection reaches (no spaces, quotes, '=',
// '/', '%' or other characters libpq or a conninfo string would read), a port from 1 to 65535 and an
// sslmode libpq knows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "webservices/DiarioConsultas.h"

namespace {

// The folder whose consultas.ini each input becomes, removed at exit.
struct TPasta {
    std::string Caminho;
    TPasta() {
        char modelo[] = "/tmp/selonota_fuzz_diario_XXXXXX";
        if (::mkdtemp(modelo) == nullptr) std::abort();
        Caminho = modelo;
    }
    ~TPasta() {
        std::error_code ec;
        std::filesystem::remove_all(Caminho, ec);
    }
};

bool SoCaracteres(const std::string& s, const char* outros) {
    for (char c : s) {
        const bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letra && std::string(outros).find(c) == std::string::npos) return false;
    }
    return true;
}

void ConferirLocal(const selonota::TLocalDiario& l, const std::string& pasta) {
    if (!l.EhPostgres()) {
        if (l.Arquivo != pasta + "/consultas.sqlite") std::abort();
        return;
    }
    if (l.Servidor.empty() || l.Banco.empty() || !SoCaracteres(l.Servidor, ".-:") || !SoCaracteres(l.Banco, "_.-") ||
        !SoCaracteres(l.Usuario, "_.-"))
        std::abort();
    if (l.Porta.empty() || l.Porta.size() > 5 || l.Porta.find_first_not_of("0123456789") != std::string::npos)
        std::abort();
    const long porta = std::stol(l.Porta);
    if (porta < 1 || porta > 65535 || std::to_string(porta) != l.Porta) std::abort();
    static const char* const kModos[] = {"", "disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    bool modo = false;
    for (const char* m : kModos) modo = modo || l.ModoSSL == m;
    if (!modo || (!l.SenhaArquivo.empty() && l.SenhaArquivo[0] != '/')) std::abort();
    if (l.Nome().find(l.Banco) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TPasta pasta;
    {
        std::ofstream f(pasta.Caminho + "/consultas.ini", std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const selonota::TLimitesGuarda l = selonota::LerLimitesGuarda(pasta.Caminho);
        for (int v : {l.ConsultasPorChave, l.JanelaMinutos, l.BloqueioMinutos})
            if (v < 1 || v > 100000) std::abort();
    } catch (const selonota::EDiarioConsultas&) {
    }
    try {
        ConferirLocal(selonota::LocalDiario(pasta.Caminho), pasta.Caminho);
    } catch (const selonota::EDiarioConsultas&) {
    }
    return 0;
}
