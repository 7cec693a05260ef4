// The security facade: settings and their side effects, certificate names, tax numbers, headers,
// hashes, and the HTTP send with its error rewrite and worker-thread time-out (over a scripted
// HTTP back end; the real transport has its own tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "security/DFeSSL.h"
#include "security/DFeSSLUtil.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs f and returns the text of the EFiscalDFeException it raises. Other exception types are not
// caught here and fail the calling test, so a match proves the type as well as the words. The
// placeholder turns a missing throw into a readable mismatch.
template <class F>
std::string MensagemDe(F&& f) {
    try {
        f();
    } catch (const EFiscalDFeException& e) {
        return e.what();
    }
    return "<no exception>";
}

// Unlike MensagemDe, takes any std::exception and lets ErroDe turn it into cause, code and detail,
// so tests can check the cause without fixing the wording. When nothing is thrown the cause is
// TCausa::Nenhuma, which differs from the causes the tests expect.
template <class F>
TErroFiscal ErroEm(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return ErroDe(e);
    }
    return TErroFiscal{TCausa::Nenhuma, 0, "<no exception>", {}};
}

// What the scripted back end saw and what it answers.
struct TRoteiroHttp {
    // The test sets the plain fields before a send and reads them after it returns. The atomic
    // ones may also be touched while a worker is still inside Execute.
    int codigo = 200;
    std::string resposta = "<ok/>";
    // Atomic because a test may lower it while a timed-out worker is still waiting on it.
    std::atomic<int> esperaMs{0};
    // Makes Execute throw, after it has stored the result codes.
    bool falha = false;
    std::atomic<int> execucoes{0};
    // Calls now inside Execute; maxSimultaneas keeps the highest value seen, so 1 at the end means
    // that no two sends overlapped.
    std::atomic<int> simultaneas{0};
    std::atomic<int> maxSimultaneas{0};
    // The last request as the back end saw it; each Execute overwrites them.
    std::string metodo, url, mime, soapAction, dados, autorizacao;
};

// Back end that sends nothing: Execute copies the request into the shared script, waits as told
// and answers from it. It shares ownership of the script, so the script stays valid for as long as
// this object does.
class THttpRoteiro : public TDFeSSLHttpClass {
public:
    THttpRoteiro(TDFeSSL* ssl, std::shared_ptr<TRoteiroHttp> r) : TDFeSSLHttpClass(ssl), FR(std::move(r)) {}
    std::string ClassName() const override { return "THttpRoteiro"; }
    std::string GetLastErrorDesc() override { return "descricao do erro"; }
    // Only raises a flag. Execute looks at it between naps, so an aborted call ends at its next
    // check, not at once.
    void Abortar() override { FAbortado = true; }
    void Execute() override {
        TDFeSSLHttpClass::Execute();
        int agora = ++FR->simultaneas;
        int m = FR->maxSimultaneas;
        // Raises the maximum to agora unless it is already as high. A failed exchange reloads m,
        // so the loop either tries again or stops: with agora 2 and m 1, another thread storing 3
        // makes m 3 and ends it.
        while (agora > m && !FR->maxSimultaneas.compare_exchange_weak(m, agora)) {
        }
        ++FR->execucoes;
        FR->metodo = Method();
        FR->url = URL();
        FR->mime = MimeType();
        FR->soapAction = SoapAction();
        FR->dados = DataReq();
        FR->autorizacao = HeaderReq().GetHeaderValue("Authorization");
        // Sleeps in slices of 5 ms to notice an abort: 60 gives twelve slices, and less than 5
        // gives no wait. The limit is read again on each turn, so setting it to 0 ends a wait in
        // progress.
        for (int i = 0; i < FR->esperaMs / 5 && !FAbortado; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Lowered before the throw below, so a scripted failure leaves the count balanced.
        --FR->simultaneas;
        // The codes are stored before the possible throw because the facade quotes them in its
        // error text, as in "HTTP 0; transporte 12029".
        FHTTPResultCode = FR->codigo;
        FInternalErrorCode = FR->falha ? 12029 : 0;
        FDataResp = FAbortado ? "" : FR->resposta;
        if (FR->falha) throw std::runtime_error("conexão recusada");
    }

private:
    std::shared_ptr<TRoteiroHttp> FR;
    std::atomic<bool> FAbortado{false};
};

// Facade whose HTTP back end is the scripted one. R belongs to the facade and goes to each client
// it creates, so the settings and records carry over if the client is replaced.
class TDFeSSLRoteiro : public TDFeSSL {
public:
    std::shared_ptr<TRoteiroHttp> R = std::make_shared<TRoteiroHttp>();
    TDFeSSLRoteiro() {
        // These tests set no certificate source, so the send must not ask for one.
        SetUseCertificateHTTP(false);
        // Chosen in this constructor's body, where R already exists and virtual calls reach the
        // override below.
        SetSSLHttpLib(httpWinHttp);
    }

protected:
    // Ignores the library asked for: whatever the choice, the scripted client is what runs.
    std::unique_ptr<TDFeSSLHttpClass> CriarHttpClass(TSSLHttpLib) override {
        return std::make_unique<THttpRoteiro>(this, R);
    }
};

}  // namespace

