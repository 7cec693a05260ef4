// The document set: splitting a text into documents, the signed/original texts, signature checks,
// re-signing with a real PKCS#12 certificate (checked by xmlsec1) and file names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dfe/ConfiguracoesNFe.h"
#include "componente/FiscalDFe.h"
#include "componente/FiscalNFe.h"
#include "componente/NotasFiscais.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "webservices/NFeConsulta.h"
#include "webservices/NFeConsultaDocumentos.h"
#include "componente/NFeWebServices.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "webservices/ProcNFe.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlText.h"

using namespace selonota;

namespace {

// Opens in binary so line endings and 8-bit bytes arrive unchanged; the tests compare texts byte
// for byte. An unreadable file throws, so a missing sample fails its test at once instead of
// passing as an empty text.
std::string Ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + caminho);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next statement loads the file or hands it to xmlsec1.
void Gravar(const std::string& caminho, const std::string& dados) {
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << dados;
}

std::string Amostra(const std::string& nome) { return Ler(std::string(SELONOTA_TEST_DATA_DIR) + "/samples/" + nome); }
std::string Certificado(const std::string& nome) { return Ler(std::string(SELONOTA_TEST_DATA_DIR) + "/certs/" + nome); }

// Gives an independent opinion on a signature. The --id-attr option declares Id on infNFe as an
// XML ID; without it the signature's "#NFe..." reference would not resolve. The path sits between
// single quotes in a shell command, so it must not contain one. Only 0 means the signature holds;
// a missing tool also comes back as non-zero.
int Xmlsec1Verifica(const std::string& arquivo) {
    const std::string cmd = "xmlsec1 --verify --insecure --id-attr:Id infNFe '" + arquivo + "' >/dev/null 2>&1";
    const int st = std::system(cmd.c_str());
    // system() returns a wait status, not the exit code, and the macros unpack it. A process ended
    // by a signal has no exit code and becomes -1.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Replaces the first occurrence only, working on its own copy of the text. A text that lacks the
// searched part throws, so a test cannot go on with a sample it believes it has altered.
std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
    const std::size_t p = texto.find(de);
    if (p == std::string::npos) throw std::runtime_error("not found: " + de);
    return texto.replace(p, de.size(), para);
}

// The body of a sample without its XML declaration, for building texts of several documents.
std::string SemDeclaracao(const std::string& xml) {
    // rfind with position 0 can match only at the very start, which makes it a "starts with" test.
    // The +2 steps over the "?>" itself; whatever follows the declaration, line breaks included,
    // is kept.
    if (xml.rfind("<?xml", 0) != 0) return xml;
    return xml.substr(xml.find("?>") + 2);
}

// Owns a uniquely named folder for one test and removes it with its contents on destruction, so
// tests running at the same time do not see each other's files.
class TPastaTemp {
public:
    TPastaTemp() {
        // Must be a writable array, not a pointer to a literal: mkdtemp overwrites the six X
        // characters with the name it picked.
        char modelo[] = "/tmp/selonota-notas-XXXXXX";
        if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
        FPath = modelo;
    }
    ~TPastaTemp() {
        // The overload taking an error_code reports failure without throwing an error, which a
        // destructor must not do, above all while a failed test is unwinding.
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    // Plain concatenation, so a trailing slash in nome survives. Because / binds tighter than +,
    // pasta / "nfe/" + nome reads as (pasta / "nfe/") + nome.
    std::string operator/(const std::string& nome) const { return FPath + "/" + nome; }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

const char* const kTestCert = "nfe55_sp_ibscbs_testcert.xml";  // signed by java-nfe_NAO_UTILIZE.pfx
// The CNPJ digits inside this key differ from the issuer's CNPJ, 99999999999999, in the same
// sample. Loading keeps this key, while generating from the model yields another one.
const char* const kChaveTestCert = "35260106916714000120550010000012451440396743";
const char* const kProcValido = "nfeproc55_pr_unimake.xml";               // nfeProc, signature valid, cStat 100
const char* const kAdulterada = "nfe55_rs_spednfe_layout4_tampered.xml";  // digest mismatch

// The test framework builds a new fixture object for each test, so every test starts with an empty
// document set, default settings and a folder of its own. pasta is declared before nfe and is
// therefore destroyed after it, leaving the folder in place for as long as the component lives.
class NotasFiscaisTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& c = nfe.Configuracoes();
        c.Geral().SetSSLLib(libWinCrypt);
        // Automatic saving is off unless a test turns it on, and both paths point into the
        // temporary folder, so whatever a test does write disappears with it.
        c.Arquivos().SetSalvar(false);
        c.Arquivos().SetPathSalvar(pasta.Path());
        c.Arquivos().SetPathNFe(pasta / "nfe");
    }

    // Needed before anything that signs. The certificate is given as the bytes of the PKCS#12
    // file, not as a path, and kTestCert was signed with this same one.
    void UsarCertificadoDeTeste() {
        nfe.Configuracoes().Certificados().SetDadosPFX(Certificado("java-nfe_NAO_UTILIZE.pfx"));
        nfe.Configuracoes().Certificados().SetSenha("123456");
    }

    TNotasFiscais& Notas() { return nfe.NotasFiscais(); }

    TPastaTemp pasta;
    TFiscalNFe nfe;
};

// ---- construction and defaults -------------------------------------------------------------

TEST_F(NotasFiscaisTest, OwnerMustBeTheNFeComponent) {
    TFiscalDFe outro;
    // The cast gives both list entries the type TFiscalDFe*; a bare nullptr would stop the
    // compiler from deducing the list's type. A wrong owner and a null owner must be refused with
    // the same message.
    for (TFiscalDFe* dono : {&outro, static_cast<TFiscalDFe*>(nullptr)}) {
        try {
            TNotasFiscais notas(dono);
            FAIL() << "accepted a non-NF-e owner";
        } catch (const EFiscalNFeException& e) {
            EXPECT_STREQ(e.what(), "AOwner deve ser do tipo TFiscalNFe");
        }
    }
    EXPECT_NO_THROW(TNotasFiscais{&nfe});
}

TEST_F(NotasFiscaisTest, NewDocumentTakesTheConfigurationAtThatMoment) {
    auto& c = nfe.Configuracoes();
    c.Geral().SetModeloDF(moNFCe);
    c.Geral().SetFormaEmissao(teOffLine);
    c.WebServices().SetAmbiente(taHomologacao);
    // The settings above have to be made before Add, because a new document takes its model,
    // environment and emission form from them at creation.
    const TNFe& m = Notas().Add().NFe();
    EXPECT_EQ(m.Ide.modelo, 65);
    EXPECT_EQ(m.Ide.tpAmb, taHomologacao);
    EXPECT_EQ(m.Ide.tpEmis, teOffLine);
    EXPECT_DOUBLE_EQ(m.infNFe.Versao, 4.0);
    EXPECT_EQ(m.Ide.tpNF, tnSaida);
    EXPECT_EQ(m.Ide.indPag, ipVista);
    EXPECT_EQ(m.Ide.verProc, "FiscalNFe");
    EXPECT_EQ(m.Emit.enderEmit.nro, "SEM NUMERO");
    EXPECT_EQ(m.Emit.enderEmit.cPais, 1058);
    EXPECT_EQ(m.Dest.EnderDest.xPais, "BRASIL");

    // Changing the setting affects only documents added later: the second one is model 55 while
    // the first stays 65.
    c.Geral().SetModeloDF(moNFe);
    EXPECT_EQ(Notas().Add().NFe().Ide.modelo, 55);
    EXPECT_EQ(Notas().Items(0).NFe().Ide.modelo, 65);
}

