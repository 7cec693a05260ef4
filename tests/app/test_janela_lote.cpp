// The window's "Lote" tab driven offscreen, with a fake fiscal component that answers each document
// as its file says and can hold a consultation until the test lets it go.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <QThread>

#include "apoio.h"
#include "app/TfrmUtilitario.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;

namespace {

// Each document reads <NFe><id>NFe...</id><caso>100|217|erro</caso></NFe>. A 100 files an nfeProc
// below `arquivados`; "erro" fails the consultation. Called from the batch's thread.
class FiscalLote : public IProtocolador {
public:
    // The folder is created by the first consultation that files something, so it need not exist
    // beforehand.
    explicit FiscalLote(QString arquivados) : FArquivados(std::move(arquivados)) {}

    // The counters and the flag below are atomic because the batch's thread changes them while a
    // test may be reading them from the window's thread.
    std::atomic<int> configuracoes{0};
    std::atomic<int> consultas{0};
    // True from the entry of Consultar until its wait is over. Tests poll it to know that a
    // document is in flight before they cancel or close.
    std::atomic<bool> emConsulta{false};

    // Consultations wait until Soltar() while held.
    void Segurar() {
        // The flag is read only at the wait inside Consultar, so a test has to call this before
        // starting the run; a consultation already past the wait is not held back.
        std::lock_guard<std::mutex> l(FMutex);
        FSegurar = true;
    }
    void Soltar() {
        {
            std::lock_guard<std::mutex> l(FMutex);
            FSegurar = false;
        }
        // The flag changes under the mutex, so a consultation about to wait cannot miss the
        // release. Notifying after the lock is dropped lets the woken thread take the mutex at
        // once.
        FCond.notify_all();
    }

    // A plain string without a lock, written during the set-up; the test reads it only after
    // Terminar() has seen the run end.
    std::string pinRecebido;
    void Configurar(const TConfiguracaoTela& t) override {
        pinRecebido = t.SenhaCertificado;
        ++configuracoes;
    }
    // Keeps the id and the case for the calls that follow on the same document: Consultar,
    // Resposta and IdInfNFe read them until the next load. A text without a filled <id> is refused
    // with false.
    bool CarregarXML(const std::string& xml) override {
        const QString texto = QString::fromStdString(xml);
        FId = Campo(texto, "id");
        FCaso = Campo(texto, "caso");
        // Forgets the previous document's file. Without this, b.xml (217), which files nothing,
        // would report the nfeProc left by a.xml (100) as its own.
        FArquivo.clear();
        return !FId.isEmpty();
    }
    bool VerificarAssinatura() override { return true; }
    void Assinar() override {}
    std::string IdInfNFe() const override { return FId.toStdString(); }
    void Consultar(const std::string& chave) override {
        // Counted before the wait and before the throw, so a held or failed consultation counts as
        // well.
        ++consultas;
        emConsulta = true;
        {
            // The wait needs a unique_lock because it gives the mutex up while it sleeps, which is
            // what lets Soltar() take it. The predicate returns at once when nothing is held and
            // ignores spurious wake-ups.
            std::unique_lock<std::mutex> l(FMutex);
            FCond.wait(l, [this] { return !FSegurar; });
        }
        emConsulta = false;
        // Thrown after the flag is lowered and before anything is filed, so a failed document
        // leaves FArquivo empty.
        if (FCaso == "erro") throw EFiscalException("Falha de conexão com a SEFAZ; tente de novo");
        if (FCaso == "100") {
            // Opening a QFile for writing does not create missing folders, so the path is made
            // first; repeating it for an existing folder does no harm.
            QDir().mkpath(FArquivados);
            FArquivo = FArquivados + "/" + QString::fromStdString(chave) + "-nfe.xml";
            QFile f(FArquivo);
            if (f.open(QIODevice::WriteOnly)) f.write("<nfeProc/>");
        }
    }
    TRespostaConsulta Resposta() const override {
        TRespostaConsulta r;
        // The case doubles as the status: "217" becomes 217. Text that is not a number, such as
        // "erro", would give 0 and fall into the rejection branch.
        r.cStat = FCaso.toInt();
        if (r.cStat == 100) {
            r.XMotivo = "Autorizado o uso da NF-e";
            // The last three digits of the id complete the protocol: the first key ends in 011,
            // which gives 135260000000011, the value expected in the table and in the CSV.
            r.Protocolo = "135260000000" + FId.right(3).toStdString();
        } else {
            r.XMotivo = "Rejeição: NF-e não consta na base de dados da SEFAZ";
        }
        return r;
    }
    std::string XMLOriginal() const override { return "<nfeProc/>"; }
    std::string ArquivoProcessado() const override { return FArquivo.toStdString(); }

private:
    // Takes the text of the first element with that name, up to the next "<". When the element is
    // absent the capture is empty, and that is how CarregarXML notices a document without an id.
    static QString Campo(const QString& texto, const char* nome) {
        const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(nome)));
        return re.match(texto).captured(1);
    }
    QString FArquivados, FId, FCaso, FArquivo;
    // Guards FSegurar alone. The document fields above have no lock and count on one document
    // being handled at a time.
    std::mutex FMutex;
    std::condition_variable FCond;
    bool FSegurar = false;
};

