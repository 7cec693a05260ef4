/*
 * Runs the text-level XML helpers over tables of inputs and exact expected results: declarations
 * and encodings, cutting by document or by tag, escaping, and the generator and reader objects.
 * Results are compared as bytes or byte offsets, so one changed blank or quote in the output fails
 * a case. TGerador gathers text, the path of open groups and alerts over successive calls. TLeitor
 * keeps a whole text plus a current group, which rExtrai selects and rCampo then reads, so the
 * order of calls within those tests matters. Tests that write files share one folder per process
 * and remove it at the end.
 */
#include <gtest/gtest.h>
#include <libxml/c14n.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalGerador.h"
#include "xml/FiscalLeitor.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlEntrada.h"
#include "xml/FiscalXmlText.h"

using namespace selonota;

namespace {

// 38 bytes long, and the exact declaration the conversions below put in front, so a change of
// quotes or case here breaks many expected texts.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Binary mode and istreambuf_iterator keep line breaks and blanks as they lie on disk. A file that
// cannot be opened reads as an empty string, so a failure shows up in the caller's comparison.
std::string LerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The process id in the name keeps test runs going on at the same time apart. Within one process
// the folder is the same for every caller, and creating it again is no error, but a caller's
// remove_all also deletes whatever another left there.
std::filesystem::path PastaTemporaria() {
    auto p = std::filesystem::temp_directory_path() / ("selonota_xml_text_" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
}

TDateTime DataHora(int a, int m, int d, int h = 0, int n = 0, int s = 0) { return EncodeDateTime(a, m, d, h, n, s); }

}  // namespace

// ---- Encoding and declaration ------------------------------------------------------------------------

// The declaration is the one the text begins with, read as the XML grammar writes it; "<?" anywhere
// else (a comment, a processing instruction) and "utf-8" in a comment near it count for nothing.
TEST(XmlTexto, DetectsTheUtf8Declaration) {
    // declaracao is the length of the declaration in bytes, 0 when the text does not begin with a
    // well-formed one. For latin1: 20 bytes up to encoding, 17 for encoding="latin1" and 2 for
    // "?>" make 39. Without a declaration utf8 is false too, even for plain "<a/>": the answer is
    // about what the text declares, not about its bytes.
    struct {
        std::string xml;
        bool utf8;
        std::size_t declaracao;
    } casos[] = {
        {kDecl + "<a/>", true, kDecl.size()},
        {"<?xml version='1.0' encoding='utf-8'?><a/>", true, 38},
        {"<?xml version=\"1.0\" encoding=\"UTF8\" standalone=\"no\"?><a/>", true, 53},
        {"<?xml version=\"1.0\"?><a/>", true, 21},  // no encoding: UTF-8
        {"<?xml version=\"1.0\"                          encoding=\"UTF-8\"?>", true, 63},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>utf-8</a>", false, 43},
        {"<?xml version=\"1.0\" encoding=\"latin1\"?><!-- encoding=\"utf-8\" --><a/>", false, 39},
        {"<!-- utf-8 --><?xml version=\"1.0\" encoding=\"x\"?>", false, 0},
        {"  <?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", false, 0},  // not at the very start
        {"<?xml-stylesheet href=\"utf-8\"?><a/>", false, 0},
        {"<?xml encoding=\"UTF-8\" version=\"1.0\"?><a/>", false, 0},  // out of order
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" <!-- ?> --><a/>", false, 0},
        {"<a/>", false, 0},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(XmlEhUTF8(c.xml), c.utf8) << c.xml;
        EXPECT_EQ(DeclaracaoInicial(c.xml), c.declaracao) << c.xml;
    }
    // The name comes back as the text writes it. When the declaration names no encoding the result
    // is empty, and an attribute called encoding on the root element is not taken for one.
    EXPECT_EQ(CodificacaoDeclarada("<?xml version='1.0' encoding='ISO-8859-1'?><a/>"), "ISO-8859-1");
    EXPECT_EQ(CodificacaoDeclarada("<?xml version='1.0'?><a encoding='x'/>"), "");
    EXPECT_TRUE(XmlEhUTF8BOM("\xEF\xBB\xBF<a/>"));
    EXPECT_FALSE(XmlEhUTF8BOM("<a/>"));
}

TEST(XmlTexto, ConverteXMLtoUTF8) {
    // A text in another encoding loses its own declaration and gets kDecl, since its old one would
    // be false after conversion. In the latin1 row the two UTF-8 bytes of ç, C3 A7, are decoded
    // one by one and become Ã and §. The UTF-16 row passes its length, 10, because the string
    // holds zero bytes at which a plain literal would end.
    struct {
        std::string xml, utf8;
    } casos[] = {
        // UTF-8 keeps its bytes; one without a declaration gets the UTF-8 one in front.
        {kDecl + "\n<a>ação &amp; <b/></a>\n", kDecl + "\n<a>ação &amp; <b/></a>\n"},
        {"<?xml version=\"1.0\"?><a>ação</a>", "<?xml version=\"1.0\"?><a>ação</a>"},
        {"<a>x</a>", kDecl + "<a>x</a>"},
        // Another encoding is decoded as declared, comments, CDATA and references as they stand.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>a\xE7\xE3o<!--\xE9--><![CDATA[\xE1]]>&#233;</a>",
         kDecl + "<a>ação<!--é--><![CDATA[á]]>&#233;</a>"},
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>", kDecl + "<a>€</a>"},
        // Bytes that would also read as UTF-8 are still what the declaration says they are.
        {"<?xml version=\"1.0\" encoding=\"latin1\"?><!-- utf-8 --><a>ação</a>", kDecl + "<!-- utf-8 --><a>aÃ§Ã£o</a>"},
        {std::string("\xFF\xFE<\0a\0/\0>\0", 10), kDecl + "<a/>"},
    };
    for (const auto& c : casos) EXPECT_EQ(ConverteXMLtoUTF8(c.xml), c.utf8) << c.xml;
    // A text that is not in the encoding it declares is refused, not guessed at.
    EXPECT_THROW(ConverteXMLtoUTF8("<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>\xE7</a>"), EFiscalXmlException);
    // The bytes fit the declared encoding here, but <a> is never closed: a text that has to be
    // re-encoded must also be well formed.
    EXPECT_THROW(ConverteXMLtoUTF8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>"), EFiscalXmlException);
}

