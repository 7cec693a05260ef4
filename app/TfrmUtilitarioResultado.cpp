// The window's presentation of what a run gave: the log's error lines and the message box, the
// processed document in the viewer, "Abrir pasta" and "Salvar nfeProc como...".
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <cerrno>
#include <cstring>

#include "app/ExecucaoProtocolo.h"
#include "app/RoteiroProtocolo.h"
#include "app/TextoArquivo.h"
#include "app/TfrmUtilitario.h"
#include "app/VisorXml.h"
#include "webservices/ConferenciaNFe.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

QString U8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Far above any nfeProc; a bigger file is not read into memory.
constexpr qint64 kTamanhoMaximoNFeProc = 64LL * 1024 * 1024;

}  // namespace

void TfrmUtilitario::RelatarErro(const std::string& texto, bool noLog) {
    const std::string mensagem = LinhasDeFora(texto);
    if (noLog)
        for (const QString& linha : U8("\nERRO: " + mensagem).split(u'\n')) AdicionarLinha(linha.trimmed());
    RegistrarErro(PastaPrograma().toStdString(), mensagem);
    if (!FEncerrando) MostrarMensagem(U8(mensagem));
}

void TfrmUtilitario::CarregaXMLProtocolado() {
    const QString caminho = CaminhoTempXml();
    ConcluirProtocolo(FFiscalNFe.get(), caminho.toStdString(), [this](const std::string& l) { AdicionarLinha(U8(l)); });
    MostrarResultado();
}

void TfrmUtilitario::MostrarResultado() {
    const std::string arquivo = FFiscalNFe ? FFiscalNFe->ArquivoProcessado() : std::string();
    FNFeProcArquivado = U8(arquivo);
    FChaveResultado = FFiscalNFe && !arquivo.empty() ? OnlyNumber(FFiscalNFe->IdInfNFe()) : std::string();
    FDigestResultado = FFiscalNFe && !arquivo.empty() ? FFiscalNFe->DigestDocumento() : std::string();
    MostrarPastaResultado(arquivo);
    wbXmlProtocolado->Navigate(QUrl::fromLocalFile(CaminhoTempXml()));
}

// The end of a run, on the window's thread, after every line it logged.
void TfrmUtilitario::ProtocoloConcluido(const QString& erro, bool cancelada) {
    lblEtapa->clear();
    if (erro.isEmpty()) {
        MostrarResultado();
    } else if (cancelada) {
        // What the user asked for: said in the log, no error box.
        AdicionarLinha(QString());
        AdicionarLinha(erro);
    } else {
        RelatarErro(erro.toStdString(), true);
    }
    AjustarBotoesExecucao();
}

// "Abrir pasta" opens the folder where the last run filed its nfeProc, and only when it filed one.
void TfrmUtilitario::MostrarPastaResultado(const std::string& arquivoProcessado) {
    FPastaResultado = arquivoProcessado.empty() ? QString() : U8(PastaDoArquivo(arquivoProcessado));
    if (arquivoProcessado.empty()) FNFeProcArquivado.clear();
    btnAbrirPasta->setToolTip(FPastaResultado);
    AjustarBotoesExecucao();
}

void TfrmUtilitario::SalvarNFeProc(const QString& destino) {
    if (FNFeProcArquivado.isEmpty()) throw EFiscalException("Nenhum nfeProc foi arquivado nesta execução.");
    QFile arquivo(FNFeProcArquivado);
    errno = 0;
    if (!arquivo.open(QIODevice::ReadOnly))
        throw ErroDeArquivo("abrir", FNFeProcArquivado.toStdString(), errno ? errno : EIO);
    if (arquivo.size() > kTamanhoMaximoNFeProc)
        throw EFiscalException(QStringLiteral("O arquivo \"%1\" é grande demais para ser um nfeProc")
                                   .arg(FNFeProcArquivado)
                                   .toStdString());
    const QByteArray bytes = arquivo.read(kTamanhoMaximoNFeProc);
    if (arquivo.error() != QFileDevice::NoError)
        throw ErroDeArquivo("ler", FNFeProcArquivado.toStdString(), errno ? errno : EIO);
    // The copy handed out is checked from its own bytes: the archive may have changed since the run.
    const std::string motivo =
        MotivoNFeProcNaoConfere(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                {FChaveResultado, FDigestResultado});
    if (!motivo.empty()) throw EFiscalException("O nfeProc arquivado não confere: " + motivo + ". Nada foi gravado.");
    if (const int erro = GravarArquivoInteiro(
            destino.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
        throw ErroDeArquivo("gravar", destino.toStdString(), erro);
}

void TfrmUtilitario::actSalvarNFeProcClick() {
    if (ProtocoloEmAndamento() || FNFeProcArquivado.isEmpty()) return;
    const QString pasta = FArquivoCarregado.isEmpty() ? QFileInfo(FNFeProcArquivado).absolutePath()
                                                      : QFileInfo(FArquivoCarregado).absolutePath();
    const QString nome = FChaveResultado.empty() ? QFileInfo(FNFeProcArquivado).fileName()
                                                 : U8(FChaveResultado) + QStringLiteral("-procNFe.xml");
    const QString destino = SelecionarDestinoNFeProc(QDir(pasta).filePath(nome));
    if (destino.isEmpty()) return;
    try {
        SalvarNFeProc(destino);
        AdicionarLinha(QString());
        AdicionarLinha(QStringLiteral("Cópia do nfeProc gravada em: ") + destino);
    } catch (const std::exception& e) {
        MostrarMensagem(U8(MensagemParaUsuario(e)));
    }
}

void TfrmUtilitario::actAbrirPastaArquivoClick() {
    if (!FPastaResultado.isEmpty()) AbrirNoDesktop(QUrl::fromLocalFile(FPastaResultado));
}

QString TfrmUtilitario::SelecionarDestinoNFeProc(const QString& sugerido) {
    QFileDialog dlg(this, QStringLiteral("Salvar nfeProc como"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters({QStringLiteral("Arquivos XML (*.xml)"), QStringLiteral("*.* (*.*)")});
    dlg.setDefaultSuffix(QStringLiteral("xml"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.resize(820, 500);
    dlg.setDirectory(QFileInfo(sugerido).absolutePath());
    dlg.selectFile(QFileInfo(sugerido).fileName());
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first();
}

void TfrmUtilitario::AbrirNoDesktop(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace selonota
