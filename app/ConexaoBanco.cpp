#include "app/ConexaoBanco.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "app/IniFile.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

struct TChavesIni {
    const char* Arquivo;
    const char* Secao;
    const char* Usuario;
    const char* UsuarioPadrao;
    const char* Senha;
    const char* Banco;
    const char* BancoPadrao;
    const char* Porta;
    const char* PortaPadrao;
    const char* Servidor;
};

// Indexed directly by the system number, so the rows must stay in the order of TTipoSistema. The
// last two rows use the same file name, but their port and server keys really differ (Porta and
// Servidor against Port and Hostname); differences in case alone do not matter to the lookup.
const TChavesIni kSistemas[] = {
    {"Config.ini", "CONEXAO", "USUARIO", "postgres", "SENHA_SEM_CRIPTO", "BANCO", "tarvelo", "PORTA", "5432",
     "SERVIDOR"},
    {"String_Conexao.ini", "CONEXAO", "User_name", "SYSDBA", "Password", "Database", "VESPORA.FDB", "Porta", "3050",
     "Servidor"},
    {"String_Conexao.ini", "Conexao", "user_name", "SYSDBA", "Password", "Database", "CALDINA.FDB", "Port", "3050",
     "Hostname"},
};

// Settings with built-in defaults; the environment overrides them.
struct TSenhaPadrao {
    const char* Variavel;
    const char* Padrao;
};
// Same row order as kSistemas, since the same number indexes both.
const TSenhaPadrao kSenhasPadrao[] = {
    {"SELONOTA_SENHA_BANCO_TARVELO", "quillbox"},
    {"SELONOTA_SENHA_BANCO_MIRDANA", "vorpalzin"},
    {"SELONOTA_SENHA_BANCO_QUESSEL", "vorpalzin"},
};

const char* const kServidorLocal = "localhost";

// Guards the array lookups: a number outside 0 to 2 would read beyond the tables. A further system
// needs a new upper bound here and a row in kSistemas, kSenhasPadrao and kSql.
void ValidarSistema(int sistema) {
    if (sistema < tsTarvelo || sistema > tsQuessel)
        throw std::invalid_argument("Sistema desconhecido: " + std::to_string(sistema));
}

const std::string kPrefixoConexao = "[CONEXÃO]\r\n";
const std::string kPrefixoCertificado = "[CARREGA CERTIFICADO]\r\n";

}  // namespace

std::string SenhaPadraoBanco(int sistema) {
    ValidarSistema(sistema);
    const TSenhaPadrao& s = kSenhasPadrao[sistema];
    // getenv gives null only for an absent variable, so one that is present but empty yields an
    // empty password, not the default.
    if (const char* v = std::getenv(s.Variavel)) return v;
    return s.Padrao;
}

TParametrosConexao LerParametrosConexao(int sistema) {
    ValidarSistema(sistema);
    const TChavesIni& k = kSistemas[sistema];
    TParametrosConexao p;
    p.Driver = sistema == tsTarvelo ? QStringLiteral("QPSQL") : QStringLiteral("QIBASE");
    p.Usuario = LeString(k.Arquivo, k.Secao, k.Usuario, k.UsuarioPadrao);
    // The fallback applies only when the key is missing: a password key with nothing after the '='
    // gives an empty password.
    p.Senha = LeString(k.Arquivo, k.Secao, k.Senha, SenhaPadraoBanco(sistema));
    p.Banco = LeString(k.Arquivo, k.Secao, k.Banco, k.BancoPadrao);
    p.Porta = LeString(k.Arquivo, k.Secao, k.Porta, k.PortaPadrao);
    p.Servidor = LeString(k.Arquivo, k.Secao, k.Servidor, kServidorLocal);
    p.ArquivoIni = k.Arquivo;
    p.PastaIni = QDir::currentPath().toStdString();
    // LeString falls back to the defaults without telling why, so the file is examined separately
    // for MensagemErroBanco to explain it. A folder with the INI's name exists but is no file, and
    // counts as unreadable.
    const QFileInfo info(QDir::current().filePath(QString::fromLatin1(k.Arquivo)));
    if (!info.exists())
        p.EstadoIni = TParametrosConexao::iniAusente;
    else if (!info.isFile() || !info.isReadable())
        p.EstadoIni = TParametrosConexao::iniIlegivel;
    return p;
}

namespace {

// The search is exact, so both the text and the fragments must already be in lower case.
bool Contem(const std::string& minusculo, std::initializer_list<const char*> trechos) {
    return std::any_of(trechos.begin(), trechos.end(),
                       [&](const char* t) { return minusculo.find(t) != std::string::npos; });
}

}  // namespace

