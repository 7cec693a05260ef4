// The protocol road's new tries of a consultation the transport could not complete, driven by the
// component's retry settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/RoteiroProtocolo.h"
#include "security/DFeSSL.h"

using namespace selonota;

namespace {

// SEFAZ never reached: every consultation fails as the transport reports a dropped connection.
class SemSefaz : public IProtocolador {
public:
    // Fixes the retry settings for the object's life; TentativasConsulta hands them to the code
    // under test, so each case needs a new object.
    explicit SemSefaz(TTentativasConsulta t) : FTentativas(t) {}
    int consultas = 0;

    void Configurar(const TConfiguracaoTela&) override {}
    bool CarregarXML(const std::string&) override { return true; }
    bool VerificarAssinatura() override { return true; }
    void Assinar() override {}
    std::string IdInfNFe() const override { return "NFe35260106916714000120550010000012461440396740"; }
    // Counts the call before throwing, so a failed consultation still shows in the total that the
    // test compares.
    void Consultar(const std::string&) override {
        ++consultas;
        throw EFiscalDFeExceptionTransitoria("Sem conexão com o servidor");
    }
    TRespostaConsulta Resposta() const override { return {}; }
    std::string XMLOriginal() const override { return {}; }
    TTentativasConsulta TentativasConsulta() const override { return FTentativas; }

private:
    TTentativasConsulta FTentativas;
};

}  // namespace

TEST(RoteiroProtocolo, ConsultationTriesFollowTheRetrySettings) {
    // The expected pauses hold only while this variable is absent from the environment, so the
    // test stops here rather than fail later with misleading counts.
    ASSERT_EQ(std::getenv("SELONOTA_PAUSA_NOVA_TENTATIVA_MS"), nullptr);
    const struct {
        TTentativasConsulta tentativas;
        int consultas;
        // Null where a single try is expected, as no pause is then logged.
        const char* primeiraPausa;  // as the log says it
    } casos[] = {
        {{1, 1000}, 1, nullptr},
        {{0, 1000}, 1, nullptr},  // always at least the one try
        {{2, 0}, 2, "nova tentativa em 0 s"},
        {{5, 1}, 5, "nova tentativa em 1 s"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.tentativas.Tentativas);
        SemSefaz fiscal(c.tentativas);
        std::vector<std::string> log;
        TEtapasProtocolo etapas;
        etapas.Log = [&](const std::string& linha) { log.push_back(linha); };
        // The transport's exception must still reach the caller once the tries run out, with its
        // type unchanged.
        EXPECT_THROW(ProtocolarDocumento(fiscal, "<NFe/>", etapas), EFiscalDFeExceptionTransitoria);
        EXPECT_EQ(fiscal.consultas, c.consultas);
        std::vector<std::string> novas;
        for (const std::string& linha : log)
            if (linha.find("nova tentativa em") != std::string::npos) novas.push_back(linha);
        // The first try logs no such line: 5 consultations leave 4 lines and 1 leaves none. The
        // count expected is at least 1 in each case, so the subtraction can't wrap in the unsigned
        // type.
        EXPECT_EQ(novas.size(), static_cast<std::size_t>(c.consultas - 1));
        if (c.primeiraPausa) {
            // Calling front() on an empty vector is undefined, so this has to stop the test first.
            ASSERT_FALSE(novas.empty());
            EXPECT_NE(novas.front().find(c.primeiraPausa), std::string::npos) << novas.front();
        }
    }
}
