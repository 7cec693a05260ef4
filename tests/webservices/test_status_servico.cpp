// The service status answer (retConsStatServ) as the reader takes it out of a SOAP response: the
// consultation's envelope rules, under the status service's own namespace.
#include <gtest/gtest.h>

#include <string>

#include "webservices/NFeStatusServico.h"

using namespace selonota;

namespace {

// Resultado wraps with this namespace by default. The reader has to accept it, so a case that
// passes another one tests the namespace check alone.
const std::string kServico = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";

// Both arguments go in as raw text, unescaped: cStat can be given a malformed value, and extra can
// carry any optional elements, placed after dhRecbto. The defaults give an answer in normal
// operation, 107 with a tMed of 1.
std::string Ret(const std::string& cStat = "107", const std::string& extra = "<tMed>1</tMed>") {
    return "<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>1</tpAmb>"
           "<verAplic>SP</verAplic><cStat>" +
           cStat +
           "</cStat><xMotivo>Servico em Operacao</xMotivo><cUF>35</cUF>"
           "<dhRecbto>2026-02-03T09:00:00-03:00</dhRecbto>" +
           extra + "</retConsStatServ>";
}

std::string Envelope(const std::string& corpo) {
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>" + corpo +
           "</soap:Body></soap:Envelope>";
}

// The namespace is a parameter so that a sound retConsStatServ can be put inside the result
// element of a different service.
std::string Resultado(const std::string& dentro, const std::string& ns = kServico) {
    return "<nfeResultMsg xmlns=\"" + ns + "\">" + dentro + "</nfeResultMsg>";
}

}  // namespace

TEST(StatusServicoResposta, LeOsCamposDaRespostaDoServico) {
    TRetConsStatServ r;
    // An empty return means the answer was read; any other text is the reason for refusal. ASSERT
    // stops here on failure, since the field checks below would only look at an r that was not
    // filled.
    ASSERT_EQ(
        LerRespostaStatusServico(Envelope(Resultado(Ret("108",
                                                        "<tMed>5</tMed><dhRetorno>2026-02-03T10:00:00-03:00</dhRetorno>"
                                                        "<xObs>Manutencao</xObs>"))),
                                 r),
        "");
    EXPECT_EQ(r.cStat, 108);
    // tpAmb and tMed are compared as text, while cStat and cUF come out as numbers.
    EXPECT_EQ(r.tpAmbTexto, "1");
    EXPECT_EQ(r.cUF, 35);
    EXPECT_EQ(r.tMed, "5");
    EXPECT_EQ(r.dhRetorno, "2026-02-03T10:00:00-03:00");
    EXPECT_EQ(r.xObs, "Manutencao");
    // Ret leaves xMotivo at "Servico em Operacao" even for 108, so the words "paralisada
    // momentaneamente" cannot have come from the answer's own reason text. Only this part of the
    // line is searched for, which leaves its beginning unpinned.
    EXPECT_NE(LinhaStatusServico(r, "SP").find("paralisada momentaneamente (108 - Servico em Operacao); tempo "
                                               "médio de resposta 5 s; retorno previsto em 2026-02-03T10:00:00-03:00"),
              std::string::npos)
        << LinhaStatusServico(r, "SP");
}

TEST(StatusServicoResposta, RespostasQueNaoSaoDoServicoSaoRecusadas) {
    // The rows built on Ret() change one thing around or inside an otherwise readable answer. "10
    // 7" has a blank between digits and "1070" has one digit too many: neither may be cut down to
    // a plausible code.
    const struct {
        const char* nome;
        std::string resposta;
    } casos[] = {
        {"a consulta do protocolo, não o status",
         Envelope(Resultado(Ret(), "http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4"))},
        {"dois nfeResultMsg", Envelope(Resultado(Ret()) + Resultado(Ret()))},
        {"dois retConsStatServ", Envelope(Resultado(Ret() + Ret()))},
        {"um retConsSitNFe", Envelope(Resultado("<retConsSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>"))},
        {"outro namespace",
         Envelope(Resultado("<retConsStatServ xmlns=\"urn:x\"><cStat>107</cStat></retConsStatServ>"))},
        {"sem cStat", Envelope(Resultado("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>"))},
        {"cStat que não é número", Envelope(Resultado(Ret("10 7")))},
        {"cStat longo", Envelope(Resultado(Ret("1070")))},
        {"falha SOAP", Envelope("<soap:Fault/>")},
        {"não é XML", "<soap:Envelope"},
    };
    for (const auto& c : casos) {
        TRetConsStatServ r;
        // Only the presence of an error is checked, not its wording, so messages may change
        // freely. Each row gets a fresh r, and nothing carries over from the row before.
        EXPECT_NE(LerRespostaStatusServico(c.resposta, r), "") << c.nome;
    }
}

TEST(StatusServicoResposta, PedidoSegueOLeiaute) {
    // The whole text is compared, which fixes the element order and allows no XML declaration or
    // white space between elements. taHomologacao becomes tpAmb 2.
    EXPECT_EQ(GerarConsStatServ(taHomologacao, 41, "4.00"),
              "<consStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
              "<cUF>41</cUF><xServ>STATUS</xServ></consStatServ>");
}
