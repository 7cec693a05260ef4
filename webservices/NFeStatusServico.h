#pragma once
// The service status (NfeStatusServico 4.00): asks the authorizing SEFAZ of a state, model and
// environment whether it is in operation (107), paralysed for a moment (108) or with no forecast (109).
#include <string>

#include "dfe/FiscalConversao.h"
#include "webservices/FiscalNFeWebServices.h"

namespace selonota {

// The consStatServ request: one line, no declaration.
std::string GerarConsStatServ(TFiscalTipoAmbiente tpAmb, int cUF, const std::string& versao);

// The retConsStatServ answer as written (the texts are outside input: show them through TextoDeFora).
struct TRetConsStatServ {
    // The element as the document model writes it.
    std::string XmlRetorno;
    std::string versao;
    std::string tpAmbTexto;
    std::string verAplic;
    int cStat = 0;
    std::string xMotivo;
    int cUF = 0;
    std::string dhRecbto;
    std::string tMed;
    std::string dhRetorno;
    std::string xObs;
};

// Parses the SOAP response, finds its one retConsStatServ as the protocol consultation finds its
// answer (the one nfeResultMsg of the NFeStatusServico4 namespace) and reads it. Empty when read;
// otherwise why not, in Portuguese. An answer without a status, or whose status is not a number, is
// not read.
std::string LerRespostaStatusServico(const std::string& RetornoWS, TRetConsStatServ& Resposta);

class TNFeStatusServico : public TNFeWebService {
public:
    explicit TNFeStatusServico(TDonoServicos* AOwner);

    std::string ClassName() const override { return "TNFeStatusServico"; }
    void Clear() override;

    // The state asked about (its IBGE code); 0: the configured one.
    void SetcUF(int v) { FcUFPedido = v; }
    // The environment asked about, in place of the configured one (a document's own).
    void SetTpAmb(TFiscalTipoAmbiente v) {
        FTpAmbPedido = v;
        FTemTpAmbPedido = true;
    }
    const TRetConsStatServ& Retorno() const { return FRetorno; }
    int cStat() const { return FRetorno.cStat; }
    TFiscalTipoAmbiente TpAmb() const { return FTpAmb; }
    int cUF() const { return FcUF; }

    std::string GerarMsgLog() override;
    std::string GerarUFSoap() override;
    std::string GerarPrefixoArquivo() override;

protected:
    void DefinirServicoEAction() override;
    void DefinirURL() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;

private:
    int FcUFPedido = 0;
    TFiscalTipoAmbiente FTpAmbPedido = taHomologacao;
    bool FTemTpAmbPedido = false;
    int FcUF = 0;
    TFiscalTipoAmbiente FTpAmb = taHomologacao;
    TRetConsStatServ FRetorno;
};

// One line for a status answer: "SEFAZ SP (produção) em operação (107 - ...); tempo médio 1 s" and the
// return date and observation when present. Every value from the answer goes through TextoDeFora.
std::string LinhaStatusServico(const TRetConsStatServ& r, const std::string& uf);

}  // namespace selonota
