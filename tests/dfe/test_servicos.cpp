// The service address table: the text built into the program, its replacement file and the lookups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dfe/FiscalDFeIniFile.h"
#include "dfe/FiscalDFePrograma.h"
#include "componente/FiscalNFe.h"
#include "xml/FiscalExceptions.h"

namespace fs = std::filesystem;
using namespace selonota;

namespace {

const std::string kSchemasNFe = std::string(SELONOTA_PROGRAM_DIR) + "/Schemas/NFe";
const std::string kNS = "http://www.portalfiscal.inf.br/nfe";

struct TPastaTemporaria {
    fs::path caminho;
    TPastaTemporaria() {
        char modelo[] = "/tmp/selonota_serv_XXXXXX";
        caminho = mkdtemp(modelo);
    }
    ~TPastaTemporaria() {
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    std::string str() const { return caminho.string(); }
};

// A component whose replacement file cannot exist, reading the schemas the build copies.
struct TComponente {
    TFiscalNFe nfe;
    explicit TComponente(const std::string& pastaSchemas = kSchemasNFe) {
        nfe.Configuracoes().Arquivos().SetIniServicos("/nonexistent/FiscalNFeServicos.ini");
        nfe.Configuracoes().Arquivos().SetPathSchemas(pastaSchemas);
    }
    // Gives the component a small table of its own, with sections such as NFe_AA_P that belong to
    // no state.
    void UsarTabela(const std::string& texto) { nfe.Configuracoes().WebServices().SetParams(DividirLinhas(texto)); }
};

// Other exception types pass through and fail the test. The fixed text for no error makes an
// absent exception show up as a readable mismatch.
std::string MensagemDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const EFiscalDFeException& e) {
        return e.what();
    }
    return "(nenhum erro)";
}

// model, authorizer, environment -> URL of NfeConsultaProtocolo, from the public endpoint list.
std::map<std::string, std::string> EnderecosPublicos() {
    std::map<std::string, std::string> r;
    // If the list cannot be opened the map stays empty, and the tests then fail in at() with
    // std::out_of_range.
    std::ifstream in(std::string(SELONOTA_TEST_DATA_DIR) + "/endpoints/sefaz-endpoints.tsv");
    std::string linha;
    while (std::getline(in, linha)) {
        std::vector<std::string> c;
        std::stringstream ss(linha);
        for (std::string campo; std::getline(ss, campo, '\t');) c.push_back(campo);
        // The first three columns form the key, such as "NFe_SP_P", and the sixth is the URL. Rows
        // of other lengths are skipped, as is one of six columns with the last empty, since
        // getline yields no field after a final tab.
        if (c.size() == 6 && c[3] == "NfeConsultaProtocolo") r[c[0] + "_" + c[1] + "_" + c[2]] = c[5];
    }
    return r;
}

std::map<std::string, std::string> Autorizadores() {
    std::map<std::string, std::string> r;
    std::ifstream in(std::string(SELONOTA_TEST_DATA_DIR) + "/endpoints/sefaz-authorizers.tsv");
    std::string m, uf, a;
    // The heading line is read into m and dropped; the loop then overwrites m with the first real
    // value.
    std::getline(in, m);
    while (in >> m >> uf >> a) r[m + "_" + uf] = a;
    return r;
}

}  // namespace

