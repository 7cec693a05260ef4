// A3 certificates through PKCS#11, on a SoftHSM2 token holding the java-nfe test certificate and
// its key: the facade's details and signatures from the token against the same key in software,
// and the user's messages for a token that cannot be used. The module stays loaded for the
// process, so one token serves the whole program and failed logins come before the good one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "security/DFeSSL.h"
#include "security/DFeSSLPkcs11.h"
#include "TokenTeste.h"
#include "xml/FiscalExceptions.h"

namespace {

using namespace selonota;

const std::string kPfx = std::string(SELONOTA_TEST_DATA_DIR) + "/certs/java-nfe_NAO_UTILIZE.pfx";

std::string Ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ConfigurarToken(TDFeSSL& ssl, const std::string& modulo, const std::string& pin, const std::string& token = "",
                     const std::string& chave = "") {
    ssl.SetSSLCryptLib(cryWinCrypt);
    ssl.SetPkcs11Modulo(modulo);
    ssl.SetPkcs11Token(token);
    ssl.SetPkcs11Chave(chave);
    ssl.SetSenha(pin);
}

TEST(TokenA3, FalhasClarasDepoisAssinaComoAChaveEmSoftware) {
    char modelo[] = "/tmp/selonota-pem-XXXXXX";
    ASSERT_NE(::mkdtemp(modelo), nullptr);
    const std::string pem = modelo;
    ASSERT_TRUE(teste::ExtrairPfx(kPfx, "123456", pem));
    teste::TokenTeste token(pem + "/cert.pem", pem + "/chave.pem");
    std::ofstream(pem + "/texto.so") << "não é biblioteca\n";
    if (!token.Pronto()) GTEST_SKIP() << token.Motivo();
    const std::string modulo = teste::TokenTeste::kModulo;

    struct Caso {
        std::string modulo, pin, token, chave, mensagem;
    } casos[] = {
        {pem + "/nao-existe.so", "4321", "", "", "Módulo PKCS#11 não encontrado: \"" + pem + "/nao-existe.so\""},
        {pem + "/texto.so", "4321", "", "", "não é um módulo PKCS#11 que possa ser carregado"},
        {pem, "4321", "", "", "não é um arquivo"},
        {modulo, "", "", "", "PIN do token \"EMPRESA\" não informado"},
        {modulo, "0000", "", "", "PIN do token \"EMPRESA\" incorreto."},
        {modulo, "4321", "OUTRO", "",
         "Token \"OUTRO\" não encontrado pelo módulo PKCS#11 (tokens conectados: \"EMPRESA\")"},
    };
    for (const Caso& c : casos) {
        TDFeSSL ssl;
        ConfigurarToken(ssl, c.modulo, c.pin, c.token, c.chave);
        try {
            ssl.CarregarCertificado();
            ADD_FAILURE() << "carregou: " << c.mensagem;
        } catch (const EFiscalException& e) {
            EXPECT_NE(std::string(e.what()).find(c.mensagem), std::string::npos) << e.what();
            if (!c.pin.empty()) {
                EXPECT_EQ(std::string(e.what()).find(c.pin), std::string::npos) << "PIN mostrado";
            }
        }
        EXPECT_FALSE(ssl.CertificadoLido());
    }

    // The software reference: the same key from the PKCS#12.
    TDFeSSL soft;
    soft.SetSSLCryptLib(cryWinCrypt);
    soft.SetDadosPFX(Ler(kPfx));
    soft.SetSenha("123456");
    const std::string dados = "<SignedInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">qualquer</SignedInfo>";

    TDFeSSL ssl;
    ConfigurarToken(ssl, modulo, teste::TokenTeste::kPin);
    // An id that is not on the token, then the right one (hex, any case) and the label.
    ssl.SetPkcs11Chave("02");
    EXPECT_THROW(ssl.CarregarCertificado(), EFiscalDFeException);
    for (const std::string chave : {"01", "", "EMPRESA-cert"}) {
        ssl.SetPkcs11Chave(chave);
        ASSERT_NO_THROW(ssl.CarregarCertificado()) << chave;
        EXPECT_EQ(ssl.CertCNPJ(), "99999999999999");
        EXPECT_EQ(ssl.CertTipo(), tpcA3);
        EXPECT_EQ(ssl.CertNumeroSerie(), soft.CertNumeroSerie());
        EXPECT_EQ(ssl.DadosCertificado().DERBase64(), soft.DadosCertificado().DERBase64());
        EXPECT_TRUE(ssl.CertContextWinApi().chaveEmToken);
        for (TSSLDgst d : {dgstSHA1, dgstSHA256})
            EXPECT_EQ(ssl.CalcHash(dados, d, outBase64, true), soft.CalcHash(dados, d, outBase64, true)) << chave;
        EXPECT_TRUE(soft.ValidarHash(dados, dgstSHA256, ssl.CalcHash(dados, dgstSHA256, outBinary, true), true));
    }
    // The key never leaves the token, not even as a PKCS#12 of the component's own making.
    EXPECT_THROW(ssl.SSLCryptClass()->GetCertPFXData(), EFiscalDFeExceptionNoPrivateKey);

    // The listing, with the key found once the PIN is given.
    const auto tokens = ListarTokensPkcs11(modulo, teste::TokenTeste::kPin);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].Rotulo, "EMPRESA");
    ASSERT_EQ(tokens[0].Certificados.size(), 1u);
    EXPECT_EQ(tokens[0].Certificados[0].Id, "01");
    EXPECT_EQ(tokens[0].Certificados[0].TemChave, 1);
    EXPECT_EQ(tokens[0].Certificados[0].Dados.CNPJ(), "99999999999999");

    // The token's sessions end under the program's feet, as when it is pulled out while signing: the
    // failure says what happened to the token, not the signing routine's name and an empty code.
    {
        void* h = ::dlopen(modulo.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(h, nullptr);
        auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(::dlsym(h, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR f = nullptr;
        ASSERT_TRUE(getList && getList(&f) == CKR_OK && f);
        CK_SLOT_ID slots[8];
        CK_ULONG n = 8;
        ASSERT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
        for (CK_ULONG i = 0; i < n; ++i) f->C_CloseAllSessions(slots[i]);
        ::dlclose(h);
    }
    try {
        ssl.CalcHash(dados, dgstSHA256, outBase64, true);
        ADD_FAILURE() << "signed with every session closed";
    } catch (const EFiscalDFeException& e) {
        EXPECT_TRUE(e.Causa() == TCausa::TokenRemovido || e.Causa() == TCausa::Pkcs11) << e.what();
        const std::string m = MensagemParaUsuario(e);
        const std::string primeira = m.substr(0, m.find('\n'));
        EXPECT_EQ(primeira.find("Crypt"), std::string::npos) << m;
        EXPECT_EQ(primeira.find('$'), std::string::npos) << m;
        EXPECT_EQ(primeira.rfind("O token", 0), 0u) << m;
        EXPECT_NE(m.find("\nDetalhe: "), std::string::npos) << m;
    }
    std::filesystem::remove_all(pem);
}

}  // namespace