TEST_F(NotasFiscaisTest, ItemsInsertAndAssign) {
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kProcValido)));
    // Inserting at 0 moves the loaded document to index 1. Comparing addresses then shows that the
    // returned reference is the stored element itself and not a copy.
    NotaFiscal& vazia = Notas().Insert(0);
    EXPECT_EQ(Notas().Count(), 2);
    EXPECT_EQ(&Notas().Items(0), &vazia);
    EXPECT_TRUE(vazia.NumID().empty());

    Notas().SetItems(0, Notas().Items(1));
    EXPECT_EQ(Notas().Items(0).NumID(), Notas().Items(1).NumID());
    EXPECT_EQ(Notas().Items(0).XMLOriginal(), Notas().Items(1).XMLOriginal());
    // A deep copy: changing the copy leaves the source alone.
    Notas().Items(0).NFe().Ide.nNF = 1;
    // The check means something because the sample's own number is not 1: its access key carries
    // 000046320.
    EXPECT_NE(Notas().Items(1).NFe().Ide.nNF, 1);
    // With two documents the valid indexes are 0 and 1, so 2 is the first one refused.
    EXPECT_THROW(Notas().Items(2), std::out_of_range);
    Notas().Clear();
    EXPECT_EQ(Notas().Count(), 0);
}

TEST_F(NotasFiscaisTest, TheConsultationSeesTheComponentsDocuments) {
    // The view is fetched once, while the set is still empty, and the same pointer serves the
    // whole test. It must therefore read the component's set at each call instead of keeping a
    // snapshot.
    TNFeConsultaDocumentos* vista = nfe.WebServices().Consulta().NotasFiscais();
    ASSERT_NE(vista, nullptr);
    EXPECT_EQ(vista->Count(), 0);
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kProcValido)));
    ASSERT_EQ(vista->Count(), 1);
    TNFeConsultaDocumento& doc = vista->Items(0);
    EXPECT_EQ(doc.NumID(), Notas().Items(0).NumID());
    // Same address, not just equal content: a change made to the model through the consultation is
    // a change to the component's document.
    EXPECT_EQ(&doc.NFe(), &Notas().Items(0).NFe());
    // Writing through the view takes the same route as NotaFiscal's own setter, which is why the
    // declaration appears in front of the text read back from the component.
    doc.SetXMLOriginal("<nfeProc/>");
    EXPECT_EQ(Notas().Items(0).XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc/>");
    // Asking again for the same index must hand out the same view object, so a reference kept by a
    // caller goes on being the current one.
    EXPECT_EQ(&vista->Items(0), &doc);

    // After the set is emptied and refilled the view follows the new documents.
    Notas().Clear();
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kTestCert)));
    EXPECT_EQ(vista->Items(0).NumID(), kChaveTestCert);
}

// ---- loading ----------------------------------------------------------------------------------

TEST_F(NotasFiscaisTest, SignedNFeLoadsAsOneSignedDocument) {
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kTestCert)));
    ASSERT_EQ(Notas().Count(), 1);
    NotaFiscal& n = Notas().Items(0);
    EXPECT_EQ(n.NumID(), kChaveTestCert);
    EXPECT_EQ(n.XMLOriginal().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    // The text already carries a signature, so XMLAssinado returns it as it is and no certificate
    // has to be configured.
    EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());
    EXPECT_EQ(n.NFe().Emit.CNPJCPF, "99999999999999");
    EXPECT_FALSE(n.NFe().signature.DigestValue.empty());
    // Only loading from a file or saving gives a document a file name; one read from a string has
    // none.
    EXPECT_TRUE(n.NomeArq().empty());
}

TEST_F(NotasFiscaisTest, NfeProcLoadsAsOneDocumentWithItsProtocol) {
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kProcValido)));
    ASSERT_EQ(Notas().Count(), 1);
    const NotaFiscal& n = Notas().Items(0);
    EXPECT_EQ(n.NFe().procNFe.cStat, 100);
    EXPECT_EQ(n.cStat(), 100);
    EXPECT_FALSE(n.NFe().procNFe.nProt.empty());
    // The protocol names the key it authorises, so equality here shows that the protocol and the
    // NFe were read from the same nfeProc.
    EXPECT_EQ(n.NFe().procNFe.chNFe, n.NumID());
    EXPECT_TRUE(n.Confirmada());
    EXPECT_TRUE(n.Processada());
    EXPECT_FALSE(n.Cancelada());
}

TEST_F(NotasFiscaisTest, SplittingTextsIntoDocuments) {
    const std::string nfe1 = SemDeclaracao(Amostra(kTestCert));
    const std::string nfe2 = SemDeclaracao(Amostra("nfe55_sp_ibscbs_monofasico_testcert.xml"));
    const std::string proc = SemDeclaracao(Amostra(kProcValido));

    // Two documents one after the other, with blanks between them.
    ASSERT_TRUE(Notas().LoadFromString(nfe1 + "\r\n  \n" + nfe2));
    ASSERT_EQ(Notas().Count(), 2);
    EXPECT_EQ(Notas().Items(0).NumID(), kChaveTestCert);
    EXPECT_NE(Notas().Items(0).XMLOriginal(), Notas().Items(1).XMLOriginal());
    EXPECT_EQ(Notas().Items(1).XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Trim(nfe2));

    // Two processed documents.
    Notas().Clear();
    ASSERT_TRUE(Notas().LoadFromString(proc + proc));
    EXPECT_EQ(Notas().Count(), 2);

    // An NFe followed by an nfeProc: each document is cut where the parser ends its element.
    Notas().Clear();
    ASSERT_TRUE(Notas().LoadFromString(nfe1 + proc));
    ASSERT_EQ(Notas().Count(), 2);
    EXPECT_EQ(Notas().Items(0).NFe().procNFe.cStat, 0);
    EXPECT_EQ(Notas().Items(1).NFe().procNFe.cStat, 100);

    // No NFe end tag: nothing to load.
    Notas().Clear();
    EXPECT_FALSE(Notas().LoadFromString("<?xml version=\"1.0\"?><nada/>"));
    EXPECT_FALSE(Notas().LoadFromString(""));
    EXPECT_EQ(Notas().Count(), 0);
}

TEST_F(NotasFiscaisTest, ByteOrderMarkIsIgnored) {
    const std::string texto = Amostra(kTestCert);
    ASSERT_TRUE(Notas().LoadFromString(texto));
    // Loading appends to the set and does not replace it, so this second load brings the count to
    // 2 and the file load further down brings it to 3. Tests that need a fresh set call Clear
    // first.
    ASSERT_TRUE(Notas().LoadFromString("\xEF\xBB\xBF" + texto));
    ASSERT_EQ(Notas().Count(), 2);
    EXPECT_EQ(Notas().Items(1).XMLOriginal(), Notas().Items(0).XMLOriginal());
    EXPECT_EQ(Notas().Items(1).NFe(), Notas().Items(0).NFe());

    // The same from a file, which also records where the document came from.
    const std::string arquivo = pasta / "bom.xml";
    Gravar(arquivo, "\xEF\xBB\xBF" + texto);
    ASSERT_TRUE(Notas().LoadFromFile(arquivo));
    ASSERT_EQ(Notas().Count(), 3);
    EXPECT_EQ(Notas().Items(2).XMLOriginal(), Notas().Items(0).XMLOriginal());
    EXPECT_EQ(Notas().Items(2).NomeArq(), arquivo);
    EXPECT_TRUE(Notas().Items(0).NomeArq().empty());
}

TEST_F(NotasFiscaisTest, FileWithoutDeclarationAndStream) {
    const std::string semDecl = Amostra("nfe55_mt_nodesped.xml");
    // Guards the premise: if the sample ever gained a declaration, the comparison below would no
    // longer exercise adding one.
    ASSERT_NE(semDecl.rfind("<?xml", 0), 0u);
    const std::string arquivo = pasta / "semdecl.xml";
    Gravar(arquivo, semDecl);
    ASSERT_TRUE(Notas().LoadFromFile(arquivo));
    EXPECT_EQ(Notas().Items(0).XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + semDecl);

    std::istringstream fluxo(semDecl);
    fluxo.seekg(10);  // read from the start whatever the position
    ASSERT_TRUE(Notas().LoadFromStream(fluxo));
    EXPECT_EQ(Notas().Items(1).XMLOriginal(), Notas().Items(0).XMLOriginal());

    // A missing file is an error and throws, whereas a readable text without any NFe only returns
    // false.
    EXPECT_THROW(Notas().LoadFromFile(pasta / "nao-existe.xml"), EFiscalNFeException);
}

