#pragma once
// The program's one window: load a signed NF-e/NFC-e, pick where the certificate comes from (a host
// system's database or an A1 file) and the document type, and "Protocolar XML" asks SEFAZ for the
// protocol and shows the processed document.
// Its widgets are built in TfrmUtilitario.cpp; a single document's run goes on the run controller's
// thread (ExecucaoProtocolo.h); what a run gave is shown by TfrmUtilitarioResultado.cpp.
#include <QByteArray>
#include <QGroupBox>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ConexaoBanco.h"
#include "app/Protocolador.h"
#include "app/ProtocoloLote.h"
#include "app/TextoArquivo.h"

class QAction;
class QButtonGroup;
class QDragEnterEvent;
class QDropEvent;
class QMenu;
class QMenuBar;
class QCheckBox;
class QCloseEvent;
class QMoveEvent;
class QResizeEvent;
class QUrl;
class QProgressBar;
class QTableWidget;
class QVBoxLayout;
class QThread;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace selonota {

class TVisorXml;
class TExecucaoProtocolo;

// A captioned group of radio buttons laid out in columns, filled column by column; no item is
// selected until the user picks one (ItemIndex -1).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);
    int ItemIndex() const;
    void SetItemIndex(int index);  // -1 clears the selection
    QStringList Items() const;
    QRadioButton* Botao(int index) const { return FBotoes.value(index); }

signals:
    void ItemIndexChanged(int index);  // a button became selected

private:
    QButtonGroup* FGrupo;
    QList<QRadioButton*> FBotoes;
};

// The selected item of an editable choice list: the item whose text is typed (ignoring case), or
// -1 when the text matches none.
int IndiceSelecionado(const QComboBox* combo);

// The "Sistema" choice that reads the certificate from a PKCS#12 file instead of a host database.
constexpr int kSistemaArquivoPfx = 3;
// The "Sistema" choice that signs with an A3 token through its PKCS#11 module.
constexpr int kSistemaTokenA3 = 4;

// The module the "Token A3" choice starts with: the first of `candidatos` that is an existing file,
// or empty text when none is.
QString ModuloPkcs11Padrao(const std::vector<std::string>& candidatos);

// The text of each SSL library choice, in the order the fiscal component numbers them.
QStringList ItensSSLLib();

class TfrmUtilitario : public QWidget {
    Q_OBJECT
public:
    // `fiscal` is the fiscal component behind the workflow; without one, a run stops at the
    // component set-up with a message.
    explicit TfrmUtilitario(std::unique_ptr<IProtocolador> fiscal = nullptr, QWidget* parent = nullptr);
    ~TfrmUtilitario() override;

    // Controls.
    QFrame* Panel1;
    TRadioGroup* rgTipoSistema;
    TRadioGroup* rgTipoDocumento;
    QPushButton* btnCarregarXML;
    QPushButton* btnProtocolocarXML;
    QPushButton* btnLimpar;
    QTabWidget* pgcControles;
    QPushButton* btnAbrirPasta;  // beside the tabs: opens the folder of the last filed nfeProc
    QString FPastaResultado;
    QWidget* TabSheet1;
    QPlainTextEdit* mmLog;
    QWidget* tsXmlProtocolado;
    QPlainTextEdit* mmXMLAssinado;
    QWidget* TabSheet3;
    TVisorXml* wbXmlProtocolado;
    QWidget* TabSheet4;
    QComboBox* cmbAmbiente;
    QComboBox* cmbSSLLib;
    QComboBox* cmbSSLType;
    QComboBox* cmbTipoEmissao;
    QComboBox* cmbVersaoDFe;
    QLineEdit* edtSiglaUF;
    QLabel* lblAmbiente;
    QLabel* lblSSLLib;
    QLabel* lblSSLType;
    QLabel* lblTipoEmissao;
    QLabel* lblVersaoDFe;
    QLabel* lblSiglaUF;
    QLabel* lblAjudaConfigurar = nullptr;  // what the current choices mean
    QSpinBox* spnTempoLimite = nullptr;    // seconds one try of the consultation may take
    QSpinBox* spnTentativas = nullptr;     // tries in all when the transport fails
    QCheckBox* chkAnexarDenegada;          // --anexar-denegada
    QPushButton* btnStatusSefaz;           // selonota status
    QFileDialog* OpenDialog;
    // The A1 file choice, shown while "Arquivo A1 (.pfx)" is selected. The password lives in its
    // field only: never logged, shown or remembered.
    QFrame* pnlCertificado;
    QLineEdit* edtArquivoPfx;
    QPushButton* btnProcurarPfx;
    QLineEdit* edtSenhaPfx;
    QFileDialog* dlgCertificado;
    // The A3 token choice, shown while "Token A3" is selected: the token maker's PKCS#11 module and,
    // optionally, the token's label (empty: the first token with a certificate and its key). The
    // PIN is asked at each run and kept nowhere.
    QFrame* pnlTokenA3;
    QLineEdit* edtModuloPkcs11;
    QPushButton* btnProcurarModuloPkcs11;
    QLineEdit* edtTokenPkcs11;
    // The "Lote" tab: every .xml of a folder through the same road, off the window's thread.
    QWidget* tsLote;
    QLineEdit* edtPastaLote;
    QPushButton* btnPastaLote;
    QCheckBox* chkRecursivoLote;
    QPushButton* btnProtocolarLote;
    QPushButton* btnCancelarLote;
    QProgressBar* pbLote;
    QLabel* lblArquivoLote;  // the file in flight
    QTableWidget* tblLote;   // one row per finished document, in the order of LoteResultados()
    QLabel* lblResumoLote;
    QPushButton* btnSalvarCsvLote;
    // The menu bar and its actions.
    QMenuBar* mnuPrincipal = nullptr;
    QMenu* mnuRecentes = nullptr;
    QAction* actAbrirXml = nullptr;
    QAction* actSalvarNFeProc = nullptr;
    QAction* actAbrirPastaArquivo = nullptr;
    QAction* actSair = nullptr;
    QAction* actAjuda = nullptr;
    QAction* actSobre = nullptr;
    // The row of a single document's run: busy indicator, current step, "Cancelar", and the
    // window's way to ask again a key whose nfeProc is already filed.
    QFrame* pnlExecucao = nullptr;
    QProgressBar* pbExecucao = nullptr;
    QLabel* lblEtapa = nullptr;
    QCheckBox* chkConsultarDeNovo = nullptr;
    QPushButton* btnCancelar = nullptr;

