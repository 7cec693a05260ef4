// Fuzzes the signer's check of `verificar` over any parsed bytes: certificate, dates, key groups, form and
// the protocol's own signature are read from a hostile tree; it must answer and never crash, hang or leak.
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "componente/ConfiancaNFe.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "xml/FiscalLibXml2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static selonota::TDFeSSL* ssl = [] {
        auto* s = new selonota::TDFeSSL();
        s->SetSSLCryptLib(selonota::cryWinCrypt);
        s->SetSSLXmlSignLib(selonota::xsLibXml2);
        return s;
    }();
    auto* verificador = dynamic_cast<selonota::TDFeSSLXmlSignLibXml2*>(ssl->SSLXmlSignClass());
    if (!verificador) return 0;
    selonota::TErroParseXml erro;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        selonota::ParseXmlSeguro(std::string(reinterpret_cast<const char*>(data), size), 0, true, erro), xmlFreeDoc);
    if (!doc) return 0;
    try {
        // A fixed "now", so a run is repeatable.
        const selonota::TConfiancaNFe c = selonota::ConferirConfiancaNFe(doc.get(), *verificador, 1767225600);
        (void)c.Ressalvas();
    } catch (const std::exception&) {
    }
    return 0;
}
