#pragma once
// What the protocol consultation needs of the component's document set: find a loaded document by
// its key, read its model, replace its XML and file it. The document set is reached through this
// narrow view so the consultation does not depend on how the set keeps its documents.
#include <string>

namespace selonota {

class TNFe;

class TNFeConsultaDocumento {
public:
    virtual ~TNFeConsultaDocumento() = default;
    // The digits of the document's infNFe Id (its access key).
    virtual std::string NumID() const = 0;
    // The document's model (ide, emit, signature values, procNFe).
    virtual TNFe& NFe() = 0;
    // The document as UTF-8 byte text with its declaration.
    virtual std::string XMLOriginal() const = 0;
    // Through the document's setter: kept as UTF-8 byte text, and as the signed text when it holds
    // a signature.
    virtual void SetXMLOriginal(const std::string& AXML) = 0;
    // Regenerates the document's XML from its model; the result becomes its XMLOriginal.
    virtual std::string GerarXML() = 0;
    // The file the document came from or was last written to; empty for a document loaded from text.
    virtual std::string NomeArq() const = 0;
    virtual std::string CalcularNomeArquivoCompleto(const std::string& NomeArquivo = "",
                                                    const std::string& PathArquivo = "") = 0;
    virtual bool GravarXML(const std::string& NomeArquivo = "", const std::string& PathArquivo = "") = 0;
};

class TNFeConsultaDocumentos {
public:
    virtual ~TNFeConsultaDocumentos() = default;
    virtual int Count() const = 0;
    virtual TNFeConsultaDocumento& Items(int Index) = 0;
};

}  // namespace selonota
