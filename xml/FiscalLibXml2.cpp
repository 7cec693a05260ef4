#include "xml/FiscalLibXml2.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "xml/FiscalExceptions.h"

namespace selonota {

const char* const kMsgXmlEntidadeExterna =
    "XML recusado: documentos com DTD externa ou entidades externas não são aceitos.";
const char* const kMsgXmlDoctype =
    "XML recusado: documentos com declaração DOCTYPE não são aceitos (NF-e e respostas da SEFAZ não a usam).";

namespace {

std::mutex& LibXML2CS() {
    static std::mutex m;
    return m;
}

std::atomic<bool> gInicializada{false};

std::string TirarQuebrasFinais(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Parser state shared with the SAX hooks through ctxt->_private.
struct TEstadoParse {
    bool recusado = false;
    bool doctype = false;  // refused for an internal DOCTYPE (no external identifier)
    entityDeclSAXFunc entityDeclOriginal = nullptr;
    TMarcasParse* marcas = nullptr;  // asked for: the document element's end and name
    int profundidade = 0;
    startElementNsSAX2Func inicioOriginal = nullptr;
    endElementNsSAX2Func fimOriginal = nullptr;
};

TEstadoParse* Estado(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    return ctxt ? static_cast<TEstadoParse*>(ctxt->_private) : nullptr;
}

// Any DOCTYPE is refused here, before its internal subset is read: no declaration, and so no entity
// (whose expansion alone can take gigabytes), ever reaches the tree. A SYSTEM or PUBLIC identifier keeps
// the external-DTD message.
void SaxInternalSubset(void* ctx, const xmlChar*, const xmlChar* ExternalID, const xmlChar* SystemID) {
    TEstadoParse* st = Estado(ctx);
    if (st) {
        st->recusado = true;
        st->doctype = ExternalID == nullptr && SystemID == nullptr;
    }
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// External subsets are never loaded, whatever the process-wide defaults say.
void SaxExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

void SaxEntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                   xmlChar* content) {
    TEstadoParse* st = Estado(ctx);
    if (type == XML_EXTERNAL_GENERAL_PARSED_ENTITY || type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ||
        type == XML_EXTERNAL_PARAMETER_ENTITY || publicId != nullptr || systemId != nullptr) {
        if (st) st->recusado = true;
        xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
        return;
    }
    if (st && st->entityDeclOriginal) st->entityDeclOriginal(ctx, name, type, publicId, systemId, content);
}

// <!ENTITY x SYSTEM "..." NDATA n>: never loaded by the parser, but refused all the same.
void SaxUnparsedEntityDecl(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    TEstadoParse* st = Estado(ctx);
    if (st) st->recusado = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Nothing outside is ever resolved (a second line of defence behind the hooks above).
xmlParserInputPtr SaxResolveEntity(void* ctx, const xmlChar*, const xmlChar*) {
    TEstadoParse* st = Estado(ctx);
    if (st) st->recusado = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return nullptr;
}

// The document element's name, and the byte where it ends as the parser counts bytes of the input
// (after the end tag's ">", in the input's own encoding). A fatal error stops these calls, so an end
// recorded here came before any error.
// A child of the document element is recorded the same way: at its start the parser stands on the '>'
// (or "/>") that ends the start tag, whose '<' the caller finds before it.
void SaxInicioElemento(void* ctx, const xmlChar* local, const xmlChar* prefixo, const xmlChar* uri, int nNs,
                       const xmlChar** ns, int nAtributos, int nPadrao, const xmlChar** atributos) {
    TEstadoParse* st = Estado(ctx);
    const int profundidade = st->profundidade++;
    if (profundidade == 0 && st->marcas) {
        st->marcas->nomeRaiz = local ? reinterpret_cast<const char*>(local) : "";
        st->marcas->espacoRaiz = uri ? reinterpret_cast<const char*>(uri) : "";
    } else if (profundidade == 1 && st->marcas && st->marcas->comFilhos) {
        TFaixaFilho f;
        const long tag = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
        f.inicio = tag > 0 ? static_cast<std::size_t>(tag) : 0;
        f.nome = local ? reinterpret_cast<const char*>(local) : "";
        f.espaco = uri ? reinterpret_cast<const char*>(uri) : "";
        st->marcas->filhos.push_back(std::move(f));
    }
    st->inicioOriginal(ctx, local, prefixo, uri, nNs, ns, nAtributos, nPadrao, atributos);
}

void SaxFimElemento(void* ctx, const xmlChar* local, const xmlChar* prefixo, const xmlChar* uri) {
    TEstadoParse* st = Estado(ctx);
    st->fimOriginal(ctx, local, prefixo, uri);
    const int profundidade = --st->profundidade;
    if (profundidade == 0 && st->marcas && st->marcas->fimRaiz == 0) {
        const long fim = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
        if (fim > 0) st->marcas->fimRaiz = static_cast<std::size_t>(fim);
    } else if (profundidade == 1 && st->marcas && st->marcas->comFilhos && !st->marcas->filhos.empty() &&
               st->marcas->fimRaiz == 0) {
        const long fim = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
        if (fim > 0) st->marcas->filhos.back().fim = static_cast<std::size_t>(fim);
    }
}

// Parse errors go to the exception, not to stderr.
void SaxSilencioso(void*, xmlErrorPtr) {}

}  // namespace

void InitLibXml2Interface() {
    if (gInicializada.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(LibXML2CS());
    if (gInicializada.load(std::memory_order_relaxed)) return;
    // xmlInitParser runs libxml2's own start-up (encodings, globals, threads) in this order.
    xmlInitParser();
    gInicializada.store(true, std::memory_order_release);
}

bool LibXml2InterfaceInicializada() { return gInicializada.load(std::memory_order_acquire); }

std::string LibXml2UltimoErro() {
    xmlErrorPtr e = xmlGetLastError();
    return e ? TirarQuebrasFinais(e->message) : std::string();
}

namespace {

std::string SemQuebrasFinais(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Each child's start, from the end of its start tag back to its '<' (no '<' stands inside a start tag,
// not even in an attribute value). Only for input read as UTF-8; a child that never closed is dropped.
void ResolverFilhos(std::string_view xml, TMarcasParse& marcas) {
    if (!marcas.codificacao.empty()) {
        marcas.filhos.clear();
        return;
    }
    std::vector<TFaixaFilho> resolvidos;
    resolvidos.reserve(marcas.filhos.size());
    for (TFaixaFilho& f : marcas.filhos) {
        if (f.fim == 0 || f.fim > xml.size() || f.inicio >= f.fim) continue;
        const std::size_t abre = xml.rfind('<', f.inicio);
        if (abre == std::string_view::npos) continue;
        f.inicio = abre;
        resolvidos.push_back(std::move(f));
    }
    marcas.filhos = std::move(resolvidos);
}

xmlDocPtr Parse(std::string_view xml, int extraOptions, bool substituirEntidades, const char* url, TErroParseXml& erro,
                TMarcasParse* marcas = nullptr) {
    InitLibXml2Interface();
    erro = TErroParseXml();
    if (marcas) {
        const bool comFilhos = marcas->comFilhos;
        *marcas = TMarcasParse();
        marcas->comFilhos = comFilhos;
    }
    if (xml.size() > static_cast<std::size_t>(INT_MAX)) {
        erro.mensagem = "XML grande demais.";
        return nullptr;
    }
    // libxml2 makes no context for empty input, and its "last error" would then be someone else's.
    if (xml.empty()) {
        erro.mensagem = "Document is empty";
        return nullptr;
    }

    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
    if (!ctxt) {
        erro.mensagem = LibXml2UltimoErro().empty() ? "Erro ao criar o leitor de XML." : LibXml2UltimoErro();
        return nullptr;
    }

    TEstadoParse st;
    st.entityDeclOriginal = ctxt->sax->entityDecl;
    ctxt->_private = &st;
    ctxt->sax->internalSubset = SaxInternalSubset;
    ctxt->sax->externalSubset = SaxExternalSubset;
    ctxt->sax->entityDecl = SaxEntityDecl;
    ctxt->sax->unparsedEntityDecl = SaxUnparsedEntityDecl;
    ctxt->sax->resolveEntity = SaxResolveEntity;
    if (marcas && ctxt->sax->startElementNs && ctxt->sax->endElementNs) {
        st.marcas = marcas;
        st.inicioOriginal = ctxt->sax->startElementNs;
        st.fimOriginal = ctxt->sax->endElementNs;
        ctxt->sax->startElementNs = SaxInicioElemento;
        ctxt->sax->endElementNs = SaxFimElemento;
    }
    ctxt->sax->serror = SaxSilencioso;
    ctxt->sax->warning = nullptr;
    ctxt->sax->error = nullptr;
    ctxt->vctxt.error = nullptr;
    ctxt->vctxt.warning = nullptr;

    const int proibidas = XML_PARSE_DTDLOAD | XML_PARSE_NOENT | XML_PARSE_HUGE | XML_PARSE_DTDVALID |
                          XML_PARSE_DTDATTR | XML_PARSE_XINCLUDE | XML_PARSE_RECOVER;
    xmlCtxtUseOptions(ctxt,
                      (extraOptions & ~proibidas) | XML_PARSE_NONET | (substituirEntidades ? XML_PARSE_NOENT : 0));
    // xmlCtxtUseOptions keeps whatever the process-wide defaults put here; none of it may load DTDs.
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    ctxt->replaceEntities = substituirEntidades ? 1 : 0;
    if (url && ctxt->input && !ctxt->input->filename)
        ctxt->input->filename = reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url)));

    xmlParseDocument(ctxt);

    xmlDocPtr doc = ctxt->myDoc;
    const bool ok = ctxt->wellFormed && !st.recusado;
    if (marcas) {
        if (ctxt->input && ctxt->input->buf && ctxt->input->buf->encoder && ctxt->input->buf->encoder->name)
            marcas->codificacao = ctxt->input->buf->encoder->name;
        marcas->aposRaiz = !ok && !st.recusado && marcas->fimRaiz > 0;
        ResolverFilhos(xml, *marcas);
    }
    if (!ok) {
        erro.recusado = st.recusado;
        erro.codigo = st.recusado ? 0 : ctxt->lastError.code;
        erro.mensagem = !st.recusado ? SemQuebrasFinais(ctxt->lastError.message)
                        : st.doctype ? std::string(kMsgXmlDoctype)
                                     : std::string(kMsgXmlEntidadeExterna);
    }
    ctxt->myDoc = nullptr;
    ctxt->_private = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!ok && marcas && marcas->aposRaiz) return doc;
    if (!ok) {
        if (doc) xmlFreeDoc(doc);
        return nullptr;
    }
    return doc;
}

}  // namespace

xmlDocPtr ParseXmlSeguro(std::string_view xml, int extraOptions, bool substituirEntidades, TErroParseXml& erro) {
    return Parse(xml, extraOptions, substituirEntidades, nullptr, erro);
}

xmlDocPtr ParseXmlSeguro(std::string_view xml, TMarcasParse& marcas, TErroParseXml& erro) {
    return Parse(xml, 0, false, nullptr, erro, &marcas);
}

xmlDocPtr ParseXmlSeguro(std::string_view xml, int extraOptions, const char* url) {
    TErroParseXml erro;
    xmlDocPtr doc = Parse(xml, extraOptions, false, url, erro);
    if (doc) return doc;
    std::string msg = TirarQuebrasFinais(erro.mensagem.c_str());
    if (msg.empty()) msg = "Erro ao ler o XML.";
    throw EFiscalXmlException(msg);
}

}  // namespace selonota
