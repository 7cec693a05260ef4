// The window on the real road: the fiscal component, the signer's certificate from a TARVELO
// database or from an A1 file, and the local SEFAZ; driven with the mouse and keyboard, offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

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

protected:
    void MostrarMensagem(const QString& texto) override { mensagens << texto; }
    QString SelecionarCertificado() override { return certificado; }
    QString SelecionarArquivoCsv() override { return csv; }
};

// Where a run in the program folder `pasta` files the sample's nfeProc.
std::string Arquivado(const teste::PastaDeTrabalho& pasta) {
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
    EXPECT_EQ(csv.rfind("arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento\r\n", 0), 0u) << csv;
    EXPECT_NE(csv.find(pasta.Caminho("notas/1.xml").toStdString() + ";" + teste::kChave + ";100;"), std::string::npos)
        << csv;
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
    EXPECT_TRUE(w.LinhasLog().contains(QStringLiteral("Status do serviço: SEFAZ SP (produção) paralisada "
                                                      "momentaneamente (108 - Servico Paralisado Momentaneamente "
                                                      "(curto prazo)); tempo médio de resposta 1 s; retorno previsto "
                                                      "em 2026-02-03T10:00:00-03:00.")))
        << w.LinhasLog().join('\n').toStdString();
}
