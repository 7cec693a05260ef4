#pragma once
// The template every SEFAZ call runs through: build the message, wrap it in a SOAP 1.2 envelope,
// save it, post it with the company certificate, save the answer, cut the service's answer out of
// the SOAP response and hand it to the service's reader.
#include <exception>
#include <string>

namespace selonota {

class TDonoServicos;
class TConfiguracoes;

class TDFeWebService {
public:
    explicit TDFeWebService(TDonoServicos* AOwner);
    virtual ~TDFeWebService();
    TDFeWebService(const TDFeWebService&) = delete;
    TDFeWebService& operator=(const TDFeWebService&) = delete;

    // Logs through the owner's hook; with Exibir and WebServices.Visualizar an unhandled message
    // is shown to the user (there is no message box below the window, so it goes to stderr).
    virtual void FazerLog(const std::string& Msg, bool Exibir = false);
    // Delegates to the owner's funnel: logs "ERRO: " + message and raises EFiscalDFeException
    // unless the log hook took it.
    virtual void GerarException(const std::string& Msg, const std::exception* E = nullptr);

    virtual void Clear();
    // Runs one call; the result is what TratarResposta returns. Failures raise.
    virtual bool Executar();

    // The service's class name, used in messages and in the first log line.
    virtual std::string ClassName() const { return "TDFeWebService"; }

    const std::string& SoapVersion() const { return FPSoapVersion; }
    const std::string& SoapEnvelopeAtributtes() const { return FPSoapEnvelopeAtributtes; }
    const std::string& HeaderElement() const { return FPHeaderElement; }
    void SetHeaderElement(const std::string& v) { FPHeaderElement = v; }
    const std::string& BodyElement() const { return FPBodyElement; }
    const std::string& DadosMsg() const { return FPDadosMsg; }
    const std::string& EnvelopeSoap() const { return FPEnvelopeSoap; }
    const std::string& RetornoWS() const { return FPRetornoWS; }
    const std::string& RetWS() const { return FPRetWS; }
    const std::string& Msg() const { return FPMsg; }
    const std::string& URL() const { return FPURL; }
    const std::string& VersaoServico() const { return FPVersaoServico; }
    const std::string& Servico() const { return FPServico; }
    const std::string& SoapAction() const { return FPSoapAction; }
    const std::string& MimeType() const { return FPMimeType; }
    void SetMimeType(const std::string& v) { FPMimeType = v; }
    const std::string& ArqEnv() const { return FPArqEnv; }
    const std::string& ArqResp() const { return FPArqResp; }
    TDonoServicos* Owner() const { return FPDFeOwner; }

    // The text generator of the service's envelope and header parts; public so callers and tests
    // see the exact texts a call would send.
    virtual std::string GerarCabecalhoSoap();
    virtual std::string GerarVersaoDadosSoap() = 0;
    virtual std::string GerarUFSoap();
    virtual std::string GerarPrefixoArquivo();
    virtual std::string GetUrlWsd();
    virtual std::string GerarMsgLog();
    virtual std::string GerarMsgErro(const std::exception& E);

protected:
    virtual void InicializarServico();
    // What every service supplies: its address, its namespace and action, its message and how it
    // reads its answer.
    virtual void DefinirServicoEAction() = 0;
    virtual void DefinirURL() = 0;
    virtual void DefinirDadosMsg() = 0;
    virtual void DefinirEnvelopeSoap();
    virtual void SalvarEnvio();
    virtual void EnviarDados();
    virtual bool TratarResposta() = 0;
    virtual void SalvarResposta();
    virtual void FinalizarServico();
    virtual void VerificarSemResposta();

    std::string FPSoapVersion;
    std::string FPSoapEnvelopeAtributtes;
    std::string FPHeaderElement;
    std::string FPBodyElement;
    std::string FPDadosMsg;
    std::string FPEnvelopeSoap;
    std::string FPRetornoWS;
    std::string FPRetWS;
    std::string FPMsg;
    std::string FPURL;
    std::string FPVersaoServico;
    TConfiguracoes* FPConfiguracoes;
    TDonoServicos* FPDFeOwner;
    std::string FPArqEnv;
    std::string FPArqResp;
    std::string FPServico;
    std::string FPSoapAction;
    std::string FPMimeType;
    std::string FPAuthorizationHeader;
    bool FPValidateReturnCode;
    // Set by SalvarResposta: the answer is saved once per run, by whichever step comes first (a
    // service that must keep the answer before acting on it saves it from TratarResposta).
    bool FPRespostaSalva = false;
};

}  // namespace selonota
