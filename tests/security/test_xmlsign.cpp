// The enveloped XML signature on libxml2: verification of real documents, signing checked by
// xmlsec1, tampering, canonical forms, the exact signature element and the parsing rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include <fstream>
#include <sstream>

#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "SegurancaTeste.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"

using namespace selonota;
using namespace selonota::teste;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs f and hands back the text of an EFiscalDFeException, so a test can compare the whole
// message. Other exception types pass through to the test runner and fail the test. If f returns
// normally the marker text comes back, and the comparison fails with a readable reason.
template <class F>
std::string MensagemDe(F&& f) {
    try {
        f();
    } catch (const EFiscalDFeException& e) {
        return e.what();
    }
    return "<no exception>";
}

// Several tests edit this text by exact match, so its layout matters: one line, no declaration,
// double quotes, no empty elements, and infNFe as the only child of NFe. The CNPJ inside the Id
// equals the one in emit, and the key holds: the modulo 11 weighted sum of its first 43 digits is
// 289, 289 mod 11 is 3, and 11 - 3 gives the final 8.
const char* const kNFe =
    "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe35240111222333000181550010000000011000000018\" "
    "versao=\"4.00\"><ide><cUF>35</cUF><natOp>VENDA DE MERCADORIA</natOp></ide><emit><CNPJ>11222333000181</CNPJ>"
    "<xNome>EMPRESA EXEMPLO LTDA</xNome></emit><infAdic><infCpl>Obrigado</infCpl></infAdic></infNFe></NFe>";

struct TLinhaManifesto {
    std::string arquivo, tipo, xmlsec;
};

// Splits each row at tabs and keeps columns 0, 1 and 4. A row that yields fewer than five fields
// is skipped without notice, including one that ends right after its fourth tab, since getline
// returns no empty last field.
std::vector<TLinhaManifesto> Manifesto() {
    std::vector<TLinhaManifesto> r;
    // verdicts.tsv: file, kind, model, uf, xmlsec1, digval_matches (tests/data/samples/README.md).
    std::istringstream in(Amostra("verdicts.tsv"));
    std::string linha;
    // Drops the header row before the loop, or it would be returned as a sample.
    std::getline(in, linha);
    while (std::getline(in, linha)) {
        std::vector<std::string> c;
        std::stringstream ss(linha);
        std::string campo;
        while (std::getline(ss, campo, '\t')) c.push_back(campo);
        if (c.size() > 4) r.push_back({c[0], c[1], c[4]});
    }
    return r;
}

// Maps a sample's kind to the element its signature covers. An empty result means the kind is not
// checked here, and both callers skip the row on it.
std::string ElementoDoTipo(const std::string& tipo) {
    if (tipo == "NFe" || tipo == "nfeProc") return "infNFe";
    if (tipo == "procEventoNFe") return "infEvento";
    return "";
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// matched again. An empty de would match at every position and never end, so callers must pass
// some text.
std::string TrocarTodos(std::string s, const std::string& de, const std::string& para) {
    for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size()))
        s.replace(p, de.size(), para);
    return s;
}

// The text between the first `a` and the next `b`.
std::string Entre(const std::string& s, const std::string& a, const std::string& b) {
    std::size_t i = s.find(a);
    // A missing marker gives the same empty string as two adjacent markers, so callers that need a
    // value must check that it is not empty.
    if (i == std::string::npos) return {};
    // Steps over the opening marker, so that b is looked for only after it and the result leaves
    // both markers out.
    i += a.size();
    std::size_t f = s.find(b, i);
    return f == std::string::npos ? std::string() : s.substr(i, f - i);
}

// Replaces only the first match, and tests rely on that when the same text occurs again deeper in
// the document. When de is absent the text comes back unchanged, so a pattern that no longer fits
// leaves the test working on the unedited document.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
    std::size_t p = s.find(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

}  // namespace

TEST(XmlSignAmostras, EverySignatureValidSampleVerifies) {
    auto ssl = Assinador("");
    int verificados = 0;
    for (const auto& l : Manifesto()) {
        const std::string inf = ElementoDoTipo(l.tipo);
        if (inf.empty() || l.xmlsec != "valid") continue;
        SCOPED_TRACE(l.arquivo);
        // Starts with a text that no check expects, so the empty message below proves that the
        // call cleared it.
        std::string msg = "not called";
        EXPECT_TRUE(ssl->VerificarAssinatura(Amostra(l.arquivo), msg, inf));
        EXPECT_EQ(msg, "");
        EXPECT_FALSE(ssl->CertificadoLido());
        ++verificados;
    }
    // Without this minimum, an empty manifest or one whose kinds no longer match would skip every
    // row and the test would pass having checked nothing.
    EXPECT_GE(verificados, 9);
}

