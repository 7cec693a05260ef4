// What is filed is what was verified: the splice takes the NFe element where the parser met it, and the
// bytes of an nfeProc or a signed NF-e pass only when they verify from their own tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "webservices/ConferenciaNFe.h"
#include "webservices/NFeConsulta.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The key holds the note's number 1245 and ends in check digit 3. kOutraChave is the same key for
// number 1246: the changed digit has weight 3 in the modulo 11 sum, so the remainder goes from 8
// to 0 and the check digit from 3 to 0.
const std::string kChave = "35260106916714000120550010000012451440396743";
const std::string kOutraChave = "35260106916714000120550010000012461440396740";
const std::string kDigest = "iwYcsB6cCjrHE2rATM0IwbAlKqo=";
const std::string kInicioNFe = "<NFe xmlns=\"" + kNS + "\">";

// Read in binary so that the bytes, on which the signature and the comparisons depend, arrive
// unchanged. A missing file gives an empty string, on which a substr past the declaration then
// throws.
std::string Amostra() {
    std::ifstream f(fs::path(SELONOTA_TEST_DATA_DIR) / "samples" / "nfe55_sp_ibscbs_testcert.xml", std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Changes the first occurrence only. When de is absent the test is marked as failed and the text
// comes back unchanged, so a case cannot pass on a document that was never altered.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
    const auto p = s.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

// protNFe declares no namespace and takes the NF-e one from the nfeProc around it. The defaults
// give the protocol that fits the sample; a test changes one argument to make it another
// document's.
std::string Prot(const std::string& chave = kChave, const std::string& digVal = kDigest) {
    return "<protNFe versao=\"4.00\"><infProt Id=\"ID135260000000001\"><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4"
           "</verAplic><chNFe>" +
           chave + "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto><nProt>135260000000001</nProt><digVal>" +
           digVal + "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
}

std::string Proc(const std::string& elementoNFe, const std::string& prot = Prot()) {
    return kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + elementoNFe + prot + "</nfeProc>";
}

// A forged infNFe under the real Id: another value of the note.
std::string InfNFeForjado() {
    // Placed only within XML comments, so the tree keeps a single infNFe with this Id, while a
    // plain text search would meet this one first.
    return "<infNFe versao=\"4.00\" Id=\"NFe" + kChave + "\"><ide><cUF>35</cUF></ide><total>FORJADO</total></infNFe>";
}

}  // namespace

// Intact documents, however they are written, are filed exactly as they are; a comment that holds
// what looks like an NFe is carried inside the real element and never taken for it.
TEST(AnexarProtocolo, TakesTheElementTheParserMetByteForByte) {
    const std::string nfe = Amostra();
    const std::string elemento = nfe.substr(kDecl.size());
    // The next line cuts by the length of kInicioNFe, so the sample must begin with exactly that
    // tag. The ASSERT stops the test before a wrong cut yields misleading cases.
    ASSERT_EQ(elemento.rfind(kInicioNFe, 0), 0u);
    const std::string semFim = elemento.substr(kInicioNFe.size());
    // The spellings differ but the canonical form that is hashed does not: comments are dropped,
    // blanks inside a tag normalised, CDATA and character references replaced by their text.
    // "&#51;5" is 35 and "&#105;wY" is iwY, so digest and signature still hold.
    const struct {
        const char* caso;
        std::string elemento;  // the NFe element as written in the document
    } casos[] = {
        {"as signed", elemento},
        {"two blanks in the start tag, a forged NFe start and infNFe in a comment",
         "<NFe  xmlns=\"" + kNS + "\"><!--" + kInicioNFe + InfNFeForjado() + "-->" + semFim},
        {"an end tag in a comment", Trocar(elemento, "<ide>", "<!-- </NFe> --><ide>")},
        {"CDATA and a character reference in values",
         Trocar(Trocar(elemento, "<xNome>ALUMINIO SUL", "<xNome><![CDATA[ALUMINIO]]> SUL"), "<cUF>35</cUF>",
                "<cUF>&#51;5</cUF>")},
        {"comments and character references in SignedInfo and DigestValue",
         Trocar(Trocar(elemento, "<SignedInfo>", "<SignedInfo><!-- x -->"), "<DigestValue>iwY",
                "<DigestValue>&#105;wY")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        std::string resultado;
        ASSERT_NO_THROW(resultado = AnexarProtocolo(kDecl + c.elemento, Prot(), "4.00", kChave, {}, kDigest));
        // Compared as written: an element written anew from the tree would fail here even where
        // its signature still verifies.
        EXPECT_EQ(resultado, Proc(c.elemento));
        EXPECT_EQ(MotivoNFeProcNaoConfere(resultado, {kChave, kDigest}), "");
    }

    // An nfeProc given again whose comment before the real NFe holds a whole forged NFe (with a copy of the
    // real signature): the new nfeProc carries the real NFe, the comment stays behind.
    const std::string assinatura =
        elemento.substr(elemento.find("<Signature"), elemento.rfind("</NFe>") - elemento.find("<Signature"));
    // The input already has a protocol, and the first NFe start tag in its text lies in the
    // comment. The result must hold one protNFe, not two, and the element that follows the
    // comment.
    const std::string dado = kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\"><!--" + kInicioNFe +
                             InfNFeForjado() + assinatura + "</NFe>-->" + elemento + Prot() + "</nfeProc>";
    EXPECT_EQ(AnexarProtocolo(dado, Prot(), "4.00", kChave, {}, kDigest), Proc(elemento));
}

TEST(AnexarProtocolo, RefusesWhatIsNotThisDocumentsProtocol) {
    const std::string nfe = Amostra();
    // The rows start from the sample and a fitting protocol and spoil one thing. In the changed
    // value row the DigestValue text, the digVal and the expected digest still agree, so comparing
    // texts finds nothing and the hash has to be computed from the content.
    const struct {
        const char* caso;
        std::string nfe, prot, chave, digest;
    } casos[] = {
        {"protocol of another key", nfe, Prot(kOutraChave), kChave, kDigest},
        {"document of another key", nfe, Prot(), kOutraChave, kDigest},
        {"digest of another document", nfe, Prot(kChave, "outro="), kChave, kDigest},
        {"digVal in another letter case", nfe, Prot(kChave, "IWYCSB6CCJRHE2RATM0IWBALKQO="), kChave, kDigest},
        {"two protocols", nfe, Prot() + Prot(), kChave, kDigest},
        {"the loaded document has another digest", nfe, Prot(), kChave, "outroDigest="},
        {"NFe moved to another namespace", Trocar(nfe, kInicioNFe, "<NFe xmlns=\"urn:x\">"), Prot(), kChave, ""},
        {"a changed value under the signature", Trocar(nfe, "<nNF>1245</nNF>", "<nNF>1246</nNF>"), Prot(), kChave,
         kDigest},
        {"no NFe at all", "<outro/>", Prot(), kChave, ""},
        {"a relative namespace URI, which has no canonical form",
         Trocar(nfe, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"", "<Signature xmlns=\"x509\""), Prot(),
         kChave, kDigest},
    };
    for (const auto& c : casos)
        EXPECT_THROW(AnexarProtocolo(c.nfe, c.prot, "4.00", c.chave, {}, c.digest), EFiscalNFeException) << c.caso;
}

// The one check of what is handed out, with the reason it gives.
TEST(ConferenciaNFe, AnNfeProcPassesOnlyWhenItsOwnBytesVerifyAsTheDocumentsProtocol) {
    const std::string elemento = Amostra().substr(kDecl.size());
    const std::string proc = Proc(elemento);
    // The key comes first, then the digest. An empty field asks for no comparison with a value
    // from outside, as the call with two empty ones shows.
    const TEsperadoNFe esperado{kChave, kDigest};
    EXPECT_EQ(MotivoNFeProcNaoConfere(proc, esperado), "");
    EXPECT_EQ(MotivoNFeProcNaoConfere(proc, {"", ""}), "") << "the key of the document's own Id";
    EXPECT_EQ(MotivoXmlNaoConfere(proc, esperado), "");

    // The structural rows pin one rule: the root's children are an NFe and then a protNFe, both in
    // the NF-e namespace. A stray or misplaced element gives the same reason as a missing one.
    const struct {
        const char* caso;
        std::string xml;
        std::string motivo;  // a part of the reason
    } casos[] = {
        {"two protNFe", Proc(elemento, Prot() + Prot()), "2 protNFe"},
        {"digVal in another case", Proc(elemento, Prot(kChave, "IWYCSB6CCJRHE2RATM0IWBALKQO=")),
         "difere do DigestValue"},
        {"protocol of another key", Proc(elemento, Prot(kOutraChave)), "não da chave " + kChave},
        {"no protocol", Proc(elemento, ""), "exatamente um NFe seguido de um protNFe"},
        {"a second NFe, in another namespace", Proc(elemento, Prot() + "<NFe xmlns=\"urn:x\"/>"),
         "exatamente um NFe seguido de um protNFe"},
        {"protNFe before NFe",
         kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + Prot() + elemento + "</nfeProc>",
         "exatamente um NFe seguido de um protNFe"},
        {"root outside the NF-e namespace",
         Trocar(proc, "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">", "<nfeProc versao=\"4.00\" xmlns=\"urn:x\">"),
         "a raiz não é nfeProc"},
        {"protNFe in another namespace", Proc(elemento, Trocar(Prot(), "<protNFe ", "<protNFe xmlns=\"urn:x\" ")),
         "exatamente um NFe seguido de um protNFe"},
        {"NFe in another namespace", Proc(Trocar(elemento, kInicioNFe, "<NFe xmlns=\"urn:x\">")),
         "exatamente um NFe seguido de um protNFe"},
        {"a changed value", Proc(Trocar(elemento, "<nNF>1245</nNF>", "<nNF>1246</nNF>")), "assinatura não é válida"},
        {"the loaded document's digest differs", proc, "não é o do documento carregado"},
        {"not XML", "lixo", "não é um XML válido"},
    };
    for (const auto& c : casos) {
        // The row is recognised by its label, so a change of that label has to be made here too.
        // Otherwise the intact proc is checked against kDigest, the reason is empty and the row
        // fails.
        const std::string motivo = MotivoNFeProcNaoConfere(
            c.xml, {kChave, std::string(c.caso) == "the loaded document's digest differs" ? "outro=" : kDigest});
        EXPECT_NE(motivo.find(c.motivo), std::string::npos) << c.caso << ": " << motivo;
    }
}

TEST(ConferenciaNFe, ASignedNFePassesOnlyAsItselfAndItsSignatureVerifiesOverTheBytes) {
    const std::string nfe = Amostra();
    EXPECT_EQ(MotivoNFeAssinadaNaoConfere(nfe, {kChave, kDigest}), "");
    EXPECT_EQ(MotivoXmlNaoConfere(nfe, {kChave, ""}), "");
    EXPECT_NE(MotivoNFeAssinadaNaoConfere(nfe, {kOutraChave, ""}).find("não é \"NFe\" seguido da chave"),
              std::string::npos);
    // The expected digest is left empty and the Id still matches the key, so neither comparison
    // can explain the refusal; it has to come from the signature.
    EXPECT_NE(MotivoNFeAssinadaNaoConfere(Trocar(nfe, "<nNF>1245</nNF>", "<nNF>1246</nNF>"), {kChave, ""})
                  .find("assinatura não é válida"),
              std::string::npos);
    EXPECT_NE(MotivoXmlNaoConfere("<outro/>", {kChave, ""}).find("a raiz não é NFe nem nfeProc"), std::string::npos);
    // A value from the bytes reaches the reason without its line breaks.
    const std::string motivo =
        MotivoNFeAssinadaNaoConfere(Trocar(nfe, "Id=\"NFe" + kChave, "Id=\"X&#10;XML Protocolado com sucesso"), {});
    // The parser turns "&#10;" into a real line break inside the Id. Copied as it is into the
    // reason, the rest would stand on a line of its own and read like a success message.
    EXPECT_EQ(motivo.find('\n'), std::string::npos) << motivo;
}