TEST(DFeSSL, DefaultsAndClear) {
    TDFeSSL ssl;
    EXPECT_EQ(ssl.SSLCryptLib(), cryNone);
    EXPECT_EQ(ssl.SSLHttpLib(), httpNone);
    EXPECT_EQ(ssl.SSLXmlSignLib(), xsNone);
    EXPECT_EQ(ssl.SSLType(), LT_TLSv1_2);
    EXPECT_EQ(ssl.SSLDgst(), dgstSHA1);
    EXPECT_EQ(ssl.StoreLocation(), slCurrentUser);
    EXPECT_EQ(ssl.StoreName(), "My");
    EXPECT_EQ(ssl.TimeOut(), 5000);
    EXPECT_FALSE(ssl.TimeOutPorThread());
    EXPECT_TRUE(ssl.UseCertificateHTTP());
    EXPECT_FALSE(ssl.CertificadoLido());

    bool chamado = false;
    ssl.SetAntesDeAssinar([&](std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&) { chamado = true; });
    // Moves several settings away from their defaults, so that the checks after Clear prove a
    // reset and not just untouched values.
    ssl.SetSSLCryptLib(cryWinCrypt);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    ssl.SetSenha("x");
    ssl.SetTimeOut(1);
    ssl.SetStoreName("Other");
    ssl.Clear();
    EXPECT_EQ(ssl.SSLCryptLib(), cryNone);
    EXPECT_EQ(ssl.SSLXmlSignLib(), xsNone);
    // The objects go back to the base classes too, not only the enum values; a back end left over
    // from before would still work under cryNone.
    EXPECT_EQ(ssl.SSLCryptClass()->ClassName(), "TDFeSSLCryptClass");
    EXPECT_EQ(ssl.SSLXmlSignClass()->ClassName(), "TDFeSSLXmlSignClass");
    EXPECT_EQ(ssl.Senha(), "");
    EXPECT_EQ(ssl.TimeOut(), 5000);
    EXPECT_EQ(ssl.StoreName(), "My");
    EXPECT_TRUE(ssl.AntesDeAssinar()) << "Clear leaves the handler";
}

// With no library chosen the base classes stand in, and each operation fails with its own name and
// the class name. Signature checking reports itself as "ValidarAssinatura" although the facade
// method is VerificarAssinatura.
TEST(DFeSSL, BaseBackEndsFailWithTheirClassName) {
    TDFeSSL ssl;
    std::string msg;
    EXPECT_EQ(MensagemDe([&] { ssl.CalcHash("abc", dgstSHA1); }), "\"CalcHash\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(MensagemDe([&] { ssl.ValidarHash("abc", dgstSHA1, "x"); }),
              "\"ValidarHash\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(MensagemDe([&] { ssl.SelecionarCertificado(); }),
              "\"SelecionarCertificado\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(MensagemDe([&] { ssl.LerCertificadosStore(); }),
              "\"LerCertificadosStore\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificadoPublico("AAAA"); }),
              "\"CarregarCertificadoPublico\" não suportado em: TDFeSSLCryptClass");
    EXPECT_EQ(MensagemDe([&] { ssl.Assinar("<a/>", "a", "a"); }), "TDFeSSLXmlSignClass.Assinar, não implementado");
    EXPECT_EQ(MensagemDe([&] { ssl.VerificarAssinatura("<a/>", msg); }),
              "\"ValidarAssinatura\" não suportado em: TDFeSSLXmlSignClass");

    // The source that is set decides which loader runs, and the loader's name in the message shows
    // which one it was: first the PFX bytes, then the serial number.
    ssl.SetDadosPFX("bytes");
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }),
              "\"CarregarCertificadoDeDadosPFX\" não implementado em: TDFeSSLCryptClass");
    ssl.SetNumeroSerie("00A1");
    // Reading a certificate property triggers the load, so the loader's error comes out of a plain
    // getter.
    EXPECT_EQ(MensagemDe([&] { ssl.CertCNPJ(); }),
              "\"CarregarCertificadoDeNumeroSerie\" não suportado em: TDFeSSLCryptClass");
    // Changing the library keeps the serial number. The message now names TDFeWinCrypt, which does
    // not load by serial number either.
    ssl.SetSSLCryptLib(cryWinCrypt);
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }),
              "\"CarregarCertificadoDeNumeroSerie\" não suportado em: TDFeWinCrypt");
}

