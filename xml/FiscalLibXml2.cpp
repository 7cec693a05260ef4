#include "xml/FiscalLibXml2.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalXmlText.h"
#include "xml/TextosRecentes.h"

namespace selonota {

static_assert(kXmlLimiteBytes <= static_cast<std::size_t>(INT_MAX), "libxml2 takes the length as an int");

const char* const kMsgXmlEntidadeExterna =
    "XML recusado: documentos com DTD externa ou entidades externas não são aceitos.";
const char* const kMsgXmlDoctype =
    "XML recusado: documentos com declaração DOCTYPE não são aceitos (NF-e e respostas da SEFAZ não a usam).";

std::string MsgXmlGrandeDemais() {
    const std::string mb = std::to_string(kXmlLimiteBytes / (std::size_t{1024} * 1024));
    return "XML recusado: o documento tem mais de " + mb + " MB (limite de " + mb + " MB).";
}

std::string MsgArquivoXmlGrandeDemais() {
    const std::string mb = std::to_string(kArquivoXmlLimiteBytes / (std::size_t{1024} * 1024));
    return "XML recusado: o arquivo tem mais de " + mb + " MB (limite de " + mb + " MB).";
}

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
    std::string limite;    // the message of the limit passed, when one was
    std::string_view texto;
    std::size_t profundidade = 0, nos = 0, namespaces = 0;
    std::vector<int> namespacesPorNivel;
    entityDeclSAXFunc entityDeclOriginal = nullptr;
    TMarcasParse* marcas = nullptr;  // asked for: the document element's end and name
    int profundidadeMarcas = 0;      // of the marks hook, which sits behind the limits hook
    startElementNsSAX2Func inicioOriginal = nullptr;
    endElementNsSAX2Func fimOriginal = nullptr;
    startDocumentSAXFunc startDocumentOriginal = nullptr;
    startElementNsSAX2Func startElementOriginal = nullptr;
    endElementNsSAX2Func endElementOriginal = nullptr;
    charactersSAXFunc charactersOriginal = nullptr;
    ignorableWhitespaceSAXFunc brancosOriginal = nullptr;
    cdataBlockSAXFunc cdataOriginal = nullptr;
    commentSAXFunc commentOriginal = nullptr;
    processingInstructionSAXFunc piOriginal = nullptr;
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
    const int profundidade = st->profundidadeMarcas++;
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
    const int profundidade = --st->profundidadeMarcas;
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

void GenericoSilencioso(void*, const char*, ...) {}

// libxml2 reports a failed conversion of the input (bytes the declared encoding has no character for)
// to the thread's process-wide handlers, which print to standard error; during a safe parse they are
// silent, and the parse's own error says what failed.
class TSilencioGlobal {
public:
    TSilencioGlobal()
        : FEstruturado(xmlStructuredError),
          FEstruturadoCtx(xmlStructuredErrorContext),
          FGenerico(xmlGenericError),
          FGenericoCtx(xmlGenericErrorContext) {
        xmlSetStructuredErrorFunc(nullptr, SaxSilencioso);
        xmlSetGenericErrorFunc(nullptr, GenericoSilencioso);
    }
    ~TSilencioGlobal() {
        xmlSetStructuredErrorFunc(FEstruturadoCtx, FEstruturado);
        xmlSetGenericErrorFunc(FGenericoCtx, FGenerico);
    }
    TSilencioGlobal(const TSilencioGlobal&) = delete;
    TSilencioGlobal& operator=(const TSilencioGlobal&) = delete;

private:
    xmlStructuredErrorFunc FEstruturado;
    void* FEstruturadoCtx;
    xmlGenericErrorFunc FGenerico;
    void* FGenericoCtx;
};

// ---- Limits. libxml2 checks an element's attributes for duplicates pair by pair before any callback
// sees them, so that count is refused from the text first (MaisAtributosPorTag, at startDocument, once
// libxml2 has settled the encoding); depth, node count and namespaces in scope are counted as the
// callbacks come, before the tree grows past them.

void Recusar(xmlParserCtxtPtr ctxt, TEstadoParse& st, std::string mensagem) {
    st.recusado = true;
    st.limite = std::move(mensagem);
    xmlStopParser(ctxt);
}

std::string MsgAtributos() {
    return "XML recusado: um elemento tem mais de " + std::to_string(kXmlLimiteAtributos) + " atributos (limite de " +
           std::to_string(kXmlLimiteAtributos) + " por elemento).";
}

// Counts one more node; false (and the parse stopped) past the limit.
bool ContarNos(xmlParserCtxtPtr ctxt, TEstadoParse& st, std::size_t n) {
    st.nos += n;
    if (st.nos <= kXmlLimiteNos) return true;
    Recusar(ctxt, st,
            "XML recusado: o documento tem mais de " + std::to_string(kXmlLimiteNos) +
                " nós (elementos, atributos, textos e comentários; limite de " + std::to_string(kXmlLimiteNos) + ").");
    return false;
}

// At most this many bytes the declared encoding cannot read are passed over: each costs the converter a
// new start over the rest of its block, and the parser stops at the first of them anyway.
constexpr int kMaxBytesIlegiveis = 256;

// Text in the encoding libxml2 chose, made UTF-8 by libxml2's own converter for that encoding (a fresh
// one: the parser's keeps its own state). A byte the encoding cannot read is passed over, so the rest
// is still looked at; false when libxml2 has no converter of that name (or no memory for one), or past
// kMaxBytesIlegiveis such bytes.
bool ParaUtf8(std::string_view texto, const char* codificacao, std::string& utf8) {
    xmlCharEncodingHandlerPtr h = codificacao ? xmlFindCharEncodingHandler(codificacao) : nullptr;
    if (!h) return false;
    xmlBufferPtr in = xmlBufferCreate(), out = xmlBufferCreate();
    constexpr std::size_t kBloco = std::size_t{64} * 1024;
    std::size_t pos = 0;
    int ilegiveis = 0;
    while (in && out && ilegiveis <= kMaxBytesIlegiveis) {
        const std::size_t k = std::min(kBloco, texto.size() - pos);
        if (k) xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(texto.data() + pos), static_cast<int>(k));
        pos += k;
        const int pendente = xmlBufferLength(in);
        if (pendente == 0) break;
        const int r = xmlCharEncInFunc(h, out, in);
        utf8.append(reinterpret_cast<const char*>(xmlBufferContent(out)),
                    static_cast<std::size_t>(xmlBufferLength(out)));
        xmlBufferEmpty(out);
        if (r == -2) {
            xmlBufferShrink(in, 1);
            ++ilegiveis;
        } else if (r < 0 || (k == 0 && xmlBufferLength(in) == pendente)) {
            break;  // nothing more converts: a character cut at the end
        }
    }
    const bool ok = in && out && ilegiveis <= kMaxBytesIlegiveis;
    if (in) xmlBufferFree(in);
    if (out) xmlBufferFree(out);
    xmlCharEncCloseFunc(h);
    return ok;
}

