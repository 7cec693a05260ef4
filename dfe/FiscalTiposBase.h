/*
 * Lists the choices for cryptography, HTTP and XML signing, the folder order and the component's
 * state, each stored in one byte and with no conversion to protect a stored number from a
 * reordering.
 */
#pragma once
// Enumerations without text codes: settings and states used by name or ordinal. The coded
// enumerations of the layout live beside their conversions (FiscalConversao.h).
#include <cstdint>

namespace selonota {

enum TSSLLib : std::uint8_t { libNone, libOpenSSL, libCapicom, libCapicomMirtalSoap, libWinCrypt, libCustom };
enum TSSLCryptLib : std::uint8_t { cryNone, cryOpenSSL, cryCapicom, cryWinCrypt };
enum TSSLHttpLib : std::uint8_t { httpNone, httpWinINet, httpWinHttp, httpOpenSSL, httpIndy };
enum TSSLXmlSignLib : std::uint8_t { xsNone, xsXmlSec, xsMsXml, xsMsXmlCapicom, xsLibXml2 };
// TLS versions rise with the ordinal, but LT_SSHv2 follows them, so a test for "at least
// LT_TLSv1_2" also accepts it.
enum TSSLType : std::uint8_t { LT_all, LT_SSLv2, LT_SSLv3, LT_TLSv1, LT_TLSv1_1, LT_TLSv1_2, LT_TLSv1_3, LT_SSHv2 };
enum TSSLTipoCertificado : std::uint8_t { tpcDesconhecido, tpcA1, tpcA3 };
enum TSSLDgst : std::uint8_t { dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA, dgstSHA1, dgstSHA256, dgstSHA512 };
enum TSSLHashOutput : std::uint8_t { outHexa, outBase64, outBinary };
enum TSSLStoreLocation : std::uint8_t { slMemory, slLocalMachine, slCurrentUser, slActiveDirectory, slSmartCard };
enum TTagOrdenacaoPath : std::uint8_t { opNenhum, opCNPJ, opModelo, opData, opLiteral, opIE };
enum TStatusFiscalNFe : std::uint8_t {
    // Ordinal 0, so a zeroed state reads as idle.
    stIdle,
    stNFeStatusServico,
    stNFeRecepcao,
    stNFeRetRecepcao,
    stNFeConsulta,
    stNFeCancelamento,
    stNFeInutilizacao,
    stNFeRecibo,
    stNFeCadastro,
    stNFeEmail,
    stNFeCCe,
    stNFeEvento,
    stConsNFeDest,
    stDownloadNFe,
    stAdmCSCNFCe,
    stDistDFeInt,
    stEnvioWebService
};
// The ta prefix also serves lists in FiscalEnumerados.h, in the same namespace, so a new name here
// must not repeat one there.
enum TFiscalTagAssinatura : std::uint8_t { taSempre, taNunca, taSomenteSeAssinada, taSomenteParaNaoAssinada };

}  // namespace selonota
