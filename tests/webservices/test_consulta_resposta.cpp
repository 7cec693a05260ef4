// Whether a consultation answer can be trusted for the document asked about, and the whole-file
// writer every saved file goes through. No network and no sample document: answers are built here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "webservices/NFeConsulta.h"
#include "webservices/RetConsSitNFe.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kChave = "35260106916714000120550010000012451440396743";
// This key has the same length as kChave and differs in two digits, the last one included, so only
// a comparison of the full key tells them apart.
const std::string kOutra = "35260106916714000120550010000012461440396740";
// Stands for the digest of the document held locally. Prot writes it into the answer and Verificar
// compares against it by default, so an unchanged protocol matches.
const std::string kDigest = "iwYcsB6cCjrHE2rATM0IwbAlKqo=";

// The defaults describe a protocol that passes every check, so a case states only what it changes.
// The cases name members in their initializers, and C++ requires those names in declaration order:
// moving a member here can break them.
struct TProt {
    int cStat = 100;
    std::string chave = kChave;
    std::string tpAmb = "1";
    // Holds the whole element and not just its text. A case can then drop it with "" or leave it
    // empty with "<digVal/>", two inputs that must both be refused.
    std::string digVal = "<digVal>" + kDigest + "</digVal>";
    // Only the text, unlike digVal: an empty value still writes an nProt element, with nothing in
    // it, and shortens the Id to "ID".
    std::string nProt = "135260000000001";
};

std::string Prot(const TProt& p) {
    return "<protNFe versao=\"4.00\"><infProt Id=\"ID" + p.nProt + "\"><tpAmb>" + p.tpAmb +
           "</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" + p.chave +
           "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto><nProt>" + p.nProt + "</nProt>" + p.digVal +
           "<cStat>" + std::to_string(p.cStat) + "</cStat><xMotivo>Motivo " + std::to_string(p.cStat) +
           "</xMotivo></infProt></protNFe>";
}

// The environment and the key given here are independent of those in Prot, so an answer and its
// protocol can disagree on purpose. Protocols and events are passed in resto and land as children
// of the root; raiz changes the root name to make an answer of another service.
std::string Ret(int cStat, const std::string& resto, const std::string& tpAmb = "1", const std::string& chave = kChave,
                const std::string& raiz = "retConsSitNFe") {
    return "<" + raiz + " versao=\"4.00\" xmlns=\"" + kNS + "\"><tpAmb>" + tpAmb +
           "</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>" + std::to_string(cStat) +
           "</cStat><xMotivo>Situacao " + std::to_string(cStat) +
           "</xMotivo><cUF>35</cUF><dhRecbto>2026-02-01T10:00:00-03:00</dhRecbto><chNFe>" + chave + "</chNFe>" + resto +
           "</" + raiz + ">";
}

// The key is written three times: in the Id, in the event and in its registration. The
// registration has its own status, 135, apart from the 101 that the answer around it carries.
std::string Cancelamento(const std::string& chave) {
    return "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110111" + chave +
           "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>06916714000120</CNPJ><chNFe>" + chave +
           "</chNFe><dhEvento>2026-01-13T08:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1"
           "</nSeqEvento><verEvento>1.00</verEvento></infEvento></evento><retEvento versao=\"1.00\"><infEvento>"
           "<tpAmb>1</tpAmb><cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" +
           chave +
           "</chNFe><tpEvento>110111</tpEvento><dhRegEvento>2026-01-13T08:00:05-03:00</dhRegEvento><nProt>"
           "135260000000009</nProt></infEvento></retEvento></procEventoNFe>";
}

// The event names another key while its registration names this one.
std::string EventoDeOutra() {
    std::string e = Cancelamento(kChave);
    // find returns the first chNFe, the one in the event, so the Id and the registration keep
    // kChave. The 7 is the length of "<chNFe>", which is replaced together with the key.
    e.replace(e.find("<chNFe>" + kChave), 7 + kChave.size(), "<chNFe>" + kOutra);
    return e;
}

TRetConsSitNFe Ler(const std::string& xml) {
    TRetConsSitNFe ret("4.00");
    ret.XmlRetorno = xml;
    static_cast<void>(ret.LerXml());  // unreadable answers are cases too: they read as status 0
    return ret;
}

// The status acted on, or the message of the refusal prefixed with "!".
std::string Verificar(const std::string& xml, const std::string* digest = &kDigest) {
    // Only this exception type becomes text; another type escapes and fails the test. The "!"
    // keeps a refusal from being mistaken for a status, as a returned status is plain digits.
    try {
        return std::to_string(VerificarRespostaConsulta(Ler(xml), kChave, taProducao, digest));
    } catch (const EFiscalNFeException& e) {
        return std::string("!") + e.what();
    }
}

