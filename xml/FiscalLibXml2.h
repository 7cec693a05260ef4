#pragma once
// The libxml2 binding. libxml2 is linked directly, so the library is always present: the
// initialisation functions keep the process-wide start-up order (character encodings, globals,
// threads, parser) under one lock and mark the binding ready; a "missing library" cannot happen.
//
// ParseXmlSeguro is the one way outside XML is parsed in this code base: no network, no external
// DTD or entity is ever loaded, and a document that declares one is refused.
#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace selonota {

// True when libxml2 is ready; the first call initialises it (thread-safe).
bool InitLibXml2Interface();
// The "initialised" mark, without initialising anything.
bool LibXml2InterfaceInicializada();
// Runs libxml2's process clean-up when initialised and clears the mark. Call only at process end,
// when no document of this process is alive any more.
void DestroyLibXml2Interface();

// Parses XML text into a new libxml2 document, owned by the caller (free it with xmlFreeDoc).
// Rules: XML_PARSE_NONET, no XML_PARSE_DTDLOAD, no XML_PARSE_NOENT, no XML_PARSE_HUGE; a DOCTYPE with a
// SYSTEM or PUBLIC identifier, or an external entity declaration (<!ENTITY x SYSTEM ...>, parameter
// entities too), raises EFiscalXmlException before anything is loaded. Other parse errors (entity
// expansion limits included) raise EFiscalXmlException with libxml2's own message. `extraOptions` may add
// harmless libxml2 parser options (e.g. XML_PARSE_NOBLANKS); the forbidden ones are masked out.
// `url` is only used as the document's base name in messages.
xmlDocPtr ParseXmlSeguro(std::string_view xml, int extraOptions = 0, const char* url = nullptr);

// Why a parse gave no document.
struct TErroParseXml {
    bool recusado = false;  // an external DTD or entity was declared
    int codigo = 0;         // libxml2's error code; 0 when libxml2 reported none
    std::string mensagem;   // libxml2's message (or this module's), line breaks at the end removed
};

// The same parse under the same rules, without raising: null on failure, with `erro` filled. With
// `substituirEntidades` the document's internal entities are replaced by their text (as a signature's
// canonical form needs); external ones are refused all the same.
xmlDocPtr ParseXmlSeguro(std::string_view xml, int extraOptions, bool substituirEntidades, TErroParseXml& erro);

// The message of a refused document (external DTD or entity).
extern const char* const kMsgXmlEntidadeExterna;

// libxml2's last error message (trailing line breaks removed); empty when there is none.
std::string LibXml2UltimoErro();

}  // namespace selonota