// Native strings are UTF-8, so two of these conversions change nothing. DecodeToString with false
// reads one byte per character: E7 becomes ç and E3 becomes ã.
TEST(XmlTexto, NativeStrings) {
    EXPECT_EQ(UTF8ToNativeString("ação"), "ação");
    EXPECT_EQ(DecodeToString("a\xE7\xE3o", false), "ação");
    EXPECT_EQ(NativeStringToUTF8("ação"), "ação");
}

TEST(XmlTexto, DeclarationHelpers) {
    const std::string d = "<?xml version=\"1.0\"?>";
    EXPECT_EQ(ObtemDeclaracaoXML(d + "<a/>"), d);
    // Blanks in front are enough to make it no declaration, the same rule DeclaracaoInicial keeps.
    EXPECT_EQ(ObtemDeclaracaoXML("  " + d + "<a/>"), "");
    EXPECT_EQ(ObtemDeclaracaoXML("<a/><?xml "), "");
    // One declaration is taken off the front; a second one later in the text stays where it is.
    EXPECT_EQ(RemoverDeclaracaoXML(d + "<a/>" + d), "<a/>" + d);
    // Only the declaration: a "<?" ... "?>" further on is content.
    EXPECT_EQ(RemoverDeclaracaoXML("<a><!--<?-->9<!--?>-->1</a>"), "<a><!--<?-->9<!--?>-->1</a>");
    EXPECT_EQ(RemoverDeclaracaoXML(d + "<a><?pi x?></a>"), "<a><?pi x?></a>");
    EXPECT_EQ(RemoverDeclaracaoXML("<a/>"), "<a/>");
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario("<a/>"), kDecl + "<a/>");
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario("<!--<?x?>--><a/>"), kDecl + "<!--<?x?>--><a/>");
    // A declaration already there is kept as written, even without an encoding, and not replaced
    // by kDecl.
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario(d + "<a/>"), d + "<a/>");
    // The second argument stands in for the default declaration; with "xml", which has no "<?",
    // the text comes back unchanged.
    EXPECT_EQ(InserirDeclaracaoXMLSeNecessario("<a/>", "xml"), "<a/>");
}

// A text of several documents is cut where the parser ends each document element (counted in the bytes
// of its own encoding), never at text that only looks like an end tag.
TEST(XmlTexto, DocumentosDoTextoXml) {
    // The comment holds a false "</a>" and the CDATA of b a false "</b>", so a search for end tags
    // would cut both too early. The ç is one byte here and two in UTF-8, which would show an
    // offset counted in converted text.
    const std::string latin = "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE7<!--</a>--></a>";
    const std::string b = "<b xmlns='urn:b'><![CDATA[</b>]]></b>";
    const std::string utf16("\xFF\xFE<\0a\0/\0>\0", 10);
    // inicio is the first byte of the document and fim the one past its last, both in the original
    // text. A comment before a root goes with the document that follows: after <a/><b/>, 10 bytes
    // of comment and 4 of <c/> give 8 to 22. A byte-order mark is inside the range as well: 5 to
    // 12 is 3 bytes of mark and 4 of <b/>. A blank text yields no documents and no error.
    struct Parte {
        std::size_t inicio, fim;
        std::string codificacao, raiz, espaco;
    };
    struct {
        std::string texto;
        std::vector<Parte> partes;
    } casos[] = {
        {"<a>1</a>", {{0, 8, "", "a", ""}}},
        {"  \n" + latin + "\n" + b + "  \n",
         {{3, 3 + latin.size(), "ISO-8859-1", "a", ""},
          {4 + latin.size(), 4 + latin.size() + b.size(), "", "b", "urn:b"}}},
        {"<a/><b/><!-- c --><c/>", {{0, 4, "", "a", ""}, {4, 8, "", "b", ""}, {8, 22, "", "c", ""}}},
        {utf16, {{0, 10, "UTF-16LE", "a", ""}}},
        // Files put one after the other: each may open with its byte-order mark.
        {"<a/>\n\xEF\xBB\xBF<b/>", {{0, 4, "", "a", ""}, {5, 12, "", "b", ""}}},
        {" \r\n\t", {}},
    };
    for (const auto& c : casos) {
        const std::vector<TDocumentoNoTexto> docs = DocumentosDoTextoXml(c.texto);
        // Stops the test on a wrong count, since the loop below indexes partes by the position in
        // docs.
        ASSERT_EQ(docs.size(), c.partes.size()) << c.texto;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            EXPECT_EQ(docs[i].inicio, c.partes[i].inicio) << c.texto;
            EXPECT_EQ(docs[i].fim, c.partes[i].fim) << c.texto;
            EXPECT_EQ(docs[i].codificacao, c.partes[i].codificacao) << c.texto;
            EXPECT_EQ(docs[i].nomeRaiz, c.partes[i].raiz) << c.texto;
            EXPECT_EQ(docs[i].espacoRaiz, c.partes[i].espaco) << c.texto;
        }
    }
    EXPECT_EQ(DocumentoEmUTF8(latin.substr(0, latin.size())), kDecl + "<a>ç<!--</a>--></a>");
    // Anything between documents that is not XML, a DOCTYPE in a later document, an unclosed one: refused.
    for (const std::string texto : {"<a/>lixo", "<a/><!DOCTYPE b><b/>", "<a/><b>", "<a/></a>"})
        EXPECT_THROW(DocumentosDoTextoXml(texto), EFiscalXmlException) << texto;
    // Comments and processing instructions may close the text; a text of documents holds 10000 at most.
    EXPECT_EQ(DocumentosDoTextoXml("<a/><b/><!-- fim --><?pi?>\n").size(), 2u);
    // Exactly 10000 documents pass and one more is refused, which fixes the limit as inclusive.
    std::string muitos;
    for (int i = 0; i < 10000; ++i) muitos += "<a/>";
    EXPECT_EQ(DocumentosDoTextoXml(muitos).size(), 10000u);
    EXPECT_THROW(DocumentosDoTextoXml(muitos + "<a/>"), EFiscalXmlException);
}

