#include "app/VisorXml.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <unistd.h>

#ifdef SELONOTA_HAVE_WEBENGINE
#include <QWebEngineSettings>
#include <QWebEngineView>
#endif

namespace selonota {

namespace {

// Colours markup the way browsers' XML viewers do: tags, attribute names, values, comments.
class TRealceXml : public QSyntaxHighlighter {
public:
    explicit TRealceXml(QTextDocument* doc) : QSyntaxHighlighter(doc) {
        FTag.setForeground(QColor(0x88, 0x12, 0x80));
        FAtributo.setForeground(QColor(0x99, 0x45, 0x00));
        FValor.setForeground(QColor(0x1A, 0x1A, 0xA6));
        FComentario.setForeground(QColor(0x23, 0x6E, 0x25));
    }

protected:
    void highlightBlock(const QString& text) override {
        static const QRegularExpression tag(QStringLiteral(R"(</?[\w:.-]+|/?>|<\?[\w:.-]+|\?>)"));
        static const QRegularExpression atributo(QStringLiteral(R"(([\w:.-]+)\s*=)"));
        static const QRegularExpression valor(QStringLiteral(R"("[^"]*"|'[^']*')"));
        Aplicar(text, tag, FTag);
        Aplicar(text, atributo, FAtributo, 1);
        Aplicar(text, valor, FValor);
        // Comments may span lines: block state 1 means "inside a comment".
        qsizetype inicio = previousBlockState() == 1 ? 0 : text.indexOf(QStringLiteral("<!--"));
        setCurrentBlockState(0);
        while (inicio >= 0) {
            const qsizetype fim = text.indexOf(QStringLiteral("-->"), inicio);
            qsizetype tamanho;
            if (fim < 0) {
                setCurrentBlockState(1);
                tamanho = text.size() - inicio;
            } else {
                tamanho = fim - inicio + 3;
            }
            setFormat(static_cast<int>(inicio), static_cast<int>(tamanho), FComentario);
            inicio = text.indexOf(QStringLiteral("<!--"), inicio + tamanho);
        }
    }

private:
    void Aplicar(const QString& text, const QRegularExpression& re, const QTextCharFormat& f, int grupo = 0) {
        auto it = re.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            setFormat(static_cast<int>(m.capturedStart(grupo)), static_cast<int>(m.capturedLength(grupo)), f);
        }
    }

    QTextCharFormat FTag, FAtributo, FValor, FComentario;
};

// An indented copy for reading (the file itself is not touched); the text as it is when it is not
// well-formed XML.
QString Indentado(const QByteArray& bytes) {
    QXmlStreamReader leitor(bytes);
    QString saida;
    QXmlStreamWriter escritor(&saida);
    escritor.setAutoFormatting(true);
    escritor.setAutoFormattingIndent(2);
    while (!leitor.atEnd()) {
        leitor.readNext();
        if (leitor.isCharacters() && leitor.isWhitespace()) continue;
        if (leitor.isStartDocument()) {
            escritor.writeStartDocument(leitor.documentVersion().toString());
            continue;
        }
        // Names are written as they stand, so prefixes and default namespaces read as in the file.
        switch (leitor.tokenType()) {
            case QXmlStreamReader::StartElement:
                escritor.writeStartElement(leitor.qualifiedName().toString());
                for (const auto& ns : leitor.namespaceDeclarations())
                    escritor.writeAttribute(ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                                  : QStringLiteral("xmlns:") + ns.prefix().toString(),
                                            ns.namespaceUri().toString());
                for (const auto& a : leitor.attributes())
                    escritor.writeAttribute(a.qualifiedName().toString(), a.value().toString());
                break;
            case QXmlStreamReader::EndElement: escritor.writeEndElement(); break;
            case QXmlStreamReader::Characters: escritor.writeCharacters(leitor.text().toString()); break;
            case QXmlStreamReader::Comment: escritor.writeComment(leitor.text().toString()); break;
            case QXmlStreamReader::ProcessingInstruction:
                escritor.writeProcessingInstruction(leitor.processingInstructionTarget().toString(),
                                                    leitor.processingInstructionData().toString());
                break;
            default: break;
        }
    }
    if (leitor.hasError()) return QString::fromUtf8(bytes);
    return saida;
}

}  // namespace

bool TVisorXml::NavegadorDisponivel() {
#ifdef SELONOTA_HAVE_WEBENGINE
    if (qEnvironmentVariable("SELONOTA_VISOR_XML").compare(QStringLiteral("texto"), Qt::CaseInsensitive) == 0)
        return false;
    if (geteuid() == 0) {
        const bool semSandbox = qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ||
                                qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QStringLiteral("--no-sandbox"));
        if (!semSandbox) return false;
    }
    return true;
#else
    return false;
#endif
}

TVisorXml::TVisorXml(QWidget* parent) : QWidget(parent), FUrl(QStringLiteral("about:blank")) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
#ifdef SELONOTA_HAVE_WEBENGINE
    if (NavegadorDisponivel()) {
        auto* view = new QWebEngineView(this);
        view->setObjectName(QStringLiteral("wbXmlProtocoladoNavegador"));
        // The documents come from outside: no scripts, and a local page reaches no other file or host.
        QWebEngineSettings* s = view->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        FNavegador = view;
        layout->addWidget(view);
        view->setUrl(FUrl);
        return;
    }
#endif
    FTexto = new QPlainTextEdit(this);
    FTexto->setObjectName(QStringLiteral("wbXmlProtocoladoTexto"));
    FTexto->setReadOnly(true);
    FTexto->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(13);
    FTexto->setFont(mono);
    new TRealceXml(FTexto->document());
    layout->addWidget(FTexto);
}

void TVisorXml::Navigate(const QUrl& url) {
    FUrl = url;
#ifdef SELONOTA_HAVE_WEBENGINE
    if (auto* view = qobject_cast<QWebEngineView*>(FNavegador)) {
        // The same URL again must show the new file, so load always reloads.
        view->load(url);
        return;
    }
#endif
    QString texto;
    if (url.isLocalFile()) {
        QFile f(url.toLocalFile());
        if (f.open(QIODevice::ReadOnly)) texto = Indentado(f.readAll());
        else texto = QStringLiteral("Não foi possível abrir: %1").arg(url.toLocalFile());
    }
    FTexto->setPlainText(texto);
}

}  // namespace selonota
