#include "security/DFeSSLXmlSignLibXml2.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <openssl/evp.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "security/DFeSSLUtil.h"
#include "security/DFeWinCrypt.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

const char* const kDSigNameSpace = "http://www.w3.org/2000/09/xmldsig#";

namespace {

constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kDSigMore = "http://www.w3.org/2001/04/xmldsig-more#";
constexpr const char* kXmlEnc = "http://www.w3.org/2001/04/xmlenc#";
constexpr const char* kMsgParse = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";

[[noreturn]] void Falha(const std::string& msg) { throw EFiscalDFeException(msg); }

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

struct DocDeleter {
    void operator()(xmlDoc* d) const {
        if (d) xmlFreeDoc(d);
    }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

std::string NomeLocal(const std::string& nome) {
    std::size_t p = nome.find(':');
    return p == std::string::npos ? nome : nome.substr(p + 1);
}

// ---- Parsing: the code base's safe parse, with internal entities substituted (the canonical form holds
// their text); nothing outside the text is ever loaded, and a document that declares an external DTD or
// entity is refused.

// The message of the parse step that gave no tree.
std::string FalhaDoParse(const TErroParseXml& e) {
    std::string erro = kMsgParse;
    if (e.recusado) {
        erro += " - " + e.mensagem;
    } else if (e.codigo != 0) {
        erro += " --> " + std::to_string(e.codigo);
        if (!e.mensagem.empty()) erro += " - " + e.mensagem;
    }
    return erro;
}

// Parses the bytes; on failure returns null and the message of the parse step.
DocPtr ParseAssinatura(const std::string& xml, std::string& erro) {
    erro.clear();
    TErroParseXml e;
    DocPtr doc(ParseXmlSeguro(xml, 0, true, e));
    if (!doc) erro = FalhaDoParse(e);
    return doc;
}

// ---- Tree helpers

constexpr const char* kNFeNs = "http://www.portalfiscal.inf.br/nfe";

// The namespace an element of that name belongs to: XMLDSig for the signature's own elements, the
// NF-e namespace for the rest.
const char* EspacoDoNome(const std::string& nome) {
    for (const char* n : {"Signature", "SignedInfo", "SignatureValue", "DigestValue", "X509Certificate"})
        if (nome == n) return kDSigNameSpace;
    return kNFeNs;
}

bool ElementoEm(xmlNodePtr n, const std::string& nome, const char* espaco) {
    return n && n->type == XML_ELEMENT_NODE && nome == C(n->name) && n->ns && n->ns->href &&
           std::strcmp(C(n->ns->href), espaco) == 0;
}

// Depth-first, document order, from `from` (itself first), the first element of that local name in its
// namespace (EspacoDoNome).
xmlNodePtr BuscarElemento(xmlNodePtr from, const std::string& nome) {
    const char* espaco = EspacoDoNome(nome);
    xmlNodePtr n = from;
    while (n) {
        if (ElementoEm(n, nome, espaco)) return n;
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n && n != from && !n->next) n = n->parent;
        if (!n || n == from) return nullptr;
        n = n->next;
    }
    return nullptr;
}

bool EhAssinatura(xmlNodePtr n) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href && std::string(C(n->name)) == "Signature" &&
           std::string(C(n->ns->href)) == kDSigNameSpace;
}

xmlNodePtr EncontrarAssinatura(xmlDocPtr doc, const std::string& infElement) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (!raiz) return nullptr;
    xmlNodePtr inf = BuscarElemento(raiz, NomeLocal(infElement));
    if (inf) {
        if (inf->parent && inf->parent->name) {
            for (xmlNodePtr c = inf->parent->last; c && c != inf; c = c->prev)
                if (EhAssinatura(c)) return c;
        }
        for (xmlNodePtr c = inf->next; c; c = c->next)
            if (EhAssinatura(c)) return c;
    }
    if (EhAssinatura(raiz->last)) return raiz->last;
    for (xmlNodePtr c = raiz->next; c; c = c->next)
        if (EhAssinatura(c)) return c;
    return nullptr;
}

std::string C14nDocumento(xmlDocPtr doc) {
    xmlChar* out = nullptr;
    int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &out);
    if (n <= 0 || !out) {
        if (out) xmlFree(out);
        Falha("Erro ao aplicar transformação C14N");
    }
    std::string r(C(out), static_cast<std::size_t>(n));
    xmlFree(out);
    return r;
}

