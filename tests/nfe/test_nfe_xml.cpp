// The NF-e reader's and writer's own decisions, each shown on a small document.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "NFeXmlApoio.h"
#include "nfe/FiscalDFeUtil.h"
#include "nfe/FiscalNFeClass.h"
#include "nfe/FiscalNFeXmlReader.h"
#include "nfe/FiscalNFeXmlWriter.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlBase.h"

using namespace selonota;

namespace {

// An NF-e text with the given infNFe content (and version) under a root of the given name.
std::string Documento(const std::string& conteudo, const std::string& versao = "4.00",
                      const std::string& raiz = "NFe") {
    // The root declares the NF-e default namespace, so every unprefixed element in conteudo falls
    // in it. The Id is fixed at NFe1, and conteudo is spliced in unescaped, so the caller must
    // pass well-formed markup.
    return "<" + raiz + " xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" versao=\"" + versao + "\">" +
           conteudo + "</infNFe></" + raiz + ">";
}

// Reads into an object the caller owns, for the tests that expect an exception or need the same
// object afterwards. SetArquivo is given the XML text itself here, not a path.
void Ler(TNFe& nfe, const std::string& texto) {
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo(texto);
    leitor.LerXml();
}

// Starts from a new TNFe on each call, so fields absent from the text show the reader's defaults
// and not leftovers of an earlier read.
TNFe LerTexto(const std::string& texto) {
    TNFe nfe;
    Ler(nfe, texto);
    return nfe;
}

// The name is relative to the samples folder. Expected keys, names and amounts in the tests below
// come from these files, so editing a sample means revisiting those numbers.
TNFe LerAmostra(const std::string& amostra) {
    return LerTexto(apoio::LerArquivo(apoio::PastaAmostras() + "/" + amostra));
}

// A one-item NF-e (model 55, RS, homologation, contingency SVC-AN, key code 00001030).
TNFe NFeBase() { return LerAmostra("nfe55_rs_contingencia_unsigned.xml"); }

// Results copied out of a writer that no longer exists once Gravar returns.
struct Escrito {
    std::string xml;
    std::vector<std::string> alertas;
    std::string chave;
};

// Takes nfe by non-const reference because the writer changes it: the tests below see it fill in
// infNFe.ID, the drawn cNF, cDV, the signature URI and the homologation texts. Each call builds
// its own writer, so options and alerts do not carry over from one call to the next, while changes
// to nfe do.
Escrito Gravar(TNFe& nfe, TFiscalTagAssinatura assinatura = taSomenteSeAssinada, int idCSRT = 0,
               const std::string& CSRT = "") {
    TNFeXmlWriter w(&nfe);
    // Options, idCSRT and CSRT have to be set before GerarXml, which is the step that uses them.
    w.Opcoes().SetGerarTagAssinatura(assinatura);
    w.SetIdCSRT(idCSRT);
    w.SetCSRT(CSRT);
    w.GerarXml();
    return {w.Xml(), w.ListaDeAlertas(), w.ChaveNFe()};
}

bool Contem(const std::string& texto, const std::string& parte) { return texto.find(parte) != std::string::npos; }
// Looks for a fragment within each alert, so callers can leave out the level prefix that comes
// before the field id.
bool TemAlerta(const Escrito& e, const std::string& parte) {
    for (const auto& a : e.alertas)
        if (Contem(a, parte)) return true;
    return false;
}

}  // namespace

// ---- reader ------------------------------------------------------------------------------------

TEST(NFeXmlReader, RecusaComAMensagemDeCadaFalta) {
    // With comModelo false the reader is built on a null destination. The text of that case is
    // well formed, so the refusal can come from the missing object alone.
    struct Caso {
        bool comModelo;
        std::string texto;
        std::string mensagem;
    };
    const Caso casos[] = {
        {false, Documento(""), "Destino não informado, informe a classe [TNFe] de destino."},
        {true, "", "Arquivo xml da Nfe não carregado."},
        {true, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><ide/></NFe>", "Arquivo xml incorreto."},
        {true, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\"/></NFe>",
         "Não encontrei o atributo: Id"},
        {true, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"/></NFe>",
         "Não encontrei o atributo: versao"},
        // The document's own elements count in the NF-e namespace only: not in none, not in another (around a
        // genuine infNFe), and the document element is NFe or nfeProc.
        {true, "<NFe><infNFe Id=\"NFe1\" versao=\"4.00\"/></NFe>", "Arquivo xml incorreto."},
        {true, "<NFe xmlns=\"urn:x\">" + Documento("").substr(4), "Arquivo xml incorreto."},
        {true, Documento("", "4.00", "Documento"), "Arquivo xml incorreto."},
        {true,
         "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe xmlns=\"\" Id=\"NFe1\" versao=\"4.00\"/></NFe>",
         "Arquivo xml incorreto."},
    };
    // ADD_FAILURE does not end the test, so a case that is wrongly accepted still lets the
    // remaining ones run.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.mensagem);
        TNFe nfe;
        TNFeXmlReader leitor(c.comModelo ? &nfe : nullptr);
        leitor.SetArquivo(c.texto);
        try {
            leitor.LerXml();
            ADD_FAILURE() << "não recusou";
        } catch (const EFiscalNFeException& e) {
            // The whole message is compared, not a fragment, so any rewording or change of accents
            // in the reader has to be repeated in the table.
            EXPECT_EQ(std::string(e.what()), c.mensagem);
        }
    }
    // Text that is not well-formed XML is reported with a different type, EFiscalXmlException,
    // while the structural refusals above come as EFiscalNFeException.
    TNFe nfe;
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo("<NFe><infNFe");
    EXPECT_THROW(leitor.LerXml(), EFiscalXmlException);
}

TEST(NFeXmlReader, DocumentoProcessadoEDocumentoSimples) {
    // One text fills two places: the protocol goes to procNFe, the document to infNFe and the
    // other groups. The same 44 digits must appear bare in chNFe, after "NFe" in the ID and after
    // "#NFe" in the signature URI.
    const TNFe proc = LerAmostra("nfeproc55_pr_unimake.xml");
    EXPECT_EQ(proc.procNFe.cStat, 100);
    EXPECT_EQ(proc.procNFe.nProt, "141170000487910");
    EXPECT_EQ(proc.procNFe.chNFe, "41170706117473000150550010000463201612756527");
    EXPECT_EQ(proc.procNFe.tpAmb, taHomologacao);
    EXPECT_FALSE(proc.procNFe.dhRecbto.IsEmpty());
    EXPECT_EQ(proc.infNFe.ID, "NFe41170706117473000150550010000463201612756527");
    EXPECT_FALSE(proc.signature.DigestValue.empty());
    EXPECT_EQ(proc.signature.URI, "#NFe41170706117473000150550010000463201612756527");

    const TNFe simples = NFeBase();
    // Without a protocol in the text, procNFe must stay equal to a default-built one, which is
    // what the writer tests rely on to get a plain NFe root.
    EXPECT_EQ(simples.procNFe, TProcNFe{});
    // Comparing doubles with == works here because 4.0 has an exact binary form.
    EXPECT_EQ(simples.infNFe.Versao, 4.0);
    EXPECT_EQ(simples.Ide.cNF, 1030);
    EXPECT_EQ(simples.Det.Count(), 1u);

    // A decimal comma in versao reads too.
    const TNFe outra = LerTexto(Documento("<ide><nNF>7</nNF></ide>", "4,00"));
    EXPECT_EQ(outra.Ide.nNF, 7);
    EXPECT_EQ(outra.infNFe.Versao, 4.0);
}

