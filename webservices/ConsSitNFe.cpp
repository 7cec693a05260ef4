/*
 * Concatenates the request from the environment, key and version set beforehand, so SetVersao must
 * come before GerarXML, and takes the file name from the same key with OnlyNumber.
 */
#include "webservices/ConsSitNFe.h"

#include "webservices/WebServicesUtil.h"
#include "xml/FiscalUtilStrings.h"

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

std::string TConsSitNFe::ObterNomeArquivo() const { return OnlyNumber(FchNFe) + "-ped-sit.xml"; }

}  // namespace selonota
