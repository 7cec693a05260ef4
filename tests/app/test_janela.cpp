// The window driven as a user would, offscreen, with a fake fiscal component behind it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSettings>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QXmlStreamReader>
#include <QSignalSpy>
#include <QSpinBox>
#include <functional>
#include <optional>

#ifdef SELONOTA_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

#include "apoio.h"
#include "app/RoteiroProtocolo.h"
#include "app/RunWindow.h"
#include "app/TfrmUtilitario.h"
#include "app/VisorXml.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;

namespace {

// What the fake component was asked and what it answers.
struct Roteiro {
    // Names of the component calls in the order they were made. It is not emptied between runs, so
    // a test with several runs sees the sum of them.
    std::vector<std::string> chamadas;
    TConfiguracaoTela tela;
    std::string xmlRecebido;
    std::string chaveConsultada;
    // The defaults describe a run that goes through: the XML loads and its signature holds. A test
    // changes just the answer it is about.
    bool carrega = true;
    bool assinaturaValida = true;
    // "NFe" followed by the 44 digits of the access key; the window is expected to consult the
    // digits without the prefix.
    std::string id = "NFe35251200000000000000650010000000011000000010";
    // Called inside Consultar when set: it can throw, to play a failed consultation, or sleep, to
    // keep a run in flight.
    std::function<void()> falhaNaConsulta;
    TRespostaConsulta resposta;
    std::string xmlOriginal = "<nfeProc versao=\"4.00\">ação</nfeProc>";
};

// Writes what it is asked into a Roteiro owned by the test and answers from it. The pointer is not
// owned, so the Roteiro has to outlive the window. A run works on its own thread and nothing here
// is locked, so the tests read the record after EsperarProtocolo.
class FiscalFalso : public IProtocolador {
public:
    explicit FiscalFalso(Roteiro* r) : R(r) {}
    void Configurar(const TConfiguracaoTela& tela) override {
        R->chamadas.push_back("Configurar");
        R->tela = tela;
    }
    bool CarregarXML(const std::string& xml) override {
        R->chamadas.push_back("CarregarXML");
        R->xmlRecebido = xml;
        return R->carrega;
    }
    bool VerificarAssinatura() override {
        R->chamadas.push_back("VerificarAssinatura");
        return R->assinaturaValida;
    }
    void Assinar() override { R->chamadas.push_back("Assinar"); }
    std::string IdInfNFe() const override { return R->id; }
    void Consultar(const std::string& chave) override {
        // Recorded before the hook runs, so a consultation that throws is still found in the list
        // of calls.
        R->chamadas.push_back("Consultar");
        R->chaveConsultada = chave;
        if (R->falhaNaConsulta) R->falhaNaConsulta();
    }
    TRespostaConsulta Resposta() const override { return R->resposta; }
    std::string XMLOriginal() const override { return R->xmlOriginal; }

private:
    Roteiro* R;
};

// The last step logged before a failure's own lines (a blank, then "ERRO: " and the message).
std::string UltimaEtapa(const QStringList& log) {
    // Searches backwards for the newest error line and steps over the blank before it. With the
    // log {"", "Lendo XML ...", "", "ERRO: x"} the search stops at 3 and the answer is entry 1,
    // "Lendo XML ...". An index below 2 has no step before it and gives the placeholder.
    qsizetype i = log.size() - 1;
    while (i >= 0 && !log[i].startsWith(QStringLiteral("ERRO: "))) --i;
    return i >= 2 ? log[i - 2].toStdString() : std::string("(sem linha de erro)");
}

// The real window with its dialogs replaced by prepared answers, as a modal dialog would stop an
// unattended test. Messages are collected instead of shown. A null Roteiro builds the window
// without a fiscal component.
class JanelaTeste : public TfrmUtilitario {
public:
    explicit JanelaTeste(Roteiro* r) : TfrmUtilitario(r ? std::make_unique<FiscalFalso>(r) : nullptr) {}
    QStringList mensagens;
    QString arquivoEscolhido;
    QString certificadoEscolhido;
    QString moduloEscolhido;
    std::optional<QString> pin;  // the PIN dialog's answer; none: cancelled
    int pinsPedidos = 0;

protected:
    void MostrarMensagem(const QString& texto) override { mensagens << texto; }
    QString SelecionarArquivo() override { return arquivoEscolhido; }
    QString SelecionarCertificado() override { return certificadoEscolhido; }
    QString SelecionarModuloPkcs11() override { return moduloEscolhido; }
    // The caller's text is left alone when the dialog plays a cancel; an empty QString in pin is
    // another case, a dialog confirmed with nothing typed. The counter goes up in both.
    bool PedirPin(QString& p) override {
        ++pinsPedidos;
        if (pin) p = *pin;
        return pin.has_value();
    }
};

QByteArray LerArquivo(const QString& caminho) {
    QFile f(caminho);
    // An unreadable file gives "(ausente)", so that it is not mistaken for an empty one in a
    // comparison.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(ausente)");
}

std::string S(const QString& q) { return q.toStdString(); }

}  // namespace

