#pragma once
// Small text helpers of the web-service layer.
#include <string>
#include <string_view>

#include "xml/FiscalTypes.h"

namespace selonota {

// The namespace of the published NF-e schemas.
inline constexpr const char* kNameSpaceNFe = "http://www.portalfiscal.inf.br/nfe";

// True when the lower-cased text holds "<signature": such a text is already UTF-8 byte text and
// is sent and saved as it stands.
bool XmlEstaAssinadoTexto(std::string_view texto);
// "DD/MM/YYYY".
std::string FormatarData(TDateTime dt);
// "DD/MM/YYYY hh:nn:ss".
std::string FormatarDataHora(TDateTime dt);
// "yyyymmddhhnnss".
std::string FormatarDataHoraArquivo(TDateTime dt);

}  // namespace selonota
