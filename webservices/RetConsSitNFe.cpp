/*
 * Turns the response of the protocol consultation into fields. The inner answer can be cut from
 * the SOAP response by either of two functions, one working on the raw text and the other on a
 * parsed tree; LerXml then works on XmlRetorno alone. LerXml reads the status fields first,
 * because cStat decides whether the protocol and the older cancellation answer are read at all,
 * while events are read whatever the status. Each event is serialised and handed to its own
 * TRetEventoNFe, which parses it again.
 */
#include "webservices/RetConsSitNFe.h"

#include <exception>

#include "nfe/StatusNFe.h"
#include "webservices/LeituraRetorno.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

// The ok flag is dropped, so the result alone does not tell whether the text was a known code.
// LerXml keeps the raw tpAmb text of the answer and of its protocol for that.
TFiscalTipoAmbiente LerAmbiente(const TFiscalXmlNode* pai, const std::string& nome) {
    bool ok = false;
    return StrToTpAmb(ok, LerStr(pai, nome));
}

}  // namespace

// The second argument is the whole attribute text, name and quotes included, not the bare
// namespace URI.
TRetConsSitNFe::TRetConsSitNFe(const std::string& Versao)
    : protNFe(Versao, std::string("xmlns=\"") + kNameSpaceNFe + "\"", "NFe", "nfeProc") {}

