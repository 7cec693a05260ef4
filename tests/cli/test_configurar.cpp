// The component set-up from the screen's choices: what each choice becomes in the configuration.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ProtocoladorFiscal.h"
#include "componente/FiscalNFe.h"
#include "security/DFeSSL.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

// Applies a TConfiguracaoTela to a real TProtocoladorFiscal and reads the outcome back through
// Cfg. Both objects are new for each test, so a setting left by one test cannot reach another.
class Configurar : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder name, so the tests do not share files. Clearing it
        // first removes what an interrupted run left behind, since TearDown would not have run.
        pasta = fs::temp_directory_path() /
                ("selonota_configurar_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(pasta);
        fs::create_directories(pasta);
        // The trailing slash matters for the comparisons below, which expect folders such as
        // DOCUMENTOS_PROTOCOLO directly under this path.
        tela.PastaPrograma = pasta.string() + "/";
        tela.SiglaUF = "SP";
    }
    void TearDown() override { fs::remove_all(pasta); }

    fs::path pasta;
    TConfiguracaoTela tela;
    TProtocoladorFiscal fiscal;
    // Returns a reference into the component held by fiscal, so values read after Configurar are
    // the current ones and not a copy.
    TConfiguracoesNFe& Cfg() { return fiscal.FiscalNFe().Configuracoes(); }
};

}  // namespace

TEST_F(Configurar, TelaPadraoEPastas) {
    // Design-time settings before any run.
    EXPECT_EQ(Cfg().Geral().SSLLib(), libCustom);
    EXPECT_EQ(Cfg().WebServices().QuebradeLinha(), "|");

    tela.SenhaCertificado = "segredo";
    // The explicit length of 4 keeps the zero byte and what follows it. Built from the literal
    // alone, the string would end after two bytes and the test would not notice certificate data
    // cut at a zero.
    tela.DadosPFX = std::string("\x30\x82\0\xff", 4);
    fiscal.Configurar(tela);

    // libCustom was seen before the call, so libWinCrypt here can only come from Configurar.
    const auto& g = Cfg().Geral();
    EXPECT_EQ(g.VersaoDF(), ve400);
    EXPECT_EQ(g.SSLLib(), libWinCrypt);
    EXPECT_EQ(g.SSLCryptLib(), cryWinCrypt);
    EXPECT_EQ(g.SSLHttpLib(), httpWinHttp);
    EXPECT_EQ(g.SSLXmlSignLib(), xsLibXml2);
    EXPECT_EQ(fiscal.FiscalNFe().SSL().SSLType(), LT_all);
    EXPECT_EQ(g.ModeloDF(), moNFe);
    EXPECT_EQ(g.ModeloDFCodigo(), 55);
    EXPECT_EQ(g.FormaEmissao(), teNormal);
    EXPECT_TRUE(g.Salvar());
    EXPECT_EQ(g.FormatoAlerta(), "[ %TAGNIVEL%%TAG% ]   %DESCRICAO% - %MSG%");

    const auto& ws = Cfg().WebServices();
    EXPECT_EQ(ws.Ambiente(), taProducao);
    EXPECT_EQ(ws.UF(), "SP");
    EXPECT_EQ(ws.UFCodigo(), 35);
    EXPECT_EQ(ws.IntervaloTentativas(), 1000u);
    EXPECT_EQ(ws.Tentativas(), 3);
    EXPECT_EQ(ws.TimeOut(), 5000);
    EXPECT_FALSE(ws.Visualizar());

    EXPECT_EQ(Cfg().Certificados().Senha(), "segredo");
    EXPECT_EQ(Cfg().Certificados().DadosPFX(), tela.DadosPFX);

    const std::string base = pasta.string() + "/DOCUMENTOS_PROTOCOLO/";
    const auto& a = Cfg().Arquivos();
    EXPECT_EQ(a.PathNFe(), base + "ARQUIVOS/");
    EXPECT_EQ(a.PathInu(), base + "ARQUIVOS/");
    EXPECT_EQ(a.PathEvento(), base + "ARQUIVOS/");
    EXPECT_EQ(a.PathSalvar(), base + "TMP/");
    EXPECT_EQ(a.PathSchemas(), pasta.string() + "/Schemas/NFe/");
    EXPECT_TRUE(a.Salvar() && a.SalvarEvento() && a.AdicionarLiteral() && a.EmissaoPathNFe() && a.SepararPorMes() &&
                a.SepararPorCNPJ() && a.SepararPorModelo());
    // Configurar has to create these three folders itself, since SetUp made nothing but the
    // program folder.
    for (const char* sub : {"PDF", "ARQUIVOS", "TMP"}) EXPECT_TRUE(fs::is_directory(base + sub)) << sub;
    EXPECT_FALSE(fs::exists(pasta / "Schemas")) << "the schemas folder is not made";
}

TEST_F(Configurar, EscolhasDaTelaEUFInvalidaMantemAAnterior) {
    // These choices differ from the ones the other test finds by default, so a setting that
    // Configurar ignored would show. The numbers select enum values: VersaoDF 2 gives ve310 and
    // SSLType 6 gives LT_TLSv1_3.
    tela.Producao = false;
    tela.EmissaoNormal = false;
    tela.ModeloNFe = false;
    tela.VersaoDF = 2;
    tela.SSLType = 6;
    tela.SiglaUF = "MG";
    fiscal.Configurar(tela);
    EXPECT_EQ(Cfg().WebServices().Ambiente(), taHomologacao);
    EXPECT_EQ(Cfg().Geral().FormaEmissao(), teOffLine);
    EXPECT_EQ(Cfg().Geral().ModeloDF(), moNFCe);
    EXPECT_EQ(Cfg().Geral().ModeloDFCodigo(), 65);
    EXPECT_EQ(Cfg().Geral().VersaoDF(), ve310);
    EXPECT_EQ(fiscal.FiscalNFe().SSL().SSLType(), LT_TLSv1_3);
    EXPECT_EQ(Cfg().WebServices().UFCodigo(), 31);

    // The MG kept here was applied by the call above. The SP from SetUp was overwritten before it
    // ever reached the configuration. An unknown code, an empty one and one with a space are
    // refused alike, and the state code 31 stays with its UF.
    for (const char* invalida : {"XX", "", "s p"}) {
        tela.SiglaUF = invalida;
        fiscal.Configurar(tela);
        EXPECT_EQ(Cfg().WebServices().UF(), "MG") << invalida;
        EXPECT_EQ(Cfg().WebServices().UFCodigo(), 31) << invalida;
    }
}
