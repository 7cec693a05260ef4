// The real window under a real X server (Xvfb, see tests/cli/CMakeLists.txt): the road to the local
// SEFAZ off the window's thread, cancelling, files dropped, the keyboard, the minimum size.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "../app/apoio.h"
#include "app/ProtocoladorFiscal.h"
#include "app/TfrmUtilitario.h"
#include "apoio_protocolar.h"

using namespace selonota;

namespace {

class JanelaX11 : public TfrmUtilitario {
public:
    JanelaX11() : TfrmUtilitario(std::make_unique<TProtocoladorFiscal>()) {}
    QStringList mensagens;
    int dialogosAbertos = 0;
    QString arquivo;

protected:
    void MostrarMensagem(const QString& texto) override { mensagens << texto; }
    QString SelecionarArquivo() override {
        ++dialogosAbertos;
        return arquivo;
    }
};

bool TemX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The window with the A1 file chosen, the sample loaded; SEFAZ answers `cenario`.
struct Montagem {
    teste::PastaDeTrabalho pasta;
    JanelaX11 w;
    explicit Montagem(const std::string& cenario) {
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
        qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
        teste::Sefaz::Instancia().Cenario(cenario);
        w.show();
        w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
        w.rgTipoDocumento->SetItemIndex(0);
        w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
        w.edtSenhaPfx->setText(QString::fromLatin1(teste::kSenhaPfx));
        w.mmXMLAssinado->setPlainText(QString::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));
    }
    ~Montagem() { qunsetenv("SELONOTA_CA_BUNDLE"); }
};

// Counts the paint events a widget gets.
class ContaPinturas : public QObject {
public:
    int pinturas = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++pinturas;
        return false;
    }
};

}  // namespace

// SEFAZ answers after 6 s, past the 5 s time-out: while the consultation is in flight the window's
// event loop keeps running (a timer's ticks), a tab click is acted on and painted within 0.5 s, and
// "Cancelar" ends the run right after the try in flight: no new try, nothing filed, no error box.
TEST(JanelaX11, VivaDuranteConsultaLentaECancelaAposEtapa) {
    if (!TemX11()) GTEST_SKIP() << "sem servidor X (roda sob xvfb-run)";
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    qputenv("SELONOTA_PAUSA_NOVA_TENTATIVA_MS", "2000");
    Montagem m(std::string("{\"type\": \"slow\", \"delay\": 6, \"then\": {\"type\": \"authorized\", \"digVal\": \"") +
               teste::kDigest + "\", \"nProt\": \"135260000000111\", \"tpAmb\": 1}}");
    JanelaX11& w = m.w;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const int pedidosAntes = teste::Sefaz::Instancia().Pedidos(teste::kChave);

    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    EXPECT_TRUE(w.ProtocoloEmAndamento()) << "the click returns while the run goes on";
    EXPECT_FALSE(w.btnProtocolocarXML->isEnabled());
    EXPECT_FALSE(w.btnProtocolarLote->isEnabled());
    EXPECT_FALSE(w.btnCarregarXML->isEnabled());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.lblEtapa->text().startsWith(QStringLiteral("Consultando a SEFAZ")); }, 10000))
        << w.lblEtapa->text().toStdString();
    QElapsedTimer naConsulta;
    naConsulta.start();
    EXPECT_TRUE(w.pbExecucao->isVisible());
    EXPECT_TRUE(w.btnCancelar->isVisible() && w.btnCancelar->isEnabled());

    // The event loop: a 50 ms timer keeps ticking, with no gap near half a second.
    QElapsedTimer relogio;
    relogio.start();
    qint64 ultimo = 0, maiorIntervalo = 0;
    QTimer tique;
    QObject::connect(&tique, &QTimer::timeout, [&] {
        const qint64 agora = relogio.elapsed();
        maiorIntervalo = std::max(maiorIntervalo, agora - ultimo);
        ultimo = agora;
    });
    tique.start(50);
    // A tab click during the consultation: acted on and painted within 0.5 s.
    ContaPinturas pinturas;
    w.mmXMLAssinado->viewport()->installEventFilter(&pinturas);
    QTabBar* abas = w.pgcControles->tabBar();
    QElapsedTimer clique;
    clique.start();
    QTest::mouseClick(abas, Qt::LeftButton, {}, abas->tabRect(1).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.pgcControles->currentIndex() == 1 && pinturas.pinturas > 0; }, 500))
        << "tab " << w.pgcControles->currentIndex() << ", paints " << pinturas.pinturas;
    EXPECT_LT(clique.elapsed(), 500);
    QTest::qWait(2000);
    tique.stop();
    EXPECT_TRUE(w.ProtocoloEmAndamento()) << "still consulting";
    EXPECT_LT(maiorIntervalo, 500) << "the window's event loop stalled";
    EXPECT_GT(ultimo, 1500);

    // Cancelar during the try: it runs out (time-out at 5 s) and the run stops there.
    QTest::mouseClick(w.btnCancelar, Qt::LeftButton);
    EXPECT_FALSE(w.btnCancelar->isEnabled());
    EXPECT_TRUE(w.lblEtapa->text().startsWith(QStringLiteral("Cancelando")));
    ASSERT_TRUE(teste::EsperarProtocolo(w, 15000));
    EXPECT_LT(naConsulta.elapsed(), 5000 + 1000) << "ended within a second of the try in flight";
    qunsetenv("SELONOTA_PAUSA_NOVA_TENTATIVA_MS");
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    EXPECT_EQ(w.LinhasLog().constLast(), QStringLiteral("Operação cancelada pelo usuário."));
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave), pedidosAntes + 1) << "no new try after Cancelar";
    EXPECT_FALSE(QFile::exists(w.CaminhoTempXml()));
    EXPECT_TRUE(w.btnProtocolocarXML->isEnabled());
    EXPECT_FALSE(w.pbExecucao->isVisible());
}

