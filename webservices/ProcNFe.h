#pragma once
// The processed document nfeProc: the signed NFe element followed by the authority's protNFe, inside
// an nfeProc root. It is assembled by text splicing so the signed NFe stays byte for byte as signed.
//
// Three ways in: splice (XML_NFe and XML_prot given, the consultation's case), fields (protNFe built
// from the protocol fields) and files (the NF-e and a saved answer read from disk).
#include <string>

#include "nfe/FiscalNFeClass.h"
#include "xml/FiscalGerador.h"

namespace selonota {

// The protocol record of the NF-e model together with the text generator that writes nfeProc.
class TProcNFeWriter : public TProcNFe {
public:
    TProcNFeWriter() = default;
    TProcNFeWriter(const TProcNFeWriter& o) : TProcNFe(o) {}
    TProcNFeWriter& operator=(const TProcNFeWriter& o) {
        Assign(o);
        return *this;
    }
    // Copies every field but the generator.
    void Assign(const TProcNFe& Source) { static_cast<TProcNFe&>(*this) = Source; }

    // True when no alert was recorded; the processed document is then Gerador().ArquivoFormatoXML().
    bool GerarXML();

    TGerador& Gerador() { return FGerador; }
    const TGerador& Gerador() const { return FGerador; }

    // The protNFe element built from the fields, on one line.
    std::string GerarProtNFeCampos() const;

private:
    // Writes the declaration, the nfeProc root, the NFe element of XML_NFe and XML_prot.
    bool Montar(const std::string& nfe, const std::string& prot);
    void LerArquivos(std::string& nfe, std::string& prot);

    TGerador FGerador;
};

// The NFe element of a document text: from its first "<NFe xmlns" to the first "</NFe>" after it.
// Documents whose NFe start tag carries no default namespace first ("<NFe>", "<NFe Id=...") are
// taken from "<NFe" followed by a blank or ">". Empty when no such element is complete.
std::string ExtrairElementoNFe(const std::string& xml);

}  // namespace selonota
