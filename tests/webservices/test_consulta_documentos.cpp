// The consultation attaching the authority's protocol to a loaded document: the processed document,
// the digest check, cancellation, the document with its events and the archive files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "componente/FiscalNFe.h"
#include "componente/NotasFiscais.h"
#include "nfe/FiscalDFeUtil.h"
#include "webservices/NFeConsulta.h"
#include "componente/NFeWebServices.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kAmostra = "nfe55_sp_ibscbs_testcert.xml";
const std::string kChave = "35260106916714000120550010000012451440396743";
const std::string kDigest = "iwYcsB6cCjrHE2rATM0IwbAlKqo=";

std::string Ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Amostra(const std::string& nome) { return Ler(fs::path(SELONOTA_TEST_DATA_DIR) / "samples" / nome); }

// aspa sets the quote around the attributes, so a test can send the single-quoted form. xMotivo is
// the same text whatever cStat is: only the number tells an authorization from a denial.
std::string ProtNFe(int cStat, const std::string& nProt, const std::string& digVal, char aspa = '"') {
    const std::string q(1, aspa);
    return "<protNFe versao=" + q + "4.00" + q + "><infProt Id=" + q + "ID" + nProt + q +
           "><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" + kChave +
           "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto><nProt>" + nProt + "</nProt><digVal>" + digVal +
           "</digVal><cStat>" + std::to_string(cStat) +
           "</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo>"
           "</infProt></protNFe>";
}

// The Id is "ID", the event type, the key and "01", and the name of a saved event file follows
// from it. dhEvento is fixed at 08:00:00 while dhReg goes into retEvento, so a test can tell which
// of the two times was read.
std::string Evento(const std::string& tpEvento, const std::string& nProt, const std::string& dhReg) {
    return "<procEventoNFe versao=\"1.00\" xmlns=\"" + kNS + "\"><evento versao=\"1.00\"><infEvento Id=\"ID" +
           tpEvento + kChave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>99999999999999</CNPJ><chNFe>" + kChave +
           "</chNFe><dhEvento>2026-01-13T08:00:00-03:00</dhEvento><tpEvento>" + tpEvento +
           "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento></infEvento></evento><retEvento "
           "versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cStat>135</cStat><xMotivo>Evento registrado e vinculado a "
           "NF-e</xMotivo><chNFe>" +
           kChave + "</chNFe><tpEvento>" + tpEvento + "</tpEvento><dhRegEvento>" + dhReg + "</dhRegEvento><nProt>" +
           nProt + "</nProt></infEvento></retEvento></procEventoNFe>";
}

// The answer carries a status, a key and an environment of its own, apart from those of the
// protocol in resto, so a test can make the two disagree. resto goes last inside retConsSitNFe,
// with protNFe ahead of the events.
std::string Resposta(int cStat, const std::string& resto, char aspa = '"') {
    const std::string q(1, aspa);
    return "<soap:Envelope xmlns:soap=" + q + "http://www.w3.org/2003/05/soap-envelope" + q +
           "><soap:Body><nfeResultMsg xmlns=" + q + kNS + "/wsdl/NFeConsultaProtocolo4" + q +
           "><retConsSitNFe versao=" + q + "4.00" + q + " xmlns=" + q + kNS + q +
           "><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>" + std::to_string(cStat) +
           "</cStat><xMotivo>Situacao " + std::to_string(cStat) +
           "</xMotivo><cUF>35</cUF><dhRecbto>"
           "2026-02-01T10:00:00-03:00</dhRecbto><chNFe>" +
           kChave + "</chNFe>" + resto + "</retConsSitNFe></nfeResultMsg></soap:Body></soap:Envelope>";
}

