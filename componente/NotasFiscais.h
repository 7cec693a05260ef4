#pragma once
// The NF-e component's list of loaded documents. Each NotaFiscal holds one TNFe model with its
// reader and writer and the document's texts: the XML as loaded or last generated (XMLOriginal),
// the signed XML (XMLAssinado), the alerts of the last generation and the last error texts.
// Signing and signature checks go through the component's security facade, generation through
// the NF-e writer, file writing through the component.
#include <libxml/tree.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "nfe/FiscalNFeClass.h"

namespace selonota {

class TFiscalDFe;
class TFiscalNFe;
class TConfiguracoesNFe;
class TNFeXmlReader;
class TNFeXmlWriter;
class TNotasFiscais;

class NotaFiscal {
public:
    // A new document of ACollection, its model filled with the defaults of the component's
    // configuration at this moment.
    explicit NotaFiscal(TNotasFiscais& ACollection);
    ~NotaFiscal();
    NotaFiscal(const NotaFiscal&) = delete;
    NotaFiscal& operator=(const NotaFiscal&) = delete;

    // Copies the model and the texts of Source (the reader and writer stay bound to this model).
    void Assign(const NotaFiscal& Source);

    TNFe& NFe() { return FNFe; }
    const TNFe& NFe() const { return FNFe; }

    // Sets XMLOriginal to AXML and reads it into the model. Reader errors propagate. True.
    void LerXML(const std::string& AXML);
    // The same, freeing AXML once the note holds its own text (before the model is read).
    void LerXML(std::string&& AXML);
    void SetXML(const std::string& AXML) { LerXML(AXML); }

    const std::string& XMLOriginal() const { return FXMLOriginal; }
    // Keeps AValue as UTF-8 with its declaration; XMLAssinado follows: the same text when it holds a
    // signature element, empty otherwise (no check is made).
    void SetXMLOriginal(const std::string& AValue);
    // The signed text; signs the document first when there is none.
    const std::string& XMLAssinado();

    const std::string& Alertas() const { return FAlertas; }
    const std::string& ErroValidacao() const { return FErroValidacao; }
    const std::string& ErroValidacaoCompleto() const { return FErroValidacaoCompleto; }
    const std::string& ErroRegrasdeNegocios() const { return FErroRegrasdeNegocios; }
    const std::string& NomeArq() const { return FNomeArq; }
    void SetNomeArq(const std::string& v) { FNomeArq = v; }

    // The digits of infNFe Id: the access key.
    std::string NumID() const;
    int cStat() const { return FNFe.procNFe.cStat; }
    const std::string& Msg() const { return FNFe.procNFe.xMotivo; }
    bool Confirmada() const;
    bool Processada() const;
    bool Cancelada() const;

    // Regenerates the XML from the model with the configured writer options; it becomes XMLOriginal.
    std::string GerarXML();
    // Signs a loaded document as it stands (AssinarComoVeio) and one built in memory, or generated since
    // it was loaded, from the model (AssinarDoModelo).
    void Assinar();
    // Checks the issuer against the certificate and signs the infNFe of the loaded text with its bytes as
    // they came: only the Signature of NFe is replaced (or added, as NFe's last child), infNFeSupl stays,
    // and an nfeProc gives its NFe alone. The result is checked as what is filed is checked
    // (MotivoXmlNaoConfere with the document's key) before it is kept, and saved when configured. Raises
    // EFiscalNFeException when the NFe cannot be signed so.
    void AssinarComoVeio();
    // Whether `bytes` are exactly the text AssinarComoVeio's check passed with the key `chave`
    // (MotivoXmlNaoConfere(bytes, {chave, ""}) gave no reason): a caller about to write them may rely on
    // that check instead of making it again.
    bool ConferidoComo(const std::string& bytes, const std::string& chave) const;
    // Checks the issuer against the certificate, regenerates the NFe alone from the model (values may
    // change: the writer's forms), signs, reads the signature values back, for an NFC-e with a configured
    // CSC makes the QR code group again (without a CSC the QR code read stays), and saves when configured.
    // The model's protocol (procNFe) is kept, never written.
    void AssinarDoModelo();
    // True when the document as read has no signature at all (no Signature, or one without any value).
    bool AssinaturaAusente() const;
    // False with ErroValidacao set when the signature of infNFe does not verify; never raises for a
    // bad signature.
    bool VerificarAssinatura();
    // When the signature does not verify, tries the forms a tool may have undone (indentation,
    // namespace prefixes) and keeps the first whose original signature verifies as the document's text.
    // Returns what was undone ("formatação removida", ...), empty when no form verified (nothing is
    // changed then).
    std::string RestaurarAssinatura();

    // Writes XMLOriginal (generated first when empty) to CalcularNomeArquivoCompleto(...), which
    // becomes NomeArq. Returns the component writer's result.
    bool GravarXML(const std::string& NomeArquivo = "", const std::string& PathArquivo = "");
    // Replaces the stream's content with the bytes of XMLOriginal (generated first when empty).
    bool GravarStream(std::ostream& AStream);