// Asked for, the cut hands out its own tree of a document only when it parsed that document alone and
// as UTF-8, and that tree is the one a parse of the document's UTF-8 text gives (entities replaced).
TEST(XmlTexto, DocumentosDoTextoXmlGivesItsTreeOnlyWhenItParsedTheDocumentAlone) {
    // Carries a byte-order mark, escaped characters in an attribute, a numeric reference, a
    // comment and trailing blanks. None of these keeps the cut from handing out its tree, unlike
    // the trailing comment in the last row.
    const std::string umSo = "\xEF\xBB\xBF<a x='&lt;1&amp;'>&#233;&amp;<b/><!--c--></a>\n  ";
    struct {
        std::string texto;
        std::vector<bool> arvores;
    } casos[] = {
        {umSo, {true}},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE7</a>", {false}},
        {"<a/><b/>", {false, true}},    // the first was parsed with the second behind it
        {"<a/><!-- fim -->", {false}},  // its parse held the comment after it
    };
    for (const auto& c : casos) {
        const std::vector<TDocumentoNoTexto> docs = DocumentosDoTextoXml(c.texto, true);
        ASSERT_EQ(docs.size(), c.arvores.size()) << c.texto;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            EXPECT_EQ(docs[i].arvore != nullptr, c.arvores[i]) << c.texto << " #" << i;
            if (!docs[i].arvore) continue;
            // Cuts the document by its offsets and converts it with the encoding the cut reported,
            // so the tree parsed for comparison starts from the same bytes as the one handed out.
            const std::string utf8 = DocumentoEmUTF8(
                std::string_view(c.texto).substr(docs[i].inicio, docs[i].fim - docs[i].inicio), docs[i].codificacao);
            TErroParseXml erro;
            // The deleter frees the tree even when the ASSERT below leaves the function early.
            std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> outra(ParseXmlSeguro(utf8, 0, true, erro), xmlFreeDoc);
            ASSERT_TRUE(outra) << erro.mensagem;
            // Canonical form makes two trees comparable as text: it drops the declaration and
            // fixes quotes and attribute order. The null node set takes the whole document and the
            // 1 keeps comments. libxml2 allocates the buffer, so it is released with xmlFree after
            // the copy; a failure gives an empty string.
            auto canonico = [](xmlDoc* d) {
                xmlChar* t = nullptr;
                const int n = xmlC14NDocDumpMemory(d, nullptr, XML_C14N_1_0, nullptr, 1, &t);
                std::string r = n > 0 ? std::string(reinterpret_cast<char*>(t), static_cast<std::size_t>(n)) : "";
                xmlFree(t);
                return r;
            };
            EXPECT_EQ(canonico(docs[i].arvore.get()), canonico(outra.get())) << c.texto;
            // Two failed canonicalizations would both be empty and compare equal, so this shows
            // that the comparison above had content.
            EXPECT_FALSE(canonico(outra.get()).empty());
        }
    }
    // Not asked for: no tree is kept.
    EXPECT_EQ(DocumentosDoTextoXml(umSo).at(0).arvore, nullptr);
}

// ---- Cutting text ------------------------------------------------------------------------------------

TEST(XmlTexto, RetornarConteudoEntre) {
    EXPECT_EQ(RetornarConteudoEntre("a<x>b</x>", "<x>", "</x>"), "b");
    EXPECT_EQ(RetornarConteudoEntre("a<x>b</x>", "<x>", "</x>", true), "<x>b</x>");
    // With several pairs the first start wins, together with the first end after it. The "</x>" in
    // front of the start in the last case is passed over for the same reason.
    EXPECT_EQ(RetornarConteudoEntre("a<x>b</x>c<x>d</x>", "<x>", "</x>"), "b");
    EXPECT_EQ(RetornarConteudoEntre("a<x>b", "<y>", "</x>"), "");
    // No end after the start: nothing, with or without the flag (never a piece of the start tag).
    EXPECT_EQ(RetornarConteudoEntre("a<x>b", "<x>", "</x>"), "");
    EXPECT_EQ(RetornarConteudoEntre("<x>b", "<x>", "</x>", true), "");
    EXPECT_EQ(RetornarConteudoEntre("</x><x>b", "<x>", "</x>"), "");
}

