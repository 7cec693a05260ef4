#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace selonota::cli {

// Whether this build runs under a sanitizer (GCC says so by a macro, clang by __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kComSanitizador = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kComSanitizador = true;
#else
constexpr bool kComSanitizador = false;
#endif
#else
constexpr bool kComSanitizador = false;
#endif

// The end of a process whose command has finished its work (its files written and closed): what it
// printed is flushed, then the process leaves without the destructors of static objects and the
// libraries' clean-up (OpenSSL's stores, libxml2's tables), which only free memory the system takes back
// at once and cost a one-file command a tenth of its time. A sanitizer build keeps the normal end, so its
// leak check still runs.
[[noreturn]] inline void Encerrar(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if constexpr (kComSanitizador) std::exit(status);
    std::_Exit(status);
}

}  // namespace selonota::cli