TEST_F(NotasFiscaisTest, SetXMLOriginalConvertsToUTF8AndFollowsTheSignature) {
    NotaFiscal& n = Notas().Add();
    // An 8-bit document declaring ISO-8859-1 becomes UTF-8 with the UTF-8 declaration.
    n.SetXMLOriginal("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFe><x>S\xE3o</x></NFe>");
    EXPECT_EQ(n.XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><x>S\xC3\xA3o</x></NFe>");
    // A text that already declares UTF-8 must come back unchanged, without a second declaration in
    // front.
    n.SetXMLOriginal("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><Signature/></NFe>");
    EXPECT_EQ(n.XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe><Signature/></NFe>");
    EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());
    // XMLAssinado is deliberately left out here: for a text without a signature it would sign
    // first, and this test configures no certificate.
    n.SetXMLOriginal("<NFe/>");
    EXPECT_EQ(n.XMLOriginal(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe/>");
}

// ---- signature check --------------------------------------------------------------------------

TEST_F(NotasFiscaisTest, EmptySetHasNothingToVerify) {
    // Starts with leftover text to show that the call overwrites the caller's string instead of
    // appending to it. An empty set counts as a failure, and the configured model decides which
    // document name the message uses.
    std::string erros = "old";
    EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    EXPECT_EQ(erros, "Nenhuma NFe carregada");
    nfe.Configuracoes().Geral().SetModeloDF(moNFCe);
    EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    EXPECT_EQ(erros, "Nenhuma NFCe carregada");
}

TEST_F(NotasFiscaisTest, VerifiesEveryDocumentAndCollectsTheFailures) {
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kTestCert)));
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kProcValido)));
    std::string erros = "old";
    EXPECT_TRUE(Notas().VerificarAssinatura(erros));
    EXPECT_EQ(erros, "");

    // These two join the valid documents at indexes 0 and 1, so the tampered one is index 2 and
    // the unsigned one index 3. One call has to go past the first failure to report both.
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kAdulterada)));
    ASSERT_TRUE(Notas().LoadFromString(Amostra("nfe55_rs_contingencia_unsigned.xml")));
    EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    const NotaFiscal& adulterada = Notas().Items(2);
    const NotaFiscal& semAssinatura = Notas().Items(3);
    const std::string prefixo = "Falha na validação da assinatura da nota: ";
    EXPECT_EQ(adulterada.ErroValidacao().rfind(prefixo + std::to_string(adulterada.NFe().Ide.nNF) + "\r\n", 0), 0u)
        << adulterada.ErroValidacao();
    // Asks for more than the fixed prefix and a short number, so the verifier's own reason must
    // follow the line break.
    EXPECT_GT(adulterada.ErroValidacao().size(), prefixo.size() + 8);
    EXPECT_EQ(semAssinatura.ErroValidacao().rfind(prefixo, 0), 0u);
    // The collected text holds the failing documents' messages in set order, each closed by a line
    // break; the two valid documents contribute nothing.
    EXPECT_EQ(erros, adulterada.ErroValidacao() + "\r\n" + semAssinatura.ErroValidacao() + "\r\n");
}

TEST_F(NotasFiscaisTest, AnErrorOfTheVerifierIsABadSignatureNotAnException) {
    // A signature method the verifier does not know makes it raise.
    std::string xml = Amostra("nfe55_mt_nodesped.xml");
    // 16 is the length of "xmldsig#rsa-sha1". The "rsa-" part makes the search hit the signature
    // method and not the digest method, so only the signature algorithm becomes unknown.
    xml.replace(xml.find("xmldsig#rsa-sha1"), 16, "xmldsig#rsa-md5");
    ASSERT_TRUE(Notas().LoadFromString(xml));
    std::string erros;
    // Starts as true so that the false checked below can only have come from the call.
    bool ok = true;
    ASSERT_NO_THROW(ok = Notas().VerificarAssinatura(erros));
    EXPECT_FALSE(ok);
    EXPECT_EQ(erros.rfind("Falha na validação da assinatura da nota: ", 0), 0u) << erros;
    EXPECT_NE(erros.find("\r\nDigest Algorithm, \"rsa-md5\" não suportado"), std::string::npos) << erros;
}

TEST_F(NotasFiscaisTest, TextWithoutNFeReportsIt) {
    NotaFiscal& n = Notas().Add();
    n.SetXMLOriginal("<outro/>");
    EXPECT_FALSE(n.VerificarAssinatura());
    // The model of this added document was never filled, so the message carries note number 0.
    EXPECT_EQ(n.ErroValidacao(), "Falha na validação da assinatura da nota: 0\r\nNFe não encontrada no XML");
}

// ---- restoring a reformatted document ----------------------------------------------------------

// A copy of a sample as xmllint (indentado) or ElementTree (prefixado), or both, rewrite it.
std::string Reformatada(const TPastaTemp& pasta, const std::string& amostra, const std::string& modo) {
    // The name, for example "ambos-" plus the sample's name, is a contract: the restoring test
    // rebuilds it to give the same file to xmlsec1.
    const std::string saida = pasta / (modo + "-" + amostra);
    const std::string cmd = "sh '" + std::string(SELONOTA_TEST_DATA_DIR) + "/reformatar.sh' " + modo + " '" +
                            std::string(SELONOTA_TEST_DATA_DIR) + "/samples/" + amostra + "' '" + saida + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("reformatar.sh failed: " + cmd);
    return Ler(saida);
}

// Returns the canonical form of infNFe, the content the signature's digest is computed over.
// Comparing these forms tells whether two texts sign the same content even where their bytes
// differ elsewhere.
std::string C14nInfNFe(const std::string& xml) {
    TErroParseXml erro;
    xmlDocPtr doc = ParseXmlSeguro(xml, 0, true, erro);
    if (!doc) return "(não lido)";
    const std::string r = TDFeSSLXmlSignLibXml2::CanonC14n(doc, "infNFe");
    // The parsed tree belongs to this function and has to be freed by hand. The result is a string
    // of its own by then, so it outlives the tree.
    xmlFreeDoc(doc);
    return r;
}

// Runs three samples through three kinds of rewriting. Each copy must first fail verification,
// then be restored, then pass both the component's check and xmlsec1. The failures beforehand
// matter: without them a restore that did nothing would look like a success.
TEST_F(NotasFiscaisTest, AReformattedDocumentGetsItsSignedFormBack) {
    struct Caso {
        const char* modo;
        const char* forma;
    } casos[] = {
        {"indentado", "formatação removida"},
        {"prefixado", "prefixos de namespace removidos"},
        {"ambos", "formatação e prefixos de namespace removidos"},
    };
    for (const char* amostra : {kTestCert, kProcValido, "nfce65_rs_nodesped.xml"}) {
        const std::string original = Amostra(amostra);
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(original));
        // Generated once from the untouched sample as the reference for the last check of each
        // case. Generating rewrites the document, so each case clears the set and loads its own
        // copy.
        const std::string modelo = Notas().Items(0).GerarXML();
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(amostra) + " " + c.modo);
            const std::string copia = Reformatada(pasta, amostra, c.modo);
            EXPECT_NE(Xmlsec1Verifica(pasta / (std::string(c.modo) + "-" + amostra)), 0);
            Notas().Clear();
            ASSERT_TRUE(Notas().LoadFromString(copia));
            ASSERT_EQ(Notas().Count(), 1);
            NotaFiscal& n = Notas().Items(0);
            std::string erros;
            ASSERT_FALSE(Notas().VerificarAssinatura(erros));

            // The return value says in words what had to be removed to make the signature match
            // again; an empty string means nothing was restored.
            EXPECT_EQ(Notas().RestaurarAssinatura(), c.forma);
            EXPECT_TRUE(Notas().VerificarAssinatura(erros)) << erros;
            EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());
            // A valid signature alone could also come from new content signed again. Equal
            // canonical forms show that the originally signed content is back.
            EXPECT_EQ(C14nInfNFe(n.XMLOriginal()), C14nInfNFe(original));
            const std::string arquivo = pasta / "restaurado.xml";
            Gravar(arquivo, n.XMLOriginal());
            EXPECT_EQ(Xmlsec1Verifica(arquivo), 0);

            // The prefixed copy is read into the same model as the original.
            EXPECT_EQ(n.GerarXML(), modelo);
        }
    }
}

