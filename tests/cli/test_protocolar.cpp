// `selonota protocolar` run as a user runs it: the real executable, the host databases of
// scripts/start-services.sh, and the local SEFAZ asking for the client certificate.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QDir>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

// Fixture for runs of the real executable against the local SEFAZ. GoogleTest builds a new fixture
// for each test, so the working folder, its certificate, INI and output files start fresh, while
// the SEFAZ instance is shared by the whole process. A test that reaches the consultation
// therefore sets its own scenario first, then writes its inputs, calls Rodar and compares exit
// code, log, error text and the files left in the folder.
class Protocolar : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and GoogleTest then leaves the test body out, so a machine
        // where the local SEFAZ is not ready reports skipped tests with the cause instead of
        // failures.
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
    }

    // Runs the executable in the working folder (also the program folder).
    teste::Execucao Rodar(const std::vector<std::string>& args, const std::string& env = "",
                          const std::string& entrada = "") {
        // The last argument is what the program reads on standard input. With the defaults, no
        // password comes through the environment or the input, which the empty-password check
        // further down relies on.
        return teste::RodarProtocolar(Dir(), args, env, entrada);
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    std::string TempXml() const { return teste::LerArquivo(Dir() + "/temp.xml"); }
    // The processed document filed below the archive folder (company, model, month, model).
    std::string Arquivado() const { return teste::LerArquivo(CaminhoArquivado()); }
    // Builds the scenario for an authorized document. The status goes in twice, as the answer's
    // own and as the protocol's, so Autorizada(150) gives 150 in both. The digest is the sample's
    // own, because an answer carrying a different digVal is refused and nothing is filed.
    std::string Autorizada(int cStat = 100) const {
        return "{\"type\": \"authorized\", \"cStat\": " + std::to_string(cStat) +
               ", \"protCStat\": " + std::to_string(cStat) + ", \"digVal\": \"" + teste::kDigest +
               "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}";
    }
    // Rebuilds the complete log of a successful run on the sample, for an exact comparison: a
    // changed blank line or label fails the test. The document number 1245, series 1 and
    // environment 1 are the sample's, so it fits no other document. Pass banco as true when the
    // certificate comes from a database, which adds the connection line, and data already in
    // day/month/year form.
    std::string LogEsperado(bool banco, int cStat, const std::string& protocolo, const std::string& data,
                            const std::string& motivo) const {
        std::string s = "Carregando XML ... " + teste::CaminhoAmostra() + "\n";
        if (banco) s += "\nConectando no Banco de Dados ...\n";
        s += "\nCarregando Certificado Digital...\n\nConfigurando Componente ...\n\nLendo XML ...\n" +
             teste::AvisoAmostra(Dir() + "/") + "\n\nInformações da Consulta\nRECIBO....: " + data +
             "\nNº........: 1245\nSÉRIE.....: 1\n"
             "CHAVE.....: " +
             std::string(teste::kChave) + "\nAMBIENTE..: 1\nPROTOCOLO.: " + protocolo +
             "\nCSTAT.....: " + std::to_string(cStat) + "\nMOTIVO....: " + motivo + "\n";
        // Both 100 and 150 count as authorized; another status gets no success line.
        if (cStat == 100 || cStat == 150) s += "\nXML Protocolado com sucesso ...\n";
        // Where the result went, after the log.
        s += "\nXML protocolado (nfeProc) arquivado em: " + CaminhoArquivado() +
             "\nCópia do XML retornado em: " + Dir() + "/temp.xml\n";
        return s;
    }
    // The folder levels come from the sample: its issuer's CNPJ, the document type, 202601 for
    // January 2026 and the type again. The file is named after the access key. A sample with
    // another issuer or month needs this path changed too.
    std::string CaminhoArquivado() const {
        return Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" + teste::kChave + "-nfe.xml";
    }
    // Writes the company's certificate into the working folder and returns the arguments that use
    // it. The name is relative because the program runs in that folder. The certificate path must
    // stay at index 1, since the failure cases address it by position.
    std::vector<std::string> Pfx(const std::string& xml) {
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
        return {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", xml};
    }

    teste::PastaDeTrabalho pasta;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave the helper and the test would go on without a server. The second argument
// must be a string literal, as it is joined to its neighbours at compile time.
#define EXIGIR_SERVIDOR(s, qual) \
    if (!(s).Presente) GTEST_SKIP() << "sem servidor " qual " de teste (source scripts/start-services.sh)"

}  // namespace

TEST_F(Protocolar, TarveloNoPostgreSqlProtocolaEArquiva) {
    const teste::Servidor s = teste::ServidorPg();
    // The skip has to come before the BancoPg object, which needs the server to create its
    // database.
    EXIGIR_SERVIDOR(s, "PostgreSQL");
    teste::BancoPg banco(s);
    // The certificate and its password are stored in the database, so the command line below
    // carries neither --pfx nor a password.
    banco.InserirEmpresa(teste::BytesPfx(), QString::fromLatin1(teste::kSenhaPfx));
    // The five values go through one call to arg, which replaces the markers in a single pass.
    // With chained calls, a password that happened to contain %3 would be altered by a later
    // replacement.
    pasta.Gravar("Config.ini",
                 QStringLiteral("[CONEXAO]\nUSUARIO=%1\nSENHA_SEM_CRIPTO=%2\nBANCO=%3\nPORTA=%4\nSERVIDOR=%5\n")
                     .arg(s.Usuario, s.Senha, QString::fromStdString(banco.Nome()), s.Porta, s.Host)
                     .toUtf8());
    teste::Sefaz::Instancia().Cenario(Autorizada());

    const teste::Execucao e = Rodar({"--sistema", "TARVELO", "--documento", "NF-e", "--xml", teste::CaminhoAmostra()});
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    EXPECT_EQ(e.Erro, "");
    // The receipt time 2026-01-12T11:30:00-03:00 of the scenario must show up as 12/01/2026, with
    // the time dropped.
    EXPECT_EQ(e.Log, LogEsperado(true, 100, "135260000000042", "12/01/2026", "Autorizado o uso da NF-e"));
    const std::string nfeProc = Arquivado();
    // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
    // with this prefix. A stray byte or blank before the declaration fails here.
    EXPECT_EQ(nfeProc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc versao=\"4.00\"", 0), 0u) << nfeProc;
    EXPECT_NE(nfeProc.find("<nProt>135260000000042</nProt>"), std::string::npos);
    // temp.xml must be the same bytes as the archived document, not merely an equivalent XML.
    EXPECT_EQ(TempXml(), nfeProc);
    // The request and the answer of the consultation are kept in TMP under the access key, one
    // file for each.
    for (const char* sufixo : {"-ped-sit.xml", "-sit.xml"})
        EXPECT_TRUE(fs::exists(Dir() + "/DOCUMENTOS_PROTOCOLO/TMP/" + teste::kChave + sufixo)) << sufixo;
    EXPECT_TRUE(fs::is_directory(Dir() + "/DOCUMENTOS_PROTOCOLO/PDF"));
}