// The window under test with its dialogs answered from fields. A real modal dialog would wait for
// a user and hang the run.
class JanelaLote : public TfrmUtilitario {
public:
    explicit JanelaLote(std::unique_ptr<FiscalLote> fiscal) : TfrmUtilitario(std::move(fiscal)) {}
    // The cast holds because the constructor accepts nothing but a FiscalLote.
    FiscalLote& Fiscal() { return *static_cast<FiscalLote*>(FiscalNFe()); }
    // Message texts in the order shown; an empty list means the window had nothing to complain
    // about.
    QStringList mensagens;
    // An empty string plays the part of a dialog closed without a choice.
    QString pastaEscolhida, csvEscolhido;
    std::optional<QString> pin;  // the PIN dialog's answer; none: cancelled
    QList<bool> pinNaJanela;     // for each PIN asked, whether it was on the window's thread

protected:
    bool PedirPin(QString& p) override {
        // Noted before the answer is looked at, so a cancelled request leaves an entry too.
        // thread() is the thread the window belongs to.
        pinNaJanela << (QThread::currentThread() == thread());
        if (pin) p = *pin;
        return pin.has_value();
    }
    void MostrarMensagem(const QString& texto) override { mensagens << texto; }
    QString SelecionarPastaLote() override { return pastaEscolhida; }
    QString SelecionarArquivoCsv() override { return csvEscolhido; }
};

// Collects what the window asks the desktop to open.
class Abertos : public QObject {
    Q_OBJECT
public:
    // The handler is registered for the whole process and calls the slot by its name, so "abrir"
    // must match the slot below. The destructor unregisters it, or later openings would reach a
    // destroyed object.
    Abertos() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "abrir"); }
    ~Abertos() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void abrir(const QUrl& url) { urls << url; }
};

const char* const kChaves[] = {"35260100000000000000550010000000011000000011",
                               "35260100000000000000550010000000021000000022",
                               "35260100000000000000550010000000031000000033"};

QByteArray Documento(const char* chave, const char* caso) {
    return QByteArray("<NFe><id>NFe") + chave + "</id><caso>" + caso + "</caso></NFe>";
}

