/*
 * Builds the utility's main window and drives two kinds of run over one fiscal component: a single
 * document from the XML pane and a batch of files from a folder or a drop. Both start with the
 * same checks of the screen, then hand the road to another thread through a TEtapasProtocolo whose
 * set-up steps are sent back to the window's thread, since they read widgets and the host
 * database. Log lines, progress and results return as signals or queued calls, so widgets are
 * touched on the window's thread alone. The component serves one run at a time, which is why the
 * button states, the entry guards and the closing code all ask whether a run or a batch is in
 * flight. Choices are written to an INI file as they change; LembrarEscolhas must come before the
 * window is shown for FormShow to take back those of the "Configurar" tab.
 */
#include "app/TfrmUtilitario.h"

#include "app/RoteiroProtocolo.h"
#include "app/ExecucaoProtocolo.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QProgressBar>
#include <QTableWidget>
#include <QThread>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QDesktopServices>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStringDecoder>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <QValidator>
#include <openssl/opensslv.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "app/IniFile.h"
#include "app/ProtocoladorFiscal.h"
#include "app/VisorXml.h"
#include "dfe/FiscalDFePrograma.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

const QColor kCreme(0xFF, 0xFB, 0xF0);  // the classic "cream" window colour

// The size is in pixels, not points, because most controls here are placed with pixel coordinates
// and a size that followed the screen's resolution would outgrow them. The style hint guides the
// fallback when the named family is not installed, so the memos still get a fixed-pitch font.
QFont Fonte(const QString& familia, int pixels, bool negrito = false) {
    QFont f(familia);
    f.setStyleHint(familia == QLatin1String("Courier New") ? QFont::Monospace : QFont::SansSerif);
    f.setPixelSize(pixels);
    f.setBold(negrito);
    return f;
}

// Only the Base role, the background of text fields and lists, is changed on a copy of the
// widget's palette; the text and selection colours stay those of the desktop.
void PintarCreme(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, kCreme);
    w->setPalette(p);
}

// `tab` must have no layout yet, as the memo gets one that fills it. The wrapping at the widget's
// width is visual only: no line break enters the document, so the text that TextoPane and
// LinhasLog read back is unaffected.
QPlainTextEdit* CriarMemo(QWidget* tab, bool somenteLeitura) {
    auto* memo = new QPlainTextEdit(tab);
    memo->setReadOnly(somenteLeitura);
    memo->setFont(Fonte(QStringLiteral("Courier New"), 13));
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    PintarCreme(memo);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(memo);
    return memo;
}

// The list is editable, so its text can differ from its current item; code that needs the choice
// goes through IndiceSelecionado instead of currentIndex().
QComboBox* CriarCombo(QWidget* tab, int x, int y, int w, int h) {
    auto* c = new QComboBox(tab);
    c->setGeometry(x, y, w, h);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);  // typed text selects an item or nothing
    c->setFont(Fonte(QStringLiteral("Segoe UI"), 13, true));
    c->setCursor(Qt::PointingHandCursor);
    PintarCreme(c);
    return c;
}

// The control must already have its geometry, because the label is placed 22 px above its top
// edge. AjustarConfigurar repeats the same offset when it moves a column, so the two must change
// together.
QLabel* CriarRotulo(QWidget* tab, const QString& texto, const QWidget* controle) {
    auto* l = new QLabel(texto, tab);
    l->setFont(Fonte(QStringLiteral("Segoe UI"), 13));
    l->adjustSize();
    l->move(controle->x(), controle->y() - 22);
    return l;
}