TEST(NFeXmlReader, DecisoesDoLeitor) {
    // Three items, numbered 5, 9 and 1 in the text, each with a different IPI shape: no situation
    // group, IPINT, and IPITrib by quantity. tpNF 0 marks an entry document.
    const TNFe nfe = LerTexto(
        Documento("<ide><cNF>00000000</cNF><tpNF>0</tpNF></ide>"
                  "<det nItem=\"5\"><prod><cProd>A</cProd></prod><imposto><IPI><cEnq>999</cEnq></IPI></imposto></det>"
                  "<det "
                  "nItem=\"9\"><prod><cProd>B</cProd></prod><imposto><IPI><cEnq>999</cEnq><IPINT><CST>52</CST></"
                  "IPINT></IPI></imposto></det>"
                  "<det nItem=\"1\"><prod><cProd>C</cProd></prod><imposto><IPI><cEnq>999</cEnq><IPITrib><CST>50</CST>"
                  "<qUnid>2.0000</qUnid><vUnid>1.5000</vUnid><vIPI>3.00</vIPI></IPITrib></IPI></imposto></det>"));
    // In the model 0 asks the writer to draw a new code, so a code read as 00000000 is held as -2.
    // If it were kept as 0, regenerating the document would change its access key.
    EXPECT_EQ(nfe.Ide.cNF, -2);  // code 0 kept for the key
    ASSERT_EQ(nfe.Det.Count(), 3u);
    // Items stay in document order and are renumbered from 1: the 5, 9 and 1 of the text become 1,
    // 2 and 3. They are not sorted, as the item with CST 50, last in the text, is still last
    // below.
    EXPECT_EQ(nfe.Det[0].nItem, 1);
    EXPECT_EQ(nfe.Det[1].nItem, 2);
    EXPECT_EQ(nfe.Det[2].nItem, 3);
    EXPECT_EQ(nfe.Det[0].Imposto.IPI.CST, ipi03);  // entry document, no situation group
    EXPECT_EQ(nfe.Det[1].Imposto.IPI.CST, ipi52);
    EXPECT_EQ(nfe.Det[2].Imposto.IPI.CST, ipi50);
    // The calculation type is not in the XML. It is derived from the IPITrib content, which here
    // has qUnid and vUnid and no vBC.
    EXPECT_EQ(nfe.Det[2].Imposto.IPI.tpCalculo, tctQuantidade);
    EXPECT_EQ(nfe.Det[2].Imposto.IPI.qUnid, Currency::FromInt(2));
    EXPECT_EQ(nfe.Dest.indIEDest, inNaoContribuinte);  // no dest

    // The outbound counterpart: the same IPI group with cEnq alone gives 53 when tpNF is 1, where
    // the entry document above gave 03.
    const TNFe saida =
        LerTexto(Documento("<ide><tpNF>1</tpNF></ide><dest><indIEDest>1</indIEDest></dest>"
                           "<det><imposto><IPI><cEnq>999</cEnq></IPI></imposto></det>"));
    EXPECT_EQ(saida.Det[0].Imposto.IPI.CST, ipi53);
    EXPECT_EQ(saida.Dest.indIEDest, inContribuinte);
    EXPECT_EQ(LerTexto(Documento("<ide/>")).Ide.cNF, -2);  // missing code too
}

TEST(NFeXmlReader, GrupoDoICMS) {
    // Each case fills one of the two codes and expects the other at its Vazio value, since a group
    // carries either a CST or a CSOSN.
    struct Caso {
        std::string grupo;
        TCSTIcms cst;
        TCSOSNIcms csosn;
    };
    // The code alone does not identify the situation. CST 90 is cstPart90 inside ICMSPart but
    // cst90 inside ICMS90, and CST 60 is cstRep60 inside ICMSST but cst60 inside ICMS60, so the
    // reader has to take the group name into account.
    const Caso casos[] = {
        {"<ICMSPart><orig>0</orig><CST>90</CST><pBCOp>50.00</pBCOp><UFST>SP</UFST></ICMSPart>", cstPart90, csosnVazio},
        {"<ICMSPart><orig>0</orig><CST>10</CST></ICMSPart>", cstPart10, csosnVazio},
        {"<ICMSPart><orig>0</orig><CST>20</CST></ICMSPart>", cstPart20, csosnVazio},
        {"<ICMSST><orig>0</orig><CST>60</CST></ICMSST>", cstRep60, csosnVazio},
        {"<ICMSST><orig>0</orig><CST>41</CST></ICMSST>", cstRep41, csosnVazio},
        {"<ICMS90><orig>0</orig><CST>90</CST></ICMS90>", cst90, csosnVazio},
        {"<ICMS60><orig>0</orig><CST>60</CST></ICMS60>", cst60, csosnVazio},
        {"<ICMSSN102><orig>0</orig><CSOSN>400</CSOSN></ICMSSN102>", cstVazio, csosn400},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.grupo);
        TNFe nfe = LerTexto(Documento("<det><imposto><ICMS>" + c.grupo + "</ICMS></imposto></det>"));
        EXPECT_EQ(nfe.Det[0].Imposto.ICMS.CST, c.cst);
        EXPECT_EQ(nfe.Det[0].Imposto.ICMS.CSOSN, c.csosn);
        // Written back in the same situation group, with the same code.
        const std::string inicio = c.grupo.substr(0, c.grupo.find("</C"));
        // The expected text stops at the first closing tag that begins with C, for example
        // "<ICMSPart><orig>0</orig><CST>90". Fields the writer adds after the code therefore do
        // not matter, but the group, the origin and the code must follow one another directly.
        EXPECT_TRUE(Contem(Gravar(nfe).xml, "<ICMS>" + inicio + "</C")) << inicio;
    }
    // The table checks codes alone; this case also checks that the group's remaining fields are
    // read, with a non-default origin.
    const TNFe part = LerTexto(Documento(
        "<det><imposto><ICMS><ICMSPart><orig>2</orig><CST>90</CST><pBCOp>50.00</pBCOp><UFST>SP</UFST></ICMSPart>"
        "</ICMS></imposto></det>"));
    EXPECT_EQ(part.Det[0].Imposto.ICMS.pBCOp, Currency::FromInt(50));
    EXPECT_EQ(part.Det[0].Imposto.ICMS.UFST, "SP");
    EXPECT_EQ(part.Det[0].Imposto.ICMS.orig, oeEstrangeiraAdquiridaBrasil);
}

// The version attribute selects the layout. Up to 3.10 each pag element is one payment, while in
// 4.00 a single pag wraps one detPag per payment plus the change in vTroco.
TEST(NFeXmlReader, PagamentosPorVersao) {
    const std::string pagamentos =
        "<pag><tPag>01</tPag><vPag>10.00</vPag></pag><pag><tPag>03</tPag><vPag>5.50</vPag>"
        "<card><tpIntegra>2</tpIntegra></card></pag>";
    const TNFe v310 = LerTexto(Documento(pagamentos, "3.10"));
    ASSERT_EQ(v310.pag.Count(), 2u);
    EXPECT_EQ(v310.pag[1].tPag, fpCartaoCredito);
    // Currency holds four decimal places as an integer, so 5.50 has the raw value 55000.
    EXPECT_EQ(v310.pag[1].vPag, Currency::FromRaw(55000));
    EXPECT_EQ(v310.pag[1].tBand, bcNenhuma);  // a card without brand keeps "no brand"

    const TNFe v400 = LerTexto(
        Documento("<pag><detPag><indPag>1</indPag><tPag>15</tPag><vPag>7.00</vPag></detPag><detPag><tPag>03</"
                  "tPag><vPag>3.00</vPag>"
                  "<card><tpIntegra>1</tpIntegra><tBand>02</tBand></card></detPag><vTroco>1.25</vTroco></pag>"));
    // One pag element gives two entries here, since the collection holds the detPag elements.
    // vTroco belongs to the group and is read on the collection itself.
    ASSERT_EQ(v400.pag.Count(), 2u);
    EXPECT_EQ(v400.pag[0].indPag, ipPrazo);
    EXPECT_EQ(v400.pag[0].tPag, fpBoletoBancario);
    EXPECT_EQ(v400.pag[1].tBand, bcMasterCard);
    EXPECT_EQ(v400.pag.vTroco, Currency::FromRaw(12500));
    // The 4.00 reading does not take 3.10-style payments, nor the reverse.
    EXPECT_EQ(LerTexto(Documento(pagamentos, "4.00")).pag.Count(), 0u);
}