TEST(Janela, ControlesComoDesenhados) {
    JanelaTeste w(nullptr);
    EXPECT_EQ(S(w.windowTitle()), "Utilitário para Protocolar XML");
    EXPECT_EQ(w.font().pixelSize(), 12);

    // Before the first show the lists filled at show are empty and nothing is selected.
    EXPECT_EQ(w.cmbVersaoDFe->count(), 0);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), QSize(995, 620));

    // The menu bar above Panel1 and the run's row below the tabs take their height from the tabs.
    const int menu = w.mnuPrincipal->height(), linhaExecucao = w.pnlExecucao->height();
    EXPECT_EQ(w.mnuPrincipal->geometry(), QRect(0, 0, 995, menu));
    EXPECT_EQ(w.pnlExecucao->geometry(), QRect(0, 620 - linhaExecucao, 995, linhaExecucao));
    EXPECT_LT(menu + linhaExecucao, 60);
    struct Posicao {
        QWidget* controle;
        QRect esperado;
    } posicoes[] = {
        {w.rgTipoSistema, {16, 2, 289, 85}},
        {w.rgTipoDocumento, {319, 11, 162, 66}},
        {w.btnCarregarXML, {496, 21, 153, 49}},
        {w.btnProtocolocarXML, {655, 21, 153, 49}},
        {w.btnLimpar, {814, 21, 153, 49}},
        {w.Panel1, {0, menu, 995, 89}},
        {w.pgcControles, {3, menu + 92, 989, 525 - menu - linhaExecucao}},
    };
    // The tabs start 3 pixels below Panel1 (menu + 89 + 3). Adding their height gives menu + 92 +
    // 525 - menu - linhaExecucao = 617 - linhaExecucao, 3 pixels above the run's row, whatever
    // height the platform gives to menu and row.
    for (const auto& p : posicoes) EXPECT_EQ(p.controle->geometry(), p.esperado) << S(p.controle->objectName());
    // Labels stand 22 pixels above their controls: 25 for the row at 47 and 114 for the row at
    // 136.
    for (QLabel* l : {w.lblAmbiente, w.lblSSLLib, w.lblSSLType, w.lblTipoEmissao, w.lblVersaoDFe, w.lblSiglaUF})
        EXPECT_TRUE(l->y() == 25 || l->y() == 114) << S(l->text());
    EXPECT_EQ(w.lblTipoEmissao->pos(), QPoint(24, 114));
    EXPECT_FALSE(w.pnlCertificado->isVisible()) << "the certificate file row shows with its choice only";
    EXPECT_FALSE(w.pnlTokenA3->isVisible()) << "the token row shows with its choice only";
    EXPECT_EQ(S(w.lblSiglaUF->text()), "Sigla UF Emissor");

    EXPECT_EQ(S(w.rgTipoSistema->title()), "Sistema (para leitura do Certificado Digital)");
    EXPECT_EQ(w.rgTipoSistema->Items(),
              QStringList({"TARVELO", "MIRDANA", "QUESSEL", "Arquivo A1 (.pfx)", "Token A3"}));
    EXPECT_EQ(w.rgTipoDocumento->Items(), QStringList({"NF-e", "NFC-e"}));
    EXPECT_EQ(w.rgTipoSistema->ItemIndex(), -1);
    EXPECT_EQ(w.rgTipoDocumento->ItemIndex(), -1);
    // Two columns, filled column by column: the host systems in the first, the A1 file heading the
    // second; every choice whole inside its group.
    EXPECT_EQ(w.rgTipoSistema->Botao(2)->x(), w.rgTipoSistema->Botao(0)->x());
    EXPECT_GT(w.rgTipoSistema->Botao(2)->y(), w.rgTipoSistema->Botao(1)->y());
    EXPECT_GT(w.rgTipoSistema->Botao(kSistemaArquivoPfx)->x(), w.rgTipoSistema->Botao(0)->x());
    EXPECT_EQ(w.rgTipoSistema->Botao(kSistemaArquivoPfx)->y(), w.rgTipoSistema->Botao(0)->y());
    EXPECT_EQ(w.rgTipoSistema->Botao(kSistemaTokenA3)->y(), w.rgTipoSistema->Botao(1)->y());
    for (int i = 0; i < 5; ++i) {
        const QRadioButton* b = w.rgTipoSistema->Botao(i);
        EXPECT_TRUE(w.rgTipoSistema->rect().contains(b->geometry())) << S(b->text());
        // A button can lie inside the group and still be too small for its text, so its size is
        // compared with the hints Qt computes from the current font.
        EXPECT_GE(b->width(), b->sizeHint().width()) << S(b->text());
        EXPECT_GE(b->height(), b->minimumSizeHint().height()) << S(b->text());
    }

    ASSERT_EQ(w.pgcControles->count(), 5);
    const char* abas[] = {"LOG", "XML para Consultar", "XML Após Consulta", "Configurar", "Lote"};
    // Each tab keeps its text, with an Alt mnemonic.
    for (int i = 0; i < 5; ++i) {
        // Removing the ampersand gives back the plain title; the next check wants exactly one, as
        // two would leave the Alt key of the tab unclear.
        EXPECT_EQ(S(QString(w.pgcControles->tabText(i)).remove(u'&')), abas[i]);
        EXPECT_EQ(w.pgcControles->tabText(i).count(u'&'), 1) << abas[i];
    }
    EXPECT_EQ(w.pgcControles->currentIndex(), 0);
    EXPECT_TRUE(w.mmLog->isReadOnly());
    EXPECT_FALSE(w.mmXMLAssinado->isReadOnly());
    EXPECT_EQ(w.mmLog->font().pixelSize(), 13);
    EXPECT_EQ(w.mmLog->palette().color(QPalette::Base), QColor(0xFF, 0xFB, 0xF0));
    EXPECT_EQ(w.cmbAmbiente->palette().color(QPalette::Base), QColor(0xFF, 0xFB, 0xF0));
    EXPECT_TRUE(w.cmbAmbiente->font().bold());

    // Lists filled at show, selections as set.
    auto itens = [](QComboBox* c) {
        QStringList r;
        for (int i = 0; i < c->count(); ++i) r << c->itemText(i);
        return r;
    };
    EXPECT_EQ(itens(w.cmbAmbiente), QStringList({"PRODUÇÃO", "HOMOLOGAÇÃO"}));
    EXPECT_EQ(itens(w.cmbTipoEmissao), QStringList({"NORMAL", "OFFLINE"}));
    EXPECT_EQ(itens(w.cmbVersaoDFe), QStringList({"ve200", "ve300", "ve310", "ve400"}));
    EXPECT_EQ(itens(w.cmbSSLLib),
              QStringList({"libNone", "libOpenSSL", "libCapicom", "libCapicomMirtalSoap", "libWinCrypt", "libCustom"}));
    EXPECT_EQ(itens(w.cmbSSLType), QStringList({"LT_all", "LT_SSLv2", "LT_SSLv3", "LT_TLSv1", "LT_TLSv1_1",
                                                "LT_TLSv1_2", "LT_TLSv1_3", "LT_SSHv2"}));
    EXPECT_EQ(S(w.cmbVersaoDFe->currentText()), "ve400");
    EXPECT_EQ(S(w.cmbSSLLib->currentText()), "libWinCrypt");
    EXPECT_EQ(S(w.cmbSSLType->currentText()), "LT_all");
    EXPECT_EQ(w.cmbAmbiente->currentIndex(), 0);
    EXPECT_EQ(w.cmbTipoEmissao->currentIndex(), 0);

    w.pgcControles->setCurrentIndex(3);  // a hidden tab's controls are laid out when shown
    // The "Configurar" tab: lists in two rows of three columns, at least as large as designed, each
    // wide enough for its longest item with the fonts this platform substitutes ("libWinCrypt" and
    // "libCapicomMirtalSoap" are not cut), none overlapping, each label above its control.
    struct Lista {
        QComboBox* combo;
        QLabel* rotulo;
        QSize projetado;
    } listas[] = {{w.cmbAmbiente, w.lblAmbiente, {145, 25}},
                  {w.cmbSSLLib, w.lblSSLLib, {105, 25}},
                  {w.cmbSSLType, w.lblSSLType, {105, 25}},
                  {w.cmbTipoEmissao, w.lblTipoEmissao, {145, 25}},
                  {w.cmbVersaoDFe, w.lblVersaoDFe, {105, 25}}};
    for (const auto& l : listas) {
        const QString nome = l.rotulo->text();
        EXPECT_GE(l.combo->width(), l.projetado.width()) << S(nome);
        EXPECT_EQ(l.combo->height(), l.projetado.height()) << S(nome);
        EXPECT_EQ(l.rotulo->pos(), QPoint(l.combo->x(), l.combo->y() - 22)) << S(nome);
        const QFontMetrics fm(l.combo->font());
        // The inner line edit is measured, not the whole combo box, because the arrow takes part
        // of the width. An item 100 pixels wide needs a field of at least 104.
        for (int i = 0; i < l.combo->count(); ++i)
            EXPECT_GE(l.combo->lineEdit()->width(), fm.horizontalAdvance(l.combo->itemText(i)) + 4)
                << S(l.combo->itemText(i));
    }
    EXPECT_EQ(w.cmbAmbiente->pos(), QPoint(24, 47));
    EXPECT_EQ(w.cmbTipoEmissao->pos(), QPoint(24, 136));
    EXPECT_EQ(w.cmbSSLLib->x(), w.cmbVersaoDFe->x());
    EXPECT_EQ(w.cmbSSLType->x(), w.edtSiglaUF->x());
    EXPECT_EQ(w.lblSiglaUF->pos(), QPoint(w.edtSiglaUF->x(), 114));
    const std::vector<std::vector<QWidget*>> linhas = {{w.cmbAmbiente, w.cmbSSLLib, w.cmbSSLType},
                                                       {w.cmbTipoEmissao, w.cmbVersaoDFe, w.edtSiglaUF}};
    for (const auto& linha : linhas) {
        for (size_t i = 1; i < linha.size(); ++i) {
            EXPECT_EQ(linha[i]->y(), linha[0]->y());
            // QRect::right() is x + width - 1. With a first list at 24 and 145 wide it is 168, so
            // the next control may start at 188 at the earliest, which leaves 19 free pixels
            // between them.
            EXPECT_GE(linha[i]->x(), linha[i - 1]->geometry().right() + 20) << S(linha[i]->objectName());
        }
        EXPECT_LT(linha.back()->geometry().right(), w.TabSheet4->width());
    }

    // Hand cursors on the clickable controls.
    for (QWidget* c :
         std::initializer_list<QWidget*>{w.btnCarregarXML, w.btnProtocolocarXML, w.btnLimpar, w.rgTipoSistema,
                                         w.rgTipoDocumento, w.cmbAmbiente, w.pgcControles->tabBar()})
        EXPECT_EQ(c->cursor().shape(), Qt::PointingHandCursor);

    // The state field: "SP", two characters at most, upper case as typed.
    EXPECT_EQ(S(w.edtSiglaUF->text()), "SP");
    w.pgcControles->setCurrentIndex(3);
    w.edtSiglaUF->clear();
    // Three keys are sent to a field limited to two characters: "r" and "j" arrive in upper case
    // and "x" is refused. Typing is needed here, as setText would not pass through the same input
    // path as a user's keys.
    QTest::keyClicks(w.edtSiglaUF, "rjx");
    EXPECT_EQ(S(w.edtSiglaUF->text()), "RJ");

    EXPECT_EQ(S(w.OpenDialog->windowTitle()), "Selecionar arquivo XML de NF-e/NFC-e");
    EXPECT_EQ(w.OpenDialog->nameFilters(), QStringList({"Arquivos XML (*.xml)", "*.* (*.*)"}));

    // A typed text that matches no item selects nothing; a match ignoring case selects the item.
    w.cmbAmbiente->setEditText("homologação");
    // setEditText changes the text and leaves currentIndex where it was, so the selection has to
    // be worked out from the text. That is what IndiceSelecionado is for, and why these checks do
    // not look at currentIndex.
    EXPECT_EQ(IndiceSelecionado(w.cmbAmbiente), 1);
    w.cmbAmbiente->setEditText("teste");
    EXPECT_EQ(IndiceSelecionado(w.cmbAmbiente), -1);
}

TEST(Janela, ChecagensNaOrdem) {
    teste::PastaDeTrabalho pasta;
    Roteiro r;
    JanelaTeste w(&r);
    w.show();
    struct Caso {
        int sistema, documento;
        const char* texto;
        const char* mensagem;
    } casos[] = {
        {-1, -1, "", "Selecione o Sistema !"},
        {-1, 0, "<x/>", "Selecione o Sistema !"},
        {0, -1, "", "Selecione o Documento !"},
        {2, 1, "", "Não existe XML Assinado para Consulta !"},
    };
    // The cases fix the order of the checks: system, document, XML. The second has a document and
    // a text and still complains about the system, and the third lacks both document and text and
    // complains about the document. Each case sets the three inputs anew, so nothing carries over.
    for (const auto& c : casos) {
        w.rgTipoSistema->SetItemIndex(c.sistema);
        w.rgTipoDocumento->SetItemIndex(c.documento);
        w.mmXMLAssinado->setPlainText(c.texto);
        w.mensagens.clear();
        QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
        ASSERT_TRUE(teste::EsperarProtocolo(w));
        ASSERT_EQ(w.mensagens.size(), 1);
        EXPECT_EQ(S(w.mensagens[0]), c.mensagem);
        EXPECT_TRUE(w.LinhasLog().isEmpty()) << "nothing is logged before the checks pass";
    }
    // The component was not touched in any of the four cases, not even to be configured.
    EXPECT_TRUE(r.chamadas.empty());
}