TEST(DFeSSL, BackEndChoiceAndRejectedLibraries) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    // Kept to compare addresses later: the same pointer shows that the back end was not rebuilt,
    // which a class name alone could not tell.
    auto* crypt = ssl.SSLCryptClass();
    EXPECT_EQ(crypt->ClassName(), "TDFeWinCrypt");
    EXPECT_EQ(ssl.SSLXmlSignClass()->ClassName(), "TDFeSSLXmlSignLibXml2");
    ssl.SetSSLCryptLib(cryWinCrypt);
    EXPECT_EQ(ssl.SSLCryptClass(), crypt) << "assigning the current value does nothing";

    EXPECT_THAT(MensagemDe([&] { ssl.SetSSLCryptLib(cryCapicom); }),
                StartsWith("Suporte a libCapicom foi desativado por compilação"));
    // The refused choice must leave both the setting and the working object as they were.
    EXPECT_EQ(ssl.SSLCryptLib(), cryWinCrypt);
    EXPECT_EQ(ssl.SSLCryptClass(), crypt);

    struct {
        TSSLXmlSignLib lib;
        const char* msg;
    } rejeitados[] = {
        {xsXmlSec, "Suporte a \"xsXmlSec\" foi desativado por compilação"},
        {xsMsXml, "Suporte a \"xsMsXml\" foi desativado por compilação"},
        {xsMsXmlCapicom, "Suporte a \"xsMsXmlCapicom\" disponível apenas em MSWINDOWS"},
    };
    // Checked after each refusal, so one that damaged the state could not hide behind the next.
    for (const auto& r : rejeitados) {
        EXPECT_THAT(MensagemDe([&] { ssl.SetSSLXmlSignLib(r.lib); }), StartsWith(r.msg));
        EXPECT_EQ(ssl.SSLXmlSignLib(), xsLibXml2);
        EXPECT_EQ(ssl.SSLXmlSignClass()->ClassName(), "TDFeSSLXmlSignLibXml2");
    }
    ssl.SetSSLCryptLib(cryNone);
    EXPECT_EQ(ssl.SSLCryptClass()->ClassName(), "TDFeSSLCryptClass");
}

// A new non-empty source empties the ones it competes with, so the loader never has to choose
// between them. File and URL may stand together.
TEST(DFeSSL, CertificateSourcesExcludeEachOther) {
    TDFeSSL ssl;
    ssl.SetArquivoPFX("/tmp/a.pfx");
    // The serial number is stored without blanks and in capitals, so " 0a b1 " reads back as
    // "0AB1".
    ssl.SetNumeroSerie(" 0a b1 ");
    EXPECT_EQ(ssl.NumeroSerie(), "0AB1");
    EXPECT_EQ(ssl.ArquivoPFX(), "") << "a serial number empties the file";

    ssl.SetArquivoPFX("/tmp/a.pfx");
    EXPECT_EQ(ssl.NumeroSerie(), "");
    ssl.SetURLPFX("https://example/cert.pfx");
    EXPECT_EQ(ssl.ArquivoPFX(), "/tmp/a.pfx") << "the file is the local copy of the download";

    ssl.SetNumeroSerie("AB");
    ssl.SetArquivoPFX("/tmp/a.pfx");
    ssl.SetNumeroSerie("");  // an empty value empties nothing
    ssl.SetDadosPFX("");
    EXPECT_EQ(ssl.ArquivoPFX(), "/tmp/a.pfx");

    ssl.SetURLPFX("https://example/cert.pfx");
    // Bytes in memory push out the file and the URL together, the pair that may otherwise coexist.
    ssl.SetDadosPFX("PFX");
    EXPECT_EQ(ssl.ArquivoPFX(), "");
    EXPECT_EQ(ssl.URLPFX(), "");
    EXPECT_EQ(ssl.NumeroSerie(), "");
    EXPECT_EQ(ssl.DadosPFX(), "PFX");

    ssl.SetURLPFX("https://example/cert.pfx");
    EXPECT_EQ(ssl.DadosPFX(), "");
}

