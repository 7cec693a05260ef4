#pragma once
// The HTTP back end of the security facade for httpWinHttp and httpWinINet: copies the facade's
// settings and the request into a request/response object, runs it and copies the results back.
#include <memory>
#include <string>

#include "security/DFeSSL.h"
#include "security/FiscalWinReqResp.h"

namespace selonota {

class TDFeHttpWinHttp : public TDFeSSLHttpClass {
public:
    // The request object follows the facade's SSLHttpLib (WinINet flavour for httpWinINet).
    explicit TDFeHttpWinHttp(TDFeSSL* ADFeSSL);
    TDFeHttpWinHttp(TDFeSSL* ADFeSSL, TSSLHttpLib ALib);
    ~TDFeHttpWinHttp() override;

    std::string ClassName() const override { return "TDFeHttpWinHttp"; }

    void ConfigConnection() override;
    std::string GetLastErrorDesc() override;
    void Execute() override;
    void Abortar() override;

    TFiscalWinReqResp& ReqResp() { return *FReqResp; }

private:
    std::unique_ptr<TFiscalWinReqResp> FReqResp;
};

}  // namespace selonota
