// Fuzzes the safe parse's limits. Any bytes: the parse must never crash, hang or leak, and the count of
// attributes read from the text (what refuses a tag before libxml2 checks its attributes pair by pair)
// must never be below what libxml2 itself takes as one tag's attributes. The oracle is libxml2 in
// recovery mode, whose callbacks go on after an error as the parsing itself goes on.
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "xml/FiscalLibXml2.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view texto(reinterpret_cast<const char*>(data), size);
    selonota::TErroParseXml erro;
    if (xmlDocPtr doc = selonota::ParseXmlSeguro(texto, 0, true, erro)) xmlFreeDoc(doc);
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