// A program folder with a certificate file and a folder "notas" holding a.xml (100), b.xml (217)
// and sub/c.xml (the consultation fails), plus a file that is not XML.
struct Cenario {
    // Declared before the window so that it is destroyed after it: a run still finishing in the
    // window's destructor finds its folder in place.
    teste::PastaDeTrabalho pasta;
    std::unique_ptr<JanelaLote> janela;
    Cenario() {
        QDir().mkpath(pasta.Caminho("notas/sub"));
        pasta.Gravar("notas/a.xml", Documento(kChaves[0], "100"));
        pasta.Gravar("notas/b.xml", Documento(kChaves[1], "217"));
        pasta.Gravar("notas/sub/c.xml", Documento(kChaves[2], "erro"));
        pasta.Gravar("notas/leia-me.txt", "não é XML");
        pasta.Gravar("empresa.pfx", teste::BytesDeCertificado());
        // The filed documents go beside "notas", not inside it; otherwise a recursive run could
        // pick up its own output as input.
        janela = std::make_unique<JanelaLote>(std::make_unique<FiscalLote>(pasta.Caminho("arquivados")));
        janela->show();
        Escolher(*janela);
        // Simulated clicks need the tab's widgets to be visible, hence the shown window with this
        // page in front.
        janela->pgcControles->setCurrentWidget(janela->tsLote);
    }
    // The certificate file and NF-e.
    void Escolher(JanelaLote& w) const {
        w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
        w.rgTipoDocumento->SetItemIndex(0);
        w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
    }
    JanelaLote& w() { return *janela; }
    bool Terminar() {
        // qWaitFor keeps processing events while it polls, so the window can receive what the
        // batch's thread sends it. It returns at once when no run is on and gives false after 10
        // seconds.
        return QTest::qWaitFor([this] { return !janela->LoteEmAndamento(); }, 10000);
    }
};

QStringList Coluna(const QTableWidget* t, int coluna) {
    QStringList r;
    // A cell with no item reads "(vazio)", while an item with no text reads "". An expected ""
    // therefore also proves that the cell was filled in.
    for (int i = 0; i < t->rowCount(); ++i) r << (t->item(i, coluna) ? t->item(i, coluna)->text() : "(vazio)");
    return r;
}

QStringList LinhasArquivo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return {"(ausente)"};
    // Splitting on CRLF alone checks the line ending too: a report with bare LF would come back as
    // a single line. The final CRLF leaves an empty last piece, which is dropped, so "a\r\nb\r\n"
    // counts as two lines.
    QStringList linhas = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!linhas.isEmpty() && linhas.last().isEmpty()) linhas.removeLast();
    return linhas;
}

// googletest prints a std::string as readable text when a comparison fails.
std::string S(const QString& q) { return q.toStdString(); }

}  // namespace