void SaxStartDocument(void* ctx) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st) return;
    xmlCharEncodingHandlerPtr enc = ctxt->input && ctxt->input->buf ? ctxt->input->buf->encoder : nullptr;
    std::size_t atributos = 0;
    if (!enc) {
        atributos = MaisAtributosPorTag(st->texto);
    } else {
        std::string utf8;
        if (!ParaUtf8(st->texto, enc->name, utf8)) {
            Recusar(ctxt, *st, "XML recusado: o texto na codificação declarada não pôde ser examinado.");
            return;
        }
        atributos = MaisAtributosPorTag(utf8);
    }
    if (atributos > kXmlLimiteAtributos) return Recusar(ctxt, *st, MsgAtributos());
    if (st->startDocumentOriginal) st->startDocumentOriginal(ctx);
}

void SaxStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI, int nb_namespaces,
                     const xmlChar** namespaces, int nb_attributes, int nb_defaulted, const xmlChar** attributes) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st) return;
    const auto nsNovos = static_cast<std::size_t>(std::max(nb_namespaces, 0));
    const auto atributos = static_cast<std::size_t>(std::max(nb_attributes, 0)) + nsNovos;
    if (atributos > kXmlLimiteAtributos) return Recusar(ctxt, *st, MsgAtributos());
    if (++st->profundidade > kXmlLimiteProfundidade)
        return Recusar(ctxt, *st,
                       "XML recusado: elementos aninhados em mais de " + std::to_string(kXmlLimiteProfundidade) +
                           " níveis (limite de " + std::to_string(kXmlLimiteProfundidade) + ").");
    st->namespaces += nsNovos;
    if (st->namespaces > kXmlLimiteNamespaces)
        return Recusar(ctxt, *st,
                       "XML recusado: mais de " + std::to_string(kXmlLimiteNamespaces) +
                           " declarações de namespace em vigor num elemento (limite de " +
                           std::to_string(kXmlLimiteNamespaces) + ").");
    // An attribute is two nodes of the tree (itself and its value's text).
    if (!ContarNos(ctxt, *st, 1 + nsNovos + 2 * (atributos - nsNovos))) return;
    st->namespacesPorNivel.push_back(static_cast<int>(nsNovos));
    if (st->startElementOriginal)
        st->startElementOriginal(ctx, localname, prefix, URI, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                                 attributes);
}

void SaxEndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* URI) {
    TEstadoParse* st = Estado(ctx);
    if (!st) return;
    if (st->profundidade) --st->profundidade;
    if (!st->namespacesPorNivel.empty()) {
        st->namespaces -= static_cast<std::size_t>(st->namespacesPorNivel.back());
        st->namespacesPorNivel.pop_back();
    }
    if (st->endElementOriginal) st->endElementOriginal(ctx, localname, prefix, URI);
}

// Text given in pieces joins the text node before it; only a new node is counted.
bool TextoNovo(xmlParserCtxtPtr ctxt) {
    const xmlNode* ultimo = ctxt->node ? ctxt->node->last : nullptr;
    return !(ultimo && ultimo->type == XML_TEXT_NODE);
}

void SaxCharacters(void* ctx, const xmlChar* ch, int len) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st || (TextoNovo(ctxt) && !ContarNos(ctxt, *st, 1))) return;
    if (st->charactersOriginal) st->charactersOriginal(ctx, ch, len);
}

void SaxBrancos(void* ctx, const xmlChar* ch, int len) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st || (TextoNovo(ctxt) && !ContarNos(ctxt, *st, 1))) return;
    if (st->brancosOriginal) st->brancosOriginal(ctx, ch, len);
}

void SaxCdata(void* ctx, const xmlChar* ch, int len) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st || !ContarNos(ctxt, *st, 1)) return;
    if (st->cdataOriginal) st->cdataOriginal(ctx, ch, len);
}

void SaxComment(void* ctx, const xmlChar* valor) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st || !ContarNos(ctxt, *st, 1)) return;
    if (st->commentOriginal) st->commentOriginal(ctx, valor);
}

void SaxPI(void* ctx, const xmlChar* alvo, const xmlChar* dados) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    TEstadoParse* st = Estado(ctx);
    if (!st || !ContarNos(ctxt, *st, 1)) return;
    if (st->piOriginal) st->piOriginal(ctx, alvo, dados);
}

// Puts the counting hooks in front of the parser's own (after xmlCtxtUseOptions, which may swap the
// white-space one).
void InstalarLimites(xmlParserCtxtPtr ctxt, TEstadoParse& st) {
    xmlSAXHandlerPtr sax = ctxt->sax;
    st.startDocumentOriginal = sax->startDocument;
    st.startElementOriginal = sax->startElementNs;
    st.endElementOriginal = sax->endElementNs;
    st.charactersOriginal = sax->characters;
    st.brancosOriginal = sax->ignorableWhitespace;
    st.cdataOriginal = sax->cdataBlock;
    st.commentOriginal = sax->comment;
    st.piOriginal = sax->processingInstruction;
    sax->startDocument = SaxStartDocument;
    sax->startElementNs = SaxStartElement;
    sax->endElementNs = SaxEndElement;
    sax->characters = SaxCharacters;
    sax->ignorableWhitespace = SaxBrancos;
    sax->cdataBlock = SaxCdata;
    sax->comment = SaxComment;
    sax->processingInstruction = SaxPI;
}

}  // namespace

