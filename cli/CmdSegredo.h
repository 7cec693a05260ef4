#pragma once
// Secrets for the subcommands (a certificate password, a token PIN): the environment variable
// `variavel`, else one line of standard input, asked for with `pergunta` and without echo on a
// terminal. Never taken from the command line, never printed.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace selonota::cli {

inline std::string LerSegredo(const char* variavel, const char* pergunta) {
    if (const char* s = std::getenv(variavel)) return s;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios antes{};
    bool semEco = false;
    if (terminal) {
        std::cerr << pergunta << std::flush;
        if (::tcgetattr(STDIN_FILENO, &antes) == 0) {
            termios sem = antes;
            sem.c_lflag &= static_cast<tcflag_t>(~ECHO);
            semEco = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &sem) == 0;
        }
    }
    std::string segredo;
    std::getline(std::cin, segredo);
    if (semEco) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
    if (terminal) std::cerr << "\n";
    if (!segredo.empty() && segredo.back() == '\r') segredo.pop_back();
    return segredo;
}

// The certificate password of --pfx.
inline std::string LerSenha() { return LerSegredo("SELONOTA_SENHA", "Senha do certificado: "); }

// The PIN of an A3 token.
inline std::string LerPin() { return LerSegredo("SELONOTA_PIN", "PIN do token: "); }

}  // namespace selonota::cli