TEST(DFeSSL, NoSourceAndMissingFile) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    // Two causes are told apart: no source configured at all, and further down a configured file
    // that does not exist.
    EXPECT_EQ(ErroEm([&] { ssl.CarregarCertificado(); }).Causa, TCausa::CertificadoAusente);
    EXPECT_EQ(ErroEm([&] { ssl.CertDataVenc(); }).Causa, TCausa::CertificadoAusente)
        << "a read of certificate data loads on demand";
    ssl.SetArquivoPFX("/nonexistent/cert.pfx");
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest free.
    EXPECT_EQ(
        MensagemDe([&] {
            ssl.CarregarCertificado();
        }).rfind("Não foi possível abrir o arquivo \"/nonexistent/cert.pfx\": o arquivo ou a pasta não existe", 0),
        0u);
    EXPECT_EQ(ErroEm([&] { ssl.CarregarCertificado(); }).Causa, TCausa::ArquivoAusente);
    // Neither failed attempt may leave the facade believing that a certificate is loaded.
    EXPECT_FALSE(ssl.CertificadoLido());
}

TEST(DFeSSL, PasswordIsScrambledAndReadsBack) {
    TDFeSSL ssl;
    // Covers the empty password and one with multi-byte characters, which must survive byte by
    // byte. All go through one facade, so each must fully replace the one before.
    const std::string senhas[] = {"", "1234", "senha com ç e espaço", "123456789012"};
    for (const auto& s : senhas) {
        ssl.SetSenha(s);
        EXPECT_EQ(ssl.Senha(), s);
    }
}

TEST(DFeSSL, StrCrypt) {
    EXPECT_EQ(StrCrypt("", "123"), "");
    EXPECT_EQ(StrCrypt("abc", ""), "abc");
    // 'a' ^ '1' = 'P'; a byte equal to its key character stays.
    EXPECT_EQ(StrCrypt("a1a", "1"), std::string("P1P"));
    const std::string k = "123456789";
    // Applying the same key twice restores the text. The bytes left alone because they equal their
    // key character meet the same character again and stay; the value equal to the key is made
    // only of such bytes.
    for (const std::string v : {"segredo", "123456789", "x"}) EXPECT_EQ(StrCrypt(StrCrypt(v, k), k), v);
}

// The common name is split at the colon: the name is kept in any case, the number only if its
// check digits hold. Changing the final 181 to 180 therefore empties CNPJ() but not RazaoSocial().
// An eleven-digit CPF is returned by CNPJ() as well.
TEST(DFeSSL, NamesOfTheCertificate) {
    struct {
        const char* subject;
        const char* razao;
        const char* cnpj;
    } casos[] = {
        {"C=BR, O=ICP-Brasil, CN=EMPRESA EXEMPLO LTDA:11222333000181", "EMPRESA EXEMPLO LTDA", "11222333000181"},
        {"C=BR, O=ICP-Brasil, CN=EMPRESA EXEMPLO LTDA:11222333000180", "EMPRESA EXEMPLO LTDA", ""},
        {"C=BR, O=ICP-Brasil, CN=FULANO DE TAL:52998224725", "FULANO DE TAL", "52998224725"},
        {"C=BR, O=ICP-Brasil, CN=FULANO DE TAL:11111111111", "FULANO DE TAL", ""},
        {"C=BR, O=ICP-Brasil, CN=ZEROS:00000000000000", "ZEROS", ""},
        {"C=BR, CN=SEM NUMERO, E=a@b.c", "SEM NUMERO", ""},
        {"C=BR, CN=SO NOME", "SO NOME", ""},
        {"C=BR, O=Sem CN", "", ""},
    };
    for (const auto& c : casos) {
        TDadosCertificado d;
        d.SetSubjectName(c.subject);
        EXPECT_EQ(d.RazaoSocial(), c.razao) << c.subject;
        EXPECT_EQ(d.CNPJ(), c.cnpj) << c.subject;
    }

    TDadosCertificado d;
    d.SetIssuerName("C=BR, O=ICP-Brasil, CN=AC EXEMPLO RFB G3");
    // The ending "RFB G3" is dropped from the authority's name. The next case has CN as the first
    // field, followed by another one.
    EXPECT_EQ(d.Certificadora(), "AC EXEMPLO");
    d.SetIssuerName("CN=AC Test, O=TRT2");
    EXPECT_EQ(d.Certificadora(), "AC Test");
    d.SetIssuerName("O=Sem");
    EXPECT_EQ(d.Certificadora(), "");

    // Fills fields of several kinds first, so that Clear is seen to reset the derived tax number,
    // the type and the date.
    d.SetSubjectName("CN=A:11222333000181");
    d.SetTipo(tpcA1);
    d.SetDataVenc(TDateTime(45000));
    d.Clear();
    EXPECT_EQ(d.SubjectName(), "");
    EXPECT_EQ(d.CNPJ(), "");
    EXPECT_EQ(d.Tipo(), tpcDesconhecido);
    EXPECT_TRUE(d.DataVenc().IsEmpty());
}