// Closing the window during a consultation cancels the run and waits for the try in flight.
TEST(JanelaX11, FecharDuranteConsultaCancelaEEspera) {
    if (!TemX11()) GTEST_SKIP() << "sem servidor X (roda sob xvfb-run)";
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    Montagem m(std::string("{\"type\": \"slow\", \"delay\": 2, \"then\": {\"type\": \"authorized\", \"digVal\": \"") +
               teste::kDigest + "\", \"nProt\": \"135260000000112\", \"tpAmb\": 1}}");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m.w));
    QTest::mouseClick(m.w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.w.lblEtapa->text().startsWith(QStringLiteral("Consultando")); }, 10000));
    m.w.close();
    EXPECT_FALSE(m.w.ProtocoloEmAndamento()) << "close returns after the run ended";
    EXPECT_TRUE(m.w.mensagens.isEmpty()) << m.w.mensagens.join("\n").toStdString();
    // The try in flight was answered and finished whole: the nfeProc it filed passes the check.
    EXPECT_TRUE(m.w.LinhasLog().contains("XML Protocolado com sucesso ..."))
        << m.w.LinhasLog().join("\n").toStdString();
}

// A file dropped on the window is loaded as "Carregar XML" loads it; several go to the batch tab;
// Ctrl+O opens the dialog; the shortcuts and mnemonics reach their actions.
TEST(JanelaX11, SoltarArquivosEAtalhos) {
    if (!TemX11()) GTEST_SKIP() << "sem servidor X (roda sob xvfb-run)";
    teste::PastaDeTrabalho pasta;
    JanelaX11 w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    pasta.Gravar("nota.xml", "<NFe>um</NFe>");
    pasta.Gravar("outra.xml", "<NFe>dois</NFe>");
    pasta.Gravar("leia.txt", "texto");

    const auto soltar = [&](const QStringList& nomes) {
        QMimeData dados;
        QList<QUrl> urls;
        for (const QString& n : nomes) urls << QUrl::fromLocalFile(pasta.Caminho(n));
        dados.setUrls(urls);
        const QPointF ponto = w.rect().center();
        QDragEnterEvent entra(ponto.toPoint(), Qt::CopyAction, &dados, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &entra);
        if (!entra.isAccepted()) return false;
        QDropEvent solta(ponto, Qt::CopyAction, &dados, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &solta);
        return solta.isAccepted();
    };
    EXPECT_FALSE(soltar({"leia.txt"})) << "only .xml files are taken";
    ASSERT_TRUE(soltar({"nota.xml", "leia.txt"}));
    EXPECT_EQ(JanelaX11::TextoPane(w.mmXMLAssinado), QStringLiteral("<NFe>um</NFe>"));
    EXPECT_EQ(w.pgcControles->currentWidget(), w.tsXmlProtocolado);
    EXPECT_EQ(w.Recentes().value(0), pasta.Caminho("nota.xml"));
    EXPECT_TRUE(w.LinhasLog().contains(QStringLiteral("Carregando XML ... ") + pasta.Caminho("nota.xml")));

    // Two files: a batch in "Lote" (without a system chosen it stops at the screen's first check).
    ASSERT_TRUE(soltar({"nota.xml", "outra.xml"}));
    EXPECT_EQ(w.pgcControles->currentWidget(), w.tsLote);
    ASSERT_EQ(w.mensagens.size(), 1);
    EXPECT_EQ(w.mensagens[0], QStringLiteral("Selecione o Sistema !"));

    // Ctrl+O opens the file dialog; the chosen file loads.
    w.arquivo = pasta.Caminho("outra.xml");
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(w.dialogosAbertos, 1);
    EXPECT_EQ(JanelaX11::TextoPane(w.mmXMLAssinado), QStringLiteral("<NFe>dois</NFe>"));
    EXPECT_EQ(w.actAbrirXml->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(w.actSalvarNFeProc->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(w.actSair->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(w.actAjuda->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_FALSE(w.actSalvarNFeProc->isEnabled()) << "nothing filed yet";
    // Alt+T (the mnemonic of "Lo&te") picks the batch tab; Alt+N "XML Após Co&nsulta".
    w.pgcControles->setCurrentIndex(0);
    QTest::keyClick(&w, Qt::Key_N, Qt::AltModifier);
    EXPECT_EQ(w.pgcControles->currentIndex(), 2);
}

// At its minimum size the window cuts nothing: every button of every tab lies inside it.
TEST(JanelaX11, TamanhoMinimoNaoCortaBotoes) {
    if (!TemX11()) GTEST_SKIP() << "sem servidor X (roda sob xvfb-run)";
    JanelaX11 w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), QSize(995, 620));
    EXPECT_FALSE(w.windowIcon().pixmap(32, 32).isNull()) << "the program's icon, not a generic one";
    const QSize minimo = w.minimumSize().expandedTo(w.minimumSizeHint());
    EXPECT_LT(minimo.width(), 995);
    EXPECT_LT(minimo.height(), 620);
    for (int sistema : {0, kSistemaArquivoPfx, kSistemaTokenA3}) {
        w.rgTipoSistema->SetItemIndex(sistema);
        w.resize(100, 100);  // asked below the minimum: held there
        QTest::qWait(100);
        EXPECT_GE(w.width(), minimo.width());
        for (int aba = 0; aba < w.pgcControles->count(); ++aba) {
            w.pgcControles->setCurrentIndex(aba);
            QCoreApplication::processEvents();
            for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
                if (!b->isVisibleTo(&w)) continue;
                const QRect r(b->mapTo(&w, QPoint(0, 0)), b->size());
                EXPECT_TRUE(w.rect().contains(r)) << b->text().toStdString() << " tab " << aba << " system " << sistema;
                EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
            }
        }
    }
}
