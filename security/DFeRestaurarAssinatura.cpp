#include "security/DFeRestaurarAssinatura.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <memory>

#include "security/DFeSSLXmlSignLibXml2.h"
#include "xml/FiscalLibXml2.h"

namespace selonota {

const char* const kNFeNameSpace = "http://www.portalfiscal.inf.br/nfe";

namespace {

struct DocDeleter {
    void operator()(xmlDoc* d) const {
        if (d) xmlFreeDoc(d);
    }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool Href(const xmlNs* ns, const char* href) { return ns && ns->href && std::strcmp(C(ns->href), href) == 0; }
bool EspacoRestauravel(const xmlNs* ns) { return Href(ns, kNFeNameSpace) || Href(ns, kDSigNameSpace); }

bool Elemento(const xmlNode* n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->name && std::strcmp(C(n->name), local) == 0;
}
// An NF-e element: that local name in the NF-e namespace (as the signature check takes it).
bool ElementoNFe(const xmlNode* n, const char* local) { return Elemento(n, local) && Href(n->ns, kNFeNameSpace); }
bool ElementoDSig(const xmlNode* n, const char* local) { return Elemento(n, local) && Href(n->ns, kDSigNameSpace); }

// The next node of a depth-first walk of `raiz`'s subtree (elements only descended), or null.
xmlNodePtr Proximo(xmlNodePtr n, xmlNodePtr raiz, bool descer = true) {
    if (descer && n->type == XML_ELEMENT_NODE && n->children) return n->children;
    while (n && n != raiz && !n->next) n = n->parent;
    return (!n || n == raiz) ? nullptr : n->next;
}

// The NFe element: the document element, or the NFe directly inside nfeProc.
xmlNodePtr NFeDoDocumento(xmlDocPtr doc) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (ElementoNFe(raiz, "NFe")) return raiz;
    if (!ElementoNFe(raiz, "nfeProc")) return nullptr;
    for (xmlNodePtr c = raiz->children; c; c = c->next)
        if (ElementoNFe(c, "NFe")) return c;
    return nullptr;
}

bool SoEspacos(const xmlChar* s) {
    if (!s) return true;
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
    return true;
}

bool TemFilhoElemento(const xmlNode* n) {
    for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

// Drops, in `raiz`'s subtree, the whitespace-only text nodes that sit among element siblings: what an
// indenting tool adds. The text of a leaf element is its value and stays, even when it is only spaces.
bool RemoverFormatacao(xmlNodePtr raiz) {
    bool mudou = false;
    for (xmlNodePtr n = raiz; n;) {
        if (n->type == XML_ELEMENT_NODE && TemFilhoElemento(n)) {
            for (xmlNodePtr c = n->children; c;) {
                xmlNodePtr seguinte = c->next;
                if (c->type == XML_TEXT_NODE && SoEspacos(c->content)) {
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                    mudou = true;
                }
                c = seguinte;
            }
        }
        n = Proximo(n, raiz);
    }
    return mudou;
}

// The signed element and the Signature of the NFe, unindented.
bool RemoverFormatacaoAssinada(xmlDocPtr doc) {
    xmlNodePtr nfe = NFeDoDocumento(doc);
    if (!nfe) return false;
    bool mudou = false;
    for (xmlNodePtr c = nfe->children; c; c = c->next)
        if (ElementoNFe(c, "infNFe") || ElementoDSig(c, "Signature")) mudou = RemoverFormatacao(c) || mudou;
    return mudou;
}

// A default namespace declaration on `n`, written first, as a signer writes it.
xmlNsPtr NovoPadrao(xmlNodePtr n, const xmlChar* href) {
    xmlNsPtr ns = xmlNewNs(n, href, nullptr);
    if (!ns || n->nsDef == ns) return ns;
    for (xmlNsPtr d = n->nsDef; d; d = d->next) {
        if (d->next != ns) continue;
        d->next = ns->next;
        ns->next = n->nsDef;
        n->nsDef = ns;
        break;
    }
    return ns;
}

// Every element of the NF-e or XMLDSig namespace written with that namespace as default, as the
// documents are signed, and the prefixed declarations of those two namespaces dropped. `possivel` turns
// false when that cannot be done without changing what some name means (an attribute in one of them,
// an element of no namespace or of another default namespace below one of them): that form is not made.
bool DefaultNamespaces(xmlDocPtr doc, bool& possivel) {
    possivel = true;
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    bool mudou = false;
    for (xmlNodePtr n = raiz; n && possivel; n = Proximo(n, raiz)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (EspacoRestauravel(a->ns)) possivel = false;
        if (!EspacoRestauravel(n->ns) || !n->ns->prefix) continue;
        xmlNsPtr alvo = nullptr;
        for (xmlNsPtr d = n->nsDef; d; d = d->next) {
            if (d->prefix) continue;
            if (!xmlStrEqual(d->href, n->ns->href)) possivel = false;
            alvo = d;
        }
        if (!alvo) {
            xmlNsPtr padrao =
                n->parent && n->parent->type == XML_ELEMENT_NODE ? xmlSearchNs(doc, n->parent, nullptr) : nullptr;
            alvo = padrao && xmlStrEqual(padrao->href, n->ns->href) ? padrao : NovoPadrao(n, n->ns->href);
        }
        if (!alvo) possivel = false;
        if (!possivel) break;
        n->ns = alvo;
        mudou = true;
    }
    if (!possivel || !mudou) return false;

    // Every unprefixed name must still mean what it meant.
    for (xmlNodePtr n = raiz; n; n = Proximo(n, raiz)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (n->ns && n->ns->prefix) continue;
        xmlNsPtr padrao = xmlSearchNs(doc, n, nullptr);
        const bool ok =
            n->ns ? padrao && xmlStrEqual(padrao->href, n->ns->href) : !padrao || !padrao->href || !*padrao->href;
        if (!ok) {
            possivel = false;
            return false;
        }
    }
    for (xmlNodePtr n = raiz; n; n = Proximo(n, raiz)) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlNsPtr* elo = &n->nsDef;
        while (*elo) {
            xmlNsPtr d = *elo;
            if (d->prefix && EspacoRestauravel(d)) {
                *elo = d->next;
                d->next = nullptr;
                xmlFreeNs(d);
            } else {
                elo = &d->next;
            }
        }
    }
    return true;
}

// The document as one text: the UTF-8 declaration, then each top-level node, nothing reformatted.
std::string Serializar(xmlDocPtr doc) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) return {};
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML);
    if (!ctxt) {
        xmlBufferFree(buf);
        return {};
    }
    for (xmlNodePtr c = doc->children; c; c = c->next) xmlSaveTree(ctxt, c);
    xmlSaveClose(ctxt);
    std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    r.append(C(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

DocPtr Ler(const std::string& xml) {
    TErroParseXml erro;
    DocPtr doc(ParseXmlSeguro(xml, 0, true, erro));
    if (doc && !NFeDoDocumento(doc.get())) doc.reset();
    return doc;
}

}  // namespace

std::vector<TCandidatoRestaurado> FormasRestauradas(const std::string& xml) {
    std::vector<TCandidatoRestaurado> r;
    DocPtr compacto = Ler(xml);
    if (!compacto) return r;
    const bool semFormatacao = RemoverFormatacaoAssinada(compacto.get());
    if (semFormatacao) r.push_back({TFormaRestaurada::SemFormatacao, Serializar(compacto.get())});

    DocPtr semPrefixos = Ler(xml);
    bool possivel = false;
    if (!semPrefixos || !DefaultNamespaces(semPrefixos.get(), possivel)) return r;
    r.push_back({TFormaRestaurada::SemPrefixos, Serializar(semPrefixos.get())});
    if (semFormatacao && RemoverFormatacaoAssinada(semPrefixos.get()))
        r.push_back({TFormaRestaurada::SemFormatacaoNemPrefixos, Serializar(semPrefixos.get())});
    return r;
}

std::string DescricaoForma(TFormaRestaurada forma) {
    switch (forma) {
        case TFormaRestaurada::SemFormatacao:
            return "formatação removida";
        case TFormaRestaurada::SemPrefixos:
            return "prefixos de namespace removidos";
        case TFormaRestaurada::SemFormatacaoNemPrefixos:
            break;
    }
    return "formatação e prefixos de namespace removidos";
}

}  // namespace selonota
