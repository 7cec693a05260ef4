/*
 * Exercises the in-memory NF-e document: the values a new one starts with, how its collections
 * hold items, and what copying does. The collections hand out references through New and Add, so
 * the tests check that growth leaves earlier references usable. Copying must reach nested
 * collections and tax groups, which is why DocumentoPreenchido fills several levels before the
 * Assign test compares, changes and destroys the copies' source. The signature group and the fuel
 * description of vehicles are checked on their own.
 */
#include <gtest/gtest.h>

#include <memory>

#include "nfe/FiscalNFeClass.h"

using namespace selonota;

TEST(NFeModel, DefaultsOfANewDocument) {
    TNFe nfe;
    // Versao is 0 rather than a usable layout version, so a new document needs one set or read
    // before it is written.
    EXPECT_EQ(nfe.infNFe.Versao, 0.0);
    EXPECT_TRUE(nfe.infNFe.ID.empty());
    EXPECT_EQ(nfe.Emit.enderEmit.cPais, 1058);
    EXPECT_EQ(nfe.Emit.enderEmit.xPais, "BRASIL");
    EXPECT_EQ(nfe.Dest.EnderDest.cPais, 1058);
    EXPECT_EQ(nfe.Dest.EnderDest.xPais, "BRASIL");
    EXPECT_EQ(nfe.Emit.CRT, crtRegimeNormal);
    EXPECT_EQ(nfe.Ide.cNF, 0);
    // An unset date is told by IsEmpty, not by comparing it with a particular moment.
    EXPECT_TRUE(nfe.Ide.dEmi.IsEmpty());
    EXPECT_EQ(nfe.pag.vTroco, Currency{});
    EXPECT_EQ(nfe.agropecuario.guiaTransito.tpGuia, tgNenhum);

    EXPECT_EQ(nfe.Det.Count(), 0u);
    EXPECT_EQ(nfe.pag.Count(), 0u);
    EXPECT_EQ(nfe.autXML.Count(), 0u);
    EXPECT_EQ(nfe.Ide.NFref.Count(), 0u);
    EXPECT_EQ(nfe.Ide.gPagAntecipado.Count(), 0u);
    EXPECT_EQ(nfe.Cobr.Dup.Count(), 0u);
    EXPECT_EQ(nfe.Transp.Vol.Count(), 0u);
    EXPECT_EQ(nfe.InfAdic.obsCont.Count(), 0u);
    EXPECT_EQ(nfe.cana.fordia.Count(), 0u);
    EXPECT_EQ(nfe.agropecuario.defensivo.Count(), 0u);

    // Defaults of groups created later inside collections.
    TDetCollectionItem& det = nfe.Det.New();
    EXPECT_EQ(det.Prod.indEscala, ieNenhum);
    EXPECT_EQ(det.Imposto.ICMS.indDeduzDeson, tieNenhum);
    EXPECT_EQ(det.Imposto.ICMS.CSOSN, csosnVazio);
    TpagCollectionItem& pag = nfe.pag.New();
    EXPECT_EQ(pag.indPag, ipNenhum);
    // The brand is compared as a number because its default, 255, is the stored value being
    // checked.
    EXPECT_EQ(static_cast<int>(pag.tBand), 255);
}

TEST(NFeModel, CollectionsKeepItemsInOrderAndReferencesStable) {
    TNFe nfe;
    TDetCollectionItem& primeiro = nfe.Det.New();
    TDetCollectionItem& segundo = nfe.Det.Add();
    // With contiguous storage this growth would relocate the items, and the two references taken
    // above would then point at freed memory.
    for (int i = 0; i < 100; ++i) nfe.Det.New();  // must not move the earlier items
    primeiro.Prod.cProd = "A";
    segundo.Prod.cProd = "B";
    EXPECT_EQ(nfe.Det.Count(), 102u);
    EXPECT_EQ(nfe.Det.Items(0).Prod.cProd, "A");
    EXPECT_EQ(nfe.Det[1].Prod.cProd, "B");
    // The collection holds 102 items, so 101 is the last valid index and 102 must throw.
    EXPECT_THROW(nfe.Det.Items(102), std::out_of_range);

    // Later items move down one place, so B goes from index 1 to 0. The reference primeiro names a
    // removed item from here on.
    nfe.Det.Delete(0);
    EXPECT_EQ(nfe.Det[0].Prod.cProd, "B");
    nfe.Det.Clear();
    EXPECT_EQ(nfe.Det.Count(), 0u);
}

