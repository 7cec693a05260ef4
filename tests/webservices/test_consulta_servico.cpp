// The call framework and the protocol consultation through the component, with the component's own
// OnTransmit hook standing in for the network: envelope bytes, saved files, failures, the answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dfe/ConfiguracoesNFe.h"
#include "componente/FiscalNFe.h"
#include "nfe/FiscalDFeUtil.h"
#include "security/DFeSSL.h"
#include "webservices/NFeConsulta.h"
#include "componente/NFeWebServices.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
namespace fs = std::filesystem;

namespace {

// kServico is built from kNS, so kNS has to be defined first: globals of one source file are
// initialized in the order they are written.
const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kServico = kNS + "/wsdl/NFeConsultaProtocolo4";
const std::string kAtributos =
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"";

// The key comes from the library's own generator, so its check digit is right and SetNFeChave
// accepts it. The defaults give São Paulo (35) and model 55; tests vary the state or the model to
// see what the component derives from the key.
std::string Chave(int uf = 35, int modelo = 55, int numero = 1) {
    return GerarChaveAcesso(uf, EncodeDate(2024, 5, 10), "11222333000181", 1, numero, 1, 12345678, modelo);
}

std::string Ler(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The argument is inserted as it is, which lets tests pass broken XML, stray text or two elements.
// The prefix here is soap while the request uses soap12, so the answer has to be read by namespace
// and not by prefix.
std::string Envelope(const std::string& retConsSit) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/"
           "soap-envelope\"><soap:Body><nfeResultMsg xmlns=\"" +
           kServico + "\">" + retConsSit + "</nfeResultMsg></soap:Body></soap:Envelope>";
}

// The outer values differ on purpose from those of ProtNFe: the time here is 15:00:00 against
// 14:03:22 there, and the reason is "Motivo 100" against "Autorizado o uso da NF-e". A test can
// therefore tell which of the two a field was filled from. versao stands before xmlns, an order
// the test of the saved files relies on.
std::string RetConsSit(int cStat, const std::string& chave, const std::string& resto = "") {
    return "<retConsSitNFe versao=\"4.00\" xmlns=\"" + kNS +
           "\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
           "<cStat>" +
           std::to_string(cStat) + "</cStat><xMotivo>Motivo " + std::to_string(cStat) +
           "</xMotivo><cUF>35</cUF><dhRecbto>2024-05-10T15:00:00-03:00</dhRecbto><chNFe>" + chave + "</chNFe>" + resto +
           "</retConsSitNFe>";
}

// Declares no namespace of its own and takes the one of the enclosing retConsSitNFe. The digest is
// a fixed value that the authorized test looks for in the parsed fields and in the log text.
std::string ProtNFe(const std::string& chave, int cStat, const std::string& nProt) {
    return "<protNFe versao=\"4.00\"><infProt Id=\"ID" + nProt +
           "\"><tpAmb>2</tpAmb><verAplic>SP_NFE_PL009_V4"
           "</verAplic><chNFe>" +
           chave + "</chNFe><dhRecbto>2024-05-10T14:03:22-03:00</dhRecbto><nProt>" + nProt +
           "</nProt><digVal>qJxM2pG0x2y6vDk1ZSBmWfEHzXk=</digVal><cStat>" + std::to_string(cStat) +
           "</cStat><xMotivo>Autorizado o uso da "
           "NF-e</xMotivo></infProt></protNFe>";
}

// Builds the event together with its registration. The event time is fixed at 08:00 on 11 May 2024
// while the registration time is a parameter, so a test that passes 09:00 can see that the
// registration time is the one reported.
std::string EventoCancelamento(const std::string& chave, const std::string& nProt, const std::string& dhReg) {
    return "<procEventoNFe versao=\"1.00\"><evento versao=\"1.00\"><infEvento Id=\"ID110111" + chave +
           "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chNFe>" + chave +
           "</chNFe><dhEvento>2024-05-11T08:00:00-03:00</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1"
           "</nSeqEvento><verEvento>1.00</verEvento></infEvento></evento><retEvento versao=\"1.00\"><infEvento>"
           "<tpAmb>2</tpAmb><cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chNFe>" +
           chave + "</chNFe><tpEvento>110111</tpEvento><dhRegEvento>" + dhReg + "</dhRegEvento><nProt>" + nProt +
           "</nProt></infEvento></retEvento></procEventoNFe>";
}

// No network is involved: OnTransmit records what would be sent and hands back the answer the test
// prepared. Tests set respostaSimulada or erroInterno before calling Executar, then inspect the
// recorded vectors, the saved files and the fields of the consultation.
class ConsultaServico : public ::testing::Test {
protected:
    void SetUp() override {
        pasta = fs::temp_directory_path() / ("selonota_consulta_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder is only cleared, not created, so the files found later also show that the
        // component makes the folders it writes to.
        fs::remove_all(pasta);
        auto& cfg = nfe.Configuracoes();
        cfg.Arquivos().SetPathSalvar((pasta / "TMP").string());
        cfg.Arquivos().SetPathSchemas(std::string(SELONOTA_PROGRAM_DIR) + "/Schemas/NFe");
        // The tests that read the "-soap.xml" files also switch on SetSalvar of WebServices().
        cfg.Geral().SetSalvar(true);
        nfe.OnGerarLog = [this](const std::string& msg, bool& tratado) {
            log.push_back(msg);
            // Decides how a failure ends: with false, Executar raises the exception; with true,
            // the failure counts as handled and Executar returns false.
            tratado = tratarLog;
        };
        // The last three parameters are outputs. The lambda reads the fixture's members when it is
        // called, so a test can change the answer or the error code between two calls.
        nfe.OnTransmit = [this](const std::string& envelope, const std::string& url, const std::string& acao,
                                const std::string& mime, std::string& resposta, int& http, int& interno) {
            enviados.push_back(envelope);
            urls.push_back(url);
            acoes.push_back(acao);
            mimes.push_back(mime);
            resposta = respostaSimulada;
            // HTTP stays at 200 even when a failure is simulated; the internal code alone makes
            // the call fail.
            http = 200;
            interno = erroInterno;
        };
    }
    void TearDown() override { fs::remove_all(pasta); }

    TNFeConsulta& Consulta() { return nfe.WebServices().Consulta(); }
    fs::path Salvo(const std::string& nome) const { return pasta / "TMP" / nome; }

    TFiscalNFe nfe;
    fs::path pasta;
    // Entries accumulate over all calls of one test, so the size of enviados is the number of
    // transmissions made through this hook.
    std::vector<std::string> log, enviados, urls, acoes, mimes;
    std::string respostaSimulada;
    int erroInterno = 0;
    bool tratarLog = false;
};

}  // namespace

TEST_F(ConsultaServico, Layout400SendsTheEnvelopeWithoutHeaderAfterTheUTF8Declaration) {
    const std::string chave = Chave();
    respostaSimulada = Envelope(RetConsSit(217, chave));
    Consulta().SetNFeChave(chave);
    // Status 217 means nothing to attach, hence false. The answer is still valid and nothing is
    // raised.
    EXPECT_FALSE(Consulta().Executar());

    const std::string msg = "<consSitNFe xmlns=\"" + kNS +
                            "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chave +
                            "</chNFe></consSitNFe>";
    // The envelope is compared byte for byte, so the order of the namespace declarations and the
    // absence of whitespace between elements are part of what is checked.
    const std::string envelope = "<soap12:Envelope " + kAtributos + "><soap12:Body><nfeDadosMsg xmlns=\"" + kServico +
                                 "\">" + msg + "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
    // ASSERT stops the test here if nothing was sent; the lines below index the first element.
    ASSERT_EQ(enviados.size(), 1u);
    EXPECT_EQ(enviados[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + envelope);
    EXPECT_EQ(acoes[0], kServico + "/nfeConsultaNF");
    EXPECT_EQ(mimes[0], "");
    // The address is looked up in the component's own table, so a changed service address does not
    // break the test.
    EXPECT_EQ(urls[0], nfe.LerURLDeParams("NFe", "SP", taHomologacao, "NfeConsultaProtocolo", 4.0));
    EXPECT_EQ(Consulta().DadosMsg(), msg);
    EXPECT_EQ(Consulta().VersaoServico(), "4.00");
    EXPECT_EQ(Consulta().HeaderElement(), "nfeCabecMsg") << "restored after the call";
    EXPECT_EQ(nfe.Status(), stIdle);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Inicio TNFeConsulta");
}

TEST_F(ConsultaServico, Layout310HasTheHeaderWithStateAndVersion) {
    nfe.Configuracoes().Geral().SetVersaoDF(ve310);
    const std::string chave = Chave(42);  // SC, served by SVRS
    respostaSimulada = Envelope(RetConsSit(217, chave));
    Consulta().SetNFeChave(chave);
    Consulta().Executar();
    ASSERT_EQ(enviados.size(), 1u);
    // Layout 3.10 uses another service name than 4.00, and its action is the bare service
    // namespace, without the "/nfeConsultaNF" suffix.
    const std::string servico = kNS + "/wsdl/NfeConsulta2";
    EXPECT_EQ(acoes[0], servico);
    // The state in the header, 42, is the one in the key, as the fixture configures no state. The
    // search text stops after the opening tag of the request because the body is covered by the
    // 4.00 test.
    EXPECT_NE(enviados[0].find("<soap12:Envelope " + kAtributos + "><soap12:Header><nfeCabecMsg xmlns=\"" + servico +
                               "\"><cUF>42</cUF><versaoDados>3.10</versaoDados></nfeCabecMsg></soap12:Header>"
                               "<soap12:Body><nfeDadosMsg xmlns=\"" +
                               servico + "\"><consSitNFe xmlns=\"" + kNS + "\" versao=\"3.10\">"),
              std::string::npos)
        << enviados[0];
}

TEST_F(ConsultaServico, RequestAndAnswerAreSavedUnderTheKey) {
    nfe.Configuracoes().WebServices().SetSalvar(true);
    const std::string chave = Chave();
    const std::string ret = RetConsSit(217, chave);
    respostaSimulada = Envelope(ret);
    Consulta().SetNFeChave(chave);
    Consulta().Executar();
    EXPECT_EQ(Ler(Salvo(chave + "-ped-sit.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Consulta().DadosMsg());
    // The element acted on, as the tree writes it (its namespace declaration first).
    const std::string comoVeio = " versao=\"4.00\" xmlns=\"" + kNS + "\"";
    std::string escrito = ret;
    // Moves the namespace declaration ahead of versao in the expected text, since the saved file
    // has the attributes in that order. The first match is the root element, the only place where
    // this pair occurs.
    escrito.replace(escrito.find(comoVeio), comoVeio.size(), " xmlns=\"" + kNS + "\" versao=\"4.00\"");
    EXPECT_EQ(Ler(Salvo(chave + "-sit.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + escrito);
    const std::string soapEnviado = Ler(Salvo(chave + "-ped-sit-soap.xml"));
    EXPECT_EQ(soapEnviado, enviados.at(0)) << "the envelope as built, with the writer's declaration";
    EXPECT_EQ(Ler(Salvo(chave + "-sit-soap.xml")), respostaSimulada) << "a declared UTF-8 answer is written unchanged";
}

TEST_F(ConsultaServico, TransportFailureKeepsTheRequestFileOnlyAndRaises) {
    const std::string chave = Chave();
    // A non-zero internal code stands for a failed transmission. No answer text is set, since none
    // is expected to be read.
    erroInterno = 12029;
    Consulta().SetNFeChave(chave);
    try {
        Consulta().Executar();
        FAIL() << "no exception";
    } catch (const EFiscalDFeException& e) {
        EXPECT_STREQ(e.what(), "Erro ao Transmitir");
    }
    EXPECT_TRUE(fs::exists(Salvo(chave + "-ped-sit.xml")));
    EXPECT_FALSE(fs::exists(Salvo(chave + "-sit.xml")));
    // With tratarLog false the failure is both logged, prefixed with "ERRO: ", and raised.
    EXPECT_EQ(log.back(), "ERRO: Erro ao Transmitir");
    // The component has to return to idle after an exception too, not only after a normal end.
    EXPECT_EQ(nfe.Status(), stIdle);
}

TEST_F(ConsultaServico, TimeOutCodeRaisesTheTimeOutException) {
    // This code is mapped to a more specific exception than the 12029 used in the other failure
    // tests.
    erroInterno = 10060;
    Consulta().SetNFeChave(Chave());
    // EXPECT_THROW checks only the type, so the inner handler examines the cause and the detail,
    // then rethrows to let the macro see the exception.
    EXPECT_THROW(
        {
            try {
                Consulta().Executar();
            } catch (const EFiscalDFeExceptionTimeOut& e) {
                EXPECT_EQ(e.Causa(), TCausa::TempoEsgotado);
                EXPECT_EQ(e.Detalhe(), "Connection Time Out");
                throw;
            }
        },
        EFiscalDFeExceptionTimeOut);
}

TEST_F(ConsultaServico, RetryHandlerGetsAnotherAttempt) {
    int tentativas = 0;
    // Replaces the fixture's hook, so enviados and the other vectors stay empty in this test and
    // the attempts are counted here.
    nfe.OnTransmit = [&](const std::string&, const std::string&, const std::string&, const std::string&,
                         std::string& resposta, int& http, int& interno) {
        ++tentativas;
        http = 200;
        // The first attempt fails with 12029, the handler below asks for a retry, and the second
        // attempt returns 0 with a 217 answer. That makes two attempts in total.
        interno = tentativas == 1 ? 12029 : 0;
        resposta = Envelope(RetConsSit(217, Consulta().NFeChave()));
    };
    // A retry is requested only for 12029; any other code would let the failure stand.
    nfe.OnTransmitError = [](int, int interno, const std::string&, const std::string&, const std::string&,
                             bool& retentar, bool&) { retentar = interno == 12029; };
    Consulta().SetNFeChave(Chave());
    EXPECT_FALSE(Consulta().Executar());
    EXPECT_EQ(tentativas, 2);
    EXPECT_EQ(Consulta().cStat(), 217);
}

TEST_F(ConsultaServico, AnswerWithoutResultElementFailsWithTheRawTextAndIsStillSaved) {
    nfe.Configuracoes().WebServices().SetSalvar(true);
    const std::string chave = Chave();
    // The answer has no XML declaration and an empty Body. The saved SOAP file is therefore
    // expected with a declaration in front, unlike the declared answer of the earlier test, which
    // is written unchanged.
    respostaSimulada = "<soap:Envelope><soap:Body/></soap:Envelope>";
    Consulta().SetNFeChave(chave);
    try {
        Consulta().Executar();
        FAIL() << "no exception";
    } catch (const EFiscalDFeException& e) {
        EXPECT_EQ(e.Causa(), TCausa::Xml);
        EXPECT_EQ(e.Frase(), "A resposta da SEFAZ não traz o resultado da consulta: tente de novo em alguns minutos.");
        // The detail must be the answer exactly as received, without the declaration added to the
        // file.
        EXPECT_EQ(e.Detalhe(), respostaSimulada);
    }
    EXPECT_TRUE(fs::exists(Salvo(chave + "-sit.xml")));
    EXPECT_EQ(Ler(Salvo(chave + "-sit-soap.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + respostaSimulada);
}

TEST_F(ConsultaServico, HandledFailureReturnsFalseInsteadOfRaising) {
    // The log hook now reports the failure as handled, so the same error that raises in the other
    // tests only gives false here.
    tratarLog = true;
    erroInterno = 12029;
    Consulta().SetNFeChave(Chave());
    EXPECT_FALSE(Consulta().Executar());
    EXPECT_EQ(log.back(), "ERRO: Erro ao Transmitir");
}

TEST_F(ConsultaServico, KeySetterValidatesOnceAndKeepsTheOldKeyOnError) {
    const std::string chave = Chave();
    // A leading "NFe", as in the Id of a document, is accepted and stripped.
    Consulta().SetNFeChave("NFe" + chave);
    EXPECT_EQ(Consulta().NFeChave(), chave);
    std::string invalida = chave;
    // Changes only the check digit: 3 becomes 4 and 9 wraps to 0. The result still has 44 digits
    // but cannot pass the check.
    invalida.back() = invalida.back() == '9' ? '0' : static_cast<char>(invalida.back() + 1);
    // The three values cover a wrong check digit, a key one digit short and text that is not a
    // number.
    for (const std::string& v : {invalida, chave.substr(0, 43), std::string("abc")}) {
        try {
            Consulta().SetNFeChave(v);
            FAIL() << v;
        } catch (const EFiscalNFeException& e) {
            // The message quotes the value as it was passed in.
            EXPECT_EQ(std::string(e.what()), "Chave \"" + v + "\" inválida.");
        }
        EXPECT_EQ(Consulta().NFeChave(), chave);
    }
    EXPECT_TRUE(log.empty()) << "the key error does not go through the log hook";
}

TEST_F(ConsultaServico, NFCeKeySelectsTheNFCeAddressWhateverTheConfiguredModel) {
    // Model 65 inside the key is what selects the NFC-e table; the test does not change the
    // configured model.
    const std::string chave = Chave(35, 65);
    respostaSimulada = Envelope(RetConsSit(217, chave));
    Consulta().SetNFeChave(chave);
    Consulta().Executar();
    ASSERT_EQ(urls.size(), 1u);
    const std::string nfce = nfe.LerURLDeParams("NFCe", "SP", taHomologacao, "NfeConsultaProtocolo", 4.0);
    EXPECT_EQ(urls[0], nfce);
    // Guards the comparison above: if both tables gave the same address, it would hold whichever
    // model was used.
    EXPECT_NE(nfce, nfe.LerURLDeParams("NFe", "SP", taHomologacao, "NfeConsultaProtocolo", 4.0));
}

TEST_F(ConsultaServico, AuthorizedAnswerFillsTheFieldsAndTheLog) {
    const std::string chave = Chave();
    respostaSimulada = Envelope(RetConsSit(100, chave, ProtNFe(chave, 100, "135240000012345")));
    Consulta().SetNFeChave(chave);
    EXPECT_TRUE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), 100);
    EXPECT_EQ(Consulta().Protocolo(), "135240000012345");
    // 14:03:22 is the time inside the protocol, not the 15:00:00 of the outer answer.
    EXPECT_EQ(Consulta().DhRecbto(), EncodeDateTime(2024, 5, 10, 14, 3, 22));
    // XMotivo comes from the outer answer, while Msg below takes the reason given in the protocol.
    EXPECT_EQ(Consulta().XMotivo(), "Motivo 100");
    EXPECT_EQ(Consulta().Msg(), "Autorizado o uso da NF-e");
    EXPECT_EQ(Consulta().TpAmb(), taHomologacao);
    EXPECT_EQ(Consulta().versao(), "4.00");
    EXPECT_EQ(Consulta().cUF(), 35);
    EXPECT_EQ(Consulta().protNFe().digVal, "qJxM2pG0x2y6vDk1ZSBmWfEHzXk=");
    // The whole text is compared, including the space before each line break. State 35 appears as
    // "SP" and the date in day/month/year order, so a change of format in the log shows up here.
    EXPECT_EQ(
        Consulta().GerarMsgLog(),
        "Versão Layout: 4.00 \r\nIdentificador: " + chave +
            " \r\nAmbiente: 2 \r\nVersão Aplicativo: "
            "SP_NFE_PL009_V4 \r\nStatus Código: 100 \r\nStatus Descrição: Motivo 100 \r\nUF: SP \r\nChave Acesso: " +
            chave +
            " \r\nRecebimento: 10/05/2024 14:03:22 \r\nProtocolo: 135240000012345 \r\n"
            "Digest Value: qJxM2pG0x2y6vDk1ZSBmWfEHzXk= \r\n");
    // Searched for in the whole log, because its position among the other entries is not part of
    // the test.
    EXPECT_NE(std::find(log.begin(), log.end(), Consulta().GerarMsgLog()), log.end()) << "logged by the call";
}

TEST_F(ConsultaServico, CancelledAnswerTakesTheProtocolOfTheCancellationEvent) {
    const std::string chave = Chave();
    respostaSimulada =
        Envelope(RetConsSit(101, chave,
                            ProtNFe(chave, 100, "135240000000001") +
                                EventoCancelamento(chave, "135240000000002", "2024-05-11T09:00:00-03:00")));
    Consulta().SetNFeChave(chave);
    EXPECT_TRUE(Consulta().Executar());
    EXPECT_EQ(Consulta().cStat(), 101);
    // The answer holds two protocols, and for a cancelled document the one of the event is
    // reported. The authorization stays available through protNFe(), as the last check of this
    // test shows.
    EXPECT_EQ(Consulta().Protocolo(), "135240000000002");
    // 09:00 is the registration time of the event; the event itself is dated 08:00.
    EXPECT_EQ(Consulta().DhRecbto(), EncodeDateTime(2024, 5, 11, 9, 0, 0));
    EXPECT_EQ(Consulta().Msg(), "Evento registrado");
    ASSERT_EQ(Consulta().procEventoNFe().Count(), 1u);
    EXPECT_EQ(Consulta().protNFe().nProt, "135240000000001");
}

// A denial attaches nothing (without AnexarDenegada) but keeps its protocol's number and date, the
// record of the denial; a status without a protocol shows none.
TEST_F(ConsultaServico, DeniedAndNotFoundAttachNothing) {
    // One component answers all seven statuses in turn, so the test also shows that a call clears
    // what the previous one left: 217 comes after 303, which had a protocol, and must show none.
    for (int cStat : {110, 205, 301, 302, 303, 217, 656}) {
        const bool denegada = cStat != 217 && cStat != 656;
        const std::string chave = Chave();
        // Status 656 does carry a protocol element here, yet its number and date are expected
        // empty. The status decides, not the mere presence of the element.
        respostaSimulada = Envelope(RetConsSit(cStat, chave, cStat == 217 ? "" : ProtNFe(chave, cStat, "1")));
        Consulta().SetNFeChave(chave);
        EXPECT_FALSE(Consulta().Executar()) << cStat;
        EXPECT_EQ(Consulta().cStat(), cStat);
        EXPECT_EQ(Consulta().Protocolo(), denegada ? "1" : "") << cStat;
        if (denegada)
            EXPECT_NE(Consulta().DhRecbto(), TDateTime()) << cStat;
        else
            EXPECT_EQ(Consulta().DhRecbto(), TDateTime()) << cStat;
    }
}

TEST_F(ConsultaServico, TransmittedEventReceivesTheSentEnvelope) {
    std::string recebido;
    // Starts at a value that is no HTTP status, so an event that was never fired cannot look like
    // a received code.
    int codigo = -1;
    nfe.OnTransmitted = [&](const std::string& envelope, int http) {
        recebido = envelope;
        codigo = http;
    };
    const std::string chave = Chave();
    respostaSimulada = Envelope(RetConsSit(217, chave));
    Consulta().SetNFeChave(chave);
    Consulta().Executar();
    EXPECT_EQ(recebido, enviados.at(0));
    EXPECT_EQ(codigo, nfe.SSL().HTTPResultCode());
}

// An answer that cannot be read must not pass for one with status 0 ("not authorized"): the call
// fails saying so, and the answer is still saved for the user to see.
TEST_F(ConsultaServico, UnreadableAnswerFailsAndIsStillSaved) {
    const std::string chave = Chave();
    // Each entry pairs an answer with the reason expected in the message. All of them reach the
    // component as successful transmissions, so it is the reading that fails, each time at a
    // different check: well-formedness, the root, the number of elements, stray text and the
    // namespace of the protocol.
    const struct {
        const char* caso;
        std::string resposta;
        std::string motivo;
    } casos[] = {
        {"not well-formed", Envelope("<retConsSitNFe><cStat>100</cStat>"), "não é um XML bem formado"},
        {"another root", Envelope("<retConsReciNFe><cStat>100</cStat></retConsReciNFe>"),
         "o nfeResultMsg não traz um retConsSitNFe da NF-e"},
        {"two answers", Envelope(RetConsSit(100, chave) + RetConsSit(100, chave)),
         "o nfeResultMsg traz 2 elementos em vez de um só retConsSitNFe"},
        {"answer beside text", Envelope("texto" + RetConsSit(100, chave)),
         "o nfeResultMsg traz texto além do retConsSitNFe"},
        {"a protocol outside the NF-e namespace",
         Envelope(RetConsSit(100, chave, "<protNFe xmlns=\"urn:x\" versao=\"4.00\"/>")),
         "não é um retConsSitNFe válido"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        // The same key is used in every turn, so without clearing the folder the file of the
        // previous case would satisfy the check that the answer was saved.
        fs::remove_all(pasta / "TMP");
        respostaSimulada = c.resposta;
        Consulta().SetNFeChave(chave);
        try {
            Consulta().Executar();
            // ADD_FAILURE records the error and goes on, so the remaining cases still run; FAIL
            // would leave the test.
            ADD_FAILURE() << "no exception";
        } catch (const EFiscalNFeException& e) {
            EXPECT_EQ(std::string(e.what()),
                      "A resposta da SEFAZ à consulta da chave " + chave + " não pôde ser lida: " + c.motivo + ".");
        }
        EXPECT_TRUE(fs::exists(Salvo(chave + "-sit.xml")));
    }
}

TEST_F(ConsultaServico, StarActionFromTheTableIsSentAsNoAction) {
    // The SoapAction entry names the section in which the actions are looked up, here [ACOES]. Its
    // value "*" has to reach the transport as an empty action, while the address still comes from
    // the first section.
    nfe.Configuracoes().WebServices().SetParams({"[NFe_SP_H]", "NfeConsultaProtocolo_4.00=https://127.0.0.1/ws",
                                                 "SoapAction=ACOES", "[ACOES]", "NfeConsultaProtocolo_4.00=*"});
    const std::string chave = Chave();
    respostaSimulada = Envelope(RetConsSit(217, chave));
    Consulta().SetNFeChave(chave);
    Consulta().Executar();
    ASSERT_EQ(acoes.size(), 1u);
    EXPECT_EQ(urls[0], "https://127.0.0.1/ws");
    EXPECT_EQ(acoes[0], "");
}

TEST_F(ConsultaServico, ExpiredCertificateStopsTheCallBeforeSending) {
    auto& cfg = nfe.Configuracoes();
    cfg.Geral().SetSSLLib(libWinCrypt);
    // This sample certificate has expired, which is the condition under test; a renewed file would
    // make the test meaningless.
    cfg.Certificados().SetArquivoPFX(std::string(SELONOTA_TEST_DATA_DIR) +
                                     "/certs/sped-nfe_novo_expired_certificate.pfx");
    cfg.Certificados().SetSenha("associacao");
    const std::string chave = Chave();
    Consulta().SetNFeChave(chave);
    try {
        Consulta().Executar();
        FAIL() << "no exception";
    } catch (const EFiscalDFeException& e) {
        EXPECT_EQ(e.Causa(), TCausa::CertificadoVencido);
        // Only the start of the sentence and, below, the month and year are checked; the day is
        // left out of the comparison.
        EXPECT_EQ(e.Frase().rfind("O certificado venceu em ", 0), 0u) << e.what();
        EXPECT_NE(e.Frase().find("/10/2010: a SEFAZ recusa assinaturas e consultas feitas com ele. Renove-o"),
                  std::string::npos)
            << e.what();
    }
    // The request file exists although nothing was sent, so the request is built and saved before
    // the certificate is checked.
    EXPECT_TRUE(enviados.empty());
    EXPECT_TRUE(fs::exists(Salvo(chave + "-ped-sit.xml")));

    // With the validity check off, the same component and the same certificate get through to the
    // hook. The count of 1 at the end therefore comes from this second call alone.
    cfg.Certificados().SetVerificarValidade(false);
    respostaSimulada = Envelope(RetConsSit(217, chave));
    EXPECT_FALSE(Consulta().Executar());
    EXPECT_EQ(enviados.size(), 1u);
}
