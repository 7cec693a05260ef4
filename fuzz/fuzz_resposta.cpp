// Fuzzes the reading of a SEFAZ consultation answer: the retConsSitNFe taken out of the SOAP envelope,
// then read with its protocol, cancellation and events. Must never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "webservices/RetConsSitNFe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        selonota::TRetConsSitNFe ret("4.00");
        ret.XmlRetorno = selonota::ExtrairRetornoConsulta(std::string(reinterpret_cast<const char*>(data), size));
        ret.LerXml();
    } catch (const std::exception&) {
    }
    return 0;
}
