/*
 * Turns the fuel code text of a vehicle into its description by parsing it to a number and
 * indexing a fixed table.
 */
#include "nfe/FiscalNFeClass.h"

#include <array>
#include <string_view>

namespace selonota {

std::string TveicProd::getCombDescricao() const {
    // Fuel types of the RENAVAM vehicle table (codes 01 to 18).
    static constexpr std::array<std::string_view, 18> kDescricoes{
        "ALCOOL",
        "GASOLINA",
        "DIESEL",
        "GASOGENIO",
        "GAS METANO",
        "ELETRICO/FONTE INTERNA",
        "ELETRICO/FONTE EXTERNA",
        "GASOLINA/GAS NATURAL COMBUSTIVEL",
        "ALCOOL/GAS NATURAL COMBUSTIVEL",
        "DIESEL/GAS NATURAL COMBUSTIVEL",
        "VIDE/CAMPO/OBSERVACAO",
        "ALCOOL/GAS NATURAL VEICULAR",
        "GASOLINA/GAS NATURAL VEICULAR",
        "DIESEL/GAS NATURAL VEICULAR",
        "GAS NATURAL VEICULAR",
        "ALCOOL/GASOLINA",
        "GASOLINA/ALCOOL/GAS NATURAL",
        "GASOLINA/ELETRICO",
    };
    int codigo = 0;
    for (char c : tpComb) {
        // Spaces are skipped, so " 1", "1" and "01" all name the first entry; "16" reads index 15,
        // ALCOOL/GASOLINA.
        if (c == ' ') continue;
        if (c < '0' || c > '9') return {};
        codigo = codigo * 10 + (c - '0');
        // Stops before a long run of digits can overflow codigo.
        if (codigo > 99) return {};
    }
    // Empty or all-blank text leaves codigo at 0 and ends here.
    if (codigo < 1 || codigo > static_cast<int>(kDescricoes.size())) return {};
    return std::string(kDescricoes[static_cast<std::size_t>(codigo - 1)]);
}

}  // namespace selonota
