#pragma once
// The libxml2 binding. libxml2 is linked directly, so the library is always present: the
// initialisation functions keep the process-wide start-up order (character encodings, globals,
// threads, parser) under one lock and mark the binding ready; a "missing library" cannot happen.
//
// ParseXmlSeguro is the one way outside XML is parsed in this code base: no network, no DTD and no
// entity is ever loaded or expanded, a document with a DOCTYPE is refused, and so is one past the size
// and shape limits below (whose parse would cost more than linear time or memory).
#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace selonota {

// Makes libxml2 ready; the first call initialises it (thread-safe).
void InitLibXml2Interface();
// The "initialised" mark, without initialising anything.
bool LibXml2InterfaceInicializada();

// The limits, far above any real NF-e or SEFAZ answer (a 990-item NF-e has about 1.7 MB, 100,000 nodes,
// 11 levels and 2 attributes on an element); each refusal names its limit ("XML recusado: ...").
inline constexpr std::size_t kXmlLimiteBytes = std::size_t{16} * 1024 * 1024;  // one document's text
inline constexpr std::size_t kXmlLimiteAtributos = 64;     // per element, xmlns declarations included
inline constexpr std::size_t kXmlLimiteProfundidade = 64;  // elements nested in each other
inline constexpr std::size_t kXmlLimiteNos = 500000;       // elements, attributes, texts, comments, PIs
inline constexpr std::size_t kXmlLimiteNamespaces = 64;    // namespace declarations in scope at once

// A file of documents one after the other (a batch as ERPs keep it) may hold more than one document's
// text; each of its documents still meets the limits above.
inline constexpr std::size_t kArquivoXmlLimiteBytes = std::size_t{64} * 1024 * 1024;

// "XML recusado: ..." for a text longer than kXmlLimiteBytes, and for a file longer than
// kArquivoXmlLimiteBytes.
std::string MsgXmlGrandeDemais();
std::string MsgArquivoXmlGrandeDemais();

// The most attributes (xmlns declarations included) any start tag of UTF-8 text can carry: the '='
// signs outside quoted values from each '<' that may start a tag to its '>' (or the next '<'). It never
// counts fewer than the parser takes for one tag (a comment, CDATA section or PI is counted as text
// that may hold tags), and it stops once past `limite`.
std::size_t MaisAtributosPorTag(std::string_view utf8, std::size_t limite = kXmlLimiteAtributos);

// Parses XML text into a new libxml2 document, owned by the caller (free it with xmlFreeDoc).
// Rules: XML_PARSE_NONET, no XML_PARSE_DTDLOAD, no XML_PARSE_NOENT, no XML_PARSE_HUGE; any DOCTYPE raises
// EFiscalXmlException as soon as it is met, before its declarations are read (kMsgXmlEntidadeExterna
// when it names a SYSTEM or PUBLIC identifier, kMsgXmlDoctype otherwise); a text past one of the limits
// above raises it with the limit's message, before libxml2 does any work beyond linear on it. Other parse errors raise
// EFiscalXmlException with libxml2's own message. `extraOptions` may add
// harmless libxml2 parser options (e.g. XML_PARSE_NOBLANKS); the forbidden ones are masked out.
// `url` is only used as the document's base name in messages.
xmlDocPtr ParseXmlSeguro(std::string_view xml, int extraOptions = 0, const char* url = nullptr);

// Why a parse gave no document.
struct TErroParseXml {
    bool recusado = false;  // refused by this module: a DOCTYPE (external DTD or entity, internal subset) or a limit
    bool limite = false;    // refused for one of the limits above
    int codigo = 0;         // libxml2's error code; 0 when libxml2 reported none
    std::string mensagem;   // libxml2's message (or this module's), line breaks at the end removed
    int linha = 0;          // libxml2's line of the error; 0 when unknown
};

