/* The floor of one file checked or signed by a whole process, the anchor of scripts/bench.sh's figures
 * per process. It is linked only to libxml2 and libcrypto and does, once, what a minimal but correct
 * `selonota verificar F` or `selonota assinar --pfx P F -o S` cannot skip: start with those libraries,
 * start OpenSSL without reading openssl.cnf, read, parse, canonicalise and digest, the RSA operation; to
 * check, the signer's chain against the CA at the document's instant; to sign, the legacy provider and
 * the PKCS#12 decryption (A1 files exported by Windows use 3DES/RC2 with SHA-1), and the whole-file write.
 * Nothing else, and nothing freed: the process ends right after.
 *
 *   piso_processo verificar CA.pem ARQUIVO          NFe or nfeProc; exit 0 when the signature holds and
 *                                                   the signer's chain is trusted from dhEmi on, 4 when
 *                                                   it holds but a certificate of the chain is not valid
 *                                                   then (as `selonota verificar`), 1 otherwise
 *   piso_processo assinar PFX SENHA ENTRADA SAIDA   ENTRADA: an NFe without Signature; SAIDA written
 *                                                   whole; exit 0 on success, 1 otherwise
 */
#define _DEFAULT_SOURCE /* timegm, fsync */

#include <libxml/xmlstring.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <unistd.h>

#include "piso.h"

static const xmlChar kNfe[] = "http://www.portalfiscal.inf.br/nfe";
#define C14N_URI "http://www.w3.org/TR/2001/REC-xml-c14n-20010315"
#define DSIG_URI "http://www.w3.org/2000/09/xmldsig#"

/* The NF-e profile's SignedInfo in its canonical form (what C14N 1.0 gives for it under a Signature
 * that declares the xmldsig namespace): %s the xmlns (empty inside the Signature), the Id, the digest. */
static const char kSignedInfo[] =
    "<SignedInfo%s><CanonicalizationMethod Algorithm=\"" C14N_URI
    "\"></CanonicalizationMethod>"
    "<SignatureMethod Algorithm=\"" DSIG_URI
    "rsa-sha1\"></SignatureMethod><Reference URI=\"#%s\"><Transforms>"
    "<Transform Algorithm=\"" DSIG_URI "enveloped-signature\"></Transform><Transform Algorithm=\"" C14N_URI
    "\"></Transform></Transforms><DigestMethod Algorithm=\"" DSIG_URI
    "sha1\"></DigestMethod>"
    "<DigestValue>%s</DigestValue></Reference></SignedInfo>";

static int eh(xmlNodePtr el, const char* nome, const xmlChar* ns) {
    return el && xmlStrEqual(el->name, BAD_CAST nome) && el->ns && xmlStrEqual(el->ns->href, ns);
}

static int algoritmo(xmlNodePtr el, const char* uri) {
    xmlChar* a = el ? xmlGetProp(el, BAD_CAST "Algorithm") : NULL;
    int ok = a && xmlStrEqual(a, BAD_CAST uri);
    xmlFree(a);
    return ok;
}

/* The NFe element of a document whose root is NFe or nfeProc/NFe. */
static xmlNodePtr nfe_de(xmlDocPtr doc) {
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : NULL;
    return eh(raiz, "nfeProc", kNfe) ? filho(raiz, "NFe", kNfe) : eh(raiz, "NFe", kNfe) ? raiz : NULL;
}

/* ---- verificar ----------------------------------------------------------------------------- */

/* The instant of dhEmi (AAAA-MM-DDThh:mm:ss±hh:mm); -1 when it is not one. */
static time_t instante(xmlNodePtr dhEmi) {
    xmlChar* t = xmlNodeGetContent(dhEmi);
    struct tm tm = {0};
    int oh = 0, om = 0;
    char sinal = 0, resto = 0;
    int lidos = t ? sscanf((char*)t, "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                           &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &sinal, &oh, &om, &resto)
                  : 0;
    xmlFree(t);
    if (lidos != 9 || (sinal != '+' && sinal != '-')) return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    long desvio = (oh * 60L + om) * 60L;
    return timegm(&tm) - (sinal == '+' ? desvio : -desvio);
}

/* Outside its validity at the chosen instant is a verdict of its own (the product's "not trusted at that
 * instant"), not a broken chain: the rest of the chain's checks go on. */
static int g_foraDoPrazo;

static int ao_verificar(int ok, X509_STORE_CTX* ctx) {
    int e = X509_STORE_CTX_get_error(ctx);
    if (!ok && (e == X509_V_ERR_CERT_NOT_YET_VALID || e == X509_V_ERR_CERT_HAS_EXPIRED)) {
        g_foraDoPrazo = 1;
        return 1;
    }
    return ok;
}

/* A document without protocol needs its signer trusted at some instant from its dhEmi to now, as the
 * product judges it; the first instant of that window at which the signer's certificate is valid is the
 * one tried: one chain build, the product's first try. (The bench's documents are dated before its PKI
 * was made, so that instant is the certificate's notBefore.) */
static time_t instante_da_cadeia(time_t dhEmi, const X509* assinante) {
    struct tm tm;
    time_t agora = time(NULL), inicio = ASN1_TIME_to_tm(X509_get0_notBefore(assinante), &tm) ? timegm(&tm) : dhEmi;
    time_t t = inicio > dhEmi ? inicio : dhEmi;
    return t < agora || agora < dhEmi ? t : agora;
}

/* The signer's chain to the CA at `quando`. */
static int cadeia(const char* caPem, X509* assinante, time_t quando) {
    X509_STORE* loja = X509_STORE_new();
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    if (!loja || !ctx || X509_STORE_load_file(loja, caPem) != 1 || !X509_STORE_CTX_init(ctx, loja, assinante, NULL))
        return 0;
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), quando);
    X509_STORE_CTX_set_verify_cb(ctx, ao_verificar);
    return X509_verify_cert(ctx) == 1;
}

