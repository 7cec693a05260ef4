/*
 * Reads sample documents from disk, checks XML text against an XSD and extracts the canonical
 * bytes of infNFe through libxml2. AmostrasNFe yields bare file names, which a caller joins to
 * PastaAmostras and hands to LerArquivo. ErrosDeSchema and C14NInfNFe both parse their text
 * through DocLibXml, so the parsed document is released on every return path. Compiled schemas are
 * shared between calls in a static cache, while each validation gets a context of its own.
 */
#pragma once
// Helpers shared by the NF-e reader/writer tests: sample files, schema validation and the canonical
// form of infNFe.
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace apoio {

inline std::string PastaAmostras() { return std::string(SELONOTA_TEST_DATA_DIR) + "/samples"; }

// A file that cannot be opened gives an empty string, not an error.
inline std::string LerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every NF-e / NFC-e sample (bare and inside nfeProc), sorted by name.
inline std::vector<std::string> AmostrasNFe() {
    std::vector<std::string> r;
    for (const auto& e : std::filesystem::directory_iterator(PastaAmostras())) {
        const std::string n = e.path().filename().string();
        // Searching backwards from position 0 tests the start of the name alone. The prefixes
        // exclude one another, so a name is added at most once: "nfeproc55_x" does not start with
        // "nfe55_".
        for (const char* p : {"nfe55_", "nfce65_", "nfeproc55_", "nfceproc65_"})
            if (n.rfind(p, 0) == 0) r.push_back(n);
    }
    std::sort(r.begin(), r.end());
    return r;
}

// Sole owner of the parsed document; a copy would free it twice. The pointer stays null when the
// text is not well formed, so test it before use.
struct DocLibXml {
    xmlDocPtr doc = nullptr;
    explicit DocLibXml(const std::string& texto)
        : doc(xmlReadMemory(texto.data(), static_cast<int>(texto.size()), "doc.xml", nullptr, XML_PARSE_NONET)) {}
    ~DocLibXml() { xmlFreeDoc(doc); }
    DocLibXml(const DocLibXml&) = delete;
    DocLibXml& operator=(const DocLibXml&) = delete;
};

// Schema errors of a document text against one of the program folder's NF-e schemas; empty when valid.
inline std::string ErrosDeSchema(const std::string& texto, const std::string& arquivoSchema) {
    const std::string caminho = std::string(SELONOTA_PROGRAM_DIR) + "/Schemas/NFe/" + arquivoSchema;
    struct Cache {
        std::string caminho;
        xmlSchemaPtr schema = nullptr;
        ~Cache() { xmlSchemaFree(schema); }
    };
    // Entries own their schema until the program ends, so a compiled XSD is reused by later calls
    // with the same path.
    static std::vector<std::unique_ptr<Cache>> cache;
    xmlSchemaPtr schema = nullptr;
    for (auto& c : cache)
        if (c->caminho == caminho) schema = c->schema;
    if (!schema) {
        xmlSchemaParserCtxtPtr pc = xmlSchemaNewParserCtxt(caminho.c_str());
        schema = xmlSchemaParse(pc);
        xmlSchemaFreeParserCtxt(pc);
        if (!schema) return "schema não compilou: " + caminho;
        auto novo = std::make_unique<Cache>();
        novo->caminho = caminho;
        novo->schema = schema;
        cache.push_back(std::move(novo));
    }
    DocLibXml d(texto);
    if (!d.doc) return "documento não é XML bem formado";
    std::string erros;
    xmlSchemaValidCtxtPtr vc = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidStructuredErrors(
        vc,
        [](void* ctx, xmlError* e) {
            auto* s = static_cast<std::string*>(ctx);
            // The size is tested before appending, so the text can pass 4000 by the length of one
            // message.
            if (s->size() < 4000) *s += std::string(e->message ? e->message : "?");
        },
        &erros);
    const int r = xmlSchemaValidateDoc(vc, d.doc);
    xmlSchemaFreeValidCtxt(vc);
    // An empty result means valid, so a failure that produced no message still needs some text.
    if (r != 0 && erros.empty()) erros = "inválido";
    return erros;
}

// Inclusive Canonical XML 1.0 of the document's infNFe (as a signature digests it).
inline std::string C14NInfNFe(const std::string& texto) {
    DocLibXml d(texto);
    if (!d.doc) return {};
    xmlXPathContextPtr ctx = xmlXPathNewContext(d.doc);
    // Selects infNFe with its descendants, attributes and namespace nodes. Without the namespace
    // nodes the xmlns inherited from NFe would be missing from the canonical text.
    xmlXPathObjectPtr obj = xmlXPathEvalExpression(
        reinterpret_cast<const xmlChar*>("(//. | //@* | //namespace::*)[ancestor-or-self::*[local-name()='infNFe']]"),
        ctx);
    xmlChar* saida = nullptr;
    int n = xmlC14NDocDumpMemory(d.doc, obj ? obj->nodesetval : nullptr, XML_C14N_1_0, nullptr, 0, &saida);
    std::string r = n >= 0 && saida ? std::string(reinterpret_cast<char*>(saida), static_cast<std::size_t>(n)) : "";
    xmlFree(saida);
    xmlXPathFreeObject(obj);
    xmlXPathFreeContext(ctx);
    return r;
}

}  // namespace apoio
