/*
 * Builds the nfeProc text from an NFe element and a protNFe, and finds elements in XML text by
 * byte position. GerarXML takes the two texts from the object or, when both are empty, has
 * LerArquivos read them from disk; Montar then writes the result and reads it back. The NFe bytes
 * come from ExtrairElementoNFe, which pairs a parsed tree, to choose and canonicalise the element,
 * with a second SAX pass that gives its byte range. The protNFe side works by plain text search
 * instead. Alerts in FGerador carry failures from step to step, so the list must be emptied before
 * a run.
 */
#include "webservices/ProcNFe.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "dfe/FiscalConversao.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The error_code overload keeps a bad path from throwing. A directory or a missing file gives
// false and leaves `texto` as it was; an empty file gives true with an empty text.
bool LerArquivoTexto(const std::string& caminho, std::string& texto) {
    std::error_code ec;
    if (caminho.empty() || !std::filesystem::is_regular_file(caminho, ec)) return false;
    // Binary mode keeps line ends as they are on disk; a translated byte inside the signed element
    // would change what was signed.
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) return false;
    std::ostringstream ss;
    ss << arquivo.rdbuf();
    texto = ss.str();
    return true;
}

// The text between the first `inicio` at or after `de` and the next `fim`. With "ab" and "c" in
// "xabYYc", i is 1 and j is 5, so the 2 characters from position 3 come back: "YY". A missing mark
// and an empty value both give an empty string, so callers cannot tell them apart.
std::string TextoEntre(const std::string& texto, const std::string& inicio, const std::string& fim,
                       std::size_t de = 0) {
    const std::size_t i = texto.find(inicio, de);
    if (i == std::string::npos) return {};
    const std::size_t j = texto.find(fim, i + inicio.size());
    if (j == std::string::npos) return {};
    return texto.substr(i + inicio.size(), j - i - inicio.size());
}

// The content of the first element `tag` anywhere in the text, trimmed.
std::string ValorTag(const std::string& texto, const std::string& tag) {
    // The start tag is matched whole, so an element written with attributes is not found by this
    // search.
    return Trim(TextoEntre(texto, "<" + tag + ">", "</" + tag + ">"));
}

// The first group `tag` of the text, start tag through end tag; empty when incomplete.
std::string GrupoTag(const std::string& texto, const std::string& tag, std::size_t de = 0,
                     std::size_t* depois = nullptr) {
    std::size_t pos = texto.find("<" + tag, de);
    while (pos != std::string::npos) {
        // The character after the name must end it, or a search for infProt would also stop at a
        // longer name that begins the same way. At the end of the text '\0' stands in and the
        // search goes on to find nothing.
        const char c = pos + tag.size() + 1 < texto.size() ? texto[pos + tag.size() + 1] : '\0';
        if (c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
        pos = texto.find("<" + tag, pos + 1);
    }
    if (pos == std::string::npos) return {};
    const std::string fim = "</" + tag + ">";
    const std::size_t f = texto.find(fim, pos);
    if (f == std::string::npos) return {};
    // Written only on success: the position just past the end tag, from which the caller looks for
    // the next group.
    if (depois) *depois = f + fim.size();
    return texto.substr(pos, f + fim.size() - pos);
}

// The protNFe fields as text, so that values built from the object and values cut out of a saved
// answer go through the same MontarProt.
struct TCamposProt {
    std::string tpAmb, verAplic, chNFe, dhRecbto, nProt, digVal, cStat, xMotivo, cMsg, xMsg;
};

// Writes the fields in a fixed order on one line. The element order is part of the layout, so a
// new field has to go in its place and not at the end.
std::string MontarProt(const std::string& versao, const TCamposProt& c) {
    // The Id is the protocol number with ID before it: 135200000000001 gives ID135200000000001. A
    // number that already holds ID is used as it stands.
    const std::string id = c.nProt.find("ID") != std::string::npos ? c.nProt : "ID" + c.nProt;
    std::string r = "<protNFe versao=\"" + versao + "\">";
    r += "<infProt Id=\"" + id + "\">";
    auto campo = [&r](const char* tag, const std::string& valor) {
        r += "<";
        r += tag;
        r += ">";
        r += valor;
        r += "</";
        r += tag;
        r += ">";
    };
    campo("tpAmb", c.tpAmb);
    campo("verAplic", c.verAplic);
    campo("chNFe", c.chNFe);
    campo("dhRecbto", c.dhRecbto);
    campo("nProt", c.nProt);
    campo("digVal", c.digVal);
    campo("cStat", c.cStat);
    campo("xMotivo", c.xMotivo);
    campo("cMsg", c.cMsg);
    campo("xMsg", c.xMsg);
    r += "</infProt></protNFe>";
    return r;
}

}  // namespace

