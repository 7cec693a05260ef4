#pragma once
// The protocol consultation (NfeConsultaProtocolo): asks the authorizing SEFAZ for the situation of
// one access key and, for an authorized (or cancelled) document held by the document set, attaches
// the authority's protocol as the processed document nfeProc and files it.
#include <string>

#include "dfe/FiscalConversao.h"
#include "nfe/FiscalNFeClass.h"
#include "webservices/FiscalNFeWebServices.h"
#include "webservices/RetConsSitNFe.h"
#include "webservices/RetEnvEventoNFe.h"
#include "xml/FiscalTypes.h"

namespace selonota {

class TNFeConsultaDocumentos;

class TNFeConsulta : public TNFeWebService {
public:
    // ANotasFiscais may be null (no document set): the answer is then read but nothing is attached.
    TNFeConsulta(TFiscalDFe* AOwner, TNFeConsultaDocumentos* ANotasFiscais);

    std::string ClassName() const override { return "TNFeConsulta"; }
    void Clear() override;

    const std::string& NFeChave() const { return FNFeChave; }
    // Keeps the digits of AValue; an invalid key raises EFiscalNFeException and keeps the old one.
    void SetNFeChave(const std::string& AValue);
    bool ExtrairEventos() const { return FExtrairEventos; }
    void SetExtrairEventos(bool v) { FExtrairEventos = v; }
    TNFeConsultaDocumentos* NotasFiscais() const { return FNotasFiscais; }
    void SetNotasFiscais(TNFeConsultaDocumentos* v) { FNotasFiscais = v; }

    const std::string& Protocolo() const { return FProtocolo; }
    TDateTime DhRecbto() const { return FDhRecbto; }
    const std::string& XMotivo() const { return FXMotivo; }
    const std::string& versao() const { return Fversao; }
    TFiscalTipoAmbiente TpAmb() const { return FTpAmb; }
    const std::string& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    int cUF() const { return FcUF; }
    const std::string& RetNFeDFe() const { return FRetNFeDFe; }
    const TProcNFe& protNFe() const { return FprotNFe; }
    const TRetCancNFe& retCancNFe() const { return FretCancNFe; }
    const TRetEventoNFeCollection& procEventoNFe() const { return FprocEventoNFe; }

    std::string GerarMsgLog() override;
    std::string GerarUFSoap() override;
    std::string GerarPrefixoArquivo() override;

protected:
    void DefinirServicoEAction() override;
    void DefinirURL() override;
    void DefinirDadosMsg() override;
    void DefinirDadosIntegrador() override;
    bool TratarResposta() override;

private:
    void SalvarEventos(const std::string& Eventos, const std::string& VersaoEventos);

    TFiscalDFe* FOwner;
    std::string FNFeChave;
    bool FExtrairEventos = false;
    TNFeConsultaDocumentos* FNotasFiscais;
    std::string FProtocolo;
    TDateTime FDhRecbto;
    std::string FXMotivo;
    std::string Fversao;
    TFiscalTipoAmbiente FTpAmb = taHomologacao;
    std::string FverAplic;
    int FcStat = 0;
    int FcUF = 0;
    std::string FRetNFeDFe;
    TProcNFe FprotNFe;
    TRetCancNFe FretCancNFe;
    TRetEventoNFeCollection FprocEventoNFe;
};

}  // namespace selonota
