// The consultation's request text and the reading of its answers, real SEFAZ answers included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "webservices/ConsSitNFe.h"
#include "webservices/RetConsSitNFe.h"
#include "webservices/RetEnvEventoNFe.h"

using namespace selonota;

namespace {

// Namespace the answers must carry for LerXml to accept them: UnreadableAnswersGiveFalse feeds it
// answers without it, or with another one, and expects false.
const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
// An access key is 44 digits: state, year and month, CNPJ, model, series, number, emission type,
// code and check digit.
const std::string kChave = "35240512345678000190550010000012341123456780";

// Reads in binary mode so the bytes reach the parser unchanged. EXPECT is used because ASSERT
// cannot stand in a function that returns a value; a missing sample is therefore reported by name
// and the test goes on with an empty string.
std::string LerAmostra(const std::string& nome) {
    std::ifstream f(std::string(SELONOTA_TEST_DATA_DIR) + "/samples/" + nome, std::ios::binary);
    EXPECT_TRUE(f.good()) << nome;
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Expected times are plain wall-clock values: 2024-05-10T14:03:22-03:00 is compared with
// Data(2024, 5, 10, 14, 3, 22), so the offset is not applied when an answer is read.
TDateTime Data(int a, int m, int d, int h, int n, int s) { return EncodeDateTime(a, m, d, h, n, s); }

// For answers that must be readable: a false from LerXml fails the test, but the object is still
// returned. The "4.00" given here does not fix the result's versao, since the 3.10 samples read
// through this helper are expected to report "3.10".
TRetConsSitNFe Ler(const std::string& xml) {
    TRetConsSitNFe ret("4.00");
    ret.XmlRetorno = xml;
    EXPECT_TRUE(ret.LerXml());
    return ret;
}

}  // namespace

TEST(ConsSitNFe, RequestTextIsExactAndOnOneLine) {
    TConsSitNFe cons;
    cons.SettpAmb(taHomologacao);
    cons.SetchNFe(kChave);
    cons.SetVersao("4.00");
    // The whole text is compared, so a change in element order, an added XML declaration or a line
    // break fails here.
    EXPECT_EQ(cons.GerarXML(), "<consSitNFe xmlns=\"" + kNS +
                                   "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + kChave +
                                   "</chNFe></consSitNFe>");
    // The same object is changed after its first GerarXML, which shows that the text is built
    // again from the current values: tpAmb goes from 2 to 1.
    cons.SettpAmb(taProducao);
    EXPECT_NE(cons.GerarXML().find("<tpAmb>1</tpAmb>"), std::string::npos);
    EXPECT_EQ(cons.ObterNomeArquivo(), kChave + "-ped-sit.xml");
}

// The table below fills this by position, so reordering or inserting a field shifts the later
// values of each row.
struct TAmostraRetorno {
    const char* arquivo;
    const char* versao;
    TFiscalTipoAmbiente tpAmb;
    const char* verAplic;
    // Status of the answer as a whole. It can differ from protcStat: a cancelled document has 101
    // here and 100 in its protocol, which still records the authorization.
    int cStat;
    int cUF;
    TDateTime dhRecbto;
    const char* chNFe;
    const char* nProt;  // of protNFe, empty when the protocol is absent or ignored
    // May be empty even when temProt is true: the nfewizard sample keeps its protNFe with neither
    // nProt nor digVal.
    const char* digVal;
    int protcStat;
    bool temProt;  // raw protNFe kept
    std::size_t eventos;
};

class RetornosReais : public ::testing::TestWithParam<TAmostraRetorno> {};

TEST_P(RetornosReais, ReadWithTheFieldsTheyHold) {
    const TAmostraRetorno& a = GetParam();
    // Some answers are stored bare, without their SOAP envelope.
    const std::string bruto = LerAmostra(a.arquivo);
    // The search for "Envelope" picks the path: a wrapped answer is cut out by
    // ExtrairRetornoConsulta, a bare one is used as it was read.
    const std::string retWS = bruto.find("Envelope") != std::string::npos ? ExtrairRetornoConsulta(bruto) : bruto;
    // rfind with position 0 is a "starts with" test. It is an ASSERT because the comparisons below
    // would mean nothing on a text that is not the answer; the message shows the first 80
    // characters.
    ASSERT_EQ(retWS.rfind("<retConsSitNFe", 0), 0u) << retWS.substr(0, 80);
    const TRetConsSitNFe ret = Ler(retWS);
    EXPECT_EQ(ret.versao, a.versao);
    EXPECT_EQ(ret.tpAmb, a.tpAmb);
    EXPECT_EQ(ret.verAplic, a.verAplic);
    EXPECT_EQ(ret.cStat, a.cStat);
    EXPECT_EQ(ret.cUF, a.cUF);
    EXPECT_EQ(ret.dhRecbto, a.dhRecbto);
    EXPECT_EQ(ret.chNFe, a.chNFe);
    EXPECT_EQ(ret.protNFe.nProt, a.nProt);
    EXPECT_EQ(ret.protNFe.digVal, a.digVal);
    EXPECT_EQ(ret.protNFe.cStat, a.protcStat);
    EXPECT_EQ(!ret.XMLprotNFe.empty(), a.temProt);
    if (a.temProt) {
        // The raw protocol must open with versao directly, with no inherited namespace declaration
        // placed before it.
        EXPECT_EQ(ret.XMLprotNFe.rfind("<protNFe versao=", 0), 0u);
        EXPECT_NE(ret.XMLprotNFe.find("<infProt"), std::string::npos);
        EXPECT_EQ(ret.XMLprotNFe.find("xmlns"), std::string::npos) << "ancestor declarations are not repeated";
    }
    EXPECT_EQ(ret.procEventoNFe.Count(), a.eventos);
    // Samples with status 101 also leave retCancNFe at 0. In the one examined in the next test the
    // cancellation comes as a procEventoNFe, which is a separate list.
    EXPECT_EQ(ret.retCancNFe.cStat, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Amostras, RetornosReais,
    ::testing::Values(
        TAmostraRetorno{"retcons_soap11_svrs_217_nfelib.xml", "4.00", taHomologacao, "SVRS202305251555", 217, 42,
                        Data(2023, 6, 11, 1, 20, 55), "42230675277525000259550010000364481754015406", "", "", 0, false,
                        0},
        TAmostraRetorno{"retcons_soap12_nfewizard_100.xml", "4.00", taProducao, "SP_NFE_PL009_V4", 100, 35,
                        Data(2024, 7, 11, 21, 51, 46), "99999999999999999999999999999999999999999999", "", "", 100,
                        true, 0},
        TAmostraRetorno{"retcons_soap12_pr_101_cce_cancel_singlequote.xml", "4.00", taHomologacao, "PR-v4_4_5", 101, 41,
                        Data(2019, 5, 28, 8, 8, 17), "41190511476285000158550010000440821165944325", "141190000393719",
                        "WfRoAwHTBGaZKKihdbtbzVrcnTI=", 100, true, 2},
        TAmostraRetorno{"retcons_mg_100_epec136_b64wrapped_unimake.xml", "4.00", taHomologacao, "14.4.93-OR3", 100, 31,
                        Data(2022, 12, 12, 10, 51, 50), "31221207400075000109550090000001674971270730",
                        "131220147481762", "ry/BotE080c+JtDS0DpuKj9P1Mk=", 100, true, 1},
        TAmostraRetorno{"retcons_mg_101_cancel_sigprefix_unimake.xml", "4.00", taHomologacao, "14.4.78-OR3", 101, 31,
                        Data(2022, 8, 24, 16, 30, 25), "31220807400075000109550090000001391343361946",
                        "131220146814773", "omdJGK7L7mqQ75jRUZEQKeS7JhE=", 100, true, 1},
        TAmostraRetorno{"retcons_v310_soap_100_brnfe.xml", "3.10", taHomologacao, "SVRS201610061504", 100, 42,
                        Data(2017, 1, 3, 8, 56, 39), "42170108897094000155550010000000051201601010", "342170000000903",
                        "2N5tbfnT9V4oRxiesTyBLP9tAVE=", 100, true, 0},
        TAmostraRetorno{"retcons_v310_soap_101_events_brnfe.xml", "3.10", taProducao, "SVRS201610061505", 101, 42,
                        Data(2017, 1, 3, 8, 56, 39), "42170108897094000155550010000000051201601010", "342170000000903",
                        "2N5tbfnT9V4oRxiesTyBLP9tAVE=", 100, true, 3},
        // 135 is not a status whose protocol is read: the protNFe present is ignored.
        TAmostraRetorno{"retcons_v310_soap_135_brnfe.xml", "3.10", taHomologacao, "SVRS201610061504", 135, 42,
                        Data(2017, 1, 3, 8, 56, 39), "42170108897094000155550010000000051201601010", "", "", 0, false,
                        1}));

TEST(RetConsSitNFe, EventsOfARealAnswerWithCorrectionAndCancellation) {
    const TRetConsSitNFe ret =
        Ler(ExtrairRetornoConsulta(LerAmostra("retcons_soap12_pr_101_cce_cancel_singlequote.xml")));
    // Stops the test here on a wrong count, since Items(0) and Items(1) below need both events.
    ASSERT_EQ(ret.procEventoNFe.Count(), 2u);
    const TRetEventoNFe& cce = ret.procEventoNFe.Items(0).RetEventoNFe;
    EXPECT_EQ(cce.versao, "1.00");
    // The Id is "ID", the event type 110110, the 44-digit key and the sequence number 01. The CNPJ
    // expected below is also the one inside that key.
    EXPECT_EQ(cce.InfEvento.ID, "ID1101104119051147628500015855001000044082116594432501");
    EXPECT_EQ(cce.InfEvento.cOrgao, 41);
    EXPECT_EQ(cce.InfEvento.CNPJ, "11476285000158");
    EXPECT_EQ(cce.InfEvento.TpEvento, teCCe);
    EXPECT_EQ(cce.InfEvento.DetEvento.xCorrecao, "teste de carta de correcao");
    EXPECT_EQ(cce.InfEvento.DataEvento, Data(2019, 5, 24, 8, 45, 58));
    // The event keeps its own raw text in both fields, starting at procEventoNFe and not at the
    // answer's root.
    EXPECT_EQ(cce.XML, cce.XmlRetorno);
    EXPECT_EQ(cce.XML.rfind("<procEventoNFe", 0), 0u);

    const TRetEventoNFe& canc = ret.procEventoNFe.Items(1).RetEventoNFe;
    ASSERT_EQ(canc.retEvento.size(), 1u);
    const TRetInfEvento& inf = canc.retEvento[0];
    EXPECT_EQ(inf.tpEvento, teCancelamento);
    EXPECT_EQ(inf.cStat, 135);
    // Two protocol numbers are in play: this one registers the cancellation, while DetEvento.nProt
    // below is the authorization being cancelled, the same 141190000393719 the table expects in
    // protNFe.
    EXPECT_EQ(inf.nProt, "141190000405522");
    EXPECT_EQ(inf.dhRegEvento, Data(2019, 5, 24, 9, 35, 41));
    EXPECT_EQ(inf.XML.rfind("<infEvento", 0), 0u);
    EXPECT_EQ(canc.InfEvento.DetEvento.nProt, "141190000393719");
    EXPECT_EQ(canc.cStat, 0) << "a procEventoNFe has no cStat at its top";
}

// Elements are recognised by namespace and local name, so the ns2 prefix must make no difference
// down to the fields inside infProt.
TEST(RetConsSitNFe, PrefixedElementsReadAsUnprefixed) {
    const std::string xml =
        "<ns2:retConsSitNFe xmlns:ns2=\"" + kNS +
        "\" versao=\"4.00\"><ns2:tpAmb>1</ns2:tpAmb>"
        "<ns2:verAplic>SP_NFE_PL009_V4</ns2:verAplic><ns2:cStat>100</ns2:cStat><ns2:xMotivo>Autorizado o uso da "
        "NF-e</ns2:xMotivo><ns2:cUF>35</ns2:cUF><ns2:dhRecbto>2024-05-10T14:03:22-03:00</ns2:dhRecbto><ns2:chNFe>" +
        kChave +
        "</ns2:chNFe><ns2:protNFe versao=\"4.00\"><ns2:infProt Id=\"ID135240000000001\"><ns2:nProt>"
        "135240000000001</ns2:nProt><ns2:digVal>abc=</ns2:digVal><ns2:cStat>100</ns2:cStat>"
        "<ns2:cMsg>12</ns2:cMsg></ns2:infProt></ns2:protNFe></ns2:retConsSitNFe>";
    const TRetConsSitNFe ret = Ler(xml);
    EXPECT_EQ(ret.cStat, 100);
    EXPECT_EQ(ret.tpAmb, taProducao);
    EXPECT_EQ(ret.cUF, 35);
    EXPECT_EQ(ret.xMotivo, "Autorizado o uso da NF-e");
    EXPECT_EQ(ret.dhRecbto, Data(2024, 5, 10, 14, 3, 22));
    EXPECT_EQ(ret.protNFe.nProt, "135240000000001");
    EXPECT_EQ(ret.protNFe.digVal, "abc=");
    EXPECT_EQ(ret.protNFe.cMsg, 12);
    EXPECT_FALSE(ret.XMLprotNFe.empty());
}

// Status 150 is, like 100 and 101, one whose protocol is read. The raw text must equal the input
// byte for byte, without the xmlns that protNFe inherits from the root.
TEST(RetConsSitNFe, ProtocolKeptAsTheModelWritesIt) {
    const std::string prot =
        "<protNFe versao=\"4.00\"><infProt Id=\"ID135\"><tpAmb>2</tpAmb><nProt>135</nProt><cStat>150</cStat>"
        "</infProt></protNFe>";
    const TRetConsSitNFe ret =
        Ler("<retConsSitNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><cStat>150</cStat>" + prot + "</retConsSitNFe>");
    EXPECT_EQ(ret.XMLprotNFe, prot);
    EXPECT_EQ(ret.protNFe.tpAmb, taHomologacao);
    EXPECT_EQ(ret.protNFe.cStat, 150);
}

// With no protNFe the protocol's fields keep their defaults, including a zero date, so the outer
// 217 must not leak into protNFe.cStat.
TEST(RetConsSitNFe, NotFoundLeavesTheProtocolEmpty) {
    const TRetConsSitNFe ret =
        Ler("<retConsSitNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><cStat>217</cStat></retConsSitNFe>");
    EXPECT_EQ(ret.cStat, 217);
    EXPECT_TRUE(ret.XMLprotNFe.empty());
    EXPECT_TRUE(ret.protNFe.nProt.empty());
    EXPECT_EQ(ret.protNFe.dhRecbto, TDateTime());
    EXPECT_EQ(ret.protNFe.cStat, 0);
}

// A 2.01 answer goes through a reader constructed with "4.00". Its dhRecbto has no offset and is
// still accepted, giving the same wall-clock reading as dates that have one.
TEST(RetConsSitNFe, OlderCancellationAnswerIsRead) {
    const TRetConsSitNFe ret =
        Ler("<retConsSitNFe xmlns=\"" + kNS +
            "\" versao=\"2.01\"><cStat>101</cStat><retCancNFe versao=\"2.00\"><infCanc>"
            "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>101</cStat><xMotivo>Cancelamento homologado</xMotivo>"
            "<cUF>35</cUF><chNFe>" +
            kChave +
            "</chNFe><dhRecbto>2012-03-04T05:06:07</dhRecbto><nProt>999</nProt>"
            "</infCanc></retCancNFe></retConsSitNFe>");
    EXPECT_EQ(ret.retCancNFe.cStat, 101);
    EXPECT_EQ(ret.retCancNFe.nProt, "999");
    EXPECT_EQ(ret.retCancNFe.chNFE, kChave);
    EXPECT_EQ(ret.retCancNFe.cUF, 35);
    EXPECT_EQ(ret.retCancNFe.dhRecbto, Data(2012, 3, 4, 5, 6, 7));
}

TEST(RetConsSitNFe, OnlyDirectProcEventoChildrenInDocumentOrder) {
    // Builds an event identified by CPF, which has to end up in the field named CNPJ.
    auto evento = [](const std::string& id) {
        return "<procEventoNFe versao=\"1.00\"><evento><infEvento Id=\"" + id +
               "\"><CPF>12345678909</CPF>"
               "<tpEvento>110111</tpEvento></infEvento></evento></procEventoNFe>";
    };
    // Event C sits one level down, inside outro. A search through all descendants would count 3;
    // the expected 2, in the order A, B, shows that just the root's own children are taken.
    const TRetConsSitNFe ret = Ler("<retConsSitNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><cStat>101</cStat>" +
                                   evento("A") + evento("B") + "<outro>" + evento("C") + "</outro></retConsSitNFe>");
    ASSERT_EQ(ret.procEventoNFe.Count(), 2u);
    EXPECT_EQ(ret.procEventoNFe.Items(0).RetEventoNFe.InfEvento.ID, "A");
    EXPECT_EQ(ret.procEventoNFe.Items(1).RetEventoNFe.InfEvento.ID, "B");
    EXPECT_EQ(ret.procEventoNFe.Items(0).RetEventoNFe.InfEvento.CNPJ, "12345678909") << "CPF when there is no CNPJ";
    EXPECT_EQ(ret.procEventoNFe.Items(0).RetEventoNFe.InfEvento.TpEvento, teCancelamento);
}

// A false from LerXml must also leave cStat at 0, although most of these texts contain a 100. In
// the last case a cStat of another namespace precedes a proper 217: the whole answer is refused
// instead of the foreign element being skipped.
TEST(RetConsSitNFe, UnreadableAnswersGiveFalse) {
    // The plain literals are wrapped in std::string because a braced list in a range-for needs one
    // common element type.
    for (const std::string& xml :
         {std::string(), std::string("<retConsSitNFe><cStat>100</cStat>"), std::string("não é XML"),
          // The answer's elements are of the NF-e namespace, or they are not the answer.
          std::string("<retConsSitNFe versao=\"4.00\"><cStat>100</cStat></retConsSitNFe>"),
          std::string("<retConsSitNFe xmlns=\"urn:x\" versao=\"4.00\"><cStat>100</cStat></retConsSitNFe>"),
          "<retConsSitNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><cStat>100</cStat><protNFe xmlns=\"urn:x\"/>" +
              "</retConsSitNFe>",
          "<retConsSitNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><x:cStat xmlns:x=\"urn:x\">100</x:cStat>" +
              "<cStat>217</cStat></retConsSitNFe>"}) {
        // A new reader for each text, so a status left by an earlier case cannot hide or cause a
        // failure.
        TRetConsSitNFe ret("4.00");
        ret.XmlRetorno = xml;
        EXPECT_FALSE(ret.LerXml()) << xml;
        EXPECT_EQ(ret.cStat, 0);
    }
}

// This cut works on text and not on a parsed tree: the first input uses the prefix s without
// declaring it and still yields its content, with the surrounding blanks trimmed. The name must
// match in full, so nfeResultMsgX gives the empty string, as does empty input.
TEST(ExtrairRetornoConsulta, TakesTheFirstAnswerElementInAnyCaseAndPrefix) {
    EXPECT_EQ(ExtrairRetornoConsulta("<s:Body><NFECONSULTANF2RESULT> <a/> </NFECONSULTANF2RESULT></s:Body>"), "<a/>");
    EXPECT_EQ(ExtrairRetornoConsulta("<x:nfeResultMsg xmlns:x=\"u\"><b/></x:nfeResultMsg>"), "<b/>");
    EXPECT_EQ(ExtrairRetornoConsulta("<nfeResultMsgX><c/></nfeResultMsgX>"), "");
    EXPECT_EQ(ExtrairRetornoConsulta(""), "");
}
