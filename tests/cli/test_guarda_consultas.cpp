// The consultation guard as a script meets it: `selonota protocolar` run again and again as separate
// processes against the local SEFAZ, which counts what reaches it, and `selonota consultas`.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"
#include "security/DFeSSL.h"
#include "webservices/DiarioConsultas.h"

namespace fs = std::filesystem;

namespace {

// A second document of the same company for the same authorizer: the sample with another cNF (so
// another key) issued under a CNPJ of the test certificate's root, signed again by the run.
const char* const kOutraChave = "35260199999999000191550010000012451440396754";

// Replaces every match and leaves the text unchanged when there is none. The search resumes after
// the inserted text, so a replacement containing the searched text does not loop. The searched
// text must not be empty, because an empty match is found forever.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
    for (auto p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size())) s.replace(p, de.size(), para);
    return s;
}

// Each run is a process of its own, so what one remembers of another can only be in the working
// folder: the journal and the filed documents. The local SEFAZ is one instance shared by the
// tests, which is why they compare its counts with a value taken at the start.
class GuardaConsultas : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without the local
        // server reports a skip and not a failure.
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
        std::string outra = teste::LerArquivo(teste::CaminhoAmostra());
        // The fields have to agree with the new key, whose last nine digits are the cNF 44039675
        // and the check digit 4. That is why cNF and cDV are changed along with it.
        outra = Trocar(outra, teste::kChave, kOutraChave);
        outra = Trocar(outra, "<cNF>44039674</cNF>", "<cNF>44039675</cNF>");
        outra = Trocar(outra, "<cDV>3</cDV>", "<cDV>4</cDV>");
        // Including the emit tag in the searched text limits the change to the issuer.
        outra = Trocar(outra, "<emit><CNPJ>99999999999999</CNPJ>", "<emit><CNPJ>99999999000191</CNPJ>");
        pasta.Gravar("outra.xml", QByteArray::fromStdString(outra));
    }
    std::string OutraAmostra() const { return Dir() + "/outra.xml"; }

    // The certificate's name is relative because the run starts in the working folder. Extra
    // options go at the end, after the document.
    teste::Execucao Protocolar(const std::string& xml = teste::CaminhoAmostra(),
                               const std::vector<std::string>& mais = {}) {
        std::vector<std::string> args = {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", xml};
        args.insert(args.end(), mais.begin(), mais.end());
        return teste::RodarProtocolar(Dir(), args, std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    }

    // `selonota consultas ARGS` in the working folder (the program folder): exit status and output.
    teste::Execucao Consultas(const std::vector<std::string>& args) {
        // The TZ value is a POSIX rule for a zone called -03, three hours behind UTC with no
        // daylight saving, so the times listed do not depend on the machine's own zone.
        std::string cmd = "cd " + teste::Aspas(Dir()) + " && TZ='<-03>3' " +
                          teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") + " consultas";
        for (const auto& a : args) (cmd += ' ') += teste::Aspas(a);
        cmd += " >lista.txt 2>lista-erro.txt </dev/null";
        const int status = std::system(cmd.c_str());
        teste::Execucao e;
        // Exit codes pass through unchanged, and -1 marks a run that did not end normally.
        e.Saida = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        e.Log = teste::LerArquivo(Dir() + "/lista.txt");
        e.Erro = teste::LerArquivo(Dir() + "/lista-erro.txt");
        return e;
    }

    // An answer that lets the run exit with 0 and file the nfeProc. The protocol number and
    // receipt time given here are the ones the test of the filed key looks for in the log.
    static std::string Autorizada() {
        return std::string("{\"type\": \"authorized\", \"digVal\": \"") + teste::kDigest +
               "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}";
    }
    std::string Dir() const { return pasta.Caminho().toStdString(); }
    // Path where the authorized sample is expected, under folders for the CNPJ, the model and the
    // month.
    std::string Arquivado() const {
        return Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" + teste::kChave + "-nfe.xml";
    }

    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(GuardaConsultas, TwelveProcessesAskingOneKeyReachSefazTenTimes) {
    auto& sefaz = teste::Sefaz::Instancia();
    sefaz.Cenario("{\"type\": \"not_found\", \"tpAmb\": 1}");
    // Earlier tests may already have asked for this key, so only the difference from this count is
    // meaningful.
    const int antes = sefaz.Pedidos(teste::kChave);
    for (int i = 1; i <= 12; ++i) {
        const teste::Execucao e = Protocolar();
        // Exit code 3 means SEFAZ answered without authorizing the document. From the eleventh run
        // on the code is 1, because the program refuses before asking.
        if (i <= 10) {
            EXPECT_EQ(e.Saida, 3) << i << "\n" << e.Erro;
            continue;
        }
        EXPECT_EQ(e.Saida, 1) << i;
        EXPECT_NE(e.Erro.find("A chave " + std::string(teste::kChave) +
                              " já foi consultada 10 vezes nos últimos 60 "
                              "minutos"),
                  std::string::npos)
            << e.Erro;
        EXPECT_NE(e.Erro.find("Pode ser consultada de novo a partir de "), std::string::npos) << e.Erro;
        // The report of an answer must be missing from the log, since there was no answer to
        // report.
        EXPECT_EQ(e.Log.find("Informações da Consulta"), std::string::npos) << e.Log;
    }
    // Counted at the server, which shows that the two refused runs sent nothing, whatever their
    // messages say.
    EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 10);

    // The journal lists them, newest first, in aligned columns.
    const teste::Execucao lista = Consultas({"--chave", teste::kChave, "--limite", "3"});
    EXPECT_EQ(lista.Saida, 0) << lista.Erro;
    std::vector<std::string> linhas;
    {
        std::istringstream texto(lista.Log);
        for (std::string l; std::getline(texto, l);) linhas.push_back(l);
    }
    // The header and three rows: the limit applies although ten queries were made.
    ASSERT_EQ(linhas.size(), 4u) << lista.Log;
    EXPECT_EQ(linhas[0].rfind("QUANDO", 0), 0u) << lista.Log;
    // The header gives the column's position and each row must have its value starting at that
    // same offset. The space after 217 makes sure the code ends there.
    const auto coluna = linhas[0].find("CSTAT");
    for (std::size_t i = 1; i < linhas.size(); ++i) {
        EXPECT_EQ(linhas[i].find(teste::kChave), linhas[0].find("CHAVE")) << lista.Log;
        EXPECT_EQ(linhas[i].substr(coluna, 4), "217 ") << lista.Log;
        EXPECT_NE(linhas[i].find("localhost:"), std::string::npos) << lista.Log;
        EXPECT_NE(linhas[i].find("99999999999999"), std::string::npos) << lista.Log;
    }
    // The first 19 characters are the time, compared as text. Equal values are accepted because
    // quick runs can fall in the same second.
    EXPECT_GE(linhas[1].substr(0, 19), linhas[3].substr(0, 19)) << "newest first\n" << lista.Log;

    // A limit of zero, a limit that is no number, a key that is too short, an unknown option and
    // an option without its value are all usage errors, with exit code 2.
    for (const auto& errado : std::vector<std::vector<std::string>>{
             {"--limite", "0"}, {"--limite", "x"}, {"--chave", "123"}, {"--outra"}, {"--chave"}})
        EXPECT_EQ(Consultas(errado).Saida, 2) << errado[0];
}

TEST_F(GuardaConsultas, After656NothingGoesToThatAuthorizerWithTheCertificate) {
    auto& sefaz = teste::Sefaz::Instancia();
    sefaz.Cenario("{\"type\": \"consumo_indevido\", \"tpAmb\": 1}");
    // The server counts by key, so each document needs its own starting value.
    const int antes = sefaz.Pedidos(teste::kChave), antesOutra = sefaz.Pedidos(kOutraChave);

    const teste::Execucao bloqueada = Protocolar();
    EXPECT_EQ(bloqueada.Saida, 3) << bloqueada.Erro;
    EXPECT_NE(bloqueada.Log.find("CSTAT.....: 656\n"), std::string::npos) << bloqueada.Log;

    // Another key of the same company, and the same key again: neither is sent, both say until when.
    for (const std::string& xml : {OutraAmostra(), teste::CaminhoAmostra()}) {
        // The --forcar option does not lift this block. It only overrides the shortcut for keys
        // already filed, which another test covers.
        const teste::Execucao e = Protocolar(xml, {"--forcar"});
        EXPECT_EQ(e.Saida, 1) << xml << "\n" << e.Log << e.Erro;
        EXPECT_NE(e.Erro.find("respondeu 656 (consumo indevido) ao certificado do CNPJ 99999999999999"),
                  std::string::npos)
            << e.Erro;
        EXPECT_NE(e.Erro.find("nada é enviado a ela com este certificado até "), std::string::npos) << e.Erro;
    }
    // The one request is the run that received the 656. The two that followed left both counts as
    // they were.
    EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 1);
    EXPECT_EQ(sefaz.Pedidos(kOutraChave) - antesOutra, 0);

    // The block is for that certificate at that authorizer: in another program folder (another
    // journal) the other key goes.
    teste::PastaDeTrabalho outra;
    teste::PrepararPastaPrograma(outra.Caminho());
    outra.Gravar("empresa.pfx", teste::BytesPfx());
    // The certificate is taken from the second folder, while the document is reached by its full
    // path in the first.
    const teste::Execucao livre = teste::RodarProtocolar(
        outra.Caminho().toStdString(), {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", Dir() + "/outra.xml"},
        std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    // The server still gives the same answer, so 3 means the request went out and was answered.
    // The block would have given 1.
    EXPECT_EQ(livre.Saida, 3) << livre.Log << livre.Erro;
    EXPECT_EQ(sefaz.Pedidos(kOutraChave) - antesOutra, 1);
}

// A key whose authorized nfeProc is filed is answered from the file (the earlier answer, saying it
// was not asked again); --forcar asks; a filed file that is gone or no longer that key's is asked.
TEST_F(GuardaConsultas, FiledAndAuthorizedKeyIsNotAskedAgainUnlessForced) {
    auto& sefaz = teste::Sefaz::Instancia();
    sefaz.Cenario(Autorizada());
    const int antes = sefaz.Pedidos(teste::kChave);
    // The rest of the test depends on this run having filed the document, hence the stop if it
    // fails.
    ASSERT_EQ(Protocolar().Saida, 0);
    const std::string filed = teste::LerArquivo(Arquivado());
    ASSERT_NE(filed.find("<nfeProc"), std::string::npos);

    teste::Execucao e = Protocolar();
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    // Still one request, the one from the first run, although this run also ended with 0.
    EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 1);
    EXPECT_NE(e.Log.find("PROTOCOLO.: 135260000000042\nCSTAT.....: 100\nMOTIVO....: Autorizado o uso da NF-e (resposta "
                         "da consulta de "),
              std::string::npos)
        << e.Log;
    EXPECT_NE(e.Log.find("não consultada de novo porque o nfeProc já está arquivado; use --forcar para consultar)"),
              std::string::npos)
        << e.Log;
    EXPECT_NE(e.Log.find("RECIBO....: 12/01/2026\n"), std::string::npos) << e.Log;
    EXPECT_NE(e.Log.find("XML protocolado (nfeProc) arquivado em: " + Arquivado() + "\n"), std::string::npos) << e.Log;
    // The answer taken from the file also leaves temp.xml with the filed document, and the filed
    // copy itself is unchanged.
    EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), filed);
    EXPECT_EQ(teste::LerArquivo(Arquivado()), filed);

    e = Protocolar(teste::CaminhoAmostra(), {"--forcar"});
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    EXPECT_EQ(e.Log.find("não consultada de novo"), std::string::npos) << e.Log;
    EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 2);

    const struct {
        const char* caso;
        std::string conteudo;  // empty: the file is removed
    } casos[] = {
        {"filed file removed", ""},
        {"filed file now holds another key",
         [&] {
             // Swaps the key throughout the filed text, 44 characters at a time. The search can
             // resume at the same position because the new key is different from the one searched
             // for.
             std::string s = filed;
             for (auto p = s.find(teste::kChave); p != std::string::npos; p = s.find(teste::kChave, p))
                 s.replace(p, 44, kOutraChave);
             return s;
         }()},
        {"filed file is not XML", "lixo"},
    };
    // Two requests so far, the first run and the forced one. Each case must add exactly one,
    // giving 3, 4 and 5.
    int esperados = 2;
    for (const auto& c : casos) {
        if (c.conteudo.empty()) {
            fs::remove(Arquivado());
        } else {
            // Gravar gets the path relative to the working folder, so the full path of the filed
            // document is converted first.
            pasta.Gravar(QString::fromStdString(fs::relative(Arquivado(), Dir()).string()),
                         QByteArray::fromStdString(c.conteudo));
        }
        e = Protocolar();
        EXPECT_EQ(e.Saida, 0) << c.caso << "\n" << e.Erro;
        EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, ++esperados) << c.caso;
        EXPECT_EQ(e.Log.find("não consultada de novo"), std::string::npos) << c.caso;
        // The new answer restores the filed document to the same bytes, so the next case starts
        // from a good file again.
        EXPECT_EQ(teste::LerArquivo(Arquivado()), filed) << c.caso;
    }
}