TEST_F(Protocolar, MirdanaEQuesselNoFirebird) {
    const teste::Servidor s = teste::ServidorFb();
    EXIGIR_SERVIDOR(s, "Firebird");
    teste::BancoFb banco(s);
    // The same certificate goes into two tables, so that one database serves both systems of the
    // loop.
    banco.Inserir(QStringLiteral("EMPRESA"), teste::BytesPfx(), QString::fromLatin1(teste::kSenhaPfx));
    banco.Inserir(QStringLiteral("CONFIG"), teste::BytesPfx(), QString::fromLatin1(teste::kSenhaPfx));
    // Port and host are written under two key names each, with %4 and %5 used twice, so a single
    // INI in the folder serves both runs.
    pasta.Gravar("String_Conexao.ini",
                 QStringLiteral(
                     "[CONEXAO]\nUser_name=%1\nPassword=%2\nDatabase=%3\nPorta=%4\nServidor=%5\nPort=%4\nHostname=%5\n")
                     .arg(s.Usuario, s.Senha, QString::fromStdString(banco.Arquivo()), s.Porta, s.Host)
                     .toUtf8());
    // Status 150 is the second one treated as authorized, so this run covers the success path that
    // the PostgreSQL test does not.
    teste::Sefaz::Instancia().Cenario(Autorizada(150));
    for (const char* sistema : {"MIRDANA", "QUESSEL"}) {
        // Without this, the second system could pass on the temp.xml left by the first.
        fs::remove(Dir() + "/temp.xml");
        const teste::Execucao e =
            Rodar({"--sistema", sistema, "--documento", "NF-e", "--xml", teste::CaminhoAmostra()});
        EXPECT_EQ(e.Saida, 0) << sistema << ": " << e.Erro;
        // The search stops at the label of the reason: the status is fixed here, the wording that
        // follows it is not.
        EXPECT_NE(e.Log.find("CSTAT.....: 150\nMOTIVO....: "), std::string::npos) << e.Log;
        EXPECT_NE(e.Log.find("XML Protocolado com sucesso ..."), std::string::npos) << e.Log;
        EXPECT_EQ(TempXml(), Arquivado()) << sistema;
    }
}

