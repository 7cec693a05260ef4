// The host databases for real: PostgreSQL (TARVELO) and Firebird (MIRDANA, QUESSEL) on the test
// servers of scripts/start-services.sh.
#include <gtest/gtest.h>

#include <QSqlQuery>

#include "apoio.h"
#include "app/ConexaoBanco.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;

namespace {

const std::string kConexao = "[CONEXÃO]\r\n";
const std::string kCertificado = "[CARREGA CERTIFICADO]\r\n";

std::string Bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<size_t>(b.size())); }

#define EXIGIR_SERVIDOR(s, qual)                                                                         \
    if (!(s).Presente) GTEST_SKIP() << "sem servidor " qual " de teste (SELONOTA_TEST_* ausentes; "     \
                                       "source scripts/start-services.sh)"

std::string ErroDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const EFiscalException& e) {
        return e.what();
    }
    return "(sem erro)";
}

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
    banco.InserirEmpresa(pfx, QStringLiteral("senhaçÃ 1"));
    banco.InserirEmpresa("segunda", QStringLiteral("outra"));
    pasta.Gravar("Config.ini", IniTarvelo(s, banco.Nome()));

    TConexaoBanco c;
    c.ConectarBanco(tsTarvelo);
    EXPECT_TRUE(c.Conectado());
    EXPECT_EQ(c.Driver().toStdString(), "QPSQL");
    c.CarregarCertificado(tsTarvelo);
    EXPECT_EQ(c.Campo("certificado"), Bytes(pfx));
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

    banco.Executar(QStringLiteral("INSERT INTO empresas (certificado, senha_certificado) VALUES (NULL, NULL)"));
    c.CarregarCertificado(tsTarvelo);
    EXPECT_EQ(c.Campo("certificado"), "");

    banco.Executar(QStringLiteral("DROP TABLE empresas"));
    const std::string erro = ErroDe([&] { c.CarregarCertificado(tsTarvelo); });
    EXPECT_EQ(erro.rfind(kCertificado, 0), 0u) << erro;
    EXPECT_NE(erro.find("empresas"), std::string::npos) << erro;

    // A server that does not answer, and a wrong password: the connection stays closed.
    pasta.Gravar("Config.ini", IniTarvelo(s, banco.Nome(), teste::PortaFechada()));
    std::string e1 = ErroDe([&] { c.ConectarBanco(tsTarvelo); });
    EXPECT_EQ(e1.rfind(kConexao, 0), 0u) << e1;
    EXPECT_GT(e1.size(), kConexao.size());
    EXPECT_FALSE(c.Conectado());

    teste::Servidor errado = s;
    errado.Senha = "senha-errada-xyz";
    pasta.Gravar("Config.ini", IniTarvelo(errado, banco.Nome()));
    const std::string e2 = ErroDe([&] { c.ConectarBanco(tsTarvelo); });
    EXPECT_EQ(e2.rfind(kConexao, 0), 0u) << e2;
    EXPECT_EQ(e2.find("senha-errada-xyz"), std::string::npos) << "the password must not reach the message";
    EXPECT_FALSE(c.Conectado());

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
    banco.Executar(QStringLiteral("SELECT count(*) FROM empresas"));
}

namespace {

QByteArray IniFirebird(const teste::Servidor& s, const std::string& arquivo, const QString& porta,
                       const QString& port) {
    return QStringLiteral("[CONEXAO]\nUser_name=%1\nPassword=%2\nDatabase=%3\nPorta=%4\nServidor=%5\nPort=%6\nHostname=%5\n")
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
    EXPECT_EQ(ErroDe([&] { c.ConectarBanco(tsQuessel); }).rfind(kConexao, 0), 0u);
    EXPECT_FALSE(c.Conectado());

    // QUESSEL with its own keys, the section in another case.
    QByteArray ini = IniFirebird(s, banco.Arquivo(), fechada, s.Porta);
    ini.replace("[CONEXAO]", "[Conexao]").replace("User_name", "USER_NAME");
    pasta.Gravar("String_Conexao.ini", ini);
    c.ConectarBanco(tsQuessel);
    c.CarregarCertificado(tsQuessel);
    EXPECT_EQ(c.Campo("certificado"), Bytes(pfx2));
    EXPECT_EQ(c.Campo("senha_certificado"), "quessel");
    EXPECT_EQ(ErroDe([&] { c.ConectarBanco(tsMirdana); }).rfind(kConexao, 0), 0u);

    // A table that is not there.
    pasta.Gravar("String_Conexao.ini", IniFirebird(s, banco.Arquivo(), s.Porta, s.Porta));
    c.ConectarBanco(tsQuessel);
    QSqlQuery(banco.Conexao()).exec(QStringLiteral("DROP TABLE CONFIG"));
    const std::string erro = ErroDe([&] { c.CarregarCertificado(tsQuessel); });
    EXPECT_EQ(erro.rfind(kCertificado, 0), 0u) << erro;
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
    for (int sistema : {tsTarvelo, tsMirdana, tsTarvelo}) {
        c.ConectarBanco(sistema);
        c.CarregarCertificado(sistema);
        EXPECT_EQ(c.Driver().toStdString(), sistema == tsTarvelo ? "QPSQL" : "QIBASE");
        EXPECT_EQ(c.Campo("certificado"), sistema == tsTarvelo ? "pg" : "fb");
    }
}