// The filed nfeProc is the run's answer only when its own bytes verify and it is the loaded document's: a
// forged file under the key is not handed out (SEFAZ is asked and the genuine nfeProc filed again), and a
// document of the same key whose content changed is told apart from the one SEFAZ authorized, unasked.
TEST_F(GuardaConsultas, TheFiledAnswerIsGivenOnlyWhenItVerifiesAsTheLoadedDocument) {
    auto& sefaz = teste::Sefaz::Instancia();
    sefaz.Cenario(Autorizada());
    const int antes = sefaz.Pedidos(teste::kChave);
    ASSERT_EQ(Protocolar().Saida, 0);
    const std::string filed = teste::LerArquivo(Arquivado());
    const QString relativo = QString::fromStdString(fs::relative(Arquivado(), Dir()).string());

    pasta.Gravar(relativo, QByteArray::fromStdString(
                               Trocar(filed, "<natOp>VENDA DE PRODUÇÃO</natOp>", "<natOp>VENDA FORJADA</natOp>")));
    teste::Execucao e = Protocolar();
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 2) << "asked again";
    EXPECT_NE(e.Log.find("O nfeProc arquivado em \"" + Arquivado() + "\" não confere (a assinatura não é válida"),
              std::string::npos)
        << e.Log;
    EXPECT_EQ(e.Log.find("não consultada de novo"), std::string::npos) << e.Log;
    EXPECT_EQ(teste::LerArquivo(Arquivado()), filed);
    EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), filed);

    // The same key, another content, signed by the company's certificate: its signature holds, its digest
    // is another.
    std::string alterada = Trocar(teste::LerArquivo(teste::CaminhoAmostra()), "<natOp>VENDA DE PRODUÇÃO</natOp>",
                                  "<natOp>VENDA ALTERADA</natOp>");
    alterada.erase(alterada.find("<Signature"), alterada.find("</NFe>") - alterada.find("<Signature"));
    selonota::TDFeSSL ssl;
    ssl.SetSSLCryptLib(selonota::cryWinCrypt);
    ssl.SetSSLXmlSignLib(selonota::xsLibXml2);
    ssl.SetDadosPFX(teste::BytesPfx().toStdString());
    ssl.SetSenha(teste::kSenhaPfx);
    pasta.Gravar("alterada.xml", QByteArray::fromStdString(ssl.Assinar(alterada, "NFe", "infNFe")));
    e = Protocolar(Dir() + "/alterada.xml");
    EXPECT_EQ(e.Saida, 1) << e.Log;
    EXPECT_NE(e.Erro.find("não é o documento que a SEFAZ autorizou com a chave " + std::string(teste::kChave)),
              std::string::npos)
        << e.Erro;
    EXPECT_NE(e.Erro.find("Nada foi consultado nem arquivado"), std::string::npos) << e.Erro;
    EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;
    EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 2) << "not asked";
    EXPECT_EQ(teste::LerArquivo(Arquivado()), filed);
    EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), filed);
}

