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
#include "webservices/ProtNFeTipos.h"
#include "webservices/RetConsSitNFe.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
// The key asked about in every call to Verificar; helpers take it as their default so that a case
// mentions a key just when it departs from it.
const std::string kChave = "35260106916714000120550010000012451440396743";
// The next invoice number of the same issuer and series, with its own valid check digit: the
// weighted sum goes from 591 to 594, the remainder modulo 11 from 8 to 0 and the digit from 3 to
// 0. Refusals therefore come from the comparison of keys, not from a malformed one.
const std::string kOutra = "35260106916714000120550010000012461440396740";
// 28 Base64 characters with one "=" decode to 20 bytes, the length of a SHA-1 digest.
const std::string kDigest = "iwYcsB6cCjrHE2rATM0IwbAlKqo=";

// The defaults describe a protocol that passes all the checks, so a case overrides just what it
// tests. Designated initializers must follow the declaration order, as in {.cStat = 302, .digVal =
// ""}; reordering the fields breaks such calls.
struct TProt {
    int cStat = 100;
    std::string chave = kChave;
    std::string tpAmb = "1";
    // Holds the whole element and not just its value, so that a case can drop it with "" or leave
    // it empty with <digVal/>. These are different inputs that must meet the same refusal.
    std::string digVal = "<digVal>" + kDigest + "</digVal>";
    std::string nProt = "135260000000001";
};

// The fields are written in the order the layout demands, which the layout tests rely on when they
// move or insert one. nProt fills both the Id and the nProt element. There is no xmlns, because
// the protocol inherits it from the root written by Ret.
std::string Prot(const TProt& p) {
    return "<protNFe versao=\"4.00\"><infProt Id=\"ID" + p.nProt + "\"><tpAmb>" + p.tpAmb +
           "</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" + p.chave +
           "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto><nProt>" + p.nProt + "</nProt>" + p.digVal +
           "<cStat>" + std::to_string(p.cStat) + "</cStat><xMotivo>Motivo " + std::to_string(p.cStat) +
           "</xMotivo></infProt></protNFe>";
}

// The outer key and environment are set apart from the protocol's own, so a case can make either
// one disagree alone. raiz changes the root's name to produce a well-formed text that is not the
// consultation's answer.
std::string Ret(int cStat, const std::string& resto, const std::string& tpAmb = "1", const std::string& chave = kChave,
                const std::string& raiz = "retConsSitNFe") {
    return "<" + raiz + " versao=\"4.00\" xmlns=\"" + kNS + "\"><tpAmb>" + tpAmb +
           "</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><cStat>" + std::to_string(cStat) +
           "</cStat><xMotivo>Situacao " + std::to_string(cStat) +
           "</xMotivo><cUF>35</cUF><dhRecbto>2026-02-01T10:00:00-03:00</dhRecbto><chNFe>" + chave + "</chNFe>" + resto +
           "</" + raiz + ">";
}

// The key appears three times: in the Id, in the event's chNFe and in the registration's chNFe.
// EventoDeOutra and EventoSemChave depend on the event standing before its registration.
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
    // Searching with the tag skips the key inside the Id, and find stops at the first match, the
    // event's own chNFe. The 7 is the length of <chNFe>, so tag and key are replaced together and
    // the registration keeps kChave.
    e.replace(e.find("<chNFe>" + kChave), 7 + kChave.size(), "<chNFe>" + kOutra);
    return e;
}

std::string EventoSemChave() {
    std::string e = Cancelamento(kChave);
    // Removes 15 + 44 characters: 7 of <chNFe>, 8 of </chNFe> and the key between them. The
    // registration further on still names kChave, which must not make up for the missing one.
    e.erase(e.find("<chNFe>" + kChave), 15 + kChave.size());
    return e;
}

// The cancellation answer of the older layouts.
std::string RetCanc(const std::string& chave) {
    // An empty chave leaves the chNFe element out altogether instead of writing it empty.
    return "<retCancNFe versao=\"2.00\"><infCanc><tpAmb>1</tpAmb><verAplic>SP</verAplic><cStat>101</cStat>"
           "<xMotivo>Cancelamento homologado</xMotivo><cUF>35</cUF>" +
           (chave.empty() ? "" : "<chNFe>" + chave + "</chNFe>") +
           "<dhRecbto>2026-01-13T08:00:00-03:00</dhRecbto><nProt>135260000000009</nProt></infCanc></retCancNFe>";
}