TEST(DFeSSL, TaxNumberValidators) {
    // For 112223330001 the weighted sum is 102; 102 mod 11 is 3, giving 11 - 3 = 8. With that 8
    // added the second sum is 120, remainder 10, giving 1: hence the ending 81.
    EXPECT_TRUE(ValidarCNPJ("11222333000181"));
    EXPECT_TRUE(ValidarCNPJ("11222333000262"));
    EXPECT_FALSE(ValidarCNPJ("11222333000180"));
    // All zeros satisfy the check-digit sums, as do the eleven ones for a CPF below, so repeated
    // digits need a refusal of their own.
    EXPECT_FALSE(ValidarCNPJ("00000000000000"));
    // Only thirteen digits.
    EXPECT_FALSE(ValidarCNPJ("1122233300018"));
    EXPECT_TRUE(ValidarCPF("52998224725"));
    EXPECT_FALSE(ValidarCPF("52998224724"));
    EXPECT_FALSE(ValidarCPF("11111111111"));
}

TEST(DFeSSL, HttpHeader) {
    THttpHeader h;
    h.AddHeader("Content-Type", "text/xml");
    h.AddHeader("SOAPAction", "\"urn:x\"");
    h.AddHeader("Content-Type", "application/soap+xml");
    // Three calls, two lines: adding a name already present replaces its line in place and keeps
    // its position.
    ASSERT_EQ(h.Count(), 2u);
    EXPECT_EQ(h[0], "Content-Type: application/soap+xml");
    EXPECT_EQ(h.GetHeaderIndex("SOAPAction"), 1);
    EXPECT_EQ(h.GetHeaderIndex("soapaction"), -1) << "case-sensitive";
    EXPECT_EQ(h.GetHeaderIndex("Content"), 0) << "a line that begins with the name";
    EXPECT_EQ(h.GetHeaderValue("SOAPAction"), "\"urn:x\"");
    EXPECT_EQ(h.GetHeaderValue("Missing"), "");
    // Add stores the line as given. The blanks around the value are removed only when it is read,
    // so Text() still shows them, and Text() puts no line break after the last line.
    h.Add("X-Raw:   a:b  ");
    EXPECT_EQ(h.GetHeaderValue("X-Raw"), "a:b");
    EXPECT_EQ(h.Text(), "Content-Type: application/soap+xml\r\nSOAPAction: \"urn:x\"\r\nX-Raw:   a:b  ");
}

