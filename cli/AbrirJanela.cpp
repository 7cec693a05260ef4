/*
 * Replaces the running process with selonota-janela, found beside the executable that
 * /proc/self/exe points to, and passes on the arguments after the first unchanged.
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

int AbrirJanela(char** argv) {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::cerr << "selonota: não foi possível localizar o programa da janela: " << ec.message() << "\n";
        return 1;
    }
    const std::string janela = (exe.parent_path() / "selonota-janela").string();
    std::vector<char*> args{const_cast<char*>(janela.c_str())};
    for (char** a = argv + 1; *a; ++a) args.push_back(*a);
    // execv needs a null pointer to mark the end of the list.
    args.push_back(nullptr);
    ::execv(janela.c_str(), args.data());
    // Reached only when execv failed, since on success it does not return.
    std::cerr << "selonota: não foi possível abrir a janela (" << janela << "): " << std::strerror(errno) << "\n";
    return 1;
}

}  // namespace selonota
