/*
 * Asks the authorizing service whether it is in operation and turns the answer into a record, a
 * one-line summary and a log text. DefinirURL settles environment, state, address and layout
 * version first, because the defaults for service and action, the request body and the SOAP
 * header's state code are built from those fields. TratarResposta then reads the returned text
 * through LerRespostaStatusServico and keeps the record only when it matches the environment and
 * state asked. The free functions work on plain values and need no service object.
 */
#include "webservices/NFeStatusServico.h"

#include <exception>

#include "dfe/Configuracoes.h"
#include "dfe/ConfiguracoesNFe.h"
#include "webservices/DonoServicos.h"
#include "webservices/LeituraRetorno.h"
#include "webservices/RetConsSitNFe.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

constexpr const char* kServicoStatus = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";

// Empty text is refused too, so a text that passes has at least one digit for std::stoi to
// convert.
bool SoDigitos(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string GerarConsStatServ(TFiscalTipoAmbiente tpAmb, int cUF, const std::string& versao) {
    std::string xml = "<consStatServ xmlns=\"";
    xml += kNameSpaceNFe;
    xml += "\" versao=\"" + versao + "\">";
    xml += "<tpAmb>" + TpAmbToStr(tpAmb) + "</tpAmb>";
    xml += "<cUF>" + std::to_string(cUF) + "</cUF>";
    xml += "<xServ>STATUS</xServ></consStatServ>";
    return xml;
}

// Returns an empty text on success, otherwise the reason in Portuguese, worded to fit inside the
// caller's exception message. On failure `r` may already be partly filled, so use it only after
// checking the result.
std::string LerRespostaStatusServico(const std::string& RetornoWS, TRetConsStatServ& r) {
    TFiscalXmlDocument documento;
    try {
        documento.LoadFromXml(RetornoWS);
    } catch (const std::exception&) {
        return "não é um XML bem formado";
    }
    std::string motivo;
    // `ret` belongs to `documento`, which ends with this function; what the caller needs is
    // therefore copied into `r`.
    const TFiscalXmlNode* ret = LocalizarRetornoServico(documento.Root(), kServicoStatus, "retConsStatServ", motivo);
    if (!ret) return motivo;
    try {
        r.XmlRetorno = ret->OuterXml();
        r.versao = LerAtributo(ret, "versao");
        r.tpAmbTexto = LerStr(ret, "tpAmb");
        r.verAplic = LerStr(ret, "verAplic");
        const std::string status = Trim(LerStr(ret, "cStat"));
        // A status that is not a number says nothing: it must not read as 0 or as "in operation".
        if (!SoDigitos(status) || status.size() > 3) return "o retConsStatServ não traz um cStat numérico";
        // The three-digit limit above keeps std::stoi within int range: " 107 " is trimmed and
        // gives 107, while "0107" or an empty cStat has already been refused.
        r.cStat = std::stoi(status);
        r.xMotivo = LerStr(ret, "xMotivo");
        const std::string uf = Trim(LerStr(ret, "cUF"));
        // A missing or malformed state code becomes 0 instead of failing here; TratarResposta then
        // refuses it as a mismatch with the state asked.
        r.cUF = SoDigitos(uf) && uf.size() <= 2 ? std::stoi(uf) : 0;
        r.dhRecbto = LerStr(ret, "dhRecbto");
        r.tMed = LerStr(ret, "tMed");
        r.dhRetorno = LerStr(ret, "dhRetorno");
        r.xObs = LerStr(ret, "xObs");
    } catch (const std::exception&) {
        return "não é um retConsStatServ válido";
    }
    return {};
}

// A status other than 107, 108 or 109 reads as "responde", and its number and reason still follow
// in parentheses. The optional parts appear only when not blank: a tMed of "1" adds "; tempo médio
// de resposta 1 s".
std::string LinhaStatusServico(const TRetConsStatServ& r, const std::string& uf) {
    std::string linha = "SEFAZ " + TextoDeFora(uf) + " (" + (r.tpAmbTexto == "1" ? "produção" : "homologação") + ") ";
    if (r.cStat == 107)
        linha += "em operação";
    else if (r.cStat == 108)
        linha += "paralisada momentaneamente";
    else if (r.cStat == 109)
        linha += "paralisada sem previsão";
    else
        linha += "responde";
    linha += " (" + std::to_string(r.cStat) + " - " + TextoDeFora(r.xMotivo) + ")";
    if (!Trim(r.tMed).empty()) linha += "; tempo médio de resposta " + TextoDeFora(Trim(r.tMed)) + " s";
    if (!Trim(r.dhRetorno).empty()) linha += "; retorno previsto em " + TextoDeFora(Trim(r.dhRetorno));
    if (!Trim(r.xObs).empty()) linha += "; observação: " + TextoDeFora(Trim(r.xObs));
    return linha;
}

// The qualified call names this class's own Clear, the version a constructor would run anyway, as
// overrides in derived classes are not active yet.
TNFeStatusServico::TNFeStatusServico(TDonoServicos* AOwner) : TNFeWebService(AOwner) { TNFeStatusServico::Clear(); }

void TNFeStatusServico::Clear() {
    TNFeWebService::Clear();
    FPStatus = stNFeStatusServico;
    FPLayout = LayNfeStatusServico;
    FPArqEnv = "ped-sta";
    FPArqResp = "sta";
    FRetorno = TRetConsStatServ{};
    if (FPConfiguracoes) {
        FTpAmb = FPConfiguracoes->WebServices().Ambiente();
        FcUF = FPConfiguracoes->WebServices().UFCodigo();
    }
}

// Settings are read again on each call, so a change made after Clear takes effect. A state or
// environment requested explicitly overrides them, and must do so before the lookup, which selects
// the address by both.
void TNFeStatusServico::DefinirURL() {
    FPVersaoServico.clear();
    FPURL.clear();
    FPServico.clear();
    FPSoapAction.clear();
    if (FPConfiguracoes) {
        FTpAmb = FPConfiguracoes->WebServices().Ambiente();
        FcUF = FPConfiguracoes->WebServices().UFCodigo();
    }
    if (FcUFPedido > 0) FcUF = FcUFPedido;
    if (FTemTpAmbPedido) FTpAmb = FTpAmbPedido;
    // Without NFe settings the query falls back to model moNFe and layout 4.0.
    const TModeloDF modelo = FPConfiguracoesNFe ? FPConfiguracoesNFe->Geral().ModeloDF() : moNFe;
    double Versao = FPConfiguracoesNFe ? VersaoDFToDbl(FPConfiguracoesNFe->Geral().VersaoDF()) : 4.0;
    if (FPDFeOwner)
        FPDFeOwner->LerServicoDeParams(ModeloDFToPrefixo(modelo), CUFtoUF(FcUF), FTpAmb,
                                       LayOutToServico(LayNfeStatusServico), Versao, FPURL, FPServico, FPSoapAction);
    FPVersaoServico = FormatarVersao(Versao);
}

void TNFeStatusServico::DefinirServicoEAction() {
    // Fills in only what the lookup left empty. The action is derived from the service name, so
    // the name must be settled first.
    if (FPServico.empty()) FPServico = GetUrlWsd() + "NFeStatusServico4";
    if (FPSoapAction.empty()) FPSoapAction = FPServico + "/nfeStatusServicoNF";
}

// Needs DefinirURL to have run: it sets the environment, state and version written here.
void TNFeStatusServico::DefinirDadosMsg() { FPDadosMsg = GerarConsStatServ(FTpAmb, FcUF, FPVersaoServico); }

std::string TNFeStatusServico::GerarUFSoap() { return "<cUF>" + std::to_string(FcUF) + "</cUF>"; }

std::string TNFeStatusServico::GerarPrefixoArquivo() { return FormatarDataHoraArquivo(Now()); }

bool TNFeStatusServico::TratarResposta() {
    TRetConsStatServ r;
    const std::string motivo = LerRespostaStatusServico(FPRetornoWS, r);
    // An unreadable answer still leaves FPRetWS with what can be extracted from nfeResultMsg, so
    // the steps below have it before the exception is raised.
    FPRetWS = motivo.empty() ? r.XmlRetorno : SeparaDadosArray({"nfeResultMsg"}, FPRetornoWS, false, true, true);
    VerificarSemResposta();
    // Saving comes before the checks that raise, so a refused answer has already been through it.
    SalvarResposta();
    if (!motivo.empty())
        throw EFiscalNFeException("A resposta da SEFAZ ao status do serviço não pôde ser lida: " + motivo + ".");
    // An answer for another environment or state is not about the service asked.
    if (r.tpAmbTexto != TpAmbToStr(FTpAmb))
        throw EFiscalNFeException("A resposta da SEFAZ ao status do serviço é do ambiente \"" +
                                  TextoDeFora(r.tpAmbTexto) + "\", não do ambiente consultado " + TpAmbToStr(FTpAmb) +
                                  ".");
    if (r.cUF != FcUF)
        throw EFiscalNFeException("A resposta da SEFAZ ao status do serviço é do estado " + std::to_string(r.cUF) +
                                  ", não do estado consultado " + std::to_string(FcUF) + ".");
    // Assigned only after every check has passed; a refused answer leaves the previous FRetorno in
    // place.
    FRetorno = r;
    FPMsg = TextoDeFora(r.xMotivo);
    // False does not mean a failed reading: with 108, for instance, the answer is accepted and
    // FRetorno and FPMsg are filled, but the service is not operating.
    return r.cStat == 107;
}

// Reports the last accepted answer held in FRetorno, or the blank record left by Clear when none
// has been accepted since.
std::string TNFeStatusServico::GerarMsgLog() {
    std::string r;
    auto linha = [&r](const char* rotulo, const std::string& valor) {
        r += rotulo;
        r += ": ";
        r += TextoDeFora(valor);
        r += " \r\n";
    };
    linha("Versão Layout", FRetorno.versao);
    linha("Ambiente", FRetorno.tpAmbTexto);
    linha("Versão Aplicativo", FRetorno.verAplic);
    linha("Status Código", std::to_string(FRetorno.cStat));
    linha("Status Descrição", FRetorno.xMotivo);
    linha("UF", CUFtoUF(FRetorno.cUF));
    linha("Recebimento", FRetorno.dhRecbto);
    linha("Tempo Médio", FRetorno.tMed);
    linha("Retorno", FRetorno.dhRetorno);
    linha("Observação", FRetorno.xObs);
    return r;
}

}  // namespace selonota
