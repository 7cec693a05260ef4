// The direct writer must give exactly the saver's bytes, or step aside.
#include <gtest/gtest.h>

#include <libxml/xmlsave.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xml/FiscalArvoreTexto.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlSerializacao.h"

using namespace selonota;

namespace {

// ConfereIgual returns a count over this table, and BuiltDocumentsMatchTheSaver expects exactly 5:
// six sets less the formatted one. A set added or removed here changes that number.
const int kConjuntosDeOpcoes[] = {
    XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY,  // what the writers use
    0,
    XML_SAVE_NO_EMPTY,
    XML_SAVE_NO_DECL,
    XML_SAVE_AS_XML,
    XML_SAVE_FORMAT | XML_SAVE_AS_XML,  // the document default: always libxml2's
};

// Compares both ways of writing under every option set; returns how many sets the direct writer took.
int ConfereIgual(xmlDocPtr doc, const std::string& nome) {
    int diretos = 0;
    for (int opcoes : kConjuntosDeOpcoes) {
        std::string direto;
        // A refusal is no failure here, so a direct writer that refused everything would pass
        // unnoticed. That is why the callers check the returned count as well.
        if (!SerializarDireto(doc, opcoes, direto)) continue;
        ++diretos;
        EXPECT_EQ(direto, SerializarLibXml2(doc, opcoes)) << nome << " options " << opcoes;
    }
    return diretos;
}

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string Ler(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(XmlSerializacao, EveryXmlSampleWritesTheSaversBytes) {
    int arquivos = 0, diretos = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::string(SELONOTA_TEST_DATA_DIR) + "/samples")) {
        if (e.path().extension() != ".xml") continue;
        TFiscalXmlDocument doc;
        doc.LoadFromXml(Ler(e.path()));
        ++arquivos;
        diretos += ConfereIgual(doc.XmlDocInternal(), e.path().filename().string());
    }
    // Guards against a wrong or nearly empty folder, where the loop would compare nothing and
    // still pass.
    EXPECT_GT(arquivos, 20);
    EXPECT_GT(diretos, 0);  // the path under test was taken at all
}

TEST(XmlSerializacao, EscapesTextAttributesAndNamespacesAsTheSaver) {
    // The parser turns a raw CR LF into a single LF, but a CR written as &#13; survives into the
    // tree and must be escaped again on output. In attributes the same goes for &#10; and &#9;,
    // which would otherwise be read back as blanks.
    const char* const casos[] = {
        "<a>x &lt; y &amp;&amp; z &gt; w</a>",
        "<a>linha\r\noutra&#13;\tfim</a>",
        "<a t=\"&lt;&gt;&amp;&quot;'&#10;&#13;&#9;\" u='aspas \"duplas\"'>v</a>",
        "<a>Ação São João — ü € 𝄞</a>",
        "<a n=\"Ação € 𝄞\"/>",
        "<a><b/><c></c><d> </d></a>",
        "<a><![CDATA[https://exemplo/qr?p=1&x=<2>]]></a>",
        "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:t=\"1\"><b xmlns=\"\">x</b><p:c/></p:a>",
        "<a xmlns=\"urn:&lt;&amp;x\">x</a>",
        "<a><b>1</b>meio<c>2</c></a>",
    };
    for (const char* xml : casos) {
        TFiscalXmlDocument doc;
        doc.LoadFromXml(xml);
        EXPECT_GT(ConfereIgual(doc.XmlDocInternal(), xml), 0) << xml;
    }
}