// The document as one text: the declaration, then each top-level node without the line break
// libxml2 writes after it; element and text content are left exactly as they are.
std::string Serializar(xmlDocPtr doc, bool comDeclaracao) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML);
    for (xmlNodePtr c = doc->children; c; c = c->next) xmlSaveTree(ctxt, c);
    xmlSaveClose(ctxt);
    std::string r(comDeclaracao ? kDeclaracaoUTF8 : std::string_view());
    r.append(C(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

std::once_flag gInitLibXml2;

// The digest of an element's inclusive C14N 1.0 (no comments), as its document sees it: libxml2's
// canonicaliser over the document subset of that subtree renders the namespaces and xml:* attributes
// in scope at the element, and its output goes straight into the digest, without a copy of the subtree
// or of its canonical text.
struct TSaidaDigest {
    EVP_MD_CTX* ctx;
    bool ok = true;
};

int EscreverNoDigest(void* contexto, const char* bytes, int n) {
    auto* saida = static_cast<TSaidaDigest*>(contexto);
    if (n < 0 || EVP_DigestUpdate(saida->ctx, bytes, static_cast<std::size_t>(n)) != 1) {
        saida->ok = false;
        return -1;
    }
    return n;
}

int FecharDigest(void*) { return 0; }

// A node is in the subset when it lies in the element's subtree; an attribute or a namespace node is
// judged by the element that carries it.
int NoSubconjunto(void* elemento, xmlNodePtr no, xmlNodePtr pai) {
    xmlNodePtr n = no && no->type != XML_NAMESPACE_DECL && no->type != XML_ATTRIBUTE_NODE ? no : pai;
    for (; n; n = n->parent)
        if (n == elemento) return 1;
    return 0;
}

std::string DigestC14n(xmlDocPtr doc, xmlNodePtr elemento, TSSLDgst dgst) {
    const EVP_MD* md = DigestDoProcesso(dgst);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) Falha("CryptCreateHash");
    TSaidaDigest saida{ctx.get()};
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(EscreverNoDigest, FecharDigest, &saida, nullptr);
    if (!out) Falha("Erro ao aplicar transformação C14N");
    const int r = xmlC14NExecute(doc, NoSubconjunto, elemento, XML_C14N_1_0, nullptr, 0, out);
    const int fechado = xmlOutputBufferClose(out);
    if (r < 0 || fechado < 0 || !saida.ok) Falha("Erro ao aplicar transformação C14N");
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), h, &n) != 1) Falha("CryptGetHashParam");
    return std::string(reinterpret_cast<const char*>(h), n);
}
}  // namespace

TDFeSSLXmlSignLibXml2::TDFeSSLXmlSignLibXml2(TDFeSSL* ADFeSSL) : TDFeSSLXmlSignClass(ADFeSSL) {}
TDFeSSLXmlSignLibXml2::~TDFeSSLXmlSignLibXml2() = default;

// Only libxml2's initialisation is process-wide here. Entity substitution and empty-element output
// are chosen per parse and per save, so no process-wide parser or save default is changed (a
// process-wide DTD default would make every later parse load external DTDs).
void TDFeSSLXmlSignLibXml2::ConfigurarLibXml2() {
    if (FLibXml2Configurado) return;
    std::call_once(gInitLibXml2, [] { xmlInitParser(); });
    FLibXml2Configurado = true;
}

void TDFeSSLXmlSignLibXml2::VerificarValoresPadrao(std::string& SignatureNode, std::string& SelectionNamespaces) {
    SignatureNode = "Signature";
    SelectionNamespaces = kDSigNameSpace;
}

