#pragma once
// Reads the XML of one NF-e / NFC-e (layout 4.00, with the branches of the older layouts), alone or
// inside an nfeProc, into the TNFe model.
#include "xml/FiscalXmlReader.h"

namespace selonota {

class TNFe;

class TNFeXmlReader : public TFiscalXmlReader {
public:
    // A reader that fills AOwner (not owned; it must outlive the reader).
    explicit TNFeXmlReader(TNFe* AOwner) : FNFe(AOwner) {}

    TNFe* NFe() const { return FNFe; }

    // Reads Arquivo into the model. Raises EFiscalNFeException for a missing model, an empty text, a
    // document without infNFe or without its Id / versao attributes; parse errors raise from the
    // document model and impossible dates from the date reader. The parsed tree is released when the
    // reading ends: Document() is empty afterwards. Returns true.
    bool LerXml() override;

private:
    TNFe* FNFe;
};

}  // namespace selonota
