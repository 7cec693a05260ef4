// The HTTP back end for each SSLHttpLib value.
#include "security/DFeHttpWinHttp.h"
#include "security/DFeSSL.h"

namespace selonota {

std::unique_ptr<TDFeSSLHttpClass> CriarHttpBackend(TSSLHttpLib lib, TDFeSSL* ADFeSSL) {
    switch (lib) {
        case httpWinINet:
        case httpWinHttp:
            return std::make_unique<TDFeHttpWinHttp>(ADFeSSL, lib);
        case httpOpenSSL:
            // The OpenSSL-based HTTP client here is the same libcurl/OpenSSL transport.
            return std::make_unique<TDFeHttpWinHttp>(ADFeSSL, httpWinHttp);
        case httpNone:
        case httpIndy:
        default:
            return std::make_unique<TDFeSSLHttpClass>(ADFeSSL);
    }
}

}  // namespace selonota