std::string TDFeSSLXmlSignLibXml2::SignatureElement(const std::string& URI, bool AddX509Data,
                                                    const std::string& IdSignature, TSSLDgst Digest,
                                                    const std::string& IdSignatureValue) {
    std::string metodo, digest;
    switch (Digest) {
        case dgstSHA256:
            metodo = std::string(kDSigMore) + "rsa-sha256";
            digest = std::string(kXmlEnc) + "sha256";
            break;
        case dgstSHA512:
            metodo = std::string(kDSigMore) + "rsa-sha512";
            digest = std::string(kXmlEnc) + "sha512";
            break;
        default:
            metodo = std::string(kDSigNameSpace) + "rsa-sha1";
            digest = std::string(kDSigNameSpace) + "sha1";
            break;
    }
    std::string r = std::string("<Signature xmlns=\"") + kDSigNameSpace + "\"" + IdSignature + ">";
    r += "<SignedInfo>";
    r += std::string("<CanonicalizationMethod Algorithm=\"") + kC14N + "\"></CanonicalizationMethod>";
    r += "<SignatureMethod Algorithm=\"" + metodo + "\"></SignatureMethod>";
    r += "<Reference URI=\"" + (URI.empty() ? std::string() : "#" + URI) + "\">";
    r += std::string("<Transforms><Transform Algorithm=\"") + kDSigNameSpace +
         "enveloped-signature\"></Transform><Transform Algorithm=\"" + kC14N + "\"></Transform></Transforms>";
    r += "<DigestMethod Algorithm=\"" + digest + "\"></DigestMethod>";
    r += "<DigestValue></DigestValue></Reference></SignedInfo>";
    r += "<SignatureValue" + IdSignatureValue + "></SignatureValue>";
    r += AddX509Data ? "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo>"
                     : "<KeyInfo></KeyInfo>";
    r += "</Signature>";
    return r;
}

// The Id of the element to sign, from the tree: the first element under docElement (the document
// element when empty) that carries the attribute.
std::string TDFeSSLXmlSignLibXml2::EncontrarURI(xmlDocPtr doc, const std::string& docElement,
                                                const std::string& IdAttr) {
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    xmlNodePtr de = raiz && !docElement.empty() ? BuscarElemento(raiz, NomeLocal(docElement)) : raiz;
    const xmlChar* attr = X(IdAttr.empty() ? "Id" : IdAttr.c_str());
    for (xmlNodePtr n = de; n;) {
        if (n->type == XML_ELEMENT_NODE && xmlHasNsProp(n, attr, nullptr)) {
            xmlChar* v = xmlGetNoNsProp(n, attr);
            std::string r = v ? C(v) : "";
            if (v) xmlFree(v);
            return r;
        }
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && n != de && !n->next) n = n->parent;
        if (!n || n == de) break;
        n = n->next;
    }
    return {};
}

std::string TDFeSSLXmlSignLibXml2::CanonC14n(xmlDocPtr doc, const std::string& elementName) {
    const std::string nome = NomeLocal(elementName);
    if (nome.empty()) return C14nDocumento(doc);
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (!raiz) Falha("Erro: Falha ao localizar o nó Raiz");
    xmlNodePtr el = BuscarElemento(raiz, nome);
    if (!el) Falha("Erro: Falha ao localizar o nó de Assinatura");
    return CanonC14n(doc, el);
}

// Inclusive Canonical XML 1.0 of an element as its document sees it, from a copy: the copy carries the
// namespace declarations and the xml:* attributes in scope at the element, which is what the C14N of
// the element's subtree as a document subset gives, without walking the rest of the document.
std::string TDFeSSLXmlSignLibXml2::CanonC14n(xmlDocPtr doc, xmlNodePtr element) {
    if (!element || element == xmlDocGetRootElement(doc)) return C14nDocumento(doc);
    DocPtr copia(xmlNewDoc(X("1.0")));
    xmlNodePtr raiz = copia ? xmlDocCopyNode(element, copia.get(), 1) : nullptr;
    if (!raiz) Falha("Erro ao selecionar os elementos do XML.");
    xmlDocSetRootElement(copia.get(), raiz);
    if (xmlNsPtr* lista = xmlGetNsList(doc, element)) {
        for (xmlNsPtr* ns = lista; *ns; ++ns) {
            bool declarado = false;
            for (xmlNsPtr d = raiz->nsDef; d && !declarado; d = d->next)
                declarado = xmlStrEqual(d->prefix, (*ns)->prefix);
            if (!declarado) xmlNewNs(raiz, (*ns)->href, (*ns)->prefix);
        }
        xmlFree(lista);
    }
    for (xmlNodePtr a = element->parent; a && a->type == XML_ELEMENT_NODE; a = a->parent) {
        for (xmlAttrPtr at = a->properties; at; at = at->next) {
            if (!at->ns || !xmlStrEqual(at->ns->href, XML_XML_NAMESPACE) ||
                xmlHasNsProp(raiz, at->name, XML_XML_NAMESPACE))
                continue;
            xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(at));
            xmlSetNsProp(raiz, xmlSearchNsByHref(copia.get(), raiz, XML_XML_NAMESPACE), at->name, v);
            if (v) xmlFree(v);
        }
    }
    std::string r = C14nDocumento(copia.get());
    if (r.empty()) Falha("Erro ao aplicar transformação C14N");
    return r;
}

