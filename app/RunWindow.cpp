#include "app/RunWindow.h"

#include <QApplication>

#include "app/TfrmUtilitario.h"

namespace selonota {

int RunWindow(int argc, char** argv, std::unique_ptr<IProtocolador> fiscal) {
    // The embedded browser shares OpenGL contexts with the widgets; this must precede QApplication.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TfrmUtilitario frmUtilitario(std::move(fiscal));
    frmUtilitario.show();
    return app.exec();
}

}  // namespace selonota
