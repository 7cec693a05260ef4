// Fuzzes the INI reader (the service address table and the host systems' settings files come from
// outside): any bytes as an INI text. Must never crash, hang or leak, what it lists must read back, and
// the text read whole or as lines gives the same table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dfe/FiscalDFeIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string texto(reinterpret_cast<const char*>(data), size);

    // Without carriage returns, the lines joined again give the text back (the last break aside).
    if (texto.find('\r') == std::string::npos) {
        std::string junto = selonota::JuntarLinhas(selonota::DividirLinhas(texto));
        if (!texto.empty() && texto.back() != '\n') junto.pop_back();
        if (junto != texto) __builtin_trap();
    }

    // The text and its lines index alike, and a copy reads as the original.
    selonota::TFiscalIniFile ini, linhas;
    ini.SetText(texto);
    linhas.SetStrings(selonota::DividirLinhas(texto));
    const selonota::TFiscalIniFile copia = linhas;
    linhas.Clear();
    if (copia.ReadSections() != ini.ReadSections()) __builtin_trap();
    for (const std::string& secao : ini.ReadSections()) {
        if (!ini.SectionExists(secao)) __builtin_trap();
        if (copia.ReadSection(secao) != ini.ReadSection(secao)) __builtin_trap();
        for (const std::string& chave : ini.ReadSection(secao))
            if (copia.ReadString(secao, chave, "-") != ini.ReadString(secao, chave, "-")) __builtin_trap();
    }
    return 0;
}
