// The NF-e component: status sets, service choice, log and error funnel, file saving, QR code address.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dfe/FiscalDFeIniFile.h"
#include "componente/FiscalNFe.h"
#include "nfe/FiscalNFeClass.h"
#include "componente/NotasFiscais.h"
#include "componente/NFeWebServices.h"
#include "security/DFeSSL.h"
#include "xml/FiscalExceptions.h"

namespace fs = std::filesystem;
using namespace selonota;

namespace {

// A scratch folder that lives as long as the object. Tests declare it before the component, so it
// is destroyed after it, once the component can no longer write there.
struct TPastaTemporaria {
    fs::path caminho;
    TPastaTemporaria() {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X in
        // place to make the name unique.
        char modelo[] = "/tmp/selonota_nfe_XXXXXX";
        caminho = mkdtemp(modelo);
    }
    ~TPastaTemporaria() {
        // The error_code overload keeps remove_all from throwing file system errors out of a
        // destructor, so a failed clean-up does not end the test program.
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
    std::string str() const { return caminho.string(); }
};

// Reads in binary so that line ends and encoding bytes are compared exactly as stored. A file that
// cannot be opened reads as an empty string.
std::string Ler(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lists names directly inside the folder, without descending. The order of directory_iterator is
// unspecified, so tests compare the whole vector only where one entry is expected and otherwise
// compare its size.
std::vector<std::string> Conteudo(const fs::path& pasta) {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    return nomes;
}

std::string Hex(const std::string& s, bool minusculas = false) {
    const char* d = minusculas ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string r;
    // The unsigned type matters: a plain char may be negative for bytes above 0x7F, and the shift
    // would then index before the table. For example 'c' is 0x63, giving "63".
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Gives the 20-byte digest as 40 upper case digits, computed here straight through OpenSSL so that
// the expected QR code hash does not come from the component under test.
std::string Sha1Hex(const std::string& s) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha1(), nullptr);
    return Hex(std::string(reinterpret_cast<char*>(md), n));
}

// Returns the raw bytes, or an empty string when OpenSSL rejects the input. The buffer of
// b64.size() bytes is more than enough, since four characters decode to three bytes.
std::string DeBase64(const std::string& b64) {
    std::string r(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(r.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return "";
    // EVP_DecodeBlock counts padding as zero bytes, so these are cut off by hand. "abc=" decodes
    // to n = 3 with one '=', which leaves 2 bytes.
    std::size_t pad = b64.size() >= 2 && b64[b64.size() - 1] == '=' ? (b64[b64.size() - 2] == '=' ? 2 : 1) : 0;
    r.resize(static_cast<std::size_t>(n) - pad);
    return r;
}

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

TEST(FiscalNFe, StatusSets) {
    // Both sets are checked on the same codes, so a code slipping into the wrong set is caught
    // too. 110 and 0 belong to neither, and the processed set is expected to match the confirmed
    // one throughout.
    struct {
        int cStat;
        bool confirmada, cancelada;
    } casos[] = {{100, true, false}, {150, true, false}, {101, false, true},  {135, false, true},
                 {151, false, true}, {155, false, true}, {110, false, false}, {0, false, false}};
    for (const auto& c : casos) {
        EXPECT_EQ(TFiscalNFe::CstatConfirmada(c.cStat), c.confirmada) << c.cStat;
        EXPECT_EQ(TFiscalNFe::CstatProcessado(c.cStat), c.confirmada) << c.cStat;
        EXPECT_EQ(TFiscalNFe::CstatCancelada(c.cStat), c.cancelada) << c.cStat;
    }
}

TEST(FiscalNFe, AuthorizationServiceAndQRCodeVersion) {
    // The first two calls differ only in the state, 13 against 35, so the state decides for a 3.10
    // NFC-e. Changing either the model to NF-e or the layout to 4.00 lifts that exception for
    // state 13.
    EXPECT_FALSE(TFiscalNFe::EhAutorizacao(ve310, moNFCe, 13));
    EXPECT_TRUE(TFiscalNFe::EhAutorizacao(ve310, moNFCe, 35));
    EXPECT_TRUE(TFiscalNFe::EhAutorizacao(ve310, moNFe, 13));
    EXPECT_TRUE(TFiscalNFe::EhAutorizacao(ve400, moNFCe, 13));
    EXPECT_FALSE(TFiscalNFe::EhAutorizacao(ve300, moNFe, 35));
    EXPECT_FALSE(TFiscalNFe::EhAutorizacao(ve200, moNFCe, 35));

    // The layout limits the configured version: 4.00 raises veqr000 to veqr100 and leaves veqr300
    // alone, while 3.10 turns even veqr300 into veqr000.
    EXPECT_EQ(TFiscalNFe::AjustarVersaoQRCode(veqr000, ve400), veqr100);
    EXPECT_EQ(TFiscalNFe::AjustarVersaoQRCode(veqr300, ve400), veqr300);
    EXPECT_EQ(TFiscalNFe::AjustarVersaoQRCode(veqr300, ve310), veqr000);
}

TEST(FiscalNFe, ModelNameNamespaceAndSchemaNames) {
    TFiscalNFe nfe;
    EXPECT_EQ(nfe.GetNomeModeloDFe(), "NFe");
    // The model is switched there and back on one component, which shows that the name follows the
    // current configuration and is not fixed at construction.
    nfe.Configuracoes().Geral().SetModeloDF(moNFCe);
    EXPECT_EQ(nfe.GetNomeModeloDFe(), "NFCe");
    nfe.Configuracoes().Geral().SetModeloDF(moNFe);
    EXPECT_EQ(nfe.GetNomeModeloDFe(), "NFe");
    EXPECT_EQ(nfe.GetNameSpaceURI(), "http://www.portalfiscal.inf.br/nfe");
    EXPECT_EQ(nfe.NomeServicoToNomeSchema("NfeConsultaProtocolo"), "consSitNFe");
    // An address entry has no message schema, and the answer for it is an empty name, not an
    // exception.
    EXPECT_EQ(nfe.NomeServicoToNomeSchema("URL-QRCode"), "");

    EXPECT_EQ(nfe.Configuracoes().SessaoIni(), "NFe");
    EXPECT_EQ(nfe.Configuracoes().WebServices().ResourceName(), "FiscalNFeServicos");
    EXPECT_EQ(nfe.SeparadorVersaoSchema(), "_v");
    EXPECT_EQ(nfe.Status(), stIdle);
    EXPECT_FALSE(nfe.IniParamsLido());
}

TEST(FiscalNFe, StatusChangeIsReportedOnlyWhenItChanges) {
    TFiscalNFe nfe;
    int chamadas = 0;
    nfe.OnStatusChange = [&](TFiscalDFe& s) {
        EXPECT_EQ(&s, &nfe);
        ++chamadas;
    };
    // The component starts in stIdle, so the three calls make two real changes: into stNFeConsulta
    // and back. The repeated call in the middle must stay silent.
    nfe.SetStatus(stNFeConsulta);
    nfe.SetStatus(stNFeConsulta);
    nfe.SetStatus(stIdle);
    EXPECT_EQ(chamadas, 2);
    EXPECT_EQ(nfe.Status(), stIdle);
}

TEST(FiscalNFe, ErrorFunnel) {
    TFiscalNFe nfe;
    const std::runtime_error causa("causa");
    struct {
        std::string msg;
        const std::exception* e;
        std::string texto;
    } casos[] = {{"Falha", nullptr, "Falha"}, {"Falha", &causa, "Falha\r\ncausa"}, {"", &causa, "causa"}};
    // With no log handler set, the error must surface as an exception. The cause follows the
    // message after a CRLF, and an empty message brings no leading separator, leaving just
    // "causa".
    for (const auto& c : casos) {
        try {
            nfe.GerarException(c.msg, c.e);
            ADD_FAILURE() << "no error for " << c.texto;
        } catch (const EFiscalDFeException& e) {
            EXPECT_EQ(std::string(e.what()), c.texto);
        }
    }

    std::vector<std::string> log;
    // Captured by reference, so changing it later switches the same handler from merely watching
    // errors to taking them.
    bool tomar = false;
    nfe.OnGerarLog = [&](const std::string& m, bool& tratado) {
        log.push_back(m);
        tratado = tomar;
    };
    // A handler that leaves tratado false has seen the error but not dealt with it, so the
    // exception still goes out to the caller.
    EXPECT_THROW(nfe.GerarException("Falha", &causa), EFiscalDFeException);
    tomar = true;
    EXPECT_NO_THROW(nfe.GerarException("Tomada"));
    // Both errors reach the log, whether taken or not. The "ERRO: " prefix belongs to the log
    // text; the exceptions caught above carry the message without it.
    EXPECT_EQ(log, (std::vector<std::string>{"ERRO: Falha\r\ncausa", "ERRO: Tomada"}));

    // Starts as true so that the false checked below can only come from FazerLog resetting it,
    // since the handler, which would now set it to true, is not called.
    bool tratado = true;
    nfe.FazerLog("", tratado);  // an empty message reaches nobody
    EXPECT_FALSE(tratado);
    EXPECT_EQ(log.size(), 2u);
}

TEST(FiscalNFeGravar, FolderChoiceMarkersAndDeclaration) {
    TPastaTemporaria pasta;
    TFiscalNFe nfe;
    nfe.Configuracoes().Arquivos().SetPathSalvar(pasta.str());

    // Neither a folder nor an encoding flag is given: the file lands in the configured PathSalvar
    // and gains the UTF-8 declaration it lacked.
    ASSERT_TRUE(nfe.Gravar("simples.xml", "<a>1</a>"));
    EXPECT_EQ(Ler(pasta.caminho / "simples.xml"), std::string(kDecl) + "<a>1</a>");

    // The text already has the declaration, so this checks two things: it is not written twice,
    // and the <-> marks vanish while the x between them stays.
    const std::string utf8 = std::string(kDecl) + "<a>ação<-><->x<-><-></a>";
    ASSERT_TRUE(nfe.Gravar("marcas.xml", utf8, "", true));
    EXPECT_EQ(Ler(pasta.caminho / "marcas.xml"), std::string(kDecl) + "<a>açãox</a>");

    // The declaration of another encoding gives way to the UTF-8 one instead of doubling.
    ASSERT_TRUE(nfe.Gravar("latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "", true));
    EXPECT_EQ(Ler(pasta.caminho / "latin.xml"), std::string(kDecl) + "<a/>");
    // Content not said to be UTF-8 is converted from the encoding it declares: a declaration naming none
    // is UTF-8 already, and the text stays as it is; ISO-8859-1 is decoded as such.
    ASSERT_TRUE(nfe.Gravar("latin2.xml", "<?xml version=\"1.0\"?><a/>", "", false));
    EXPECT_EQ(Ler(pasta.caminho / "latin2.xml"), "<?xml version=\"1.0\"?><a/>");
    // The single byte E7 is ç in ISO-8859-1 and must come out as the two UTF-8 bytes C3 A7, with
    // the declaration rewritten to match.
    ASSERT_TRUE(nfe.Gravar("latin3.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE7</a>", "", false));
    EXPECT_EQ(Ler(pasta.caminho / "latin3.xml"), std::string(kDecl) + "<a>ç</a>");

    // aPath, then the file name's own folder; missing parents are made.
    ASSERT_TRUE(nfe.Gravar("em.xml", "<a/>", pasta.str() + "/sub/dir"));
    EXPECT_TRUE(fs::exists(pasta.caminho / "sub/dir/em.xml"));
    // A folder inside the file name wins over aPath, and the losing folder must not even be
    // created.
    ASSERT_TRUE(nfe.Gravar(pasta.str() + "/propria/x.xml", "<a/>", pasta.str() + "/ignorada"));
    EXPECT_TRUE(fs::exists(pasta.caminho / "propria/x.xml"));
    EXPECT_FALSE(fs::exists(pasta.caminho / "ignorada"));

    // Replacing an existing file leaves no stray file behind.
    ASSERT_TRUE(nfe.Gravar("simples.xml", "<b/>"));
    EXPECT_EQ(Ler(pasta.caminho / "simples.xml"), std::string(kDecl) + "<b/>");
    // Five files sit at the top (simples, marcas, latin, latin2, latin3) beside the folders sub
    // and propria, which makes seven. A leftover temporary file would make it eight.
    EXPECT_EQ(Conteudo(pasta.caminho).size(), 7u);
}

TEST(FiscalNFeGravar, MissingNameAndWriteFailures) {
    TPastaTemporaria pasta;
    TFiscalNFe nfe;
    nfe.Configuracoes().Arquivos().SetPathSalvar(pasta.str());

    // The second name has a folder but nothing after the slash, so it counts as missing just like
    // the empty one.
    for (const char* nome : {"", "pasta/"}) {
        try {
            nfe.Gravar(nome, "<a/>");
            ADD_FAILURE() << "no error for '" << nome << "'";
        } catch (const EFiscalDFeException& e) {
            EXPECT_EQ(std::string(e.what()), "Nome de arquivo não informado");
        }
    }

    // A folder with content cannot be replaced by a file, which makes the save fail even for root,
    // whom permission bits would not stop.
    fs::create_directories(pasta.caminho / "ocupado" / "dentro");
    try {
        nfe.Gravar("ocupado", "<a/>");
        ADD_FAILURE() << "no error";
    } catch (const EFiscalDFeException& e) {
        // Only the start is compared, because the cause after the line break is not fixed by this
        // test.
        EXPECT_EQ(std::string(e.what()).rfind("Erro ao salvar.\r\n", 0), 0u) << e.what();
    }
    // The failed save must leave the folder as it was, with no half-made file next to it.
    EXPECT_EQ(Conteudo(pasta.caminho), std::vector<std::string>{"ocupado"});

    // A log handler that takes the error turns it into a false result.
    std::vector<std::string> log;
    nfe.OnGerarLog = [&](const std::string& m, bool& tratado) {
        log.push_back(m);
        tratado = true;
    };
    // With the error taken, Gravar returns normally, so the false result is the caller's sole sign
    // that nothing was saved.
    EXPECT_FALSE(nfe.Gravar("", "<a/>"));
    EXPECT_FALSE(nfe.Gravar("ocupado", "<a/>"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "ERRO: Nome de arquivo não informado");
    EXPECT_EQ(log[1].rfind("ERRO: Erro ao salvar.\r\n", 0), 0u);
}

TEST(FiscalNFeGravar, InterruptedWriteKeepsTheOldFileWhole) {
    TPastaTemporaria pasta;
    TFiscalNFe nfe;
    nfe.Configuracoes().Arquivos().SetPathSalvar(pasta.str());
    const std::string velho = std::string(kDecl) + "<velho/>";
    ASSERT_TRUE(nfe.Gravar("doc.xml", "<velho/>"));

    // The file size limit stops the write of the new content half-way.
    rlimit antes{};
    getrlimit(RLIMIT_FSIZE, &antes);
    // SIGXFSZ would by default kill the process. Ignored, it lets the write fail with an error
    // that the component can report, so this must come before the limit is lowered.
    auto sinal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limite = antes;
    // Only the soft limit is lowered, so an unprivileged process can raise it again. The old
    // content is 46 bytes and fits in 64; the new one is over 4096 and does not.
    limite.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &limite);
    // The outcome is kept in a flag and checked later, since the limit covers the whole process,
    // test output to a file included, and must be lifted first.
    bool falhou = false;
    try {
        nfe.Gravar("doc.xml", "<novo>" + std::string(4096, 'x') + "</novo>");
    } catch (const EFiscalDFeException& e) {
        falhou = std::string(e.what()).rfind("Erro ao salvar.", 0) == 0;
    }
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinal);

    EXPECT_TRUE(falhou);
    // The old content must survive whole, neither cut nor mixed with the new, and the listing
    // below shows that the partial file is gone as well.
    EXPECT_EQ(Ler(pasta.caminho / "doc.xml"), velho);
    EXPECT_EQ(Conteudo(pasta.caminho), std::vector<std::string>{"doc.xml"});
}

namespace {

// Keys of 44 digits; character 35 is the emission type (1 normal, 9 offline).
const std::string kChaveNormal = "35251211222333000181650010000000011123456780";
const std::string kChaveOffline = "33251211222333000181650010000000019123456780";

// A component ready to make QR code addresses without reading a server file. The base addresses
// differ on purpose: SP is bare, RJ already has a query, PR already ends in "?p=", and MG has just
// a lookup address.
struct TComponenteQR {
    TFiscalNFe nfe;
    TComponenteQR() {
        nfe.Configuracoes().WebServices().SetParams(
            DividirLinhas("[NFCe_SP_H]\nURL-QRCode=https://qr.example/sp\n"
                          "[NFCe_RJ_H]\nURL-QRCode=https://qr.example/rj?x=1\n"
                          "[NFCe_PR_H]\nURL-QRCode=https://qr.example/pr?p=\n"
                          "[NFCe_MG_H]\nURL-ConsultaNFCe=https://consulta.example/mg\n"));
        nfe.Configuracoes().Arquivos().SetPathSchemas(std::string(SELONOTA_PROGRAM_DIR) + "/Schemas/NFe");
        // The leading zeros matter to the tests: the first form carries "000001" as it stands, the
        // second form shortens it to "1".
        nfe.Configuracoes().Geral().SetIdCSC("000001");
        nfe.Configuracoes().Geral().SetCSC("CSCDETESTE");
    }
    // VersaoDF is left at its default here; a test that needs an older layout sets it afterwards.
    // The punctuated CPF checks that digits alone reach the address.
    static TDadosQRCode Documento(const std::string& chave, int cUF) {
        TDadosQRCode d;
        d.Chave = chave;
        d.cUF = cUF;
        d.tpAmb = taHomologacao;
        d.dhEmi = EncodeDateTime(2025, 12, 5, 10, 0, 0);
        d.dhEmiTexto = "2025-12-05T10:00:00-03:00";
        d.vNF = Currency::FromRaw(123450);  // 12.345 rounds to 12.35
        d.vICMS = Currency::FromInt(1);
        d.DigestValue = "abc=";
        d.DestCNPJCPF = "123.456.789-09";
        return d;
    }
};

}  // namespace

TEST(FiscalNFeQRCode, SecondForm) {
    TComponenteQR c;
    // The fields are key, QR code version and environment. The hash covers this text, the
    // shortened id and the CSC joined with no separator, while the address itself shows the id but
    // not the CSC.
    const std::string online = kChaveNormal + "|2|2|";
    EXPECT_EQ(c.nfe.GetURLQRCode(TComponenteQR::Documento(kChaveNormal, 35)),
              "https://qr.example/sp?p=" + online + "1|" + Sha1Hex(online + "1CSCDETESTE"));

    // Offline: day, total and the digest in hexadecimal (upper case outside SP, PR and MS).
    const std::string offline = kChaveOffline + "|2|2|05|12.35|6162633D|";
    EXPECT_EQ(c.nfe.GetURLQRCode(TComponenteQR::Documento(kChaveOffline, 33)),
              "https://qr.example/rj?x=1?p=" + offline + "1|" + Sha1Hex(offline + "1CSCDETESTE"));

    // A base address that already carries "?p=" gets no second one.
    std::string pr = c.nfe.GetURLQRCode(TComponenteQR::Documento(kChaveNormal, 41));
    EXPECT_EQ(pr.rfind("https://qr.example/pr?p=" + kChaveNormal + "|2|2|", 0), 0u) << pr;
}

TEST(FiscalNFeQRCode, FirstFormForOlderQRCodeVersionsAndLayouts) {
    TComponenteQR c;
    c.nfe.Configuracoes().Geral().SetVersaoQRCode(veqr100);
    // Here the hash covers the query after the "?", followed directly by the CSC. For SP the date
    // and the digest go in as lower case hexadecimal.
    const std::string entrada = "chNFe=" + kChaveNormal + "&nVersao=100&tpAmb=2&cDest=12345678909&dhEmi=" +
                                Hex("2025-12-05T10:00:00-03:00", true) +
                                "&vNF=12.35&vICMS=1.00&digVal=" + Hex("abc=", true) + "&cIdToken=000001";
    EXPECT_EQ(c.nfe.GetURLQRCode(TComponenteQR::Documento(kChaveNormal, 35)),
              "https://qr.example/sp?" + entrada + "&cHashQRCode=" + Sha1Hex(entrada + "CSCDETESTE"));

    // A 3.10 document gets the first form even with version 2 configured; RJ keeps upper case and
    // its base address already has a query, so "&" joins.
    c.nfe.Configuracoes().Geral().SetVersaoQRCode(veqr200);
    TDadosQRCode d = TComponenteQR::Documento(kChaveOffline, 33);
    d.VersaoDF = 3.10;
    std::string url = c.nfe.GetURLQRCode(d);
    EXPECT_EQ(url.rfind("https://qr.example/rj?x=1&chNFe=" + kChaveOffline, 0), 0u) << url;
    EXPECT_NE(url.find("&digVal=6162633D&"), std::string::npos) << url;
}

TEST(FiscalNFeQRCode, ThirdFormSignsOfflineDocuments) {
    TComponenteQR c;
    c.nfe.Configuracoes().Geral().SetVersaoQRCode(veqr300);
    // The online form is just key, version and environment, with no hash. It is made before a
    // certificate is set, so it cannot depend on one.
    EXPECT_EQ(c.nfe.GetURLQRCode(TComponenteQR::Documento(kChaveNormal, 35)),
              "https://qr.example/sp?p=" + kChaveNormal + "|3|2");

    auto& conf = c.nfe.Configuracoes();
    conf.Geral().SetSSLLib(libWinCrypt);
    std::ifstream pfx(std::string(SELONOTA_TEST_DATA_DIR) + "/certs/sped-nfe_cert_cnpj_06157250000116.pfx",
                      std::ios::binary);
    conf.Certificados().SetDadosPFX(
        std::string((std::istreambuf_iterator<char>(pfx)), std::istreambuf_iterator<char>()));
    conf.Certificados().SetSenha("minhasenha");

    TDadosQRCode d = TComponenteQR::Documento(kChaveOffline, 33);
    // This is exactly the text that gets signed. The 2 before the number is the recipient type for
    // this CPF, and the separator before the signature is not part of the signed text.
    const std::string antes = kChaveOffline + "|3|2|05|12.35|2|12345678909";
    std::string url = c.nfe.GetURLQRCode(d);
    ASSERT_EQ(url.rfind("https://qr.example/rj?x=1?p=" + antes + "|", 0), 0u) << url;
    // The Base64 alphabet has no '|', so the last one in the address marks where the signature
    // starts.
    std::string assinatura = url.substr(url.rfind('|') + 1);
    // The signature is verified with the certificate's key instead of being compared with a stored
    // value.
    EXPECT_TRUE(c.nfe.SSL().ValidarHash(antes, dgstSHA1, DeBase64(assinatura), true)) << assinatura;

    // A foreign recipient is identified by its id, type 3.
    d.DestCNPJCPF.clear();
    d.DestIdEstrangeiro = "AB123";
    url = c.nfe.GetURLQRCode(d);
    EXPECT_NE(url.find("|12.35|3|AB123|"), std::string::npos) << url;
}

TEST(FiscalNFeQRCode, ConsumerLookupAddress) {
    TComponenteQR c;
    // State code 31 is MG, so the lookup address is read from the NFCe_MG_H section, under a
    // different entry than the QR code addresses.
    EXPECT_EQ(c.nfe.GetURLConsultaNFCe(31, taHomologacao, ve400), "https://consulta.example/mg");
}

TEST(FiscalNFeQRCode, ValuesAreReadOffTheDocument) {
    TNFe nfe;
    nfe.infNFe.ID = "NFe" + kChaveOffline;
    nfe.infNFe.Versao = 4.0;
    nfe.Ide.cUF = 33;
    nfe.Ide.tpAmb = taHomologacao;
    nfe.Ide.dEmi = EncodeDateTime(2025, 12, 5, 10, 0, 0);
    nfe.Total.ICMSTot.vNF = Currency::FromRaw(123450);
    nfe.Total.ICMSTot.vICMS = Currency::FromInt(1);
    nfe.signature.DigestValue = "abc=";
    nfe.Dest.CNPJCPF = "12345678909";

    TDadosQRCode d = TFiscalNFe::DadosQRCode(nfe);
    // The "NFe" prefix of the document's ID has been dropped, leaving the 44 digits.
    EXPECT_EQ(d.Chave, kChaveOffline);
    EXPECT_EQ(d.dhEmiTexto.rfind("2025-12-05T10:00:00", 0), 0u) << d.dhEmiTexto;
    // 19 characters of date and time plus 6 of offset, such as "-03:00", make 25. The offset's
    // value is not pinned.
    EXPECT_EQ(d.dhEmiTexto.size(), 25u) << d.dhEmiTexto;

    TComponenteQR c;
    const std::string offline = kChaveOffline + "|2|2|05|12.35|6162633D|";
    // The overload that takes the document must give the same address as the hand-filled data of
    // the second form test, which ties the two paths together.
    EXPECT_EQ(c.nfe.GetURLQRCode(nfe),
              "https://qr.example/rj?x=1?p=" + offline + "1|" + Sha1Hex(offline + "1CSCDETESTE"));
}

TEST(FiscalNFe, OwnsDocumentSetAndServicesAndRefusesAnEmptyConsultation) {
    TFiscalNFe nfe;
    EXPECT_EQ(nfe.NotasFiscais().Count(), 0);
    // Comparing addresses shows that the service object refers to the component's own
    // configuration and not a copy, so later setting changes reach it.
    EXPECT_EQ(&nfe.WebServices().FiscalNFe()->Configuracoes(), &nfe.Configuracoes());
    try {
        // With no document loaded and no key given there is nothing to ask about, so the call must
        // end in an exception. The prefix "ERRO: " is part of this exception's text.
        nfe.Consultar();
        FAIL() << "no error";
    } catch (const EFiscalDFeException& e) {
        EXPECT_EQ(std::string(e.what()), "ERRO: Nenhuma Nota Fiscal Eletrônica ou Chave Informada!");
    }
}