// A tampered sample may be refused in two ways, by a false result or by an exception. Of the
// exceptions only "Hash vazio" is accepted; any other text fails the test even though the document
// was refused.
TEST(XmlSignAmostras, EveryTamperedSampleFails) {
    auto ssl = Assinador("");
    for (const auto& l : Manifesto()) {
        const std::string inf = ElementoDoTipo(l.tipo);
        if (inf.empty() || l.xmlsec != "invalid") continue;
        SCOPED_TRACE(l.arquivo);
        std::string msg;
        bool ok = true;
        try {
            ok = ssl->VerificarAssinatura(Amostra(l.arquivo), msg, inf);
        } catch (const EFiscalDFeException& e) {
            ok = false;  // a prefixed signature is not read by the text searches
            EXPECT_STREQ(e.what(), "Hash vazio");
        }
        EXPECT_FALSE(ok);
    }
}

// Starts from a sample that verifies and breaks one part at a time. The message tells the stages
// apart: a digest mismatch is described in msg, while an RSA failure returns false with msg empty.
TEST(XmlSignAmostras, OneChangedCharacterInsideOrOutsideTheSignedElement) {
    const std::string doc = Amostra("nfe55_mt_nodesped.xml");
    auto ssl = Assinador("");
    std::string msg;
    ASSERT_TRUE(ssl->VerificarAssinatura(doc, msg, "infNFe"));

    // Inside infNFe: the digest no longer matches.
    std::size_t p = doc.find("<xNome>") + 7;
    std::string alterado = doc;
    // The replacement depends on the current character, so the text always really changes: an X
    // becomes Y and anything else becomes X. The offset 7 above is the length of "<xNome>".
    alterado[p] = alterado[p] == 'X' ? 'Y' : 'X';
    EXPECT_FALSE(ssl->VerificarAssinatura(alterado, msg, "infNFe"));
    EXPECT_EQ(msg, "DigestValue não confere. Conteúdo de \"infNFe\" foi alterado");

    // Inside SignedInfo (a blank between its elements): the digest holds, the RSA signature does not.
    alterado = doc;
    // 12 is the length of "<SignedInfo>", so the blank lands just inside the element.
    // Canonicalisation keeps white space in element content, so the signed bytes change while
    // infNFe and its digest stay as they were.
    alterado.insert(doc.find("<SignedInfo>") + 12, " ");
    msg = "x";
    EXPECT_FALSE(ssl->VerificarAssinatura(alterado, msg, "infNFe"));
    EXPECT_EQ(msg, "");

    // Another certificate in KeyInfo: the signature does not verify with its key.
    auto pessoa = Assinador("pessoa.p12");
    pessoa->CarregarCertificado();
    const std::string der = pessoa->DadosCertificado().DERBase64();
    // 17 is the length of "<X509Certificate>", and f points at the closing tag, so only the Base64
    // text between the tags is swapped. KeyInfo lies outside both infNFe and SignedInfo, which is
    // why the digest still matches and only the key is wrong.
    std::size_t a = doc.find("<X509Certificate>") + 17;
    std::size_t f = doc.find("</X509Certificate>");
    alterado = doc.substr(0, a) + der + doc.substr(f);
    EXPECT_FALSE(ssl->VerificarAssinatura(alterado, msg, "infNFe"));
    EXPECT_EQ(msg, "");
}

