#include "security/DFeSSLXmlSignLibXml2.h"

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <mutex>

#include "security/DFeSSLUtil.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"

namespace selonota {

const char* const kDSigNameSpace = "http://www.w3.org/2000/09/xmldsig#";

namespace {

constexpr const char* kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr const char* kDSigMore = "http://www.w3.org/2001/04/xmldsig-more#";
constexpr const char* kXmlEnc = "http://www.w3.org/2001/04/xmlenc#";
constexpr const char* kDeclaracaoUTF8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr const char* kMsgParse = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";

[[noreturn]] void Falha(const std::string& msg) { throw EFiscalDFeException(msg); }

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

struct DocDeleter { void operator()(xmlDoc* d) const { if (d) xmlFreeDoc(d); } };
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

std::string Minusculas(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string NomeLocal(const std::string& nome) {
    std::size_t p = nome.find(':');
    return p == std::string::npos ? nome : nome.substr(p + 1);
}

bool DeclaraUTF8(const std::string& xml) {
    std::string ini = Minusculas(xml.substr(0, 50));
    std::size_t p = ini.find("encoding");
    return p != std::string::npos && ini.find("utf-8", p) != std::string::npos;
}

// ---- Parsing: the code base's safe parse, with internal entities substituted (the canonical form holds
// their text); nothing outside the text is ever loaded, and a document that declares an external DTD or
// entity is refused.

// Parses the bytes; on failure returns null and the message of the parse step.
DocPtr ParseAssinatura(const std::string& xml, std::string& erro) {
    erro.clear();
    TErroParseXml e;
    DocPtr doc(ParseXmlSeguro(xml, 0, true, e));
    if (doc) return doc;
    erro = kMsgParse;
    if (e.recusado) {
        erro += " - " + e.mensagem;
    } else if (e.codigo != 0) {
        erro += " --> " + std::to_string(e.codigo);
        if (!e.mensagem.empty()) erro += " - " + e.mensagem;
    }
    return nullptr;
}

// ---- Tree helpers

// Depth-first, document order, from `from` (itself first), the first element of that local name.
xmlNodePtr BuscarElemento(xmlNodePtr from, const std::string& nome) {
    xmlNodePtr n = from;
    while (n) {
        if (n->type == XML_ELEMENT_NODE && nome == C(n->name)) return n;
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

std::string NodeParaTexto(xmlDocPtr doc, xmlNodePtr node) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlNodeDump(buf, doc, node, 0, 0);
    std::string r(C(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

std::string ConteudoElemento(xmlNodePtr from, const std::string& nome) {
    xmlNodePtr n = BuscarElemento(from, nome);
    if (!n) return {};
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? C(c) : "";
    if (c) xmlFree(c);
    return r;
}

// Content of the first element of that name in a text, the name compared without regard to case.
std::string ConteudoTexto(const std::string& texto, const std::string& nome) {
    std::string low = Minusculas(texto);
    std::size_t p = low.find("<" + Minusculas(nome));
    if (p == std::string::npos) return {};
    std::size_t a = low.find('>', p);
    if (a == std::string::npos) return {};
    std::size_t f = low.find("</", a + 1);
    if (f == std::string::npos) return {};
    return texto.substr(a + 1, f - a - 1);
}

// The document as one text: the declaration, then each top-level node without the line break
// libxml2 writes after it; element and text content are left exactly as they are.
std::string Serializar(xmlDocPtr doc, bool comDeclaracao) {
    xmlBufferPtr buf = xmlBufferCreate();
    xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML);
    for (xmlNodePtr c = doc->children; c; c = c->next) xmlSaveTree(ctxt, c);
    xmlSaveClose(ctxt);
    std::string r = comDeclaracao ? kDeclaracaoUTF8 : "";
    r.append(C(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}

std::once_flag gInitLibXml2;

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

std::string TDFeSSLXmlSignLibXml2::EncontrarURI(const std::string& XML, const std::string& docElement,
                                                const std::string& IdAttr) {
    const std::string attr = IdAttr.empty() ? "Id" : IdAttr;
    std::size_t ini = 0;
    if (!docElement.empty()) {
        ini = XML.find("<" + docElement);
        if (ini == std::string::npos) return {};
    }
    std::size_t p = XML.find(attr + "=", ini);
    if (p == std::string::npos) return {};
    std::size_t a = XML.find('"', p);
    if (a == std::string::npos) Falha("Não encontrei inicio do URI: aspas inicial");
    std::size_t f = XML.find('"', a + 1);
    if (f == std::string::npos) Falha("Não encontrei inicio do URI: aspas final");
    return XML.substr(a + 1, f - a - 1);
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

namespace {

// Visible: the element's own subtree (its namespace and attribute nodes included).
int NaSubarvore(void* raiz, xmlNodePtr node, xmlNodePtr parent) {
    xmlNodePtr n = node && node->type != XML_NAMESPACE_DECL && node->type != XML_ATTRIBUTE_NODE ? node : parent;
    while (n && n != raiz) n = n->parent;
    return n != nullptr;
}

}  // namespace

// Inclusive Canonical XML 1.0 of the element's subtree as a subset of its document: the namespace
// declarations in scope at the element and the xml:* attributes it inherits appear on it, as if
// the element had been copied to a document of its own with those declarations added.
std::string TDFeSSLXmlSignLibXml2::CanonC14n(xmlDocPtr doc, xmlNodePtr element) {
    if (!element || element == xmlDocGetRootElement(doc)) return C14nDocumento(doc);
    xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
    if (!buf) Falha("Erro ao selecionar os elementos do XML.");
    int r = xmlC14NExecute(doc, NaSubarvore, element, XML_C14N_1_0, nullptr, 0, buf);
    std::string out;
    if (r >= 0) {
        const xmlChar* c = xmlOutputBufferGetContent(buf);
        out.assign(C(c), xmlOutputBufferGetSize(buf));
    }
    xmlOutputBufferClose(buf);
    if (r < 0 || out.empty()) Falha("Erro ao aplicar transformação C14N");
    return out;
}

std::string TDFeSSLXmlSignLibXml2::Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                           const std::string& infElement, const std::string& SignatureNode,
                                           const std::string& SelectionNamespaces, const std::string& IdSignature,
                                           const std::string& IdAttr, const std::string& IdSignatureValue) {
    ConfigurarLibXml2();
    std::string sigNode = SignatureNode, selNs = SelectionNamespaces;
    VerificarValoresPadrao(sigNode, selNs);

    // 2. Documents that do not declare UTF-8 are read as UTF-8 (all text of this program is).
    std::string xml;
    bool declaracaoIncluida = false;
    if (DeclaraUTF8(ConteudoXML)) {
        xml = ConteudoXML;
    } else {
        xml = ConteudoXML;
        std::size_t b = xml.find("<?xml");
        if (b != std::string::npos) {
            std::size_t e = xml.find("?>", b);
            if (e != std::string::npos) xml.erase(b, e + 2 - b);
        }
        xml = kDeclaracaoUTF8 + xml;
        declaracaoIncluida = true;
    }

    const std::string uri = EncontrarURI(xml, docElement, IdAttr);

    std::string erro;
    DocPtr doc = ParseAssinatura(xml, erro);
    if (!doc) Falha(erro);

    if (xmlNodePtr antiga = EncontrarAssinatura(doc.get(), infElement)) {
        xmlUnlinkNode(antiga);
        xmlFreeNode(antiga);
    }

    const std::string canonico = uri.empty() ? CanonC14n(doc.get(), "") : CanonC14n(doc.get(), infElement);

    const TSSLDgst dgst = FpDFeSSL->SSLDgst();
    xmlNodePtr raiz = xmlDocGetRootElement(doc.get());
    xmlNodePtr destino = nullptr;
    if (raiz) destino = docElement.empty() ? raiz : BuscarElemento(raiz, NomeLocal(docElement));
    if (!destino) Falha("Nenhum elemento encontrado");

    const std::string modelo = "<a>" + SignatureElement(uri, true, IdSignature, dgst, IdSignatureValue) + "</a>";
    DocPtr docModelo = ParseAssinatura(modelo, erro);
    if (!docModelo) Falha(erro);
    xmlNodePtr sigModelo = xmlDocGetRootElement(docModelo.get())->children;
    xmlNodePtr assinatura = xmlDocCopyNode(sigModelo, doc.get(), 1);
    if (!assinatura || !xmlAddChild(destino, assinatura)) Falha("Nenhum elemento encontrado");

    xmlNodePtr digestValue = BuscarElemento(assinatura, "DigestValue");
    if (!digestValue) Falha("Node DigestValue não encontrado");
    std::string dv = FpDFeSSL->CalcHash(canonico, dgst, outBase64, false);
    xmlNodeSetContent(digestValue, X(dv.c_str()));

    xmlNodePtr signedInfo = BuscarElemento(assinatura, "SignedInfo");
    if (!signedInfo) Falha("Node SignedInfo não encontrado");
    const std::string siCanonico = CanonC14n(doc.get(), signedInfo);

    xmlNodePtr signatureValue = BuscarElemento(assinatura, "SignatureValue");
    if (!signatureValue) Falha("Node SignatureValue não encontrado");
    std::string sv = FpDFeSSL->CalcHash(siCanonico, dgst, outBase64, true);
    xmlNodeSetContent(signatureValue, X(sv.c_str()));

    xmlNodePtr x509 = BuscarElemento(assinatura, "X509Certificate");
    if (!x509) Falha("Node X509Certificate não encontrado");
    xmlNodeSetContent(x509, X(FpDFeSSL->DadosCertificado().DERBase64().c_str()));

    // 12-14. One text, without the declaration when it was added above. Line breaks inside the
    // content stay: they were part of what was digested.
    return Serializar(doc.get(), !declaracaoIncluida);
}

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                                const std::string& infElement, const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces, const std::string&,
                                                const std::string&) {
    MsgErro.clear();
    std::string sigNode = SignatureNode, selNs = SelectionNamespaces;
    VerificarValoresPadrao(sigNode, selNs);
    ConfigurarLibXml2();

    DocPtr doc;
    struct Descarregar {
        TDFeSSL* ssl;
        ~Descarregar() {
            try {
                ssl->DescarregarCertificado();
            } catch (...) {
            }
        }
    } descarregar{FpDFeSSL};

    std::string erro;
    doc = ParseAssinatura(ConteudoXML, erro);
    if (!doc) {
        MsgErro = erro;
        return false;
    }
    xmlNodePtr raiz = xmlDocGetRootElement(doc.get());
    if (!raiz) {
        MsgErro = "Erro: Falha ao localizar o nó Raiz";
        return false;
    }
    xmlNodePtr assinatura = EncontrarAssinatura(doc.get(), infElement);
    if (!assinatura) {
        MsgErro = "Erro: Falha ao localizar o nó de Assinatura";
        return false;
    }

    const std::string textoAssinatura = NodeParaTexto(doc.get(), assinatura);
    std::string referencia;
    {
        const std::string chave = "<Reference URI=\"";
        std::size_t p = textoAssinatura.find(chave);
        if (p != std::string::npos) {
            p += chave.size();
            std::size_t f = textoAssinatura.find("\">", p);
            if (f != std::string::npos) referencia = textoAssinatura.substr(p, f - p);
        }
    }
    const std::string digestValue = DeBase64(ConteudoTexto(textoAssinatura, "DigestValue"));
    const TSSLDgst dgst = GetSignDigestAlgorithm(textoAssinatura);

    std::string canonico;
    if (!referencia.empty()) {
        canonico = CanonC14n(doc.get(), infElement);
    } else {
        xmlUnlinkNode(assinatura);
        try {
            canonico = CanonC14n(doc.get(), "");
        } catch (...) {
            xmlFreeNode(assinatura);
            throw;
        }
        xmlAddChild(raiz, assinatura);
    }

    if (!FpDFeSSL->ValidarHash(canonico, dgst, digestValue, false)) {
        MsgErro = "DigestValue não confere. Conteúdo de \"" + infElement + "\" foi alterado";
        return false;
    }

    FpDFeSSL->CarregarCertificadoPublico(ConteudoElemento(raiz, "X509Certificate"));
    const std::string siCanonico = CanonC14n(doc.get(), "SignedInfo");
    const std::string signatureValue = DeBase64(ConteudoElemento(raiz, "SignatureValue"));
    return FpDFeSSL->ValidarHash(siCanonico, dgst, signatureValue, true);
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
