// The window on the real road: the fiscal component, the signer's certificate from a TARVELO
// database or from an A1 file, and the local SEFAZ; driven with the mouse and keyboard, offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QUrl>

#include "../app/apoio.h"
#include "app/ProtocoladorFiscal.h"
#include "app/TfrmUtilitario.h"
#include "app/VisorXml.h"
#include "apoio_protocolar.h"

using namespace selonota;

namespace {

class JanelaReal : public TfrmUtilitario {
public:
    JanelaReal() : TfrmUtilitario(std::make_unique<TProtocoladorFiscal>()) {}
    QStringList mensagens;
    QString certificado;
    QString csv;
    QString destinoSugerido, destino;  // "Salvar nfeProc como...": proposed, answered
    QList<QUrl> abertos;               // handed to the desktop

protected:
    void MostrarMensagem(const QString& texto) override { mensagens << texto; }
    QString SelecionarCertificado() override { return certificado; }
    QString SelecionarArquivoCsv() override { return csv; }
    QString SelecionarDestinoNFeProc(const QString& sugerido) override {
        destinoSugerido = sugerido;
        return destino;
    }
    void AbrirNoDesktop(const QUrl& url) override { abertos << url; }
};

// Where a run in the program folder `pasta` files the sample's nfeProc.
std::string Arquivado(const teste::PastaDeTrabalho& pasta) {
    // The company number, the month and the key in this path belong to the sample document, so
    // replacing the sample means changing them here too.
    return pasta.Caminho().toStdString() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" +
           teste::kChave + "-nfe.xml";
}

// The log of an authorized run of the sample, from the certificate step on (the database step, when
// there is one, comes before it).
// `programa`: the program folder, with its trailing '/'.
QStringList LogAutorizado(const std::string& protocolo, const std::string& arquivo, const QString& temp,
                          const std::string& programa) {
    return {"",
            "Carregando Certificado Digital...",
            "",
            "Configurando Componente ...",
            "",
            "Lendo XML ...",
            QString::fromStdString(teste::AvisoAmostra(programa)),
            "",
            "Informações da Consulta",
            "RECIBO....: 12/01/2026",
            "Nº........: 1245",
            "SÉRIE.....: 1",
            QStringLiteral("CHAVE.....: ") + teste::kChave,
            "AMBIENTE..: 1",
            QString::fromStdString("PROTOCOLO.: " + protocolo),
            "CSTAT.....: 100",
            "MOTIVO....: Autorizado o uso da NF-e",
            "",
            "XML Protocolado com sucesso ...",
            "",
            QStringLiteral("XML protocolado (nfeProc) arquivado em: ") + QString::fromStdString(arquivo),
            QStringLiteral("Cópia do XML retornado em: ") + temp};
}

}  // namespace