TEST(TabelaServicos, BuiltInTextHasTheExpectedShape) {
    std::string texto;
    ASSERT_TRUE(LerRecursoEmbutido("FiscalNFeServicos", texto));
    EXPECT_EQ(texto.rfind(";;;;;;;;;;;;;; ENDERECOS DA NFe ;;;;;;;;;;;;;;;;\r\n", 0), 0u);
    EXPECT_NE(texto.find("\r\n;;;;;;;;;;;;;; ENDERECOS DA NFCe ;;;;;;;;;;;;;;;;\r\n"), std::string::npos);
    EXPECT_FALSE(LerRecursoEmbutido("FiscalServicos", texto));

    // Loaded again because the failed lookup was handed the same variable, whose content after a
    // failure is not relied on.
    ASSERT_TRUE(LerRecursoEmbutido("FiscalNFeServicos", texto));
    TFiscalIniFile ini;
    ini.SetText(texto);
    // Adding or removing a section of the table means changing this number.
    EXPECT_EQ(ini.ReadSections().size(), 127u);
    for (const char* s : {"WSDL_V4", "SOAP_V4", "WSDL_V4_SP", "SOAP_V4_SP", "SOAP_V4_BA"})
        EXPECT_EQ(ini.ReadSection(s).size(), 7u) << s;
    EXPECT_TRUE(ini.ReadSection("NFCe_SVAN_P").empty());
    EXPECT_TRUE(ini.SectionExists("NFCe_SVAN_H"));
    EXPECT_FALSE(ini.SectionExists("NFCe_SVC-AN_P"));
    // The value is the name of another section, in which the service is looked up again; "Usar"
    // below instead hands the whole lookup over to another address section.
    EXPECT_EQ(ini.ReadString("NFe_BA_H", "SoapAction"), "SOAP_V4_BA");
    EXPECT_EQ(ini.ReadString("NFe_MA_P", "Usar"), "NFe_SVAN_P");
    EXPECT_EQ(ini.ReadString("NFCe_BA_P", "Usar"), "NFCe_SVRS_P");
    // Redirecting NFC-e sections keep their own consumer addresses.
    EXPECT_FALSE(ini.ReadString("NFCe_CE_P", "URL-QRCode").empty());
    EXPECT_FALSE(ini.ReadString("NFCe_CE_H", "URL-ConsultaNFCe").empty());
    // The cast matters: where char is signed, a byte such as 0xC3 would be negative and pass the
    // comparison.
    for (char c : texto) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "the table is ASCII";
}

TEST(TabelaServicos, EveryStateAndModelResolvesTheConsultationInBothEnvironments) {
    TComponente c;
    const auto enderecos = EnderecosPublicos();
    const auto autorizadores = Autorizadores();
    int resolvidos = 0;
    for (std::string_view uf : DFeUF) {
        for (const char* modelo : {"NFe", "NFCe"}) {
            for (TFiscalTipoAmbiente amb : {taProducao, taHomologacao}) {
                SCOPED_TRACE(std::string(modelo) + " " + std::string(uf) + " " + TpAmbToStr(amb));
                // Input and output: the wanted version goes in and the found one comes back, so
                // each turn starts afresh from 4.0.
                double versao = 4.0;
                std::string url, servico, acao;
                c.nfe.LerServicoDeParams(modelo, std::string(uf), amb, "NfeConsultaProtocolo", versao, url, servico,
                                         acao);
                EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
                EXPECT_DOUBLE_EQ(versao, 4.0);
                // The address is the one the state's authorizer publishes.
                std::string aut = autorizadores.at(std::string(modelo) + "_" + std::string(uf));
                // The expected address takes two steps, from state to authorizer and from
                // authorizer to URL, so a state served by a shared authorizer is compared with
                // that one's address. A pair absent from either list throws and fails the test.
                EXPECT_EQ(url, enderecos.at(std::string(modelo) + "_" + aut + "_" + (amb == taProducao ? "P" : "H")));
                ++resolvidos;
            }
        }
    }
    // 27 states, two models and two environments make 108 turns; the count fails if the state list
    // loses an entry.
    EXPECT_EQ(resolvidos, 27 * 2 * 2);
}

