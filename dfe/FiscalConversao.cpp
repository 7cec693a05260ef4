/*
 * Translates enumeration values to and from layout codes, version numbers, state codes, schema
 * names and service names, all driven by constant tables. One macro generates the pairs that
 * search a code list and report through ok, another the functions that index an array by ordinal
 * and raise on unknown text. Versions, states, schemas and events have hand-written functions,
 * because they need ranges, parallel arrays or a restricted search. Many tables depend on the
 * declaration order of the enumerations, so reordering an enumeration means reordering its table.
 * Nothing here changes after it is built.
 */
#include "dfe/FiscalConversao.h"

#include <cmath>
#include <stdexcept>

#include "dfe/FiscalConversaoListas.h"
#include "xml/FiscalExceptions.h"

namespace selonota {

namespace detail {

// Called by both list templates before they search, because they walk the codes and index the
// values by the same position; a shorter value list would be read past its end. It signals a
// mistake in the lists, not in the text being converted.
void ListasDeTamanhoDiferente() {
    throw std::invalid_argument("EnumeradoToStr/StrToEnumerado: listas de tamanhos diferentes");
}

}  // namespace detail

namespace {

using listas::PorOrdinal;

// PorOrdinal tables name no values: the position alone ties a code to its enumerator. The code
// need not equal the ordinal; here ordinal 0 is "1" and ordinal 1 is "2".
constexpr auto kTpAmb = PorOrdinal<TFiscalTipoAmbiente>({"1", "2"});
constexpr auto kTpEmis = PorOrdinal<TFiscalTipoEmissao>({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
constexpr auto kModeloDF = PorOrdinal<TModeloDF>({"55", "65"});
// Matched as text, not as a number: "4.0" does not match "4.00", so StrToVersaoDF returns the
// first version with ok false.
constexpr auto kVersaoDF = PorOrdinal<TVersaoDF>({"2.00", "3.00", "3.10", "4.00"});
constexpr auto kVersaoQrCode = PorOrdinal<TVersaoQrCode>({"0", "1", "2", "3"});
constexpr auto kTpImp = PorOrdinal<TFiscalTipoImpressao>({"0", "1", "2", "3", "4", "5", "6"});
constexpr auto kTpNF = PorOrdinal<TTipoNFe>({"0", "1"});
constexpr auto kProcEmi = PorOrdinal<TFiscalProcessoEmissao>({"0", "1", "2", "3", "4"});
constexpr auto kFinNFe = PorOrdinal<TFinalidadeNFe>({"1", "2", "3", "4", "5", "6"});
constexpr auto kIdDest = PorOrdinal<TDestinoOperacao>({"1", "2", "3"});
constexpr auto kIndFinal = PorOrdinal<TConsumidorFinal>({"0", "1"});
// The codes jump from "5" to "9", so ordinal 6 is written "9". Computing the code from the ordinal
// would give a wrong one.
constexpr auto kIndPres = PorOrdinal<TPresencaComprador>({"0", "1", "2", "3", "4", "5", "9"});
// The empty first entry makes absent text a valid reading with ok true. Unknown text returns that
// same first value but with ok false.
constexpr auto kIndIntermed = PorOrdinal<TindIntermed>({"", "0", "1"});
// The empty code comes first so that an absent CRT reads as the normal regime and the normal
// regime is still written as "3" (the later match wins).
constexpr listas::Lista<TCRT, 5> kCRT{
    {"", "1", "2", "3", "4"}, {crtRegimeNormal, crtSimplesNacional, crtSimplesExcessoReceita, crtRegimeNormal, crtMEI}};
constexpr auto kModFrete = PorOrdinal<TModalidadeFrete>({"0", "1", "2", "3", "4", "9"});
// Values are spelled out, so this pair does not depend on the enumeration's order. Being first,
// itNaoSomaTotalNFe is also the fallback for unknown text.
constexpr listas::Lista<TIndicadorTotal, 2> kIndTot{{"0", "1"}, {itNaoSomaTotalNFe, itSomaTotalNFe}};

// Service names of the first 17 layouts; the URL layouts have none.
constexpr listas::Lista<TLayOut, 17> kServicos{
    {"NfeRecepcao", "NfeRetRecepcao", "NfeCancelamento", "NfeInutilizacao", "NfeConsultaProtocolo", "NfeStatusServico",
     "NfeConsultaCadastro", "RecepcaoEvento", "RecepcaoEvento", "RecepcaoEvento", "NfeConsultaDest", "NfeDownloadNF",
     "NfeAutorizacao", "NfeRetAutorizacao", "AdministrarCSCNFCe", "NFeDistribuicaoDFe", "EventoEPEC"},
    {LayNfeRecepcao, LayNfeRetRecepcao, LayNfeCancelamento, LayNfeInutilizacao, LayNfeConsulta, LayNfeStatusServico,
     LayNfeCadastro, LayNFeCCe, LayNFeEvento, LayNFeEventoAN, LayNFeConsNFeDest, LayNFeDownloadNFe, LayNfeAutorizacao,
     LayNfeRetAutorizacao, LayAdministrarCSCNFCe, LayDistDFeInt, LayNFCeEPEC}};

// Used in both directions: SchemaDFeNome indexes it by ordinal and StrToSchemaDFe casts the found
// index back. The order must therefore follow TSchemaDFe exactly.
constexpr std::array<std::string_view, 46> kNomesSchema{"schErro",
                                                        "schNfe",
                                                        "schcancNFe",
                                                        "schInutNFe",
                                                        "schconsSitNFe",
                                                        "schconsStatServ",
                                                        "schconsCad",
                                                        "schenvEvento",
                                                        "schconsNFeDest",
                                                        "schdownloadNFe",
                                                        "schretEnviNFe",
                                                        "schadmCscNFCe",
                                                        "schdistDFeInt",
                                                        "scheventoEPEC",
                                                        "schconsReciNFe",
                                                        "schenviNFe",
                                                        "schenvCCe",
                                                        "schenvEPEC",
                                                        "schenvConfRecebto",
                                                        "schCancNFeSubst",
                                                        "schManifDestConfirmacao",
                                                        "schManifDestCiencia",
                                                        "schManifDestDesconhecimento",
                                                        "schManifDestOperNaoRealizada",
                                                        "schPedProrrogacao",
                                                        "schCanPedProrrogacao",
                                                        "schCompEntrega",
                                                        "schCancCompEntrega",
                                                        "schAtorInteressadoNFe",
                                                        "schInsucessoEntregaNFe",
                                                        "schCancInsucessoEntregaNFe",
                                                        "schEConf",
                                                        "schCancEConf",
                                                        "schprocNFe",
                                                        "schprocInutNFe",
                                                        "schprocEventoNFe",
                                                        "schretConsReciNFe",
                                                        "schretConsSitNFe",
                                                        "schretConsStatServ",
                                                        "schretInutNFe",
                                                        "schleiauteNFe",
                                                        "schleiauteConsSitNFe",
                                                        "schleiauteConsStatServ",
                                                        "schleiauteInutNFe",
                                                        "schtiposBasico",
                                                        "schDFeTiposBasicos"};
// Catches a name added or dropped without its enumerator, but not two names swapped.
static_assert(kNomesSchema.size() == static_cast<std::size_t>(schDFeTiposBasicos) + 1);

// Event codes by ordinal (teNaoMapeado has none).
constexpr std::array<std::string_view, kQtdTiposEvento> kCodigosEvento{
    "",
    // NF-e / NFC-e
    "110110", "110111", "110112", "110140", "110130", "110131", "110150", "110192", "110193", "110750", "110751",
    "111500", "111501", "111502", "111503", "210200", "210210", "210220", "210240", "411500", "411501", "411502",
    "411503", "610500", "610501", "610510", "610550", "610552", "610600", "610601", "610610", "610611", "610614",
    "610615", "790700", "990900", "990910", "110001", "112110", "112120", "112130", "112140", "211110", "211120",
    "211124", "211128", "211130", "211140", "211150", "212110", "212120",
    // CT-e
    "110113", "110160", "110170", "110180", "110181", "110190", "110191", "610110", "610111", "310610", "310611",
    "240130", "240131", "240140", "240150", "240160", "240170", "510630", "240180", "240181", "240182", "240184",
    // MDF-e
    "110112", "110114", "110115", "110116", "110117", "110118", "310620", "510620", "310112", "240171",
    // BP-e
    "110115", "110116", "110117", "110111",
    // CT-e, MDF-e, NF3-e, NFCom, DC-e, GTV-e
    "110111", "110111", "110111", "110111", "110111", "110111"};
static_assert(static_cast<std::size_t>(teCancGTVe) + 1 == kQtdTiposEvento);
// Ordinals 1 to 51 are the NF-e events and this one, 52, is the first of another document. The
// boundary matters because codes repeat across documents: "110111" stands in the NF-e, BP-e and
// final groups.
constexpr std::size_t kPrimeiroEventoNaoNFe = teEPECCTe;
// A std::array given too few initializers fills the rest with empty views. A non-empty last entry
// thus proves that no code was left out; too many would not compile.
static_assert(!kCodigosEvento.back().empty());
// Adding an NF-e event shifts the boundary, so this number has to be raised along with the new
// code and enumerator.
static_assert(kPrimeiroEventoNaoNFe - 1 == 51);  // the NF-e event codes

}  // namespace

// ---- Road of the consultation -------------------------------------------------------------------

#define SELONOTA_PAR_LISTA(Tipo, ToStr, StrTo, L)                                           \
    std::string ToStr(Tipo v) { return EnumeradoToStr<Tipo>(v, (L).codigos, (L).valores); } \
    Tipo StrTo(bool& ok, std::string_view s) { return StrToEnumerado<Tipo>(ok, s, (L).codigos, (L).valores); }

// Each line defines a writer and a reader over one table. StrToModeloDF(ok, "65") finds index 1
// and returns the second model; "57" finds nothing and returns the first, which is a real model,
// so callers must test ok before using the result. Tipo is given explicitly because the reader's
// parameters do not let the template deduce it.
SELONOTA_PAR_LISTA(TFiscalTipoAmbiente, TpAmbToStr, StrToTpAmb, kTpAmb)
SELONOTA_PAR_LISTA(TFiscalTipoEmissao, TpEmisToStr, StrToTpEmis, kTpEmis)
SELONOTA_PAR_LISTA(TModeloDF, ModeloDFToStr, StrToModeloDF, kModeloDF)
SELONOTA_PAR_LISTA(TVersaoDF, VersaoDFToStr, StrToVersaoDF, kVersaoDF)
SELONOTA_PAR_LISTA(TVersaoQrCode, VersaoQrCodeToStr, StrToVersaoQrCode, kVersaoQrCode)
SELONOTA_PAR_LISTA(TFiscalTipoImpressao, TpImpToStr, StrToTpImp, kTpImp)
SELONOTA_PAR_LISTA(TTipoNFe, tpNFToStr, StrTotpNF, kTpNF)
SELONOTA_PAR_LISTA(TFiscalProcessoEmissao, procEmiToStr, StrToprocEmi, kProcEmi)
SELONOTA_PAR_LISTA(TFinalidadeNFe, FinNFeToStr, StrToFinNFe, kFinNFe)
SELONOTA_PAR_LISTA(TDestinoOperacao, DestinoOperacaoToStr, StrToDestinoOperacao, kIdDest)
SELONOTA_PAR_LISTA(TConsumidorFinal, ConsumidorFinalToStr, StrToConsumidorFinal, kIndFinal)
SELONOTA_PAR_LISTA(TPresencaComprador, PresencaCompradorToStr, StrToPresencaComprador, kIndPres)
SELONOTA_PAR_LISTA(TindIntermed, IndIntermedToStr, StrToIndIntermed, kIndIntermed)
SELONOTA_PAR_LISTA(TCRT, CRTToStr, StrToCRT, kCRT)
SELONOTA_PAR_LISTA(TModalidadeFrete, modFreteToStr, StrTomodFrete, kModFrete)
SELONOTA_PAR_LISTA(TIndicadorTotal, indTotToStr, StrToindTot, kIndTot)

#undef SELONOTA_PAR_LISTA

// ---- Arrays -----------------------------------------------------------------------------------------

namespace {

// An ordinal outside the array yields an empty string instead of a bad read. A negative value
// becomes a huge size_t in the cast and fails the same bound test.
template <typename T, std::size_t N>
std::string EntradaDoArray(const std::array<std::string_view, N>& arr, T v) {
    const auto i = static_cast<std::size_t>(v);
    return i < N ? std::string(arr[i]) : std::string();
}

// Compares exactly, letter case included, and stops at the first match, while the list pairs
// ignore case and keep the last. On failure v is left untouched, so a caller's default survives.
template <typename T, std::size_t N>
bool TryArray(const std::array<std::string_view, N>& arr, std::string_view s, T& v) {
    for (std::size_t i = 0; i < N; ++i) {
        if (arr[i] == s) {
            v = static_cast<T>(i);
            return true;
        }
    }
    return false;
}

// tipo is the enumeration's name as written in the macro line: StrTotpOperGov("9") raises "Valor
// string inválido para TtpOperGov: 9".
template <typename T, std::size_t N>
T StrToArray(const std::array<std::string_view, N>& arr, std::string_view s, const char* tipo) {
    T v{};
    if (!TryArray(arr, s, v))
        throw EFiscalException(std::string("Valor string inválido para ") + tipo + ": " + std::string(s));
    return v;
}

}  // namespace

#define SELONOTA_ARRAY(Tipo, ToStr, TryStrTo, StrTo, Arr)                                           \
    std::string ToStr(Tipo v) { return EntradaDoArray(Arr, v); }                                    \
    /* NOLINTNEXTLINE(bugprone-macro-parentheses): Tipo names a type, it cannot be parenthesised */ \
    bool TryStrTo(std::string_view s, Tipo& v) { return TryArray(Arr, s, v); }                      \
    Tipo StrTo(std::string_view s) { return StrToArray<Tipo>(Arr, s, #Tipo); }

// Each line defines a writer, a reader that returns false and a reader that raises. Empty text is
// an error for most of these tables, but StrTocCredPres("") succeeds with ordinal 0, whose entry
// is empty.
SELONOTA_ARRAY(TFiscalTipoAmbiente, TipoAmbienteToStr, TryStrToTipoAmbiente, StrToTipoAmbiente,
               TFiscalTipoAmbienteArrayStrings)
SELONOTA_ARRAY(TtpEnteGov, tpEnteGovToStr, TryStrTotpEnteGov, StrTotpEnteGov, TtpEnteGovArrayStrings)
SELONOTA_ARRAY(TtpOperGov, tpOperGovToStr, TryStrTotpOperGov, StrTotpOperGov, TtpOperGovArrayStrings)
SELONOTA_ARRAY(TCSTIBSCBS, CSTIBSCBSToStr, TryStrToCSTIBSCBS, StrToCSTIBSCBS, TCSTIBSCBSArrayStrings)
SELONOTA_ARRAY(TcCredPres, cCredPresToStr, TryStrTocCredPres, StrTocCredPres, TcCredPresArrayStrings)
SELONOTA_ARRAY(TIndAceitacao, indAceitacaoToStr, TryStrToindAceitacao, StrToindAceitacao, TIndAceitacaoArrayStrings)

#undef SELONOTA_ARRAY

std::string TipoImpressaoToStr(TFiscalTipoImpressao v) { return EntradaDoArray(TFiscalTipoImpressaoArrayStrings, v); }
std::string ProcessoEmissaoToStr(TFiscalProcessoEmissao v) {
    return EntradaDoArray(TFiscalProcessoEmissaoArrayStrings, v);
}
// The array puts "1" before "0", so ordinal 1 is written "1" and ordinal 2 is written "0".
std::string IndicadorExToStr(TIndicadorEx v) { return EntradaDoArray(TIndicadorExArrayStrings, v); }
std::string TipoNFToStr(TTipoNFe v) { return EntradaDoArray(TTipoNFeArrayStrings, v); }
std::string OrigemMercadoriaToStr(TOrigemMercadoria v) { return EntradaDoArray(TOrigemMercadoriaArrayStrings, v); }
// Codes repeat in this array: ordinals 2 and 15 both give "10". The text alone cannot be turned
// back into one ordinal.
std::string CSTICMSArrayToStr(TCSTIcms v) { return EntradaDoArray(TCSTIcmsArrayStrings, v); }
std::string CSOSNArrayToStr(TCSOSNIcms v) { return EntradaDoArray(TCSOSNIcmsArrayStrings, v); }
std::string CSTPISArrayToStr(TCSTPis v) { return EntradaDoArray(TCSTPisArrayStrings, v); }
std::string CSTCOFINSArrayToStr(TCSTCofins v) { return EntradaDoArray(TCSTCofinsArrayStrings, v); }
std::string TipoIntegraToStr(TtpIntegra v) { return EntradaDoArray(TtpIntegraArrayStrings, v); }
std::string IndIEDestArrayToStr(TindIEDest v) { return EntradaDoArray(TindIEDestArrayStrings, v); }
std::string RegTribISSQNArrayToStr(TRegTribISSQN v) { return EntradaDoArray(TRegTribISSQNArrayStrings, v); }
std::string IndIncentivoArrayToStr(TindIncentivo v) { return EntradaDoArray(TindIncentivoArrayStrings, v); }

// ---- Models, versions, states -----------------------------------------------------------------------

std::string ModeloDFToPrefixo(TModeloDF modelo) { return modelo == moNFCe ? "NFCe" : "NFe"; }

double VersaoDFToDbl(TVersaoDF versao) {
    switch (versao) {
        case ve200:
            return 2.0;
        case ve300:
            return 3.0;
        case ve310:
            return 3.1;
        case ve400:
            return 4.0;
    }
    // Reached only by a value outside the enumeration. DblToVersaoDF would read this 0.0 as ve200
    // with ok true.
    return 0.0;
}

// The limits rise, so each test needs only its upper bound. VersaoDFToDbl's results map back
// exactly, since 3.1 is the same double in both; a float 3.1f widens to slightly less and gives
// ve300. ok does not prove a known version: 1.0 gives ve200 with ok true.
TVersaoDF DblToVersaoDF(bool& ok, double versao) {
    ok = true;
    if (versao < 3.0) return ve200;
    if (versao < 3.1) return ve300;
    if (versao < 4.0) return ve310;
    if (versao >= 4.0) return ve400;
    ok = false;  // NaN compares with nothing
    return ve310;
}

double VersaoQrCodeToDbl(TVersaoQrCode versao) {
    switch (versao) {
        case veqr000:
            return 0.0;
        case veqr100:
            return 1.0;
        case veqr200:
            return 2.0;
        case veqr300:
            return 3.0;
    }
    // Same result as veqr000, so 0.0 does not tell a caller whether the value was valid.
    return 0.0;
}

// The two state arrays are parallel and not sorted by code, hence the linear search: 35 is found
// at index 24, where DFeUF holds "SP".
std::string CUFtoUF(int codigo) {
    for (std::size_t i = 0; i < DFeUFCodigo.size(); ++i)
        if (DFeUFCodigo[i] == codigo) return std::string(DFeUF[i]);
    return {};
}

// "SP" gives 35 but "sp" gives -1. Passing that -1 to CUFtoUF gives an empty string.
int UFtoCUF(std::string_view uf) {
    for (std::size_t i = 0; i < DFeUF.size(); ++i)
        if (DFeUF[i] == uf) return DFeUFCodigo[i];
    return -1;
}

// ---- Schemas, events, services ----------------------------------------------------------------------

std::string SchemaDFeNome(TSchemaDFe schema) {
    const auto i = static_cast<std::size_t>(schema);
    return i < kNomesSchema.size() ? std::string(kNomesSchema[i]) : std::string();
}

std::string SchemaNFeToStr(TSchemaNFe schema) {
    std::string nome = SchemaDFeNome(schema);
    // An out-of-range schema has an empty name, and substr(3) on it would throw std::out_of_range;
    // the length test returns empty instead. schconsSitNFe becomes "consSitNFe".
    return nome.size() > 3 ? nome.substr(3) : std::string();
}

// "consSitNFe_v4.00" is cut to "consSitNFe", becomes "schconsSitNFe" and matches index 4. Without
// an underscore find returns npos, and substr keeps the whole text.
TSchemaDFe StrToSchemaDFe(std::string_view texto) {
    std::string nome(texto.substr(0, texto.find('_')));
    if (nome.rfind("sch", 0) != 0) nome = "sch" + nome;
    for (std::size_t i = 0; i < kNomesSchema.size(); ++i)
        if (SameTextNoCase(kNomesSchema[i], nome)) return static_cast<TSchemaDFe>(i);
    // The message shows the name after cutting and prefixing, not the caller's text. Empty text
    // ends here too, as "sch".
    throw EFiscalException("\"" + nome + "\" não é um valor TSchemaDFe válido.");
}

// Covers the events of every document in the table, so different events can give the same code:
// teCancGTVe is written "110111", as is the NF-e event at ordinal 2.
std::string TpEventoToStr(TFiscalTipoEvento evento) {
    const auto i = static_cast<std::size_t>(evento);
    return i < kCodigosEvento.size() ? std::string(kCodigosEvento[i]) : std::string();
}

// Searches the NF-e codes only. With the whole table, "110111" would resolve to teCancGTVe,
// because the last match wins; here it gives ordinal 2. The static list is built once, on the
// first call, and that initialization is thread-safe.
TFiscalTipoEvento StrToTpEventoNFe(bool& ok, std::string_view texto) {
    // The NF-e events with their codes; a code that is none of them is teNaoMapeado, which heads
    // the list as its fallback but has no code of its own.
    static const auto lista = [] {
        listas::Lista<TFiscalTipoEvento, kPrimeiroEventoNaoNFe - 1> l{};
        // Starts at 1 to leave out teNaoMapeado's empty code, so empty text matches nothing. List
        // position i - 1 holds ordinal i.
        for (std::size_t i = 1; i < kPrimeiroEventoNaoNFe; ++i) {
            l.codigos[i - 1] = kCodigosEvento[i];
            l.valores[i - 1] = static_cast<TFiscalTipoEvento>(i);
        }
        return l;
    }();
    const TFiscalTipoEvento e = StrToEnumerado<TFiscalTipoEvento>(ok, texto, lista.codigos, lista.valores);
    // On no match StrToEnumerado returns the first listed event, "110110", which is a real one; it
    // must not leak out as the answer.
    return ok ? e : teNaoMapeado;
}

std::string LayOutToServico(TLayOut layout) {
    return EnumeradoToStr<TLayOut>(layout, kServicos.codigos, kServicos.valores);
}

// Three layouts share "RecepcaoEvento", and the last match wins, so that name always reads as
// LayNFeEventoAN. LayNFeCCe and LayNFeEvento do not survive a round trip through LayOutToServico.
TLayOut ServicoToLayOut(bool& ok, std::string_view servico) {
    return StrToEnumerado<TLayOut>(ok, servico, kServicos.codigos, kServicos.valores);
}

// Several layouts share a schema, so the mapping cannot be reversed. The three event layouts all
// give schenvEvento, whatever the event type.
TSchemaNFe LayOutToSchema(TLayOut layout) {
    switch (layout) {
        case LayNfeRecepcao:
        case LayNfeAutorizacao:
            return schNfe;
        case LayNfeRetRecepcao:
            return schconsReciNFe;
        case LayNfeCancelamento:
            return schcancNFe;
        case LayNfeInutilizacao:
            return schInutNFe;
        case LayNfeConsulta:
            return schconsSitNFe;
        case LayNfeStatusServico:
            return schconsStatServ;
        case LayNfeCadastro:
            return schconsCad;
        case LayNFeCCe:
        case LayNFeEvento:
        case LayNFeEventoAN:
            return schenvEvento;
        case LayNFeConsNFeDest:
            return schconsNFeDest;
        case LayNFeDownloadNFe:
            return schdownloadNFe;
        case LayNfeRetAutorizacao:
            return schretEnviNFe;
        case LayAdministrarCSCNFCe:
            return schadmCscNFCe;
        case LayDistDFeInt:
            return schdistDFeInt;
        case LayNFCeEPEC:
            return scheventoEPEC;
        // These layouts have no schema. schErro still has a name, so SchemaNFeToStr turns it into
        // "Erro", not into an empty string.
        case LayNFeURLQRCode:
        case LayURLConsultaNFe:
        case LayURLConsultaNFCe:
            return schErro;
    }
    return schErro;
}

}  // namespace selonota
