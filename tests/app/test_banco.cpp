// The host databases for real: PostgreSQL (TARVELO) and Firebird (MIRDANA, QUESSEL) on the test
// servers of scripts/start-services.sh.
#include <gtest/gtest.h>

#include <QDir>
#include <QSqlQuery>

#include "apoio.h"
#include "app/ConexaoBanco.h"
#include "app/RoteiroProtocolo.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;

namespace {

// Tag that heads an error of the connection step. The tests look for it at position 0, so a
// failure raised by another step does not pass for this one.
const std::string kConexao = "[CONEXÃO]\r\n";
const std::string kCertificado = "[CARREGA CERTIFICADO]\r\n";

// The size is passed on because the certificate bytes contain 0x00, where a plain C string would
// end.
std::string Bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body,
// ahead of the objects that need the server. The argument qual is joined to its neighbours by the
// preprocessor and must be a string literal.
#define EXIGIR_SERVIDOR(s, qual)                            \
    if (!(s).Presente)                                      \
    GTEST_SKIP() << "sem servidor " qual                    \
                    " de teste (SELONOTA_TEST_* ausentes; " \
                    "source scripts/start-services.sh)"

// A call that raises nothing gives "(sem erro)", which matches none of the expected prefixes, so a
// missing failure shows up as a failed comparison. Exceptions of other types pass through to the
// test framework.
std::string ErroDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const EFiscalException& e) {
        return e.what();
    }
    return "(sem erro)";
}

// What the user is shown of the same failure: the cause's sentence, then its Detalhe: line.
std::string TextoDoUsuario(const std::function<void()>& f) {
    try {
        f();
    } catch (const EFiscalException& e) {
        return MensagemParaUsuario(e);
    }
    return "(sem erro)";
}

// Porta 0 keeps the server's own port; another value replaces it, which is how a closed port gets
// into the file. The mixed case of section and keys and the blanks around one "=" are part of the
// test: the reader has to accept them. The values go in through one arg call, so a "%1" inside a
// password is not expanded again.
QByteArray IniTarvelo(const teste::Servidor& s, const std::string& banco, int porta = 0) {
    return QStringLiteral("[conexao]\r\nUsuario=%1\r\nsenha_sem_cripto = %2\r\nBANCO=%3\r\nPORTA=%4\r\nServidor=%5\r\n")
        .arg(s.Usuario, s.Senha, QString::fromStdString(banco), porta ? QString::number(porta) : s.Porta, s.Host)
        .toUtf8();
}

}  // namespace

TEST(BancoPostgres, LeOCertificadoDaPrimeiraLinhaByteABytePelaIni) {
    const teste::Servidor s = teste::ServidorPg();
    EXIGIR_SERVIDOR(s, "PostgreSQL");
    teste::PastaDeTrabalho pasta;
    teste::BancoPg banco(s);
    const QByteArray pfx = teste::BytesDeCertificado();
    // The accented password checks the text's way through the driver as well: it has to come back
    // as the same UTF-8. The second row is there to show that the first one is read.
    banco.InserirEmpresa(pfx, QStringLiteral("senhaçÃ 1"));
    banco.InserirEmpresa("segunda", QStringLiteral("outra"));
    pasta.Gravar("Config.ini", IniTarvelo(s, banco.Nome()));

    TConexaoBanco c;
    c.ConectarBanco(tsTarvelo);
    EXPECT_TRUE(c.Conectado());
    EXPECT_EQ(c.Driver().toStdString(), "QPSQL");
    c.CarregarCertificado(tsTarvelo);
    EXPECT_EQ(c.Campo("certificado"), Bytes(pfx));
    // The same row is asked for in lower and in upper case: field names are matched ignoring case.
    // The next check asks for a field that the query does not have and expects its name in the
    // error.
    EXPECT_EQ(c.Campo("SENHA_CERTIFICADO"), "senhaçÃ 1");
    EXPECT_NE(ErroDe([&] { c.Campo("senha"); }).find("senha"), std::string::npos);

    // Again: closed, reopened and queried anew.
    c.ConectarBanco(tsTarvelo);
    c.CarregarCertificado(tsTarvelo);
    EXPECT_EQ(c.Campo("certificado"), Bytes(pfx));
}