TEST_F(Protocolar, PfxComSenhaDoAmbienteOuDaEntrada) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    // No database is involved, so the expected log is built without the connection line.
    teste::Execucao e = Rodar(Pfx(teste::CaminhoAmostra()), "SELONOTA_SENHA=123456");
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    EXPECT_EQ(e.Log, LogEsperado(false, 100, "135260000000042", "12/01/2026", "Autorizado o uso da NF-e"));
    EXPECT_EQ(TempXml(), Arquivado());

    // The environment is left empty this time and the password arrives on standard input.
    e = Rodar(Pfx(teste::CaminhoAmostra()), "", teste::kSenhaPfx);
    EXPECT_EQ(e.Saida, 0) << e.Erro;
}

// Never authorized: said plainly, no made-up receipt date, and nothing filed under the nfeProc's name.
TEST_F(Protocolar, OutroStatusSai3EGravaODocumentoSemProtocolo) {
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\", \"tpAmb\": 1}");
    const teste::Execucao e = Rodar(Pfx(teste::CaminhoAmostra()), "SELONOTA_SENHA=123456");
    // Exit code 3 means the SEFAZ was consulted and gave no authorization, while 1 stands for a
    // run that failed. Scripts can tell the two apart.
    EXPECT_EQ(e.Saida, 3) << e.Erro;
    EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos);
    EXPECT_NE(e.Log.find("RECIBO....: (sem data de recebimento na resposta)\n"), std::string::npos) << e.Log;
    EXPECT_EQ(e.Log.find("1899"), std::string::npos) << e.Log;
    // not_found comes back as status 217. The protocol line stays in the log with nothing after
    // its label.
    EXPECT_NE(e.Log.find("PROTOCOLO.: \nCSTAT.....: 217\n"), std::string::npos) << e.Log;
    EXPECT_NE(e.Log.find("\n\nA NF-e não consta na base da SEFAZ: nunca foi autorizada. Transmita-a novamente pelo "
                         "sistema emissor.\n"),
              std::string::npos)
        << e.Log;
    EXPECT_NE(e.Log.find("\nNenhum XML protocolado foi arquivado: o documento não recebeu protocolo nesta consulta.\n"
                         "Cópia do XML retornado em: " +
                         Dir() + "/temp.xml\n"),
              std::string::npos)
        << e.Log;
    EXPECT_FALSE(fs::exists(CaminhoArquivado()));
    // temp.xml is still written, but holds the bare NFe: a wrapper around it would make it look
    // like a document with a protocol.
    EXPECT_EQ(TempXml().find("<nfeProc"), std::string::npos);
    EXPECT_NE(TempXml().find("<NFe xmlns"), std::string::npos);
}