std::string TDFeSSLXmlSignLibXml2::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                           const std::string& infElement, const std::string& SignatureNode,
                                           const std::string& SelectionNamespaces, const std::string& IdSignature,
                                           const std::string& IdAttr, const std::string& IdSignatureValue) {
    ConfigurarLibXml2();
    std::string sigNode = SignatureNode, selNs = SelectionNamespaces;
    VerificarValoresPadrao(sigNode, selNs);

    // The text as UTF-8: a document declaring another encoding is decoded once, by libxml2's decoder of
    // that encoding, and is given back as UTF-8 without a declaration, as is one that had none.
    const bool comDeclaracao = XmlEhUTF8(ConteudoXML);
    std::string xml;
    try {
        xml = comDeclaracao ? ConteudoXML : ConverteXMLtoUTF8(ConteudoXML);
    } catch (const EFiscalXmlException& e) {
        Falha(std::string(kMsgParse) + " - " + e.what());
    }

    std::string erro;
    DocPtr doc = ParseAssinatura(xml, erro);
    if (!doc) Falha(erro);
    AssinarArvore(doc.get(), docElement, infElement, IdSignature, IdAttr, IdSignatureValue);

    // 12-14. One text, without the declaration when it was added above. Line breaks inside the
    // content stay: they were part of what was digested.
    return Serializar(doc.get(), comDeclaracao);
}