// A folder with subfolders: one row per document with what became of it, the summary, the report
// saved as CSV, and the folder remembered for the next window.
TEST(JanelaLote, PastaComTresDocumentos) {
    Cenario c;
    JanelaLote& w = c.w();
    const QString ini = c.pasta.Caminho("janela.ini");
    w.LembrarEscolhas(ini);
    // Chosen again once the settings file is in use, so the test does not depend on what loading
    // it leaves in the fields.
    c.Escolher(w);
    EXPECT_FALSE(w.btnSalvarCsvLote->isEnabled());
    EXPECT_FALSE(w.btnCancelarLote->isEnabled());
    const QStringList cabecalhos = {"Arquivo", "Chave", "Status", "Mensagem", "Protocolo", "Arquivo processado"};
    for (int i = 0; i < w.tblLote->columnCount(); ++i)
        EXPECT_EQ(w.tblLote->horizontalHeaderItem(i)->text(), cabecalhos.value(i));

    w.pastaEscolhida = c.pasta.Caminho("notas");
    QTest::mouseClick(w.btnPastaLote, Qt::LeftButton);
    EXPECT_EQ(w.edtPastaLote->text(), c.pasta.Caminho("notas"));
    QTest::mouseClick(w.chkRecursivoLote, Qt::LeftButton);
    ASSERT_TRUE(w.chkRecursivoLote->isChecked());
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    // No event has been processed since the click, so the run must already count as started when
    // the click returns.
    EXPECT_TRUE(w.LoteEmAndamento());
    ASSERT_TRUE(c.Terminar());

    EXPECT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));
    EXPECT_EQ(w.Fiscal().configuracoes, 1) << "the set-up runs once for the whole folder";
    const QString arquivado = c.pasta.Caminho("arquivados/") + kChaves[0] + "-nfe.xml";
    EXPECT_EQ(Coluna(w.tblLote, 0), QStringList({"a.xml", "b.xml", "sub/c.xml"}));
    EXPECT_EQ(Coluna(w.tblLote, 1), QStringList({kChaves[0], kChaves[1], kChaves[2]}));
    EXPECT_EQ(Coluna(w.tblLote, 2), QStringList({"100", "217", "falha"}));
    const QStringList mensagens = Coluna(w.tblLote, 3);
    EXPECT_EQ(S(mensagens.value(0)), "Autorizado o uso da NF-e");
    EXPECT_EQ(S(mensagens.value(1)), "Rejeição: NF-e não consta na base de dados da SEFAZ");
    EXPECT_TRUE(mensagens.value(2).contains("Falha de conexão com a SEFAZ")) << S(mensagens.value(2));
    EXPECT_EQ(Coluna(w.tblLote, 4), QStringList({"135260000000011", "", ""}));
    EXPECT_EQ(Coluna(w.tblLote, 5), QStringList({arquivado, "", ""}));
    EXPECT_EQ(S(w.lblResumoLote->text()), "1 autorizada, 1 outro status, 1 falha");
    EXPECT_EQ(w.pbLote->value(), 3);
    EXPECT_EQ(w.pbLote->maximum(), 3);
    EXPECT_TRUE(w.btnProtocolarLote->isEnabled());
    EXPECT_TRUE(w.btnProtocolocarXML->isEnabled());
    EXPECT_FALSE(w.btnCancelarLote->isEnabled());
    const QStringList log = w.LinhasLog();
    EXPECT_TRUE(log.contains(QStringLiteral("ARQUIVO 3/3: ") + c.pasta.Caminho("notas/sub/c.xml")))
        << S(log.join('\n'));
    EXPECT_EQ(S(log.last()), "Lote concluído: 1 autorizada, 1 outro status, 1 falha");

    // The report, read back; a cancelled dialog writes nothing.
    ASSERT_TRUE(w.btnSalvarCsvLote->isEnabled());
    w.csvEscolhido.clear();
    QTest::mouseClick(w.btnSalvarCsvLote, Qt::LeftButton);
    w.csvEscolhido = c.pasta.Caminho("relatorio.csv");
    QTest::mouseClick(w.btnSalvarCsvLote, Qt::LeftButton);
    const QStringList csv = LinhasArquivo(w.csvEscolhido);
    // The heading plus one line for each of the three documents.
    ASSERT_EQ(csv.size(), 4) << S(csv.join('\n'));
    EXPECT_EQ(S(csv[0]), "arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento;situacao");
    // The table shows the path relative to the folder, the CSV the full one. The three semicolons
    // after the filed path enclose two empty fields, erro and documento.
    EXPECT_EQ(csv[1], c.pasta.Caminho("notas/a.xml") + ";" + kChaves[0] + ";100;Autorizado o uso da NF-e;" +
                          "135260000000011;" + arquivado + ";;;protocolado");
    EXPECT_TRUE(csv[2].startsWith(c.pasta.Caminho("notas/b.xml") + ";" + kChaves[1] + ";217;")) << S(csv[2]);
    EXPECT_TRUE(csv[3].startsWith(c.pasta.Caminho("notas/sub/c.xml") + ";")) << S(csv[3]);
    EXPECT_TRUE(csv[3].contains("Falha de conexão com a SEFAZ")) << S(csv[3]);
    EXPECT_TRUE(w.mensagens.isEmpty());

    // A report that cannot be written says so.
    w.csvEscolhido = c.pasta.Caminho("nao-existe/relatorio.csv");
    QTest::mouseClick(w.btnSalvarCsvLote, Qt::LeftButton);
    ASSERT_EQ(w.mensagens.size(), 1);
    EXPECT_TRUE(w.mensagens[0].contains("relatorio.csv")) << S(w.mensagens[0]);

    // Without subfolders only the folder's own files are taken.
    QTest::mouseClick(w.chkRecursivoLote, Qt::LeftButton);
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(c.Terminar());
    // Two rows and not five: a new run replaces the rows of the previous one.
    EXPECT_EQ(Coluna(w.tblLote, 0), QStringList({"a.xml", "b.xml"}));

    JanelaLote outra(std::make_unique<FiscalLote>(c.pasta.Caminho("arquivados")));
    outra.LembrarEscolhas(ini);
    // The first window is still open here, so the choice must have reached the file without
    // waiting for it to close.
    EXPECT_EQ(outra.edtPastaLote->text(), c.pasta.Caminho("notas"));
    EXPECT_FALSE(outra.chkRecursivoLote->isChecked());
    // The temporary QSettings writes its change out when it is destroyed at the end of this
    // statement, before the window reads the file again.
    QSettings(ini, QSettings::IniFormat).setValue("janela/recursivoLote", true);
    outra.LembrarEscolhas(ini);
    EXPECT_TRUE(outra.chkRecursivoLote->isChecked());
}

