// `selonota protocolar` against a local SEFAZ whose answers misbehave on the wire: a redirection
// to a clear-text or foreign address, an answer that never ends, an answer far too big. Each run
// must end with exit status 1 and a message, file nothing and claim no success.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "../security/EscutaTcp.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

class ProtocolarTransporte : public ::testing::Test {
protected:
    void SetUp() override {
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
    }

    teste::Execucao Rodar(const std::vector<std::string>& mais = {}) {
        std::vector<std::string> args = {"--pfx", "empresa.pfx", "--documento",
                                         "NF-e",  "--xml",       teste::CaminhoAmostra()};
        args.insert(args.end(), mais.begin(), mais.end());
        return teste::RodarProtocolar(Dir(), args, std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    }

    // The run failed as a whole: status 1, the message, no consultation shown, nothing filed.
    void ExigirFalha(const teste::Execucao& e, const std::vector<std::string>& trechos) {
        EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
        for (const auto& t : trechos) EXPECT_NE(e.Erro.find(t), std::string::npos) << t << "\n" << e.Erro;
        EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;
        EXPECT_EQ(e.Log.find("Informações da Consulta"), std::string::npos) << e.Log;
        EXPECT_FALSE(fs::exists(Dir() + "/temp.xml"));
        std::error_code ec;
        for (const auto& f : fs::recursive_directory_iterator(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS", ec))
            EXPECT_FALSE(f.is_regular_file()) << f.path();
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    // An answer that would be filed as an authorized document, were it accepted.
    static std::string Autorizada() {
        return "{\"type\": \"authorized\", \"digVal\": \"" + std::string(teste::kDigest) +
               "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}";
    }
    static std::string PortaSefaz() {
        const std::string url = teste::Sefaz::Instancia().Url();
        const auto ini = url.find(':', 6) + 1;
        return url.substr(ini, url.find('/', ini) - ini);
    }

    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(ProtocolarTransporte, RedirecionamentoParaHttpOuOutroServidorERecusado) {
    TEscutaTcp escuta;
    ASSERT_GT(escuta.Porta(), 0);
    const std::string caminho = "/ws/NFeConsultaProtocolo4.asmx";
    // The service is asked for as localhost; 127.0.0.1 is the same simulator under another name.
    const std::string sem = ", sem HTTPS", outro = ", em outro servidor (";
    const std::pair<std::string, std::string> destinos[] = {
        {"http://127.0.0.1:" + std::to_string(escuta.Porta()) + caminho, sem},
        {"http://localhost:" + PortaSefaz() + caminho, sem},
        {"https://127.0.0.1:" + PortaSefaz() + caminho, outro},
        {"https://localhost:" + std::to_string(escuta.Porta()) + caminho, outro},
    };
    for (const auto& [destino, motivo] : destinos) {
        SCOPED_TRACE(destino);
        teste::Sefaz::Instancia().Cenario("{\"type\": \"redirect\", \"status\": 307, \"location\": \"" + destino +
                                          "\"}");
        ExigirFalha(Rodar(), {"Redirecionamento recusado (o servidor respondeu HTTP 307 à requisição POST indicando "
                              "o endereço " +
                              destino + motivo});
    }
    EXPECT_EQ(escuta.Conexoes(), 0);
}

TEST_F(ProtocolarTransporte, RespostaQueNaoTerminaParaNoTempoLimite) {
    // One byte a second: the program's five-second bound ends it long before the answer would.
    teste::Sefaz::Instancia().Cenario("{\"type\": \"trickle\", \"then\": " + Autorizada() + "}");
    ExigirFalha(Rodar(), {"A SEFAZ não respondeu no tempo limite", "--tempo-limite SEGUNDOS", "TimeOut de Requisição"});
}

// A SEFAZ that answers in 2 s: a time limit of 1 s fails after the tries asked for (each one reached the
// simulator), and 4 s gives the answer time to come.
TEST_F(ProtocolarTransporte, TempoLimiteETentativasDaLinhaDeComando) {
    teste::Sefaz::Instancia().Cenario("{\"type\": \"slow\", \"delay\": 2, \"then\": " + Autorizada() + "}");
    const int antes = teste::Sefaz::Instancia().Pedidos(teste::kChave);
    ExigirFalha(Rodar({"--tempo-limite", "1", "--tentativas", "2"}),
                {"A SEFAZ não respondeu no tempo limite", "--tempo-limite SEGUNDOS"});
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave) - antes, 2);

    const teste::Execucao e = Rodar({"--tempo-limite=4"});
    EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
    EXPECT_NE(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;

    for (const std::vector<std::string>& errada : {std::vector<std::string>{"--tempo-limite", "0"},
                                                   {"--tempo-limite", "301"},
                                                   {"--tentativas", "11"},
                                                   {"--tentativas", "x"},
                                                   {"--tempo-limite", "-5"}}) {
        SCOPED_TRACE(errada[0] + " " + errada[1]);
        EXPECT_EQ(Rodar(errada).Saida, 2);
    }
}

// NFC-e chosen for an NF-e: the key's model decides, the run says so and the document is protocoled.
TEST_F(ProtocolarTransporte, OModeloDaChaveDecide) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    const teste::Execucao e = Rodar({"--documento", "NFC-e"});
    EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
    EXPECT_NE(e.Log.find("Aviso: o documento escolhido é NFC-e e a chave do documento é de NF-e (modelo 55)."),
              std::string::npos)
        << e.Log;
    EXPECT_NE(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;
}

TEST_F(ProtocolarTransporte, RespostaDe20MBERecusada) {
    for (const char* comTamanho : {"true", "false"}) {
        SCOPED_TRACE(comTamanho);
        teste::Sefaz::Instancia().Cenario("{\"type\": \"huge\", \"withLength\": " + std::string(comTamanho) +
                                          ", \"then\": " + Autorizada() + "}");
        ExigirFalha(Rodar(), {"limite de 4 MB"});
    }
}

// Each class of failure on the way to SEFAZ says what to do before the transport's own text.
TEST_F(ProtocolarTransporte, CadaFalhaDizOQueFazer) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    // A certificate of a CA the simulator does not know, for the sample's issuer.
    const std::string outra = Dir() + "/outra";
    ASSERT_EQ(std::system(("bash '" + std::string(SELONOTA_SOURCE_DIR) + "/tools/sefaz-sim/make-pki.sh' '" + outra +
                           "' --cnpj 99999999999999 --password 123456 >/dev/null 2>&1")
                              .c_str()),
              0);
    const struct {
        const char* nome;
        std::string pfx, env, dica;
    } casos[] = {
        {"servidor não confiável", "empresa.pfx", "SELONOTA_CA_BUNDLE=",
         "O certificado do servidor da SEFAZ não é confiável neste computador. Se a SEFAZ passou a usar outra "
         "autoridade certificadora, indique o arquivo dela (PEM) na variável SELONOTA_CA_BUNDLE"},
        {"certificado recusado", outra + "/cli.p12", "", "A SEFAZ recusou o certificado digital da empresa"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const teste::Execucao e =
            teste::RodarProtocolar(Dir(), {"--pfx", c.pfx, "--documento", "NF-e", "--xml", teste::CaminhoAmostra()},
                                   std::string("SELONOTA_SENHA=") + teste::kSenhaPfx + " " + c.env);
        // The cause's sentence is the first line; the transport's codes come on the "Detalhe:" line.
        ExigirFalha(e, {c.dica, "\nDetalhe: HTTP 0; transporte "});
        EXPECT_EQ(e.Erro.rfind(c.dica, 0), 0u) << e.Erro;
        EXPECT_EQ(e.Erro.find("Erro Interno"), std::string::npos) << e.Erro;
    }
}