TRetConsSitNFe Ler(const std::string& xml) {
    TRetConsSitNFe ret("4.00");
    ret.XmlRetorno = xml;
    static_cast<void>(ret.LerXml());  // unreadable answers are cases too: they read as status 0
    return ret;
}

// The status acted on, or the message of the refusal prefixed with "!".
std::string Verificar(const std::string& xml, const std::string* digest = &kDigest) {
    // Folds both outcomes into one string that the tables can compare: a number when accepted, "!"
    // and the message when refused. Just EFiscalNFeException counts as a refusal; another
    // exception type escapes and fails the test.
    try {
        // The question is fixed here as kChave in production, with the digest of the document
        // held. A null digest stands for no document to compare with.
        return std::to_string(VerificarRespostaConsulta(Ler(xml), kChave, taProducao, digest));
    } catch (const EFiscalNFeException& e) {
        return std::string("!") + e.what();
    }
}

// A file that cannot be opened also reads as "", so the test below first asserts that the write
// returned 0 before comparing an empty file.
std::string LerArquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(VerificarResposta, HonestAnswersGiveTheStatusToActOn) {
    // The protocol inside keeps status 100 while the answer says 101: a document authorized first
    // and cancelled afterwards by an event of its own key.
    const std::string cancelado = Ret(101, Prot({}) + Cancelamento(kChave));
    struct {
        const char* caso;
        std::string xml;
        const std::string* digest;
        std::string esperado;
    } casos[] = {
        {"authorized", Ret(100, Prot({})), &kDigest, "100"},
        {"out of time", Ret(150, Prot({.cStat = 150})), &kDigest, "150"},
        {"no document held: nothing to compare", Ret(100, Prot({})), nullptr, "100"},
        {"cancelled keeps its own status over the earlier authorization", cancelado, &kDigest, "101"},
        {"an older cancellation of this key", Ret(101, RetCanc(kChave)), &kDigest, "101"},
        {"not found", Ret(217, ""), &kDigest, "217"},
        {"denied: the protocol is not read", Ret(110, Prot({.cStat = 110})), &kDigest, "110"},
        {"inner 302 under an outer 100 is a 302", Ret(100, Prot({.cStat = 302, .digVal = ""})), &kDigest, "302"},
        {"not the service's answer is unread", Ret(100, Prot({}), "1", kChave, "retConsReciNFe"), &kDigest, "0"},
        {"not XML is unread", "<retConsSitNFe><cStat>100</cStat>", &kDigest, "0"},
    };
    // Which status wins depends on the outer one. Outer 100 with inner 302 gives 302, and the
    // missing digVal is then no obstacle; outer 101 with inner 100 stays 101. The older
    // cancellation passes with no protNFe at all, whereas an outer 100 without one is refused in
    // the next test.
    for (const auto& c : casos) EXPECT_EQ(Verificar(c.xml, c.digest), c.esperado) << c.caso;
}

// Each case spoils one thing in an otherwise acceptable answer. The outer answer and the protocol
// are checked separately for key and environment, which is why both have their own cases, and a
// second protocol is refused even though the first one is right.
TEST(VerificarResposta, AnswersThatDoNotBelongToTheQuestionAreRefused) {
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
        {"an event that names no key", Ret(101, Prot({}) + EventoSemChave()), "Um evento da resposta"},
        {"an older cancellation of another key", Ret(101, RetCanc(kOutra)),
         "O cancelamento (retCancNFe) da resposta da SEFAZ é da chave \"" + kOutra},
        {"an older cancellation that names no key", Ret(101, RetCanc("")), "O cancelamento (retCancNFe)"},
    };
    for (const auto& c : casos) {
        const std::string r = Verificar(c.xml);
        // Checked before the text so that an accepted answer shows up as the status it returned.
        EXPECT_EQ(r.rfind("!", 0), 0u) << c.caso << ": " << r;
        EXPECT_NE(r.find(c.trecho), std::string::npos) << c.caso << ": " << r;
        // Whatever the cause, these refusals must tell the user that nothing was filed.
        EXPECT_NE(r.find("Nada foi protocolado nem arquivado."), std::string::npos) << c.caso << ": " << r;
    }
    // Well-formed Base64 of 20 bytes, so the refusal comes from the comparison with kDigest and
    // not from the layout check on digVal.
    const std::string outro = "<digVal>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</digVal>";
    EXPECT_EQ(Verificar(Ret(100, Prot({.digVal = outro}))),
              "!DigestValue do documento " + kChave +
                  " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo 135260000000001); o "
                  "arquivo informado foi alterado depois de autorizado.");
    // Base64 is case-sensitive: the same letters in another case are another digest (the last
    // digit is kept: in another case it would not be the Base64 of 20 bytes at all).
    EXPECT_EQ(Verificar(Ret(100, Prot({.digVal = "<digVal>IWYCSB6CCJRHE2RATM0IWBALKqo=</digVal>"}))),
              "!DigestValue do documento " + kChave +
                  " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo 135260000000001); o "
                  "arquivo informado foi alterado depois de autorizado.");
    EXPECT_EQ(Verificar(Ret(101, Prot({.digVal = outro}) + Cancelamento(kChave))),
              "!DigestValue do documento " + kChave +
                  " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo 135260000000001); o "
                  "arquivo informado foi alterado depois de autorizado.")
        << "the earlier authorization a cancelled document is filed with is checked too";
}