// Double click opens the filed nfeProc, or the input when nothing was filed.
// Files an ERP leaves beside its notes (an event, an empty file) are "ignorado" rows with their reason,
// counted apart in the summary; nothing is consulted for them.
TEST(JanelaLote, ArquivosQueNaoSaoNFeFicamIgnorados) {
    Cenario c;
    JanelaLote& w = c.w();
    c.pasta.Gravar("notas/evento.xml",
                   "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento/></procEventoNFe>");
    c.pasta.Gravar("notas/vazio.xml", "");
    // The subfolder box stays unticked, so sub/c.xml is left out and only the folder's four .xml
    // files get a row.
    w.edtPastaLote->setText(c.pasta.Caminho("notas"));
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(c.Terminar());

    EXPECT_EQ(Coluna(w.tblLote, 0), QStringList({"a.xml", "b.xml", "evento.xml", "vazio.xml"}));
    EXPECT_EQ(Coluna(w.tblLote, 2), QStringList({"100", "217", "ignorado", "ignorado"}));
    const QStringList mensagens = Coluna(w.tblLote, 3);
    EXPECT_TRUE(mensagens.value(2).contains("o XML é um evento <procEventoNFe>")) << S(mensagens.value(2));
    EXPECT_EQ(mensagens.value(3), "o arquivo está vazio");
    // The ignored count is added only when there is one; the summary of the three-document run
    // ends at the failures.
    EXPECT_EQ(S(w.lblResumoLote->text()), "1 autorizada, 1 outro status, 0 falhas, 2 ignorados (não são NF-e)");
    EXPECT_EQ(w.Fiscal().consultas, 2);
}

TEST(JanelaLote, DuploCliqueAbreOArquivo) {
    Cenario c;
    JanelaLote& w = c.w();
    w.edtPastaLote->setText(c.pasta.Caminho("notas"));
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(c.Terminar());
    ASSERT_EQ(w.tblLote->rowCount(), 2);
    Abertos abertos;
    // Tells a double click that missed its cell from one that landed but opened the wrong file.
    QSignalSpy spy(w.tblLote, &QTableWidget::cellDoubleClicked);
    for (int linha : {0, 1}) {
        // The rectangle is in viewport coordinates, so the clicks go to the viewport. The message
        // column is used to show that the double click need not land on a path.
        const QRect celula = w.tblLote->visualItemRect(w.tblLote->item(linha, 3));
        // An item view takes a double click on the item its press landed on.
        QTest::mouseClick(w.tblLote->viewport(), Qt::LeftButton, {}, celula.center());
        QTest::mouseDClick(w.tblLote->viewport(), Qt::LeftButton, {}, celula.center());
    }
    EXPECT_EQ(spy.count(), 2);
    // Row 0 (100) has a filed nfeProc and opens it; row 1 (217) has none and opens the input.
    EXPECT_EQ(abertos.urls, QList<QUrl>({QUrl::fromLocalFile(c.pasta.Caminho("arquivados/") + kChaves[0] + "-nfe.xml"),
                                         QUrl::fromLocalFile(c.pasta.Caminho("notas/b.xml"))}));
}

