// The A3 road of the command line, as the built program: `certificados`, `assinar` and `protocolar`
// with --pkcs11 on a SoftHSM2 token (made at run time; skipped without softhsm2). The token holds
// the company's certificate of the local SEFAZ's PKI, so the same token signs and authenticates.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../app/apoio.h"
#include "../security/TokenTeste.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

const std::string kPrograma = std::string(SELONOTA_PROGRAM_DIR) + "/selonota";
const std::string kModulo = teste::TokenTeste::kModulo;

// One token for the program: the module is loaded once per process of the tests' helpers too.
teste::TokenTeste* Token() {
    // Made only once the PKI exists, since its certificate and key files come from there. Until
    // then the result is null, so callers check that Sefaz is ready first.
    static std::unique_ptr<teste::TokenTeste> t;
    if (!t && teste::Sefaz::Instancia().Pronta()) {
        const std::string pki = teste::Sefaz::Instancia().Pasta() + "/pki/";
        t = std::make_unique<teste::TokenTeste>(pki + "cli.pem", pki + "cli.key");
    }
    return t.get();
}

class A3 : public ::testing::Test {
protected:
    void SetUp() override {
        // This check must come first: GTEST_SKIP returns from SetUp, so the next line never
        // dereferences the null that Token() gives without the PKI.
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        if (!Token()->Pronto()) GTEST_SKIP() << Token()->Motivo();
        // Needs the simulator's port, so it follows the checks; each test gets its own filled
        // folder.
        teste::PrepararPastaPrograma(pasta.Caminho());
    }
    std::string Dir() const { return pasta.Caminho().toStdString(); }

    // `selonota ARGS` in the working folder, with `env` assignments; stdout and stderr apart.
    teste::Execucao Selonota(const std::string& args, const std::string& env) {
        // Unlike RodarProtocolar, `args` is one string that the shell splits into words, so the
        // caller quotes what needs it. `env` may hold options of the env command as well as
        // assignments, and no server certificate is set up, as these commands are run without the
        // simulator's address.
        const std::string cmd = "cd " + teste::Aspas(Dir()) + " && env " + env + " " + teste::Aspas(kPrograma) + " " +
                                args + " >saida.txt 2>erro.txt </dev/null";
        const int st = std::system(cmd.c_str());
        teste::Execucao e;
        // Tests compare this with the program's exit code; -1 can't be mistaken for one.
        e.Saida = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        e.Log = teste::LerArquivo(Dir() + "/saida.txt");
        e.Erro = teste::LerArquivo(Dir() + "/erro.txt");
        return e;
    }

    // GoogleTest builds a new fixture for each test, so files written by one are not looked for in
    // another's object.
    teste::PastaDeTrabalho pasta;
};

std::string Pin(const std::string& pin = teste::TokenTeste::kPin) { return "SELONOTA_PIN=" + pin; }

TEST_F(A3, CertificadosListaOTokenEOCertificado) {
    // `-u` removes a PIN inherited from the developer's environment, so this run really has none:
    // the token and its certificate must be listed without it.
    const teste::Execucao sem = Selonota("certificados --pkcs11 " + kModulo, "-u SELONOTA_PIN");
    ASSERT_EQ(sem.Saida, 0) << sem.Erro;
    EXPECT_NE(sem.Log.find("Token \"EMPRESA\" (SoftHSM"), std::string::npos) << sem.Log;
    EXPECT_NE(sem.Log.find("Certificado id 01, rótulo \"EMPRESA-cert\"\n"), std::string::npos) << sem.Log;
    EXPECT_NE(sem.Log.find("CNPJ/CPF: 99999999999999\n"), std::string::npos) << sem.Log;
    EXPECT_NE(sem.Log.find("Validade: "), std::string::npos) << sem.Log;
    // PKCS#11 shows private objects only after login, so the private key is expected just in the
    // run that has the PIN.
    const teste::Execucao com = Selonota("certificados --pkcs11 " + kModulo, Pin());
    EXPECT_NE(com.Log.find("com chave privada"), std::string::npos) << com.Log;
}

TEST_F(A3, AssinarComOTokenIgualAoPfxEAceitoPeloXmlsec1) {
    // The sample, moved to the certificate's CNPJ root so that the signer may sign it.
    std::string xml = teste::LerArquivo(teste::CaminhoAmostra());
    const auto p = xml.find("<CNPJ>99999999999999</CNPJ>");
    ASSERT_NE(p, std::string::npos);
    // 27 is the length of the whole element: 6 for the opening tag, 14 digits and 7 for the
    // closing one. The new number keeps the first eight digits, 99999999, and changes the rest,
    // which also makes the sample's old signature stale.
    xml.replace(p, 27, "<CNPJ>99999999000191</CNPJ>");
    pasta.Gravar("entrada.xml", QByteArray::fromStdString(xml));
    pasta.Gravar("empresa.pfx", teste::BytesPfx());

    // Both runs read the same entrada.xml and write to different files, so the key's source is the
    // only thing that differs.
    const teste::Execucao t =
        Selonota("assinar --pkcs11 " + kModulo + " --token EMPRESA entrada.xml -o token.xml", Pin());
    ASSERT_EQ(t.Saida, 0) << t.Log << t.Erro;
    const teste::Execucao s =
        Selonota("assinar --pfx empresa.pfx entrada.xml -o pfx.xml", std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    ASSERT_EQ(s.Saida, 0) << s.Log << s.Erro;
    // RSA PKCS#1 v1.5 is deterministic: the same key gives the same SignatureValue, the same file.
    const std::string token = teste::LerArquivo(Dir() + "/token.xml");
    // Compares whole files, so a difference in the embedded certificate or the layout fails as
    // well as one in the signature.
    EXPECT_EQ(token, teste::LerArquivo(Dir() + "/pfx.xml"));
    EXPECT_NE(token.find("<SignatureValue>"), std::string::npos);
    // An outside check, since two equal files could share the same mistake. `--id-attr` tells
    // xmlsec1 that Id on infNFe is an identifier, without which the signature's reference can't be
    // resolved; `--insecure` leaves out the check of the certificate chain, as the CA is a test
    // one.
    const std::string verifica =
        "xmlsec1 --verify --insecure --id-attr:Id infNFe " + teste::Aspas(Dir() + "/token.xml") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(verifica.c_str()), 0);
}