namespace {

// Changes just the first occurrence, in its own copy of the text. A pattern that is not found
// fails the test, because the case would otherwise run on unchanged input and prove nothing.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
    const std::size_t p = s.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

}  // namespace

// The protocol a document will carry follows the layout's types field by field; one that does not
// is refused before anything is attached, naming the field.
TEST(VerificarResposta, AProtocolOutsideTheLayoutIsNeverAttached) {
    // The accepted baseline; the variants below are edits of this text, so a difference in outcome
    // comes from the edit.
    const std::string prot = Prot({});
    const std::string assinatura = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/></Signature>";
    // The two fields come as a pair after xMotivo. Two pairs are accepted below, six are refused,
    // and so is a cMsg without its xMsg.
    const std::string cMsg = "<cMsg>12</cMsg><xMsg>Mensagem da SEFAZ</xMsg>";
    const std::string fim = "</xMotivo></infProt>";
    // Forms the layout allows although they look irregular: no Id, an nProt of 17 digits, repeated
    // message pairs, a trailing Signature, indentation and a comment between elements, an offset
    // of +12:00, a leap day, and CDATA inside a value. Refusing one would block a valid
    // authorization.
    for (const std::string& boa : {
             prot,
             Trocar(prot, " Id=\"ID135260000000001\"", ""),
             Trocar(prot, "135260000000001</nProt>", "13526000000000123</nProt>"),
             Trocar(prot, fim, "</xMotivo>" + cMsg + cMsg + "</infProt>"),
             Trocar(prot, "</infProt>", "</infProt>" + assinatura),
             Trocar(Trocar(prot, "<infProt", "\n  <infProt"), "<tpAmb>", "\n    <!-- ambiente --><tpAmb>"),
             Trocar(prot, "-03:00</dhRecbto>", "+12:00</dhRecbto>"),
             Trocar(prot, "2026-01-12T", "2024-02-29T"),
             Trocar(prot, "<xMotivo>Motivo 100", "<xMotivo><![CDATA[Autorização]]> concedida"),
         })
        EXPECT_EQ(Verificar(Ret(100, boa)), "100") << boa;

    // nProt may have 15 or 17 digits, so 14 and 16 both fail. The replacements include </nProt> in
    // the pattern so that they alter the element and leave the same digits in the Id alone.
    const struct {
        const char* caso;
        std::string prot;
        // The part of the message that names the offending field or the kind of content found.
        const char* campo;
    } casos[] = {
        {"14-digit nProt", Trocar(prot, "135260000000001</nProt>", "13526000000001</nProt>"), "o campo nProt"},
        {"16-digit nProt", Trocar(prot, "135260000000001</nProt>", "1352600000000011</nProt>"), "o campo nProt"},
        {"digVal of 19 bytes", Trocar(prot, kDigest, "iwYcsB6cCjrHE2rATM0IwbAlKg=="), "o campo digVal"},
        {"digVal of 21 bytes", Trocar(prot, kDigest, "iwYcsB6cCjrHE2rATM0IwbAlKqoA"), "o campo digVal"},
        {"digVal with a blank", Trocar(prot, kDigest, " " + kDigest), "o campo digVal"},
        {"digVal whose last digit carries bits", Trocar(prot, kDigest, "iwYcsB6cCjrHE2rATM0IwbAlKqp="),
         "o campo digVal"},
        {"dhRecbto without its offset", Trocar(prot, "-03:00</dhRecbto>", "</dhRecbto>"), "o campo dhRecbto"},
        {"dhRecbto with a half-hour offset", Trocar(prot, "-03:00</dhRecbto>", "-03:30</dhRecbto>"),
         "o campo dhRecbto"},
        {"xMotivo with a line break", Trocar(prot, "Motivo 100", "Motivo\n100"), "o campo xMotivo"},
        {"xMotivo ending in a blank", Trocar(prot, "Motivo 100", "Motivo 100 "), "o campo xMotivo"},
        {"xMotivo of 256 characters", Trocar(prot, "Motivo 100", std::string(256, 'a')), "o campo xMotivo"},
        {"verAplic of 21 characters", Trocar(prot, "SP_NFE_PL009_V4", std::string(21, 'v')), "o campo verAplic"},
        {"Id that is not ID and 15 digits", Trocar(prot, "ID135260000000001", "ID135"), "o campo Id de infProt"},
        {"versao 3.10", Trocar(prot, "versao=\"4.00\"", "versao=\"3.10\""), "o campo versao do protNFe"},
        {"another attribute", Trocar(prot, "<infProt ", "<infProt x=\"1\" "), "atributo"},
        {"fields out of order",
         Trocar(Trocar(prot, "<tpAmb>1</tpAmb>", ""), "</verAplic>", "</verAplic><tpAmb>1</tpAmb>"), "o campo tpAmb"},
        {"a field the layout has not", Trocar(prot, fim, "</xMotivo><extra>1</extra></infProt>"), "não tem"},
        {"cMsg without xMsg", Trocar(prot, fim, "</xMotivo><cMsg>1</cMsg></infProt>"), "o campo xMsg"},
        {"six cMsg", Trocar(prot, fim, "</xMotivo>" + cMsg + cMsg + cMsg + cMsg + cMsg + cMsg + "</infProt>"),
         "não tem"},
        {"text inside infProt", Trocar(prot, "<tpAmb>", "texto<tpAmb>"), "texto"},
        {"an element inside a value", Trocar(prot, "<xMotivo>Motivo 100", "<xMotivo><b>Motivo</b>"), "o campo xMotivo"},
        {"a Signature outside the signature namespace",
         Trocar(prot, "</infProt>", "</infProt><Signature><SignedInfo/></Signature>"), "Signature"},
        {"a field in another namespace", Trocar(prot, "<cStat>100</cStat>", "<cStat xmlns=\"urn:x\">100</cStat>"),
         "o campo cStat"},
    };
    for (const auto& c : casos) {
        // The answer around the protocol stays correct, so the outer checks pass and the layout
        // check is what refuses.
        const std::string r = Verificar(Ret(100, c.prot));
        // The fixed opening, with the key of the document asked about, sets a layout refusal apart
        // from the key, environment and digest refusals above.
        EXPECT_EQ(r.rfind("!O protocolo (protNFe) da resposta da SEFAZ para o documento " + kChave +
                              " não segue o leiaute da NF-e 4.00: ",
                          0),
                  0u)
            << c.caso << ": " << r;
        EXPECT_NE(r.find(c.campo), std::string::npos) << c.caso << ": " << r;
    }
}

