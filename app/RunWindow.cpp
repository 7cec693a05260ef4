/*
 * Starts the GUI: creates the application object, switches Qt to Brazilian Portuguese, builds the
 * main window around the fiscal component it takes over, restores the last choices and runs the
 * event loop. The translator and the widgets need the application object first, and the choices
 * are restored before the window is shown.
 */
#include "app/RunWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "app/TfrmUtilitario.h"

namespace selonota {

bool UsarPortugues() {
    const QLocale ptBR(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(ptBR);
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (!qt->load(ptBR, QStringLiteral("qtbase"), QStringLiteral("_"),
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // A failed load leaves nothing installed, so the translator goes at once instead of
        // staying under the application object.
        delete qt;
        return false;
    }
    QCoreApplication::installTranslator(qt);
    return true;
}

QString ArquivoEscolhas() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("selonota"), QStringLiteral("janela"))
        .fileName();
}

int RunWindow(int argc, char** argv, std::unique_ptr<IProtocolador> fiscal) {
    // The embedded browser shares OpenGL contexts with the widgets; this must precede QApplication.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    UsarPortugues();
    TfrmUtilitario frmUtilitario(std::move(fiscal));
    frmUtilitario.LembrarEscolhas(ArquivoEscolhas());
    frmUtilitario.show();
    return app.exec();
}

}  // namespace selonota
