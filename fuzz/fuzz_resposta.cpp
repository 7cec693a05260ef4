// Fuzzes the reading and checking of a SEFAZ consultation answer as the consultation does it: the
// retConsSitNFe taken from the parsed SOAP response, read with its protocol, cancellation and events,
// then checked against a key, an environment and a digest. Must never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "webservices/NFeConsulta.h"
#include "webservices/RetConsSitNFe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string kChave = "35240111222333000181550010000000011000000018";
    static const std::string kDigest = "qJxM2pG0x2y6vDk1ZSBmWfEHzXk=";
    try {
        selonota::TRetConsSitNFe ret("4.00");
        ret.XmlRetorno = selonota::RetornoConsultaDaArvore(std::string(reinterpret_cast<const char*>(data), size));
        if (ret.LerXml()) selonota::VerificarRespostaConsulta(ret, kChave, selonota::taHomologacao, &kDigest);
    } catch (const std::exception&) {
        // A refused answer is a correct outcome.
    }
    return 0;
}