TEST(JanelaReal, ProtocolaPeloBancoEPelaSefaz) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    const teste::Servidor s = teste::ServidorPg();
    if (!s.Presente) GTEST_SKIP() << "sem servidor PostgreSQL de teste (source scripts/start-services.sh)";
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    teste::BancoPg banco(s);
    banco.InserirEmpresa(teste::BytesPfx(), QString::fromLatin1(teste::kSenhaPfx));
    pasta.Gravar("Config.ini",
                 QStringLiteral("[CONEXAO]\nUSUARIO=%1\nSENHA_SEM_CRIPTO=%2\nBANCO=%3\nPORTA=%4\nSERVIDOR=%5\n")
                     .arg(s.Usuario, s.Senha, QString::fromStdString(banco.Nome()), s.Porta, s.Host)
                     .toUtf8());
    qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
    teste::Sefaz::Instancia().Cenario(std::string("{\"type\": \"authorized\", \"digVal\": \"") + teste::kDigest +
                                      "\", \"nProt\": \"135260000000077\", \"dhRecbto\": "
                                      "\"2026-01-12T11:31:00-03:00\", \"tpAmb\": 1}");

    JanelaReal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.rgTipoSistema->SetItemIndex(0);
    w.rgTipoDocumento->SetItemIndex(0);
    w.mmXMLAssinado->setPlainText(QString::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));

    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    const std::string arquivo = Arquivado(pasta);
    const QStringList esperado =
        QStringList{"", "Conectando no Banco de Dados ..."} +
        LogAutorizado("135260000000077", arquivo, w.CaminhoTempXml(), pasta.Caminho().toStdString() + "/");
    EXPECT_EQ(w.LinhasLog(), esperado);
    const std::string nfeProc = teste::LerArquivo(arquivo);
    EXPECT_NE(nfeProc.find("<nfeProc versao=\"4.00\""), std::string::npos) << nfeProc;
    EXPECT_NE(nfeProc.find("<nProt>135260000000077</nProt>"), std::string::npos);
    EXPECT_EQ(teste::LerArquivo(w.CaminhoTempXml().toStdString()), nfeProc);
    EXPECT_EQ(w.wbXmlProtocolado->Url(), QUrl::fromLocalFile(w.CaminhoTempXml()));
    // "Abrir pasta" now opens the folder the nfeProc was filed in; "Limpar" takes it back.
    EXPECT_TRUE(w.btnAbrirPasta->isEnabled());
    EXPECT_EQ(w.btnAbrirPasta->toolTip().toStdString() + "/" + teste::kChave + "-nfe.xml", arquivo);
    QTest::mouseClick(w.btnLimpar, Qt::LeftButton);
    EXPECT_FALSE(w.btnAbrirPasta->isEnabled());

    // The "Lote" tab reaches the same database from its own thread's run: the connection and the
    // certificate query stay on the window's thread.
    QDir().mkpath(pasta.Caminho("notas"));
    pasta.Gravar("notas/nota.xml", QByteArray::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));
    w.edtPastaLote->setText(pasta.Caminho("notas"));
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.LoteEmAndamento(); }, 60000));
    qunsetenv("SELONOTA_CA_BUNDLE");
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    ASSERT_EQ(w.LoteResultados().size(), 1u);
    EXPECT_EQ(w.LoteResultados()[0].CStat, 100) << w.LoteResultados()[0].Erro;
    EXPECT_TRUE(w.LinhasLog().contains("Conectando no Banco de Dados ..."));
}

// "Arquivo A1 (.pfx)": no host system, no database; the file chosen in the dialog and the typed
// password sign the TLS connection to SEFAZ. A wrong password stops the run, files nothing and is not shown.
TEST(JanelaReal, ProtocolaComArquivoA1) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    pasta.Gravar("empresa.pfx", teste::BytesPfx());
    qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
    teste::Sefaz::Instancia().Cenario(std::string("{\"type\": \"authorized\", \"digVal\": \"") + teste::kDigest +
                                      "\", \"nProt\": \"135260000000088\", \"dhRecbto\": "
                                      "\"2026-01-12T11:31:00-03:00\", \"tpAmb\": 1}");

    JanelaReal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QRadioButton* arquivo = w.rgTipoSistema->Botao(kSistemaArquivoPfx);
    QTest::mouseClick(arquivo, Qt::LeftButton, {}, QPoint(8, arquivo->height() / 2));
    w.rgTipoDocumento->SetItemIndex(0);
    w.certificado = pasta.Caminho("empresa.pfx");
    QTest::mouseClick(w.btnProcurarPfx, Qt::LeftButton);
    const QString errada = QStringLiteral("senha-errada-42");
    QTest::keyClicks(w.edtSenhaPfx, errada);
    w.mmXMLAssinado->setPlainText(QString::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));

    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    ASSERT_EQ(w.mensagens.size(), 1);
    EXPECT_TRUE(w.mensagens[0].contains("senha", Qt::CaseInsensitive)) << w.mensagens[0].toStdString();
    EXPECT_FALSE(w.mensagens[0].contains(errada));
    EXPECT_FALSE(w.LinhasLog().join('\n').contains(errada));
    EXPECT_FALSE(w.LinhasLog().contains("XML Protocolado com sucesso ..."));
    EXPECT_FALSE(QFile::exists(w.CaminhoTempXml())) << "a failed run writes nothing";

    w.mensagens.clear();
    w.btnLimparClick();
    w.mmXMLAssinado->setPlainText(QString::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));
    w.edtSenhaPfx->clear();
    QTest::keyClicks(w.edtSenhaPfx, QString::fromLatin1(teste::kSenhaPfx));
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    qunsetenv("SELONOTA_CA_BUNDLE");

    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    const std::string arquivoProc = Arquivado(pasta);
    const QStringList esperado =
        LogAutorizado("135260000000088", arquivoProc, w.CaminhoTempXml(), pasta.Caminho().toStdString() + "/");
    EXPECT_EQ(w.LinhasLog(), esperado);
    const std::string nfeProc = teste::LerArquivo(arquivoProc);
    EXPECT_NE(nfeProc.find("<nProt>135260000000088</nProt>"), std::string::npos) << nfeProc;
    EXPECT_EQ(teste::LerArquivo(w.CaminhoTempXml().toStdString()), nfeProc);
}

