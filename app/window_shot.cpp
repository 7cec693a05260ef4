// Opens the window with sample content on a chosen tab and saves a picture of it:
//   selonota_window_shot <file.png> [tab 0-3]
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <cstdio>

#include "app/RunWindow.h"
#include "app/TfrmUtilitario.h"
#include "app/VisorXml.h"

// Exits with 0 when the picture was saved, 1 when saving failed and 2 when the file name is
// missing.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "uso: %s <arquivo.png> [aba 0-3]\n", argv[0]);
        return 2;
    }
    // Must come before the application object is created; Qt WebEngine needs the shared contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    selonota::UsarPortugues();
    const QString saida = QString::fromLocal8Bit(argv[1]);
    // Text that is not a number becomes 0, the first tab.
    const int aba = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;

    selonota::TfrmUtilitario frm;
    frm.show();
    frm.rgTipoSistema->SetItemIndex(0);
    frm.rgTipoDocumento->SetItemIndex(1);
    const QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
        "versao=\"4.00\"><NFe><infNFe Id=\"NFe35251200000000000000650010000000011000000010\" versao=\"4.00\">"
        "<ide><cUF>35</cUF><nNF>1</nNF></ide></infNFe></NFe></nfeProc>\n");
    frm.mmXMLAssinado->setPlainText(xml);
    frm.mmLog->appendPlainText(QStringLiteral("Carregando XML ... /home/usuario/nfce.xml"));
    frm.mmLog->appendPlainText(QString());
    frm.mmLog->appendPlainText(QStringLiteral("Conectando no Banco de Dados ..."));
    const QString tmp = QDir::temp().filePath(QStringLiteral("selonota-shot.xml"));
    QFile f(tmp);
    if (f.open(QIODevice::WriteOnly)) f.write(xml.toUtf8());
    // Closing flushes the buffered text to disk; Navigate opens the file again by its path and
    // could otherwise read it incomplete.
    f.close();
    frm.wbXmlProtocolado->Navigate(QUrl::fromLocalFile(tmp));
    frm.pgcControles->setCurrentIndex(aba);

    // The browser loads and paints in its own time, so it gets 2500 ms against 300 for the text
    // view. The timer fires inside exec, while main's locals still exist, so capturing them by
    // reference works.
    QTimer::singleShot(frm.wbXmlProtocolado->UsaNavegador() ? 2500 : 300, &app, [&] {
        const bool ok = frm.grab().save(saida);
        std::printf("%s %s\n", ok ? "salvo" : "falhou", qPrintable(saida));
        app.exit(ok ? 0 : 1);
    });
    return app.exec();
}