TEST_F(NotasFiscaisTest, AChangedValueIsNeverRestoredAndNothingIsTouched) {
    const std::string copia = Reformatada(pasta, kTestCert, "ambos");
    const std::size_t p = copia.find("<ns0:vNF>");
    ASSERT_NE(p, std::string::npos);
    // p + 9 is the position just after "<ns0:vNF>", so the total gains a leading digit: 10.00
    // would become 110.00. The second variant adds one blank inside the name's value. Both alter
    // signed content and not merely layout, so no clean-up may make them pass.
    for (const std::string& alterada : {std::string(copia).insert(p + 9, "1"),
                                        // the only blank between two values of one element
                                        Trocar(copia, "<ns0:xNome>", "<ns0:xNome> ")}) {
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(alterada));
        const std::string antes = Notas().Items(0).XMLOriginal();
        EXPECT_EQ(Notas().RestaurarAssinatura(), "");
        // Besides returning an empty string, a failed attempt must leave the text exactly as
        // loaded, with no partly cleaned version left behind.
        EXPECT_EQ(Notas().Items(0).XMLOriginal(), antes);
        std::string erros;
        EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    }
}

TEST_F(NotasFiscaisTest, TheReaderTakesNamesByNamespaceNotByPrefix) {
    const std::string prefixada = Reformatada(pasta, kProcValido, "prefixado");
    // Any prefix bound to the NF-e namespace.
    std::string outroPrefixo = prefixada;
    for (std::size_t p; (p = outroPrefixo.find("ns0")) != std::string::npos;) outroPrefixo.replace(p, 3, "nfe");
    ASSERT_TRUE(Notas().LoadFromString(outroPrefixo));
    EXPECT_EQ(Notas().Items(0).NumID(), "41170706117473000150550010000463201612756527");
    EXPECT_EQ(Notas().Items(0).NFe().procNFe.cStat, 100);
    EXPECT_FALSE(Notas().Items(0).NFe().signature.DigestValue.empty());

    // The same names in another namespace are not the NF-e's.
    std::string outroEspaco = prefixada;
    outroEspaco.replace(outroEspaco.find("http://www.portalfiscal.inf.br/nfe"), 34, "urn:outro:nfe");
    Notas().Clear();
    EXPECT_FALSE(Notas().LoadFromString(outroEspaco));
    EXPECT_EQ(Notas().Count(), 0);
    std::string assinaturaFora = Amostra(kTestCert);
    assinaturaFora = Trocar(assinaturaFora, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"",
                            "<Signature xmlns=\"urn:outro\"");
    Notas().Clear();
    ASSERT_TRUE(Notas().LoadFromString(assinaturaFora));
    EXPECT_TRUE(Notas().Items(0).NFe().signature.DigestValue.empty());
}

// ---- the text verified is the file -------------------------------------------------------------

// Latin-1 bytes of a UTF-8 text whose characters all fit in Latin-1.
std::string ParaLatin1(const std::string& utf8) {
    std::string r;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            r += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        }
    }
    return r;
}

// Each file is loaded by the set and its signature checked: what every XML reader reads in the file is
// what is verified, so an edit that a rewrite of the text hid fails, and what a signer leaves out of
// the canonical form (comments, CDATA, references) passes with the document kept byte for byte.
TEST_F(NotasFiscaisTest, TheSignatureIsCheckedOverTheFileAsItStands) {
    const std::string nfe = Amostra(kTestCert), proc = Amostra(kProcValido);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"latin1\"?><!-- utf-8 -->";
    struct Caso {
        const char* nome;
        std::string xml;
        bool valida;
        std::string guardado;  // the document's text after loading; the file itself when empty
    } casos[] = {
        // "<?" ... "?>" inside comments: every reader reads 9103.00.
        {"comment PI trick", Trocar(nfe, "<vNF>103.00</vNF>", "<vNF><!--<?-->9<!--?>-->103.00</vNF>"), false, ""},
        {"comment PI trick, nfeProc", Trocar(proc, "<vNF>84.90</vNF>", "<vNF><!--<?-->9<!--?>-->84.90</vNF>"), false,
         ""},
        // A processing instruction in SignedInfo is part of its canonical form, and was not signed.
        {"PI in SignedInfo", Trocar(nfe, "<SignedInfo>", "<SignedInfo><?x y?>"), false, ""},
        // Declared Latin-1: the bytes of "PRODUÇÃO" in UTF-8 are other characters, whatever a comment says.
        {"UTF-8 bytes declared latin1", Trocar(nfe, decl, latin1), false, ""},
        {"a real latin1 document", ParaLatin1(Trocar(nfe, decl, latin1)), true,
         decl + "<!-- utf-8 -->" + SemDeclaracao(nfe)},
        {"comment in a value", Trocar(nfe, "<vNF>103.00</vNF>", "<vNF>103<!-- x -->.00<!--</NFe>--></vNF>"), true, ""},
        {"CDATA and character references",
         Trocar(nfe, "<natOp>VENDA DE PRODUÇÃO</natOp>", "<natOp><![CDATA[VENDA DE PRODU]]>&#199;&#xC3;O</natOp>"),
         true, ""},
        {"comment in SignedInfo, reference in DigestValue",
         Trocar(Trocar(nfe, "<SignedInfo>", "<SignedInfo><!-- c -->"), "Kqo=</DigestValue>", "Kqo&#61;</DigestValue>"),
         true, ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(c.xml));
        ASSERT_EQ(Notas().Count(), 1);
        NotaFiscal& n = Notas().Items(0);
        EXPECT_EQ(n.VerificarAssinatura(), c.valida) << n.ErroValidacao();
        if (c.valida) {
            EXPECT_EQ(n.XMLOriginal(), c.guardado.empty() ? c.xml : c.guardado);
        }
    }
}

// An NFe of another namespace around a genuine infNFe is no NF-e: not loaded, and not verified.
TEST_F(NotasFiscaisTest, AnNFeOfAnotherNamespaceIsNoNFe) {
    const std::string ns = "xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    const std::string texto =
        Trocar(Amostra(kTestCert), "<NFe " + ns + "><infNFe ", "<NFe xmlns=\"urn:x\"><infNFe " + ns + " ");
    EXPECT_FALSE(Notas().LoadFromString(texto));
    EXPECT_EQ(Notas().Count(), 0);
    std::string erro;
    EXPECT_FALSE(nfe.SSL().VerificarAssinatura(texto, erro, "infNFe"));
    EXPECT_EQ(erro, "NFe não encontrada no XML");

    // Inside an nfeProc: the nfeProc is loaded, its NFe is not one, and the signature check finds none.
    const std::string proc = Amostra(kProcValido);
    const std::string outra = Trocar(proc, "<NFe " + ns + "><infNFe ", "<NFe xmlns=\"urn:x\"><infNFe " + ns + " ");
    ASSERT_TRUE(Notas().LoadFromString(outra));
    EXPECT_TRUE(Notas().Items(0).NumID().empty());
    EXPECT_FALSE(Notas().Items(0).VerificarAssinatura());
    EXPECT_NE(Notas().Items(0).ErroValidacao().find("NFe não encontrada no XML"), std::string::npos);
}

