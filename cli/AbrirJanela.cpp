/*
 * Hands the running process over to a sibling program found through this executable's own
 * location, so only a failure ever comes back to the caller.
 */
#include "cli/AbrirJanela.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace selonota {

int ExecutarAoLado(const char* programa, char** args, const char* falha) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "selonota: não foi possível localizar o programa " << programa << ": " << ec.message() << "\n";
        return 1;
    }
    const std::string caminho = (exe.parent_path() / programa).string();
    // The vector holds bare pointers, so caminho must stay alive until execv; its full path
    // becomes the new program's argv[0].
    std::vector<char*> argv{const_cast<char*>(caminho.c_str())};
    for (char** a = args; *a; ++a) argv.push_back(*a);
    argv.push_back(nullptr);
    ::execv(caminho.c_str(), argv.data());
    std::cerr << "selonota: " << falha << " (" << caminho << "): " << std::strerror(errno) << "\n";
    return 1;
}

// Passing argv + 1 drops the current program's name, since ExecutarAoLado puts the new path there.
int AbrirJanela(char** argv) { return ExecutarAoLado("selonota-janela", argv + 1, "não foi possível abrir a janela"); }

}  // namespace selonota