static int verificar(const char* caPem, const char* arquivo) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
    int n = 0, dn = 0, sn = 0, cn = 0;
    char* texto = ler(arquivo, &n);
    xmlDocPtr doc = texto ? parse(texto, n) : NULL;
    xmlNodePtr nfe = nfe_de(doc);
    xmlNodePtr alvo = filho(nfe, "infNFe", kNfe);
    xmlNodePtr sig = filho(nfe, "Signature", kDsig);
    xmlNodePtr si = filho(sig, "SignedInfo", kDsig);
    xmlNodePtr ref = filho(si, "Reference", kDsig);
    xmlNodePtr transf = filho(filho(ref, "Transforms", kDsig), "Transform", kDsig);
    xmlNodePtr transf2 = transf ? xmlNextElementSibling(transf) : NULL;
    if (!algoritmo(filho(si, "CanonicalizationMethod", kDsig), C14N_URI) ||
        !algoritmo(filho(si, "SignatureMethod", kDsig), DSIG_URI "rsa-sha1") ||
        !algoritmo(filho(ref, "DigestMethod", kDsig), DSIG_URI "sha1") ||
        !algoritmo(transf, DSIG_URI "enveloped-signature") || !algoritmo(transf2, C14N_URI) ||
        xmlNextElementSibling(transf2))
        return 1;
    xmlChar* uri = xmlGetProp(ref, BAD_CAST "URI");
    xmlChar* id = alvo ? xmlGetProp(alvo, BAD_CAST "Id") : NULL;
    if (!uri || !id || uri[0] != '#' || !xmlStrEqual(uri + 1, id)) return 1;

    Buf buf = {malloc(1 << 16), 0, 1 << 16};
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int hn = 0;
    if (!c14n(doc, alvo, &buf) || !EVP_Digest(buf.p, buf.n, h, &hn, EVP_sha1(), NULL)) return 1;
    unsigned char* dv = base64(filho(ref, "DigestValue", kDsig), &dn);
    if (!dv || dn != (int)hn || memcmp(dv, h, hn) != 0) return 1;

    unsigned char* sv = base64(filho(sig, "SignatureValue", kDsig), &sn);
    unsigned char* der =
        base64(filho(filho(filho(sig, "KeyInfo", kDsig), "X509Data", kDsig), "X509Certificate", kDsig), &cn);
    const unsigned char* p = der;
    X509* x = der ? d2i_X509(NULL, &p, cn) : NULL;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!sv || !x || !md || !c14n(doc, si, &buf) ||
        EVP_DigestVerifyInit(md, NULL, EVP_sha1(), NULL, X509_get0_pubkey(x)) != 1 ||
        EVP_DigestVerify(md, sv, (size_t)sn, buf.p, buf.n) != 1)
        return 1;

    time_t dhEmi = instante(filho(filho(alvo, "ide", kNfe), "dhEmi", kNfe));
    if (dhEmi == (time_t)-1 || !cadeia(caPem, x, instante_da_cadeia(dhEmi, x))) return 1;
    return g_foraDoPrazo ? 4 : 0;
}

/* ---- assinar ------------------------------------------------------------------------------- */

static char* base64_texto(const unsigned char* p, int n) {
    char* t = malloc((size_t)(n + 2) / 3 * 4 + 1);
    if (t) EVP_EncodeBlock((unsigned char*)t, p, n);
    return t;
}

static int espaco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/* Offset of the root's end tag: the text must end with `</NFe>` (whitespace aside), which then can only
 * be the root's; a comment or instruction after the root is refused rather than searched through. */
static long fim_da_raiz(const char* t, int n) {
    int i = n;
    while (i > 0 && espaco(t[i - 1])) --i;
    if (i == 0 || t[--i] != '>') return -1;
    while (i > 0 && espaco(t[i - 1])) --i;
    return i >= 5 && memcmp(t + i - 5, "</NFe", 5) == 0 ? i - 5 : -1;
}

/* The key's Id as the layout has it (NFe and 44 digits): nothing in it to escape. */
static int id_valido(const xmlChar* id) {
    if (!id || xmlStrlen(id) != 47 || memcmp(id, "NFe", 3) != 0) return 0;
    for (int i = 3; i < 47; ++i)
        if (id[i] < '0' || id[i] > '9') return 0;
    return 1;
}