// Several documents in one text are cut where the parser ends each document element, not at the first
// text that looks like an end tag; each keeps its bytes and its declaration.
TEST_F(NotasFiscaisTest, DocumentsOfOneTextAreCutWhereTheParserEndsThem) {
    const std::string nfe =
        Trocar(Amostra(kTestCert), "<vNF>103.00</vNF>", "<vNF>103.00<!-- </NFe></nfeProc> --></vNF>");
    const std::string proc = Amostra(kProcValido);
    const std::string latin1 = ParaLatin1(Trocar(nfe, "encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\""));
    // A comment between documents opens the next one (which then has no declaration of its own).
    ASSERT_TRUE(Notas().LoadFromString(nfe + "\n" + latin1 + "<!-- entre -->\r\n" + SemDeclaracao(proc) + "\n"));
    ASSERT_EQ(Notas().Count(), 3);
    EXPECT_EQ(Notas().Items(0).XMLOriginal(), nfe);
    EXPECT_EQ(Notas().Items(1).XMLOriginal(), nfe);
    EXPECT_EQ(Notas().Items(2).XMLOriginal(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- entre -->\r\n" + Trim(SemDeclaracao(proc)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Notas().Items(i).VerificarAssinatura()) << Notas().Items(i).ErroValidacao();

    // What lies between documents must be XML too.
    Notas().Clear();
    EXPECT_THROW(Notas().LoadFromString(nfe + " lixo " + proc), EFiscalXmlException);
    EXPECT_EQ(Notas().Count(), 0);
}

// ---- signing ------------------------------------------------------------------------------------

// A CNPJ with the root of the test certificate (99999999) and valid check digits.
std::string CNPJMesmaRaiz() {
    for (int filial = 1; filial < 100; ++filial) {
        std::string base = "99999999" + PadLeft(std::to_string(filial), 4);
        for (int dv = 0; dv < 100; ++dv) {
            std::string cnpj = base + PadLeft(std::to_string(dv), 2);
            if (CNPJValido(cnpj)) return cnpj;
        }
    }
    throw std::runtime_error("no CNPJ");
}

TEST_F(NotasFiscaisTest, SignsAgainFromTheModelWithTheIssuersCertificate) {
    UsarCertificadoDeTeste();
    nfe.Configuracoes().Arquivos().SetSalvar(true);
    const std::string cnpj = CNPJMesmaRaiz();
    const std::string origem = pasta / "entrada.xml";
    Gravar(origem, Trocar(Amostra(kTestCert), "<CNPJ>99999999999999</CNPJ>", "<CNPJ>" + cnpj + "</CNPJ>"));
    ASSERT_TRUE(Notas().LoadFromFile(origem));
    NotaFiscal& n = Notas().Items(0);

    std::string erros;
    EXPECT_FALSE(Notas().VerificarAssinatura(erros)) << "the CNPJ change must break the old signature";
    Notas().AssinarDoModelo();

    // A new key (the CNPJ is part of it) and the values of the new signature in the model.
    const std::string chave = n.NumID();
    EXPECT_NE(chave, kChaveTestCert);
    EXPECT_EQ(chave.substr(6, 14), cnpj);
    EXPECT_EQ(n.NFe().signature.URI, "#NFe" + chave);
    EXPECT_FALSE(n.NFe().signature.DigestValue.empty());
    EXPECT_FALSE(n.NFe().signature.X509Certificate.empty());
    EXPECT_NE(n.XMLAssinado().find(n.NFe().signature.SignatureValue), std::string::npos);
    EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());
    EXPECT_EQ(n.XMLOriginal().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe", 0), 0u);
    EXPECT_TRUE(Notas().VerificarAssinatura(erros)) << erros;

    // Saved under the new key's name in the folder the document came from; xmlsec1 agrees.
    EXPECT_EQ(n.NomeArq(), pasta / (chave + "-nfe.xml"));
    EXPECT_EQ(Ler(n.NomeArq()), n.XMLAssinado());
    EXPECT_EQ(Xmlsec1Verifica(n.NomeArq()), 0);
}

TEST_F(NotasFiscaisTest, SigningChecksTheIssuerAgainstTheCertificate) {
    UsarCertificadoDeTeste();
    // The first number has valid check digits but another company root, so only the comparison
    // with the certificate can refuse it. The second has the certificate's root but wrong check
    // digits, so only the number check can.
    struct Caso {
        std::string cnpj;
        std::string erro;
    } casos[] = {
        {"11222333000181", "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
        {"99999999999999", "Erro CNPJ Documento: CNPJ inválido."},
    };
    for (const Caso& c : casos) {
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(
            Trocar(Amostra(kTestCert), "<CNPJ>99999999999999</CNPJ>", "<CNPJ>" + c.cnpj + "</CNPJ>")));
        const std::string antes = Notas().Items(0).XMLOriginal();
        try {
            Notas().Assinar();
            ADD_FAILURE() << c.cnpj << " was signed";
        } catch (const EFiscalException& e) {
            EXPECT_EQ(e.what(), c.erro) << c.cnpj;
        }
        // The refusal has to come before the stored text is replaced; otherwise a failed signing
        // would lose the document as it was loaded.
        EXPECT_EQ(Notas().Items(0).XMLOriginal(), antes) << "a refused document keeps its text";
    }

    // A before-signing handler takes the check over.
    nfe.SSL().SetAntesDeAssinar([](std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&) {});
    EXPECT_NO_THROW(Notas().Assinar());
    std::string erros;
    EXPECT_TRUE(Notas().VerificarAssinatura(erros)) << erros;
}

// ---- signing again keeps the document -----------------------------------------------------------

// The DigestValue of the NFe's own Signature (not of a signature in protNFe), from the tree.
std::string DigestDaAssinatura(const std::string& xml) {
    TErroParseXml erro;
    xmlDocPtr doc = ParseXmlSeguro(xml, 0, true, erro);
    if (!doc) return "(não lido)";
    const auto filho = [](xmlNodePtr pai, const char* nome) -> xmlNodePtr {
        for (xmlNodePtr c = pai ? pai->children : nullptr; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST nome)) return c;
        return nullptr;
    };
    xmlNodePtr nfe = xmlDocGetRootElement(doc);
    if (nfe && xmlStrEqual(nfe->name, BAD_CAST "nfeProc")) nfe = filho(nfe, "NFe");
    xmlNodePtr dv = filho(filho(filho(filho(nfe, "Signature"), "SignedInfo"), "Reference"), "DigestValue");
    std::string r = "(sem DigestValue)";
    if (dv) {
        xmlChar* t = xmlNodeGetContent(dv);
        r = reinterpret_cast<const char*>(t);
        xmlFree(t);
    }
    xmlFreeDoc(doc);
    return r;
}

std::string Sha1Base64(const std::string& dados) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(dados.data(), dados.size(), hash, &n, EVP_sha1(), nullptr);
    unsigned char b64[4 * EVP_MAX_MD_SIZE];
    const int m = EVP_EncodeBlock(b64, hash, static_cast<int>(n));
    return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(m));
}

// [inicio, fim) of the Signature (with or without a prefix) that closes the text of an NFe element.
std::pair<std::size_t, std::size_t> AssinaturaFinal(const std::string& nfe) {
    const std::size_t fimTag = nfe.rfind("Signature>");
    if (fimTag == std::string::npos) throw std::runtime_error("no Signature");
    for (std::size_t p = nfe.rfind("Signature", fimTag - 1); p != std::string::npos && p > 0;
         p = nfe.rfind("Signature", p - 1)) {
        if (nfe[p + 9] != ' ' && nfe[p + 9] != '>') continue;
        const std::size_t abre = nfe.rfind('<', p);
        const std::string prefixo = nfe.substr(abre + 1, p - abre - 1);
        if (prefixo.empty() || (prefixo.back() == ':' && prefixo.find_first_of(" /\t\r\n") == std::string::npos))
            return {abre, fimTag + 10};
    }
    throw std::runtime_error("no Signature start tag");
}

// The test PKI's client certificate (password 1234) with the emitter's CNPJ.
std::string CertificadoDoEmitente(const TPastaTemp& pasta, const std::string& cnpj) {
    const std::string dir = pasta / ("pki-" + cnpj);
    if (!std::filesystem::exists(dir + "/cli.p12")) {
        const std::string cmd = "bash '" + std::string(SELONOTA_SOURCE_DIR) + "/tools/sefaz-sim/make-pki.sh' '" + dir +
                                "' --cnpj " + cnpj + " --password 1234 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-pki.sh failed: " + cmd);
    }
    return Ler(dir + "/cli.p12");
}