    // Event handlers.
    void FormShow();
    void btnCarregarXMLClick();
    void btnProtocolocarXMLClick();
    void btnLimparClick();
    void btnProcurarPfxClick();
    void btnProcurarModuloPkcs11Click();
    void btnPastaLoteClick();
    void btnProtocolarLoteClick();
    void btnCancelarLoteClick();
    void btnSalvarCsvLoteClick();
    // A batch of the given files (dropped on the window), through the same checks as a folder's.
    void btnProtocolarArquivosLote(const QStringList& caminhos);
    void tblLoteDoubleClick(int linha);
    void btnCancelarClick();
    void actSalvarNFeProcClick();
    void actAbrirPastaArquivoClick();
    void actSobreClick();
    void actAjudaClick();

    // Loads `caminho` into "XML para Consultar" as "Carregar XML" does; raises on a read error.
    void AbrirArquivoXml(const QString& caminho);
    // Files dropped or given on the command line: one .xml is loaded, several go to a batch in
    // "Lote". Non-.xml files are left out. The message when nothing could be taken.
    void AbrirArquivos(const QStringList& caminhos);
    // The single document's run: whether one is going (it runs off the window's thread).
    bool ProtocoloEmAndamento() const;
    // The last run's verified nfeProc as filed (empty when it filed none), for "Salvar nfeProc como...".
    QString NFeProcDaUltimaExecucao() const { return FNFeProcArquivado; }
    // Writes the last run's nfeProc to `destino` whole, after checking the bytes against the run's
    // document; raises with the user's message when they do not pass or cannot be written.
    void SalvarNFeProc(const QString& destino);
    // The last files opened, newest first.
    QStringList Recentes() const { return FRecentes; }

    // Restores the last choices (system, document, the XML's folder and the certificate file) from
    // the INI file `arquivo` and keeps it up to date from then on. Without a call nothing is kept.
    void LembrarEscolhas(const QString& arquivo);

    // The workflow.
    void CarregarXML();
    void ProtolocarXML();
    // "Status da SEFAZ": the configured state's service status in the log.
    void StatusDaSefaz();
    void CarregaXMLProtocolado();
    void ResetaTela();
    void MostrarPastaResultado(const std::string& arquivoProcessado = "");
    void ConectarBanco();
    void CarregarCertificado();
    void Configurar();
    std::string LeString(const std::string& AFile, const std::string& ASecao, const std::string& ACampo,
                         const std::string& APadrao) const;

    TConexaoBanco& Conexao() { return FConexao; }
    IProtocolador* FiscalNFe() const { return FFiscalNFe.get(); }
    // The lines of the log pane (none when it is empty).
    QStringList LinhasLog() const;
    // The text of a pane exactly as typed or loaded (no-break spaces and the like kept).
    static QString TextoPane(const QPlainTextEdit* pane);
    QString CaminhoTempXml() const;

