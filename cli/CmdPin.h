#pragma once
// The PIN of an A3 token for the subcommands: $SELONOTA_PIN, else one line of standard input, asked
// for without echo on a terminal. Never taken from the command line, never printed.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace selonota::cli {

inline std::string LerPin() {
    if (const char* s = std::getenv("SELONOTA_PIN")) return s;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios antes{};
    bool semEco = false;
    if (terminal) {
        std::cerr << "PIN do token: " << std::flush;
        if (::tcgetattr(STDIN_FILENO, &antes) == 0) {
            termios sem = antes;
            sem.c_lflag &= static_cast<tcflag_t>(~ECHO);
            semEco = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &sem) == 0;
        }
    }
    std::string pin;
    std::getline(std::cin, pin);
    if (semEco) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
    if (terminal) std::cerr << "\n";
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
    return pin;
}

}  // namespace selonota::cli
