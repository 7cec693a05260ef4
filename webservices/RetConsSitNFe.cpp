/*
 * Reads the answer to a protocol consultation in two stages: the element is found inside the SOAP
 * envelope, then its fields are copied into a TRetConsSitNFe. LerRespostaConsulta runs both on one
 * parsed document: LocalizarRetornoConsulta walks Envelope, Body, nfeResultMsg and retConsSitNFe,
 * and LerElemento reads the element it returns. LerXml enters at the second stage, parsing the
 * text already in XmlRetorno. The nodes passed between these functions belong to the parsed
 * document, which must outlive them, while what ends up in the answer object is text and values.
 */
#include "webservices/RetConsSitNFe.h"

#include <libxml/tree.h>

#include <cstring>
#include <exception>
#include <vector>

#include "nfe/StatusNFe.h"
#include "webservices/LeituraRetorno.h"
#include "webservices/ProtNFeTipos.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

// The ok flag of the conversion is dropped, so this does not report a tpAmb it could not
// recognise. That is why LerElemento also keeps the text as written, in tpAmbTexto and
// protTpAmbTexto.
TFiscalTipoAmbiente LerAmbiente(const TFiscalXmlNode* pai, const std::string& nome) {
    bool ok = false;
    return StrToTpAmb(ok, LerStr(pai, nome));
}

// Compares the namespace URI and not the prefix, so soap:Envelope and env:Envelope match alike
// when both prefixes are bound to the same URI. A null node, a node that is not an element and an
// element without a namespace all give false, which lets callers pass a root without testing it
// first.
bool ElementoNs(const TFiscalXmlNode* no, const std::string& nome, const char* ns) {
    if (!no || no->NodeType() != ntElement || no->LocalName() != nome) return false;
    const xmlNode* x = no->XmlNode();
    return x && x->ns && x->ns->href && std::strcmp(reinterpret_cast<const char*>(x->ns->href), ns) == 0;
}

bool ElementoNFe(const TFiscalXmlNode* no, const std::string& nome) { return ElementoNs(no, nome, kNameSpaceNFe); }

}  // namespace

TRetConsSitNFe::TRetConsSitNFe(const std::string& Versao)
    : protNFe(Versao, std::string("xmlns=\"") + kNameSpaceNFe + "\"", "NFe", "nfeProc") {}

// The parsed document lives only inside this call. LerElemento has to finish copying before it is
// released, and no node may be kept in a field.
bool TRetConsSitNFe::LerXml() {
    if (XmlRetorno.empty()) return false;
    try {
        TFiscalXmlDocument documento;
        documento.LoadFromXml(XmlRetorno);
        return LerElemento(documento.Root());
    } catch (const std::exception&) {
        return false;
    }
}

