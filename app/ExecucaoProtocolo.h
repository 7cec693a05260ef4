#pragma once
// The window's run controller: one document's "Protocolar XML" road on a thread of its own, so the
// window keeps answering while SEFAZ is slow. What the road reports reaches the window through
// queued signals, in the order it was said.
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "app/RoteiroProtocolo.h"

namespace selonota {

class TExecucaoProtocolo : public QObject {
    Q_OBJECT
public:
    explicit TExecucaoProtocolo(QObject* parent = nullptr);
    ~TExecucaoProtocolo() override;

    // Starts `passos` on a new thread with `etapas` (its Log, Etapa and Cancelado are replaced by
    // this controller's signals and cancel flag; the set-up steps must already be safe to call from
    // another thread). False when a run is already going.
    bool Iniciar(std::function<void(const TEtapasProtocolo&)> passos, TEtapasProtocolo etapas);
    bool EmAndamento() const { return FThread != nullptr; }
    // Asks the run to stop before its next step; the step in flight finishes.
    void Cancelar();
    bool Cancelando() const { return FCancelar.load(); }
    // Cancels a run in flight and waits for it, the caller's events still running (a set-up step
    // may be waiting to run on the caller's thread). Concluida has been emitted when it returns.
    void Encerrar();

signals:
    void Linha(const QString& linha);       // one log line
    void EtapaAtual(const QString& etapa);  // the step about to run
    // The run ended: `erro` is the raised text (empty on success); `cancelada` when it was stopped.
    void Concluida(const QString& erro, bool cancelada);

private:
    void Terminar(const QString& erro, bool cancelada);

    std::unique_ptr<QThread> FThread;
    std::atomic<bool> FCancelar{false};
};

}  // namespace selonota
