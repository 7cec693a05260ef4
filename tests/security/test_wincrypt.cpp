// The certificate back end on OpenSSL: PKCS#12 loading (tests/data/certs, legacy ones included,
// and a PKI made here with the openssl command line), the record's fields, digests and
// RSASSA-PKCS1-v1_5 signatures, and the facade's certificate life cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "security/DFeSSL.h"
#include "security/DFeSSLUtil.h"
#include "security/DFeWinCrypt.h"
#include "SegurancaTeste.h"
#include "xml/FiscalExceptions.h"

using namespace selonota;
using namespace selonota::teste;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Gives back the text of the EFiscalDFeException that the callable throws, so a test can compare
// the whole message. Only that type is caught: any other exception leaves the helper and fails the
// test. A callable that returns normally yields "<no exception>", which equals none of the
// expected messages, so a missing failure shows up in the comparison.
template <class F>
std::string MensagemDe(F&& f) {
    try {
        f();
    } catch (const EFiscalDFeException& e) {
        return e.what();
    }
    return "<no exception>";
}

// Wider than MensagemDe: it catches std::exception and lets ErroDe turn it into a record, so tests
// can check the cause without depending on wording. When nothing is thrown the cause is Nenhuma,
// which makes a comparison with a real cause fail.
template <class F>
TErroFiscal ErroEm(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return ErroDe(e);
    }
    return TErroFiscal{TCausa::Nenhuma, 0, "<no exception>", {}};
}

// Builds a component that holds its source and password but has loaded nothing yet. A wrong
// password or damaged bytes therefore do not fail here; they surface at CarregarCertificado or at
// the first read that needs the certificate. The caller owns the result.
std::unique_ptr<TDFeSSL> Facade(const std::string& pfx, const std::string& senha) {
    auto ssl = std::make_unique<TDFeSSL>();
    ssl->SetSSLCryptLib(cryWinCrypt);
    ssl->SetDadosPFX(pfx);
    ssl->SetSenha(senha);
    return ssl;
}

