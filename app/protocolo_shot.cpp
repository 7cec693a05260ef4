// Runs "Protocolar XML" in the real window and saves a picture of it afterwards:
//   selonota_protocolo_shot <file.png> <file.xml> [system 0-2] [document 0-1] [tab 0-3]
// The host system's INI file is read from the current folder, as the window does. A failure's
// message goes to standard error instead of a message box, so nothing waits for a click.
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

#include "app/ProtocoladorFiscal.h"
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
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "uso: %s <arquivo.png> <arquivo.xml> [sistema 0-2] [documento 0-1] [aba 0-3]\n", argv[0]);
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString saida = QString::fromLocal8Bit(argv[1]);
    const int sistema = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : 0;
    const int documento = argc > 4 ? QString::fromLocal8Bit(argv[4]).toInt() : 0;
    const int aba = argc > 5 ? QString::fromLocal8Bit(argv[5]).toInt() : 0;

    Janela frm;
    frm.show();
    frm.arquivo = QString::fromLocal8Bit(argv[2]);
    frm.rgTipoSistema->SetItemIndex(sistema);
    frm.rgTipoDocumento->SetItemIndex(documento);
    QTimer::singleShot(200, &app, [&] {
        frm.btnCarregarXMLClick();
        frm.btnProtocolocarXMLClick();
        frm.pgcControles->setCurrentIndex(aba);
        QTimer::singleShot(frm.wbXmlProtocolado->UsaNavegador() ? 3000 : 300, &app, [&] {
            const bool ok = frm.grab().save(saida);
            std::printf("%s %s\n", ok ? "salvo" : "falhou", qPrintable(saida));
            app.exit(ok && frm.falhas == 0 ? 0 : 1);
        });
    });
    return app.exec();
}