TEST_F(NotasFiscaisTest, SigningAgainKeepsTheContentOfEveryIntactSample) {
    std::istringstream manifesto(Amostra("verdicts.tsv"));
    std::string linha;
    std::getline(manifesto, linha);  // file, kind, model, uf, xmlsec1, digval_matches
    int assinadas = 0, nfce = 0, procs = 0;
    while (std::getline(manifesto, linha)) {
        std::vector<std::string> c;
        std::istringstream campos(linha);
        for (std::string campo; std::getline(campos, campo, '\t');) c.push_back(campo);
        if (c.size() < 3 || (c[1] != "NFe" && c[1] != "nfeProc")) continue;
        const std::string amostra = Amostra(c[0]);
        // Intact: the infNFe still has the digest its Signature names.
        const std::string digest = DigestDaAssinatura(amostra);
        if (Sha1Base64(C14nInfNFe(amostra)) != digest) continue;
        SCOPED_TRACE(c[0]);

        TFiscalNFe fiscal;
        fiscal.Configuracoes().Geral().SetSSLLib(libWinCrypt);
        fiscal.Configuracoes().Arquivos().SetSalvar(false);
        ASSERT_TRUE(fiscal.NotasFiscais().LoadFromString(amostra));
        const std::string lido = fiscal.NotasFiscais().Items(0).XMLOriginal();
        // The emitter's own certificate; the public test documents' emitter 99999999999999 is no valid CNPJ,
        // so its test certificate signs them with a before-signing handler taking the issuer check over.
        const std::string emitente = fiscal.NotasFiscais().Items(0).NFe().Emit.CNPJCPF;
        if (emitente.size() == 14 && CNPJValido(emitente)) {
            fiscal.Configuracoes().Certificados().SetDadosPFX(CertificadoDoEmitente(pasta, emitente));
            fiscal.Configuracoes().Certificados().SetSenha("1234");
        } else {
            ASSERT_EQ(emitente, "99999999999999");
            fiscal.Configuracoes().Certificados().SetDadosPFX(Certificado("java-nfe_NAO_UTILIZE.pfx"));
            fiscal.Configuracoes().Certificados().SetSenha("123456");
            fiscal.SSL().SetAntesDeAssinar([](std::string&, const std::string&, const std::string&, const std::string&,
                                              const std::string&, const std::string&) {});
        }

        const std::string nfe = ExtrairElementoNFe(lido);
        ASSERT_FALSE(nfe.empty());
        const auto [i, j] = AssinaturaFinal(nfe);
        const std::string semAssinatura = nfe.substr(0, i) + nfe.substr(j);
        std::string danificada = nfe;
        const std::size_t sv = danificada.find('>', danificada.find("SignatureValue", i)) + 1;
        danificada[sv] = danificada[sv] == 'A' ? 'B' : 'A';
        const std::size_t onde = lido.find(nfe);
        ASSERT_NE(onde, std::string::npos);

        for (const auto& [caso, novoNFe] : {std::pair<const char*, std::string>{"Signature removed", semAssinatura},
                                            {"SignatureValue damaged", danificada}}) {
            SCOPED_TRACE(caso);
            std::string entrada = lido;
            entrada.replace(onde, nfe.size(), novoNFe);
            TNotasFiscais& notas = fiscal.NotasFiscais();
            notas.Clear();
            ASSERT_TRUE(notas.LoadFromString(entrada));
            NotaFiscal& n = notas.Items(0);
            ASSERT_FALSE(n.VerificarAssinatura());
            EXPECT_EQ(n.AssinaturaAusente(), novoNFe == semAssinatura);
            n.Assinar();
            const std::string r = n.XMLOriginal();

            // The NFe alone, every byte as it came but the new Signature, NFe's last child.
            const std::string marca = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>";
            const std::size_t a = r.find(marca), b = r.rfind("</Signature>") + 12;
            ASSERT_NE(a, std::string::npos) << r.substr(0, 300);
            EXPECT_EQ(r.substr(0, a) + r.substr(b), std::string(kDeclaracaoUTF8) + semAssinatura);
            EXPECT_EQ(r.substr(b), nfe.substr(nfe.rfind('<')));
            const std::string nova = r.substr(a, b - a);
            EXPECT_EQ(nova.find_first_of("\r\n"), std::string::npos);
            for (const char* forma :
                 {"<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">",
                  "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\">",
                  "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\">",
                  "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\">"})
                EXPECT_NE(nova.find(forma), std::string::npos) << forma;

            // The digest SEFAZ holds, the same canonical content, the QR code as it came.
            EXPECT_EQ(DigestDaAssinatura(r), digest);
            EXPECT_EQ(n.NFe().signature.DigestValue, digest);
            EXPECT_EQ(C14nInfNFe(r), C14nInfNFe(amostra));
            if (const std::size_t s0 = amostra.find("<infNFeSupl"); s0 != std::string::npos) {
                const std::size_t s1 = amostra.find("</infNFeSupl>", s0) + 13;
                EXPECT_NE(r.find(amostra.substr(s0, s1 - s0)), std::string::npos);
            }
            EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao();
            const std::string arquivo = pasta / "reassinada.xml";
            Gravar(arquivo, r);
            EXPECT_EQ(Xmlsec1Verifica(arquivo), 0);
        }
        ++assinadas;
        nfce += fiscal.NotasFiscais().Items(0).NFe().Ide.modelo == 65;
        procs += c[1] == "nfeProc";
    }
    // The samples' intact documents: NF-e and NFC-e, alone and in nfeProc, of six emitters.
    EXPECT_GE(assinadas, 7);
    EXPECT_GE(nfce, 1);
    EXPECT_GE(procs, 2);
}

TEST_F(NotasFiscaisTest, SigningAgainRefusesWhatItCannotSignAsItCame) {
    UsarCertificadoDeTeste();
    const std::string cnpj = CNPJMesmaRaiz();
    const std::string base = Trocar(Amostra(kTestCert), "<CNPJ>99999999999999</CNPJ>", "<CNPJ>" + cnpj + "</CNPJ>");
    const std::size_t i = base.find("<Signature"), j = base.find("</Signature>") + 12;
    const std::string assinatura = base.substr(i, j - i);
    struct Caso {
        const char* nome;
        std::string xml;
        std::string erro;
    } casos[] = {
        {"two signatures", base.substr(0, j) + assinatura + base.substr(j), "o NFe traz mais de uma assinatura"},
        // The NFe has no namespace of its own: alone it would be another element.
        {"namespace only on nfeProc",
         "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" +
             Trocar(SemDeclaracao(base), "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">", "<NFe>") + "</nfeProc>",
         "não é o mesmo fora do XML em que veio"},
    };
    for (const Caso& c : casos) {
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(c.xml)) << c.nome;
        const std::string antes = Notas().Items(0).XMLOriginal();
        try {
            Notas().Assinar();
            ADD_FAILURE() << c.nome << " was signed";
        } catch (const EFiscalException& e) {
            EXPECT_NE(std::string(e.what()).find(c.erro), std::string::npos) << c.nome << ": " << e.what();
        }
        EXPECT_EQ(Notas().Items(0).XMLOriginal(), antes) << c.nome;
    }
}

TEST_F(NotasFiscaisTest, XMLAssinadoSignsAnUnsignedDocumentFirst) {
    UsarCertificadoDeTeste();
    const std::string semAssinatura =
        Trocar(Amostra(kTestCert), "<CNPJ>99999999999999</CNPJ>", "<CNPJ>" + CNPJMesmaRaiz() + "</CNPJ>");
    // Cuts the text at the signature and closes NFe again, leaving a well-formed document whose
    // only difference is the missing signature.
    const std::string corpo = semAssinatura.substr(0, semAssinatura.find("<Signature")) + "</NFe>";
    ASSERT_TRUE(Notas().LoadFromString(corpo));
    NotaFiscal& n = Notas().Items(0);
    EXPECT_TRUE(n.NFe().signature.DigestValue.empty());
    // Asking for the signed text of an unsigned document triggers the signing, so this read has
    // the side effect of changing the document and needs a certificate.
    const std::string assinado = n.XMLAssinado();
    EXPECT_NE(assinado.find("<SignatureValue>"), std::string::npos);
    EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao();
}