TEST(BancoPostgres, TabelaVaziaNullEFalhas) {
    const teste::Servidor s = teste::ServidorPg();
    EXIGIR_SERVIDOR(s, "PostgreSQL");
    teste::PastaDeTrabalho pasta;
    teste::BancoPg banco(s);
    pasta.Gravar("Config.ini", IniTarvelo(s, banco.Nome()));
    TConexaoBanco c;
    c.ConectarBanco(tsTarvelo);
    c.CarregarCertificado(tsTarvelo);  // no row: no error, empty values
    EXPECT_EQ(c.Campo("certificado"), "");
    EXPECT_EQ(c.Campo("senha_certificado"), "");

    // A row of NULLs has to read like no row at all: an empty value and no error. The connection
    // opened above is still in use here.
    banco.Executar(QStringLiteral("INSERT INTO empresas (certificado, senha_certificado) VALUES (NULL, NULL)"));
    c.CarregarCertificado(tsTarvelo);
    EXPECT_EQ(c.Campo("certificado"), "");

    banco.Executar(QStringLiteral("DROP TABLE empresas"));
    const std::string erro = ErroDe([&] { c.CarregarCertificado(tsTarvelo); });
    // rfind with position 0 tests a prefix: it gives 0 when the text starts with the expected
    // words and npos otherwise. The whole message is printed on failure, since the driver's part
    // after the prefix varies.
    EXPECT_EQ(erro.rfind(kCertificado + "O banco de dados \"" + banco.Nome() + "\" não tem a tabela do certificado", 0),
              0u)
        << erro;
    const std::string texto = TextoDoUsuario([&] { c.CarregarCertificado(tsTarvelo); });
    EXPECT_NE(texto.find("\nDetalhe: "), std::string::npos) << texto;
    EXPECT_NE(texto.find("empresas"), std::string::npos) << texto;

    // A server that does not answer, a wrong password, a database that is not there: the connection
    // stays closed and the cause comes first, the driver's text after it.
    const int fechada = teste::PortaFechada();
    // Each case changes one fact of a working set-up (port, password or database name), so the
    // sentence expected can come from that cause alone.
    teste::Servidor errado = s;
    errado.Senha = "senha-errada-xyz";
    const std::string onde = s.Host.toStdString() + ":";
    const struct {
        QByteArray ini;
        std::string inicio;
    } casos[] = {
        {IniTarvelo(s, banco.Nome(), fechada),
         "Não foi possível alcançar o servidor de banco de dados em " + onde + std::to_string(fechada)},
        {IniTarvelo(errado, banco.Nome()), "O servidor de banco de dados em " + onde + s.Porta.toStdString() +
                                               " recusou o usuário \"" + s.Usuario.toStdString() + "\" ou a senha"},
        {IniTarvelo(s, "nao_existe_xyz"), "O banco de dados \"nao_existe_xyz\" não existe no servidor"},
    };
    for (const auto& caso : casos) {
        // The INI is read again at each ConectarBanco, so rewriting the file is enough to change
        // the case; the same object is used throughout to show that a failed attempt does not
        // spoil the next one.
        pasta.Gravar("Config.ini", caso.ini);
        const std::string e = ErroDe([&] { c.ConectarBanco(tsTarvelo); });
        EXPECT_EQ(e.rfind(kConexao + caso.inicio, 0), 0u) << e;
        const std::string texto = TextoDoUsuario([&] { c.ConectarBanco(tsTarvelo); });
        EXPECT_NE(texto.find("\nDetalhe: "), std::string::npos) << texto;
        EXPECT_EQ(texto.find("senha-errada-xyz"), std::string::npos) << texto;
        EXPECT_EQ(e.find("senha-errada-xyz"), std::string::npos) << "the password must not reach the message";
        // Config.ini is present here, so the hint about a missing file would send the user after
        // the wrong cause.
        EXPECT_EQ(e.find("Config.ini não foi encontrado"), std::string::npos) << e;
        EXPECT_FALSE(c.Conectado());
    }

    // A port that is not a number has to end as an error of the connection step, like the server
    // failures above.
    pasta.Gravar("Config.ini", "[CONEXAO]\nPORTA=54x\n");
    EXPECT_EQ(ErroDe([&] { c.ConectarBanco(tsTarvelo); }).rfind(kConexao, 0), 0u);
}