// Output of a shell command without its trailing line ends, so that it can be compared with an
// exact string or pasted into another command. Because of the trimming it suits text only: raw
// binary that happens to end in byte 0x0A would lose it, which is why callers pipe binary through
// base64.
std::string Saida(const std::string& cmd) {
    std::string out;
    Executar(cmd, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Local wall-clock time of an `openssl x509 -enddate/-startdate` value, computed by date(1).
TDateTime DataLocalDe(const std::string& campo, const std::string& pem) {
    // openssl prints the date after a name and an equals sign, as in "notAfter=<date> GMT"; cut
    // keeps what follows the sign, and date turns it into seconds since 1970, which do not depend
    // on the time zone.
    std::string v = Saida("openssl x509 -noout -" + campo + " -in '" + pem + "' | cut -d= -f2");
    long long unix = std::atoll(Saida("date -d '" + v + "' +%s").c_str());
    std::time_t t = static_cast<std::time_t>(unix);
    std::tm loc{};
    // The conversion follows the TZ in force, so a test that needs a given zone must create its
    // TFusoHorario before calling. In the result tm_year counts from 1900 and tm_mon from 0, hence
    // the two corrections below.
    localtime_r(&t, &loc);
    return EncodeDateTime(loc.tm_year + 1900, loc.tm_mon + 1, loc.tm_mday, loc.tm_hour, loc.tm_min, loc.tm_sec);
}

// Runs a test body with the given TZ, restoring the previous one.
class TFusoHorario {
public:
    // Changes the environment of the whole process, so it must not overlap with threads that read
    // the time zone. tzset makes the C library take up the new value at once.
    explicit TFusoHorario(const char* tz) {
        const char* antes = std::getenv("TZ");
        FTinha = antes != nullptr;
        // Copied into a string before setenv runs, since the pointer from getenv may stop being
        // valid once the variable changes.
        if (antes) FAntes = antes;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Runs also when a failed ASSERT leaves the test early, so later tests see the zone they
    // started with. A variable that was absent is removed again instead of being set to an empty
    // text, which the C library treats differently from no TZ.
    ~TFusoHorario() {
        if (FTinha)
            setenv("TZ", FAntes.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Tells a TZ that was absent from one that was set but empty; FAntes alone could not.
    bool FTinha = false;
    std::string FAntes;
};

}  // namespace

TEST(WinCryptAmostras, SharedTestCertificatesLoadWithTheirPasswords) {
    struct {
        const char* arquivo;
        const char* senha;
        const char* razao;
        const char* cnpj;
    } casos[] = {
        {"java-nfe_NAO_UTILIZE.pfx", "123456", "CERTIFICADO CNPJ TESTE", "99999999999999"},
        {"sped-common_certificado_teste.pfx", "associacao", "NFe - Associacao NF-e", "99999090910270"},
        {"sped-common_certificado_teste_2009.pfx", "associacao", "NFe - Associacao NF-e", "99999090910270"},
        {"sped-common_expected.pfx", "associacao", "NFe - Associacao NF-e", "99999090910270"},
        {"sped-common_expected1.pfx", "associacao", "NFe - Associacao NF-e", "99999090910270"},
        {"sped-nfe_novo_expired_certificate.pfx", "associacao", "NFe - Associacao NF-e", "99999090910270"},
        {"sped-nfe_cert_cnpj_06157250000116.pfx", "minhasenha", "06.157.250/0001-16", ""},
        {"sped-nfe_novo_cert_cnpj_06157250000116.pfx", "minhasenha", "06.157.250/0001-16", ""},
        {"sped-nfe_cert_cpf_90483926086.pfx", "minhasenha", "904.839.260-86", ""},
        {"sped-nfe_novo_cert_cpf_90483926086.pfx", "minhasenha", "904.839.260-86", ""},
        {"sped-nfe_test_certificate.pfx", "nfephp", "SPED Projects in PHP", ""},
        {"sped-nfe_novo_test_certificate.pfx", "nfephp", "SPED Projects in PHP", ""},
        {"pytrustnfe_teste.pfx", "123456", "{59F1E461-DDE5-4D2F-A01A-83322A9EB838}", ""},
        {"erpbrasil_dummy_cert.pfx", "dummy_password", "foo", ""},
        {"erpbrasil_teste.pfx", "teste", "KMEE", ""},
        {"wmixvideo_homologacao.pfx", "senha", "NFe", ""},
    };
    // Each row gets its own component, so nothing loaded for one file can satisfy the checks of
    // the next. The trace puts the file name in the failure message.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo);
        auto ssl = Facade(LerArquivo(DadosTeste(std::string("certs/") + c.arquivo)), c.senha);
        // ASSERT rather than EXPECT: the getters below load on demand, so after a failed load they
        // would throw again and hide the first error. It ends the whole test, so the rows after a
        // failing one are not tried.
        ASSERT_NO_THROW(ssl->CarregarCertificado());
        EXPECT_TRUE(ssl->CertificadoLido());
        EXPECT_EQ(ssl->CertRazaoSocial(), c.razao);
        EXPECT_EQ(ssl->CertCNPJ(), c.cnpj);
        EXPECT_EQ(ssl->CertTipo(), tpcA1);
        TCertificadoHandle h = ssl->CertContextWinApi();
        ASSERT_TRUE(h.Valido());
        // Compares the public half of the key with the certificate, which proves that the two
        // belong together and not merely that both were found in the file.
        EXPECT_EQ(X509_check_private_key(h.certificado.get(), h.chavePrivada.get()), 1);
    }
}

TEST(WinCryptAmostras, ChainCertificatesAreSkipped) {
    // Issuer certificate included: the record is the end entity's, the chain travels beside it.
    auto ssl = Facade(LerArquivo(DadosTeste("certs/sped-common_certificado_teste.pfx")), "associacao");
    // There is no explicit load here: this getter is the first read that needs the certificate and
    // triggers it.
    EXPECT_THAT(ssl->CertIssuerName(), HasSubstr("CN=NFe - AC Intermediaria 1"));
    EXPECT_EQ(ssl->CertCertificadora(), "NFe - AC Intermediaria 1");
    TCertificadoHandle h = ssl->CertContextWinApi();
    ASSERT_TRUE(h.cadeia);
    // Counts only the certificates other than the holder's, which is kept apart in h.certificado.
    EXPECT_EQ(sk_X509_num(h.cadeia.get()), 2);
}

// Separates the two causes a user can act on: a real PKCS#12 with the wrong password gives
// SenhaCertificado, and bytes that are no PKCS#12 give CertificadoInvalido whatever the password.
TEST(WinCrypt, WrongPasswordAndNotPkcs12) {
    const std::string pfx = LerArquivo(ArquivoPKI("empresa.p12"));
    auto ssl = Facade(pfx, "errada");
    EXPECT_EQ(ErroEm([&] { ssl->CarregarCertificado(); }).Causa, TCausa::SenhaCertificado);
    EXPECT_FALSE(ssl->CertificadoLido());
    // The failure surfaces at the first read that needs the certificate, a signature digest too, with
    // the same cause.
    EXPECT_EQ(ErroEm([&] { ssl->ValidarCNPJCertificado("11222333000181"); }).Causa, TCausa::SenhaCertificado);
    // The last argument asks for a signature, which needs the private key and so triggers the
    // load. A plain digest needs no certificate at all.
    EXPECT_EQ(ErroEm([&] { ssl->CalcHash("abc", dgstSHA1, outBase64, true); }).Causa, TCausa::SenhaCertificado);

    auto ssl2 = Facade("isto não é um PKCS#12", "errada");
    EXPECT_EQ(ErroEm([&] { ssl2->CarregarCertificado(); }).Causa, TCausa::CertificadoInvalido);
    // The PEM holds a good certificate, yet not in a PKCS#12 container, so even the right password
    // leaves the cause at CertificadoInvalido.
    auto ssl3 = Facade(LerArquivo(ArquivoPKI("empresa.pem")), kSenhaPKI);
    EXPECT_EQ(ErroEm([&] { ssl3->CarregarCertificado(); }).Causa, TCausa::CertificadoInvalido);
}

// The company's key and certificate as a PKCS#12 under `senha`, with a MAC or without one.
std::string Pkcs12DaEmpresa(const char* senha, bool comMac) {
    BIO* kb = BIO_new_file(ArquivoPKI("empresa.key").c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    BIO* cb = BIO_new_file(ArquivoPKI("empresa.pem").c_str(), "r");
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    // The zeros for the two algorithms leave the choice to the library. The first 2048 is the
    // iteration count of the encryption and the second that of the MAC, where -1 tells
    // PKCS12_create to leave the MAC out.
    PKCS12* p12 =
        key && cert ? PKCS12_create(senha, nullptr, key, cert, nullptr, 0, 0, 2048, comMac ? 2048 : -1, 0) : nullptr;
    std::string pfx;
    // Must start as null: i2d_PKCS12 then allocates the buffer itself and leaves it to be released
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    // A failed creation or encoding gives a count of zero or less and leaves pfx empty, which the
    // caller checks before using it.
    if (const int n = p12 ? i2d_PKCS12(p12, &der) : 0; n > 0) pfx.assign(reinterpret_cast<char*>(der), n);
    // These release functions accept null, so the same lines serve the failed paths as well.
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(cert);
    EVP_PKEY_free(key);
    return pfx;
}

TEST(WinCrypt, PasswordCasesOfOneParse) {
    // The MAC is checked once, inside the parse: the right password opens the file, a wrong one is
    // named as such, and an empty one works however the file applied it.
    struct {
        const char* nome;
        const char* senhaArquivo;
        bool comMac;
        const char* senha;
        TCausa erro;  // Nenhuma: loads
    } casos[] = {
        {"right password", "abc", true, "abc", TCausa::Nenhuma},
        {"wrong password", "abc", true, "abd", TCausa::SenhaCertificado},
        {"empty password", "", true, "", TCausa::Nenhuma},
        {"empty given, file has one", "abc", true, "", TCausa::SenhaCertificado},
        // Without a MAC nothing tells a wrong password from a damaged file.
        {"no MAC", "abc", false, "abc", TCausa::CertificadoInvalido},
    };
    // The file is built afresh for each row, with the password and MAC setting of that row. In the
    // last row the given password is the right one and the load is still refused, because the file
    // has no MAC.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string pfx = Pkcs12DaEmpresa(c.senhaArquivo, c.comMac);
        ASSERT_FALSE(pfx.empty());
        auto ssl = Facade(pfx, c.senha);
        if (c.erro == TCausa::Nenhuma) {
            ASSERT_NO_THROW(ssl->CarregarCertificado());
            EXPECT_EQ(ssl->CertCNPJ(), "11222333000181");
            EXPECT_EQ(ssl->CertTipo(), tpcA1);
        } else {
            // A refused load must give its cause and also leave the component unloaded, not half
            // filled.
            EXPECT_EQ(ErroEm([&] { ssl->CarregarCertificado(); }).Causa, c.erro);
            EXPECT_FALSE(ssl->CertificadoLido());
        }
    }
}

// Checks the record field by field against what the openssl command line says of the same
// certificate, once for each of two PKCS#12 files holding it. The zone is fixed first because the
// record's dates are local times and DataLocalDe follows the same TZ.
TEST(WinCrypt, EveryFieldOfTheCompanyCertificate) {
    TFusoHorario fuso("America/Sao_Paulo");
    for (const char* arquivo : {"empresa.p12", "empresa-legacy.p12"}) {
        SCOPED_TRACE(arquivo);
        auto ssl = Facade(LerArquivo(ArquivoPKI(arquivo)), kSenhaPKI);
        ssl->CarregarCertificado();
        const TDadosCertificado& d = ssl->DadosCertificado();
        const std::string pem = ArquivoPKI("empresa.pem");
        EXPECT_EQ(d.NumeroSerie(), "00A1B2");
        // openssl prints the fingerprint as pairs of hex digits split by colons after an equals
        // sign; cut and tr reduce it to the bare digits that ThumbPrint gives.
        std::string fp = Saida("openssl x509 -noout -fingerprint -sha1 -in '" + pem + "' | cut -d= -f2 | tr -d :");
        EXPECT_EQ(d.ThumbPrint(), fp);
        EXPECT_EQ(d.SubjectName(),
                  "C=BR, O=ICP-Brasil, S=SP, L=SAO PAULO, OU=Secretaria da Receita Federal do Brasil - RFB, "
                  "OU=RFB e-CNPJ A1, CN=EMPRESA EXEMPLO LTDA:11222333000181");
        // The common name is "EMPRESA EXEMPLO LTDA:11222333000181": the part before the colon
        // becomes the holder's name and the part after it the CNPJ.
        EXPECT_EQ(d.RazaoSocial(), "EMPRESA EXEMPLO LTDA");
        EXPECT_EQ(d.CNPJ(), "11222333000181");
        EXPECT_EQ(d.IssuerName(),
                  "C=BR, O=ICP-Brasil, OU=Instituto Nacional de Tecnologia da Informacao - ITI, CN=AC SELONOTA RFB G5");
        // Shortened from the issuer's common name: "AC SELONOTA RFB G5" gives "AC SELONOTA". A
        // name without such an ending, like "NFe - AC Intermediaria 1" in the chain test, comes
        // through whole.
        EXPECT_EQ(d.Certificadora(), "AC SELONOTA");
        EXPECT_EQ(d.Tipo(), tpcA1);
        // -w0 stops base64 from breaking its output into lines, which would never match the
        // single-line text of the record.
        EXPECT_EQ(d.DERBase64(), Saida("openssl x509 -outform DER -in '" + pem + "' | base64 -w0"));
        // TDateTime counts days, so 1.0 / 86400 is one second and the tolerance is half of that:
        // rounding in the fraction passes, a date one second off does not.
        EXPECT_NEAR(d.DataVenc().value, DataLocalDe("enddate", pem).value, 1.0 / 86400 / 2);
        EXPECT_NEAR(d.DataInicioValidade().value, DataLocalDe("startdate", pem).value, 1.0 / 86400 / 2);
        // Sao Paulo is UTC-3: the local time is three hours before the UTC one.
        std::string v = Saida("openssl x509 -noout -enddate -in '" + pem + "' | cut -d= -f2");
        TDateTime utc = UnixToDateTime(std::atoll(Saida("date -d '" + v + "' +%s").c_str()));
        // The difference is in days, so multiplying by 24 gives hours: 0.125 days becomes 3.0.
        // This would catch a record that kept UTC, which would give 0.
        EXPECT_NEAR((utc - d.DataVenc()) * 24, 3.0, 1e-6);
        EXPECT_EQ(ssl->CertDataVenc(), d.DataVenc());
        EXPECT_EQ(ssl->CertNumeroSerie(), "00A1B2");
    }
}

// These holders have no number in the expected name, so it must come from the other names that
// ICP-Brasil defines by OID. In the personal one, characters 9 to 19 are 11 digits, the length of
// a CPF, and CertCNPJ returns that CPF as it stands.
TEST(WinCrypt, TaxNumberFromIcpBrasilOtherNames) {
    struct {
        const char* arquivo;
        const char* razao;
        const char* cnpj;
    } casos[] = {
        {"semcnpj.p12", "EMPRESA SEM NUMERO LTDA", "11444777000161"},  // 2.16.76.1.3.3
        {"pessoa.p12", "FULANO DE TAL", "52998224725"},                // 2.16.76.1.3.1, characters 9 to 19
        {"pessoa-ps.p12", "FULANO DE TAL", "52998224725"},             // the same written as a PrintableString
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.arquivo);
        auto ssl = Facade(LerArquivo(ArquivoPKI(c.arquivo)), kSenhaPKI);
        EXPECT_EQ(ssl->CertRazaoSocial(), c.razao);
        EXPECT_EQ(ssl->CertCNPJ(), c.cnpj);
    }
}

// Guards against taking the first certificate of the file as the holder's. With the CA in front
// and no ids linking key and certificate, only a comparison of the key itself can find the right
// one.
TEST(WinCrypt, KeyFoundWhateverTheOrderOfTheCertificates) {
    // A PKCS#12 with the CA's bag first and no local key ids (as some tools write them).
    auto lerPem = [](const std::string& path) {
        BIO* b = BIO_new_file(path.c_str(), "r");
        X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
        BIO_free(b);
        return x;
    };
    BIO* kb = BIO_new_file(ArquivoPKI("empresa.key").c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    X509* ca = lerPem(ArquivoPKI("ca.pem"));
    X509* cert = lerPem(ArquivoPKI("empresa.pem"));
    ASSERT_TRUE(key && ca && cert);
    // PKCS12_add_cert creates the stack when it gets a null one and appends to it afterwards, so
    // the order of the two calls is the order in the file.
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    PKCS12_add_cert(&bags, ca);
    PKCS12_add_cert(&bags, cert);
    STACK_OF(PKCS7)* safes = nullptr;
    // Encodes and encrypts the bags into the safe, so the stack can be released straight after.
    PKCS12_add_safe(&safes, bags, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, kSenhaPKI);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    // Back to null so that the key starts a stack of its own; otherwise the next call would append
    // to the one just released.
    bags = nullptr;
    // The key is encrypted inside its own bag, so the safe around it is added as plain data, which
    // is what the -1 in the next call means.
    PKCS12_add_key(&bags, key, 0, 2048, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kSenhaPKI);
    PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // Comes after all the safes are in place, since the MAC covers their content. The -1 lets the
    // library measure the password, and the null salt makes it generate one.
    PKCS12_set_mac(p12, kSenhaPKI, -1, nullptr, 0, 2048, nullptr);
    unsigned char* der = nullptr;
    int n = i2d_PKCS12(p12, &der);
    std::string pfx(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p12);
    X509_free(ca);
    X509_free(cert);
    EVP_PKEY_free(key);

    auto ssl = Facade(pfx, kSenhaPKI);
    // This serial is that of empresa.pem, the second bag, so the choice did not follow the order
    // of the file.
    EXPECT_EQ(ssl->CertNumeroSerie(), "00A1B2");
    TCertificadoHandle h = ssl->CertContextWinApi();
    ASSERT_TRUE(h.cadeia);
    // Only the CA is left in the chain: the holder's certificate is taken out of it.
    ASSERT_EQ(sk_X509_num(h.cadeia.get()), 1);
    EXPECT_EQ(X509_check_private_key(h.certificado.get(), h.chavePrivada.get()), 1);
}

// Signs with the component and with the openssl command line and expects identical bytes, so a
// reversed byte order or another padding would fail. The sizes are those of the RSA modulus: 256
// bytes for a 2048-bit key, 512 for a 4096-bit one.
TEST(WinCrypt, SignaturesAreRsaPkcs1MostSignificantByteFirst) {
    const std::string dados = "<SignedInfo>conteúdo a assinar</SignedInfo>";
    TDiretorioTemp tmp;
    // The message goes through a file so that both sides sign the same bytes, accented letters
    // included, with no shell quoting in between.
    GravarArquivo(tmp / "dados", dados);
    struct {
        const char* p12;
        const char* key;
        TSSLDgst dgst;
        const char* opcao;
        std::size_t tamanho;
    } casos[] = {
        {"empresa.p12", "empresa.key", dgstSHA1, "-sha1", 256},
        {"empresa-legacy.p12", "empresa.key", dgstSHA256, "-sha256", 256},
        {"semcnpj.p12", "semcnpj.key", dgstSHA512, "-sha512", 512},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.p12);
        auto ssl = Facade(LerArquivo(ArquivoPKI(c.p12)), kSenhaPKI);
        std::string assinatura = ssl->CalcHash(dados, c.dgst, outBinary, true);
        EXPECT_EQ(assinatura.size(), c.tamanho);
        // PKCS#1 v1.5 is deterministic: the same bytes as the openssl command line.
        std::string esperado = Saida(std::string("openssl dgst ") + c.opcao + " -sign '" + ArquivoPKI(c.key) + "' '" +
                                     (tmp / "dados") + "' | base64 -w0");
        // Compared as base64 because the command's output passes through Saida, which could trim a
        // raw signature.
        EXPECT_EQ(ParaBase64(assinatura), esperado);
        EXPECT_EQ(ssl->CalcHash(dados, c.dgst, outBase64, true), esperado);
        EXPECT_TRUE(ssl->ValidarHash(dados, c.dgst, assinatura, true));
        EXPECT_FALSE(ssl->ValidarHash(dados + " ", c.dgst, assinatura, true));
        // Flips a single bit of the signature, while the check above changed only the message:
        // verification must refuse either change.
        assinatura[10] = static_cast<char>(assinatura[10] ^ 1);
        EXPECT_FALSE(ssl->ValidarHash(dados, c.dgst, assinatura, true));
    }
}

// The signature is checked by verifying it and not against fixed bytes, so the test also holds for
// key types whose signatures differ from one run to the next.
TEST(WinCrypt, OtherKeyTypesSignToo) {
    auto ssl = Facade(LerArquivo(ArquivoPKI("ec.p12")), kSenhaPKI);
    EXPECT_EQ(ssl->CertCNPJ(), "11222333000181");
    std::string assinatura = ssl->CalcHash("dados", dgstSHA256, outBinary, true);
    EXPECT_TRUE(ssl->ValidarHash("dados", dgstSHA256, assinatura, true));
    EXPECT_FALSE(ssl->ValidarHash("dadoz", dgstSHA256, assinatura, true));
}

// Without the signature flag, ValidarHash computes the digest and looks for it anywhere inside the
// given text, so extra bytes around it do no harm. No certificate is loaded and none is needed.
TEST(WinCrypt, UnsignedCheckIsAContainmentTest) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    const std::string d = ssl.CalcHash("abc", dgstSHA1, outBinary);
    EXPECT_TRUE(ssl.ValidarHash("abc", dgstSHA1, d));
    EXPECT_TRUE(ssl.ValidarHash("abc", dgstSHA1, "prefixo" + d + "sufixo"));
    EXPECT_FALSE(ssl.ValidarHash("abd", dgstSHA1, "prefixo" + d + "sufixo"));
    // Drops the first of the 20 bytes of the SHA-1 digest; an incomplete digest is not contained
    // and fails.
    EXPECT_FALSE(ssl.ValidarHash("abc", dgstSHA1, d.substr(1)));
}

// Two kinds of refusal: dgstRMD160 is turned down by name, in the check as well as the
// calculation, while dgstMD2 ends as an internal error. The detail of the latter is compared only
// by its start, as more text may follow.
TEST(WinCrypt, DigestsThatAreNotAvailable) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    EXPECT_EQ(MensagemDe([&] { ssl.CalcHash("abc", dgstRMD160); }), "Digest dgstRMD160 não suportado em TDFeWinCrypt");
    EXPECT_EQ(MensagemDe([&] { ssl.ValidarHash("abc", dgstRMD160, "x"); }),
              "Digest dgstRMD160 não suportado em TDFeWinCrypt");
    const TErroFiscal md2 = ErroEm([&] { ssl.CalcHash("abc", dgstMD2); });
    EXPECT_EQ(md2.Causa, TCausa::Interno);
    EXPECT_THAT(md2.Detalhe, StartsWith("O Provedor de Criptografia não suporta o algoritmo: dgstMD2"));
    // With no output format given the digest comes as upper-case hex; the value is the well-known
    // MD5 of "abc".
    EXPECT_EQ(ssl.CalcHash("abc", dgstMD5), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(ssl.CalcHash("abc", dgstSHA), ssl.CalcHash("abc", dgstSHA1));
    EXPECT_FALSE(ssl.SSLCryptClass()->Versao().empty());
}

// A certificate loaded as base64 DER fills the record but brings no private key: it can check
// signatures, not make them, and CertificadoLido stays false. The type is unknown for the same
// load, whereas the PKCS#12 files give A1.
TEST(WinCrypt, PublicCertificateLoadsWithoutKeyAndStaysUnloaded) {
    const std::string der64 = Saida("openssl x509 -outform DER -in '" + ArquivoPKI("empresa.pem") + "' | base64 -w0");
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    EXPECT_TRUE(ssl.CarregarCertificadoPublico(der64));
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_EQ(ssl.DadosCertificado().CNPJ(), "11222333000181");
    EXPECT_EQ(ssl.DadosCertificado().Tipo(), tpcDesconhecido);
    EXPECT_EQ(ssl.CertRazaoSocial(), "EMPRESA EXEMPLO LTDA") << "the record is filled, nothing reloads";

    // Its public key checks a signature made with the company's key.
    auto empresa = Facade(LerArquivo(ArquivoPKI("empresa.p12")), kSenhaPKI);
    std::string assinatura = empresa->CalcHash("x", dgstSHA1, outBinary, true);
    EXPECT_TRUE(ssl.ValidarHash("x", dgstSHA1, assinatura, true));
    EXPECT_EQ(ErroEm([&] { ssl.CalcHash("x", dgstSHA1, outBinary, true); }).Causa, TCausa::CertificadoAusente)
        << "signing needs the loaded certificate with its key";

    // A refused text returns false instead of throwing, and it also clears the record, so the
    // previous holder's data cannot be mistaken for the new one's.
    EXPECT_FALSE(ssl.CarregarCertificadoPublico(ParaBase64("not a certificate")));
    EXPECT_EQ(ssl.DadosCertificado().SubjectName(), "");
    EXPECT_FALSE(ssl.CarregarCertificadoPublico(""));
}

// A folder of a group of companies comes signed by many certificates in turn: each is decoded once, not
// again for every document once more signers than a handful have been seen in between.
TEST(WinCrypt, PublicCertificatesOfManySignersInTurnAreDecodedOnce) {
    TDiretorioTemp dir;
    std::vector<std::string> der64;
    for (int i = 0; i < 12; ++i) {
        // Twelve self-signed certificates with the same CNPJ but different names and keys, so each
        // text is distinct although the tax number read from it is the same.
        const std::string base = dir / ("c" + std::to_string(i));
        der64.push_back(Saida("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + base +
                              ".key' -subj '/C=BR/CN=EMPRESA " + std::to_string(i) +
                              ":99999999000191' -days 2 -outform DER 2>/dev/null | base64 -w0"));
    }
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    // CertificadoCarregado and CNPJDoCertificado are reached through the concrete back end; the
    // cast is checked before use, since it gives null for any other class.
    auto* openssl = dynamic_cast<TDFeWinCrypt*>(ssl.SSLCryptClass());
    ASSERT_NE(openssl, nullptr);
    // Plain addresses kept for comparison only; the back end owns the certificates.
    std::vector<const X509*> primeiros;
    // The first round decodes and records each address. The second must give the same addresses in
    // the same order, so the certificate of signer 0 has to survive the eleven that came after it.
    for (int volta = 0; volta < 2; ++volta)
        for (std::size_t i = 0; i < der64.size(); ++i) {
            ASSERT_TRUE(ssl.CarregarCertificadoPublico(der64[i])) << i;
            EXPECT_EQ(openssl->CNPJDoCertificado(), "99999999000191") << i;
            if (volta == 0)
                primeiros.push_back(openssl->CertificadoCarregado());
            else
                EXPECT_EQ(openssl->CertificadoCarregado(), primeiros[i]) << "decoded again: " << i;
        }
    // The same text with bytes after the certificate is another text, and it stays refused.
    EXPECT_FALSE(ssl.CarregarCertificadoPublico(ParaBase64(DeBase64(der64[0]) + std::string(1, '\0'))));
}

// Setters compare the new value with the current one: only a real change of password or source
// drops the loaded certificate, and the next read then loads again from whatever is set.
TEST(WinCryptFacade, PasswordAndSourceChangesUnload) {
    auto ssl = Facade(LerArquivo(ArquivoPKI("empresa.p12")), kSenhaPKI);
    ssl->CarregarCertificado();
    ssl->SetSenha(kSenhaPKI);
    EXPECT_TRUE(ssl->CertificadoLido()) << "the same password keeps the certificate";
    ssl->SetDadosPFX(LerArquivo(ArquivoPKI("empresa.p12")));
    EXPECT_TRUE(ssl->CertificadoLido()) << "the same bytes keep it too";
    ssl->SetSenha("outra");
    EXPECT_FALSE(ssl->CertificadoLido());

    ssl->SetSenha(kSenhaPKI);
    ssl->CarregarCertificado();
    ssl->SetDadosPFX(LerArquivo(ArquivoPKI("pessoa.p12")));
    EXPECT_FALSE(ssl->CertificadoLido());
    EXPECT_EQ(ssl->CertCNPJ(), "52998224725") << "the next read loads the new source";

    // The new back end keeps the source and the password of the component, so the read below can
    // load the same certificate without setting them again.
    ssl->SetSSLCryptLib(cryOpenSSL);
    EXPECT_FALSE(ssl->CertificadoLido()) << "a new back end starts unloaded";
    EXPECT_EQ(ssl->CertCNPJ(), "52998224725");
    ssl->DescarregarCertificado();
    EXPECT_FALSE(ssl->CertificadoLido());
    // DadosCertificado shows the record as it is and does not load, unlike the Cert getters used
    // above, which is why the serial is empty although a source is still set.
    EXPECT_EQ(ssl->DadosCertificado().NumeroSerie(), "");
}

// Components opening the same PKCS#12 with the same password share what it gave (a folder run's workers
// decrypt it once) while one of them holds it; another password is never served from that, and a file
// no component holds any more is opened again.
TEST(WinCryptFacade, TheSamePkcs12OpenedTwiceIsDecryptedOnce) {
    // Equal addresses for key and certificate prove sharing; equal contents would also come from
    // decrypting twice.
    const std::string pfx = LerArquivo(ArquivoPKI("empresa.p12"));
    auto a = Facade(pfx, kSenhaPKI);
    auto b = Facade(pfx, kSenhaPKI);
    a->CarregarCertificado();
    b->CarregarCertificado();
    const TCertificadoHandle ha = a->SSLCryptClass()->GetCertContextWinApi();
    const TCertificadoHandle hb = b->SSLCryptClass()->GetCertContextWinApi();
    ASSERT_TRUE(ha.Valido());
    EXPECT_EQ(ha.chavePrivada.get(), hb.chavePrivada.get());
    EXPECT_EQ(ha.certificado.get(), hb.certificado.get());
    EXPECT_EQ(b->CertCNPJ(), a->CertCNPJ());

    // The password is tried while the opened file is still held by a and b, so a lookup by content
    // alone would wrongly succeed here.
    auto errada = Facade(pfx, "errada");
    EXPECT_EQ(ErroEm([&] { errada->CarregarCertificado(); }).Causa, TCausa::SenhaCertificado);
    auto outra = Facade(LerArquivo(ArquivoPKI("pessoa.p12")), kSenhaPKI);
    EXPECT_EQ(outra->CertCNPJ(), "52998224725");

    // Signing with the shared key from two components gives the same (deterministic) signature.
    EXPECT_EQ(a->CalcHash("abc", dgstSHA1, outBase64, true), b->CalcHash("abc", dgstSHA1, outBase64, true));
    // Destroying the first two components must not keep a later one from loading the same bytes.
    a.reset();
    b.reset();
    auto c = Facade(pfx, kSenhaPKI);
    c->CarregarCertificado();
    EXPECT_TRUE(c->SSLCryptClass()->GetCertContextWinApi().Valido());
}

// After the load the path is cleared and the bytes take its place as the source, so a later reload
// does not depend on the file still being there.
TEST(WinCryptFacade, LoadFromFileMovesTheBytesToDadosPFX) {
    auto ssl = Facade("", kSenhaPKI);
    ssl->SetArquivoPFX(ArquivoPKI("empresa-legacy.p12"));
    ssl->CarregarCertificado();
    EXPECT_TRUE(ssl->CertificadoLido());
    EXPECT_EQ(ssl->ArquivoPFX(), "");
    EXPECT_EQ(ssl->DadosPFX(), LerArquivo(ArquivoPKI("empresa-legacy.p12")));
    EXPECT_EQ(ssl->SSLCryptClass()->GetCertPFXData(), ssl->DadosPFX());
}

// Only the first eight digits, the company's root, are compared: 11.222.333/0002-62 passes against
// 11.222.333/0001-81. Punctuation is ignored, and a number of 11 digits is a CPF and skips the
// check.
TEST(WinCryptFacade, ValidarCNPJCertificado) {
    auto ssl = Facade(LerArquivo(ArquivoPKI("empresa.p12")), kSenhaPKI);
    EXPECT_NO_THROW(ssl->ValidarCNPJCertificado("11.222.333/0001-81"));
    EXPECT_NO_THROW(ssl->ValidarCNPJCertificado("11.222.333/0002-62")) << "a branch of the holder";
    EXPECT_NO_THROW(ssl->ValidarCNPJCertificado("52998224725")) << "an issuer with a CPF is not checked";
    // The last digit should be 1, so the number is refused as invalid before any comparison, even
    // though its root is the certificate's own.
    EXPECT_EQ(MensagemDe([&] { ssl->ValidarCNPJCertificado("11222333000180"); }),
              "Erro CNPJ Documento: CNPJ inválido.");
    EXPECT_EQ(MensagemDe([&] { ssl->ValidarCNPJCertificado("00000000000000"); }),
              "Erro CNPJ Documento: CNPJ inválido.");
    // A valid number with another root, so it reaches the comparison and gets the other message.
    EXPECT_EQ(MensagemDe([&] { ssl->ValidarCNPJCertificado("11444777000161"); }),
              "O CNPJ do Documento é diferente do CNPJ do Certificado Digital");

    auto pessoa = Facade(LerArquivo(ArquivoPKI("pessoa.p12")), kSenhaPKI);
    EXPECT_NO_THROW(pessoa->ValidarCNPJCertificado("11444777000161")) << "a CPF certificate is not compared";
}

// ---- Download of the PKCS#12 (URLPFX) through a scripted HTTP back end.

namespace {

// Shared between a test and the fake back end: the test sets codigo and dados as the answer, and
// the back end records in the other two how it was called.
struct TDownload {
    int codigo = 200;
    std::string dados;
    int chamadas = 0;
    // Starts as true so that a test expecting false also proves that a request was made and saw
    // the setting turned off.
    bool usouCertificado = true;
};

// Answers each request from the TDownload it was given, without any network.
class THttpDownload : public TDFeSSLHttpClass {
public:
    THttpDownload(TDFeSSL* ssl, TDownload* d) : TDFeSSLHttpClass(ssl), FD(d) {}
    void Execute() override {
        // The base runs first and the scripted code and body are written after it, so the answer a
        // test sees is the scripted one.
        TDFeSSLHttpClass::Execute();
        ++FD->chamadas;
        // Read during the request, because the component restores the setting once the download
        // ends and a later look would show nothing.
        FD->usouCertificado = DFeSSL()->UseCertificateHTTP();
        FHTTPResultCode = FD->codigo;
        FDataResp = FD->dados;
    }

private:
    // Not owned: it points to the D member of the component that created this object, which must
    // therefore stay where it is.
    TDownload* FD;
};

class TDFeSSLDownload : public TDFeSSL {
public:
    TDownload D;
    // The HTTP library is chosen in the body of this constructor, when the base is complete and a
    // virtual call already reaches the CriarHttpClass below.
    TDFeSSLDownload() {
        SetSSLCryptLib(cryWinCrypt);
        SetSSLHttpLib(httpWinHttp);
        SetSenha(kSenhaPKI);
    }

protected:
    // Ignores the library asked for and always supplies the fake, so the rest of the component
    // runs unchanged.
    std::unique_ptr<TDFeSSLHttpClass> CriarHttpClass(TSSLHttpLib) override {
        return std::make_unique<THttpDownload>(this, &D);
    }
};

}  // namespace

TEST(WinCryptUrl, DownloadsKeepsALocalCopyAndChecksTheCnpj) {
    TDiretorioTemp tmp;
    const std::string copia = tmp / "copia.p12";
    TDFeSSLDownload ssl;
    ssl.D.dados = LerArquivo(ArquivoPKI("empresa.p12"));
    ssl.SetURLPFX("https://certs/empresa.p12");
    // With a URL set as well, the path names the local copy of the download, not the only source.
    ssl.SetArquivoPFX(copia);
    // This read drives the whole path: no copy exists yet, so the file is downloaded, saved,
    // loaded and made the source.
    EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");
    EXPECT_EQ(ssl.D.chamadas, 1);
    EXPECT_FALSE(ssl.D.usouCertificado) << "the download goes without client certificate";
    EXPECT_TRUE(ssl.UseCertificateHTTP()) << "and the setting is restored";
    EXPECT_EQ(LerArquivo(copia), ssl.D.dados);
    // The bytes are now the source.
    EXPECT_EQ(ssl.DadosPFX(), ssl.D.dados);
    EXPECT_EQ(ssl.URLPFX(), "");
    EXPECT_EQ(ssl.ArquivoPFX(), "");

    // A usable local copy with years of validity left: no download.
    TDFeSSLDownload local;
    // This component's script has no bytes to deliver, so the right CNPJ can only come from the
    // copy saved above.
    local.SetURLPFX("https://certs/empresa.p12");
    local.SetArquivoPFX(copia);
    EXPECT_EQ(local.CertCNPJ(), "11222333000181");
    EXPECT_EQ(local.D.chamadas, 0);

    // A local copy that was not written today and expires within 15 days is downloaded again; a
    // certificate of another holder is refused.
    GravarArquivo(copia, LerArquivo(ArquivoPKI("curto.p12")));
    // Must follow the write, which sets the file's time to now; 72 hours back cannot be today.
    std::filesystem::last_write_time(copia, std::filesystem::file_time_type::clock::now() - std::chrono::hours(72));
    TDFeSSLDownload outro;
    outro.D.dados = LerArquivo(ArquivoPKI("semcnpj.p12"));
    outro.SetURLPFX("https://certs/x.p12");
    outro.SetArquivoPFX(copia);
    EXPECT_EQ(MensagemDe([&] { outro.CarregarCertificado(); }),
              "CNPJ do Certificado obtido de https://certs/x.p12 é diferente do CNPJ atual");
    // The refusal comes after the download: the new certificate has to be fetched before its
    // holder can be compared with that of the local copy.
    EXPECT_EQ(outro.D.chamadas, 1);

    // Written today, the same copy is still used.
    GravarArquivo(copia, LerArquivo(ArquivoPKI("curto.p12")));
    TDFeSSLDownload hoje;
    hoje.SetURLPFX("https://certs/x.p12");
    hoje.SetArquivoPFX(copia);
    // The serial is that of the short-lived copy, so it was used although it is close to expiring:
    // writing it again renewed the file's date.
    EXPECT_EQ(hoje.CertNumeroSerie(), "0C01");
    EXPECT_EQ(hoje.D.chamadas, 0);
}

// One component goes through three failures in turn. Each message still names the URL, so a failed
// attempt keeps the source and the next call tries it again.
TEST(WinCryptUrl, DownloadFailures) {
    TDFeSSLDownload ssl;
    ssl.SetURLPFX("https://certs/a.p12");
    ssl.D.codigo = 404;
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }),
              "Http erro 404, baixando Certificado de https://certs/a.p12");
    // The status is now good but the body is still empty, which counts as an invalid certificate
    // and not as an HTTP error.
    ssl.D.codigo = 200;
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }), "Certificado obtido de https://certs/a.p12 é inválido");
    ssl.D.dados = "lixo";
    EXPECT_EQ(MensagemDe([&] { ssl.CarregarCertificado(); }), "Certificado obtido de https://certs/a.p12 é inválido");
    EXPECT_FALSE(ssl.CertificadoLido());
    // The setting turned off for the download comes back on the failing paths too, not just after
    // a success.
    EXPECT_TRUE(ssl.UseCertificateHTTP());
}