TEST(XmlTexto, SeparaDadosSkipsLongerNamesAndKeepsTheInputCase) {
    // chNFe2 comes first on purpose: a search for "<chNFe" alone would stop there and return 1.
    const std::string t = "<r><chNFe2>1</chNFe2><chNFe>2</chNFe></r>";
    EXPECT_EQ(SeparaDados(t, "chNFe"), "2");
    EXPECT_EQ(SeparaDados(t, "chNFe", true), "<chNFe>2</chNFe>");
    EXPECT_EQ(SeparaDados(t, "chnfe"), "2");
    // The last argument turns on exact case. By default a name matches in any case, while the
    // content returned keeps the case of the input.
    EXPECT_EQ(SeparaDados(t, "chnfe", false, true, false), "");
    EXPECT_EQ(SeparaDados("<A><xMotivo>Autorizado o Uso</xMotivo></A>", "XMOTIVO"), "Autorizado o Uso");
    // Attributes and line breaks in the start tag.
    EXPECT_EQ(SeparaDados("<retConsSitNFe versao=\"4.00\"><cStat>100</cStat></retConsSitNFe>", "retConsSitNFe"),
              "<cStat>100</cStat>");
    EXPECT_EQ(SeparaDados("<a\n x=\"1\">v</a>", "a"), "v");
    // An unclosed element and an empty one both give an empty string, so a caller cannot tell them
    // from an absent tag by the result.
    EXPECT_EQ(SeparaDados("<a>v", "a"), "");
    EXPECT_EQ(SeparaDados("<a/>", "a"), "");
}

TEST(XmlTexto, SeparaDadosWithNamespacePrefix) {
    const std::string t = "<ns2:ret xmlns:ns2=\"u\"><ns2:cStat>104</ns2:cStat></ns2:ret>";
    EXPECT_EQ(SeparaDados(t, "cStat"), "104");
    // With the tags asked for, they come back as the text has them, prefix included, though the
    // name was given without it. The fourth argument set to false demands a name without a prefix.
    EXPECT_EQ(SeparaDados(t, "cStat", true), "<ns2:cStat>104</ns2:cStat>");
    EXPECT_EQ(SeparaDados(t, "cStat", false, false), "");
    EXPECT_EQ(SeparaDados("<soap:Body><nfeResultMsg xmlns=\"x\"> <a>1</a> </nfeResultMsg></soap:Body>", "nfeResultMsg"),
              " <a>1</a> ");

    const std::string soap =
        "<soap:Envelope><soap:Body><NfeConsultaNFResult></NfeConsultaNFResult>"
        "<nfeResultMsg>\n <retConsSitNFe/> </nfeResultMsg></soap:Body></soap:Envelope>";
    // Names are tried in order until one has content: the first is absent, the second present but
    // empty, the third gives the result. The array form trims the blanks and line break around it,
    // which SeparaDados keeps.
    EXPECT_EQ(SeparaDadosArray({"NfeConsultaNF2Result", "NfeConsultaNFResult", "nfeResultMsg"}, soap),
              "<retConsSitNFe/>");
    EXPECT_EQ(SeparaDadosArray({"x", "y"}, soap), "");
}

// ---- Escaping ----------------------------------------------------------------------------------------

TEST(XmlTexto, ParseText) {
    // The flag picks the direction: false escapes, and the default decodes.
    EXPECT_EQ(ParseText("a&b<c>\"d'", false), "a&amp;b&lt;c&gt;&quot;d&#39;");
    EXPECT_EQ(ParseText("a&amp;b&lt;c&gt;&quot;d&#39;&#45;&apos;"), "a&b<c>\"d'-'");
    EXPECT_EQ(ParseText("&Atilde;&ccedil;&atilde;o &Uuml;&eacute;"), "Ãção Üé");
    // Each entity is decoded once: an escaped entity text stays an entity text.
    EXPECT_EQ(ParseText("&amp;lt;"), "&lt;");
    // Escaping turns the "&lt;" already in the text into "&amp;lt;", and decoding once brings back
    // "&lt;". A second decoding pass would give "<" and break the round trip.
    EXPECT_EQ(ParseText(ParseText("x &lt; y & z", false)), "x &lt; y & z");
}

TEST(XmlTexto, DecodeHTMLEntities) {
    EXPECT_EQ(DecodeHTMLEntities("&#65;&#x42;&#X43;&ccedil;"), "ABCç");
    // A reference that cannot be decoded stays as written: an unknown name, bad or missing digits,
    // or a number above the last Unicode code point, 1114111.
    EXPECT_EQ(DecodeHTMLEntities("&foo; &#xZZ; &#; &#99999999;"), "&foo; &#xZZ; &#; &#99999999;");
    EXPECT_EQ(DecodeHTMLEntities("a&nbsp;b &euro;1 &Otilde;&reg;"), "a b €1 Õ®");
    // The bare "&" of AT&T must not reach ahead to the next ";", or it would swallow the real
    // entity after it.
    EXPECT_EQ(DecodeHTMLEntities("AT&T &amp; co; R&D"), "AT&T & co; R&D");
    EXPECT_EQ(DecodeHTMLEntities("&amp;lt;"), "&lt;");
    EXPECT_EQ(DecodeHTMLEntities("fim &"), "fim &");
}

TEST(XmlTexto, ReverterFiltroTextoXML) {
    // Inside CDATA the content is already literal, so the wrapper is removed and "&amp;" stays.
    // Outside it, entities are decoded and the ends trimmed.
    EXPECT_EQ(ReverterFiltroTextoXML("  <![CDATA[a &amp; <b>]]>  "), "a &amp; <b>");
    EXPECT_EQ(ReverterFiltroTextoXML(" a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39; "), "a & b <c> \"d\" 'e'");
    EXPECT_EQ(ReverterFiltroTextoXML("&#x41;&#x42;"), "AB");
    // Hexadecimal digits may also spell UTF-8 bytes: C3A7 is read as the two bytes of ç, not as
    // code point U+C3A7. Digits that are not hexadecimal lose only the marks around them, where
    // DecodeHTMLEntities keeps the whole reference.
    EXPECT_EQ(ReverterFiltroTextoXML("&#xE7;&#xC3A7;"), "çç");
    EXPECT_EQ(ReverterFiltroTextoXML("&#xZZ;"), "ZZ");
    EXPECT_EQ(ReverterFiltroTextoXML("&amp;#x41;"), "&#x41;");
}