// The two value forms of the layout that take more than a pattern of digits.
TEST(TiposDoLeiaute, DigestAndDateForms) {
    // The last digit before "=" carries just four useful bits, so its two low bits must be zero.
    // The final "8" of the third value is 60, or 111100, and passes.
    for (const char* bom :
         {"iwYcsB6cCjrHE2rATM0IwbAlKqo=", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "+/+/+/+/+/+/+/+/+/+/+/+/+/8="})
        EXPECT_TRUE(Base64De20Bytes(bom)) << bom;
    // Length alone does not decide: "Kg==" ends 28 characters that hold 19 bytes, and "KqoA" 28
    // that hold 21. In "KqO=" the O is 14, or 001110, whose low bits are not zero. A missing "=",
    // a trailing blank and a character outside the alphabet fail too.
    for (const char* ruim :
         {"", "abc=", "iwYcsB6cCjrHE2rATM0IwbAlKqo", "iwYcsB6cCjrHE2rATM0IwbAlKqO=", "iwYcsB6cCjrHE2rATM0IwbAlK*o=",
          "iwYcsB6cCjrHE2rATM0IwbAlKg==", "iwYcsB6cCjrHE2rATM0IwbAlKqo= ", "iwYcsB6cCjrHE2rATM0IwbAlKqoA"})
        EXPECT_FALSE(Base64De20Bytes(ruim)) << ruim;
    // These sit at the edges of the accepted ranges: years 2000 and 2099, offsets -11:00 and
    // +12:00, 30 April, and 29 February in two leap years, 2000 among them because it is divisible
    // by 400.
    for (const char* bom : {"2026-01-12T11:30:00-03:00", "2024-02-29T00:00:00+00:00", "2000-02-29T23:59:59-11:00",
                            "2099-12-31T12:00:00+12:00", "2026-04-30T08:00:00-02:00"})
        EXPECT_TRUE(DataHoraUTCDoLeiaute(bom)) << bom;
    // One step past those edges: 1999 and 2100, -12:00 and +13:00, 31 April, and 29 February 2026,
    // not a leap year. "Z", fractions of a second and half-hour offsets are valid in ISO 8601 but
    // not here. "2026-0," has a comma where a digit belongs.
    for (const char* ruim : {"2026-01-12T11:30:00", "2026-01-12T11:30:00Z", "2026-02-29T11:30:00-03:00",
                             "2026-04-31T11:30:00-03:00", "2026-13-01T11:30:00-03:00", "2026-00-01T11:30:00-03:00",
                             "2026-01-00T11:30:00-03:00", "2026-01-12T24:00:00-03:00", "2026-01-12T11:60:00-03:00",
                             "2026-01-12T11:30:60-03:00", "2026-01-12T11:30:00-03:30", "2026-01-12T11:30:00-12:00",
                             "2026-01-12T11:30:00+13:00", "1999-01-12T11:30:00-03:00", "2100-01-12T11:30:00-03:00",
                             "2026-01-12 11:30:00-03:00", "2026-01-12T11:30:00.5-03:00", "2026-0,-29T11:30:00-03:00"})
        EXPECT_FALSE(DataHoraUTCDoLeiaute(ruim)) << ruim;
}