std::size_t MaisAtributosPorTag(std::string_view s, std::size_t limite) {
    // The parser reads a start tag only at a '<' followed by a name, and ends every attribute value at
    // a '<': the '=' of one tag's attributes all lie between its '<' and the next. So each '<' that is
    // not "<!", "<?" or "</" is counted as a tag, wherever it stands (in a comment, CDATA or a PI too:
    // the parser may not take them for what they look like, and counting more only refuses sooner).
    // Only these characters change the count; the others are passed over with one look-up each.
    static constexpr auto kMarca = [] {
        std::array<bool, 256> t{};
        for (const unsigned char c : {'"', '\'', '=', '>', '<'}) t[c] = true;
        return t;
    }();
    std::size_t maior = 0;
    for (std::size_t i = s.find('<'); i != std::string_view::npos && maior <= limite; i = s.find('<', i)) {
        ++i;
        if (i < s.size() && (s[i] == '!' || s[i] == '?' || s[i] == '/')) continue;
        std::size_t iguais = 0;
        char aspa = 0;
        for (; i < s.size() && s[i] != '<'; ++i) {
            const char c = s[i];
            if (!kMarca[static_cast<unsigned char>(c)]) continue;
            if (aspa) {
                if (c == aspa) aspa = 0;
            } else if (c == '"' || c == '\'') {
                aspa = c;
            } else if (c == '=') {
                ++iguais;
            } else if (c == '>') {
                break;
            }
        }
        maior = std::max(maior, iguais);
    }
    return maior;
}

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