// The "Lote" tab on the real road: a folder with two copies of the sample, one set-up with the A1
// file, the consultations on the batch's thread; the table, the filed nfeProc and the report.
TEST(JanelaReal, LoteDeUmaPasta) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    pasta.Gravar("empresa.pfx", teste::BytesPfx());
    QDir().mkpath(pasta.Caminho("notas"));
    const QByteArray amostra = QByteArray::fromStdString(teste::LerArquivo(teste::CaminhoAmostra()));
    pasta.Gravar("notas/1.xml", amostra);
    pasta.Gravar("notas/2.xml", amostra);
    qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
    teste::Sefaz::Instancia().Cenario(std::string("{\"type\": \"authorized\", \"digVal\": \"") + teste::kDigest +
                                      "\", \"nProt\": \"135260000000099\", \"dhRecbto\": "
                                      "\"2026-01-12T11:31:00-03:00\", \"tpAmb\": 1}");

    JanelaReal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
    w.rgTipoDocumento->SetItemIndex(0);
    w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
    QTest::keyClicks(w.edtSenhaPfx, QString::fromLatin1(teste::kSenhaPfx));
    w.edtPastaLote->setText(pasta.Caminho("notas"));
    QTest::mouseClick(w.btnProtocolarLote, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.LoteEmAndamento(); }, 60000));
    qunsetenv("SELONOTA_CA_BUNDLE");

    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    ASSERT_EQ(w.tblLote->rowCount(), 2);
    const std::string arquivo = Arquivado(pasta);
    const auto celula = [&](int linha, int coluna) { return w.tblLote->item(linha, coluna)->text().toStdString(); };
    EXPECT_EQ(celula(0, 0), "1.xml");
    EXPECT_EQ(celula(0, 1), teste::kChave);
    EXPECT_EQ(celula(0, 2), "100");
    EXPECT_EQ(celula(0, 4), "135260000000099");
    EXPECT_EQ(celula(0, 5), arquivo);
    // The second copy has the same key: whether it is asked again is the batch's choice.
    EXPECT_EQ(celula(1, 1), teste::kChave);
    EXPECT_NE(teste::LerArquivo(arquivo).find("<nProt>135260000000099</nProt>"), std::string::npos);
    EXPECT_TRUE(w.lblResumoLote->text().startsWith(QStringLiteral("1 autorizada, ")) ||
                w.lblResumoLote->text().startsWith(QStringLiteral("2 autorizadas, ")))
        << w.lblResumoLote->text().toStdString();

    w.csv = pasta.Caminho("relatorio.csv");
    QTest::mouseClick(w.btnSalvarCsvLote, Qt::LeftButton);
    const std::string csv = teste::LerArquivo(w.csv.toStdString());
    EXPECT_EQ(csv.rfind("arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento;situacao\r\n", 0), 0u) << csv;
    EXPECT_NE(csv.find(pasta.Caminho("notas/1.xml").toStdString() + ";" + teste::kChave + ";100;"), std::string::npos)
        << csv;
}

