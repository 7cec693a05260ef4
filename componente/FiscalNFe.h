#pragma once
// The NF-e component: the root object of the fiscal machinery. It owns the configuration and the
// security facade (through its base), the document set and the web services, and answers the
// NF-e specifics: model name, namespace, status sets, service choice and the NFC-e QR code address.
#include <memory>
#include <string>

#include "componente/FiscalDFe.h"
#include "dfe/ConfiguracoesNFe.h"
#include "webservices/DonoServicos.h"
#include "xml/FiscalTypes.h"

namespace selonota {

class TNotasFiscais;
class TWebServices;
class TNFe;
class TNFeConsultaDocumentos;

// What the NFC-e QR code address is built from, read off a document.
struct TDadosQRCode {
    std::string Chave;      // the 44 digits of the access key
    double VersaoDF = 4.0;  // infNFe version
    int cUF = 0;            // the issuer's state code
    TFiscalTipoAmbiente tpAmb = taProducao;
    TDateTime dhEmi;         // emission date-time
    std::string dhEmiTexto;  // the same with its UTC offset, as written in the XML
    Currency vNF;
    Currency vICMS;
    std::string DigestValue;        // of the document's signature (Base64 text)
    std::string DestCNPJCPF;        // the recipient's tax number, when any
    std::string DestIdEstrangeiro;  // the recipient's foreign id, when any
};

class TFiscalNFe : public TFiscalDFe, public TDonoServicosNFe {
public:
    TFiscalNFe();
    ~TFiscalNFe() override;

    TConfiguracoesNFe& Configuracoes() override { return static_cast<TConfiguracoesNFe&>(TFiscalDFe::Configuracoes()); }
    const TConfiguracoesNFe& Configuracoes() const {
        return static_cast<const TConfiguracoesNFe&>(TFiscalDFe::Configuracoes());
    }

    // The loaded documents.
    TNotasFiscais& NotasFiscais() { return *FNotasFiscais; }
    const TNotasFiscais& NotasFiscais() const { return *FNotasFiscais; }
    TWebServices& WebServices() { return *FWebServices; }

    TStatusFiscalNFe Status() const { return FStatus; }
    // Stores a different status and tells OnStatusChange.
    void SetStatus(TStatusFiscalNFe v) override;

    std::string GetNomeModeloDFe() const override;
    std::string GetNameSpaceURI() const override;
    std::string NomeServicoToNomeSchema(const std::string& NomeServico) const override;

    // The status sets of nfe/StatusNFe.h: 100 and 150 are authorized; 101, 135, 151 and 155 cancelled.
    static bool CstatConfirmada(int AValue);
    static bool CstatProcessado(int AValue);
    static bool CstatCancelada(int AValue);
    // Whether the document goes to the authorization service rather than the older reception.
    static bool EhAutorizacao(TVersaoDF AVersao, TModeloDF AModelo, int AUFCodigo);
    static TVersaoQrCode AjustarVersaoQRCode(TVersaoQrCode AVersaoQRCode, TVersaoDF AVersaoXML);

    // The consumer's lookup address of the state's NFC-e.
    std::string GetURLConsultaNFCe(int CUF, TFiscalTipoAmbiente Ambiente, TVersaoDF Versao);
    // The NFC-e QR code address of a document, by the configured QR code version.
    std::string GetURLQRCode(const TDadosQRCode& NFe);
    std::string GetURLQRCode(const TNFe& NFe);
    // What the QR code address is built from, read off a document.
    static TDadosQRCode DadosQRCode(const TNFe& NFe);

    // Runs the protocol consultation for AChave (emptying the document set first), or else for the
    // key of each loaded document in turn. Failures raise.
    void Consultar(const std::string& AChave = "", bool AExtrairEventos = false);

    // Place from the configuration (or the contingency authorizer), the configured model,
    // version and environment.
    using TFiscalDFe::LerServicoDeParams;
    void LerServicoDeParams(TLayOut LayOutServico, double& Versao, std::string& URL, std::string& Servico,
                            std::string& SoapAction) override;
    using TFiscalDFe::LerVersaoDeParams;
    // The version found for the layout's service, as "0.00".
    std::string LerVersaoDeParams(TLayOut LayOutServico) override;

protected:
    std::unique_ptr<TConfiguracoes> CreateConfiguracoes() override;

private:
    std::unique_ptr<TNotasFiscais> FNotasFiscais;
    // The consultation's view of the document set.
    std::unique_ptr<TNFeConsultaDocumentos> FDocumentosConsulta;
    std::unique_ptr<TWebServices> FWebServices;
    TStatusFiscalNFe FStatus = stIdle;
};

}  // namespace selonota