TEST_F(NotasFiscaisTest, NFCeGetsItsQRCodeFromTheModelOnlyWithACSC) {
    UsarCertificadoDeTeste();
    nfe.SSL().SetAntesDeAssinar([](std::string&, const std::string&, const std::string&, const std::string&,
                                   const std::string&, const std::string&) {});
    ASSERT_TRUE(Notas().LoadFromString(Amostra("nfce65_rs_nodesped.xml")));
    NotaFiscal& n = Notas().Items(0);
    ASSERT_EQ(n.NFe().Ide.modelo, 65);
    const TinfNFeSupl lido = n.NFe().infNFeSupl;
    ASSERT_FALSE(lido.qrCode.empty());
    n.NFe().Emit.CNPJCPF = CNPJMesmaRaiz();  // the test certificate's own company signs

    // No CSC: the QR code read stays, never one made from no CSC.
    n.AssinarDoModelo();
    EXPECT_EQ(n.NFe().infNFeSupl.qrCode, lido.qrCode);
    EXPECT_EQ(n.NFe().infNFeSupl.urlChave, lido.urlChave);
    EXPECT_NE(n.XMLOriginal().find(lido.qrCode), std::string::npos);

    nfe.Configuracoes().Geral().SetIdCSC("000001");
    nfe.Configuracoes().Geral().SetCSC("CSCDETESTE");
    n.NFe().infNFeSupl = {};
    n.AssinarDoModelo();

    EXPECT_FALSE(n.NFe().infNFeSupl.qrCode.empty());
    EXPECT_NE(n.NFe().infNFeSupl.qrCode, lido.qrCode);
    EXPECT_FALSE(n.NFe().infNFeSupl.urlChave.empty());
    EXPECT_NE(n.XMLOriginal().find("<infNFeSupl>"), std::string::npos);
    EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());
    EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao();
    const std::string arquivo = pasta / "nfce.xml";
    Gravar(arquivo, n.XMLAssinado());
    EXPECT_EQ(Xmlsec1Verifica(arquivo), 0);
}

TEST_F(NotasFiscaisTest, AnNfeProcGivenAgainIsSignedAsItsNFeAloneAndItsProtocolIsNeverWritten) {
    // nfeproc55_pr_unimake.xml: its protNFe is SEFAZ's; the emitter's certificate signs.
    const std::string amostra = Amostra(kProcValido);
    for (const bool regenerar : {false, true}) {
        SCOPED_TRACE(regenerar ? "from the model" : "as it came");
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(amostra));
        NotaFiscal& n = Notas().Items(0);
        nfe.Configuracoes().Certificados().SetDadosPFX(CertificadoDoEmitente(pasta, n.NFe().Emit.CNPJCPF));
        nfe.Configuracoes().Certificados().SetSenha("1234");
        const std::string nProt = n.NFe().procNFe.nProt;
        ASSERT_FALSE(nProt.empty());
        if (regenerar)
            n.AssinarDoModelo();
        else
            n.Assinar();
        // The NFe alone: no protocol of the writer's making; the model keeps the one it read.
        EXPECT_EQ(n.XMLOriginal().find("protNFe"), std::string::npos) << n.XMLOriginal().substr(0, 200);
        EXPECT_EQ(n.XMLOriginal().find("nfeProc"), std::string::npos);
        EXPECT_EQ(n.NFe().procNFe.nProt, nProt);
        EXPECT_TRUE(n.VerificarAssinatura()) << n.ErroValidacao();
    }
}

// A text that is the NFe alone is signed on its own parse, its new Signature written alone; an NFe inside
// an nfeProc is cut out and signed as text. Both roads give the same bytes, the signing's own check is of
// exactly those bytes with the document's key, and the company certificate stays loaded after it.
TEST_F(NotasFiscaisTest, TheNFeAloneAndInsideAnNfeProcAreSignedToTheSameBytes) {
    const std::string amostra = Amostra(kProcValido);
    ASSERT_TRUE(Notas().LoadFromString(amostra));
    nfe.Configuracoes().Certificados().SetDadosPFX(CertificadoDoEmitente(pasta, Notas().Items(0).NFe().Emit.CNPJCPF));
    nfe.Configuracoes().Certificados().SetSenha("1234");
    Notas().Items(0).Assinar();
    const std::string viaProc = Notas().Items(0).XMLOriginal();
    ASSERT_EQ(viaProc.find("nfeProc"), std::string::npos);
    const std::size_t i = viaProc.find("<Signature"), j = viaProc.rfind("</Signature>") + 12;
    ASSERT_NE(i, std::string::npos);

    for (const auto& [caso, entrada] : {std::pair<const char*, std::string>{"signed", viaProc},
                                        {"unsigned", viaProc.substr(0, i) + viaProc.substr(j)}}) {
        SCOPED_TRACE(caso);
        Notas().Clear();
        ASSERT_TRUE(Notas().LoadFromString(entrada));
        NotaFiscal& n = Notas().Items(0);
        n.Assinar();
        EXPECT_EQ(n.XMLOriginal(), viaProc);
        EXPECT_TRUE(nfe.SSL().CertificadoLido());
        const std::string chave = n.NumID();
        EXPECT_TRUE(n.ConferidoComo(n.XMLOriginal(), chave));
        std::string outro = n.XMLOriginal();
        outro[outro.find("<natOp>") + 7] ^= 1;
        EXPECT_FALSE(n.ConferidoComo(outro, chave));
        std::string outraChave = chave;
        outraChave.back() = outraChave.back() == '0' ? '1' : '0';
        EXPECT_FALSE(n.ConferidoComo(n.XMLOriginal(), outraChave));
    }
}

// ---- generation, file names and writing --------------------------------------------------------

TEST_F(NotasFiscaisTest, RegeneratingFromTheModel) {
    // The sample's key was made with another CNPJ than its issuer's; the regenerated one is the
    // issuer's, and the loaded signature is written back.
    const std::string chaveEmitente = "35260199999999999999550010000012451440396746";
    // The second argument asks the load to generate the text from the model again; without it the
    // loaded text and its key are kept. The regenerated key no longer matches the old signature,
    // so this test looks only for its presence.
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kTestCert), true));
    NotaFiscal& n = Notas().Items(0);
    EXPECT_EQ(n.NumID(), chaveEmitente);
    EXPECT_NE(n.XMLOriginal().find("Id=\"NFe" + chaveEmitente + "\""), std::string::npos);
    EXPECT_NE(n.XMLOriginal().find("<Signature"), std::string::npos);
    EXPECT_EQ(n.XMLAssinado(), n.XMLOriginal());

    // A document read from a file follows its new key to a new name in the same folder.
    const std::string arquivo = pasta / "lida.xml";
    Gravar(arquivo, Amostra(kTestCert));
    ASSERT_TRUE(Notas().LoadFromFile(arquivo));
    NotaFiscal& lida = Notas().Items(1);
    EXPECT_EQ(lida.NomeArq(), arquivo);
    // Generating changes the key, and the remembered file name follows it within the same folder.
    // This only sets the name for a later save.
    lida.GerarXML();
    EXPECT_EQ(lida.NomeArq(), pasta / (chaveEmitente + "-nfe.xml"));
    lida.GerarXML();  // same key: the name stays
    EXPECT_EQ(lida.NomeArq(), pasta / (chaveEmitente + "-nfe.xml"));

    // The writer's alerts of the last generation, one a line (the sample's CNPJ has wrong check digits).
    EXPECT_NE(lida.Alertas().find("C02/CNPJ"), std::string::npos) << lida.Alertas();
    // Shows that the name raises no alert while it is filled. Clearing it below adds a second
    // alert, which is also what makes a line break between alerts appear.
    EXPECT_EQ(lida.Alertas().find("xNome"), std::string::npos) << lida.Alertas();
    lida.NFe().Emit.xNome.clear();
    lida.GerarXML();
    EXPECT_NE(lida.Alertas().find("C02/CNPJ"), std::string::npos) << lida.Alertas();
    EXPECT_NE(lida.Alertas().find("\r\n"), std::string::npos) << lida.Alertas();
    EXPECT_NE(lida.Alertas().find("xNome"), std::string::npos) << lida.Alertas();
}

