// The forms a reformatted document is restored to before its original signature is checked again:
// exactly which text each form has, what is never touched (leaf values, what lies outside the
// signed parts) and the documents for which a form must not be made at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/DFeRestaurarAssinatura.h"

using namespace selonota;

namespace {

// Begins each expected text below although no input carries a declaration, so a form is compared
// as a whole document. No line break follows it: the root element has to come straight after.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Inputs and expected texts are both built from this and kDSig, so a row leaves these namespaces
// only where it spells out another, such as urn:outro.
const std::string kNFe = "http://www.portalfiscal.inf.br/nfe";
const std::string kDSig = "http://www.w3.org/2000/09/xmldsig#";

// Joins the descriptions in the order of the vector, so one string checks both which forms came
// back and their sequence. An empty vector gives an empty string, which the second test relies on.
std::string Formas(const std::vector<TCandidatoRestaurado>& c) {
    std::string r;
    // The parentheses keep the choice of separator apart from the description, since + binds
    // tighter than ?:. Three forms give two separators, none leading or trailing.
    for (const auto& f : c) r += (r.empty() ? "" : " | ") + DescricaoForma(f.forma);
    return r;
}

}  // namespace

// Runs each input through FormasRestauradas and compares the results as exact text. Besides the
// layout, the rows fix that an empty element comes out as a start and end tag, and that line
// breaks between NFe and its children stay, because only the inside of infNFe and Signature is
// closed up.
TEST(RestaurarAssinatura, EachFormUndoesOnlyTheLayout) {
    // The number of expected texts matters as much as their content. An input that is only
    // indented or only prefixed has one form; the third row is both, so it has three: layout
    // alone, prefixes alone, then the two together.
    struct Caso {
        const char* nome;
        std::string entrada;
        std::vector<std::string> esperadas;  // in the order they are tried
    } casos[] = {
        {"indented: text between elements goes inside infNFe and Signature only; a blank leaf value stays",
         "<NFe xmlns=\"" + kNFe +
             "\">\n  <infNFe Id=\"x\">\n    <emit>\n      <xCpl> </xCpl>\n      <xNome>A  B</xNome>\n"
             "    </emit>\n  </infNFe>\n  <Signature xmlns=\"" +
             kDSig +
             "\">\n    <SignedInfo/>\n"
             "    <SignatureValue>AB\nCD</SignatureValue>\n  </Signature>\n</NFe>",
         {kDecl + "<NFe xmlns=\"" + kNFe +
          "\">\n  <infNFe Id=\"x\"><emit><xCpl> </xCpl><xNome>A  B</xNome></emit></infNFe>\n"
          "  <Signature xmlns=\"" +
          kDSig + "\"><SignedInfo></SignedInfo><SignatureValue>AB\nCD</SignatureValue></Signature>\n</NFe>"}},
        {"prefixed nfeProc: every NF-e and XMLDSig name in its default namespace, the protocol too",
         "<a:nfeProc xmlns:a=\"" + kNFe + "\" xmlns:d=\"" + kDSig +
             "\" versao=\"4.00\"><a:NFe><a:infNFe Id=\"x\"><a:ide>"
             "<a:cUF>35</a:cUF></a:ide></a:infNFe><d:Signature><d:SignedInfo/></d:Signature></a:NFe><a:protNFe>"
             "<a:infProt/></a:protNFe></a:nfeProc>",
         {kDecl + "<nfeProc xmlns=\"" + kNFe +
          "\" versao=\"4.00\"><NFe><infNFe Id=\"x\"><ide><cUF>35</cUF></ide></infNFe>"
          "<Signature xmlns=\"" +
          kDSig +
          "\"><SignedInfo></SignedInfo></Signature></NFe><protNFe><infProt></infProt>"
          "</protNFe></nfeProc>"}},
        {"both: each alone, then together; indentation of the protocol is not the signer's and stays",
         "<a:nfeProc xmlns:a=\"" + kNFe + "\" xmlns:d=\"" + kDSig +
             "\">\n <a:NFe>\n  <a:infNFe Id=\"x\">\n   <a:ide/>\n"
             "  </a:infNFe>\n  <d:Signature>\n   <d:SignedInfo/>\n  </d:Signature>\n </a:NFe>\n <a:protNFe>\n  "
             "<a:infProt/>\n"
             " </a:protNFe>\n</a:nfeProc>",
         {kDecl + "<a:nfeProc xmlns:a=\"" + kNFe + "\" xmlns:d=\"" + kDSig +
              "\">\n <a:NFe>\n  <a:infNFe Id=\"x\"><a:ide>"
              "</a:ide></a:infNFe>\n  <d:Signature><d:SignedInfo></d:SignedInfo></d:Signature>\n </a:NFe>\n "
              "<a:protNFe>\n"
              "  <a:infProt></a:infProt>\n </a:protNFe>\n</a:nfeProc>",
          kDecl + "<nfeProc xmlns=\"" + kNFe +
              "\">\n <NFe>\n  <infNFe Id=\"x\">\n   <ide></ide>\n  </infNFe>\n"
              "  <Signature xmlns=\"" +
              kDSig +
              "\">\n   <SignedInfo></SignedInfo>\n  </Signature>\n </NFe>\n <protNFe>\n"
              "  <infProt></infProt>\n </protNFe>\n</nfeProc>",
          kDecl + "<nfeProc xmlns=\"" + kNFe +
              "\">\n <NFe>\n  <infNFe Id=\"x\"><ide></ide></infNFe>\n  <Signature xmlns=\"" + kDSig +
              "\"><SignedInfo></SignedInfo></Signature>\n </NFe>\n <protNFe>\n  <infProt></infProt>\n"
              " </protNFe>\n</nfeProc>"}},
        {"a prefix declared on the element itself, other declarations kept as they are",
         "<n:NFe xmlns:n=\"" + kNFe + "\" xmlns:o=\"urn:outro\"><n:infNFe Id=\"x\"/><s:Signature xmlns:s=\"" + kDSig +
             "\"/></n:NFe>",
         {kDecl + "<NFe xmlns=\"" + kNFe + "\" xmlns:o=\"urn:outro\"><infNFe Id=\"x\"></infNFe><Signature xmlns=\"" +
          kDSig + "\"></Signature></NFe>"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto formas = FormasRestauradas(c.entrada);
        // Has to stop the test on a mismatch, because the loop below indexes esperadas by the size
        // of formas and an extra form would read past its end. The message names the forms that
        // did come back.
        ASSERT_EQ(formas.size(), c.esperadas.size()) << Formas(formas);
        for (std::size_t i = 0; i < formas.size(); ++i) EXPECT_EQ(formas[i].xml, c.esperadas[i]);
    }
    // The order and the names the log uses.
    const auto tres = FormasRestauradas(casos[2].entrada);
    // Depends on the row with both changes staying at index 2; a row inserted before it would
    // change the result. The third name is a single description of the combined form, not the
    // first two joined.
    EXPECT_EQ(Formas(tres),
              "formatação removida | prefixos de namespace removidos | "
              "formatação e prefixos de namespace removidos");
}

// Unprefixed attributes take no default namespace, so a:Id without its prefix would become a
// different name. An unprefixed element does take it, so semEspaco would change namespace once NFe
// declared a default one.
TEST(RestaurarAssinatura, NoFormWhenNothingCanBeUndoneWithoutChangingANameOrTheText) {
    // Has no declaration and uses self-closing tags, yet must give no form: those two differences
    // alone do not count as something to undo.
    const std::string compacto = "<NFe xmlns=\"" + kNFe + "\"><infNFe Id=\"x\"><ide/></infNFe><Signature xmlns=\"" +
                                 kDSig + "\"><SignedInfo/></Signature></NFe>";
    // The rows with the a: prefix have no whitespace between elements, so a layout form cannot
    // appear and hide what they check. The rows for a foreign namespace, another root, broken XML
    // and a DOCTYPE are indented, so they would show a layout form if the document itself were not
    // refused.
    struct Caso {
        const char* nome;
        std::string entrada;
    } casos[] = {
        {"already in the signed form", compacto},
        {"already in the signed form, inside nfeProc, indented outside the NFe",
         "<nfeProc xmlns=\"" + kNFe + "\">\n  " + compacto + "\n  <protNFe/>\n</nfeProc>"},
        {"an attribute in the NF-e namespace would lose its prefix",
         "<a:NFe xmlns:a=\"" + kNFe + "\"><a:infNFe a:Id=\"x\"/></a:NFe>"},
        {"an element of no namespace would fall into the NF-e namespace",
         "<a:NFe xmlns:a=\"" + kNFe + "\"><a:infNFe Id=\"x\"><semEspaco/></a:infNFe></a:NFe>"},
        {"another default namespace on a prefixed NF-e element",
         "<a:NFe xmlns:a=\"" + kNFe + "\" xmlns=\"urn:outro\"><a:infNFe Id=\"x\"/></a:NFe>"},
        {"NFe of another namespace",
         "<x:NFe xmlns:x=\"urn:outro\">\n <x:infNFe Id=\"x\">\n  <x:ide/>\n </x:infNFe>\n</x:NFe>"},
        {"not an NF-e", "<outro>\n  <infNFe>\n    <a/>\n  </infNFe>\n</outro>"},
        {"not XML", "<NFe><infNFe>\n<a/>\n</NFe>"},
        {"a DOCTYPE", "<!DOCTYPE NFe [<!ENTITY e \"v\">]><NFe xmlns=\"" + kNFe +
                          "\"><infNFe Id=\"x\">\n <a>&e;</a>\n</infNFe></NFe>"},
        {"empty", ""},
    };
    // Comparing the joined names makes a failure show which form was wrongly made. Malformed and
    // empty input must return an empty list too, since an exception would fail the test and skip
    // the remaining rows.
    for (const Caso& c : casos) EXPECT_EQ(Formas(FormasRestauradas(c.entrada)), "") << c.nome;
}
