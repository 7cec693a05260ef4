/*
 * Checks the conversions between the fiscal enumerations and their text codes, numbers, file names
 * and service names, in both directions. Two families of readers behave differently: the list-pair
 * readers ignore letter case, report through an ok flag and return a fallback value, while the
 * array readers compare exactly and raise, or in their Try form return false. Shared helpers walk
 * a type's ordinals from 0 through writer and reader, so order and count of the enumerators matter
 * to them. The remaining tests pin what such a walk cannot show: fallbacks, shared codes, version
 * boundaries and exact error messages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "dfe/FiscalConversao.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

using namespace selonota;

namespace {

// Every value of a list-pair enumeration: the writer's code read back gives the value again.
// `mesmoCodigo` lists values whose code belongs to another value (they read back as that one);
// `semCodigo` lists values written as the empty text.
template <typename T>
struct CasoLista {
    const char* nome;
    // Writer and reader are held as std::function, so one helper serves all types; the writer
    // takes the enumeration by value and the reader reports success through its bool.
    std::function<std::string(T)> toStr;
    std::function<T(bool&, std::string_view)> strTo;
    // How many ordinals to walk, counted from 0. A value added to the enumeration without raising
    // this number goes unchecked.
    int quantidade;
    // Each pair is a value followed by the one its code reads back as, for example cstPart10 and
    // cst10, which both write "10". Empty for types whose codes are all distinct.
    std::vector<std::pair<T, T>> mesmoCodigo{};
};

// Writes each ordinal, reads the code back and compares, then tries one stored value and one text
// that belong to no entry. It uses EXPECT checks throughout, so one bad ordinal does not hide the
// others.
template <typename T>
void ConfereIdaEVolta(const CasoLista<T>& c) {
    // Adds the type's label to each failure below, which would otherwise name just an ordinal and
    // a code.
    SCOPED_TRACE(c.nome);
    std::set<std::string> vistos;
    for (int i = 0; i < c.quantidade; ++i) {
        const T v = static_cast<T>(i);
        const std::string code = c.toStr(v);
        T esperado = v;
        for (auto [de, para] : c.mesmoCodigo)
            if (de == v) esperado = para;
        bool ok = false;
        const T lido = c.strTo(ok, code);
        EXPECT_TRUE(ok) << "ordinal " << i << " code '" << code << "'";
        EXPECT_EQ(lido, esperado) << "ordinal " << i << " code '" << code << "'";
        // Only values that own their code enter the set. A value listed in mesmoCodigo repeats a
        // code on purpose and would be reported as a duplicate. An empty code is held to the same
        // rule: one value may use it, two may not.
        if (esperado == v) {
            EXPECT_TRUE(vistos.insert(code).second) << "code repeated: '" << code << "'";
        }
    }
    // Out of range stored bytes write as no code, and junk reads as not ok.
    EXPECT_EQ(c.toStr(static_cast<T>(250)), "");
    // Starts as true, so the check proves that the reader clears the flag and does not merely
    // leave it alone.
    bool ok = true;
    c.strTo(ok, "#junk#");
    EXPECT_FALSE(ok);
}

}  // namespace

TEST(EnumeradoGenerico, LastMatchWinsAndFirstPositionIsTheFallback) {
    // cinza stays out of the lists below, to have a value without a code.
    enum Cor : std::uint8_t { azul, verde, roxo, cinza };
    // Both arrays are read by position: "x" is verde, "A" is azul, "b" is verde, "a" is roxo. That
    // gives one value with two codes and two codes that differ only in letter case.
    const std::array<std::string_view, 4> codes{"x", "A", "b", "a"};
    const std::array<Cor, 4> values{verde, azul, verde, roxo};

    EXPECT_EQ(EnumeradoToStr<Cor>(verde, codes, values), "b");  // the later of its two positions
    EXPECT_EQ(EnumeradoToStr<Cor>(cinza, codes, values), "");   // not listed

    bool ok = false;
    EXPECT_EQ(StrToEnumerado<Cor>(ok, "a", codes, values), roxo);  // "A" and "a" both match; last wins
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToEnumerado<Cor>(ok, "B", codes, values), verde);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToEnumerado<Cor>(ok, "z", codes, values), verde);  // first position, not ordinal 0
    EXPECT_FALSE(ok);

    // Lists written in place.
    EXPECT_EQ(EnumeradoToStr<Cor>(roxo, {"1", "2"}, {azul, roxo}), "2");
    // roxo stands first in the list although azul has ordinal 0, so the fallback depends on how a
    // list is ordered. Reordering a list changes what unknown text reads as.
    EXPECT_EQ(StrToEnumerado<Cor>(ok, "3", {"1", "2"}, {roxo, azul}), roxo);
    EXPECT_FALSE(ok);

    const std::array<Cor, 3> curta{azul, verde, roxo};
    // Four codes against three values raises even though azul is present in both lists: the
    // lengths must agree before a search result counts.
    EXPECT_THROW(EnumeradoToStr<Cor>(azul, codes, curta), std::invalid_argument);
}

TEST(ConversaoLista, AmbienteEModelo) {
    bool ok = false;
    EXPECT_EQ(StrToTpAmb(ok, "2"), taHomologacao);
    EXPECT_TRUE(ok);
    // The fallback for unknown text is production, a real value, so a caller that skips ok would
    // take "3" for the live environment.
    EXPECT_EQ(StrToTpAmb(ok, "3"), taProducao);
    EXPECT_FALSE(ok);
    // Set back to true so that the empty text has to clear it.
    ok = true;
    EXPECT_EQ(StrToTpAmb(ok, ""), taProducao);
    EXPECT_FALSE(ok);

    EXPECT_EQ(StrToModeloDF(ok, "65"), moNFCe);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToModeloDF(ok, "55"), moNFe);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToModeloDF(ok, "56"), moNFe);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ModeloDFToPrefixo(moNFe), "NFe");
    EXPECT_EQ(ModeloDFToPrefixo(moNFCe), "NFCe");
    // Unlike the code writers, which give empty text for a value out of range, the prefix falls
    // back to "NFe".
    EXPECT_EQ(ModeloDFToPrefixo(static_cast<TModeloDF>(9)), "NFe");
}

TEST(ConversaoLista, CrtTieBreaks) {
    EXPECT_EQ(CRTToStr(crtRegimeNormal), "3");  // the later "3" beats the empty code
    EXPECT_EQ(CRTToStr(crtMEI), "4");
    bool ok = false;
    // The empty text is a listed code, so it reads as the normal regime with ok true. The unknown
    // "7" below gives the same value with ok false, and the flag alone tells the two apart.
    EXPECT_EQ(StrToCRT(ok, ""), crtRegimeNormal);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToCRT(ok, "1"), crtSimplesNacional);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToCRT(ok, "7"), crtRegimeNormal);
    EXPECT_FALSE(ok);
}

TEST(ConversaoLista, IndicadorTotalUnknownReadsAsNaoSoma) {
    bool ok = true;
    // "x" returns the same value as a genuine "0"; only ok shows that nothing was recognised.
    EXPECT_EQ(StrToindTot(ok, "x"), itNaoSomaTotalNFe);
    EXPECT_FALSE(ok);
    EXPECT_EQ(StrToindTot(ok, "1"), itSomaTotalNFe);
    EXPECT_TRUE(ok);
    EXPECT_EQ(indTotToStr(itNaoSomaTotalNFe), "0");
}

TEST(ConversaoLista, LetterCaseIsIgnoredAndEmptyCodesAreValues) {
    bool ok = false;
    EXPECT_EQ(StrToECFModRef(ok, "2c"), ECFModRef2C);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToindEscala(ok, "s"), ieRelevante);
    EXPECT_TRUE(ok);
    // Empty text is a valid code for this type, so success must not be judged by whether the text
    // is empty.
    EXPECT_EQ(StrToIndIntermed(ok, ""), iiSemOperacao);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToCSTICMS(ok, "99"), cstVazio);
    EXPECT_FALSE(ok);
    EXPECT_EQ(TIndicadorExToStr(tieSim), "1");
    EXPECT_EQ(TIndicadorExToStr(tieNao), "0");
    // "None" has no uniform spelling: the tax regime writes "0" while the card brand writes
    // nothing. Each type's own writer has to be used.
    EXPECT_EQ(RegTribISSQNToStr(RTISSNenhum), "0");
    EXPECT_EQ(BandeiraCartaoToStr(bcNenhuma), "");
}

TEST(ConversaoLista, IcmsGroupValuesShareTheirCodes) {
    EXPECT_EQ(CSTICMSToStr(cstPart10), "10");
    EXPECT_EQ(CSTICMSToStr(cstPart90), "90");
    EXPECT_EQ(CSTICMSToStr(cstRep41), "41");
    EXPECT_EQ(CSTICMSToStr(cstRep60), "60");
    bool ok = false;
    // Writing loses the difference between a plain value and its Part or Rep sibling. The reader
    // answers with the plain one, so the code alone cannot bring cstPart90 or cstRep60 back.
    EXPECT_EQ(StrToCSTICMS(ok, "90"), cst90);
    EXPECT_EQ(StrToCSTICMS(ok, "60"), cst60);
}

TEST(ConversaoLista, EveryValueRoundTrips) {
    // In each row the label is for failure messages and the number is the count of enumerators. It
    // must be raised together with the enumeration and its lists.
    ConfereIdaEVolta<TFiscalTipoAmbiente>({"tpAmb", TpAmbToStr, StrToTpAmb, 2});
    ConfereIdaEVolta<TFiscalTipoEmissao>({"tpEmis", TpEmisToStr, StrToTpEmis, 9});
    ConfereIdaEVolta<TModeloDF>({"mod", ModeloDFToStr, StrToModeloDF, 2});
    ConfereIdaEVolta<TVersaoDF>({"versao", VersaoDFToStr, StrToVersaoDF, 4});
    ConfereIdaEVolta<TVersaoQrCode>({"qr", VersaoQrCodeToStr, StrToVersaoQrCode, 4});
    ConfereIdaEVolta<TFiscalTipoImpressao>({"tpImp", TpImpToStr, StrToTpImp, 7});
    ConfereIdaEVolta<TTipoNFe>({"tpNF", tpNFToStr, StrTotpNF, 2});
    ConfereIdaEVolta<TFiscalProcessoEmissao>({"procEmi", procEmiToStr, StrToprocEmi, 5});
    ConfereIdaEVolta<TFinalidadeNFe>({"finNFe", FinNFeToStr, StrToFinNFe, 6});
    ConfereIdaEVolta<TDestinoOperacao>({"idDest", DestinoOperacaoToStr, StrToDestinoOperacao, 3});
    ConfereIdaEVolta<TConsumidorFinal>({"indFinal", ConsumidorFinalToStr, StrToConsumidorFinal, 2});
    ConfereIdaEVolta<TPresencaComprador>({"indPres", PresencaCompradorToStr, StrToPresencaComprador, 7});
    // One of the three values, iiSemOperacao, writes the empty text, and the reader must still
    // accept it with ok true.
    ConfereIdaEVolta<TindIntermed>({"indIntermed", IndIntermedToStr, StrToIndIntermed, 3});
    ConfereIdaEVolta<TCRT>({"CRT", CRTToStr, StrToCRT, 4});
    ConfereIdaEVolta<TModalidadeFrete>({"modFrete", modFreteToStr, StrTomodFrete, 6});
    ConfereIdaEVolta<TIndicadorTotal>({"indTot", indTotToStr, StrToindTot, 2});

    ConfereIdaEVolta<TIndicadorPagamento>({"indPag", IndpagToStr, StrToIndpag, 4});
    ConfereIdaEVolta<TDeterminacaoBaseIcms>({"modBC", modBCToStr, StrTomodBC, 5});
    ConfereIdaEVolta<TDeterminacaoBaseIcmsST>({"modBCST", modBCSTToStr, StrTomodBCST, 8});
    ConfereIdaEVolta<TMotivoDesoneracaoICMS>({"motDesICMS", motDesICMSToStr, StrTomotDesICMS, 15});
    ConfereIdaEVolta<TCstIpi>({"CST IPI", CSTIPIToStr, StrToCSTIPI, 15});
    ConfereIdaEVolta<TIndicadorProcesso>({"indProc", indProcToStr, StrToindProc, 6});
    ConfereIdaEVolta<TECFModRef>({"ECF mod", ECFModRefToStr, StrToECFModRef, 4});
    ConfereIdaEVolta<TISSQNcSitTrib>({"cSitTrib", ISSQNcSitTribToStr, StrToISSQNcSitTrib, 5});
    ConfereIdaEVolta<TFormaPagamento>({"tPag", FormaPagamentoToStr, StrToFormaPagamento, 21});
    ConfereIdaEVolta<TBandeiraCartao>({"tBand", BandeiraCartaoToStr, StrToBandeiraCartao, 28});
    ConfereIdaEVolta<TTipoViaTransp>({"tpViaTransp", TipoViaTranspToStr, StrToTipoViaTransp, 13});
    ConfereIdaEVolta<TTipoIntermedio>({"tpIntermedio", TipoIntermedioToStr, StrToTipoIntermedio, 3});
    ConfereIdaEVolta<TindISSRet>({"indISSRet", indISSRetToStr, StrToindISSRet, 2});
    ConfereIdaEVolta<TindISS>({"indISS", indISSToStr, StrToindISS, 7});
    ConfereIdaEVolta<TTipoAutor>({"tpAutor", TipoAutorToStr, StrToTipoAutor, 7});
    ConfereIdaEVolta<TIndOperacao>({"indOp", IndOperacaoToStr, StrToIndOperacao, 3});
    ConfereIdaEVolta<TIndSomaPISST>({"indSomaPISST", indSomaPISSTToStr, StrToindSomaPISST, 3});
    ConfereIdaEVolta<TIndSomaCOFINSST>({"indSomaCOFINSST", indSomaCOFINSSTToStr, StrToindSomaCOFINSST, 3});
    ConfereIdaEVolta<TTipoOperacao>({"tpOp", tpOPToStr, StrTotpOP, 4});
    ConfereIdaEVolta<TCondicaoVeiculo>({"condVeic", condVeicToStr, StrTocondVeic, 3});
    ConfereIdaEVolta<TTipoArma>({"tpArma", tpArmaToStr, StrTotpArma, 2});
    ConfereIdaEVolta<TIndEscala>({"indEscala", indEscalaToStr, StrToindEscala, 3});
    ConfereIdaEVolta<TAutorizacao>({"tpAutorizacao", AutorizacaoToStr, StrToAutorizacao, 2});
    ConfereIdaEVolta<TtpAto>({"tpAto", tpAtoToStr, StrTotpAto, 6});
    ConfereIdaEVolta<TindImport>({"indImport", indImportToStr, StrToindImport, 2});
    ConfereIdaEVolta<TmotRedAdRem>({"motRedAdRem", motRedAdRemToStr, StrTomotRedAdRem, 2});
    ConfereIdaEVolta<TtpMotivo>({"tpMotivo", tpMotivoToStr, StrTotpMotivo, 4});
    ConfereIdaEVolta<TtpGuia>({"tpGuia", tpGuiaToStr, StrTotpGuia, 8});
    ConfereIdaEVolta<TtpNFDebito>({"tpNFDebito", tpNFDebitoToStr, StrTotpNFDebito, 9});
    ConfereIdaEVolta<TtpNFCredito>({"tpNFCredito", tpNFCreditoToStr, StrTotpNFCredito, 7});
    ConfereIdaEVolta<TCSTIS>({"CSTIS", CSTISToStr, StrToCSTIS, 2});
    ConfereIdaEVolta<TTpCredPresIBSZFM>({"tpCredPresIBSZFM", TpCredPresIBSZFMToStr, StrToTpCredPresIBSZFM, 6});

    ConfereIdaEVolta<TOrigemMercadoria>({"orig", OrigToStr, StrToOrig, 10});
    // The one row with shared codes: 20 values but 16 distinct codes, since four values read back
    // as their plain counterpart.
    ConfereIdaEVolta<TCSTIcms>({"CST ICMS",
                                CSTICMSToStr,
                                StrToCSTICMS,
                                20,
                                {{cstPart10, cst10}, {cstPart90, cst90}, {cstRep41, cst41}, {cstRep60, cst60}}});
    ConfereIdaEVolta<TCSOSNIcms>({"CSOSN", CSOSNIcmsToStr, StrToCSOSNIcms, 11});
    ConfereIdaEVolta<TCSTPis>({"CST PIS", CSTPISToStr, StrToCSTPIS, 34});
    ConfereIdaEVolta<TCSTCofins>({"CST COFINS", CSTCOFINSToStr, StrToCSTCOFINS, 34});
    ConfereIdaEVolta<TtpIntegra>({"tpIntegra", tpIntegraToStr, StrTotpIntegra, 3});
    ConfereIdaEVolta<TindIEDest>({"indIEDest", indIEDestToStr, StrToindIEDest, 3});
    ConfereIdaEVolta<TRegTribISSQN>({"cRegTrib", RegTribISSQNToStr, StrToRegTribISSQN, 7});
    ConfereIdaEVolta<TindIncentivo>({"indIncentivo", indIncentivoToStr, StrToindIncentivo, 2});
    ConfereIdaEVolta<TIndicadorEx>({"TIndicadorEx", TIndicadorExToStr, StrToTIndicadorEx, 3});
    ConfereIdaEVolta<TSituacaoDFe>({"cSit", SituacaoDFeToStr, StrToSituacaoDFe, 4});
    ConfereIdaEVolta<TModal>({"modal", ModalToStr, StrToModal, 6});
}

TEST(ConversaoArray, ReadersAreExactAndRaiseWithTheTypeName) {
    EXPECT_EQ(TipoAmbienteToStr(taHomologacao), "2");
    EXPECT_EQ(StrToTipoAmbiente("1"), taProducao);
    try {
        StrToTipoAmbiente("3");
        FAIL() << "no exception";
    } catch (const EFiscalException& e) {
        // The message carries the type name and the rejected text, and is compared whole, so
        // rewording it breaks this test.
        EXPECT_STREQ(e.what(), "Valor string inválido para TFiscalTipoAmbiente: 3");
    }

    // Starts as iaAceito, which is not what a reset to the "0" entry would give, so an overwritten
    // target would be noticed.
    TIndAceitacao ia = iaAceito;
    EXPECT_FALSE(TryStrToindAceitacao("2", ia));
    EXPECT_EQ(ia, iaAceito);  // left alone
    EXPECT_TRUE(TryStrToindAceitacao("0", ia));
    EXPECT_EQ(ia, iaNaoAceito);

    TCSTIBSCBS cst = cst000;
    // cst already holds cst000, so here the returned false is what proves that "00" was not padded
    // to "000".
    EXPECT_FALSE(TryStrToCSTIBSCBS("00", cst));  // no padding or trimming
    EXPECT_FALSE(TryStrToCSTIBSCBS(" 620", cst));
    EXPECT_TRUE(TryStrToCSTIBSCBS("620", cst));
    EXPECT_EQ(cst, cst620);

    // Pairs a type name with a call that must fail; the lambda delays the call until the try block
    // below.
    struct Caso {
        const char* tipo;
        std::function<void()> ler;
    };
    for (const Caso& c : std::vector<Caso>{{"TtpEnteGov", [] { StrTotpEnteGov("7"); }},
                                           {"TtpOperGov", [] { StrTotpOperGov("0"); }},
                                           {"TCSTIBSCBS", [] { StrToCSTIBSCBS("999"); }},
                                           {"TcCredPres", [] { StrTocCredPres("1"); }},
                                           {"TIndAceitacao", [] { StrToindAceitacao("sim"); }}}) {
        try {
            c.ler();
            // ADD_FAILURE records the miss and lets the loop go on to the next type, where FAIL
            // would leave the test.
            ADD_FAILURE() << c.tipo << ": no exception";
        } catch (const EFiscalException& e) {
            // Searching backwards from position 0 can match only at the very start, so the result
            // is 0 exactly when the message begins with this prefix. The rejected text after it is
            // left open.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Valor string inválido para ") + c.tipo + ": ", 0), 0u)
                << e.what();
        }
    }
}

TEST(ConversaoArray, EveryEntryReadsBackToItsOrdinal) {
    // The lambda is generic, so one body serves arrays of different lengths and types.
    auto confere = [](auto arr, auto toStr, auto strTo) {
        for (std::size_t i = 0; i < arr.size(); ++i) {
            using T = decltype(strTo(std::string_view{}));
            // An entry's position in the array is its enumerator's ordinal. An enumerator inserted
            // in the middle without its string would shift all later codes, and the comparison of
            // toStr with arr[i] guards that link.
            const T v = static_cast<T>(i);
            EXPECT_EQ(toStr(v), arr[i]);
            // This also fails if an array repeats a code, because the reader can return just one
            // of the two ordinals.
            EXPECT_EQ(strTo(toStr(v)), v) << arr[i];
        }
    };
    confere(TFiscalTipoAmbienteArrayStrings, TipoAmbienteToStr, StrToTipoAmbiente);
    confere(TtpEnteGovArrayStrings, tpEnteGovToStr, StrTotpEnteGov);
    confere(TtpOperGovArrayStrings, tpOperGovToStr, StrTotpOperGov);
    confere(TCSTIBSCBSArrayStrings, CSTIBSCBSToStr, StrToCSTIBSCBS);
    confere(TcCredPresArrayStrings, cCredPresToStr, StrTocCredPres);
    confere(TIndAceitacaoArrayStrings, indAceitacaoToStr, StrToindAceitacao);
}

TEST(ConversaoArray, ArrayWritersAgreeWithTheListPairs) {
    // T is deduced from both function pointers, so the two writers must take the same enumeration
    // or the call does not compile. Array and list writers for a type must give the same text, and
    // this catches a change made to one of them alone.
    auto mesmo = []<typename T>(int n, std::string (*a)(T), std::string (*b)(T)) {
        for (int i = 0; i < n; ++i) EXPECT_EQ(a(static_cast<T>(i)), b(static_cast<T>(i))) << "ordinal " << i;
    };
    mesmo(7, TipoImpressaoToStr, TpImpToStr);
    mesmo(5, ProcessoEmissaoToStr, procEmiToStr);
    mesmo(3, IndicadorExToStr, TIndicadorExToStr);
    mesmo(2, TipoNFToStr, tpNFToStr);
    mesmo(10, OrigemMercadoriaToStr, OrigToStr);
    // Only writers are compared, so the values that share a code need no exceptions here.
    mesmo(20, CSTICMSArrayToStr, CSTICMSToStr);
    mesmo(11, CSOSNArrayToStr, CSOSNIcmsToStr);
    mesmo(34, CSTPISArrayToStr, CSTPISToStr);
    mesmo(34, CSTCOFINSArrayToStr, CSTCOFINSToStr);
    mesmo(3, TipoIntegraToStr, tpIntegraToStr);
    mesmo(3, IndIEDestArrayToStr, indIEDestToStr);
    mesmo(7, RegTribISSQNArrayToStr, RegTribISSQNToStr);
    mesmo(2, IndIncentivoArrayToStr, indIncentivoToStr);
    mesmo(2, TipoAmbienteToStr, TpAmbToStr);
}

TEST(Versoes, NumbersAndBoundaries) {
    struct Caso {
        double n;
        TVersaoDF v;
    };
    // The cases sit on both sides of each boundary: below 3 is 2.00, from 3 to under 3.1 is 3.00,
    // from 3.1 to under 4 is 3.10, and from 4 up is 4.00. Numbers beyond either end, such as -1
    // and 10, take the nearest version and still count as ok.
    for (const Caso& c : {Caso{1, ve200}, Caso{2, ve200}, Caso{2.99, ve200}, Caso{3, ve300}, Caso{3.0999, ve300},
                          Caso{3.1, ve310}, Caso{3.99, ve310}, Caso{4, ve400}, Caso{10, ve400}, Caso{-1, ve200}}) {
        bool ok = false;
        EXPECT_EQ(DblToVersaoDF(ok, c.n), c.v) << c.n;
        EXPECT_TRUE(ok);
    }
    bool ok = true;
    // NaN is neither below nor above any boundary, and it is the one input here that clears ok.
    // The value returned with it is a fallback, not a reading.
    EXPECT_EQ(DblToVersaoDF(ok, std::numeric_limits<double>::quiet_NaN()), ve310);
    EXPECT_FALSE(ok);

    for (TVersaoDF v : {ve200, ve300, ve310, ve400}) {
        // Each version's own number must land on its side of the boundary; 3.1 read as just under
        // the limit would come back as ve300.
        EXPECT_EQ(DblToVersaoDF(ok, VersaoDFToDbl(v)), v);
        EXPECT_TRUE(ok);
    }
    EXPECT_DOUBLE_EQ(VersaoDFToDbl(ve310), 3.1);
    EXPECT_DOUBLE_EQ(VersaoQrCodeToDbl(veqr000), 0);
    EXPECT_DOUBLE_EQ(VersaoQrCodeToDbl(veqr300), 3);
}

TEST(Estados, TableAndLookups) {
    EXPECT_EQ(CUFtoUF(35), "SP");
    EXPECT_EQ(CUFtoUF(12), "AC");
    EXPECT_EQ(CUFtoUF(17), "TO");
    // An unknown number gives empty text and, further down, an unknown abbreviation gives -1;
    // neither raises.
    EXPECT_EQ(CUFtoUF(99), "");
    EXPECT_EQ(CUFtoUF(0), "");
    // The two tables are parallel, so position 24 has to hold SP in one and 35 in the other.
    EXPECT_EQ(DFeUF[24], "SP");
    EXPECT_EQ(DFeUFCodigo[24], 35);
    EXPECT_EQ(UFtoCUF("MG"), 31);
    EXPECT_EQ(UFtoCUF("mg"), -1);  // abbreviations compare exactly
    EXPECT_EQ(UFtoCUF("EX"), -1);
    // Sets drop repeats, so a size of 27, the 26 states and the Federal District, proves that no
    // code or abbreviation occurs twice.
    std::set<int> codigos(DFeUFCodigo.begin(), DFeUFCodigo.end());
    std::set<std::string_view> siglas(DFeUF.begin(), DFeUF.end());
    EXPECT_EQ(codigos.size(), 27u);
    EXPECT_EQ(siglas.size(), 27u);
    for (std::size_t i = 0; i < DFeUF.size(); ++i) EXPECT_EQ(CUFtoUF(DFeUFCodigo[i]), DFeUF[i]);
}

TEST(Servicos, LayoutsServicesAndSchemas) {
    EXPECT_EQ(LayOutToServico(LayNfeConsulta), "NfeConsultaProtocolo");
    EXPECT_EQ(LayOutToServico(LayDistDFeInt), "NFeDistribuicaoDFe");
    EXPECT_EQ(LayOutToServico(LayNFCeEPEC), "EventoEPEC");
    // These three layouts stand for web addresses, not service calls, so they have no service name
    // and their schema is the error value.
    for (TLayOut l : {LayNFeURLQRCode, LayURLConsultaNFe, LayURLConsultaNFCe}) {
        EXPECT_EQ(LayOutToServico(l), "");
        EXPECT_EQ(LayOutToSchema(l), schErro);
    }
    bool ok = false;
    // The reader can answer with one layout per name, and for this one it is LayNFeEventoAN.
    // LayNFeCCe and LayNFeEvento do not read back as themselves and are skipped in the loop below.
    EXPECT_EQ(ServicoToLayOut(ok, "RecepcaoEvento"), LayNFeEventoAN);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ServicoToLayOut(ok, "nfeconsultaprotocolo"), LayNfeConsulta);
    EXPECT_TRUE(ok);
    // A version digit at the end is not stripped: the name counts as unknown and falls back to
    // LayNfeRecepcao with ok false.
    EXPECT_EQ(ServicoToLayOut(ok, "NfeConsultaProtocolo4"), LayNfeRecepcao);
    EXPECT_FALSE(ok);
    // Every other layout with a service reads back as itself.
    for (int i = 0; i < 17; ++i) {
        const auto l = static_cast<TLayOut>(i);
        if (l == LayNFeCCe || l == LayNFeEvento) continue;
        EXPECT_EQ(ServicoToLayOut(ok, LayOutToServico(l)), l) << i;
    }

    // The full chain: the service name gives LayNfeConsulta, that gives schconsSitNFe, and its
    // text drops the "sch" prefix.
    EXPECT_EQ(SchemaNFeToStr(LayOutToSchema(ServicoToLayOut(ok, "NfeConsultaProtocolo"))), "consSitNFe");
    EXPECT_EQ(LayOutToSchema(LayNfeAutorizacao), schNfe);
    EXPECT_EQ(LayOutToSchema(LayNfeRecepcao), schNfe);
    EXPECT_EQ(LayOutToSchema(LayNFeCCe), schenvEvento);
    EXPECT_EQ(LayOutToSchema(LayNfeRetAutorizacao), schretEnviNFe);
    EXPECT_EQ(SchemaNFeToStr(schconsStatServ), "consStatServ");
}

TEST(Servicos, SchemaNamesFromFileNames) {
    // The name is cut at the underscore, leaving "consSitNFe", and gets the "sch" prefix before
    // the lookup. The next call shows that a name already carrying the prefix does not get it
    // twice.
    EXPECT_EQ(StrToSchemaDFe("consSitNFe_v4.00.xsd"), schconsSitNFe);
    EXPECT_EQ(StrToSchemaDFe("schenvEvento"), schenvEvento);
    EXPECT_EQ(StrToSchemaDFe("nfe_v4.00.xsd"), schNfe);  // letter case ignored
    EXPECT_EQ(StrToSchemaDFe("inutNFe_v4.00.xsd"), schInutNFe);
    try {
        StrToSchemaDFe("xmldsig-core-schema_v1.01.xsd");
        FAIL() << "no exception";
    } catch (const EFiscalException& e) {
        // The message quotes the name after cutting and prefixing, not the file name passed in.
        EXPECT_STREQ(e.what(), "\"schxmldsig-core-schema\" não é um valor TSchemaDFe válido.");
    }
    EXPECT_THROW(StrToSchemaDFe(""), EFiscalException);

    // Every NF-e schema file shipped, but the signature's own, has a value.
    int vistos = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(SELONOTA_SOURCE_DIR) + "/resources/Schemas/NFe")) {
        const std::string nome = e.path().filename().string();
        // Other file types are passed over, as are the xmldsig files, which the reader rejects as
        // shown above.
        if (e.path().extension() != ".xsd" || nome.rfind("xmldsig", 0) == 0) continue;
        ++vistos;
        EXPECT_NO_THROW(StrToSchemaDFe(nome)) << nome;
        const std::string stem = nome.substr(0, nome.find('_'));
        // Going back from value to name must give the file's own stem, which rules out a wrong but
        // valid schema. Letter case is ignored because files such as "nfe" differ from the value's
        // name in case.
        EXPECT_TRUE(SameTextNoCase(SchemaNFeToStr(StrToSchemaDFe(nome)), stem)) << nome;
    }
    // Without a minimum the loop would also pass on a folder holding no schema files.
    EXPECT_GT(vistos, 15);
}

TEST(Eventos, CodesAndTheNFeReader) {
    EXPECT_EQ(TpEventoToStr(teCCe), "110110");
    EXPECT_EQ(TpEventoToStr(teCancelamento), "110111");
    EXPECT_EQ(TpEventoToStr(teCancSubst), "110112");
    EXPECT_EQ(TpEventoToStr(teManifDestCiencia), "210210");
    EXPECT_EQ(TpEventoToStr(teEncerramento), "110112");  // MDF-e shares the code
    EXPECT_EQ(TpEventoToStr(teNaoMapeado), "");

    bool ok = false;
    // teCancSubst and teEncerramento both write "110112"; the NF-e reader has to settle on the
    // NF-e event.
    EXPECT_EQ(StrToTpEventoNFe(ok, "110112"), teCancSubst);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToTpEventoNFe(ok, "110111"), teCancelamento);
    EXPECT_TRUE(ok);
    EXPECT_EQ(StrToTpEventoNFe(ok, "110113"), teNaoMapeado);  // a CT-e code
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(StrToTpEventoNFe(ok, ""), teNaoMapeado);
    EXPECT_FALSE(ok);

    // 94 values, each with a code; 51 of them NF-e codes that read back as themselves.
    int nfe = 0;
    // Starts at 1 because teNaoMapeado has no code and would fail the six-character check.
    for (std::size_t i = 1; i < kQtdTiposEvento; ++i) {
        const auto e = static_cast<TFiscalTipoEvento>(i);
        const std::string code = TpEventoToStr(e);
        EXPECT_EQ(code.size(), 6u) << i;
        // Codes of other documents read as teNaoMapeado, and a shared one reads as its NF-e owner,
        // so neither equals e. teEncerramento, for instance, comes back as teCancSubst and is not
        // counted.
        if (StrToTpEventoNFe(ok, code) == e) ++nfe;
    }
    EXPECT_EQ(nfe, 51);
    // The count itself is one past the last ordinal, so it must write as no code.
    EXPECT_EQ(TpEventoToStr(static_cast<TFiscalTipoEvento>(kQtdTiposEvento)), "");
}
