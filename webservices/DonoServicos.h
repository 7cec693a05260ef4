#pragma once
// What a SEFAZ call needs of the component that runs it: the configuration, the security facade,
// the log and error funnel, whole-file saving, the service address table and the transport hooks.
// The component lives above this layer and implements these; the calls reach it only through them.
#include <exception>
#include <functional>
#include <string>

#include "dfe/FiscalEnumerados.h"
#include "dfe/FiscalTiposBase.h"

namespace selonota {

class TConfiguracoes;
class TDFeSSL;

// A version as written in the service table and in schema file names: two decimals with a point
// ("4.00").
std::string FormatarVersao(double Versao);

// Sends a request instead of the transport: envelope, URL, SOAP action, MIME type; out: response,
// HTTP result code, internal error code.
using TFiscalTransmit = std::function<void(const std::string& Envelope, const std::string& URL,
                                           const std::string& SoapAction, const std::string& MimeType,
                                           std::string& Resposta, int& HttpResultCode, int& InternalErrorCode)>;
// A failed send: HTTP result code, internal error code, URL, envelope, SOAP action; in/out retry
// and handled flags.
using TFiscalTransmitError =
    std::function<void(int HttpResultCode, int InternalErrorCode, const std::string& URL, const std::string& Envelope,
                       const std::string& SoapAction, bool& Retentar, bool& Tratado)>;
// After an answer was handled: the sent envelope and the HTTP result code.
using TFiscalTransmitted = std::function<void(const std::string& Envelope, int HttpResultCode)>;

class TDonoServicos {
public:
    virtual ~TDonoServicos() = default;

    TFiscalTransmit OnTransmit;
    TFiscalTransmitError OnTransmitError;
    TFiscalTransmitted OnTransmitted;

    virtual TConfiguracoes& Configuracoes() = 0;
    virtual TDFeSSL& SSL() = 0;
    virtual std::string GetNameSpaceURI() const = 0;
    // Offers Msg to the log hook; Tratado tells whether the hook took it.
    virtual void FazerLog(const std::string& Msg, bool& Tratado) = 0;
    // Logs "ERRO: " + the text and raises EFiscalDFeException unless the log hook took it.
    virtual void GerarException(const std::string& Msg, const std::exception* E = nullptr) = 0;
    // Writes an XML text whole to NomeArquivo (in aPath, or the configured save folder, when it has no
    // folder).
    virtual bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath = "",
                        bool ConteudoEhUTF8 = true) = 0;
    // The same for a copy kept for the record (a request, an answer): the owner may skip flushing it.
    virtual bool GravarCopia(const std::string& NomeArquivo, const std::string& ConteudoXML, bool ConteudoEhUTF8) {
        return Gravar(NomeArquivo, ConteudoXML, "", ConteudoEhUTF8);
    }
    // The full address lookup of one service in the service table.
    virtual void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                    TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico, double& Versao,
                                    std::string& URL, std::string& Servico, std::string& SoapAction) = 0;

protected:
    TDonoServicos() = default;
    TDonoServicos(const TDonoServicos&) = delete;
    TDonoServicos& operator=(const TDonoServicos&) = delete;
};

// What the NF-e services add: the component's status while a call runs and the lookup by layout
// with the configured place, model, version and environment.
class TDonoServicosNFe {
public:
    virtual ~TDonoServicosNFe() = default;

    virtual void SetStatus(TStatusFiscalNFe v) = 0;
    virtual void LerServicoDeParams(TLayOut LayOutServico, double& Versao, std::string& URL, std::string& Servico,
                                    std::string& SoapAction) = 0;
    // The version found for the layout's service, as "0.00".
    virtual std::string LerVersaoDeParams(TLayOut LayOutServico) = 0;

protected:
    TDonoServicosNFe() = default;
    TDonoServicosNFe(const TDonoServicosNFe&) = delete;
    TDonoServicosNFe& operator=(const TDonoServicosNFe&) = delete;
};

}  // namespace selonota