// After an authorized run: "Salvar nfeProc como..." proposes <chave>-procNFe.xml in the loaded file's
// folder and writes the filed nfeProc's bytes, checked again from those bytes (an archive copy changed
// since is refused and nothing is written); "Abrir pasta" hands the archive folder to the desktop. A
// second run gets the guard's "already filed" answer, which names the window's checkbox, not the
// command line's flag; with "Consultar de novo na SEFAZ" checked SEFAZ is asked again.
TEST(JanelaReal, SalvarNFeProcComoEConsultarDeNovo) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    pasta.Gravar("empresa.pfx", teste::BytesPfx());
    QDir().mkpath(pasta.Caminho("entrada"));
    pasta.Gravar("entrada/nota.xml", QByteArray::fromStdString(teste::LerArquivo(teste::CaminhoAmostra())));
    qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
    teste::Sefaz::Instancia().Cenario(std::string("{\"type\": \"authorized\", \"digVal\": \"") + teste::kDigest +
                                      "\", \"nProt\": \"135260000000123\", \"dhRecbto\": "
                                      "\"2026-01-12T11:31:00-03:00\", \"tpAmb\": 1}");
    JanelaReal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
    w.rgTipoDocumento->SetItemIndex(0);
    w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
    w.edtSenhaPfx->setText(QString::fromLatin1(teste::kSenhaPfx));
    w.AbrirArquivoXml(pasta.Caminho("entrada/nota.xml"));
    EXPECT_FALSE(w.actSalvarNFeProc->isEnabled());
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    ASSERT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    const std::string arquivado = Arquivado(pasta);
    ASSERT_EQ(w.NFeProcDaUltimaExecucao().toStdString(), arquivado);
    ASSERT_TRUE(w.actSalvarNFeProc->isEnabled());

    // Cancelled dialog: nothing written. Chosen: the filed bytes exactly.
    w.actSalvarNFeProcClick();
    EXPECT_EQ(w.destinoSugerido, pasta.Caminho("entrada/") + teste::kChave + "-procNFe.xml");
    w.destino = pasta.Caminho("copia.xml");
    w.actSalvarNFeProcClick();
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    EXPECT_EQ(teste::LerArquivo(w.destino.toStdString()), teste::LerArquivo(arquivado));
    EXPECT_TRUE(w.LinhasLog().contains(QStringLiteral("Cópia do nfeProc gravada em: ") + w.destino));

    // The archive copy altered after the run (its NFe's digest): refused, nothing written.
    const QByteArray original = QByteArray::fromStdString(teste::LerArquivo(arquivado));
    std::string alterado = original.toStdString();
    const auto dig = alterado.find("<DigestValue>");
    ASSERT_NE(dig, std::string::npos);
    alterado[dig + 13] = alterado[dig + 13] == 'A' ? 'B' : 'A';
    {
        QFile f(QString::fromStdString(arquivado));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(alterado.data(), static_cast<qint64>(alterado.size()));
    }
    w.destino = pasta.Caminho("recusada.xml");
    w.actSalvarNFeProcClick();
    ASSERT_EQ(w.mensagens.size(), 1);
    EXPECT_TRUE(w.mensagens[0].startsWith(QStringLiteral("O nfeProc arquivado não confere: ")))
        << w.mensagens[0].toStdString();
    EXPECT_FALSE(QFile::exists(w.destino));
    {
        QFile f(QString::fromStdString(arquivado));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    w.mensagens.clear();

    // "Abrir pasta" (button and menu): the archive folder, through the desktop.
    QTest::mouseClick(w.btnAbrirPasta, Qt::LeftButton);
    w.actAbrirPastaArquivo->trigger();
    ASSERT_EQ(w.abertos.size(), 2);
    EXPECT_EQ(w.abertos[0], QUrl::fromLocalFile(QString::fromStdString(PastaDoArquivo(arquivado))));
    EXPECT_EQ(w.abertos[1], w.abertos[0]);

    // Again: the filed answer, not asked; the log names the checkbox.
    const int pedidos = teste::Sefaz::Instancia().Pedidos(teste::kChave);
    w.btnLimparClick();
    w.AbrirArquivoXml(pasta.Caminho("entrada/nota.xml"));
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave), pedidos);
    const QString log = w.LinhasLog().join(u'\n');
    EXPECT_TRUE(
        log.contains(QStringLiteral("porque o nfeProc já está arquivado; marque \"Consultar de novo na SEFAZ\" "
                                    "para consultar)")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("--forcar")));

    // Checked: SEFAZ is asked again.
    QTest::mouseClick(w.chkConsultarDeNovo, Qt::LeftButton, {}, QPoint(8, w.chkConsultarDeNovo->height() / 2));
    ASSERT_TRUE(w.chkConsultarDeNovo->isChecked());
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    qunsetenv("SELONOTA_CA_BUNDLE");
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave), pedidos + 1);
}

