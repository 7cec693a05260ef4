#pragma once
// Outside XML at the border: a text cut into the documents it holds, each by the byte range the parser
// itself gives, and a document made UTF-8 by libxml2's own decoder of its declared encoding. Nothing
// here searches the text for tags or rewrites it before a parse.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/FiscalLibXml2.h"

namespace selonota {

// One document of a text: the bytes [inicio, fim), from its first byte (its byte-order mark or
// declaration) to the end tag of its document element, and what the parser saw of it.
struct TDocumentoNoTexto {
    std::size_t inicio = 0;
    std::size_t fim = 0;
    std::string codificacao;  // libxml2's decoder of its bytes; empty for UTF-8
    std::string nomeRaiz;     // the document element's local name
    std::string espacoRaiz;   // and its namespace name
    // Asked for (DocumentosDoTextoXml's `comArvores`): the parser's tree of the document when that parse
    // was of its bytes alone (nothing but blanks after it) read as UTF-8, entity references replaced as
    // the signature check parses; the tree a parse of DocumentoEmUTF8's text gives. Otherwise null.
    std::shared_ptr<xmlDoc> arvore;
};

// The documents of a text that holds one or more XML documents one after the other, blanks, comments or
// processing instructions between them; blanks before a document are not part of it. Each range is
// parsed again on its own by the safe parse and must give the very element the parse of the text gave.
// Raises EFiscalXmlException (the parser's message) when a document does not parse, and when the text
// holds more than 10000 documents. A text of blanks holds none.
std::vector<TDocumentoNoTexto> DocumentosDoTextoXml(std::string_view texto, bool comArvores = false);

// The child elements of the document element of `documento` (one UTF-8 document, as DocumentoEmUTF8
// gives it) whose local name is `nome` in the namespace `espaco`, in order, each by the byte range the
// parser gives. Each range, parsed alone, must give the very element of the document's tree, namespaces in
// scope included (so it must declare them itself); otherwise, and when the document does not parse or
// holds more than `maximo` of them, EFiscalXmlException.
std::vector<TFaixaFilho> FilhosDoDocumentoXml(std::string_view documento, std::string_view espaco,
                                              std::string_view nome, std::size_t maximo);

// The document (a well-formed XML text) as this program keeps documents: UTF-8, without a byte-order
// mark, beginning with an XML declaration. A UTF-8 document keeps its bytes exactly (kDeclaracaoUTF8 is
// put in front when it has no declaration). A document in another encoding is decoded by libxml2's
// decoder of that encoding, its declaration (the real one at its start, nothing else) replaced by
// kDeclaracaoUTF8, and the result must parse to the same document (comments included); otherwise
// EFiscalXmlException. `codificacao` is the decoder the parse used (TDocumentoNoTexto::codificacao);
// the overload without it parses the document to learn it.
std::string DocumentoEmUTF8(std::string_view documento, std::string_view codificacao);
std::string DocumentoEmUTF8(std::string_view documento);

}  // namespace selonota
