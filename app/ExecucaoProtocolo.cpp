#include "app/ExecucaoProtocolo.h"

#include <QEventLoop>
#include <exception>

namespace selonota {

namespace {

QString U8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

TExecucaoProtocolo::TExecucaoProtocolo(QObject* parent) : QObject(parent) {}

TExecucaoProtocolo::~TExecucaoProtocolo() {
    if (!FThread) return;
    FCancelar = true;
    FThread->wait();
}

bool TExecucaoProtocolo::Iniciar(std::function<void(const TEtapasProtocolo&)> passos, TEtapasProtocolo etapas) {
    if (FThread) return false;
    FCancelar = false;
    // Signals emitted on the run's thread are queued to the receivers on the window's thread.
    etapas.Log = [this](const std::string& linha) { emit Linha(U8(linha)); };
    etapas.Etapa = [this](const std::string& etapa) { emit EtapaAtual(U8(etapa)); };
    etapas.Cancelado = [this] { return FCancelar.load(); };
    FThread.reset(QThread::create([this, passos = std::move(passos), etapas = std::move(etapas)] {
        QString erro;
        bool cancelada = false;
        try {
            passos(etapas);
        } catch (const EOperacaoCancelada& e) {
            erro = U8(e.what());
            cancelada = true;
        } catch (const std::exception& e) {
            erro = U8(MensagemParaUsuario(e));
        } catch (...) {
            erro = QStringLiteral("Erro desconhecido");
        }
        QMetaObject::invokeMethod(
            this, [this, erro, cancelada] { Terminar(erro, cancelada); }, Qt::QueuedConnection);
    }));
    FThread->start();
    return true;
}

void TExecucaoProtocolo::Cancelar() {
    if (FThread) FCancelar = true;
}

void TExecucaoProtocolo::Terminar(const QString& erro, bool cancelada) {
    if (!FThread) return;
    FThread->wait();  // it posted this as its last act
    FThread.reset();
    emit Concluida(erro, cancelada);
}

void TExecucaoProtocolo::Encerrar() {
    if (!FThread) return;
    FCancelar = true;
    // The run posts Terminar as its last act, after its lines: when it has been handled (it emits
    // Concluida) every line has reached the window and the thread is gone.
    QEventLoop espera;
    connect(this, &TExecucaoProtocolo::Concluida, &espera, &QEventLoop::quit);
    if (FThread) espera.exec();
}

}  // namespace selonota