TEST(BancoPostgres, ValoresDaIniNaoMudamOSql) {
    const teste::Servidor s = teste::ServidorPg();
    EXIGIR_SERVIDOR(s, "PostgreSQL");
    teste::PastaDeTrabalho pasta;
    teste::BancoPg banco(s);
    // A database name with SQL in it is only a (missing) name.
    pasta.Gravar("Config.ini", IniTarvelo(s, banco.Nome() + "; DROP TABLE empresas; --"));
    TConexaoBanco c;
    EXPECT_EQ(ErroDe([&] { c.ConectarBanco(tsTarvelo); }).rfind(kConexao, 0), 0u);
    // This runs over the fixture's own connection and needs the table to be there still, which it
    // would not be if the text after the semicolon had been executed.
    banco.Executar(QStringLiteral("SELECT count(*) FROM empresas"));
}

namespace {

// The file carries the key names of both systems at once: porta goes to "Porta" and port to
// "Port", while %5 fills both "Servidor" and "Hostname". Giving the two ports different values
// shows which key a system reads.
QByteArray IniFirebird(const teste::Servidor& s, const std::string& arquivo, const QString& porta,
                       const QString& port) {
    return QStringLiteral(
               "[CONEXAO]\nUser_name=%1\nPassword=%2\nDatabase=%3\nPorta=%4\nServidor=%5\nPort=%6\nHostname=%5\n")
        .arg(s.Usuario, s.Senha, QString::fromStdString(arquivo), porta, s.Host, port)
        .toUtf8();
}

}  // namespace

TEST(BancoFirebird, MirdanaEQuesselLeemSuasTabelasEPortas) {
    const teste::Servidor s = teste::ServidorFb();
    EXIGIR_SERVIDOR(s, "Firebird");
    teste::PastaDeTrabalho pasta;
    teste::BancoFb banco(s);
    const QByteArray pfx = teste::BytesDeCertificado();
    banco.Inserir(QStringLiteral("EMPRESA"), pfx, QStringLiteral("mirdanaç"));
    banco.Inserir(QStringLiteral("EMPRESA"), "outro", QStringLiteral("x"));
    QByteArray pfx2 = pfx;
    // With 0x00 in front, a value treated as a C string anywhere on the way would come back empty
    // instead of shortened.
    pfx2.prepend('\0');
    banco.Inserir(QStringLiteral("CONFIG"), pfx2, QStringLiteral("quessel"));
    const QString fechada = QString::number(teste::PortaFechada());

    TConexaoBanco c;
    // "Porta" is MIRDANA's port key, "Port" QUESSEL's.
    pasta.Gravar("String_Conexao.ini", IniFirebird(s, banco.Arquivo(), s.Porta, fechada));
    c.ConectarBanco(tsMirdana);
    EXPECT_EQ(c.Driver().toStdString(), "QIBASE");
    c.CarregarCertificado(tsMirdana);
    EXPECT_EQ(c.Campo("certificado"), Bytes(pfx));
    EXPECT_EQ(c.Campo("senha_certificado"), "mirdanaç");
    // The same file now fails for QUESSEL, whose "Port" holds the closed port. The check after it
    // shows that MIRDANA's open connection is not left behind as if it were the new one.
    EXPECT_EQ(ErroDe([&] { c.ConectarBanco(tsQuessel); }).rfind(kConexao, 0), 0u);
    EXPECT_FALSE(c.Conectado());

    // QUESSEL with its own keys, the section in another case.
    QByteArray ini = IniFirebird(s, banco.Arquivo(), fechada, s.Porta);
    // QByteArray::replace edits in place and returns the array, so both changes land in ini. The
    // ports are swapped against the first file: QUESSEL now reaches the server and MIRDANA has to
    // fail.
    ini.replace("[CONEXAO]", "[Conexao]").replace("User_name", "USER_NAME");
    pasta.Gravar("String_Conexao.ini", ini);
    c.ConectarBanco(tsQuessel);
    c.CarregarCertificado(tsQuessel);
    EXPECT_EQ(c.Campo("certificado"), Bytes(pfx2));
    EXPECT_EQ(c.Campo("senha_certificado"), "quessel");
    const std::string semServidor = ErroDe([&] { c.ConectarBanco(tsMirdana); });
    EXPECT_EQ(semServidor.rfind(kConexao + "Não foi possível alcançar o servidor de banco de dados em " +
                                    s.Host.toStdString() + ":" + fechada.toStdString(),
                                0),
              0u)
        << semServidor;

    // A database file and a table that are not there.
    pasta.Gravar("String_Conexao.ini", IniFirebird(s, banco.Arquivo() + ".nao-existe", s.Porta, s.Porta));
    const std::string semBanco = ErroDe([&] { c.ConectarBanco(tsQuessel); });
    EXPECT_EQ(semBanco.rfind(kConexao + "O banco de dados \"" + banco.Arquivo() + ".nao-existe\" não existe", 0), 0u)
        << semBanco;
    pasta.Gravar("String_Conexao.ini", IniFirebird(s, banco.Arquivo(), s.Porta, s.Porta));
    c.ConectarBanco(tsQuessel);
    // The table is dropped through the fixture's connection while c stays connected, so the error
    // arises in the certificate step and carries that step's tag.
    QSqlQuery(banco.Conexao()).exec(QStringLiteral("DROP TABLE CONFIG"));
    const std::string erro = ErroDe([&] { c.CarregarCertificado(tsQuessel); });
    EXPECT_EQ(erro.rfind(kCertificado + "O banco de dados \"" + banco.Arquivo() + "\" não tem a tabela", 0), 0u)
        << erro;
}

