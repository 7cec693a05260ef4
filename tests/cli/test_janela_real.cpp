// The window on the real road: the fiscal component, a TARVELO database holding the signer's
// certificate, and the local SEFAZ; driven with the mouse, offscreen.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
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

protected:
    void MostrarMensagem(const QString& texto) override { mensagens << texto; }
};

}  // namespace

TEST(JanelaReal, ProtocolaPeloBancoEPelaSefaz) {
    if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
    const teste::Servidor s = teste::ServidorPg();
    if (!s.Presente) GTEST_SKIP() << "sem servidor PostgreSQL de teste (source scripts/start-services.sh)";
    teste::PastaDeTrabalho pasta;
    teste::PrepararPastaPrograma(pasta.Caminho());
    teste::BancoPg banco(s);
    banco.InserirEmpresa(teste::BytesPfx(), QString::fromLatin1(teste::kSenhaPfx));
    pasta.Gravar("Config.ini", QStringLiteral("[CONEXAO]\nUSUARIO=%1\nSENHA_SEM_CRIPTO=%2\nBANCO=%3\nPORTA=%4\nSERVIDOR=%5\n")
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
    qunsetenv("SELONOTA_CA_BUNDLE");

    EXPECT_TRUE(w.mensagens.isEmpty()) << w.mensagens.join("\n").toStdString();
    const std::string arquivo = pasta.Caminho().toStdString() +
                                "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" + teste::kChave +
                                "-nfe.xml";
    const QStringList esperado = {
        "",
        "Conectando no Banco de Dados ...",
        "",
        "Carregando Certificado Digital...",
        "",
        "Configurando Componente ...",
        "",
        "Lendo XML ...",
        "",
        "Informações da Consulta",
        "RECIBO....: 12/01/2026",
        "Nº........: 1245",
        "SÉRIE.....: 1",
        QStringLiteral("CHAVE.....: ") + teste::kChave,
        "AMBIENTE..: 1",
        "PROTOCOLO.: 135260000000077",
        "CSTAT.....: 100",
        "MOTIVO....: Autorizado o uso da NF-e",
        "",
        "XML Protocolado com sucesso ...",
        "",
        QStringLiteral("XML protocolado (nfeProc) arquivado em: ") + QString::fromStdString(arquivo),
        QStringLiteral("Cópia do XML retornado em: ") + w.CaminhoTempXml(),
    };
    EXPECT_EQ(w.LinhasLog(), esperado);
    const std::string nfeProc = teste::LerArquivo(arquivo);
    EXPECT_NE(nfeProc.find("<nfeProc versao=\"4.00\""), std::string::npos) << nfeProc;
    EXPECT_NE(nfeProc.find("<nProt>135260000000077</nProt>"), std::string::npos);
    EXPECT_EQ(teste::LerArquivo(w.CaminhoTempXml().toStdString()), nfeProc);
    EXPECT_EQ(w.wbXmlProtocolado->Url(), QUrl::fromLocalFile(w.CaminhoTempXml()));
}
