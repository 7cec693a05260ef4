#pragma once
// The NF-e family of services: version rules, the component status while a call runs and the
// address lookup by layout.
#include <string>

#include "dfe/FiscalConversao.h"
#include "dfe/FiscalTiposBase.h"
#include "webservices/FiscalDFeWebService.h"

namespace selonota {

class TDonoServicos;
class TDonoServicosNFe;
class TConfiguracoesNFe;

class TNFeWebService : public TDFeWebService {
public:
    explicit TNFeWebService(TDonoServicos* AOwner);

    void Clear() override;
    std::string ClassName() const override { return "TNFeWebService"; }
    std::string GerarVersaoDadosSoap() override;

    TStatusFiscalNFe Status() const { return FPStatus; }
    TLayOut Layout() const { return FPLayout; }

    // The model of an access key: characters 21-22 of the trimmed key ("55" or "65"); anything
    // else, or an empty key, gives the configured model.
    TModeloDF ModeloDFe(const std::string& Chave) const;

protected:
    void InicializarServico() override;
    void DefinirURL() override;
    void FinalizarServico() override;

    // The owner's NF-e side; null when the owner has none.
    TDonoServicosNFe* FiscalNFe() const;

    TSSLType FOldSSLType;
    std::string FOldHeaderElement;
    TStatusFiscalNFe FPStatus;
    TLayOut FPLayout;
    TConfiguracoesNFe* FPConfiguracoesNFe;
};

}  // namespace selonota