std::string TDFeSSLXmlSignLibXml2::AssinaturaNaArvore(xmlDocPtr doc, const std::string& docElement,
                                                      const std::string& infElement) {
    ConfigurarLibXml2();
    xmlNodePtr assinatura = AssinarArvore(doc, docElement, infElement, "", "", "");
    // Written as the whole document would write it (Serializar's options), without writing the rest.
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) Falha("Nenhum elemento encontrado");
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML);
    if (ctxt) {
        xmlSaveTree(ctxt, assinatura);
        xmlSaveClose(ctxt);
    }
    std::string r(C(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    if (r.empty()) Falha("Nenhum elemento encontrado");
    return r;
}

xmlNodePtr TDFeSSLXmlSignLibXml2::AssinarArvore(xmlDocPtr doc, const std::string& docElement,
                                                const std::string& infElement, const std::string& IdSignature,
                                                const std::string& IdAttr, const std::string& IdSignatureValue) {
    std::string erro;
    const std::string uri = EncontrarURI(doc, docElement, IdAttr);

    if (xmlNodePtr antiga = EncontrarAssinatura(doc, infElement)) {
        xmlUnlinkNode(antiga);
        xmlFreeNode(antiga);
    }

    // The referenced element's canonical form goes straight into its digest (no copy of a large
    // subtree, no canonical text); the whole document still takes the text road.
    const TSSLDgst dgst = FpDFeSSL->SSLDgst();
    std::string dv;
    if (uri.empty()) {
        dv = FpDFeSSL->CalcHash(CanonC14n(doc, ""), dgst, outBase64, false);
    } else {
        xmlNodePtr raizAssinada = xmlDocGetRootElement(doc);
        if (!raizAssinada) Falha("Erro: Falha ao localizar o nó Raiz");
        xmlNodePtr inf = BuscarElemento(raizAssinada, NomeLocal(infElement));
        if (!inf) Falha("Erro: Falha ao localizar o nó de Assinatura");
        if (inf == raizAssinada)
            dv = FpDFeSSL->CalcHash(C14nDocumento(doc), dgst, outBase64, false);
        else
            dv = ParaBase64(DigestC14n(doc, inf, dgst));
    }

    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    xmlNodePtr destino = nullptr;
    if (raiz) destino = docElement.empty() ? raiz : BuscarElemento(raiz, NomeLocal(docElement));
    if (!destino) Falha("Nenhum elemento encontrado");

    const std::string modelo = "<a>" + SignatureElement(uri, true, IdSignature, dgst, IdSignatureValue) + "</a>";
    DocPtr docModelo = ParseAssinatura(modelo, erro);
    if (!docModelo) Falha(erro);
    xmlNodePtr sigModelo = xmlDocGetRootElement(docModelo.get())->children;
    xmlNodePtr assinatura = xmlDocCopyNode(sigModelo, doc, 1);
    if (!assinatura || !xmlAddChild(destino, assinatura)) Falha("Nenhum elemento encontrado");

    xmlNodePtr digestValue = BuscarElemento(assinatura, "DigestValue");
    if (!digestValue) Falha("Node DigestValue não encontrado");
    xmlNodeSetContent(digestValue, X(dv.c_str()));

    xmlNodePtr signedInfo = BuscarElemento(assinatura, "SignedInfo");
    if (!signedInfo) Falha("Node SignedInfo não encontrado");
    const std::string siCanonico = CanonC14n(doc, signedInfo);

    xmlNodePtr signatureValue = BuscarElemento(assinatura, "SignatureValue");
    if (!signatureValue) Falha("Node SignatureValue não encontrado");
    std::string sv = FpDFeSSL->CalcHash(siCanonico, dgst, outBase64, true);
    xmlNodeSetContent(signatureValue, X(sv.c_str()));

    xmlNodePtr x509 = BuscarElemento(assinatura, "X509Certificate");
    if (!x509) Falha("Node X509Certificate não encontrado");
    xmlNodeSetContent(x509, X(FpDFeSSL->DadosCertificado().DERBase64().c_str()));
    return assinatura;
}

namespace {

// ---- The check of an enveloped signature in the NF-e profile. Everything is taken from the parsed
// tree: the signed element, its one Signature, that Signature's one Reference, its algorithms, values
// and certificate. A failure names what is wrong; it is thrown as TRecusa and becomes MsgErro.

struct TRecusa {
    std::string msg;
};
[[noreturn]] void Recusar(const std::string& msg) { throw TRecusa{msg}; }

constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr const char* kMsgSemAssinatura = "Erro: Falha ao localizar o nó de Assinatura";

bool Nome(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(C(n->name), local) == 0;
}

bool NomeDSig(xmlNodePtr n, const char* local) {
    return Nome(n, local) && n->ns && n->ns->href && std::strcmp(C(n->ns->href), kDSigNameSpace) == 0;
}

std::vector<xmlNodePtr> FilhosElemento(xmlNodePtr n) {
    std::vector<xmlNodePtr> r;
    for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) r.push_back(c);
    return r;
}

// The element children must be exactly these XMLDSig names, in this order.
std::vector<xmlNodePtr> FilhosExatos(xmlNodePtr n, std::initializer_list<const char*> nomes) {
    std::vector<xmlNodePtr> filhos = FilhosElemento(n);
    bool ok = filhos.size() == nomes.size();
    std::size_t i = 0;
    for (const char* nome : nomes) {
        if (!ok) break;
        ok = NomeDSig(filhos[i++], nome);
    }
    if (!ok) {
        std::string lista;
        for (const char* nome : nomes) lista += (lista.empty() ? "" : ", ") + std::string(nome);
        Recusar("Assinatura inválida: " + std::string(C(n->name)) + " deve conter exatamente " + lista +
                ", nesta ordem");
    }
    return filhos;
}

std::string Atributo(xmlNodePtr n, const char* nome) {
    xmlChar* v = xmlGetNoNsProp(n, X(nome));
    std::string r = v ? C(v) : "";
    if (v) xmlFree(v);
    return r;
}

int ContarAssinaturas(xmlNodePtr n) {
    int total = 0;
    for (xmlNodePtr c = n; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (NomeDSig(c, "Signature")) ++total;
        total += ContarAssinaturas(c->children);
    }
    return total;
}

// The signature methods the system signs with, each with the one digest method that goes with it.
struct TMetodo {
    const char* assinatura;
    const char* digest;
    TSSLDgst dgst;
};
constexpr TMetodo kMetodos[] = {
    {"http://www.w3.org/2000/09/xmldsig#rsa-sha1", "http://www.w3.org/2000/09/xmldsig#sha1", dgstSHA1},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", "http://www.w3.org/2001/04/xmlenc#sha256", dgstSHA256},
    {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", "http://www.w3.org/2001/04/xmlenc#sha512", dgstSHA512},
};

// The key in an NF-e Id: "NFe" and 44 digits whose last is the modulo-11 check digit of the others.
bool IdNFeValido(const std::string& id) {
    if (id.size() != 47 || id.compare(0, 3, "NFe") != 0) return false;
    const std::string_view chave = std::string_view(id).substr(3);
    return StrIsNumber(chave) && DigitoModulo11(chave.substr(0, 43)) == chave[43] - '0';
}

// CNPJ or CPF of the emitter, from the signed element itself.
std::string DocumentoEmitente(xmlNodePtr infNFe) {
    for (xmlNodePtr emit : FilhosElemento(infNFe)) {
        if (!Nome(emit, "emit")) continue;
        for (xmlNodePtr c : FilhosElemento(emit))
            if (Nome(c, "CNPJ") || Nome(c, "CPF")) return Trim(ConteudoXml(c));
    }
    return {};
}

// The element that holds each signed element, where the kind has one: NFe inside nfeProc, evento inside
// procEventoNFe (whose retEvento may hold an infEvento of its own), protNFe inside nfeProc.
std::string PaiEsperado(const std::string& nomeInf) {
    if (nomeInf == "infNFe") return "NFe";
    if (nomeInf == "infEvento") return "evento";
    if (nomeInf == "infInut") return "inutNFe";
    if (nomeInf == "infProt") return "protNFe";  // SEFAZ's own signature of a protocol, inside nfeProc
    return {};
}

// Finds the signed element and its Signature. The signed element is the one child of that name of its
// parent, which is the document element or its one child of the expected name (NFe in nfeProc). After the
// signed element its parent holds the Signature and, for the NFC-e, its supplementary group (outside
// the signature by the layout, before or after it) and nothing else; that Signature is the only one
// in the parent's subtree.
xmlNodePtr LocalizarAssinatura(xmlNodePtr raiz, const std::string& nomeInf, xmlNodePtr& inf) {
    const std::string nomePai = PaiEsperado(nomeInf);
    // The document's own elements count in the NF-e namespace only: an NFe of another namespace around
    // a genuine infNFe is some other document.
    auto unico = [](xmlNodePtr pai, const std::string& nome) -> xmlNodePtr {
        xmlNodePtr achado = nullptr;
        for (xmlNodePtr c : FilhosElemento(pai)) {
            if (!ElementoEm(c, nome, kNFeNs)) continue;
            if (achado) Recusar("Assinatura inválida: mais de um elemento " + nome + " no documento");
            achado = c;
        }
        return achado;
    };
    xmlNodePtr pai = raiz;
    if (!nomePai.empty() && !ElementoEm(raiz, nomePai, kNFeNs)) {
        // An NFe is the document element or the one NFe of an nfeProc.
        pai = nomeInf != "infNFe" || ElementoEm(raiz, "nfeProc", kNFeNs) ? unico(raiz, nomePai) : nullptr;
    }
    if (!pai) Recusar(nomePai + " não encontrada no XML");
    inf = pai ? unico(pai, nomeInf) : nullptr;
    if (!inf) Recusar(kMsgSemAssinatura);
    const int assinaturas = ContarAssinaturas(pai->children);
    if (assinaturas == 0) Recusar(kMsgSemAssinatura);
    if (assinaturas > 1) Recusar("Assinatura inválida: mais de um elemento Signature em " + std::string(C(pai->name)));

    const std::string onde = " em " + std::string(C(pai->name)) + " (esperado " + nomeInf + " seguido de Signature)";
    xmlNodePtr assinatura = nullptr;
    bool depois = false, suplemento = false;
    for (xmlNodePtr c : FilhosElemento(pai)) {
        if (c == inf) {
            depois = true;
        } else if (depois && NomeDSig(c, "Signature")) {
            assinatura = c;
        } else if (depois && nomeInf == "infNFe" && ElementoEm(c, "infNFeSupl", kNFeNs) && !suplemento) {
            suplemento = true;
        } else {
            Recusar("Assinatura inválida: elemento inesperado \"" + std::string(C(c->name)) + "\"" + onde);
        }
    }
    if (!assinatura) Recusar("Assinatura inválida: Signature fora do lugar" + onde);
    return assinatura;
}

}  // namespace

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                                const std::string& infElement, const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces, const std::string&,
                                                const std::string&) {
    MsgErro.clear();
    std::string sigNode = SignatureNode, selNs = SelectionNamespaces;
    VerificarValoresPadrao(sigNode, selNs);
    ConfigurarLibXml2();
    // The tree is only read: short texts are kept inside their nodes (a large document's tree is
    // most of the check's memory), and the document's other checks read the same tree.
    TErroParseXml e;
    const std::shared_ptr<xmlDoc> doc = ArvoreParaLer(ConteudoXML, e);
    if (!doc) {
        MsgErro = FalhaDoParse(e);
        return false;
    }
    return VerificarAssinatura(doc.get(), MsgErro, infElement);
}

