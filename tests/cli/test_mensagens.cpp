// The messages a user meets, cause by cause: what happened in Portuguese first, what to do, and the
// technical text after it. The end-to-end runs that show them live beside the protocolar tests.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../app/apoio.h"
#include "app/ConexaoBanco.h"
#include "app/RoteiroProtocolo.h"
#include "apoio_protocolar.h"
#include "security/DFeSSL.h"

using namespace selonota;

namespace {

bool Contem(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

}  // namespace

TEST(Mensagens, BancoCausaPrimeiroEDriverDepois) {
    TParametrosConexao p;
    p.Servidor = "db.local";
    p.Porta = "5433";
    p.Usuario = "dono";
    p.Banco = "loja";
    p.ArquivoIni = "Config.ini";
    p.PastaIni = "/srv/caixa";
    const struct {
        const char* driver;
        std::string inicio;
    } casos[] = {
        {"could not connect to server: Connection refused\n\tIs the server running on host",
         "Não foi possível alcançar o servidor de banco de dados em db.local:5433"},
        {"Unable to complete network request to host \"db.local\".",
         "Não foi possível alcançar o servidor de banco de dados em db.local:5433"},
        {"FATAL:  password authentication failed for user \"dono\"",
         "O servidor de banco de dados em db.local:5433 recusou o usuário \"dono\" ou a senha"},
        {"Your user name and password are not defined. Ask your database administrator",
         "O servidor de banco de dados em db.local:5433 recusou o usuário \"dono\" ou a senha"},
        {"FATAL:  database \"loja\" does not exist", "O banco de dados \"loja\" não existe no servidor db.local:5433"},
        {"I/O error during \"open\" operation for file \"loja\"", "O banco de dados \"loja\" não existe"},
        {"ERROR:  relation \"empresas\" does not exist", "O banco de dados \"loja\" não tem a tabela do certificado"},
        {"Dynamic SQL Error SQL error code = -204 Table unknown CONFIG",
         "O banco de dados \"loja\" não tem a tabela do certificado"},
        {"algo inesperado", "Erro no banco de dados (servidor db.local:5433, banco \"loja\")."},
    };
    for (const auto& c : casos) {
        const std::string m = MensagemErroBanco(p, c.driver);
        EXPECT_EQ(m.rfind(c.inicio, 0), 0u) << m;
        EXPECT_TRUE(Contem(m, std::string("\nDetalhe: ") + c.driver)) << m;
        EXPECT_FALSE(Contem(m, "Config.ini não foi encontrado")) << m;
    }

    // The INI missing or unreadable: its name, the folder it was looked for in, and where INIs are read.
    p.EstadoIni = TParametrosConexao::iniAusente;
    EXPECT_TRUE(Contem(MensagemErroBanco(p, "Connection refused"),
                       "\nO arquivo Config.ini não foi encontrado na pasta /srv/caixa: o INI é lido da pasta atual"));
    p.EstadoIni = TParametrosConexao::iniIlegivel;
    EXPECT_TRUE(Contem(MensagemErroBanco(p, "Connection refused"),
                       "\nO arquivo Config.ini da pasta /srv/caixa não pôde ser lido"));
}

TEST(Mensagens, TransportePorClasse) {
    const struct {
        int codigo, http;
        const char* detalhe;
        const char* trecho;  // empty: no advice
    } casos[] = {
        {CURLE_PEER_FAILED_VERIFICATION, 0, "", "SELONOTA_CA_BUNDLE"},
        {CURLE_SSL_ISSUER_ERROR, 0, "", "não é confiável neste computador"},
        {CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: tlsv13 alert certificate required",
         "A SEFAZ recusou o certificado digital"},
        {CURLE_SSL_CONNECT_ERROR, 0, "sslv3 alert bad certificate", "A SEFAZ recusou o certificado digital"},
        {CURLE_SSL_CONNECT_ERROR, 0, "unexpected eof while reading", "A conexão com a SEFAZ foi interrompida"},
        {CURLE_COULDNT_CONNECT, 0, "", "Sem conexão com o servidor da SEFAZ"},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "", "Sem conexão com o servidor da SEFAZ"},
        {CURLE_OPERATION_TIMEDOUT, 0, "", "não respondeu no tempo limite"},
        {CURLE_SSL_CERTPROBLEM, 0, "", "chave privada"},
        {0, 403, "", "recusou o certificado digital da empresa (HTTP 403)"},
        {0, 500, "", ""},
    };
    for (const auto& c : casos) {
        const std::string dica = DicaErroTransporte(c.codigo, c.http, c.detalhe);
        if (*c.trecho)
            EXPECT_TRUE(Contem(dica, c.trecho)) << c.codigo << " " << c.detalhe << ": " << dica;
        else
            EXPECT_EQ(dica, "") << c.codigo;
    }
}