// Verifies with xmlsec1 rather than with the code under test. --id-attr tells it that Id on infNFe
// is an identifier, which the signature's reference needs without a DTD, and --insecure leaves out
// the certificate chain. The temporary stream closes at the end of its statement, so the file is
// complete before the command runs. Without xmlsec1 installed the result is false.
bool AssinaturaConfere(const std::string& xml, const fs::path& pasta) {
    const fs::path arquivo = pasta / "verificar.xml";
    std::ofstream(arquivo, std::ios::binary) << xml;
    const std::string cmd =
        "xmlsec1 --verify --insecure --id-attr:Id infNFe '" + arquivo.string() + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A test sets respostaSimulada, runs Consulta().Executar() and then looks in three places: the
// loaded document, the files under pasta and the values the consultation kept. The answer can be
// changed between two runs, since OnTransmit reads it at the moment of sending.
class ConsultaDocumentos : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run side by side out of each other's
        // folders. The remove_all after it clears what an interrupted run with the same id may
        // have left.
        pasta = fs::temp_directory_path() / ("selonota_docs_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(pasta);
        auto& cfg = nfe.Configuracoes();
        cfg.Arquivos().SetPathSalvar((pasta / "TMP").string());
        cfg.Arquivos().SetPathNFe((pasta / "ARQUIVOS").string());
        cfg.Arquivos().SetPathEvento((pasta / "EVENTOS").string());
        cfg.Arquivos().SetSepararPorCNPJ(true);
        cfg.Arquivos().SetSepararPorModelo(true);
        cfg.Arquivos().SetSepararPorMes(true);
        cfg.Arquivos().SetEmissaoPathNFe(true);
        cfg.Arquivos().SetPathSchemas(std::string(SELONOTA_PROGRAM_DIR) + "/Schemas/NFe");
        // Stands in for the web service and records the address used. HTTP 200 and internal code 0
        // report a transmission that worked, so a failure in these tests comes from the answer's
        // content or from the disk.
        nfe.OnTransmit = [this](const std::string&, const std::string& url, const std::string&, const std::string&,
                                std::string& resposta, int& http, int& interno) {
            urls.push_back(url);
            resposta = respostaSimulada;
            http = 200;
            interno = 0;
        };
        original = Amostra(kAmostra);
        nfe.NotasFiscais().LoadFromString(original);
        Consulta().SetNFeChave(kChave);
    }
    void TearDown() override { fs::remove_all(pasta); }

    TNFeConsulta& Consulta() { return nfe.WebServices().Consulta(); }
    NotaFiscal& Doc() { return nfe.NotasFiscais().Items(0); }
    fs::path Arquivo() { return Doc().CalcularNomeArquivoCompleto(); }
    std::string ElementoNFe() const { return original.substr(kDecl.size()); }

    TFiscalNFe nfe;
    fs::path pasta;
    std::string original, respostaSimulada;
    std::vector<std::string> urls;
};

}  // namespace

TEST_F(ConsultaDocumentos, AuthorizedAttachesTheProtocolAndFilesTheDocument) {
    for (int cStat : {100, 150}) {
        // Puts the bare NFe back: the first turn leaves an nfeProc in the document, and the second
        // has to start from the signed element alone.
        Doc().SetXMLOriginal(original);
        const std::string prot = ProtNFe(cStat, "135260000000001", kDigest);
        respostaSimulada = Resposta(cStat, prot);
        EXPECT_TRUE(Consulta().Executar()) << cStat;

        const std::string esperado =
            kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + ElementoNFe() + prot + "</nfeProc>";
        EXPECT_EQ(Doc().XMLOriginal(), esperado) << cStat;
        EXPECT_EQ(Consulta().Protocolo(), "135260000000001");
        const TProcNFe& proc = Doc().NFe().procNFe;
        EXPECT_EQ(proc.cStat, cStat);
        EXPECT_EQ(proc.nProt, "135260000000001");
        EXPECT_EQ(proc.digVal, kDigest);
        EXPECT_EQ(proc.Versao, "4.00");

        EXPECT_TRUE(fs::exists(pasta / "TMP" / (kChave + "-ped-sit.xml")));
        EXPECT_TRUE(fs::exists(pasta / "TMP" / (kChave + "-sit.xml")));
        const fs::path arquivo = Arquivo();
        EXPECT_EQ(arquivo.filename(), kChave + "-nfe.xml");
        // The key in the file name does not contain these digits, so they have to come from a
        // folder. Likewise 202601 is the note's month, while the answer itself is dated
        // 2026-02-01.
        EXPECT_NE(arquivo.string().find("99999999999999"), std::string::npos) << arquivo;
        EXPECT_NE(arquivo.string().find("202601"), std::string::npos) << arquivo;
        EXPECT_EQ(Ler(arquivo), esperado);
        // Wrapping must not disturb the signature: nfeProc declares the same default namespace as
        // NFe, so the canonical form of infNFe stays as it was signed.
        EXPECT_TRUE(AssinaturaConfere(Ler(arquivo), pasta));
    }
    EXPECT_FALSE(fs::exists(Arquivo().parent_path() / (kChave + "-NFeDFe.xml")));
}

