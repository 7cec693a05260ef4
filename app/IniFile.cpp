/*
 * Finds one value in an INI file by section and key, or gives back the caller's default. LeString
 * builds a path in the current folder and hands it to LerValorIni, which reads the whole file,
 * decodes it and scans it line by line. Nothing is kept between calls, so each one opens the file
 * again.
 */
#include "app/IniFile.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringDecoder>

namespace selonota {

namespace {

// Host INI files are usually written by Windows programs in the ANSI code page; text that is not
// valid UTF-8 is read as Latin-1 so it still matches and converts once, here.
QString DecodificarIni(const QByteArray& bytes) {
    QByteArray b = bytes;
    if (b.startsWith("\xEF\xBB\xBF")) b.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString texto = utf8(b);
    // One invalid byte anywhere switches the whole file to Latin-1, not just its line.
    if (!utf8.hasError()) return texto;
    return QString::fromLatin1(b);
}

QString SemAspas(const QString& v) {
    // The length test keeps a lone quote as it is; unequal quotes also stay.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

}  // namespace

std::string LerValorIni(const std::string& caminho, const std::string& secao, const std::string& chave,
                        const std::string& padrao) {
    QFile arquivo(QString::fromStdString(caminho));
    if (!arquivo.open(QIODevice::ReadOnly)) return padrao;
    const QByteArray bytes = arquivo.readAll();
    arquivo.close();  // released before any parsing

    const QString wantSecao = QString::fromStdString(secao).trimmed();
    const QString wantChave = QString::fromStdString(chave).trimmed();
    bool naSecao = false;
    const QStringList linhas = DecodificarIni(bytes).split(u'\n');
    for (const QString& bruta : linhas) {
        // Trimming also removes the '\r' that splitting at '\n' leaves on Windows lines.
        const QString linha = bruta.trimmed();
        if (linha.isEmpty() || linha.startsWith(u';')) continue;
        if (linha.startsWith(u'[')) {
            const qsizetype fim = linha.indexOf(u']');
            // A header without ']' takes the rest of the line as its name.
            const QString nome = (fim < 0 ? linha.mid(1) : linha.mid(1, fim - 1)).trimmed();
            naSecao = nome.compare(wantSecao, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!naSecao) continue;
        const qsizetype igual = linha.indexOf(u'=');
        if (igual < 0) continue;
        if (linha.left(igual).trimmed().compare(wantChave, Qt::CaseInsensitive) != 0) continue;
        // The first match wins, and later '=' signs belong to the value: "Password=ab=c" gives
        // "ab=c".
        return SemAspas(linha.mid(igual + 1).trimmed()).toStdString();
    }
    return padrao;
}

std::string LeString(const std::string& AFile, const std::string& ASecao, const std::string& ACampo,
                     const std::string& APadrao) {
    return LerValorIni(QDir::current().filePath(QString::fromStdString(AFile)).toStdString(), ASecao, ACampo, APadrao);
}

}  // namespace selonota
