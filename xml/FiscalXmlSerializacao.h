#pragma once
// Turning a libxml2 document into text. The documents the writers build (elements, text, CDATA,
// attributes and namespace declarations, saved on one line) are written directly, byte for byte as
// libxml2's saver writes them; anything else goes through the saver itself.
#include <libxml/tree.h>

#include <string>

namespace selonota {

// libxml2's saver with the given xmlSaveOption flags, output in UTF-8.
std::string SerializarLibXml2(xmlDocPtr doc, int opcoes);

// The direct writer. Returns false, leaving `saida` as it was, when the document or the options hold
// anything it does not write exactly as the saver would.
bool SerializarDireto(xmlDocPtr doc, int opcoes, std::string& saida);

}  // namespace selonota