// Checks and the certificate-file road with the fake component; no host database exists here, so a
// run that gets through proves none was asked for.
TEST(Janela, CertificadoDeArquivoSemBanco) {
    teste::PastaDeTrabalho pasta;
    Roteiro r;
    r.resposta.cStat = 100;
    r.resposta.XMotivo = "Autorizado o uso da NF-e";
    JanelaTeste w(&r);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QRadioButton* arquivo = w.rgTipoSistema->Botao(kSistemaArquivoPfx);
    // A radio button reacts over its indicator and its label, not over blank space to their right.
    // The click therefore aims 8 pixels from the left edge instead of at the widget's centre.
    QTest::mouseClick(arquivo, Qt::LeftButton, {}, QPoint(8, arquivo->height() / 2));
    ASSERT_EQ(w.rgTipoSistema->ItemIndex(), kSistemaArquivoPfx);
    EXPECT_TRUE(w.pnlCertificado->isVisible());
    EXPECT_EQ(w.edtSenhaPfx->echoMode(), QLineEdit::Password);
    EXPECT_EQ(w.dlgCertificado->nameFilters(), QStringList({"Certificado A1 (*.pfx *.p12)", "*.* (*.*)"}));
    w.rgTipoDocumento->SetItemIndex(0);

    // Failures before the component is set up: nothing configured, the message says why.
    pasta.Gravar("grande.pfx", QByteArray((1 << 20) + 1, 'x'));
    // The file just written is 1 << 20 plus one, 1,048,577 bytes: one byte more than 1 MiB, and it
    // has to be refused as too large.
    struct Falha {
        QString arquivo;
        const char* inicio;
        const char* trecho;
    } falhas[] = {
        {"", "Selecione o arquivo do Certificado A1 (.pfx) !", ""},
        // The cause first (the step's tag stays out of the user's text).
        {pasta.Caminho("nao-existe.pfx"), "Não foi possível abrir o arquivo \"",
         "nao-existe.pfx\": o arquivo ou a pasta não existe"},
        {pasta.Caminho("grande.pfx"), "O arquivo \"", "grande demais"},
    };
    for (const auto& f : falhas) {
        // Log and pane are reset before each case, so the XML has to be put in again afterwards;
        // without it the run would stop at the earlier check for an empty pane.
        w.ResetaTela();
        w.mensagens.clear();
        w.mmXMLAssinado->setPlainText("<NFe/>");
        w.edtArquivoPfx->setText(f.arquivo);
        QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
        ASSERT_TRUE(teste::EsperarProtocolo(w));
        ASSERT_EQ(w.mensagens.size(), 1) << S(f.arquivo);
        EXPECT_TRUE(w.mensagens[0].startsWith(QString::fromUtf8(f.inicio))) << S(w.mensagens[0]);
        // The first case has an empty trecho, which is contained in any text, so there the
        // beginning alone decides.
        EXPECT_TRUE(w.mensagens[0].contains(QString::fromUtf8(f.trecho))) << S(w.mensagens[0]);
        EXPECT_FALSE(w.LinhasLog().contains("Conectando no Banco de Dados ..."));
    }
    EXPECT_TRUE(r.chamadas.empty());

    // Chosen with the button, the password typed: the file's bytes and the password reach the set-up.
    const QByteArray pfx = teste::BytesDeCertificado();
    pasta.Gravar("empresa.pfx", pfx);
    w.certificadoEscolhido = pasta.Caminho("empresa.pfx");
    QTest::mouseClick(w.btnProcurarPfx, Qt::LeftButton);
    EXPECT_EQ(w.edtArquivoPfx->text(), pasta.Caminho("empresa.pfx"));
    const QString senha = QStringLiteral("s3nh@ secreta");
    QTest::keyClicks(w.edtSenhaPfx, senha);
    // displayText is what the field draws, the mask characters, whereas text() holds the password
    // itself.
    EXPECT_NE(w.edtSenhaPfx->displayText(), senha);
    w.certificadoEscolhido.clear();  // a cancelled dialog keeps the file
    QTest::mouseClick(w.btnProcurarPfx, Qt::LeftButton);
    EXPECT_EQ(w.edtArquivoPfx->text(), pasta.Caminho("empresa.pfx"));

    w.ResetaTela();
    w.mensagens.clear();
    w.mmXMLAssinado->setPlainText("<NFe/>");
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    ASSERT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));
    // The comparison covers length and content: the file's bytes include 0x00 and have to arrive
    // uncut, exactly as when they come from a database column.
    EXPECT_EQ(r.tela.DadosPFX, std::string(pfx.constData(), static_cast<size_t>(pfx.size())));
    EXPECT_EQ(r.tela.SenhaCertificado, S(senha));
    const QStringList log = w.LinhasLog();
    ASSERT_GE(log.size(), 4);
    // The certificate step comes first, with no line about a database before it. Comparing the
    // first four entries as a list also fixes the blank line that precedes each step.
    EXPECT_EQ(log.mid(0, 4), QStringList({"", "Carregando Certificado Digital...", "", "Configurando Componente ..."}));
    EXPECT_TRUE(log.contains("XML Protocolado com sucesso ..."));
    EXPECT_EQ(log.last(), QStringLiteral("Cópia do XML retornado em: ") + w.CaminhoTempXml());
    // Lines are joined before searching, so the password would be found in any of them, also as
    // part of a longer line.
    EXPECT_FALSE(log.join('\n').contains(senha));
}

// The token road with the fake component: no host database, the PIN asked at each run and passed
// on with the module and the token label, never logged; a cancelled PIN stops the run.
TEST(Janela, TokenA3PedePinSemBanco) {
    teste::PastaDeTrabalho pasta;
    // The file's content does not matter: the window checks that the module exists as a file and
    // hands its path to the component, and the fake does not load it.
    pasta.Gravar("modulo-pkcs11.so", "não é carregado pelo componente falso");
    Roteiro r;
    r.resposta.cStat = 100;
    JanelaTeste w(&r);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QRadioButton* token = w.rgTipoSistema->Botao(kSistemaTokenA3);
    QTest::mouseClick(token, Qt::LeftButton, {}, QPoint(8, token->height() / 2));
    ASSERT_EQ(w.rgTipoSistema->ItemIndex(), kSistemaTokenA3);
    EXPECT_TRUE(w.pnlTokenA3->isVisible());
    EXPECT_FALSE(w.pnlCertificado->isVisible());
    w.rgTipoDocumento->SetItemIndex(0);

    const QString pin = QStringLiteral("12345678");
    w.pin = pin;
    // Blanks count as no module, and a folder counts as a module not found: the last case passes
    // the working folder itself.
    const struct {
        QString modulo;
        const char* mensagem;
    } falhas[] = {
        {"", "Informe o módulo PKCS#11 do token A3 !"},
        {"  ", "Informe o módulo PKCS#11 do token A3 !"},
        {pasta.Caminho("nao-existe.so"), "Módulo PKCS#11 não encontrado: \""},
        {pasta.Caminho(), "Módulo PKCS#11 não encontrado: \""},
    };
    for (const auto& f : falhas) {
        w.ResetaTela();
        w.mensagens.clear();
        w.mmXMLAssinado->setPlainText("<NFe/>");
        w.edtModuloPkcs11->setText(f.modulo);
        QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
        ASSERT_TRUE(teste::EsperarProtocolo(w));
        ASSERT_EQ(w.mensagens.size(), 1) << S(f.modulo);
        EXPECT_TRUE(w.mensagens[0].startsWith(QString::fromUtf8(f.mensagem))) << S(w.mensagens[0]);
    }
    EXPECT_EQ(w.pinsPedidos, 0) << "no PIN is asked for a module that is not there";

    // Chosen with the button; a cancelled dialog keeps the module.
    w.moduloEscolhido = pasta.Caminho("modulo-pkcs11.so");
    QTest::mouseClick(w.btnProcurarModuloPkcs11, Qt::LeftButton);
    EXPECT_EQ(w.edtModuloPkcs11->text(), pasta.Caminho("modulo-pkcs11.so"));
    w.moduloEscolhido.clear();
    QTest::mouseClick(w.btnProcurarModuloPkcs11, Qt::LeftButton);
    EXPECT_EQ(w.edtModuloPkcs11->text(), pasta.Caminho("modulo-pkcs11.so"));

    // Cancelled, or answered with nothing: the run stops before the component is set up.
    for (const std::optional<QString>& resposta : {std::optional<QString>(), std::optional<QString>(QString())}) {
        // An absent optional plays the cancelled dialog and an empty string a dialog confirmed
        // without a PIN; both have to give the same message.
        w.ResetaTela();
        w.mensagens.clear();
        w.pin = resposta;
        w.mmXMLAssinado->setPlainText("<NFe/>");
        QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
        ASSERT_TRUE(teste::EsperarProtocolo(w));
        ASSERT_EQ(w.mensagens.size(), 1);
        EXPECT_TRUE(w.mensagens[0].startsWith(QStringLiteral("PIN do token não informado"))) << S(w.mensagens[0]);
    }
    EXPECT_TRUE(r.chamadas.empty());

    w.ResetaTela();
    w.mensagens.clear();
    w.pin = pin;
    // Back to zero, so that the counts below cover just the two runs that follow.
    w.pinsPedidos = 0;
    // The blanks around the label are typed on purpose: the component has to receive "Empresa A3",
    // while the blank inside the name stays.
    QTest::keyClicks(w.edtTokenPkcs11, "  Empresa A3 ");
    w.mmXMLAssinado->setPlainText("<NFe/>");
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    ASSERT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));
    EXPECT_EQ(w.pinsPedidos, 1);
    ASSERT_FALSE(r.chamadas.empty());
    EXPECT_EQ(r.chamadas.front(), "Configurar");
    EXPECT_EQ(r.tela.Pkcs11Modulo, S(pasta.Caminho("modulo-pkcs11.so")));
    EXPECT_EQ(r.tela.Pkcs11Token, "Empresa A3");
    // The PIN travels in the field that carries the password on the other roads. DadosPFX stays
    // empty, since the certificate is in the token and no file is read.
    EXPECT_EQ(r.tela.SenhaCertificado, S(pin));
    EXPECT_TRUE(r.tela.DadosPFX.empty());
    const QStringList log = w.LinhasLog();
    EXPECT_FALSE(log.contains("Conectando no Banco de Dados ..."));
    EXPECT_TRUE(log.contains("XML Protocolado com sucesso ...")) << S(log.join('\n'));
    EXPECT_FALSE(log.join('\n').contains(pin));

    // The next run asks again: the PIN is kept nowhere.
    w.ResetaTela();
    w.mmXMLAssinado->setPlainText("<NFe/>");
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    EXPECT_EQ(w.pinsPedidos, 2);
}

