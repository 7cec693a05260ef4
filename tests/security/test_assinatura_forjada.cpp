// Forged and wrapped signatures: each way of moving, adding or re-signing parts of an NF-e signature
// that a looser check accepted is refused, with its own message; documents signed the way the
// NF-e profile asks (by this program or by xmlsec1) with the emitter's certificate still pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "SegurancaTeste.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
using namespace selonota::teste;
using ::testing::HasSubstr;

namespace {

// The prefix "NFe" followed by a 44-digit key whose last digit is a modulo 11 check digit.
// Weighting the first 43 digits 2 to 9 from the right gives 289; 289 mod 11 is 3, and 11 - 3 is
// the final 8. Changing a digit means recomputing it, or the valid documents here are refused for
// their Id.
constexpr const char* kId = "NFe35240111222333000181550010000000011000000018";
constexpr const char* kDs = "http://www.w3.org/2000/09/xmldsig#";

// Builds the unsigned document as one string with no whitespace between elements, because the
// tests edit it by exact text match. A pattern such as "<vNF>100.00</vNF>" has to stay in step
// with the literals here. `emitente` is inserted as raw markup, so a caller can pass either a CNPJ
// or a CPF element.
std::string NFe(const std::string& id = kId, const std::string& emitente = "<CNPJ>11222333000181</CNPJ>") {
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"" + id +
           "\" versao=\"4.00\"><ide><cUF>35</cUF><natOp>VENDA</natOp></ide><emit>" + emitente +
           "<xNome>EMPRESA EXEMPLO LTDA</xNome></emit><total><vNF>100.00</vNF></total>"
           "<infAdic><infCpl>Obrigado</infCpl></infAdic></infNFe></NFe>";
}

// Replaces only the first occurrence. A missing pattern is reported as a test failure and the text
// comes back unchanged; without that report, a case whose edit no longer applies would quietly
// test the wrong document.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
    const std::size_t p = s.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

// Returns the text after the first `a` up to the next `b`, with neither included, so callers add
// the delimiters back when they need a whole element. A missing `a` gives an empty string. A
// missing `b` gives the rest of the text, because the huge count is clamped by substr.
std::string Entre(const std::string& s, const std::string& a, const std::string& b) {
    std::size_t i = s.find(a);
    if (i == std::string::npos) return {};
    i += a.size();
    return s.substr(i, s.find(b, i) - i);
}

// Depth-first search over `n`, its later siblings and their descendants, giving the first match in
// document order. It compares the local name only, ignoring the namespace, so with duplicates the
// earliest one wins.
xmlNodePtr Buscar(xmlNodePtr n, const char* nome) {
    for (; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST nome)) return n;
        if (xmlNodePtr f = Buscar(n->children, nome)) return f;
    }
    return nullptr;
}

// What an attacker holding some key does after changing SignedInfo: computes SignatureValue again over
// the new canonical SignedInfo, so the RSA signature itself holds.
std::string ReassinarSignedInfo(const std::string& xml, TDFeSSL& ssl, TSSLDgst dgst = dgstSHA1) {
    // Parsed from the edited text, so the signature covers SignedInfo as it now stands.
    // DigestValue is not recomputed: a caller that alters infNFe keeps whatever digest the text
    // already had.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    EXPECT_NE(doc, nullptr);
    if (!doc) return {};
    // SignedInfo is canonicalised as a node of the whole document, not as a separate string,
    // because inclusive C14N also writes the namespace declarations inherited from its ancestors.
    const std::string si = TDFeSSLXmlSignLibXml2::CanonC14n(doc, Buscar(doc->children, "SignedInfo"));
    xmlFreeDoc(doc);
    // The final true asks for a signature with the loaded key; DigestDe omits it and gets a plain
    // digest.
    const std::string valor = ssl.CalcHash(si, dgst, outBase64, true);
    // The search text is the opening tag plus the old value, so the closing tag stays in place and
    // only the value changes.
    return Trocar(xml, "<SignatureValue>" + Entre(xml, "<SignatureValue>", "<"), "<SignatureValue>" + valor);
}

