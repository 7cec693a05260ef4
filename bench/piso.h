/* The floor's pieces shared by the bench's C programs (xmlsec_verify, piso_processo): reading a file,
 * the parse, finding a child, C14N 1.0 of one element into a buffer, base64 of an element's text, done
 * directly with libxml2 and OpenSSL, nothing else. Header of static functions: each program is one file.
 */
#ifndef SELONOTA_BENCH_PISO_H
#define SELONOTA_BENCH_PISO_H

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const xmlChar kDsig[] = "http://www.w3.org/2000/09/xmldsig#";

static inline double cpu(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The whole file, NUL-terminated; its length in *n. */
static inline char* ler(const char* path, int* n) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long tam = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* p = tam >= 0 && tam < 0x7fffffff ? malloc((size_t)tam + 1) : NULL;
    if (!p || fread(p, 1, (size_t)tam, f) != (size_t)tam) {
        fclose(f);
        free(p);
        return NULL;
    }
    fclose(f);
    p[tam] = 0;
    *n = (int)tam;
    return p;
}

static inline xmlDocPtr parse(const char* texto, int n) { return xmlReadMemory(texto, n, NULL, NULL, XML_PARSE_NONET); }

static inline xmlNodePtr filho(xmlNodePtr pai, const char* nome, const xmlChar* ns) {
    for (xmlNodePtr c = pai ? pai->children : NULL; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST nome) &&
            (!ns || (c->ns && xmlStrEqual(c->ns->href, ns))))
            return c;
    return NULL;
}

/* Visible: the node is the chosen element or inside it (a namespace node counts by its element). */
static inline int visivel(void* alvo, xmlNodePtr no, xmlNodePtr pai) {
    xmlNodePtr n = (no && no->type == XML_NAMESPACE_DECL) ? pai : no;
    for (; n; n = n->parent)
        if (n == (xmlNodePtr)alvo) return 1;
    return 0;
}

typedef struct {
    unsigned char* p;
    size_t n, cap;
} Buf;

static inline int escrever(void* ctx, const char* b, int n) {
    Buf* buf = ctx;
    if (buf->n + (size_t)n > buf->cap) {
        buf->cap = (buf->n + (size_t)n) * 2;
        buf->p = realloc(buf->p, buf->cap);
    }
    memcpy(buf->p + buf->n, b, (size_t)n);
    buf->n += (size_t)n;
    return n;
}

/* C14N 1.0 (no comments) of the element `alvo` into `out` (emptied first). */
static inline int c14n(xmlDocPtr doc, xmlNodePtr alvo, Buf* out) {
    out->n = 0;
    xmlOutputBufferPtr ob = xmlOutputBufferCreateIO(escrever, NULL, out, NULL);
    int r = xmlC14NExecute(doc, visivel, alvo, XML_C14N_1_0, NULL, 0, ob);
    xmlOutputBufferClose(ob);
    return r >= 0;
}

/* Base64 text of an element, whitespace dropped, decoded; length in *n. */
static inline unsigned char* base64(xmlNodePtr el, int* n) {
    xmlChar* t = xmlNodeGetContent(el);
    if (!t) return NULL;
    size_t k = 0, len = strlen((char*)t);
    for (size_t i = 0; i < len; ++i)
        if (t[i] != ' ' && t[i] != '\n' && t[i] != '\r' && t[i] != '\t') t[k++] = t[i];
    unsigned char* out = malloc(k + 3);
    int r = EVP_DecodeBlock(out, t, (int)k);
    if (r >= 0) {
        if (k > 0 && t[k - 1] == '=') --r;
        if (k > 1 && t[k - 2] == '=') --r;
    }
    xmlFree(t);
    if (r < 0) {
        free(out);
        return NULL;
    }
    *n = r;
    return out;
}

#endif