// "Tempo limite (s)" and "Tentativas" reach the road: SEFAZ answering after 2 s fails a 1 s limit
// after the one try chosen, and passes with 4 s.
TEST(JanelaReal, TempoLimiteETentativasDaTela) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    pasta.Gravar("empresa.pfx", teste::BytesPfx());
    qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
    teste::Sefaz::Instancia().Cenario(
        std::string("{\"type\": \"slow\", \"delay\": 2, \"then\": {\"type\": \"authorized\", \"digVal\": \"") +
        teste::kDigest + "\", \"nProt\": \"135260000000131\", \"tpAmb\": 1}}");
    JanelaReal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
    w.rgTipoDocumento->SetItemIndex(0);
    w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
    w.edtSenhaPfx->setText(QString::fromLatin1(teste::kSenhaPfx));
    const QString amostra = QString::fromStdString(teste::LerArquivo(teste::CaminhoAmostra()));

    const int pedidos = teste::Sefaz::Instancia().Pedidos(teste::kChave);
    w.spnTempoLimite->setValue(1);
    w.spnTentativas->setValue(1);
    w.mmXMLAssinado->setPlainText(amostra);
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    EXPECT_EQ(w.mensagens.size(), 1) << w.LinhasLog().join("\n").toStdString();
    EXPECT_EQ(teste::Sefaz::Instancia().Pedidos(teste::kChave), pedidos + 1) << "one try only";
    EXPECT_FALSE(w.LinhasLog().contains("XML Protocolado com sucesso ..."));

    w.mensagens.clear();
    w.spnTempoLimite->setValue(4);
    w.btnLimparClick();
    w.mmXMLAssinado->setPlainText(amostra);
    QTest::mouseClick(w.btnProtocolocarXML, Qt::LeftButton);
    ASSERT_TRUE(teste::EsperarProtocolo(w));
    qunsetenv("SELONOTA_CA_BUNDLE");
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    EXPECT_TRUE(w.LinhasLog().contains("XML Protocolado com sucesso ...")) << w.LinhasLog().join("\n").toStdString();
}

// "Status da SEFAZ" on the "Configurar" tab: the configured state's service status in the log, with the
// A1 file; the box that keeps a denied document starts off.
TEST(JanelaReal, StatusDaSefazNoLog) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    pasta.Gravar("empresa.pfx", teste::BytesPfx());
    qputenv("SELONOTA_CA_BUNDLE", QByteArray::fromStdString(teste::Sefaz::Instancia().CaServidor()));
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\"}",
                                      "{\"cStat\": 108, \"dhRetorno\": \"2026-02-03T10:00:00-03:00\"}");
    JanelaReal w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_FALSE(w.chkAnexarDenegada->isChecked());
    w.rgTipoSistema->SetItemIndex(kSistemaArquivoPfx);
    w.rgTipoDocumento->SetItemIndex(0);
    w.edtArquivoPfx->setText(pasta.Caminho("empresa.pfx"));
    QTest::keyClicks(w.edtSenhaPfx, QString::fromLatin1(teste::kSenhaPfx));
    w.btnStatusSefaz->click();
    qunsetenv("SELONOTA_CA_BUNDLE");
    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    EXPECT_TRUE(
        w.LinhasLog().contains(QStringLiteral("Status do serviço: SEFAZ SP (produção) paralisada "
                                              "momentaneamente (108 - Servico Paralisado Momentaneamente "
                                              "(curto prazo)); tempo médio de resposta 1 s; retorno previsto "
                                              "em 2026-02-03T10:00:00-03:00.")))
        << w.LinhasLog().join('\n').toStdString();
}