// The base64 digest of the canonical infNFe of a document.
std::string DigestDe(const std::string& xml, TDFeSSL& ssl, TSSLDgst dgst = dgstSHA1) {
    // Digests infNFe directly, without running the Reference transforms. That matches a real
    // signature as long as Signature is a sibling of infNFe, since the enveloped-signature
    // transform then has nothing to remove from it.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    EXPECT_NE(doc, nullptr);
    if (!doc) return {};
    const std::string c = TDFeSSLXmlSignLibXml2::CanonC14n(doc, Buscar(doc->children, "infNFe"));
    xmlFreeDoc(doc);
    return ssl.CalcHash(c, dgst, outBase64);
}

// Outcome of one check; `ok` starts false, so a check that ends in an exception counts as a
// refusal.
struct TResultado {
    bool ok = false;
    std::string msg;
};

// Brings both ways of refusing, a false return and an EFiscalDFeException, into one result. The
// exception text goes after "raised: ", which is why the tests look for a substring of the
// message. Another exception type is not caught and fails the test.
TResultado Verificar(TDFeSSL& ssl, const std::string& xml) {
    TResultado r;
    try {
        r.ok = ssl.VerificarAssinatura(xml, r.msg, "infNFe");
    } catch (const EFiscalDFeException& e) {
        r.msg = std::string("raised: ") + e.what();
    }
    return r;
}

}  // namespace