// The token's module starts as the first known module present on this machine, empty when none is.
TEST(Janela, ModuloPkcs11Padrao) {
    teste::PastaDeTrabalho pasta;
    pasta.Gravar("b.so", "b");
    pasta.Gravar("c.so", "c");
    QDir().mkpath(pasta.Caminho("pasta.so"));
    const std::string ausente = S(pasta.Caminho("a.so")), b = S(pasta.Caminho("b.so")), c = S(pasta.Caminho("c.so")),
                      diretorio = S(pasta.Caminho("pasta.so"));
    // The first entry of the list that exists as a file is taken: the absent one and the folder
    // are passed over, and b wins although c exists too.
    EXPECT_EQ(S(ModuloPkcs11Padrao({ausente, diretorio, b, c})), b);
    // With c listed first it is c that wins, so the list's order decides and not the names.
    EXPECT_EQ(S(ModuloPkcs11Padrao({c, b})), c);
    EXPECT_TRUE(ModuloPkcs11Padrao({ausente, diretorio}).isEmpty());
    EXPECT_TRUE(ModuloPkcs11Padrao({}).isEmpty());

    JanelaTeste w(nullptr);
    // The test cannot know which modules this machine has, so the field is compared with the
    // function's own answer, which may be empty.
    EXPECT_EQ(w.edtModuloPkcs11->text(), ModuloPkcs11Padrao(ModulosPkcs11Conhecidos()));
}

// The last choices come back in the next window; the password never goes to the file, and a file
// edited by hand cannot select what does not exist.
TEST(Janela, LembraAsEscolhasMenosASenha) {
    teste::PastaDeTrabalho pasta;
    QDir().mkpath(pasta.Caminho("notas"));
    pasta.Gravar("notas/nota.xml", "<NFe/>");
    pasta.Gravar("empresa.pfx", "pfx");
    const QString ini = pasta.Caminho("janela.ini");
    const QString senha = QStringLiteral("nao-guardar-isto");
    {
        // Each block destroys its window before the next one is built, so what the second window
        // shows can only have come from the INI file.
        JanelaTeste w(nullptr);
        w.LembrarEscolhas(ini);
        w.show();
        EXPECT_EQ(w.rgTipoSistema->ItemIndex(), -1);
        for (QRadioButton* b : {w.rgTipoSistema->Botao(kSistemaArquivoPfx), w.rgTipoDocumento->Botao(1)})
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
        w.arquivoEscolhido = pasta.Caminho("notas/nota.xml");
        QTest::mouseClick(w.btnCarregarXML, Qt::LeftButton);
        w.certificadoEscolhido = pasta.Caminho("empresa.pfx");
        QTest::mouseClick(w.btnProcurarPfx, Qt::LeftButton);
        QTest::keyClicks(w.edtSenhaPfx, senha);
    }
    EXPECT_FALSE(LerArquivo(ini).contains(senha.toUtf8()));
    {
        JanelaTeste w(nullptr);
        w.LembrarEscolhas(ini);
        w.show();
        EXPECT_EQ(w.rgTipoSistema->ItemIndex(), kSistemaArquivoPfx);
        EXPECT_EQ(w.rgTipoDocumento->ItemIndex(), 1);
        EXPECT_TRUE(w.pnlCertificado->isVisible());
        EXPECT_EQ(w.edtArquivoPfx->text(), pasta.Caminho("empresa.pfx"));
        EXPECT_TRUE(w.edtSenhaPfx->text().isEmpty());
        // The folder offered is that of the file loaded last. XML and certificate come from
        // different folders here, which shows that the two dialogs are remembered separately.
        EXPECT_EQ(w.OpenDialog->directory().absolutePath(), pasta.Caminho("notas"));
        EXPECT_EQ(w.dlgCertificado->directory().absolutePath(), pasta.Caminho());
    }
    {
        // A window not asked to remember changes nothing.
        JanelaTeste w(nullptr);
        w.show();
        EXPECT_EQ(w.rgTipoSistema->ItemIndex(), -1);
        QTest::mouseClick(w.rgTipoSistema->Botao(0), Qt::LeftButton, {},
                          QPoint(8, w.rgTipoSistema->Botao(0)->height() / 2));
        // The click above chose system 0 in a window without LembrarEscolhas; the file still has
        // to hold the choice saved by the first window.
        EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("janela/sistema").toInt(), kSistemaArquivoPfx);
    }
    pasta.Gravar("ruim.ini", "[janela]\nsistema=99\ndocumento=abc\npasta=/nao/existe\n");
    JanelaTeste w(nullptr);
    // Taken before the bad file is read, as the dialog's starting folder depends on the
    // environment. The file then brings a system outside the list, a document that is not a number
    // and a folder that does not exist.
    const QString antes = w.OpenDialog->directory().absolutePath();
    w.LembrarEscolhas(pasta.Caminho("ruim.ini"));
    EXPECT_EQ(w.rgTipoSistema->ItemIndex(), -1);
    EXPECT_EQ(w.rgTipoDocumento->ItemIndex(), -1);
    // This window is not shown, so isVisible would be false in either case; isVisibleTo tells
    // whether the row would appear if it were.
    EXPECT_FALSE(w.pnlCertificado->isVisibleTo(&w));
    EXPECT_EQ(w.OpenDialog->directory().absolutePath(), antes);
}

// Closing the window at any moment of a run (here the fake's consultation takes 150 ms) waits for the
// run's end: every line it logged is in, the buttons are back, no message is shown for it.
TEST(Janela, FecharDuranteExecucaoEsperaOFim) {
    teste::PastaDeTrabalho pasta;
    pasta.Gravar("empresa.pfx", teste::BytesDeCertificado());
    Roteiro r;
    r.resposta.cStat = 100;
    r.resposta.XMotivo = "Autorizado o uso da NF-e";
    r.falhaNaConsulta = [] { QThread::msleep(150); };
    // The waits spread over a run whose consultation alone takes 150 ms: 0 closes it right after
    // the click, 100 usually falls within the consultation and 400 is meant to come after the end.
    // The log check accepts both ways to finish, since the timing varies with the machine.
    for (int espera : {0, 1, 20, 100, 170, 400}) {
        JanelaTeste w(&r);
        w.show();
        w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
        w.rgTipoDocumento->SetItemIndex(0);
        w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
        w.mmXMLAssinado->setPlainText("<NFe/>");
        QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
        // The run counts as under way as soon as the click returns, before any event is processed;
        // close() relies on that to know there is something to wait for.
        ASSERT_TRUE(w.ProtocoloEmAndamento());
        // qWait runs the event loop, so it is left out for 0: that case closes the window before
        // any of the run's events has been delivered.
        if (espera) QTest::qWait(espera);
        w.close();
        // Checked without a further wait: close() itself must not return while the run is going
        // on. r is shared by the windows of this loop, so a run left behind would also write into
        // the next one's record.
        EXPECT_FALSE(w.ProtocoloEmAndamento()) << espera;
        EXPECT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));
        const QStringList log = w.LinhasLog();
        // Stopped between steps, or through to the end when the consultation was already in flight.
        EXPECT_TRUE(log.constLast() == QStringLiteral("Operação cancelada pelo usuário.") ||
                    log.constLast().startsWith(QStringLiteral("Cópia do XML retornado em: ")))
            << espera << ": " << S(log.join("|"));
        EXPECT_TRUE(w.btnProtocolocarXML->isEnabled());
    }
}