TEST_F(GuardaConsultas, DamagedJournalStopsWithTheMessageAndIsKept) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    const int antes = teste::Sefaz::Instancia().Pedidos(teste::kChave);
    // 4096 bytes of x do not begin with the header SQLite requires, so the file cannot be opened
    // as a database.
    pasta.Gravar("consultas.sqlite", QByteArray(4096, 'x'));
    const teste::Execucao e = Protocolar();
    EXPECT_EQ(e.Saida, 1);
    EXPECT_NE(e.Erro.find("O diário de consultas \"" + Dir() +
                          "/consultas.sqlite\" está danificado ou não é um banco "
                          "SQLite"),
              std::string::npos)
        << e.Erro;
    // With no readable journal the guard cannot tell what was asked before, so nothing may be
    // sent.
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave), antes);
    // The damaged file must not be replaced by a new, empty journal, which would forget earlier
    // queries and blocks.
    EXPECT_EQ(teste::LerArquivo(Dir() + "/consultas.sqlite"), std::string(4096, 'x'));
    EXPECT_FALSE(fs::exists(Arquivado()));
    // Listing needs the same journal and fails with 1, not with the 2 of a usage error.
    EXPECT_EQ(Consultas({}).Saida, 1);
}

// Once the nfeProc is filed and checked, a later step that fails (temp.xml, the -o copy) makes the run
// fail and says so, but the filed nfeProc stays, and the next run takes it without asking SEFAZ.
TEST_F(GuardaConsultas, AFailureAfterTheFilingKeepsTheFiledNfeProc) {
    auto& sefaz = teste::Sefaz::Instancia();
    sefaz.Cenario(Autorizada());
    const struct {
        const char* caso;
        std::vector<std::string> mais;
        std::string erro;
    } casos[] = {
        {"temp.xml cannot be written", {}, "temp.xml"},
        {"the -o copy cannot be written", {"-o", "nao-existe/copia.xml"}, "nao-existe/copia.xml"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO");
        fs::remove_all(Dir() + "/consultas.sqlite");
        fs::remove_all(Dir() + "/temp.xml");
        // A folder where temp.xml goes: its write fails, as on a full disk.
        if (c.mais.empty()) fs::create_directories(Dir() + "/temp.xml");
        const int antes = sefaz.Pedidos(teste::kChave);
        teste::Execucao e = Protocolar(teste::CaminhoAmostra(), c.mais);
        EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
        EXPECT_NE(e.Erro.find(c.erro), std::string::npos) << e.Erro;
        EXPECT_NE(e.Erro.find("O XML protocolado (nfeProc) continua arquivado em: " + Arquivado()), std::string::npos)
            << e.Erro;
        EXPECT_NE(teste::LerArquivo(Arquivado()).find("<nfeProc"), std::string::npos);

        fs::remove_all(Dir() + "/temp.xml");
        e = Protocolar();
        EXPECT_EQ(e.Saida, 0) << e.Erro;
        EXPECT_NE(e.Log.find("não consultada de novo"), std::string::npos) << e.Log;
        EXPECT_EQ(sefaz.Pedidos(teste::kChave) - antes, 1);
    }
}

// An answer that came but whose protocol is not this document's keeps its status in the journal (the
// send got an answer), and the journal is listed also from a read-only program folder.
TEST_F(GuardaConsultas, TheJournalKeepsTheStatusOfAnAnswerAndIsListedReadOnly) {
    teste::Sefaz::Instancia().Cenario(std::string("{\"type\": \"authorized\", \"digVal\": \"") + teste::kDigest +
                                      "\", \"digValCase\": \"swapped\", \"tpAmb\": 1}");
    const teste::Execucao e = Protocolar();
    EXPECT_EQ(e.Saida, 1) << e.Log;
    EXPECT_NE(e.Erro.find("não confere"), std::string::npos) << e.Erro;
    {
        selonota::TDiarioConsultas diario(selonota::TDiarioConsultas::CaminhoNaPasta(Dir()));
        const auto linhas = diario.Recentes(teste::kChave, 10);
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_EQ(linhas[0].CStat, 100);
        EXPECT_FALSE(linhas[0].EmAndamento);
        EXPECT_TRUE(linhas[0].NFeProc.empty());
    }

    if (::geteuid() != 0) GTEST_SKIP() << "montar só para leitura pede root";
    const std::string ro = Dir() + "/somente-leitura";
    fs::create_directories(ro);
    ASSERT_EQ(::mount(Dir().c_str(), ro.c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Desmontar {
        std::string Pasta;
        ~Desmontar() { ::umount2(Pasta.c_str(), MNT_DETACH); }
    } desmontar{ro};
    ASSERT_EQ(::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    const std::string cmd = "cd " + teste::Aspas(ro) + " && " +
                            teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") + " consultas >" +
                            teste::Aspas(Dir() + "/lista.txt") + " 2>&1 </dev/null";
    const int status = std::system(cmd.c_str());
    const std::string lista = teste::LerArquivo(Dir() + "/lista.txt");
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << lista;
    EXPECT_NE(lista.find(teste::kChave), std::string::npos) << lista;
    EXPECT_NE(lista.find("100"), std::string::npos) << lista;
}