TEST(XmlSerializacao, LeavesToLibXml2WhatItDoesNotWrite) {
    struct Caso {
        const char* xml;
        int opcoes;
    };
    // The first six cases are refused for what the document holds, the last two for the options:
    // the same plain document is given with a flag the direct writer does not take.
    const Caso casos[] = {
        {"<a><!--comentario--></a>", XML_SAVE_NO_DECL},
        {"<?pi x?><a/>", XML_SAVE_NO_DECL},
        {"<a><?pi x?></a>", XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY},
        {"<a><![CDATA[]]></a>", XML_SAVE_NO_DECL},
        {"<a xmlns='urn:\"x'/>", XML_SAVE_NO_DECL},
        {"<?xml version=\"1.0\" standalone=\"yes\"?><a/>", 0},
        {"<a><b>1</b></a>", XML_SAVE_FORMAT},
        {"<a><b>1</b></a>", XML_SAVE_NO_XHTML},
    };
    for (const Caso& c : casos) {
        TFiscalXmlDocument doc;
        doc.LoadFromXml(c.xml);
        // A marker value shows that a refused call leaves the output string untouched, with no
        // half-written text in it.
        std::string saida = "intocada";
        EXPECT_FALSE(SerializarDireto(doc.XmlDocInternal(), c.opcoes, saida)) << c.xml;
        EXPECT_EQ(saida, "intocada") << c.xml;
        // GetXml uses the document's own save options, not those of the case, so the check is just
        // that some text comes out.
        EXPECT_FALSE(doc.GetXml().empty()) << c.xml;  // still written, by libxml2
    }
    // A CDATA section holding its own end marker: libxml2 splits it in two.
    TFiscalXmlDocument construido("a");
    // Built through the model because parsing could never give this: the parser ends a section at
    // the first end marker.
    construido.Root()->AppendChild(construido.CreateCDATA("x]]>y"));
    std::string saida;
    EXPECT_FALSE(SerializarDireto(construido.XmlDocInternal(), XML_SAVE_NO_DECL, saida));
    construido.SetSaveOptions({xmlNoDecl});
    // The cut falls inside the marker: the first section holds "x]]" and the second ">y", so
    // neither contains a whole "]]>". The line break at the end is the saver's.
    EXPECT_EQ(construido.GetXml(), "<a><![CDATA[x]]]]><![CDATA[>y]]></a>\n");
}

TEST(XmlSerializacao, BuiltDocumentsMatchTheSaver) {
    TFiscalXmlDocument doc("NFe", "http://www.portalfiscal.inf.br/nfe");
    TFiscalXmlNode* inf = doc.Root()->AddChild("infNFe");
    inf->SetAttribute("Id", "NFe3519");
    inf->SetAttribute("versao", "4.00");
    inf->AddChild("xNome")->SetContent("Padaria & Confeitaria <Pão>");
    // An element without content makes the sets with and without XML_SAVE_NO_EMPTY differ: a start
    // and end tag pair in one, a single short tag in the other.
    inf->AddChild("vazio");
    inf->AddChild("qrCode")->SetContent("<![CDATA[https://x?p=1|2]]>");
    // A second default namespace below the root, so the declaration has to be written again on
    // this element and apply to its child.
    TFiscalXmlNode* sig = doc.Root()->AddChild("Signature", "http://www.w3.org/2000/09/xmldsig#");
    sig->AddChild("SignatureValue")->SetContent("abc=");
    // An exact count, stricter than the "more than zero" of the other tests: a built document of
    // this kind must not fall back to libxml2 under any unformatted set.
    EXPECT_EQ(ConfereIgual(doc.XmlDocInternal(), "construido"), 5);
}

