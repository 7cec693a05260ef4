#include "xml/FiscalXmlSerializacao.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <array>
#include <cstring>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

std::string UltimoErroOu(const char* padrao) {
    std::string e = LibXml2UltimoErro();
    return e.empty() ? std::string(padrao) : e;
}

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// Options the direct writer follows; any other flag (formatting above all) is left to libxml2.
constexpr int kSemDeclaracao = XML_SAVE_NO_DECL;
constexpr int kSemVazio = XML_SAVE_NO_EMPTY;
constexpr int kOpcoesDiretas = XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY | XML_SAVE_AS_XML;

class Escritor {
public:
    explicit Escritor(std::string& s, bool semVazio) : FSaida(s), FSemVazio(semVazio) {}

    // Text as the saver escapes element content when it writes UTF-8.
    bool Texto(const xmlChar* t) { return Escapar(t, false); }
    // An attribute value as the saver escapes it.
    bool ValorAtributo(const xmlChar* t) { return Escapar(t, true); }

    void NomeQualificado(const xmlNs* ns, const xmlChar* nome) {
        if (ns && ns->prefix) {
            FSaida += C(ns->prefix);
            FSaida += ':';
        }
        FSaida += C(nome);
    }

    bool Atributo(const xmlAttr* a) {
        if (a->type != XML_ATTRIBUTE_NODE || !a->name) return false;
        // The value must be plain text: entity references inside it are the saver's business.
        const xmlNode* valor = a->children;
        if (valor && (valor->type != XML_TEXT_NODE || valor->next || valor->name == xmlStringTextNoenc)) return false;
        FSaida += ' ';
        NomeQualificado(a->ns, a->name);
        FSaida += "=\"";
        if (valor && !ValorAtributo(valor->content)) return false;
        FSaida += '"';
        return true;
    }

    bool Elemento(const xmlNode* e) {
        if (!e->name) return false;
        FSaida += '<';
        NomeQualificado(e->ns, e->name);
        for (const xmlNs* ns = e->nsDef; ns; ns = ns->next) {
            if (ns->type != XML_NAMESPACE_DECL || !ns->href) return false;
            FSaida += " xmlns";
            if (ns->prefix) {
                FSaida += ':';
                FSaida += C(ns->prefix);
            }
            // The saver writes the URI as it stands, between other quotes when it holds a double one.
            if (std::strchr(C(ns->href), '"')) return false;
            FSaida += "=\"";
            FSaida += C(ns->href);
            FSaida += '"';
        }
        for (const xmlAttr* a = e->properties; a; a = a->next)
            if (!Atributo(a)) return false;
        if (!e->children) {
            if (!FSemVazio) {
                FSaida += "/>";
                return true;
            }
            FSaida += "></";
            NomeQualificado(e->ns, e->name);
            FSaida += '>';
            return true;
        }
        FSaida += '>';
        for (const xmlNode* c = e->children; c; c = c->next)
            if (!No(c)) return false;
        FSaida += "</";
        NomeQualificado(e->ns, e->name);
        FSaida += '>';
        return true;
    }

    bool No(const xmlNode* n) {
        switch (n->type) {
            case XML_ELEMENT_NODE:
                return Elemento(n);
            case XML_TEXT_NODE:
                // Text marked "not to be escaped" is written by libxml2's own rule.
                if (n->name == xmlStringTextNoenc) return false;
                return Texto(n->content);
            case XML_CDATA_SECTION_NODE: {
                // The saver splits a section holding "]]>" and writes an empty one specially.
                if (!n->content || !*n->content || std::strstr(C(n->content), "]]>")) return false;
                FSaida += "<![CDATA[";
                FSaida += C(n->content);
                FSaida += "]]>";
                return true;
            }
            default:
                return false;
        }
    }

private:
    bool Escapar(const xmlChar* t, bool atributo) { return !t || EscaparXml(FSaida, C(t), atributo); }

    std::string& FSaida;
    bool FSemVazio;
};

}  // namespace

// One pass: escapes what the saver escapes and refuses text that is not valid UTF-8 (libxml2's encoder
// would stop on it).
bool EscaparXml(std::string& saida, std::string_view texto, bool atributo) {
    // Bytes that stop the plain copy: markup characters, the controls escaped in some places, the zero
    // byte and the start of every multi-byte sequence (checked, so text libxml2 would refuse is refused).
    static constexpr auto kParar = [] {
        std::array<bool, 256> m{};
        for (unsigned char c : {'\0', '<', '>', '&', '\r', '"', '\n', '\t'}) m[c] = true;
        for (int c = 0x80; c < 256; ++c) m[static_cast<std::size_t>(c)] = true;
        return m;
    }();
    const char* p = texto.data();
    const std::size_t n = texto.size();
    std::size_t ini = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (!kParar[c]) continue;
        if (c == 0) return false;
        if (c >= 0x80) {
            const std::size_t k = Utf8Sequencia(texto, i);
            if (!k) return false;
            i += k - 1;
            continue;
        }
        const char* troca;
        switch (c) {
            case '<':
                troca = "&lt;";
                break;
            case '>':
                troca = "&gt;";
                break;
            case '&':
                troca = "&amp;";
                break;
            case '\r':
                troca = "&#13;";
                break;
            case '"':
                if (!atributo) continue;
                troca = "&quot;";
                break;
            case '\n':
                if (!atributo) continue;
                troca = "&#10;";
                break;
            default:
                if (!atributo) continue;
                troca = "&#9;";
                break;  // '\t'
        }
        saida.append(p + ini, i - ini);
        saida += troca;
        ini = i + 1;
    }
    saida.append(p + ini, n - ini);
    return true;
}

std::string SerializarLibXml2(xmlDocPtr doc, int opcoes) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) throw EFiscalXmlException(UltimoErroOu("Erro ao criar buffer"));
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", opcoes);
    if (!ctx) {
        xmlBufferFree(buf);
        throw EFiscalXmlException(UltimoErroOu("Erro ao salvar o XML"));
    }
    long r = xmlSaveDoc(ctx, doc);
    xmlSaveClose(ctx);
    if (r == -1) {
        xmlBufferFree(buf);
        throw EFiscalXmlException(UltimoErroOu("Erro ao salvar o XML"));
    }
    std::string s(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return s;
}

bool SerializarDireto(xmlDocPtr doc, int opcoes, std::string& saida) {
    if (!doc || doc->type != XML_DOCUMENT_NODE || (opcoes & ~kOpcoesDiretas) != 0) return false;
    // Only a document that is one root element; the declaration only in its plain form.
    xmlNodePtr raiz = doc->children;
    if (!raiz || raiz->type != XML_ELEMENT_NODE || raiz->next || raiz->prev) return false;
    if (!(opcoes & kSemDeclaracao) && (!doc->version || doc->standalone != -1)) return false;

    std::string s;
    s.reserve(16384);
    if (!(opcoes & kSemDeclaracao)) {
        s += "<?xml version=\"";
        s += C(doc->version);
        s += "\" encoding=\"UTF-8\"?>\n";
    }
    Escritor e(s, (opcoes & kSemVazio) != 0);
    if (!e.No(raiz)) return false;
    s += '\n';
    saida = std::move(s);
    return true;
}

}  // namespace selonota