// A file that cannot be opened also reads as an empty string, so an empty result alone does not
// prove that the file exists.
std::string LerArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(VerificarResposta, HonestAnswersGiveTheStatusToActOn) {
    // Holds both the earlier protocol, with status 100, and the cancellation event. The expected
    // result is 101, so the protocol inside must not override the answer's status here.
    const std::string cancelado = Ret(101, Prot({}) + Cancelamento(kChave));
    // Which status wins depends on the case. With 302 inside an outer 100 the inner one is
    // returned, and the missing digVal is no reason to refuse, since nothing was authorized. With
    // 110 the protocol is not read and the outer status stands. Answers that cannot be read give
    // "0", a status and not a refusal.
    struct {
        const char* caso;
        std::string xml;
        const std::string* digest;
        std::string esperado;
    } casos[] = {
        {"authorized", Ret(100, Prot({})), &kDigest, "100"},
        {"out of time", Ret(150, Prot({.cStat = 150})), &kDigest, "150"},
        {"digest in other letter case", Ret(100, Prot({.digVal = "<digVal>IWYCSB6CCJRHE2RATM0IWBALKQO=</digVal>"})),
         &kDigest, "100"},
        {"no document held: nothing to compare", Ret(100, Prot({})), nullptr, "100"},
        {"cancelled keeps its own status over the earlier authorization", cancelado, &kDigest, "101"},
        {"not found", Ret(217, ""), &kDigest, "217"},
        {"denied: the protocol is not read", Ret(110, Prot({.cStat = 110})), &kDigest, "110"},
        {"inner 302 under an outer 100 is a 302", Ret(100, Prot({.cStat = 302, .digVal = ""})), &kDigest, "302"},
        {"not the service's answer is unread", Ret(100, Prot({}), "1", kChave, "retConsReciNFe"), &kDigest, "0"},
        {"not XML is unread", "<retConsSitNFe><cStat>100</cStat>", &kDigest, "0"},
    };
    for (const auto& c : casos) EXPECT_EQ(Verificar(c.xml, c.digest), c.esperado) << c.caso;
}

TEST(VerificarResposta, AnswersThatDoNotBelongToTheQuestionAreRefused) {
    // Each row spoils one aspect of an answer that would otherwise pass. The environment is
    // spoiled twice: once in the answer and the protocol together, and once in the protocol alone,
    // which a check of the outer tpAmb would miss. In the row with two protocols the first one is
    // right, so reading just the first would accept it.
    struct {
        const char* caso;
        std::string xml;
        std::string trecho;  // part of the message
    } casos[] = {
        {"protocol for another key", Ret(100, Prot({.chave = kOutra})),
         "protocolo (protNFe) da resposta da SEFAZ é da chave \"" + kOutra},
        {"answer for another key", Ret(100, Prot({}), "1", kOutra), "é para a chave " + kOutra},
        {"no digVal", Ret(100, Prot({.digVal = ""})), "não traz o DigestValue (digVal)"},
        {"empty digVal", Ret(100, Prot({.digVal = "<digVal/>"})), "não traz o DigestValue (digVal)"},
        {"no protocol number", Ret(100, Prot({.nProt = ""})), "não traz o número (nProt)"},
        {"authorized without protocol", Ret(100, ""), "não traz o protocolo (protNFe)"},
        {"the other environment", Ret(100, Prot({.tpAmb = "2"}), "2"), "ambiente 2 (homologação)"},
        {"only the protocol from the other environment", Ret(100, Prot({.tpAmb = "2"})),
         "O protocolo (protNFe) da resposta da SEFAZ é do ambiente 2"},
        {"no environment", Ret(100, Prot({}), ""), "ambiente \"\""},
        {"two protocols", Ret(100, Prot({}) + Prot({.chave = kOutra})), "mais de um protocolo"},
        {"a cancellation of another key", Ret(101, Prot({}) + Cancelamento(kOutra)), "Um evento da resposta"},
        {"an event of another key registered for this one", Ret(101, Prot({}) + EventoDeOutra()),
         "Um evento da resposta"},
    };
    for (const auto& c : casos) {
        const std::string r = Verificar(c.xml);
        // Checked apart from the text so that a case which was accepted shows the status it
        // returned.
        EXPECT_EQ(r.rfind("!", 0), 0u) << c.caso << ": " << r;
        EXPECT_NE(r.find(c.trecho), std::string::npos) << c.caso << ": " << r;
        EXPECT_NE(r.find("Nada foi protocolado nem arquivado."), std::string::npos) << c.caso << ": " << r;
    }
    // A digest that differs is kept out of the table because its message is compared in full and
    // does not end with the sentence about nothing being filed.
    EXPECT_EQ(Verificar(Ret(100, Prot({.digVal = "<digVal>outro=</digVal>"}))),
              "!DigestValue do documento " + kChave + " não confere.");
    EXPECT_EQ(Verificar(Ret(101, Prot({.digVal = "<digVal>outro=</digVal>"}) + Cancelamento(kChave))),
              "!DigestValue do documento " + kChave + " não confere.")
        << "the earlier authorization a cancelled document is filed with is checked too";
}