// Each forgery below passes a check that reads the first or last matching element anywhere in the text,
// or ignores the reference's URI, transforms or digest method. None may pass here.
TEST(AssinaturaForjada, WrappingAndReSigningAreRefused) {
    auto ssl = Assinador();
    const std::string assinado = ssl->Assinar(NFe(), "NFe", "infNFe");
    // The untouched document has to pass first, otherwise the refusals below would prove nothing
    // about the individual edits.
    ASSERT_TRUE(Verificar(*ssl, assinado).ok) << Verificar(*ssl, assinado).msg;
    // Signature is the last child of NFe, so cutting at "</NFe>" keeps its closing tag. The first
    // "<Signature" is the element itself, ahead of SignatureMethod and SignatureValue.
    const std::string assinatura = "<Signature" + Entre(assinado, "<Signature", "</NFe>");
    const std::string original = "<infNFe" + Entre(assinado, "<infNFe", "</infNFe>") + "</infNFe>";

    // The edited document: the amount changed.
    const std::string editado = Trocar(assinado, "<vNF>100.00</vNF>", "<vNF>1.00</vNF>");
    // The digest that the changed amount would need. Put into a copy of Signature it matches the
    // edited infNFe, but SignatureValue still covers the old SignedInfo, so the copy satisfies
    // only a check that looks at the digest alone.
    const std::string digestEditado = DigestDe(editado, *ssl);
    const std::string digestOriginal = Entre(assinado, "<DigestValue>", "<");
    const std::string comDigestEditado = Trocar(assinatura, digestOriginal, digestEditado);

    // Rows built from `editado` carry the changed amount; rows built from `assinado` keep the
    // signed content and alter only the structure or the algorithms. Some rows break several rules
    // at once, so `msg` pins which check must answer. The edits rely on exact text: kDs followed
    // by sha1 and a quote finds DigestMethod and not SignatureMethod, whose name has "rsa-" after
    // the "#". "AAAA" is a complete base64 group, so the certificate text still decodes but starts
    // with three extra zero bytes.
    struct {
        const char* caso;
        std::string xml;
        const char* msg;
    } casos[] = {
        {"a second Signature after the first, whose DigestValue matches the edit",
         Trocar(editado, "</NFe>", comDigestEditado + "</NFe>"), "mais de um elemento Signature"},
        {"a second Signature before the first", Trocar(editado, "<Signature", comDigestEditado + "<Signature"),
         "mais de um elemento Signature"},
        {"a forged DigestValue ahead of SignedInfo inside the one Signature",
         Trocar(editado, "<SignedInfo>", "<DigestValue>" + digestEditado + "</DigestValue><SignedInfo>"),
         "Signature deve conter exatamente SignedInfo, SignatureValue, KeyInfo"},
        {"the original infNFe moved into a wrapper ahead of the forged one",
         Trocar(editado, "<infNFe", "<Wrapper>" + original + "</Wrapper><infNFe"),
         "elemento inesperado \"Wrapper\" em NFe (esperado infNFe seguido de Signature)"},
        {"the original infNFe in a wrapper after the signature, the forged one signed in its place",
         Trocar(editado, "</NFe>", "<Wrapper>" + original + "</Wrapper></NFe>"), "elemento inesperado \"Wrapper\""},
        {"the original infNFe moved into a wrapper inside the Signature's Object",
         Trocar(editado, "</KeyInfo>", "</KeyInfo><Object>" + original + "</Object>"),
         "Signature deve conter exatamente SignedInfo, SignatureValue, KeyInfo"},
        {"two infNFe in NFe", Trocar(assinado, "<Signature", original + "<Signature"), "mais de um elemento infNFe"},
        {"the Signature not last in NFe", Trocar(assinado, "</NFe>", "<extra/></NFe>"),
         "elemento inesperado \"extra\""},
        {"the Signature inside infNFe", Trocar(Trocar(assinado, assinatura, ""), "</infNFe>", assinatura + "</infNFe>"),
         "Signature fora do lugar em NFe"},
        {"no SignatureValue",
         Trocar(assinado, "<SignatureValue>" + Entre(assinado, "<SignatureValue>", "</KeyInfo>"), "<KeyInfo>"),
         "Signature deve conter exatamente"},
        {"no certificate",
         Trocar(assinado, "<X509Certificate>" + Entre(assinado, "<X509Certificate>", "</X509Certificate>"),
                "<X509Certificate>"),
         "KeyInfo deve conter um X509Certificate legível"},
        {"a certificate that is not one", Trocar(assinado, "<X509Certificate>", "<X509Certificate>AAAA"),
         "KeyInfo deve conter um X509Certificate legível"},
        {"re-signed with an XPath transform that leaves infAdic out",
         ReassinarSignedInfo(Trocar(editado, "</Transforms>",
                                    "<Transform Algorithm=\"http://www.w3.org/TR/1999/REC-xpath-19991116\"><XPath>"
                                    "not(ancestor-or-self::*[local-name()='total'])</XPath></Transform></Transforms>"),
                             *ssl),
         "as transformações devem ser exatamente enveloped-signature e C14N 1.0"},
        {"re-signed without transforms",
         ReassinarSignedInfo(
             Trocar(assinado, "<Transforms>" + Entre(assinado, "<Transforms>", "</Transforms>") + "</Transforms>", ""),
             *ssl),
         "Reference deve conter exatamente Transforms, DigestMethod, DigestValue"},
        {"re-signed with the transforms in the other order",
         ReassinarSignedInfo(
             Trocar(
                 assinado, "<Transforms>" + Entre(assinado, "<Transforms>", "</Transforms>"),
                 std::string(
                     "<Transforms><Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></Transform>"
                     "<Transform Algorithm=\"") +
                     kDs + "enveloped-signature\"></Transform>"),
             *ssl),
         "as transformações devem ser exatamente"},
        {"re-signed with DigestMethod sha256 over the SHA-1 value",
         ReassinarSignedInfo(Trocar(assinado, std::string(kDs) + "sha1\"", "http://www.w3.org/2001/04/xmlenc#sha256\""),
                             *ssl),
         "DigestMethod \"http://www.w3.org/2001/04/xmlenc#sha256\" não corresponde ao SignatureMethod"},
        {"re-signed with DigestMethod md5 over the SHA-1 value",
         ReassinarSignedInfo(
             Trocar(assinado, std::string(kDs) + "sha1\"", "http://www.w3.org/2001/04/xmldsig-more#md5\""), *ssl),
         "não corresponde ao SignatureMethod"},
        {"re-signed with a Reference URI naming another element",
         ReassinarSignedInfo(Trocar(Trocar(editado, "<infAdic>", "<infAdic Id=\"outro\">"),
                                    std::string("URI=\"#") + kId, "URI=\"#outro"),
                             *ssl),
         "Reference URI \"#outro\" não aponta para o Id de infNFe"},
        {"re-signed with an empty Reference URI (the whole document)",
         ReassinarSignedInfo(Trocar(assinado, std::string("URI=\"#") + kId, "URI=\""), *ssl),
         "Reference URI \"\" não aponta para o Id de infNFe"},
        {"re-signed with two References",
         ReassinarSignedInfo(Trocar(assinado, "</Reference>", "</Reference><Reference URI=\"#x\"></Reference>"), *ssl),
         "SignedInfo deve conter exatamente CanonicalizationMethod, SignatureMethod e uma Reference"},
        {"re-signed with exclusive canonicalisation",
         ReassinarSignedInfo(
             Trocar(assinado, "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"",
                    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\""),
             *ssl),
         "CanonicalizationMethod \"http://www.w3.org/2001/10/xml-exc-c14n#\" não aceito"},
    };
    // The whole table is built before this loop, so a failed replacement is reported without the
    // case name, showing only the pattern that was not found.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        const TResultado r = Verificar(*ssl, c.xml);
        EXPECT_FALSE(r.ok);
        // Checking the text as well as the refusal keeps a row from passing because some other
        // rule happened to reject it first.
        EXPECT_THAT(r.msg, HasSubstr(c.msg));
        EXPECT_FALSE(ssl->CertificadoLido()) << "every check ends with the certificate unloaded";
    }
}

