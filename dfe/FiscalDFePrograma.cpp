#include "dfe/FiscalDFePrograma.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace selonota {

// Defined in the source that the build generates from the data files.
bool LerRecursoEmbutidoGerado(std::string_view Nome, std::string_view& Dados);

std::string ProgramFolder() {
    std::string pasta;
    if (const char* home = std::getenv("SELONOTA_HOME"); home && *home) {
        pasta = home;
    } else {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        pasta = ec ? std::filesystem::current_path(ec).string() : exe.parent_path().string();
    }
    if (pasta.empty() || pasta.back() != '/') pasta += '/';
    return pasta;
}

bool LerRecursoEmbutido(const std::string& Nome, std::string& Dados) {
    std::string_view dados;
    if (!LerRecursoEmbutidoGerado(Nome, dados)) return false;
    Dados.assign(dados.data(), dados.size());
    return true;
}

}  // namespace selonota
