// The safe parse's limits: each hostile shape is refused with the message naming its limit (before
// libxml2's duplicate-attribute check, pair by pair, gets to it), shapes at the limit and every sample
// still parse, and the count of attributes read from the text never falls below the parser's.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlDocument.h"

using namespace selonota;

namespace {

std::string Atributos(std::size_t n, const char* nome = "a") {
    std::string r;
    for (std::size_t i = 0; i < n; ++i) r += std::string(" ") + nome + std::to_string(i) + "=\"\"";
    return r;
}

std::string Repetir(const std::string& s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

std::string Utf16LE(const std::string& ascii) {
    std::string r = "\xFF\xFE";
    for (char c : ascii) (r += c) += '\0';
    return r;
}

// The parse's verdict: "" when it parses, otherwise its message; `limite` says whether a limit refused it.
std::string Parse(const std::string& xml, bool* limite = nullptr) {
    TErroParseXml erro;
    xmlDocPtr doc = ParseXmlSeguro(xml, 0, false, erro);
    if (doc) xmlFreeDoc(doc);
    if (limite) *limite = erro.limite;
    return doc ? std::string() : erro.mensagem;
}

const std::string kAtributos = "XML recusado: um elemento tem mais de 64 atributos (limite de 64 por elemento).";
const std::string kNiveis = "XML recusado: elementos aninhados em mais de 64 níveis (limite de 64).";
const std::string kNos =
    "XML recusado: o documento tem mais de 500000 nós (elementos, atributos, textos e comentários; limite de 500000).";
const std::string kNamespaces =
    "XML recusado: mais de 64 declarações de namespace em vigor num elemento (limite de 64).";
const std::string kTamanho = "XML recusado: o documento tem mais de 16 MB (limite de 16 MB).";

}  // namespace

TEST(XmlLimites, HostileShapesAreRefusedNamingTheirLimit) {
    std::string aninhadoNs;
    for (int i = 0; i < 33; ++i)
        aninhadoNs += "<p" + std::to_string(i) + " xmlns:a" + std::to_string(i) + "=\"urn:a\" xmlns:b" +
                      std::to_string(i) + "=\"urn:b\">";
    struct Caso {
        const char* nome;
        std::string xml;
        const std::string& msg;
    } casos[] = {
        // The audit's file: 200,000 attributes on one element (minutes of libxml2's pair check before).
        {"200 mil atributos", "<r" + Atributos(200000) + "/>", kAtributos},
        {"65 atributos", "<r><x" + Atributos(65) + "/></r>", kAtributos},
        {"65 xmlns", "<r" + Atributos(65, "xmlns:p") + "/>", kAtributos},
        {"atributos depois de um comentário que o leitor abandona", "<r><!-- \x01 <x" + Atributos(65) + "/> --></r>",
         kAtributos},
        {"atributos depois de um valor sem aspas de fecho", "<r a=\"x <x" + Atributos(65) + "/></r>", kAtributos},
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r" + Atributos(65) + ">\xE7</r>", kAtributos},
        {"UTF-16", Utf16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r" + Atributos(200000) + "/>"), kAtributos},
        {"65 níveis", Repetir("<x>", 65) + Repetir("</x>", 65), kNiveis},
        {"100 mil níveis", Repetir("<x>", 100000) + Repetir("</x>", 100000), kNiveis},
        {"500 mil elementos", "<r>" + Repetir("<x/>", 500000) + "</r>", kNos},
        {"250 mil elementos e textos", "<r>" + Repetir("<x/> ", 250000) + "</r>", kNos},
        {"170 mil atributos, dois nós cada", "<r>" + Repetir("<x a=\"\"/>", 170000) + "</r>", kNos},
        {"500 mil comentários", "<r>" + Repetir("<!---->", 500000) + "</r>", kNos},
        {"66 namespaces em vigor", aninhadoNs, kNamespaces},
        {"mais de 16 MB", "<r>" + std::string(kXmlLimiteBytes, 'a') + "</r>", kTamanho},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        bool limite = false;
        EXPECT_EQ(Parse(c.xml, &limite), c.msg);
        EXPECT_TRUE(limite);
        // The throwing form and the document model say the same.
        try {
            TFiscalXmlDocument doc;
            doc.LoadFromXml(c.xml);
            ADD_FAILURE() << "aceito";
        } catch (const EFiscalXmlException& e) {
            EXPECT_EQ(e.what(), c.msg);
        }
    }
}

TEST(XmlLimites, ShapesAtTheLimitAndEverySampleStillParse) {
    std::string aninhadoNs;  // 64 namespaces in scope: 32 levels of two
    for (int i = 0; i < 32; ++i)
        aninhadoNs += "<p" + std::to_string(i) + " xmlns:a" + std::to_string(i) + "=\"urn:a\" xmlns:b" +
                      std::to_string(i) + "=\"urn:b\">";
    for (int i = 31; i >= 0; --i) aninhadoNs += "</p" + std::to_string(i) + ">";
    const std::string casos[] = {
        "<r" + Atributos(64) + "/>",
        "<r" + Atributos(32, "xmlns:p") + Atributos(32) + "/>",
        Repetir("<x>", 64) + Repetir("</x>", 64),
        "<r>" + Repetir("<x/>", 499999) + "</r>",
        aninhadoNs,
        "<r>" + std::string(kXmlLimiteBytes - 7, 'a') + "</r>",
        // '=' inside values, comments and CDATA are no attributes.
        "<r a=\"" + std::string(500, '=') + "\" b='>=\"='><!--" + std::string(500, '=') + "--><![CDATA[" +
            std::string(500, '=') + "]]>" + std::string(500, '=') + "</r>",
    };
    for (const std::string& xml : casos) EXPECT_EQ(Parse(xml), "") << xml.substr(0, 120);

    const std::filesystem::path amostras = std::string(SELONOTA_TEST_DATA_DIR) + "/samples";
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(amostras)) {
        if (e.path().extension() != ".xml") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(Parse(xml), "") << e.path();
        ++n;
    }
    EXPECT_GE(n, 30);
}

// What the text count must never do is count fewer '=' than the parser takes for one tag's attributes;
// it counts more where a '<' in a comment, CDATA or PI might start a tag for the parser.
TEST(XmlLimites, TheTextCountNeverMissesATagTheParserReads) {
    struct Caso {
        std::string texto;
        std::size_t esperado;
    } casos[] = {
        {"<r a='1' b=\"2\" c = \"3\"/>", 3},
        {"<r a=\"x=y>z\" b='\"=\"'/>", 2},                      // '=' and '>' inside quotes
        {"<r/><!-- " + std::string(100, '=') + " -->", 0},      // text of a comment
        {"<r/><![CDATA[" + std::string(100, '=') + "]]>", 0},   // and of CDATA
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", 0},  // the declaration and PIs
        {"<r>a=b=c=d</r>", 0},                                  // text after the tag's '>'
        {"<r/><!-- <x a='' b='' c=''/> -->", 3},                // a tag in a comment is counted
        {"<r a=\"<x a='' b='' c=''/>\"/>", 3},                  // a '<' in a value starts one
        // What the fuzzer found: a PI the parser reads up to "?>", holding what looks like a comment's
        // start; the tag after it is the parser's.
        {"<?xm\xBC><!--ion=\"1.0\" encoding=\"utf-7\"?>\n<r a=\"\" xmlns=\"\x07\"/> -->", 2},
    };
    for (const Caso& c : casos) EXPECT_EQ(MaisAtributosPorTag(c.texto, 1000), c.esperado) << c.texto;
    // It stops once past the limit.
    EXPECT_EQ(MaisAtributosPorTag("<r" + Atributos(10) + "/><x" + Atributos(500) + "/>", 5), 10u);
}

TEST(XmlLimites, FilesPastTheLimitAreNotReadWhole) {
    const std::filesystem::path pasta = std::filesystem::temp_directory_path() / "selonota-limites-arquivo";
    std::filesystem::create_directories(pasta);
    const std::string grande = (pasta / "grande.xml").string();
    {
        std::ofstream f(grande, std::ios::binary);
        f << "<r>" << std::string(kXmlLimiteBytes, 'a') << "</r>";
    }
    std::string dados = "antes";
    EXPECT_EQ(LerArquivoInteiro(grande, dados, kXmlLimiteBytes), EFBIG);
    EXPECT_TRUE(dados.empty());
    EXPECT_EQ(LerArquivoInteiro("/dev/zero", dados, 1024 * 1024), EFBIG);  // a file that never ends
    EXPECT_EQ(LerArquivoInteiro((pasta / "nao-existe.xml").string(), dados, kXmlLimiteBytes), ENOENT);
    EXPECT_EQ(LerArquivoInteiro(grande, dados, kXmlLimiteBytes + 7), 0);
    EXPECT_EQ(dados.size(), kXmlLimiteBytes + 7);

    TFiscalXmlDocument doc("anterior");
    try {
        doc.LoadFromFile(grande);
        ADD_FAILURE() << "aceito";
    } catch (const EFiscalXmlException& e) {
        EXPECT_EQ(e.what(), kTamanho);
    }
    EXPECT_EQ(doc.Root()->Name(), "anterior");
    std::filesystem::remove_all(pasta);
}

// Bytes the declared encoding cannot read fail the parse with its own message; libxml2's reports to
// the process-wide handlers, which print, stay silent, and the count still reads past them.
TEST(XmlLimites, UnreadableBytesPrintNothingAndHideNoAttributes) {
    const std::string w1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x81</r>";
    const std::string escondidos =
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x81<x" + Atributos(65) + "/></r>";
    testing::internal::CaptureStderr();
    bool limite = true;
    EXPECT_NE(Parse(w1252, &limite), "");
    EXPECT_FALSE(limite);
    EXPECT_EQ(Parse(escondidos, &limite), kAtributos);
    // Past a few hundred of them the text is refused at once, as unreadable: each one passed over costs
    // the converter a new start, and a file of them would keep the window busy for minutes.
    const std::string ilegivel =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><!--" + std::string(300000, '\xff') + "--></r>";
    EXPECT_EQ(Parse(ilegivel, &limite), "XML recusado: o texto na codificação declarada não pôde ser examinado.");
    EXPECT_TRUE(limite);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

std::string Dump(xmlDocPtr doc) {
    xmlChar* texto = nullptr;
    int n = 0;
    if (doc) xmlDocDumpMemory(doc, &texto, &n);
    std::string r = texto ? std::string(reinterpret_cast<const char*>(texto), static_cast<std::size_t>(n)) : "(nulo)";
    xmlFree(texto);
    return r;
}

// Both parses of `xml`, with the child marks: the tree, the failure and every mark, side by side.
void MesmoQueComCopia(const std::string& xml) {
    TMarcasParse a, b;
    a.comFilhos = b.comFilhos = true;
    a.substituirEntidades = b.substituirEntidades = true;
    TErroParseXml ea, eb;
    xmlDocPtr da = ParseXmlSeguro(xml, a, ea);
    xmlDocPtr db = ParseXmlSeguroNoLugar(xml, b, eb);
    EXPECT_EQ(Dump(da), Dump(db));
    EXPECT_EQ(ea.mensagem, eb.mensagem);
    EXPECT_EQ(ea.recusado, eb.recusado);
    EXPECT_EQ(ea.limite, eb.limite);
    EXPECT_EQ(a.fimRaiz, b.fimRaiz);
    EXPECT_EQ(a.codificacao, b.codificacao);
    ASSERT_EQ(a.filhos.size(), b.filhos.size());
    for (std::size_t i = 0; i < a.filhos.size(); ++i) {
        EXPECT_EQ(a.filhos[i].inicio, b.filhos[i].inicio) << i;
        EXPECT_EQ(a.filhos[i].fim, b.filhos[i].fim) << i;
    }
    if (da) xmlFreeDoc(da);
    if (db) xmlFreeDoc(db);
    TErroParseXml ec;
    xmlDocPtr dc = ParseXmlSeguroNoLugar(xml, XML_PARSE_COMPACT, true, ec);
    xmlDocPtr dd = ParseXmlSeguro(xml, XML_PARSE_COMPACT, true, ea);
    EXPECT_EQ(Dump(dc), Dump(dd));
    EXPECT_EQ(ec.mensagem, ea.mensagem);
    if (dc) xmlFreeDoc(dc);
    if (dd) xmlFreeDoc(dd);
}

}  // namespace

// A text read where it lies (no copy for libxml2) is read as the copy is, far past the point where the
// parser would shrink its input; whatever it cannot read so goes the old way with the old message.
TEST(XmlNoLugar, ReadsAsTheCopyReadsAndFailsAlike) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string item =
        "<det nItem=\"1\"><prod><xProd>Caf\xC3\xA9 &amp; a\xC3\xA7\xC3\xBA"
        "car</xProd><!-- c --><![CDATA[<x>]]><vUn>1.00</vUn></prod>\n  </det>";
    const std::string grande =
        decl + "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + Repetir(item, 2000) + "</NFe>";
    ASSERT_GT(grande.size(), std::size_t{100000});
    const std::vector<std::string> casos = {
        grande,
        grande.substr(0, grande.size() - 3),                              // cut short
        grande + "<outro/>",                                              // a second document
        decl + "<a>" + std::string("\xC3\x28") + "</a>",                  // not UTF-8
        decl + "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",              // refused DOCTYPE
        decl + Repetir("<a>", 70) + Repetir("</a>", 70),                  // past the depth limit
        decl + "<a" + Atributos(65) + "/>",                               // past the attribute limit
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>Caf\xE9</a>",  // another encoding
        decl,                                                             // no element
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        SCOPED_TRACE(i);
        MesmoQueComCopia(casos[i]);
    }
    // The raising form, as the document model reads.
    EXPECT_THROW(xmlFreeDoc(ParseXmlSeguroNoLugar(casos[1], 0)), EFiscalXmlException);
    xmlDocPtr doc = ParseXmlSeguroNoLugar(grande, 0);
    xmlDocPtr copia = ParseXmlSeguro(grande, 0, nullptr);
    EXPECT_EQ(Dump(doc), Dump(copia));
    xmlFreeDoc(doc);
    xmlFreeDoc(copia);
}