namespace {

// Compares the namespace by its URI, so the prefix used in the document does not matter. A null
// node gives false.
bool ElementoNFe(const xmlNode* n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST nome) && n->ns && n->ns->href &&
           xmlStrEqual(n->ns->href, BAD_CAST kNameSpaceNFe);
}

// Where one element stands in the bytes, as the parser met it: the element of local name `Nome` in the NF-e
// namespace (or `Espaco`) at depth `Profundidade` (0 the root), the first one met.
struct TBuscaFaixa {
    int Profundidade = 0;
    const char* Nome = "NFe";
    const char* Espaco = kNameSpaceNFe;
    // Starts at -1 so that the first start tag, the root's, brings it to 0.
    int Atual = -1;
    long Inicio = -1;  // offset of the '>' (or "/>") that ends its start tag
    long Fim = -1;     // offset just after its end tag
};

// The search record travels in the parser context's _private field, which FaixaDoElemento sets
// before parsing starts.
TBuscaFaixa* Busca(void* ctx) { return static_cast<TBuscaFaixa*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// Counts the depth for each element, wanted or not; FaixaFim takes it back. The test on Inicio
// keeps the first match, so later siblings of the same name change nothing.
void FaixaInicio(void* ctx, const xmlChar* nome, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int, int,
                 const xmlChar**) {
    TBuscaFaixa* b = Busca(ctx);
    ++b->Atual;
    // At this call the parser has read the attributes and stands on the '>' or "/>" that ends the tag.
    if (b->Inicio < 0 && b->Atual == b->Profundidade && xmlStrEqual(nome, BAD_CAST b->Nome) && uri &&
        xmlStrEqual(uri, BAD_CAST b->Espaco))
        b->Inicio = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
}

// Once Inicio is set, the first end tag at the same depth is the element's own, since its
// descendants all close deeper.
void FaixaFim(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    TBuscaFaixa* b = Busca(ctx);
    // Here the end tag (or "/>") has been read whole.
    if (b->Inicio >= 0 && b->Fim < 0 && b->Atual == b->Profundidade)
        b->Fim = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(ctx));
    // Goes down only after the comparison, which needs the depth of the element being closed.
    --b->Atual;
}

// Takes the parser's error reports so that none are printed; the outcome is read from wellFormed.
void FaixaSilenciosa(void*, xmlErrorPtr) {}