// The signer must be the emitter (the same CNPJ root, or the same CPF), as SEFAZ requires.
static void ConferirTitular(TDFeSSL* ssl, xmlNodePtr inf) {
    const std::string emitente = DocumentoEmitente(inf);
    auto* openssl = dynamic_cast<TDFeWinCrypt*>(ssl->SSLCryptClass());
    const std::string certificado = openssl ? openssl->CNPJDoCertificado() : ssl->DadosCertificado().CNPJ();
    const bool mesmo = emitente.size() == 14
                           ? certificado.size() == 14 && emitente.compare(0, 8, certificado, 0, 8) == 0
                           : emitente.size() == 11 && certificado == emitente;
    if (!mesmo)
        Recusar("Assinatura feita com certificado de outro titular: o certificado é do CNPJ/CPF \"" + certificado +
                "\" e o emitente do documento é \"" + emitente +
                "\" (a SEFAZ rejeita: 213 - CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital)");
}

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(xmlDocPtr doc, std::string& MsgErro, const std::string& infElement) {
    MsgErro.clear();
    ConfigurarLibXml2();

    struct Descarregar {
        TDFeSSL* ssl;
        ~Descarregar() {
            try {
                ssl->DescarregarCertificado();
            } catch (...) {
            }
        }
    } descarregar{FpDFeSSL};

    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!raiz) {
        MsgErro = "Erro: Falha ao localizar o nó Raiz";
        return false;
    }
    const std::string nomeInf = NomeLocal(infElement);
    try {
        xmlNodePtr inf = nullptr;
        xmlNodePtr assinatura = LocalizarAssinatura(raiz, nomeInf, inf);
        const auto partes = FilhosExatos(assinatura, {"SignedInfo", "SignatureValue", "KeyInfo"});
        xmlNodePtr signedInfo = partes[0];
        const auto si = FilhosElemento(signedInfo);
        if (si.size() != 3 || !NomeDSig(si[0], "CanonicalizationMethod") || !NomeDSig(si[1], "SignatureMethod") ||
            !NomeDSig(si[2], "Reference"))
            Recusar(
                "Assinatura inválida: SignedInfo deve conter exatamente CanonicalizationMethod, SignatureMethod e "
                "uma Reference, nesta ordem");
        if (Atributo(si[0], "Algorithm") != kC14N || !FilhosElemento(si[0]).empty())
            Recusar("Assinatura inválida: CanonicalizationMethod \"" + Atributo(si[0], "Algorithm") +
                    "\" não aceito (somente C14N 1.0)");

        // The signature method: one of those the system signs with; an unknown name keeps the
        // messages (raised) it always had.
        const std::string metodo = Atributo(si[1], "Algorithm");
        const TMetodo* m = nullptr;
        for (const TMetodo& k : kMetodos)
            if (metodo == k.assinatura) m = &k;
        if (!m) GetSignDigestAlgorithm("SignatureMethod Algorithm=\"" + metodo + "\"");
        if (!m) Recusar("Assinatura inválida: SignatureMethod \"" + metodo + "\" não aceito");

        xmlNodePtr reference = si[2];
        const std::string id = Atributo(inf, "Id");
        const std::string uri = Atributo(reference, "URI");
        if (id.empty() || uri != "#" + id)
            Recusar("Assinatura inválida: Reference URI \"" + uri + "\" não aponta para o Id de " + nomeInf + " (\"" +
                    id + "\")");
        if (nomeInf == "infNFe" && !IdNFeValido(id))
            Recusar("Id de infNFe inválido: \"" + id +
                    "\" (esperado \"NFe\" seguido da chave de acesso de 44 dígitos "
                    "com dígito verificador correto)");

        const auto ref = FilhosExatos(reference, {"Transforms", "DigestMethod", "DigestValue"});
        const auto transforms = FilhosElemento(ref[0]);
        if (transforms.size() != 2 || !NomeDSig(transforms[0], "Transform") || !NomeDSig(transforms[1], "Transform") ||
            Atributo(transforms[0], "Algorithm") != kEnveloped || Atributo(transforms[1], "Algorithm") != kC14N ||
            !FilhosElemento(transforms[0]).empty() || !FilhosElemento(transforms[1]).empty())
            Recusar("Assinatura inválida: as transformações devem ser exatamente enveloped-signature e C14N 1.0");
        const std::string digestMetodo = Atributo(ref[1], "Algorithm");
        if (digestMetodo != m->digest)
            Recusar("Assinatura inválida: DigestMethod \"" + digestMetodo + "\" não corresponde ao SignatureMethod \"" +
                    metodo + "\"");

        // The digest of the referenced element against the DigestValue of that Reference. The
        // Signature is not inside the element, so the enveloped transform leaves it as it is.
        const std::string digestValue = DeBase64(ConteudoXml(ref[2]));
        if (digestValue.empty()) Falha("Hash vazio");
        if (DigestC14n(doc, inf, m->dgst) != digestValue) {
            MsgErro = "DigestValue não confere. Conteúdo de \"" + infElement + "\" foi alterado";
            return false;
        }

        // The key that signed: the one certificate of this Signature's KeyInfo.
        const auto keyInfo = FilhosElemento(partes[2]);
        const auto x509Data = keyInfo.size() == 1 && NomeDSig(keyInfo[0], "X509Data") ? FilhosElemento(keyInfo[0])
                                                                                      : std::vector<xmlNodePtr>{};
        if (x509Data.size() != 1 || !NomeDSig(x509Data[0], "X509Certificate") ||
            !FpDFeSSL->CarregarCertificadoPublico(ConteudoXml(x509Data[0])))
            Recusar("Assinatura inválida: KeyInfo deve conter um X509Certificate legível");

        const std::string signatureValue = DeBase64(ConteudoXml(partes[1]));
        if (!FpDFeSSL->ValidarHash(CanonC14n(doc, signedInfo), m->dgst, signatureValue, true)) return false;

        if (nomeInf == "infNFe") ConferirTitular(FpDFeSSL, inf);
        return true;
    } catch (const TRecusa& r) {
        MsgErro = r.msg;
        return false;
    }
}

