#pragma once
// The base of every fiscal XML reader: the XML text to read and an owned document to read it into.
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include "xml/FiscalXmlBase.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

class TFiscalXmlReader {
public:
    TFiscalXmlReader();
    virtual ~TFiscalXmlReader();
    TFiscalXmlReader(const TFiscalXmlReader&) = delete;
    TFiscalXmlReader& operator=(const TFiscalXmlReader&) = delete;

    const std::string& Arquivo() const { return FArquivo; }
    void SetArquivo(const std::string& AValue) { FArquivo = AValue; }
    // Taken over; an empty one frees the text held (a move from an empty string would keep its room).
    void SetArquivo(std::string&& AValue) {
        FArquivo = std::move(AValue);
        if (FArquivo.empty()) FArquivo.shrink_to_fit();
    }
    TFiscalXmlDocument& Document() { return *FDocument; }
    const TFiscalXmlDocument& Document() const { return *FDocument; }

    // Reads a text file into Arquivo: a byte-order mark (UTF-8, UTF-16) selects the encoding, otherwise
    // the bytes are taken as they are; the lines are joined with "\n". Raises EFiscalXmlException when the
    // file cannot be read.
    void CarregarArquivo(const std::string& CaminhoArquivo);
    // The stream's remaining bytes, as they are.
    void CarregarArquivo(std::istream& Stream);

    virtual bool LerXml() = 0;

    TFiscalVariant ObterConteudo(const TFiscalXmlNode* ANode, TFiscalTipoCampo Tipo) const {
        return ObterConteudoTag(ANode, Tipo);
    }
    std::string ObterCNPJCPF(const TFiscalXmlNode* ANode) const { return ObterConteudoTagCNPJCPF(ANode); }

protected:
    std::string FArquivo;
    std::unique_ptr<TFiscalXmlDocument> FDocument;
};

}  // namespace selonota