// Size, place and the "Configurar" choices come back in the next window; each item keeps its text and
// says what it means. A hand-edited file cannot put text that names no item in the lists.
TEST(Janela, LembraTamanhoEConfigurar) {
    teste::PastaDeTrabalho pasta;
    const QString ini = pasta.Caminho("janela.ini");
    {
        JanelaTeste w(nullptr);
        w.LembrarEscolhas(ini);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.resize(900, 650);
        const std::pair<QComboBox*, int> escolhas[] = {{w.cmbAmbiente, 1}, {w.cmbSSLType, 5}, {w.cmbSSLLib, 1}};
        for (const auto& [c, i] : escolhas) {
            // setCurrentIndex does not send activated, which Qt keeps for a choice made by the
            // user, so the signal is sent by hand.
            c->setCurrentIndex(i);
            emit c->activated(i);  // as a pick from the list does
        }
        // Both numbers differ from the starting values 5 and 3, so finding them in the next window
        // proves that they were stored.
        w.spnTempoLimite->setValue(12);
        w.spnTentativas->setValue(1);
        w.edtSiglaUF->clear();
        QTest::keyClicks(w.edtSiglaUF, "rj");
        // editingFinished normally comes with Return or the loss of focus, and the typed letters
        // alone do not send it.
        emit w.edtSiglaUF->editingFinished();
        w.close();
    }
    {
        JanelaTeste w(nullptr);
        w.LembrarEscolhas(ini);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(w.size(), QSize(900, 650));
        EXPECT_EQ(w.cmbAmbiente->currentIndex(), 1);
        // Index 5 of the list is LT_TLSv1_2 and index 1 of the libraries is libOpenSSL. The
        // version list was not touched and has to show its default.
        EXPECT_EQ(S(w.cmbSSLType->currentText()), "LT_TLSv1_2");
        EXPECT_EQ(S(w.cmbSSLLib->currentText()), "libOpenSSL");
        EXPECT_EQ(S(w.cmbVersaoDFe->currentText()), "ve400");
        EXPECT_EQ(S(w.edtSiglaUF->text()), "RJ");
        EXPECT_EQ(w.spnTempoLimite->value(), 12);
        EXPECT_EQ(w.spnTentativas->value(), 1);
        EXPECT_EQ(w.cmbSSLLib->count(), ItensSSLLib().size());
        for (QComboBox* c : {w.cmbAmbiente, w.cmbSSLLib, w.cmbSSLType, w.cmbTipoEmissao, w.cmbVersaoDFe}) {
            EXPECT_FALSE(c->toolTip().isEmpty());
            // Each item needs its own explanation, as the tooltip of the list itself does not say
            // what a single choice means.
            for (int i = 0; i < c->count(); ++i)
                EXPECT_FALSE(c->itemData(i, Qt::ToolTipRole).toString().isEmpty()) << S(c->itemText(i));
        }
        const QString ajuda = w.lblAjudaConfigurar->text();
        EXPECT_TRUE(ajuda.contains(QStringLiteral("HOMOLOGAÇÃO: consulta a SEFAZ de homologação"))) << S(ajuda);
        EXPECT_TRUE(ajuda.contains(QStringLiteral("LT_TLSv1_2: somente TLS 1.2"))) << S(ajuda);
    }
    // Values that do not fit are dropped for the default and not pulled to the nearest limit:
    // 100000 gives 5 and not the largest limit allowed, -1 gives 3 attempts, and "1x" gives SP.
    // Text that merely begins like an item, such as "LT_all; DROP", does not select it.
    pasta.Gravar("ruim.ini",
                 "[janela]\nambiente=XYZ\nsslType=LT_all; DROP\nsiglaUF=1x\ngeometria=lixo\n"
                 "tempoLimite=100000\ntentativas=-1\n");
    JanelaTeste w(nullptr);
    w.LembrarEscolhas(pasta.Caminho("ruim.ini"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), QSize(995, 620));
    EXPECT_EQ(w.cmbAmbiente->currentIndex(), 0);
    EXPECT_EQ(w.cmbSSLType->currentIndex(), 0);
    EXPECT_EQ(S(w.edtSiglaUF->text()), "SP");
    EXPECT_EQ(w.spnTempoLimite->value(), 5);
    EXPECT_EQ(w.spnTentativas->value(), 3);
}

// The token's module and label come back in the next window; the PIN is never written, and no
// remembered module keeps the default.
TEST(Janela, LembraOTokenA3MenosOPin) {
    teste::PastaDeTrabalho pasta;
    pasta.Gravar("modulo.so", "so");
    const QString ini = pasta.Caminho("janela.ini");
    const QString pin = QStringLiteral("pin-nao-guardar");
    QString padrao;
    {
        Roteiro r;
        JanelaTeste w(&r);
        // The default depends on the modules installed on this machine, so it is taken from a
        // fresh window and used twice: after reading an INI that does not exist yet, and at the
        // end with an empty stored value.
        padrao = w.edtModuloPkcs11->text();
        w.LembrarEscolhas(ini);
        EXPECT_EQ(w.edtModuloPkcs11->text(), padrao);
        w.show();
        QRadioButton* token = w.rgTipoSistema->Botao(kSistemaTokenA3);
        QTest::mouseClick(token, Qt::LeftButton, {}, QPoint(8, token->height() / 2));
        w.moduloEscolhido = pasta.Caminho("modulo.so");
        QTest::mouseClick(w.btnProcurarModuloPkcs11, Qt::LeftButton);
        QTest::keyClicks(w.edtTokenPkcs11, "Token Empresa");
        // Return ends the editing of the field, which typing by itself does not do.
        QTest::keyClick(w.edtTokenPkcs11, Qt::Key_Return);
        w.rgTipoDocumento->SetItemIndex(0);
        // A whole run is made with the PIN, so that the check of the INI below comes after the PIN
        // has really been in use.
        w.pin = pin;
        w.mmXMLAssinado->setPlainText("<NFe/>");
        QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
        ASSERT_TRUE(teste::EsperarProtocolo(w));
        EXPECT_EQ(w.pinsPedidos, 1);
    }
    EXPECT_FALSE(LerArquivo(ini).contains(pin.toUtf8()));
    JanelaTeste w(nullptr);
    w.LembrarEscolhas(ini);
    w.show();
    EXPECT_EQ(w.rgTipoSistema->ItemIndex(), kSistemaTokenA3);
    EXPECT_TRUE(w.pnlTokenA3->isVisible());
    EXPECT_FALSE(w.pnlCertificado->isVisible());
    EXPECT_EQ(w.edtModuloPkcs11->text(), pasta.Caminho("modulo.so"));
    EXPECT_EQ(S(w.edtTokenPkcs11->text()), "Token Empresa");

    // System 4 is the token's place in the list. Module and label are present but empty: an empty
    // module falls back to the default, while an empty label simply stays empty.
    pasta.Gravar("outro.ini", "[janela]\nsistema=4\nmoduloPkcs11=\ntokenPkcs11=\n");
    JanelaTeste outra(nullptr);
    outra.LembrarEscolhas(pasta.Caminho("outro.ini"));
    EXPECT_EQ(outra.edtModuloPkcs11->text(), padrao);
    EXPECT_TRUE(outra.edtTokenPkcs11->text().isEmpty());
}

// The real message box (not the tests' replacement) reports with the error icon.
TEST(Janela, MensagemComIconeDeErro) {
    teste::PastaDeTrabalho pasta;
    // The base class is used directly, because JanelaTeste collects messages and would not open a
    // box.
    TfrmUtilitario w;
    w.show();
    QMessageBox::Icon icone = QMessageBox::NoIcon;
    QString texto;
    QTimer fechar;
    // The message box runs an event loop of its own and holds up the test until it is closed, so a
    // repeating timer that fires inside that loop has to do it. Until the box is there the cast
    // gives null and the tick does nothing.
    QObject::connect(&fechar, &QTimer::timeout, [&] {
        if (auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            icone = caixa->icon();
            // Icon and text are copied before accept(), as the box may be gone by the time the
            // test goes on.
            texto = caixa->text();
            caixa->accept();
        }
    });
    fechar.start(20);
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    EXPECT_EQ(icone, QMessageBox::Critical);
    EXPECT_EQ(S(texto), "Selecione o Sistema !");
}

// Qt's own texts (the file dialog's buttons) in Portuguese once the program asks for it.
TEST(Janela, TextosDoQtEmPortugues) {
    if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_pt_BR.qm"))
        GTEST_SKIP() << "traduções do Qt ausentes (pacote qt6-translations-l10n)";
    // A default-constructed QLocale takes the default in force at that moment; the last line puts
    // it back, so that the tests that follow do not run in Portuguese.
    const QLocale anterior;
    ASSERT_TRUE(UsarPortugues());
    EXPECT_EQ(S(QLocale().name()), "pt_BR");
    JanelaTeste w(nullptr);
    auto* botoes = w.OpenDialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(botoes, nullptr) << "the window uses Qt's own file dialog";
    EXPECT_EQ(S(botoes->button(QDialogButtonBox::Cancel)->text()), "Cancelar");
    // The panes' context menu.
    std::unique_ptr<QMenu> menu(w.mmXMLAssinado->createStandardContextMenu());
    QStringList acoes;
    // An action's text may carry its shortcut after a tab: section keeps what comes before it, so
    // "&Copiar\tCtrl+C" becomes "&Copiar". Separators have no text worth comparing.
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) acoes << a->text().section(u'\t', 0, 0);
    EXPECT_TRUE(acoes.contains("&Copiar")) << S(acoes.join('|'));
    EXPECT_FALSE(acoes.contains("&Copy")) << S(acoes.join('|'));
    QLocale::setDefault(anterior);
}