TEST(NomeArquivoSeguro, KeepsOnlyLettersAndDigits) {
    EXPECT_EQ(NomeArquivoSeguro("110111" + kChave + "01"), "110111" + kChave + "01");
    EXPECT_EQ(NomeArquivoSeguro("../../etc/passwd"), "etcpasswd");
    // The slash, the backslash, the blank, the control byte and both bytes of an accented letter
    // are dropped, so letters here means the ASCII ones.
    EXPECT_EQ(NomeArquivoSeguro("/abs\\olu te\x01\xc3\xa9"), "absolute");
    // A name made only of other characters comes back empty, which a caller has to expect.
    EXPECT_EQ(NomeArquivoSeguro(".."), "");
}

TEST(GravarArquivoInteiro, ReplacesWholeAndFailsWithoutTouchingTheTarget) {
    // The process id keeps parallel runs in separate folders, and remove_all clears what an
    // earlier run with the same id may have left, which would upset the count of entries below.
    const fs::path pasta = fs::temp_directory_path() / ("selonota_inteiro_" + std::to_string(::getpid()));
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    const std::string alvo = (pasta / "a.xml").string();

    ASSERT_EQ(GravarArquivoInteiro(alvo, "primeiro"), 0);
    // The sizes go from 8 bytes to 100000 and then to none. Overwriting in place without cutting
    // the file would leave old bytes after the empty write.
    ASSERT_EQ(GravarArquivoInteiro(alvo, std::string(100000, 'x')), 0);
    EXPECT_EQ(LerArquivo(alvo), std::string(100000, 'x'));
    ASSERT_EQ(GravarArquivoInteiro(alvo, ""), 0);
    EXPECT_EQ(LerArquivo(alvo), "");

    // The result is 0 on success and an errno value on failure. A missing parent folder is
    // reported and not created.
    EXPECT_EQ(GravarArquivoInteiro((pasta / "falta" / "b.xml").string(), "x"), ENOENT);
    // A target that is a folder cannot be replaced; the folder stays.
    fs::create_directories(pasta / "pasta.xml");
    EXPECT_NE(GravarArquivoInteiro((pasta / "pasta.xml").string(), "x"), 0);
    EXPECT_TRUE(fs::is_directory(pasta / "pasta.xml"));

    // Two entries must remain: a.xml and the folder pasta.xml. A higher number means that a failed
    // write left a file behind or created the missing folder.
    int arquivos = 0;
    for (const auto& e : fs::directory_iterator(pasta)) {
        ++arquivos;
        EXPECT_EQ(e.path().extension() == ".tmp", false) << "left behind: " << e.path();
    }
    EXPECT_EQ(arquivos, 2);
    fs::remove_all(pasta);
}

TEST(RetornoConsultaDaArvore, TakesTheAnswerFromTheParsedResponseOnly) {
    // The two answers differ in status, 217 against 100, so the status read later tells which of
    // them was picked.
    const std::string verdadeira = Ret(217, "");
    const std::string falsa = Ret(100, Prot({}));
    const auto envelope = [](const std::string& corpo) {
        return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" + corpo +
               "</soap:Body></soap:Envelope>";
    };
    // Only the opening tag is kept here. Each case closes it by itself, which lets one of them
    // leave it open to break the document.
    const std::string resultado = "<nfeResultMsg xmlns=\"" + kNS + "/wsdl/NFeConsultaProtocolo4\">";
    // An authorization in a comment comes first in the text; the text cut takes it, the tree does not.
    const std::string escondida =
        envelope("<!-- " + resultado + falsa + "</nfeResultMsg> -->" + resultado + verdadeira + "</nfeResultMsg>");
    // The text search has no notion of comments and finds the hidden answer first. This shows that
    // the input really separates the two functions; without it the next check would prove little.
    EXPECT_NE(ExtrairRetornoConsulta(escondida).find("<cStat>100</cStat>"), std::string::npos);
    const TRetConsSitNFe lida = Ler(RetornoConsultaDaArvore(escondida));
    EXPECT_EQ(lida.cStat, 217);
    EXPECT_TRUE(lida.XMLprotNFe.empty());

    EXPECT_EQ(Ler(RetornoConsultaDaArvore(
                      envelope("<X:NFECONSULTANF2RESULT xmlns:X=\"u\"> " + verdadeira + " </X:NFECONSULTANF2RESULT>")))
                  .cStat,
              217)
        << "any letter case and prefix, blanks around";
    // The result element must contain one answer and nothing else but blanks. A second answer,
    // loose text, an answer inside CDATA, or an answer placed directly in the body gives an empty
    // string and not a guess.
    for (const std::string& recusado : {envelope(resultado + verdadeira + falsa + "</nfeResultMsg>"),  // two answers
                                        envelope(resultado + "texto" + verdadeira + "</nfeResultMsg>"),
                                        envelope(resultado + "<![CDATA[" + falsa + "]]></nfeResultMsg>"),
                                        envelope(resultado + verdadeira),  // not well-formed
                                        envelope(verdadeira), std::string()})
        EXPECT_EQ(RetornoConsultaDaArvore(recusado), "") << recusado;
}
