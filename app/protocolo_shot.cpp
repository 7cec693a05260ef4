// Runs "Protocolar XML" in the real window and saves pictures of it afterwards, one per tab, and of
// the file dialog:
//   selonota_protocolo_shot <output folder> <file.xml> [system 0-3] [document 0-1]
// writes protocolo-aba0.png .. protocolo-aba3.png, menu-contexto.png (the XML pane's context menu) and
// dialogo-arquivo.png there. The host system's
// INI file is read from the current folder, as the window does; system 3 ("Arquivo A1 (.pfx)") takes
// the certificate file from $SELONOTA_PFX and its password from $SELONOTA_SENHA. A failure's message
// goes to standard error instead of a message box, so nothing waits for a click.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/ProtocoladorFiscal.h"
#include "app/RunWindow.h"
#include "app/TfrmUtilitario.h"
#include "app/VisorXml.h"

namespace {

class Janela : public selonota::TfrmUtilitario {
public:
    Janela() : TfrmUtilitario(std::make_unique<selonota::TProtocoladorFiscal>()) {}
    QString arquivo;
    int falhas = 0;

protected:
    void MostrarMensagem(const QString& texto) override {
        ++falhas;
        std::fprintf(stderr, "%s\n", qPrintable(texto));
    }
    QString SelecionarArquivo() override { return arquivo; }
    QString SelecionarCertificado() override { return QDir::cleanPath(qEnvironmentVariable("SELONOTA_PFX")); }
};

bool Salvar(QWidget* w, const QString& caminho) {
    const bool ok = w->grab().save(caminho);
    std::printf("%s %s\n", ok ? "salvo" : "falhou", qPrintable(caminho));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "uso: %s <pasta de saída> <arquivo.xml> [sistema 0-3] [documento 0-1]\n", argv[0]);
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    selonota::UsarPortugues();
    const QDir saida(QString::fromLocal8Bit(argv[1]));
    const int sistema = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;
    const int documento = argc > 4 ? QString::fromLocal8Bit(argv[4]).toInt() : 0;

    Janela frm;
    frm.show();
    frm.arquivo = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    frm.rgTipoSistema->SetItemIndex(sistema);
    frm.rgTipoDocumento->SetItemIndex(documento);
    if (sistema == selonota::kSistemaArquivoPfx) {
        frm.btnProcurarPfxClick();
        frm.edtSenhaPfx->setText(qEnvironmentVariable("SELONOTA_SENHA"));
    }
    const int espera = frm.wbXmlProtocolado->UsaNavegador() ? 3000 : 300;
    bool ok = true;
    int aba = 0;
    std::function<void()> proxima;
    proxima = [&] {
        if (aba < frm.pgcControles->count()) {
            frm.pgcControles->setCurrentIndex(aba);
            QTimer::singleShot(aba == 2 ? espera : 300, &app, [&] {
                ok = Salvar(&frm, saida.filePath(QStringLiteral("protocolo-aba%1.png").arg(aba))) && ok;
                ++aba;
                proxima();
            });
            return;
        }
        // The editable pane's context menu, then the file dialog as the user meets it, opened on the
        // sample's folder.
        frm.pgcControles->setCurrentIndex(1);
        QMenu* menu = frm.mmXMLAssinado->createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(frm.mmXMLAssinado->mapToGlobal(QPoint(60, 40)));
        QTimer::singleShot(300, &app, [&, menu] {
            ok = Salvar(menu, saida.filePath(QStringLiteral("menu-contexto.png"))) && ok;
            menu->close();
            frm.OpenDialog->setDirectory(QFileInfo(frm.arquivo).absolutePath());
            frm.OpenDialog->open();
            QTimer::singleShot(1200, &app, [&] {
                ok = Salvar(frm.OpenDialog, saida.filePath(QStringLiteral("dialogo-arquivo.png"))) && ok;
                frm.OpenDialog->reject();
                app.exit(ok && frm.falhas == 0 ? 0 : 1);
            });
        });
    };
    // The run goes on its own thread: the pictures wait for its end.
    QTimer aguardar;
    QObject::connect(&aguardar, &QTimer::timeout, &app, [&] {
        if (frm.ProtocoloEmAndamento()) return;
        aguardar.stop();
        proxima();
    });
    QTimer::singleShot(200, &app, [&] {
        frm.btnCarregarXMLClick();
        frm.btnProtocolocarXMLClick();
        aguardar.start(100);
    });
    return app.exec();
}