TEST(Janela, CarregarXmlDecodificaPelaMarcaDeOrdem) {
    teste::PastaDeTrabalho pasta;
    JanelaTeste w(nullptr);
    w.show();
    // The sample has a no-break space and a euro sign. The euro is byte 0x80 in windows-1252 but a
    // control character in Latin-1, so a decoder that confuses the two is caught.
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?><NFe><xProd>Ação\u00A0€</xProd></NFe>");
    const QString emUtf8 = xml.arg("UTF-8");
    // QStringEncoder writes no byte order mark by default, so it is put in front by hand. The
    // marks contain no zero byte and can be passed as C strings; the encoded text contains many
    // and goes on as a QByteArray with its length.
    auto utf16 = [&](QStringEncoder::Encoding e, const char* bom) {
        QStringEncoder enc(e);
        return QByteArray(bom) + QByteArray(enc(xml.arg("UTF-16")));
    };
    struct Caso {
        const char* nome;
        QByteArray bytes;
    } casos[] = {
        {"utf8.xml", emUtf8.toUtf8()},
        {"utf8bom.xml", "\xEF\xBB\xBF" + emUtf8.toUtf8()},
        {"utf16le.xml", utf16(QStringEncoder::Utf16LE, "\xFF\xFE")},
        {"utf16be.xml", utf16(QStringEncoder::Utf16BE, "\xFE\xFF")},
        {"cp1252.xml",
         QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><NFe><xProd>A\xE7\xE3o\xA0\x80</xProd></NFe>")},
    };
    for (const auto& c : casos) {
        pasta.Gravar(c.nome, c.bytes);
        w.arquivoEscolhido = pasta.Caminho(c.nome);
        QTest::mouseClick(w.btnCarregarXML, Qt::LeftButton);
        // The files declare UTF-8, UTF-16 or windows-1252, yet the pane has to show the same text
        // for each of them, with UTF-8 in the declaration: what leaves the pane later is UTF-8,
        // and the declaration must agree with it.
        EXPECT_EQ(S(JanelaTeste::TextoPane(w.mmXMLAssinado)), S(emUtf8)) << c.nome;
        EXPECT_EQ(S(w.LinhasLog().last()), S("Carregando XML ... " + pasta.Caminho(c.nome)));
    }
    // One line for each of the five files. The cancelled dialog below leaves the count at 5, and
    // the file that does not exist raises it to 6, as its line is written before the file is
    // opened.
    EXPECT_EQ(w.LinhasLog().size(), 5) << "the log is not cleared between loads";
    EXPECT_EQ(w.pgcControles->currentIndex(), 0);

    // Cancelled dialog: nothing happens. Unreadable file: the line is logged, the pane kept.
    w.arquivoEscolhido.clear();
    QTest::mouseClick(w.btnCarregarXML, Qt::LeftButton);
    EXPECT_EQ(w.LinhasLog().size(), 5);
    EXPECT_TRUE(w.mensagens.isEmpty());
    w.arquivoEscolhido = pasta.Caminho("nao-existe.xml");
    QTest::mouseClick(w.btnCarregarXML, Qt::LeftButton);
    ASSERT_EQ(w.mensagens.size(), 1);
    EXPECT_TRUE(w.mensagens[0].contains("nao-existe.xml"));
    EXPECT_EQ(w.LinhasLog().size(), 6);
    EXPECT_EQ(S(JanelaTeste::TextoPane(w.mmXMLAssinado)), S(emUtf8));
}

TEST(Janela, SemComponenteFalhaNaConfiguracao) {
    const teste::Servidor s = teste::ServidorPg();
    // The database is needed although the failure is elsewhere: with a host system selected, the
    // connection and the certificate come before the component's set-up, and without them the run
    // would stop earlier with another message.
    if (!s.Presente) GTEST_SKIP() << "sem servidor PostgreSQL de teste (source scripts/start-services.sh)";
    teste::PastaDeTrabalho pasta;
    teste::BancoPg banco(s);
    pasta.Gravar("Config.ini",
                 QStringLiteral("[CONEXAO]\nUSUARIO=%1\nSENHA_SEM_CRIPTO=%2\nBANCO=%3\nPORTA=%4\nSERVIDOR=%5\n")
                     .arg(s.Usuario, s.Senha, QString::fromStdString(banco.Nome()), s.Porta, s.Host)
                     .toUtf8());
    JanelaTeste w(nullptr);
    w.show();
    w.rgTipoSistema->SetItemIndex(0);
    w.rgTipoDocumento->SetItemIndex(0);
    w.mmXMLAssinado->setPlainText("<NFe/>");
    w.ProtolocarXML();
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    ASSERT_EQ(w.mensagens.size(), 1);
    // The user sees the cause's sentence, not the step's tag.
    EXPECT_TRUE(w.mensagens[0].startsWith("Componente fiscal não disponível")) << S(w.mensagens[0]);
    // The step's line is in the log because it is written before the step is tried, so the log
    // shows where the run stopped.
    EXPECT_EQ(UltimaEtapa(w.LinhasLog()), "Configurando Componente ...");
}

// The whole road against a real PostgreSQL host database.
class JanelaComBanco : public ::testing::Test {
protected:
    void SetUp() override {
        servidor = teste::ServidorPg();
        // A skip in SetUp keeps the test body from running, so the bodies can use w and banco
        // without checking them. TearDown is still called, and resetting the empty pointer does no
        // harm.
        if (!servidor.Presente) GTEST_SKIP() << "sem servidor PostgreSQL de teste (source scripts/start-services.sh)";
        banco = std::make_unique<teste::BancoPg>(servidor);
        banco->InserirEmpresa(teste::BytesDeCertificado(), QStringLiteral("segredo"));
        pasta.Gravar("Config.ini",
                     QStringLiteral("[CONEXAO]\nUSUARIO=%1\nSENHA_SEM_CRIPTO=%2\nBANCO=%3\nPORTA=%4\nSERVIDOR=%5\n")
                         .arg(servidor.Usuario, servidor.Senha, QString::fromStdString(banco->Nome()), servidor.Porta,
                              servidor.Host)
                         .toUtf8());
        // The answer that Bloco expects by default; day and month differ, so a date written in the
        // wrong order would not match 03/12/2025.
        r.resposta.DhRecbto = EncodeDateTime(2025, 12, 3, 14, 5, 6);
        r.resposta.nNF = 1;
        r.resposta.serie = 1;
        r.resposta.TpAmb = "2";
        r.resposta.Protocolo = "135250000000001";
        r.resposta.cStat = 100;
        r.resposta.XMotivo = "Autorizado o uso da NF-e";
        w = std::make_unique<JanelaTeste>(&r);
        w->show();
        w->rgTipoSistema->SetItemIndex(0);
        w->rgTipoDocumento->SetItemIndex(1);
        w->mmXMLAssinado->setPlainText(QStringLiteral("<NFe><xProd>a\u00A0b</xProd></NFe>"));
    }
    void TearDown() override { w.reset(); }  // before the database goes

    // Builds the log of one complete run, line by line, so a test compares the whole list and not
    // single entries. The default arguments match the answer set in SetUp; number, series, key and
    // environment are fixed in the text and have to be changed together with it.
    QStringList Bloco(const char* recibo = "03/12/2025", const char* protocolo = "135250000000001", int cStat = 100,
                      const char* motivo = "Autorizado o uso da NF-e", bool reassinado = false) {
        QStringList b = {"", "Conectando no Banco de Dados ...", "", "Carregando Certificado Digital...",
                         "", "Configurando Componente ...",      "", "Lendo XML ..."};
        if (reassinado)
            b << QStringLiteral(
                "O documento foi assinado novamente com o certificado da empresa porque a sua "
                "assinatura é inválida (não confere).");
        b << QStringList{"",
                         "Informações da Consulta",
                         QStringLiteral("RECIBO....: ") + recibo,
                         "Nº........: 1",
                         "SÉRIE.....: 1",
                         "CHAVE.....: 35251200000000000000650010000000011000000010",
                         "AMBIENTE..: 2",
                         QStringLiteral("PROTOCOLO.: ") + protocolo,
                         "CSTAT.....: " + QString::number(cStat),
                         QStringLiteral("MOTIVO....: ") + motivo};
        // The advice for a status is taken from the program's own function, so its wording can
        // change without touching the test; a status without advice adds neither the blank nor the
        // line.
        if (!OrientacaoStatus(cStat).empty()) b << "" << QString::fromStdString(OrientacaoStatus(cStat));
        // 100 and 150 count as success. For other codes, such as 101 and 217 in the tests below,
        // the success line must be missing.
        if (cStat == 100 || cStat == 150)
            b << ""
              << "XML Protocolado com sucesso ...";
        // The fake files nothing; temp.xml is written.
        b << ""
          << QStringLiteral("Nenhum XML protocolado foi arquivado: o documento não recebeu protocolo nesta consulta.")
          << QStringLiteral("Cópia do XML retornado em: ") + pasta.Caminho("temp.xml");
        return b;
    }

    // Members are destroyed in reverse order: the window first, then the Roteiro it writes to, the
    // database and at last the folder. Moving w above r or banco would break that where TearDown
    // has not already removed the window.
    teste::Servidor servidor;
    teste::PastaDeTrabalho pasta;
    std::unique_ptr<teste::BancoPg> banco;
    Roteiro r;
    std::unique_ptr<JanelaTeste> w;
};

TEST_F(JanelaComBanco, ExecucaoCompletaRegistraGravaEMostra) {
    QTest::mouseClick(w->btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(*w));
    ASSERT_TRUE(w->mensagens.isEmpty()) << S(w->mensagens.join("|"));
    EXPECT_EQ(w->LinhasLog(), Bloco());

    // Assinar is missing from the list because the signature was reported as valid; the order
    // matters too, since the signature can be checked only once the XML is loaded.
    EXPECT_EQ(r.chamadas, (std::vector<std::string>{"Configurar", "CarregarXML", "VerificarAssinatura", "Consultar"}));
    // The id of the fake without its "NFe" prefix, 44 digits.
    EXPECT_EQ(r.chaveConsultada, "35251200000000000000650010000000011000000010");
    EXPECT_EQ(r.xmlRecebido, "<NFe><xProd>a\u00A0b</xProd></NFe>") << "the pane's text goes on unchanged";
    // What the component set-up received from the screen and the certificate row.
    EXPECT_EQ(r.tela.VersaoDF, 3);
    EXPECT_EQ(r.tela.SSLLib, 4);
    EXPECT_EQ(r.tela.SSLType, 0);
    EXPECT_FALSE(r.tela.ModeloNFe);
    EXPECT_TRUE(r.tela.EmissaoNormal);
    EXPECT_TRUE(r.tela.Producao);
    EXPECT_EQ(r.tela.SiglaUF, "SP");
    // The field on the screen counts seconds and starts at 5, while the component gets
    // milliseconds.
    EXPECT_EQ(r.tela.TempoLimiteMs, 5000);
    EXPECT_EQ(r.tela.Tentativas, 3);
    EXPECT_EQ(r.tela.SenhaCertificado, "segredo");
    const QByteArray pfx = teste::BytesDeCertificado();
    EXPECT_EQ(r.tela.DadosPFX, std::string(pfx.constData(), static_cast<size_t>(pfx.size())));
    // The program folder is passed on with its closing slash, so that a file name can be appended
    // directly.
    EXPECT_EQ(r.tela.PastaPrograma, S(pasta.Caminho() + "/"));

    // temp.xml holds the returned XML's bytes exactly, and the pane shows that file.
    EXPECT_EQ(LerArquivo(pasta.Caminho("temp.xml")), QByteArray::fromStdString(r.xmlOriginal));
    EXPECT_EQ(w->wbXmlProtocolado->Url(), QUrl::fromLocalFile(pasta.Caminho("temp.xml")));
    EXPECT_EQ(w->pgcControles->currentIndex(), 0) << "the active tab does not change";

    // A second run appends the same block; "Limpar" empties both panes and the browser.
    QTest::mouseClick(w->btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(*w));
    // The log is not cleared at the start of a run, so two equal runs give the block twice.
    EXPECT_EQ(w->LinhasLog(), Bloco() + Bloco());
    QTest::mouseClick(w->btnLimpar, Qt::LeftButton);
    EXPECT_TRUE(w->LinhasLog().isEmpty());
    EXPECT_TRUE(w->mmXMLAssinado->document()->isEmpty());
    EXPECT_EQ(w->wbXmlProtocolado->Url(), QUrl("about:blank"));
    EXPECT_EQ(w->rgTipoSistema->ItemIndex(), 0) << "selections stay";
}

TEST_F(JanelaComBanco, StatusDataZeroEAssinaturaInvalida) {
    // TDateTime counts days from 30 December 1899, with the time of day as the fraction: 46000.5
    // is noon on 9 December 2025. Zero means that the answer had no date, and the log has to say
    // so instead of showing a day in 1899.
    struct Caso {
        int cStat;
        double data;
        const char* protocolo;
        const char* recibo;
    } casos[] = {{150, 46000.5, "1", "09/12/2025"},
                 {217, 0, "", "(sem data de recebimento na resposta)"},
                 {101, 0, "", "(sem data de recebimento na resposta)"}};
    r.assinaturaValida = false;
    w->cmbAmbiente->setCurrentIndex(1);
    // The text matches no item of the list; the run goes on and treats the emission as not normal.
    // The version list behaves differently: there a text without a match is refused.
    w->cmbTipoEmissao->setEditText("qualquer");
    w->rgTipoDocumento->SetItemIndex(0);
    for (const auto& c : casos) {
        w->ResetaTela();
        w->mmXMLAssinado->setPlainText("<NFe/>");
        r.resposta.cStat = c.cStat;
        r.resposta.DhRecbto = TDateTime(c.data);
        r.resposta.Protocolo = c.protocolo;
        r.resposta.XMotivo = "motivo";
        // The text holds the status code, so a temp.xml left over from the previous case would not
        // pass the comparison below.
        r.xmlOriginal = "<NFe>sem protocolo " + std::to_string(c.cStat) + "</NFe>";
        w->ProtolocarXML();
        ASSERT_TRUE(teste::EsperarProtocolo(*w));
        ASSERT_TRUE(w->mensagens.isEmpty()) << S(w->mensagens.join("|"));
        // The last argument adds the line about the new signature, which has to be there whenever
        // the fake reports the old one as invalid.
        EXPECT_EQ(w->LinhasLog(), Bloco(c.recibo, c.protocolo, c.cStat, "motivo", true)) << c.cStat;
        EXPECT_EQ(LerArquivo(pasta.Caminho("temp.xml")), QByteArray::fromStdString(r.xmlOriginal));
    }
    // One signature for each of the three cases; the record of calls grows across the runs.
    EXPECT_EQ(std::count(r.chamadas.begin(), r.chamadas.end(), "Assinar"), 3);
    EXPECT_FALSE(r.tela.Producao);
    EXPECT_FALSE(r.tela.EmissaoNormal);
    EXPECT_TRUE(r.tela.ModeloNFe);
}

TEST_F(JanelaComBanco, FalhasParamARodadaComMensagem) {
    // Blanks pass the pane check and fail at loading.
    w->mmXMLAssinado->setPlainText("   ");
    // The fake refuses the XML, playing a text that cannot be parsed. Its record below shows that
    // the blanks reached it untrimmed.
    r.carrega = false;
    w->ProtolocarXML();
    ASSERT_TRUE(teste::EsperarProtocolo(*w));
    ASSERT_EQ(w->mensagens.size(), 1);
    EXPECT_EQ(S(w->mensagens[0]).rfind("Não foi possível carregar o XML Assinado: o arquivo não é um XML válido", 0),
              0u)
        << S(w->mensagens[0]);
    EXPECT_EQ(UltimaEtapa(w->LinhasLog()), "Lendo XML ...");
    EXPECT_EQ(r.xmlRecebido, "   ");

    // The consultation's error reaches the user unprefixed; nothing is written.
    r.carrega = true;
    // The message contains a line break and has to reach the user unchanged. The last step in the
    // log is still the reading of the XML, since the consultation writes its lines after the
    // answer is there.
    r.falhaNaConsulta = [] {
        throw EFiscalDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n/x/Schemas/NFe/");
    };
    w->mensagens.clear();
    w->ProtolocarXML();
    ASSERT_TRUE(teste::EsperarProtocolo(*w));
    ASSERT_EQ(w->mensagens.size(), 1);
    EXPECT_EQ(S(w->mensagens[0]), "Nenhum arquivo de Schema encontrado na pasta: \r\n/x/Schemas/NFe/");
    EXPECT_EQ(UltimaEtapa(w->LinhasLog()), "Lendo XML ...");
    // The file is written after a consultation that succeeded, so a failure must not leave a
    // temp.xml that looks like a result.
    EXPECT_FALSE(QFile::exists(pasta.Caminho("temp.xml")));

    // A version typed over with no matching item is refused at set-up.
    r.falhaNaConsulta = nullptr;
    // The text stands in the field but names no item. Here the run must stop with the name of the
    // list, so the user knows what to correct.
    w->cmbVersaoDFe->setEditText("ve999");
    w->mensagens.clear();
    w->ProtolocarXML();
    ASSERT_TRUE(teste::EsperarProtocolo(*w));
    ASSERT_EQ(w->mensagens.size(), 1);
    EXPECT_TRUE(w->mensagens[0].startsWith("Selecione um item da lista \"Versão DFe\"")) << S(w->mensagens[0]);
    // The valid version is put back, so that the next failure can come from the database alone.
    w->cmbVersaoDFe->setCurrentIndex(3);

    // A database that is gone: the connection message, the log ends at the connection step.
    pasta.Gravar("Config.ini",
                 QStringLiteral("[CONEXAO]\nPORTA=%1\nSERVIDOR=127.0.0.1\n").arg(teste::PortaFechada()).toUtf8());
    w->mensagens.clear();
    w->ProtolocarXML();
    ASSERT_TRUE(teste::EsperarProtocolo(*w));
    ASSERT_EQ(w->mensagens.size(), 1);
    EXPECT_TRUE(w->mensagens[0].startsWith("Não foi possível alcançar o servidor de banco de dados"))
        << S(w->mensagens[0]);
    EXPECT_EQ(UltimaEtapa(w->LinhasLog()), "Conectando no Banco de Dados ...");
    // The error also stays in the log pane and in the program folder's error log.
    const QString log = w->LinhasLog().join(u'\n');
    EXPECT_TRUE(log.contains(QStringLiteral("\nERRO: Não foi possível alcançar o servidor de banco de dados")))
        << S(log);
    EXPECT_TRUE(log.contains(QStringLiteral("\nDetalhe: "))) << S(log);
    // The file keeps the error after the window is closed or the log pane is emptied. It is looked
    // for in the program folder, which is the scratch folder here.
    EXPECT_TRUE(LerArquivo(pasta.Caminho(QString::fromLatin1(NomeLogErros)))
                    .contains("Não foi possível alcançar o servidor de banco de dados"));
}

TEST(TempXml, ArquivoAntigoFicaComTextoVazioEPastaAusenteEErro) {
    teste::PastaDeTrabalho pasta;
    Roteiro r;
    JanelaTeste w(&r);
    pasta.Gravar("temp.xml", "antigo");
    r.xmlOriginal.clear();
    // An empty answer leaves the file of the earlier run in place and does not empty it; the next
    // call, with a text, replaces the content completely.
    w.CarregaXMLProtocolado();
    EXPECT_EQ(LerArquivo(pasta.Caminho("temp.xml")), QByteArray("antigo"));
    r.xmlOriginal = "novo";
    w.CarregaXMLProtocolado();
    EXPECT_EQ(LerArquivo(pasta.Caminho("temp.xml")), QByteArray("novo"));

    // The program folder now points to a path that does not exist. Writing there has to raise an
    // error, and the check after it shows that the missing folders are not created on the way.
    qputenv("SELONOTA_HOME", pasta.Caminho("nao/existe").toUtf8());
    EXPECT_THROW(w.CarregaXMLProtocolado(), EFiscalException);
    EXPECT_FALSE(QFile::exists(pasta.Caminho("nao")));
}

#ifdef SELONOTA_HAVE_WEBENGINE
TEST(VisorXml, NavegadorMostraOArquivo) {
    teste::PastaDeTrabalho pasta;
    // The test program sets this variable to "texto" for the other tests, so it is removed here to
    // get the browser.
    qunsetenv("SELONOTA_VISOR_XML");
    // The destructor puts the variable back on any way out of the test, including a failed ASSERT,
    // which returns at once.
    struct Restaura {
        ~Restaura() { qputenv("SELONOTA_VISOR_XML", "texto"); }
    } restaura;
    ASSERT_TRUE(TVisorXml::NavegadorDisponivel());
    TVisorXml v;
    ASSERT_TRUE(v.UsaNavegador());
    v.resize(400, 300);
    v.show();
    pasta.Gravar("temp.xml", "<a><b>1</b></a>");
    auto* view = qobject_cast<QWebEngineView*>(v.Navegador());
    ASSERT_NE(view, nullptr);
    // The spy is connected before Navigate, so that a page that loads quickly cannot finish
    // unnoticed.
    QSignalSpy carregou(view, &QWebEngineView::loadFinished);
    v.Navigate(QUrl::fromLocalFile(pasta.Caminho("temp.xml")));
    EXPECT_EQ(v.Url(), QUrl::fromLocalFile(pasta.Caminho("temp.xml")));
    ASSERT_TRUE(carregou.wait(20000));
    EXPECT_TRUE(carregou.takeFirst().at(0).toBool());
    // The page is the tree drawn by the program, not the browser's own XML view with its English banner.
    EXPECT_TRUE(view->url().isLocalFile());
    // The browser is showing another local file, the generated page, while Url() above still
    // reports the document that was asked for.
    EXPECT_NE(view->url(), QUrl::fromLocalFile(pasta.Caminho("temp.xml")));
    QString texto;
    // toPlainText answers later through a callback that writes into these two locals by reference,
    // so the test waits for pronto before it reads the text.
    bool pronto = false;
    view->page()->toPlainText([&](const QString& t) {
        texto = t;
        pronto = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pronto; }, 10000));
    EXPECT_TRUE(texto.contains("<b>1</b>")) << S(texto);
    EXPECT_FALSE(texto.contains("style information")) << S(texto);
}
#endif

