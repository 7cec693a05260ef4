/*
 * Stateless helpers: a signature test on raw XML text and three fixed layouts for a TDateTime,
 * which DecodeDateTime first splits into its parts.
 */
#include "webservices/WebServicesUtil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "xml/FiscalUtilStrings.h"

namespace selonota {

bool XmlEstaAssinadoTexto(std::string_view texto) {
    static constexpr std::string_view alvo = "<signature";
    if (texto.size() < alvo.size()) return false;
    // Compares in place at each position, so no lower-cased copy is made. Only the opening is
    // matched, so attributes may follow the name.
    for (std::size_t i = 0; i + alvo.size() <= texto.size(); ++i)
        if (StartsWithNoCase(texto.substr(i), alvo)) return true;
    return false;
}

std::string FormatarData(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", p.day, p.month, p.year);
    return buf;
}

std::string FormatarDataHora(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", p.day, p.month, p.year, p.hour, p.minute, p.second);
    return buf;
}

// Largest unit first and zero-padded, so the texts sort by time: 5 March 2024 07:08:09 gives
// 20240305070809.
std::string FormatarDataHoraArquivo(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return buf;
}

}  // namespace selonota