TEST(NFeXmlReader, QrCodeSemMarcadores) {
    const std::string url =
        "https://www.fazenda.pr.gov.br/nfce/qrcode?p=41200323285089000185650010000013051817822496|2|1|1|ABC";
    // infNFeSupl is a sibling of infNFe, not a child, so Documento cannot produce it and the whole
    // root is written out.
    const TNFe cdata = LerTexto(
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" versao=\"4.00\"/>"
        "<infNFeSupl><qrCode><![CDATA[" +
        url + "]]></qrCode><urlChave>x</urlChave></infNFeSupl></NFe>");
    // The XML parser itself delivers a CDATA section without its markers, so this case holds with
    // no work from the reader.
    EXPECT_EQ(cdata.infNFeSupl.qrCode, url);
    EXPECT_EQ(cdata.infNFeSupl.urlChave, "x");
    // Markers kept as text by an earlier writer are taken off too.
    const TNFe texto = LerTexto(
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\" "
        "versao=\"4.00\"/><infNFeSupl><qrCode>&lt;![CDATA[" +
        url + "]]&gt;</qrCode></infNFeSupl></NFe>");
    // Here the markers are escaped and reach the reader as ordinary characters, so it has to strip
    // them itself. Left in place they would become part of the URL and be written out again.
    EXPECT_EQ(texto.infNFeSupl.qrCode, url);
}

// An amount the layout cannot hold is refused naming its field: wrapped or zeroed, it would be signed
// as another amount on regeneration.
TEST(NFeXmlReader, DecimaisForaDoLeiauteSaoRecusados) {
    // The opening and closing markup placed around a single field, so that each value is read at
    // its real position in the layout.
    struct Grupo {
        const char* abre;
        const char* fecha;
    };
    const Grupo tot{"<total><ICMSTot>", "</ICMSTot></total>"}, prod{"<det><prod>", "</prod></det>"},
        icms{"<det><imposto><ICMS><ICMS00>", "</ICMS00></ICMS></imposto></det>"};
    struct Caso {
        Grupo grupo;
        std::string tag, valor;
    };
    // Two kinds of text are refused: numbers with too many integer digits for their field and
    // texts that are not a finite number. The limit belongs to the field, with 13 integer digits
    // for totals, 11 for quantity and unit price and 3 for rates. A minus sign is not counted, so
    // -10000000000000 fails on its 14 digits.
    const Caso recusados[] = {
        {tot, "vNF", "1007780000000000000000000000000000000000000.00"},
        {tot, "vNF", "10000000000000.00"},     // 14 integer digits, the layout has 13
        {tot, "vNF", "99999999999999999999"},  // beyond the fixed-point type
        {tot, "vNF", "-10000000000000"},
        {tot, "vNF", "1.007.780.000.000.000,00"},  // through the general number reader
        {tot, "vNF", "abc"},
        {tot, "vNF", "nan"},
        {tot, "vNF", "inf"},
        {tot, "vNF", "1e400"},
        {tot, "vNF", "12.5.3x"},
        {prod, "qCom", "100000000000.0000"},          // 11 integer digits
        {prod, "vUnCom", "100000000000.0000000001"},  // 11 integer digits, ten places (double)
        {prod, "vUnCom", "NaN"},
        {icms, "pICMS", "1000.00"},  // rates: 3 integer digits
    };
    for (const auto& c : recusados) {
        const std::string texto =
            Documento(std::string(c.grupo.abre) + "<" + c.tag + ">" + c.valor + "</" + c.tag + ">" + c.grupo.fecha);
        SCOPED_TRACE(texto);
        TNFe nfe;
        // A refused value comes as EFiscalXmlException, unlike a wrong document structure, which
        // RecusaComAMensagemDeCadaFalta expects as EFiscalNFeException.
        try {
            Ler(nfe, texto);
            ADD_FAILURE() << "aceitou";
        } catch (const EFiscalXmlException& e) {
            // The tag name in the message is what lets a user find the field in a document with
            // hundreds of them.
            EXPECT_TRUE(Contem(e.what(), "<" + c.tag + ">")) << e.what();
            EXPECT_LT(std::string(e.what()).size(), 200u);  // the text is shown cut short
        }
    }

    // At the edge of the layout, and in the general reader's forms, values still read exactly.
    const TNFe nfe = LerTexto(Documento(
        "<det><prod><qCom>99999999999.9999</qCom><vUnCom>0099999999999.5</vUnCom></prod>"
        "<imposto><ICMS><ICMS00><pICMS>999.9999</pICMS></ICMS00></ICMS></imposto></det>"
        "<total><ICMSTot><vNF>9999999999999.99</vNF><vProd>1.234,56</vProd><vFrete></vFrete></ICMSTot></total>"));
    // Thirteen integer digits and two decimals, scaled by 10000: 9999999999999.99 becomes
    // 99999999999999900, which still fits a 64-bit integer.
    EXPECT_EQ(nfe.Total.ICMSTot.vNF.raw, 99999999999999900);
    // The dot is taken as a thousands separator because a decimal comma follows it: 1.234,56 is
    // 1234.56, raw 12345600.
    EXPECT_EQ(nfe.Total.ICMSTot.vProd.raw, 12345600);
    // An empty element reads as zero and is not refused, unlike the non-numeric texts above.
    EXPECT_TRUE(nfe.Total.ICMSTot.vFrete.IsZero());
    EXPECT_EQ(nfe.Det[0].Prod.qCom.raw, 999999999999999);
    // Leading zeros do not count towards the limit: 0099999999999.5 has thirteen digits before the
    // point but eleven significant ones. The half is exact in binary, so == is valid on this
    // double.
    EXPECT_EQ(nfe.Det[0].Prod.vUnCom, 99999999999.5);
    EXPECT_EQ(nfe.Det[0].Imposto.ICMS.pICMS.raw, 9999999);
}

