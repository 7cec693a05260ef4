/*
 * Reads answer values by finding the child first and handing it, null included, to
 * ObterConteudoTag with the wanted kind. Callers can therefore chain reads through absent elements
 * without testing each level.
 */
#include "webservices/LeituraRetorno.h"

#include "xml/FiscalXmlBase.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

const TFiscalXmlNode* FilhoAnyNs(const TFiscalXmlNode* pai, const std::string& nome) {
    return pai ? pai->Childrens().FindAnyNs(nome) : nullptr;
}

std::string LerStr(const TFiscalXmlNode* pai, const std::string& nome) {
    return ObterConteudoTag(FilhoAnyNs(pai, nome), tcStr).AsString();
}

int LerInt(const TFiscalXmlNode* pai, const std::string& nome) {
    return ObterConteudoTag(FilhoAnyNs(pai, nome), tcInt).AsInteger();
}

std::int64_t LerInt64(const TFiscalXmlNode* pai, const std::string& nome) {
    return ObterConteudoTag(FilhoAnyNs(pai, nome), tcInt64).AsInt64();
}

TDateTime LerDataHora(const TFiscalXmlNode* pai, const std::string& nome) {
    return ObterConteudoTag(FilhoAnyNs(pai, nome), tcDatHor).AsDateTime();
}

// Attributes are reached through the node itself, so a null node is tested here rather than in a
// lookup.
std::string LerAtributo(const TFiscalXmlNode* no, const std::string& nome) {
    return no ? ObterConteudoTag(no->Attributes().GetItem(nome)) : std::string();
}

}  // namespace selonota
