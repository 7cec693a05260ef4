#pragma once
// The host systems' databases: where each one keeps its connection settings and the company's
// A1 certificate, and the connection and query that read it.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>
#include <string>

#include "xml/FiscalExceptions.h"

namespace selonota {

// The host systems, by their position in the window's "Sistema" group.
enum TTipoSistema : int { tsTarvelo = 0, tsMirdana = 1, tsQuessel = 2 };

// The connection facts of one host system, as read from its INI file (or the defaults).
struct TParametrosConexao {
    QString Driver;  // Qt SQL driver: "QPSQL" or "QIBASE"
    std::string Usuario;
    std::string Senha;
    std::string Banco;
    std::string Porta;
    std::string Servidor;
    // Where the settings came from: the INI's name, the folder it was looked for in (the current
    // folder) and whether it was read (otherwise the defaults above were used).
    std::string ArquivoIni;
    std::string PastaIni;
    enum TEstadoIni { iniLido, iniAusente, iniIlegivel } EstadoIni = iniLido;
};

// A failed connection or certificate query: its cause and Portuguese sentence (server not reachable,
// user or password refused, database or table missing), with the INI named first when it was missing
// or unreadable (cause IniAusente / IniIlegivel: the defaults were used), and the driver's own text as
// the technical part.
TErroFiscal ErroBanco(const TParametrosConexao& p, const std::string& textoDriver);

// The fallback password of a host system when its INI file has none. The built-in values are
// only defaults: the environment variables SELONOTA_SENHA_BANCO_TARVELO, ..._MIRDANA and
// ..._QUESSEL replace them.
std::string SenhaPadraoBanco(int sistema);

// Reads the system's INI file from the current directory, key by key in the order user,
// password, database, port, server. Raises std::invalid_argument for an unknown system.
TParametrosConexao LerParametrosConexao(int sistema);

// The certificate query of each system (fixed text, no values spliced in).
QString SqlCertificado(int sistema);

class TConexaoBanco {
public:
    TConexaoBanco();
    ~TConexaoBanco();
    TConexaoBanco(const TConexaoBanco&) = delete;
    TConexaoBanco& operator=(const TConexaoBanco&) = delete;

    // (Re)opens the connection for the system; errors come as "[CONEXÃO]\r\n" + message, and the
    // connection is left closed.
    void ConectarBanco(int sistema);
    // Runs the system's certificate query and stays on its first row; errors come as
    // "[CARREGA CERTIFICADO]\r\n" + message.
    void CarregarCertificado(int sistema);

    bool Conectado() const;
    QString Driver() const;
    // The current row's value of the named column (case-insensitive): blobs as their exact bytes,
    // text as UTF-8; null, or no row, gives empty text. Raises when no column has that name.
    std::string Campo(const QString& nome) const;

private:
    QString FNome;  // the connection's name in Qt's registry
    std::unique_ptr<QSqlQuery> FQuery;
    TParametrosConexao FParametros;  // of the last connection, for the messages
};

}  // namespace selonota