// A content hook is handed the document's own wrapper of each element read, values inside nested
// groups and repeated groups included, and what it answers is what is read; a hook that reads another
// document meanwhile leaves the reading it is in undisturbed.
TEST(NFeXmlReader, GanchoRecebeOsNosDoDocumento) {
    // The reader is built here and not through Ler, because the hook has to compare its nodes with
    // leitor's own document tree.
    TNFe nfe;
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo(
        Documento("<ide><nNF>7</nNF><NFref><refNFe>4117</refNFe></NFref></ide>"
                  "<det nItem=\"1\"><prod><cProd>A</cProd><NVE>AA0001</NVE></prod></det>"
                  "<det nItem=\"2\"><prod><cProd>B</cProd></prod></det>"));
    // Depth-first search for the wrapper that stands for a given libxml2 node, or null when the
    // tree has none. It is a std::function because the lambda calls itself by name.
    std::function<const TFiscalXmlNode*(const TFiscalXmlNode*, const xmlNode*)> achar =
        [&](const TFiscalXmlNode* n, const xmlNode* x) -> const TFiscalXmlNode* {
        if (!n || n->XmlNode() == x) return n;
        for (const TFiscalXmlNode* c : n->Childrens())
            if (const TFiscalXmlNode* r = achar(c, x)) return r;
        return nullptr;
    };
    // State shared with the hook: the path and text of each value seen, the number of nodes that
    // were not the document's own, and a flag that is up while the nested read runs.
    std::vector<std::string> vistos;
    int alheios = 0;
    bool dentro = false;
    TNFe outra;
    // The hook is global, not tied to one reader, so it also fires for the nested read below. It
    // captures this test's locals by reference and must be removed before they go away.
    OnObterConteudoTag = [&](const TFiscalXmlNode* no, TFiscalTipoCampo, const std::string& texto, bool& processado,
                             TFiscalVariant& valor) {
        // During the nested read the nodes belong to another document. Looking them up in leitor's
        // tree would wrongly count them as foreign.
        if (!no || dentro) return;
        // The comparison is on pointer identity: a temporary wrapper around the right XML node
        // would carry the same name and content and still be counted.
        if (achar(leitor.Document().Root(), no->XmlNode()) != no || Trim(no->Content()) != texto) ++alheios;
        std::string caminho;
        // Climbs from the element to the root, putting each name in front of the path: "/nNF",
        // then "/ide/nNF", up to "/NFe/infNFe/ide/nNF". The type test ends the climb at the
        // document node, which is the root's parent but not an element.
        for (const xmlNode* x = no->XmlNode(); x && x->type == XML_ELEMENT_NODE; x = x->parent)
            caminho.insert(0, reinterpret_cast<const char*>(x->name)).insert(0, 1, '/');
        vistos.push_back(caminho + "=" + texto);
        // Setting processado makes the reader take valor in place of the text of the element. For
        // the other elements it is left alone and the document's text is used.
        if (no->Name() == "refNFe") {
            processado = true;
            valor = std::string("trocada");
        }
        if (no->Name() == "nNF") {
            // The flag has to go up before Ler, since that call re-enters this same hook for the
            // elements of the other document.
            dentro = true;
            Ler(outra, Documento("<ide><nNF>9</nNF></ide><det><prod><cProd>X</cProd></prod></det>"));
            dentro = false;
        }
    };
    // Removes the global hook on each way out, including an exception from LerXml or an ASSERT
    // that returns early. Being declared after the captured variables, it is destroyed before
    // them, so the hook does not outlive what it refers to.
    struct Desligar {
        ~Desligar() { OnObterConteudoTag = nullptr; }
    } desligar;
    leitor.LerXml();

    EXPECT_EQ(alheios, 0);
    // The paths carry no item index, so the second det is recognised by its value B. The four
    // cover a direct field, a nested group, a repeated group inside an item and an item after the
    // first.
    for (const char* v : {"/NFe/infNFe/ide/nNF=7", "/NFe/infNFe/ide/NFref/refNFe=4117",
                          "/NFe/infNFe/det/prod/NVE=AA0001", "/NFe/infNFe/det/prod/cProd=B"})
        EXPECT_NE(std::find(vistos.begin(), vistos.end(), v), vistos.end()) << v;
    ASSERT_EQ(nfe.Ide.NFref.Count(), 1u);
    EXPECT_EQ(nfe.Ide.NFref[0].refNFe, "trocada");
    ASSERT_EQ(nfe.Det.Count(), 2u);
    EXPECT_EQ(nfe.Det[0].Prod.NVE[0].NVE, "AA0001");
    EXPECT_EQ(nfe.Det[1].Prod.cProd, "B");
    // The nested read, run halfway through the outer one, filled its own object, while the outer
    // one still finished with both of its items.
    EXPECT_EQ(outra.Ide.nNF, 9);
    EXPECT_EQ(outra.Det[0].Prod.cProd, "X");
}

// ---- writer ------------------------------------------------------------------------------------

TEST(NFeXmlWriter, ChaveDeAcesso) {
    // The sample's key breaks down as 43 (state), 1809 (year and month), 06929383000163 (CNPJ), 55
    // (model), 001 (series), 000000026 (number), 6 (emission type), 00001030 (code) and 2 (check
    // digit), 44 digits in all.
    TNFe nfe = NFeBase();
    const Escrito e = Gravar(nfe);
    EXPECT_EQ(e.chave, "43180906929383000163550010000000266000010302");
    // The key is also stored back in the object, prefixed with "NFe", so object and XML agree
    // after a run.
    EXPECT_EQ(nfe.infNFe.ID, "NFe" + e.chave);
    EXPECT_TRUE(Contem(e.xml, "<infNFe Id=\"NFe43180906929383000163550010000000266000010302\" versao=\"4.00\">"));
    // Asked of a writer that has not run GerarXml, for a document whose key the run above has
    // already set.
    EXPECT_EQ(TNFeXmlWriter(&nfe).ObterNomeArquivo(), "43180906929383000163550010000000266000010302-nfe.xml");

    // Code 0: one is drawn, the check digit follows it and a second run keeps the key.
    nfe.Ide.cNF = 0;
    nfe.Ide.cDV = 0;
    // The drawn code is written back to nfe.Ide.cNF. That is why the second run finds a non-zero
    // code and repeats the key instead of drawing another.
    const std::string primeira = Gravar(nfe).chave;
    EXPECT_TRUE(ValidarChave(primeira));
    EXPECT_NE(nfe.Ide.cNF, 0);
    EXPECT_EQ(nfe.Ide.cDV, primeira.back() - '0');
    EXPECT_EQ(Gravar(nfe).chave, primeira);

    // Code read as 00000000: written as such, run after run.
    nfe.Ide.cNF = -2;
    const Escrito zero = Gravar(nfe);
    // The code starts at offset 35, after 2 + 4 + 14 + 2 + 3 + 9 + 1 digits, and is eight digits
    // long. The -2 marker must come out as zeros there, never as a number.
    EXPECT_EQ(zero.chave.substr(35, 8), "00000000");
    EXPECT_TRUE(Contem(zero.xml, "<cNF>00000000</cNF>"));
    EXPECT_EQ(Gravar(nfe).chave, zero.chave);
}

