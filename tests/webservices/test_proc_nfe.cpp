// The processed document nfeProc: splice byte for byte, the fields and files ways in, alerts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "webservices/ProcNFe.h"
#include "xml/FiscalUtilDateTime.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The Id is "ID" followed by the digits of nProt, and the key is that of the signed sample. The
// splice tests expect this text back unchanged, so it also serves as part of their expected
// output.
const std::string kProt =
    "<protNFe versao=\"4.00\"><infProt Id=\"ID135260000000001\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
    "<chNFe>35260106916714000120550010000012451440396743</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto>"
    "<nProt>135260000000001</nProt><digVal>x=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
    "</infProt></protNFe>";

// Binary mode keeps line ends as stored, which the byte comparisons rely on. A file that cannot be
// opened reads as an empty string, with no error raised here.
std::string Ler(const fs::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Amostra(const std::string& nome) { return Ler(fs::path(SELONOTA_TEST_DATA_DIR) / "samples" / nome); }

// The process id keeps overlapping runs from sharing a folder, and clearing it first drops files
// left by an earlier run under the same name. The calling test removes the folder at its end.
fs::path PastaTemporaria(const std::string& nome) {
    fs::path p = fs::temp_directory_path() / ("selonota_procnfe_" + nome + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

}  // namespace

TEST(ProcNFeSplice, SignedNFeCopiedByteForByteOnOneLine) {
    const std::string entrada = Amostra("nfe55_sp_ibscbs_testcert.xml");
    const std::string nfe = entrada.substr(kDecl.size());  // the file is the declaration and the NFe
    // rfind limited to position 0 is a starts-with test. It stops the test if the sample gains a
    // line break after its declaration, since nfe would then no longer be the bare element.
    ASSERT_EQ(nfe.rfind("<NFe xmlns=", 0), 0u);

    TProcNFeWriter proc;
    proc.XML_NFe = entrada;
    proc.XML_prot = kProt;
    proc.Versao = "4.00";
    ASSERT_TRUE(proc.GerarXML());
    // One comparison fixes the whole layout: a single declaration, versao before xmlns, then NFe,
    // protocol and end tag with nothing between them.
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML(),
              kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + nfe + kProt + "</nfeProc>");
    EXPECT_TRUE(proc.Gerador().ListaDeAlertas().empty());
}

TEST(ProcNFeSplice, OutputSignatureStillVerifies) {
    const fs::path pasta = PastaTemporaria("xmlsec");
    TProcNFeWriter proc;
    proc.XML_NFe = Amostra("nfe55_sp_ibscbs_testcert.xml");
    proc.XML_prot = kProt;
    proc.Versao = "4.00";
    ASSERT_TRUE(proc.GerarXML());
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before xmlsec1 opens it.
    std::ofstream(pasta / "proc.xml", std::ios::binary) << proc.Gerador().ArquivoFormatoXML();
    // With no DTD, xmlsec1 has to be told that Id on infNFe is an identifier, or the signature's
    // reference to it cannot be resolved. --insecure leaves the certificate chain out, so digest
    // and signature value decide the exit code.
    const std::string cmd =
        "xmlsec1 --verify --insecure --id-attr:Id infNFe '" + (pasta / "proc.xml").string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    fs::remove_all(pasta);
}

TEST(ProcNFeSplice, AnEnclosingNfeProcIsReplacedWithTheNewProtocol) {
    const std::string entrada = Amostra("nfeproc55_pr_unimake.xml");
    const std::size_t ini = entrada.find("<NFe xmlns");
    // The 6 is the length of "</NFe>": the range ends right after the tag and leaves out the
    // protocol that follows it.
    const std::size_t fim = entrada.find("</NFe>") + 6;
    TProcNFeWriter proc;
    proc.XML_NFe = entrada;
    proc.XML_prot = kProt;
    proc.Versao = "4.00";
    ASSERT_TRUE(proc.GerarXML());
    const std::string& saida = proc.Gerador().ArquivoFormatoXML();
    EXPECT_EQ(saida, kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + entrada.substr(ini, fim - ini) +
                         kProt + "</nfeProc>");
    // The search starts at 1 to step over the declaration expected at position 0.
    EXPECT_EQ(saida.find("<?xml", 1), std::string::npos) << "only one declaration";
    EXPECT_EQ(saida.find("141170000487910"), std::string::npos) << "the old protocol is gone";
}

// Indenting adds CRLF after the declaration, after the root's start tag and at the end. The NFe
// itself is not laid out again, because new white space inside a signed one would change its
// digest.
TEST(ProcNFeSplice, IndentedFormHasLineBreaksAroundTheRoot) {
    TProcNFeWriter proc;
    proc.XML_NFe = "<NFe xmlns=\"" + kNS + "\"><infNFe/></NFe>";
    proc.XML_prot = "<protNFe/>";
    proc.Versao = "4.00";
    proc.Gerador().Opcoes().SetIdentarXML(true);
    ASSERT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML(), kDecl + "\r\n<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">\r\n" +
                                                      proc.XML_NFe + "<protNFe/></nfeProc>\r\n");
}

