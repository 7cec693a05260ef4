#pragma once
// One HTTP or HTTPS exchange run as a fixed sequence of virtual steps (open session, connection and
// request; send; receive; read), with redirection handling, error texts and an optional log file.
// TFiscalWinHTTPReqResp runs the steps over libcurl with its OpenSSL back end: the client
// certificate and key go from memory into the TLS context, and the server certificate is always
// verified against the system store, the program's own CA bundle and any bundle configured.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "dfe/FiscalTiposBase.h"
#include "security/DFeSSL.h"
#include "security/FiscalCertHandle.h"

namespace selonota {

class TFiscalWinReqResp {
public:
    TFiscalWinReqResp();
    virtual ~TFiscalWinReqResp();
    TFiscalWinReqResp(const TFiscalWinReqResp&) = delete;
    TFiscalWinReqResp& operator=(const TFiscalWinReqResp&) = delete;

    virtual std::string ClassName() const { return "TFiscalWinReqResp"; }

    // Restores the defaults of the request and response (the proxy settings stay).
    void Clear();

    const std::string& LogFile() const { return FLogFile; }
    void SetLogFile(const std::string& v) { FLogFile = v; }
    const TCertificadoHandle& CertContext() const { return FCertContext; }
    void SetCertContext(const TCertificadoHandle& v) { FCertContext = v; }
    THttpHeader& HeaderReq() { return FHeaderReq; }
    THttpHeader& HeaderResp() { return FHeaderResp; }
    const std::string& SOAPAction() const { return FSOAPAction; }
    void SetSOAPAction(const std::string& v) { FSOAPAction = v; }
    const std::string& MimeType() const { return FMimeType; }
    void SetMimeType(const std::string& v) { FMimeType = v; }
    const std::string& Method() const { return FMethod; }
    void SetMethod(const std::string& v);  // stored upper-cased
    const std::string& Charsets() const { return FCharsets; }
    void SetCharsets(const std::string& v) { FCharsets = v; }
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& v);  // parses it into Prot, Host, Port and URI
    const std::string& URI() const { return FURI; }
    const std::string& Prot() const { return FProt; }
    const std::string& Host() const { return FHost; }
    const std::string& Port() const { return FPort; }
    std::uint16_t PortNumber() const;
    bool UseSSL() const { return FUseSSL; }
    const std::string& Data() const { return FData; }
    void SetData(const std::string& v) { FData = v; }
    const std::string& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& v) { FProxyHost = v; }
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v) { FProxyPort = v; }
    const std::string& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const std::string& v) { FProxyUser = v; }
    const std::string& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const std::string& v) { FProxyPass = v; }
    std::string ProxyHostAndPort() const;
    bool EncodeDataToUTF8() const { return FEncodeDataToUTF8; }
    void SetEncodeDataToUTF8(bool v) { FEncodeDataToUTF8 = v; }
    // Milliseconds allowed to connect, for each silence and for the whole exchange (redirections
    // included); 0 or less: fixed bounds of a minute or two, never none.
    std::int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(std::int32_t v) { FTimeOut = v; }
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v) { FSSLType = v; }
    std::int32_t HttpResultCode() const { return FHttpResultCode; }
    std::int32_t InternalErrorCode() const { return FInternalErrorCode; }

    // Extra trusted roots for the server certificate: a PEM file or a folder of them, added to the
    // system store, the program's ca/ bundle and $SELONOTA_CA_BUNDLE. Verification is never off.
    const std::string& CABundle() const { return FCABundle; }
    void SetCABundle(const std::string& v) { FCABundle = v; }

    // The request header text as the send step builds it, lines joined and ended by CR LF.
    std::string MontarCabecalhoReq();

    // Steps of the exchange (the base logs, checks that the exchange was not aborted and reports
    // success when the handle the step needs exists).
    virtual std::int32_t GetLastHttpResultCode();
    virtual bool IsConnectionActive();
    virtual void InitExecute();
    virtual bool InternalOpenSession();
    virtual bool InternalOpenConnection();
    virtual bool InternalOpenRequest();
    virtual bool SetHeaderReq();
    virtual bool SendData(const std::string& AData);
    virtual bool ReceiveResponse();
    virtual std::int64_t ReadData(char* ABuffer, std::size_t ASize);  // 0 at the end, negative on failure
    virtual bool SetConnectionTimeOut();
    virtual bool SetConnectionSSL();
    virtual bool SetConnectionCertificate();
    virtual bool SetConnectionSecurityFlags();
    virtual bool SetProxyUser();
    virtual void CloseConnection();
    virtual std::string GetWinInetError(std::int32_t ErrorCode);
    // The whole exchange; the response body (4 MB at most) is appended to Resp. Redirections are
    // followed only for GET and HEAD, and only to https on the same host and port.
    virtual void Execute(std::string& Resp);
    // May come from another thread while Execute runs: the running exchange is cancelled.
    virtual void Abortar();

    // Sets Data and the method POST and runs the exchange.
    void Execute(const std::string& DataToPost, std::string& AResp);