// Signs every document with each digest and checks the result twice: xmlsec1 judges only the XML
// signature, while VerificarAssinatura also applies the NF-e rules on the signer and the Id. The
// two are therefore expected to disagree for most of the documents.
TEST(XmlSign, SignedDocumentsVerifyWithXmlsecAndHere) {
    struct {
        std::string nome;
        std::string xml;
    } docs[] = {
        {"minimal", kNFe},
        {"nfe55_rs_contingencia_unsigned.xml", Amostra("nfe55_rs_contingencia_unsigned.xml")},
        {"nfe55_mt_nodesped.xml (re-signed)", Amostra("nfe55_mt_nodesped.xml")},
        {"nfce65_rs_nodesped.xml (NFC-e, infNFeSupl)", Amostra("nfce65_rs_nodesped.xml")},
        {"nfeproc55_sp_acentuacao_unsigned.xml", Amostra("nfeproc55_sp_acentuacao_unsigned.xml")},
        {"nfe55_rs_spednfe_layout4_tampered.xml", Amostra("nfe55_rs_spednfe_layout4_tampered.xml")},
    };
    for (TSSLDgst dgst : {dgstSHA1, dgstSHA256, dgstSHA512}) {
        auto ssl = Assinador(dgst == dgstSHA512 ? "semcnpj.p12" : "empresa.p12", dgst);
        for (const auto& d : docs) {
            SCOPED_TRACE(d.nome + " digest " + std::to_string(dgst));
            std::string assinado = ssl->Assinar(d.xml, "NFe", "infNFe");
            // Read between signing and verifying on purpose: Assinar has loaded the certificate by
            // now, and VerificarAssinatura leaves it unloaded.
            const std::string der = ssl->DadosCertificado().DERBase64();
            std::string saida;
            EXPECT_TRUE(XmlsecVerifica(assinado, "infNFe", &saida)) << saida;
            // Here the signer must also be the emitter and the Id a valid key: only the minimal document
            // is the test company's own; the samples are other companies' (some with keys that do not hold).
            const bool doEmitente = d.nome == "minimal" && dgst != dgstSHA512;
            // The SHA-512 round signs with semcnpj.p12 instead of the company's certificate, so
            // even the minimal document is refused there.
            std::string msg;
            EXPECT_EQ(ssl->VerificarAssinatura(assinado, msg, "infNFe"), doEmitente) << msg;
            if (!doEmitente) {
                // Either rule may be the one that refuses a document, depending on the sample, so
                // both messages are accepted.
                EXPECT_THAT(msg, testing::AnyOf(HasSubstr("Assinatura feita com certificado de outro titular"),
                                                HasSubstr("Id de infNFe inválido")));
            }
            // Some of the inputs already carry a signature. Finding exactly one shows that the old
            // element was replaced and not joined by a second.
            EXPECT_EQ(Contar(assinado, "<Signature "), 1);
            // Signature is the last child of NFe.
            EXPECT_NE(assinado.find("</Signature></NFe>"), std::string::npos);
            EXPECT_NE(assinado.find("<X509Certificate>" + der + "</X509Certificate>"), std::string::npos);
        }
    }
}

// Pins the signature byte for byte, including the explicit closing tags on empty elements. Any
// change in attribute order, spacing or tag style shows up here, even one that XML tools would
// treat as equal.
TEST(XmlSign, ExactSignatureElementAndOneLine) {
    auto ssl = Assinador();
    std::string assinado = ssl->Assinar(kNFe, "NFe", "infNFe");
    EXPECT_EQ(assinado.find('\n'), std::string::npos);
    EXPECT_EQ(assinado.find('\r'), std::string::npos);
    EXPECT_THAT(assinado, StartsWith("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id="))
        << "no declaration added to a text that had none";

    // These two values are copied from the output into the expected text, so the comparison below
    // proves only the markup around them. The digest is recomputed separately further down.
    const std::string digestValue = Entre(assinado, "<DigestValue>", "</DigestValue>");
    const std::string signatureValue = Entre(assinado, "<SignatureValue>", "</SignatureValue>");
    ASSERT_FALSE(digestValue.empty());
    ASSERT_FALSE(signatureValue.empty());
    const std::string esperado =
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
        "<CanonicalizationMethod "
        "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></CanonicalizationMethod>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod>"
        "<Reference URI=\"#NFe35240111222333000181550010000000011000000018\"><Transforms>"
        "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"></Transform>"
        "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></Transform></Transforms>"
        "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod>"
        "<DigestValue>" +
        digestValue +
        "</DigestValue></Reference></SignedInfo>"
        "<SignatureValue>" +
        signatureValue +
        "</SignatureValue>"
        "<KeyInfo><X509Data><X509Certificate>" +
        ssl->DadosCertificado().DERBase64() + "</X509Certificate></X509Data></KeyInfo></Signature>";
    // Including the neighbouring tags in the search also fixes the position: directly after infNFe
    // and directly before the end of NFe, with no white space between.
    EXPECT_NE(assinado.find("</infNFe>" + esperado + "</NFe>"), std::string::npos) << assinado;
    // The digest is the SHA-1 of the canonical infNFe, which declares the NF-e namespace itself.
    const std::string c14n = std::string(kNFe).substr(std::string(kNFe).find("<infNFe"));
    // Builds the canonical form by hand. Position 7 skips "<infNFe", and the last 6 characters
    // dropped are "</NFe>", so what remains runs from the Id attribute to "</infNFe>". The
    // namespace goes first because canonical XML writes namespace declarations before attributes.
    // The rest of kNFe is already canonical.
    const std::string canon =
        "<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"" + c14n.substr(7, c14n.size() - 7 - 6);
    EXPECT_EQ(digestValue, ssl->CalcHash(canon, dgstSHA1, outBase64));

    auto ssl256 = Assinador("empresa.p12", dgstSHA256);
    std::string a256 = ssl256->Assinar(kNFe, "NFe", "infNFe");
    // SHA-1 has both identifiers under xmldsig#, but SHA-256 and SHA-512 take the signature method
    // from xmldsig-more# and the digest method from xmlenc#. A shared prefix for both would be
    // wrong.
    EXPECT_THAT(a256, HasSubstr("<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\">"));
    EXPECT_THAT(a256, HasSubstr("<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\">"));
    EXPECT_EQ(
        TDFeSSLXmlSignLibXml2::SignatureElement("X", false, " Id=\"s\"", dgstSHA512, " Id=\"v\""),
        "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"s\"><SignedInfo>"
        "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\">"
        "</CanonicalizationMethod><SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512\">"
        "</SignatureMethod><Reference URI=\"#X\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/"
        "xmldsig#enveloped-signature\"></Transform><Transform Algorithm=\"http://www.w3.org/TR/2001/"
        "REC-xml-c14n-20010315\"></Transform></Transforms><DigestMethod Algorithm=\"http://www.w3.org/2001/04/"
        "xmlenc#sha512\"></DigestMethod><DigestValue></DigestValue></Reference></SignedInfo>"
        "<SignatureValue Id=\"v\"></SignatureValue><KeyInfo></KeyInfo></Signature>");
}