    // The key + "-nfe.xml"; raises EFiscalNFeException when infNFe Id is not "NFe" followed by a key
    // with a right check digit.
    std::string CalcularNomeArquivo() const;
    // The configured document folder for this document, with a trailing '/'.
    std::string CalcularPathArquivo() const;
    // Folder + name: an empty name is CalcularNomeArquivo; a name holding a folder is taken as it is;
    // otherwise an empty PathArquivo is CalcularPathArquivo.
    std::string CalcularNomeArquivoCompleto(const std::string& NomeArquivo = "",
                                            const std::string& PathArquivo = "") const;

private:
    TFiscalNFe& FiscalNFe() const;
    TConfiguracoesNFe& Configuracoes() const;
    void ConfigurarGerador();
    void LerXMLOriginal();  // the model from XMLOriginal, just set by LerXML
    void GravarAssinado();
    void LerValoresAssinatura(const std::string& texto);

    TNotasFiscais* FColecao;
    TNFe FNFe;
    std::unique_ptr<TNFeXmlWriter> FNFeW;
    std::unique_ptr<TNFeXmlReader> FNFeR;
    std::string FXMLAssinado;
    std::string FXMLOriginal;
    std::string FConferido, FChaveConferida;  // what AssinarComoVeio's check passed, with its key
    std::string FAlertas;
    std::string FErroValidacao;
    std::string FErroValidacaoCompleto;
    std::string FErroRegrasdeNegocios;
    std::string FNomeArq;
    bool FCarregado = false;  // XMLOriginal is a text read (LerXML), not one the writer made
};

class TNotasFiscais {
public:
    // AOwner must be the NF-e component: anything else raises EFiscalNFeException
    // "AOwner deve ser do tipo TFiscalNFe". The component must outlive the list.
    explicit TNotasFiscais(TFiscalDFe* AOwner);
    ~TNotasFiscais();
    TNotasFiscais(const TNotasFiscais&) = delete;
    TNotasFiscais& operator=(const TNotasFiscais&) = delete;

    TFiscalNFe& FiscalNFe() const { return *FFiscalNFe; }
    TConfiguracoesNFe& Configuracoes() const { return *FConfiguracoes; }
    const std::string& NamePath() const { return FNamePath; }

    NotaFiscal& Add();
    NotaFiscal& Insert(int Index);
    NotaFiscal& Items(int Index);
    const NotaFiscal& Items(int Index) const;
    // Assigns Value to the item at Index.
    void SetItems(int Index, const NotaFiscal& Value);
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear() { FItems.clear(); }

    // Adds every document of the text that CortarDocumentos gives: each NFe, or each nfeProc with its NFe.
    // With AGerarNFe each one is regenerated from its model. True when the list then holds a document.
    bool LoadFromString(const std::string& AXMLString, bool AGerarNFe = false);
    // LoadFromString of the file's bytes; NomeArq of
    // the documents added is CaminhoArquivo. Raises EFiscalNFeException when the file cannot be read.
    bool LoadFromFile(const std::string& CaminhoArquivo, bool AGerarNFe = false);
    // The stream's bytes from its start.
    bool LoadFromStream(std::istream& AStream, bool AGerarNFe = false);

    // True when every document's signature verifies; Erros collects ErroValidacao of each failure.
    bool VerificarAssinatura(std::string& Erros);
    // RestaurarAssinatura of every document whose signature fails. What was undone (of the first one
    // restored) when every document then verifies; empty otherwise.
    std::string RestaurarAssinatura();
    // NotaFiscal::Assinar, AssinarDoModelo of every document.
    void Assinar();
    void AssinarDoModelo();
    // True when a document as read has no signature at all.
    bool AssinaturaAusente() const;
    // Writes every document, stopping at the first failure; the name and folder of APathNomeArquivo
    // are used for each, empty parts computed per document.
    bool GravarXML(const std::string& APathNomeArquivo = "");

private:
    TFiscalNFe* FFiscalNFe;
    TConfiguracoesNFe* FConfiguracoes;
    std::string FNamePath = "NotaFiscal";
    std::vector<std::unique_ptr<NotaFiscal>> FItems;
};

// The NF-e documents of one text, as the set takes them when it loads a text: each document the parser
// finds in it (DocumentosDoTextoXml: several one after the other, each by the byte range the parser
// gives) whose document element is NFe or nfeProc in the NF-e namespace, made UTF-8 with its declaration
// (DocumentoEmUTF8), and each NFe of an enviNFe batch (at most 50, each by its byte range, declaring its
// own namespace: FilhosDoDocumentoXml); documents of any other kind are left out. Raises EFiscalXmlException when a
// document of the text does not parse.
std::vector<std::string> CortarDocumentos(const std::string& texto);

// The same documents, each with the parser's tree when the cut parsed it alone (one UTF-8 document in
// the text, DocumentosDoTextoXml's `comArvores`), so a reader of the tree does not parse it again.
struct TDocumentoCortado {
    std::string texto;
    std::shared_ptr<xmlDoc> arvore;  // null when the text must be parsed
};
// `sozinho`, when given, says whether the text held one NFe or nfeProc and nothing else but blanks:
// its one document then cuts into itself.
std::vector<TDocumentoCortado> CortarDocumentosComArvores(const std::string& texto, bool comArvores,
                                                          bool* sozinho = nullptr);

}  // namespace selonota
