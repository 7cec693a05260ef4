// Signing and verifying the NF-e XML signature: this code next to xmlsec1's library doing the same
// work (text in, text out), on a typical NF-e and on a 990-item one. BM_SignatureRatios prints the
// time ratios (this code / xmlsec) as counters.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/pem.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"

using namespace selonota;

namespace {

// Reads the file byte for byte, with no newline translation. A file that cannot be opened gives an
// empty string rather than an exception.
std::string Ler(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A document with `itens` det items, made by repeating the first item of the sample.
std::string ComItens(const std::string& base, int itens) {
    // The cut runs from the first item's start to the last item's end, so all the sample's items
    // give way to the copies. Each `+ 6` is the length of `</det>` and moves the offset past the
    // tag.
    std::size_t ini = base.find("<det nItem=");
    std::size_t fimUltimo = base.rfind("</det>") + 6;
    std::size_t fimPrimeiro = base.find("</det>", ini) + 6;
    const std::string det = base.substr(ini, fimPrimeiro - ini);
    // The first pair of quotes in the item holds the nItem value, which is swapped for the
    // position. For `<det nItem="1">`, aspas is 12 and aspasFim 13, so copy 25 is the first 12
    // characters, `25`, then the rest from the closing quote on.
    const std::size_t aspas = det.find('"') + 1;
    const std::size_t aspasFim = det.find('"', aspas);
    std::string dets;
    for (int i = 1; i <= itens; ++i) dets += det.substr(0, aspas) + std::to_string(i) + det.substr(aspasFim);
    return base.substr(0, ini) + dets + base.substr(fimUltimo);
}

// Removes the Signature element, leaving an unsigned document.
std::string SemAssinatura(const std::string& xml) {
    std::size_t a = xml.find("<Signature");
    std::size_t f = xml.find("</Signature>");
    // Text lacking either tag comes back unchanged. The 12 below is the length of `</Signature>`.
    if (a == std::string::npos || f == std::string::npos) return xml;
    return xml.substr(0, a) + xml.substr(f + 12);
}

// The inputs and key that both sides share, prepared once so that no benchmark times their
// preparation. When erro is not empty the other fields may be only partly filled, so a benchmark
// has to look at it before using them.
struct TCenario {
    std::unique_ptr<TDFeSSL> ssl;
    std::string tipicoSemAssinatura, tipicoAssinado, grandeSemAssinatura, grandeAssinado;
    std::string tipicoModelo, grandeModelo;  // unsigned, with an empty Signature template for xmlsec
    xmlSecKeyPtr chave = nullptr;
    std::string erro;

    // The steps depend on each other: the certificate is set before anything is signed, and
    // IniciarXmlsec takes its key from ssl, so it comes last. An exception ends up in erro instead
    // of leaving the constructor; otherwise the static in Cenario would stay unbuilt and each
    // later call would try again.
    TCenario() {
        try {
            ssl = std::make_unique<TDFeSSL>();
            ssl->SetSSLCryptLib(cryWinCrypt);
            ssl->SetSSLXmlSignLib(xsLibXml2);
            ssl->SetDadosPFX(Ler(std::string(SELONOTA_TEST_DATA_DIR) + "/certs/java-nfe_NAO_UTILIZE.pfx"));
            ssl->SetSenha("123456");
            const std::string amostra =
                Ler(std::string(SELONOTA_TEST_DATA_DIR) + "/samples/nfe55_sp_ibscbs_testcert.xml");
            tipicoSemAssinatura = SemAssinatura(amostra);
            // Built from the text without its signature, because repeating the item changes what
            // is signed; the large document gets a signature of its own below.
            grandeSemAssinatura = ComItens(tipicoSemAssinatura, 990);
            tipicoAssinado = ssl->Assinar(tipicoSemAssinatura, "NFe", "infNFe");
            grandeAssinado = ssl->Assinar(grandeSemAssinatura, "NFe", "infNFe");
            tipicoModelo = Modelo(tipicoSemAssinatura);
            grandeModelo = Modelo(grandeSemAssinatura);
            IniciarXmlsec();
        } catch (const std::exception& e) {
            erro = e.what();
        }
    }

    // Builds xmlsec's input: the Id found in the parsed document goes into a Signature element
    // placed just before the last `</NFe>`, making it the last child of NFe. If that end tag is
    // absent, the second substr throws and the constructor records the error.
    std::string Modelo(const std::string& xml) {
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
        const std::string id = TDFeSSLXmlSignLibXml2::EncontrarURI(doc, "NFe", "");
        xmlFreeDoc(doc);
        const std::string sig = TDFeSSLXmlSignLibXml2::SignatureElement(id, true, "", dgstSHA1, "");
        std::size_t f = xml.rfind("</NFe>");
        return xml.substr(0, f) + sig + xml.substr(f);
    }

    // Hands xmlsec the same private key and certificate that ssl signs with, so both sides do the
    // same RSA work. They travel as PEM in memory, the key first because the certificate is then
    // attached to it.
    void IniciarXmlsec() {
        if (xmlSecInit() < 0 || xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
            throw std::runtime_error("xmlsec init");
        TCertificadoHandle h = ssl->CertContextWinApi();
        BIO* b = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(b, h.chavePrivada.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* p = nullptr;
        // p points into the BIO's own memory, so the BIO may be freed only after xmlsec has loaded
        // the key from it.
        long n = BIO_get_mem_data(b, &p);
        chave = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(p), static_cast<xmlSecSize>(n),
                                             xmlSecKeyDataFormatPem, nullptr, nullptr, nullptr);
        BIO_free(b);
        b = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(b, h.certificado.get());
        n = BIO_get_mem_data(b, &p);
        if (!chave || xmlSecCryptoAppKeyCertLoadMemory(chave, reinterpret_cast<const xmlSecByte*>(p),
                                                       static_cast<xmlSecSize>(n), xmlSecKeyDataFormatPem) < 0)
            throw std::runtime_error("xmlsec key");
        BIO_free(b);
    }
};

// Built on the first call and kept for the rest of the run. Medir and BM_SignatureRatios both call
// it before their timed loop, which keeps the set-up out of the figures.
TCenario& Cenario() {
    static TCenario c;
    return c;
}

// Parses the text and registers infNFe's Id attribute as an XML ID. Without a DTD libxml2 treats
// it as an ordinary attribute, and xmlsec could not resolve the Reference's `#...` URI. Only
// direct children of the root are searched, so the root has to be NFe itself. The caller frees the
// document.
xmlDocPtr ParseComId(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) throw std::runtime_error("parse");
    xmlNodePtr nfe = xmlDocGetRootElement(doc);
    for (xmlNodePtr c = nfe->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xmlStrEqual(c->name, BAD_CAST "infNFe")) continue;
        xmlAttrPtr attr = xmlHasProp(c, BAD_CAST "Id");
        xmlChar* v = xmlNodeListGetString(doc, attr->children, 1);
        xmlAddID(nullptr, doc, v, attr);
        // xmlAddID keeps its own copy of the value, so this one is released here.
        xmlFree(v);
    }
    return doc;
}

// Signs text to text, as Assinar does: parsing and writing the tree out again are part of the
// measured work.
std::string XmlsecAssinar(const std::string& modelo) {
    xmlDocPtr doc = ParseComId(modelo);
    xmlNodePtr sig = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(nullptr);
    // The context destroys its signKey when it is destroyed, so it gets a duplicate; handing over
    // the shared key would leave the next call with a freed one.
    ctx->signKey = xmlSecKeyDuplicate(Cenario().chave);
    if (!sig || xmlSecDSigCtxSign(ctx, sig) < 0) throw std::runtime_error("xmlsec sign");
    xmlChar* out = nullptr;
    int n = 0;
    xmlDocDumpMemory(doc, &out, &n);
    std::string r(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    xmlFree(out);
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    return r;
}

bool XmlsecVerificar(const std::string& xml) {
    // The keys manager is created on the first call only and reused, so later calls do not pay for
    // it.
    static xmlSecKeysMngrPtr mngr = [] {
        xmlSecKeysMngrPtr m = xmlSecKeysMngrCreate();
        xmlSecCryptoAppDefaultKeysMngrInit(m);
        return m;
    }();
    xmlDocPtr doc = ParseComId(xml);
    xmlNodePtr sig = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(mngr);
    // As `xmlsec1 --verify --insecure`: the key comes from X509Data, its chain is not checked.
    ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    // A result of zero or more only says that the processing finished. A wrong digest or signature
    // value shows up in status, so both are tested.
    bool ok = sig && xmlSecDSigCtxVerify(ctx, sig) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    return ok;
}

// Every call parses its text: the same bytes twice in a row would read the tree the first call left (the
// checks of one document share it), so the calls alternate between the text and the text with a line
// break after it.
bool Verificar(const std::string& xml) {
    static bool outro = false;
    // The first call takes the text with the line break, the next one the plain text. The break
    // falls after the root element, outside the signed infNFe, so the digest is the same. Both
    // arms of the conditional below yield a temporary string, so every call pays for one copy.
    outro = !outro;
    std::string msg;
    return Cenario().ssl->VerificarAssinatura(outro ? xml + "\n" : xml, msg, "infNFe");
}

std::string Assinar(const std::string& xml) { return Cenario().ssl->Assinar(xml, "NFe", "infNFe"); }

// Common body of the single benchmarks. Checking erro first also forces the scenario to be built
// before the loop starts the clock.
template <class F>
void Medir(benchmark::State& state, F&& f) {
    if (!Cenario().erro.empty()) {
        state.SkipWithError(Cenario().erro.c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(f());
}

void BM_Assinar_Tipico(benchmark::State& s) {
    Medir(s, [] { return Assinar(Cenario().tipicoSemAssinatura); });
}
void BM_Assinar_990Itens(benchmark::State& s) {
    Medir(s, [] { return Assinar(Cenario().grandeSemAssinatura); });
}
void BM_Verificar_Tipico(benchmark::State& s) {
    Medir(s, [] { return Verificar(Cenario().tipicoAssinado); });
}
void BM_Verificar_990Itens(benchmark::State& s) {
    Medir(s, [] { return Verificar(Cenario().grandeAssinado); });
}
// xmlsec starts from the text that already holds the Signature template, while Assinar gets the
// unsigned text.
void BM_XmlsecAssinar_Tipico(benchmark::State& s) {
    Medir(s, [] { return XmlsecAssinar(Cenario().tipicoModelo); });
}
void BM_XmlsecAssinar_990Itens(benchmark::State& s) {
    Medir(s, [] { return XmlsecAssinar(Cenario().grandeModelo); });
}
// Both verifiers read the same document, the one signed by this code.
void BM_XmlsecVerificar_Tipico(benchmark::State& s) {
    Medir(s, [] { return XmlsecVerificar(Cenario().tipicoAssinado); });
}
void BM_XmlsecVerificar_990Itens(benchmark::State& s) {
    Medir(s, [] { return XmlsecVerificar(Cenario().grandeAssinado); });
}

BENCHMARK(BM_Assinar_Tipico)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlsecAssinar_Tipico)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Assinar_990Itens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlsecAssinar_990Itens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verificar_Tipico)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XmlsecVerificar_Tipico)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Verificar_990Itens)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlsecVerificar_990Itens)->Unit(benchmark::kMillisecond);