TEST(NomeArquivoSeguro, KeepsOnlyLettersAndDigits) {
    // A name made of event type, key and sequence number passes through unchanged, so distinct
    // events keep distinct names.
    EXPECT_EQ(NomeArquivoSeguro("110111" + kChave + "01"), "110111" + kChave + "01");
    // Dots and separators are dropped, not replaced, which leaves no way to climb to another
    // folder.
    EXPECT_EQ(NomeArquivoSeguro("../../etc/passwd"), "etcpasswd");
    // Blanks, control characters and the two UTF-8 bytes of an accented letter are removed as
    // well, so the result is plain ASCII.
    EXPECT_EQ(NomeArquivoSeguro("/abs\\olu te\x01\xc3\xa9"), "absolute");
    // The result can be empty when nothing usable remains, which callers that build a file name
    // from it have to allow for.
    EXPECT_EQ(NomeArquivoSeguro(".."), "");
}

TEST(GravarArquivoInteiro, ReplacesWholeAndFailsWithoutTouchingTheTarget) {
    // The process id keeps test runs going on at the same time in separate folders; the remove_all
    // below clears what a stopped run with the same id may have left.
    const fs::path pasta = fs::temp_directory_path() / ("selonota_inteiro_" + std::to_string(::getpid()));
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    const std::string alvo = (pasta / "a.xml").string();

    // The function returns 0 on success and an error number otherwise. ASSERT is used because the
    // later steps replace this file.
    ASSERT_EQ(GravarArquivoInteiro(alvo, "primeiro"), 0);
    // 8 bytes give way to 100000 and then to none, so the target is replaced whether the new
    // content is longer or shorter, and empty content is a valid write.
    ASSERT_EQ(GravarArquivoInteiro(alvo, std::string(100000, 'x')), 0);
    EXPECT_EQ(LerArquivo(alvo), std::string(100000, 'x'));
    ASSERT_EQ(GravarArquivoInteiro(alvo, ""), 0);
    EXPECT_EQ(LerArquivo(alvo), "");

    // The missing parent folder is reported as ENOENT and is not created; the count at the end
    // would show it.
    EXPECT_EQ(GravarArquivoInteiro((pasta / "falta" / "b.xml").string(), "x"), ENOENT);
    // A target that is a folder cannot be replaced; the folder stays.
    fs::create_directories(pasta / "pasta.xml");
    // The exact error is left open here, since just the failure and the surviving folder matter.
    EXPECT_NE(GravarArquivoInteiro((pasta / "pasta.xml").string(), "x"), 0);
    EXPECT_TRUE(fs::is_directory(pasta / "pasta.xml"));

    // Counts what remains after both successful and failed writes. A .tmp file here would mean
    // that a failed write did not clean up after itself.
    int arquivos = 0;
    for (const auto& e : fs::directory_iterator(pasta)) {
        ++arquivos;
        EXPECT_EQ(e.path().extension() == ".tmp", false) << "left behind: " << e.path();
    }
    // The two entries are a.xml and the folder pasta.xml; neither the rejected b.xml nor its
    // folder falta may exist.
    EXPECT_EQ(arquivos, 2);
    fs::remove_all(pasta);
}

