#pragma once
// The enveloped XML signature (XMLDSig) on libxml2: signs the element referenced by its Id and
// appends Signature as the last child of the document element; checks such signatures.
#include <libxml/tree.h>

#include <string>

#include "security/DFeSSL.h"

namespace selonota {

extern const char* const kDSigNameSpace;  // http://www.w3.org/2000/09/xmldsig#

class TDFeSSLXmlSignLibXml2 : public TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignLibXml2(TDFeSSL* ADFeSSL);
    ~TDFeSSLXmlSignLibXml2() override;

    std::string ClassName() const override { return "TDFeSSLXmlSignLibXml2"; }

    std::string Assinar(const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                        const std::string& SignatureNode, const std::string& SelectionNamespaces,
                        const std::string& IdSignature, const std::string& IdAttr,
                        const std::string& IdSignatureValue) override;
    bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro) override;
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement,
                             const std::string& SignatureNode, const std::string& SelectionNamespaces,
                             const std::string& IdSignature, const std::string& IdAttr) override;
    // The same check on a document already parsed the way this back end parses (ParseXmlSeguro, internal
    // entities substituted); the tree is only read.
    bool VerificarAssinatura(xmlDocPtr doc, std::string& MsgErro, const std::string& infElement);

    // Signs a document already parsed the way this back end parses (the tree gets the new Signature in
    // place of the old one) and returns the new Signature element alone, written as Assinar would write
    // it inside the whole document: the caller that keeps the document's own bytes writes nothing else.
    std::string AssinaturaNaArvore(xmlDocPtr doc, const std::string& docElement, const std::string& infElement);

    // This back end always looks for Signature in the XMLDSig namespace.
    virtual void VerificarValoresPadrao(std::string& SignatureNode, std::string& SelectionNamespaces);

    // The signature template as text (DigestValue, SignatureValue and X509Certificate empty).
    static std::string SignatureElement(const std::string& URI, bool AddX509Data, const std::string& IdSignature,
                                        TSSLDgst Digest, const std::string& IdSignatureValue);
    // The value of the IdAttr ("Id" when empty) attribute of the first element that carries it, in
    // document order, from the element docElement (in its namespace; the document element when empty);
    // empty when none does.
    static std::string EncontrarURI(xmlDocPtr doc, const std::string& docElement, const std::string& IdAttr);
    // Inclusive Canonical XML 1.0 (no comments) of the element of that name (the part after ":") in its
    // namespace (XMLDSig for the signature's elements, NF-e for the rest),
    // carrying the namespace declarations in scope; an empty name gives the whole document.
    static std::string CanonC14n(xmlDocPtr doc, const std::string& elementName);
    static std::string CanonC14n(xmlDocPtr doc, xmlNodePtr element);

private:
    void ConfigurarLibXml2();
    // Steps 1-11 of Assinar on the tree: the new Signature, appended where it goes, is returned.
    xmlNodePtr AssinarArvore(xmlDocPtr doc, const std::string& docElement, const std::string& infElement,
                             const std::string& IdSignature, const std::string& IdAttr,
                             const std::string& IdSignatureValue);
    bool FLibXml2Configurado = false;
};

}  // namespace selonota
