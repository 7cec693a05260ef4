#pragma once
// The retConsSitNFe answer of the protocol consultation: status fields, the authorization protocol
// (as fields and as raw XML for the processed document), an older cancellation answer and the events.
#include <memory>
#include <string>
#include <vector>

#include "dfe/FiscalConversao.h"
#include "webservices/RetEnvEventoNFe.h"
#include "xml/FiscalTypes.h"

namespace selonota {

class TFiscalXmlNode;

// The protocol fields of a processed document as read from an answer.
struct TProcDFe {
    TProcDFe() = default;
    TProcDFe(std::string AVersao, std::string ANameSpace, std::string AtagGrupo, std::string AtagDFe)
        : FpVersao(std::move(AVersao)),
          FpNameSpace(std::move(ANameSpace)),
          FptagGrupo(std::move(AtagGrupo)),
          FptagDFe(std::move(AtagDFe)) {}

    std::string FpVersao;
    std::string FpNameSpace;
    std::string FptagGrupo;
    std::string FptagDFe;
    std::string PathDFe;
    std::string PathRetConsReciDFe;
    std::string PathRetConsSitDFe;
    std::string Id;
    TFiscalTipoAmbiente tpAmb = taProducao;
    std::string verAplic;
    std::string chDFe;
    TDateTime dhRecbto;
    std::string nProt;
    std::string digVal;
    int cStat = 0;
    std::string xMotivo;
    int cMsg = 0;
    std::string xMsg;
    std::string XML_DFe;
    std::string XML_prot;
};

struct TRetCancNFe {
    std::string versao;
    TFiscalTipoAmbiente tpAmb = taProducao;
    TDateTime dhRecbto;
    int cStat = 0;
    int cUF = 0;
    std::string chNFE;
    std::string verAplic;
    std::string nProt;
    std::string xMotivo;
};

class TRetConsSitNFe {
public:
    explicit TRetConsSitNFe(const std::string& Versao = "");

    // Reads XmlRetorno. False for an empty input, a document whose root is not retConsSitNFe, an
    // event that cannot be read, or any failure while parsing or reading (swallowed; the fields read
    // so far keep their values).
    [[nodiscard]] bool LerXml();
    // The same from an element already parsed (XmlRetorno is left as it is): a retConsSitNFe of
    // the NF-e namespace, whose protocol, cancellation and events are of that namespace too.
    [[nodiscard]] bool LerElemento(const TFiscalXmlNode* raiz);

    std::string XmlRetorno;

    std::string versao;
    TFiscalTipoAmbiente tpAmb = taProducao;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    TDateTime dhRecbto;
    std::string chNFe;
    TProcDFe protNFe;
    TRetCancNFe retCancNFe;
    std::string nRec;
    // The whole protNFe element as the document model writes it; empty when absent or not read.
    std::string XMLprotNFe;
    TRetEventoNFeCollection procEventoNFe;

    // As written, for the checks against what was asked: the tpAmb texts of the answer and of its
    // protocol ("1", "2", or whatever came), whether infProt has a digVal element, and how many
    // protNFe elements the answer holds.
    std::string tpAmbTexto;
    std::string protTpAmbTexto;
    bool protTemDigVal = false;
    int QtdProtNFe = 0;
    // What in the protocol read does not follow the layout's types (ConferirTiposProtNFe); empty
    // when it does or when no protocol was read.
    std::string protErroLeiaute;
    // Each procEventoNFe element of the answer in order, whole and by its content only, with the
    // versao of the first one.
    std::vector<std::string> XMLEventos;
    std::vector<std::string> ConteudoEventos;
    std::string versaoEventos;
};

// The service's answer cut out of a raw SOAP response as text: the content of NfeConsultaNF2Result,
// NfeConsultaNFResult or nfeResultMsg, the first non-empty one (names in any letter case, with or
// without a namespace prefix). Only what is saved for the user to look at when the answer cannot be
// read; nothing is decided on it.
std::string ExtrairRetornoConsulta(const std::string& RetornoWS);

// The answer inside a parsed SOAP response, read strictly: the root is a SOAP 1.2 Envelope (or a
// SOAP 1.1 one), holding at most a Header and then one Body; the Body holds exactly one element,
// nfeResultMsg of the NFeConsultaProtocolo4 namespace, which holds exactly one element, a
// retConsSitNFe of the NF-e namespace: that element is returned. Anything else (several elements,
// text beside them, other names or namespaces) returns null with the reason in `motivo`. The
// Header is never looked into.
const TFiscalXmlNode* LocalizarRetornoConsulta(const TFiscalXmlNode* raiz, std::string& motivo);

// The same envelope rules for any NF-e 4.00 service: the one nfeResultMsg of the service's namespace
// `nsServico` holding exactly one element, `nomeRetorno` of the NF-e namespace.
const TFiscalXmlNode* LocalizarRetornoServico(const TFiscalXmlNode* raiz, const char* nsServico,
                                              const std::string& nomeRetorno, std::string& motivo);

// That retConsSitNFe as the document model writes it; empty when the response does not parse or
// is refused above.
std::string RetornoConsultaDaArvore(const std::string& RetornoWS);

// Parses the response once, finds the answer as above and reads it into `Resposta` (its XmlRetorno
// becomes the element's text). Empty when it was read; otherwise why not, in Portuguese.
std::string LerRespostaConsulta(const std::string& RetornoWS, TRetConsSitNFe& Resposta);

}  // namespace selonota
