/*
 * Sets up what the database tests need and takes it down again through constructors and
 * destructors: a scratch current folder, a new PostgreSQL database, a new Firebird file. Ler turns
 * environment variables into a Servidor, whose Presente tells a test whether BancoPg or BancoFb
 * can be built from it. Both make their database by an administrative route, then keep one named
 * Qt connection that Conexao looks up. Setup failures are thrown as std::runtime_error.
 */
#include "apoio.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUuid>
#include <gtest/gtest.h>
#include <stdexcept>

namespace teste {

// The initializers capture the old folder and SELONOTA_HOME before the body changes them, so that
// the destructor can put both back.
PastaDeTrabalho::PastaDeTrabalho()
    : FAnterior(QDir::currentPath()),
      FHomeAnterior(qgetenv("SELONOTA_HOME")),
      FTinhaHome(qEnvironmentVariableIsSet("SELONOTA_HOME")) {
    if (!FDir.isValid()) throw std::runtime_error("sem pasta temporária");
    QDir::setCurrent(FDir.path());
    qputenv("SELONOTA_HOME", FDir.path().toUtf8());
}

PastaDeTrabalho::~PastaDeTrabalho() {
    // Leaves the folder first: FDir is destroyed, and its folder removed, only after this body,
    // and some systems refuse to remove a current directory.
    QDir::setCurrent(FAnterior);
    if (FTinhaHome)
        qputenv("SELONOTA_HOME", FHomeAnterior);
    else
        qunsetenv("SELONOTA_HOME");
}

QString PastaDeTrabalho::Caminho(const QString& nome) const {
    return nome.isEmpty() ? FDir.path() : FDir.filePath(nome);
}

void PastaDeTrabalho::Gravar(const QString& nome, const QByteArray& conteudo) const {
    QFile f(Caminho(nome));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(conteudo) != conteudo.size())
        throw std::runtime_error("não gravou " + nome.toStdString());
}

QByteArray BytesDeCertificado() {
    // The length is given because the literal holds zero bytes, where a C string would end. The
    // whole array has 10 + 128 + 1 + 6 = 145 bytes.
    QByteArray b("\x30\x82\x00\x00PKCS12", 10);
    for (int i = 0x80; i <= 0xFF; ++i) b.append(static_cast<char>(i));
    b.append('\0');
    b.append("fim\r\n\x1a", 6);
    return b;
}

namespace {

// The prefix completes each variable name: SELONOTA_TEST_PG_ leads to SELONOTA_TEST_PG_HOST. Unset
// variables give empty text; only port and password decide Presente here.
Servidor Ler(const char* prefixo) {
    auto v = [&](const char* nome) { return qEnvironmentVariable((std::string(prefixo) + nome).c_str()); };
    Servidor s;
    s.Host = v("HOST");
    s.Porta = v("PORT");
    s.Usuario = v("USER");
    s.Senha = v("PASSWORD");
    s.Pasta = v("DIR");
    s.Presente = !s.Porta.isEmpty() && !s.Senha.isEmpty();
    return s;
}

QString NovoNome(const char* prefixo) {
    // Sixteen hex digits of a random UUID keep parallel runs apart. With the prefix selonota_t_
    // the name is all lower case, so CREATE DATABASE can take it unquoted and PostgreSQL's case
    // folding leaves it unchanged.
    return QString::fromLatin1(prefixo) + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

void Exigir(bool ok, const QString& o_que, const QSqlError& erro) {
    if (!ok) throw std::runtime_error((o_que + ": " + erro.text()).toStdString());
}

}  // namespace

Servidor ServidorPg() { return Ler("SELONOTA_TEST_PG_"); }

Servidor ServidorFb() {
    Servidor s = Ler("SELONOTA_TEST_FB_");
    // BancoFb puts its database file in this folder, so without DIR the server counts as absent.
    s.Presente = s.Presente && !s.Pasta.isEmpty();
    return s;
}

// ----- PostgreSQL -----------------------------------------------------------------------------

BancoPg::BancoPg(const Servidor& s) : FServidor(s), FNome(NovoNome("selonota_t_")), FConexao(NovoNome("pg-")) {
    {
        // The block ends adm and q before removeDatabase, because Qt warns when a connection is
        // removed while handles still use it. The session goes to postgres since the new database
        // does not exist yet.
        QSqlDatabase adm = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FConexao + "adm");
        adm.setHostName(s.Host);
        adm.setPort(s.Porta.toInt());
        adm.setUserName(s.Usuario);
        adm.setPassword(s.Senha);
        adm.setDatabaseName(QStringLiteral("postgres"));
        Exigir(adm.open(), "conectar", adm.lastError());
        QSqlQuery q(adm);
        Exigir(q.exec("CREATE DATABASE " + FNome), "criar banco", q.lastError());
    }
    QSqlDatabase::removeDatabase(FConexao + "adm");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FConexao);
    db.setHostName(s.Host);
    db.setPort(s.Porta.toInt());
    db.setUserName(s.Usuario);
    db.setPassword(s.Senha);
    db.setDatabaseName(FNome);
    Exigir(db.open(), "conectar", db.lastError());
    Executar(
        QStringLiteral("CREATE TABLE empresas (id serial PRIMARY KEY, certificado bytea, senha_certificado text)"));
}