// A processed document given again: the run says it already has its protocol; the environment and
// state asked for on the command line give way to the document's own, with a notice.
TEST_F(Protocolar, NfeProcDadoEAmbienteOuUfDiferentesSaoAvisados) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    // The first run produces the nfeProc that the rest of the test feeds back in, so a failure
    // here has to end the test.
    ASSERT_EQ(Rodar(Pfx(teste::CaminhoAmostra()), "SELONOTA_SENHA=123456").Saida, 0);
    pasta.Gravar("proc.xml", QByteArray::fromStdString(Arquivado()));

    std::vector<std::string> args = Pfx("proc.xml");
    // The sample is for production and São Paulo, so both options contradict it and the notice
    // must mention both.
    args.insert(args.end(), {"--ambiente", "HOMOLOGAÇÃO", "--uf", "RS"});
    const teste::Execucao e = Rodar(args, "SELONOTA_SENHA=123456");
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    EXPECT_NE(
        e.Log.find("Lendo XML ...\nO XML informado já é um nfeProc com o protocolo 135260000000042: a consulta "
                   "serve só para comparar com a situação na SEFAZ.\n"
                   "Aviso: o ambiente escolhido é HOMOLOGAÇÃO e o do documento é PRODUÇÃO; a UF escolhida é RS e a "
                   "do documento é SP. Valem o ambiente e a UF do próprio documento.\n"),
        std::string::npos)
        << e.Log;
    // The log shows 1, production, although homologation was asked for: the consultation followed
    // the document.
    EXPECT_NE(e.Log.find("AMBIENTE..: 1\n"), std::string::npos) << e.Log;

    // The defaults are no choice: a plain run warns of nothing but the sample's signer.
    const teste::Execucao simples = Rodar(Pfx(teste::CaminhoAmostra()), "SELONOTA_SENHA=123456");
    EXPECT_EQ(simples.Log.find("Aviso: o ambiente"), std::string::npos) << simples.Log;
    // Equal first and last positions mean the word appears at most once, which leaves room for the
    // sample's own signer warning and no second one.
    EXPECT_EQ(simples.Log.find("Aviso:"), simples.Log.rfind("Aviso:")) << simples.Log;
}

// The host INI is read from the current folder: without it the message names it and that folder.
TEST_F(Protocolar, SemIniNomeiaArquivoEPasta) {
    const teste::Execucao e = Rodar({"--sistema", "TARVELO", "--documento", "NF-e", "--xml", teste::CaminhoAmostra()});
    // With no INI the program falls back to default connection values. A developer's machine may
    // have a database that answers to them, and the run then ends with 0 or 3 and never gives the
    // message under test.
    if (e.Saida == 3 || e.Saida == 0) GTEST_SKIP() << "a database answered with the defaults";
    EXPECT_EQ(e.Saida, 1);
    // The INI comes before anything the database said: without it the defaults were used.
    EXPECT_EQ(
        e.Erro.rfind("O arquivo Config.ini não foi encontrado na pasta " + Dir() + ": o INI é lido da pasta atual", 0),
        0u)
        << e.Erro;
    // Also kept in the program folder's error log.
    EXPECT_NE(teste::LerArquivo(Dir() + "/selonota-erros.log").find("Config.ini não foi encontrado"),
              std::string::npos);
}