// Without the INI the defaults are used; when they do not reach a database, the message names the
// file that was missing and the folder it was looked for in.
TEST(BancoSemIni, NomeiaOArquivoEAPasta) {
    teste::PastaDeTrabalho pasta;
    const std::string dir = QDir::currentPath().toStdString();
    for (int sistema : {tsTarvelo, tsMirdana}) {
        TConexaoBanco c;
        const std::string e = ErroDe([&] { c.ConectarBanco(sistema); });
        if (e == "(sem erro)") continue;  // a server with the defaults' own credentials answered
        const std::string arquivo = sistema == tsTarvelo ? "Config.ini" : "String_Conexao.ini";
        EXPECT_NE(
            e.find("\nO arquivo " + arquivo + " não foi encontrado na pasta " + dir + ": o INI é lido da pasta atual"),
            std::string::npos)
            << e;
    }
    // Present but not readable as a file (a folder by that name).
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("Config.ini")));
    TConexaoBanco c;
    const std::string e = ErroDe([&] { c.ConectarBanco(tsTarvelo); });
    if (e != "(sem erro)") {
        EXPECT_NE(e.find("\nO arquivo Config.ini da pasta " + dir + " não pôde ser lido"), std::string::npos) << e;
    }
}

TEST(BancoAmbos, TrocarDeSistemaTrocaODriver) {
    const teste::Servidor pg = teste::ServidorPg();
    const teste::Servidor fb = teste::ServidorFb();
    EXIGIR_SERVIDOR(pg, "PostgreSQL");
    EXIGIR_SERVIDOR(fb, "Firebird");
    teste::PastaDeTrabalho pasta;
    teste::BancoPg bancoPg(pg);
    teste::BancoFb bancoFb(fb);
    bancoPg.InserirEmpresa("pg", "a");
    bancoFb.Inserir(QStringLiteral("EMPRESA"), "fb", QStringLiteral("b"));
    pasta.Gravar("Config.ini", IniTarvelo(pg, bancoPg.Nome()));
    pasta.Gravar("String_Conexao.ini", IniFirebird(fb, bancoFb.Arquivo(), fb.Porta, fb.Porta));

    TConexaoBanco c;
    // Going back to TARVELO at the end shows that the change works in both directions and that the
    // certificate of the previous system does not linger.
    for (int sistema : {tsTarvelo, tsMirdana, tsTarvelo}) {
        c.ConectarBanco(sistema);
        c.CarregarCertificado(sistema);
        EXPECT_EQ(c.Driver().toStdString(), sistema == tsTarvelo ? "QPSQL" : "QIBASE");
        EXPECT_EQ(c.Campo("certificado"), sistema == tsTarvelo ? "pg" : "fb");
    }
}
