#pragma once
// Turning a libxml2 document into text. The documents the writers build (elements, text, CDATA,
// attributes and namespace declarations, saved on one line) are written directly, byte for byte as
// libxml2's saver writes them; anything else goes through the saver itself.
#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace selonota {

// libxml2's saver with the given xmlSaveOption flags, output in UTF-8.
std::string SerializarLibXml2(xmlDocPtr doc, int opcoes);

// Appends the text escaped as the saver escapes element content (or, with `atributo`, an attribute
// value) when it writes UTF-8. Returns false, with part of it appended, for text the saver would not
// write that way: a zero byte (the end of libxml2's text) or bytes that are not valid UTF-8.
bool EscaparXml(std::string& saida, std::string_view texto, bool atributo);

// The direct writer. Returns false, leaving `saida` as it was, when the document or the options hold
// anything it does not write exactly as the saver would.
bool SerializarDireto(xmlDocPtr doc, int opcoes, std::string& saida);

}  // namespace selonota
