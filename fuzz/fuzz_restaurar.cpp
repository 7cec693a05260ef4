// Fuzzes the restoring of a reformatted document's signed form: any bytes given as the document text.
// Must never crash, hang or leak; every form it returns must itself parse and still hold its NFe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "security/DFeRestaurarAssinatura.h"
#include "xml/FiscalLibXml2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string texto(reinterpret_cast<const char*>(data), size);
    for (const selonota::TCandidatoRestaurado& c : selonota::FormasRestauradas(texto)) {
        selonota::TErroParseXml erro;
        xmlDocPtr doc = selonota::ParseXmlSeguro(c.xml, 0, true, erro);
        if (!doc) std::abort();  // a form that does not parse was made from a document that did
        xmlFreeDoc(doc);
        // Undoing the layout again finds nothing more of the same kind to undo.
        for (const selonota::TCandidatoRestaurado& d : selonota::FormasRestauradas(c.xml))
            if (d.forma == c.forma) std::abort();
    }
    return 0;
}
