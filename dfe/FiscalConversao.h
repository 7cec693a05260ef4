#pragma once
// Every enumeration of the component and the conversions to and from the text codes of the NF-e
// layout. Two conventions live side by side:
//  - list pairs (XToStr / StrToX(ok, text)): built on EnumeradoToStr / StrToEnumerado, never raise;
//    a text that matches no code reads as the first listed value with ok false;
//  - arrays (XToStr / TryStrToX / StrToX(text)): exact match in ordinal order, StrToX raises
//    EFiscalException "Valor string inválido para <type>: <text>".
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "dfe/FiscalEnumerados.h"
#include "dfe/FiscalTiposBase.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlBase.h"  // TFiscalTipoCampo, the kind of a field, lives with the XML bases

namespace selonota {

// ---- Generic list-pair conversions --------------------------------------------------------------

namespace detail {
[[noreturn]] void ListasDeTamanhoDiferente();
}  // namespace detail

// The code of the last position whose value equals `value`; empty when no position does.
template <typename T>
std::string EnumeradoToStr(T value, std::span<const std::string_view> codes,
                           std::span<const std::type_identity_t<T>> values) {
    if (codes.size() != values.size()) detail::ListasDeTamanhoDiferente();
    std::string_view result;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (values[i] == value) result = codes[i];
    return std::string(result);
}

// The value of the last position whose code equals `text` ignoring case. ok is false when none
// does, and the value at the first position is returned then.
template <typename T>
T StrToEnumerado(bool& ok, std::string_view text, std::span<const std::string_view> codes,
                 std::span<const std::type_identity_t<T>> values) {
    if (codes.size() != values.size()) detail::ListasDeTamanhoDiferente();
    int found = -1;
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (SameTextNoCase(codes[i], text)) found = static_cast<int>(i);
    ok = found >= 0;
    if (ok) return values[static_cast<std::size_t>(found)];
    return values.empty() ? T{} : values[0];
}

// The same with the lists written in place: EnumeradoToStr(v, {"0", "1"}, {tnEntrada, tnSaida}).
template <typename T>
std::string EnumeradoToStr(T value, std::initializer_list<std::string_view> codes,
                           std::initializer_list<std::type_identity_t<T>> values) {
    return EnumeradoToStr<T>(value, std::span<const std::string_view>(codes.begin(), codes.size()),
                             std::span<const T>(values.begin(), values.size()));
}
template <typename T>
T StrToEnumerado(bool& ok, std::string_view text, std::initializer_list<std::string_view> codes,
                 std::initializer_list<std::type_identity_t<T>> values) {
    return StrToEnumerado<T>(ok, text, std::span<const std::string_view>(codes.begin(), codes.size()),
                             std::span<const T>(values.begin(), values.size()));
}

// ---- Values on the road of the consultation (list pairs) ----------------------------------------

std::string TpAmbToStr(TFiscalTipoAmbiente v);
TFiscalTipoAmbiente StrToTpAmb(bool& ok, std::string_view s);
std::string TpEmisToStr(TFiscalTipoEmissao v);
TFiscalTipoEmissao StrToTpEmis(bool& ok, std::string_view s);
std::string ModeloDFToStr(TModeloDF v);
TModeloDF StrToModeloDF(bool& ok, std::string_view s);
std::string VersaoDFToStr(TVersaoDF v);
TVersaoDF StrToVersaoDF(bool& ok, std::string_view s);
std::string VersaoQrCodeToStr(TVersaoQrCode v);
TVersaoQrCode StrToVersaoQrCode(bool& ok, std::string_view s);
std::string TpImpToStr(TFiscalTipoImpressao v);
TFiscalTipoImpressao StrToTpImp(bool& ok, std::string_view s);
std::string tpNFToStr(TTipoNFe v);
TTipoNFe StrTotpNF(bool& ok, std::string_view s);
std::string procEmiToStr(TFiscalProcessoEmissao v);
TFiscalProcessoEmissao StrToprocEmi(bool& ok, std::string_view s);
std::string FinNFeToStr(TFinalidadeNFe v);
TFinalidadeNFe StrToFinNFe(bool& ok, std::string_view s);
std::string DestinoOperacaoToStr(TDestinoOperacao v);
TDestinoOperacao StrToDestinoOperacao(bool& ok, std::string_view s);
std::string ConsumidorFinalToStr(TConsumidorFinal v);
TConsumidorFinal StrToConsumidorFinal(bool& ok, std::string_view s);
std::string PresencaCompradorToStr(TPresencaComprador v);
TPresencaComprador StrToPresencaComprador(bool& ok, std::string_view s);
std::string IndIntermedToStr(TindIntermed v);
TindIntermed StrToIndIntermed(bool& ok, std::string_view s);
std::string CRTToStr(TCRT v);
TCRT StrToCRT(bool& ok, std::string_view s);
std::string modFreteToStr(TModalidadeFrete v);
TModalidadeFrete StrTomodFrete(bool& ok, std::string_view s);
std::string indTotToStr(TIndicadorTotal v);
TIndicadorTotal StrToindTot(bool& ok, std::string_view s);

// ---- Other enumerations of the NF-e model (list pairs) ------------------------------------------

std::string IndpagToStr(TIndicadorPagamento v);
TIndicadorPagamento StrToIndpag(bool& ok, std::string_view s);
std::string modBCToStr(TDeterminacaoBaseIcms v);
TDeterminacaoBaseIcms StrTomodBC(bool& ok, std::string_view s);
std::string modBCSTToStr(TDeterminacaoBaseIcmsST v);
TDeterminacaoBaseIcmsST StrTomodBCST(bool& ok, std::string_view s);
std::string motDesICMSToStr(TMotivoDesoneracaoICMS v);
TMotivoDesoneracaoICMS StrTomotDesICMS(bool& ok, std::string_view s);
std::string CSTIPIToStr(TCstIpi v);
TCstIpi StrToCSTIPI(bool& ok, std::string_view s);
std::string indProcToStr(TIndicadorProcesso v);
TIndicadorProcesso StrToindProc(bool& ok, std::string_view s);
std::string ECFModRefToStr(TECFModRef v);
TECFModRef StrToECFModRef(bool& ok, std::string_view s);
std::string ISSQNcSitTribToStr(TISSQNcSitTrib v);
TISSQNcSitTrib StrToISSQNcSitTrib(bool& ok, std::string_view s);
std::string FormaPagamentoToStr(TFormaPagamento v);
TFormaPagamento StrToFormaPagamento(bool& ok, std::string_view s);
std::string BandeiraCartaoToStr(TBandeiraCartao v);
TBandeiraCartao StrToBandeiraCartao(bool& ok, std::string_view s);
std::string TipoViaTranspToStr(TTipoViaTransp v);
TTipoViaTransp StrToTipoViaTransp(bool& ok, std::string_view s);
std::string TipoIntermedioToStr(TTipoIntermedio v);
TTipoIntermedio StrToTipoIntermedio(bool& ok, std::string_view s);
std::string indISSRetToStr(TindISSRet v);
TindISSRet StrToindISSRet(bool& ok, std::string_view s);
std::string indISSToStr(TindISS v);
TindISS StrToindISS(bool& ok, std::string_view s);
std::string TipoAutorToStr(TTipoAutor v);
TTipoAutor StrToTipoAutor(bool& ok, std::string_view s);
std::string IndOperacaoToStr(TIndOperacao v);
TIndOperacao StrToIndOperacao(bool& ok, std::string_view s);
std::string indSomaPISSTToStr(TIndSomaPISST v);
TIndSomaPISST StrToindSomaPISST(bool& ok, std::string_view s);
std::string indSomaCOFINSSTToStr(TIndSomaCOFINSST v);
TIndSomaCOFINSST StrToindSomaCOFINSST(bool& ok, std::string_view s);
std::string tpOPToStr(TTipoOperacao v);
TTipoOperacao StrTotpOP(bool& ok, std::string_view s);
std::string condVeicToStr(TCondicaoVeiculo v);
TCondicaoVeiculo StrTocondVeic(bool& ok, std::string_view s);
std::string tpArmaToStr(TTipoArma v);
TTipoArma StrTotpArma(bool& ok, std::string_view s);
std::string indEscalaToStr(TIndEscala v);
TIndEscala StrToindEscala(bool& ok, std::string_view s);
std::string AutorizacaoToStr(TAutorizacao v);
TAutorizacao StrToAutorizacao(bool& ok, std::string_view s);
std::string tpAtoToStr(TtpAto v);
TtpAto StrTotpAto(bool& ok, std::string_view s);
std::string indImportToStr(TindImport v);
TindImport StrToindImport(bool& ok, std::string_view s);
std::string motRedAdRemToStr(TmotRedAdRem v);
TmotRedAdRem StrTomotRedAdRem(bool& ok, std::string_view s);
std::string tpMotivoToStr(TtpMotivo v);
TtpMotivo StrTotpMotivo(bool& ok, std::string_view s);
std::string tpGuiaToStr(TtpGuia v);
TtpGuia StrTotpGuia(bool& ok, std::string_view s);
std::string tpNFDebitoToStr(TtpNFDebito v);
TtpNFDebito StrTotpNFDebito(bool& ok, std::string_view s);
std::string tpNFCreditoToStr(TtpNFCredito v);
TtpNFCredito StrTotpNFCredito(bool& ok, std::string_view s);
std::string CSTISToStr(TCSTIS v);
TCSTIS StrToCSTIS(bool& ok, std::string_view s);
std::string TpCredPresIBSZFMToStr(TTpCredPresIBSZFM v);
TTpCredPresIBSZFM StrToTpCredPresIBSZFM(bool& ok, std::string_view s);

// ---- Enumerations of the common units (list pairs) ----------------------------------------------

std::string OrigToStr(TOrigemMercadoria v);
TOrigemMercadoria StrToOrig(bool& ok, std::string_view s);
std::string CSTICMSToStr(TCSTIcms v);
TCSTIcms StrToCSTICMS(bool& ok, std::string_view s);
std::string CSOSNIcmsToStr(TCSOSNIcms v);
TCSOSNIcms StrToCSOSNIcms(bool& ok, std::string_view s);
std::string CSTPISToStr(TCSTPis v);
TCSTPis StrToCSTPIS(bool& ok, std::string_view s);
std::string CSTCOFINSToStr(TCSTCofins v);
TCSTCofins StrToCSTCOFINS(bool& ok, std::string_view s);
std::string tpIntegraToStr(TtpIntegra v);
TtpIntegra StrTotpIntegra(bool& ok, std::string_view s);
std::string indIEDestToStr(TindIEDest v);
TindIEDest StrToindIEDest(bool& ok, std::string_view s);
std::string RegTribISSQNToStr(TRegTribISSQN v);
TRegTribISSQN StrToRegTribISSQN(bool& ok, std::string_view s);
std::string indIncentivoToStr(TindIncentivo v);
TindIncentivo StrToindIncentivo(bool& ok, std::string_view s);
std::string TIndicadorExToStr(TIndicadorEx v);
TIndicadorEx StrToTIndicadorEx(bool& ok, std::string_view s);
std::string SituacaoDFeToStr(TSituacaoDFe v);
TSituacaoDFe StrToSituacaoDFe(bool& ok, std::string_view s);
std::string ModalToStr(TModal v);
TModal StrToModal(bool& ok, std::string_view s);

// ---- Arrays (codes indexed by ordinal) ----------------------------------------------------------

inline constexpr std::array<std::string_view, 2> TFiscalTipoAmbienteArrayStrings{"1", "2"};
inline constexpr std::array<std::string_view, 6> TtpEnteGovArrayStrings{"1", "2", "3", "4", "5", "6"};
inline constexpr std::array<std::string_view, 4> TtpOperGovArrayStrings{"1", "2", "3", "4"};
inline constexpr std::array<std::string_view, 19> TCSTIBSCBSArrayStrings{
    "000", "010", "011", "200", "210", "220", "221", "222", "400", "410",
    "510", "515", "550", "620", "800", "810", "811", "820", "830"};
inline constexpr std::array<std::string_view, 14> TcCredPresArrayStrings{"",   "01", "02", "03", "04", "05", "06",
                                                                         "07", "08", "09", "10", "11", "12", "13"};
inline constexpr std::array<std::string_view, 2> TIndAceitacaoArrayStrings{"0", "1"};

std::string TipoAmbienteToStr(TFiscalTipoAmbiente v);
bool TryStrToTipoAmbiente(std::string_view s, TFiscalTipoAmbiente& v);
TFiscalTipoAmbiente StrToTipoAmbiente(std::string_view s);
std::string tpEnteGovToStr(TtpEnteGov v);
bool TryStrTotpEnteGov(std::string_view s, TtpEnteGov& v);
TtpEnteGov StrTotpEnteGov(std::string_view s);
std::string tpOperGovToStr(TtpOperGov v);
bool TryStrTotpOperGov(std::string_view s, TtpOperGov& v);
TtpOperGov StrTotpOperGov(std::string_view s);
std::string CSTIBSCBSToStr(TCSTIBSCBS v);
bool TryStrToCSTIBSCBS(std::string_view s, TCSTIBSCBS& v);
TCSTIBSCBS StrToCSTIBSCBS(std::string_view s);
std::string cCredPresToStr(TcCredPres v);
bool TryStrTocCredPres(std::string_view s, TcCredPres& v);
TcCredPres StrTocCredPres(std::string_view s);
std::string indAceitacaoToStr(TIndAceitacao v);
bool TryStrToindAceitacao(std::string_view s, TIndAceitacao& v);
TIndAceitacao StrToindAceitacao(std::string_view s);

// Array writers for enumerations the list pairs convert too (the same codes, indexed by ordinal;
// the "none" values have empty entries).
inline constexpr std::array<std::string_view, 7> TFiscalTipoImpressaoArrayStrings{"0", "1", "2", "3", "4", "5", "6"};
inline constexpr std::array<std::string_view, 5> TFiscalProcessoEmissaoArrayStrings{"0", "1", "2", "3", "4"};
inline constexpr std::array<std::string_view, 3> TIndicadorExArrayStrings{"", "1", "0"};
inline constexpr std::array<std::string_view, 2> TTipoNFeArrayStrings{"0", "1"};
inline constexpr std::array<std::string_view, 10> TOrigemMercadoriaArrayStrings{"0", "1", "2", "3", "4",
                                                                                "5", "6", "7", "8", ""};
inline constexpr std::array<std::string_view, 21> TCSTIcmsArrayStrings{"00", "02", "10", "15", "20", "30", "40",
                                                                       "41", "50", "51", "53", "60", "61", "70",
                                                                       "90", "10", "90", "41", "60", "",   "20"};
inline constexpr std::array<std::string_view, 11> TCSOSNIcmsArrayStrings{"",    "101", "102", "103", "201", "202",
                                                                         "203", "300", "400", "500", "900"};
inline constexpr std::array<std::string_view, 34> TCSTPisArrayStrings{
    "01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51", "52", "53", "54", "55", "56",
    "60", "61", "62", "63", "64", "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99", ""};
inline constexpr std::array<std::string_view, 34> TCSTCofinsArrayStrings = TCSTPisArrayStrings;
inline constexpr std::array<std::string_view, 3> TtpIntegraArrayStrings{"", "1", "2"};
inline constexpr std::array<std::string_view, 3> TindIEDestArrayStrings{"1", "2", "9"};
inline constexpr std::array<std::string_view, 7> TRegTribISSQNArrayStrings{"0", "1", "2", "3", "4", "5", "6"};
inline constexpr std::array<std::string_view, 2> TindIncentivoArrayStrings{"1", "2"};

std::string TipoImpressaoToStr(TFiscalTipoImpressao v);
std::string ProcessoEmissaoToStr(TFiscalProcessoEmissao v);
std::string IndicadorExToStr(TIndicadorEx v);
std::string TipoNFToStr(TTipoNFe v);
std::string OrigemMercadoriaToStr(TOrigemMercadoria v);
std::string CSTICMSArrayToStr(TCSTIcms v);
std::string CSOSNArrayToStr(TCSOSNIcms v);
std::string CSTPISArrayToStr(TCSTPis v);
std::string CSTCOFINSArrayToStr(TCSTCofins v);
std::string TipoIntegraToStr(TtpIntegra v);
std::string IndIEDestArrayToStr(TindIEDest v);
std::string RegTribISSQNArrayToStr(TRegTribISSQN v);
std::string IndIncentivoArrayToStr(TindIncentivo v);

// ---- Models, versions, states ---------------------------------------------------------------------

// "NFCe" for moNFCe, "NFe" for any other value.
std::string ModeloDFToPrefixo(TModeloDF modelo);
double VersaoDFToDbl(TVersaoDF versao);
// Below 3 ve200, [3, 3.1) ve300, [3.1, 4) ve310, 4 and above ve400; NaN gives ve310 with ok false.
TVersaoDF DblToVersaoDF(bool& ok, double versao);
double VersaoQrCodeToDbl(TVersaoQrCode versao);

// The 27 states in the table's order, with their IBGE codes at the same index.
inline constexpr std::array<std::string_view, 27> DFeUF{"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO",
                                                        "MA", "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI",
                                                        "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
inline constexpr std::array<int, 27> DFeUFCodigo{12, 27, 16, 13, 29, 23, 53, 32, 52, 21, 51, 50, 31, 15,
                                                 25, 41, 26, 22, 33, 24, 43, 11, 14, 42, 35, 28, 17};

// The abbreviation of an IBGE state code; empty when the code is not a state.
std::string CUFtoUF(int codigo);
// The IBGE code of an abbreviation (compared exactly, upper case); -1 when it is not a state.
int UFtoCUF(std::string_view uf);

// ---- Schemas, events, services ---------------------------------------------------------------------

// The value's name: "sch" + schema stem.
std::string SchemaDFeNome(TSchemaDFe schema);
// The schema stem: the value's name without its first three characters.
std::string SchemaNFeToStr(TSchemaNFe schema);
// Text up to the first "_", with "sch" put in front unless present, as a value name (letter case
// ignored). Raises EFiscalException "\"<name>\" não é um valor TSchemaDFe válido." otherwise.
TSchemaDFe StrToSchemaDFe(std::string_view texto);

inline constexpr std::size_t kQtdTiposEvento = 94;
std::string TpEventoToStr(TFiscalTipoEvento evento);
// The NF-e event codes; an unknown code gives teNaoMapeado with ok false.
TFiscalTipoEvento StrToTpEventoNFe(bool& ok, std::string_view texto);

// Service names of the service address table; the three URL layouts have none.
std::string LayOutToServico(TLayOut layout);
TLayOut ServicoToLayOut(bool& ok, std::string_view servico);
TSchemaNFe LayOutToSchema(TLayOut layout);

}  // namespace selonota