// The size set here is the designed one; PosicionarPainel1 sets the geometry again at each resize.
QPushButton* CriarBotao(QWidget* pai, const QString& texto, int x) {
    auto* b = new QPushButton(texto, pai);
    b->setGeometry(x, 21, 153, 49);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The designed width of Panel1's buttons, their left edges at the designed width of the window, and
// the room kept right of the last one.
constexpr int kMaximoRecentes = 8;

// The designed numbers fit together: the buttons start at 496, 655 and 814 (a step of 159, so 6 px
// between them), the last one ends at 814 + 153 = 967, and the 28 px margin gives 995, the
// window's initial width. PosicionarPainel1 relies on this sum.
constexpr int kLarguraBotao = 153, kXBotoes = 496, kPassoBotoes = 159, kMargemDireita = 28;

// The program's icon: the installed one of the desktop's theme, else the SVG (when Qt can read SVG
// here), else the same drawing painted here, so the window never shows a generic icon.
QIcon IconeJanela() {
    // A theme without this name gives a null icon, which is what sends the search on to the next
    // source.
    QIcon icone = QIcon::fromTheme(QStringLiteral("selonota"));
    if (!icone.isNull()) return icone;
    icone = QIcon(QStringLiteral(":/selonota/selonota.svg"));
    // An icon made from a path is not null even when nothing can render the file, so the test asks
    // for real pixels instead.
    if (!icone.pixmap(64, 64).isNull()) return icone;
    QPixmap p(128, 128);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // The sheet with its cut corner, four text lines and the round seal are drawn in the
    // coordinates of the 128 x 128 pixmap; the order matters, since the seal must cover the sheet
    // and the tick must cover the seal.
    QPainterPath folha;
    folha.moveTo(22, 8);
    folha.lineTo(78, 8);
    folha.lineTo(102, 32);
    folha.lineTo(102, 114);
    folha.quadTo(102, 120, 96, 120);
    folha.lineTo(22, 120);
    folha.quadTo(16, 120, 16, 114);
    folha.lineTo(16, 14);
    folha.quadTo(16, 8, 22, 8);
    QLinearGradient papel(0, 8, 0, 120);
    papel.setColorAt(0, QColor(0xFF, 0xFF, 0xFF));
    papel.setColorAt(1, QColor(0xE4, 0xE9, 0xEF));
    g.setPen(QPen(QColor(0x5B, 0x6B, 0x7C), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(papel);
    g.drawPath(folha);
    g.setPen(QPen(QColor(0x87, 0x96, 0xA6), 4, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(30, 24, 64, 24);
    g.drawLine(30, 40, 86, 40);
    g.drawLine(30, 52, 86, 52);
    g.drawLine(30, 64, 70, 64);
    QLinearGradient selo(56, 60, 116, 120);
    selo.setColorAt(0, QColor(0x2E, 0x9D, 0x57));
    selo.setColorAt(1, QColor(0x1B, 0x6B, 0x3A));
    g.setPen(QPen(QColor(0x14, 0x53, 0x2D), 2));
    g.setBrush(selo);
    g.drawEllipse(QPointF(86, 90), 31, 31);
    g.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    g.setBrush(Qt::NoBrush);
    g.drawPolyline(QPolygonF({QPointF(73, 90), QPointF(82, 100), QPointF(100, 79)}));
    // The painter has to let go of the pixmap before the icon copies it.
    g.end();
    return QIcon(p);
}

// Forces upper case while typing.
class TValidadorMaiusculas : public QValidator {
public:
    using QValidator::QValidator;
    // The text is changed in place and accepted whatever it holds, so this converts and refuses
    // nothing: digits pass too. The limit of two characters comes from the line edit's own maximum
    // length.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// The length is passed explicitly, so the conversion does not stop at a zero byte inside the
// string.
QString U8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Widens an editable choice list until its widest item fits its text field, whatever font the
// platform substitutes for the designed one; never narrower than designed.
void AjustarLargura(QComboBox* c, int larguraProjetada) {
    // The field's width depends on the style's frame and arrow, so the style itself is asked, one
    // pixel wider at a time, until the widest item plus 6 px fits. The search starts from the
    // designed width, not the current one, so calling it again does not add up. It gives up 400 px
    // above the design: a list designed for 105 px ends at 505 at the widest.
    const QFontMetrics fm(c->font());
    int texto = 0;
    for (int i = 0; i < c->count(); ++i) texto = std::max(texto, fm.horizontalAdvance(c->itemText(i)));
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    int largura = larguraProjetada;
    for (; largura < larguraProjetada + 400; ++largura) {
        opt.rect = QRect(0, 0, largura, c->height());
        const QRect campo = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        if (campo.width() >= texto + 6) break;  // the line edit keeps 2 px each side
    }
    c->resize(largura, c->height());
}

// Qt's Portuguese translation lacks the type shown for folders in its file dialog.
class TIconesEmPortugues : public QFileIconProvider {
public:
    // A root folder keeps Qt's own description; ordinary folders alone get the Portuguese word.
    QString type(const QFileInfo& info) const override {
        return info.isDir() && !info.isRoot() ? QStringLiteral("Pasta") : QFileIconProvider::type(info);
    }
};

// Shared by the dialogs of every window and kept to the end of the process, past any dialog.
QFileIconProvider* IconesEmPortugues() {
    // A file dialog does not take ownership of its icon provider, so this one object must outlive
    // them all and is not deleted.
    static auto* icones = new TIconesEmPortugues;
    return icones;
}

// A certificate file is a few kilobytes; anything far larger is not one.
constexpr qint64 kTamanhoMaximoPfx = 1 << 20;

// A set-up step called from the batch's thread runs on the window's thread, the caller waiting:
// it reads the screen, and the host database's connection belongs to the window's thread. While
// the window closes it is not run and the batch stops there.
// `lote`: the batch's run, which says so when it stops; the single document's stops as cancelled.
std::function<void()> NaJanela(QObject* janela, std::function<void()> passo, const std::atomic<bool>& encerrando,
                               bool lote = true) {
    // An empty step stays empty instead of becoming a wrapper around nothing: for ConectarBanco,
    // emptiness is what tells the road that there is no database to connect to.
    if (!passo) return {};
    // The returned function keeps the window's pointer and a reference to its closing flag, so
    // both must outlive each run that holds it. The destructor ends the run and the batch first
    // for that reason.
    return [janela, passo = std::move(passo), &encerrando, lote] {
        // A blocking queued call made from the thread that should serve it would wait for itself
        // forever, so on the window's thread the step is called directly.
        if (QThread::currentThread() == janela->thread()) return passo();
        std::exception_ptr erro;
        // Qt's wait already orders the two threads; this pair says so where ThreadSanitizer can see it
        // (Qt is not built with it, and waits on a futex of its own).
        std::atomic<bool> passagem{false};
        passagem.store(true, std::memory_order_release);
        // The inner function captures by reference, which works because the calling thread stays
        // blocked here, with these locals alive, until the window has run it. It also means that
        // the window's event loop must keep turning during a run; EncerrarLote keeps one going
        // while it waits.
        QMetaObject::invokeMethod(
            janela,
            [&] {
                (void)passagem.load(std::memory_order_acquire);
                try {
                    // The flag is read when the window gets to the step, not when the step was
                    // queued, so a closing that began in between still stops it and no PIN dialog
                    // opens on a closing window.
                    if (encerrando && lote) throw EFiscalException("Lote cancelado: a janela foi fechada");
                    if (encerrando) throw EOperacaoCancelada();
                    passo();
                } catch (...) {
                    // An exception must not travel through Qt's event loop. It is kept here and
                    // raised again on the calling thread, where the road treats it like any
                    // failure of the step, with its type and message intact.
                    erro = std::current_exception();
                }
                passagem.store(false, std::memory_order_release);
            },
            Qt::BlockingQueuedConnection);
        (void)passagem.load(std::memory_order_acquire);
        if (erro) std::rethrow_exception(erro);
    };
}

// Counts of 1, 0 and 2 give "1 autorizada, 0 outros status, 2 falhas": zero takes the plural. The
// part about ignored files is added only when the fourth count is not zero.
QString TextoResumo(std::size_t protocolados, std::size_t outros, std::size_t falhas, std::size_t ignorados = 0) {
    QString texto = QStringLiteral("%1 %2, %3 %4, %5 %6")
                        .arg(protocolados)
                        .arg(protocolados == 1 ? QStringLiteral("autorizada") : QStringLiteral("autorizadas"))
                        .arg(outros)
                        .arg(outros == 1 ? QStringLiteral("outro status") : QStringLiteral("outros status"))
                        .arg(falhas)
                        .arg(falhas == 1 ? QStringLiteral("falha") : QStringLiteral("falhas"));
    // Files that are no NF-e (events, answers, empty files) only when there are some.
    if (ignorados)
        texto += QStringLiteral(", %1 %2 (não são NF-e)")
                     .arg(ignorados)
                     .arg(ignorados == 1 ? QStringLiteral("ignorado") : QStringLiteral("ignorados"));
    return texto;
}

// The order is the table's: AdicionarLinhaLote fills an array of texts in this sequence, and the
// header labels and column widths in CriarAbaLote follow it as well. clTotal is the number of
// columns, so a new column goes before it.
enum TColunaLote { clArquivo, clChave, clStatus, clMensagem, clProtocolo, clProcessado, clTotal };

// Runs `dlg` and returns the first path chosen; empty when it was cancelled.
QString PrimeiroEscolhido(QFileDialog& dlg) {
    // Callers read an empty path as "do nothing", so a cancelled dialog and one that returned no
    // file look the same to them.
    if (dlg.exec() != QDialog::Accepted) return {};
    const QStringList escolhidos = dlg.selectedFiles();
    return escolhidos.isEmpty() ? QString() : escolhidos.first();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), FGrupo(new QButtonGroup(this)) {
    FGrupo->setExclusive(true);
    // Moving from one button to another toggles two of them; the one being unchecked is filtered
    // out, so a change gives a single ItemIndexChanged with the new index. Clearing the group
    // therefore emits nothing.
    connect(FGrupo, &QButtonGroup::idToggled, this, [this](int id, bool marcado) {
        if (marcado) emit ItemIndexChanged(id);
    });
    auto* grade = new QGridLayout(this);
    grade->setContentsMargins(8, 4, 8, 4);
    grade->setVerticalSpacing(0);
    // Rounded up, so the last column takes the shorter rest, and filled column by column. Five
    // items in two columns give (5 + 2 - 1) / 2 = 3 rows: items 0 to 2 go to the first column,
    // items 3 and 4 to the second. `columns` must not be zero.
    const int porColuna = static_cast<int>((items.size() + columns - 1) / columns);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        FGrupo->addButton(b, i);
        FBotoes.append(b);
        grade->addWidget(b, i % porColuna, i / porColuna);
    }
}

// Gives -1 while no button is checked, which the screen's checks treat as "not chosen yet".
int TRadioGroup::ItemIndex() const { return FGrupo->checkedId(); }

// An index outside the list, such as -1, clears the choice. A valid one that was not checked yet
// emits ItemIndexChanged just as a click would, so the connected handlers run for restored choices
// too.
void TRadioGroup::SetItemIndex(int index) {
    if (index >= 0 && index < FBotoes.size()) {
        FBotoes[index]->setChecked(true);
        return;
    }
    // An exclusive group cannot be emptied by unchecking; lift exclusivity for a moment.
    FGrupo->setExclusive(false);
    for (auto* b : FBotoes) b->setChecked(false);
    FGrupo->setExclusive(true);
}

QStringList TRadioGroup::Items() const {
    QStringList r;
    for (auto* b : FBotoes) r << b->text();
    return r;
}

// ---------------------------------------------------------------------------------------------

QStringList ItensSSLLib() {
    // The position of each name is what counts: Configurar passes the chosen index on as an
    // enumeration ordinal, FormShow picks index 4 as the default and DicasSSLLib explains the
    // items by position. Inserting or reordering a name means changing all of them.
    return {QStringLiteral("libNone"),     QStringLiteral("libOpenSSL"),
            QStringLiteral("libCapicom"),  QStringLiteral("libCapicomMirtalSoap"),
            QStringLiteral("libWinCrypt"), QStringLiteral("libCustom")};
}

// The first candidate that is an existing file wins, so the order of the list is the preference.
// With none, the empty result leaves the field to its placeholder text.
QString ModuloPkcs11Padrao(const std::vector<std::string>& candidatos) {
    for (const std::string& c : candidatos) {
        const QString caminho = QString::fromStdString(c);
        if (QFileInfo(caminho).isFile()) return caminho;
    }
    return {};
}

// Typing in an editable list changes its text but can leave the old current index in place, so the
// index is believed only while its item still equals the text. Otherwise the text is searched for
// without regard to case: "VE310" typed over "ve400" gives 2, and a text that names no item gives
// -1.
int IndiceSelecionado(const QComboBox* combo) {
    const QString texto = combo->currentText();
    const int atual = combo->currentIndex();
    if (atual >= 0 && combo->itemText(atual) == texto) return atual;
    return combo->findText(texto, Qt::MatchFixedString);
}

// ---------------------------------------------------------------------------------------------

TfrmUtilitario::TfrmUtilitario(std::unique_ptr<IProtocolador> fiscal, QWidget* parent)
    : QWidget(parent), FFiscalNFe(std::move(fiscal)) {
    setObjectName(QStringLiteral("frmUtilitario"));
    setWindowTitle(QStringLiteral("Utilitário para Protocolar XML"));
    setFont(Fonte(QStringLiteral("Segoe UI"), 12));
    setWindowIcon(IconeJanela());
    setAcceptDrops(true);
    resize(995, 620);
    // Created before any panel, because ProtocoloEmAndamento asks it and the button updates during
    // the construction depend on that.
    FExecucao = new TExecucaoProtocolo(this);

    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    raiz->setSpacing(0);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setFixedHeight(89);
    raiz->addWidget(Panel1);

    // The index of these items is what is passed to the host connection and what is remembered as
    // "sistema", so reordering them would change the meaning of choices already stored.
    rgTipoSistema = new TRadioGroup(QStringLiteral("Sistema (para leitura do Certificado Digital)"),
                                    {QStringLiteral("TARVELO"), QStringLiteral("MIRDANA"), QStringLiteral("QUESSEL"),
                                     QStringLiteral("Arquivo A1 (.pfx)"), QStringLiteral("Token A3")},
                                    2, Panel1);
    // Three rows: the host systems in the first column, the file and the token in the second.
    rgTipoSistema->setGeometry(16, 2, 289, 85);
    rgTipoSistema->layout()->setContentsMargins(8, 0, 8, 0);
    rgTipoSistema->setCursor(Qt::PointingHandCursor);
    // Index 0 is NF-e: Configurar and EtapasDaTela both test for zero to decide the model.
    rgTipoDocumento =
        new TRadioGroup(QStringLiteral("Documento"), {QStringLiteral("NF-e"), QStringLiteral("NFC-e")}, 2, Panel1);
    rgTipoDocumento->setGeometry(319, 11, 162, 66);
    rgTipoDocumento->setCursor(Qt::PointingHandCursor);
    btnCarregarXML = CriarBotao(Panel1, QStringLiteral("&Carregar XML"), 496);
    btnProtocolocarXML = CriarBotao(Panel1, QStringLiteral("&Protocolar XML"), 655);
    btnLimpar = CriarBotao(Panel1, QStringLiteral("&Limpar"), 814);
    btnCarregarXML->setToolTip(QStringLiteral("Abre o XML assinado da NF-e ou NFC-e (Ctrl+O)"));
    btnProtocolocarXML->setToolTip(
        QStringLiteral("Consulta o protocolo na SEFAZ e arquiva o XML processado (nfeProc)"));
    btnLimpar->setToolTip(QStringLiteral("Limpa o log e os XML da tela"));
    PosicionarPainel1();

    // The order of these calls is the order on the screen, top to bottom: the two certificate
    // panels, the tabs, which take all spare height, and the run's row. pnlExecucao also has to
    // exist before AjustarBotoesExecucao does its work.
    CriarPainelCertificado(raiz);
    CriarPainelTokenA3(raiz);
    auto* margem = new QVBoxLayout;
    margem->setContentsMargins(3, 3, 3, 3);
    raiz->addLayout(margem, 1);
    CriarPainelExecucao(raiz);
    pgcControles = new QTabWidget(this);
    pgcControles->tabBar()->setCursor(Qt::PointingHandCursor);
    margem->addWidget(pgcControles);
    btnAbrirPasta = new QPushButton(QStringLiteral("Abrir pasta"), pgcControles);
    btnAbrirPasta->setObjectName(QStringLiteral("btnAbrirPasta"));
    btnAbrirPasta->setCursor(Qt::PointingHandCursor);
    btnAbrirPasta->setEnabled(false);
    pgcControles->setCornerWidget(btnAbrirPasta, Qt::TopRightCorner);
    btnAbrirPasta->setToolTip(QStringLiteral("Abre a pasta onde o nfeProc foi arquivado"));
    connect(btnAbrirPasta, &QPushButton::clicked, this, [this] { actAbrirPastaArquivoClick(); });

    TabSheet1 = new QWidget;
    mmLog = CriarMemo(TabSheet1, true);
    pgcControles->addTab(TabSheet1, QStringLiteral("L&OG"));

    tsXmlProtocolado = new QWidget;
    mmXMLAssinado = CriarMemo(tsXmlProtocolado, false);
    pgcControles->addTab(tsXmlProtocolado, QStringLiteral("&XML para Consultar"));

    TabSheet3 = new QWidget;
    wbXmlProtocolado = new TVisorXml(TabSheet3);
    auto* layoutWb = new QVBoxLayout(TabSheet3);
    layoutWb->setContentsMargins(0, 0, 0, 0);
    layoutWb->addWidget(wbXmlProtocolado);
    pgcControles->addTab(TabSheet3, QStringLiteral("XML Após Co&nsulta"));

    // The "Configurar" tab has to be built before the "Lote" tab: the latter ends by setting the
    // state of the batch's buttons, and that includes btnStatusSefaz, which is created in the
    // former.
    CriarAbaConfigurar();
    CriarAbaLote();
    pgcControles->setCurrentIndex(0);

    CriarDialogos();
    CriarMenus();
    raiz->setMenuBar(mnuPrincipal);
    // The first complete update of the buttons. Earlier calls, made while the batch tab was being
    // built, return early because the menu's actions did not exist yet.
    AjustarBotoesExecucao();

    // Connected after the controls have their initial values, so building the window does not set
    // off these handlers.
    LigarSinais();
}

// What the controls and the run controller do when they change: remembered choices, the run's lines and
// steps, the buttons.
void TfrmUtilitario::LigarSinais() {
    // Showing the right certificate panel belongs to the signal, so a restored choice and a click
    // both bring it up.
    connect(rgTipoSistema, &TRadioGroup::ItemIndexChanged, this, [this](int i) {
        MostrarPaineisCertificado();
        GuardarEscolha(QStringLiteral("sistema"), i);
    });
    connect(rgTipoDocumento, &TRadioGroup::ItemIndexChanged, this,
            [this](int i) { GuardarEscolha(QStringLiteral("documento"), i); });
    connect(btnProcurarPfx, &QPushButton::clicked, this, [this] { btnProcurarPfxClick(); });
    // editingFinished comes on Enter or when the field loses the focus, not at each key, so the
    // file is not rewritten while typing. It does not come when the program sets the text, which
    // is why the "Procurar..." handlers store their choice themselves.
    connect(edtArquivoPfx, &QLineEdit::editingFinished, this,
            [this] { GuardarEscolha(QStringLiteral("certificado"), edtArquivoPfx->text()); });
    connect(btnProcurarModuloPkcs11, &QPushButton::clicked, this, [this] { btnProcurarModuloPkcs11Click(); });
    connect(edtModuloPkcs11, &QLineEdit::editingFinished, this,
            [this] { GuardarEscolha(QStringLiteral("moduloPkcs11"), edtModuloPkcs11->text()); });
    connect(edtTokenPkcs11, &QLineEdit::editingFinished, this,
            [this] { GuardarEscolha(QStringLiteral("tokenPkcs11"), edtTokenPkcs11->text()); });

    connect(FExecucao, &TExecucaoProtocolo::Linha, this, [this](const QString& l) { AdicionarLinha(l); });
    // Once a cancellation was asked, the label keeps its "Cancelando" text; a step name arriving
    // late would make it look as if the request had been lost.
    connect(FExecucao, &TExecucaoProtocolo::EtapaAtual, this, [this](const QString& etapa) {
        if (!FExecucao->Cancelando()) lblEtapa->setText(etapa + QStringLiteral(" ..."));
    });
    connect(FExecucao, &TExecucaoProtocolo::Concluida, this,
            [this](const QString& erro, bool cancelada) { ProtocoloConcluido(erro, cancelada); });
    for (QComboBox* c : {cmbAmbiente, cmbSSLLib, cmbSSLType, cmbTipoEmissao, cmbVersaoDFe})
        connect(c, &QComboBox::currentTextChanged, this, [this] { ExplicarConfigurar(); });
    connect(edtSiglaUF, &QLineEdit::textChanged, this, [this] { ExplicarConfigurar(); });
    // These keys must be the ones that LembrarEscolhas reads and RestaurarConfigurar looks up; a
    // key spelled differently here would be written and not restored.
    const std::pair<QComboBox*, const char*> lembradas[] = {{cmbAmbiente, "ambiente"},
                                                            {cmbSSLLib, "sslLib"},
                                                            {cmbSSLType, "sslType"},
                                                            {cmbTipoEmissao, "tipoEmissao"},
                                                            {cmbVersaoDFe, "versaoDFe"}};
    for (const auto& lembrada : lembradas) {
        QComboBox* c = lembrada.first;
        const char* chave = lembrada.second;
        // activated comes only from the user's own choice, unlike the index and text signals.
        // Clearing and refilling the lists in FormShow therefore cannot overwrite the stored
        // choices with the defaults. Both captured pointers stay valid: the list belongs to the
        // window and the key is a string literal.
        connect(c, &QComboBox::activated, this,
                [this, c, chave] { GuardarEscolha(QLatin1String(chave), c->currentText()); });
    }
    connect(edtSiglaUF, &QLineEdit::editingFinished, this,
            [this] { GuardarEscolha(QStringLiteral("siglaUF"), edtSiglaUF->text()); });

    connect(btnCarregarXML, &QPushButton::clicked, this, [this] { btnCarregarXMLClick(); });
    connect(btnProtocolocarXML, &QPushButton::clicked, this, [this] { btnProtocolocarXMLClick(); });
    connect(btnLimpar, &QPushButton::clicked, this, [this] { btnLimparClick(); });
}

TfrmUtilitario::~TfrmUtilitario() {
    // The flag goes up before the waiting starts, so a set-up step still queued for this thread is
    // refused instead of opening a dialog. Both threads must have ended before the members go,
    // because they use the component, the flags and the window itself.
    FEncerrando = true;
    FExecucao->Encerrar();
    EncerrarLote();
}

// Built hidden; MostrarPaineisCertificado shows it when the chosen system reads a certificate
// file. The path is remembered between runs, while the password has no stored key and is read from
// the field in Configurar.
void TfrmUtilitario::CriarPainelCertificado(QVBoxLayout* raiz) {
    pnlCertificado = new QFrame(this);
    pnlCertificado->setObjectName(QStringLiteral("pnlCertificado"));
    pnlCertificado->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* linhaPfx = new QHBoxLayout(pnlCertificado);
    linhaPfx->setContentsMargins(16, 6, 28, 6);
    auto* lblArquivoPfx = new QLabel(QStringLiteral("Certificado A1 (.pfx):"), pnlCertificado);
    edtArquivoPfx = new QLineEdit(pnlCertificado);
    edtArquivoPfx->setObjectName(QStringLiteral("edtArquivoPfx"));
    edtArquivoPfx->setPlaceholderText(QStringLiteral("arquivo .pfx ou .p12 do certificado"));
    PintarCreme(edtArquivoPfx);
    lblArquivoPfx->setBuddy(edtArquivoPfx);
    btnProcurarPfx = new QPushButton(QStringLiteral("Procurar..."), pnlCertificado);
    btnProcurarPfx->setCursor(Qt::PointingHandCursor);
    auto* lblSenhaPfx = new QLabel(QStringLiteral("Senha:"), pnlCertificado);
    edtSenhaPfx = new QLineEdit(pnlCertificado);
    edtSenhaPfx->setObjectName(QStringLiteral("edtSenhaPfx"));
    edtSenhaPfx->setEchoMode(QLineEdit::Password);
    // Tells on-screen keyboards and input methods not to predict or learn what is typed here; the
    // echo mode alone only hides it on the screen.
    edtSenhaPfx->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    edtSenhaPfx->setFixedWidth(180);
    PintarCreme(edtSenhaPfx);
    lblSenhaPfx->setBuddy(edtSenhaPfx);
    linhaPfx->addWidget(lblArquivoPfx);
    linhaPfx->addWidget(edtArquivoPfx, 1);
    linhaPfx->addWidget(btnProcurarPfx);
    linhaPfx->addSpacing(16);
    linhaPfx->addWidget(lblSenhaPfx);
    linhaPfx->addWidget(edtSenhaPfx);
    pnlCertificado->setVisible(false);
    raiz->addWidget(pnlCertificado);
}

void TfrmUtilitario::CriarPainelTokenA3(QVBoxLayout* raiz) {
    pnlTokenA3 = new QFrame(this);
    pnlTokenA3->setObjectName(QStringLiteral("pnlTokenA3"));
    pnlTokenA3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* linhaA3 = new QHBoxLayout(pnlTokenA3);
    linhaA3->setContentsMargins(16, 6, 28, 6);
    auto* lblModuloPkcs11 = new QLabel(QStringLiteral("Módulo PKCS#11 do token A3:"), pnlTokenA3);
    // The field starts with the first known module present on this machine. A remembered path
    // replaces it in LembrarEscolhas, an empty remembered one does not.
    edtModuloPkcs11 = new QLineEdit(ModuloPkcs11Padrao(ModulosPkcs11Conhecidos()), pnlTokenA3);
    edtModuloPkcs11->setObjectName(QStringLiteral("edtModuloPkcs11"));
    edtModuloPkcs11->setPlaceholderText(QStringLiteral("biblioteca .so do fabricante do token ou do OpenSC"));
    PintarCreme(edtModuloPkcs11);
    lblModuloPkcs11->setBuddy(edtModuloPkcs11);
    btnProcurarModuloPkcs11 = new QPushButton(QStringLiteral("Procurar..."), pnlTokenA3);
    btnProcurarModuloPkcs11->setObjectName(QStringLiteral("btnProcurarModuloPkcs11"));
    btnProcurarModuloPkcs11->setCursor(Qt::PointingHandCursor);
    auto* lblTokenPkcs11 = new QLabel(QStringLiteral("Token:"), pnlTokenA3);
    edtTokenPkcs11 = new QLineEdit(pnlTokenA3);
    edtTokenPkcs11->setObjectName(QStringLiteral("edtTokenPkcs11"));
    edtTokenPkcs11->setPlaceholderText(QStringLiteral("o primeiro encontrado"));
    edtTokenPkcs11->setMaxLength(64);
    edtTokenPkcs11->setFixedWidth(180);
    PintarCreme(edtTokenPkcs11);
    lblTokenPkcs11->setBuddy(edtTokenPkcs11);
    linhaA3->addWidget(lblModuloPkcs11);
    linhaA3->addWidget(edtModuloPkcs11, 1);
    linhaA3->addWidget(btnProcurarModuloPkcs11);
    linhaA3->addSpacing(16);
    linhaA3->addWidget(lblTokenPkcs11);
    linhaA3->addWidget(edtTokenPkcs11);
    pnlTokenA3->setVisible(false);
    raiz->addWidget(pnlTokenA3);
}

void TfrmUtilitario::CriarAbaConfigurar() {
    TabSheet4 = new QWidget;
    pgcControles->addTab(TabSheet4, QStringLiteral("Con&figurar"));
    cmbAmbiente = CriarCombo(TabSheet4, 24, 47, 145, 25);
    // Production must stay the first item: Configurar derives the environment from index 0, and
    // DicasAmbiente explains the items by position.
    cmbAmbiente->addItems({QStringLiteral("PRODUÇÃO"), QStringLiteral("HOMOLOGAÇÃO")});
    cmbAmbiente->setCurrentIndex(0);
    // This list, cmbSSLType and cmbVersaoDFe stay empty until FormShow fills them. LembrarEscolhas
    // uses the emptiness of cmbVersaoDFe to know that the window has not been shown yet.
    cmbSSLLib = CriarCombo(TabSheet4, 216, 47, 105, 25);
    cmbSSLType = CriarCombo(TabSheet4, 368, 47, 105, 25);
    cmbTipoEmissao = CriarCombo(TabSheet4, 24, 136, 145, 25);
    cmbTipoEmissao->addItems({QStringLiteral("NORMAL"), QStringLiteral("OFFLINE")});
    cmbTipoEmissao->setCurrentIndex(0);
    cmbVersaoDFe = CriarCombo(TabSheet4, 216, 136, 105, 25);
    edtSiglaUF = new QLineEdit(QStringLiteral("SP"), TabSheet4);
    edtSiglaUF->setGeometry(368, 136, 105, 25);
    edtSiglaUF->setMaxLength(2);
    // The line edit does not take ownership of its validator, so it is made a child of the field
    // to be deleted with it.
    edtSiglaUF->setValidator(new TValidadorMaiusculas(edtSiglaUF));
    edtSiglaUF->setFont(Fonte(QStringLiteral("Segoe UI"), 12, true));
    PintarCreme(edtSiglaUF);
    lblAmbiente = CriarRotulo(TabSheet4, QStringLiteral("Ambiente"), cmbAmbiente);
    lblSSLLib = CriarRotulo(TabSheet4, QStringLiteral("SSLLib"), cmbSSLLib);
    lblSSLType = CriarRotulo(TabSheet4, QStringLiteral("SSLType"), cmbSSLType);
    lblTipoEmissao = CriarRotulo(TabSheet4, QStringLiteral("Tipo Emissão"), cmbTipoEmissao);
    lblVersaoDFe = CriarRotulo(TabSheet4, QStringLiteral("Versão DFe"), cmbVersaoDFe);
    lblSiglaUF = CriarRotulo(TabSheet4, QStringLiteral("Sigla UF Emissor"), edtSiglaUF);
    cmbAmbiente->setToolTip(
        QStringLiteral("Em qual ambiente da SEFAZ consultar: produção (notas com valor fiscal) "
                       "ou homologação (testes, sem valor fiscal)"));
    cmbTipoEmissao->setToolTip(QStringLiteral("Como a nota foi emitida: normal (on-line) ou em contingência off-line"));
    cmbSSLLib->setToolTip(
        QStringLiteral("Conjunto de bibliotecas de criptografia, conexão e assinatura usado pelo "
                       "componente fiscal"));
    cmbSSLType->setToolTip(QStringLiteral("Versão do protocolo seguro (TLS) usada na conexão com a SEFAZ"));
    cmbVersaoDFe->setToolTip(QStringLiteral("Versão do leiaute da NF-e (ve400: versão 4.00, a atual)"));
    edtSiglaUF->setToolTip(QStringLiteral("Sigla do estado (UF) do emitente da nota, por exemplo SP"));
    // Makes a number field with its label above it, all in the row at y = 225. The value is set
    // before anything is connected, so the defaults are not stored as if the user had chosen them.
    // The range is also the test that RestaurarConfigurar applies to a remembered number.
    const auto criarNumero = [&](const char* nome, int x, int minimo, int maximo, int padrao, const QString& rotulo,
                                 const QString& dica) {
        auto* n = new QSpinBox(TabSheet4);
        n->setObjectName(QLatin1String(nome));
        n->setRange(minimo, maximo);
        n->setValue(padrao);
        n->setGeometry(x, 225, 105, 25);
        n->setFont(Fonte(QStringLiteral("Segoe UI"), 12, true));
        n->setToolTip(dica);
        PintarCreme(n);
        auto* l = CriarRotulo(TabSheet4, rotulo, n);
        l->setBuddy(n);
        return n;
    };
    spnTempoLimite = criarNumero("spnTempoLimite", 24, 1, 300, 5, QStringLiteral("Tempo limite (s)"),
                                 QStringLiteral("Quanto tempo esperar pela resposta da SEFAZ em cada tentativa; "
                                                "aumente quando a SEFAZ estiver lenta"));
    spnTentativas = criarNumero("spnTentativas", 216, 1, 10, 3, QStringLiteral("Tentativas"),
                                QStringLiteral("Quantas vezes consultar quando a conexão com a SEFAZ falha "
                                               "(sem resposta, conexão caída, tempo esgotado)"));
    // The time limit is kept in seconds on the screen and in the file; Configurar turns it into
    // milliseconds.
    connect(spnTempoLimite, &QSpinBox::valueChanged, this, [this](int v) {
        GuardarEscolha(QStringLiteral("tempoLimite"), v);
        ExplicarConfigurar();
    });
    connect(spnTentativas, &QSpinBox::valueChanged, this, [this](int v) {
        GuardarEscolha(QStringLiteral("tentativas"), v);
        ExplicarConfigurar();
    });
    lblAjudaConfigurar = new QLabel(TabSheet4);
    lblAjudaConfigurar->setObjectName(QStringLiteral("lblAjudaConfigurar"));
    lblAjudaConfigurar->setWordWrap(true);
    lblAjudaConfigurar->setTextFormat(Qt::PlainText);
    lblAjudaConfigurar->setGeometry(24, 270, 660, 150);
    lblAjudaConfigurar->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its controls are placed by hand: the tab (and so the window) is never smaller than they need.
    TabSheet4->setMinimumSize(700, 400);
    // Off by default: a denial files nothing unless the user asks to keep it with its protocol.
    chkAnexarDenegada = new QCheckBox(QStringLiteral("Arquivar NF-e denegada com o protocolo da denegação"), TabSheet4);
    chkAnexarDenegada->setObjectName(QStringLiteral("chkAnexarDenegada"));
    chkAnexarDenegada->setGeometry(368, 225, 449, 25);
    // This choice is not stored with the others, so a new window starts with it off.
    chkAnexarDenegada->setChecked(false);
    btnStatusSefaz = new QPushButton(QStringLiteral("Status da SEFAZ"), TabSheet4);
    btnStatusSefaz->setObjectName(QStringLiteral("btnStatusSefaz"));
    btnStatusSefaz->setGeometry(520, 136, 150, 25);
    btnStatusSefaz->setCursor(Qt::PointingHandCursor);
    connect(btnStatusSefaz, &QPushButton::clicked, this, [this] { StatusDaSefaz(); });
}

void TfrmUtilitario::CriarDialogos() {
    // This dialog and the certificate's live as long as the window, so each keeps the folder it
    // was last in. The dialogs for the module, the batch's folder and the report are built at each
    // use and take their starting folder from the screen.
    OpenDialog = new QFileDialog(this, QStringLiteral("Selecionar arquivo XML de NF-e/NFC-e"));
    OpenDialog->setFileMode(QFileDialog::ExistingFile);
    OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog->setNameFilters({QStringLiteral("Arquivos XML (*.xml)"), QStringLiteral("*.* (*.*)")});
    // Qt's own dialog, so it speaks the program's language whatever the desktop.
    OpenDialog->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog->resize(820, 500);  // room for the Portuguese column titles and long NF-e file names
    OpenDialog->setIconProvider(IconesEmPortugues());

    dlgCertificado = new QFileDialog(this, QStringLiteral("Selecionar certificado digital A1"));
    dlgCertificado->setFileMode(QFileDialog::ExistingFile);
    dlgCertificado->setAcceptMode(QFileDialog::AcceptOpen);
    dlgCertificado->setNameFilters({QStringLiteral("Certificado A1 (*.pfx *.p12)"), QStringLiteral("*.* (*.*)")});
    dlgCertificado->setOption(QFileDialog::DontUseNativeDialog);
    dlgCertificado->resize(820, 500);
    dlgCertificado->setIconProvider(IconesEmPortugues());
}

void TfrmUtilitario::CriarAbaLote() {
    tsLote = new QWidget;
    tsLote->setObjectName(QStringLiteral("tsLote"));
    pgcControles->addTab(tsLote, QStringLiteral("Lo&te"));
    auto* coluna = new QVBoxLayout(tsLote);

    auto* linha = new QHBoxLayout;
    auto* lblPasta = new QLabel(QStringLiteral("Pasta dos XML:"), tsLote);
    edtPastaLote = new QLineEdit(tsLote);
    edtPastaLote->setObjectName(QStringLiteral("edtPastaLote"));
    PintarCreme(edtPastaLote);
    lblPasta->setBuddy(edtPastaLote);
    btnPastaLote = new QPushButton(QStringLiteral("Procurar..."), tsLote);
    btnPastaLote->setObjectName(QStringLiteral("btnPastaLote"));
    chkRecursivoLote = new QCheckBox(QStringLiteral("Incluir subpastas"), tsLote);
    chkRecursivoLote->setObjectName(QStringLiteral("chkRecursivoLote"));
    btnProtocolarLote = new QPushButton(QStringLiteral("Protocolar pasta"), tsLote);
    btnProtocolarLote->setObjectName(QStringLiteral("btnProtocolarLote"));
    btnCancelarLote = new QPushButton(QStringLiteral("Cancelar"), tsLote);
    btnCancelarLote->setObjectName(QStringLiteral("btnCancelarLote"));
    // The casts give the list one element type; without them the compiler cannot deduce a common
    // one from different widget classes.
    for (QWidget* w : {static_cast<QWidget*>(btnPastaLote), static_cast<QWidget*>(chkRecursivoLote),
                       static_cast<QWidget*>(btnProtocolarLote), static_cast<QWidget*>(btnCancelarLote)})
        w->setCursor(Qt::PointingHandCursor);
    linha->addWidget(lblPasta);
    linha->addWidget(edtPastaLote, 1);
    linha->addWidget(btnPastaLote);
    linha->addWidget(chkRecursivoLote);
    linha->addSpacing(16);
    linha->addWidget(btnProtocolarLote);
    linha->addWidget(btnCancelarLote);
    coluna->addLayout(linha);

    pbLote = new QProgressBar(tsLote);
    pbLote->setObjectName(QStringLiteral("pbLote"));
    // A range of 0 to 0 would make the bar run as a busy indicator, so an idle tab shows 0 of 1.
    pbLote->setRange(0, 1);
    pbLote->setValue(0);
    pbLote->setFormat(QStringLiteral("%v/%m"));
    coluna->addWidget(pbLote);
    lblArquivoLote = new QLabel(tsLote);
    lblArquivoLote->setObjectName(QStringLiteral("lblArquivoLote"));
    coluna->addWidget(lblArquivoLote);

    tblLote = new QTableWidget(0, clTotal, tsLote);
    tblLote->setObjectName(QStringLiteral("tblLote"));
    tblLote->setHorizontalHeaderLabels({QStringLiteral("Arquivo"), QStringLiteral("Chave"), QStringLiteral("Status"),
                                        QStringLiteral("Mensagem"), QStringLiteral("Protocolo"),
                                        QStringLiteral("Arquivo processado")});
    tblLote->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tblLote->setSelectionBehavior(QAbstractItemView::SelectRows);
    tblLote->setSelectionMode(QAbstractItemView::SingleSelection);
    tblLote->setWordWrap(false);
    tblLote->verticalHeader()->setVisible(false);
    tblLote->horizontalHeader()->setStretchLastSection(true);
    // The key's 44 digits whole, whatever font the platform substitutes.
    const int chave = tblLote->fontMetrics().horizontalAdvance(QString(44, u'9')) + 16;
    // Five widths for the columns before clProcessado, in the order of TColunaLote; the last
    // column takes the remaining room because its section is stretched.
    const int larguras[] = {130, chave, 55, 220, 125};
    for (int c = 0; c < clProcessado; ++c) tblLote->setColumnWidth(c, larguras[c]);
    tblLote->setToolTip(QStringLiteral("Clique duas vezes para abrir o XML"));
    PintarCreme(tblLote);
    coluna->addWidget(tblLote, 1);

    auto* rodape = new QHBoxLayout;
    lblResumoLote = new QLabel(tsLote);
    lblResumoLote->setObjectName(QStringLiteral("lblResumoLote"));
    btnSalvarCsvLote = new QPushButton(QStringLiteral("Salvar CSV..."), tsLote);
    btnSalvarCsvLote->setObjectName(QStringLiteral("btnSalvarCsvLote"));
    btnSalvarCsvLote->setCursor(Qt::PointingHandCursor);
    rodape->addWidget(lblResumoLote, 1);
    rodape->addWidget(btnSalvarCsvLote);
    coluna->addLayout(rodape);

    connect(btnPastaLote, &QPushButton::clicked, this, [this] { btnPastaLoteClick(); });
    connect(btnProtocolarLote, &QPushButton::clicked, this, [this] { btnProtocolarLoteClick(); });
    connect(btnCancelarLote, &QPushButton::clicked, this, [this] { btnCancelarLoteClick(); });
    connect(btnSalvarCsvLote, &QPushButton::clicked, this, [this] { btnSalvarCsvLoteClick(); });
    // The row number is used as an index into FResultadosLote, so the table must not be sorted or
    // have rows removed on their own.
    connect(tblLote, &QTableWidget::cellDoubleClicked, this, [this](int linha, int) { tblLoteDoubleClick(linha); });
    connect(edtPastaLote, &QLineEdit::editingFinished, this,
            [this] { GuardarEscolha(QStringLiteral("pastaLote"), edtPastaLote->text()); });
    connect(chkRecursivoLote, &QCheckBox::toggled, this,
            [this](bool marcado) { GuardarEscolha(QStringLiteral("recursivoLote"), marcado); });
    // Called while the menus do not exist yet: it sets the batch's own buttons and skips the
    // update of the run's buttons until the window is complete.
    AjustarBotoesLote();
}

void TfrmUtilitario::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored. Running FormShow then would refill the lists and throw away what the user had
    // chosen in them.
    if (!event->spontaneous()) FormShow();
}

void TfrmUtilitario::MostrarMensagem(const QString& texto) {
    QMessageBox::critical(this, windowTitle(), texto, QMessageBox::Ok);
}

QString TfrmUtilitario::SelecionarArquivo() { return PrimeiroEscolhido(*OpenDialog); }

QString TfrmUtilitario::SelecionarCertificado() { return PrimeiroEscolhido(*dlgCertificado); }

QString TfrmUtilitario::SelecionarModuloPkcs11() {
    QFileDialog dlg(this, QStringLiteral("Selecionar módulo PKCS#11 do token A3"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setNameFilters({QStringLiteral("Módulo PKCS#11 (*.so *.so.*)"), QStringLiteral("*.* (*.*)")});
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setIconProvider(IconesEmPortugues());
    dlg.resize(820, 500);
    const QFileInfo atual(edtModuloPkcs11->text());
    // The empty field is tested first because an empty path stands for the current folder, which
    // exists and would send the dialog to an unrelated place.
    if (!edtModuloPkcs11->text().isEmpty() && atual.absoluteDir().exists()) dlg.setDirectory(atual.absolutePath());
    return PrimeiroEscolhido(dlg);
}

// Returns false when the dialog is cancelled and leaves `pin` as it was. An empty PIN confirmed
// with OK returns true; Configurar refuses it together with the cancelled case.
bool TfrmUtilitario::PedirPin(QString& pin) {
    QInputDialog dlg(this);
    dlg.setWindowTitle(windowTitle());
    dlg.setLabelText(QStringLiteral("PIN do token A3:"));
    dlg.setTextEchoMode(QLineEdit::Password);
    dlg.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    dlg.setOkButtonText(QStringLiteral("OK"));
    dlg.setCancelButtonText(QStringLiteral("Cancelar"));
    if (dlg.exec() != QDialog::Accepted) return false;
    pin = dlg.textValue();
    return true;
}

QString TfrmUtilitario::SelecionarPastaLote() {
    QFileDialog dlg(this, QStringLiteral("Selecionar pasta com os XML de NF-e/NFC-e"));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setIconProvider(IconesEmPortugues());
    dlg.resize(820, 500);
    if (QFileInfo(edtPastaLote->text()).isDir()) dlg.setDirectory(edtPastaLote->text());
    return PrimeiroEscolhido(dlg);
}

QString TfrmUtilitario::SelecionarArquivoCsv() {
    QFileDialog dlg(this, QStringLiteral("Salvar relatório do lote"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setNameFilters({QStringLiteral("Relatório CSV (*.csv)"), QStringLiteral("*.* (*.*)")});
    // Added by the dialog when the typed name has no extension: "maio" becomes "maio.csv".
    dlg.setDefaultSuffix(QStringLiteral("csv"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setIconProvider(IconesEmPortugues());
    dlg.resize(820, 500);
    // The starting folder is that of the batch whose results are being saved, not the one now in
    // the folder field, which may have been edited since.
    if (QFileInfo(FPastaDoLote).isDir()) dlg.setDirectory(FPastaDoLote);
    dlg.selectFile(QStringLiteral("relatorio-lote.csv"));
    return PrimeiroEscolhido(dlg);
}

void TfrmUtilitario::LembrarEscolhas(const QString& arquivo) {
    FArquivoEscolhas.clear();  // restoring below must not write back half-restored choices
    const QSettings ini(arquivo, QSettings::IniFormat);
    // The file may have been edited by hand: take only values that make sense.
    auto indice = [&](const char* chave, int itens) {
        // A missing key, a text that is no number and an index outside the list all give -1, and
        // SetItemIndex(-1) leaves the group without a choice. With five systems, "4" is taken and
        // "5" is not, so the user is asked to choose again instead of getting a neighbour.
        bool ok = false;
        const int i = ini.value(QStringLiteral("janela/") + QLatin1String(chave)).toInt(&ok);
        return ok && i >= 0 && i < itens ? i : -1;
    };
    rgTipoSistema->SetItemIndex(indice("sistema", static_cast<int>(rgTipoSistema->Items().size())));
    rgTipoDocumento->SetItemIndex(indice("documento", static_cast<int>(rgTipoDocumento->Items().size())));
    // Called explicitly because a cleared group, or one whose choice did not change, emits no
    // signal, and the panels would keep their earlier state.
    MostrarPaineisCertificado();
    const QString pasta = ini.value(QStringLiteral("janela/pasta")).toString();
    // A folder that no longer exists, such as one on a removed drive, is passed over and the
    // dialog stays where it was.
    if (!pasta.isEmpty() && QFileInfo(pasta).isDir()) OpenDialog->setDirectory(pasta);
    const QString certificado = ini.value(QStringLiteral("janela/certificado")).toString().left(4096);
    edtArquivoPfx->setText(certificado);
    if (!certificado.isEmpty() && QFileInfo(certificado).absoluteDir().exists())
        dlgCertificado->setDirectory(QFileInfo(certificado).absolutePath());
    // No remembered module keeps the default found on this machine.
    const QString modulo = ini.value(QStringLiteral("janela/moduloPkcs11")).toString().left(4096);
    if (!modulo.isEmpty()) edtModuloPkcs11->setText(modulo);
    edtTokenPkcs11->setText(
        ini.value(QStringLiteral("janela/tokenPkcs11")).toString().left(edtTokenPkcs11->maxLength()));
    const QString pastaLote = ini.value(QStringLiteral("janela/pastaLote")).toString().left(4096);
    // A remembered folder that is gone leaves the field empty. Setting the text does not emit
    // editingFinished, so the stored value is not touched and comes back if the folder does.
    edtPastaLote->setText(QFileInfo(pastaLote).isDir() ? pastaLote : QString());
    // The INI format keeps a boolean as the word "true" or "false", so the text is compared;
    // anything else counts as unchecked.
    chkRecursivoLote->setChecked(ini.value(QStringLiteral("janela/recursivoLote")).toString() == QLatin1String("true"));
    FRecentes.clear();
    // Repeated, empty and overlong entries are dropped and the list stops at eight, whatever the
    // file holds. Files that no longer exist are kept: choosing one reports the error of opening
    // it.
    for (const QString& r : ini.value(QStringLiteral("janela/recentes")).toStringList())
        if (FRecentes.size() < kMaximoRecentes && !r.isEmpty() && r.size() < 4096 && !FRecentes.contains(r))
            FRecentes << r;
    AtualizarRecentes();
    const QByteArray geometria = ini.value(QStringLiteral("janela/geometria")).toByteArray();
    // restoreGeometry checks the data and returns false for bytes it does not recognise, leaving
    // the designed size.
    if (!geometria.isEmpty() && geometria.size() < 4096) FGeometriaRestaurada = restoreGeometry(geometria);
    // These values are kept as text and not put on the screen at once, because the lists they
    // refer to may still be empty. FormShow refills the lists and then has RestaurarConfigurar
    // look the texts up.
    FEscolhasConfigurar.clear();
    for (const char* chave :
         {"ambiente", "sslLib", "sslType", "tipoEmissao", "versaoDFe", "siglaUF", "tempoLimite", "tentativas"})
        FEscolhasConfigurar[QLatin1String(chave)] =
            ini.value(QStringLiteral("janela/") + QLatin1String(chave)).toString().left(64);
    if (!cmbVersaoDFe->count()) {
        // Not shown yet: FormShow fills the lists and then takes these.
    } else {
        RestaurarConfigurar();
        ExplicarConfigurar();
    }
    // Set last: from here on GuardarEscolha writes to the file, so what the user changes is kept.
    FArquivoEscolhas = arquivo;
}

void TfrmUtilitario::GuardarEscolha(const QString& chave, const QVariant& valor) {
    // Without a file name nothing is stored. That is the state of a window for which
    // LembrarEscolhas was not called, and also of one in the middle of restoring.
    if (FArquivoEscolhas.isEmpty()) return;
    QSettings ini(FArquivoEscolhas, QSettings::IniFormat);
    ini.setValue(QStringLiteral("janela/") + chave, valor);
    // Written out at once instead of at some later moment, so the choice survives even if the
    // program ends abruptly.
    ini.sync();
}

// Each line ends with a line break, as in a memo's text: an empty line at the start still counts.
void TfrmUtilitario::AdicionarLinha(const QString& linha) {
    // A cursor of its own inserts at the end of the document wherever the user has clicked in the
    // log, and it works although the memo is read-only. The memo's visible cursor is moved
    // afterwards so the newest line scrolls into view.
    QTextCursor c(mmLog->document());
    c.movePosition(QTextCursor::End);
    c.insertText(linha + u'\n');
    mmLog->moveCursor(QTextCursor::End);
    mmLog->ensureCursorVisible();
}

QStringList TfrmUtilitario::LinhasLog() const {
    // A log of two lines reads "a\nb\n" and splits into "a", "b" and an empty rest, which is
    // removed. An empty log splits into a single empty text, so the result is an empty list.
    QStringList linhas = mmLog->toPlainText().split(u'\n');
    linhas.removeLast();  // the text after the last line break
    return linhas;
}

QString TfrmUtilitario::TextoPane(const QPlainTextEdit* pane) {
    // toPlainText() would turn no-break spaces into blanks and change a signed document.
    QString t = pane->document()->toRawText();
    // The raw text separates paragraphs with U+2029 instead of a line feed. Left as it is, that
    // character would reach the parser as content between the elements and change the document.
    t.replace(QChar::ParagraphSeparator, u'\n');
    return t;
}

// No separator is added because PastaPrograma() already ends with '/'.
QString TfrmUtilitario::CaminhoTempXml() const { return PastaPrograma() + QStringLiteral("temp.xml"); }

std::string TfrmUtilitario::LeString(const std::string& AFile, const std::string& ASecao, const std::string& ACampo,
                                     const std::string& APadrao) const {
    // The qualified name matters: without it the call would find this method again and recurse
    // without end.
    return selonota::LeString(AFile, ASecao, ACampo, APadrao);
}

// ---------------------------------------------------------------------------------------------

void TfrmUtilitario::FormShow() {
    pgcControles->setCurrentIndex(0);
    // The lists are emptied first because this runs at each show and would otherwise add the items
    // again. Clearing and filling emit text changes, so ExplicarConfigurar runs on half-filled
    // lists meanwhile; its loops are bounded by the number of items for that reason.
    cmbVersaoDFe->clear();
    cmbVersaoDFe->addItems(
        {QStringLiteral("ve200"), QStringLiteral("ve300"), QStringLiteral("ve310"), QStringLiteral("ve400")});
    // The defaults are positions in the lists just filled: 3 is "ve400", 4 in the next list is
    // "libWinCrypt" and 0 in the last one is "LT_all". They move if an item is inserted before
    // them.
    cmbVersaoDFe->setCurrentIndex(3);
    cmbSSLLib->clear();
    cmbSSLLib->addItems(ItensSSLLib());
    cmbSSLLib->setCurrentIndex(4);
    cmbSSLType->clear();
    cmbSSLType->addItems({QStringLiteral("LT_all"), QStringLiteral("LT_SSLv2"), QStringLiteral("LT_SSLv3"),
                          QStringLiteral("LT_TLSv1"), QStringLiteral("LT_TLSv1_1"), QStringLiteral("LT_TLSv1_2"),
                          QStringLiteral("LT_TLSv1_3"), QStringLiteral("LT_SSHv2")});
    cmbSSLType->setCurrentIndex(0);
    // Sizes are computed only now that the items exist. The remembered choices come after the
    // defaults, so they win where they name a valid item, and the help text comes last to describe
    // the final state.
    AjustarConfigurar();
    RestaurarConfigurar();
    ExplicarConfigurar();
}

// The lists are sized for their items with the fonts at hand; the columns after a widened one move
// right so nothing overlaps, each label staying above its control.
void TfrmUtilitario::AjustarConfigurar() {
    // The designed columns follow from the same sum used below: 24 + 145 + 47 = 216 and 216 + 105
    // + 47 = 368. If the environment list has to grow to 165 px, the second column moves to 24 +
    // 165 + 47 = 236 and the third to 236 + 105 + 47 = 388.
    constexpr int kColuna2 = 216, kColuna3 = 368, kLarguraProjetada = 105, kEspaco = 47;
    for (QComboBox* c : {cmbAmbiente, cmbTipoEmissao}) AjustarLargura(c, 145);
    for (QComboBox* c : {cmbSSLLib, cmbVersaoDFe, cmbSSLType}) AjustarLargura(c, kLarguraProjetada);
    const int largura2 = std::max(cmbSSLLib->width(), cmbVersaoDFe->width());
    // Both lists of the second column take the wider width, so their right edges line up and one
    // value serves to place the third column.
    cmbSSLLib->resize(largura2, cmbSSLLib->height());
    cmbVersaoDFe->resize(largura2, cmbVersaoDFe->height());
    const int coluna2 = std::max(kColuna2, std::max(cmbAmbiente->width(), cmbTipoEmissao->width()) + 24 + kEspaco);
    const int coluna3 = std::max(kColuna3, coluna2 + largura2 + kEspaco);
    cmbSSLLib->move(coluna2, cmbSSLLib->y());
    cmbVersaoDFe->move(coluna2, cmbVersaoDFe->y());
    cmbSSLType->move(coluna3, cmbSSLType->y());
    edtSiglaUF->setGeometry(coluna3, edtSiglaUF->y(), std::max(cmbSSLType->width(), 105), edtSiglaUF->height());
    const std::pair<QLabel*, QWidget*> rotulos[] = {
        {lblSSLLib, cmbSSLLib}, {lblVersaoDFe, cmbVersaoDFe}, {lblSSLType, cmbSSLType}, {lblSiglaUF, edtSiglaUF}};
    for (const auto& [rotulo, controle] : rotulos) rotulo->move(controle->x(), controle->y() - 22);
}

// Qt must not see an exception leave a slot; an error here gets the default report, a message box.
void TfrmUtilitario::btnCarregarXMLClick() {
    // The menu action and its shortcut reach this handler too, so the check is made here and not
    // left to the state of the button.
    if (ProtocoloEmAndamento() || LoteEmAndamento()) return;
    try {
        CarregarXML();
    } catch (const std::exception& e) {
        MostrarMensagem(QString::fromStdString(MensagemParaUsuario(e)));
    }
}

void TfrmUtilitario::btnProtocolocarXMLClick() { ProtolocarXML(); }

// A run in flight is cancelled and waited for: the step being done finishes, nothing is half-filed.
void TfrmUtilitario::closeEvent(QCloseEvent* event) {
    // Saved before anything else, while the window still has the size and place the user sees.
    GuardarGeometria();
    if (ProtocoloEmAndamento()) {
        // The flag makes a set-up step that the run's thread is waiting for end as cancelled on
        // its turn. It is lowered afterwards because closing only hides the window: the object may
        // be shown again, and a flag left up would stop its next run at once.
        FEncerrando = true;
        lblEtapa->setText(QStringLiteral("Cancelando: a etapa em andamento termina antes ..."));
        FExecucao->Encerrar();
        FEncerrando = false;
    }
    EncerrarLote();
    QWidget::closeEvent(event);
}

void TfrmUtilitario::btnLimparClick() {
    if (ProtocoloEmAndamento()) return;
    ResetaTela();
}

void TfrmUtilitario::btnProcurarPfxClick() {
    const QString caminho = SelecionarCertificado();
    if (caminho.isEmpty()) return;
    edtArquivoPfx->setText(caminho);
    dlgCertificado->setDirectory(QFileInfo(caminho).absolutePath());
    // Stored here because setting the text from the program does not emit editingFinished.
    GuardarEscolha(QStringLiteral("certificado"), caminho);
}

void TfrmUtilitario::btnProcurarModuloPkcs11Click() {
    const QString caminho = SelecionarModuloPkcs11();
    if (caminho.isEmpty()) return;
    edtModuloPkcs11->setText(caminho);
    GuardarEscolha(QStringLiteral("moduloPkcs11"), caminho);
}

void TfrmUtilitario::MostrarPaineisCertificado() {
    pnlCertificado->setVisible(UsaArquivoPfx());
    pnlTokenA3->setVisible(UsaTokenA3());
}

void TfrmUtilitario::CarregarXML() {
    const QString caminho = SelecionarArquivo();
    if (caminho.isEmpty()) return;
    AbrirArquivoXml(caminho);
}

void TfrmUtilitario::AbrirArquivoXml(const QString& caminho) {
    // Logged before the file is opened, so a failure below appears after the name of the file it
    // concerns.
    AdicionarLinha(QStringLiteral("Carregando XML ... ") + caminho);
    QFile arquivo(caminho);
    if (!arquivo.open(QIODevice::ReadOnly))
        throw EFiscalException(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                                   .arg(caminho, arquivo.errorString())
                                   .toStdString());
    const QByteArray bytes = arquivo.readAll();
    // readAll returns what it got so far when a read fails, without saying so. The check comes
    // before the pane is filled, so half a document cannot replace the one on the screen.
    if (arquivo.error() != QFileDevice::NoError)
        throw EFiscalException(
            QStringLiteral("Erro ao ler o arquivo \"%1\": %2").arg(caminho, arquivo.errorString()).toStdString());
    // The pane holds text, not the file's bytes: the encoding is resolved here, once, and what the
    // run later sends is the pane's content, including any edit made to it.
    mmXMLAssinado->setPlainText(DecodificarArquivoXML(bytes));
    // Kept as an absolute path, so the recent files menu still finds it when the program is
    // started from another folder.
    FArquivoCarregado = QFileInfo(caminho).absoluteFilePath();
    const QString pasta = QFileInfo(caminho).absolutePath();
    OpenDialog->setDirectory(pasta);
    GuardarEscolha(QStringLiteral("pasta"), pasta);
    AdicionarRecente(FArquivoCarregado);
}

void TfrmUtilitario::ResetaTela() {
    mmLog->clear();
    mmXMLAssinado->clear();
    FArquivoCarregado.clear();
    FNFeProcArquivado.clear();
    wbXmlProtocolado->Navigate(QUrl(QStringLiteral("about:blank")));
    MostrarPastaResultado();
}

void TfrmUtilitario::ConectarBanco() { FConexao.ConectarBanco(rgTipoSistema->ItemIndex()); }

void TfrmUtilitario::CarregarCertificado() {
    // Three sources share this step. A token is only checked for its module file, a .pfx is read
    // into FDadosPfx, and a host system's certificate is loaded through the connection that
    // ConectarBanco opened before. Configurar picks up the result, so the two must run in this
    // order.
    if (UsaTokenA3()) {
        // The module itself is loaded by the component; a wrong path is caught here, before the PIN is asked.
        const QString modulo = edtModuloPkcs11->text();
        if (!QFileInfo(modulo).isFile())
            throw EFiscalException(
                "[CARREGA CERTIFICADO]\r\n",
                EFiscalException(TCausa::ModuloAusente, {},
                                 QStringLiteral("Módulo PKCS#11 não encontrado: \"%1\". Informe o "
                                                "arquivo .so do fabricante do token (ou o do OpenSC, "
                                                "opensc-pkcs11.so).")
                                     .arg(modulo)
                                     .toStdString()));
        return;
    }
    if (!UsaArquivoPfx()) {
        FConexao.CarregarCertificado(rgTipoSistema->ItemIndex());
        return;
    }
    // Emptied before reading, so a failure cannot leave the bytes of an earlier certificate for
    // the next configuration.
    FDadosPfx.clear();
    try {
        const QString caminho = edtArquivoPfx->text();
        QFile arquivo(caminho);
        // A failed open does not have to set errno. Cleared first, it cannot carry the number of
        // some older error into the message; when it is still zero, the general EIO is reported.
        errno = 0;
        if (!arquivo.open(QIODevice::ReadOnly))
            throw ErroDeArquivo("abrir", caminho.toStdString(), errno ? errno : EIO);
        // The limit is 1,048,576 bytes and is tested before reading, so choosing a huge file by
        // mistake costs no memory.
        if (arquivo.size() > kTamanhoMaximoPfx)
            throw EFiscalException(QStringLiteral("O arquivo \"%1\" é grande demais para ser um certificado A1")
                                       .arg(caminho)
                                       .toStdString());
        // The read has its own bound, one byte past the limit, for files whose reported size is
        // not their real length, such as a pipe or one that is still growing.
        const QByteArray bytes = arquivo.read(kTamanhoMaximoPfx + 1);
        if (arquivo.error() != QFileDevice::NoError)
            throw ErroDeArquivo("ler", caminho.toStdString(), errno ? errno : EIO);
        FDadosPfx = bytes.toStdString();
    } catch (const std::exception& e) {
        // Each failure of this block gets the step's prefix here, in one place, as
        // TEtapasProtocolo expects of its steps; the inner messages therefore do not carry it.
        throw EFiscalException("[CARREGA CERTIFICADO]\r\n", e);
    }
}

// Collects the whole screen into one structure and passes it to the component in a single call. It
// reads widgets and may open the PIN dialog, so it has to run on the window's thread; runs on
// another thread reach it through NaJanela.
void TfrmUtilitario::Configurar() {
    try {
        TConfiguracaoTela t;
        t.PastaPrograma = PastaPrograma().toStdString();
        // These three are passed on as enumeration ordinals: a typed text that names no item is refused.
        const struct {
            QComboBox* Combo;
            QLabel* Rotulo;
            int* Destino;
        } listas[] = {{cmbVersaoDFe, lblVersaoDFe, &t.VersaoDF},
                      {cmbSSLLib, lblSSLLib, &t.SSLLib},
                      {cmbSSLType, lblSSLType, &t.SSLType}};
        for (const auto& l : listas) {
            *l.Destino = IndiceSelecionado(l.Combo);
            // Checked before the PIN is asked, so a wrong text in a list does not cost the user a
            // PIN entry. The message names the list by its own label.
            if (*l.Destino < 0)
                throw EFiscalException(
                    QStringLiteral("Selecione um item da lista \"%1\"").arg(l.Rotulo->text()).toStdString());
        }
        t.ModeloNFe = rgTipoDocumento->ItemIndex() == 0;
        t.EmissaoNormal = IndiceSelecionado(cmbTipoEmissao) == 0;
        t.Producao = IndiceSelecionado(cmbAmbiente) == 0;
        t.SiglaUF = edtSiglaUF->text().toStdString();
        t.ForcarConsulta = chkConsultarDeNovo->isChecked();
        // Seconds to milliseconds: the default of 5 becomes 5000, and the field's maximum of 300
        // becomes 300000, well within an int.
        t.TempoLimiteMs = spnTempoLimite->value() * 1000;
        t.Tentativas = spnTentativas->value();
        t.ComoConsultarDeNovo = "marque \"Consultar de novo na SEFAZ\" para consultar";
        t.AnexarDenegada = chkAnexarDenegada->isChecked();
        if (UsaTokenA3()) {
            t.Pkcs11Modulo = edtModuloPkcs11->text().toStdString();
            t.Pkcs11Token = edtTokenPkcs11->text().trimmed().toStdString();
            QString pin;
            // A cancelled dialog and an empty PIN end the same way, with a cause of their own,
            // before the component is called: no empty PIN is sent on from here.
            if (!PedirPin(pin) || pin.isEmpty())
                throw EFiscalException(TCausa::PinAusente, {}, "PIN do token não informado: digite-o quando pedido.");
            t.SenhaCertificado = pin.toStdString();
            // The characters held by this variable are overwritten as soon as the PIN has been
            // copied into the structure.
            pin.fill(u'\0');
        } else if (UsaArquivoPfx()) {
            t.SenhaCertificado = edtSenhaPfx->text().toStdString();
            // Filled by CarregarCertificado earlier on the same road; called without it, this
            // would pass on an empty certificate or the one of the previous run.
            t.DadosPFX = FDadosPfx;
        } else {
            // For the host systems, both the password and the certificate come from the fields
            // that the connection read, so nothing typed in the certificate panel is used.
            t.SenhaCertificado = FConexao.Campo(QStringLiteral("senha_certificado"));
            t.DadosPFX = FConexao.Campo(QStringLiteral("certificado"));
        }
        if (!FFiscalNFe) throw EFiscalException("Componente fiscal não disponível");
        FFiscalNFe->Configurar(t);
        std::fill(t.SenhaCertificado.begin(), t.SenhaCertificado.end(), '\0');
    } catch (const std::exception& e) {
        throw EFiscalException("[CONFIGURAÇÃO]\r\n", e);
    }
}

void TfrmUtilitario::ChecarSistemaEDocumento() const {
    // The system is asked for before the document, in the order the groups have on the screen, and
    // only the first missing choice is reported.
    if (rgTipoSistema->ItemIndex() < 0) throw EFiscalException("Selecione o Sistema !");
    if (rgTipoDocumento->ItemIndex() < 0) throw EFiscalException("Selecione o Documento !");
}

void TfrmUtilitario::ChecarCertificadoDaTela() const {
    // Only the presence of a path is tested here, to answer at once without starting a run.
    // Whether the file exists and can be read is found out by CarregarCertificado, as a step of
    // the road.
    if (UsaArquivoPfx() && edtArquivoPfx->text().isEmpty())
        throw EFiscalException("Selecione o arquivo do Certificado A1 (.pfx) !");
    if (UsaTokenA3() && edtModuloPkcs11->text().trimmed().isEmpty())
        throw EFiscalException("Informe o módulo PKCS#11 do token A3 !");
}

TEtapasProtocolo TfrmUtilitario::EtapasDaTela(std::function<void(const std::string&)> log) {
    TEtapasProtocolo etapas;
    // The log may be empty here: the single run passes none and gets its lines through the signal
    // Linha, while the batch and the status query give a function of their own.
    etapas.Log = std::move(log);
    // A certificate file or a token needs no host database.
    if (!UsaArquivoPfx() && !UsaTokenA3()) etapas.ConectarBanco = [this] { ConectarBanco(); };
    // These call the window directly and so belong to its thread. StatusDaSefaz uses them as they
    // are; the two runs on other threads wrap each one in NaJanela first.
    etapas.CarregarCertificado = [this] { CarregarCertificado(); };
    etapas.Configurar = [this] { Configurar(); };
    // Left unset while no document is chosen, so the road makes no comparison with the model in
    // the key. Producao and SiglaUF are not set here either.
    if (rgTipoDocumento->ItemIndex() >= 0) etapas.ModeloNFe = rgTipoDocumento->ItemIndex() == 0;
    return etapas;
}

// The screen's checks here; the road on the run controller's thread, its set-up steps (which read
// the screen and the host database) back on this one; the end in ProtocoloConcluido.
void TfrmUtilitario::ProtolocarXML() {
    // The component serves one run at a time; the buttons that would start another are disabled.
    if (LoteEmAndamento() || ProtocoloEmAndamento()) return;
    // The pane is read now, on the window's thread, and the text moves into the run. Edits made in
    // the pane while the run goes on do not affect it.
    std::string texto;
    try {
        ChecarSistemaEDocumento();
        texto = TextoPane(mmXMLAssinado).toStdString();
        if (texto.empty()) throw EFiscalException("Não existe XML Assinado para Consulta !");
        ChecarCertificadoDaTela();
    } catch (const std::exception& e) {
        // The second argument is false for a failed check, when no step has run yet; the callers
        // pass true once the set-up may have begun.
        RelatarErro(MensagemParaUsuario(e), false);
        return;
    }
    // Forgotten before the run starts, so after a failure the "Salvar nfeProc como..." action
    // cannot offer the document of an earlier run.
    FNFeProcArquivado.clear();
    TEtapasProtocolo etapas = EtapasDaTela(nullptr);
    // The last argument says this is not a batch: if the window closes, the waiting step ends with
    // EOperacaoCancelada instead of the batch's message.
    etapas.ConectarBanco = NaJanela(this, std::move(etapas.ConectarBanco), FEncerrando, false);
    etapas.CarregarCertificado = NaJanela(this, std::move(etapas.CarregarCertificado), FEncerrando, false);
    etapas.Configurar = NaJanela(this, std::move(etapas.Configurar), FEncerrando, false);
    // A plain pointer, the window stays the owner. The run must end before FFiscalNFe goes, which
    // the destructor sees to. It may be null: Configurar then raises before the run gets to use
    // it.
    IProtocolador* fiscal = FFiscalNFe.get();
    const std::string temp = CaminhoTempXml().toStdString();
    // The function given here runs on the controller's thread, so it uses copies and the component
    // only, no widget. ConcluirProtocolo is reached only when ProtocolarXML returned, because a
    // failure leaves by exception and comes back through the signal Concluida.
    FExecucao->Iniciar(
        // A failure while filing takes back only that filing's own files; once filed and checked, the
        // nfeProc stays whatever fails after it.
        [fiscal, temp, texto = std::move(texto)](const TEtapasProtocolo& e) {
            selonota::ProtocolarXML(fiscal, texto, e);
            ConcluirProtocolo(fiscal, temp, e.Log);
        },
        std::move(etapas));
    lblEtapa->clear();
    AjustarBotoesExecucao();
}

bool TfrmUtilitario::ProtocoloEmAndamento() const { return FExecucao->EmAndamento(); }

void TfrmUtilitario::btnCancelarClick() {
    if (!ProtocoloEmAndamento()) return;
    // Only a request: the run notices it between steps or in a pause, and the step in flight
    // finishes. The update of the buttons below then disables this one, so it cannot be asked
    // twice.
    FExecucao->Cancelar();
    lblEtapa->setText(QStringLiteral("Cancelando: a etapa em andamento termina antes ..."));
    AjustarBotoesExecucao();
}

void TfrmUtilitario::AjustarBotoesExecucao() {
    if (!actAbrirXml || !pnlExecucao) return;  // still being built
    const bool rodando = ProtocoloEmAndamento();
    // Two conditions are kept apart: what would start or disturb a run is disabled during either
    // kind, while the progress bar, the step label and the cancel button belong to the single run
    // and stay hidden during a batch, which has its own on its tab.
    const bool ocupado = rodando || LoteEmAndamento();
    for (QWidget* w : {static_cast<QWidget*>(btnProtocolocarXML), static_cast<QWidget*>(btnProtocolarLote),
                       static_cast<QWidget*>(btnCarregarXML), static_cast<QWidget*>(btnLimpar),
                       static_cast<QWidget*>(chkConsultarDeNovo)})
        w->setEnabled(!ocupado);
    actAbrirXml->setEnabled(!ocupado);
    mnuRecentes->setEnabled(!ocupado && !FRecentes.isEmpty());
    btnCancelar->setEnabled(rodando && !FExecucao->Cancelando());
    btnCancelar->setVisible(rodando);
    pbExecucao->setVisible(rodando);
    lblEtapa->setVisible(rodando);
    // Needs a filed document from the last run, whereas the two "open folder" commands depend on a
    // result folder. Both wait for the end of the run, since its outcome is not known before.
    actSalvarNFeProc->setEnabled(!rodando && !FNFeProcArquivado.isEmpty());
    actAbrirPastaArquivo->setEnabled(!rodando && !FPastaResultado.isEmpty());
    btnAbrirPasta->setEnabled(!rodando && !FPastaResultado.isEmpty());
}

void TfrmUtilitario::StatusDaSefaz() {
    if (LoteEmAndamento()) return;  // the component is busy with the batch
    // Records how far the attempt got, for the error report: a missing choice on the screen is
    // reported differently from a failure in connecting, reading the certificate or configuring.
    bool naEtapas = false;
    try {
        ChecarSistemaEDocumento();
        ChecarCertificadoDaTela();
        naEtapas = true;
        // This query runs on the window's thread, so the log function writes straight to the memo
        // and the steps need no wrapping. The window does not respond until the answer or the time
        // limit arrives.
        const TEtapasProtocolo etapas = EtapasDaTela([this](const std::string& linha) { AdicionarLinha(U8(linha)); });
        PrepararProtocolo(etapas);
        if (!FFiscalNFe) throw EFiscalException("Componente fiscal não disponível");
        AdicionarLinha(QString());
        AdicionarLinha(U8(FFiscalNFe->StatusDaSefaz()));
    } catch (const std::exception& e) {
        RelatarErro(MensagemParaUsuario(e), naEtapas);
    }
}

// ---------------------------------------------------------------------------------------------
// The "Lote" tab.

QString TfrmUtilitario::ResumoLote(const std::vector<TResultadoLote>& resultados) {
    // Counted again from the results themselves instead of from the last progress report, so the
    // final line agrees with the rows of the table.
    const TProgressoLote c = ContarResultados(resultados);
    return TextoResumo(c.Protocolados, c.OutrosStatus, c.Falhas, c.Ignorados);
}

void TfrmUtilitario::AjustarBotoesLote() {
    const bool rodando = LoteEmAndamento();
    // btnProtocolocarXML and btnProtocolarLote are also set by AjustarBotoesExecucao, which knows
    // of both kinds of run. It is called at the end of this method, so its stricter answer is the
    // one that stays.
    for (QWidget* w : {static_cast<QWidget*>(btnProtocolarLote), static_cast<QWidget*>(btnPastaLote),
                       static_cast<QWidget*>(edtPastaLote), static_cast<QWidget*>(chkRecursivoLote),
                       static_cast<QWidget*>(btnProtocolocarXML), static_cast<QWidget*>(btnStatusSefaz)})
        w->setEnabled(!rodando);
    btnCancelarLote->setEnabled(rodando && !FInterromperLote);
    btnSalvarCsvLote->setEnabled(!rodando && !FResultadosLote.empty());
    if (FExecucao && pnlExecucao && actAbrirXml) AjustarBotoesExecucao();
}

void TfrmUtilitario::btnPastaLoteClick() {
    const QString pasta = SelecionarPastaLote();
    if (pasta.isEmpty()) return;
    edtPastaLote->setText(pasta);
    GuardarEscolha(QStringLiteral("pastaLote"), pasta);
}

void TfrmUtilitario::btnCancelarLoteClick() {
    if (!LoteEmAndamento()) return;
    // The batch's thread reads this flag between documents. ProgressoLote looks at it too and then
    // leaves the label alone, so the text set on the next line stays until the end.
    FInterromperLote = true;
    lblArquivoLote->setText(QStringLiteral("Cancelando: o documento em andamento termina antes ..."));
    AjustarBotoesLote();
}

void TfrmUtilitario::btnProtocolarLoteClick() {
    if (LoteEmAndamento() || ProtocoloEmAndamento()) return;
    // The folder is read once and that value is checked, listed and stored, so blanks around a
    // pasted path do no harm.
    const QString pasta = edtPastaLote->text().trimmed();
    std::vector<std::string> arquivos;
    try {
        ChecarSistemaEDocumento();
        if (pasta.isEmpty()) throw EFiscalException("Selecione a pasta dos XML !");
        ChecarCertificadoDaTela();
        if (!QFileInfo(pasta).isDir())
            throw EFiscalException(QStringLiteral("A pasta \"%1\" não existe").arg(pasta).toStdString());
        arquivos = ListarArquivosXml({pasta.toStdString()}, chkRecursivoLote->isChecked());
        if (arquivos.empty())
            throw EFiscalException(
                QStringLiteral("Nenhum arquivo .xml na pasta \"%1\"%2")
                    .arg(pasta, chkRecursivoLote->isChecked()
                                    ? QString()
                                    : QStringLiteral(" (para as subpastas marque \"Incluir subpastas\")"))
                    .toStdString());
        // Tested before the thread exists, because the batch takes the component by reference and
        // cannot be built on a null pointer. The prefix is written by hand to match what
        // Configurar would have reported.
        if (!FFiscalNFe) throw EFiscalException("[CONFIGURAÇÃO]\r\nComponente fiscal não disponível");
    } catch (const std::exception& e) {
        RelatarErro(MensagemParaUsuario(e), false);
        return;
    }
    // Stored only after all checks passed, so a mistyped folder is not remembered by this call.
    GuardarEscolha(QStringLiteral("pastaLote"), pasta);
    IniciarLote(std::move(arquivos), pasta);
}

// The entry for several dropped files or several files on the command line. The folder of the
// first one stands for the batch: the table shows the paths relative to it, so a file from another
// folder appears with "../" in front.
void TfrmUtilitario::btnProtocolarArquivosLote(const QStringList& caminhos) {
    if (LoteEmAndamento() || ProtocoloEmAndamento() || caminhos.isEmpty()) return;
    std::vector<std::string> arquivos;
    try {
        ChecarSistemaEDocumento();
        ChecarCertificadoDaTela();
        std::vector<std::string> dados;
        for (const QString& c : caminhos) dados.push_back(c.toStdString());
        arquivos = ListarArquivosXml(dados, false);
        if (!FFiscalNFe) throw EFiscalException("[CONFIGURAÇÃO]\r\nComponente fiscal não disponível");
    } catch (const std::exception& e) {
        RelatarErro(MensagemParaUsuario(e), false);
        return;
    }
    IniciarLote(std::move(arquivos), QFileInfo(caminhos.first()).absolutePath());
}

void TfrmUtilitario::IniciarLote(std::vector<std::string> arquivos, const QString& pasta) {
    FResultadosLote.clear();
    tblLote->setRowCount(0);
    FPastaDoLote = QDir(pasta).absolutePath();
    // Lowered before the thread starts; left up from a cancelled batch, it would stop the new one
    // before its first document.
    FInterromperLote = false;
    pbLote->setRange(0, static_cast<int>(arquivos.size()));
    pbLote->setValue(0);
    lblResumoLote->setText(TextoResumo(0, 0, 0));
    lblArquivoLote->clear();
    AdicionarLinha(QString());
    // The folder is inserted last on purpose: arg() replaces the lowest marker left in the text,
    // so a folder name containing something like "%2" must not be there while another value is
    // still to come.
    AdicionarLinha(QStringLiteral("Lote: %1 arquivo(s) da pasta %2").arg(arquivos.size()).arg(FPastaDoLote));

    // Everything the batch's thread reports reaches the window through its event queue, in order.
    TEtapasProtocolo etapas = EtapasDaTela([this](const std::string& linha) {
        // The line is converted and copied on the batch's thread, and the window appends it when
        // its event loop gets there. Queued calls to one object from one thread keep their order,
        // so log lines, rows and progress appear as they happened.
        QMetaObject::invokeMethod(
            this, [this, l = U8(linha)] { AdicionarLinha(l); }, Qt::QueuedConnection);
    });
    // With the default last argument the wrapper reports a closing window as a cancelled batch.
    etapas.ConectarBanco = NaJanela(this, std::move(etapas.ConectarBanco), FEncerrando);
    etapas.CarregarCertificado = NaJanela(this, std::move(etapas.CarregarCertificado), FEncerrando);
    etapas.Configurar = NaJanela(this, std::move(etapas.Configurar), FEncerrando);
    IProtocolador* fiscal = FFiscalNFe.get();
    // The list of files is moved into the thread's function; its size was read above, before it
    // became empty. The steps are moved as well, so the batch does not depend on this call's
    // locals.
    FThreadLote.reset(QThread::create([this, fiscal, etapas = std::move(etapas), arquivos = std::move(arquivos)] {
        std::vector<TResultadoLote> resultados;
        std::string erro;
        try {
            TProtocoloLote lote(*fiscal, etapas);
            // Both callbacks copy their structure into the queued call, because the batch may
            // already be changing or destroying its own by the time the window reads it.
            lote.AoProgredir = [this](const TProgressoLote& p) {
                QMetaObject::invokeMethod(
                    this, [this, p] { ProgressoLote(p); }, Qt::QueuedConnection);
            };
            lote.AoConcluirDocumento = [this](const TResultadoLote& r) {
                QMetaObject::invokeMethod(
                    this, [this, r] { DocumentoLoteConcluido(r); }, Qt::QueuedConnection);
            };
            resultados = lote.Executar(arquivos, FInterromperLote);
        } catch (const std::exception& e) {
            // No exception may leave a thread's function, or the process would be terminated. The
            // message is carried as text instead, empty meaning that the batch ran to its end or
            // was cancelled.
            erro = MensagemParaUsuario(e);
        } catch (...) {
            erro = "Erro desconhecido no lote";
        }
        // Posted after all rows and progress reports, so LoteConcluido finds them already handled.
        QMetaObject::invokeMethod(
            this, [this, resultados = std::move(resultados), erro] { LoteConcluido(resultados, erro); },
            Qt::QueuedConnection);
    }));
    AjustarBotoesLote();
    FThreadLote->start();
}

void TfrmUtilitario::ProgressoLote(const TProgressoLote& p) {
    pbLote->setRange(0, static_cast<int>(p.Total));
    pbLote->setValue(static_cast<int>(p.Feitos));
    lblResumoLote->setText(TextoResumo(p.Protocolados, p.OutrosStatus, p.Falhas, p.Ignorados));
    // A report without a current file only updates the bar and the counts. After a cancellation
    // the label must keep saying so, and the log gets no heading for a file.
    if (p.ArquivoAtual.empty() || FInterromperLote) return;
    const QString arquivo = U8(p.ArquivoAtual);
    lblArquivoLote->setText(QDir(FPastaDoLote).relativeFilePath(arquivo));
    AdicionarLinha(QString());
    // Feitos counts the finished documents, so the one now starting is the next: with 0 of 12 done
    // the line reads "ARQUIVO 1/12". The path goes in last because it may itself contain a percent
    // sign.
    AdicionarLinha(QStringLiteral("ARQUIVO %1/%2: %3").arg(p.Feitos + 1).arg(p.Total).arg(arquivo));
}

void TfrmUtilitario::DocumentoLoteConcluido(const TResultadoLote& r) {
    // Each result adds one element here and one row to the table, in step; a double click relies
    // on the two having the same index.
    FResultadosLote.push_back(r);
    AdicionarLinhaLote(r);
    if (!r.Erro.empty())
        for (const QString& linha : U8("\nERRO: " + LinhasDeFora(r.Erro)).split(u'\n')) AdicionarLinha(linha.trimmed());
    else if (!r.Ignorado.empty())
        AdicionarLinha(U8("IGNORADO: " + TextoDeFora(r.Ignorado)));
}

void TfrmUtilitario::AdicionarLinhaLote(const TResultadoLote& r) {
    const int linha = tblLote->rowCount();
    tblLote->insertRow(linha);
    const TSituacaoLote situacao = Situacao(r);
    // One column serves three cases: the error when there is one, else the reason the file was
    // ignored, else the answer's own text.
    const QString mensagem = U8(TextoDeFora(!r.Erro.empty() ? r.Erro : !r.Ignorado.empty() ? r.Ignorado : r.XMotivo));
    // A status of zero means that there was no answer to show, so a word takes the place of the
    // number. A document that failed after it got an answer keeps its status number, and the
    // colour set below marks it as a failure.
    const QString status = r.CStat                               ? QString::number(r.CStat)
                           : situacao == TSituacaoLote::Ignorado ? QStringLiteral("ignorado")
                                                                 : QStringLiteral("falha");
    // In the order of TColunaLote. The message is flattened to one line on a copy, since replace()
    // changes the string it is called on; the cell's tooltip shows it with its line breaks.
    const QString textos[clTotal] = {QDir(FPastaDoLote).relativeFilePath(U8(TextoDeFora(r.Arquivo))),
                                     U8(TextoDeFora(r.Chave)),
                                     status,
                                     QString(mensagem).replace(u'\r', u' ').replace(u'\n', u' ').simplified(),
                                     U8(TextoDeFora(r.Protocolo)),
                                     U8(r.NFeProc)};
    for (int c = 0; c < clTotal; ++c) {
        auto* item = new QTableWidgetItem(textos[c]);
        if (c == clArquivo) item->setToolTip(U8(r.Arquivo));
        if (c == clProcessado) item->setToolTip(textos[c]);
        if (c == clMensagem) item->setToolTip(mensagem);
        // Red for a failure, grey for an ignored file, amber for an answer other than an
        // authorisation; an authorised document keeps the normal text colour.
        if (c == clStatus && situacao != TSituacaoLote::Protocolado)
            item->setForeground(situacao == TSituacaoLote::Falha      ? QColor(0xB0, 0x00, 0x20)
                                : situacao == TSituacaoLote::Ignorado ? QColor(0x60, 0x60, 0x60)
                                                                      : QColor(0x9A, 0x60, 0x00));
        // The table takes ownership of the item.
        tblLote->setItem(linha, c, item);
    }
    tblLote->scrollToItem(tblLote->item(linha, 0));
}

void TfrmUtilitario::LoteConcluido(const std::vector<TResultadoLote>& resultados, const std::string& erro) {
    // EncerrarLote can also call this, so the thread may or may not still be there. It has to be
    // gone before AjustarBotoesLote below, so that the buttons come back.
    if (FThreadLote) {
        FThreadLote->wait();  // it posted this as its last act
        FThreadLote.reset();
    }
    // The returned list is the run's account; the rows came one by one and normally match it.
    if (erro.empty() && resultados.size() != FResultadosLote.size()) {
        // `resultados` may be FResultadosLote itself, when EncerrarLote calls. The sizes are then
        // equal and this block is not entered, which matters because clearing the member would
        // empty the argument too.
        FResultadosLote.clear();
        tblLote->setRowCount(0);
        for (const TResultadoLote& r : resultados) {
            FResultadosLote.push_back(r);
            AdicionarLinhaLote(r);
        }
    }
    QString resumo = ResumoLote(FResultadosLote);
    // The note depends on documents really being left out: a cancellation during the last of 10
    // files ends with 10 results and gets no note, one after the third gives "(cancelado: 3 de 10
    // arquivos)".
    if (FInterromperLote && static_cast<int>(FResultadosLote.size()) < pbLote->maximum())
        resumo += QStringLiteral(" (cancelado: %1 de %2 arquivos)").arg(FResultadosLote.size()).arg(pbLote->maximum());
    lblResumoLote->setText(resumo);
    lblArquivoLote->clear();
    AjustarBotoesLote();
    if (!erro.empty()) {
        // The rows already received stay in the table with their summary, because the documents
        // before the failure were dealt with.
        RelatarErro(erro, true);
        return;
    }
    AdicionarLinha(QString());
    AdicionarLinha(QStringLiteral("Lote concluído: ") + resumo);
}

void TfrmUtilitario::EncerrarLote() {
    if (!FThreadLote) return;
    // Two flags for two places where the batch can be: FEncerrando refuses a set-up step waiting
    // for this thread, FInterromperLote stops the batch after the document in progress.
    FEncerrando = true;
    FInterromperLote = true;
    lblArquivoLote->setText(QStringLiteral("Cancelando: o documento em andamento termina antes ..."));
    {
        // The thread may be waiting on a set-up step that runs here: keep the events going.
        QEventLoop espera;
        // Connected before isFinished() is asked. In the opposite order the thread could end
        // between the question and the connection, and the loop would wait for a signal already
        // gone.
        connect(FThreadLote.get(), &QThread::finished, &espera, &QEventLoop::quit);
        if (!FThreadLote->isFinished()) espera.exec();
    }
    // What it posted last, the rows and then LoteConcluido, may already have run in the loop.
    if (FThreadLote) FThreadLote->wait();
    // Delivers now the calls the thread had queued for this window and the loop did not get to, so
    // no row is lost. If LoteConcluido was among them, it has already removed the thread and the
    // next line does nothing.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (FThreadLote) LoteConcluido(FResultadosLote, {});
    // Lowered again because the window may be shown and used once more after closing.
    FEncerrando = false;
}

void TfrmUtilitario::btnSalvarCsvLoteClick() {
    if (LoteEmAndamento() || FResultadosLote.empty()) return;
    const QString caminho = SelecionarArquivoCsv();
    if (caminho.isEmpty()) return;
    try {
        GravarRelatorioCsv(caminho.toStdString(), FResultadosLote);
        AdicionarLinha(QStringLiteral("Relatório do lote gravado em: ") + caminho);
    } catch (const std::exception& e) {
        MostrarMensagem(U8(MensagemParaUsuario(e)));
    }
}

// The processed document when one was filed; otherwise the input, to see what went wrong.
void TfrmUtilitario::tblLoteDoubleClick(int linha) {
    // Also keeps a negative row, or one beyond the results, from being used as an index.
    if (linha < 0 || linha >= static_cast<int>(FResultadosLote.size())) return;
    const TResultadoLote& r = FResultadosLote[static_cast<std::size_t>(linha)];
    QDesktopServices::openUrl(QUrl::fromLocalFile(U8(r.NFeProc.empty() ? r.Arquivo : r.NFeProc)));
}

// ---------------------------------------------------------------------------------------------
// Desktop conventions: menus, drag and drop, size and place, the run's row.

void TfrmUtilitario::CriarMenus() {
    mnuPrincipal = new QMenuBar(this);
    mnuPrincipal->setObjectName(QStringLiteral("mnuPrincipal"));
    QMenu* arquivo = mnuPrincipal->addMenu(QStringLiteral("&Arquivo"));
    actAbrirXml = arquivo->addAction(QStringLiteral("&Abrir XML..."), this, [this] { btnCarregarXMLClick(); });
    actAbrirXml->setShortcut(QKeySequence::Open);
    mnuRecentes = arquivo->addMenu(QStringLiteral("&Recentes"));
    arquivo->addSeparator();
    actSalvarNFeProc =
        arquivo->addAction(QStringLiteral("&Salvar nfeProc como..."), this, [this] { actSalvarNFeProcClick(); });
    actSalvarNFeProc->setShortcut(QKeySequence::Save);
    actSalvarNFeProc->setToolTip(QStringLiteral("Grava uma cópia do XML processado (nfeProc) onde você escolher"));
    actAbrirPastaArquivo =
        arquivo->addAction(QStringLiteral("Abrir &pasta do arquivo"), this, [this] { actAbrirPastaArquivoClick(); });
    arquivo->addSeparator();
    actSair = arquivo->addAction(QStringLiteral("Sai&r"), this, [this] { close(); });
    actSair->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QMenu* ajuda = mnuPrincipal->addMenu(QStringLiteral("Aj&uda"));
    actAjuda = ajuda->addAction(QStringLiteral("&Ajuda"), this, [this] { actAjudaClick(); });
    actAjuda->setShortcut(QKeySequence(Qt::Key_F1));
    actSobre = ajuda->addAction(QStringLiteral("&Sobre"), this, [this] { actSobreClick(); });
    // The shortcuts work with the menu closed.
    for (QAction* a : {actAbrirXml, actSalvarNFeProc, actSair, actAjuda}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    // The menu exists only from here on; an earlier call of AtualizarRecentes would have returned
    // at once.
    AtualizarRecentes();
}

void TfrmUtilitario::CriarPainelExecucao(QVBoxLayout* raiz) {
    pnlExecucao = new QFrame(this);
    pnlExecucao->setObjectName(QStringLiteral("pnlExecucao"));
    auto* linha = new QHBoxLayout(pnlExecucao);
    linha->setContentsMargins(6, 0, 6, 3);
    chkConsultarDeNovo = new QCheckBox(QStringLiteral("Consultar de no&vo na SEFAZ"), pnlExecucao);
    chkConsultarDeNovo->setObjectName(QStringLiteral("chkConsultarDeNovo"));
    chkConsultarDeNovo->setToolTip(
        QStringLiteral("Consulta mesmo uma chave cujo nfeProc já está arquivado (autorizada, cancelada ou denegada). "
                       "Os limites de consultas por chave continuam valendo."));
    pbExecucao = new QProgressBar(pnlExecucao);
    pbExecucao->setObjectName(QStringLiteral("pbExecucao"));
    pbExecucao->setRange(0, 0);  // busy: the road has no measure of how far it is
    pbExecucao->setFixedWidth(120);
    pbExecucao->setMaximumHeight(16);
    pbExecucao->setTextVisible(false);
    lblEtapa = new QLabel(pnlExecucao);
    lblEtapa->setObjectName(QStringLiteral("lblEtapa"));
    btnCancelar = new QPushButton(QStringLiteral("Cancela&r"), pnlExecucao);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnCancelar->setToolTip(QStringLiteral("Para a consulta depois da etapa em andamento"));
    btnCancelar->setCursor(Qt::PointingHandCursor);
    linha->addWidget(chkConsultarDeNovo);
    linha->addStretch(1);
    linha->addWidget(pbExecucao);
    linha->addWidget(lblEtapa);
    linha->addWidget(btnCancelar);
    connect(btnCancelar, &QPushButton::clicked, this, [this] { btnCancelarClick(); });
    raiz->addWidget(pnlExecucao);
    pbExecucao->setVisible(false);
    lblEtapa->setVisible(false);
    btnCancelar->setVisible(false);
}

// Panel1 has no layout so its controls keep their designed places; below the designed width the
// three buttons narrow together, never below what their texts need.
void TfrmUtilitario::PosicionarPainel1() {
    // The minimum is the widest of what the three texts need, so the buttons stay equal in width
    // and no caption is cut.
    int minimo = 0;
    for (QPushButton* b : {btnCarregarXML, btnProtocolocarXML, btnLimpar})
        minimo = std::max(minimo, b->minimumSizeHint().width());
    constexpr int kFolga = kPassoBotoes - kLarguraBotao;
    Panel1->setMinimumWidth(kXBotoes + 3 * minimo + 2 * kFolga + kMargemDireita);
    // At the designed width of 995 this gives (995 - 496 - 28 - 12) / 3 = 153, the full width. At
    // 935 it gives 399 / 3 = 133, so the buttons start at 496, 635 and 774 and the last ends 28 px
    // before the edge. A wider window leaves them at 153.
    const int largura =
        std::clamp((Panel1->width() - kXBotoes - kMargemDireita - 2 * kFolga) / 3, minimo, kLarguraBotao);
    int x = kXBotoes;
    for (QPushButton* b : {btnCarregarXML, btnProtocolocarXML, btnLimpar}) {
        b->setGeometry(x, 21, largura, 49);
        x += largura + kFolga;
    }
}

void TfrmUtilitario::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PosicionarPainel1();
}

void TfrmUtilitario::GuardarGeometria() {
    // When the form is embedded in another widget its geometry is not that of a window, so nothing
    // is stored.
    if (!isWindow() || FArquivoEscolhas.isEmpty()) return;
    GuardarEscolha(QStringLiteral("geometria"), saveGeometry());
}

void TfrmUtilitario::RestaurarConfigurar() {
    const std::pair<QComboBox*, const char*> listas[] = {{cmbAmbiente, "ambiente"},
                                                         {cmbSSLLib, "sslLib"},
                                                         {cmbSSLType, "sslType"},
                                                         {cmbTipoEmissao, "tipoEmissao"},
                                                         {cmbVersaoDFe, "versaoDFe"}};
    // Only an item of the list is taken back: a hand-edited file cannot put other text there.
    for (const auto& [c, chave] : listas) {
        // The comparison is exact and includes the case. A choice not stored yet is an empty text,
        // which matches no item, so the default set by FormShow stays.
        const int i = c->findText(FEscolhasConfigurar.value(QLatin1String(chave)), Qt::MatchExactly);
        if (i >= 0) c->setCurrentIndex(i);
    }
    const QString uf = FEscolhasConfigurar.value(QStringLiteral("siglaUF"));
    // "sp" is taken back as "SP", while "S1" or "SPX" are ignored and the field keeps its value.
    // Whether the two letters are a real state is not checked here.
    if (uf.size() == 2 && uf.at(0).isLetter() && uf.at(1).isLetter()) edtSiglaUF->setText(uf.toUpper());
    for (QSpinBox* n : {spnTempoLimite, spnTentativas}) {
        bool ok = false;
        const int v = FEscolhasConfigurar
                          .value(n == spnTempoLimite ? QStringLiteral("tempoLimite") : QStringLiteral("tentativas"))
                          .toInt(&ok);
        // A stored time limit of 0 or 500 lies outside 1 to 300 and is ignored. Without this test
        // the field would clamp it, and an edited file could turn nonsense into the longest wait.
        if (ok && v >= n->minimum() && v <= n->maximum()) n->setValue(v);
    }
}

namespace {

// What each item of the "Configurar" lists means, in the lists' order.
const QStringList& DicasAmbiente() {
    // Static, as in the four functions below: callers keep a reference to the list, which must
    // outlive the call.
    static const QStringList d = {QStringLiteral("consulta a SEFAZ de produção (notas com valor fiscal)"),
                                  QStringLiteral("consulta a SEFAZ de homologação (testes, sem valor fiscal)")};
    return d;
}
const QStringList& DicasTipoEmissao() {
    static const QStringList d = {QStringLiteral("nota emitida normalmente, on-line"),
                                  QStringLiteral("nota emitida em contingência off-line")};
    return d;
}
const QStringList& DicasSSLLib() {
    // One text for each item of ItensSSLLib(), in the same order; a name added there needs its
    // text at the same position here.
    static const QStringList d = {
        QStringLiteral("nenhuma biblioteca: nada pode ser assinado nem consultado"),
        QStringLiteral("OpenSSL para certificado, conexão e assinatura"),
        QStringLiteral("nome herdado do Windows (CAPICOM); desativado nesta versão"),
        QStringLiteral("nome herdado do Windows (CAPICOM com outro cliente SOAP); desativado nesta versão"),
        QStringLiteral("escolha padrão do utilitário: certificado e conexão pelo componente, assinatura pela libxml2"),
        QStringLiteral("bibliotecas escolhidas uma a uma na configuração do componente")};
    return d;
}
const QStringList& DicasSSLType() {
    // Follows the order in which FormShow fills cmbSSLType.
    static const QStringList d = {QStringLiteral("a versão de TLS mais alta que a SEFAZ aceitar"),
                                  QStringLiteral("SSL 2 (obsoleto, recusado pela SEFAZ)"),
                                  QStringLiteral("SSL 3 (obsoleto, recusado pela SEFAZ)"),
                                  QStringLiteral("somente TLS 1.0 (obsoleto)"),
                                  QStringLiteral("somente TLS 1.1 (obsoleto)"),
                                  QStringLiteral("somente TLS 1.2"),
                                  QStringLiteral("somente TLS 1.3"),
                                  QStringLiteral("SSH 2 (não serve para a SEFAZ)")};
    return d;
}
const QStringList& DicasVersaoDFe() {
    static const QStringList d = {QStringLiteral("leiaute 2.00 (antigo)"), QStringLiteral("leiaute 3.00 (antigo)"),
                                  QStringLiteral("leiaute 3.10 (antigo)"),
                                  QStringLiteral("leiaute 4.00, o atual da NF-e e da NFC-e")};
    return d;
}

}  // namespace

// Each item keeps its text (it is part of the interface); what it means shows as its tooltip and,
// for the current choices, in a short text below the lists.
void TfrmUtilitario::ExplicarConfigurar() {
    const struct {
        QComboBox* Combo;
        QLabel* Rotulo;
        const QStringList& Dicas;
    } listas[] = {{cmbAmbiente, lblAmbiente, DicasAmbiente()},
                  {cmbSSLLib, lblSSLLib, DicasSSLLib()},
                  {cmbSSLType, lblSSLType, DicasSSLType()},
                  {cmbTipoEmissao, lblTipoEmissao, DicasTipoEmissao()},
                  {cmbVersaoDFe, lblVersaoDFe, DicasVersaoDFe()}};
    QStringList linhas;
    for (const auto& l : listas) {
        // Bounded by both lengths because this also runs while a list is still empty or being
        // filled. The tooltips are set again each time, since refilling a list discards its item
        // data.
        for (int i = 0; i < l.Combo->count() && i < l.Dicas.size(); ++i)
            l.Combo->setItemData(i, l.Dicas[i], Qt::ToolTipRole);
        const int i = IndiceSelecionado(l.Combo);
        // The three values go in through a single arg() call, which replaces all markers at once,
        // so a percent sign typed into an editable list is not taken for a marker. A text that
        // names no item shows "escolha um item da lista", the same condition that Configurar
        // refuses for the lists passed on as ordinals.
        linhas << QStringLiteral("%1 — %2: %3")
                      .arg(l.Rotulo->text(), l.Combo->currentText(),
                           i >= 0 && i < l.Dicas.size() ? l.Dicas[i] : QStringLiteral("escolha um item da lista"));
    }
    linhas << QStringLiteral("%1 — %2: estado do emitente da nota").arg(lblSiglaUF->text(), edtSiglaUF->text());
    linhas << QStringLiteral(
                  "Tempo limite e tentativas — até %1 tentativa(s) de até %2 s cada quando a conexão "
                  "com a SEFAZ falha")
                  .arg(spnTentativas->value())
                  .arg(spnTempoLimite->value());
    lblAjudaConfigurar->setText(linhas.join(u'\n'));
}

void TfrmUtilitario::AdicionarRecente(const QString& caminho) {
    // Removing the path before putting it in front makes a reopened file move to the top instead
    // of appearing twice, and leaves room for one more entry.
    FRecentes.removeAll(caminho);
    FRecentes.prepend(caminho);
    while (FRecentes.size() > kMaximoRecentes) FRecentes.removeLast();
    GuardarEscolha(QStringLiteral("recentes"), FRecentes);
    AtualizarRecentes();
}

void TfrmUtilitario::AtualizarRecentes() {
    // LembrarEscolhas and AdicionarRecente call this without knowing whether the menu has been
    // built.
    if (!mnuRecentes) return;
    mnuRecentes->clear();
    for (int i = 0; i < FRecentes.size(); ++i) {
        // Copied into the handler, so each entry opens the path it shows even though opening a
        // file reorders FRecentes.
        const QString caminho = FRecentes[i];
        // The number doubles as the access key, "&1" to "&8"; with at most eight entries it stays
        // a single digit. The menu shows the file name only, the full path is in the tooltip.
        QAction* a = mnuRecentes->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(caminho).fileName()));
        a->setToolTip(caminho);
        connect(a, &QAction::triggered, this, [this, caminho] {
            // A menu already open when a run begins could still be clicked, so the state is asked
            // again here.
            if (ProtocoloEmAndamento() || LoteEmAndamento()) return;
            try {
                AbrirArquivoXml(caminho);
            } catch (const std::exception& e) {
                MostrarMensagem(QString::fromStdString(MensagemParaUsuario(e)));
            }
        });
    }
    mnuRecentes->setEnabled(!FRecentes.isEmpty());
}

namespace {

QStringList ArquivosXml(const QMimeData* dados) {
    QStringList r;
    if (!dados || !dados->hasUrls()) return r;
    // Links to remote places are skipped, since the files are read by local path. The extension is
    // compared without regard to case, so "NOTA.XML" counts; whether it is a file or a folder is
    // left to AbrirArquivos.
    for (const QUrl& url : dados->urls())
        if (url.isLocalFile() && url.toLocalFile().endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
            r << url.toLocalFile();
    return r;
}

}  // namespace

void TfrmUtilitario::dragEnterEvent(QDragEnterEvent* event) {
    // Not accepting the event makes the desktop show that a drop is refused, so the user sees
    // before letting go that a run is in flight or that no XML is being dragged.
    if (!ProtocoloEmAndamento() && !LoteEmAndamento() && !ArquivosXml(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TfrmUtilitario::dropEvent(QDropEvent* event) {
    const QStringList arquivos = ArquivosXml(event->mimeData());
    if (arquivos.isEmpty()) return;
    event->acceptProposedAction();
    AbrirArquivos(arquivos);
}

void TfrmUtilitario::AbrirArquivos(const QStringList& caminhos) {
    // Dropped files and those of the command line both arrive here. The state is asked again
    // because a run may have started between the drag entering the window and the drop.
    if (ProtocoloEmAndamento() || LoteEmAndamento()) return;
    QStringList xml;
    for (const QString& c : caminhos)
        if (c.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive) && QFileInfo(c).isFile()) xml << c;
    // When nothing usable is left, the message lists the given paths as they came. An empty list
    // is answered with silence, as nobody asked for anything.
    if (xml.isEmpty()) {
        if (!caminhos.isEmpty())
            MostrarMensagem(
                QStringLiteral("Nenhum arquivo .xml para abrir: %1").arg(caminhos.join(QStringLiteral(", "))));
        return;
    }
    if (xml.size() == 1) {
        try {
            AbrirArquivoXml(xml.first());
            // Reached only when the file was read; after an error the user stays on the tab that
            // was open.
            pgcControles->setCurrentWidget(tsXmlProtocolado);
        } catch (const std::exception& e) {
            MostrarMensagem(QString::fromStdString(MensagemParaUsuario(e)));
        }
        return;
    }
    // The tab comes first so the progress is in view. The batch starts at once, without a further
    // click, provided that system, document and certificate are already chosen; otherwise the
    // check that failed is reported.
    pgcControles->setCurrentWidget(tsLote);
    btnProtocolarArquivosLote(xml);
}

void TfrmUtilitario::actAjudaClick() {
    // The README's user part, next to the program or in the source tree it was built from.
    for (const QString& candidato :
         {PastaPrograma() + QStringLiteral("README.md"),
          QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/selonota/README.md"),
          QStringLiteral(SELONOTA_SOURCE_README)}) {
        // The first candidate that exists is opened, so a README in the program folder takes
        // precedence over the installed one, and both over the one in the source tree.
        if (QFileInfo(candidato).isFile()) {
            AbrirNoDesktop(QUrl::fromLocalFile(QFileInfo(candidato).absoluteFilePath()));
            return;
        }
    }
    MostrarMensagem(
        QStringLiteral("A ajuda (README.md) não foi encontrada na pasta do programa. No terminal, "
                       "\"selonota --help\" mostra os comandos e as opções."));
}

void TfrmUtilitario::actSobreClick() {
    // All four values go in with one arg() call, so a percent sign in the folder's path cannot be
    // mistaken for a marker. Qt's version is the one running; OpenSSL's comes from the headers the
    // program was built with, as the second word of their version text, which begins with
    // "OpenSSL".
    const QString texto = QStringLiteral(
                              "Selonota %1\n\nConsulta na SEFAZ o protocolo de NF-e e NFC-e assinadas e arquiva o XML "
                              "processado (nfeProc).\n\nBibliotecas usadas e suas licenças:\n"
                              "Qt %2 (LGPL 3)\nOpenSSL %3 (Apache 2.0)\nlibcurl (licença curl, estilo MIT)\n"
                              "libxml2 (MIT)\n\nPasta do programa: %4")
                              .arg(QStringLiteral(SELONOTA_VERSION), QString::fromLatin1(qVersion()),
                                   QString::fromLatin1(OPENSSL_VERSION_TEXT).section(u' ', 1, 1),
                                   QDir::toNativeSeparators(PastaPrograma()));
    QMessageBox::about(this, QStringLiteral("Sobre o Selonota"), texto);
}

}  // namespace selonota