TEST_F(NotasFiscaisTest, FileNames) {
    NotaFiscal& n = Notas().Add();
    try {
        n.CalcularNomeArquivo();
        ADD_FAILURE() << "a document without key got a name";
    } catch (const EFiscalNFeException& e) {
        EXPECT_STREQ(e.what(), "ID Inválido. Impossível Salvar XML");
    }

    // An Id that is not "NFe" + a key with a right check digit names nothing; nothing is written for it.
    const std::string chave(kChaveTestCert);
    // In order: a path after the key, a check digit of 0 where 3 is right, a digit too many, a
    // path before the prefix, and a key without the prefix. The Id becomes part of a file name, so
    // it must match exactly before any name is built.
    for (const std::string& id : {"NFe" + chave + "/../../x", "NFe" + chave.substr(0, 43) + "0", "NFe" + chave + "1",
                                  "../NFe" + chave, chave}) {
        SCOPED_TRACE(id);
        n.NFe().infNFe.ID = id;
        try {
            n.CalcularNomeArquivoCompleto();
            ADD_FAILURE() << "a bad Id got a name";
        } catch (const EFiscalNFeException& e) {
            EXPECT_STREQ(e.what(),
                         "ID Inválido. Impossível Salvar XML: o Id de infNFe deve ser \"NFe\" seguido dos 44 "
                         "dígitos da chave de acesso, com o dígito verificador correto.");
        }
    }
    const std::string texto = Trocar(Amostra(kTestCert), "Id=\"NFe" + chave + "\"", "Id=\"NFe" + chave + "/../../x\"");
    // Loading accepts the bad Id; the refusal comes only when a file name is needed. Both the
    // configured folder and an explicit one are tried, so neither route gets around the check.
    ASSERT_TRUE(Notas().LoadFromString(texto));
    NotaFiscal& lida = Notas().Items(Notas().Count() - 1);
    EXPECT_THROW(lida.GravarXML(), EFiscalNFeException);
    EXPECT_THROW(lida.GravarXML("", pasta.Path()), EFiscalNFeException);
    EXPECT_TRUE(lida.NomeArq().empty());
    EXPECT_FALSE(std::filesystem::exists(pasta / "nfe")) << "no folder made for it either";
    // Relies on nothing having been written earlier in this test, so it belongs before any step
    // that saves.
    EXPECT_TRUE(std::filesystem::is_empty(pasta.Path()));

    // n was obtained before another document was loaded and is used again here, so references to
    // documents must stay valid while the set grows.
    n.NFe().infNFe.ID = std::string("NFe") + kChaveTestCert;
    const std::string nome = std::string(kChaveTestCert) + "-nfe.xml";
    EXPECT_EQ(n.CalcularNomeArquivo(), nome);
    // A name that already has a folder ignores the path argument, a bare name is joined to it, and
    // an empty name falls back to the key. A slash at the end of the folder is not doubled.
    EXPECT_EQ(n.CalcularNomeArquivoCompleto("/a/b/x.xml", "/ignorada"), "/a/b/x.xml");
    EXPECT_EQ(n.CalcularNomeArquivoCompleto("x.xml", "/c"), "/c/x.xml");
    EXPECT_EQ(n.CalcularNomeArquivoCompleto("", "/c/"), "/c/" + nome);
    EXPECT_EQ(n.CalcularPathArquivo(), pasta / "nfe/");
    EXPECT_EQ(n.CalcularNomeArquivoCompleto(), pasta / "nfe/" + nome);

    // Filing by emission month takes the document's date, not today's.
    auto& arquivos = nfe.Configuracoes().Arquivos();
    arquivos.SetSepararPorMes(true);
    arquivos.SetEmissaoPathNFe(true);
    // 4 March 2019 must give the subfolder 201903. A fixed past date separates the document's date
    // from the current one.
    n.NFe().Ide.dEmi = EncodeDateTime(2019, 3, 4, 10, 0, 0);
    EXPECT_EQ(n.CalcularPathArquivo(), pasta / "nfe/201903/");
}

TEST_F(NotasFiscaisTest, WritingFilesAndStreams) {
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kProcValido)));
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kTestCert)));
    // The folder does not exist yet and is created by the save. Each document goes to a file named
    // after its own key, and its NomeArq records that full path.
    ASSERT_TRUE(Notas().GravarXML(pasta.Path() + "/saida/"));
    for (int i = 0; i < Notas().Count(); ++i) {
        const NotaFiscal& n = Notas().Items(i);
        EXPECT_EQ(n.NomeArq(), pasta / ("saida/" + n.NumID() + "-nfe.xml"));
        EXPECT_EQ(Ler(n.NomeArq()), n.XMLOriginal());
    }

    // The stream starts with other text, so exact equality below requires it to be emptied first
    // and not merely appended to.
    std::stringstream fluxo("old content that is longer than nothing");
    ASSERT_TRUE(Notas().Items(1).GravarStream(fluxo));
    EXPECT_EQ(fluxo.str(), Notas().Items(1).XMLOriginal());

    // A document without text is generated before it is written.
    NotaFiscal& nova = Notas().Add();
    // Copies only the model, so the new document still has no text of its own and GravarXML has to
    // generate one before writing. The given name is used in place of one made from the key.
    nova.NFe() = Notas().Items(1).NFe();
    ASSERT_TRUE(nova.GravarXML("nova.xml", pasta.Path()));
    EXPECT_EQ(nova.NomeArq(), pasta / "nova.xml");
    EXPECT_EQ(Ler(nova.NomeArq()), nova.XMLOriginal());
    EXPECT_NE(nova.XMLOriginal().find("<infNFe"), std::string::npos);
}

}  // namespace

// A folder run checks each document and then consults with the company's certificate: the check
// must leave that certificate loaded, or every document decrypts the PKCS#12 again.
TEST_F(NotasFiscaisTest, CheckingADocumentKeepsTheCompanyCertificateLoaded) {
    UsarCertificadoDeTeste();
    nfe.SSL().CarregarCertificado();
    ASSERT_TRUE(nfe.SSL().CertificadoLido());
    const std::string cnpj = nfe.SSL().CertCNPJ();
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kProcValido)));
    ASSERT_TRUE(Notas().LoadFromString(Amostra(kAdulterada)));
    std::string erros;
    EXPECT_FALSE(Notas().VerificarAssinatura(erros));
    EXPECT_TRUE(Notas().Items(0).VerificarAssinatura()) << Notas().Items(0).ErroValidacao();
    EXPECT_FALSE(Notas().Items(1).VerificarAssinatura());
    EXPECT_TRUE(nfe.SSL().CertificadoLido());
    EXPECT_EQ(nfe.SSL().CertCNPJ(), cnpj) << "the signer's certificate took the company's place";
}

// A text holding one NFe or nfeProc alone gives a document that cuts into itself, whatever the text's
// encoding, BOM, declaration or blanks around it: a folder run relies on it to load the document it cut
// without cutting it again.
TEST(CorteDocumentos, UmDocumentoSozinhoSeCortaEmSiMesmo) {
    std::vector<std::string> textos;
    for (const auto& e : std::filesystem::directory_iterator(std::string(SELONOTA_TEST_DATA_DIR) + "/samples"))
        if (e.path().extension() == ".xml") textos.push_back(Ler(e.path().string()));
    const std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"x\">ç</infNFe></NFe>";
    textos.push_back(nfe);
    textos.push_back("\xEF\xBB\xBF" + nfe + "\n\n");
    textos.push_back("  <?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- antes -->" + nfe + "<!-- depois -->\r\n");
    std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + nfe;
    latin.replace(latin.find("ç"), 2, "\xE7");
    textos.push_back(latin);
    int sozinhos = 0;
    for (const std::string& texto : textos) {
        bool sozinho = false;
        std::vector<TDocumentoCortado> cortados;
        try {
            cortados = CortarDocumentosComArvores(texto, false, &sozinho);
        } catch (const std::exception&) {
            continue;
        }
        if (!sozinho) continue;
        ++sozinhos;
        ASSERT_EQ(cortados.size(), 1u);
        bool deNovoSozinho = false;
        const std::vector<TDocumentoCortado> deNovo =
            CortarDocumentosComArvores(cortados.front().texto, false, &deNovoSozinho);
        EXPECT_TRUE(deNovoSozinho);
        ASSERT_EQ(deNovo.size(), 1u);
        EXPECT_EQ(deNovo.front().texto, cortados.front().texto);
        EXPECT_EQ(CortarDocumentos(cortados.front().texto), std::vector<std::string>{cortados.front().texto});
    }
    EXPECT_GE(sozinhos, 20);
    // Two documents, or an enviNFe, are not alone.
    bool sozinho = true;
    EXPECT_EQ(CortarDocumentosComArvores(nfe + nfe, false, &sozinho).size(), 2u);
    EXPECT_FALSE(sozinho);
}