// The lower case encoding name and the standalone attribute show that a UTF-8 declaration is kept
// as written and not rebuilt in a standard form.
TEST(XmlSign, CallersDeclarationIsKept) {
    auto ssl = Assinador();
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>";
    std::string assinado = ssl->Assinar(decl + kNFe, "NFe", "infNFe");
    EXPECT_THAT(assinado, StartsWith(decl + "<NFe "));
    EXPECT_EQ(Contar(assinado, "<?xml"), 1);

    const std::string padrao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The line break between the declaration and the document element does not survive signing,
    // although the declaration itself does.
    EXPECT_THAT(ssl->Assinar(padrao + "\n" + kNFe, "NFe", "infNFe"), StartsWith(padrao + "<NFe "));
    // A declaration of another encoding is dropped: the text is UTF-8 in any case.
    std::string latin =
        ssl->Assinar("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + std::string(kNFe), "NFe", "infNFe");
    EXPECT_THAT(latin, StartsWith("<NFe "));

    std::string msg;
    EXPECT_TRUE(ssl->VerificarAssinatura(assinado, msg, "infNFe"));
}

// Separates line breaks that belong to the signed content from those around the document element.
// The first kind must come through unchanged, and the second kind is removed.
TEST(XmlSign, LineBreaksInsideContentStaySigned) {
    auto ssl = Assinador();
    // An XML parser turns a raw carriage return into a line feed, but one written as &#13; stays a
    // carriage return. It must be written out again as a reference, or the next reader would see
    // other content and compute another digest.
    std::string xml = Trocar(kNFe, "<infCpl>Obrigado</infCpl>", "<infCpl>linha 1\nlinha 2&#13;\nfim</infCpl>");
    // The break before ide is inside infNFe and therefore signed. The ones after the declaration
    // and at the end of the text are outside the document element.
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Trocar(xml, "<ide>", "\n  <ide>") + "\n";
    std::string assinado = ssl->Assinar(xml, "NFe", "infNFe");
    EXPECT_THAT(assinado, HasSubstr("<infCpl>linha 1\nlinha 2&#13;\nfim</infCpl>"));
    EXPECT_THAT(assinado, HasSubstr("\n  <ide>"));
    EXPECT_THAT(assinado, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe"));
    EXPECT_EQ(assinado.back(), '>') << "no line break after the document element";
    std::string saida;
    EXPECT_TRUE(XmlsecVerifica(assinado, "infNFe", &saida)) << saida;
    std::string msg;
    EXPECT_TRUE(ssl->VerificarAssinatura(assinado, msg, "infNFe")) << msg;
}

TEST(XmlSign, NamespacesInScopeAreCanonicalisedAsInclusiveC14n) {
    // A prefix declared on the document element is in scope at infNFe: inclusive C14N carries it.
    const std::string xml =
        "<NFe xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "xml:lang=\"pt\"><infNFe Id=\"NFe1\" versao=\"4.00\"><a b='2'   c=\"1\">x &amp; y</a><e/></infNFe></NFe>";
    std::string erro;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, 0);
    ASSERT_NE(doc, nullptr);
    // The ds: prefix in the requested name does not keep the unprefixed infNFe from being found.
    // The input is deliberately not canonical: the single quotes, the extra blanks between
    // attributes and the short form of e must all be normalised, and xml:lang must be copied down
    // from NFe.
    EXPECT_EQ(
        TDFeSSLXmlSignLibXml2::CanonC14n(doc, "ds:infNFe"),
        "<infNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "Id=\"NFe1\" versao=\"4.00\" xml:lang=\"pt\"><a b=\"2\" c=\"1\">x &amp; y</a><e></e></infNFe>");
    EXPECT_EQ(MensagemDe([&] { TDFeSSLXmlSignLibXml2::CanonC14n(doc, "Nada"); }),
              "Erro: Falha ao localizar o nó de Assinatura");
    // The test owns this tree, also after the failed lookup above, and may free it only once the
    // last CanonC14n call is done.
    xmlFreeDoc(doc);

    auto ssl = Assinador();
    std::string assinado = ssl->Assinar(xml, "NFe", "infNFe");
    std::string saida;
    EXPECT_TRUE(XmlsecVerifica(assinado, "infNFe", &saida)) << saida;
}

TEST(XmlSign, NamespacesDeclaredOnAncestorsAreDigestedAsXmlsec1Does) {
    // Every declaration sits on nfeProc, none on NFe or infNFe: the digest of infNFe must carry them
    // (and the inherited xml:lang), so changing one on the ancestor breaks the signature here and in
    // xmlsec1 alike, while the untouched document passes both.
    const std::string nfe(kNFe);
    const std::string xml =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xml:lang=\"pt\" versao=\"4.00\">" +
        Trocar(nfe, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">", "<NFe>") + "</nfeProc>";
    auto ssl = Assinador();
    const std::string assinado = ssl->Assinar(xml, "NFe", "infNFe");
    // Guards the cases below: had signing repeated the declaration on an inner element, changes
    // made on nfeProc would no longer prove that infNFe inherits from it.
    ASSERT_EQ(Contar(assinado, "xmlns=\"http://www.portalfiscal.inf.br/nfe\""), 1) << assinado;

    // Each edit hits the first match, which lies on nfeProc; infNFe contains the same versao text
    // further on. The last case stays valid because inclusive C14N copies down namespaces and xml:
    // attributes, not ordinary attributes such as versao. An added prefix breaks the digest even
    // though nothing uses it.
    struct {
        const char* caso;
        std::string xml;
        bool valido;
    } casos[] = {
        {"as signed", assinado, true},
        {"prefix bound elsewhere on nfeProc",
         Trocar(assinado, "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"", "xmlns:xsi=\"urn:outro\""), false},
        {"inherited xml:lang changed", Trocar(assinado, "xml:lang=\"pt\"", "xml:lang=\"en\""), false},
        {"prefix added on nfeProc", Trocar(assinado, "<nfeProc ", "<nfeProc xmlns:x=\"urn:x\" "), false},
        {"attribute outside NFe changed", Trocar(assinado, "versao=\"4.00\">", "versao=\"4.01\">"), true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        std::string saida, msg;
        EXPECT_EQ(XmlsecVerifica(c.xml, "infNFe", &saida), c.valido) << saida;
        EXPECT_EQ(ssl->VerificarAssinatura(c.xml, msg, "infNFe"), c.valido) << msg;
        // The message shows that the refusal comes from the digest of infNFe and not from a later
        // check.
        if (!c.valido) {
            EXPECT_THAT(msg, HasSubstr("DigestValue não confere"));
        }
    }
}

TEST(XmlSign, ExistingSignatureIsReplaced) {
    auto ssl = Assinador();
    std::string uma = ssl->Assinar(kNFe, "NFe", "infNFe");
    // Equal output also requires the old signature to be left out of what is digested and the
    // document around it to be restored exactly.
    std::string duas = ssl->Assinar(uma, "NFe", "infNFe");
    EXPECT_EQ(Contar(duas, "<Signature "), 1);
    EXPECT_EQ(duas, uma) << "PKCS#1 v1.5 signing is deterministic";
    std::string msg;
    EXPECT_TRUE(ssl->VerificarAssinatura(duas, msg, "infNFe"));
}

TEST(XmlSign, WithoutIdTheWholeDocumentIsDigested) {
    auto ssl = Assinador();
    // The blank before Id is removed along with the attribute, so the remaining text is still
    // canonical. Only then can the digest be compared with a plain hash of the string.
    const std::string xml = Trocar(kNFe, " Id=\"NFe35240111222333000181550010000000011000000018\"", "");
    std::string assinado = ssl->Assinar(xml, "NFe", "infNFe");
    EXPECT_THAT(assinado, HasSubstr("<Reference URI=\"\">"));
    // 13 is the length of "<DigestValue>". A SHA-1 hash has 20 bytes, and Base64 writes them as 28
    // characters, padding included.
    std::string dv = assinado.substr(assinado.find("<DigestValue>") + 13, 28);
    EXPECT_EQ(dv, ssl->CalcHash(xml, dgstSHA1, outBase64)) << "the document before the signature was added";
    EXPECT_TRUE(XmlsecVerifica(assinado, "infNFe"));
    // A valid XML signature, but not an NF-e one: the reference must name the Id of infNFe.
    std::string msg;
    EXPECT_FALSE(ssl->VerificarAssinatura(assinado, msg, "infNFe"));
    EXPECT_THAT(msg, HasSubstr("Reference URI \"\" não aponta para o Id de infNFe"));
}

// Failures come back in two ways. A missing signature or unreadable XML gives false with a
// message, while an unknown algorithm or an empty digest throws, so callers have to handle both.
TEST(XmlSign, VerificationStructureAndAlgorithmFailures) {
    auto ssl = Assinador();
    std::string msg;
    EXPECT_FALSE(ssl->VerificarAssinatura(kNFe, msg, "infNFe"));
    EXPECT_EQ(msg, "Erro: Falha ao localizar o nó de Assinatura");

    const std::string assinado = ssl->Assinar(kNFe, "NFe", "infNFe");
    ASSERT_TRUE(ssl->CertificadoLido()) << "signing loaded the company certificate";
    EXPECT_TRUE(ssl->VerificarAssinatura(assinado, msg, "infNFe"));
    EXPECT_FALSE(ssl->CertificadoLido()) << "every check ends with the certificate unloaded";

    // A Signature outside the XMLDSig namespace is not a signature.
    EXPECT_FALSE(ssl->VerificarAssinatura(
        Trocar(assinado, "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"", "<Signature xmlns=\"urn:outro\""),
        msg, "infNFe"));
    EXPECT_EQ(msg, "Erro: Falha ao localizar o nó de Assinatura");

    // Prefixed elements are read like any others: here the prefixes changed SignedInfo, so the RSA
    // signature no longer holds.
    std::string prefixado = assinado;
    // The names are stems that cover whole families: Signature also changes SignatureMethod and
    // SignatureValue, Digest covers both digest elements, and X509 covers X509Data and
    // X509Certificate.
    for (const char* nome :
         {"Signature", "SignedInfo", "Canonicalization", "Reference", "Transform", "Digest", "KeyInfo", "X509"}) {
        prefixado = TrocarTodos(prefixado, std::string("<") + nome, std::string("<ds:") + nome);
        prefixado = TrocarTodos(prefixado, std::string("</") + nome, std::string("</ds:") + nome);
    }
    // Binds the ds prefix in place of the default namespace. Without this the prefixed names would
    // belong to no declared namespace.
    prefixado = Trocar(prefixado, "<ds:Signature xmlns=", "<ds:Signature xmlns:ds=");
    msg = "x";
    EXPECT_FALSE(ssl->VerificarAssinatura(prefixado, msg, "infNFe"));
    EXPECT_EQ(msg, "");
    EXPECT_EQ(MensagemDe([&] {
                  ssl->VerificarAssinatura(
                      Trocar(assinado, "http://www.w3.org/2000/09/xmldsig#rsa-sha1", "urn:outro#rsa-sha1"), msg,
                      "infNFe");
              }),
              "Não foi possivel recuperar o \"Digest Algorithm\" do XML");

    // Here the algorithm's namespace is known and only its name is not, so the message quotes the
    // name. In the case above the namespace itself is unknown and there is no name to report.
    std::string md5 = Trocar(assinado, "xmldsig#rsa-sha1", "xmldsig#rsa-md5");
    EXPECT_EQ(MensagemDe([&] { ssl->VerificarAssinatura(md5, msg, "infNFe"); }),
              "Digest Algorithm, \"rsa-md5\" não suportado");
    // The two checks before this one ended in exceptions, so the certificate must not stay loaded
    // on that path either.
    EXPECT_FALSE(ssl->CertificadoLido());

    // Empties the element but keeps its tags, which tests an empty digest and not a missing
    // element.
    std::string semDigest = Trocar(assinado, "<DigestValue>" + Entre(assinado, "<DigestValue>", "<"), "<DigestValue>");
    EXPECT_EQ(MensagemDe([&] { ssl->VerificarAssinatura(semDigest, msg, "infNFe"); }), "Hash vazio");

    EXPECT_FALSE(ssl->VerificarAssinatura("<NFe><infNFe>", msg, "infNFe"));
    EXPECT_THAT(msg, StartsWith("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> "));
}

// Works on fragments of text, without a parsed document. The algorithm name is matched regardless
// of letter case, and only the RSA names for the three supported digests are accepted.
TEST(XmlSign, GetSignDigestAlgorithm) {
    TDFeSSL ssl;
    TDFeSSLXmlSignClass base(&ssl);
    const std::string ds = "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#";
    const std::string more = "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#";
    EXPECT_EQ(base.GetSignDigestAlgorithm(ds + "rsa-sha1\"/>"), dgstSHA1);
    EXPECT_EQ(base.GetSignDigestAlgorithm(ds + "RSA-SHA1\"/>"), dgstSHA1);
    EXPECT_EQ(base.GetSignDigestAlgorithm(more + "rsa-sha256\"/>"), dgstSHA256);
    EXPECT_EQ(base.GetSignDigestAlgorithm(more + "rsa-sha512\"/>"), dgstSHA512);
    EXPECT_EQ(MensagemDe([&] { base.GetSignDigestAlgorithm(more + "ecdsa-sha256\"/>"); }),
              "Digest Algorithm, \"ecdsa-sha256\" não suportado");
    EXPECT_EQ(MensagemDe([&] { base.GetSignDigestAlgorithm("<SignatureMethod Algorithm=\"urn:x\"/>"); }),
              "Não foi possivel recuperar o \"Digest Algorithm\" do XML");
}

// The Id to sign is taken from the tree: text that only looks like an Id (in a comment, in another
// namespace's element of that name) is not it.
TEST(XmlSign, EncontrarURI) {
    using S = TDFeSSLXmlSignLibXml2;
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    // An empty doc needs no element name to find the Id, and an empty attr means Id, as the evento
    // case shows. A named attribute wins over an Id on the same element. Finding nothing gives an
    // empty string and no error, which is also the result when NFe is in a foreign namespace.
    struct {
        std::string xml, doc, attr, uri;
    } casos[] = {
        {kNFe, "NFe", "", "NFe35240111222333000181550010000000011000000018"},
        {"<evento" + ns + "><infEvento Id=\"ID1\"/></evento>", "", "", "ID1"},
        {"<NFe" + ns + "><!-- <infNFe Id=\"falso\"> --><infNFe versao=\"4\"/></NFe>", "NFe", "", ""},
        {"<NFe" + ns + "><inf Ref=\"r1\" Id=\"x\"/></NFe>", "NFe", "Ref", "r1"},
        {"<a><NFe xmlns=\"urn:x\"><infNFe Id=\"x\"/></NFe></a>", "NFe", "", ""},
    };
    for (const auto& c : casos) {
        TErroParseXml erro;
        xmlDocPtr doc = ParseXmlSeguro(c.xml, 0, false, erro);
        ASSERT_NE(doc, nullptr) << c.xml;
        EXPECT_EQ(S::EncontrarURI(doc, c.doc, c.attr), c.uri) << c.xml;
        // The caller owns the parsed tree, so each round frees its own.
        xmlFreeDoc(doc);
    }
}

TEST(XmlSign, ParsingRefusesEveryDoctype) {
    auto ssl = Assinador();
    const std::string externo =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE NFe [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
        Trocar(kNFe, "Obrigado", "&x;");
    EXPECT_THAT(MensagemDe([&] { ssl->Assinar(externo, "NFe", "infNFe"); }),
                StartsWith("Erro: Falha ao interpretar o XML \"xmlParseDoc\""));
    std::string msg;
    EXPECT_FALSE(ssl->VerificarAssinatura(externo, msg, "infNFe"));
    EXPECT_THAT(msg, StartsWith("Erro: Falha ao interpretar o XML \"xmlParseDoc\""));
    // Holds a reference to an external DTD and no entity, so the refusal must come from the
    // DOCTYPE itself and not from resolving an entity.
    const std::string dtd =
        "<?xml version=\"1.0\"?><!DOCTYPE NFe SYSTEM \"http://127.0.0.1:9/nfe.dtd\">" + std::string(kNFe);
    EXPECT_THAT(MensagemDe([&] { ssl->Assinar(dtd, "NFe", "infNFe"); }), HasSubstr("recusado"));

    // No DOCTYPE at all, internal entities included: NF-e documents never carry one.
    const std::string interno =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE NFe [<!ENTITY obg \"Muito obrigado\">]>" +
        Trocar(kNFe, "Obrigado", "&obg;");
    // A refused DOCTYPE is reported after " - " with a fixed text, while a syntax error follows "
    // --> " with the parser's own number and message. That is why this check can compare the whole
    // string and the one for mismatched tags uses a pattern.
    EXPECT_EQ(MensagemDe([&] { ssl->Assinar(interno, "NFe", "infNFe"); }),
              std::string("Erro: Falha ao interpretar o XML \"xmlParseDoc\" - ") + kMsgXmlDoctype);
    EXPECT_FALSE(ssl->VerificarAssinatura(interno, msg, "infNFe"));
    EXPECT_THAT(msg, HasSubstr(kMsgXmlDoctype));

    EXPECT_THAT(MensagemDe([&] { ssl->Assinar("<NFe><infNFe Id=\"1\"></NFe>", "NFe", "infNFe"); }),
                testing::MatchesRegex("Erro: Falha ao interpretar o XML \"xmlParseDoc\" --> [0-9]+ - .+"));
    // The document is well formed here, but the element to sign is not in it, which gives a
    // message of its own.
    EXPECT_EQ(MensagemDe([&] { ssl->Assinar(kNFe, "Lote", "infNFe"); }), "Nenhum elemento encontrado");
}

TEST(XmlSign, HandlerBeforeSigning) {
    auto ssl = Assinador();
    std::string visto;
    // The handler receives the XML by reference, and what it does to the text decides the outcome.
    // Changed text is returned as the result with no signature added; unchanged text goes on to
    // normal signing.
    ssl->SetAntesDeAssinar([&](std::string& xml, const std::string& doc, const std::string& inf, const std::string&,
                               const std::string&, const std::string&) {
        visto = doc + "/" + inf;
        if (xml.find("TROCAR") != std::string::npos) xml = "<trocado/>";
    });
    EXPECT_EQ(ssl->Assinar("<NFe>TROCAR</NFe>", "NFe", "infNFe"), "<trocado/>");
    EXPECT_EQ(visto, "NFe/infNFe");
    EXPECT_THAT(ssl->Assinar(kNFe, "NFe", "infNFe"), HasSubstr("<SignatureValue>")) << "unchanged: the back end signs";
}

// A schema path that is empty or does not exist throws, while a document that breaks the schema
// returns false and explains why in msg.
TEST(XmlSign, SchemaValidation) {
    auto ssl = Assinador("");
    const std::string xsd = std::string(SELONOTA_SOURCE_DIR) + "/resources/Schemas/NFe/consSitNFe_v4.00.xsd";
    // The key ends in 1 where the one in kNFe ends in 8, and the document still validates: the
    // schema looks at the form of the key and does not recompute its check digit.
    const std::string cons =
        "<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
        "<xServ>CONSULTAR</xServ><chNFe>35240111222333000181550010000000011000000011</chNFe></consSitNFe>";
    std::string msg = "x";
    EXPECT_EQ(MensagemDe([&] { ssl->Validar(cons, "", msg); }), "Arquivo de Schema não especificado");
    EXPECT_EQ(MensagemDe([&] { ssl->Validar(cons, "/nao/existe.xsd", msg); }),
              "Arquivo \r\n/nao/existe.xsd\r\nNão encontrado");
    EXPECT_TRUE(ssl->Validar(cons, xsd, msg));
    EXPECT_EQ(msg, "");
    // The value 3 is outside what the schema allows for tpAmb. The message must name the element,
    // so that a user can find the field at fault.
    EXPECT_FALSE(ssl->Validar(Trocar(cons, "<tpAmb>2", "<tpAmb>3"), xsd, msg));
    EXPECT_THAT(msg, HasSubstr("tpAmb"));
}