bool TRetConsSitNFe::LerXml() {
    if (XmlRetorno.empty()) return false;
    try {
        TFiscalXmlDocument documento;
        documento.LoadFromXml(XmlRetorno);
        const TFiscalXmlNode* raiz = documento.Root();
        // Any other element is not this service's answer, whatever fields it may carry.
        if (!raiz || raiz->LocalName() != "retConsSitNFe") return false;

        versao = LerAtributo(raiz, "versao");
        verAplic = LerStr(raiz, "verAplic");
        tpAmbTexto = LerStr(raiz, "tpAmb");
        tpAmb = LerAmbiente(raiz, "tpAmb");
        cUF = LerInt(raiz, "cUF");
        nRec = LerStr(raiz, "nRec");
        cStat = LerInt(raiz, "cStat");
        xMotivo = LerStr(raiz, "xMotivo");
        dhRecbto = LerDataHora(raiz, "dhRecbto");
        chNFe = LerStr(raiz, "chNFe");

        // Counted whatever the status, so this can be 1 while the protocol below is skipped
        // because of cStat.
        QtdProtNFe = 0;
        for (const TFiscalXmlNode* filho : raiz->Childrens())
            if (filho->NodeType() == ntElement && filho->LocalName() == "protNFe") ++QtdProtNFe;

        if (StatusComProtocolo(cStat)) {
            if (const TFiscalXmlNode* prot = FilhoAnyNs(raiz, "protNFe")) {
                // Taken before infProt is looked for, so the raw element is kept even when it has
                // no infProt to read fields from.
                XMLprotNFe = prot->OuterXml();
                if (const TFiscalXmlNode* inf = FilhoAnyNs(prot, "infProt")) {
                    protTpAmbTexto = LerStr(inf, "tpAmb");
                    // Tests for presence, not content: an empty digVal element gives true as well.
                    protTemDigVal = FilhoAnyNs(inf, "digVal") != nullptr;
                    protNFe.tpAmb = LerAmbiente(inf, "tpAmb");
                    protNFe.verAplic = LerStr(inf, "verAplic");
                    protNFe.chDFe = LerStr(inf, "chNFe");
                    protNFe.dhRecbto = LerDataHora(inf, "dhRecbto");
                    protNFe.nProt = LerStr(inf, "nProt");
                    protNFe.digVal = LerStr(inf, "digVal");
                    protNFe.cStat = LerInt(inf, "cStat");
                    protNFe.xMotivo = LerStr(inf, "xMotivo");
                    protNFe.cMsg = LerInt(inf, "cMsg");
                    protNFe.xMsg = LerStr(inf, "xMsg");
                }
            }
        }

        // Stays 0 unless an infCanc is read, so a cStat left by an earlier answer cannot pass for
        // this one's.
        retCancNFe.cStat = 0;
        if (StatusComRetCancNFe(cStat)) {
            const TFiscalXmlNode* ret = FilhoAnyNs(raiz, "retCancNFe");
            if (const TFiscalXmlNode* inf = FilhoAnyNs(ret, "infCanc")) {
                retCancNFe.tpAmb = LerAmbiente(inf, "tpAmb");
                retCancNFe.verAplic = LerStr(inf, "verAplic");
                retCancNFe.cStat = LerInt(inf, "cStat");
                retCancNFe.xMotivo = LerStr(inf, "xMotivo");
                retCancNFe.cUF = LerInt(inf, "cUF");
                retCancNFe.chNFE = LerStr(inf, "chNFe");
                retCancNFe.dhRecbto = LerDataHora(inf, "dhRecbto");
                retCancNFe.nProt = LerStr(inf, "nProt");
            }
        }

        // The loop below fills the three lists together, so one index names the same event in
        // procEventoNFe, XMLEventos and ConteudoEventos.
        procEventoNFe.Clear();
        XMLEventos.clear();
        ConteudoEventos.clear();
        versaoEventos.clear();
        for (const TFiscalXmlNode* filho : raiz->Childrens()) {
            if (filho->NodeType() != ntElement || filho->LocalName() != "procEventoNFe") continue;
            TRetEventoNFe& evento = procEventoNFe.New().RetEventoNFe;
            evento.XmlRetorno = filho->OuterXml();
            // Has to run before the push_back: an empty XMLEventos is what marks the first event.
            if (XMLEventos.empty()) versaoEventos = LerAtributo(filho, "versao");
            XMLEventos.push_back(evento.XmlRetorno);
            ConteudoEventos.push_back(filho->InnerXml());
            evento.XML = evento.XmlRetorno;
            // An event that cannot be read makes the whole answer unreadable rather than half read.
            if (!evento.LerXml()) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ExtrairRetornoConsulta(const std::string& RetornoWS) {
    return SeparaDadosArray({"NfeConsultaNF2Result", "NfeConsultaNFResult", "nfeResultMsg"}, RetornoWS, false, true,
                            true);
}

namespace {

// Searches depth first in document order and does not test the starting node itself. In a tree
// a(c(b), b) the b inside c is found before the one directly under a. The pointer is good only
// while the document lives.
const TFiscalXmlNode* PrimeiroElemento(const TFiscalXmlNode* no, const std::string& nome) {
    if (!no) return nullptr;
    for (const TFiscalXmlNode* filho : no->Childrens()) {
        if (filho->NodeType() != ntElement) continue;
        if (SameTextNoCase(filho->LocalName(), nome)) return filho;
        if (const TFiscalXmlNode* achado = PrimeiroElemento(filho, nome)) return achado;
    }
    return nullptr;
}

}  // namespace

std::string RetornoConsultaDaArvore(const std::string& RetornoWS) {
    if (RetornoWS.empty()) return {};
    try {
        TFiscalXmlDocument documento;
        documento.LoadFromXml(RetornoWS);
        const TFiscalXmlNode* raiz = documento.Root();
        if (!raiz) return {};
        // The order of the names outranks the position in the document: a later name is tried only
        // when the earlier ones are absent or their first element is empty.
        for (const char* nome : {"NfeConsultaNF2Result", "NfeConsultaNFResult", "nfeResultMsg"}) {
            const TFiscalXmlNode* resultado =
                SameTextNoCase(raiz->LocalName(), nome) ? raiz : PrimeiroElemento(raiz, nome);
            if (!resultado) continue;
            const TFiscalXmlNode* unico = nullptr;
            for (const TFiscalXmlNode* filho : resultado->Childrens()) {
                if (filho->NodeType() == ntElement) {
                    // A second element ends the whole lookup, without trying the remaining names,
                    // since there is no single answer to choose.
                    if (unico) return {};
                    unico = filho;
                } else if ((filho->NodeType() == ntText || filho->NodeType() == ntCData) &&
                           !Trim(filho->Content()).empty()) {
                    // Text other than blanks also ends the lookup. Line breaks around the answer
                    // pass, and so do comments, which match neither branch.
                    return {};
                }
            }
            if (unico) return unico->OuterXml();
        }
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace selonota
