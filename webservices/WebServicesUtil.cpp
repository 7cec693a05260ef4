#include "webservices/WebServicesUtil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace selonota {

bool XmlEstaAssinadoTexto(std::string_view texto) {
    static constexpr std::string_view alvo = "<signature";
    if (texto.size() < alvo.size()) return false;
    for (std::size_t i = 0; i + alvo.size() <= texto.size(); ++i) {
        std::size_t j = 0;
        while (j < alvo.size() && std::tolower(static_cast<unsigned char>(texto[i + j])) == alvo[j]) ++j;
        if (j == alvo.size()) return true;
    }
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

std::string FormatarDataHoraArquivo(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
    return buf;
}

std::string SubstituirTodos(std::string texto, std::string_view de, std::string_view para) {
    if (de.empty()) return texto;
    std::size_t pos = 0;
    while ((pos = texto.find(de, pos)) != std::string::npos) {
        texto.replace(pos, de.size(), para);
        pos += para.size();
    }
    return texto;
}

std::string Aparar(std::string_view texto) {
    std::size_t ini = 0, fim = texto.size();
    while (ini < fim && static_cast<unsigned char>(texto[ini]) <= ' ') ++ini;
    while (fim > ini && static_cast<unsigned char>(texto[fim - 1]) <= ' ') --fim;
    return std::string(texto.substr(ini, fim - ini));
}

std::string Maiusculas(std::string texto) {
    std::transform(texto.begin(), texto.end(), texto.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return texto;
}

}  // namespace selonota
