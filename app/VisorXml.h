#pragma once
// The "XML Após Consulta" pane: an embedded browser showing a file, or, where Qt WebEngine is not
// built in or cannot start, a read-only syntax-coloured text view of the same file.
#include <QUrl>
#include <QWidget>

class QPlainTextEdit;

namespace selonota {

class TVisorXml : public QWidget {
    Q_OBJECT
public:
    explicit TVisorXml(QWidget* parent = nullptr);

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
};

}  // namespace selonota
