#pragma once
// The consSitNFe request of the protocol consultation (NfeConsultaProtocolo).
#include <string>

#include "dfe/FiscalConversao.h"

namespace selonota {

class TConsSitNFe {
public:
    TConsSitNFe() = default;

    // One line, no declaration, namespace declaration before `versao`. The key is written as it
    // stands: the caller passes a validated 44-digit key.
    std::string GerarXML() const;
    // The digits of the key followed by "-ped-sit.xml".
    std::string ObterNomeArquivo() const;

    TFiscalTipoAmbiente tpAmb() const { return FtpAmb; }
    void SettpAmb(TFiscalTipoAmbiente v) { FtpAmb = v; }
    const std::string& chNFe() const { return FchNFe; }
    void SetchNFe(const std::string& v) { FchNFe = v; }
    const std::string& Versao() const { return FVersao; }
    void SetVersao(const std::string& v) { FVersao = v; }

private:
    TFiscalTipoAmbiente FtpAmb = taProducao;
    std::string FchNFe;
    std::string FVersao;
};

}  // namespace selonota