// The byte range [inicio, fim) of the element `busca` describes, from a SAX pass over the same bytes the
// tree was parsed from (no tree is built; the tree's parse already refused any DOCTYPE). False when the
// parser gave none.
bool FaixaDoElemento(const std::string& xml, TBuscaFaixa busca, std::size_t& inicio, std::size_t& fim) {
    // The parser takes the length as an int, so a longer text is refused before the cast could cut
    // it.
    if (xml.empty() || xml.size() > static_cast<std::size_t>(INT_MAX)) return false;
    InitLibXml2Interface();
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
    if (!ctxt) return false;
    xmlSAXHandler* sax = ctxt->sax;
    // Clearing the whole handler removes the default callbacks that build the tree. The magic
    // number set next is what makes the parser call the two namespace-aware handlers.
    std::memset(sax, 0, sizeof(*sax));
    sax->initialized = XML_SAX2_MAGIC;
    sax->startElementNs = FaixaInicio;
    sax->endElementNs = FaixaFim;
    sax->serror = FaixaSilenciosa;
    // `busca` is this function's own copy, so the callbacks write here and the caller's record
    // stays unchanged. The pointer is cleared again after the parse.
    ctxt->_private = &busca;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    ctxt->loadsubset = 0;
    ctxt->validate = 0;
    ctxt->replaceEntities = 0;
    xmlParseDocument(ctxt);
    // An element found in a text that later proves malformed does not count. The results are taken
    // before the context is freed.
    const bool ok = ctxt->wellFormed && busca.Inicio >= 0 && busca.Fim > busca.Inicio;
    ctxt->_private = nullptr;
    // xmlFreeParserCtxt does not free the document, so one left by the parser has to be freed
    // separately.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    xmlFreeParserCtxt(ctxt);
    if (!ok || static_cast<std::size_t>(busca.Fim) > xml.size()) return false;
    // No '<' can stand inside a start tag (not even in an attribute value): the last one before the
    // tag's end is where the tag begins.
    const std::size_t abre = xml.rfind('<', static_cast<std::size_t>(busca.Inicio));
    if (abre == std::string::npos) return false;
    inicio = abre;
    fim = static_cast<std::size_t>(busca.Fim);
    return true;
}

}  // namespace

// The tree decides which element is meant, and the SAX pass finds the same one again by name,
// namespace and depth: 0 for a root NFe, 1 for a child of nfeProc.
std::string ExtrairElementoNFe(const std::string& xml, std::string* canonica, std::string* motivo) {
    const auto falha = [&](const std::string& porque) {
        if (motivo) *motivo = porque;
        return std::string();
    };
    TErroParseXml erro;
    const std::shared_ptr<xmlDoc> doc = ArvoreParaLer(xml, erro);
    if (!doc) return falha("o XML não é válido (" + erro.mensagem + ")");
    xmlNode* raiz = xmlDocGetRootElement(doc.get());
    xmlNode* nfe = nullptr;
    TBuscaFaixa busca;
    if (ElementoNFe(raiz, "NFe")) {
        nfe = raiz;
    } else if (ElementoNFe(raiz, "nfeProc")) {
        busca.Profundidade = 1;
        for (xmlNode* c = raiz->children; c; c = c->next) {
            if (!ElementoNFe(c, "NFe")) continue;
            // Refusing a second NFe also keeps the two passes in step: the SAX pass takes the
            // first match, which must be the node chosen here.
            if (nfe) return falha("o nfeProc traz mais de um NFe");
            nfe = c;
        }
    }
    if (!nfe) return falha("o XML não tem o elemento NFe no namespace da NF-e (como raiz ou filho de nfeProc)");
    std::size_t inicio = 0, fim = 0;
    if (!FaixaDoElemento(xml, busca, inicio, fim)) return falha("o leitor de XML não deu a posição do elemento NFe");
    if (canonica) {
        // A relative namespace URI, say, has no canonical form: such an element cannot be checked.
        try {
            *canonica = TDFeSSLXmlSignLibXml2::CanonC14n(doc.get(), nfe);
        } catch (const std::exception&) {
            return falha("o elemento NFe não tem forma canônica (C14N)");
        }
    }
    return xml.substr(inicio, fim - inicio);
}

bool FaixaDaAssinaturaNoNFe(const std::string& xml, std::size_t& inicio, std::size_t& fim) {
    TBuscaFaixa busca;
    // Depth 1 admits only direct children of the root, so a Signature nested deeper is passed
    // over.
    busca.Profundidade = 1;
    busca.Nome = "Signature";
    busca.Espaco = kDSigNameSpace;
    return FaixaDoElemento(xml, busca, inicio, fim);
}

