#include "webservices/ConsSitNFe.h"

#include <cctype>

#include "webservices/WebServicesUtil.h"

namespace selonota {

std::string TConsSitNFe::GerarXML() const {
    std::string xml;
    xml.reserve(200);
    xml += "<consSitNFe xmlns=\"";
    xml += kNameSpaceNFe;
    xml += "\" versao=\"" + FVersao + "\">";
    xml += "<tpAmb>" + TpAmbToStr(FtpAmb) + "</tpAmb>";
    xml += "<xServ>CONSULTAR</xServ>";
    xml += "<chNFe>" + FchNFe + "</chNFe>";
    xml += "</consSitNFe>";
    return xml;
}

std::string TConsSitNFe::ObterNomeArquivo() const {
    std::string digitos;
    for (char c : FchNFe)
        if (std::isdigit(static_cast<unsigned char>(c))) digitos += c;
    return digitos + "-ped-sit.xml";
}

}  // namespace selonota
