/*
 * Runs HTTP requests through one WinHTTP or WinINet object, chosen at construction and kept for
 * this object's life. Execute first goes through the base class, whose call to ConfigConnection
 * refills that object from the facade and the request fields; only then is it run, and its outcome
 * is copied into the inherited result fields.
 */
#include "security/DFeHttpWinHttp.h"

namespace selonota {

namespace {

std::unique_ptr<TFiscalWinReqResp> CriarReqResp(TSSLHttpLib lib) {
    if (lib == httpWinINet) return std::make_unique<TFiscalWinINetReqResp>();
    return std::make_unique<TFiscalWinHTTPReqResp>();
}

}  // namespace

// A null facade selects WinHTTP; a later change of SSLHttpLib does not replace the object.
TDFeHttpWinHttp::TDFeHttpWinHttp(TDFeSSL* ADFeSSL)
    : TDFeHttpWinHttp(ADFeSSL, ADFeSSL ? ADFeSSL->SSLHttpLib() : httpWinHttp) {}

TDFeHttpWinHttp::TDFeHttpWinHttp(TDFeSSL* ADFeSSL, TSSLHttpLib ALib)
    : TDFeSSLHttpClass(ADFeSSL), FReqResp(CriarReqResp(ALib)) {}

TDFeHttpWinHttp::~TDFeHttpWinHttp() = default;

void TDFeHttpWinHttp::ConfigConnection() {
    TDFeSSLHttpClass::ConfigConnection();
    // Must precede the setters: the object is reused, headers are added rather than replaced, and
    // data is set only when non-empty.
    FReqResp->Clear();
    if (FpDFeSSL) {
        FReqResp->SetProxyHost(FpDFeSSL->ProxyHost());
        FReqResp->SetProxyPort(FpDFeSSL->ProxyPort());
        FReqResp->SetProxyUser(FpDFeSSL->ProxyUser());
        FReqResp->SetProxyPass(FpDFeSSL->ProxyPass());
    }
    FReqResp->SetURL(FURL);
    FReqResp->SetMethod(FMethod);
    FReqResp->SetMimeType(FMimeType);
    FReqResp->SetSOAPAction(FSoapAction);
    for (const auto& linha : FHeaderReq.Lines()) FReqResp->HeaderReq().Add(linha);
    if (FpDFeSSL && FpDFeSSL->UseCertificateHTTP())
        FReqResp->SetCertContext(FpDFeSSL->CertContextWinApi());  // loads the certificate when needed
    else
        FReqResp->SetCertContext(TCertificadoHandle{});
    if (FpDFeSSL) {
        FReqResp->SetSSLType(FpDFeSSL->SSLType());
        FReqResp->SetTimeOut(FpDFeSSL->TimeOut());
    }
    if (!FDataReq.empty()) FReqResp->SetData(FDataReq);
}

void TDFeHttpWinHttp::Execute() {
    TDFeSSLHttpClass::Execute();  // runs ConfigConnection
    try {
        FReqResp->Execute(FDataResp);
    } catch (...) {
        // Both codes are copied before rethrowing, so whoever catches the exception can still read
        // them; FHeaderResp is not refilled on this path.
        FHTTPResultCode = FReqResp->HttpResultCode();
        FInternalErrorCode = FReqResp->InternalErrorCode();
        throw;
    }
    FHTTPResultCode = FReqResp->HttpResultCode();
    FInternalErrorCode = FReqResp->InternalErrorCode();
    FHeaderResp.Clear();
    for (const auto& linha : FReqResp->HeaderResp().Lines()) FHeaderResp.Add(linha);
}

std::string TDFeHttpWinHttp::GetLastErrorDesc() { return FReqResp->GetWinInetError(FReqResp->InternalErrorCode()); }

void TDFeHttpWinHttp::Abortar() { FReqResp->Abortar(); }

}  // namespace selonota