TEST(XmlTexto, PosLast) {
    // Positions count from 1 and 0 means not found: the last "ab" of "abxab" starts at index 3,
    // hence 4.
    EXPECT_EQ(PosLast("ab", "abxab"), 4u);
    EXPECT_EQ(PosLast("zz", "abxab"), 0u);
    EXPECT_EQ(TLeitor::PosLast("a", "a"), 1u);
}

// ---- Text generator ----------------------------------------------------------------------------------

TEST(Gerador, AssemblesAProcessedDocumentAsText) {
    TGerador g;
    // wGrupo puts its text between "<" and ">", which is how a declaration, a start tag with
    // attributes and an end tag beginning with "/" all pass through it. The declaration is never
    // closed, yet the level checked at the end is 0.
    g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
    g.wGrupo("nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
    g.wTexto("<NFe xmlns=\"x\"><a>1</a></NFe>");
    g.wTexto("<protNFe/>");
    g.wGrupo("/nfeProc");
    EXPECT_EQ(g.ArquivoFormatoXML(), kDecl +
                                         "<nfeProc versao=\"4.00\" xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                         "<NFe xmlns=\"x\"><a>1</a></NFe><protNFe/></nfeProc>");
    EXPECT_EQ(g.Opcoes().NivelIdentacao(), 0);
}

TEST(Gerador, IndentsAndKeepsThePathOfOpenGroups) {
    TGerador g;
    g.Opcoes().SetIdentarXML(true);
    g.wGrupo("NFe");
    g.wGrupo("infNFe Id=\"NFe1\"");
    EXPECT_EQ(g.TagNivel(), "<NFe><infNFe Id=\"NFe1\">");
    g.wGrupo("det nItem=\"1\"");
    g.wGrupo("prod");
    // The path is cut back to before det, taking prod with it. The text gets just the end tag
    // asked for, and the indentation goes back one step of three blanks: from level 4 to 3, so
    // nine blanks stand before </det>.
    g.wGrupo("/det");  // also closes what was left open inside det
    EXPECT_EQ(g.TagNivel(), "<NFe><infNFe Id=\"NFe1\">");
    g.wGrupo("/infNFe");
    g.wGrupo("/NFe");
    EXPECT_EQ(g.TagNivel(), "");
    EXPECT_EQ(g.ArquivoFormatoXML(),
              "<NFe>\r\n   <infNFe Id=\"NFe1\">\r\n      <det nItem=\"1\">\r\n         <prod>\r\n"
              "         </det>\r\n      </infNFe>\r\n   </NFe>\r\n");

    TGerador h;
    h.SetPrefixo("ns:");
    // Names in this list, separated by "|" and given without the prefix, are still written but
    // stay out of the path, so ide appears there alone.
    h.SetIgnorarTagNivel("?xml|NFe");
    h.wGrupo("?xml version=\"1.0\"?", "", false);
    h.wGrupo("NFe");
    h.wGrupo("ide");
    EXPECT_EQ(h.TagNivel(), "<ns:ide>");
    h.wGrupo("/ide");
    EXPECT_EQ(h.ArquivoFormatoXML(), "<ns:?xml version=\"1.0\"?><ns:NFe><ns:ide></ns:ide>");
}

TEST(Gerador, AlertsNameThePath) {
    TGerador g;
    g.wGrupo("NFe");
    g.wGrupo("infNFe");
    g.wAlerta("XR01", "ID/NFE", "Nenhum valor informado", "Numero da chave da NFe");
    // The third argument is the message; when it is only blanks the alert is dropped, whatever the
    // description says.
    g.wAlerta("X", "Y", "  ", "blank alerts are not kept");
    ASSERT_EQ(g.ListaDeAlertas().size(), 1u);
    EXPECT_EQ(g.ListaDeAlertas()[0],
              "TAG:<NFe><infNFe> ID:XR01/ID/NFE(Numero da chave da NFe) - Nenhum valor informado.");
}

TEST(Gerador, WritesTypedFields) {
    TGerador g;
    g.wGrupo("emit");
    // The numbers are minimum size, maximum size and whether the field is required. A required
    // empty field is written as an empty tag and raises an alert; the optional xFant below leaves
    // neither.
    g.wCampo(tcStr, "C03", "xNome", 2, 60, 1, "");
    g.wCampo(tcStr, "C04", "xFant", 1, 60, 0, "");
    g.wCampo(tcStr, "C05", "xObs", 1, 60, 0, "  Ação  &  <b>\r\nfim ");
    // The false turns the text filter off, so the "&" goes out as given; the caller must then pass
    // text that is already escaped.
    g.wCampo(tcStr, "C06", "xRaw", 1, 60, 0, "a & b", "", false);
    g.wCampo(tcDe2, "W16", "vNF", 1, 15, 1, 1234.5);
    // An optional number equal to zero counts as empty and is left out.
    g.wCampo(tcDe2, "W17", "vDesc", 1, 15, 0, 0.0);
    // The minimum size pads whole numbers with zeros on the left: 123 with a minimum of 8 becomes
    // 00000123.
    g.wCampo(tcInt, "B03", "cNF", 8, 8, 1, 123);
    g.wCampo(tcStr, "I01", "det", 1, 10, 1, "x", "", true, "nItem=\"1\"");
    EXPECT_EQ(g.ArquivoFormatoXML(),
              "<emit><xNome/><xObs>Acao &amp; &lt;b&gt;fim</xObs><xRaw>a & b</xRaw><vNF>1234.50</vNF>"
              "<cNF>00000123</cNF><det nItem=\"1\">x</det>");
    ASSERT_EQ(g.ListaDeAlertas().size(), 1u);
    EXPECT_EQ(g.ListaDeAlertas()[0], "TAG:<emit> ID:C03/xNome() - Nenhum valor informado.");

    TGerador h;
    h.Opcoes().SetTagVaziaNoFormatoResumido(false);
    h.SetPrefixo("p:");
    h.wCampo(tcStr, "C03", "xNome", 2, 5, 1, "");
    // Seven characters against a maximum of five: the value is written whole, not cut, and the
    // excess is reported in an alert. With no group open, the path in that alert is empty.
    h.wCampo(tcStr, "C03", "xNome", 2, 5, 1, "abcdefg");
    EXPECT_EQ(h.ArquivoFormatoXML(), "<p:xNome></p:xNome><p:xNome>abcdefg</p:xNome>");
    ASSERT_EQ(h.ListaDeAlertas().size(), 2u);
    EXPECT_EQ(h.ListaDeAlertas()[1], "TAG: ID:C03/xNome() - Tamanho maior que o máximo permitido [abcdefg].");

    TGerador v;
    // Validation alone gathers the same alerts but adds nothing to the text.
    v.Opcoes().SetSomenteValidar(true);
    v.wCampo(tcStr, "C03", "xNome", 2, 60, 1, "");
    EXPECT_EQ(v.ArquivoFormatoXML(), "");
    EXPECT_EQ(v.ListaDeAlertas().size(), 1u);
}

TEST(Gerador, TextFilterEscapesBeforeCollapsing) {
    // The line break pair CR LF becomes a single ";", accents are dropped and the ends trimmed.
    EXPECT_EQ(TGerador::FiltrarTextoXML(true, "  Ação\r\nbásica "), "Acao;basica");
    EXPECT_EQ(TGerador::FiltrarTextoXML(true, "a  <  b & c"), "a &lt; b &amp; c");
    // The line break at the start is replaced, not trimmed away first.
    EXPECT_EQ(TGerador::FiltrarTextoXML(true, "\r\nA\n"), ";A;");
    EXPECT_EQ(TGerador::FiltrarTextoXML(false, "á  é", false, false), "á  é");
}

TEST(Gerador, SalvarArquivoWritesTheTextAsItIs) {
    const auto pasta = PastaTemporaria();
    TGerador g;
    g.wTexto(kDecl + "<a>ç</a>");
    const std::string arq = (pasta / "g.xml").string();
    g.SalvarArquivo(arq);
    EXPECT_EQ(LerArquivo(arq), kDecl + "<a>ç</a>");
    // Missing folders are not created; the save fails with an exception.
    EXPECT_THROW(g.SalvarArquivo((pasta / "nao" / "existe" / "g.xml").string()), EFiscalXmlException);
    std::filesystem::remove_all(pasta);
}

// ---- Text reader -------------------------------------------------------------------------------------

TEST(Leitor, ExtractsNestedGroupsByItem) {
    TLeitor l;
    l.SetArquivo(
        "<NFe><infNFe>"
        "<det "
        "nItem=\"1\"><prod><cProd>A</cProd></prod><imposto><ICMS><ICMS00><CST>00</CST></ICMS00></ICMS></imposto></det>"
        "<det "
        "nItem=\"2\"><prod><cProd>B</cProd></prod><imposto><ICMS><ICMS60><CST>60</CST></ICMS60></ICMS></imposto></det>"
        "</infNFe></NFe>  ");

    // The last argument picks the occurrence, counted from 1. rfind with position 0 tests just the
    // beginning of the string, so this checks that the extract starts with the second det.
    EXPECT_EQ(l.rExtrai(1, "det", "", 2).rfind("<det nItem=\"2\">", 0), 0u);
    EXPECT_EQ(l.rCampo(tcStr, "cProd").AsString(), "B");
    l.GroupStore();
    // Level 2 searches inside the group extracted at level 1, so it finds the ICMS of the second
    // det and not the first in the text. ICMS60 does not match ICMS, because whole names are
    // compared.
    EXPECT_EQ(l.rExtrai(2, "ICMS"), "<ICMS><ICMS60><CST>60</CST></ICMS60></ICMS>");
    EXPECT_EQ(l.Grupo(), l.Nivel(2));
    EXPECT_EQ(l.rCampo(tcStr, "CST").AsString(), "60");
    // Brings back the det saved by GroupStore; without it rCampo would go on reading inside ICMS,
    // where there is no cProd.
    l.GroupRestore();
    EXPECT_EQ(l.rCampo(tcStr, "cProd").AsString(), "B");

    EXPECT_EQ(l.rExtrai(1, "det", "", 1).rfind("<det nItem=\"1\">", 0), 0u);
    EXPECT_EQ(l.rCampo(tcStr, "cProd").AsString(), "A");
    // An occurrence that does not exist also empties the current group, so a later rCampo cannot
    // return values left from the previous item.
    EXPECT_EQ(l.rExtrai(1, "det", "", 3), "");
    EXPECT_EQ(l.Grupo(), "");
    EXPECT_EQ(l.rExtrai(1, "Det"), "");  // names compare exactly
    const std::string nfe = l.rExtrai(1, "NFe");
    EXPECT_EQ(nfe, TrimRight(l.Arquivo()));

    l.GroupRestore();  // nothing stored: the whole text
    EXPECT_EQ(l.Grupo(), l.Arquivo());
}

TEST(Leitor, WalksTheProtocolsOfAReceipt) {
    TLeitor l;
    l.SetArquivo(
        "<retConsReciNFe><protNFe versao=\"4.00\"><infProt><chNFe>1</chNFe><nProt>11</nProt></infProt></protNFe>"
        "<protNFe versao=\"4.00\"><infProt><chNFe>2</chNFe><nProt>22</nProt></infProt></protNFe></retConsReciNFe>");
    std::string achado;
    // The extraction in the condition does two jobs: its empty result ends the loop after the last
    // protNFe, and it makes each one the current group that the rCampo calls read.
    for (int i = 1; !l.rExtrai(1, "protNFe", "", i).empty(); ++i)
        if (l.rCampo(tcStr, "chNFe").AsString() == "2") achado = l.rCampo(tcStr, "nProt").AsString();
    EXPECT_EQ(achado, "22");
}

TEST(Leitor, FieldsByKind) {
    TLeitor l;
    l.SetGrupo(
        "<x><digestvalue>abc=</digestvalue><n>-1</n><big>12345678901</big><v>10,5</v><w>1050</w>"
        "<s>A &amp; B &ccedil;</s><e>A &amp; B</e>"
        "<d>2023-01-31</d><dh>2023-01-31T23:59:59-03:00</dh><dhb>31/01/2023 10:20:30</dhb>"
        "<h>10:20:30</h><dc>20230131</dc><hc>102030</hc><dv>31/01/2023</dv><dhc>20230131102030</dhc>"
        "<db>31012023</db><empty></empty><bad>2023-0a-31</bad><b>true</b></x>");

    // rCampo ignores case in the tag name, unlike rExtrai.
    EXPECT_EQ(l.rCampo(tcStr, "DigestValue").AsString(), "abc=");
    // tcInt does not keep the minus sign. A number too large for 32 bits, such as 12345678901,
    // reads as 0 without an exception, so large values need tcInt64.
    EXPECT_EQ(l.rCampo(tcInt, "n").AsInteger(), 1);
    EXPECT_EQ(l.rCampo(tcInt64, "big").AsInt64(), 12345678901LL);
    EXPECT_EQ(l.rCampo(tcInt, "big").AsInteger(), 0);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, "v").AsDouble(), 10.5);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, "w").AsDouble(), 1050);
    // With this set, digits without a separator carry implied decimals: for tcDe2, 1050 is 10.50.
    // The setting lasts until changed, which is why it is switched off again afterwards.
    l.SetFloatIsIntString(true);
    EXPECT_DOUBLE_EQ(l.rCampo(tcDe2, "w").AsDouble(), 10.5);
    l.SetFloatIsIntString(false);
    EXPECT_EQ(l.rCampo(tcStr, "s").AsString(), "A & B ç");
    // tcEsp returns the raw text with its entities, where tcStr decodes them.
    EXPECT_EQ(l.rCampo(tcEsp, "e").AsString(), "A &amp; B");

    const TDateTime d = DataHora(2023, 1, 31);
    EXPECT_EQ(l.rCampo(tcDat, "d").AsDateTime(), d);
    // The offset -03:00 does not shift the time; 23:59:59 is kept as written. Times are fractions
    // of a day in floating point, so they are compared within 1e-9 of a day, well under a second.
    EXPECT_NEAR(l.rCampo(tcDatHor, "dh").AsDateTime().value, DataHora(2023, 1, 31, 23, 59, 59).value, 1e-9);
    EXPECT_NEAR(l.rCampo(tcDatHor, "dhb").AsDateTime().value, DataHora(2023, 1, 31, 10, 20, 30).value, 1e-9);
    EXPECT_NEAR(l.rCampo(tcHor, "h").AsDateTime().value, EncodeTime(10, 20, 30), 1e-9);
    EXPECT_EQ(l.rCampo(tcDatCFe, "dc").AsDateTime(), d);
    EXPECT_NEAR(l.rCampo(tcHorCFe, "hc").AsDateTime().value, EncodeTime(10, 20, 30), 1e-9);
    EXPECT_EQ(l.rCampo(tcDatVcto, "dv").AsDateTime(), d);
    EXPECT_NEAR(l.rCampo(tcDatHorCFe, "dhc").AsDateTime().value, DataHora(2023, 1, 31, 10, 20, 30).value, 1e-9);
    EXPECT_EQ(l.rCampo(tcDatBol, "db").AsDateTime(), d);

    // Empty and absent fields both read as zero or an empty string, so the value alone does not
    // show which it was.
    for (TFiscalTipoCampo t : {tcDat, tcDatHor, tcHor, tcInt, tcDe2})
        EXPECT_EQ(l.rCampo(t, "empty").AsDouble(), 0.0) << int(t);
    EXPECT_EQ(l.rCampo(tcDat, "absent").AsDouble(), 0.0);
    EXPECT_EQ(l.rCampo(tcStr, "absent").AsString(), "");

    // Text that is present but is no date raises an exception instead of reading as zero.
    EXPECT_THROW(l.rCampo(tcDat, "bad"), EConvertError);
    try {
        l.rCampo(tcBool, "b");
        FAIL() << "no exception";
    } catch (const EFiscalXmlException& e) {
        EXPECT_STREQ(e.what(), "Tag <B> com conteúdo inválido. true");
    }
}