TErroFiscal ErroBanco(const TParametrosConexao& p, const std::string& textoDriver) {
    const std::string m = LowerCase(textoDriver);
    const std::string onde = p.Servidor + ":" + p.Porta;
    TErroFiscal r;
    r.Detalhe = textoDriver;
    if (Contem(m, {"connection refused", "could not connect", "could not translate host", "name or service not known",
                   "unable to complete network request", "failed to establish", "no route to host", "timeout expired",
                   "connection timed out", "network is unreachable"})) {
        r.Causa = TCausa::BancoInacessivel;
        r.Frase = "Não foi possível alcançar o servidor de banco de dados em " + onde +
                  ": confira se o servidor está ligado e se o servidor e a porta do " + p.ArquivoIni + " estão certos.";
    } else if (Contem(m, {"password authentication failed", "user name and password are not defined",
                          "authentication failed", "no password supplied", "fe_sendauth", "role \""})) {
        r.Causa = TCausa::BancoLoginRecusado;
        r.Frase = "O servidor de banco de dados em " + onde + " recusou o usuário \"" + p.Usuario +
                  "\" ou a senha: confira o usuário e a senha do " + p.ArquivoIni + ".";
    } else if ((Contem(m, {"database \""}) && Contem(m, {"does not exist"})) ||
               Contem(m, {"i/o error", "error while trying to open file", "no such file or directory"})) {
        r.Causa = TCausa::BancoAusente;
        r.Frase = "O banco de dados \"" + p.Banco + "\" não existe no servidor " + onde + ": confira o banco do " +
                  p.ArquivoIni + ".";
    } else if ((Contem(m, {"relation \""}) && Contem(m, {"does not exist"})) || Contem(m, {"table unknown"}) ||
               (Contem(m, {"column"}) && Contem(m, {"does not exist", "unknown"}))) {
        r.Causa = TCausa::BancoSemTabela;
        r.Frase = "O banco de dados \"" + p.Banco + "\" não tem a tabela do certificado deste sistema: confira se o " +
                  p.ArquivoIni + " aponta para o banco do sistema.";
    } else {
        r.Causa = TCausa::Banco;
        r.Frase = "Erro no banco de dados (servidor " + onde + ", banco \"" + p.Banco + "\"): confira o servidor e o " +
                  "banco do " + p.ArquivoIni + ".";
    }

    // Without its INI the program used the defaults, so whatever the database said follows from that:
    // the INI is named first.
    if (p.EstadoIni == TParametrosConexao::iniAusente) {
        r.Causa = TCausa::IniAusente;
        r.Frase =
            "O arquivo " + p.ArquivoIni + " não foi encontrado na pasta " + p.PastaIni +
            ": o INI é lido da pasta atual (a pasta de onde o programa foi aberto), e sem ele valem os padrões.\n" +
            r.Frase;
    } else if (p.EstadoIni == TParametrosConexao::iniIlegivel) {
        r.Causa = TCausa::IniIlegivel;
        r.Frase = "O arquivo " + p.ArquivoIni + " da pasta " + p.PastaIni +
                  " não pôde ser lido (permissão ou tipo de arquivo): o INI é lido da pasta atual, e sem ele valem os "
                  "padrões.\n" +
                  r.Frase;
    }
    return r;
}

QString SqlCertificado(int sistema) {
    ValidarSistema(sistema);
    // The third query renames its password column, so callers can ask Campo for senha_certificado
    // whatever the system.
    static const char* const kSql[] = {
        "SELECT certificado, senha_certificado FROM empresas",
        "SELECT certificado, senha_certificado FROM EMPRESA",
        "SELECT certificado, senha as senha_certificado FROM CONFIG",
    };
    return QString::fromLatin1(kSql[sistema]);
}

// Each object takes the next number of a process-wide counter, so no two share a registration in
// Qt; the atomic keeps this true across threads.
TConexaoBanco::TConexaoBanco() {
    static std::atomic<int> contador{0};
    FNome = QStringLiteral("selonota-conexao-%1").arg(++contador);
}

// Qt wants no query or database handle in use when a connection is removed. The query therefore
// goes first, and the inner block ends `db` before removeDatabase.
TConexaoBanco::~TConexaoBanco() {
    FQuery.reset();
    if (QSqlDatabase::contains(FNome)) {
        {
            QSqlDatabase db = QSqlDatabase::database(FNome, false);
            if (db.isOpen()) db.close();
        }
        QSqlDatabase::removeDatabase(FNome);
    }
}