// The same parse under the same rules, without raising: null on failure, with `erro` filled.
// `substituirEntidades` asks for entity references to be replaced by their text; as no DOCTYPE gets
// through, only the predefined ones (&amp; ...) can occur.
xmlDocPtr ParseXmlSeguro(std::string_view xml, int extraOptions, bool substituirEntidades, TErroParseXml& erro);

// The same parse of a text the caller keeps whole and unchanged until the parse returns, read where it
// lies instead of through libxml2's copy of it (as large as the text, and more). A text that does not
// start with the UTF-8 declaration the program writes, or fails, is parsed as above: the tree and the
// failure are those of ParseXmlSeguro.
xmlDocPtr ParseXmlSeguroNoLugar(const std::string& xml, int extraOptions, bool substituirEntidades,
                                TErroParseXml& erro);
// ... raising, as the first ParseXmlSeguro does.
xmlDocPtr ParseXmlSeguroNoLugar(const std::string& xml, int extraOptions);

// The safe parse of a text whose tree is only read (entity references replaced, short texts kept inside
// their nodes), shared by the checks of the same bytes: the last few texts of up to kArvoreParaLerMaxBytes
// parsed this way are kept with their trees, so checking those bytes again reads that tree instead of
// parsing them again. The tree must not be changed. Null on failure, with `erro` filled (a failure is
// not kept).
constexpr std::size_t kArvoreParaLerMaxBytes = std::size_t{256} * 1024;
std::shared_ptr<xmlDoc> ArvoreParaLer(std::string_view xml, TErroParseXml& erro);
// ... of a text the caller keeps whole until the parse returns: past the bound it is read where it lies
// (ParseXmlSeguroNoLugar), without libxml2's copy of it.
std::shared_ptr<xmlDoc> ArvoreParaLer(const std::string& xml, TErroParseXml& erro);

// One child element of the document element, where the parser met it in the bytes: [inicio, fim) from the
// '<' of its start tag to just after its end tag (or "/>").
struct TFaixaFilho {
    std::size_t inicio = 0;
    std::size_t fim = 0;
    std::string nome;    // local name
    std::string espaco;  // namespace name ("" for none)
};

// What a parse saw of the text besides its tree: where the document element ends, the encoding the
// bytes were read in, and the document element's name. Filled by the parse below.
struct TMarcasParse {
    // Asked for by the caller: record `filhos`. Their offsets count bytes of the input, so they are
    // kept only for input read as UTF-8 (an encoding whose '<' is one byte of its own).
    bool comFilhos = false;
    // Asked for by the caller: entity references replaced by their text, as in the parse above.
    bool substituirEntidades = false;
    std::vector<TFaixaFilho> filhos;  // the document element's child elements, in order
    std::size_t fimRaiz = 0;  // bytes up to and including the document element's end tag; 0 when it never closed
    std::string codificacao;  // libxml2's decoder of the input ("" when the bytes were read as UTF-8)
    std::string nomeRaiz;     // the document element's local name
    std::string espacoRaiz;   // its namespace name ("" for none)
    bool aposRaiz = false;    // the parse failed only after the document element had closed
};

// The safe parse under the same rules, recording `marcas`. When the text holds more after its document
// element (another document), the tree up to that element is still returned (aposRaiz set, `erro`
// filled); any other failure gives null.
xmlDocPtr ParseXmlSeguro(std::string_view xml, TMarcasParse& marcas, TErroParseXml& erro);
// ... read where it lies, as ParseXmlSeguroNoLugar reads.
xmlDocPtr ParseXmlSeguroNoLugar(const std::string& xml, TMarcasParse& marcas, TErroParseXml& erro);

// The messages of a refused document: a DOCTYPE naming an external DTD, and any other DOCTYPE.
extern const char* const kMsgXmlEntidadeExterna;
extern const char* const kMsgXmlDoctype;

// libxml2's last error message (trailing line breaks removed); empty when there is none.
std::string LibXml2UltimoErro();

}  // namespace selonota