TEST(Mensagens, StatusFrequentesEReciboSemData) {
    const struct {
        int cStat;
        const char* trecho;
    } casos[] = {
        {217, "nunca foi autorizada. Transmita-a novamente pelo sistema emissor"},
        {101, "cancelada"},
        {135, "cancelada"},
        {155, "cancelada"},
        {110, "denegado"},
        {301, "denegado"},
        {302, "denegado"},
        {656, "aguarde uma hora"},
        {100, ""},
        {150, ""},
        {999, ""},
    };
    for (const auto& c : casos) {
        const std::string linha = OrientacaoStatus(c.cStat);
        if (*c.trecho)
            EXPECT_TRUE(Contem(linha, c.trecho)) << c.cStat << ": " << linha;
        else
            EXPECT_EQ(linha, "") << c.cStat;
    }
    EXPECT_EQ(TextoRecibo(TDateTime()), "(sem data de recebimento na resposta)");
    EXPECT_EQ(TextoRecibo(TDateTime(46000.5)), "09/12/2025");
}

TEST(Mensagens, PorQueOXmlNaoCarregou) {
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    const struct {
        std::string xml;
        const char* trecho;  // empty: the tree holds a document, no reason
    } casos[] = {
        {"isto não é XML", "o arquivo não é um XML válido"},
        {"<NFe" + ns + "><infNFe>", "o arquivo não é um XML válido"},
        {"<procEventoNFe" + ns + "><evento/></procEventoNFe>", "o XML é um evento <procEventoNFe>"},
        {"<envEvento" + ns + "/>", "o XML é um evento <envEvento>"},
        {"<retConsSitNFe" + ns + "><cStat>217</cStat></retConsSitNFe>", "resposta da SEFAZ <retConsSitNFe>"},
        {"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"/>", "resposta da SEFAZ <Envelope>"},
        {"<cte" + ns + "/>", "não contém uma NF-e (o elemento principal é <cte>)"},
        {"<nfeProc" + ns + "><NFe><infNFe/></NFe></nfeProc>", ""},
    };
    for (const auto& c : casos) {
        const std::string motivo = MotivoXmlNaoCarregado(ExaminarXml(c.xml));
        if (*c.trecho)
            EXPECT_TRUE(Contem(motivo, c.trecho)) << c.xml << ": " << motivo;
        else
            EXPECT_EQ(motivo, "") << c.xml;
    }
    // An entity is not expanded to find a document (nor anything else).
    const TExameXml e = ExaminarXml("<!DOCTYPE r [<!ENTITY n \"<NFe/>\">]><r>&n;</r>");
    EXPECT_FALSE(e.TemNFe);
}

TEST(Mensagens, NfeProcComProtocoloEAmbienteOuUfDiferentes) {
    const std::string doc =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe><ide><cUF>35</cUF><tpAmb>1</tpAmb></ide>"
        "</infNFe></NFe><protNFe><infProt><nProt>135260000000042</nProt></infProt></protNFe></nfeProc>";
    const TExameXml e = ExaminarXml(doc);
    EXPECT_TRUE(e.ComProtocolo);
    EXPECT_EQ(e.NProt, "135260000000042");
    EXPECT_FALSE(ExaminarXml("<nfeProc><NFe/><protNFe><infProt><nProt/></infProt></protNFe></nfeProc>").ComProtocolo);

    EXPECT_EQ(AvisoAmbienteUF(e, true, "sp"), "");
    EXPECT_EQ(AvisoAmbienteUF(e, std::nullopt, ""), "");
    EXPECT_EQ(AvisoAmbienteUF(e, false, "RS"),
              "Aviso: o ambiente escolhido é HOMOLOGAÇÃO e o do documento é PRODUÇÃO; a UF escolhida é RS e a do "
              "documento é SP. Valem o ambiente e a UF do próprio documento.");
    EXPECT_EQ(AvisoAmbienteUF(e, std::nullopt, "PR"),
              "Aviso: a UF escolhida é PR e a do documento é SP. Valem o ambiente e a UF do próprio documento.");
    // A document whose own values are no codes says nothing to compare.
    EXPECT_EQ(AvisoAmbienteUF(ExaminarXml("<NFe><infNFe><ide><cUF>x</cUF><tpAmb>9</tpAmb></ide></infNFe></NFe>"), false,
                              "RS"),
              "");
}

// The model comes from the key (its digits 21-22), not from ide/mod nor the screen; a key that is no key
// tells nothing.
TEST(Mensagens, ModeloEscolhidoDiferenteDoDaChave) {
    const auto exame = [](const std::string& id) {
        return ExaminarXml("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"" + id +
                           "\"><ide><mod>55</mod></ide></infNFe></NFe>");
    };
    const std::string nfe = "NFe35260106916714000120550010000012451440396743";
    const std::string nfce = "NFe35260106916714000120650010000012451440396743";
    const struct {
        std::string id;
        std::optional<bool> escolhaNFe;
        std::string aviso;
    } casos[] = {
        {nfe, true, ""},
        {nfce, false, ""},
        {nfe, std::nullopt, ""},
        {nfe, false,
         "Aviso: o documento escolhido é NFC-e e a chave do documento é de NF-e (modelo 55). Vale o modelo da chave "
         "do próprio documento."},
        {nfce, true,
         "Aviso: o documento escolhido é NF-e e a chave do documento é de NFC-e (modelo 65). Vale o modelo da chave "
         "do próprio documento."},
        {"NFe352601069167140001205900100000124514403967", true, ""},    // not 44 digits
        {"NFe35260106916714000120590010000012451440396743", true, ""},  // model 59: no NF-e
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AvisoModelo(exame(c.id), c.escolhaNFe), c.aviso);
    }
}

