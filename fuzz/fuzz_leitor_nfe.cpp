// Fuzzes the document reader: any bytes loaded as an NF-e text (split into documents, each read into
// the NF-e model) and written back. Must never crash, hang or leak, whatever it is given.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "componente/FiscalNFe.h"
#include "componente/NotasFiscais.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static selonota::TFiscalNFe* componente = [] {
        auto* c = new selonota::TFiscalNFe();
        c->Configuracoes().Arquivos().SetSalvar(false);
        return c;
    }();
    selonota::TNotasFiscais& notas = componente->NotasFiscais();
    notas.Clear();
    try {
        if (notas.LoadFromString(std::string(reinterpret_cast<const char*>(data), size)))
            for (int i = 0; i < notas.Count(); ++i) notas.Items(i).GerarXML();
    } catch (const std::exception&) {
        // A refused document is a correct outcome.
    }
    notas.Clear();
    return 0;
}