// "Cancelar" lets the document in flight finish and takes no other; while it runs nothing else
// can start a run.
TEST(JanelaLote, CancelarParaDepoisDoDocumentoEmAndamento) {
    Cenario c;
    JanelaLote& w = c.w();
    w.edtPastaLote->setText(c.pasta.Caminho("notas"));
    w.chkRecursivoLote->setChecked(true);
    // Held before the click; otherwise the first consultation could be over before the test gets
    // to cancel.
    w.Fiscal().Segurar();
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    // Cancelling before the first consultation began could leave no document in flight, and the
    // count of 1 below would not be certain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Fiscal().emConsulta.load(); }, 10000));
    for (QWidget* b :
         std::initializer_list<QWidget*>{w.btnProtocolarLote, w.btnProtocolocarXML, w.btnPastaLote, w.btnSalvarCsvLote})
        EXPECT_FALSE(b->isEnabled()) << S(b->objectName());
    ASSERT_TRUE(w.btnCancelarLote->isEnabled());
    QTest::mouseClick(w.btnCancelarLote, Qt::LeftButton);
    EXPECT_FALSE(w.btnCancelarLote->isEnabled());
    // The held consultation has not returned, so the request to cancel alone must not end the run.
    EXPECT_TRUE(w.LoteEmAndamento());
    w.Fiscal().Soltar();
    ASSERT_TRUE(c.Terminar());

    EXPECT_EQ(w.Fiscal().consultas, 1);
    EXPECT_EQ(Coluna(w.tblLote, 2), QStringList({"100"}));
    EXPECT_TRUE(QFile::exists(c.pasta.Caminho("arquivados/") + kChaves[0] + "-nfe.xml"));
    // All three files were found, but the run stopped after a.xml: one authorised, and "1 de 3"
    // for how far it got.
    EXPECT_EQ(S(w.lblResumoLote->text()), "1 autorizada, 0 outros status, 0 falhas (cancelado: 1 de 3 arquivos)");
    EXPECT_TRUE(w.btnProtocolarLote->isEnabled());
    EXPECT_TRUE(w.btnSalvarCsvLote->isEnabled());
    EXPECT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));
}

// Closing the window mid-run waits for the document in flight, which is filed whole; the window
// can then be destroyed with nothing left running.
TEST(JanelaLote, FecharDuranteOLoteEspera) {
    Cenario c;
    JanelaLote& w = c.w();
    w.edtPastaLote->setText(c.pasta.Caminho("notas"));
    w.Fiscal().Segurar();
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.Fiscal().emConsulta.load(); }, 10000));
    FiscalLote* fiscal = &w.Fiscal();
    // The timer fires on the window's own thread, so the document is released only if close()
    // keeps processing events while it waits. A close that simply blocked would never return.
    QTimer::singleShot(100, [fiscal] { fiscal->Soltar(); });
    w.close();
    // Checked with no Terminar() in between: close() itself has to have waited. One result out of
    // the folder's two files shows that the second was not taken.
    EXPECT_FALSE(w.LoteEmAndamento());
    EXPECT_EQ(w.Fiscal().consultas, 1);
    EXPECT_EQ(w.LoteResultados().size(), 1u);
    EXPECT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));

    // Destroyed while the set-up is still to run: it is not run, and no message box appears.
    c.janela = std::make_unique<JanelaLote>(std::make_unique<FiscalLote>(c.pasta.Caminho("arquivados")));
    JanelaLote& outra = c.w();
    c.Escolher(outra);
    outra.edtPastaLote->setText(c.pasta.Caminho("notas"));
    QTest::mouseClick(outra.btnProtocolarLote, Qt::LeftButton);
    // Destroyed straight after the click, with no events processed in between. Getting past this
    // line without a hang or a crash is the check.
    c.janela.reset();
}