TEST(TabelaServicos, LookupEdgeCases) {
    TComponente c;
    const auto enderecos = EnderecosPublicos();
    double versao = 4.0;
    std::string url, servico, acao;

    c.nfe.LerServicoDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", versao, url, servico, acao);
    EXPECT_EQ(url, enderecos.at("NFe_SP_P"));
    EXPECT_DOUBLE_EQ(versao, 4.0);
    EXPECT_EQ(servico, "");
    EXPECT_EQ(acao, "");

    versao = 4.0;
    c.nfe.LerServicoDeParams("NFe", "CE", taHomologacao, "NfeConsultaProtocolo", versao, url, servico, acao);
    EXPECT_EQ(url, enderecos.at("NFe_SVRS_H"));

    versao = 4.0;
    c.nfe.LerServicoDeParams("NFe", "BA", taProducao, "NfeConsultaProtocolo", versao, url, servico, acao);
    EXPECT_EQ(url, enderecos.at("NFe_BA_P"));
    // The action comes back for BA where SP gave none, while servico stays empty: the two are
    // filled independently.
    EXPECT_EQ(acao, kNS + "/wsdl/NFeConsulta4/nfeConsultaNF");
    EXPECT_EQ(servico, "");

    versao = 4.0;
    // The section name is built from model, place and environment. This one is absent from the
    // table, as BuiltInTextHasTheExpectedShape pins.
    EXPECT_EQ(MensagemDe(
                  [&] { c.nfe.LerServicoDeParams("NFCe", "SVC-AN", taProducao, "NfeConsultaProtocolo", versao, url); }),
              "Sessão \"NFCe_SVC-AN_P\", não encontrada no arquivo \"FiscalNFeServicos\"");
    EXPECT_EQ(MensagemDe([&] { c.nfe.LerServicoDeParams("", "SP", taProducao, "NfeConsultaProtocolo", versao, url); }),
              "ModeloDFe não pode ser vazio");
    EXPECT_EQ(MensagemDe([&] { c.nfe.LerServicoDeParams("NFe", "", taProducao, "NfeConsultaProtocolo", versao, url); }),
              "UF não pode ser vazia");
    // A service no section holds, followed along the redirection to the authorizer.
    EXPECT_EQ(MensagemDe([&] { c.nfe.LerServicoDeParams("NFe", "AC", taProducao, "ServicoInexistente", versao, url); }),
              "URL para o serviço \"ServicoInexistente\" não encontrada na sessão \"NFe_SVRS_P\" no arquivo "
              "\"FiscalNFeServicos\"");
}

TEST(TabelaServicos, VersionedKeyTakesTheHighestVersionNotAboveTheWanted) {
    TComponente c;
    // Asked for 3.10 with 2.00 and 4.00 on offer, 2.00 wins; 4.01 takes 4.00. A result of 0.00 has
    // two meanings, told apart by the URL: empty when no entry is low enough, filled when the key
    // carries no version.
    struct {
        const char* sessao;
        const char* servico;
        double pedida;
        double achada;
    } casos[] = {
        {"NFe_MG_P", "NfeConsultaProtocolo", 3.10, 2.00},  // MG production has 2.00 and 4.00 only
        {"NFe_SP_P", "NfeConsultaProtocolo", 4.01, 4.00}, {"NFe_SP_P", "NfeConsultaProtocolo", 3.10, 3.10},
        {"NFe_PR_P", "NfeConsultaProtocolo", 2.00, 0.00},  // nothing at or below 2.00
        {"NFe_MA_H", "NfeConsultaCadastro", 4.00, 2.00},   // written "_2.0" in that section
        {"NFe_SP_P", "nfeconsultaprotocolo", 4.00, 4.00},  // names match without regard to case
        {"NFCe_SP_P", "URL-QRCode", 2.00, 0.00},           // unversioned key
    };
    for (const auto& k : casos) {
        SCOPED_TRACE(std::string(k.sessao) + " " + k.servico);
        double versao = k.pedida;
        std::string url;
        c.nfe.LerServicoChaveDeParams(k.sessao, k.servico, versao, url);
        EXPECT_DOUBLE_EQ(versao, k.achada);
        bool temURL = k.achada > 0 || std::string(k.servico) == "URL-QRCode";
        EXPECT_EQ(!url.empty(), temURL) << url;
    }
    double versao = 4.0;
    std::string url = "antes";
    // A section that does not exist clears the URL but leaves the version as asked, unlike a
    // section without a fitting entry, which sets it to 0.00.
    c.nfe.LerServicoChaveDeParams("NFe_XX_P", "NfeConsultaProtocolo", versao, url);
    EXPECT_EQ(url, "");
    EXPECT_DOUBLE_EQ(versao, 4.0);
}

