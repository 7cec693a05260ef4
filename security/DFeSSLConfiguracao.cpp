/*
 * Carries one setting at a time from the configuration object into the SSL facade. The item passed
 * in picks a single setter, fed from the general, web-service or certificate group, so the facade
 * changes only where the caller asks. No value is checked or converted here.
 */
#include "dfe/Configuracoes.h"
#include "security/DFeSSL.h"

namespace selonota {

// Takes the value Conf holds at the moment of the call; a later change in Conf reaches the facade
// through another call with that item.
void TDFeSSL::LerConfiguracao(const TConfiguracoes& Conf, TItemConfiguracao Item) {
    const TGeralConf& geral = Conf.Geral();
    const TWebServicesConf& ws = Conf.WebServices();
    const TCertificadosConf& cert = Conf.Certificados();
    // There is no default case: an item without a case changes nothing, and compilers that check
    // enum switches can point out a newly added one.
    switch (Item) {
        case TItemConfiguracao::SSLCryptLib:
            SetSSLCryptLib(geral.SSLCryptLib());
            break;
        case TItemConfiguracao::SSLHttpLib:
            SetSSLHttpLib(geral.SSLHttpLib());
            break;
        case TItemConfiguracao::SSLXmlSignLib:
            SetSSLXmlSignLib(geral.SSLXmlSignLib());
            break;
        // SSLType sits in the web-service group, unlike the three library choices above, which
        // come from the general group.
        case TItemConfiguracao::SSLType:
            SetSSLType(ws.SSLType());
            break;
        case TItemConfiguracao::ProxyHost:
            SetProxyHost(ws.ProxyHost());
            break;
        case TItemConfiguracao::ProxyPort:
            SetProxyPort(ws.ProxyPort());
            break;
        case TItemConfiguracao::ProxyUser:
            SetProxyUser(ws.ProxyUser());
            break;
        case TItemConfiguracao::ProxyPass:
            SetProxyPass(ws.ProxyPass());
            break;
        case TItemConfiguracao::TimeOut:
            SetTimeOut(ws.TimeOut());
            break;
        case TItemConfiguracao::TimeOutPorThread:
            SetTimeOutPorThread(ws.TimeOutPorThread());
            break;
        case TItemConfiguracao::ArquivoPFX:
            SetArquivoPFX(cert.ArquivoPFX());
            break;
        case TItemConfiguracao::DadosPFX:
            SetDadosPFX(cert.DadosPFX());
            break;
        case TItemConfiguracao::URLPFX:
            SetURLPFX(cert.URLPFX());
            break;
        case TItemConfiguracao::NumeroSerie:
            SetNumeroSerie(cert.NumeroSerie());
            break;
        case TItemConfiguracao::Senha:
            SetSenha(cert.Senha());
            break;
    }
}

}  // namespace selonota