BancoPg::~BancoPg() {
    QSqlDatabase::removeDatabase(FConexao);  // the handle from Conexao() is gone by now
    {
        QSqlDatabase adm = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), FConexao + "adm");
        adm.setHostName(FServidor.Host);
        adm.setPort(FServidor.Porta.toInt());
        adm.setUserName(FServidor.Usuario);
        adm.setPassword(FServidor.Senha);
        adm.setDatabaseName(QStringLiteral("postgres"));
        // PostgreSQL does not drop the database a session is connected to, hence the session on
        // postgres. FORCE ends other sessions still open on it, which would block the drop.
        if (adm.open()) QSqlQuery(adm).exec("DROP DATABASE IF EXISTS " + FNome + " WITH (FORCE)");
    }
    QSqlDatabase::removeDatabase(FConexao + "adm");
}

QSqlDatabase BancoPg::Conexao() const { return QSqlDatabase::database(FConexao); }

void BancoPg::Executar(const QString& sql) const {
    QSqlQuery q(Conexao());
    Exigir(q.exec(sql), sql, q.lastError());
}

void BancoPg::InserirEmpresa(const QByteArray& certificado, const QString& senha) const {
    QSqlQuery q(Conexao());
    q.prepare(QStringLiteral("INSERT INTO empresas (certificado, senha_certificado) VALUES (?, ?)"));
    q.addBindValue(certificado);
    q.addBindValue(senha);
    Exigir(q.exec(), "inserir", q.lastError());
}

// ----- Firebird -------------------------------------------------------------------------------

namespace {

void Isql(const Servidor& s, const QString& script) {
    QProcess p;
    // With -bail isql stops at the first failing statement and exits non-zero. The script, which
    // holds the password, goes in through standard input and so stays out of the process
    // arguments.
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-bail")});
    if (!p.waitForStarted(10000)) throw std::runtime_error("isql-fb não iniciou");
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (p.exitCode() != 0) throw std::runtime_error("isql-fb: " + p.readAllStandardError().toStdString());
    (void)s;
}

QString Dsn(const Servidor& s, const QString& arquivo) { return s.Host + "/" + s.Porta + ":" + arquivo; }

}  // namespace

BancoFb::BancoFb(const Servidor& s)
    : FServidor(s), FArquivo(QDir(s.Pasta).filePath(NovoNome("t_") + ".fdb")), FConexao(NovoNome("fb-")) {
    // This form of arg replaces the markers in one pass, so a %2 inside a value is left alone.
    // isql creates the file because a Qt connection opens only an existing one.
    Isql(s, QStringLiteral("CREATE DATABASE '%1' USER '%2' PASSWORD '%3' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n"
                           "CREATE TABLE EMPRESA (ID INTEGER NOT NULL PRIMARY KEY, CERTIFICADO BLOB SUB_TYPE 0, "
                           "SENHA_CERTIFICADO VARCHAR(100));\n"
                           "CREATE TABLE CONFIG (ID INTEGER NOT NULL PRIMARY KEY, CERTIFICADO BLOB SUB_TYPE 0, "
                           "SENHA VARCHAR(100));\nCOMMIT;\n")
                .arg(Dsn(s, FArquivo), s.Usuario, s.Senha));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), FConexao);
    db.setHostName(s.Host);
    db.setPort(s.Porta.toInt());
    db.setUserName(s.Usuario);
    db.setPassword(s.Senha);
    db.setDatabaseName(FArquivo);
    Exigir(db.open(), "conectar", db.lastError());
}

BancoFb::~BancoFb() {
    {
        // false fetches the handle without reopening the connection. It has to be closed, since
        // Firebird refuses to drop a database that others are attached to.
        QSqlDatabase db = QSqlDatabase::database(FConexao, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FConexao);
    try {
        Isql(FServidor, QStringLiteral("CONNECT '%1' USER '%2' PASSWORD '%3';\nDROP DATABASE;\n")
                            .arg(Dsn(FServidor, FArquivo), FServidor.Usuario, FServidor.Senha));
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the program, so a failed drop is reported as
        // a test failure.
        ADD_FAILURE() << "DROP DATABASE: " << e.what();
    }
}

QSqlDatabase BancoFb::Conexao() const { return QSqlDatabase::database(FConexao); }

void BancoFb::Inserir(const QString& tabela, const QByteArray& certificado, const QString& senha) const {
    QSqlQuery conta(Conexao());
    Exigir(conta.exec("SELECT COUNT(*) FROM " + tabela) && conta.next(), "contar", conta.lastError());
    // ID has no generator, so the row count supplies it: the first row gets 1, the second 2. This
    // works while no row is deleted.
    const int id = conta.value(0).toInt() + 1;
    QSqlQuery q(Conexao());
    const QString coluna =
        tabela == QLatin1String("CONFIG") ? QStringLiteral("SENHA") : QStringLiteral("SENHA_CERTIFICADO");
    q.prepare(QStringLiteral("INSERT INTO %1 (ID, CERTIFICADO, %2) VALUES (?, ?, ?)").arg(tabela, coluna));
    q.addBindValue(id);
    q.addBindValue(certificado);
    q.addBindValue(senha);
    Exigir(q.exec(), "inserir", q.lastError());
}

int PortaFechada() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    // Must be read before close, after which serverPort returns 0. Listening on port 0 lets the
    // system pick a free one.
    const int porta = s.serverPort();
    s.close();
    return porta;
}

}  // namespace teste
