#pragma once
// Typed reads of answer elements: children looked up by local name (any namespace), values read
// with the reader base's field kinds. A missing element reads as empty text, 0 or date 0.
#include <cstdint>
#include <string>

#include "xml/FiscalTypes.h"

namespace selonota {

class TFiscalXmlNode;

// The first direct child of `pai` with this local name, or null (also for a null `pai`).
const TFiscalXmlNode* FilhoAnyNs(const TFiscalXmlNode* pai, const std::string& nome);
std::string LerStr(const TFiscalXmlNode* pai, const std::string& nome);
int LerInt(const TFiscalXmlNode* pai, const std::string& nome);
std::int64_t LerInt64(const TFiscalXmlNode* pai, const std::string& nome);
TDateTime LerDataHora(const TFiscalXmlNode* pai, const std::string& nome);
// The attribute's value, empty when absent.
std::string LerAtributo(const TFiscalXmlNode* no, const std::string& nome);

}  // namespace selonota