// A refusal shows in three places: the false result, an empty output and a single alert.
TEST(ProcNFeSplice, TextWithoutAnNFeElementIsRefusedAndProducesNothing) {
    TProcNFeWriter proc;
    proc.XML_NFe = "<outro/>";
    proc.XML_prot = kProt;
    proc.Versao = "4.00";
    EXPECT_FALSE(proc.GerarXML());
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML(), "");
    ASSERT_EQ(proc.Gerador().ListaDeAlertas().size(), 1u);
}

// Here the protocol is built from the public members instead of ready text. Version 2.00 writes
// the receipt time without an offset. cMsg and xMsg are not set, yet they appear as 0 and as an
// empty pair of tags.
TEST(ProcNFeCampos, ProtocolIdAndOffsetByVersion) {
    TProcNFeWriter proc;
    proc.tpAmb = taHomologacao;
    proc.verAplic = "SP_NFE_PL009_V4";
    proc.chNFe = "35260106916714000120550010000012451440396743";
    proc.dhRecbto = EncodeDateTime(2026, 1, 12, 11, 30, 0);
    proc.nProt = "135260000000001";
    proc.digVal = "x=";
    proc.cStat = 100;
    proc.xMotivo = "Autorizado";
    proc.Versao = "2.00";
    EXPECT_EQ(proc.GerarProtNFeCampos(),
              "<protNFe versao=\"2.00\"><infProt Id=\"ID135260000000001\"><tpAmb>2</tpAmb>"
              "<verAplic>SP_NFE_PL009_V4</verAplic><chNFe>35260106916714000120550010000012451440396743</chNFe>"
              "<dhRecbto>2026-01-12T11:30:00</dhRecbto><nProt>135260000000001</nProt><digVal>x=</digVal>"
              "<cStat>100</cStat><xMotivo>Autorizado</xMotivo><cMsg>0</cMsg><xMsg></xMsg></infProt></protNFe>");

    // dhRecbto was made by code and has no offset of its own, so the one written depends on the
    // time-zone settings. The pattern therefore checks its shape, not its digits.
    for (const char* versao : {"3.10", "4.00"}) {
        proc.Versao = versao;
        EXPECT_TRUE(std::regex_search(proc.GerarProtNFeCampos(),
                                      std::regex("<dhRecbto>2026-01-12T11:30:00[+-]\\d\\d:\\d\\d</dhRecbto>")))
            << versao;
    }
    // A number that already starts with "ID" is used as it is, without a second prefix.
    proc.nProt = "ID999";
    EXPECT_NE(proc.GerarProtNFeCampos().find("<infProt Id=\"ID999\">"), std::string::npos);
}

// The first missing file does not end the work: the alerts come in order for the document, for the
// key that could not be taken from it, and for the consultation answer.
TEST(ProcNFeArquivos, MissingFilesGiveAlertsAndNoOutput) {
    TProcNFeWriter proc;
    proc.PathNFe = "/nao/existe/nfe.xml";
    proc.PathRetConsSitNFe = "/nao/existe/sit.xml";
    EXPECT_FALSE(proc.GerarXML());
    EXPECT_EQ(proc.Gerador().ArquivoFormatoXML(), "");
    const auto& alertas = proc.Gerador().ListaDeAlertas();
    ASSERT_EQ(alertas.size(), 3u);
    EXPECT_EQ(alertas[0], "TAG: ID:XR04/NFE(NFE) - Arquivo não encontrado.");
    EXPECT_NE(alertas[1].find("XR01/ID/NFE(Numero da chave da NFe) - Nenhum valor informado"), std::string::npos);
    EXPECT_NE(alertas[2].find("XR06/SITUAÇÃO(SITUAÇÃO) - Arquivo não encontrado"), std::string::npos);
}