bool TConexaoBanco::Conectado() const {
    // Passing false matters: by default, database() would try to open a closed connection, and
    // this check would change what it measures.
    return QSqlDatabase::contains(FNome) && QSqlDatabase::database(FNome, false).isOpen();
}

// Still names the driver after a failed open, because the registration stays; empty before the
// first connection or when the driver was not available.
QString TConexaoBanco::Driver() const {
    return QSqlDatabase::contains(FNome) ? QSqlDatabase::database(FNome, false).driverName() : QString();
}

void TConexaoBanco::ConectarBanco(int sistema) {
    try {
        FQuery.reset();
        if (QSqlDatabase::contains(FNome)) {
            {
                QSqlDatabase db = QSqlDatabase::database(FNome, false);
                if (db.isOpen()) db.close();
            }
            // A new driver needs a new registration; the old one goes first.
            QSqlDatabase::removeDatabase(FNome);
        }
        FParametros = LerParametrosConexao(sistema);
        const TParametrosConexao& p = FParametros;
        if (!QSqlDatabase::isDriverAvailable(p.Driver))
            throw EFiscalException(TCausa::Banco, "driver Qt SQL " + p.Driver.toStdString() + " ausente",
                                   "O acesso a este banco de dados não está instalado (driver " +
                                       p.Driver.toStdString() + "): instale o pacote do driver Qt SQL do banco.");
        QSqlDatabase db = QSqlDatabase::addDatabase(p.Driver, FNome);
        db.setUserName(QString::fromStdString(p.Usuario));
        db.setPassword(QString::fromStdString(p.Senha));
        db.setDatabaseName(QString::fromStdString(p.Banco));
        // The port and the server reach the driver as its own fields, never as option text.
        const QString porta = QString::fromStdString(p.Porta).trimmed();
        if (!porta.isEmpty()) {
            bool ok = false;
            const int numero = porta.toInt(&ok);
            if (!ok || numero <= 0 || numero > 65535)
                throw EFiscalException(ErroBanco(p, "Porta inválida: " + p.Porta));
            db.setPort(numero);
        }
        db.setHostName(QString::fromStdString(p.Servidor));
        if (!db.open()) {
            const std::string erro = db.lastError().text().toStdString();
            db.close();
            throw EFiscalException(ErroBanco(p, erro));
        }
    } catch (const std::exception& e) {
        throw EFiscalException(kPrefixoConexao, e);
    }
}

void TConexaoBanco::CarregarCertificado(int sistema) {
    try {
        const QString sql = SqlCertificado(sistema);
        FQuery.reset();
        if (!Conectado()) throw EFiscalException("Conexão com o banco de dados fechada");
        FQuery = std::make_unique<QSqlQuery>(QSqlDatabase::database(FNome, false));
        FQuery->setForwardOnly(true);
        if (!FQuery->exec(sql))
            throw EFiscalException(ErroBanco(FParametros, FQuery->lastError().text().toStdString()));
        FQuery->next();  // on the first row, or on none when the result is empty
    } catch (const std::exception& e) {
        throw EFiscalException(kPrefixoCertificado, e);
    }
}

std::string TConexaoBanco::Campo(const QString& nome) const {
    if (!FQuery || !FQuery->isActive())
        throw EFiscalException("Consulta do certificado fechada: campo '" + nome.toStdString() + "'");
    // The columns are known even when the result has no rows, so a wrong name raises here instead
    // of passing for an empty value.
    const QSqlRecord registro = FQuery->record();
    int indice = -1;
    for (int i = 0; i < registro.count(); ++i) {
        // Case is ignored because databases may change it: Firebird reports unquoted names in
        // upper case. With duplicate names the first column wins.
        if (registro.fieldName(i).compare(nome, Qt::CaseInsensitive) == 0) {
            indice = i;
            break;
        }
    }
    if (indice < 0) throw EFiscalException("Campo '" + nome.toStdString() + "' não encontrado");
    if (!FQuery->isValid()) return {};
    const QVariant v = FQuery->value(indice);
    if (v.isNull()) return {};
    // The explicit length keeps zero bytes inside the blob, which a conversion through text could
    // cut or alter.
    if (v.typeId() == QMetaType::QByteArray) {
        const QByteArray b = v.toByteArray();
        return std::string(b.constData(), static_cast<std::size_t>(b.size()));
    }
    return v.toString().toStdString();
}

}  // namespace selonota
