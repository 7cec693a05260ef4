// List-pair conversions of the NF-e model's enumerations and of the common units.
#include "dfe/FiscalConversao.h"
#include "dfe/FiscalConversaoListas.h"

namespace selonota {

namespace {

using listas::Lista;
using listas::PorOrdinal;

// Position decides the value: "0" pairs with ordinal 0 and the empty code, being last, with
// ordinal 3. The codes must therefore stand in the declaration order of the enumeration, since one
// inserted in the middle shifts the value of each code after it. The length is taken from the list
// itself, so a missing or extra code still compiles.
constexpr auto kIndPag = PorOrdinal<TIndicadorPagamento>({"0", "1", "2", ""});
constexpr auto kModBC = PorOrdinal<TDeterminacaoBaseIcms>({"0", "1", "2", "3", ""});
constexpr auto kModBCST = PorOrdinal<TDeterminacaoBaseIcmsST>({"0", "1", "2", "3", "4", "5", "6", ""});
// Code number and ordinal differ here: "1" is ordinal 0, "12" is 11, "16" is 12 and "90" is 13.
// Casting the number in the code to the enumeration would give another value.
constexpr auto kMotDesICMS =
    PorOrdinal<TMotivoDesoneracaoICMS>({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "16", "90", ""});
// The codes are not ascending: "00", "49", "50" and "99" take ordinals 0 to 3, "01" comes at 4 and
// "51" at 9. Sorting them would still compile but pair the codes with other values.
constexpr auto kCSTIPI =
    PorOrdinal<TCstIpi>({"00", "49", "50", "99", "01", "02", "03", "04", "05", "51", "52", "53", "54", "55", ""});
constexpr auto kIndProc = PorOrdinal<TIndicadorProcesso>({"0", "1", "2", "3", "4", "9"});
// With the empty code first, ordinal 0 stands for no code; in lists that end with the empty code,
// ordinal 0 is a real one.
constexpr auto kECFModRef = PorOrdinal<TECFModRef>({"", "2B", "2C", "2D"});
constexpr auto kISSQNcSitTrib = PorOrdinal<TISSQNcSitTrib>({"", "N", "R", "S", "I"});
// Gaps in the codes leave no gaps in the ordinals: "05" is 4 and "10" is 5, "22" is 17 and "90" is
// 18. There is no empty entry, so an absent code has no value of its own in this list.
constexpr auto kTPag = PorOrdinal<TFormaPagamento>({"01", "02", "03", "04", "05", "10", "11", "12", "13", "14", "15",
                                                    "16", "17", "18", "19", "20", "21", "22", "90", "91", "99"});
// "01" to "27" take ordinals 0 to 26, and "99" follows directly at 27.
constexpr auto kTBand =
    PorOrdinal<TBandeiraCartao>({"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12", "13", "14",
                                 "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "99"});
constexpr auto kTpViaTransp =
    PorOrdinal<TTipoViaTransp>({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"});
constexpr auto kTpIntermedio = PorOrdinal<TTipoIntermedio>({"1", "2", "3"});
constexpr auto kIndISSRet = PorOrdinal<TindISSRet>({"1", "2"});
constexpr auto kIndISS = PorOrdinal<TindISS>({"1", "2", "3", "4", "5", "6", "7"});
// "9" stands before "8", at ordinals 5 and 6, and there is no "4" or "7". The order follows the
// values, not the codes.
constexpr auto kTpAutor = PorOrdinal<TTipoAutor>({"1", "2", "3", "5", "6", "9", "8"});
constexpr auto kIndOp = PorOrdinal<TIndOperacao>({"1", "2", "3"});
// The empty code moves the others up by one: "0" is ordinal 1 and "1" is ordinal 2. Testing the
// value against zero asks whether a code is absent, not whether it is "0".
constexpr auto kIndSomaPISST = PorOrdinal<TIndSomaPISST>({"", "0", "1"});
constexpr auto kIndSomaCOFINSST = PorOrdinal<TIndSomaCOFINSST>({"", "0", "1"});
// "0" closes the list at ordinal 3, so the zero value pairs with "1".
constexpr auto kTpOp = PorOrdinal<TTipoOperacao>({"1", "2", "3", "0"});
constexpr auto kCondVeic = PorOrdinal<TCondicaoVeiculo>({"1", "2", "3"});
constexpr auto kTpArma = PorOrdinal<TTipoArma>({"0", "1"});
constexpr auto kIndEscala = PorOrdinal<TIndEscala>({"S", "N", ""});
constexpr auto kAutorizacao = PorOrdinal<TAutorizacao>({"0", "1"});
constexpr auto kTpAto = PorOrdinal<TtpAto>({"", "08", "10", "12", "14", "15"});
constexpr auto kIndImport = PorOrdinal<TindImport>({"0", "1"});
constexpr auto kMotRedAdRem = PorOrdinal<TmotRedAdRem>({"1", "9"});
constexpr auto kTpMotivo = PorOrdinal<TtpMotivo>({"1", "2", "3", "4"});
constexpr auto kTpGuia = PorOrdinal<TtpGuia>({"", "1", "2", "3", "4", "5", "6", "7"});
// The empty entry at ordinal 0 makes number and ordinal agree, "01" being 1 and "08" being 8. A
// new code that skips a number would end that.
constexpr auto kTpNFDebito = PorOrdinal<TtpNFDebito>({"", "01", "02", "03", "04", "05", "06", "07", "08"});
constexpr auto kTpNFCredito = PorOrdinal<TtpNFCredito>({"", "01", "02", "03", "04", "05", "06"});
constexpr auto kCSTIS = PorOrdinal<TCSTIS>({"", "000"});
// Here the empty entry has the opposite effect, because the codes start at "0": that is ordinal 1,
// and "4" is ordinal 5.
constexpr auto kTpCredPresIBSZFM = PorOrdinal<TTpCredPresIBSZFM>({"", "0", "1", "2", "3", "4"});

constexpr auto kOrig = PorOrdinal<TOrigemMercadoria>({"0", "1", "2", "3", "4", "5", "6", "7", "8", ""});
// The empty code first: a missing or unknown CST reads as cstVazio. The ICMSPart/ICMSST values come
// before the plain ones so a shared code reads back as the plain value (the later match wins); the
// reader of the document picks the group values by the group's name.
constexpr Lista<TCSTIcms, 21> kCSTICMS{
    {"",   "10", "90", "41", "60", "20", "00", "02", "10", "15", "20",
     "30", "40", "41", "50", "51", "53", "60", "61", "70", "90"},
    {cstVazio, cstPart10, cstPart90, cstRep41, cstRep60, cstPart20, cst00, cst02, cst10, cst15, cst20,
     cst30,    cst40,     cst41,     cst50,    cst51,    cst53,     cst60, cst61, cst70, cst90}};
// The codes run in steps, the ordinals do not: "103" is 3, "201" is 4, "300" is 7 and "900" is 10.
constexpr auto kCSOSN =
    PorOrdinal<TCSOSNIcms>({"", "101", "102", "103", "201", "202", "203", "300", "400", "500", "900"});
// Each jump in the codes closes up: "09" is ordinal 8 and "49" is 9, "56" is 16 and "60" is 17,
// "75" is 30 and "98" is 31. The empty code ends the list at 33.
constexpr auto kCSTPIS = PorOrdinal<TCSTPis>({"01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51",
                                              "52", "53", "54", "55", "56", "60", "61", "62", "63", "64", "65", "66",
                                              "67", "70", "71", "72", "73", "74", "75", "98", "99", ""});
// The same codes in the same order as kCSTPIS, but paired with a separate enumeration. A code
// added to one list does not reach the other.
constexpr auto kCSTCOFINS = PorOrdinal<TCSTCofins>(
    {"01", "02", "03", "04", "05", "06", "07", "08", "09", "49", "50", "51", "52", "53", "54", "55", "56",
     "60", "61", "62", "63", "64", "65", "66", "67", "70", "71", "72", "73", "74", "75", "98", "99", ""});
constexpr auto kTpIntegra = PorOrdinal<TtpIntegra>({"", "1", "2"});
constexpr auto kIndIEDest = PorOrdinal<TindIEDest>({"1", "2", "9"});
constexpr auto kRegTribISSQN = PorOrdinal<TRegTribISSQN>({"0", "1", "2", "3", "4", "5", "6"});
constexpr auto kIndIncentivo = PorOrdinal<TindIncentivo>({"1", "2"});
// "1" comes before "0", at ordinals 1 and 2, unlike kIndSomaPISST, where "0" comes first.
constexpr auto kIndicadorEx = PorOrdinal<TIndicadorEx>({"", "1", "0"});
constexpr auto kSituacaoDFe = PorOrdinal<TSituacaoDFe>({"1", "2", "3", "4"});
constexpr auto kModal = PorOrdinal<TModal>({"01", "02", "03", "04", "05", "06"});

}  // namespace

// Defines both directions of a conversion from one list, so writing and reading cannot drift
// apart. The reader hands the caller's `ok` on to StrToEnumerado. Each use expands to two complete
// function definitions and so needs no semicolon after it.
#define SELONOTA_PAR_LISTA(Tipo, ToStr, StrTo, L)                                           \
    std::string ToStr(Tipo v) { return EnumeradoToStr<Tipo>(v, (L).codigos, (L).valores); } \
    Tipo StrTo(bool& ok, std::string_view s) { return StrToEnumerado<Tipo>(ok, s, (L).codigos, (L).valores); }

// The type, the two function names and the list are matched by hand in each use: here IndpagToStr
// and StrToIndpag both work on kIndPag. A new enumeration needs its list above and one such line.
SELONOTA_PAR_LISTA(TIndicadorPagamento, IndpagToStr, StrToIndpag, kIndPag)
SELONOTA_PAR_LISTA(TDeterminacaoBaseIcms, modBCToStr, StrTomodBC, kModBC)
SELONOTA_PAR_LISTA(TDeterminacaoBaseIcmsST, modBCSTToStr, StrTomodBCST, kModBCST)
SELONOTA_PAR_LISTA(TMotivoDesoneracaoICMS, motDesICMSToStr, StrTomotDesICMS, kMotDesICMS)
SELONOTA_PAR_LISTA(TCstIpi, CSTIPIToStr, StrToCSTIPI, kCSTIPI)
SELONOTA_PAR_LISTA(TIndicadorProcesso, indProcToStr, StrToindProc, kIndProc)
SELONOTA_PAR_LISTA(TECFModRef, ECFModRefToStr, StrToECFModRef, kECFModRef)
SELONOTA_PAR_LISTA(TISSQNcSitTrib, ISSQNcSitTribToStr, StrToISSQNcSitTrib, kISSQNcSitTrib)
SELONOTA_PAR_LISTA(TFormaPagamento, FormaPagamentoToStr, StrToFormaPagamento, kTPag)
SELONOTA_PAR_LISTA(TBandeiraCartao, BandeiraCartaoToStr, StrToBandeiraCartao, kTBand)
SELONOTA_PAR_LISTA(TTipoViaTransp, TipoViaTranspToStr, StrToTipoViaTransp, kTpViaTransp)
SELONOTA_PAR_LISTA(TTipoIntermedio, TipoIntermedioToStr, StrToTipoIntermedio, kTpIntermedio)
SELONOTA_PAR_LISTA(TindISSRet, indISSRetToStr, StrToindISSRet, kIndISSRet)
SELONOTA_PAR_LISTA(TindISS, indISSToStr, StrToindISS, kIndISS)
SELONOTA_PAR_LISTA(TTipoAutor, TipoAutorToStr, StrToTipoAutor, kTpAutor)
SELONOTA_PAR_LISTA(TIndOperacao, IndOperacaoToStr, StrToIndOperacao, kIndOp)
SELONOTA_PAR_LISTA(TIndSomaPISST, indSomaPISSTToStr, StrToindSomaPISST, kIndSomaPISST)
SELONOTA_PAR_LISTA(TIndSomaCOFINSST, indSomaCOFINSSTToStr, StrToindSomaCOFINSST, kIndSomaCOFINSST)
SELONOTA_PAR_LISTA(TTipoOperacao, tpOPToStr, StrTotpOP, kTpOp)
SELONOTA_PAR_LISTA(TCondicaoVeiculo, condVeicToStr, StrTocondVeic, kCondVeic)
SELONOTA_PAR_LISTA(TTipoArma, tpArmaToStr, StrTotpArma, kTpArma)
SELONOTA_PAR_LISTA(TIndEscala, indEscalaToStr, StrToindEscala, kIndEscala)
SELONOTA_PAR_LISTA(TAutorizacao, AutorizacaoToStr, StrToAutorizacao, kAutorizacao)
SELONOTA_PAR_LISTA(TtpAto, tpAtoToStr, StrTotpAto, kTpAto)
SELONOTA_PAR_LISTA(TindImport, indImportToStr, StrToindImport, kIndImport)
SELONOTA_PAR_LISTA(TmotRedAdRem, motRedAdRemToStr, StrTomotRedAdRem, kMotRedAdRem)
SELONOTA_PAR_LISTA(TtpMotivo, tpMotivoToStr, StrTotpMotivo, kTpMotivo)
SELONOTA_PAR_LISTA(TtpGuia, tpGuiaToStr, StrTotpGuia, kTpGuia)
SELONOTA_PAR_LISTA(TtpNFDebito, tpNFDebitoToStr, StrTotpNFDebito, kTpNFDebito)
SELONOTA_PAR_LISTA(TtpNFCredito, tpNFCreditoToStr, StrTotpNFCredito, kTpNFCredito)
SELONOTA_PAR_LISTA(TCSTIS, CSTISToStr, StrToCSTIS, kCSTIS)
SELONOTA_PAR_LISTA(TTpCredPresIBSZFM, TpCredPresIBSZFMToStr, StrToTpCredPresIBSZFM, kTpCredPresIBSZFM)

SELONOTA_PAR_LISTA(TOrigemMercadoria, OrigToStr, StrToOrig, kOrig)
SELONOTA_PAR_LISTA(TCSTIcms, CSTICMSToStr, StrToCSTICMS, kCSTICMS)
SELONOTA_PAR_LISTA(TCSOSNIcms, CSOSNIcmsToStr, StrToCSOSNIcms, kCSOSN)
SELONOTA_PAR_LISTA(TCSTPis, CSTPISToStr, StrToCSTPIS, kCSTPIS)
SELONOTA_PAR_LISTA(TCSTCofins, CSTCOFINSToStr, StrToCSTCOFINS, kCSTCOFINS)
SELONOTA_PAR_LISTA(TtpIntegra, tpIntegraToStr, StrTotpIntegra, kTpIntegra)
SELONOTA_PAR_LISTA(TindIEDest, indIEDestToStr, StrToindIEDest, kIndIEDest)
SELONOTA_PAR_LISTA(TRegTribISSQN, RegTribISSQNToStr, StrToRegTribISSQN, kRegTribISSQN)
SELONOTA_PAR_LISTA(TindIncentivo, indIncentivoToStr, StrToindIncentivo, kIndIncentivo)
SELONOTA_PAR_LISTA(TIndicadorEx, TIndicadorExToStr, StrToTIndicadorEx, kIndicadorEx)
SELONOTA_PAR_LISTA(TSituacaoDFe, SituacaoDFeToStr, StrToSituacaoDFe, kSituacaoDFe)
SELONOTA_PAR_LISTA(TModal, ModalToStr, StrToModal, kModal)

#undef SELONOTA_PAR_LISTA

}  // namespace selonota