// A parser reading `xml` where it lies, as libxml2 reads an entity's text: an input with no buffer of its
// own, so nothing is copied, grown or shrunk. The parser stops at the NUL after the last byte, which a
// std::string keeps (a view into a longer text has none); with no buffer it can switch to no other
// encoding, hence UTF-8 text only.
xmlParserCtxtPtr ContextoNoLugar(const std::string& xml) {
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    xmlParserInputPtr entrada = ctxt ? xmlNewInputStream(ctxt) : nullptr;
    if (!entrada) {
        if (ctxt) xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    entrada->base = entrada->cur = reinterpret_cast<const xmlChar*>(xml.c_str());
    entrada->length = static_cast<int>(xml.size());
    entrada->end = entrada->base + xml.size();
    if (inputPush(ctxt, entrada) < 0) {
        xmlFreeParserCtxt(ctxt);
        return nullptr;
    }
    return ctxt;
}

// Text read where it lies: UTF-8 as the program writes it (no other encoding can be switched to).
bool NoLugar(const std::string& xml) {
    return xml.size() > kDeclaracaoUTF8.size() && xml.size() <= kXmlLimiteBytes &&
           xml.compare(0, kDeclaracaoUTF8.size(), kDeclaracaoUTF8) == 0;
}

xmlDocPtr Parse(std::string_view xml, int extraOptions, bool substituirEntidades, const char* url, TErroParseXml& erro,
                TMarcasParse* marcas = nullptr, const std::string* noLugar = nullptr) {
    InitLibXml2Interface();
    erro = TErroParseXml();
    if (marcas) {
        const bool comFilhos = marcas->comFilhos, substituir = marcas->substituirEntidades;
        *marcas = TMarcasParse();
        marcas->comFilhos = comFilhos;
        marcas->substituirEntidades = substituir;
    }
    if (xml.size() > kXmlLimiteBytes) {
        erro.recusado = erro.limite = true;
        erro.mensagem = MsgXmlGrandeDemais();
        return nullptr;
    }
    // libxml2 makes no context for empty input, and its "last error" would then be someone else's.
    if (xml.empty()) {
        erro.mensagem = "Document is empty";
        return nullptr;
    }

    xmlParserCtxtPtr ctxt =
        noLugar ? ContextoNoLugar(*noLugar) : xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
    if (!ctxt) {
        erro.mensagem = LibXml2UltimoErro().empty() ? "Erro ao criar o leitor de XML." : LibXml2UltimoErro();
        return nullptr;
    }

    const TSilencioGlobal silencio;
    TEstadoParse st;
    st.texto = xml;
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
    InstalarLimites(ctxt, st);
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
        erro.limite = !st.limite.empty();
        erro.codigo = st.recusado ? 0 : ctxt->lastError.code;
        erro.linha = st.recusado ? 0 : ctxt->lastError.line;
        erro.mensagem = !st.recusado  ? SemQuebrasFinais(ctxt->lastError.message)
                        : erro.limite ? st.limite
                        : st.doctype  ? std::string(kMsgXmlDoctype)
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

xmlDocPtr ParseXmlSeguroNoLugar(const std::string& xml, int extraOptions, bool substituirEntidades,
                                TErroParseXml& erro) {
    if (NoLugar(xml))
        if (xmlDocPtr doc = Parse(xml, extraOptions, substituirEntidades, nullptr, erro, nullptr, &xml)) return doc;
    return Parse(xml, extraOptions, substituirEntidades, nullptr, erro);
}

namespace {

// A text within the bound: its kept tree, or a new one kept. The last few texts are kept for the process:
// a folder run's workers each read a document and then its nfeProc. A tree in use outlives its place
// here. Reading one tree from several threads changes nothing in it.
std::shared_ptr<xmlDoc> ArvoreGuardada(std::string_view xml, TErroParseXml& erro) {
    static auto* guardadas = new TTextosRecentes<std::shared_ptr<xmlDoc>>(8);
    if (std::optional<std::shared_ptr<xmlDoc>> guardada = guardadas->Achar(xml)) return *guardada;
    std::string texto(xml);
    std::shared_ptr<xmlDoc> arvore(ParseXmlSeguroNoLugar(texto, XML_PARSE_COMPACT, true, erro), xmlFreeDoc);
    if (!arvore) return nullptr;
    guardadas->Guardar(std::move(texto), arvore);
    return arvore;
}

}  // namespace

std::shared_ptr<xmlDoc> ArvoreParaLer(std::string_view xml, TErroParseXml& erro) {
    if (xml.size() > kArvoreParaLerMaxBytes)
        return std::shared_ptr<xmlDoc>(ParseXmlSeguro(xml, XML_PARSE_COMPACT, true, erro), xmlFreeDoc);
    return ArvoreGuardada(xml, erro);
}

std::shared_ptr<xmlDoc> ArvoreParaLer(const std::string& xml, TErroParseXml& erro) {
    if (xml.size() > kArvoreParaLerMaxBytes)
        return std::shared_ptr<xmlDoc>(ParseXmlSeguroNoLugar(xml, XML_PARSE_COMPACT, true, erro), xmlFreeDoc);
    return ArvoreGuardada(xml, erro);
}

xmlDocPtr ParseXmlSeguroNoLugar(const std::string& xml, int extraOptions) {
    TErroParseXml erro;
    if (NoLugar(xml))
        if (xmlDocPtr doc = Parse(xml, extraOptions, false, nullptr, erro, nullptr, &xml)) return doc;
    return ParseXmlSeguro(xml, extraOptions, nullptr);
}

xmlDocPtr ParseXmlSeguroNoLugar(const std::string& xml, TMarcasParse& marcas, TErroParseXml& erro) {
    if (NoLugar(xml))
        if (xmlDocPtr doc = Parse(xml, 0, marcas.substituirEntidades, nullptr, erro, &marcas, &xml)) return doc;
    return Parse(xml, 0, marcas.substituirEntidades, nullptr, erro, &marcas);
}

xmlDocPtr ParseXmlSeguro(std::string_view xml, TMarcasParse& marcas, TErroParseXml& erro) {
    return Parse(xml, 0, marcas.substituirEntidades, nullptr, erro, &marcas);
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