TEST_F(Protocolar, FalhasSaem1ComAMensagem) {
    // The SEFAZ is set to authorize, so a failure below comes from the input and not from the
    // answer.
    teste::Sefaz::Instancia().Cenario(Autorizada());
    const std::string amostra = teste::LerArquivo(teste::CaminhoAmostra());
    pasta.Gravar("texto.xml", "isto não é XML");
    const auto fim = amostra.find("</NFe>");
    // Had the tag not been found, substr would copy the full document and the truncated case would
    // test a good file.
    ASSERT_NE(fim, std::string::npos);
    pasta.Gravar("sem-fim.xml", QByteArray::fromStdString(amostra.substr(0, fim)));
    // A key whose check digit does not match, under a signature made with xmlsec1 and another company's
    // certificate.
    std::string modelo = amostra;
    // Keeps 43 of the 44 digits and changes the last, the check digit. The new digit must differ
    // from the real one, or the loop below would keep finding the text it has just written and
    // never end.
    const std::string chaveRuim = std::string(teste::kChave).substr(0, 43) + "4";
    for (auto p = modelo.find(teste::kChave); p != std::string::npos; p = modelo.find(teste::kChave, p))
        modelo.replace(p, chaveRuim.size(), chaveRuim);
    const std::string emitente = "<emit><CNPJ>99999999999999";
    // The new issuer is the CNPJ given to make-pki.sh below, so document and signer agree with
    // each other but not with the company's certificate.
    modelo.replace(modelo.find(emitente), emitente.size(), "<emit><CNPJ>11222333000181");
    // Removes what stands between a tag's start and end. The 2 counts the angle brackets: for
    // DigestValue, 11 letters plus 2 gives the 13 characters of the start tag. It works for tags
    // without attributes that occur once.
    const auto esvaziar = [&](const std::string& tag) {
        const auto ini = modelo.find("<" + tag + ">") + tag.size() + 2, fim = modelo.find("</" + tag + ">");
        modelo.erase(ini, fim - ini);
    };
    // xmlsec1 signs a template: it computes and fills in these three elements.
    esvaziar("DigestValue");
    esvaziar("SignatureValue");
    esvaziar("X509Data");
    pasta.Gravar("modelo.xml", QByteArray::fromStdString(modelo));
    const std::string outra = Dir() + "/outra";
    // The commands are chained with &&, so 0 means that both the certificates and the signature
    // were made. The --id-attr option declares Id as an identifier, which xmlsec1 needs to resolve
    // the signature's reference, as there is no DTD to say so.
    ASSERT_EQ(std::system(("bash '" + std::string(SELONOTA_SOURCE_DIR) + "/tools/sefaz-sim/make-pki.sh' '" + outra +
                           "' --cnpj 11222333000181 --password 123456 >/dev/null 2>&1 && cd '" + Dir() +
                           "' && xmlsec1 --sign --output chave-ruim.xml --privkey-pem outra/cli.key,outra/cli.pem "
                           "--id-attr:Id infNFe modelo.xml >/dev/null 2>&1")
                              .c_str()),
              0);

    pasta.Gravar("evento.xml", "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"/>");
    pasta.Gravar("resposta.xml",
                 "<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>100</cStat>"
                 "<protNFe><infProt><chNFe>1</chNFe></infProt></protNFe></retConsSitNFe>");

    struct Caso {
        const char* nome;
        std::string xml, senha, mensagem, pfx = "";
    } casos[] = {
        {"arquivo ausente", Dir() + "/nao-existe.xml", "123456", "Não foi possível abrir o arquivo"},
        {"não é XML", "texto.xml", "123456",
         "Não foi possível carregar o XML Assinado: o arquivo não é um XML válido; abra o XML da nota (NFe ou "
         "nfeProc) gerado pelo sistema emissor.\nDetalhe: "},
        {"sem </NFe>", "sem-fim.xml", "123456",
         "Não foi possível carregar o XML Assinado: o arquivo não é um XML válido"},
        {"evento", "evento.xml", "123456",
         "Não foi possível carregar o XML Assinado: o XML é um evento <procEventoNFe>, não uma NF-e"},
        {"resposta", "resposta.xml", "123456",
         "Não foi possível carregar o XML Assinado: o XML é uma resposta da SEFAZ <retConsSitNFe>"},
        {"senha errada", teste::CaminhoAmostra(), "errada",
         "A senha do certificado digital está errada: confira a senha do arquivo .pfx ou a cadastrada no sistema.\n"
         "Detalhe: PKCS12_parse: mac verify failure"},
        // Its Id is no valid key and its signer is not the company's: the check refuses it, and signing
        // it again with the company's certificate is refused too, before any consultation.
        {"chave inválida, assinada por outra empresa", "chave-ruim.xml", "123456",
         "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
    };
    for (const auto& c : casos) {
        // Clears the copy first, so that its absence at the end of the loop speaks for this case.
        fs::remove(Dir() + "/temp.xml");
        std::vector<std::string> args = Pfx(c.xml);
        if (!c.pfx.empty()) args[1] = c.pfx;
        const teste::Execucao e = Rodar(args, "SELONOTA_SENHA=" + c.senha);
        EXPECT_EQ(e.Saida, 1) << c.nome << "\n" << e.Log;
        EXPECT_NE(e.Erro, "") << c.nome;
        EXPECT_NE(e.Erro.find(c.mensagem), std::string::npos) << c.nome << ": " << e.Erro;
        EXPECT_EQ(e.Erro.find("PFXDataToCertContextWinApi"), std::string::npos) << e.Erro;
        // The consultation heading must be missing from the log: each of these inputs is to be
        // refused before a result is reported.
        EXPECT_EQ(e.Log.find("Informações da Consulta"), std::string::npos) << c.nome;
        EXPECT_FALSE(fs::exists(Dir() + "/temp.xml")) << c.nome;
    }

    // No password on an empty standard input: said so, and nothing tried with an empty one.
    const teste::Execucao vazia = Rodar(Pfx(teste::CaminhoAmostra()));
    EXPECT_EQ(vazia.Saida, 1);
    EXPECT_NE(vazia.Erro.find("Senha não informada"), std::string::npos) << vazia.Erro;
}

TEST_F(Protocolar, LinhaDeComandoInvalidaSai2) {
    // No a.xml or a.pfx is created, so exit code 2 also shows that the arguments are judged before
    // the files are opened.
    const std::vector<std::vector<std::string>> casos = {
        {"--documento", "NF-e", "--xml", "a.xml"},  // no certificate source
        {"--sistema", "TARVELO", "--pfx", "a.pfx", "--documento", "NF-e", "--xml", "a.xml"},
        {"--sistema", "OUTRO", "--documento", "NF-e", "--xml", "a.xml"},
        {"--sistema", "TARVELO", "--xml", "a.xml"},       // no document type
        {"--sistema", "TARVELO", "--documento", "NF-e"},  // no file
        {"--sistema", "TARVELO", "--documento", "NF-e", "--xml", "a.xml", "--senha", "x"},
        {"--sistema", "TARVELO", "--documento", "NF-e", "--xml", "a.xml", "--ambiente", "TESTE"},
    };
    for (const auto& args : casos) {
        const teste::Execucao e = Rodar(args);
        std::string linha;
        for (const auto& a : args) linha += a + " ";
        EXPECT_EQ(e.Saida, 2) << linha;
        // An empty log means no step of the run had begun.
        EXPECT_EQ(e.Log, "") << linha;
        EXPECT_EQ(e.Erro.rfind("selonota protocolar: ", 0), 0u) << linha << e.Erro;
    }
}

// A document whose signed content was swapped (the original infNFe kept in a wrapper ahead of the edited
// one, which a check reading the first infNFe of the text took for the signed one) never gets the real
// protocol filed with it: its signature is refused and signing it again fails (this sample's issuer
// number has wrong check digits), so nothing is consulted or filed.
TEST_F(Protocolar, DocumentoForjadoNaoEArquivado) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    std::string forjado = teste::LerArquivo(teste::CaminhoAmostra());
    // The 9 is the length of the end tag, so the cut takes the whole element.
    const auto ini = forjado.find("<infNFe"), fim = forjado.find("</infNFe>") + 9;
    ASSERT_NE(ini, std::string::npos);
    const std::string original = forjado.substr(ini, fim - ini);
    std::string editado = original;
    const auto vnf = editado.find("<vNF>");
    ASSERT_NE(vnf, std::string::npos);
    // The digit goes right after the five characters of the start tag, so a total of 10.00 would
    // become 910.00.
    editado.insert(vnf + 5, "9");
    // Both copies carry the same Id, as the edited one was made from the original. The order
    // matters: the untouched element comes first, where a plain text search would stop.
    forjado.replace(ini, fim - ini, "<Wrapper>" + original + "</Wrapper>" + editado);
    pasta.Gravar("forjado.xml", QByteArray::fromStdString(forjado));

    const teste::Execucao e = Rodar(Pfx("forjado.xml"), "SELONOTA_SENHA=123456");
    EXPECT_EQ(e.Saida, 1) << e.Log;
    // This message comes from the attempt to sign again, which shows that the existing signature
    // had already been refused.
    EXPECT_NE(e.Erro.find("Erro CNPJ Documento: CNPJ inválido."), std::string::npos) << e.Erro;
    EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos);
    EXPECT_FALSE(fs::exists(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" +
                            std::string(teste::kChave) + "-nfe.xml"));
}