// The checks of one document share its tree only while they ask for the very same bytes; a refused text
// is refused every time, with its reason, and a text past the bound gets a tree of its own.
TEST(XmlArvoreParaLer, SharedOnlyForTheSameBytes) {
    const std::string a = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><x>1 &amp; 2</x></NFe>";
    TErroParseXml erro;
    const std::shared_ptr<xmlDoc> primeira = ArvoreParaLer(a, erro);
    ASSERT_TRUE(primeira);
    EXPECT_EQ(ArvoreParaLer(std::string(a), erro), primeira);
    // Entity references are read as their text, as the signature check reads them.
    EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(primeira.get())->children->children->content),
                 "1 & 2");
    std::string b = a;
    b[b.find('1')] = '3';
    const std::shared_ptr<xmlDoc> outra = ArvoreParaLer(b, erro);
    ASSERT_TRUE(outra);
    EXPECT_NE(outra, primeira);
    EXPECT_NE(ArvoreParaLer(a, erro), outra);

    const std::string comDoctype = "<!DOCTYPE NFe [<!ENTITY e \"x\">]><NFe/>";
    for (int vez = 0; vez < 2; ++vez) {
        TErroParseXml recusa;
        EXPECT_FALSE(ArvoreParaLer(comDoctype, recusa));
        EXPECT_TRUE(recusa.recusado);
    }

    std::string grande = "<a>" + std::string(kArvoreParaLerMaxBytes, 'x') + "</a>";
    const std::shared_ptr<xmlDoc> g1 = ArvoreParaLer(grande, erro);
    ASSERT_TRUE(g1);
    EXPECT_NE(ArvoreParaLer(grande, erro), g1);
}
