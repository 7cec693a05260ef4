// `selonota status` (NfeStatusServico 4.00) against the local SEFAZ over mutual TLS, and the line
// `protocolar` adds when a consultation cannot reach SEFAZ.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

// Runs the program's `status`, `consultar`, `verificar --online` and `protocolar` commands against
// the local SEFAZ and judges each run by its exit status, its two output streams and the files it
// leaves. A test first gives the simulator its scenario (the consultation's answer, then
// optionally the status service's), runs a command through the fixture, and then looks in the
// working folder for saved requests or filed documents. The simulator is one shared instance whose
// request counters keep growing, so tests compare counts before and after a run. The folder
// belongs to the fixture, so changes to its service table stay within one test.
class StatusServico : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below has
        // to cope with a simulator that did not start; the reason appears in the skip message.
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
    }

    // `status` shares the launcher of `protocolar`: the last argument names the command. `extra`
    // goes after the certificate, so a test adds only the options it is about. The password goes
    // in through the environment, not among the arguments.
    teste::Execucao Status(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--pfx", "empresa.pfx"};
        args.insert(args.end(), extra.begin(), extra.end());
        return teste::RodarProtocolar(Dir(), args, std::string("SELONOTA_SENHA=") + teste::kSenhaPfx, "", "status");
    }

    // The requests the runs saved (DOCUMENTOS_PROTOCOLO/TMP), whose name ends with `fim`.
    std::vector<std::string> Salvos(const std::string& fim) const {
        std::vector<std::string> r;
        // With an error_code a missing folder gives an end iterator instead of an exception, so
        // the result is just empty. Callers must therefore assert that it is not empty before
        // looping, or a run that saved nothing would pass unnoticed.
        std::error_code ec;
        for (const auto& f : fs::recursive_directory_iterator(Dir() + "/DOCUMENTOS_PROTOCOLO/TMP", ec)) {
            const std::string nome = f.path().filename().string();
            // The size test must come first: for a name shorter than `fim` the unsigned
            // subtraction would wrap around and compare would throw std::out_of_range.
            if (nome.size() >= fim.size() && nome.compare(nome.size() - fim.size(), fim.size(), fim) == 0)
                r.push_back(f.path().string());
        }
        return r;
    }

    // Points the consultation (only) at a port nobody listens on.
    void ConsultaSemConexao() {
        // The port is left at zero, so the system picks a free one at bind and getsockname tells
        // which. The socket is never put to listen and is closed before the program runs, so a
        // connection to that port is refused at once instead of waiting for a time limit.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // ASSERT_EQ leaves the function with a plain return, which is why this helper must stay
        // void.
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        const int fechada = ntohs(a.sin_port);
        ::close(s);
        const std::string ini = Dir() + "/FiscalNFeServicos.ini";
        std::string tabela = teste::LerArquivo(ini), novo;
        // The table is copied line by line and only entries starting with the consultation's key
        // and a localhost address are replaced. The status service keeps its working address,
        // which the tests need: the consultation fails while the status can still be asked. Must
        // run after SetUp, which prepares the folder.
        std::istringstream linhas(tabela);
        for (std::string l; std::getline(linhas, l);)
            novo += (l.rfind("NfeConsultaProtocolo_4.00=https://localhost:", 0) == 0
                         ? "NfeConsultaProtocolo_4.00=https://localhost:" + std::to_string(fechada) + "/ws"
                         : l) +
                    "\n";
        // The temporary stream is destroyed at the end of this statement, so the table is flushed
        // and closed before any command reads it.
        std::ofstream(ini, std::ios::binary) << novo;
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(StatusServico, CadaStatusDaSefazTemSuaLinhaESuaSaida) {
    // Exit status 0 is for a service in operation and 3 for one that answered but is stopped, with
    // or without a forecast. The second case puts a real line break inside xObs (the JSON escape
    // \n), expected back as a space: "Manutencao programada".
    const struct {
        const char* nome;
        std::string status;
        int saida;
        std::vector<std::string> trechos;
    } casos[] = {
        {"107",
         "{\"cStat\": 107, \"tMed\": 2}",
         0,
         {"SEFAZ SP (produção) em operação (107 - ", "tempo médio de resposta 2 s"}},
        {"108 com retorno e observação",
         "{\"cStat\": 108, \"tMed\": 5, \"dhRetorno\": \"2026-02-03T10:00:00-03:00\", \"xObs\": "
         "\"Manutencao\\nprogramada\"}",
         3,
         {"paralisada momentaneamente (108 - ", "retorno previsto em 2026-02-03T10:00:00-03:00",
          "observação: Manutencao programada"}},
        {"109", "{\"cStat\": 109}", 3, {"paralisada sem previsão (109 - "}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The first argument is the consultation's answer, which these runs do not use; the second
        // is what the status service replies.
        teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", c.status);
        const teste::Execucao e = Status();
        EXPECT_EQ(e.Saida, c.saida) << e.Log << e.Erro;
        for (const auto& t : c.trechos) EXPECT_NE(e.Log.find(t), std::string::npos) << t << "\n" << e.Log;
        // A line break of the answer never splits the output.
        EXPECT_EQ(e.Log.find("Manutencao\n"), std::string::npos) << e.Log;
    }
}

TEST_F(StatusServico, HomologacaoEUfDaLinhaDeComando) {
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", "{\"cStat\": 107}");
    // The state is given in lower case and must still come out as "SP"; the accented environment
    // name must select homologação, where the runs without the option report produção.
    const teste::Execucao e = Status({"--ambiente", "HOMOLOGAÇÃO", "--uf", "sp"});
    EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
    EXPECT_NE(e.Log.find("SEFAZ SP (homologação) em operação"), std::string::npos) << e.Log;
    // An unknown state and an option that does not belong to this command are usage errors, status
    // 2, distinct from 1 for a failed request and 3 for a stopped service.
    EXPECT_EQ(Status({"--uf", "XX"}).Saida, 2);
    EXPECT_EQ(Status({"--xml", "nota.xml"}).Saida, 2);
}

TEST_F(StatusServico, RespostaQueNaoEDoServicoPedidoOuIlegivelEFalha) {
    // The first two answers carry a 107 that looks like good news but speaks for another
    // environment or another state than the one asked, SP in production. The third has a cStat
    // that is no number. Each must end as a failure explained on standard error, never as a
    // service in operation.
    const struct {
        const char* nome;
        std::string status;
        std::string trecho;
    } casos[] = {
        {"outro ambiente", "{\"cStat\": 107, \"tpAmb\": 2}", "é do ambiente \"2\""},
        {"outro estado", "{\"cStat\": 107, \"cUF\": 41}", "é do estado 41"},
        {"status que não é número", "{\"cStat\": \"10x\"}", "não pôde ser lida"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", c.status);
        const teste::Execucao e = Status();
        EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
        EXPECT_NE(e.Erro.find(c.trecho), std::string::npos) << e.Erro;
        EXPECT_EQ(e.Log.find("em operação"), std::string::npos) << e.Log;
    }
}

TEST_F(StatusServico, ServicoInacessivelEFalha) {
    // The consultation would still answer here; it is the status service itself that fails, so the
    // run has no verdict to print and must end with 1 and some message.
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", "{\"type\": \"unreachable\"}");
    const teste::Execucao e = Status();
    EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
    EXPECT_FALSE(e.Erro.empty());
    EXPECT_EQ(e.Log.find("em operação"), std::string::npos) << e.Log;
}

TEST_F(StatusServico, PedidoSalvoValidaNoSchemaPublicado) {
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", "{\"cStat\": 107}");
    // ASSERT and not EXPECT: without a finished run there may be no request to validate, and the
    // later messages would only hide the cause.
    ASSERT_EQ(Status().Saida, 0);
    const std::vector<std::string> pedidos = Salvos("-ped-sta.xml");
    ASSERT_FALSE(pedidos.empty());
    const std::string schema = Dir() + "/Schemas/NFe/consStatServ_v4.00.xsd";
    for (const auto& p : pedidos) {
        // Needs xmllint on the path. Its output is discarded, so on failure the request's text is
        // printed instead.
        const std::string cmd =
            "xmllint --noout --schema " + teste::Aspas(schema) + " " + teste::Aspas(p) + " >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << teste::LerArquivo(p);
    }
}

// A consultation that cannot reach SEFAZ after its tries: the log says what the status service says
// of that SEFAZ, asked once; nothing is filed either way.
TEST_F(StatusServico, ConsultaSemConexaoDizOStatusDaSefaz) {
    ConsultaSemConexao();

    const struct {
        const char* nome;
        std::string status;
        std::string trecho;
    } casos[] = {
        {"paralisada", "{\"cStat\": 108, \"dhRetorno\": \"2026-02-03T10:00:00-03:00\"}",
         "Status do serviço: SEFAZ SP (produção) paralisada momentaneamente (108 - "},
        {"em operação", "{\"cStat\": 107}", "Status do serviço: SEFAZ SP (produção) em operação"},
        {"inacessível", "{\"type\": \"unreachable\"}", "também não responde ao status do serviço (inacessível)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", c.status);
        // The counter is cumulative over the shared simulator, so only the difference belongs to
        // this run. It must be exactly 1 in all three cases: however many times the consultation
        // was tried, the status is asked once, even when that request fails too.
        const int antes = teste::Sefaz::Instancia().Pedidos("status");
        // The pause between tries is cut to 10 ms so that the retries do not slow the test down.
        const teste::Execucao e = teste::RodarProtocolar(
            Dir(), {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", teste::CaminhoAmostra()},
            std::string("SELONOTA_SENHA=") + teste::kSenhaPfx + " SELONOTA_PAUSA_NOVA_TENTATIVA_MS=10");
        // The status answer only informs. Even when SEFAZ is in operation the run still fails with
        // 1, because the consultation itself never got through.
        EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
        EXPECT_NE(e.Log.find(c.trecho), std::string::npos) << e.Log;
        EXPECT_EQ(teste::Sefaz::Instancia().Pedidos("status") - antes, 1);
        EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;
    }
}

namespace {

// `key` (43 digits) with its check digit.
std::string ComDigito(const std::string& base) {
    // Modulo 11 over the digits from right to left, with weights 2 to 9 that start again at 2 on
    // the ninth digit. For "123": 3*2 + 2*3 + 1*4 = 16.
    int soma = 0, peso = 2;
    for (auto it = base.rbegin(); it != base.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    // 16 % 11 = 5 gives the digit 11 - 5 = 6, so "123" becomes "1236". Remainders 0 and 1 would
    // give 11 and 10, which do not fit in one digit, and become 0.
    const int resto = soma % 11;
    return base + std::to_string(resto < 2 ? 0 : 11 - resto);
}

}  // namespace

// consultar takes the road's tries and adds the same line (in a folder of its own: the tries above count
// against the key's limit).
TEST_F(StatusServico, ConsultarSemConexaoDizOStatusDaSefaz) {
    ConsultaSemConexao();
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}", "{\"cStat\": 109}");
    const teste::Execucao c = teste::RodarProtocolar(
        Dir(), {teste::kChave, "--pfx", "empresa.pfx"},
        std::string("SELONOTA_SENHA=") + teste::kSenhaPfx + " SELONOTA_PAUSA_NOVA_TENTATIVA_MS=10", "", "consultar");
    EXPECT_EQ(c.Saida, 1) << c.Log << c.Erro;
    // Shows that the consultation was tried again before the status was asked, and not given up at
    // the first refusal.
    EXPECT_NE(c.Log.find("nova tentativa"), std::string::npos) << c.Log;
    EXPECT_NE(c.Log.find("Status do serviço: SEFAZ SP (produção) paralisada sem previsão (109 - "), std::string::npos)
        << c.Log;
}

// `selonota consultar CHAVE`: the situation of a key alone, over mutual TLS; nothing is filed.
TEST_F(StatusServico, ConsultarUmaChaveSemODocumento) {
    const std::string autorizada = "{\"type\": \"authorized\", \"digVal\": \"" + std::string(teste::kDigest) +
                                   "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", "
                                   "\"tpAmb\": 1}";
    const std::string cancelada =
        "{\"type\": \"cancelled\", \"digVal\": \"" + std::string(teste::kDigest) +
        "\", \"nProt\": \"135260000000042\", \"tpAmb\": 1, \"cancel\": {\"nProt\": \"135260000000077\", "
        "\"dhRegEvento\": \"2026-02-03T09:15:00-03:00\"}}";
    // Replaces the nine digits of the document number, positions 25 to 33, and keeps the rest: 25
    // + 9 + 9 = 43 digits, then a new check digit. The key must be well formed, or the program
    // would refuse it with status 2 before asking SEFAZ and the 217 would never be seen.
    const std::string outraChave =
        ComDigito(std::string(teste::kChave).substr(0, 25) + "000099999" + std::string(teste::kChave).substr(34, 9));
    // Only an authorized key ends with 0; cancelled, denied and unknown ones are answers too, but
    // end with 3. The cancelled case expects both protocols, the authorization's and the event's,
    // since they have different numbers.
    const struct {
        const char* nome;
        std::string cenario, chave;
        int saida;
        std::vector<std::string> trechos;
    } casos[] = {
        {"autorizada", autorizada, teste::kChave, 0, {"PROTOCOLO.: 135260000000042", "CSTAT.....: 100"}},
        {"cancelada, com o evento",
         cancelada,
         teste::kChave,
         3,
         {"CSTAT.....: 101", "PROTOCOLO.: 135260000000077", "AUTORIZAÇÃO: protocolo 135260000000042",
          "EVENTO....: 110111", "protocolo 135260000000077"}},
        {"denegada",
         "{\"type\": \"denied\", \"cStat\": 302, \"nProt\": \"135260000000050\", \"tpAmb\": 1}",
         teste::kChave,
         3,
         {"CSTAT.....: 302"}},
        {"desconhecida", autorizada, outraChave, 3, {"CSTAT.....: 217", "CHAVE.....: " + outraChave}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::Sefaz::Instancia().Cenario(c.cenario);
        const teste::Execucao r =
            teste::RodarProtocolar(Dir(), {c.chave, "--pfx", "empresa.pfx"},
                                   std::string("SELONOTA_SENHA=") + teste::kSenhaPfx, "", "consultar");
        EXPECT_EQ(r.Saida, c.saida) << r.Log << r.Erro;
        for (const auto& t : c.trechos) EXPECT_NE(r.Log.find(t), std::string::npos) << t << "\n" << r.Log;
        std::error_code ec;
        // If the folder does not exist the loop has no turns, which also counts as nothing filed.
        for (const auto& f : fs::recursive_directory_iterator(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS", ec))
            EXPECT_FALSE(f.is_regular_file()) << f.path();
        EXPECT_FALSE(fs::exists(Dir() + "/temp.xml"));
    }
    // The requests saved validate against the published schema.
    const std::vector<std::string> pedidos = Salvos("-ped-sit.xml");
    ASSERT_FALSE(pedidos.empty());
    for (const auto& p : pedidos)
        EXPECT_EQ(std::system(("xmllint --noout --schema " + teste::Aspas(Dir() + "/Schemas/NFe/consSitNFe_v4.00.xsd") +
                               " " + teste::Aspas(p) + " >/dev/null 2>&1")
                                  .c_str()),
                  0)
            << teste::LerArquivo(p);
    // A key that is not one never reaches SEFAZ.
    const int antes = teste::Sefaz::Instancia().Pedidos(teste::kChave);
    // One key has all 44 digits but a wrong check digit, the other is far too short. Both are
    // usage errors, found although no password is given.
    for (const std::string& chave : {std::string(teste::kChave).substr(0, 43) + "0", std::string("123")})
        EXPECT_EQ(teste::RodarProtocolar(Dir(), {chave, "--pfx", "empresa.pfx"}, "", "", "consultar").Saida, 2);
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave), antes);
}

// verificar --online: the local check, then SEFAZ's word on the same key compared with the file.
TEST_F(StatusServico, VerificarOnlineComparaComASefaz) {
    // Left without its closing brace so that each case can add fields. A case may repeat a name
    // already present, such as digVal or nProt, and its expected text relies on the later value
    // being the one SEFAZ sends.
    const std::string autorizada = "{\"type\": \"authorized\", \"digVal\": \"" + std::string(teste::kDigest) +
                                   "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", "
                                   "\"tpAmb\": 1";
    const std::string senha = std::string("SELONOTA_SENHA=") + teste::kSenhaPfx;
    teste::Sefaz::Instancia().Cenario(autorizada + "}");
    // Produces the file under test with the program itself, so that its protocol number and digest
    // are those of the first scenario; the cases below then change only SEFAZ's side.
    const teste::Execucao p = teste::RodarProtocolar(
        Dir(), {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", teste::CaminhoAmostra(), "-o", "proc.xml"},
        senha);
    ASSERT_EQ(p.Saida, 0) << p.Log << p.Erro;
    const std::string proc = Dir() + "/proc.xml";
    // What the local check alone says of this file. A confirmation by SEFAZ must leave that status
    // as it is, so the first case expects `local` and not a fixed 0. It must differ from 1, or
    // that case could not be told from the refusals that follow.
    const int local = teste::RodarProtocolar(Dir(), {proc}, "", "", "verificar").Saida;
    ASSERT_NE(local, 1);

    // The altered digest differs in its first four characters only and keeps the length, so it is
    // refused for not matching the document and not for its form.
    const struct {
        const char* nome;
        std::string cenario;
        int saida;
        std::string trecho;
    } casos[] = {
        {"confirmado", autorizada + "}", local,
         "confirmado pela SEFAZ: autorizado, protocolo 135260000000042 de 12/01/2026"},
        {"cancelado depois",
         autorizada + ", \"type\": \"cancelled\", \"cancel\": {\"nProt\": \"135260000000077\", \"dhRegEvento\": "
                      "\"2026-02-03T09:15:00-03:00\"}}",
         1, "a SEFAZ informa cancelamento em 03/02/2026 (protocolo 135260000000077)"},
        {"outro digest", autorizada + ", \"digVal\": \"AAAAsB6cCjrHE2rATM0IwbAlKqo=\"}", 1,
         "não confirmado pela SEFAZ (autorizado, protocolo 135260000000042): o digVal da SEFAZ "
         "(AAAAsB6cCjrHE2rATM0IwbAlKqo=) não é o DigestValue do documento (iwYcsB6cCjrHE2rATM0IwbAlKqo=)"},
        {"outro protocolo", autorizada + ", \"nProt\": \"135260000000099\"}", 1,
         "o protocolo do arquivo é 135260000000042, o da SEFAZ 135260000000099"},
        {"não consta", "{\"type\": \"not_found\"}", 1, "a SEFAZ não confirma: 217"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::Sefaz::Instancia().Cenario(c.cenario);
        const teste::Execucao e =
            teste::RodarProtocolar(Dir(), {"--online", "--pfx", "empresa.pfx", proc}, senha, "", "verificar");
        EXPECT_EQ(e.Saida, c.saida) << e.Log << e.Erro;
        EXPECT_NE(e.Log.find(c.trecho), std::string::npos) << e.Log;
    }
    // Without a certificate nothing is asked.
    EXPECT_EQ(teste::RodarProtocolar(Dir(), {"--online", proc}, "", "", "verificar").Saida, 2);
}

namespace {

// Collects regular files at any depth, since documents are filed in nested folders; a missing
// folder gives an empty list.
std::vector<std::string> Arquivados(const std::string& dir) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(dir + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS", ec))
        if (f.is_regular_file()) r.push_back(f.path().string());
    return r;
}

}  // namespace

// A denial (302) whose protNFe belongs to the document: kept with its protocol under --anexar-denegada,
// shown with its number and date either way, and a protocol of other content is never attached.
TEST_F(StatusServico, DenegadaAnexadaSoComAOpcao) {
    // Stops inside the digVal string: each step below adds the digest and closes the JSON, so the
    // three denials differ in that value alone.
    const std::string denegada =
        "{\"type\": \"denied\", \"cStat\": 302, \"nProt\": \"135260000000050\", "
        "\"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1, \"digVal\": \"";
    const std::string senha = std::string("SELONOTA_SENHA=") + teste::kSenhaPfx;
    const auto protocolar = [&](bool anexar) {
        std::vector<std::string> args = {"--pfx", "empresa.pfx", "--documento",
                                         "NF-e",  "--xml",       teste::CaminhoAmostra()};
        if (anexar) args.push_back("--anexar-denegada");
        return teste::RodarProtocolar(Dir(), args, senha);
    };

    teste::Sefaz::Instancia().Cenario(denegada + teste::kDigest + "\"}");
    // The three runs share one folder and their order matters: the first two must leave nothing
    // filed, so that the single file found after the third can only be its own.
    const teste::Execucao sem = protocolar(false);
    EXPECT_EQ(sem.Saida, 3) << sem.Log << sem.Erro;
    EXPECT_NE(sem.Log.find("PROTOCOLO.: 135260000000050"), std::string::npos) << sem.Log;
    EXPECT_NE(sem.Log.find("RECIBO....: 12/01/2026"), std::string::npos) << sem.Log;
    EXPECT_TRUE(Arquivados(Dir()).empty());

    // A denial protocol of other content: refused, nothing filed.
    teste::Sefaz::Instancia().Cenario(denegada + "AAAAsB6cCjrHE2rATM0IwbAlKqo=\"}");
    // The option asks for attachment, yet the digest check comes before it: a denial of other
    // content ends with 1, an error, and not with 3.
    const teste::Execucao outro = protocolar(true);
    EXPECT_EQ(outro.Saida, 1) << outro.Log << outro.Erro;
    EXPECT_NE(outro.Erro.find("denegou outro conteúdo"), std::string::npos) << outro.Erro;
    EXPECT_TRUE(Arquivados(Dir()).empty());

    teste::Sefaz::Instancia().Cenario(denegada + teste::kDigest + "\"}");
    const teste::Execucao com = protocolar(true);
    // Filing the denial does not turn it into a success: the status stays 3, as without the
    // option.
    EXPECT_EQ(com.Saida, 3) << com.Log << com.Erro;
    EXPECT_NE(com.Log.find("PROTOCOLO.: 135260000000050"), std::string::npos) << com.Log;
    const std::vector<std::string> arquivados = Arquivados(Dir());
    ASSERT_EQ(arquivados.size(), 1u) << com.Log;
    const std::string filed = teste::LerArquivo(arquivados[0]);
    EXPECT_NE(filed.find("<cStat>302</cStat>"), std::string::npos);
    EXPECT_NE(filed.find("<nProt>135260000000050</nProt>"), std::string::npos);
    // Reads the filed denial back through the program's own local check. Only 1 is ruled out,
    // because the signer's trust may give another nonzero status that is not the point here.
    const teste::Execucao v = teste::RodarProtocolar(Dir(), {arquivados[0]}, "", "", "verificar");
    EXPECT_NE(v.Saida, 1) << v.Log << v.Erro;
    EXPECT_NE(v.Log.find("protocolo"), std::string::npos) << v.Log;
}
