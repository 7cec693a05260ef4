#pragma once
// The NF-e component's container of SEFAZ services. The component creates it in its constructor
// (after the document set) and owns it; the container owns one object per service.
#include <memory>

namespace selonota {

class TFiscalNFe;
class TNFeConsulta;
class TNFeStatusServico;

class TWebServices {
public:
    // `owner` must outlive the container; its document set must already exist.
    explicit TWebServices(TFiscalNFe* owner);
    ~TWebServices();
    TWebServices(const TWebServices&) = delete;
    TWebServices& operator=(const TWebServices&) = delete;

    TFiscalNFe* FiscalNFe() const { return FFiscalNFe; }
    // The protocol consultation (NfeConsultaProtocolo).
    TNFeConsulta& Consulta() { return *FConsulta; }
    const TNFeConsulta& Consulta() const { return *FConsulta; }
    // The service status (NfeStatusServico).
    TNFeStatusServico& StatusServico() { return *FStatusServico; }

private:
    TFiscalNFe* FFiscalNFe;
    std::unique_ptr<TNFeConsulta> FConsulta;
    std::unique_ptr<TNFeStatusServico> FStatusServico;
};

}  // namespace selonota
