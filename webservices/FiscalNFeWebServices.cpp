/*
 * Adds to the general call what the NF-e services share: an address lookup by layout, the
 * component's status during the call, and the SSL type and header element, which are saved at the
 * start and put back at the end. The owner's NF-e side is found by a dynamic cast and may be null,
 * so each use tests it.
 */
#include "webservices/FiscalNFeWebServices.h"

#include "dfe/ConfiguracoesNFe.h"
#include "security/DFeSSL.h"
#include "webservices/DonoServicos.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

TNFeWebService::TNFeWebService(TDonoServicos* AOwner)
    : TDFeWebService(AOwner),
      FOldSSLType(LT_all),
      FPStatus(stIdle),
      FPLayout(LayNfeStatusServico),
      FPConfiguracoesNFe(dynamic_cast<TConfiguracoesNFe*>(FPConfiguracoes)) {
    TNFeWebService::Clear();
}

TDonoServicosNFe* TNFeWebService::FiscalNFe() const { return dynamic_cast<TDonoServicosNFe*>(FPDFeOwner); }

// This runs at the start of every call, so a derived Clear must set its own status after calling
// this one.
void TNFeWebService::Clear() {
    TDFeWebService::Clear();
    FPStatus = stIdle;
    if (FPDFeOwner) FPDFeOwner->SSL().SetUseCertificateHTTP(true);
}

// The old values are taken after the base step succeeds; FinalizarServico relies on them and runs
// only when this method has returned.
void TNFeWebService::InicializarServico() {
    TDFeWebService::InicializarServico();
    TDFeSSL& ssl = FPDFeOwner->SSL();
    FOldSSLType = ssl.SSLType();
    FOldHeaderElement = FPHeaderElement;
    // Layout 4.00 messages go without a SOAP header.
    if (FPConfiguracoesNFe && FPConfiguracoesNFe->Geral().VersaoDF() > ve310) FPHeaderElement.clear();
    if (TDonoServicosNFe* nfe = FiscalNFe()) nfe->SetStatus(FPStatus);
}

void TNFeWebService::FinalizarServico() {
    TDFeWebService::FinalizarServico();
    FPDFeOwner->SSL().SetSSLType(FOldSSLType);
    FPHeaderElement = FOldHeaderElement;
    if (TDonoServicosNFe* nfe = FiscalNFe()) nfe->SetStatus(stIdle);
}

void TNFeWebService::DefinirURL() {
    double Versao = 0;
    FPURL.clear();
    FPVersaoServico.clear();
    // The lookup fills the service and action too, before DefinirServicoEAction runs. If there is
    // no NF-e side, the URL stays empty and InicializarServico reports it.
    if (TDonoServicosNFe* nfe = FiscalNFe()) nfe->LerServicoDeParams(FPLayout, Versao, FPURL, FPServico, FPSoapAction);
    FPVersaoServico = FormatarVersao(Versao);
}

std::string TNFeWebService::GerarVersaoDadosSoap() {
    // Asks for the version only when DefinirURL has not stored one, as when the header text is
    // requested outside a call.
    if (FPVersaoServico.empty())
        if (TDonoServicosNFe* nfe = FiscalNFe()) FPVersaoServico = nfe->LerVersaoDeParams(FPLayout);
    return "<versaoDados>" + FPVersaoServico + "</versaoDados>";
}

TModeloDF TNFeWebService::ModeloDFe(const std::string& Chave) const {
    const std::string chave = Trim(Chave);
    if (chave.size() >= 22) {
        const std::string modelo = chave.substr(20, 2);
        if (modelo == "55") return moNFe;
        if (modelo == "65") return moNFCe;
    }
    return FPConfiguracoesNFe ? FPConfiguracoesNFe->Geral().ModeloDF() : moNFe;
}

}  // namespace selonota