// The Id names the key that reaches file names: anything but "NFe" and a key with its right check digit
// is refused even when the signature over it holds.
TEST(AssinaturaForjada, IdOfInfNFeMustBeAValidKey) {
    auto ssl = Assinador();
    // In order: a valid key followed by path characters, a key of the right length ending in 1
    // where the check digit is 8, a key with only 43 digits, and the right 44 digits behind "ID",
    // where kId + 3 skips the "NFe" prefix.
    for (const std::string& id :
         {std::string(kId) + "/../../x", std::string("NFe35240111222333000181550010000000011000000011"),
          std::string("NFe3524011122233300018155001000000001100000001"), std::string("ID") + (kId + 3)}) {
        SCOPED_TRACE(id);
        // Each Id is signed afresh, so the digest, the Reference and the signature agree with it
        // and the Id is the only thing left to refuse.
        const TResultado r = Verificar(*ssl, ssl->Assinar(NFe(id), "NFe", "infNFe"));
        EXPECT_FALSE(r.ok);
        EXPECT_THAT(r.msg, HasSubstr("Id de infNFe inválido: \"" + id + "\""));
    }
}

// SEFAZ refuses a document signed with another holder's certificate (rejection 213); so does the check.
TEST(AssinaturaForjada, SignerMustBeTheEmitter) {
    // Only the emitter element and the certificate vary; the Id stays kId. The second row passes
    // because both numbers share the first eight digits, 11222333, and differ only in the branch
    // part, 000181 against 000262. It also shows that the emitter's number need not equal the one
    // inside the key.
    struct {
        const char* p12;
        std::string emitente;
        bool aceito;
        const char* msg;
    } casos[] = {
        {"empresa.p12", "<CNPJ>11222333000181</CNPJ>", true, ""},
        {"empresa.p12", "<CNPJ>11222333000262</CNPJ>", true, ""},  // another branch of the same company
        {"semcnpj.p12", "<CNPJ>11222333000181</CNPJ>", false,
         "o certificado é do CNPJ/CPF \"11444777000161\" e o emitente do documento é \"11222333000181\""},
        {"pessoa.p12", "<CNPJ>11222333000181</CNPJ>", false,
         "\"52998224725\" e o emitente do documento é \"11222333000181\""},
        {"pessoa.p12", "<CPF>52998224725</CPF>", true, ""},
        {"empresa.p12", "<CPF>52998224725</CPF>", false,
         "\"11222333000181\" e o emitente do documento é \"52998224725\""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.p12) + " " + c.emitente);
        auto ssl = Assinador(c.p12);
        const std::string assinado = ssl->Assinar(NFe(kId, c.emitente), "NFe", "infNFe");
        // xmlsec1 confirms the signature independently, so a refusal that follows comes from
        // comparing the holder with the emitter and not from a bad signature.
        ASSERT_TRUE(XmlsecVerifica(assinado)) << "the signature itself holds";
        const TResultado r = Verificar(*ssl, assinado);
        EXPECT_EQ(r.ok, c.aceito) << r.msg;
        EXPECT_THAT(r.msg, HasSubstr(c.msg));
        if (!c.aceito) {
            EXPECT_THAT(r.msg, HasSubstr("213"));
        }
    }
}

