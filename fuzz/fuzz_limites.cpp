// Fuzzes the safe parse's limits. Any bytes: the parse must never crash, hang or leak, and the count of
// attributes read from the text (what refuses a tag before libxml2 checks its attributes pair by pair)
// must never be below what libxml2 itself takes as one tag's attributes. The oracle is libxml2 in
// recovery mode, whose callbacks go on after an error as the parsing itself goes on. And the same bytes
// after the UTF-8 declaration, read where they lie (ParseXmlSeguroNoLugar), give the tree, the marks and
// the failure of the parse through libxml2's copy.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlText.h"

namespace {

struct TOraculo {
    bool pular = false;  // another encoding, or a DOCTYPE (whose defaults add attributes): no comparison
    std::size_t maior = 0;
    startElementNsSAX2Func original = nullptr;
};

TOraculo* Oraculo(void* ctx) { return static_cast<TOraculo*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void InicioDocumento(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder) {
        Oraculo(ctx)->pular = true;
        xmlStopParser(ctxt);
        return;
    }
    xmlSAX2StartDocument(ctx);
}

void Subconjunto(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Oraculo(ctx)->pular = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

void Elemento(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI, int nb_namespaces,
              const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    TOraculo* o = Oraculo(ctx);
    const auto n = static_cast<std::size_t>(nb_namespaces + nb_attributes - nb_defaulted);
    if (n > o->maior) o->maior = n;
    o->original(ctx, localname, prefix, URI, nb_namespaces, namespaces, nb_attributes, nb_defaulted, attributes);
}

void Silencio(void*, xmlErrorPtr) {}

std::string Texto(xmlDocPtr doc) {
    xmlChar* t = nullptr;
    int n = 0;
    if (doc) xmlDocDumpMemory(doc, &t, &n);
    std::string r = t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n)) : "-";
    xmlFree(t);
    if (doc) xmlFreeDoc(doc);
    return r;
}

bool MesmasMarcas(const selonota::TMarcasParse& a, const selonota::TMarcasParse& b) {
    if (a.fimRaiz != b.fimRaiz || a.aposRaiz != b.aposRaiz || a.codificacao != b.codificacao ||
        a.filhos.size() != b.filhos.size())
        return false;
    for (std::size_t i = 0; i < a.filhos.size(); ++i)
        if (a.filhos[i].inicio != b.filhos[i].inicio || a.filhos[i].fim != b.filhos[i].fim) return false;
    return true;
}

void NoLugarComoCopia(std::string_view texto) {
    std::string xml(texto.substr(0, selonota::kDeclaracaoUTF8.size()) == selonota::kDeclaracaoUTF8
                        ? std::string()
                        : std::string(selonota::kDeclaracaoUTF8));
    xml += texto;
    selonota::TMarcasParse a, b;
    a.comFilhos = b.comFilhos = a.substituirEntidades = b.substituirEntidades = true;
    selonota::TErroParseXml ea, eb;
    const std::string copia = Texto(selonota::ParseXmlSeguro(xml, a, ea));
    const std::string noLugar = Texto(selonota::ParseXmlSeguroNoLugar(xml, b, eb));
    if (copia != noLugar || ea.mensagem != eb.mensagem || !MesmasMarcas(a, b)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    selonota::TErroParseXml erro;
    if (xmlDocPtr doc = selonota::ParseXmlSeguro(texto, 0, true, erro)) xmlFreeDoc(doc);
    NoLugarComoCopia(texto);
    if (size == 0) return 0;

    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(texto.data(), static_cast<int>(size));
    if (!ctxt) return 0;
    TOraculo o;
    o.original = ctxt->sax->startElementNs;
    ctxt->_private = &o;
    ctxt->sax->startDocument = InicioDocumento;
    ctxt->sax->internalSubset = Subconjunto;
    ctxt->sax->startElementNs = Elemento;
    ctxt->sax->serror = Silencio;
    ctxt->sax->warning = nullptr;
    ctxt->sax->error = nullptr;
    xmlCtxtUseOptions(ctxt, XML_PARSE_RECOVER | XML_PARSE_NONET);
    xmlParseDocument(ctxt);
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!o.pular && o.maior > selonota::MaisAtributosPorTag(texto, SIZE_MAX)) std::abort();
    return 0;
}