TEST(DFeSSL, HashArgumentsAndOutputs) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    // The null stream, the empty data and the empty hash are refused with different messages,
    // before any digest is made.
    EXPECT_EQ(MensagemDe([&] { ssl.CalcHash(static_cast<std::istream*>(nullptr), dgstSHA1); }), "Stream inválido");
    EXPECT_EQ(MensagemDe([&] { ssl.CalcHash(std::string(), dgstSHA1); }), "Stream vazio");
    EXPECT_EQ(MensagemDe([&] { ssl.ValidarHash(std::string(), dgstSHA1, "x"); }), "Stream vazio");
    EXPECT_EQ(MensagemDe([&] { ssl.ValidarHash("abc", dgstSHA1, ""); }), "Hash vazio");

    // FIPS 180-2 test vector for "abc".
    const std::string hex = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    EXPECT_EQ(ssl.CalcHash("abc", dgstSHA256, outHexa), hex);
    EXPECT_EQ(ssl.CalcHash("abc", dgstSHA256, outBase64), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    EXPECT_EQ(ParaHexa(ssl.CalcHash("abc", dgstSHA256, outBinary)), hex);
    // A list of lines is hashed with CR LF after each line, the last one included.
    EXPECT_EQ(ssl.CalcHash(std::vector<std::string>{"abc"}, dgstSHA1), ssl.CalcHash("abc\r\n", dgstSHA1));
    std::istringstream stream("abc");
    // Leaving out the output format gives capital hexadecimal.
    EXPECT_EQ(ssl.CalcHash(&stream, dgstSHA256), hex);

    // A stream longer than one read block.
    std::string grande(100000, 'x');
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The expected digest comes straight from OpenSSL. Its length is passed on to the string
    // because a raw digest may contain zero bytes.
    EVP_Digest(grande.data(), grande.size(), md, &len, EVP_sha512(), nullptr);
    EXPECT_EQ(ssl.CalcHash(grande, dgstSHA512, outBinary), std::string(reinterpret_cast<char*>(md), len));
}

// The decoder skips blanks anywhere and stops at the first other non-digit, whatever the grouping.
TEST(DFeSSL, Base64DecodesAcrossBlanksAndStopsAtTheEnd) {
    struct TCaso {
        std::string texto, bytes;
    };
    // An incomplete last group still yields its whole bytes: the six digits of "TWFuTW" carry 36
    // bits, so four bytes come out and four bits are dropped. Likewise "TWF" has 18 bits and gives
    // two bytes.
    for (const TCaso& c : std::vector<TCaso>{{"", ""},
                                             {"TWFu", "Man"},
                                             {"TWE=", "Ma"},
                                             {"TQ==", "M"},
                                             {"TW\r\nFu TWFu", "ManMan"},
                                             {"T W F u\tTWFu", "ManMan"},
                                             {"TWFuTW", "ManM"},
                                             {"TWFu*TWFu", "Man"},
                                             {"TWFuTWFu=", "ManMan"},
                                             {"TWF", "Ma"}}) {
        SCOPED_TRACE(c.texto);
        EXPECT_EQ(DeBase64(c.texto), c.bytes);
    }
    // Any bytes, encoded and cut in lines at every width, decode to themselves.
    std::string bytes;
    // 73 is odd, so the first 256 steps go through every byte value once, zero and the high ones
    // included.
    for (int i = 0; i < 300; ++i) bytes += static_cast<char>((i * 73 + 11) & 0xFF);
    // Lengths 1, 2 and 3 end in two, one and no padding signs. 299 is 99 groups of three plus two
    // bytes, a long text with one sign.
    for (std::size_t tam : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{299}}) {
        const std::string b64 = ParaBase64(bytes.substr(0, tam));
        // The different widths put the line break at every position within a group of four digits,
        // padding included.
        for (std::size_t largura = 1; largura <= 9; ++largura) {
            std::string linhas;
            for (std::size_t i = 0; i < b64.size(); i += largura) linhas += b64.substr(i, largura) + "\r\n";
            EXPECT_EQ(DeBase64(linhas), bytes.substr(0, tam)) << tam << " " << largura;
        }
    }
}

TEST(DFeSSL, HmacMatchesTheStandardForShaOneAndTwo) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    const std::string msg = "mensagem a autenticar";
    // Both hashes work on blocks of 64 bytes. The keys are shorter than a block, exactly one block
    // and longer; HMAC pads the first with zeros and hashes the last before use.
    for (const std::string& chave : {std::string("chave"), std::string(64, 'k'), std::string(100, 'z')}) {
        for (auto [dg, md] : {std::pair{dgstSHA1, EVP_sha1()}, std::pair{dgstSHA256, EVP_sha256()}}) {
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            HMAC(md, chave.data(), static_cast<int>(chave.size()), reinterpret_cast<const unsigned char*>(msg.data()),
                 msg.size(), out, &len);
            // CalcHMAC returns raw bytes, 20 or 32 of them here, not hexadecimal.
            EXPECT_EQ(ssl.CalcHMAC(msg, chave, dg), std::string(reinterpret_cast<char*>(out), len)) << chave.size();
        }
    }
}