namespace {
void ColetarErroSchema(void* ctx, xmlErrorPtr e) {
    auto* msgs = static_cast<std::string*>(ctx);
    if (!e || !e->message) return;
    std::string m = e->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
    if (!msgs->empty()) *msgs += "\r\n";
    *msgs += m;
}
}  // namespace

bool TDFeSSLXmlSignLibXml2::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                    std::string& MsgErro) {
    ConfigurarLibXml2();
    MsgErro.clear();
    std::string erro;
    DocPtr doc = ParseAssinatura(ConteudoXML, erro);
    if (!doc) {
        MsgErro = erro;
        return false;
    }
    xmlSchemaParserCtxtPtr pctxt = xmlSchemaNewParserCtxt(ArqSchema.c_str());
    if (!pctxt) Falha("Erro ao carregar o Schema: " + ArqSchema);
    std::string errosSchema;
    xmlSchemaSetParserStructuredErrors(pctxt, ColetarErroSchema, &errosSchema);
    xmlSchemaPtr schema = xmlSchemaParse(pctxt);
    xmlSchemaFreeParserCtxt(pctxt);
    if (!schema) Falha("Erro ao carregar o Schema: " + ArqSchema + (errosSchema.empty() ? "" : "\r\n" + errosSchema));
    xmlSchemaValidCtxtPtr vctxt = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(vctxt, ColetarErroSchema, &MsgErro);
    int r = vctxt ? xmlSchemaValidateDoc(vctxt, doc.get()) : -1;
    if (vctxt) xmlSchemaFreeValidCtxt(vctxt);
    xmlSchemaFree(schema);
    return r == 0;
}

}  // namespace selonota