namespace {

// What a generated page holds, read back as XML: the names of its elements and attributes, its
// folding blocks, and the text of its body as a reader sees it.
struct Pagina {
    bool bemFormada = false;
    QSet<QString> elementos, atributos;
    int blocos = 0;
    QString texto;
};

// Reads the page with a strict XML reader, so one unescaped character of the document makes it
// malformed or adds an element. The reader turns "&lt;b&gt;" back into "<b>", as a person would
// see it, which is why the expected pieces are written unescaped. Text before the body, such as
// the style sheet, is left out.
Pagina LerPagina(const QString& html) {
    Pagina p;
    QXmlStreamReader r(html);
    bool noCorpo = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            p.elementos << r.name().toString();
            for (const auto& a : r.attributes()) p.atributos << a.name().toString();
            if (r.name() == u"body") noCorpo = true;
            if (r.name() == u"details") ++p.blocos;
        } else if (r.isCharacters() && noCorpo) {
            p.texto += r.text();
        }
    }
    // The loop also ends at the first error, so this flag tells a complete reading from one cut
    // short.
    p.bemFormada = !r.hasError();
    return p;
}

}  // namespace

// The tree page escapes whatever the document holds: markup hidden in values, text, comments, CDATA
// and instructions stays text, and only the page's own few elements exist.
TEST(VisorXml, ArvoreHtmlEscapaODocumento) {
    // 300 elements, one inside the other: well formed, but deeper than the tree is drawn, so the
    // page has to fall back to plain text.
    QByteArray profundo;
    for (int i = 0; i < 300; ++i) profundo += "<a>";
    for (int i = 0; i < 300; ++i) profundo += "</a>";
    // Each entity refers eight times to the one before it, so e7 stands for 8 to the 7th power
    // times 10 characters, 20,971,520 in all, out of a document of less than 1 KB. The page has to
    // show the source as text without working that out.
    QByteArray bomba = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxx\">";
    for (int i = 1; i < 8; ++i)
        bomba +=
            QStringLiteral("<!ENTITY e%1 \"&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;\">").arg(i).arg(i - 1).toUtf8();
    bomba += "]><a>&e7;</a>";
    // In blocos an element counts when it has child elements: nfeProc, NFe and infNFe make 3 in
    // the first case and p makes 1 in the second. Elements with text alone or with nothing stay on
    // one line and do not fold.
    struct Caso {
        const char* nome;
        QByteArray xml;
        int blocos;
        bool comoTexto;
        QStringList trechos;
    } casos[] = {
        {"hostil",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- </div><script>alert(1)</script> -->"
         "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe>"
         "<infNFe Id=\"a&quot;&gt;&lt;script&gt;x&lt;/script&gt;\" x='&apos;onload=&apos;'>"
         "<xProd>&lt;img src=x onerror=alert(1)&gt; &amp;amp; ç</xProd><obs><![CDATA[<script>cdata</script>]]></obs>"
         "<vazio/></infNFe></NFe><?proc <b>?></nfeProc>",
         3,
         false,
         {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<!-- </div><script>alert(1)</script> -->",
          "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">", "Id=\"a\"><script>x</script>\"",
          "x=\"'onload='\"", "<xProd><img src=x onerror=alert(1)> &amp; ç</xProd>", "<obs><script>cdata</script></obs>",
          "<vazio/>", "<?proc <b>?>", "</nfeProc>"}},
        {"misto", "<p>a<b>x</b>c</p>", 1, false, {"<p>", "a", "<b>x</b>", "c", "</p>"}},
        {"nao XML", "<a>não fecha <script>", 0, true, {"<a>não fecha <script>"}},
        {"fundo demais", profundo, 0, true, {"<a><a><a>"}},
        {"entidades em excesso", bomba, 0, true, {"<!ENTITY e0"}},
    };
    for (const auto& c : casos) {
        const Pagina p = LerPagina(HtmlArvoreXml(c.xml));
        ASSERT_TRUE(p.bemFormada) << c.nome;
        const QSet<QString> elementosDaPagina = {"html",    "head",    "meta", "title", "style", "body",
                                                 "details", "summary", "div",  "span",  "pre"};
        // The sets are compared by containment: a page need not use each of these names, but a
        // name from outside, such as script or img, fails the test.
        EXPECT_TRUE(elementosDaPagina.contains(p.elementos))
            << c.nome << ": " << S(QStringList(p.elementos.values()).join(','));
        EXPECT_TRUE(QSet<QString>({"lang", "charset", "http-equiv", "content", "class", "open"}).contains(p.atributos))
            << c.nome;
        EXPECT_EQ(p.blocos, c.blocos) << c.nome;
        EXPECT_EQ(p.texto.contains(QStringLiteral("não é um XML bem formado")), c.comoTexto) << c.nome;
        for (const QString& t : c.trechos)
            EXPECT_TRUE(p.texto.contains(t)) << c.nome << ": " << S(t) << "\n" << S(p.texto);
        // The limit grows with the document. Escapes are already decoded in this text, so the room
        // is for layout and for the notice above a text page; an expanded entity would exceed it
        // by far.
        EXPECT_LT(p.texto.size(), 4 * c.xml.size() + 200) << c.nome << ": entities are not expanded into the page";
    }
}

