/* The anchors of the checking figures in scripts/bench.sh, measured on the same files in one loop:
 *   - libxmlsec's own in-process verify (key from X509Data, chain not checked, as `xmlsec1 --verify
 *     --insecure`);
 *   - the floor: parse, canonicalise the referenced element and SignedInfo, SHA-1, RSA verify, done
 *     directly with libxml2 and OpenSSL, nothing else;
 *   - the same floor with each signer's public key decoded once (found again by its certificate's
 *     bytes), what a verifier that keeps its signers' keys can reach.
 * Each document is handled by all three, in turn, REPEATS times; the files are read into memory first.
 * Prints the CPU per document of each, in microseconds:
 *     xmlsec_us 512.3
 *     piso_us 301.8
 *     piso_chave_us 95.2
 * Exit status 1 when a document fails either check (the figures would mean nothing).
 *
 *   xmlsec_verify REPEATS FILE...
 */
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include "piso.h"

/* ---- libxmlsec ---------------------------------------------------------------------------- */

static void registrar_ids(xmlDocPtr doc, xmlNodePtr n) {
    /* Walks the siblings in this loop and the children by recursion, registering Id attributes so
       that xmlsec can resolve "#..." references. When a value occurs twice the first in document
       order keeps it, since xmlGetID is asked before adding. */
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlAttrPtr a = xmlHasProp(n, BAD_CAST "Id");
        if (a) {
            xmlChar* v = xmlNodeListGetString(doc, a->children, 1);
            if (v && !xmlGetID(doc, v)) xmlAddID(NULL, doc, v, a);
            xmlFree(v);
        }
        registrar_ids(doc, n->children);
    }
}

static xmlSecKeysMngrPtr g_mngr;

static int verificar_xmlsec(const char* texto, int n) {
    xmlDocPtr doc = parse(texto, n);
    if (!doc) return 0;
    registrar_ids(doc, xmlDocGetRootElement(doc));
    /* Searches the whole tree below the root, so the Signature is found whether NFe is the root or
       sits inside a wrapper. */
    xmlNodePtr sig = xmlSecFindNode(xmlDocGetRootElement(doc), xmlSecNodeSignature, xmlSecDSigNs);
    xmlSecDSigCtxPtr ctx = xmlSecDSigCtxCreate(g_mngr);
    ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    /* A missing Signature gives 0 without calling xmlsec. The status needs its own test because
       the call can finish normally on a signature that does not match. */
    int ok = sig && xmlSecDSigCtxVerify(ctx, sig) >= 0 && ctx->status == xmlSecDSigStatusSucceeded;
    xmlSecDSigCtxDestroy(ctx);
    xmlFreeDoc(doc);
    return ok;
}

/* ---- the floor ---------------------------------------------------------------------------- */

static EVP_MD* g_sha1;

/* Signers' keys by their certificate's DER, decoded on first sight. */
#define MAX_CHAVES 64
static struct {
    unsigned char* der;
    int n;
    EVP_PKEY* chave;
} g_chaves[MAX_CHAVES];
static int g_nChaves;

static EVP_PKEY* chave_guardada(const unsigned char* der, int n) {
    for (int i = 0; i < g_nChaves; ++i)
        if (g_chaves[i].n == n && memcmp(g_chaves[i].der, der, (size_t)n) == 0) return g_chaves[i].chave;
    const unsigned char* p = der;
    X509* x = d2i_X509(NULL, &p, n);
    if (!x || g_nChaves == MAX_CHAVES) {
        X509_free(x);
        return NULL;
    }
    EVP_PKEY* k = X509_get_pubkey(x);
    X509_free(x);
    g_chaves[g_nChaves].der = malloc((size_t)n);
    memcpy(g_chaves[g_nChaves].der, der, (size_t)n);
    g_chaves[g_nChaves].n = n;
    g_chaves[g_nChaves].chave = k;
    return g_chaves[g_nChaves++].chave;
}