TEST(Leitor, StopTagAndAttributesInTheStartTag) {
    TLeitor l;
    l.SetGrupo("<emit><CNPJ>111</CNPJ><enderEmit><CEP>1</CEP></enderEmit></emit><dest><CPF>222</CPF></dest>");
    // The third argument ends the search: CNPJ stands before enderEmit and is found, while CPF
    // comes after it, inside dest, and reads as empty. This keeps one party's data from being
    // taken for another's.
    EXPECT_EQ(l.rCampo(tcStr, "CNPJ", "enderEmit").AsString(), "111");
    EXPECT_EQ(l.rCampo(tcStr, "CPF", "enderEmit").AsString(), "");  // only after the stop tag
    // The group holds both a CNPJ and a CPF, and the CNPJ wins; the CPF is returned when there is
    // no CNPJ.
    EXPECT_EQ(l.rCampoCNPJCPF(), "111");
    l.SetGrupo("<dest><CPF>222</CPF></dest>");
    EXPECT_EQ(l.rCampoCNPJCPF(), "222");

    l.SetGrupo("<Signature><DigestValue xmlns=\"x\">  dv= </DigestValue></Signature>");
    EXPECT_EQ(l.rCampo(tcStr, "DigestValue").AsString(), "dv=");
}

TEST(Leitor, AttributesByTextSearch) {
    TLeitor l;
    l.CarregarArquivo(std::string(SELONOTA_TEST_DATA_DIR) + "/samples/nfeproc55_mg_nodedfe.xml");
    l.SetGrupo(l.Arquivo());
    // The second argument sets where the search starts, so this is the Id of infNFe. Its 47
    // characters are "NFe" and the 44 digits of the access key.
    const std::string id = l.rAtributo("Id=", "<infNFe");
    ASSERT_EQ(id.size(), 47u);
    // The name is plain text to search for, so it may carry the element name in front of the
    // attribute.
    EXPECT_EQ(l.rAtributo("Reference URI="), "#" + id);
    EXPECT_EQ(l.rCampo(tcStr, "DigestValue").AsString(), "kdvfFqoLR/UyOYAjO2QIXFBU45k=");

    l.SetGrupo("<a versao = '4.00' b=\"x &amp; y\" Id =\"z\"><c Id=\"w\"/></a>");
    EXPECT_EQ(l.rAtributo("b="), "x & y");
    EXPECT_EQ(l.rAtributo("versao"), "4.00");  // tried with "=" and then with a blank
    // Starting at "<c" skips the Id of the outer element, whose value is "z".
    EXPECT_EQ(l.rAtributo("Id=", "<c"), "w");
    EXPECT_EQ(l.rAtributo("nada="), "");
}

