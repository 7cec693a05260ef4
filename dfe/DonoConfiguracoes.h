#pragma once
// What the configuration needs of the component that owns it: the model name and the certificate's
// CNPJ for folder names, and word of a changed setting that the component's security facade
// follows. The component lives above this layer and implements these, so the configuration knows
// nothing of the layers above it.
#include <cstdint>
#include <string>

namespace selonota {

// The settings the security facade takes from the configuration.
enum class TItemConfiguracao : std::uint8_t {
    SSLCryptLib,
    SSLHttpLib,
    SSLXmlSignLib,
    SSLType,
    ProxyHost,
    ProxyPort,
    ProxyUser,
    ProxyPass,
    TimeOut,
    TimeOutPorThread,
    ArquivoPFX,
    DadosPFX,
    URLPFX,
    NumeroSerie,
    Senha,
};

class TDonoConfiguracoes {
public:
    virtual ~TDonoConfiguracoes() = default;

    virtual std::string GetNomeModeloDFe() const = 0;
    // The CNPJ of the loaded certificate; empty when there is none.
    virtual std::string CNPJDoCertificado() = 0;
    // Item now holds a different value in the configuration. A failure to take it raises; the
    // configuration then keeps its former value.
    virtual void ConfiguracaoAlterada(TItemConfiguracao Item) = 0;

protected:
    TDonoConfiguracoes() = default;
    TDonoConfiguracoes(const TDonoConfiguracoes&) = delete;
    TDonoConfiguracoes& operator=(const TDonoConfiguracoes&) = delete;
};

}  // namespace selonota