/* `saida` written whole: a temp file in its folder, written, synced, renamed over it, the folder synced. */
static int gravar(const char* saida, const char* dados, size_t n) {
    char temp[4096];
    if (snprintf(temp, sizeof temp, "%s.%ld.tmp", saida, (long)getpid()) >= (int)sizeof temp) return 0;
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return 0;
    for (size_t feito = 0; feito < n;) {
        ssize_t k = write(fd, dados + feito, n - feito);
        if (k < 0) {
            close(fd);
            unlink(temp);
            return 0;
        }
        feito += (size_t)k;
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp, saida) != 0) {
        unlink(temp);
        return 0;
    }
    char* barra = strrchr(temp, '/');
    if (barra) barra[1] = 0;
    int dir = open(barra ? temp : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 1;
}

static int assinar(const char* pfx, const char* senha, const char* entrada, const char* saida) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
    if (!OSSL_PROVIDER_load(NULL, "legacy") || !OSSL_PROVIDER_load(NULL, "default")) return 1;
    int np = 0, n = 0;
    char* bytes = ler(pfx, &np);
    const unsigned char* p = (const unsigned char*)bytes;
    PKCS12* p12 = bytes ? d2i_PKCS12(NULL, &p, np) : NULL;
    EVP_PKEY* chave = NULL;
    X509* cert = NULL;
    if (!p12 || !PKCS12_parse(p12, senha, &chave, &cert, NULL) || !chave || !cert) return 1;

    char* texto = ler(entrada, &n);
    xmlDocPtr doc = texto ? parse(texto, n) : NULL;
    xmlNodePtr nfe = doc ? xmlDocGetRootElement(doc) : NULL;
    long fim = texto ? fim_da_raiz(texto, n) : -1;
    if (!eh(nfe, "NFe", kNfe) || nfe->ns->prefix || filho(nfe, "Signature", kDsig) || fim < 0 ||
        (doc->encoding && xmlStrcasecmp(doc->encoding, BAD_CAST "UTF-8") != 0))
        return 1;
    xmlNodePtr alvo = filho(nfe, "infNFe", kNfe);
    xmlChar* id = alvo ? xmlGetProp(alvo, BAD_CAST "Id") : NULL;
    if (!id_valido(id)) return 1;

    Buf buf = {malloc(1 << 16), 0, 1 << 16};
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int hn = 0;
    if (!c14n(doc, alvo, &buf) || !EVP_Digest(buf.p, buf.n, h, &hn, EVP_sha1(), NULL)) return 1;
    char* dv = base64_texto(h, (int)hn);
    char si[sizeof kSignedInfo + 128];
    int sin = snprintf(si, sizeof si, kSignedInfo, " xmlns=\"" DSIG_URI "\"", (const char*)id, dv);

    size_t svn = (size_t)EVP_PKEY_get_size(chave);
    unsigned char* sv = malloc(svn);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    if (!md || EVP_DigestSignInit(md, NULL, EVP_sha1(), NULL, chave) != 1 ||
        EVP_DigestSign(md, sv, &svn, (const unsigned char*)si, (size_t)sin) != 1)
        return 1;
    unsigned char* der = NULL;
    int dern = i2d_X509(cert, &der);
    if (dern <= 0) return 1;

    /* Inside the Signature the SignedInfo inherits the namespace: the same canonical bytes, no xmlns. */
    const char* modelo = "%.*s<Signature xmlns=\"" DSIG_URI
                         "\">"  /* the text up to </NFe> */
                         "%.*s" /* SignedInfo */
                         "<SignatureValue>%s</SignatureValue><KeyInfo><X509Data><X509Certificate>%s"
                         "</X509Certificate></X509Data></KeyInfo></Signature>%s";
    char* siTexto = malloc(sizeof si);
    int siTam = snprintf(siTexto, sizeof si, kSignedInfo, "", (const char*)id, dv);
    char* svTexto = base64_texto(sv, (int)svn);
    char* certTexto = base64_texto(der, dern);
    size_t total = (size_t)n + strlen(modelo) + (size_t)siTam + strlen(svTexto) + strlen(certTexto);
    char* saidaTexto = malloc(total);
    int k = snprintf(saidaTexto, total, modelo, (int)fim, texto, siTam, siTexto, svTexto, certTexto, texto + fim);
    return k > 0 && gravar(saida, saidaTexto, (size_t)k) ? 0 : 1;
}

int main(int argc, char** argv) {
    /* Ends without OpenSSL's and libxml2's clean-up at exit, as selonota's commands do. */
    if (argc == 4 && strcmp(argv[1], "verificar") == 0) {
        const int r = verificar(argv[2], argv[3]);
        fflush(NULL);
        _exit(r);
    }
    if (argc == 6 && strcmp(argv[1], "assinar") == 0) {
        const int r = assinar(argv[2], argv[3], argv[4], argv[5]);
        fflush(NULL);
        _exit(r);
    }
    fprintf(stderr,
            "uso: piso_processo verificar CA.pem ARQUIVO\n"
            "     piso_processo assinar PFX SENHA ENTRADA SAIDA\n");
    return 2;
}
