// Settings of the NF-e component: acting setters, values handed to the facade, output folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dfe/ConfiguracoesNFe.h"
#include "dfe/FiscalDFePrograma.h"
#include "componente/FiscalNFe.h"
#include "security/DFeSSL.h"
#include "xml/FiscalExceptions.h"

namespace fs = std::filesystem;
using namespace selonota;

namespace {

// Owns one uniquely named folder for the length of a test, so runs side by side do not share files
// and everything created below it goes when the variable leaves scope. The destructor deletes the
// tree, so the object should stay a local variable and not be copied: a copy would delete the
// folder under the other one.
struct TPastaTemporaria {
    fs::path caminho;
    TPastaTemporaria() {
        char modelo[] = "/tmp/selonota_conf_XXXXXX";
        // mkdtemp overwrites the six X's in place and returns a pointer to the same buffer, which
        // is why modelo is a writable array. The path copies the text before that array goes out
        // of scope.
        caminho = mkdtemp(modelo);
    }
    ~TPastaTemporaria() {
        // The overload with an error code keeps a failed deletion from throwing, since an
        // exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    std::string str() const { return caminho.string(); }
};

// One row of expectations: the bundle handed to SetSSLLib and the crypt, HTTP and XML signature
// libraries it must select.
struct TLinhaBiblioteca {
    TSSLLib lib;
    TSSLCryptLib cry;
    TSSLHttpLib http;
    TSSLXmlSignLib xs;
};

}  // namespace

TEST(ConfiguracoesGeral, LibraryBundleSetsTheThreeLibraries) {
    const TLinhaBiblioteca tabela[] = {
        {libNone, cryNone, httpNone, xsNone},
        {libOpenSSL, cryOpenSSL, httpOpenSSL, xsLibXml2},
        {libCapicom, cryCapicom, httpWinINet, xsMsXmlCapicom},
        {libCapicomMirtalSoap, cryCapicom, httpIndy, xsMsXmlCapicom},
        {libWinCrypt, cryWinCrypt, httpWinHttp, xsLibXml2},
    };
    for (const auto& l : tabela) {
        TConfiguracoesNFe conf(nullptr);  // no owner: no facade to refuse the Windows-only libraries
        conf.Geral().SetSSLLib(l.lib);
        EXPECT_EQ(conf.Geral().SSLLib(), l.lib);
        EXPECT_EQ(conf.Geral().SSLCryptLib(), l.cry);
        EXPECT_EQ(conf.Geral().SSLHttpLib(), l.http);
        EXPECT_EQ(conf.Geral().SSLXmlSignLib(), l.xs);
    }

    // libCustom keeps whatever was chosen.
    TConfiguracoesNFe conf(nullptr);
    conf.Geral().SetSSLLib(libWinCrypt);
    // A concrete bundle goes in first, so the kept crypt and HTTP values can be recognised as
    // WinCrypt's.
    conf.Geral().SetSSLLib(libCustom);
    EXPECT_EQ(conf.Geral().SSLLib(), libCustom);
    EXPECT_EQ(conf.Geral().SSLCryptLib(), cryWinCrypt);
    EXPECT_EQ(conf.Geral().SSLHttpLib(), httpWinHttp);
}

TEST(ConfiguracoesGeral, SingleLibrariesRecomputeTheBundle) {
    TConfiguracoesNFe conf(nullptr);
    conf.Geral().SetSSLLib(libWinCrypt);
    // The bundle is worked out again from the single libraries. WinCrypt with WinINet matches no
    // row of the bundle table, so it becomes libCustom instead of still claiming libWinCrypt.
    conf.Geral().SetSSLHttpLib(httpWinINet);
    EXPECT_EQ(conf.Geral().SSLLib(), libCustom);

    TConfiguracoesNFe outra(nullptr);
    outra.Geral().SetSSLCryptLib(cryOpenSSL);
    outra.Geral().SetSSLHttpLib(httpOpenSSL);
    EXPECT_EQ(outra.Geral().SSLLib(), libCustom);
    // OpenSSL for crypt and HTTP is not enough while the signature library differs. This third
    // choice completes the OpenSSL row, and the bundle changes from libCustom to libOpenSSL by
    // itself.
    outra.Geral().SetSSLXmlSignLib(xsLibXml2);
    EXPECT_EQ(outra.Geral().SSLLib(), libOpenSSL);
}

TEST(ConfiguracoesGeral, LibraryChoiceReachesTheFacade) {
    // Here the configuration belongs to a component, so each library choice also has to arrive in
    // that component's SSL facade.
    TFiscalNFe nfe;
    nfe.Configuracoes().Geral().SetSSLLib(libWinCrypt);
    EXPECT_EQ(nfe.SSL().SSLCryptLib(), cryWinCrypt);
    EXPECT_EQ(nfe.SSL().SSLHttpLib(), httpWinHttp);
    EXPECT_EQ(nfe.SSL().SSLXmlSignLib(), xsLibXml2);

    // A library the facade refuses leaves the setting as it was.
    EXPECT_THROW(nfe.Configuracoes().Geral().SetSSLCryptLib(cryCapicom), EFiscalDFeException);
    // The refusal must leave no half-made change: both the single library and the bundle derived
    // from it still read as before the exception.
    EXPECT_EQ(nfe.Configuracoes().Geral().SSLCryptLib(), cryWinCrypt);
    EXPECT_EQ(nfe.Configuracoes().Geral().SSLLib(), libWinCrypt);
}

TEST(ConfiguracoesGeral, PlainValuesAndDerivedCodes) {
    TConfiguracoesNFe conf(nullptr);
    auto& g = conf.Geral();
    EXPECT_EQ(g.ModeloDFCodigo(), 55);
    g.SetModeloDF(moNFCe);
    EXPECT_EQ(g.ModeloDFCodigo(), 65);
    EXPECT_EQ(g.FormaEmissaoCodigo(), 1);
    g.SetFormaEmissao(teOffLine);
    EXPECT_EQ(g.FormaEmissaoCodigo(), 9);
    // The code is not the ordinal: homologation, the starting value, is 2 and production is 1.
    EXPECT_EQ(conf.WebServices().AmbienteCodigo(), 2);
    conf.WebServices().SetAmbiente(taProducao);
    EXPECT_EQ(conf.WebServices().AmbienteCodigo(), 1);

    // The identifier is stored as a number padded to six digits, so "1" becomes "000001". Text
    // that is no number counts as zero and does not raise.
    g.SetIdCSC("1");
    EXPECT_EQ(g.IdCSC(), "000001");
    g.SetIdCSC("abc");
    EXPECT_EQ(g.IdCSC(), "000000");
    g.SetCSC("  ABC123  ");
    EXPECT_EQ(g.CSC(), "ABC123");

    // The default alert format, which also replaces an unusable one. Text without markers and
    // empty text both bring it back, while the last format below is kept unchanged although it has
    // no %ID%, so not every marker is required.
    const std::string padrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    EXPECT_EQ(g.FormatoAlerta(), padrao);
    g.SetFormatoAlerta("sem marcador");
    EXPECT_EQ(g.FormatoAlerta(), padrao);
    g.SetFormatoAlerta("");
    EXPECT_EQ(g.FormatoAlerta(), padrao);
    g.SetFormatoAlerta("[ %TAGNIVEL%%TAG% ]   %DESCRICAO% - %MSG%");
    EXPECT_EQ(g.FormatoAlerta(), "[ %TAGNIVEL%%TAG% ]   %DESCRICAO% - %MSG%");
}

TEST(ConfiguracoesWebServices, StateAndClamps) {
    TConfiguracoesNFe conf(nullptr);
    auto& ws = conf.WebServices();
    EXPECT_EQ(ws.UF(), "SP");
    EXPECT_EQ(ws.UFCodigo(), 35);
    // Lower case, empty, unknown and spaced abbreviations are all ignored without an error. The
    // abbreviation and its numeric code must stay a matching pair, here SP and 35.
    for (const char* invalida : {"sp", "", "XX", "S P"}) {
        ws.SetUF(invalida);
        EXPECT_EQ(ws.UF(), "SP") << invalida;
        EXPECT_EQ(ws.UFCodigo(), 35) << invalida;
    }
    ws.SetUF("RJ");
    EXPECT_EQ(ws.UF(), "RJ");
    EXPECT_EQ(ws.UFCodigo(), 33);

    // Zero and negative attempts fall back to 5, the default, so a retry loop has a usable count.
    ws.SetTentativas(0);
    EXPECT_EQ(ws.Tentativas(), 5);
    ws.SetTentativas(-2);
    EXPECT_EQ(ws.Tentativas(), 5);
    ws.SetTentativas(3);
    EXPECT_EQ(ws.Tentativas(), 3);
    // The interval has a floor of 1000: 200 is raised to it, while 2500 passes unchanged.
    ws.SetIntervaloTentativas(200);
    EXPECT_EQ(ws.IntervaloTentativas(), 1000u);
    ws.SetIntervaloTentativas(2500);
    EXPECT_EQ(ws.IntervaloTentativas(), 2500u);
}

TEST(ConfiguracoesFacade, ValuesArePassedOnOnlyWhenTheyChange) {
    TFiscalNFe nfe;
    auto& conf = nfe.Configuracoes();
    TDFeSSL& ssl = nfe.SSL();
    EXPECT_EQ(ssl.NameSpaceURI(), "http://www.portalfiscal.inf.br/nfe");

    conf.Certificados().SetSenha("segredo");
    EXPECT_EQ(ssl.Senha(), "segredo");
    EXPECT_EQ(conf.Certificados().Senha(), "segredo");
    // The facade's value is changed behind the configuration's back: assigning the same password
    // again must not tell the facade, a different one must.
    ssl.SetSenha("outra");
    conf.Certificados().SetSenha("segredo");
    EXPECT_EQ(ssl.Senha(), "outra");
    conf.Certificados().SetSenha("nova");
    EXPECT_EQ(ssl.Senha(), "nova");
    EXPECT_EQ(conf.Certificados().Senha(), "nova");

    // The length is given because the text holds a zero byte: 3 + 1 + 5 = 9. Built from the bare
    // literal, the string would stop after "PFX" and the test would no longer show that binary
    // content survives.
    conf.Certificados().SetDadosPFX(std::string("PFX\0bytes", 9));
    EXPECT_EQ(ssl.DadosPFX(), std::string("PFX\0bytes", 9));
    ssl.SetDadosPFX("x");
    conf.Certificados().SetDadosPFX(std::string("PFX\0bytes", 9));
    EXPECT_EQ(ssl.DadosPFX(), "x");

    // Blanks are removed inside the number as well as around it, and letters are raised to upper
    // case. The facade receives this cleaned form, not the text as typed.
    conf.Certificados().SetNumeroSerie(" ab 12 cd ");
    EXPECT_EQ(conf.Certificados().NumeroSerie(), "AB12CD");
    EXPECT_EQ(ssl.NumeroSerie(), "AB12CD");

    ssl.SetTimeOut(1);
    conf.WebServices().SetTimeOut(5000);  // the configuration's current value
    EXPECT_EQ(ssl.TimeOut(), 1);
    // 7000 differs from the stored 5000, so this call does reach the facade and replaces the 1
    // planted there.
    conf.WebServices().SetTimeOut(7000);
    EXPECT_EQ(ssl.TimeOut(), 7000);

    conf.WebServices().SetProxyHost("proxy.local");
    conf.WebServices().SetProxyPort("3128");
    EXPECT_EQ(ssl.ProxyHost(), "proxy.local");
    EXPECT_EQ(ssl.ProxyPort(), "3128");

    conf.WebServices().SetSSLType(LT_TLSv1_3);
    EXPECT_EQ(ssl.SSLType(), LT_TLSv1_3);
    conf.WebServices().SetTimeOutPorThread(true);
    EXPECT_TRUE(ssl.TimeOutPorThread());
}

TEST(ConfiguracoesArquivos, DayAndMonthFlagsFollowEachOther) {
    TConfiguracoesNFe conf(nullptr);
    auto& a = conf.Arquivos();
    // A day folder sits below a month folder, so turning days on turns months on, and turning
    // months off turns days off.
    a.SetSepararPorDia(true);
    EXPECT_TRUE(a.SepararPorMes());
    a.SetSepararPorMes(false);
    EXPECT_FALSE(a.SepararPorDia());
}

TEST(ConfiguracoesArquivos, FolderDefaultsComeFromTheProgramFolder) {
    TPastaTemporaria home;
    // The variable is set before the component exists, and the inner block destroys the component
    // before the variable is removed again, so it lives under one program folder throughout.
    setenv("SELONOTA_HOME", home.str().c_str(), 1);
    {
        TFiscalNFe nfe;
        auto& a = nfe.Configuracoes().Arquivos();
        EXPECT_EQ(ProgramFolder(), home.str() + "/");
        EXPECT_EQ(a.PathSalvar(), home.str() + "/Docs/");
        EXPECT_EQ(a.PathSchemas(), home.str() + "/Schemas/");
        EXPECT_EQ(a.IniServicos(), home.str() + "/FiscalNFeServicos.ini");
        // Blanks around the path are trimmed and a closing slash is added.
        a.SetPathSalvar("  /var/tmp/saida  ");
        EXPECT_EQ(a.PathSalvar(), "/var/tmp/saida/");
    }
    unsetenv("SELONOTA_HOME");
    // Without the variable the folder is the executable's.
    EXPECT_EQ(ProgramFolder(), fs::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

TEST(ConfiguracoesArquivos, GetPathDateComponents) {
    TPastaTemporaria base;
    // A one-digit day is used so the padding to "07" is visible.
    const TDateTime dezembro = EncodeDateTime(2025, 12, 7, 10, 30, 0);
    // With a year folder the month stands alone, as in "/2025/12". Without one the month folder
    // carries the year, "/202512", so that Decembers of different years stay apart.
    struct {
        bool ano, mes, dia;
        std::string esperado;
    } casos[] = {
        {true, true, false, "/2025/12"},   {false, true, false, "/202512"}, {false, true, true, "/202512/07"},
        {true, true, true, "/2025/12/07"}, {true, false, false, "/2025"},
    };
    for (const auto& c : casos) {
        TConfiguracoesNFe conf(nullptr);
        auto& a = conf.Arquivos();
        a.SetSepararPorAno(c.ano);
        a.SetSepararPorMes(c.mes);
        // Set after the month flag, because SetSepararPorMes(false) would clear the day again.
        if (c.dia) a.SetSepararPorDia(true);
        std::string pasta = a.GetPath(base.str(), "", "", "", dezembro, "");
        EXPECT_EQ(pasta, base.str() + c.esperado);
        // GetPath does more than build text: the folder must exist on disk afterwards.
        EXPECT_TRUE(fs::is_directory(pasta)) << pasta;
    }
}

TEST(ConfiguracoesArquivos, OrderOfComponentsIsKeptAfterTheFirstPath) {
    TPastaTemporaria base;
    TConfiguracoesNFe conf(nullptr);
    auto& a = conf.Arquivos();
    a.SetSepararPorIE(true);
    EXPECT_EQ(a.GetPath(base.str(), "", "11.222.333/0001-81", "123.456", TDateTime(), ""), base.str() + "/123456");
    // The first GetPath fills the empty order list from the flags set at that moment, here just
    // the IE. Later flags do not extend it, so CNPJ and literal, switched on next, leave the path
    // at "/123456".
    ASSERT_EQ(a.OrdenacaoPath().Count(), 1u);

    a.SetSepararPorCNPJ(true);
    a.SetAdicionarLiteral(true);
    EXPECT_EQ(a.GetPath(base.str(), "Lit", "11222333000181", "123456", TDateTime(), ""), base.str() + "/123456");

    // An explicit order, with a literal the path already ends with and empty numbers.
    TConfiguracoesNFe outra(nullptr);
    auto& o = outra.Arquivos();
    o.OrdenacaoPath().Add(opModelo);
    o.OrdenacaoPath().Add(opIE);
    o.OrdenacaoPath().Add(opLiteral);
    // The model gives "NFe", the empty IE gives no folder, and the literal is dropped because the
    // path already ends with it. The result is "/NFe", not "/NFe//NFe".
    EXPECT_EQ(o.GetPath(base.str(), "NFe", "", "", TDateTime(), "NFe"), base.str() + "/NFe");
}

TEST(ConfiguracoesArquivos, UtilitySettingsFileAnNFCeByCompanyModelMonthAndLiteral) {
    TPastaTemporaria arquivo;
    TFiscalNFe nfe;
    auto& conf = nfe.Configuracoes();
    auto& a = conf.Arquivos();
    a.SetAdicionarLiteral(true);
    a.SetEmissaoPathNFe(true);
    a.SetSepararPorMes(true);
    a.SetSepararPorCNPJ(true);
    a.SetSepararPorModelo(true);
    a.SetPathNFe(arquivo.str() + "/");
    a.SetPathEvento(arquivo.str() + "/");
    conf.Geral().SetModeloDF(moNFCe);

    const TDateTime emissao = EncodeDateTime(2025, 12, 15, 9, 0, 0);
    std::string pasta = a.GetPathNFe("11.222.333/0001-81", "", 65, emissao);
    // The folders follow a fixed order, not the order of the setter calls: CNPJ digits, model,
    // month, literal.
    EXPECT_EQ(pasta, arquivo.str() + "/11222333000181/NFCe/202512/NFCe");
    EXPECT_TRUE(fs::is_directory(pasta));
    // Model 0 takes the component's model; 55 and unknown numbers name their own folder.
    EXPECT_EQ(a.GetPathNFe("11222333000181", "", 0, emissao), arquivo.str() + "/11222333000181/NFCe/202512/NFCe");
    EXPECT_EQ(a.GetPathNFe("11222333000181", "", 55, emissao), arquivo.str() + "/11222333000181/NFe/202512/NFe");
    // 57 still files under the component's model, NFCe, but gets no literal, so the path ends at
    // the month.
    EXPECT_EQ(a.GetPathNFe("11222333000181", "", 57, emissao), arquivo.str() + "/11222333000181/NFCe/202512");

    std::string evento = a.GetPathEvento(teCancelamento, "11222333000181", "", emissao);
    // An event adds "Evento" and then its type name below the month.
    EXPECT_EQ(evento, arquivo.str() + "/11222333000181/NFCe/202512/Evento/Cancelamento");
    EXPECT_TRUE(fs::is_directory(evento));
}

TEST(ConfiguracoesArquivos, EventNamesFollowTheEnumeration) {
    EXPECT_EQ(NomeTipoEvento(teCCe), "CCe");
    EXPECT_EQ(NomeTipoEvento(teCancelamento), "Cancelamento");
    EXPECT_EQ(NomeTipoEvento(teManifDestCiencia), "ManifDestCiencia");
    EXPECT_EQ(NomeTipoEvento(teCancGTVe), "CancGTVe");
}

TEST(ConfiguracoesServicos, ParamsFromANamedFile) {
    TPastaTemporaria pasta;
    TConfiguracoesNFe conf(nullptr);
    std::string nome = pasta.str() + "/tabela.ini";
    try {
        conf.LerParams(nome);
        FAIL() << "no error";
    } catch (const EFiscalDFeException& e) {
        EXPECT_EQ(std::string(e.what()), "Arquivo de Parâmetro não encontrado: " + nome);
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LerParams opens it. Binary mode writes the CR LF pairs as given, and the expected
    // lines show that the CR is dropped.
    std::ofstream(nome, std::ios::binary) << "[A]\r\nx=1\r\n";
    conf.LerParams(nome);
    EXPECT_EQ(conf.WebServices().Params(), (std::vector<std::string>{"[A]", "x=1"}));
}

TEST(ConfiguracoesAssign, CopiesEveryGroup) {
    TConfiguracoesNFe origem(nullptr), destino(nullptr);
    // The values differ from the defaults checked in the tests above where those are known, such
    // as MG against SP, so a group that Assign skipped would show.
    origem.Geral().SetSSLLib(libWinCrypt);
    origem.Geral().SetModeloDF(moNFCe);
    origem.Geral().SetIdCSC("7");
    origem.WebServices().SetUF("MG");
    origem.WebServices().SetAmbiente(taProducao);
    origem.Certificados().SetSenha("s");
    origem.Arquivos().SetPathNFe("/x");
    origem.Arquivos().SetSepararPorDia(true);
    origem.RespTec().SetIdCSRT(2);
    destino.Assign(origem);
    EXPECT_EQ(destino.Geral().SSLLib(), libWinCrypt);
    EXPECT_EQ(destino.Geral().ModeloDFCodigo(), 65);
    EXPECT_EQ(destino.Geral().IdCSC(), "000007");
    EXPECT_EQ(destino.WebServices().UFCodigo(), 31);
    EXPECT_EQ(destino.WebServices().Ambiente(), taProducao);
    EXPECT_EQ(destino.Certificados().Senha(), "s");
    EXPECT_EQ(destino.Arquivos().PathNFe(), "/x");
    // Only the day flag was set on the source; the month flag it brought along must be copied too.
    EXPECT_TRUE(destino.Arquivos().SepararPorMes());
    EXPECT_EQ(destino.RespTec().IdCSRT(), 2);
}
