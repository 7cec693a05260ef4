#include "xml/FiscalXmlSerializacao.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>

#include <cstring>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"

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

// Length of the valid UTF-8 sequence starting at p (a byte of 0x80 or more), or 0 when it starts none.
std::size_t SequenciaUtf8(const unsigned char* p) {
    const unsigned char c = p[0];
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The terminating zero fails the range checks, so nothing past the end is read.
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return n;
}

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
    // One pass: escapes what the saver escapes and refuses text that is not valid UTF-8 (libxml2's
    // encoder would stop on it).
    bool Escapar(const xmlChar* t, bool atributo) {
        if (!t) return true;
        const unsigned char* p = t;
        const unsigned char* ini = p;
        for (;; ++p) {
            const unsigned char c = *p;
            if (c == 0) break;
            if (c >= 0x80) {
                const std::size_t n = SequenciaUtf8(p);
                if (!n) return false;
                p += n - 1;
                continue;
            }
            const char* troca;
            switch (c) {
                case '<': troca = "&lt;"; break;
                case '>': troca = "&gt;"; break;
                case '&': troca = "&amp;"; break;
                case '\r': troca = "&#13;"; break;
                case '"': if (!atributo) continue; troca = "&quot;"; break;
                case '\n': if (!atributo) continue; troca = "&#10;"; break;
                case '\t': if (!atributo) continue; troca = "&#9;"; break;
                default: continue;
            }
            FSaida.append(reinterpret_cast<const char*>(ini), static_cast<std::size_t>(p - ini));
            FSaida += troca;
            ini = p + 1;
        }
        FSaida.append(reinterpret_cast<const char*>(ini), static_cast<std::size_t>(p - ini));
        return true;
    }

    std::string& FSaida;
    bool FSemVazio;
};

// Bytes the document takes when nothing needs escaping: the output is reserved at once, so a large
// document is not copied over and over while it grows.
std::size_t TamanhoEstimado(const xmlNode* raiz) {
    std::size_t n = 64;
    const xmlNode* no = raiz;
    while (no) {
        if (no->type == XML_ELEMENT_NODE) {
            const std::size_t nome = no->name ? std::strlen(C(no->name)) : 0;
            n += 2 * nome + 8 + (no->ns && no->ns->prefix ? 2 * std::strlen(C(no->ns->prefix)) : 0);
            for (const xmlNs* ns = no->nsDef; ns; ns = ns->next)
                n += 10 + (ns->href ? std::strlen(C(ns->href)) : 0) + (ns->prefix ? std::strlen(C(ns->prefix)) : 0);
            for (const xmlAttr* a = no->properties; a; a = a->next)
                n += 4 + (a->name ? std::strlen(C(a->name)) : 0) +
                     (a->children && a->children->content ? std::strlen(C(a->children->content)) : 0);
        } else if (no->content) {
            n += std::strlen(C(no->content)) + 12;
        }
        // Depth first, children before siblings.
        if (no->type == XML_ELEMENT_NODE && no->children) {
            no = no->children;
            continue;
        }
        while (no && no != raiz && !no->next) no = no->parent;
        if (!no || no == raiz) break;
        no = no->next;
    }
    return n + n / 16;
}

}  // namespace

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
    s.reserve(TamanhoEstimado(raiz));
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
