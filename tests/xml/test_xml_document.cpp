/*
 * Checks, with GoogleTest, a document class and its node, attribute and namespace wrappers over a
 * libxml2 tree, and the parser entry that refuses DOCTYPEs. XML enters by string, file or stream,
 * the tests read or edit the tree through wrapper pointers, and results are compared with exact
 * serialised text or exception messages. Those pointers belong to one tree, so they must be
 * fetched again after a load or a new root replaces it. One helper fixes the save options before
 * output, another turns a thrown message into a string. One test changes libxml2's process-wide
 * defaults and restores them before it ends.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlDocument.h"

using namespace selonota;

namespace {

// XML namespace names are identifiers compared character by character, not addresses that get
// fetched, so even the closing # of the second one counts.
const char* const kNFeNs = "http://www.portalfiscal.inf.br/nfe";
const char* const kDSig = "http://www.w3.org/2000/09/xmldsig#";

// Sets the options on the document itself, and they stay set after the call: a later GetXml or
// GetSaveOptions on the same document sees them.
std::string Serializar(TFiscalXmlDocument& doc) {
    doc.SetSaveOptions({xmlNoDecl, xmlNoEmpty});
    return doc.GetXml();
}

// Catches EFiscalXmlException alone; another exception type passes through and fails the test. The
// marker returned when nothing is thrown differs from the expected messages, so a missing
// exception shows up as a failed comparison.
template <class F>
std::string MensagemDe(F&& f) {
    try {
        f();
    } catch (const EFiscalXmlException& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace

TEST(XmlDocument, ParsesAndFindsByNameWithOrWithoutPrefix) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml(std::string("<NFe xmlns=\"") + kNFeNs +
                    "\"><infNFe Id=\"NFe123\" versao=\"4.00\"><ide><cUF>35</cUF>"
                    "</ide><!--c--><det nItem=\"1\"/><det nItem=\"2\"/></infNFe>"
                    "<ds:Signature xmlns:ds=\"" +
                    kDSig + "\"><ds:SignedInfo/></ds:Signature></NFe>");
    TFiscalXmlNode* root = doc.Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), "NFe");
    EXPECT_EQ(root->Namespaces().Count(), 1);
    EXPECT_EQ(root->Namespaces().Items(0)->Content(), kNFeNs);
    // A default namespace declaration has no prefix, which is reported as an empty string.
    EXPECT_EQ(root->Namespaces().Items(0)->Prefixo(), "");

    TFiscalXmlNode* inf = root->Childrens().Find("infNFe");
    ASSERT_NE(inf, nullptr);
    EXPECT_EQ(inf->Childrens().Count(), 4);  // ide, the comment, two det
    EXPECT_EQ(inf->Childrens().Items(1)->NodeType(), ntComment);
    EXPECT_EQ(inf->Childrens().FindAll("det").size(), 2u);
    // A name with no match gives an empty list, whereas Find gives a null pointer.
    EXPECT_EQ(inf->Childrens().FindAll("nada").size(), 0u);
    EXPECT_EQ(inf->Childrens().Find("ide")->Childrens().Find("cUF")->AsInteger(), 35);

    // Attribute names are case-sensitive.
    ASSERT_NE(inf->Attributes().Items("Id"), nullptr);
    EXPECT_EQ(inf->Attributes().Items("Id")->Content(), "NFe123");
    EXPECT_EQ(inf->Attributes().Items("ID"), nullptr);

    // A parsed element with a declared prefix has the local name only.
    TFiscalXmlNode* sig = root->Childrens().Find("Signature");
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(sig->Name(), "Signature");
    // The prefix is kept on the namespace declaration, which is why Name can return the local part
    // alone.
    EXPECT_EQ(sig->Namespaces().Items(0)->Prefixo(), "ds");

    // A created element with a qualified name keeps it whole: only FindAnyNs finds it.
    root->AddChild("ds:Extra");
    EXPECT_EQ(root->Childrens().Find("Extra"), nullptr);
    ASSERT_NE(root->Childrens().FindAnyNs("Extra"), nullptr);
    EXPECT_EQ(root->Childrens().FindAnyNs("Extra")->Name(), "ds:Extra");
    EXPECT_EQ(root->Childrens().FindAnyNs("Extra")->LocalName(), "Extra");
    // Find compares the stored name whole, so "ds:Extra" matches here while "Extra" did not;
    // LocalName cuts the prefix off that stored name.
    EXPECT_EQ(root->Childrens().Find("ds:Extra")->LocalName(), "Extra");
    EXPECT_EQ(inf->LocalName(), "infNFe");
    EXPECT_EQ(root->Childrens().FindAllAnyNs("Signature").size(), 1u);
}

TEST(XmlDocument, ContentConcatenatesAppendsAndTakesCData) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<a>x<b>y<c>z</c></b><![CDATA[<w>]]>&amp;</a>");
    // Content walks the subtree in document order: "x", then "yz" from b and the c nested in it,
    // then the raw CDATA "<w>", then the decoded "&".
    EXPECT_EQ(doc.Root()->Content(), "xyz<w>&");
    EXPECT_EQ(doc.Root()->Childrens().Items(2)->NodeType(), ntCData);

    TFiscalXmlDocument novo("r");
    TFiscalXmlNode* e = novo.Root()->AddChild("e");
    e->SetContent("um");
    // SetContent appends instead of replacing, so "um" followed by " & dois" reads "um & dois".
    e->SetContent(" & dois");
    EXPECT_EQ(e->Content(), "um & dois");
    EXPECT_EQ(e->Childrens().Count(), 1);  // the two texts are one node, wrapped once
    EXPECT_EQ(e->Childrens().Items(0)->NodeType(), ntText);

    TFiscalXmlNode* q = novo.Root()->AddChild("qr");
    // When the string holds a CDATA section, only the section's inside is stored, as a CDATA node.
    // The text around it, here "antes" and "depois", is dropped.
    q->SetContent("antes<![CDATA[https://x?a=1&b=<2>]]>depois");
    ASSERT_EQ(q->Childrens().Count(), 1);
    EXPECT_EQ(q->Childrens().Items(0)->NodeType(), ntCData);
    EXPECT_EQ(q->Content(), "https://x?a=1&b=<2>");
    // The same character is written in two ways: & in a text node is escaped as &amp;, while in
    // CDATA it goes out untouched.
    EXPECT_EQ(Serializar(novo), "<r><e>um &amp; dois</e><qr><![CDATA[https://x?a=1&b=<2>]]></qr></r>\n");

    // Adding to a parsed text child keeps one wrapper per node.
    TFiscalXmlDocument p;
    p.LoadFromXml("<a>x</a>");
    p.Root()->SetContent("y");
    EXPECT_EQ(p.Root()->Childrens().Count(), 1);
    EXPECT_EQ(p.Root()->Content(), "xy");

    // A text node appended after text is merged by libxml2: the existing wrapper stays the only one.
    auto texto = std::make_unique<TFiscalXmlNode>(&p, xmlNewDocText(p.XmlDocInternal(), BAD_CAST "z"));
    // The wrapper handed in is moved away and its text joins the existing node, so a caller must
    // go on with the returned pointer, which may belong to an older wrapper.
    TFiscalXmlNode* mesclado = p.Root()->AppendChild(std::move(texto));
    EXPECT_EQ(mesclado, p.Root()->Childrens().Items(0));
    EXPECT_EQ(p.Root()->Childrens().Count(), 1);
    EXPECT_EQ(p.Root()->Content(), "xyz");
}

TEST(XmlDocument, SerialisesWithTheChosenOptions) {
    TFiscalXmlDocument doc("NFe");
    // The options form a bit set: 33 is 32 (xmlAsXml) plus 1 (xmlFormat), which gives the
    // declaration and the two-space indentation seen below.
    EXPECT_EQ(doc.GetSaveOptions(), 33);
    doc.Root()->AddChild("a");
    EXPECT_EQ(doc.GetXml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe>\n  <a/>\n</NFe>\n");

    doc.SetSaveOptions({xmlNoDecl, xmlNoEmpty});
    // Setting options replaces the earlier set: 2 (xmlNoDecl) plus 4 (xmlNoEmpty) is 6, with
    // nothing left of 33, so the indentation goes too.
    EXPECT_EQ(doc.GetSaveOptions(), 6);
    EXPECT_EQ(doc.GetXml(), "<NFe><a></a></NFe>\n");

    TSaveOptions todos{xmlNone,  xmlFormat, xmlNoDecl, xmlNoEmpty, xmlNoXHtml,
                       xmlXHtml, xmlAsXml,  xmlAsHtml, xmlWsNonSig};
    // The eight real options are the single bits 1 to 128, which add up to 255; xmlNone adds
    // nothing.
    EXPECT_EQ(todos.Value(), 255);
    EXPECT_TRUE(todos.Contains(xmlWsNonSig));
    EXPECT_FALSE(TSaveOptions{}.Contains(xmlFormat));

    TFiscalXmlDocument comNs("NFe", kNFeNs);
    comNs.Root()->AddChild("infNFe")->SetAttribute("Id", "NFe1");
    EXPECT_EQ(Serializar(comNs), std::string("<NFe xmlns=\"") + kNFeNs + "\"><infNFe Id=\"NFe1\"></infNFe></NFe>\n");
    // The document still has xmlNoEmpty set by Serializar, yet OuterXml writes the short empty
    // tag, so it does not follow the document's save options. Nor does it repeat the namespace
    // declared on the root, so the fragment alone does not show that namespace.
    EXPECT_EQ(comNs.Root()->Childrens().Items(0)->OuterXml(), "<infNFe Id=\"NFe1\"/>");
    EXPECT_EQ(comNs.Root()->InnerXml(), "<infNFe Id=\"NFe1\"/>");
}

TEST(XmlDocument, ParseFailureRaisesLibxml2MessageAndKeepsTheOldTree) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<a><b>1</b></a>");
    TFiscalXmlNode* antes = doc.Root();
    std::string msg = MensagemDe([&] { doc.LoadFromXml("<a><b></a>"); });
    EXPECT_NE(msg.find("line 1"), std::string::npos) << msg;  // libxml2's own words
    // Comparing pointers proves more than equal content: the failed load left the very same root
    // wrapper in place, so pointers taken before it still work.
    EXPECT_EQ(doc.Root(), antes);
    EXPECT_EQ(doc.Root()->Childrens().Find("b")->Content(), "1");

    EXPECT_EQ(MensagemDe([&] { doc.LoadFromXml(""); }), "Document is empty");
    // Blank input must fail too, but its wording is left open here, unlike the fixed message for
    // an empty string.
    EXPECT_NE(MensagemDe([&] { doc.LoadFromXml("   "); }), "<no exception>");
    EXPECT_EQ(doc.Root(), antes);

    // A second load replaces the whole tree (the sanitizer build checks that nothing leaks).
    doc.LoadFromXml("<z/>");
    EXPECT_EQ(doc.Root()->Name(), "z");
}

TEST(XmlDocument, ReportsItsErrorsWithTheirMessages) {
    TFiscalXmlDocument doc("r");
    TFiscalXmlNode* r = doc.Root();
    // The constructor throws, so no destructor runs for n and the node it was given stays with the
    // document.
    EXPECT_EQ(MensagemDe([&] { TFiscalXmlNode n(nullptr, r->XmlNode()); }), "XmlDocument não pode ser nulo.");
    EXPECT_EQ(MensagemDe([&] { TFiscalXmlNode n(&doc, nullptr); }), "XmlNode não pode ser nulo.");
    EXPECT_EQ(MensagemDe([&] { r->SetName(""); }), "O nome do nó não pode ser vazio.");
    // A namespace made only of spaces is refused just like an empty one.
    EXPECT_EQ(MensagemDe([&] { r->SetNamespace("  "); }), "Erro Namespace não pode ser vazio ou nulo");
    r->SetNamespace("urn:a", "p");
    // libxml2 does not let one element declare the same prefix twice, so binding p to a second URI
    // is an error and not a silent change.
    EXPECT_EQ(MensagemDe([&] { r->SetNamespace("urn:b", "p"); }), "Erro ao adicionar namespace");
    TFiscalXmlAttribute* a = r->SetAttribute("x", "1");
    EXPECT_EQ(MensagemDe([&] { a->SetName(""); }), "O nome do atributo não pode ser vazio.");

    TFiscalXmlDocument outro("o");
    TFiscalXmlNode* estranho = outro.Root()->AddChild("e");
    // Membership goes by the list's own items: a valid node of another document is refused just as
    // a null pointer is.
    EXPECT_EQ(MensagemDe([&] { r->Childrens().Remove(estranho); }), "Item não se encontra na lista.");
    EXPECT_EQ(MensagemDe([&] { r->Attributes().Remove(nullptr); }), "Item não se encontra na lista.");
    EXPECT_EQ(MensagemDe([&] { r->Namespaces().Remove(nullptr); }), "Item não se encontra na lista.");
    // An index outside the list throws, while looking up an attribute by an unknown name returns
    // null.
    EXPECT_THROW(r->Childrens().Items(5), std::out_of_range);
}

TEST(XmlDocument, EditsNamesAttributesAndNamespacesInPlace) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<p:r xmlns:p=\"urn:p\" a=\"1\" b=\"2\"><p:c p:k=\"v\">t</p:c><d/></p:r>");
    TFiscalXmlNode* r = doc.Root();

    // Renaming an attribute keeps its value; setting an existing one keeps its wrapper.
    TFiscalXmlAttribute* a = r->Attributes().Items("a");
    a->SetName("novo");
    EXPECT_EQ(a->Content(), "1");
    // The same wrapper comes back because the attribute already exists, so pointers held to it
    // stay usable after its value changes.
    EXPECT_EQ(r->SetAttribute("b", "3"), r->Attributes().Items("b"));
    EXPECT_EQ(r->Attributes().Count(), 2);
    a->SetContent("9");
    // Renaming onto an existing name leaves one attribute of that name, with the renamed one's value.
    r->Attributes().Items("b")->SetName("novo");
    // Before the rename there were novo="9" and b="3"; afterwards only novo="3" is left, as the
    // serialised text below shows.
    EXPECT_EQ(r->Attributes().Count(), 1);

    // Changing a declaration's prefix moves every node that used it.
    r->Namespaces().Items(0)->SetPrefixo("q");
    r->Childrens().Find("d")->SetName("e");
    // In libxml2, elements and attributes refer to a namespace record instead of storing the
    // prefix themselves. Changing p to q on the declaration therefore shows on r, on c and on the
    // attribute k together.
    EXPECT_EQ(Serializar(doc), "<q:r xmlns:q=\"urn:p\" novo=\"3\"><q:c q:k=\"v\">t</q:c><e></e></q:r>\n");
    r->Namespaces().Items(0)->SetContent("urn:z");
    EXPECT_EQ(r->Namespaces().Items(0)->Content(), "urn:z");

    // Removing the declaration leaves its nodes without namespace (never dangling).
    r->Namespaces().Remove(r->Namespaces().Items(0));
    EXPECT_EQ(r->Namespaces().Count(), 0);
    EXPECT_EQ(Serializar(doc), "<r novo=\"3\"><c k=\"v\">t</c><e></e></r>\n");

    r->Attributes().Remove(r->Attributes().Items(0));
    r->Childrens().Remove(r->Childrens().Find("c"));
    TFiscalXmlNamespace* ns = r->Namespaces().Add("urn:n", "n");
    EXPECT_EQ(ns->Prefixo(), "n");
    // Adding a declaration through the list also puts r itself in that namespace, hence n:r. The
    // existing child e is left without one.
    EXPECT_EQ(Serializar(doc), "<n:r xmlns:n=\"urn:n\"><e></e></n:r>\n");
}

TEST(XmlDocument, EnumeratorsWalkAndStartOver) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<r a=\"1\" b=\"2\"><x/><y/></r>");
    TFiscalXmlNode* r = doc.Root();
    TFiscalXmlNode* c = nullptr;
    std::string nomes;
    while (r->GetNextChild(c)) nomes += c->Name();
    EXPECT_EQ(nomes, "xy");
    // On reaching the end, the call returns false and sets the pointer to null, so the loop
    // variable is ready for a new walk.
    EXPECT_EQ(c, nullptr);
    ASSERT_TRUE(r->GetNextChild(c));  // starts over
    EXPECT_EQ(c->Name(), "x");

    TFiscalXmlAttribute* a = nullptr;
    int n = 0;
    while (r->GetNextAttribute(a)) ++n;
    EXPECT_EQ(n, 2);
    TFiscalXmlNamespace* ns = nullptr;
    EXPECT_FALSE(r->GetNextNamespace(ns));

    std::string viaRange;
    for (TFiscalXmlNode* f : r->Childrens()) viaRange += f->Name();
    EXPECT_EQ(viaRange, "xy");
    auto e = r->Attributes().GetEnumerator();
    // An enumerator starts before the first item, so MoveNext has to succeed before Current is
    // read.
    ASSERT_TRUE(e->MoveNext());
    EXPECT_EQ(e->Current()->Name(), "a");
}

TEST(XmlDocument, MovesNodesBetweenDocumentsAndImportsFragments) {
    TFiscalXmlDocument destino("nfeProc");
    {
        TFiscalXmlDocument origem;
        origem.LoadFromXml("<NFe><infNFe Id=\"NFe1\"><x>1</x></infNFe></NFe>");
        auto solto = origem.CreateElement("protNFe", "urn:p");
        solto->AddChild("infProt")->SetContent("ok");
        // The element came from another document, so the returned wrapper, tied to destino, is the
        // one to use; solto has been moved from and is empty.
        TFiscalXmlNode* colado = destino.Root()->AppendChild(std::move(solto));
        ASSERT_NE(colado, nullptr);
        EXPECT_EQ(colado->Document(), &destino);
    }  // the source document is gone; the copy lives on in the destination
    // Read after origem has been destroyed, so names and text must not still point into memory
    // owned by that document.
    EXPECT_EQ(destino.Root()->Childrens().Find("protNFe")->Content(), "ok");

    // A fragment needs no single root: this one adds an element, a text node and another element,
    // in that order.
    destino.Root()->ImportXml("<a>1</a>texto<b c=\"2\"><d/></b>");
    EXPECT_EQ(destino.Root()->Childrens().Count(), 3);
    EXPECT_EQ(destino.Root()->Childrens().Items(2)->Name(), "b");
    EXPECT_EQ(destino.Root()->Childrens().Items(2)->Childrens().Count(), 1);
    EXPECT_THROW(destino.Root()->ImportXml("<a>"), EFiscalXmlException);
    // A fragment that fails to parse adds nothing, so the count is still 3 and the caller has no
    // partial import to undo.
    EXPECT_EQ(destino.Root()->Childrens().Count(), 3);

    // A new root releases the old tree.
    auto raiz = destino.CreateElement("outro");
    destino.SetRootElement(std::move(raiz));
    EXPECT_EQ(Serializar(destino), "<outro></outro>\n");
    destino.Clear();
    EXPECT_EQ(destino.Root(), nullptr);

    // An element never attached is freed by its wrapper.
    auto avulso = destino.CreateElement("avulso");
    avulso->SetAttribute("a", "1");
    avulso->AddChild("f");
    // Nodes can be created even though the document has no root after Clear. Both loose wrappers
    // are declared after destino, so C++ destroys them before the document they refer to.
    auto cdata = destino.CreateCDATA("c");
    EXPECT_EQ(cdata->NodeType(), ntCData);
}

TEST(XmlDocument, ReadsTextInTheDeclaredEncodingAsUtf8) {
    TFiscalXmlDocument doc;
    // The bytes are Latin-1: E9, E7 and E3 become the UTF-8 pairs C3 A9, C3 A7 and C3 A3. A hex
    // escape takes in every hex digit that follows, so "\xE3o" works only because o is not one.
    doc.LoadFromXml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\">a\xE7\xE3o</a>");
    EXPECT_EQ(doc.Root()->Content(), "a\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(doc.Root()->Attributes().Items("b")->Content(), "\xC3\xA9");
    // Saved as UTF-8, whatever the source said.
    EXPECT_EQ(doc.GetXml(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a b=\"\xC3\xA9\">a\xC3\xA7\xC3\xA3o</a>\n");

    // Without a declaration the input is taken as UTF-8, the XML default, so these bytes pass
    // through unchanged.
    doc.LoadFromXml("<a>Jo\xC3\xA3o</a>");
    EXPECT_EQ(doc.Root()->Content(), "Jo\xC3\xA3o");
    doc.Root()->SetContent(" S\xC3\xA1");
    doc.SetSaveOptions({xmlNoDecl});
    EXPECT_EQ(doc.GetXml(), "<a>Jo\xC3\xA3o S\xC3\xA1</a>\n");
}

TEST(XmlDocument, NumberAndDateAccessors) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<r><i> 42 </i><d>3.25</d><t>2023-05-10T10:20:30-03:00</t><x>abc</x></r>");
    auto* r = doc.Root();
    // The spaces around 42 are ignored in the conversion.
    EXPECT_EQ(r->Childrens().Find("i")->AsInteger(), 42);
    EXPECT_DOUBLE_EQ(r->Childrens().Find("d")->AsDouble(), 3.25);
    // The text is in ISO form with a time, although the mask gives only a date with slashes. The
    // -03:00 offset is not applied: the result keeps 10:20:30 as written.
    EXPECT_EQ(r->Childrens().Find("t")->AsDateTime("yyyy/mm/dd"), EncodeDateTime(2023, 5, 10, 10, 20, 30));
    EXPECT_THROW(r->Childrens().Find("x")->AsInteger(), EConvertError);
    EXPECT_THROW(r->Childrens().Find("x")->AsDouble(), EConvertError);
    EXPECT_THROW(r->Childrens().Find("x")->AsDate("yyyy/mm/dd"), EConvertError);
}

TEST(XmlDocument, FilesAndStreamsRoundTrip) {
    const auto dir = std::filesystem::temp_directory_path() / "selonota_xml_doc_test";
    std::filesystem::create_directories(dir);
    const std::string arq = (dir / "doc.xml").string();

    TFiscalXmlDocument doc("r");
    doc.Root()->AddChild("a")->SetContent("1");
    doc.SaveToFile(arq);
    // If the second save appended instead, the file would hold two root elements and the load
    // below would fail.
    doc.SaveToFile(arq);  // replaces the file whole
    TFiscalXmlDocument lido;
    lido.LoadFromFile(arq);
    EXPECT_EQ(lido.Root()->Childrens().Find("a")->Content(), "1");
    EXPECT_EQ(lido.GetXml(), doc.GetXml());

    std::stringstream s;
    doc.SaveToStream(s);
    TFiscalXmlDocument doStream;
    doStream.LoadFromStream(s);
    EXPECT_EQ(doStream.Root()->Name(), "r");

    EXPECT_THROW(lido.LoadFromFile((dir / "nao-existe.xml").string()), EFiscalXmlException);
    // A file that cannot be read leaves the earlier tree in place, as a parse failure does.
    EXPECT_EQ(lido.Root()->Name(), "r");
    // Saving does not create missing folders; it raises the library's own exception.
    EXPECT_THROW(doc.SaveToFile((dir / "sem/pasta/x.xml").string()), EFiscalXmlException);
    std::filesystem::remove_all(dir);
}

TEST(SafeParsing, RefusesEveryDoctypeWithoutReadingIt) {
    struct Caso {
        std::string xml;
        const char* msg;
    };
    // The expected message depends on the DOCTYPE itself. SYSTEM or PUBLIC right after the name
    // gives the external-entity message; a bare DOCTYPE or one with a bracketed part gives the
    // general one, even when an external entity is declared inside the brackets.
    const Caso casos[] = {
        {"<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>", kMsgXmlEntidadeExterna},
        {"<!DOCTYPE r PUBLIC \"-//X//Y\" \"http://127.0.0.1:9/x.dtd\"><r/>", kMsgXmlEntidadeExterna},
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", kMsgXmlDoctype},
        {"<!DOCTYPE r [<!ENTITY x PUBLIC \"-//X//Y\" \"file:///etc/passwd\">]><r>&x;</r>", kMsgXmlDoctype},
        {"<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r/>", kMsgXmlDoctype},
        {"<!DOCTYPE r [<!ENTITY u SYSTEM \"file:///etc/passwd\" NDATA gif>]><r/>", kMsgXmlDoctype},
        {"<!DOCTYPE r [<!ENTITY nome \"interno\">]><r>&nome;</r>", kMsgXmlDoctype},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE r><r/>", kMsgXmlDoctype},
        {"<!DOCTYPE r []><r/>", kMsgXmlDoctype},
    };
    for (const auto& c : casos) {
        TFiscalXmlDocument doc("anterior");
        std::string msg = MensagemDe([&] { doc.LoadFromXml(c.xml); });
        EXPECT_EQ(msg, c.msg) << c.xml;
        // "root:" would appear if the contents of /etc/passwd had reached the message; the check
        // further down does the same for the saved tree.
        EXPECT_EQ(msg.find("root:"), std::string::npos);
        EXPECT_EQ(doc.Root()->Name(), "anterior");
        EXPECT_EQ(doc.GetXml().find("root:"), std::string::npos);

        xmlDocPtr direto = nullptr;
        // Flags that ask for entity substitution and DTD loading do not lift the refusal. Because
        // the call throws, the assignment never happens and direto stays null.
        EXPECT_THROW(direto = ParseXmlSeguro(c.xml, XML_PARSE_NOENT | XML_PARSE_DTDLOAD), EFiscalXmlException);
        EXPECT_EQ(direto, nullptr);
        TErroParseXml erro;
        // This overload reports through erro and returns null instead of throwing; recusado marks
        // the DOCTYPE refusal, and mensagem carries the same text as the exception.
        EXPECT_EQ(ParseXmlSeguro(c.xml, 0, true, erro), nullptr);
        EXPECT_TRUE(erro.recusado);
        EXPECT_EQ(erro.mensagem, c.msg);
        TFiscalXmlDocument dest("d");
        EXPECT_THROW(dest.Root()->ImportXml(c.xml), EFiscalXmlException);
    }
    // The word in text or a comment is no declaration.
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<r><!-- <!DOCTYPE x> -->&lt;!DOCTYPE r&gt;</r>");
    // The escaped markup is decoded into plain text, and the comment adds nothing to Content.
    EXPECT_EQ(doc.Root()->Content(), "<!DOCTYPE r>");
}

TEST(SafeParsing, HoldsEvenWhenProcessWideDefaultsAskForEntitiesAndDtds) {
    // The signature code turns these process-wide switches on; the safe parser must not follow them.
    int antesSubst = xmlSubstituteEntitiesDefault(1);
    // Both old values are kept because the switches are global to the process and would otherwise
    // change how later tests parse.
    int antesDtd = xmlLoadExtDtdDefaultValue;
    xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
    TFiscalXmlDocument doc;
    EXPECT_EQ(MensagemDe([&] { doc.LoadFromXml("<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>"); }),
              kMsgXmlEntidadeExterna);
    EXPECT_EQ(MensagemDe([&] { doc.LoadFromXml("<!DOCTYPE r [<!ENTITY nome \"interno\">]><r>&nome;</r>"); }),
              kMsgXmlDoctype);
    doc.LoadFromXml("<r>a&amp;b</r>");
    EXPECT_EQ(doc.Root()->Content(), "a&b");
    // The checks above are EXPECT and not ASSERT, since a failed ASSERT would leave the function
    // before these two lines put the defaults back.
    xmlSubstituteEntitiesDefault(antesSubst);
    xmlLoadExtDtdDefaultValue = antesDtd;
}

// Entity bombs never start: the declaration is refused before any entity is stored or expanded.
TEST(SafeParsing, EntityBombsAreRefusedAtTheDoctype) {
    std::string risos = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    risos += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
    // Each level repeats the one before it ten times: lol2 is ten lol1, or 100 copies of "lol", so
    // lol9 would reach 1,000,000,000 copies, about 3 GB.
    for (int i = 2; i <= 9; ++i) {
        std::string e = "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) e += "&lol" + std::to_string(i - 1) + ";";
        risos += e + "\">";
    }
    risos += "]><lolz>&lol9;</lolz>";

    // One 100 KB entity used 20,000 times: few bytes of text, gigabytes once expanded.
    std::string grande = "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY a \"" + std::string(100 * 1024, 'x') +
                         "\">]><NFe><infNFe><infAdic><infCpl>";
    for (int i = 0; i < 20000; ++i) grande += "&a;";
    grande += "</infCpl></infAdic></infNFe></NFe>";
    // The entity takes 102,400 bytes and the 20,000 references 3 bytes each, so the text exceeds
    // 162,400 bytes. Expanded, it would be about 2 GB. The check guards against building a smaller
    // input by mistake.
    ASSERT_GT(grande.size(), 160000u);

    for (const std::string* xml : {&risos, &grande}) {
        TFiscalXmlDocument doc("anterior");
        EXPECT_EQ(MensagemDe([&] { doc.LoadFromXml(*xml); }), kMsgXmlDoctype);
        EXPECT_EQ(doc.Root()->Name(), "anterior");
        TErroParseXml erro;
        EXPECT_EQ(ParseXmlSeguro(*xml, 0, true, erro), nullptr);  // the signature's parse, entities substituted
        EXPECT_EQ(erro.mensagem, kMsgXmlDoctype);
    }
}

TEST(LibXml2Binding, InitialisesOnceAndReportsTheMark) {
    InitLibXml2Interface();
    EXPECT_TRUE(LibXml2InterfaceInicializada());
    // A second call must be harmless, so callers need not check the mark first.
    InitLibXml2Interface();
    EXPECT_TRUE(LibXml2InterfaceInicializada());
}

// Child wrappers are made when a child list is first used; text added before or after that, merged or
// not, short (kept inside the node) or long, leaves the list and libxml2's children in line.
TEST(XmlDocument, ChildListsStayInLineWithTextAddedBeforeAndAfterFirstUse) {
    TFiscalXmlDocument doc("a");
    TFiscalXmlNode* b = doc.Root()->AddChild("b");
    b->SetContent("curto");                       // fresh element, list never used
    b->SetContent(" e mais um bocado de texto");  // merged by libxml2 into the same text node
    ASSERT_EQ(b->Childrens().Count(), 1);
    EXPECT_EQ(b->Childrens().Items(0)->NodeType(), ntText);
    EXPECT_EQ(b->Content(), "curto e mais um bocado de texto");
    b->SetContent("!");  // list in use: the wrapper stays the one merged into
    ASSERT_EQ(b->Childrens().Count(), 1);
    EXPECT_EQ(b->Childrens().Items(0)->Content(), "curto e mais um bocado de texto!");

    TFiscalXmlNode* c = doc.Root()->AddChild("c");
    (void)c->Childrens();  // list in use while still empty
    c->SetContent("x");
    c->AddChild("d")->SetContent(std::string(40, 'y'));
    c->SetContent("z");
    // The element d stands between "x" and "z", so the two texts are not neighbours and cannot
    // merge: the list holds text, element, text.
    ASSERT_EQ(c->Childrens().Count(), 3);
    EXPECT_EQ(c->Childrens().Items(2)->Content(), "z");

    // A node copied into another document takes its texts along, short ones included.
    TFiscalXmlDocument outro("r");
    // The temporary from CreateElement is moved into AppendChild, so the text has to be set on the
    // returned wrapper.
    outro.Root()->AppendChild(doc.CreateElement("e"))->SetContent("pq");
    TFiscalXmlNode* copia =
        outro.Root()->AppendChild(std::make_unique<TFiscalXmlNode>(&doc, xmlCopyNode(b->XmlNode(), 1)));
    ASSERT_NE(copia, nullptr);
    EXPECT_EQ(copia->Content(), "curto e mais um bocado de texto!");
    // xmlCopyNode made a separate deep copy, so b is still in its own document with its text
    // intact.
    EXPECT_EQ(Serializar(doc),
              "<a><b>curto e mais um bocado de texto!</b><c>x<d>" + std::string(40, 'y') + "</d>z</c></a>\n");
    EXPECT_EQ(Serializar(outro), "<r><e>pq</e><b>curto e mais um bocado de texto!</b></r>\n");

    // Removing a child whose own children were never wrapped frees its whole subtree.
    doc.LoadFromXml("<a><b><c>1</c><d>2</d></b><e>3</e></a>");
    // The load above replaced the tree that b and c pointed into, so the child is fetched again
    // from the new root.
    doc.Root()->Childrens().Remove(doc.Root()->Childrens().Items(0));
    EXPECT_EQ(Serializar(doc), "<a><e>3</e></a>\n");
}
