// Fuzzes the SOAP envelope reader: any bytes as the whole response of the consultation, taken
// apart as the service does it (the one retConsSitNFe of the Body), read and checked against a key,
// an environment and a digest. Must never crash, hang or leak; an answer it accepts must be what
// its own element says when read alone, and an authorization must carry what the check promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "nfe/StatusNFe.h"
#include "webservices/NFeConsulta.h"
#include "webservices/NFeStatusServico.h"
#include "webservices/RetConsSitNFe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string kChave = "35240111222333000181550010000000011000000018";
    static const std::string kDigest = "qJxM2pG0x2y6vDk1ZSBmWfEHzXk=";
    const std::string resposta(reinterpret_cast<const char*>(data), size);
    // The status service's answer goes through the same envelope rules; a status it reads is a number.
    selonota::TRetConsStatServ estado;
    if (selonota::LerRespostaStatusServico(resposta, estado).empty() && (estado.cStat < 0 || estado.cStat > 999))
        std::abort();
    selonota::TRetConsSitNFe ret("4.00");
    const std::string motivo = selonota::LerRespostaConsulta(resposta, ret);
    const std::string arvore = selonota::RetornoConsultaDaArvore(resposta);
    // Both ways of taking the answer out agree on whether there is one.
    const bool achada = motivo.empty() || motivo == "não é um retConsSitNFe válido";
    if (achada == arvore.empty()) std::abort();
    if (!motivo.empty()) return 0;
    if (ret.XmlRetorno != arvore) std::abort();

    // The element as written, read by itself, says the same (when it stands alone at all: a prefix
    // declared only on the envelope is lost when the element is written out). Values, not bytes: a
    // response without an encoding declaration is written with character references.
    selonota::TRetConsSitNFe sozinha("4.00");
    sozinha.XmlRetorno = ret.XmlRetorno;
    if (sozinha.LerXml() &&
        (sozinha.cStat != ret.cStat || sozinha.chNFe != ret.chNFe || sozinha.QtdProtNFe != ret.QtdProtNFe ||
         sozinha.protNFe.nProt != ret.protNFe.nProt || sozinha.protNFe.digVal != ret.protNFe.digVal ||
         sozinha.protNFe.cStat != ret.protNFe.cStat || sozinha.protErroLeiaute != ret.protErroLeiaute ||
         sozinha.retCancNFe.chNFE != ret.retCancNFe.chNFE ||
         sozinha.procEventoNFe.Count() != ret.procEventoNFe.Count()))
        std::abort();

    // A denial to be attached is held to what an authorization is.
    for (const bool anexarDenegada : {false, true}) {
        int status = 0;
        try {
            status =
                selonota::VerificarRespostaConsulta(ret, kChave, selonota::taHomologacao, &kDigest, anexarDenegada);
        } catch (const std::exception&) {
            continue;
        }
        const bool anexada = selonota::StatusAutorizado(status) ||
                             (anexarDenegada && selonota::StatusDenegado(status) && !ret.XMLprotNFe.empty() &&
                              selonota::StatusDenegado(ret.protNFe.cStat));
        if (anexada && (ret.QtdProtNFe != 1 || ret.protNFe.chDFe != kChave || ret.protNFe.digVal != kDigest ||
                        !ret.protErroLeiaute.empty()))
            std::abort();
    }
    return 0;
}
