#pragma once
// Test support: a scratch working folder, INI files, and throw-away databases on the test servers.
#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>

#include <ostream>

// Readable failure output for Qt text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace teste {

// A scratch folder that is the current directory (host INI files are read from there) and the
// program folder (SELONOTA_HOME) for the life of the object.
class PastaDeTrabalho {
public:
    PastaDeTrabalho();
    ~PastaDeTrabalho();
    QString Caminho(const QString& nome = {}) const;
    void Gravar(const QString& nome, const QByteArray& conteudo) const;

private:
    QTemporaryDir FDir;
    QString FAnterior;
    QByteArray FHomeAnterior;
    bool FTinhaHome;
};

// 0x00, every byte 0x80-0xFF and some ASCII: what a PKCS#12 file may hold.
QByteArray BytesDeCertificado();

// Connection facts of the test servers, from the environment of scripts/start-services.sh.
struct Servidor {
    QString Host, Porta, Usuario, Senha, Pasta;
    bool Presente = false;
};
Servidor ServidorPg();
Servidor ServidorFb();

// A fresh PostgreSQL database with the TARVELO table `empresas`, dropped on destruction.
class BancoPg {
public:
    explicit BancoPg(const Servidor& s);
    ~BancoPg();
    std::string Nome() const { return FNome.toStdString(); }
    QSqlDatabase Conexao() const;
    void Executar(const QString& sql) const;
    void InserirEmpresa(const QByteArray& certificado, const QString& senha) const;

private:
    Servidor FServidor;
    QString FNome, FConexao;
};

// A fresh Firebird database with the MIRDANA table EMPRESA and the QUESSEL table CONFIG.
class BancoFb {
public:
    explicit BancoFb(const Servidor& s);
    ~BancoFb();
    std::string Arquivo() const { return FArquivo.toStdString(); }
    QSqlDatabase Conexao() const;
    void Inserir(const QString& tabela, const QByteArray& certificado, const QString& senha) const;

private:
    Servidor FServidor;
    QString FArquivo, FConexao;
};

// Waits, the window's events running, until its single document's run has ended (it runs on its
// own thread); false when it has not within `ms`.
template <class Janela>
bool EsperarProtocolo(Janela& w, int ms = 60000) {
    return QTest::qWaitFor([&] { return !w.ProtocoloEmAndamento(); }, ms);
}

// A TCP port on loopback where nothing listens.
int PortaFechada();

}  // namespace teste
