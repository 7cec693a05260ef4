// Host INI files: the reading rules and each host system's keys and defaults.
#include <gtest/gtest.h>

#include <cstdlib>

#include "apoio.h"
#include "app/ConexaoBanco.h"
#include "app/IniFile.h"

using namespace selonota;

// Writes small INI files into a work folder and compares what LeString and LerParametrosConexao
// give back. The first tests feed LeString awkward lines, two encodings and a missing file; the
// later ones go through EsperarParametros, which checks the six connection fields of one host
// system per call. Files are asked for by bare name, so the PastaDeTrabalho has to exist before a
// read for the names to resolve there. Environment variables belong to the whole process, so they
// are set through a guard that ends with its block.
TEST(LeString, SegueAsRegrasDeIni) {
    teste::PastaDeTrabalho pasta;
    // BANCO appears first under [Outra], ahead of the wanted section: a reader that ignored
    // sections would answer "errado" for CONEXAO/BANCO.
    pasta.Gravar("Config.ini",
                 "; comentário\r\n"
                 "[Outra]\r\nBANCO=errado\r\n"
                 "  [ conexao ]  \r\n"
                 "usuario = joao \r\n"
                 "SENHA_SEM_CRIPTO=\r\n"
                 "Banco=a=b ; c\r\n"
                 "PORTA\t=\t5433\t\r\n"
                 "Aspas=\"  entre aspas  \"\r\n"
                 "semigual\r\n"
                 "[Depois]\r\nSERVIDOR=outro\r\n");
    struct Caso {
        const char* secao;
        const char* chave;
        const char* esperado;
    } casos[] = {
        {"CONEXAO", "USUARIO", "joao"},       // section and key case, blanks trimmed
        {"Conexao", "senha_sem_cripto", ""},  // present but empty: empty, not the default
        {"CONEXAO", "BANCO", "a=b ; c"},      // text after the first '='
        {"CONEXAO", "PORTA", "5433"},         // tabs are blanks too
        {"CONEXAO", "ASPAS", "  entre aspas  "},
        {"CONEXAO", "SERVIDOR", "padrão"},  // key of another section
        {"CONEXAO", "semigual", "padrão"},  // a line without '=' is no key
        {"NENHUMA", "USUARIO", "padrão"},   // missing section
        {"Outra", "banco", "errado"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(LeString("Config.ini", c.secao, c.chave, "padrão"), c.esperado) << c.secao << "/" << c.chave;
    // A missing file is no error; the caller's default comes back, as for a missing key.
    EXPECT_EQ(LeString("NaoExiste.ini", "CONEXAO", "USUARIO", "padrão"), "padrão");
}

TEST(LeString, LeDaPastaCorrenteSemBomEComUtf8OuAnsi) {
    teste::PastaDeTrabalho pasta;
    // The byte order mark must be skipped, or the first line would not begin with '[' and the
    // section would be lost. Looking up "conexão" against "CONEXÃO" also needs case folding that
    // covers accented letters.
    pasta.Gravar("utf8.ini", "\xEF\xBB\xBF[CONEXÃO]\nSenha=ação\n");
    // E7 followed by E3 is not valid UTF-8, so these bytes have to be read as Windows-1252, where
    // they are ç and ã.
    pasta.Gravar("ansi.ini", "[CONEXAO]\nSenha=a\xE7\xE3o\n");
    EXPECT_EQ(LeString("utf8.ini", "conexão", "senha", "x"), "ação");
    EXPECT_EQ(LeString("ansi.ini", "conexao", "senha", "x"), "ação");
}

namespace {

// Keeps the caller's pointer, so the name must outlive the object; string literals do. The
// destructor removes the variable rather than putting back an earlier value.
struct EnvTemporario {
    const char* nome;
    explicit EnvTemporario(const char* n, const char* v) : nome(n) { setenv(n, v, 1); }
    ~EnvTemporario() { unsetenv(nome); }
};

// EXPECT rather than ASSERT, so one wrong field does not hide the others. The system number is
// printed because failures are reported at these lines, not at the caller's.
void EsperarParametros(int sistema, const char* driver, const char* usuario, const std::string& senha,
                       const char* banco, const char* porta, const char* servidor) {
    const TParametrosConexao p = LerParametrosConexao(sistema);
    EXPECT_EQ(p.Driver.toStdString(), driver) << sistema;
    EXPECT_EQ(p.Usuario, usuario) << sistema;
    EXPECT_EQ(p.Senha, senha) << sistema;
    EXPECT_EQ(p.Banco, banco) << sistema;
    EXPECT_EQ(p.Porta, porta) << sistema;
    EXPECT_EQ(p.Servidor, servidor) << sistema;
}

}  // namespace

TEST(ParametrosConexao, SemArquivosValemOsPadroes) {
    teste::PastaDeTrabalho pasta;
    EsperarParametros(tsTarvelo, "QPSQL", "postgres", "quillbox", "tarvelo", "5432", "localhost");
    EsperarParametros(tsMirdana, "QIBASE", "SYSDBA", "vorpalzin", "VESPORA.FDB", "3050", "localhost");
    EsperarParametros(tsQuessel, "QIBASE", "SYSDBA", "vorpalzin", "CALDINA.FDB", "3050", "localhost");
    {
        EnvTemporario t("SELONOTA_SENHA_BANCO_TARVELO", "outra");
        // A variable set to nothing still counts as set: the password becomes empty instead of the
        // default. The third system has no variable here and keeps its default.
        EnvTemporario q("SELONOTA_SENHA_BANCO_QUESSEL", "");
        EXPECT_EQ(LerParametrosConexao(tsTarvelo).Senha, "outra");
        EXPECT_EQ(LerParametrosConexao(tsQuessel).Senha, "");
        EXPECT_EQ(LerParametrosConexao(tsMirdana).Senha, "vorpalzin");
    }
    // Numbers that match no host system must throw, not fall back on some system's defaults; -1 is
    // also what a radio group gives with nothing chosen.
    EXPECT_THROW(LerParametrosConexao(3), std::invalid_argument);
    EXPECT_THROW(LerParametrosConexao(-1), std::invalid_argument);
}

TEST(ParametrosConexao, CadaSistemaLeAsSuasChaves) {
    teste::PastaDeTrabalho pasta;
    pasta.Gravar("Config.ini",
                 "[Conexao]\nusuario=dono\nSENHA_SEM_CRIPTO=\nbanco=loja\nporta=6543\nservidor=pg.local\n");
    // The Firebird systems share the file and the section; only port and server keys differ.
    pasta.Gravar("String_Conexao.ini",
                 "[CONEXAO]\nUser_name=ADM\nPassword=s3nha\nDatabase=/dados/X.FDB\n"
                 "Porta=3051\nServidor=mirdana.local\nPort=3052\nHostname=quessel.local\n");
    EsperarParametros(tsTarvelo, "QPSQL", "dono", "", "loja", "6543", "pg.local");
    EsperarParametros(tsMirdana, "QIBASE", "ADM", "s3nha", "/dados/X.FDB", "3051", "mirdana.local");
    EsperarParametros(tsQuessel, "QIBASE", "ADM", "s3nha", "/dados/X.FDB", "3052", "quessel.local");

    // Port and Hostname are gone, so this system gets 3050 and localhost even though Porta=3051 is
    // present: the other system's keys do not stand in for its own.
    pasta.Gravar("String_Conexao.ini", "[conexao]\nuser_name=U\nPorta=3051\n");
    EsperarParametros(tsQuessel, "QIBASE", "U", "vorpalzin", "CALDINA.FDB", "3050", "localhost");
}

TEST(ParametrosConexao, ConsultasDoCertificado) {
    EXPECT_EQ(SqlCertificado(tsTarvelo).toStdString(), "SELECT certificado, senha_certificado FROM empresas");
    EXPECT_EQ(SqlCertificado(tsMirdana).toStdString(), "SELECT certificado, senha_certificado FROM EMPRESA");
    // The column is named senha here; the alias gives the three queries the same two result names.
    EXPECT_EQ(SqlCertificado(tsQuessel).toStdString(), "SELECT certificado, senha as senha_certificado FROM CONFIG");
}
