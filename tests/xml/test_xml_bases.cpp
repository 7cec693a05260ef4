/*
 * Exercises the base classes for writing and reading fiscal XML, and the filters, number and date
 * parsers they draw on. On the way out a typed value is formatted, filtered and measured, then
 * returned as a node, with problems collected as alerts instead of exceptions. On the way in the
 * text of a node is turned back into a typed value by its kind, and impossible dates do throw. The
 * time-zone settings and the reading hook are shared by the whole process, so tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlReader.h"
#include "xml/FiscalXmlWriter.h"

using namespace selonota;

namespace {

// Makes the base usable by itself. GerarXml has no work to do, as the tests call the node builders
// directly.
class Writer : public TFiscalXmlWriter {
public:
    using TFiscalXmlWriter::TFiscalXmlWriter;
    bool GerarXml() override { return true; }
};

// LerXml parses the text held by Arquivo(), so SetArquivo or CarregarArquivo has to run first.
class Reader : public TFiscalXmlReader {
public:
    bool LerXml() override {
        Document().LoadFromXml(Arquivo());
        return true;
    }
};

std::string Xml(const std::unique_ptr<TFiscalXmlNode>& n) { return n ? n->OuterXml() : "<none>"; }

// Reads `texto` as the content of one element by kind.
TFiscalVariant Ler(const std::string& texto, TFiscalTipoCampo tipo, bool floatIsInt = false) {
    TFiscalXmlDocument doc;
    doc.LoadFromXml("<v>" + texto + "</v>");
    // The flag belongs to the node and has to be set before the read. With it, "12345" read as
    // tcDe2 gives 123.45.
    doc.Root()->SetFloatIsIntString(floatIsInt);
    return ObterConteudoTag(doc.Root(), tipo);
}

}  // namespace

TEST(XmlWriter, AddNodeFormatsEachKind) {
    // oc tells whether the element is required: 1 writes it even when empty, 0 leaves an empty one
    // out.
    struct Caso {
        TFiscalTipoCampo tipo;
        int min, max, oc;
        TFiscalVariant valor;
        std::string esperado;
    };
    const TDateTime dt = EncodeDateTime(2023, 1, 31, 9, 5, 7);
    // Rounding follows the decimal digits as written: 1.005 gives 1.01 although its binary value
    // lies slightly lower. A result that rounds to zero loses its minus sign. Currency counts
    // ten-thousandths, so raw 12350 is 1.235 and gives 1.24. A false boolean counts as a value and
    // is written even when optional, and text that is no number becomes zero.
    const Caso casos[] = {
        {tcStr, 1, 60, 1, "  Loja  Teste ", "<t>Loja Teste</t>"},
        {tcStrOrig, 1, 60, 1, " a  b ", "<t>a b</t>"},  // the text filter still applies
        {tcNumStr, 4, 4, 1, "7", "<t>0007</t>"},
        {tcInt, 8, 8, 1, 123, "<t>00000123</t>"},
        {tcInt64, 1, 20, 1, std::int64_t{9007199254740993}, "<t>9007199254740993</t>"},
        {tcInt, 1, 9, 1, "abc", "<t>0</t>"},
        {tcDe2, 1, 15, 1, 1234.5, "<t>1234.50</t>"},
        {tcDe2, 1, 15, 1, 0.0, "<t>0.00</t>"},
        {tcDe2, 1, 15, 1, 1.005, "<t>1.01</t>"},
        {tcDe2, 1, 15, 1, 2.675, "<t>2.68</t>"},
        {tcDe2, 1, 15, 1, -1.005, "<t>-1.01</t>"},
        {tcDe2, 1, 15, 1, 0.125, "<t>0.13</t>"},
        {tcDe2, 1, 15, 1, -0.001, "<t>0.00</t>"},
        {tcDe2, 1, 15, 1, Currency::FromRaw(12345), "<t>1.23</t>"},
        {tcDe2, 1, 15, 1, Currency::FromRaw(12350), "<t>1.24</t>"},
        {tcDe4, 1, 15, 1, "1.234,5", "<t>1234.5000</t>"},
        {tcDe10, 1, 25, 1, 0.1, "<t>0.1000000000</t>"},
        {tcDe3, 1, 15, 1, 999.9995, "<t>1000.000</t>"},
        {tcDe2, 1, 15, 1, "xyz", "<t>0.00</t>"},
        {tcDat, 10, 10, 1, dt, "<t>2023-01-31</t>"},
        {tcDatCFe, 8, 8, 1, dt, "<t>20230131</t>"},
        {tcDatHor, 19, 19, 1, dt, "<t>2023-01-31T09:05:07</t>"},
        {tcHor, 8, 8, 1, dt, "<t>09:05:07</t>"},
        {tcHorCFe, 6, 6, 1, dt, "<t>090507</t>"},
        {tcDatVcto, 10, 10, 1, dt, "<t>31/01/2023</t>"},
        {tcBool, 1, 5, 1, true, "<t>true</t>"},
        {tcBool, 1, 5, 0, false, "<t>false</t>"},
        {tcDatUSA, 0, 10, 1, dt, "<t/>"},
    };
    for (const auto& c : casos) {
        // A new writer per row keeps alerts and options from reaching the next one.
        Writer w;
        EXPECT_EQ(Xml(w.AddNode(c.tipo, "X01", "t", c.min, c.max, c.oc, c.valor)), c.esperado)
            << "kind " << int(c.tipo) << " value " << c.valor.AsString();
    }
}

TEST(XmlWriter, EmptinessDecidesBetweenEmptyElementAndNone) {
    Writer w;
    // For an optional element, zero counts as empty for numbers, dates and times alike, and so
    // does blank text. A time of midnight is therefore left out too.
    EXPECT_EQ(w.AddNode(tcDe2, "W01", "vDesc", 1, 15, 0, 0.0), nullptr);
    EXPECT_EQ(w.AddNode(tcDat, "B09", "dhCont", 10, 10, 0, TDateTime()), nullptr);
    EXPECT_EQ(w.AddNode(tcInt, "B09", "n", 1, 9, 0, 0), nullptr);
    EXPECT_EQ(w.AddNode(tcStr, "B09", "x", 1, 9, 0, "   "), nullptr);
    EXPECT_EQ(w.AddNode(tcHor, "B09", "h", 8, 8, 0, TDateTime()), nullptr);
    // An occurrence of -1 suppresses the element even though it has a value.
    EXPECT_EQ(w.AddNode(tcStr, "B09", "x", 1, 9, -1, "valor"), nullptr);
    EXPECT_TRUE(w.ListaDeAlertas().empty());

    // A required empty element is written as start and end tag in the writer's document.
    auto vazio = w.AddNode(tcStr, "C03", "xNome", 2, 60, 1, "");
    ASSERT_NE(vazio, nullptr);
    TFiscalXmlNode* raiz = w.Document().SetRootElement(w.CreateElement("emit"));
    // The node moves into the tree, which owns it from here on, and vazio is null afterwards. raiz
    // merely points at an element the document owns.
    raiz->AppendChild(std::move(vazio));
    EXPECT_EQ(w.Document().GetXml(), "<emit><xNome></xNome></emit>\n");
    ASSERT_EQ(w.ListaDeAlertas().size(), 1u);
    EXPECT_EQ(w.ListaDeAlertas()[0], "TAG:%TAGNIVEL% ID:C03/xNome() - Nenhum valor informado.");

    // In this mode a valid value gives no node either, so callers must accept null from a required
    // element.
    w.Opcoes().SetSomenteValidar(true);
    EXPECT_EQ(w.AddNode(tcStr, "C03", "xNome", 2, 60, 1, "ABC"), nullptr);
}

TEST(XmlWriter, AlertsFollowTheSizeRulesAndTheFormat) {
    Writer w;
    const std::string longo(61, 'A');
    // An alert does not stop the output: the text of 61 characters is written whole, not cut to
    // 60.
    EXPECT_EQ(Xml(w.AddNode(tcStr, "C03", "xNome", 2, 60, 1, longo)), "<xNome>" + longo + "</xNome>");
    EXPECT_EQ(Xml(w.AddNode(tcStr, "C04", "xFant", 2, 60, 1, "B")), "<xFant>B</xFant>");  // one char: no alert
    w.AddNode(tcStr, "C05", "IE", 3, 14, 1, "12");
    w.AddNode(tcDe2, "W16", "vNF", 1, 3, 1, 12.5, "Valor");  // "12.50" is 5 > 3+1
    // One value can raise two alerts. "12A" first fails as content for tcEsp, then falls short of
    // 14 characters.
    w.AddNode(tcEsp, "E02", "CNPJ", 14, 14, 1, "12A", "CNPJ");
    // "Ação" takes six bytes in UTF-8, over the limit of 5, and no alert is expected for it.
    w.AddNode(tcStr, "C02", "x", 0, 5, 1, "Ação ");  // four characters, not bytes
    ASSERT_EQ(w.ListaDeAlertas().size(), 5u);
    EXPECT_EQ(w.ListaDeAlertas()[0],
              "TAG:%TAGNIVEL% ID:C03/xNome() - Tamanho maior que o máximo permitido [" + longo + "].");
    EXPECT_EQ(w.ListaDeAlertas()[1], "TAG:%TAGNIVEL% ID:C05/IE() - Tamanho menor que o mínimo permitido [12].");
    // The alert quotes the value as given, 12.5, though the length was measured on "12.50".
    EXPECT_EQ(w.ListaDeAlertas()[2], "TAG:%TAGNIVEL% ID:W16/vNF(Valor) - Tamanho maior que o máximo permitido [12.5].");
    EXPECT_EQ(w.ListaDeAlertas()[3], "TAG:%TAGNIVEL% ID:E02/CNPJ(CNPJ) - Conteúdo inválido.");
    EXPECT_EQ(w.ListaDeAlertas()[4], "TAG:%TAGNIVEL% ID:E02/CNPJ(CNPJ) - Tamanho menor que o mínimo permitido [12A].");

    w.ListaDeAlertas().clear();
    w.Opcoes().SetFormatoAlerta("%ID%|%TAG%|%MSG%|%DESCRICAO%|%TAGNIVEL%");
    // The description is trimmed and the ID is not. %TAGNIVEL% stays in the text as a literal
    // mark, and the blank message of the next call adds no alert.
    w.wAlerta(" A1 ", "t", "erro", "  desc  ");
    w.wAlerta("A1", "t", "   ", "d");
    ASSERT_EQ(w.ListaDeAlertas().size(), 1u);
    EXPECT_EQ(w.ListaDeAlertas()[0], " A1 |t|erro|desc|%TAGNIVEL%");
}

TEST(XmlWriter, OptionsChangeDecimalsFilteringAndNames) {
    Writer w;
    // Decimals go when they are zero throughout: 10.00 becomes 10, but 10.50 keeps both digits.
    w.Opcoes().SetSuprimirDecimais(true);
    EXPECT_EQ(Xml(w.AddNode(tcDe2, "", "q", 1, 15, 1, 10.0)), "<q>10</q>");
    EXPECT_EQ(Xml(w.AddNode(tcDe2, "", "q", 1, 15, 1, 10.5)), "<q>10.50</q>");
    EXPECT_EQ(Xml(w.AddNode(tcDe4, "", "q", 1, 15, 1, Currency::FromInt(3))), "<q>3</q>");
    w.Opcoes().SetSuprimirDecimais(false);
    w.Opcoes().SetDecimalChar(',');
    EXPECT_EQ(Xml(w.AddNode(tcDe2, "", "q", 1, 15, 1, 10.0)), "<q>10,00</q>");

    // Content goes through the text filter unless asked not to; escaping is the serialiser's.
    EXPECT_EQ(Xml(w.AddNode(tcStr, "", "x", 1, 60, 1, "Pão  & \"Cia\"\r\nLtda")), "<x>Pao &amp; \"Cia\";Ltda</x>");
    // The last argument switches the filter off, so accents and double spaces stay. The "<" is
    // still escaped, because that happens on serialising.
    EXPECT_EQ(Xml(w.AddNode(tcStr, "", "x", 1, 60, 1, "Pão  <b>", "", false)), "<x>Pão  &lt;b&gt;</x>");
    // The attribute arrives as a name=value text; the blanks around both parts are dropped and the
    // quotes added.
    EXPECT_EQ(Xml(w.AddNode(tcStr, "", "x", 1, 60, 1, "v", "", true, " versao = 4.00 ")), "<x versao=\"4.00\">v</x>");

    // The prefix applies to nodes made after this call. CreateElement takes it too, while its
    // namespace is still declared as the default one.
    w.SetPrefixoPadrao("ns2");
    EXPECT_EQ(Xml(w.AddNode(tcStr, "", "x", 1, 60, 1, "v")), "<ns2:x>v</ns2:x>");
    EXPECT_EQ(w.CreateElement("a", "urn:a")->OuterXml(), "<ns2:a xmlns=\"urn:a\"/>");
    // The writer's document saves with xmlNoEmpty, which is why a required empty element gets two
    // tags there, while OuterXml of a loose node gives the short form.
    EXPECT_EQ(w.Document().GetSaveOptions(), xmlNoDecl | xmlNoEmpty);
    EXPECT_EQ(w.CreateOptions()->FormatoAlerta(), "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
}

TEST(XmlWriter, CnpjAndCpfElements) {
    // zeros pads a short number with zeros on the left.
    struct Caso {
        std::string numero;
        bool obrigatorio, zeros;
        std::string xml;
        std::vector<std::string> alertas;
    };
    const std::string inv = " - Conteúdo inválido.";
    // Punctuation goes first, then the length decides: up to 11 characters make a CPF, more make a
    // CNPJ, and 17 are cut to the first 14. "1222333000181" has 13, so it is padded to 14 and
    // fails its check digits; without padding it gets a second alert under the combined ID. An
    // empty number gives a CNPJ of zeros when required and no element otherwise.
    const Caso casos[] = {
        {"11.222.333/0001-81", true, true, "<CNPJ>11222333000181</CNPJ>", {}},
        {"12.ABC.345/01DE-35", true, true, "<CNPJ>12ABC34501DE35</CNPJ>", {}},
        {"123.456.789-09", true, true, "<CPF>12345678909</CPF>", {}},
        {"123.456.789-00", true, true, "<CPF>12345678900</CPF>", {"TAG:%TAGNIVEL% ID:E03/CPF(CPF)" + inv}},
        {"5678909", true, true, "<CPF>00005678909</CPF>", {"TAG:%TAGNIVEL% ID:E03/CPF(CPF)" + inv}},
        {"1222333000181", true, true, "<CNPJ>01222333000181</CNPJ>", {"TAG:%TAGNIVEL% ID:E02/CNPJ(CNPJ)" + inv}},
        {"1222333000181",
         true,
         false,
         "<CNPJ>1222333000181</CNPJ>",
         {"TAG:%TAGNIVEL% ID:E02/CNPJ(CNPJ)" + inv, "TAG:%TAGNIVEL% ID:E02-E03/CNPJ-CPF(CNPJ/CPF)" + inv}},
        {"", true, true, "<CNPJ>00000000000000</CNPJ>", {"TAG:%TAGNIVEL% ID:E02/CNPJ(CNPJ)" + inv}},
        {"", false, true, "<none>", {}},
        {"11222333000181999", true, true, "<CNPJ>11222333000181</CNPJ>", {}},
    };
    for (const auto& c : casos) {
        Writer w;
        EXPECT_EQ(Xml(w.AddNodeCNPJCPF("E02", "E03", c.numero, c.obrigatorio, c.zeros)), c.xml) << c.numero;
        // Comparing whole lists also catches an alert too many and a change of order.
        EXPECT_EQ(w.ListaDeAlertas(), c.alertas) << c.numero;
    }

    Writer w;
    EXPECT_EQ(Xml(w.AddNodeCNPJ("C02", "12.ABC.345/01DE-35")), "<CNPJ>12ABC34501DE35</CNPJ>");
    EXPECT_EQ(Xml(w.AddNodeCNPJ("C02", "11222333000181")), "<CNPJ>11222333000181</CNPJ>");
    EXPECT_TRUE(w.ListaDeAlertas().empty());
    // With 1058 the number is checked, and a last digit of 0 instead of 1 raises the alert. With
    // 1600 the number is left out and the element is empty, whatever was passed.
    EXPECT_EQ(Xml(w.AddNodeCNPJ("C02", "11222333000180", 1058)), "<CNPJ>11222333000180</CNPJ>");
    ASSERT_EQ(w.ListaDeAlertas().size(), 1u);
    EXPECT_EQ(w.ListaDeAlertas()[0], "TAG:%TAGNIVEL% ID:C02/CNPJ(CNPJ(MF))" + inv);
    EXPECT_EQ(Xml(w.AddNodeCNPJ("C02", "99999", 1600)), "<CNPJ/>");

    // A CNPJ the field rule itself refuses names the field as the check digits do, in either tree.
    Writer arvore, texto;
    // The element is still returned for a number of three characters. Two alerts come with it, one
    // from the field rule and one from the check digits.
    ASSERT_TRUE(arvore.AddNodeCNPJ("C02", "123"));
    TArvoreTexto t;
    // CampoCNPJ writes into a text tree instead of nodes; equal lists show that both routes judge
    // and word the problem alike.
    ASSERT_TRUE(texto.CampoCNPJ(t, "C02", "123"));
    ASSERT_EQ(arvore.ListaDeAlertas().size(), 2u);
    for (const std::string& a : arvore.ListaDeAlertas())
        EXPECT_EQ(a.rfind("TAG:%TAGNIVEL% ID:C02/CNPJ(CNPJ(MF)) - ", 0), 0u) << a;
    EXPECT_EQ(texto.ListaDeAlertas(), arvore.ListaDeAlertas());
}

TEST(CnpjCpf, CheckDigitsIncludingTheAlphanumericCnpj) {
    EXPECT_TRUE(CNPJValido("11222333000181"));
    // A letter counts as its ASCII code minus 48, so A is 17 and E is 21. The first weighted sum
    // is 459, with remainder 8 on division by 11, and 11-8 gives 3. The second is 424, with
    // remainder 6, and gives 5.
    EXPECT_TRUE(CNPJValido("12ABC34501DE35"));
    EXPECT_FALSE(CNPJValido("12ABC34501DE36"));
    EXPECT_FALSE(CNPJValido("12abc34501DE35"));
    EXPECT_FALSE(CNPJValido("12ABC34501DEA5"));  // check digits are numeric
    // A row of zeros satisfies the arithmetic, so it has to be refused by a rule of its own.
    EXPECT_FALSE(CNPJValido("00000000000000"));
    EXPECT_FALSE(CNPJValido("1122233300018"));
    EXPECT_TRUE(CPFValido("12345678909"));
    EXPECT_FALSE(CPFValido("12345678900"));
    EXPECT_FALSE(CPFValido("1234567890A"));
}

TEST(XmlReader, ReadsEachKind) {
    EXPECT_EQ(Ler("  texto ", tcStr), TFiscalVariant("texto"));
    // Integer kinds keep the digits alone: the minus sign is lost, and the dot in "1.234"
    // separates nothing.
    EXPECT_EQ(Ler("-1", tcInt), TFiscalVariant(1));
    EXPECT_EQ(Ler("1.234", tcInt), TFiscalVariant(1234));
    // A number too large for 32 bits reads as 0, not as the nearest limit. Such fields need
    // tcInt64, as the next line shows.
    EXPECT_EQ(Ler("99999999999", tcInt), TFiscalVariant(0));
    EXPECT_EQ(Ler("99999999999", tcInt64), TFiscalVariant(std::int64_t{99999999999}));
    EXPECT_DOUBLE_EQ(Ler("10,5", tcDe2).AsDouble(), 10.5);
    EXPECT_DOUBLE_EQ(Ler("1.234,56", tcDe2).AsDouble(), 1234.56);
    EXPECT_DOUBLE_EQ(Ler("1234.56", tcDe2).AsDouble(), 1234.56);
    EXPECT_DOUBLE_EQ(Ler("abc", tcDe2).AsDouble(), 0.0);
    // The kind gives the number of implied decimals: 12345 is divided by 100 for tcDe2, and 5 by
    // 1000 for tcDe3.
    EXPECT_DOUBLE_EQ(Ler("12345", tcDe2, true).AsDouble(), 123.45);
    EXPECT_DOUBLE_EQ(Ler("5", tcDe3, true).AsDouble(), 0.005);
    // The clock digits are taken as written, with no conversion to another zone. The date-times
    // compare equal with an offset on one side, so equality here says nothing about offsets.
    EXPECT_EQ(Ler("2023-01-31T23:59:59-03:00", tcDatHor).AsDateTime(), EncodeDateTime(2023, 1, 31, 23, 59, 59));
    EXPECT_EQ(Ler("2023-01-31T23:59:59+05:30", tcDatHor).AsDateTime(), EncodeDateTime(2023, 1, 31, 23, 59, 59));
    EXPECT_EQ(Ler("2023-01-31", tcDat).AsDateTime(), EncodeDate(2023, 1, 31));
    EXPECT_EQ(Ler("20230131", tcDatCFe).AsDateTime(), EncodeDate(2023, 1, 31));
    EXPECT_EQ(Ler("31/01/2023", tcDatVcto).AsDateTime(), EncodeDate(2023, 1, 31));
    EXPECT_EQ(Ler("01/31/2023", tcDatUSA).AsDateTime(), EncodeDate(2023, 1, 31));
    EXPECT_EQ(Ler("31012023", tcDatBol).AsDateTime(), EncodeDate(2023, 1, 31));
    EXPECT_EQ(Ler("0000-00-00", tcDat).AsDateTime(), TDateTime());
    EXPECT_DOUBLE_EQ(Ler("10:20:30", tcHor).AsDateTime().value, EncodeTime(10, 20, 30));
    EXPECT_DOUBLE_EQ(Ler("10:20", tcHor).AsDateTime().value, EncodeTime(10, 20, 0));
    EXPECT_DOUBLE_EQ(Ler("102030", tcHorCFe).AsDateTime().value, EncodeTime(10, 20, 30));
    // The word true counts in any letter case; "1" and empty text both read as false.
    EXPECT_EQ(Ler("TRUE", tcBool), TFiscalVariant(true));
    EXPECT_EQ(Ler("1", tcBool), TFiscalVariant(false));
    EXPECT_EQ(Ler("", tcBool), TFiscalVariant(false));

    // Dates and times are stricter than numbers: text that cannot be one throws, where "abc" as a
    // decimal gives 0. A date made of zeros is the exception and reads as empty.
    EXPECT_THROW(Ler("2023-02-30", tcDat), EConvertError);
    EXPECT_THROW(Ler("xx:20:30", tcHor), EConvertError);
    EXPECT_THROW(Ler("25:00:00", tcHor), EConvertError);
    EXPECT_THROW(Ler("32012023", tcDatBol), EConvertError);

    // A missing element reads as the empty value of its kind.
    EXPECT_EQ(ObterConteudoTag(nullptr, tcStr), TFiscalVariant(""));
    EXPECT_EQ(ObterConteudoTag(nullptr, tcInt), TFiscalVariant(0));
    EXPECT_EQ(ObterConteudoTag(nullptr, tcDatHor), TFiscalVariant(TDateTime()));
    EXPECT_EQ(ObterConteudoTag(nullptr, tcDe2).AsDouble(), 0.0);
    // The cast picks the overload for attributes, which returns plain text and not a variant.
    EXPECT_EQ(ObterConteudoTag(static_cast<const TFiscalXmlAttribute*>(nullptr)), "");
}

TEST(XmlReader, HookCnpjCpfAndFiles) {
    // The hook sees each typed read before its normal rules. Setting proc to true makes valor the
    // result; leaving it false lets the reader go on, so "Y" has no digits and reads as 0.
    OnObterConteudoTag = [](const TFiscalXmlNode*, TFiscalTipoCampo tipo, const std::string& texto, bool& proc,
                            TFiscalVariant& valor) {
        if (tipo == tcInt && texto == "X") {
            proc = true;
            valor = 77;
        }
    };
    EXPECT_EQ(Ler("X", tcInt), TFiscalVariant(77));
    EXPECT_EQ(Ler("Y", tcInt), TFiscalVariant(0));
    // The hook is global, so leaving it set would change the reads of later tests.
    OnObterConteudoTag = nullptr;

    Reader r;
    // A CNPJ holding just a blank counts as absent, and the CPF is used in its place.
    r.SetArquivo("<dest><CNPJ> </CNPJ><CPF> 12345678909 </CPF><x a=\" 1 \"/></dest>");
    ASSERT_TRUE(r.LerXml());
    EXPECT_EQ(r.ObterCNPJCPF(r.Document().Root()), "12345678909");
    EXPECT_EQ(ObterConteudoTag(r.Document().Root()->Childrens().Find("x")->Attributes().Items("a")), "1");
    EXPECT_EQ(NormatizarBoolean("TRUE"), "True");
    EXPECT_EQ(NormatizarBoolean("sim"), "False");

    const auto dir = std::filesystem::temp_directory_path() / "selonota_xml_reader_test";
    std::filesystem::create_directories(dir);
    // Whatever the encoding, the text comes out as UTF-8 without a byte order mark, with LF line
    // ends and no break at the end. The UTF-16 rows need an explicit length because of their NUL
    // bytes: a mark of 2 and 8 characters of 2 bytes make 18.
    struct Caso {
        std::string bytes, esperado;
    } casos[] = {
        {"<a>\r\n<b>\xC3\xA7</b>\r\n</a>\r\n", "<a>\n<b>\xC3\xA7</b>\n</a>"},
        {"\xEF\xBB\xBF<a>\xC3\xA7</a>", "<a>\xC3\xA7</a>"},
        {std::string("\xFF\xFE<\0a\0>\0\xE7\0<\0/\0a\0>\0", 18), "<a>\xC3\xA7</a>"},
        {std::string("\xFE\xFF\0<\0a\0>\0\xE7\0<\0/\0a\0>", 18), "<a>\xC3\xA7</a>"},
    };
    for (const auto& c : casos) {
        const auto arq = (dir / "a.xml").string();
        // The temporary stream is closed when this statement ends, so the reader sees the full
        // content.
        std::ofstream(arq, std::ios::binary) << c.bytes;
        r.CarregarArquivo(arq);
        EXPECT_EQ(r.Arquivo(), c.esperado);
    }
    std::istringstream s("<s/>");
    r.CarregarArquivo(s);
    EXPECT_EQ(r.Arquivo(), "<s/>");
    // A missing file throws here, unlike in the writer, where problems become alerts.
    EXPECT_THROW(r.CarregarArquivo((dir / "nenhum.xml").string()), EFiscalXmlException);
    std::filesystem::remove_all(dir);
}

TEST(XmlSignature, WritesTheTemplateAndReadsItBack) {
    Writer w;
    // The members are, in order, the reference URI, the digest, the signature value and the
    // certificate. GerarSignature writes them as given and calculates nothing.
    TSignature s{"#NFe35230111222333000181550010000000011000000010", "ZGlnZXN0", "c2lnbmF0dXJl", "Y2VydA=="};
    auto sig = w.GerarSignature(s);
    EXPECT_EQ(sig->OuterXml(),
              "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
              "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
              "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
              "<Reference URI=\"#NFe35230111222333000181550010000000011000000010\"><Transforms>"
              "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
              "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
              "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
              "<DigestValue>ZGlnZXN0</DigestValue></Reference></SignedInfo>"
              "<SignatureValue>c2lnbmF0dXJl</SignatureValue>"
              "<KeyInfo><X509Data><X509Certificate>Y2VydA==</X509Certificate></X509Data></KeyInfo></Signature>");

    TFiscalXmlDocument doc;
    doc.LoadFromXml(sig->OuterXml());
    TSignature lida;
    LerSignature(doc.Root()->XmlNode(), lida);
    EXPECT_EQ(lida, s);

    // With a prefix and padding, values come back trimmed; a missing part reads empty.
    doc.LoadFromXml(
        "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
        "<ds:Reference URI=\" #x \"><ds:DigestValue>\n d \n</ds:DigestValue></ds:Reference>"
        "</ds:SignedInfo><ds:SignatureValue> v </ds:SignatureValue></ds:Signature>");
    // lida still holds the certificate of the first read. Expecting "" shows that an absent part
    // overwrites the old value.
    LerSignature(doc.Root()->XmlNode(), lida);
    EXPECT_EQ(lida, (TSignature{"#x", "d", "v", ""}));
    // A null node changes nothing, so the record keeps the values of the previous read.
    LerSignature(nullptr, lida);
    EXPECT_EQ(lida.URI, "#x");
}

TEST(TextFilter, RemovesAccentsSpacesAndLineBreaks) {
    // CRLF counts as one line break and gives a single ";", and the outer blanks are trimmed.
    EXPECT_EQ(FiltrarTextoXML(true, "  A\xC3\xA7\xC3\xA3o\r\nb\xC3\xA1sica "), "Acao;basica");
    // Tabs, bytes of 128-191 and characters beyond Latin-1 become spaces; then runs collapse.
    EXPECT_EQ(FiltrarTextoXML(true,
                              "a\tb\xC2\xA7"
                              "c\xE2\x82\xAC"
                              "d"),
              "a b c d");
    // Some signs map to a character of similar shape, not to a letter without its accent: the
    // multiplication sign to x, the slashed O to 0, sharp s to B, the division sign to a slash.
    EXPECT_EQ(FiltrarTextoXML(true, "\xC3\x80\xC3\x86\xC3\x97\xC3\x98\xC3\x9E\xC3\x9F\xC3\xB7\xC3\xBF"), "AAx0bB/y");
    // The flags work apart. The first trims and collapses spaces, the third argument removes
    // accents, the fourth replaces line breaks, and the last is the text put in their place.
    EXPECT_EQ(FiltrarTextoXML(false, "a  b", false, false), "a  b");
    EXPECT_EQ(FiltrarTextoXML(true, "Jo\xC3\xA3o\rSilva", false, true, "\n"), "Jo\xC3\xA3o\nSilva");
    EXPECT_EQ(FiltrarTextoXML(true, "a\nb", true, true, "|"), "a|b");
    // Text of nothing but blanks and breaks ends up empty, not as a lone "|".
    EXPECT_EQ(FiltrarTextoXML(true, " \r\n ", true, true, "|"), "");
    // Bytes that are not UTF-8 are taken as Latin-1 text.
    EXPECT_EQ(FiltrarTextoXML(true, "a\xE7\xE3o"), "acao");
}

// The last separator is taken as the decimal one and an earlier one as grouping, so "1.234,56" and
// "1,234.56" are the same number. The strict form throws on bad or empty text; the Def form
// returns its second argument.
TEST(NumberReader, AcceptsBothSeparatorsAndKeepsTheLast) {
    EXPECT_DOUBLE_EQ(StringToFloat(" 1234.56 "), 1234.56);
    EXPECT_DOUBLE_EQ(StringToFloat("1234,56"), 1234.56);
    EXPECT_DOUBLE_EQ(StringToFloat("1.234,56"), 1234.56);
    EXPECT_DOUBLE_EQ(StringToFloat("1,234.56"), 1234.56);
    EXPECT_DOUBLE_EQ(StringToFloat("-0,5"), -0.5);
    EXPECT_THROW(StringToFloat("1a"), EConvertError);
    EXPECT_THROW(StringToFloat(""), EConvertError);
    EXPECT_DOUBLE_EQ(StringToFloatDef("", 7), 7);
    EXPECT_DOUBLE_EQ(StringToFloatDef("x", 7), 7);
    // A value beyond the range of a 64-bit integer is still written in full digits, without an
    // exponent.
    EXPECT_EQ(FormatarDecimal(1e20, 2), "100000000000000000000.00");
    // Raw values are ten-thousandths: -5 is -0.0005, a tie that goes away from zero to -0.001. -4
    // rounds to zero and drops its sign.
    EXPECT_EQ(FormatarDecimalRaw4(-5, 3), "-0.001");
    EXPECT_EQ(FormatarDecimalRaw4(-4, 3), "0.000");
}

TEST(DateReader, NormalisesTheUsualForms) {
    struct Caso {
        std::string texto, formato;
        TDateTime esperado;
    } casos[] = {
        {"2023-05-10T10:20:30-03:00", "yyyy/mm/dd", EncodeDateTime(2023, 5, 10, 10, 20, 30)},
        {"2023-05-10T10:20:30.123Z", "yyyy/mm/dd", EncodeDateTime(2023, 5, 10, 10, 20, 30)},
        {"2023-05-10 10:20:30 -03:00", "yyyy/mm/dd", EncodeDateTime(2023, 5, 10, 10, 20, 30)},
        {"2023-5-1", "yyyy/mm/dd", EncodeDate(2023, 5, 1)},
        {"2023-05", "yyyy/mm/dd", EncodeDate(2023, 5, 1)},
        {"202305", "yyyy/mm/dd", EncodeDate(2023, 5, 1)},
        {"20230510", "yyyy/mm/dd", EncodeDate(2023, 5, 10)},
        {"05/2023", "dd/mm/yyyy", EncodeDate(2023, 5, 1)},
        {"10/5/23", "dd/mm/yyyy", EncodeDate(2023, 5, 10)},
        {"10/MAY/2023", "dd/mm/yyyy", EncodeDate(2023, 5, 10)},
        {"10-out-2023", "dd/mm/yyyy", EncodeDate(2023, 10, 10)},
        {"10.05.2023", "dd/mm/yyyy", EncodeDate(2023, 5, 10)},
        {"0000/00/00", "yyyy/mm/dd", TDateTime()},
        {"", "yyyy/mm/dd", TDateTime()},
    };
    for (const auto& c : casos) EXPECT_EQ(EncodeDataHora(c.texto, c.formato), c.esperado) << c.texto;
    // The result is normalised text, not a date: slashes, no fraction, and the offset joined to
    // the time.
    EXPECT_EQ(ParseDataHora("2023-05-10T10:20:30.5-03:00"), "2023/05/10 10:20:30-03:00");
    EXPECT_THROW(EncodeDataHora("2023-13-01"), EConvertError);
    EXPECT_THROW(EncodeDataHora("ontem"), EConvertError);
    EXPECT_EQ(StringToDateTime("10/05/2023 10:20", "dd/mm/yyyy"), EncodeDateTime(2023, 5, 10, 10, 20, 0));
    // Neither function shifts the clock; the second just appends the offset it is given.
    EXPECT_EQ(DateTimeTodh(EncodeDateTime(2023, 5, 10, 1, 2, 3)), "2023-05-10T01:02:03");
    EXPECT_EQ(DateTimeTodhUTC(EncodeDateTime(2023, 5, 10, 1, 2, 3), "-03:00"), "2023-05-10T01:02:03-03:00");
}

TEST(TimeZone, EasterCarnivalAndDaylightSaving) {
    EXPECT_EQ(GetDataDaPascoa(2024), EncodeDate(2024, 3, 31));
    EXPECT_EQ(GetDataDaPascoa(2025), EncodeDate(2025, 4, 20));
    EXPECT_EQ(GetDataDaPascoa(2026), EncodeDate(2026, 4, 5));
    EXPECT_EQ(GetDataDaPascoa(2019), EncodeDate(2019, 4, 21));
    EXPECT_EQ(GetDataDaPascoa(1981), EncodeDate(1981, 4, 19));  // Gauss's April exceptions
    EXPECT_EQ(GetDataDaPascoa(2049), EncodeDate(2049, 4, 18));
    // Carnival Tuesday is 47 days before Easter, which in 2012 fell on 8 April.
    EXPECT_EQ(GetDataDoCarnaval(2012), EncodeDate(2012, 2, 21));

    // Daylight saving starts on the third Sunday of October in 2017 and on the first of November
    // in 2018. From 2019 there is none, which the zero date stands for.
    EXPECT_EQ(GetInicioDoHorarioDeVerao(2017), EncodeDate(2017, 10, 15));
    EXPECT_EQ(GetInicioDoHorarioDeVerao(2018), EncodeDate(2018, 11, 4));
    EXPECT_EQ(GetInicioDoHorarioDeVerao(2019), TDateTime());
    EXPECT_EQ(GetTerminoDoHorarioDeVerao(2018), EncodeDate(2018, 2, 18));
    // The third Sunday of February would be the 19th, two days before that year's Carnival
    // Tuesday.
    EXPECT_EQ(GetTerminoDoHorarioDeVerao(2012), EncodeDate(2012, 2, 26));  // moved past Carnival Sunday
    EXPECT_EQ(GetTerminoDoHorarioDeVerao(2019), EncodeDate(2019, 2, 17));
    EXPECT_EQ(GetTerminoDoHorarioDeVerao(2020), TDateTime());

    // The start day counts from midnight and the end day is already out, so 2018-02-17 23:00 is
    // summer time and the 18th is not. Summer time adds an hour where it applies: MT goes from
    // -04:00 to -03:00, while AM and BA stay put. An unknown code falls back to -03:00; "90" and
    // an empty one give -02:00.
    struct Caso {
        const char* uf;
        TDateTime quando;
        bool verao;
        const char* offset;
    } casos[] = {
        {"SP", EncodeDateTime(2017, 12, 1, 12, 0, 0), true, "-02:00"},
        {"SP", EncodeDateTime(2018, 2, 17, 23, 0, 0), true, "-02:00"},
        {"SP", EncodeDateTime(2018, 2, 18, 10, 0, 0), false, "-03:00"},
        {"SP", EncodeDateTime(2017, 10, 14, 23, 0, 0), false, "-03:00"},
        {"SP", EncodeDateTime(2017, 10, 15, 0, 0, 0), true, "-02:00"},
        {"RS", EncodeDateTime(2012, 2, 20, 12, 0, 0), true, "-02:00"},
        {"PR", EncodeDateTime(2018, 11, 3, 12, 0, 0), false, "-03:00"},
        {"PR", EncodeDateTime(2018, 11, 4, 12, 0, 0), true, "-02:00"},
        {"DF", EncodeDateTime(2019, 11, 10, 12, 0, 0), false, "-03:00"},
        {"DF", EncodeDateTime(2020, 1, 10, 12, 0, 0), false, "-03:00"},
        {"MT", EncodeDateTime(2017, 12, 1, 12, 0, 0), true, "-03:00"},
        {"AM", EncodeDateTime(2017, 12, 1, 12, 0, 0), false, "-04:00"},
        {"BA", EncodeDateTime(2017, 12, 1, 12, 0, 0), false, "-03:00"},
        {"AC", EncodeDateTime(2017, 12, 1, 12, 0, 0), false, "-05:00"},
        {"90", EncodeDateTime(2017, 12, 1, 12, 0, 0), false, "-02:00"},
        {"", EncodeDateTime(2017, 12, 1, 12, 0, 0), false, "-02:00"},
        {"XX", EncodeDateTime(2017, 12, 1, 12, 0, 0), false, "-03:00"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(IsHorarioDeVerao(c.uf, c.quando), c.verao) << c.uf << " " << DateTimeTodh(c.quando);
        EXPECT_EQ(GetUTCUF(c.uf, c.quando), c.offset) << c.uf << " " << DateTimeTodh(c.quando);
    }
}

// A date-time keeps the offset it was read with, and that offset is the one written back: the same
// clock digits with the machine's offset would name another instant.
TEST(DateReader, KeepsTheOffsetItWasReadWith) {
    struct Caso {
        const char* texto;
        bool temOffset;
        const char* escrito;  // with GetUTCDataHora under a manual "+09:00"
    } casos[] = {
        {"2025-04-04T21:47:27-03:00", true, "2025-04-04T21:47:27-03:00"},
        {"2025-04-04T21:47:27+05:30", true, "2025-04-04T21:47:27+05:30"},
        {"2025-04-04T21:47:27-00:00", true, "2025-04-04T21:47:27-00:00"},
        {"2025-04-04T21:47:27+00:00", true, "2025-04-04T21:47:27+00:00"},
        {"2025-04-04T21:47:27Z", true, "2025-04-04T21:47:27+00:00"},
        {"2025-04-04 21:47:27 -14:00", true, "2025-04-04T21:47:27-14:00"},
        {"2025-04-04T21:47:27", false, "2025-04-04T21:47:27+09:00"},
    };
    // The settings are shared by the whole process, so a copy is kept to restore at the end. The
    // manual +09:00 matches no offset in the table, which makes the fallback easy to tell from an
    // offset that was read.
    TTimeZoneConf salvo;
    salvo.Assign(TimeZoneConf());
    TimeZoneConf().SetModoDeteccao(tzManual);
    TimeZoneConf().SetTimeZoneStr("+09:00");
    for (const auto& c : casos) {
        const TDateTime dh = EncodeDataHora(c.texto);
        EXPECT_EQ(dh, EncodeDateTime(2025, 4, 4, 21, 47, 27)) << c.texto;  // clock digits as written
        EXPECT_EQ(dh.TemOffset(), c.temOffset) << c.texto;
        // "Z" comes back as +00:00, whereas "-00:00" keeps its sign. The row without an offset
        // takes the manual one.
        EXPECT_EQ(DateTimeTodhUTC(dh, GetUTCDataHora("SP", dh)), c.escrito);
        // The typed reader gives the same value, offset included.
        TFiscalXmlDocument doc;
        doc.LoadFromXml(std::string("<dhEmi>") + c.texto + "</dhEmi>");
        // The reader's value is tested through the offset it yields, because comparing the two
        // dates would not show a lost one.
        EXPECT_EQ(GetUTCDataHora("SP", ObterConteudoTag(doc.Root(), tcDatHor).AsDateTime()), GetUTCDataHora("SP", dh));
    }
    // Moving a value along its clock keeps its offset; a value made by code has none.
    EXPECT_EQ(GetUTCDataHora("SP", EncodeDataHora("2025-04-04T21:47:27-03:00") + 1), "-03:00");
    EXPECT_EQ(GetUTCDataHora("SP", EncodeDateTime(2025, 4, 4, 21, 47, 27)), "+09:00");
    TimeZoneConf().Assign(salvo);

    // An offset no zone has is no date-time.
    for (const char* t : {"2025-04-04T21:47:27-15:00", "2025-04-04T21:47:27+03:60", "2025-04-04T21:47:27+99:99"})
        EXPECT_THROW(EncodeDataHora(t), EConvertError) << t;
}

TEST(TimeZone, ConfigurationModesAndValidation) {
    // The modes are tried in turn on the shared settings, and this copy puts them back afterwards.
    TTimeZoneConf salvo;
    salvo.Assign(TimeZoneConf());
    TTimeZoneConf& tz = TimeZoneConf();
    const TDateTime quando = EncodeDateTime(2017, 12, 1, 12, 0, 0);

    // In this mode the state code plays no part. A text set outside manual mode is ignored, so
    // TimeZoneStr stays empty.
    tz.SetModoDeteccao(tzSistema);
    EXPECT_EQ(GetUTC("SP", quando), GetUTCSistema());
    EXPECT_EQ(GetUTCSistema().size(), 6u);
    tz.SetTimeZoneStr("-03:00");
    EXPECT_EQ(tz.TimeZoneStr(), "");

    tz.SetModoDeteccao(tzUF);
    // The state and the date decide here: 1 December 2017 is summer time in SP, hence -02:00 and
    // not -03:00.
    EXPECT_EQ(GetUTC("SP", quando), "-02:00");

    tz.SetModoDeteccao(tzManual);
    // Switching to manual starts from the machine's offset, so there is a usable value before one
    // is set. A blank text goes back to it.
    EXPECT_EQ(tz.TimeZoneStr(), GetUTCSistema());
    tz.SetTimeZoneStr("+14:00");
    EXPECT_EQ(GetUTC("SP", quando), "+14:00");
    tz.SetTimeZoneStr("-12:30");
    EXPECT_EQ(tz.TimeZoneStr(), "-12:30");
    tz.SetTimeZoneStr("  ");
    EXPECT_EQ(tz.TimeZoneStr(), GetUTCSistema());

    // The checks run in the order of these rows, and each text passes those before the one it
    // fails: "03:000" has six characters but no sign, and "-03-00" has its sign but no colon.
    const std::pair<const char*, const char*> erros[] = {
        {"-3:00", "Tamanho de TimeZone deve ser 6. Ex: -03:00"},
        {"03:000", "Primeiro caractere deve ser \"+,-\". Ex: -03:00"},
        {"-03-00", "Quarto caractere deve ser \":\". Ex: -03:00"},
        {"-15:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
        {"-ab:00", "Hora deve estar entre -11 a +14. Ex: -03:00"},
        {"-03:60", "Minuto deve estar entre 0 a 59. Ex: -03:00"},
    };
    for (const auto& [texto, msg] : erros) {
        try {
            tz.SetTimeZoneStr(texto);
            // Reached when nothing was thrown; without it a text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << texto;
        } catch (const EFiscalException& e) {
            EXPECT_STREQ(e.what(), msg);
        }
    }
    // Leaving manual mode clears the text, so an old manual offset does not linger.
    tz.SetModoDeteccao(tzUF);
    EXPECT_EQ(tz.TimeZoneStr(), "");
    TimeZoneConf().Assign(salvo);
}