// A document signed by xmlsec1 from the profile's template with the emitter's key passes, alone, inside
// nfeProc, and with SHA-256; xmlsec1 accepts what this program signs.
TEST(AssinaturaForjada, SignedByXmlsecWithTheEmittersCertificatePasses) {
    // No certificate is loaded: this object only verifies, and the signer's certificate has to
    // come from the KeyInfo of the document.
    auto ssl = Assinador("");
    for (TSSLDgst dgst : {dgstSHA1, dgstSHA256}) {
        SCOPED_TRACE(dgst);
        TDiretorioTemp dir;
        // The unsigned Signature is placed just before "</NFe>", as last child of NFe, and serves
        // as the template in which xmlsec1 fills the digest, the signature value and the
        // certificate.
        const std::string modelo =
            Trocar(NFe(), "</NFe>", TDFeSSLXmlSignLibXml2::SignatureElement(kId, true, "", dgst, "") + "</NFe>");
        GravarArquivo(dir / "modelo.xml", modelo);
        std::string saida;
        // The certificate listed after the key is what xmlsec1 can write into KeyInfo. --id-attr
        // declares Id as an ID attribute, since there is no DTD to do so; without it the "#NFe..."
        // Reference would not resolve. A failure stops the test here, as there would be no output
        // file to read.
        ASSERT_EQ(Executar("xmlsec1 --sign --privkey-pem '" + ArquivoPKI("empresa.key") + "," +
                               ArquivoPKI("empresa.pem") + "' --id-attr:Id infNFe --output '" + (dir / "assinado.xml") +
                               "' '" + (dir / "modelo.xml") + "'",
                           &saida),
                  0)
            << saida;
        const std::string assinado = LerArquivo(dir / "assinado.xml");
        TResultado r = Verificar(*ssl, assinado);
        EXPECT_TRUE(r.ok) << r.msg;

        // Copying from "<NFe" drops the XML declaration of the signed file, which is only legal at
        // the very start of a document. nfeProc declares the same default namespace as NFe and no
        // other; an extra prefix declared here would be inherited by the canonical infNFe and
        // change its digest.
        const std::string proc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\" "
            "xmlns=\"http://www.portalfiscal.inf.br/nfe\">" +
            assinado.substr(assinado.find("<NFe")) +
            "<protNFe versao=\"4.00\"><infProt><chNFe>35240111222333000181550010000000011000000018</chNFe>"
            "</infProt></protNFe></nfeProc>";
        r = Verificar(*ssl, proc);
        EXPECT_TRUE(r.ok) << r.msg;
        // The same nfeProc with a second NFe beside the first is not one document.
        r = Verificar(*ssl, Trocar(proc, "<protNFe", assinado.substr(assinado.find("<NFe")) + "<protNFe"));
        // Both NFe elements are identical and correctly signed, so the refusal can only come from
        // there being two of them.
        EXPECT_FALSE(r.ok);
        EXPECT_THAT(r.msg, HasSubstr("mais de um elemento NFe"));
    }
}