namespace {

// A document with something in every nested collection the deep copy has to duplicate.
std::unique_ptr<TNFe> DocumentoPreenchido() {
    auto nfe = std::make_unique<TNFe>();
    nfe->infNFe.ID = "NFe35230511222333000181550010000001231123456791";
    nfe->infNFe.Versao = 4.0;
    nfe->Ide.nNF = 123;
    nfe->Ide.NFref.New().refNFe = "35230511222333000181550010000001001000000010";
    nfe->Ide.gCompraGov.refDFeAnt.New().refDFeAnt = "ant";
    nfe->Emit.CNPJCPF = "11222333000181";
    auto& det = nfe->Det.New();
    det.nItem = 1;
    det.Prod.cProd = "P1";
    // Raw amounts count ten-thousandths, so 12345678 is 1234.5678.
    det.Prod.qCom = Currency::FromRaw(12345678);
    det.Prod.vUnCom = 1.2345678901;
    // Collections inside collections: the item holds an import declaration, which holds an
    // addition. A copy that stopped at the first level would still share the number 7.
    det.Prod.DI.New().adi.New().nAdicao = 7;
    det.Prod.Rastro.New().nLote = "L1";
    det.Prod.comb.origComb.New().pOrig = Currency::FromInt(100);
    det.Imposto.ICMS.CST = cstPart90;
    det.Imposto.ICMS.vBC = Currency::FromInt(100);
    det.Imposto.IBSCBS.tpGrupo = gibIBSCBS;
    det.Imposto.IBSCBS.gIBSCBS.gIBSUF.gDif.pDif = 10.5;
    auto& vol = nfe->Transp.Vol.New();
    vol.Lacres.New().nLacre = "LAC1";
    nfe->Cobr.Dup.New().vDup = Currency::FromInt(50);
    nfe->pag.New().vPag = Currency::FromInt(50);
    nfe->pag.vTroco = Currency::FromInt(1);
    nfe->autXML.New().CNPJCPF = "12345678909";
    nfe->InfAdic.procRef.New().nProc = "proc";
    nfe->cana.fordia.New().dia = 3;
    nfe->agropecuario.defensivo.New().nReceituario = "R1";
    nfe->signature.DigestValue = "digest";
    nfe->procNFe.nProt = "135230000000001";
    return nfe;
}

}  // namespace

TEST(NFeModel, AssignIsADeepCopy) {
    // Held by pointer so that the test can destroy the source later while its copies live on.
    auto origem = DocumentoPreenchido();
    // The yardstick for the comparisons below. It is made by the copy constructor, so construction
    // and Assign are checked against each other.
    const TNFe referencia = *origem;

    TNFe copia;
    copia.Det.New().Prod.cProd = "old";  // assigning replaces, it does not append
    copia.Assign(*origem);
    EXPECT_EQ(copia, referencia);
    EXPECT_EQ(copia.Det.Count(), 1u);

    // Changing the copy's items and tax groups leaves the original alone.
    copia.Det[0].Prod.cProd = "changed";
    copia.Det[0].Imposto.ICMS.vBC = Currency::FromInt(1);
    copia.Det[0].Imposto.IBSCBS.gIBSCBS.gIBSUF.gDif.pDif = 0;
    copia.Det[0].Prod.DI[0].adi[0].nAdicao = 0;
    copia.Transp.Vol[0].Lacres.New();
    copia.pag.vTroco = Currency{};
    copia.Ide.NFref.Clear();
    // One comparison of the whole document covers the changes above, including the added seal and
    // the cleared references; the two checks after it name particular values.
    EXPECT_EQ(*origem, referencia);
    EXPECT_EQ(origem->Det[0].Imposto.ICMS.vBC, Currency::FromInt(100));
    EXPECT_EQ(origem->Det[0].Prod.DI[0].adi[0].nAdicao, 7);

    // Destroying the source leaves the copy intact.
    TNFe segunda;
    segunda.Assign(*origem);
    // If a copy still pointed into the source, the reads below would touch freed memory.
    origem.reset();
    EXPECT_EQ(segunda, referencia);
    EXPECT_EQ(segunda.Transp.Vol[0].Lacres[0].nLacre, "LAC1");
    EXPECT_EQ(segunda.Det[0].Prod.comb.origComb[0].pOrig, Currency::FromInt(100));

    // Group-level Assign and collection setters copy too.
    TDetCollection itens;
    itens.New().Prod.cProd = "X";
    segunda.SetDet(itens);
    // Made after SetDet, so the document must still show X; it would show Y if the setter had kept
    // a link to the collection.
    itens[0].Prod.cProd = "Y";
    ASSERT_EQ(segunda.Det.Count(), 1u);
    EXPECT_EQ(segunda.Det[0].Prod.cProd, "X");

    TICMS icms;
    icms.Assign(referencia.Det[0].Imposto.ICMS);
    EXPECT_EQ(icms.CST, cstPart90);
}

TEST(NFeModel, SignatureClear) {
    TSignature s;
    s.URI = "#NFe1";
    s.DigestValue = "d";
    s.SignatureValue = "v";
    s.X509Certificate = "c";
    TSignature copia;
    copia.Assign(s);
    EXPECT_EQ(copia, s);
    // Clearing must bring back the state of a new signature and leave the copy taken earlier as it
    // was.
    s.Clear();
    EXPECT_EQ(s, TSignature{});
    EXPECT_EQ(copia.X509Certificate, "c");
}

TEST(NFeModel, FuelDescriptionOfVehicles) {
    // One object serves all the cases, so an unknown code that follows a known one must give an
    // empty text, not the description left from before.
    TveicProd v;
    struct Caso {
        const char* codigo;
        const char* descricao;
    };
    // Codes are read as numbers with or without the leading zero, as "2" shows. Values outside the
    // table, such as 00 and 19, and text that is no number give an empty description.
    const Caso casos[] = {
        {"01", "ALCOOL"},
        {"2", "GASOLINA"},
        {"16", "ALCOOL/GASOLINA"},
        {"18", "GASOLINA/ELETRICO"},
        {"", ""},
        {"00", ""},
        {"19", ""},
        {"AB", ""},
    };
    for (const auto& c : casos) {
        v.tpComb = c.codigo;
        EXPECT_EQ(v.getCombDescricao(), c.descricao) << c.codigo;
    }
}
