#include "dfe/FiscalDFePrograma.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace selonota {

// Defined in the source that the build generates from the data files.
bool LerRecursoEmbutidoGerado(std::string_view Nome, std::string_view& Dados);

namespace {

std::string ComBarra(std::string pasta) {
    if (pasta.empty() || pasta.back() != '/') pasta += '/';
    return pasta;
}

std::string Ambiente(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? std::string(v) : std::string();
}

// The folder of the running executable; empty when the system does not say.
std::filesystem::path PastaExecutavel() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// The user's data folder: $XDG_DATA_HOME (only an absolute path counts), else $HOME/.local/share,
// else the home folder the user database names.
std::string PastaDadosUsuario() {
    std::string xdg = Ambiente("XDG_DATA_HOME");  // not const: returned by move
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = Ambiente("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) return {};
    return ComBarra(home) + ".local/share";
}

}  // namespace

std::string InstalledResourceFolder() {
    // The executable does not move while it runs: looked up once (a check over many files asks for it
    // for each of them).
    static const std::string pasta = [] {
        const std::filesystem::path exe = PastaExecutavel();
        if (exe.empty() || exe.filename() != "bin") return std::string();
        const std::filesystem::path share = exe.parent_path() / "share" / "selonota";
        std::error_code ec;
        if (!std::filesystem::is_directory(share / "Schemas", ec)) return std::string();
        return ComBarra(share.string());
    }();
    return pasta;
}

std::string ProgramFolder() {
    std::string pasta = Ambiente("SELONOTA_HOME");
    if (pasta.empty() && !InstalledResourceFolder().empty()) {
        // An installed copy cannot write beside itself.
        const std::string dados = PastaDadosUsuario();
        if (!dados.empty()) pasta = ComBarra(dados) + "selonota";
    }
    if (pasta.empty()) {
        const std::filesystem::path exe = PastaExecutavel();
        std::error_code ec;
        pasta = exe.empty() ? std::filesystem::current_path(ec).string() : exe.string();
    }
    return ComBarra(pasta);
}

std::string ResourceFolder() {
    std::string instalada = InstalledResourceFolder();
    return instalada.empty() ? ProgramFolder() : instalada;
}

bool LerRecursoEmbutido(const std::string& Nome, std::string& Dados) {
    std::string_view dados;
    if (!LerRecursoEmbutidoGerado(Nome, dados)) return false;
    Dados.assign(dados.data(), dados.size());
    return true;
}

}  // namespace selonota