TEST_F(ConsultaDocumentos, TheDocumentsOwnEnvironmentChoosesTheAddress) {
    // The settings ask for homologation and the document is a production one, so the two choices
    // lead to different addresses. Status 217 without a protocol makes Executar return false, but
    // the address is recorded before the answer is read.
    nfe.Configuracoes().WebServices().SetAmbiente(taHomologacao);
    respostaSimulada = Resposta(217, "");
    EXPECT_FALSE(Consulta().Executar());
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], nfe.LerURLDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", 4.0));
    EXPECT_EQ(Consulta().TpAmb(), taProducao) << "the answer's";
}

TEST_F(ConsultaDocumentos, DigestMismatchFailsAndLeavesTheDocumentAsItWas) {
    respostaSimulada = Resposta(100, ProtNFe(100, "135260000000001", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    try {
        Consulta().Executar();
        FAIL() << "no exception";
    } catch (const EFiscalNFeException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "DigestValue do documento " + kChave +
                      " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo 135260000000001); o "
                      "arquivo informado foi alterado depois de autorizado.");
    }
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_EQ(Doc().NFe().procNFe.cStat, 0);
    EXPECT_FALSE(fs::exists(Arquivo()));
    EXPECT_TRUE(fs::exists(pasta / "TMP" / (kChave + "-sit.xml"))) << "the answer is still kept";
}

// Base64 is case-sensitive: the same letters in another case are another digest, and the check
// is made whatever the settings say.
TEST_F(ConsultaDocumentos, DigestCheckIsByteForByteAndCannotBeTurnedOff) {
    // Every letter but the last digit, which in another case would not be the Base64 of 20 bytes.
    std::string trocado = kDigest;
    // Stops two short of the end: of 28 characters the first 26 are swapped and "o=" stays, so
    // "iwYcsB" becomes "IWyCSb". Twenty bytes leave two spare bits in the last letter, which are
    // zero in o (40, 101000) but not in O (14, 001110).
    for (std::size_t i = 0; i + 2 < trocado.size(); ++i) {
        const auto c = static_cast<unsigned char>(trocado[i]);
        trocado[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
    }
    respostaSimulada = Resposta(100, ProtNFe(100, "135260000000001", trocado));
    try {
        Consulta().Executar();
        ADD_FAILURE() << "no exception";
    } catch (const EFiscalNFeException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "DigestValue do documento " + kChave +
                      " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo 135260000000001); o "
                      "arquivo informado foi alterado depois de autorizado.");
    }
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_FALSE(fs::exists(Arquivo()));
    nfe.Configuracoes().Geral().SetValidarDigest(false);
    respostaSimulada = Resposta(100, ProtNFe(100, "135260000000001", "AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
    EXPECT_THROW(Consulta().Executar(), EFiscalNFeException);
    EXPECT_EQ(Doc().XMLOriginal(), original);
    // The same objects accept the right digest after two refusals, so a refusal leaves nothing
    // behind that blocks a later answer.
    respostaSimulada = Resposta(100, ProtNFe(100, "135260000000001", kDigest));
    EXPECT_TRUE(Consulta().Executar());
}

TEST_F(ConsultaDocumentos, CancelledKeepsTheEarlierAuthorizationAndFilesTheEvents) {
    const std::string prot = ProtNFe(100, "135260000000001", kDigest);
    const std::string eventos = Evento("110110", "135260000000005", "2026-01-12T12:00:00-03:00") +
                                Evento("110111", "135260000000009", "2026-01-13T08:00:05-03:00");
    respostaSimulada = Resposta(101, prot + eventos);
    EXPECT_TRUE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), 101);
    // Number and time are those of the cancellation, event 110111: the number ending in 009 and
    // the 08:00:05 of its dhRegEvento. The other candidates are the first event's 005, the
    // authorization's 001, and the 08:00:00 of dhEvento.
    EXPECT_EQ(Consulta().Protocolo(), "135260000000009");
    EXPECT_EQ(Consulta().DhRecbto(), EncodeDateTime(2026, 1, 13, 8, 0, 5));
    EXPECT_EQ(Doc().NFe().procNFe.cStat, 101);
    EXPECT_EQ(Doc().NFe().procNFe.nProt, "135260000000001") << "the rest from the authorization it carries";

    const std::string proc =
        kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + ElementoNFe() + prot + "</nfeProc>";
    EXPECT_EQ(Doc().XMLOriginal(), proc);
    // The events come from the parsed answer, written as the document model writes an element: its
    // namespace declaration before its other attributes.
    std::string eventosLidos = eventos;
    const std::string inicio = "<procEventoNFe versao=\"1.00\" xmlns=\"" + kNS + "\">";
    // Each round searches from the start and the loop ends when the old spelling is gone. The
    // replacement does not contain it, as its attributes are swapped, so two events take two
    // rounds.
    for (std::size_t p; (p = eventosLidos.find(inicio)) != std::string::npos;)
        eventosLidos.replace(p, inicio.size(), "<procEventoNFe xmlns=\"" + kNS + "\" versao=\"1.00\">");
    const std::string esperado = kDecl + "<NFeDFe><procNFe versao=\"4.00\">" + ElementoNFe() + prot +
                                 "</procNFe><procEventoNFe versao=\"1.00\">" + eventosLidos +
                                 "</procEventoNFe></NFeDFe>";
    EXPECT_EQ(Consulta().RetNFeDFe(), esperado);
    EXPECT_EQ(Ler(Arquivo().parent_path() / (kChave + "-NFeDFe.xml")), esperado);
    EXPECT_EQ(Ler(Arquivo()), proc);
}

// The text regenerated from the model is not the signed document (here not even its key): it is
// refused before it is filed, and the document stays as it was.
TEST_F(ConsultaDocumentos, CancelledWithUpdateOnRegeneratesFromTheModelButFilesNoUnverifiedText) {
    nfe.Configuracoes().Geral().SetAtualizarXMLCancelado(true);
    respostaSimulada = Resposta(101, ProtNFe(100, "135260000000001", kDigest) +
                                         Evento("110111", "135260000000009", "2026-01-13T08:00:05-03:00"));
    try {
        Consulta().Executar();
        ADD_FAILURE() << "filed a regenerated text";
    } catch (const EFiscalNFeException& e) {
        EXPECT_NE(std::string(e.what()).find("não confere"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Doc().XMLOriginal(), original);
    // The folder may not exist when nothing was filed. With an error code the iterator then equals
    // the end and the loop runs zero times instead of throwing. Empty folders are accepted,
    // regular files are not.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(pasta / "ARQUIVOS", ec))
        EXPECT_FALSE(e.is_regular_file()) << e.path();
}

TEST_F(ConsultaDocumentos, SingleQuotedProtocolComesOutWithDoubleQuotes) {
    respostaSimulada = Resposta(100, ProtNFe(100, "135260000000001", kDigest, '\''), '\'');
    EXPECT_TRUE(Consulta().Executar());
    const std::string xml = Doc().XMLOriginal();
    // The protocol was sent in single quotes, yet it must come out in the same form as one sent in
    // double quotes.
    EXPECT_NE(xml.find("<protNFe versao=\"4.00\"><infProt Id=\"ID135260000000001\">"), std::string::npos) << xml;
    EXPECT_EQ(xml.find('\''), original.find('\'') == std::string::npos ? std::string::npos : xml.find('\''));
}

TEST_F(ConsultaDocumentos, NotFoundDeniedOrAnotherKeyAttachNothing) {
    respostaSimulada = Resposta(217, "");
    EXPECT_FALSE(Consulta().Executar());
    // This denial has a protocol number and the right digest, so neither missing data nor a
    // mismatch explains why nothing is attached: the status 110 does.
    respostaSimulada = Resposta(110, ProtNFe(110, "1", kDigest));
    EXPECT_FALSE(Consulta().Executar());
    // The denial's protocol is shown, never attached without AnexarDenegada.
    EXPECT_EQ(Consulta().Protocolo(), "1");
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_EQ(Doc().NFe().procNFe.cStat, 0);
    EXPECT_FALSE(fs::exists(Arquivo()));

    const std::string outra = "35260106916714000120550010000012461440396740";
    // The key asked about must be valid in itself, or the exception below could come from a check
    // of the key instead of from the answer, which is about kChave.
    ASSERT_TRUE(ValidarChave(outra));
    Consulta().SetNFeChave(outra);
    respostaSimulada = Resposta(100, ProtNFe(100, "1", kDigest));
    EXPECT_THROW(Consulta().Executar(), EFiscalNFeException) << "an answer about a key other than the one asked";
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_FALSE(fs::exists(Arquivo()));
    std::vector<std::string> salvos;
    for (const auto& e : fs::directory_iterator(pasta / "TMP")) salvos.push_back(e.path().filename().string());
    // Two keys were asked about, and each may leave a request and an answer under names built from
    // the key: 2 x 2 = 4. A repeated question overwrites its files.
    EXPECT_LE(salvos.size(), 4u);
}

TEST_F(ConsultaDocumentos, ExtractedEventsAreSavedOnePerFile) {
    Consulta().SetExtrairEventos(true);
    nfe.Configuracoes().Arquivos().SetSalvarEvento(true);
    respostaSimulada = Resposta(101, ProtNFe(100, "135260000000001", kDigest) +
                                         Evento("110111", "135260000000009", "2026-01-13T08:00:05-03:00"));
    EXPECT_TRUE(Consulta().Executar());
    const std::string nome = "110111" + kChave + "01-procEventoNFe.xml";
    bool achou = false;
    for (const auto& e : fs::recursive_directory_iterator(pasta / "EVENTOS")) {
        if (e.path().filename() != nome) continue;
        achou = true;
        const std::string texto = Ler(e.path());
        // In the saved file versao comes before xmlns, as in the received text, whereas the events
        // in RetNFeDFe have xmlns first. A comparison of the two as strings would fail.
        EXPECT_NE(texto.find("<procEventoNFe versao=\"1.00\" xmlns=\"" + kNS + "\"><evento"), std::string::npos);
    }
    EXPECT_TRUE(achou) << nome;
}

// Answers that are not what was asked file nothing: each leaves the document and the archive as
// they were, while the answer itself is still kept for the user to see.
TEST_F(ConsultaDocumentos, UntrustedAnswersFileNothing) {
    const std::string prot = ProtNFe(100, "135260000000001", kDigest);
    std::string semDigest = prot;
    // 9 is the length of "</digVal>", so the element goes with both its tags and the protocol is
    // left with no digest at all.
    semDigest.erase(semDigest.find("<digVal>"), semDigest.find("</digVal>") + 9 - semDigest.find("<digVal>"));
    std::string outroAmbiente = Resposta(100, prot);
    // The first tpAmb in the text is the answer's own, ahead of the protocol's, and 16 is the
    // length of the element replaced. The protocol still says 1.
    outroAmbiente.replace(outroAmbiente.find("<tpAmb>1</tpAmb>"), 16, "<tpAmb>2</tpAmb>");
    std::string outraChave = prot;
    outraChave.replace(outraChave.find(kChave), kChave.size(), "35260106916714000120550010000012461440396740");
    for (const std::string& resposta : {Resposta(100, semDigest), outroAmbiente, Resposta(100, outraChave)}) {
        respostaSimulada = resposta;
        EXPECT_THROW(Consulta().Executar(), EFiscalNFeException) << resposta;
        EXPECT_EQ(Doc().XMLOriginal(), original);
        EXPECT_EQ(Doc().NFe().procNFe.cStat, 0);
        EXPECT_FALSE(fs::exists(Arquivo()));
        // The answer's element as the tree writes it (namespace declaration first).
        EXPECT_EQ(Ler(pasta / "TMP" / (kChave + "-sit.xml")).find("<retConsSitNFe xmlns=\"" + kNS + "\" versao="),
                  kDecl.size());
    }
}

TEST_F(ConsultaDocumentos, TheProtocolsOwnStatusIsTheOneActedOn) {
    std::string prot = ProtNFe(302, "135260000000001", kDigest);
    // The answer says 100 and the digest matches, so acting on the answer's status would file the
    // document. The 302 inside the protocol has to prevail, both in cStat() and in the result.
    respostaSimulada = Resposta(100, prot);
    EXPECT_FALSE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), 302);
    EXPECT_EQ(Consulta().Protocolo(), "135260000000001");
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_FALSE(fs::exists(Arquivo()));
}

TEST_F(ConsultaDocumentos, AnAnswerThatCannotBeSavedFilesNothing) {
    // The answer's file name is taken by a folder: the request is saved, the answer cannot be.
    fs::create_directories(pasta / "TMP" / (kChave + "-sit.xml"));
    respostaSimulada = Resposta(100, ProtNFe(100, "135260000000001", kDigest));
    EXPECT_THROW(Consulta().Executar(), std::exception);
    // The request is saved before the answer, and the answer before the document is touched, so a
    // failure at the second step leaves only the request's file.
    EXPECT_TRUE(fs::exists(pasta / "TMP" / (kChave + "-ped-sit.xml")));
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_FALSE(fs::exists(Arquivo()));
}

TEST_F(ConsultaDocumentos, AFilingThatFailsHalfwayIsUndone) {
    // The document-with-events file is written first; the processed document's own name is then
    // taken by a folder, so the second write fails and the first is taken back.
    const std::string eventos = Evento("110111", "135260000000009", "2026-01-13T08:00:05-03:00");
    respostaSimulada = Resposta(101, ProtNFe(100, "135260000000001", kDigest) + eventos);
    // This creates the parent folders as well, so the first write can succeed and only the second
    // one is blocked.
    fs::create_directories(Arquivo());
    EXPECT_THROW(Consulta().Executar(), std::exception);
    EXPECT_FALSE(fs::exists(Arquivo().parent_path() / (kChave + "-NFeDFe.xml")));
    // Undoing takes back what this run wrote, not what was there before: the folder in the way
    // stays. The document, its procNFe and RetNFeDFe must also show no trace of the attempt.
    EXPECT_TRUE(fs::is_directory(Arquivo()));
    EXPECT_EQ(Doc().XMLOriginal(), original);
    EXPECT_EQ(Doc().NFe().procNFe.cStat, 0);
    EXPECT_EQ(Consulta().RetNFeDFe(), "");

    // Once the way is clear, the same document files whole.
    fs::remove(Arquivo());
    EXPECT_TRUE(Consulta().Executar());
    EXPECT_EQ(Ler(Arquivo()), Doc().XMLOriginal());
    EXPECT_NE(Ler(Arquivo()).find("<nfeProc"), std::string::npos);
}

TEST_F(ConsultaDocumentos, EventFileNamesKeepOnlyLettersAndDigits) {
    Consulta().SetExtrairEventos(true);
    nfe.Configuracoes().Arquivos().SetSalvarEvento(true);
    std::string evento = Evento("110111", "135260000000009", "2026-01-13T08:00:05-03:00");
    const std::string id = "ID110111" + kChave + "01";
    // Used as it is, this Id would lead four levels up from the event's folder. With the leading
    // "ID", the dots and the slashes gone, "fora" is what remains for the file name.
    evento.replace(evento.find(id), id.size(), "ID../../../../fora");
    respostaSimulada = Resposta(101, ProtNFe(100, "135260000000001", kDigest) + evento);
    EXPECT_TRUE(Consulta().Executar());
    std::vector<std::string> nomes;
    // The search covers the whole of pasta and not just EVENTOS, so a file that landed in a
    // neighbouring folder is found too. The rfind from position 0 below then checks that the path
    // begins with EVENTOS.
    for (const auto& e : fs::recursive_directory_iterator(pasta))
        if (e.path().filename().string().find("procEventoNFe") != std::string::npos) nomes.push_back(e.path().string());
    ASSERT_EQ(nomes.size(), 1u);
    EXPECT_EQ(fs::path(nomes[0]).filename(), "fora-procEventoNFe.xml");
    EXPECT_EQ(nomes[0].rfind((pasta / "EVENTOS").string(), 0), 0u) << nomes[0];
}

// Needs no fixture, as the function works on strings alone. The last two arguments are left at
// their defaults, so no digest of a loaded document is given and the protocol and the NFe have to
// agree by themselves.
TEST(AnexarProtocolo, SplicesByteForByte) {
    const std::string nfe = Amostra(kAmostra);
    const std::string prot = ProtNFe(100, "135260000000001", kDigest);
    EXPECT_EQ(AnexarProtocolo(nfe, prot, "4.00", kChave), kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" +
                                                              nfe.substr(kDecl.size()) + prot + "</nfeProc>");
}