static int verificar_piso(const char* texto, int n, Buf* buf, int guardar) {
    xmlDocPtr doc = parse(texto, n);
    if (!doc) return 0;
    int ok = 0;
    unsigned char *dv = NULL, *sv = NULL, *cert = NULL;
    X509* x = NULL;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    xmlNodePtr pai = filho(raiz, "Signature", kDsig) ? raiz : filho(raiz, "NFe", NULL);
    xmlNodePtr sig = filho(pai, "Signature", kDsig);
    xmlNodePtr si = filho(sig, "SignedInfo", kDsig);
    xmlNodePtr ref = filho(si, "Reference", kDsig);
    xmlNodePtr alvo = filho(pai, "infNFe", NULL);
    xmlChar* uri = ref ? xmlGetProp(ref, BAD_CAST "URI") : NULL;
    xmlChar* id = alvo ? xmlGetProp(alvo, BAD_CAST "Id") : NULL;
    if (!uri || !id || uri[0] != '#' || !xmlStrEqual(uri + 1, id)) goto fim;

    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int hn = 0;
    int dn = 0, sn = 0, cn = 0;
    if (!c14n(doc, alvo, buf) || !EVP_Digest(buf->p, buf->n, h, &hn, g_sha1, NULL)) goto fim;
    dv = base64(filho(ref, "DigestValue", kDsig), &dn);
    if (!dv || dn != (int)hn || memcmp(dv, h, hn) != 0) goto fim;

    sv = base64(filho(sig, "SignatureValue", kDsig), &sn);
    cert = base64(filho(filho(filho(sig, "KeyInfo", kDsig), "X509Data", kDsig), "X509Certificate", kDsig), &cn);
    const unsigned char* p = cert;
    EVP_PKEY* chave = NULL;
    if (!sv || !cert) goto fim;
    if (guardar)
        chave = chave_guardada(cert, cn);
    else if ((x = d2i_X509(NULL, &p, cn)))
        chave = X509_get0_pubkey(x);
    if (!chave || !c14n(doc, si, buf)) goto fim;
    ok = EVP_DigestVerifyInit(md, NULL, g_sha1, NULL, chave) == 1 &&
         EVP_DigestVerify(md, sv, (size_t)sn, buf->p, buf->n) == 1;
fim:
    EVP_MD_CTX_free(md);
    X509_free(x);
    free(dv);
    free(sv);
    free(cert);
    xmlFree(uri);
    xmlFree(id);
    xmlFreeDoc(doc);
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "uso: xmlsec_verify REPETICOES ARQUIVO...\n");
        return 2;
    }
    int repeticoes = atoi(argv[1]);
    int nArq = argc - 2;
    char** textos = calloc((size_t)nArq, sizeof(char*));
    int* tams = calloc((size_t)nArq, sizeof(int));
    for (int i = 0; i < nArq; ++i)
        if (!(textos[i] = ler(argv[i + 2], &tams[i]))) {
            fprintf(stderr, "não li %s\n", argv[i + 2]);
            return 2;
        }
    xmlInitParser();
    if (xmlSecInit() < 0 || xmlSecCryptoAppInit(NULL) < 0 || xmlSecCryptoInit() < 0) return 2;
    g_mngr = xmlSecKeysMngrCreate();
    xmlSecCryptoAppDefaultKeysMngrInit(g_mngr);
    g_sha1 = EVP_MD_fetch(NULL, "SHA1", NULL);
    Buf buf = {malloc(1 << 16), 0, 1 << 16};

    /* one warm-up pass, which also proves both checks accept every file */
    for (int i = 0; i < nArq; ++i)
        if (!verificar_xmlsec(textos[i], tams[i]) || !verificar_piso(textos[i], tams[i], &buf, 0) ||
            !verificar_piso(textos[i], tams[i], &buf, 1)) {
            fprintf(stderr, "assinatura não conferiu: %s\n", argv[i + 2]);
            return 1;
        }
    double tx = 0, tp = 0, tc = 0;
    for (int r = 0; r < repeticoes; ++r)
        for (int i = 0; i < nArq; ++i) {
            double t0 = cpu();
            verificar_xmlsec(textos[i], tams[i]);
            double t1 = cpu();
            verificar_piso(textos[i], tams[i], &buf, 0);
            double t2 = cpu();
            verificar_piso(textos[i], tams[i], &buf, 1);
            tc += cpu() - t2;
            tp += t2 - t1;
            tx += t1 - t0;
        }
    double docs = (double)repeticoes * nArq;
    printf("xmlsec_us %.1f\npiso_us %.1f\npiso_chave_us %.1f\n", tx / docs * 1e6, tp / docs * 1e6, tc / docs * 1e6);
    return 0;
}