// The two sources are joined: the key comes from nfe.xml, while protocol number, receipt time and
// digest come from the consultation answer, which here sits inside a SOAP envelope.
TEST(ProcNFeArquivos, FromTheDocumentAndASavedConsultationAnswer) {
    const fs::path pasta = PastaTemporaria("arquivos");
    std::ofstream(pasta / "nfe.xml", std::ios::binary) << Amostra("nfe55_sp_ibscbs_testcert.xml");
    std::ofstream(pasta / "sit.xml", std::ios::binary) << Amostra("retcons_v310_soap_100_brnfe.xml");
    TProcNFeWriter proc;
    proc.PathNFe = (pasta / "nfe.xml").string();
    proc.PathRetConsSitNFe = (pasta / "sit.xml").string();
    proc.Versao = "3.10";
    ASSERT_TRUE(proc.GerarXML());
    EXPECT_EQ(proc.chNFe, "35260106916714000120550010000012451440396743");
    const std::string& saida = proc.Gerador().ArquivoFormatoXML();
    EXPECT_NE(saida.find("<protNFe versao=\"3.10\"><infProt Id=\"ID342170000000903\"><tpAmb>2</tpAmb>"),
              std::string::npos);
    EXPECT_NE(saida.find("<dhRecbto>2017-01-03T08:53:13-02:00</dhRecbto><nProt>342170000000903</nProt>"
                         "<digVal>2N5tbfnT9V4oRxiesTyBLP9tAVE=</digVal>"),
              std::string::npos);
    // "</nfeProc>" has 10 characters, so this also shows that no line break follows when indenting
    // is off.
    EXPECT_EQ(saida.substr(saida.size() - 10), "</nfeProc>");
    fs::remove_all(pasta);
}

// The answer holds two protocols, and the one for another key comes first. Taking the first would
// give nProt 1; matching on chNFe gives 135260000000777.
TEST(ProcNFeArquivos, ReceiptAnswerGivesTheProtocolOfTheKeyWithItsId) {
    const fs::path pasta = PastaTemporaria("recibo");
    const std::string chave = "35260106916714000120550010000012451440396743";
    std::ofstream(pasta / "nfe.xml", std::ios::binary) << Amostra("nfe55_sp_ibscbs_testcert.xml");
    std::ofstream(pasta / "rec.xml", std::ios::binary)
        << "<retConsReciNFe><protNFe versao=\"4.00\"><infProt><chNFe>35000000000000000000550010000000011000000010"
           "</chNFe><nProt>1</nProt></infProt></protNFe><protNFe versao=\"4.00\"><infProt><chNFe>" +
               chave + "</chNFe><nProt>135260000000777</nProt></infProt></protNFe></retConsReciNFe>";
    TProcNFeWriter proc;
    proc.PathNFe = (pasta / "nfe.xml").string();
    proc.PathRetConsReciNFe = (pasta / "rec.xml").string();
    proc.Versao = "4.00";
    // The message shows the first alert on failure. The empty test comes first because index 0 of
    // an empty list is not valid.
    ASSERT_TRUE(proc.GerarXML()) << (proc.Gerador().ListaDeAlertas().empty() ? "" : proc.Gerador().ListaDeAlertas()[0]);
    EXPECT_EQ(proc.nProt, "135260000000777");
    // infProt has no Id in the answer, so the one expected here was added from nProt.
    EXPECT_NE(proc.Gerador().ArquivoFormatoXML().find("<protNFe versao=\"4.00\"><infProt Id=\"ID135260000000777\">"
                                                      "<chNFe>" +
                                                      chave),
              std::string::npos);
    fs::remove_all(pasta);
}