// The answer is the one retConsSitNFe under the one nfeResultMsg that is the SOAP Body's only
// child, by namespace and local name; what stands anywhere else in the envelope is never read.
TEST(RetornoConsultaDaArvore, TakesOnlyTheBodysOneAnswer) {
    // The true answer has status 217 and no protocol, the false one is a complete authorization
    // for the same key. If the wrong one were read, it would show as status 100 or as a protocol
    // that is not empty.
    const std::string verdadeira = Ret(217, "");
    const std::string falsa = Ret(100, Prot({}));
    const std::string soap12 = "http://www.w3.org/2003/05/soap-envelope";
    // The Header text goes before the Body, so a search from the start of the text meets it first.
    // The default namespace repeats the SOAP 1.2 literal because a default argument cannot use a
    // local variable such as soap12.
    const auto envelope = [&](const std::string& corpo, const std::string& cabecalho = "",
                              const std::string& ns = "http://www.w3.org/2003/05/soap-envelope") {
        return "<soap:Envelope xmlns:soap=\"" + ns + "\">" + cabecalho + "<soap:Body>" + corpo +
               "</soap:Body></soap:Envelope>";
    };
    const std::string servico = kNS + "/wsdl/NFeConsultaProtocolo4";
    const auto resultado = [&](const std::string& dentro) {
        return "<nfeResultMsg xmlns=\"" + servico + "\">" + dentro + "</nfeResultMsg>";
    };
    const std::string cabecalho = "<soap:Header>" + resultado(falsa) + "</soap:Header>";

    const struct {
        const char* caso;
        std::string resposta;
    } aceitas[] = {
        {"a forged authorization in the Header is not read", envelope(resultado(verdadeira), cabecalho)},
        {"nor one in a comment before the answer",
         envelope("<!-- " + resultado(falsa) + " -->" + resultado(" " + verdadeira + "\n"))},
        {"SOAP 1.1, as SEFAZ-RS's virtual authorizer answers",
         envelope(resultado(verdadeira), "", "http://schemas.xmlsoap.org/soap/envelope/")},
        {"prefixes of any name", "<e:Envelope xmlns:e=\"" + soap12 + "\"><e:Body><w:nfeResultMsg xmlns:w=\"" + servico +
                                     "\">" + verdadeira + "</w:nfeResultMsg></e:Body></e:Envelope>"},
    };
    for (const auto& c : aceitas) {
        // The extracted text is parsed again on its own, so it must still be a complete document
        // with its namespace.
        const TRetConsSitNFe lida = Ler(RetornoConsultaDaArvore(c.resposta));
        EXPECT_EQ(lida.cStat, 217) << c.caso;
        EXPECT_TRUE(lida.XMLprotNFe.empty()) << c.caso;
        TRetConsSitNFe direta("4.00");
        // LerRespostaConsulta goes from envelope to filled object in one call. It returns the
        // reason for a refusal, and the empty string therefore means success.
        EXPECT_EQ(LerRespostaConsulta(c.resposta, direta), "") << c.caso;
        EXPECT_EQ(direta.cStat, 217) << c.caso;
    }
    // The text cut, kept only for the saved copy of an unreadable answer, is fooled by the Header.
    EXPECT_NE(ExtrairRetornoConsulta(envelope(resultado(verdadeira), cabecalho)).find("<cStat>100</cStat>"),
              std::string::npos);

    // Position and count decide, not content: two results are refused even when the first is the
    // true one, and so are a Header after the Body and an older result element that holds a valid
    // answer. A SOAP fault gets its own reason instead of being reported as a missing
    // nfeResultMsg.
    const struct {
        const char* caso;
        std::string resposta;
        // Part of the reason LerRespostaConsulta returns. RetornoConsultaDaArvore gives just the
        // empty string for the same input, so it cannot tell the causes apart.
        const char* motivo;
    } recusadas[] = {
        {"two retConsSitNFe", envelope(resultado(verdadeira + falsa)), "o nfeResultMsg traz 2 elementos"},
        {"two nfeResultMsg", envelope(resultado(verdadeira) + resultado(falsa)), "o Body da resposta traz 2 elementos"},
        {"another element beside the nfeResultMsg", envelope(resultado(verdadeira) + "<x/>"),
         "o Body da resposta traz 2 elementos"},
        {"two Bodies",
         "<soap:Envelope xmlns:soap=\"" + soap12 + "\"><soap:Body>" + resultado(verdadeira) +
             "</soap:Body><soap:Body>" + resultado(falsa) + "</soap:Body></soap:Envelope>",
         "um só Body"},
        {"the Body before the Header",
         "<soap:Envelope xmlns:soap=\"" + soap12 + "\"><soap:Body>" + resultado(verdadeira) + "</soap:Body>" +
             cabecalho + "</soap:Envelope>",
         "um só Body"},
        {"an answer outside the Body",
         "<soap:Envelope xmlns:soap=\"" + soap12 + "\">" + resultado(falsa) + "<soap:Body>" + resultado(verdadeira) +
             "</soap:Body></soap:Envelope>",
         "um só Body"},
        {"text beside the answer", envelope(resultado("texto" + verdadeira)), "texto"},
        {"the answer in CDATA", envelope(resultado("<![CDATA[" + falsa + "]]>")), "texto"},
        {"the older result element",
         envelope("<nfeConsultaNF2Result xmlns=\"" + kNS + "/wsdl/NfeConsulta2\">" + verdadeira +
                  "</nfeConsultaNF2Result>"),
         "não traz o nfeResultMsg"},
        {"nfeResultMsg in another namespace",
         envelope("<nfeResultMsg xmlns=\"urn:x\">" + verdadeira + "</nfeResultMsg>"), "não traz o nfeResultMsg"},
        {"nfeResultMsg in other letter case",
         envelope("<NFERESULTMSG xmlns=\"" + servico + "\">" + verdadeira + "</NFERESULTMSG>"),
         "não traz o nfeResultMsg"},
        {"retConsSitNFe outside the NF-e namespace", envelope(resultado(Trocar(verdadeira, kNS, "urn:x"))),
         "retConsSitNFe da NF-e"},
        {"an Envelope in another namespace", envelope(resultado(verdadeira), "", "urn:x"), "não é um envelope SOAP"},
        {"a bare answer", verdadeira, "não é um envelope SOAP"},
        {"a SOAP fault", envelope("<soap:Fault><soap:Reason/></soap:Fault>"), "falha SOAP"},
        {"an empty Body", envelope(""), "nenhum elemento"},
        {"not well-formed", envelope(resultado(verdadeira)).substr(10), "não é um XML bem formado"},
        {"nothing", "", "não é um XML bem formado"},
    };
    // The "not well-formed" case drops the first 10 characters, "<soap:Enve", and so leaves an
    // opening tag cut in the middle.
    for (const auto& c : recusadas) {
        EXPECT_EQ(RetornoConsultaDaArvore(c.resposta), "") << c.caso;
        TRetConsSitNFe ret("4.00");
        const std::string motivo = LerRespostaConsulta(c.resposta, ret);
        EXPECT_NE(motivo.find(c.motivo), std::string::npos) << c.caso << ": " << motivo;
        // A refused envelope must leave the object at its default status, even where the true 217
        // answer was inside it.
        EXPECT_EQ(ret.cStat, 0) << c.caso;
    }
}
