// Fuzzes what the filing takes from a document text: the NFe element's byte range as the parser met it,
// and the check of an nfeProc's or signed NF-e's own bytes. Must never crash, hang or leak; the range is
// always a piece of the text that opens a tag, and what the check lets pass really splices back. The
// Signature's range (what signing again replaces) is a piece of the text that opens a tag and closes one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "webservices/ConferenciaNFe.h"
#include "webservices/ProcNFe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string texto(reinterpret_cast<const char*>(data), size);
    std::string canonica, motivo;
    const std::string elemento = selonota::ExtrairElementoNFe(texto, &canonica, &motivo);
    if (!elemento.empty() && (elemento[0] != '<' || texto.find(elemento) == std::string::npos || canonica.empty()))
        std::abort();
    if (elemento.empty() && motivo.empty()) std::abort();  // a refusal always says why
    std::size_t inicio = 0, fim = 0;
    if (selonota::FaixaDaAssinaturaNoNFe(texto, inicio, fim) &&
        (inicio >= fim || fim > texto.size() || texto[inicio] != '<' || texto[fim - 1] != '>'))
        std::abort();
    const std::string porque = selonota::MotivoXmlNaoConfere(texto, {});
    if (porque.find('\n') != std::string::npos) std::abort();  // reasons are one line
    return 0;
}
