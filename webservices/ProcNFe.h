#pragma once
// The processed document nfeProc: the signed NFe element followed by the authority's protNFe, inside
// an nfeProc root. The NFe element's bytes are copied as the parser read them, so the signed NFe stays
// byte for byte as signed, and the copy is read back to be the same element.
//
// Three ways in: splice (XML_NFe and XML_prot given, the consultation's case), fields (protNFe built
// from the protocol fields) and files (the NF-e and a saved answer read from disk).
#include <cstddef>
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

// The exact bytes of the NFe element of a document text: the root NFe, or the one NFe child of an nfeProc
// root, both in the NF-e namespace, as the parser met it in the text (its byte range, not a search for tag
// texts, so nothing in a comment or CDATA is ever taken for it). `canonica` receives that element's
// canonical form (C14N 1.0) in the parsed tree, for checking the copy. Empty when there is no such
// element; `motivo` then says why.
std::string ExtrairElementoNFe(const std::string& xml, std::string* canonica = nullptr, std::string* motivo = nullptr);

// The byte range [inicio, fim) of the first XMLDSig Signature child of the document element of `xml` (a
// well-formed text), as the parser met it. False when there is none.
bool FaixaDaAssinaturaNoNFe(const std::string& xml, std::size_t& inicio, std::size_t& fim);

}  // namespace selonota