std::string TProcNFeWriter::GerarProtNFeCampos() const {
    TCamposProt c;
    c.tpAmb = TpAmbToStr(tpAmb);
    c.verAplic = verAplic;
    c.chNFe = chNFe;
    c.dhRecbto = DateTimeTodh(dhRecbto);
    if (Versao >= "3.10") {
        // The state is taken from the first two letters of verAplic. When these are SV they name
        // no state, and the first two digits of the access key are used: a key starting with 35
        // gives 3 * 10 + 5 = 35, which CUFtoUF turns into the state.
        std::string uf = verAplic.substr(0, 2);
        if (uf == "SV") {
            // Stays 0 when the key does not begin with two digits.
            int codigo = 0;
            if (chNFe.size() >= 2 && std::isdigit(static_cast<unsigned char>(chNFe[0])) &&
                std::isdigit(static_cast<unsigned char>(chNFe[1])))
                codigo = (chNFe[0] - '0') * 10 + (chNFe[1] - '0');
            uf = CUFtoUF(codigo);
        }
        // The offset depends on the state and also on the date, so both are passed.
        c.dhRecbto += GetUTCDataHora(uf, dhRecbto);
    }
    c.nProt = nProt;
    c.digVal = digVal;
    c.cStat = std::to_string(cStat);
    c.xMotivo = xMotivo;
    c.cMsg = std::to_string(cMsg);
    c.xMsg = xMsg;
    return MontarProt(Versao, c);
}

// Fills both texts from disk and records an alert for what it cannot find. The receipt answer
// comes before the consultation answer; with neither path set, the protNFe is built from the
// object's fields.
void TProcNFeWriter::LerArquivos(std::string& nfe, std::string& prot) {
    if (!LerArquivoTexto(PathNFe, nfe)) {
        nfe.clear();
        FGerador.wAlerta("XR04", "NFE", "Arquivo não encontrado", "NFE");
    }
    // Replaces the object's chNFe with the key in the file, which is the text after the NFe prefix
    // of the Id up to the closing quote.
    chNFe = TextoEntre(nfe, "Id=\"NFe", "\"");
    if (Trim(chNFe).empty()) FGerador.wAlerta("XR01", "ID/NFE", "Nenhum valor informado", "Numero da chave da NFe");

    if (PathRetConsReciNFe.empty() && PathRetConsSitNFe.empty()) {
        if (!chNFe.empty() || !nProt.empty())
            prot = GerarProtNFeCampos();
        else
            FGerador.wAlerta("XR06", "RECIBO/SITUAÇÃO", "Arquivo não encontrado", "RECIBO/SITUAÇÃO");
        return;
    }

    std::string texto;
    if (!PathRetConsReciNFe.empty()) {
        if (!LerArquivoTexto(PathRetConsReciNFe, texto)) {
            FGerador.wAlerta("XR06", "PROTOCOLO", "Arquivo não encontrado", "PROTOCOLO");
            return;
        }
        std::size_t de = 0, depois = 0;
        for (std::string grupo = GrupoTag(texto, "protNFe", de, &depois); !grupo.empty();
             grupo = GrupoTag(texto, "protNFe", de, &depois)) {
            // Moves past the group just read; without this the loop would find the same one again.
            de = depois;
            if (ValorTag(grupo, "chNFe") == chNFe) nProt = ValorTag(grupo, "nProt");
            if (!Trim(nProt).empty()) {
                // An infProt without Id gets the one its protocol number names.
                const std::size_t tag = grupo.find("<infProt>");
                // The 9 is the length of the bare infProt start tag. A tag with attributes is not
                // matched and stays as received.
                if (tag != std::string::npos) grupo.replace(tag, 9, "<infProt Id=\"ID" + nProt + "\">");
                prot = grupo;
                FGerador.ListaDeAlertas().clear();
                return;
            }
            FGerador.wAlerta("XR01", "PROTOCOLO/NFe", "Nenhum valor informado", "Numero do protocolo");
        }
        return;
    }

    if (!LerArquivoTexto(PathRetConsSitNFe, texto)) {
        FGerador.wAlerta("XR06", "SITUAÇÃO", "Arquivo não encontrado", "SITUAÇÃO");
        return;
    }
    const std::string situacao = ValorTag(texto, "cStat");
    // For these statuses the date and protocol number come from infCanc, otherwise from infProt.
    // The other fields are the first occurrence in the whole answer.
    const bool cancelamento = situacao == "101" || situacao == "151" || situacao == "155";
    const std::string parte = GrupoTag(texto, cancelamento ? "infCanc" : "infProt");
    TCamposProt c;
    c.tpAmb = ValorTag(texto, "tpAmb");
    c.verAplic = ValorTag(texto, "verAplic");
    c.chNFe = ValorTag(texto, "chNFe");
    c.dhRecbto = ValorTag(parte, "dhRecbto");
    c.nProt = ValorTag(parte, "nProt");
    c.digVal = ValorTag(texto, "digVal");
    c.cStat = ValorTag(texto, "cStat");
    c.xMotivo = ValorTag(texto, "xMotivo");
    c.cMsg = ValorTag(texto, "cMsg");
    c.xMsg = ValorTag(texto, "xMsg");
    prot = MontarProt(Versao, c);
}