TEST(VisorXml, TextoColoridoMostraOArquivo) {
    teste::PastaDeTrabalho pasta;
    TVisorXml v;
    ASSERT_FALSE(v.UsaNavegador());
    pasta.Gravar("temp.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a xmlns=\"urn:n\" x=\"1\"><b>ç &amp; d</b><p:c "
                 "xmlns:p=\"urn:p\"/></a>");
    v.Navigate(QUrl::fromLocalFile(pasta.Caminho("temp.xml")));
    // The tree is indented by two spaces per level and an element with text alone stays on one
    // line. "&amp;" is shown in its escaped form, an empty element keeps its short form, and the
    // declaration appears without its encoding.
    EXPECT_EQ(
        S(v.Texto()->toPlainText()),
        "<?xml version=\"1.0\"?>\n<a xmlns=\"urn:n\" x=\"1\">\n  <b>ç &amp; d</b>\n  <p:c xmlns:p=\"urn:p\"/>\n</a>");
    pasta.Gravar("temp.xml", "<a>não fecha");  // not XML: shown as it is
    v.Navigate(QUrl::fromLocalFile(pasta.Caminho("temp.xml")));
    EXPECT_EQ(S(v.Texto()->toPlainText()), "<a>não fecha");
    EXPECT_TRUE(v.Texto()->isReadOnly());
    // The blank address is the one the window uses for "Limpar"; the text view has to drop the
    // previous document for it.
    v.Navigate(QUrl("about:blank"));
    EXPECT_TRUE(v.Texto()->toPlainText().isEmpty());
}