// Fills the fields in document order after two namespace checks on the root and its direct
// children. Those checks come first so that a refused element changes no field; a failure further
// down returns false with the earlier fields already replaced.
bool TRetConsSitNFe::LerElemento(const TFiscalXmlNode* raiz) {
    try {
        // Any other element is not this service's answer, whatever fields it may carry.
        if (!ElementoNFe(raiz, "retConsSitNFe")) return false;
        // Every field, protocol, cancellation and event of the answer is of the NF-e namespace: one of
        // another namespace is not what it is named, and is not ignored either.
        for (const TFiscalXmlNode* filho : raiz->Childrens())
            if (filho->NodeType() == ntElement && !ElementoNFe(filho, filho->LocalName())) return false;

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

        // Counts each protNFe child whatever cStat says, while the block below reads a single one.
        // With two protocols in the answer the count is 2, and a caller can tell that the fields
        // describe only one of them. The local name is enough here because the namespace of the
        // children was checked above.
        QtdProtNFe = 0;
        for (const TFiscalXmlNode* filho : raiz->Childrens())
            if (filho->NodeType() == ntElement && filho->LocalName() == "protNFe") ++QtdProtNFe;

        protErroLeiaute.clear();
        // A denial carries its protocol too: the emitter keeps the denied document with it.
        if (StatusComProtocolo(cStat) || StatusDenegado(cStat)) {
            if (const TFiscalXmlNode* prot = FilhoAnyNs(raiz, "protNFe")) {
                // The raw element and the layout check are taken before infProt is looked for, so
                // a protocol without infProt still leaves its text and its layout error for the
                // caller.
                XMLprotNFe = prot->OuterXml();
                protErroLeiaute = ConferirTiposProtNFe(*prot);
                if (const TFiscalXmlNode* inf = FilhoAnyNs(prot, "infProt")) {
                    protTpAmbTexto = LerStr(inf, "tpAmb");
                    // Records that the element exists, which the text alone cannot tell: an empty
                    // digVal and a missing one may both read as an empty string.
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

        // Reset outside the test, so an answer whose status brings no cancellation leaves 0 here
        // and not the code of an earlier reading.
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

        // The event lists are emptied together because they run in parallel: entry i of
        // procEventoNFe, XMLEventos and ConteudoEventos comes from the same element.
        procEventoNFe.Clear();
        XMLEventos.clear();
        ConteudoEventos.clear();
        versaoEventos.clear();
        for (const TFiscalXmlNode* filho : raiz->Childrens()) {
            if (filho->NodeType() != ntElement || filho->LocalName() != "procEventoNFe") continue;
            // The reference points into the collection, so the event is filled in place. The item
            // is already counted when its reading fails below.
            TRetEventoNFe& evento = procEventoNFe.New().RetEventoNFe;
            evento.XmlRetorno = filho->OuterXml();
            // XMLEventos is still empty only at the first event, so this test must stay before the
            // push_back. With events of versao 1.00 and 2.00, in that order, versaoEventos is
            // 1.00.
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

constexpr const char* kSoap12 = "http://www.w3.org/2003/05/soap-envelope";
// SEFAZ-RS's virtual authorizer has been seen answering in SOAP 1.1 (sample retcons_soap11_svrs_*).
constexpr const char* kSoap11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kServicoConsulta = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4";

// The element children of `no`; false when it also holds text other than blanks (a CDATA
// section counts as text).
bool SoElementos(const TFiscalXmlNode* no, std::vector<const TFiscalXmlNode*>& filhos) {
    // Emptied first because LocalizarRetornoServico passes the same vector for each level it goes
    // down.
    filhos.clear();
    for (const TFiscalXmlNode* filho : no->Childrens()) {
        // Blank text, such as the line breaks of an indented answer, is passed over, and so are
        // comments. On a false return the vector holds only the elements met before the text.
        if (filho->NodeType() == ntElement)
            filhos.push_back(filho);
        else if ((filho->NodeType() == ntText || filho->NodeType() == ntCData) && !Trim(filho->Content()).empty())
            return false;
    }
    return true;
}

// Words a count for the refusals below, which call it only when the count is not 1, so no singular
// form is needed.
std::string Quantos(std::size_t n) { return n == 0 ? "nenhum elemento" : std::to_string(n) + " elementos"; }

}  // namespace

// Goes down one level at a time and stops at the first rule that fails, so motivo names the
// outermost problem. The node returned belongs to the caller's document and is valid only as long
// as that document.
const TFiscalXmlNode* LocalizarRetornoServico(const TFiscalXmlNode* raiz, const char* nsServico,
                                              const std::string& nomeRetorno, std::string& motivo) {
    motivo.clear();
    const auto recusar = [&motivo](const std::string& porque) -> const TFiscalXmlNode* {
        motivo = porque;
        return nullptr;
    };
    // The namespace found here is then required of Header, Body and Fault as well: a SOAP 1.1
    // Envelope with a SOAP 1.2 Body is refused.
    const char* soap = ElementoNs(raiz, "Envelope", kSoap12)   ? kSoap12
                       : ElementoNs(raiz, "Envelope", kSoap11) ? kSoap11
                                                               : nullptr;
    if (!soap) return recusar("não é um envelope SOAP (Envelope)");
    std::vector<const TFiscalXmlNode*> filhos;
    if (!SoElementos(raiz, filhos)) return recusar("o envelope SOAP traz texto fora do Header e do Body");
    // At most one Header, then the one Body, and nothing else: what the Header holds is never read.
    std::size_t i = 0;
    if (i < filhos.size() && ElementoNs(filhos[i], "Header", soap)) ++i;
    // After an optional Header, i must be the last index. Header and Body give i = 1 and size 2,
    // which passes; a lone Header gives i = 1 and size 1 and is refused. The size is compared
    // first, so filhos[i] is never read past the end, even for an empty envelope.
    if (i + 1 != filhos.size() || !ElementoNs(filhos[i], "Body", soap))
        return recusar("o envelope SOAP deve ter um só Body, depois do Header, e nada mais");
    // Copied out before the next SoElementos call refills filhos.
    const TFiscalXmlNode* corpo = filhos[i];
    if (!SoElementos(corpo, filhos)) return recusar("o Body da resposta traz texto além do nfeResultMsg");
    if (filhos.size() != 1)
        return recusar("o Body da resposta traz " + Quantos(filhos.size()) + " em vez de um só nfeResultMsg");
    // A Fault is told apart only for the wording: it is refused like any other element that is not
    // nfeResultMsg.
    if (!ElementoNs(filhos[0], "nfeResultMsg", nsServico))
        return recusar(ElementoNs(filhos[0], "Fault", soap) ? "a SEFAZ respondeu com uma falha SOAP (Fault)"
                                                            : "o Body da resposta não traz o nfeResultMsg");
    const TFiscalXmlNode* resultado = filhos[0];
    if (!SoElementos(resultado, filhos)) return recusar("o nfeResultMsg traz texto além do " + nomeRetorno);
    if (filhos.size() != 1)
        return recusar("o nfeResultMsg traz " + Quantos(filhos.size()) + " em vez de um só " + nomeRetorno);
    if (!ElementoNFe(filhos[0], nomeRetorno)) return recusar("o nfeResultMsg não traz um " + nomeRetorno + " da NF-e");
    return filhos[0];
}

const TFiscalXmlNode* LocalizarRetornoConsulta(const TFiscalXmlNode* raiz, std::string& motivo) {
    return LocalizarRetornoServico(raiz, kServicoConsulta, "retConsSitNFe", motivo);
}

// The reason for a refusal is dropped here; LerRespostaConsulta is the one that reports it. The
// text is taken while the document is still in scope.
std::string RetornoConsultaDaArvore(const std::string& RetornoWS) {
    if (RetornoWS.empty()) return {};
    try {
        TFiscalXmlDocument documento;
        documento.LoadFromXml(RetornoWS);
        std::string motivo;
        if (const TFiscalXmlNode* ret = LocalizarRetornoConsulta(documento.Root(), motivo)) return ret->OuterXml();
    } catch (const std::exception&) {
    }
    return {};
}

std::string LerRespostaConsulta(const std::string& RetornoWS, TRetConsSitNFe& Resposta) {
    // Declared outside the try block because ret points into it until the reading below is done.
    TFiscalXmlDocument documento;
    try {
        documento.LoadFromXml(RetornoWS);
    } catch (const std::exception&) {
        return "não é um XML bem formado";
    }
    std::string motivo;
    const TFiscalXmlNode* ret = LocalizarRetornoConsulta(documento.Root(), motivo);
    if (!ret) return motivo;
    // Stored before the reading, so the caller still has the element's text when LerElemento
    // refuses it. On the earlier returns Resposta is untouched.
    Resposta.XmlRetorno = ret->OuterXml();
    if (!Resposta.LerElemento(ret)) return "não é um retConsSitNFe válido";
    return {};
}

}  // namespace selonota
