/*
 * Turns the bytes of an XML file into text by looking for a byte-order mark, then trying strict
 * UTF-8, then falling back to Windows-1252, and gives the program folder as a clean absolute path.
 */
#include "app/TextoArquivo.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringDecoder>

#include "dfe/FiscalDFePrograma.h"

namespace selonota {

namespace {

QString DecodificarWindows1252(const QByteArray& bytes) {
    // 0x80-0x9F differ from Latin-1; the five unassigned positions keep their Latin-1 control code.
    static const char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString s;
    s.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Byte 0x80 takes k80[0], U+20AC (the euro sign); 0xE7 lies outside the table and becomes
        // U+00E7 (ç).
        s.append(b >= 0x80 && b < 0xA0 ? QChar(k80[b - 0x80]) : QChar(b));
    }
    return s;
}

// The encoding named in a leading XML declaration becomes UTF-8.
QString DeclararUtf8(QString texto) {
    // Group 1 holds everything up to the opening quote and group 2 the quote, so
    // encoding='ISO-8859-1' becomes encoding='UTF-8' with its own quotes; a declaration without an
    // encoding is left alone.
    static const QRegularExpression decl(QStringLiteral(R"(^(\s*<\?xml\b[^?]*?\bencoding\s*=\s*)(["'])[^"']*\2)"));
    texto.replace(decl, QStringLiteral("\\1\\2UTF-8\\2"));
    return texto;
}

}  // namespace

QString DecodificarArquivoXML(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return DeclararUtf8(d(QByteArrayView(bytes).sliced(2)));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return DeclararUtf8(d(QByteArrayView(bytes).sliced(2)));
    }
    // Stateless makes a sequence cut short at the end count as an error; otherwise the decoder
    // would wait for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString texto = utf8(bytes);
    if (!utf8.hasError()) return texto;
    return DeclararUtf8(DecodificarWindows1252(bytes));
}

QString PastaPrograma() {
    QString pasta = QString::fromStdString(ProgramFolder());
    pasta = QDir::cleanPath(QDir(pasta).absolutePath());
    if (!pasta.endsWith(u'/')) pasta += u'/';
    return pasta;
}

}  // namespace selonota