TEST(DFeSSL, ValidarCNPJCertificadoSkipsWithoutFourteenDigits) {
    TDFeSSL ssl;  // no certificate source: any read of the certificate would fail
    // A CPF has eleven digits once its punctuation is gone, so there is no CNPJ to compare and the
    // certificate is not read.
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado("529.982.247-25"));
    EXPECT_NO_THROW(ssl.ValidarCNPJCertificado(""));
}

// Thirty days ahead is the last day with a warning; an expired certificate is always told to be renewed.
TEST(DFeSSL, ValidityWarningFromThirtyDaysOn) {
    // A fixed moment keeps the result independent of the day the test runs. Values count days, so
    // from 10:00 on 2 January, 30.5 ends at 22:00 on 1 February and warns, while 31.5 falls a day
    // later and stays silent.
    const TDateTime agora = EncodeDateTime(2027, 1, 2, 10, 0, 0, 0);
    struct {
        double dias;
        std::string esperado;  // a piece of the warning; empty: no warning
    } casos[] = {
        {31.5, ""},          {30.5, "vence em 30 dias (01/02/2027)"}, {1.5, "vence amanhã"},
        {0.5, "vence hoje"}, {-0.5, "venceu em 01/01/2027"},          {-400, "venceu em"},
    };
    for (const auto& c : casos) {
        TDadosCertificado d;
        d.SetDataVenc(TDateTime{agora.value + c.dias});
        const std::string aviso = AvisoValidadeCertificado(d, agora);
        SCOPED_TRACE(c.dias);
        // Silence is compared for equality, because searching for an empty piece would succeed in
        // any text.
        if (c.esperado.empty()) {
            EXPECT_EQ(aviso, "");
        } else {
            EXPECT_NE(aviso.find(c.esperado), std::string::npos) << aviso;
            EXPECT_NE(aviso.find("Renove-o"), std::string::npos) << aviso;
        }
    }
    EXPECT_EQ(AvisoValidadeCertificado(TDadosCertificado{}, agora), "");  // no date read: nothing to say
}

TEST(DFeSSLEnviar, PostsWithDefaultMimeTypeAndAcceptsTwoHundreds) {
    TDFeSSLRoteiro ssl;
    // One facade serves all three sends; the checks below see the last of them.
    for (int codigo : {200, 201, 202}) {
        ssl.R->codigo = codigo;
        EXPECT_EQ(ssl.Enviar("<env/>", "https://sefaz/ws", "urn:acao"), "<ok/>");
    }
    EXPECT_EQ(ssl.R->metodo, "POST");
    EXPECT_EQ(ssl.R->mime, "application/soap+xml; charset=utf-8");
    EXPECT_EQ(ssl.R->soapAction, "urn:acao");
    EXPECT_EQ(ssl.R->dados, "<env/>");
    EXPECT_EQ(ssl.R->autorizacao, "");
    EXPECT_EQ(ssl.HTTPResultCode(), 202);

    // An empty body turns the request into a GET, and a given MIME type replaces the SOAP default.
    ssl.Enviar("", "https://sefaz/ws", "", "text/plain", "Bearer t");
    EXPECT_EQ(ssl.R->metodo, "GET");
    EXPECT_EQ(ssl.R->mime, "text/plain");
    EXPECT_EQ(ssl.R->autorizacao, "Bearer t");
}