TEST(TabelaServicos, SchemaFilesFixTheServiceVersion) {
    TPastaTemporaria vazia;
    {
        TComponente c(vazia.str());
        double versao = 4.0;
        std::string url;
        EXPECT_EQ(
            MensagemDe([&] { c.nfe.LerServicoDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", versao, url); }),
            "Nenhum arquivo de Schema encontrado na pasta: \r\n" + vazia.str() + "/");
        // A service without a schema needs no schema file.
        versao = 2.0;
        c.nfe.LerServicoDeParams("NFCe", "SP", taProducao, "URL-QRCode", versao, url);
        EXPECT_FALSE(url.empty());
    }

    TPastaTemporaria antigas;
    // For a wanted 4.00, 4.01 is too high and outro_v4.00 belongs to another schema, so 3.10 is
    // the answer even though the table has a 4.00 entry for SP.
    for (const char* n : {"consSitNFe_v2.00.xsd", "consSitNFe_v3.10.xsd", "consSitNFe_v4.01.xsd", "outro_v4.00.xsd"})
        std::ofstream(antigas.caminho / n) << "<xs:schema/>";
    {
        TComponente c(antigas.str());
        double versao = 4.0;
        std::string url, servico, acao;
        c.nfe.LerServicoDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", versao, url, servico, acao);
        EXPECT_DOUBLE_EQ(versao, 3.10);
        EXPECT_FALSE(url.empty());

        // MG production at 3.10 takes the table's 2.00 entry; the schema folder confirms 3.10.
        versao = 3.10;
        c.nfe.LerServicoDeParams("NFe", "MG", taProducao, "NfeConsultaProtocolo", versao, url);
        EXPECT_DOUBLE_EQ(versao, 3.10);

        std::string arquivo;
        double x = 4.0;
        c.nfe.AchaArquivoSchema("consSitNFe", x, arquivo);
        EXPECT_DOUBLE_EQ(x, 3.10);
        EXPECT_EQ(arquivo, antigas.str() + "/consSitNFe_v3.10.xsd");
        x = 2.0;
        c.nfe.AchaArquivoSchema("CONSSITNFE", x, arquivo);  // exact name matches without case
        EXPECT_EQ(arquivo, antigas.str() + "/consSitNFe_v2.00.xsd");
    }

    TPastaTemporaria outras;
    // One unrelated schema file is enough to avoid the error raised for an empty folder.
    std::ofstream(outras.caminho / "leiauteNFe_v4.00.xsd") << "<xs:schema/>";
    {
        // No consSitNFe file: the version found in the table stays.
        TComponente c(outras.str());
        double versao = 3.10;
        std::string url;
        c.nfe.LerServicoDeParams("NFe", "MG", taProducao, "NfeConsultaProtocolo", versao, url);
        // Asked for 3.10, MG has 2.00 as its nearest entry, and here no schema file brings the
        // version back up to 3.10 as in the case before.
        EXPECT_DOUBLE_EQ(versao, 2.00);
    }
}

TEST(TabelaServicos, CircularRedirectionIsReported) {
    TComponente c;
    // AA leads to BB and BB back to AA; the error names AA, the first section met twice.
    c.UsarTabela(
        "[NFe_AA_P]\nUsar=NFe_BB_P\n"
        "[NFe_BB_P]\nUsar=NFe_AA_P\n");
    double versao = 4.0;
    std::string url;
    EXPECT_EQ(
        MensagemDe([&] { c.nfe.LerServicoDeParams("NFe", "AA", taProducao, "NfeConsultaProtocolo", versao, url); }),
        "Redirecionamento circular detectado: Sessão \"NFe_AA_P\" no arquivo \"FiscalNFeServicos\"");
}

TEST(TabelaServicos, RedirectionTargetMissingAndPlainKeyFallback) {
    TComponente c;
    // AA points to a section that is not there, CC has a key without a version, and the WSDL entry
    // of CC names the section that holds the value for servico.
    c.UsarTabela(
        "; comentario\n"
        "[NFe_AA_P]\nUsar=NFe_ZZ_P\n"
        "[NFe_CC_P]\nNfeConsultaProtocolo=https://semversao.example/ws\nWSDL=MEUWSDL\n"
        "[MEUWSDL]\nNfeConsultaProtocolo=urn:ns\n");
    double versao = 4.0;
    std::string url, servico, acao;
    EXPECT_EQ(
        MensagemDe([&] { c.nfe.LerServicoDeParams("NFe", "AA", taProducao, "NfeConsultaProtocolo", versao, url); }),
        "Sessão \"NFe_ZZ_P\", não encontrada no arquivo \"FiscalNFeServicos\"");

    versao = 4.0;
    c.nfe.LerServicoDeParams("NFe", "CC", taProducao, "NfeConsultaProtocolo", versao, url, servico, acao);
    EXPECT_EQ(url, "https://semversao.example/ws");
    EXPECT_EQ(servico, "urn:ns");
    // The key has no version, yet the wanted 4.0 comes back and not the 0.00 that
    // LerServicoChaveDeParams reports for such a key.
    EXPECT_DOUBLE_EQ(versao, 4.0);
}

TEST(TabelaServicos, ReplacementFileInTheProgramFolderIsReadOnce) {
    TPastaTemporaria home;
    const std::string arquivo = home.str() + "/FiscalNFeServicos.ini";
    std::ofstream(arquivo, std::ios::binary)
        << "[NFe_SP_P]\r\nNfeConsultaProtocolo_4.00=https://substituta.example/ws\r\n";
    setenv("SELONOTA_HOME", home.str().c_str(), 1);
    {
        // TComponente would not do here: it sets an ini path that cannot exist, and this test
        // needs the file in the program folder to be found.
        TFiscalNFe nfe;
        nfe.Configuracoes().Arquivos().SetPathSchemas(kSchemasNFe);
        EXPECT_EQ(nfe.LerURLDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", 4.0),
                  "https://substituta.example/ws");
        // The file changes under a living component, which must go on answering from what it read
        // first.
        std::ofstream(arquivo, std::ios::binary) << "[NFe_SP_P]\r\nNfeConsultaProtocolo_4.00=https://outra.example\r\n";
        EXPECT_EQ(nfe.LerURLDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", 4.0),
                  "https://substituta.example/ws");
    }
    fs::remove(arquivo);
    {
        TFiscalNFe nfe;  // no file: the built-in table
        nfe.Configuracoes().Arquivos().SetPathSchemas(kSchemasNFe);
        EXPECT_EQ(nfe.LerURLDeParams("NFe", "SP", taProducao, "NfeConsultaProtocolo", 4.0),
                  EnderecosPublicos().at("NFe_SP_P"));
    }
    // The environment belongs to the process, so a leftover value would point later tests to this
    // deleted folder.
    unsetenv("SELONOTA_HOME");
}

TEST(TabelaServicos, ServiceOfTheConfiguredPlace) {
    TComponente c;
    auto& conf = c.nfe.Configuracoes();
    conf.WebServices().SetUF("RS");
    conf.WebServices().SetAmbiente(taProducao);
    const auto enderecos = EnderecosPublicos();

    // The caller need not supply a version to this overload: 0 goes in and 4.0 comes back.
    double versao = 0;
    std::string url, servico, acao;
    c.nfe.LerServicoDeParams(LayNfeConsulta, versao, url, servico, acao);
    EXPECT_EQ(url, enderecos.at("NFe_RS_P"));
    EXPECT_DOUBLE_EQ(versao, 4.0);
    EXPECT_EQ(c.nfe.LerVersaoDeParams(LayNfeConsulta), "4.00");

    // The form of emission now decides the authorizer: with UF still RS, the address moves from
    // NFe_RS_P to the contingency section NFe_SVC-RS_P.
    conf.Geral().SetFormaEmissao(teSVCRS);
    c.nfe.LerServicoDeParams(LayNfeConsulta, versao, url, servico, acao);
    EXPECT_EQ(url, enderecos.at("NFe_SVC-RS_P"));
    conf.Geral().SetFormaEmissao(teSVCAN);
    c.nfe.LerServicoDeParams(LayNfeConsulta, versao, url, servico, acao);
    EXPECT_EQ(url, enderecos.at("NFe_SVC-AN_P"));

    // The form of emission is still teSVCAN, so the model change leads to NFCe_SVC-AN_P, which the
    // table lacks. That is an error, not a fall back to RS.
    conf.Geral().SetModeloDF(moNFCe);
    EXPECT_EQ(MensagemDe([&] { c.nfe.LerServicoDeParams(LayNfeConsulta, versao, url, servico, acao); }),
              "Sessão \"NFCe_SVC-AN_P\", não encontrada no arquivo \"FiscalNFeServicos\"");
}

TEST(TabelaServicos, IniTextRules) {
    TFiscalIniFile ini;
    // Lines before the first section are ignored, a value starts after the first '=' and may hold
    // more of them, and a section opened twice, whatever its letter case, is one section. The last
    // line has no line break and still counts.
    ini.SetText(
        "chave=antes de toda secao\r\n"
        "[Sec]\r\n"
        "; comentario=1\r\n"
        "\r\n"
        "URL=https://h/ws?a=1&b=2\r\n"
        "Dupla=primeira\r\n"
        "dupla=segunda\r\n"
        "[sec]\r\n"
        "Mais=3");
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Sec"}));
    EXPECT_EQ(ini.ReadString("SEC", "url"), "https://h/ws?a=1&b=2");
    EXPECT_EQ(ini.ReadString("Sec", "DUPLA"), "primeira");
    EXPECT_EQ(ini.ReadString("Sec", "mais"), "3");
    EXPECT_EQ(ini.ReadString("Sec", "; comentario", "padrao"), "padrao");
    // Both spellings of the duplicate name stay in the list, but reading gives the first value,
    // "primeira".
    EXPECT_EQ(ini.ReadSection("sec"), (std::vector<std::string>{"URL", "Dupla", "dupla", "Mais"}));

    // The same table given as lines, and copies that outlive the original, read alike.
    TFiscalIniFile linhas;
    linhas.SetStrings({"[Sec]", " URL = https://h/ws?a=1&b=2 ", "Dupla=primeira", "[sec]", "Mais=3"});
    auto copia = std::make_unique<TFiscalIniFile>(linhas);
    TFiscalIniFile atribuida;
    // The chain is original, copy, and copy of the copy. The middle one is destroyed and the
    // original refilled before the reading, so a table sharing storage with either would give
    // wrong values or read freed memory.
    atribuida = *copia;
    copia.reset();
    linhas.SetText("[Outra]\nx=1");
    for (const TFiscalIniFile* t : {&ini, &atribuida}) {
        EXPECT_EQ(t->ReadString("sec", "URL"), "https://h/ws?a=1&b=2");
        EXPECT_EQ(t->ReadString("sec", "dupla"), "primeira");
        EXPECT_EQ(t->ReadString("SEC", "Mais"), "3");
    }
    EXPECT_EQ(linhas.ReadSections(), (std::vector<std::string>{"Outra"}));
}