TEST(Mensagens, CertificadoSemNomesInternos) {
    const struct {
        std::string erro;
        const char* inicio;
    } casos[] = {
        {"[CONFIGURAÇÃO]\r\nPFXDataToCertContextWinApi: Senha informada está errada",
         "[CONFIGURAÇÃO]\r\nA senha do certificado digital está errada"},
        {"PFXDataToCertContextWinApi: DadosPFX informado não são válidos",
         "O certificado digital não é um arquivo PKCS#12 (.pfx) válido"},
        {"PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada.",
         "O arquivo do certificado digital não traz a chave privada"},
        {"DadosPFX, ArquivoPFX, URLPFX ou NumeroSerie não especificados !", "Nenhum certificado digital foi informado"},
    };
    for (const auto& c : casos) {
        const std::string m = MensagemParaUsuario(c.erro);
        EXPECT_EQ(m.rfind(c.inicio, 0), 0u) << m;
        EXPECT_FALSE(Contem(m, "PFXDataToCertContextWinApi")) << m;
    }
    EXPECT_EQ(MensagemParaUsuario("[CONEXÃO]\r\nqualquer"), "[CONEXÃO]\r\nqualquer");
}

TEST(Mensagens, ResultadoELogDeErros) {
    EXPECT_EQ(LinhasResultado("/a/b/123-nfe.xml", "/a/temp.xml"),
              (std::vector<std::string>{"", "XML protocolado (nfeProc) arquivado em: /a/b/123-nfe.xml",
                                        "Cópia do XML retornado em: /a/temp.xml"}));
    EXPECT_EQ(LinhasResultado("", "/a/temp.xml")[1],
              "Nenhum XML protocolado foi arquivado: o documento não recebeu protocolo nesta consulta.");
    EXPECT_EQ(PastaDoArquivo("/a/b/123-nfe.xml"), "/a/b");

    // Kept between runs: each error's lines dated, appended after the earlier ones.
    teste::PastaDeTrabalho pasta;
    const std::string dir = pasta.Caminho().toStdString();
    RegistrarErro(dir, "[CONEXÃO]\r\nprimeiro");
    RegistrarErro(dir + "/", "segundo");
    const std::string log = teste::LerArquivo(dir + "/" + NomeLogErros);
    const auto l1 = log.find("  [CONEXÃO]\n"), l2 = log.find("  primeiro\n"), l3 = log.find("  segundo\n");
    ASSERT_NE(l3, std::string::npos) << log;
    EXPECT_TRUE(l1 < l2 && l2 < l3) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
    RegistrarErro(dir + "/nao/existe", "sem pasta");  // does not raise
}
