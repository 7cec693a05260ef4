#include "app/RunWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "app/TfrmUtilitario.h"

#include <cstdio>
#include <cstdlib>

namespace selonota {

namespace {

// Set while the application object opens the display: Qt's own report of a display it cannot open
// is in English and ends in an abort; the user gets a Portuguese one and exit status 1 instead.
bool gAbrindoTela = false;
QtMessageHandler gManipuladorAnterior = nullptr;

void ManipuladorAoAbrirTela(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
    if (!gAbrindoTela) {
        if (gManipuladorAnterior) gManipuladorAnterior(tipo, contexto, texto);
        return;
    }
    if (tipo != QtFatalMsg) return;  // the warnings before it say the same in English
    std::fputs(MensagemSemTela().toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

QString MensagemSemTela() {
    const QByteArray display = qgetenv("DISPLAY");
    const QString valor = display.isEmpty() ? QStringLiteral("não definida")
                                            : QStringLiteral("\"%1\"").arg(QString::fromLocal8Bit(display));
    return QStringLiteral(
               "selonota-janela: não foi possível abrir a tela gráfica (variável DISPLAY: %1).\n"
               "Confira a variável DISPLAY (ou WAYLAND_DISPLAY) da sessão gráfica, ou use a linha de "
               "comando, que não precisa de tela: selonota protocolar ARQUIVO.xml "
               "(selonota --help mostra todos os comandos).\n")
        .arg(valor);
}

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
    // The class of the window's WM_CLASS, which the desktop entry's StartupWMClass names.
    QCoreApplication::setApplicationName(QStringLiteral("Selonota"));
    gManipuladorAnterior = qInstallMessageHandler(ManipuladorAoAbrirTela);
    gAbrindoTela = true;
    QApplication app(argc, argv);
    gAbrindoTela = false;
    QGuiApplication::setDesktopFileName(QStringLiteral("selonota"));
    UsarPortugues();
    TfrmUtilitario frmUtilitario(std::move(fiscal));
    frmUtilitario.LembrarEscolhas(ArquivoEscolhas());
    frmUtilitario.show();
    // Files given on the command line ("Abrir com" of the file manager) open as dropped ones do.
    QStringList arquivos;
    for (const QString& a : app.arguments().mid(1))
        if (!a.startsWith(u'-')) arquivos << QFileInfo(a).absoluteFilePath();
    if (!arquivos.isEmpty()) frmUtilitario.AbrirArquivos(arquivos);
    return app.exec();
}

}  // namespace selonota
