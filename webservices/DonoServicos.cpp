/*
 * Turns a version number into two-decimal text without consulting the locale: 4.0 gives "4.00",
 * 3.1 gives "3.10".
 */
#include "webservices/DonoServicos.h"

#include <charconv>

namespace selonota {

std::string FormatarVersao(double Versao) {
    char buf[64];
    auto [p, erro] = std::to_chars(buf, buf + sizeof buf, Versao, std::chars_format::fixed, 2);
    if (erro != std::errc()) return "0.00";
    return std::string(buf, p);
}

}  // namespace selonota
