#include "xml/FiscalXmlEntrada.h"

#include <libxml/c14n.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

struct DocDeleter {
    void operator()(xmlDoc* d) const {
        if (d) xmlFreeDoc(d);
    }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

bool EhBranco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void FalhaParse(const TErroParseXml& erro) {
    throw EFiscalXmlException(erro.mensagem.empty() ? std::string("Erro ao ler o XML.") : erro.mensagem);
}

int Escrever(void* contexto, const char* bytes, int n) {
    if (n > 0) static_cast<std::string*>(contexto)->append(bytes, static_cast<std::size_t>(n));
    return n;
}

int Fechar(void*) { return 0; }

// A node is in the subset when it lies in the element's subtree; an attribute or a namespace node is
// judged by the element that carries it.
int NaSubarvore(void* elemento, xmlNodePtr no, xmlNodePtr pai) {
    xmlNodePtr n = no && no->type != XML_NAMESPACE_DECL && no->type != XML_ATTRIBUTE_NODE ? no : pai;
    for (; n; n = n->parent)
        if (n == elemento) return 1;
    return 0;
}

// Canonical XML with comments of the element's subtree (of the whole document without one): what two
// parses must agree on to be the same document.
std::string Canonico(xmlDocPtr doc, xmlNodePtr elemento) {
    std::string r;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(Escrever, Fechar, &r, nullptr);
    if (!out) throw EFiscalXmlException("Erro ao comparar o XML.");
    const int ok = xmlC14NExecute(doc, elemento ? NaSubarvore : nullptr, elemento, XML_C14N_1_0, nullptr, 1, out);
    if (xmlOutputBufferClose(out) < 0 || ok < 0) throw EFiscalXmlException("Erro ao comparar o XML.");
    return r;
}

// The bytes decoded by libxml2's decoder of that name, as UTF-8; false when it has none or the bytes are
// not of that encoding.
bool Decodificar(std::string_view bytes, const std::string& codificacao, std::string& utf8) {
    xmlCharEncodingHandlerPtr decodificador = xmlFindCharEncodingHandler(codificacao.c_str());
    if (!decodificador) return false;
    xmlBufferPtr in = xmlBufferCreate(), out = xmlBufferCreate();
    bool ok = in && out &&
              xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(bytes.data()), static_cast<int>(bytes.size())) == 0;
    while (ok && xmlBufferLength(in) > 0) {
        const int antes = xmlBufferLength(in);
        xmlCharEncInFunc(decodificador, out, in);
        ok = xmlBufferLength(in) < antes;  // no progress: bytes the decoder refuses
    }
    if (ok)
        utf8.assign(reinterpret_cast<const char*>(xmlBufferContent(out)),
                    static_cast<std::size_t>(xmlBufferLength(out)));
    if (in) xmlBufferFree(in);
    if (out) xmlBufferFree(out);
    xmlCharEncCloseFunc(decodificador);
    return ok;
}

bool EhUTF8(std::string_view codificacao) {
    std::string c(codificacao);
    for (char& ch : c)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return c.empty() || c == "UTF-8" || c == "UTF8";
}

}  // namespace

namespace {

// The first document of `resto`, parsed from a window of the text that grows until its document element
// closes in it: the parser copies what it is given, so each document costs about its own size, not the
// size of what follows it. `inteiro` says the window was the whole of `resto`.
DocPtr PrimeiroDocumento(std::string_view resto, std::size_t janela, TMarcasParse& marcas, TErroParseXml& erro,
                         bool& inteiro) {
    for (;;) {
        janela = std::min(janela, resto.size());
        inteiro = janela == resto.size();
        DocPtr doc(ParseXmlSeguro(resto.substr(0, janela), marcas, erro));
        if ((doc && marcas.fimRaiz > 0) || inteiro || erro.recusado) return doc;
        janela *= 2;
    }
}

// Whether the text is only what may follow a document element: blanks, comments, processing
// instructions (the parser decides, behind an element of its own).
bool SoComplementos(std::string_view resto) {
    TErroParseXml erro;
    DocPtr doc(ParseXmlSeguro("<a/>" + std::string(resto), 0, false, erro));
    return doc != nullptr;
}

// The first document is parsed from the whole text (up to the limit of one document's text, 1 MiB at
// least): a file of one document, however large, is parsed once, and one of many costs a copy of the
// text once. Each next one from twice the size of the one before, 4 KiB at least.
constexpr std::size_t kJanelaInicial = std::size_t{1} << 20;
constexpr std::size_t kJanelaMinima = 4096;
// Far above any real file of documents; each costs a parse of its own.
constexpr std::size_t kMaxDocumentos = 10000;

}  // namespace

