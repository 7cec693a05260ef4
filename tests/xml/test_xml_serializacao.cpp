// The direct writer must give exactly the saver's bytes, or step aside.
#include <gtest/gtest.h>

#include <libxml/xmlsave.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlSerializacao.h"

using namespace selonota;

namespace {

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
        if (!SerializarDireto(doc, opcoes, direto)) continue;
        ++diretos;
        EXPECT_EQ(direto, SerializarLibXml2(doc, opcoes)) << nome << " options " << opcoes;
    }
    return diretos;
}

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
    EXPECT_GT(arquivos, 20);
    EXPECT_GT(diretos, 0);  // the path under test was taken at all
}

TEST(XmlSerializacao, EscapesTextAttributesAndNamespacesAsTheSaver) {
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
        std::string saida = "intocada";
        EXPECT_FALSE(SerializarDireto(doc.XmlDocInternal(), c.opcoes, saida)) << c.xml;
        EXPECT_EQ(saida, "intocada") << c.xml;
        EXPECT_FALSE(doc.GetXml().empty()) << c.xml;  // still written, by libxml2
    }
    // A CDATA section holding its own end marker: libxml2 splits it in two.
    TFiscalXmlDocument construido("a");
    construido.Root()->AppendChild(construido.CreateCDATA("x]]>y"));
    std::string saida;
    EXPECT_FALSE(SerializarDireto(construido.XmlDocInternal(), XML_SAVE_NO_DECL, saida));
    construido.SetSaveOptions({xmlNoDecl});
    EXPECT_EQ(construido.GetXml(), "<a><![CDATA[x]]]]><![CDATA[>y]]></a>\n");
}

TEST(XmlSerializacao, BuiltDocumentsMatchTheSaver) {
    TFiscalXmlDocument doc("NFe", "http://www.portalfiscal.inf.br/nfe");
    TFiscalXmlNode* inf = doc.Root()->AddChild("infNFe");
    inf->SetAttribute("Id", "NFe3519");
    inf->SetAttribute("versao", "4.00");
    inf->AddChild("xNome")->SetContent("Padaria & Confeitaria <Pão>");
    inf->AddChild("vazio");
    inf->AddChild("qrCode")->SetContent("<![CDATA[https://x?p=1|2]]>");
    TFiscalXmlNode* sig = doc.Root()->AddChild("Signature", "http://www.w3.org/2000/09/xmldsig#");
    sig->AddChild("SignatureValue")->SetContent("abc=");
    EXPECT_EQ(ConfereIgual(doc.XmlDocInternal(), "construido"), 5);
}