bool TProcNFeWriter::GerarXML() {
    // The result is judged by whether the list is empty, so alerts from an earlier run must go
    // first.
    FGerador.ListaDeAlertas().clear();
    std::string nfe = XML_NFe;
    std::string prot = XML_prot;
    if (nfe.empty() && prot.empty()) {
        LerArquivos(nfe, prot);
        // Kept in the object even when alerts follow. A later call then finds them filled and
        // splices them without reading the files again.
        XML_NFe = nfe;
        XML_prot = prot;
        if (!FGerador.ListaDeAlertas().empty()) return false;
        if (nfe.empty() || prot.empty()) return true;
    }
    return Montar(nfe, prot);
}

bool TProcNFeWriter::Montar(const std::string& nfe, const std::string& prot) {
    std::string motivo, canonica;
    // The canonical form is taken from the source document here, before the element is moved, and
    // is the reference for the comparison below.
    const std::string elemento = ExtrairElementoNFe(nfe, &canonica, &motivo);
    if (elemento.empty()) {
        FGerador.wAlerta("XR04", "NFE", "Elemento NFe não encontrado: " + motivo, "NFE");
        return false;
    }
    FGerador.SetArquivoFormatoXML("");
    FGerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
    FGerador.wGrupo("nfeProc versao=\"" + Versao + "\" xmlns=\"" + kNameSpaceNFe + "\"", "", true);
    FGerador.wTexto(elemento);
    FGerador.wTexto(prot);
    FGerador.wGrupo("/nfeProc", "", true);
    if (!FGerador.ListaDeAlertas().empty()) return false;

    // The bytes taken must read, where they now stand, as the very element of the tree that was read.
    TErroParseXml erro;
    // Read as the check of the nfeProc about to be handed out reads it, which then finds this tree.
    const std::shared_ptr<xmlDoc> montado = ArvoreParaLer(FGerador.ArquivoFormatoXML(), erro);
    xmlNode* raiz = montado ? xmlDocGetRootElement(montado.get()) : nullptr;
    // The NFe must be the first element child, which is the order written above.
    xmlNode* copia = raiz ? xmlFirstElementChild(raiz) : nullptr;
    bool mesmo = false;
    try {
        // Equal bytes can mean another element in a new place: a prefix declared on the old
        // nfeProc root is lost when only the NFe is copied. Comparing canonical forms catches
        // this, and a form that cannot be computed counts as different.
        mesmo = ElementoNFe(copia, "NFe") && TDFeSSLXmlSignLibXml2::CanonC14n(montado.get(), copia) == canonica;
    } catch (const std::exception&) {
        mesmo = false;
    }
    if (!mesmo) {
        // Empties the output, so a caller that ignores the result finds no document to use.
        FGerador.SetArquivoFormatoXML("");
        FGerador.wAlerta("XR04", "NFE", "O elemento NFe copiado não é o elemento NFe lido do documento", "NFE");
        return false;
    }
    return true;
}

}  // namespace selonota