// Regenerating a document gives back what was read: each date-time with its own offset whatever the
// zone the writer is set to (the instant never moves), and an empty delivery CNPJ stays empty.
TEST(NFeXmlWriter, RegenerarNaoMudaOsDados) {
    std::string texto = apoio::LerArquivo(apoio::PastaAmostras() + "/nfeproc55_pr_unimake.xml");
    // Replaces the first occurrence. The ASSERT inside leaves the lambda, not the test, and its
    // failure message shows which fragment the sample no longer contains.
    const auto trocar = [&](const std::string& de, const std::string& para) {
        const std::size_t p = texto.find(de);
        ASSERT_NE(p, std::string::npos) << de;
        texto.replace(p, de.size(), para);
    };
    // Together with the untouched dhEmi this puts three different offsets in one document, so a
    // single offset applied to all of them would be noticed. The -00:00 must survive as written
    // and not turn into +00:00.
    trocar("<dhSaiEnt>2017-07-12T09:45:50-03:00", "<dhSaiEnt>2017-07-12T09:45:50+05:30");
    trocar("<dhRecbto>2017-07-12T10:03:59-03:00", "<dhRecbto>2017-07-12T10:03:59-00:00");
    // The trailing space makes the match fall on an item tag and not on detPag. The delivery group
    // lands just before the first item, its place in the layout.
    trocar("<det ",
           "<entrega><CNPJ></CNPJ><xLgr>RUA A</xLgr><nro>1</nro><xBairro>CENTRO</xBairro>"
           "<cMun>4106902</cMun><xMun>CURITIBA</xMun><UF>PR</UF></entrega><det ");

    // The time zone configuration is global, so it is saved here and put back after the loop.
    // Otherwise tests that run later would inherit the last zone tried.
    TTimeZoneConf salvo;
    salvo.Assign(TimeZoneConf());
    for (const char* fuso : {"", "+09:00", "-03:00"}) {
        SCOPED_TRACE(fuso);
        // An empty string stands for the run with the system's own zone; the other entries force a
        // manual offset.
        if (*fuso) {
            TimeZoneConf().SetModoDeteccao(tzManual);
            TimeZoneConf().SetTimeZoneStr(fuso);
        } else {
            TimeZoneConf().SetModoDeteccao(tzSistema);  // the machine's zone, whatever TZ says
        }
        // The text is read again under each setting, so the zone is in force for the reading as
        // well as for the writing.
        TNFe nfe = LerTexto(texto);
        const Escrito e = Gravar(nfe);
        EXPECT_TRUE(Contem(e.xml, "<dhEmi>2017-07-12T09:45:50-03:00</dhEmi>")) << e.xml;
        EXPECT_TRUE(Contem(e.xml, "<dhSaiEnt>2017-07-12T09:45:50+05:30</dhSaiEnt>"));
        EXPECT_TRUE(Contem(e.xml, "<dhRecbto>2017-07-12T10:03:59-00:00</dhRecbto>"));
        EXPECT_TRUE(Contem(e.xml, "<entrega><CNPJ></CNPJ><xLgr>RUA A</xLgr>")) << e.xml;

        // A contingency date-time keeps its offset too; one set by code takes the configured rule.
        nfe.Ide.dhCont = EncodeDataHora("2024-06-11T23:30:41-04:00");
        nfe.Ide.xJust = "Justificativa de contingencia";
        // -04:00 is neither of the manual zones in the loop, so in those runs it can have come
        // from the value alone.
        EXPECT_TRUE(Contem(Gravar(nfe).xml, "<dhCont>2024-06-11T23:30:41-04:00</dhCont>"));
        // A value built from its parts has no offset of its own. The writer takes one from the
        // configuration for the issuer's state, and the expected text asks GetUTC for the same, so
        // it holds in each pass of the loop.
        nfe.Ide.dhCont = EncodeDateTime(2024, 6, 11, 23, 30, 41);
        EXPECT_TRUE(
            Contem(Gravar(nfe).xml, "<dhCont>2024-06-11T23:30:41" + GetUTC("PR", nfe.Ide.dhCont) + "</dhCont>"));
    }
    TimeZoneConf().Assign(salvo);

    // A filled delivery CNPJ is still written, a short one padded as before.
    TNFe nfe = LerTexto(texto);
    // Thirteen digits, one short of a CNPJ, so a zero is put in front to reach fourteen.
    nfe.Entrega.CNPJCPF = "6117473000150";
    EXPECT_TRUE(Contem(Gravar(nfe).xml, "<entrega><CNPJ>06117473000150</CNPJ>"));
}

TEST(NFeXmlWriter, RaizComESemProtocolo) {
    TNFe proc = LerAmostra("nfeproc55_pr_unimake.xml");
    const Escrito p = Gravar(proc);
    // Parsed again with libxml2 so that the root is checked as an XML element and not as a piece
    // of text. The raiz pointer belongs to d.doc and is valid while d exists.
    apoio::DocLibXml d(p.xml);
    const xmlNode* raiz = xmlDocGetRootElement(d.doc);
    EXPECT_STREQ(reinterpret_cast<const char*>(raiz->name), "nfeProc");
    EXPECT_TRUE(Contem(p.xml, "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe"));
    EXPECT_TRUE(Contem(p.xml, "</NFe><protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb>"));
    EXPECT_TRUE(Contem(p.xml, "<nProt>141170000487910</nProt>"));
    EXPECT_TRUE(Contem(p.xml, "<cStat>100</cStat>"));
    // ErrosDeSchema returns the validation errors as text, so an empty result means the document
    // is valid.
    EXPECT_EQ(apoio::ErrosDeSchema(p.xml, "procNFe_v4.00.xsd"), "");

    // The protocol number decides the root. With nProt empty the nfeProc wrapper and protNFe both
    // disappear, although cStat, chNFe and the other protocol fields are still filled.
    proc.procNFe.nProt.clear();
    const Escrito n = Gravar(proc);
    // rfind with position 0 tests for a prefix: the text must begin with the NFe element, with no
    // declaration or wrapper before it.
    EXPECT_EQ(n.xml.rfind("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe", 0), 0u);
    EXPECT_FALSE(Contem(n.xml, "protNFe"));
}