    // The batch run: whether one is going, and the results of the documents finished so far (of
    // the last run when none is going).
    bool LoteEmAndamento() const { return FThreadLote != nullptr; }
    const std::vector<TResultadoLote>& LoteResultados() const { return FResultadosLote; }
    // "27 autorizadas, 3 outros status, 0 falhas".
    static QString ResumoLote(const std::vector<TResultadoLote>& resultados);

protected:
    void showEvent(QShowEvent* event) override;
    // A batch in flight is stopped first: the document being consulted finishes and is filed whole.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The one way the window reports to the user: a modal message box with an OK button.
    virtual void MostrarMensagem(const QString& texto);
    // Runs OpenDialog; the chosen file, or empty text when the user cancels.
    virtual QString SelecionarArquivo();
    // Runs dlgCertificado; the chosen file, or empty text when the user cancels.
    virtual QString SelecionarCertificado();
    // Asks for the folder of a batch; empty text when the user cancels.
    virtual QString SelecionarPastaLote();
    // Asks where to save the batch report; empty text when the user cancels.
    virtual QString SelecionarArquivoCsv();
    // Asks for the token's PKCS#11 module; empty text when the user cancels.
    virtual QString SelecionarModuloPkcs11();
    // Asks for the token's PIN (hidden as typed); false when the user cancels.
    virtual bool PedirPin(QString& pin);
    // Asks where to save the nfeProc, proposing `sugerido`; empty text when the user cancels.
    virtual QString SelecionarDestinoNFeProc(const QString& sugerido);
    // Hands a folder or a file to the desktop (file manager, browser).
    virtual void AbrirNoDesktop(const QUrl& url);

private:
    void AdicionarLinha(const QString& linha);
    bool UsaArquivoPfx() const { return rgTipoSistema->ItemIndex() == kSistemaArquivoPfx; }
    bool UsaTokenA3() const { return rgTipoSistema->ItemIndex() == kSistemaTokenA3; }
    void MostrarPaineisCertificado();
    void AjustarConfigurar();
    void GuardarEscolha(const QString& chave, const QVariant& valor);
    // The screen's checks shared by both runs, in the order the user meets them.
    void ChecarSistemaEDocumento() const;
    // The certificate file or the token's module, when the chosen system needs one.
    void ChecarCertificadoDaTela() const;
    // The set-up steps of a run as the screen stands (database or certificate file, Configurar).
    TEtapasProtocolo EtapasDaTela(std::function<void(const std::string&)> log);
    // Logs, records and shows the message of a failed run (`mensagem` as MensagemParaUsuario gave it).
    void RelatarErro(const std::string& mensagem, bool noLog);
    void CriarAbaLote();
    void CriarPainelCertificado(QVBoxLayout* raiz);
    void CriarPainelTokenA3(QVBoxLayout* raiz);
    void CriarAbaConfigurar();
    void CriarDialogos();
    void AjustarBotoesLote();
    void ProgressoLote(const TProgressoLote& p);
    void DocumentoLoteConcluido(const TResultadoLote& r);
    void AdicionarLinhaLote(const TResultadoLote& r);
    void LoteConcluido(const std::vector<TResultadoLote>& resultados, const std::string& erro);
    // Stops a batch in flight and waits for it, the window's events still running.
    void EncerrarLote();
    void IniciarLote(std::vector<std::string> arquivos, const QString& pasta);
    // The widgets' enabled state for the runs going and the result at hand.
    void AjustarBotoesExecucao();
    void LigarSinais();
    void CriarMenus();
    void CriarPainelExecucao(QVBoxLayout* raiz);
    void ExplicarConfigurar();
    // Panel1's controls at their designed places, the buttons narrowed when the window is.
    void PosicionarPainel1();
    void ProtocoloConcluido(const QString& erro, bool cancelada);
    // After a run: the result's folder, the viewer, and what "Salvar nfeProc como..." takes.
    void MostrarResultado();
    void AdicionarRecente(const QString& caminho);
    void AtualizarRecentes();
    void RestaurarConfigurar();
    void GuardarGeometria();

    std::unique_ptr<IProtocolador> FFiscalNFe;
    TConexaoBanco FConexao;
    std::string FDadosPfx;  // the certificate file's bytes, read at each run
    QString FArquivoEscolhas;

    std::unique_ptr<QThread> FThreadLote;  // set while a batch runs
    std::atomic<bool> FInterromperLote{false};
    std::atomic<bool> FEncerrando{false};  // the window is closing: a finished run shows no message
    std::vector<TResultadoLote> FResultadosLote;
    QString FPastaDoLote;  // the folder of the run the table shows, for relative file names

    TExecucaoProtocolo* FExecucao = nullptr;
    QString FArquivoCarregado;  // the file "XML para Consultar" came from; empty when typed or pasted
    QString FNFeProcArquivado;  // the last run's filed nfeProc
    std::string FChaveResultado, FDigestResultado;  // what that nfeProc must belong to
    QStringList FRecentes;
    bool FGeometriaRestaurada = false;
    QHash<QString, QString> FEscolhasConfigurar;  // the remembered "Configurar" choices, taken at show
};

}  // namespace selonota
