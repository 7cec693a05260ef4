/*
 * Parses one event document into a TRetEventoNFe. LerXml holds the parsed tree for the length of
 * the call and hands its root to LerRaiz, which copies what it needs into plain fields, so no node
 * pointer outlives the document. LerRaiz keeps two sides apart: the event as submitted goes to
 * InfEvento, and the results returned for it go to retEvento, one item per result.
 */
#include "webservices/RetEnvEventoNFe.h"

#include <exception>

#include "webservices/LeituraRetorno.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

namespace {

TFiscalTipoAmbiente LerAmbiente(const TFiscalXmlNode* pai, const std::string& nome) {
    bool ok = false;
    return StrToTpAmb(ok, LerStr(pai, nome));
}

TFiscalTipoEvento LerTipoEvento(const TFiscalXmlNode* pai, const std::string& nome) {
    bool ok = false;
    return StrToTpEventoNFe(ok, LerStr(pai, nome));
}

// The first name wins when both are filled; the second is read only when the first comes back
// empty, so one field serves either kind of number.
std::string LerCNPJCPF(const TFiscalXmlNode* pai, const std::string& cnpj, const std::string& cpf) {
    std::string valor = LerStr(pai, cnpj);
    return valor.empty() ? LerStr(pai, cpf) : valor;
}

}  // namespace

bool TRetEventoNFe::LerXml() {
    if (XmlRetorno.empty()) return false;
    try {
        TFiscalXmlDocument documento;
        documento.LoadFromXml(XmlRetorno);
        const TFiscalXmlNode* raiz = documento.Root();
        // The root's name is not tested, so handing over the right kind of document is up to the
        // caller.
        if (!raiz) return false;
        LerRaiz(*raiz);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TRetEventoNFe::LerRaiz(const TFiscalXmlNode& raiz) {
    versao = LerAtributo(&raiz, "versao");

    const TFiscalXmlNode* evento = FilhoAnyNs(&raiz, "evento");
    // evento is null when the answer has no such element and is passed on unchecked, so this
    // relies on FilhoAnyNs accepting a null parent.
    if (const TFiscalXmlNode* inf = FilhoAnyNs(evento, "infEvento")) {
        InfEvento.ID = LerAtributo(inf, "Id");
        InfEvento.cOrgao = LerInt(inf, "cOrgao");
        InfEvento.tpAmbiente = LerAmbiente(inf, "tpAmb");
        InfEvento.CNPJ = LerCNPJCPF(inf, "CNPJ", "CPF");
        InfEvento.Chave = LerStr(inf, "chNFe");
        InfEvento.DataEvento = LerDataHora(inf, "dhEvento");
        InfEvento.TpEvento = LerTipoEvento(inf, "tpEvento");
        InfEvento.nSeqEvento = LerInt(inf, "nSeqEvento");
        InfEvento.VersaoEvento = LerStr(inf, "verEvento");
        if (const TFiscalXmlNode* det = FilhoAnyNs(inf, "detEvento")) {
            InfEvento.DetEvento.xCorrecao = LerStr(det, "xCorrecao");
            InfEvento.DetEvento.xCondUso = LerStr(det, "xCondUso");
            InfEvento.DetEvento.nProt = LerStr(det, "nProt");
            InfEvento.DetEvento.xJust = LerStr(det, "xJust");
        }
    }

    versao = LerAtributo(&raiz, "versao");
    // Read as 64 bits because an id above 2147483647 would not fit the int used for the other
    // numbers.
    idLote = LerInt64(&raiz, "idLote");
    // An absent or empty element leaves tpAmb as it was, taProducao on a fresh object, instead of
    // converting empty text.
    if (!LerStr(&raiz, "tpAmb").empty()) tpAmb = LerAmbiente(&raiz, "tpAmb");
    verAplic = LerStr(&raiz, "verAplic");
    cOrgao = LerInt(&raiz, "cOrgao");
    cStat = LerInt(&raiz, "cStat");
    xMotivo = LerStr(&raiz, "xMotivo");

    for (const TFiscalXmlNode* filho : raiz.Childrens()) {
        if (filho->NodeType() != ntElement || filho->Name() != "retEvento") continue;
        const TFiscalXmlNode* inf = FilhoAnyNs(filho, "infEvento");
        if (!inf) continue;
        // Added only once infEvento is found, so a retEvento without one leaves no blank item. The
        // reference holds until the next emplace_back, which may move the vector's items.
        TRetInfEvento& item = retEvento.emplace_back();
        item.XML = inf->OuterXml();
        item.Id = LerAtributo(inf, "Id");
        item.tpAmb = LerAmbiente(inf, "tpAmb");
        item.verAplic = LerStr(inf, "verAplic");
        item.cOrgao = LerInt(inf, "cOrgao");
        item.cStat = LerInt(inf, "cStat");
        item.xMotivo = LerStr(inf, "xMotivo");
        item.chNFe = LerStr(inf, "chNFe");
        item.tpEvento = LerTipoEvento(inf, "tpEvento");
        item.xEvento = LerStr(inf, "xEvento");
        item.nSeqEvento = LerInt(inf, "nSeqEvento");
        item.CNPJDest = LerCNPJCPF(inf, "CNPJDest", "CPFDest");
        item.emailDest = LerStr(inf, "emailDest");
        item.cOrgaoAutor = LerInt(inf, "cOrgaoAutor");
        item.dhRegEvento = LerDataHora(inf, "dhRegEvento");
        item.nProt = LerStr(inf, "nProt");
        // This element may repeat, so the children are walked and every value is kept in document
        // order.
        for (const TFiscalXmlNode* pend : inf->Childrens())
            if (pend->NodeType() == ntElement && pend->LocalName() == "chNFePend")
                item.chNFePend.push_back(Trim(pend->Content()));
    }
}

}  // namespace selonota