// Times both implementations alternately, in CPU time of this thread (steadier than wall-clock time on
// a busy machine), and reports this code's time over xmlsec's.
double CpuDaThread() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Seconds as a fraction: 2 s and 500000000 ns give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Divides the total times of n alternating pairs, so long calls weigh more than in a mean of
// single ratios. Totals of 30 ms and 20 ms give 1.5; below 1 this code is the faster one.
template <class A, class B>
double Razao(int n, A&& nosso, B&& xmlsec) {
    double a = 0, b = 0;
    for (int i = 0; i < n; ++i) {
        double t0 = CpuDaThread();
        benchmark::DoNotOptimize(nosso());
        double t1 = CpuDaThread();
        benchmark::DoNotOptimize(xmlsec());
        double t2 = CpuDaThread();
        a += t1 - t0;
        b += t2 - t1;
    }
    return a / b;
}

void BM_SignatureRatios(benchmark::State& state) {
    TCenario& c = Cenario();
    if (!c.erro.empty()) {
        state.SkipWithError(c.erro.c_str());
        return;
    }
    // Every signature has to verify on both sides before anything is timed, since a verification
    // that fails may stop early and its ratio would mean nothing. These calls also create xmlsec's
    // keys manager ahead of the measurements.
    const std::pair<const char*, bool> conferidas[] = {
        {"ours, typical", Verificar(c.tipicoAssinado)},
        {"xmlsec, typical", XmlsecVerificar(c.tipicoAssinado)},
        {"ours, 990 items", Verificar(c.grandeAssinado)},
        {"xmlsec, 990 items", XmlsecVerificar(c.grandeAssinado)},
        {"xmlsec's own signature", XmlsecVerificar(XmlsecAssinar(c.tipicoModelo))},
    };
    for (const auto& [qual, ok] : conferidas) {
        if (ok) continue;
        std::string msg;
        c.ssl->VerificarAssinatura(c.tipicoAssinado, msg, "infNFe");
        static std::string erro;
        erro = std::string("a signature did not verify (") + qual + "): " + msg;
        state.SkipWithError(erro.c_str());
        return;
    }
    // Each counter is assigned, not added up, so a further iteration would replace the figures of
    // the one before. The typical document is repeated 200 times and the large one 20, as a single
    // call on it takes much longer.
    for (auto _ : state) {
        state.counters["verify_typical_ratio"] = Razao(
            200, [&] { return Verificar(c.tipicoAssinado); }, [&] { return XmlsecVerificar(c.tipicoAssinado); });
        state.counters["verify_990_ratio"] = Razao(
            20, [&] { return Verificar(c.grandeAssinado); }, [&] { return XmlsecVerificar(c.grandeAssinado); });
        state.counters["sign_typical_ratio"] = Razao(
            200, [&] { return Assinar(c.tipicoSemAssinatura); }, [&] { return XmlsecAssinar(c.tipicoModelo); });
        state.counters["sign_990_ratio"] = Razao(
            20, [&] { return Assinar(c.grandeSemAssinatura); }, [&] { return XmlsecAssinar(c.grandeModelo); });
    }
}
// One iteration is enough because Razao does its own repetition. The time reported for this
// benchmark covers all four comparisons together; the result is in the counters.
BENCHMARK(BM_SignatureRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