// The screen's checks stop a run before it starts; a failing set-up stops it before any document,
// with the same message as the single road, and the tab is ready again.
TEST(JanelaLote, ChecagensEEtapasQueFalham) {
    Cenario c;
    JanelaLote& w = c.w();
    QDir().mkpath(c.pasta.Caminho("vazia"));
    // Each row has one thing wrong and the start of the message it must give; only the start is
    // compared where the text goes on with a path.
    const struct {
        QString pasta, pfx;
        const char* inicio;
    } casos[] = {
        {"", c.pasta.Caminho("empresa.pfx"), "Selecione a pasta dos XML !"},
        {c.pasta.Caminho("notas"), "", "Selecione o arquivo do Certificado A1 (.pfx) !"},
        {c.pasta.Caminho("nao-existe"), c.pasta.Caminho("empresa.pfx"), "A pasta \""},
        {c.pasta.Caminho("vazia"), c.pasta.Caminho("empresa.pfx"), "Nenhum arquivo .xml na pasta \""},
        {c.pasta.Caminho("notas"), c.pasta.Caminho("nao-existe.pfx"), "Não foi possível abrir o arquivo \""},
    };
    for (const auto& caso : casos) {
        w.mensagens.clear();
        w.edtPastaLote->setText(caso.pasta);
        w.edtArquivoPfx->setText(caso.pfx);
        QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
        // Returns at once for the rows refused on the screen; the missing .pfx may need the wait.
        ASSERT_TRUE(c.Terminar());
        ASSERT_EQ(w.mensagens.size(), 1) << caso.inicio;
        EXPECT_TRUE(w.mensagens[0].startsWith(QString::fromUtf8(caso.inicio))) << S(w.mensagens[0]);
        EXPECT_EQ(w.tblLote->rowCount(), 0);
        EXPECT_TRUE(w.btnProtocolarLote->isEnabled());
    }
    // Even the missing certificate file stops the run before the component is configured.
    EXPECT_EQ(w.Fiscal().configuracoes, 0);
    EXPECT_EQ(w.Fiscal().consultas, 0);
    EXPECT_TRUE(w.LinhasLog().contains("Carregando Certificado Digital..."));

    w.mensagens.clear();
    // Index -1 leaves no system selected. The refusal comes within the click, so there is no run
    // to wait for.
    w.rgTipoSistema->SetItemIndex(-1);
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    EXPECT_EQ(w.mensagens, QStringList({"Selecione o Sistema !"}));
}

// With the token, the PIN is asked once for the folder, on the window's thread; cancelled, no
// document is consulted.
TEST(JanelaLote, TokenA3PedePinUmaVez) {
    Cenario c;
    JanelaLote& w = c.w();
    // Just a file at the chosen path: the fake component never loads it as a module.
    c.pasta.Gravar("modulo.so", "so");
    w.rgTipoSistema->SetItemIndex(kSistemaTokenA3);
    w.edtModuloPkcs11->setText(c.pasta.Caminho("modulo.so"));
    w.edtPastaLote->setText(c.pasta.Caminho("notas"));

    // The PIN has no value yet, so this first run meets a cancelled dialog.
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(c.Terminar());
    ASSERT_EQ(w.mensagens.size(), 1);
    EXPECT_TRUE(w.mensagens[0].startsWith(QStringLiteral("PIN do token não informado"))) << S(w.mensagens[0]);
    EXPECT_EQ(w.Fiscal().configuracoes, 0);
    EXPECT_EQ(w.Fiscal().consultas, 0);

    w.mensagens.clear();
    w.pin = QStringLiteral("87654321");
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(c.Terminar());
    EXPECT_TRUE(w.mensagens.isEmpty()) << S(w.mensagens.join("|"));
    // One entry for the cancelled run and one for this one, although this one had two documents to
    // consult.
    EXPECT_EQ(w.pinNaJanela, QList<bool>({true, true}));
    EXPECT_EQ(w.Fiscal().configuracoes, 1);
    EXPECT_EQ(w.Fiscal().pinRecebido, "87654321");
    EXPECT_EQ(w.tblLote->rowCount(), 2);
    // The PIN must not show up anywhere in the log.
    EXPECT_FALSE(w.LinhasLog().join('\n').contains("87654321"));
}

#include "test_janela_lote.moc"
