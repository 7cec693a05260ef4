// Fuzzes the XML signature check of the NF-e profile over any bytes: it must answer (true, false with
// a message, or a raised error) and never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "security/DFeSSL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static selonota::TDFeSSL* ssl = [] {
        auto* s = new selonota::TDFeSSL();
        s->SetSSLCryptLib(selonota::cryWinCrypt);
        s->SetSSLXmlSignLib(selonota::xsLibXml2);
        return s;
    }();
    std::string msg;
    try {
        ssl->VerificarAssinatura(std::string(reinterpret_cast<const char*>(data), size), msg, "infNFe");
    } catch (const std::exception&) {
    }
    return 0;
}
