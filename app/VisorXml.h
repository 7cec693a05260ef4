#pragma once
// The "XML Após Consulta" pane: an embedded browser showing the document as a coloured tree whose
// elements fold and unfold, or, where Qt WebEngine is not built in or cannot start, a read-only
// syntax-coloured text view of the same file.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <memory>

class QPlainTextEdit;
class QTemporaryDir;

namespace selonota {

// A whole HTML page (well-formed as XML too) showing `xml` as a tree: one foldable block per element
// that holds other elements, tags, attributes, values, text and comments each in its colour. Every
// name and value taken from the document is escaped, so nothing in it becomes markup; the page holds
// no script and its policy allows none. Text that is not well-formed XML (or nests deeper than the
// tree shows) is shown as escaped plain text under a note.
QString HtmlArvoreXml(const QByteArray& xml);

class TVisorXml : public QWidget {
    Q_OBJECT
public:
    explicit TVisorXml(QWidget* parent = nullptr);
    ~TVisorXml() override;

    // Shows `url`: a local file or "about:blank".
    void Navigate(const QUrl& url);
    QUrl Url() const { return FUrl; }
    bool UsaNavegador() const { return FNavegador != nullptr; }
    QWidget* Navegador() const { return FNavegador; }
    QPlainTextEdit* Texto() const { return FTexto; }

    // True when the browser can start in this process: built in, not turned off with
    // SELONOTA_VISOR_XML=texto, and, as root, only when the sandbox has been turned off
    // explicitly (Chromium would otherwise end the whole process).
    static bool NavegadorDisponivel();

private:
    QUrl FUrl;
    QWidget* FNavegador = nullptr;
    QPlainTextEdit* FTexto = nullptr;
    std::unique_ptr<QTemporaryDir> FPaginas;  // the generated pages, removed with the pane
};

}  // namespace selonota