// The writers' text tree against the document model: the same building steps must give the same bytes,
// whether the tree writes them itself or hands them over to the model (the awkward cases below).
TEST(XmlSerializacao, TextTreeWritesTheModelsBytes) {
    struct Caso {
        const char* nome;
        const char *ns, *prefixo;
        // The steps, written once for both kinds of node (both take the same calls).
        void (*modelo)(TFiscalXmlNode&);
        void (*texto)(TElementoTexto&);
    };
// Expands one body into two lambdas, in the order of the fields modelo and texto, so the two sides
// cannot drift apart. The lambdas capture nothing, which lets them become plain function pointers.
// A comma in the body must stand inside parentheses, or the preprocessor takes it as a second
// argument.
#define PASSOS(corpo) [](TFiscalXmlNode& r) { corpo }, [](TElementoTexto& r) { corpo }
    // The zero byte case gives the length 3 explicitly, since a string built from the bare literal
    // would end at "a". In "a\xC3(b" the byte C3 opens a two-byte sequence that "(" cannot
    // complete.
    const Caso casos[] = {
        {"nested, empty and attributes", "", "",
         PASSOS(r.SetAttribute("versao", "4.00"); auto* g = r.AddChild("ide"); g->AddChild("cUF")->SetContent("41");
                g->AddChild("vazio"); g->SetAttribute("Id", "NFe1");)},
        {"escaping", "", "",
         PASSOS(r.AddChild("t")->SetContent("a<b>&c\r\n\t\"' fim"); r.SetAttribute("a", "a<b>&c\r\n\t\"' fim");)},
        {"multi-byte UTF-8", "", "", PASSOS(r.AddChild("x")->SetContent("ação € 𝄞"); r.SetAttribute("n", "não");)},
        {"invalid UTF-8 in text", "", "", PASSOS(r.AddChild("x")->SetContent("a\xC3(b");)},
        {"invalid UTF-8 in an attribute", "", "", PASSOS(r.SetAttribute("n", "\xFF");)},
        {"a zero byte in text", "", "", PASSOS(r.AddChild("x")->SetContent(std::string("a\0b", 3));)},
        {"CDATA", "", "",
         PASSOS(r.AddChild("q")->SetContent("antes<![CDATA[https://x?a=1&b=<2>]]>depois");
                r.AddChild("s")->SetContent("<![CDATA[sem fim");)},
        {"empty CDATA", "", "", PASSOS(r.AddChild("q")->SetContent("<![CDATA[]]>");)},
        {"an attribute set twice keeps its place", "", "",
         PASSOS(r.SetAttribute("a", "1"); r.SetAttribute("b", "2"); r.SetAttribute("a", "3");)},
        {"a prefixed attribute name", "", "", PASSOS(r.SetAttribute("xsi:type", "t");)},
        {"text appended and mixed with elements", "", "",
         PASSOS(r.SetContent("a"); r.SetContent("b"); r.AddChild("c"); r.SetContent("d"); r.SetContent("");)},
        {"default namespace", "http://www.portalfiscal.inf.br/nfe", "", PASSOS(r.AddChild("infNFe");)},
        {"prefixed namespace", "http://www.w3.org/2000/09/xmldsig#", "ds", PASSOS(r.AddChild("SignedInfo");)},
        {"a namespace URI with a double quote", "urn:a\"b", "", PASSOS(r.AddChild("x");)},
    };
#undef PASSOS
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TFiscalXmlDocument doc;
        // The tree writes no declaration and gives empty elements a start and end tag, as the next
        // test shows, so the model needs these two options to be comparable.
        doc.SetSaveOptions({xmlNoDecl, xmlNoEmpty});
        c.modelo(*doc.SetRootElement(doc.CreateElement("raiz", c.ns, c.prefixo)));
        TArvoreTexto arvore;
        TElementoTexto* raiz = arvore.CriarElemento("raiz", c.ns, c.prefixo);
        arvore.SetRaiz(raiz);
        c.texto(*raiz);
        EXPECT_EQ(arvore.Texto(), doc.GetXml());
    }
}

// An element goes into the tree once; elements of another tree and the root are refused.
TEST(XmlSerializacao, TextTreeRefusesAnElementTwice) {
    TArvoreTexto a, b;
    TElementoTexto* raiz = a.CriarElemento("raiz");
    a.SetRaiz(raiz);
    TElementoTexto* filho = a.CriarElemento("f");
    EXPECT_EQ(raiz->AppendChild(filho), filho);
    // A null child is handed back without an exception and adds nothing to the tree.
    EXPECT_EQ(raiz->AppendChild(nullptr), nullptr);
    EXPECT_THROW(raiz->AppendChild(filho), EFiscalXmlException);
    EXPECT_THROW(raiz->AppendChild(b.CriarElemento("x")), EFiscalXmlException);
    // Putting the root below its own child would close a loop in the tree.
    EXPECT_THROW(filho->AppendChild(raiz), EFiscalXmlException);
    // The refused calls left no trace: the child appears once, and nothing of b's element came in.
    EXPECT_EQ(a.Texto(), "<raiz><f></f></raiz>\n");
    EXPECT_EQ(b.Texto(), "");  // no root
}