TEST_F(A3, FalhasDoTokenTemMensagemENadaGravam) {
    // A file that exists but is no shared library, to tell a failed load from the missing file of
    // the first case.
    pasta.Gravar("texto.so", "nada\n");
    pasta.Gravar("entrada.xml", QByteArray::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));
    // Each case goes one step further: no file, a file that can't be loaded, no such token, a
    // refused PIN, then a login that finds no certificate for the id asked.
    struct Caso {
        std::string args, env, mensagem;
    } casos[] = {
        {"--pkcs11 nao-existe.so", Pin(), "Módulo PKCS#11 não encontrado: \"nao-existe.so\""},
        {"--pkcs11 texto.so", Pin(), "não é um módulo PKCS#11 que possa ser carregado"},
        {"--pkcs11 " + kModulo + " --token OUTRO", Pin(), "Token \"OUTRO\" não encontrado"},
        {"--pkcs11 " + kModulo, Pin("0000"), "PIN do token \"EMPRESA\" incorreto."},
        {"--pkcs11 " + kModulo + " --chave 0a0b", Pin(), "Nenhum certificado com chave privada"},
    };
    for (const Caso& c : casos) {
        const teste::Execucao e = Selonota("assinar " + c.args + " entrada.xml -o saida.xml", c.env);
        // 1 is the code expected for a failure while running; wrong usage, tested below, gives 2.
        EXPECT_EQ(e.Saida, 1) << c.args;
        EXPECT_NE(e.Erro.find(c.mensagem), std::string::npos) << c.args << "\n" << e.Erro;
        // Matters for the case whose PIN is 0000: the message must name the token without
        // repeating what was typed.
        EXPECT_EQ(e.Erro.find("0000"), std::string::npos) << "PIN mostrado";
        // No case may leave an output file, and since all share one name, a file left by one would
        // also fail those after it.
        EXPECT_FALSE(fs::exists(Dir() + "/saida.xml")) << c.args;
    }
    // The option itself must be refused, with a message saying why, because arguments can be seen
    // in the process list and the shell's history.
    const teste::Execucao uso = Selonota("assinar --pkcs11 " + kModulo + " --pin 4321 entrada.xml -o s.xml", "");
    EXPECT_EQ(uso.Saida, 2);
    EXPECT_NE(uso.Erro.find("o PIN não é aceito na linha de comando"), std::string::npos) << uso.Erro;
}

TEST_F(A3, ProtocolarAutenticaComOTokenEArquivaONfeProc) {
    // Set before the runs because the simulator is shared and keeps the last scenario it was
    // given. The digest is the sample's own, so the protocol answers for the document being sent.
    teste::Sefaz::Instancia().Cenario(
        "{\"type\": \"authorized\", \"cStat\": 100, \"protCStat\": 100, \"digVal\": \"" + std::string(teste::kDigest) +
        "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}");
    // The whole road runs once per TLS setting, since the token's key also signs the client's part
    // of the handshake and the signature needed can differ between protocol versions.
    for (const std::string versao : {"LT_all", "LT_TLSv1_3"}) {
        // Clears the archive of the pass before, so the file read below can only come from this
        // one.
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO");
        const teste::Execucao e =
            teste::RodarProtocolar(Dir(),
                                   {"--pkcs11", kModulo, "--token", "EMPRESA", "--documento", "NF-e", "--xml",
                                    teste::CaminhoAmostra(), "--ssltype", versao},
                                   Pin());
        EXPECT_EQ(e.Saida, 0) << versao << "\n" << e.Log << e.Erro;
        EXPECT_NE(e.Log.find("CSTAT.....: 100"), std::string::npos) << e.Log;
        // If nothing was archived the text read is "(ausente)", and the search for the protocol
        // number fails.
        const std::string arquivado = teste::LerArquivo(
            Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" + teste::kChave + "-nfe.xml");
        EXPECT_NE(arquivado.find("<nProt>135260000000042</nProt>"), std::string::npos) << versao;
    }
    // A wrong PIN stops before SEFAZ is asked, with the token's message.
    const teste::Execucao e = teste::RodarProtocolar(
        Dir(), {"--pkcs11", kModulo, "--documento", "NF-e", "--xml", teste::CaminhoAmostra()}, Pin("0000"));
    EXPECT_EQ(e.Saida, 1);
    EXPECT_NE(e.Erro.find("PIN do token \"EMPRESA\" incorreto."), std::string::npos) << e.Erro;
}

}  // namespace