TEST(DFeSSLEnviar, FailuresAreRewrittenWithCodesUrlAndBody) {
    TDFeSSLRoteiro ssl;
    ssl.R->codigo = 500;
    ssl.R->resposta = "<soap:Fault/>";
    // The back end itself does not fail here, hence "transporte 0"; the error comes from checking
    // the HTTP code.
    TErroFiscal erro = ErroEm([&] { ssl.Enviar("<env/>", "https://sefaz/ws", "a"); });
    EXPECT_EQ(erro.Causa, TCausa::HttpServidor);
    EXPECT_EQ(erro.Codigo, 500);
    EXPECT_EQ(erro.Detalhe, "HTTP 500; transporte 0; URL https://sefaz/ws; descricao do erro; resposta: <soap:Fault/>");
    EXPECT_EQ(ssl.Enviar("<env/>", "https://sefaz/ws", "a", "", "", false), "<soap:Fault/>")
        << "without validation the code is not checked";

    ssl.R->falha = true;
    ssl.R->codigo = 0;
    ssl.R->resposta = "";
    erro = ErroEm([&] { ssl.Enviar("<env/>", "https://x", "a"); });
    EXPECT_EQ(erro.Causa, TCausa::SemConexao);
    // With an empty body the "resposta:" part is left out of the detail.
    EXPECT_EQ(erro.Detalhe, "HTTP 0; transporte 12029; URL https://x; descricao do erro");

    // HTTPGet/HTTPPost neither check the code nor rewrite.
    ssl.R->falha = false;
    ssl.R->codigo = 404;
    ssl.R->resposta = "nada";
    EXPECT_EQ(ssl.HTTPPost("dados", "https://x"), "nada");
    EXPECT_EQ(ssl.R->metodo, "POST");
    EXPECT_EQ(ssl.R->dados, "dados");
    EXPECT_EQ(ssl.HTTPGet("https://y"), "nada");
    EXPECT_EQ(ssl.R->metodo, "GET");
}

TEST(DFeSSLEnviar, WorkerThreadAnswersInTime) {
    TDFeSSLRoteiro ssl;
    ssl.SetTimeOutPorThread(true);
    ssl.SetTimeOut(3000);
    // Far below the limit of 3000 ms, so the answer arrives while the caller is still waiting.
    ssl.R->esperaMs = 60;
    EXPECT_EQ(ssl.Enviar("<env/>", "https://sefaz/ws", "a"), "<ok/>");
    EXPECT_EQ(ssl.R->mime, "application/soap+xml; charset=utf-8");

    ssl.R->codigo = 500;
    // The worker's own failure comes back as it was raised, cause and all.
    const TErroFiscal erro = ErroEm([&] { ssl.Enviar("<env/>", "https://sefaz/ws", "a"); });
    EXPECT_EQ(erro.Causa, TCausa::HttpServidor);
    EXPECT_THAT(erro.Detalhe, StartsWith("HTTP 500; transporte 0; URL https://sefaz/ws"));
    // The worker path refuses an empty body, whereas a direct Enviar sends it as a GET.
    EXPECT_EQ(MensagemDe([&] { ssl.Enviar("", "https://sefaz/ws", "a"); }), "TDFeSendThread, parâmetros inválidos");
}

TEST(DFeSSLEnviar, WorkerThreadTimesOutAtTheFirstPollBelowOneSecond) {
    TDFeSSLRoteiro ssl;
    ssl.SetTimeOutPorThread(true);
    ssl.SetTimeOut(900);
    // More than twice the limit, so the answer cannot arrive before the time-out.
    ssl.R->esperaMs = 2000;
    try {
        ssl.Enviar("<env/>", "https://sefaz/ws", "a");
        FAIL() << "no time-out";
    } catch (const EFiscalDFeExceptionTimeOut& e) {
        EXPECT_EQ(e.Causa(), TCausa::TempoEsgotado);
        EXPECT_EQ(e.Detalhe(), "Timeout - Não foi possível obter a resposta do servidor");
    }
    // The aborted worker still holds the lock; the next direct send waits for it and runs alone.
    ssl.SetTimeOutPorThread(false);
    ssl.R->esperaMs = 0;
    EXPECT_EQ(ssl.Enviar("<env/>", "https://sefaz/ws", "a"), "<ok/>");
    // Two overlapping sends would have raised this to 2.
    EXPECT_EQ(ssl.R->maxSimultaneas, 1);
}

TEST(DFeSSLEnviar, FacadeOutlivedByALateWorkerIsSafe) {
    auto roteiro = std::make_shared<TRoteiroHttp>();
    {
        TDFeSSLRoteiro ssl;
        // Keeps the script alive beyond the facade, so that its counter can be read after the
        // block.
        roteiro = ssl.R;
        ssl.SetTimeOutPorThread(true);
        // A limit of zero gives up at once, while the worker still has up to 300 ms to run.
        ssl.SetTimeOut(0);
        ssl.R->esperaMs = 300;
        EXPECT_THROW(ssl.Enviar("<env/>", "https://sefaz/ws", "a"), EFiscalDFeExceptionTimeOut);
    }  // the destructor waits for the worker, which reads the facade's back end
    // The worker had entered Execute exactly once by the time the facade was gone.
    EXPECT_EQ(roteiro->execucoes, 1);
}
