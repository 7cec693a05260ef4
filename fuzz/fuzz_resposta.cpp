// Fuzzes the reading and checking of a consultation answer itself: any bytes as the retConsSitNFe
// text, read with its protocol, cancellation and events, then checked against a key, an environment
// and a digest (fuzz_envelope takes the whole SOAP response). Must never crash, hang or leak, and an
// answer accepted as an authorization must carry what the check promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "nfe/StatusNFe.h"
#include "webservices/NFeConsulta.h"
#include "webservices/RetConsSitNFe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string kChave = "35240111222333000181550010000000011000000018";
    static const std::string kDigest = "qJxM2pG0x2y6vDk1ZSBmWfEHzXk=";
    selonota::TRetConsSitNFe ret("4.00");
    ret.XmlRetorno.assign(reinterpret_cast<const char*>(data), size);
    if (!ret.LerXml()) return 0;
    int status = 0;
    try {
        status = selonota::VerificarRespostaConsulta(ret, kChave, selonota::taHomologacao, &kDigest);
    } catch (const std::exception&) {
        return 0;  // a refused answer is a correct outcome
    }
    // What an authorization is acted on with: one protocol of this key, in the layout, whose digest
    // is the document's byte for byte.
    if (selonota::StatusAutorizado(status) &&
        (ret.QtdProtNFe != 1 || ret.protNFe.chDFe != kChave || ret.protNFe.digVal != kDigest ||
         !ret.protErroLeiaute.empty() || ret.protTpAmbTexto != "2"))
        std::abort();
    if (ret.retCancNFe.cStat > 0 && ret.retCancNFe.chNFE != kChave) std::abort();
    return 0;
}
