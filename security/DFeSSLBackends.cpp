// The crypto and XML-signature back ends created for each setting value.
#include "security/DFeSSL.h"
#include "security/DFeSSLUtil.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "security/DFeWinCrypt.h"

namespace selonota {

std::unique_ptr<TDFeSSLCryptClass> CriarCryptBackend(TSSLCryptLib lib, TDFeSSL* ssl) {
    switch (lib) {
        // cryOpenSSL reaches the same OpenSSL back end.
        case cryWinCrypt:
        case cryOpenSSL:
            return std::make_unique<TDFeWinCrypt>(ssl);
        default:
            return std::make_unique<TDFeSSLCryptClass>(ssl);
    }
}

std::unique_ptr<TDFeSSLXmlSignClass> CriarXmlSignBackend(TSSLXmlSignLib lib, TDFeSSL* ssl) {
    if (lib == xsLibXml2) return std::make_unique<TDFeSSLXmlSignLibXml2>(ssl);
    return std::make_unique<TDFeSSLXmlSignClass>(ssl);
}

}  // namespace selonota