TEST(NFeXmlWriter, GrupoDeAssinatura) {
    struct Caso {
        TFiscalTagAssinatura modo;
        bool assinada;
        bool semCertificado;
        bool escrita;
    };
    // The second row shows what counts as signed: with digest and signature value but no
    // certificate, the group is left out in taSomenteSeAssinada mode. taSempre and taNunca do not
    // look at the data, and taSomenteParaNaoAssinada writes the group for the unsigned document
    // alone.
    const Caso casos[] = {
        {taSomenteSeAssinada, true, false, true},
        {taSomenteSeAssinada, true, true, false},
        {taSomenteSeAssinada, false, false, false},
        {taSempre, false, false, true},
        {taNunca, true, false, false},
        {taSomenteParaNaoAssinada, false, false, true},
        {taSomenteParaNaoAssinada, true, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::Message() << "modo " << int(c.modo) << " assinada " << c.assinada << " sem cert "
                                        << c.semCertificado);
        TNFe nfe = NFeBase();
        if (c.assinada) nfe.signature = {"", "ZGlnZXN0", "YXNzaW5hdHVyYQ==", c.semCertificado ? "" : "Y2VydA=="};
        const Escrito e = Gravar(nfe, c.modo);
        EXPECT_EQ(Contem(e.xml, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"), c.escrita);
        if (c.escrita) {
            // The URI is built by the writer from the key of this run and stored in the object
            // too, so the reference points at the Id of the infNFe just written.
            EXPECT_EQ(nfe.signature.URI, "#NFe" + e.chave);
            EXPECT_TRUE(Contem(e.xml, "<Reference URI=\"#NFe" + e.chave + "\">"));
        }
    }
}

TEST(NFeXmlWriter, DestinatarioPorModeloEAmbiente) {
    TNFe nfce = LerAmostra("nfce65_rs_nodesped.xml");
    ASSERT_EQ(nfce.Ide.modelo, 65);
    // A default TDest stands for an unidentified buyer. In model 65 the whole group is then left
    // out, and a CNPJ is enough to bring it back.
    nfce.Dest = TDest{};
    EXPECT_FALSE(Contem(Gravar(nfce).xml, "<dest>"));
    nfce.Dest.CNPJCPF = "58716523000119";
    EXPECT_TRUE(Contem(Gravar(nfce).xml, "<dest><CNPJ>58716523000119</CNPJ>"));

    // An NF-e always has one; in homologation the name is the environment's text.
    TNFe nfe = NFeBase();
    nfe.Dest.xNome = "CLIENTE DE VERDADE LTDA";
    const Escrito h = Gravar(nfe);
    EXPECT_TRUE(Contem(h.xml, "<xNome>NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome>"));
    // The replacement is made in the object and not just in the XML. The real name is lost from
    // nfe, which is why the production check below has to set it again.
    EXPECT_EQ(nfe.Dest.xNome, "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
    nfe.Ide.tpAmb = taProducao;
    nfe.Dest.xNome = "CLIENTE DE VERDADE LTDA";
    EXPECT_TRUE(Contem(Gravar(nfe).xml, "<xNome>CLIENTE DE VERDADE LTDA</xNome>"));
    // In model 55 the group is written even when there is nothing to put in it.
    nfe.Dest = TDest{};
    EXPECT_TRUE(Contem(Gravar(nfe).xml, "<dest>"));

    // A buyer abroad: foreign id and the EXTERIOR municipality.
    TNFe ex = NFeBase();
    // The sample's buyer has a Brazilian tax id, which is cleared so that the foreign id takes its
    // place.
    ex.Dest.CNPJCPF.clear();
    ex.Dest.idEstrangeiro = "AB12345";
    // A country code that is not Brazil's makes the writer put the code 9999999, the name EXTERIOR
    // and the state EX in place of the sample's address.
    ex.Dest.EnderDest.cPais = 1600;
    ex.Dest.EnderDest.xPais = "CHINA";
    const Escrito e = Gravar(ex);
    EXPECT_TRUE(Contem(e.xml, "<dest><idEstrangeiro>AB12345</idEstrangeiro>"));
    EXPECT_TRUE(Contem(e.xml, "<cMun>9999999</cMun><xMun>EXTERIOR</xMun><UF>EX</UF>"));
}

TEST(NFeXmlWriter, QrCodeEmCDATA) {
    TNFe nfce = LerAmostra("nfce65_rs_nodesped.xml");
    const std::string semP =
        "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx?chNFe=43250508512944000150650000000002511000020233&nVersao=100";
    nfce.infNFeSupl.qrCode = semP;
    // A URL without the "?p=" parameter is wrapped in CDATA. It joins its parameters with "&",
    // which would otherwise have to be escaped in the XML.
    EXPECT_TRUE(Contem(Gravar(nfce).xml, "<qrCode><![CDATA[" + semP + "]]></qrCode>"));
    const std::string comP =
        "https://www.sefaz.rs.gov.br/NFCE/NFCE-COM.aspx?p=43250508512944000150650000000002511000020233|2|2|1|ABCDEF";
    nfce.infNFeSupl.qrCode = comP;
    // The "?p=" form separates its parts with "|" and has no character that needs escaping, so it
    // is written as plain text.
    EXPECT_TRUE(Contem(Gravar(nfce).xml, "<qrCode>" + comP + "</qrCode>"));
    nfce.infNFeSupl.qrCode.clear();
    EXPECT_FALSE(Contem(Gravar(nfce).xml, "infNFeSupl"));

    // The NFC-e's first item is described as a homologation document.
    EXPECT_EQ(nfce.Ide.tpAmb, taHomologacao);
    // Checked on the object: the Gravar calls above replaced the description of the first item in
    // nfce itself, as happens with the buyer's name in an NF-e.
    EXPECT_EQ(nfce.Det[0].Prod.xProd, "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
}

TEST(NFeXmlWriter, ItensAlemDoLimite) {
    TNFe nfe = NFeBase();
    // Copied out of the collection first, so that Add does not take its source from an element of
    // the collection it is growing.
    const TDetCollectionItem modelo = nfe.Det[0];
    while (nfe.Det.Count() < 991) {
        TDetCollectionItem& item = nfe.Det.Add(modelo);
        // Count already includes the item just added, so the first copy gets number 2 and the last
        // one 991.
        item.nItem = static_cast<int>(nfe.Det.Count());
    }
    const Escrito e = Gravar(nfe);
    int dets = 0;
    // The space after "<det" keeps the payment element detPag out of the count.
    for (std::size_t p = e.xml.find("<det "); p != std::string::npos; p = e.xml.find("<det ", p + 1)) ++dets;
    // Going over the limit is reported but does not cut anything: the item beyond 990 is still
    // written.
    EXPECT_EQ(dets, 991);
    EXPECT_TRUE(Contem(e.xml, "<det nItem=\"991\">"));
    ASSERT_TRUE(TemAlerta(e, "Número de ocorrências maior que o máximo permitido - Máximo 990"));
    EXPECT_TRUE(TemAlerta(e,
                          "TAG:%TAGNIVEL% ID:H02/nItem(Número do item) - Número de ocorrências maior que o máximo "
                          "permitido - Máximo 990."));
    // Index 990 is the 991st item. Removing it leaves exactly 990, which is still allowed, so the
    // alert must go away.
    nfe.Det.Delete(990);
    EXPECT_FALSE(TemAlerta(Gravar(nfe), "Máximo 990"));
}

TEST(NFeXmlWriter, ResponsavelTecnicoComHashCSRT) {
    TNFe nfe = NFeBase();
    nfe.infRespTec.CNPJ = "06929383000163";
    nfe.infRespTec.xContato = "Fulano";
    nfe.infRespTec.email = "fulano@exemplo.com.br";
    nfe.infRespTec.fone = "(51) 9090-9090";
    // The id is written with two digits, the phone is reduced to its digits, and the hash is a
    // fixed expected value. It depends on the access key as well as on the CSRT, so another sample
    // would need another hash.
    const Escrito com = Gravar(nfe, taSempre, 1, "G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");
    EXPECT_TRUE(Contem(com.xml,
                       "<infRespTec><CNPJ>06929383000163</CNPJ><xContato>Fulano</xContato>"
                       "<email>fulano@exemplo.com.br</email><fone>5190909090</fone><idCSRT>01</idCSRT>"
                       "<hashCSRT>+KckHrVAqk1LCqtB40cKD2Q5DB8=</hashCSRT></infRespTec>"));
    // taSempre matters here: the schema requires a Signature element and the sample is unsigned.
    EXPECT_EQ(apoio::ErrosDeSchema(com.xml, "nfe_v4.00.xsd"), "");
    // With id 0 and no CSRT, both idCSRT and hashCSRT are left out and the group ends at the
    // phone.
    const Escrito sem = Gravar(nfe, taSempre);
    EXPECT_TRUE(Contem(sem.xml, "<fone>5190909090</fone></infRespTec>"));
    // The CNPJ decides whether the group exists. Contact, e-mail and phone are still filled and
    // are not written without it.
    nfe.infRespTec.CNPJ.clear();
    EXPECT_FALSE(Contem(Gravar(nfe).xml, "infRespTec"));
}

TEST(NFeXmlWriter, ValoresPreenchidosEAlertas) {
    TNFe nfe = NFeBase();
    // A reference into nfe, so the values the writer fills in can be checked on it after Gravar.
    TDetCollectionItem& item = nfe.Det[0];
    nfe.Ide.dEmi = EncodeDateTime(2019, 3, 1, 10, 0, 0);  // "SEM GTIN" counts from 01/12/2018
    item.Prod.cEAN.clear();
    // For 789123456789 the digits weighted 1 and 3 add up to 36 + 99 = 135, so the check digit
    // would be 5 and not 0.
    item.Prod.cEANTrib = "7891234567890";  // wrong check digit
    item.Imposto.IPI.CST = ipi50;
    item.Imposto.IPI.vBC = Currency::FromInt(100);
    item.Imposto.IPI.pIPI = Currency::FromInt(5);
    item.Imposto.IPI.vIPI = Currency::FromInt(5);
    // Base value and quantity are both filled for PIS, which are two exclusive ways of calculating
    // it; this provokes the alert checked below.
    item.Imposto.PIS.CST = pis99;
    item.Imposto.PIS.vBC = Currency::FromInt(1);
    item.Imposto.PIS.qBCProd = Currency::FromInt(1);
    TNFrefCollectionItem& ref = nfe.Ide.NFref.New();
    ref.tpRef = trNF;
    // Two deliberate errors: in AAMM 1813 the month would be 13, and the 3 after the CNPJ is not a
    // model accepted for this reference.
    ref.RefNF = {{}, 43, "1813", "06929383000163", 3, 1, 10};
    const Escrito e = Gravar(nfe);
    EXPECT_EQ(item.Prod.cEAN, "SEM GTIN");
    EXPECT_TRUE(Contem(e.xml, "<cEAN>SEM GTIN</cEAN>"));
    EXPECT_TRUE(TemAlerta(e, "ID:I12/cEANTrib(GTIN da unidade tributável) - Conteúdo inválido."));
    // Left empty above and completed by the writer with 999, in the object as well as in the XML.
    EXPECT_EQ(item.Imposto.IPI.cEnq, "999");
    EXPECT_TRUE(Contem(e.xml, "<IPI><cEnq>999</cEnq><IPITrib><CST>50</CST><vBC>100.00</vBC><pIPI>5.0000</pIPI>"));
    EXPECT_TRUE(
        TemAlerta(e, "As TAG <vBC> e <pPIS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"));
    EXPECT_TRUE(TemAlerta(e, "ID:B16/AAMM(Ano e Mês de emissão da NF-e) - Periodo inválido."));
    EXPECT_TRUE(TemAlerta(e, "ID:B18/mod(Modelo do Documento Fiscal) - Modelo de documento inválido."));
    EXPECT_TRUE(Contem(e.xml, "<verProc>fernando</verProc><dhCont>2024-06-11T23:30:41"));
    // The invalid period is written as given. An alert informs the caller and does not remove or
    // correct the value.
    EXPECT_TRUE(Contem(e.xml, "</xJust><NFref><refNF><cUF>43</cUF><AAMM>1813</AAMM>"));

    // Non-taxed IPI: written by default, left out when the option says so.
    item.Imposto.IPI = TIPI{};
    item.Imposto.IPI.CST = ipi53;
    // A single writer for both runs, since Gravar would create a new one each time and could not
    // show what is kept between calls to GerarXml.
    TNFeXmlWriter w(&nfe);
    w.GerarXml();
    EXPECT_TRUE(Contem(w.Xml(), "<IPINT><CST>53</CST></IPINT>"));
    w.Opcoes().SetGerarTagIPIparaNaoTributado(false);
    w.GerarXml();
    EXPECT_FALSE(Contem(w.Xml(), "<IPI>"));
    // Each run starts with an empty alert list.
    int periodos = 0;
    for (const auto& a : w.ListaDeAlertas()) periodos += Contem(a, "Periodo inválido");
    // Both runs raise this alert. A list that kept growing would hold two by now, so one shows
    // that GerarXml clears it.
    EXPECT_EQ(periodos, 1);
}

TEST(NFeXmlWriter, EscolhasDasVersoesAnteriores) {
    TNFe nfe = NFeBase();
    nfe.infNFe.Versao = 3.10;
    nfe.Ide.indPag = ipVista;
    // The text is kept in a variable because the model changes to 65 and back below, while later
    // checks still look at this model 55 version.
    const std::string v310 = Gravar(nfe).xml;
    EXPECT_TRUE(Contem(v310, "<natOp>Venda de producao do estabelecimento</natOp><indPag>0</indPag><mod>55</mod>"));
    EXPECT_FALSE(Contem(v310, "<pag>"));  // an NF-e of 3.x has no payment group; an NFC-e one per payment
    nfe.Ide.modelo = 65;
    // In 3.10 the payment fields sit directly in pag, with no detPag, matching the layout
    // PagamentosPorVersao reads.
    EXPECT_TRUE(Contem(Gravar(nfe).xml, "</cobr><pag><tPag>01</tPag><vPag>500.00</vPag></pag></infNFe>"));
    nfe.Ide.modelo = 55;
    EXPECT_TRUE(Contem(v310, "<indIEDest>1</indIEDest>"));
    EXPECT_FALSE(Contem(v310, "<vFCP>"));

    nfe.infNFe.Versao = 2.0;
    const std::string v200 = Gravar(nfe).xml;
    // Version 2.00 has no date-times with offset: issue and exit are plain dates, and the exit
    // time goes in a field of its own.
    EXPECT_TRUE(Contem(v200, "<dEmi>2018-09-25</dEmi><dSaiEnt>2018-09-25</dSaiEnt><hSaiEnt>15:14:00</hSaiEnt>"));
    EXPECT_FALSE(Contem(v200, "<indIEDest>"));
    EXPECT_FALSE(Contem(v200, "<pag>"));
    // Leaving the field out of the XML must not clear it in the object, which may later be written
    // in a newer version.
    EXPECT_EQ(nfe.Dest.indIEDest, inContribuinte);
    EXPECT_TRUE(Contem(v200, "<pPIS>0.00</pPIS>"));  // two decimals before 3.10
}

TEST(NFeXmlWriter, MunicipiosCompletadosPelaTabela) {
    const std::string pasta = testing::TempDir() + "municipios_nfe";
    std::filesystem::create_directories(pasta);
    // A heading line, then code, name and state separated by semicolons. The stream is a temporary
    // destroyed at the end of this statement, so the file is flushed and closed before the writer
    // opens it.
    std::ofstream(pasta + "/MunIBGE.txt") << "codigo;nome;uf\n4319901;Sapiranga;RS\n3550308;São Paulo;SP\n";
    TNFe nfe = NFeBase();
    nfe.Emit.enderEmit.cMun = 0;      // looked up by name and state
    nfe.Dest.EnderDest.xMun.clear();  // looked up by code
    TNFeXmlWriter w(&nfe);
    // The lookup needs both the option and the folder of the table, set before GerarXml.
    w.Opcoes().SetNormatizarMunicipios(true);
    w.Opcoes().SetPathArquivoMunicipios(pasta);
    w.GerarXml();
    const std::string xml = w.Xml();
    // The code is filled in from the table, found although the document has SAPIRANGA and the
    // table Sapiranga. The name keeps the document's spelling.
    EXPECT_TRUE(Contem(xml, "<cMun>4319901</cMun><xMun>SAPIRANGA</xMun><UF>RS</UF>"));
    // Here the name comes from the table and loses its accent on writing, São becoming Sao.
    EXPECT_TRUE(Contem(xml, "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF>"));
    // Off (the default), the values are written as they are.
    TNFe sem = NFeBase();
    // With the option off a missing code is not looked up: 0 is written padded to seven digits.
    sem.Emit.enderEmit.cMun = 0;
    EXPECT_TRUE(Contem(Gravar(sem).xml, "<cMun>0000000</cMun><xMun>SAPIRANGA</xMun>"));
}

// PIS and COFINS are one layout under two names: every shape of the group, written from the same
// values under both names, gives the same text once the names are swapped, and reads back to it.
TEST(NFeXmlWriter, PISECOFINSMesmoLeiaute) {
    const auto M = [](double v) { return Currency::FromDouble(v); };
    // One set of values used for both contributions. The st fields feed the substitution groups,
    // PISST and COFINSST.
    struct Caso {
        const char* nome;
        int cst;  // position in the code list (0 = 01, 2 = 03, 5 = 06, 9 = 49, 32 = 99)
        TTipoCalculoTributo tpCalculo;
        Currency vBC, aliq, qBCProd, vAliqProd, valor;
        Currency stBC, stAliq, stQtde, stAliqProd, stValor;
        bool stSoma;
        const char* pis;  // the PIS text expected ("" for none)
        bool alerta;      // both ways of calculating given
    };
    // tpCalculo is tctNenhum in all the rows, so the writer has to choose between rate and
    // quantity from the code and the values. With both filled, the rate form is written and an
    // alert is raised. Code 01 with no values produces no group, which is why the substitution
    // rows, also with code 01, expect PISST alone.
    const Caso casos[] = {
        {"aliquota",
         0,
         tctNenhum,
         M(100),
         M(1.65),
         {},
         {},
         M(1.65),
         {},
         {},
         {},
         {},
         {},
         false,
         "<PIS><PISAliq><CST>01</CST><vBC>100.00</vBC><pPIS>1.6500</pPIS><vPIS>1.65</vPIS></PISAliq></PIS>",
         false},
        {"01 sem valores", 0, tctNenhum, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, false, "", false},
        {"quantidade",
         2,
         tctNenhum,
         {},
         {},
         M(2),
         M(0.5),
         M(1),
         {},
         {},
         {},
         {},
         {},
         false,
         "<PIS><PISQtde><CST>03</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd><vPIS>1.00</vPIS>"
         "</PISQtde></PIS>",
         false},
        {"nao tributado",
         5,
         tctNenhum,
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         false,
         "<PIS><PISNT><CST>06</CST></PISNT></PIS>",
         false},
        {"outras por quantidade",
         32,
         tctNenhum,
         {},
         {},
         M(2),
         M(0.5),
         M(1),
         {},
         {},
         {},
         {},
         {},
         false,
         "<PIS><PISOutr><CST>99</CST><qBCProd>2.0000</qBCProd><vAliqProd>0.5000</vAliqProd><vPIS>1.00</vPIS>"
         "</PISOutr></PIS>",
         false},
        {"outras com as duas formas",
         9,
         tctNenhum,
         M(100),
         M(1.65),
         M(2),
         M(0.5),
         M(1.65),
         {},
         {},
         {},
         {},
         {},
         false,
         "<PIS><PISOutr><CST>49</CST><vBC>100.00</vBC><pPIS>1.6500</pPIS><vPIS>1.65</vPIS></PISOutr></PIS>",
         true},
        {"substituicao por aliquota",
         0,
         tctNenhum,
         {},
         {},
         {},
         {},
         {},
         M(10),
         M(1),
         {},
         {},
         M(0.1),
         true,
         "<PISST><vBC>10.00</vBC><pPIS>1.0000</pPIS><vPIS>0.10</vPIS><indSomaPISST>1</indSomaPISST></PISST>",
         false},
        {"substituicao por quantidade",
         0,
         tctNenhum,
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         M(3),
         M(0.2),
         M(0.6),
         false,
         "<PISST><qBCProd>3.0000</qBCProd><vAliqProd>0.2000</vAliqProd><vPIS>0.60</vPIS></PISST>",
         false},
    };
    // Turns the expected PIS text into the COFINS one: PISAliq becomes COFINSAliq, vPIS becomes
    // vCOFINS. The search resumes after the inserted text, so it is not scanned again.
    const auto Trocar = [](std::string s, const std::string& de, const std::string& para) {
        for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size()))
            s.replace(p, de.size(), para);
        return s;
    };
    // The PIS and COFINS groups of the first item, as written.
    const auto Trecho = [](const std::string& xml, const char* de, const char* ate) {
        // Gives the text from the first mark up to, but not including, the second. It is empty
        // when either mark is missing, so an empty result does not by itself prove that the group
        // is absent.
        const std::size_t i = xml.find(de);
        if (i == std::string::npos) return std::string();
        const std::size_t f = xml.find(ate, i);
        return f == std::string::npos ? std::string() : xml.substr(i, f - i);
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TNFe nfe = NFeBase();
        TImposto& imp = nfe.Det[0].Imposto;
        // Each group is reset before it is filled, so nothing from the sample's own taxes mixes
        // with the values of the case.
        imp.PIS = TPIS{};
        imp.PIS.CST = static_cast<TCSTPis>(c.cst);
        imp.PIS.tpCalculo = c.tpCalculo;
        imp.PIS.vBC = c.vBC, imp.PIS.pPIS = c.aliq, imp.PIS.qBCProd = c.qBCProd, imp.PIS.vAliqProd = c.vAliqProd;
        imp.PIS.vPIS = c.valor;
        imp.PISST = TPISST{};
        imp.PISST.vBC = c.stBC, imp.PISST.pPIS = c.stAliq, imp.PISST.qBCProd = c.stQtde;
        imp.PISST.vAliqProd = c.stAliqProd, imp.PISST.vPIS = c.stValor;
        imp.PISST.indSomaPISST = c.stSoma ? ispPISSTCompoe : ispNenhum;
        imp.COFINS = TCOFINS{};
        imp.COFINS.CST = static_cast<TCSTCofins>(c.cst);
        imp.COFINS.tpCalculo = c.tpCalculo;
        imp.COFINS.vBC = c.vBC, imp.COFINS.pCOFINS = c.aliq, imp.COFINS.qBCProd = c.qBCProd;
        imp.COFINS.vAliqProd = c.vAliqProd, imp.COFINS.vCOFINS = c.valor;
        imp.COFINSST = TCOFINSST{};
        imp.COFINSST.vBC = c.stBC, imp.COFINSST.pCOFINS = c.stAliq, imp.COFINSST.qBCProd = c.stQtde;
        imp.COFINSST.vAliqProd = c.stAliqProd, imp.COFINSST.vCOFINS = c.stValor;
        imp.COFINSST.indSomaCOFINSST = c.stSoma ? iscCOFINSSTCompoe : iscNenhum;

        const Escrito e = Gravar(nfe);
        const std::string item = Trecho(e.xml, "<det nItem=\"1\"", "</det>");
        // "<PIS" also matches "<PISST", so the cut holds whichever of the two groups the case
        // produces.
        const std::string pis = Trecho(item, "<PIS", "<COFINS");
        const std::string cofins = Trecho(item, "<COFINS", "</imposto>");
        const std::string esperado = c.pis, esperadoCOFINS = Trocar(c.pis, "PIS", "COFINS");
        EXPECT_EQ(pis, esperado);
        // Other groups may follow COFINS inside imposto, so just the beginning is compared. When
        // nothing is expected this comparison holds for any text, which makes the next check
        // necessary.
        EXPECT_EQ(cofins.substr(0, esperadoCOFINS.size()), esperadoCOFINS);
        if (esperado.empty()) {
            EXPECT_FALSE(Contem(item, "<PIS") || Contem(item, "<COFINS"));
        }
        // Compared with the flag in both directions, so an alert raised for a case with one form
        // alone fails as well.
        EXPECT_EQ(TemAlerta(e, "ID:Q07/PISOutr(PIS) - As TAG <vBC> e <pPIS>"), c.alerta);
        EXPECT_EQ(TemAlerta(e, "ID:S07/COFINSOutr(COFINS) - As TAG <vBC> e <pCOFINS>"), c.alerta);

        // What was written reads back into values that write the same text.
        TNFe lida = LerTexto(e.xml);
        // Comparing whole texts also covers the key, the totals and the other groups, not just the
        // taxes under test.
        EXPECT_EQ(Gravar(lida).xml, e.xml);
    }
    // Both ways in the substitution group: one alert each, under the group's own field id.
    TNFe nfe = NFeBase();
    TImposto& imp = nfe.Det[0].Imposto;
    // Base value and quantity are set together in both substitution groups. The alerts must carry
    // R02 and T02, not the Q07 and S07 seen in the table cases.
    imp.PISST.vBC = imp.PISST.qBCProd = imp.COFINSST.vBC = imp.COFINSST.qBCProd = M(1);
    const Escrito e = Gravar(nfe);
    EXPECT_TRUE(TemAlerta(e, "ID:R02/PISST(PIS) - As TAG <vBC> e <pPIS>"));
    EXPECT_TRUE(TemAlerta(e, "ID:T02/COFINSST(COFINS) - As TAG <vBC> e <pCOFINS>"));
}