TEST(Leitor, LoadsFilesAndStreams) {
    const auto pasta = PastaTemporaria();
    const std::string arq = (pasta / "l.xml").string();
    {
        std::ofstream f(arq, std::ios::binary);
        f << "\xEF\xBB\xBF<a>\r\n<b>1</b>\r\n</a>\r\n";
    }
    TLeitor l;
    l.CarregarArquivo(arq);
    // Loading removes the byte-order mark, turns CR LF into LF and drops the final line break, so
    // offsets in Arquivo() need not match those of the file.
    EXPECT_EQ(l.Arquivo(), "<a>\n<b>1</b>\n</a>");
    std::istringstream s("<x>2</x>");
    l.CarregarArquivo(s);
    EXPECT_EQ(l.Arquivo(), "<x>2</x>");
    EXPECT_THROW(l.CarregarArquivo((pasta / "nao.xml").string()), EFiscalXmlException);
    std::filesystem::remove_all(pasta);
}

// The children of a batch are cut where the parser met them; one that leans on its parent's namespace
// declaration is not the same element alone, and is refused rather than filed without it.
TEST(XmlTexto, FilhosDoDocumentoXml) {
    const std::string n1 = "<NFe xmlns='urn:n'><x><![CDATA[</NFe>]]></x></NFe>", n2 = "<NFe xmlns='urn:n'/>";
    // The batch holds three decoys besides the two real children: "</NFe>" inside CDATA, "<NFe/>"
    // inside a comment, and an NFe of another namespace.
    const std::string lote = kDecl + "<enviNFe xmlns='urn:n'><idLote>1</idLote>" + n1 + "<!-- <NFe/> -->\n" + n2 +
                             "<outro:NFe xmlns:outro='urn:o'/></enviNFe>";
    const std::vector<TFaixaFilho> filhos = FilhosDoDocumentoXml(lote, "urn:n", "NFe", 50);
    ASSERT_EQ(filhos.size(), 2u);
    EXPECT_EQ(lote.substr(filhos[0].inicio, filhos[0].fim - filhos[0].inicio), n1);
    EXPECT_EQ(lote.substr(filhos[1].inicio, filhos[1].fim - filhos[1].inicio), n2);
    // The last argument is the most children accepted; going past it is an error, not a shortened
    // list.
    EXPECT_THROW(FilhosDoDocumentoXml(lote, "urn:n", "NFe", 1), EFiscalXmlException);
    // The first child takes its namespace from the parent. The second declares its own but still
    // has the parent's prefix p in scope, which is enough to refuse it even though it never uses
    // p. The third text has a second root element.
    for (const std::string& texto : {kDecl + "<enviNFe xmlns='urn:n'><NFe/></enviNFe>",
                                     kDecl + "<enviNFe xmlns='urn:n' xmlns:p='urn:p'><NFe xmlns='urn:n'/></enviNFe>",
                                     kDecl + "<enviNFe xmlns='urn:n'><NFe xmlns='urn:n'/></enviNFe><b/>"})
        EXPECT_THROW(FilhosDoDocumentoXml(texto, "urn:n", "NFe", 50), EFiscalXmlException) << texto;
}
