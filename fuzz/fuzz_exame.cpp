// Fuzzes what the road reads of a text before loading it: the exam of its root (ExaminarXml), the reason
// it cannot be loaded, and whether a batch leaves it aside as no NF-e (MotivoIgnorado). Any bytes: no
// crash, hang or leak, and a text is never left aside when its tree holds an NFe or its root is an NF-e's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/RoteiroProtocolo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string texto(reinterpret_cast<const char*>(data), size);
    const selonota::TExameXml exame = selonota::ExaminarXml(texto);
    (void)selonota::MotivoXmlNaoCarregado(exame);
    const std::string motivo = selonota::MotivoIgnorado(texto);
    const bool deNFe = exame.Raiz == "NFe" || exame.Raiz == "nfeProc" || exame.Raiz == "enviNFe";
    if (!motivo.empty() && (exame.TemNFe || deNFe)) std::abort();
    return 0;
}