std::vector<TDocumentoNoTexto> DocumentosDoTextoXml(std::string_view texto, bool comArvores) {
    std::vector<TDocumentoNoTexto> documentos;
    std::size_t inicio = 0, janela = std::max(kJanelaInicial, std::min(texto.size(), kXmlLimiteBytes));
    for (;;) {
        while (inicio < texto.size() && EhBranco(texto[inicio])) ++inicio;
        if (inicio >= texto.size()) break;
        if (documentos.size() == kMaxDocumentos)
            throw EFiscalXmlException("XML recusado: o arquivo tem mais de " + std::to_string(kMaxDocumentos) +
                                      " documentos.");
        const std::string_view resto = texto.substr(inicio);
        TMarcasParse marcas;
        marcas.substituirEntidades = comArvores;
        TErroParseXml erro;
        bool inteiro = false;
        DocPtr doc = PrimeiroDocumento(resto, janela, marcas, erro, inteiro);
        if (!doc || marcas.fimRaiz == 0 || marcas.fimRaiz > resto.size()) {
            // After a document, comments or processing instructions may close the text.
            if (!documentos.empty() && !erro.recusado && SoComplementos(resto)) break;
            FalhaParse(erro);
        }

        TDocumentoNoTexto d;
        d.inicio = inicio;
        d.fim = inicio + marcas.fimRaiz;
        d.codificacao = marcas.codificacao;
        d.nomeRaiz = marcas.nomeRaiz;
        d.espacoRaiz = marcas.espacoRaiz;

        // The range alone must be the same document element. A text that parsed whole with only blanks
        // after the element: that parse was already of the range.
        const bool todoOTexto = inteiro && !marcas.aposRaiz;
        bool soBrancos = todoOTexto;
        for (std::size_t i = marcas.fimRaiz; soBrancos && i < resto.size(); ++i) soBrancos = EhBranco(resto[i]);
        if (!soBrancos) {
            TMarcasParse marcasTrecho;
            marcasTrecho.substituirEntidades = comArvores;
            TErroParseXml erroTrecho;
            DocPtr trecho(ParseXmlSeguro(resto.substr(0, marcas.fimRaiz), marcasTrecho, erroTrecho));
            if (!trecho || marcasTrecho.aposRaiz) FalhaParse(erroTrecho);
            if (Canonico(trecho.get(), xmlDocGetRootElement(trecho.get())) !=
                Canonico(doc.get(), xmlDocGetRootElement(doc.get())))
                throw EFiscalXmlException("XML recusado: o documento " + std::to_string(documentos.size() + 1) +
                                          " do arquivo não pôde ser separado dos demais.");
        }
        if (comArvores && soBrancos && marcas.codificacao.empty()) d.arvore.reset(doc.release(), xmlFreeDoc);
        inicio = d.fim;
        janela = std::max(kJanelaMinima, 2 * marcas.fimRaiz);
        documentos.push_back(std::move(d));
        if (todoOTexto) break;  // the parse took the rest of the text: blanks, comments, PIs
    }
    return documentos;
}

std::vector<TFaixaFilho> FilhosDoDocumentoXml(std::string_view documento, std::string_view espaco,
                                              std::string_view nome, std::size_t maximo) {
    TMarcasParse marcas;
    marcas.comFilhos = true;
    TErroParseXml erro;
    DocPtr doc(ParseXmlSeguro(documento, marcas, erro));
    if (!doc || marcas.aposRaiz) FalhaParse(erro);
    if (!marcas.codificacao.empty())
        throw EFiscalXmlException("XML recusado: os documentos de um lote só são separados em UTF-8.");
    const xmlNodePtr raiz = xmlDocGetRootElement(doc.get());
    std::vector<TFaixaFilho> achados;
    std::size_t i = 0;
    for (xmlNodePtr no = raiz ? raiz->children : nullptr; no; no = no->next) {
        if (no->type != XML_ELEMENT_NODE) continue;
        // The parse's marks are of the same element children, in the same order.
        if (i >= marcas.filhos.size()) throw EFiscalXmlException("Erro ao separar os documentos do XML.");
        TFaixaFilho& f = marcas.filhos[i++];
        if (f.nome != nome || f.espaco != espaco) continue;
        if (achados.size() == maximo)
            throw EFiscalXmlException("XML recusado: o lote tem mais de " + std::to_string(maximo) + " documentos " +
                                      std::string(nome) + ".");
        TErroParseXml erroTrecho;
        DocPtr trecho(ParseXmlSeguro(documento.substr(f.inicio, f.fim - f.inicio), 0, false, erroTrecho));
        if (!trecho || Canonico(trecho.get(), xmlDocGetRootElement(trecho.get())) != Canonico(doc.get(), no))
            throw EFiscalXmlException("XML recusado: o documento " + std::string(nome) + " " +
                                      std::to_string(achados.size() + 1) +
                                      " do lote não pôde ser separado dele (declare nele o seu namespace).");
        achados.push_back(std::move(f));
    }
    return achados;
}

std::string DocumentoEmUTF8(std::string_view documento, std::string_view codificacao) {
    if (EhUTF8(codificacao)) {
        if (XmlEhUTF8BOM(documento)) documento.remove_prefix(3);
        if (DeclaracaoInicial(documento) > 0) return std::string(documento);
        return std::string(kDeclaracaoUTF8) + std::string(documento);
    }
    std::string utf8;
    if (!Decodificar(documento, std::string(codificacao), utf8))
        throw EFiscalXmlException("XML recusado: o texto não está na codificação que declara (" +
                                  std::string(codificacao) + ").");
    std::string_view corpo = utf8;
    if (XmlEhUTF8BOM(corpo)) corpo.remove_prefix(3);
    corpo.remove_prefix(DeclaracaoInicial(corpo));
    std::string r = std::string(kDeclaracaoUTF8) + std::string(corpo);

    // What was decoded must be what the parser read in the declared encoding, comments included.
    TErroParseXml erro;
    DocPtr antes(ParseXmlSeguro(documento, 0, false, erro));
    if (!antes) FalhaParse(erro);
    DocPtr depois(ParseXmlSeguro(r, 0, false, erro));
    if (!depois || Canonico(antes.get(), nullptr) != Canonico(depois.get(), nullptr))
        throw EFiscalXmlException("XML recusado: não foi possível convertê-lo de " + std::string(codificacao) +
                                  " para UTF-8 sem alterar o conteúdo.");
    return r;
}

std::string DocumentoEmUTF8(std::string_view documento) {
    TMarcasParse marcas;
    TErroParseXml erro;
    DocPtr doc(ParseXmlSeguro(documento, marcas, erro));
    if (!doc || marcas.aposRaiz) FalhaParse(erro);
    return DocumentoEmUTF8(documento, marcas.codificacao);
}

}  // namespace selonota
