#pragma once
// The program's one window: load a signed NF-e/NFC-e, pick the host system and the document type,
// and "Protocolar XML" asks SEFAZ for the protocol and shows the processed document.
#include <QByteArray>
#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "app/ConexaoBanco.h"
#include "app/Protocolador.h"

class QButtonGroup;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace selonota {

class TVisorXml;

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

private:
    QButtonGroup* FGrupo;
    QList<QRadioButton*> FBotoes;
};

// Text files by their byte-order mark: UTF-8, UTF-16 LE or BE. Without one, UTF-8 when the bytes
// are valid UTF-8, otherwise Windows-1252. Text that was converted gets "UTF-8" in its XML
// declaration, so the declaration matches the text passed on.
QString DecodificarArquivoXML(const QByteArray& bytes);

// The writable program folder (ProgramFolder(): $SELONOTA_HOME, the user's data folder for an
// installed copy, else the executable's folder); with a trailing '/'.
QString PastaPrograma();

// The selected item of an editable choice list: the item whose text is typed (ignoring case), or
// -1 when the text matches none.
int IndiceSelecionado(const QComboBox* combo);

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
    QFileDialog* OpenDialog;

    // Event handlers.
    void FormShow();
    void btnCarregarXMLClick();
    void btnProtocolocarXMLClick();
    void btnLimparClick();

    // The workflow.
    void CarregarXML();
    void ProtolocarXML();
    void CarregaXMLProtocolado();
    void ResetaTela();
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

protected:
    void showEvent(QShowEvent* event) override;
    // The one way the window reports to the user: a modal message box with an OK button.
    virtual void MostrarMensagem(const QString& texto);
    // Runs OpenDialog; the chosen file, or empty text when the user cancels.
    virtual QString SelecionarArquivo();

private:
    void AdicionarLinha(const QString& linha);

    std::unique_ptr<IProtocolador> FFiscalNFe;
    TConexaoBanco FConexao;
};

}  // namespace selonota