protected:
    // The address the request step opens: the current URL's scheme, host and port rebuilt, and its
    // path (what a redirection was checked against, not the Location text itself).
    std::string URLDaRequisicao() const;
    void FazerLog(const std::string& Msg);
    void VerificarAbortado() const;
    [[noreturn]] void RaiseError(const std::string& Msg);
    bool Abortado() const { return FAborted.load(); }
    // Looks up the user's configured proxy when ProxyHost is empty.
    virtual void LerProxyConfigurado();

    std::string FLogFile;
    TCertificadoHandle FCertContext;
    THttpHeader FHeaderReq, FHeaderResp;
    std::string FSOAPAction, FMimeType, FMethod, FCharsets;
    std::string FURL, FURI, FProt, FHost, FPort;
    bool FUseSSL = false;
    bool FHostIsIPv6 = false;
    std::string FData;
    std::string FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    bool FEncodeDataToUTF8 = false;
    std::int32_t FTimeOut = 10000;
    TSSLType FSSLType = LT_all;
    std::int32_t FHttpResultCode = 0;
    std::int32_t FInternalErrorCode = 0;
    std::string FLastErrorDetail;  // the transport's own text for InternalErrorCode
    std::string FCABundle;

    int FRedirectCount = 0;
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FExecuting{false};
    std::mutex FHandleLock;  // guards the handles against an Abortar from another thread

private:
    bool AdjustForRedirection();
    void ParseURL(const std::string& AURL);
};

// The road's transport: the WinHTTP steps carried out with libcurl.
class TFiscalWinHTTPReqResp : public TFiscalWinReqResp {
public:
    TFiscalWinHTTPReqResp();
    ~TFiscalWinHTTPReqResp() override;

    std::string ClassName() const override { return "TFiscalWinHTTPReqResp"; }

    using TFiscalWinReqResp::SetProxyUser;  // the property setter beside the step

    std::int32_t GetLastHttpResultCode() override;
    bool IsConnectionActive() override;
    bool InternalOpenSession() override;
    bool InternalOpenConnection() override;
    bool InternalOpenRequest() override;
    bool SetHeaderReq() override;
    bool SendData(const std::string& AData) override;
    bool ReceiveResponse() override;
    std::int64_t ReadData(char* ABuffer, std::size_t ASize) override;
    bool SetConnectionTimeOut() override;
    bool SetConnectionSSL() override;
    bool SetConnectionCertificate() override;
    bool SetConnectionSecurityFlags() override;
    bool SetProxyUser() override;
    void CloseConnection() override;
    std::string GetWinInetError(std::int32_t ErrorCode) override;

    struct TCurlState;  // libcurl handles and buffers of one exchange

protected:
    friend struct TFiscalWinHTTPReqRespAcesso;  // the libcurl callbacks

    virtual std::string Agente() const { return "WinHTTP Fiscal/1.0"; }
    virtual bool EscolheVersaoTLS() const { return true; }

    void GuardarErro(int code);

    TCurlState* FState = nullptr;  // the session; null between exchanges
};

// The WinINet flavour: same steps, its own agent and no TLS version choice.
class TFiscalWinINetReqResp : public TFiscalWinHTTPReqResp {
public:
    std::string ClassName() const override { return "TFiscalWinINetReqResp"; }

protected:
    std::string Agente() const override { return "WinINet Fiscal/1.0"; }
    bool EscolheVersaoTLS() const override { return false; }
};

}  // namespace selonota
