/*
 * Fills a TNFe model from the text of an NF-e document, either a bare NFe or an nfeProc envelope
 * that also carries the protocol. TNFeXmlReader::LerXml picks the libxml2 tree, points the
 * per-thread lookup state at it, checks the root, Id and versao, and hands the groups to Leitor,
 * whose methods fill the parts of the model. A field goes through a typed reader such as Str, Int,
 * Cur or DatHor, which finds the child with Valor and converts its text. The lookups rest on
 * thread-local caches tied to one document, so they may run only while EsquecerLugar is in force.
 * Order matters: versao comes before the groups that branch on it, and ide before the items.
 */
#include "nfe/FiscalNFeXmlReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>

#include "dfe/FiscalConversao.h"
#include "nfe/FiscalNFeClass.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The reader walks libxml2's nodes and never wraps them: a TFiscalXmlNode for every child of every group
// entered costs about as much as parsing the text. Wrappers are looked up only for an installed content
// hook, which is given the document's own wrapper of each element it sees.
using No = const xmlNode*;

// Compared with an element's namespace as whole text, so another letter case or a trailing slash
// makes a different namespace.
constexpr const char* kNFeNs = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kDSigNs = "http://www.w3.org/2000/09/xmldsig#";

// Element names of a parsed document are strings of libxml2's dictionary, one per distinct name: a
// name asked for is looked up there once per document and then compared by address, and a name the
// document never uses is answered without a scan. The reader's tags are its own literals, so a tag's
// address stands for it in the per-document table.
struct TNomeGuardado {
    // Compared by address in NomeInterno. The same literal text at two addresses merely takes two
    // slots, both with the same answer.
    const char* tag;
    // Null is a real answer, kept like the others: the document's dictionary does not hold this
    // name, so no element of it can match.
    const xmlChar* interno;
    // The entry counts only while this equals gGeracao; otherwise the slot is treated as empty. A
    // zero-initialised table starts out empty too, because Esquecer raises gGeracao to at least 1
    // before a dictionary is set.
    std::uint64_t geracao;
};
// NomeInterno masks with this size minus one (2047, eleven one bits), which reaches all slots just
// because the size is a power of two.
constexpr std::size_t kNomesGuardados = 2048;  // a power of two, well above the layout's names
thread_local TNomeGuardado gNomes[kNomesGuardados];
// Raised by Esquecer both when a document starts and when it ends. That voids the name and filter
// tables at once, without clearing them, and keeps an address reused by a later tree from matching
// an old entry.
thread_local std::uint64_t gGeracao = 0;  // a document's entries are those of its generation
// Null when there is no document or its tree has no dictionary; TNome then compares names as text
// instead of by address.
thread_local xmlDictPtr gDicionario = nullptr;
// The last namespace declaration found to be the NF-e one.
thread_local const xmlNs* gNsNFe = nullptr;

// Finds the document's own copy of a tag through an open-addressing table. The tag's address is
// multiplied by a large odd constant and shifted right by 40, leaving 24 mixed bits, of which the
// mask uses the low eleven. From there up to 16 neighbouring slots are tried, wrapping at the end
// of the table. Needs gDicionario to be set, which TNome checks before calling.
const xmlChar* NomeInterno(const char* tag) {
    std::size_t i = static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(tag) * 0x9E3779B97F4A7C15ull) >> 40);
    for (int tentativa = 0; tentativa < 16; ++tentativa, ++i) {
        TNomeGuardado& e = gNomes[i & (kNomesGuardados - 1)];
        // A slot of an older generation ends the search. Entries are not removed within a
        // generation, so had the tag been stored already, it would have taken this slot or an
        // earlier one.
        if (e.geracao != gGeracao) {
            // xmlDictExists looks the name up without adding it, so asking for absent fields does
            // not grow the dictionary; -1 makes it measure the text itself.
            e = {tag, xmlDictExists(gDicionario, reinterpret_cast<const xmlChar*>(tag), -1), gGeracao};
            return e.interno;
        }
        if (e.tag == tag) return e.interno;
    }
    // All 16 slots belong to other tags of this document. The answer is still right, just looked
    // up again on each request.
    return xmlDictExists(gDicionario, reinterpret_cast<const xmlChar*>(tag), -1);
}

// Which names a group's children have, as a 64-bit filter over their dictionary strings: most lookups
// ask for a field the group lacks, and those are mostly answered without walking the children. A few
// groups are remembered at once, as the reading goes back and forth between them.
struct TFiltroGrupo {
    // With geracao, the key of the entry. The address alone is not enough, since a node of a later
    // tree may be allocated at the same place.
    const xmlNode* pai;
    // One bit for each hashed child name. A clear bit proves the name absent; a set bit says only
    // that a name with that hash is present.
    std::uint64_t nomes;
    std::uint64_t geracao;
};
// Each parent has a single possible slot here, so two groups that hash alike push each other out
// and are scanned again. That costs time but does not change an answer.
thread_local TFiltroGrupo gFiltros[16];

// The top six bits of the product pick a bit from 0 to 63. Suppose a group's names fall on bits 3
// and 17: its filter is 8 + 131072 = 131080. A tag on bit 5 (value 32) gives 0 when masked and is
// surely absent, while another tag on bit 17 passes and must be searched for. It works on the
// interned address, so both sides must come from the same dictionary.
std::uint64_t BitDoNome(const xmlChar* nome) {
    return std::uint64_t{1} << ((reinterpret_cast<std::uintptr_t>(nome) * 0x9E3779B97F4A7C15ull) >> 58);
}

// Scans a group's children the first time it is asked about and reuses the result for later
// fields. The tree must not change while it is being read, or a stored filter could deny a child
// added afterwards. Namespaces are ignored here; TNome's own test settles them.
std::uint64_t FiltroDe(const xmlNode* pai) {
    // The shift by 60 leaves four bits, 0 to 15, which is exactly the size of gFiltros. Changing
    // that size means changing the shift as well.
    TFiltroGrupo& f = gFiltros[(reinterpret_cast<std::uintptr_t>(pai) * 0x9E3779B97F4A7C15ull) >> 60];
    if (f.pai == pai && f.geracao == gGeracao) return f.nomes;
    std::uint64_t nomes = 0;
    for (const xmlNode* c = PrimeiroFilhoXml(pai); c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c->name) nomes |= BitDoNome(c->name);
    f = {pai, nomes, gGeracao};
    return nomes;
}

// The elements that make a document an NF-e, which count only in the NF-e namespace: the same names in
// no namespace or in another are some other document.
bool NomeEstrutural(const char* tag) {
    // Compared by text and not by address, as the caller's literal and these need not be the same
    // object.
    for (const char* n : {"NFe", "infNFe", "nfeProc", "protNFe", "infProt", "infNFeSupl"})
        if (std::strcmp(tag, n) == 0) return true;
    return false;
}

// A name of the layout as a lookup asks for it. An element is taken by its namespace and local name,
// whatever prefix a tool wrote: NF-e names in the NF-e namespace (fields also in none, as older
// documents are; the document's own elements, NomeEstrutural, only in it), Signature in the XMLDSig
// namespace.
class TNome {
public:
    // Whether names are compared by address is settled here, from the dictionary in force at this
    // moment, so a TNome must be built after EsquecerLugar has switched to the document it will
    // test. The tag's pointer is kept, not copied, and has to outlive the object, as a literal
    // does.
    explicit TNome(const char* tag)
        : FTag(tag),
          FPorEndereco(gDicionario != nullptr),
          FInterno(FPorEndereco ? NomeInterno(tag) : nullptr),
          FAssinatura(tag[0] == 'S' && std::strcmp(tag, "Signature") == 0),
          FEstrutural(NomeEstrutural(tag)) {}

    // No child of `pai` has this name (for certain: the document has no such name, or the group's filter
    // lacks it).
    bool Fora(const xmlNode* pai) const {
        // False means only that the name may be there, since two names can share a filter bit.
        // Without a dictionary nothing but a null parent can be ruled out, and the caller walks
        // the children.
        return !pai || (FPorEndereco && (!FInterno || !(FiltroDe(pai) & BitDoNome(FInterno))));
    }

    // Tests the name first, which by address is a single comparison that rejects nearly every
    // sibling, and looks at the namespace only once the name matches.
    bool operator()(const xmlNode* x) const {
        if (x->type != XML_ELEMENT_NODE || !x->name) return false;
        // When the document lacks the name, FInterno is null and can equal no element's name, so
        // the element is refused. In text mode the first character is compared before strcmp is
        // called.
        if (FPorEndereco ? x->name != FInterno
                         : x->name[0] != static_cast<unsigned char>(FTag[0]) ||
                               std::strcmp(reinterpret_cast<const char*>(x->name), FTag) != 0)
            return false;
        // A declaration with no address, as xmlns="" can leave, is treated like having no
        // namespace.
        const xmlNs* ns = x->ns && x->ns->href ? x->ns : nullptr;
        if (FAssinatura) return ns && std::strcmp(reinterpret_cast<const char*>(ns->href), kDSigNs) == 0;
        // An element without a namespace passes as a plain field but not as one of the document's
        // own elements: an unqualified natOp is accepted, an unqualified infNFe is not.
        if (!ns) return !FEstrutural;
        // Elements under one declaration share its xmlNs object in libxml2, so after the first
        // full comparison most fields need only this pointer test. Esquecer clears the pointer,
        // because the object goes with its tree.
        if (ns == gNsNFe) return true;
        if (std::strcmp(reinterpret_cast<const char*>(ns->href), kNFeNs) != 0) return false;
        gNsNFe = ns;
        return true;
    }

private:
    const char* FTag;
    // Must stay declared before FInterno: members are initialised in declaration order, and
    // FInterno's initialiser reads this one.
    bool FPorEndereco;
    const xmlChar* FInterno;
    bool FAssinatura;
    bool FEstrutural;
};

// The lenient lookup a few groups (and the signature) have always had: the name after any prefix, in
// any namespace, on a node of any kind.
class TNomeLocal {
public:
    explicit TNomeLocal(const char* tag) : FTag(tag) {}
    // Rules nothing out. The filter is built from exact interned names, which this looser match
    // does not go by, so TFilhos walks the children each time.
    bool Fora(const xmlNode*) const { return false; }
    bool operator()(const xmlNode* x) const { return x->name && NomeLocalXml(x, FTag); }

private:
    const char* FTag;
};

// Returns the first node accepted from c onwards, c itself included, or null at the end of the
// siblings. To move past a match, pass its next sibling, as the iterator does.
template <class TTeste>
const xmlNode* Proximo(const xmlNode* c, const TTeste& aceita) {
    while (c && !aceita(c)) c = c->next;
    return c;
}

// The matching children of a node in document order, walked in place.
template <class TTeste>
class TFilhos {
public:
    // Holds its own position, so reading fields inside a loop, which moves gUltimoValor, does not
    // disturb the loop. It points at the test stored in its TFilhos and must not outlive it; a
    // range-based for keeps that object alive.
    class iterator {
    public:
        iterator(const xmlNode* no, const TTeste* aceita) : FNo(no), FAceita(aceita) {}
        const xmlNode* operator*() const { return FNo; }
        // Must not be called at the end, where FNo is null. The comparison with end() comes first
        // in a range-based for.
        iterator& operator++() {
            FNo = Proximo(FNo->next, *FAceita);
            return *this;
        }
        bool operator!=(const iterator& o) const { return FNo != o.FNo; }

    private:
        const xmlNode* FNo;
        const TTeste* FAceita;
    };

    // The first match is found on construction, so a group without the tag is already an empty
    // range, and a null parent gives an empty one too.
    TFilhos(const xmlNode* pai, const char* tag)
        : FAceita(tag), FPrimeiro(FAceita.Fora(pai) ? nullptr : Proximo(PrimeiroFilhoXml(pai), FAceita)) {}
    // Copying is barred because iterators point into FAceita. Filhos and FilhosAnyNs can still
    // return one by value, since the braces build it directly in the caller.
    TFilhos(const TFilhos&) = delete;
    TFilhos& operator=(const TFilhos&) = delete;
    iterator begin() const { return {FPrimeiro, &FAceita}; }
    iterator end() const { return {nullptr, &FAceita}; }

private:
    // Declared before FPrimeiro, whose initialiser already uses it.
    TTeste FAceita;
    const xmlNode* FPrimeiro;
};

// Fields are asked for in the layout's order, so the search starts after the child found last when that
// one belongs to the same parent, and only wraps around when that fails. LerXml forgets the place
// before and after each document.
thread_local const xmlNode* gUltimoValor = nullptr;

// Finds a child by name, starting just after the last one found. With children cProd, cEAN, xProd
// and cProd found last, asking for cEAN succeeds on the first comparison; asking for cProd again
// runs to the end and then starts over. When a name is repeated under one parent, this gives the
// next occurrence, not necessarily the first, so repeated elements belong to Filhos and a sure
// first one to FilhoNs.
const xmlNode* Valor(No pai, const char* tag) {
    if (!pai || pai->type != XML_ELEMENT_NODE) return nullptr;
    const TNome nome(tag);
    if (nome.Fora(pai)) return nullptr;
    // Null when the last find was under another parent or was the last child. The first loop then
    // does nothing and the second walks all the children.
    const xmlNode* inicio = (gUltimoValor && gUltimoValor->parent == pai) ? gUltimoValor->next : nullptr;
    for (const xmlNode* c = inicio; c; c = c->next)
        if (nome(c)) return gUltimoValor = c;
    // Stops where the first loop began, so each child is tested at most once in a call. The child
    // found last lies before that point and can be found again.
    for (const xmlNode* c = pai->children; c && c != inicio; c = c->next)
        if (nome(c)) return gUltimoValor = c;
    return nullptr;
}

// A group: the same search as a value.
No Filho(No n, const char* tag) { return Valor(n, tag); }
// The first one, from the start and leaving the search's place alone.
No FilhoNs(No n, const char* tag) {
    const TNome nome(tag);
    return nome.Fora(n) ? nullptr : Proximo(PrimeiroFilhoXml(n), nome);
}
// Strict namespace rules, for groups whose repeats must be NF-e elements. FilhosAnyNs applies the
// loose name test instead and is used for dup, detPag and the repeated pag.
TFilhos<TNome> Filhos(No n, const char* tag) { return {n, tag}; }
TFilhos<TNomeLocal> FilhosAnyNs(No n, const char* tag) { return {n, tag}; }

// The document being read, and the wrappers a content hook has been given so far (each parent's
// children are wrapped once). Both are forgotten with the place.
thread_local const TFiscalXmlNode* gRaiz = nullptr;
// Plain pointers into the document's wrappers, owned by that document. They have to be dropped
// before it is cleared, which the order inside ~EsquecerLugar ensures.
thread_local std::unordered_map<const xmlNode*, const TFiscalXmlNode*> gEmbrulhos;

// The document's wrapper of a node, reached from the root through each ancestor's children.
const TFiscalXmlNode* Embrulho(const xmlNode* x) {
    // Null for a null node, or when no wrapper root is set, as is the case while the shared tree
    // is being read.
    if (!x || !gRaiz) return nullptr;
    if (x == gRaiz->XmlNode()) return gRaiz;
    if (const auto it = gEmbrulhos.find(x); it != gEmbrulhos.end()) return it->second;
    // Climbs until it meets the root or an ancestor already in the map, then wraps downwards. A
    // node that does not hang from the root ends at a null parent and gives null.
    const TFiscalXmlNode* pai = Embrulho(x->parent);
    if (!pai) return nullptr;
    const TFiscalXmlNode* achado = nullptr;
    for (const TFiscalXmlNode* c : pai->Childrens()) {
        // All the siblings are stored, not just the one wanted, so the next fields of the same
        // group are answered from the map.
        gEmbrulhos.emplace(c->XmlNode(), c);
        if (c->XmlNode() == x) achado = c;
    }
    return achado;
}

// The trimmed text of an element.
std::string Texto(const xmlNode* x) {
    // One text child of valid UTF-8, the usual case, is trimmed in place and copied once.
    const xmlNode* t = x && x->type == XML_ELEMENT_NODE ? x->children : nullptr;
    // Several pieces of text, nested elements or an empty element do not fit this short path and
    // go through ConteudoXml.
    if (t && !t->next && (t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE) && t->content) {
        const std::string_view v(reinterpret_cast<const char*>(t->content));
        if (Utf8Valido(v)) return Trim(v);
    }
    return Trim(ConteudoXml(x));
}

// The general typed reading of a field: through an installed content hook, which sees the element's
// wrapper, or else the built-in conversion of its text.
TFiscalVariant Geral(No n, const char* tag, TFiscalTipoCampo tipo) {
    // A missing field reaches the hook as well, as a null wrapper.
    if (OnObterConteudoTag) return ObterConteudoTag(Embrulho(Valor(n, tag)), tipo);
    const xmlNode* c = Valor(n, tag);
    // A missing field is converted as empty text, so for this function absent and empty are the
    // same thing.
    return ConverterConteudoTag(c ? Texto(c) : std::string(), tipo);
}

// The typed readers below go straight to the text unless a process-wide content hook is installed,
// in which case every read passes through ObterConteudoTag as the hook expects.
std::string Str(No n, const char* tag) {
    // Gives empty text for both a missing and an empty element. Code that must tell them apart
    // asks Filho whether the element exists, as LerDest does for idEstrangeiro.
    if (OnObterConteudoTag) return Geral(n, tag, tcStr).AsString();
    const xmlNode* c = Valor(n, tag);
    return c ? Texto(c) : std::string();
}

// Gathers the digits of a text into a number no larger than limite: "12.345-6" gives 123456. It
// suits whole-number fields alone, as a decimal point is skipped like any other character.
std::int64_t Digitos(const std::string& t, std::int64_t limite) {
    std::int64_t v = 0;
    for (char ch : t) {
        if (ch < '0' || ch > '9') continue;  // only the digits count (a sign is dropped)
        // Checked before multiplying, so v cannot overflow. With the limit 2147483647 and v =
        // 214748364, a next digit 7 compares against 2147483640 / 10 = 214748364 and passes; a
        // digit 8 compares against 214748363, and the result is 0.
        if (v > (limite - (ch - '0')) / 10) return 0;
        v = v * 10 + (ch - '0');
    }
    return v;
}
int Int(No n, const char* tag) {
    if (OnObterConteudoTag) return Geral(n, tag, tcInt).AsInteger();
    const xmlNode* c = Valor(n, tag);
    // The cast loses nothing because Digitos is held to the range of int. A missing, digitless or
    // too large value reads as 0.
    return c ? static_cast<int>(Digitos(Texto(c), std::numeric_limits<int>::max())) : 0;
}
std::int64_t Int64(No n, const char* tag) {
    if (OnObterConteudoTag) return Geral(n, tag, tcInt64).AsInt64();
    const xmlNode* c = Valor(n, tag);
    return c ? Digitos(Texto(c), std::numeric_limits<std::int64_t>::max()) : 0;
}

// A plain decimal ("-12.3456"): digits with at most one point. Other forms (a comma, thousands
// separators) go through the general number reader.
bool DecimalSimples(const std::string& t) {
    // Just one leading minus is skipped. "5." and ".5" pass, while "+5", "1e3" and "1,5" do not
    // and are left to DecimalGeral.
    std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    bool digito = false, ponto = false;
    for (; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9')
            digito = true;
        else if (t[i] == '.' && !ponto)
            ponto = true;
        else
            return false;
    }
    // At least one digit is required, which rejects the empty text, "-" and ".".
    return digito;
}

// Integer digits the layout allows each decimal field (its TDec type: 1302 is 13 digits and 2 places);
// where one name has several types, the widest. Sorted by name.
struct TDigitosCampo {
    const char* tag;
    int inteiros;
};
// Searched by bisection in strcmp order, where capitals come before small letters: "qVolEmb"
// stands before "qtde". An entry put in the wrong place can be missed, and so can its neighbours,
// which would then get the default width.
constexpr TDigitosCampo kDigitosCampos[] = {
    {"adRemCBS", 3},
    {"adRemCBSRet", 3},
    {"adRemCBSReten", 3},
    {"adRemIBS", 3},
    {"adRemIBSRet", 3},
    {"adRemIBSReten", 3},
    {"adRemICMS", 3},
    {"adRemICMSDif", 3},
    {"adRemICMSRet", 3},
    {"adRemICMSReten", 3},
    {"adRemIS", 3},
    {"pAliqCBS", 3},
    {"pAliqEfet", 3},
    {"pAliqEfetRegCBS", 3},
    {"pAliqEfetRegIBSMun", 3},
    {"pAliqEfetRegIBSUF", 3},
    {"pAliqIBSMun", 3},
    {"pAliqIBSUF", 3},
    {"pBCOp", 3},
    {"pBio", 3},
    {"pCBS", 3},
    {"pCOFINS", 3},
    {"pCredPres", 3},
    {"pCredPresumido", 3},
    {"pCredSN", 3},
    {"pDevTrib", 3},
    {"pDevol", 3},
    {"pDif", 3},
    {"pDifCBS", 3},
    {"pDifIBS", 3},
    {"pFCP", 3},
    {"pFCPDif", 3},
    {"pFCPST", 3},
    {"pFCPSTRet", 3},
    {"pFCPUFDest", 3},
    {"pGLP", 3},
    {"pGNi", 3},
    {"pGNn", 3},
    {"pIBSMun", 3},
    {"pIBSUF", 3},
    {"pICMS", 3},
    {"pICMSEfet", 3},
    {"pICMSInterPart", 3},
    {"pICMSRet", 3},
    {"pICMSST", 3},
    {"pICMSUFDest", 3},
    {"pIPI", 3},
    {"pIS", 3},
    {"pMVAST", 3},
    {"pOrig", 3},
    {"pPIS", 3},
    {"pRedAdRem", 3},
    {"pRedAliq", 3},
    {"pRedBC", 3},
    {"pRedBCEfet", 3},
    {"pRedBCST", 3},
    {"pRedutor", 3},
    {"pST", 3},
    {"pesoB", 12},
    {"pesoL", 12},
    {"qBCMono", 13},
    {"qBCMonoDif", 11},
    {"qBCMonoRet", 13},
    {"qBCMonoReten", 13},
    {"qBCProd", 12},
    {"qCom", 11},
    {"qExport", 11},
    {"qLote", 8},
    {"qTemp", 12},
    {"qTotAnt", 11},
    {"qTotGer", 11},
    {"qTotMes", 11},
    {"qTrib", 11},
    {"qUnid", 12},
    {"qVolEmb", 8},
    {"qtde", 11},
    {"vAFRMM", 13},
    {"vAliq", 3},
    {"vAliqProd", 11},
    {"vBC", 13},
    {"vBCCredPres", 13},
    {"vBCEfet", 13},
    {"vBCFCP", 13},
    {"vBCFCPST", 13},
    {"vBCFCPSTRet", 13},
    {"vBCFCPUFDest", 13},
    {"vBCIBSCBS", 13},
    {"vBCIRRF", 13},
    {"vBCIS", 13},
    {"vBCRet", 13},
    {"vBCRetPrev", 13},
    {"vBCST", 13},
    {"vBCSTDest", 13},
    {"vBCSTRet", 13},
    {"vBCUFDest", 13},
    {"vCBS", 13},
    {"vCBSEstCred", 13},
    {"vCBSMono", 13},
    {"vCBSMonoDif", 13},
    {"vCBSMonoRet", 13},
    {"vCBSMonoReten", 13},
    {"vCIDE", 13},
    {"vCOFINS", 13},
    {"vCredICMSSN", 13},
    {"vCredPres", 13},
    {"vCredPresCondSus", 13},
    {"vCredPresIBSZFM", 13},
    {"vCredPresumido", 13},
    {"vDAR", 13},
    {"vDed", 13},
    {"vDeducao", 13},
    {"vDesc", 13},
    {"vDescCond", 13},
    {"vDescDI", 13},
    {"vDescIncond", 13},
    {"vDespAdu", 13},
    {"vDevTrib", 13},
    {"vDif", 13},
    {"vDup", 13},
    {"vEncFin", 12},
    {"vEncIni", 12},
    {"vFCP", 13},
    {"vFCPDif", 13},
    {"vFCPEfet", 13},
    {"vFCPST", 13},
    {"vFCPSTRet", 13},
    {"vFCPUFDest", 13},
    {"vFor", 13},
    {"vFrete", 13},
    {"vIBS", 13},
    {"vIBSEstCred", 13},
    {"vIBSMono", 13},
    {"vIBSMonoDif", 13},
    {"vIBSMonoRet", 13},
    {"vIBSMonoReten", 13},
    {"vIBSMun", 13},
    {"vIBSUF", 13},
    {"vICMS", 13},
    {"vICMSDeson", 13},
    {"vICMSDif", 13},
    {"vICMSEfet", 13},
    {"vICMSMono", 13},
    {"vICMSMonoDif", 13},
    {"vICMSMonoOp", 13},
    {"vICMSMonoRet", 13},
    {"vICMSMonoReten", 13},
    {"vICMSOp", 13},
    {"vICMSRet", 13},
    {"vICMSST", 13},
    {"vICMSSTDeson", 13},
    {"vICMSSTDest", 13},
    {"vICMSSTRet", 13},
    {"vICMSSubstituto", 13},
    {"vICMSUFDest", 13},
    {"vICMSUFRemet", 13},
    {"vII", 13},
    {"vIOF", 13},
    {"vIPI", 13},
    {"vIPIDevol", 13},
    {"vIRRF", 13},
    {"vIS", 13},
    {"vISS", 13},
    {"vISSQN", 13},
    {"vISSRet", 13},
    {"vItem", 13},
    {"vLiq", 13},
    {"vLiqFor", 13},
    {"vNF", 13},
    {"vNFTot", 13},
    {"vOrig", 13},
    {"vOutro", 13},
    {"vPIS", 13},
    {"vPMC", 13},
    {"vPag", 13},
    {"vPart", 13},
    {"vProd", 13},
    {"vRetCOFINS", 13},
    {"vRetCSLL", 13},
    {"vRetPIS", 13},
    {"vRetPrev", 13},
    {"vST", 13},
    {"vSeg", 13},
    {"vServ", 13},
    {"vTotCBSMonoItem", 13},
    {"vTotDed", 13},
    {"vTotIBSMonoItem", 13},
    {"vTotTrib", 13},
    {"vTribCBS", 13},
    {"vTribIBSMun", 13},
    {"vTribIBSUF", 13},
    {"vTribRegCBS", 13},
    {"vTribRegIBSMun", 13},
    {"vTribRegIBSUF", 13},
    {"vTroco", 13},
    {"vUnCom", 11},
    {"vUnTrib", 11},
    {"vUnid", 11},
};
// The widest integer part of any decimal of the layout, for a name outside the table.
constexpr int kDigitosMaximos = 13;

// Binary search by tag text. lower_bound gives the first name not less than the tag, so equality
// has to be checked before its width is used.
int DigitosInteiros(const char* tag) {
    const auto fim = std::end(kDigitosCampos);
    const auto it = std::lower_bound(std::begin(kDigitosCampos), fim, tag,
                                     [](const TDigitosCampo& c, const char* t) { return std::strcmp(c.tag, t) < 0; });
    return it != fim && std::strcmp(it->tag, tag) == 0 ? it->inteiros : kDigitosMaximos;
}

// A decimal the layout cannot hold is refused, never wrapped nor turned into zero: a regenerated
// document would otherwise be signed with another amount.
[[noreturn]] void DecimalForaDoLeiaute(const char* tag, const std::string& t) {
    // Quotes at most 40 bytes of the text, so an oversized field does not fill the message.
    const std::string mostrado = t.size() > 40 ? t.substr(0, 40) + "..." : t;
    throw EFiscalXmlException("Valor inválido no campo <" + std::string(tag) + ">: \"" + mostrado +
                              "\" (o leiaute admite até " + std::to_string(DigitosInteiros(tag)) +
                              " dígitos inteiros).");
}

// The digits before the point, leading zeros aside.
std::size_t DigitosAntesDoPonto(const std::string& t) {
    // Expects text already accepted by DecimalSimples, so what it counts are digits: "000123.45"
    // gives 3, "-007" gives 1 and "0.5" gives 0. Leaving out the zeros lets a padded value pass
    // the width check.
    std::size_t i = (!t.empty() && t[0] == '-') ? 1 : 0;
    while (i < t.size() && t[i] == '0') ++i;
    std::size_t n = 0;
    for (; i < t.size() && t[i] != '.'; ++i) ++n;
    return n;
}

// Text in any other form (a comma, thousands separators): the general number reader, held to the same
// limit; text that is no number, NaN and infinities are refused.
double DecimalGeral(const char* tag, const std::string& t) {
    double v = 0;
    try {
        v = StringToFloat(t);
    } catch (const EConvertError&) {
        // Does not return, so v has been assigned whenever the check below is reached.
        DecimalForaDoLeiaute(tag, t);
    }
    // The limit is ten to the field's integer width: for pICMS, with 3 digits, 999.99 passes and
    // 1000 is refused. Finiteness is tested first because a comparison with NaN is false and would
    // let it through.
    if (!std::isfinite(v) || std::fabs(v) >= std::pow(10.0, DigitosInteiros(tag))) DecimalForaDoLeiaute(tag, t);
    return v;
}

// Amounts, quantities and rates: every decimal of the layout up to four places is held exactly.
Currency Cur(No n, const char* tag) {
    // Reads a decimal into fixed point with four places, using integers throughout for plain text.
    // "-12.34567" gives whole part 12, fraction 3456 and a fifth digit 7 that rounds up: 12 *
    // 10000 + 3456 + 1 = 123457, stored as -123457, which is -12.3457. Missing and empty fields
    // give the default Currency; text beyond the field's width raises an exception.
    if (OnObterConteudoTag) return Geral(n, tag, tcDe4).AsCurrency();
    const xmlNode* c = Valor(n, tag);
    if (!c) return Currency();
    const std::string t = Texto(c);
    if (t.empty()) return Currency();
    // Passes through a double, unlike the digit loop below, which needs text made of digits and a
    // single point.
    if (!DecimalSimples(t)) return Currency::FromDouble(DecimalGeral(tag, t));
    // Has to precede the loop: it bounds the digits that inteiro takes in, which keeps the
    // multiplications within 64 bits.
    if (DigitosAntesDoPonto(t) > static_cast<std::size_t>(DigitosInteiros(tag))) DecimalForaDoLeiaute(tag, t);
    // At most 13 integer digits and four places: the fixed-point value cannot overflow.
    const bool negativo = t[0] == '-';
    std::int64_t inteiro = 0, fracao = 0;
    int casas = 0;
    bool arredondar = false, naFracao = false;
    for (std::size_t i = negativo ? 1 : 0; i < t.size(); ++i) {
        const char ch = t[i];
        if (ch == '.') {
            naFracao = true;
        } else if (!naFracao) {
            inteiro = inteiro * 10 + (ch - '0');
        } else if (casas < 4) {
            fracao = fracao * 10 + (ch - '0');
            ++casas;
        } else if (casas == 4) {
            // Decided by the fifth place alone, so "0.00004999" gives 0. The increment after it
            // takes casas to 5, and the remaining digits are then ignored.
            arredondar = ch >= '5';  // half away from zero on the fifth place
            ++casas;
        }
    }
    // Pads a short fraction to four places: "0.5" leaves fracao 5 and casas 1, and three
    // multiplications make it 5000. The min keeps a casas of 5 from mattering.
    for (int k = std::min(casas, 4); k < 4; ++k) fracao *= 10;
    // Rounding is added to the joined value, so it carries into the whole part: "9.99996" gives
    // 90000 + 9999 + 1 = 100000, that is 10.0000. The sign is applied afterwards, which makes
    // negative amounts round by magnitude.
    std::int64_t raw = inteiro * 10000 + fracao + (arredondar ? 1 : 0);
    return Currency::FromRaw(negativo ? -raw : raw);
}
// For values that may need more than Currency's four places, such as unit prices, and for the IBS,
// CBS and IS groups. Missing, empty, oversized and unusual text is treated as in Cur.
double Dbl(No n, const char* tag) {
    if (OnObterConteudoTag) return Geral(n, tag, tcDe10).AsDouble();
    const xmlNode* c = Valor(n, tag);
    if (!c) return 0.0;
    const std::string t = Texto(c);
    if (t.empty()) return 0.0;
    if (!DecimalSimples(t)) return DecimalGeral(tag, t);
    if (DigitosAntesDoPonto(t) > static_cast<std::size_t>(DigitosInteiros(tag))) DecimalForaDoLeiaute(tag, t);
    double v = 0;
    // from_chars ignores the locale, so the point is read as a decimal point whatever the process
    // has set. The test after it demands that the whole text was used.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) DecimalForaDoLeiaute(tag, t);
    return v;
}
TDateTime Dat(No n, const char* tag) { return Geral(n, tag, tcDat).AsDateTime(); }
// The layout's date-time, "AAAA-MM-DDThh:mm:ss" with "Z" or an offset, kept with the value as the general
// reader does; anything else goes through the general reader.
bool DataHoraDoLeiaute(const std::string& t, TDateTime& v) {
    // The three lengths are no zone (19), "Z" (20) and an offset such as "-03:00" (25). This test
    // must come first, because the fixed positions read below are valid only for these lengths.
    if (t.size() != 19 && !(t.size() == 20 && t[19] == 'Z') &&
        !(t.size() == 25 && (t[19] == '-' || t[19] == '+') && t[22] == ':'))
        return false;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return false;
    // Reads n digits starting at position i and fails on any other character, so a sign or a space
    // inside a field sends the text to the general reader.
    const auto num = [&](std::size_t i, std::size_t n, int& out) {
        out = 0;
        for (std::size_t k = i; k < i + n; ++k) {
            if (t[k] < '0' || t[k] > '9') return false;
            out = out * 10 + (t[k] - '0');
        }
        return true;
    };
    int a, m, d, h, mi, se, oh, om;
    if (!num(0, 4, a) || !num(5, 2, m) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
        return false;
    // A text without a zone is marked kSemOffset and not 0, so that it stays distinct from "Z".
    std::int16_t offset = t.size() == 20 ? 0 : TDateTime::kSemOffset;
    if (t.size() == 25) {
        if (!num(20, 2, oh) || !num(23, 2, om) || oh > 14 || om > 59) return false;
        // The offset is kept in signed minutes: "-03:00" gives -(3 * 60 + 0) = -180.
        offset = static_cast<std::int16_t>((t[19] == '-' ? -1 : 1) * (oh * 60 + om));
        // "-00:00" computes to 0 just like "+00:00", so it gets its own mark to keep the two
        // apart.
        if (offset == 0 && t[19] == '-') offset = TDateTime::kOffsetMenosZero;
    }
    // Earlier years, hour 24 and second 60 are not decided here; returning false leaves them to
    // the general reader.
    if (a < 1900 || h > 23 || mi > 59 || se > 59) return false;
    TDateTime data;
    double hora = 0;
    if (!TryEncodeDate(a, m, d, data) || !TryEncodeTime(h, mi, se, 0, hora)) return false;
    // v is written only at this point, after every check, so a false result leaves the caller's
    // value untouched.
    v = TDateTime(data.value + hora, offset);
    return true;
}
// Tries the fixed layout form first and falls back to the general conversion, which also receives
// the empty text of a missing field.
TDateTime DatHor(No n, const char* tag) {
    if (OnObterConteudoTag) return Geral(n, tag, tcDatHor).AsDateTime();
    const xmlNode* c = Valor(n, tag);
    const std::string t = c ? Texto(c) : std::string();
    TDateTime v;
    return DataHoraDoLeiaute(t, v) ? v : ConverterConteudoTag(t, tcDatHor).AsDateTime();
}
TDateTime Hor(No n, const char* tag) { return Geral(n, tag, tcHor).AsDateTime(); }

// An attribute's trimmed value; empty for none.
std::string TextoAtributo(const xmlAttr* a) {
    // The cast relies on libxml2 giving xmlAttr and xmlNode the same leading fields, so the
    // attribute's text can be read as a node's.
    return a ? Trim(ConteudoXml(reinterpret_cast<const xmlNode*>(a))) : std::string();
}
std::string Atributo(No n, const char* nome) { return TextoAtributo(AtributoXml(n, nome)); }

// The text of the child CNPJ, or of the child CPF when that is blank (names in any namespace).
std::string CNPJCPF(No n) {
    // The hook version receives the parent's wrapper, because the choice between the two children
    // is made there.
    if (OnObterConteudoTag) return ObterConteudoTagCNPJCPF(Embrulho(n));
    const xmlNode* cnpj = FilhoXmlAnyNs(n, "CNPJ");
    std::string r = cnpj ? Texto(cnpj) : std::string();
    // Tests the text and not the element, so an empty CNPJ followed by a filled CPF gives the CPF.
    // These lookups leave Valor's search place alone.
    if (r.empty()) {
        const xmlNode* cpf = FilhoXmlAnyNs(n, "CPF");
        r = cpf ? Texto(cpf) : std::string();
    }
    return r;
}

// The whole text of a group read as one value (a reference key, an identifier).
std::string TextoDoGrupo(No x) {
    // Takes the element itself, not a parent and a tag. That suits elements that a loop or Filho
    // has already found, as looking them up again by name could land on a different repeat.
    if (OnObterConteudoTag) return ObterConteudoTag(Embrulho(x), tcStr).AsString();
    return x ? Texto(x) : std::string();
}

// An enumerated field through its list-pair conversion; unknown or missing codes give the first member.
template <class T>
T Enum(T (*conv)(bool&, std::string_view), No n, const char* tag) {
    // ok is required by the converter's signature and is not looked at, so a caller cannot tell a
    // missing code from the first member.
    bool ok = false;
    return conv(ok, Str(n, tag));
}

template <class T>
T EnumArray(bool (*conv)(std::string_view, T&), No n, const char* tag) {
    // Starts from the zero value, so the result is defined even when the converter leaves it
    // alone.
    T v{};
    conv(Str(n, tag), v);
    return v;
}

// PIS and COFINS share one layout under two names: these say which tags and members are whose.
struct TLeiautePIS {
    using TGrupo = TPIS;
    using TST = TPISST;
    static constexpr const char* kGrupo = "PIS";
    // The alternatives found inside kGrupo. LerContribuicao tries them in this order.
    static constexpr const char* kFormas[] = {"PISAliq", "PISQtde", "PISNT", "PISOutr"};
    static constexpr const char* kST = "PISST";
    static constexpr const char* kAliq = "pPIS";
    static constexpr const char* kValor = "vPIS";
    static constexpr const char* kIndSoma = "indSomaPISST";
    static constexpr auto CST = StrToCSTPIS;
    static constexpr auto IndSoma = StrToindSomaPISST;
    // Pointers to members, applied as p.*L::Aliq. They let one template write pPIS or pCOFINS
    // without knowing either name.
    static constexpr auto Aliq = &TPIS::pPIS;
    static constexpr auto Valor = &TPIS::vPIS;
    static constexpr auto AliqST = &TPISST::pPIS;
    static constexpr auto ValorST = &TPISST::vPIS;
    static constexpr auto IndSomaST = &TPISST::indSomaPISST;
};

// Must offer the same member names as TLeiautePIS, since LerContribuicao is instantiated with
// both; a member added to one is needed in the other as soon as the template uses it.
struct TLeiauteCOFINS {
    using TGrupo = TCOFINS;
    using TST = TCOFINSST;
    static constexpr const char* kGrupo = "COFINS";
    static constexpr const char* kFormas[] = {"COFINSAliq", "COFINSQtde", "COFINSNT", "COFINSOutr"};
    static constexpr const char* kST = "COFINSST";
    static constexpr const char* kAliq = "pCOFINS";
    static constexpr const char* kValor = "vCOFINS";
    static constexpr const char* kIndSoma = "indSomaCOFINSST";
    static constexpr auto CST = StrToCSTCOFINS;
    static constexpr auto IndSoma = StrToindSomaCOFINSST;
    static constexpr auto Aliq = &TCOFINS::pCOFINS;
    static constexpr auto Valor = &TCOFINS::vCOFINS;
    static constexpr auto AliqST = &TCOFINSST::pCOFINS;
    static constexpr auto ValorST = &TCOFINSST::vCOFINS;
    static constexpr auto IndSomaST = &TCOFINSST::indSomaCOFINSST;
};

// Reads a contribution and its substitution group, both looked up directly under the item's taxes.
// A group that is absent leaves its part of the model as it was.
template <class L>
void LerContribuicao(No n, typename L::TGrupo& p, typename L::TST& st) {
    if (No g = Filho(n, L::kGrupo)) {
        // There is no break: if more than one form were present, the later one in kFormas would
        // overwrite all the fields.
        for (const char* nome : L::kFormas) {
            No s = Filho(g, nome);
            if (!s) continue;
            p.CST = Enum(L::CST, s, "CST");
            // Decided by which elements exist, not by their values: a qBCProd of zero still means
            // calculation by quantity, and it wins over vBC. With neither, as in a form without a
            // base, the result is tctNenhum.
            p.tpCalculo = Filho(s, "qBCProd") ? tctQuantidade : Filho(s, "vBC") ? tctAliquota : tctNenhum;
            p.vBC = Cur(s, "vBC");
            p.*L::Aliq = Cur(s, L::kAliq);
            p.qBCProd = Cur(s, "qBCProd");
            p.vAliqProd = Cur(s, "vAliqProd");
            p.*L::Valor = Cur(s, L::kValor);
        }
    }
    if (No g = Filho(n, L::kST)) {
        // Only two outcomes here: without qBCProd the group counts as calculated by rate.
        st.tpCalculo = Filho(g, "qBCProd") ? tctQuantidade : tctAliquota;
        st.vBC = Cur(g, "vBC");
        st.*L::AliqST = Cur(g, L::kAliq);
        st.qBCProd = Cur(g, "qBCProd");
        st.vAliqProd = Cur(g, "vAliqProd");
        st.*L::ValorST = Cur(g, L::kValor);
        st.*L::IndSomaST = Enum(L::IndSoma, g, L::kIndSoma);
    }
}

// Holds a reference to the model being filled and no state of its own, so its methods communicate
// through the model: Versao and the direction in Ide are read back from it.
class Leitor {
public:
    explicit Leitor(TNFe& ANFe) : NFe(ANFe) {}

    void LerProtNFe(No prot);
    void LerInfNFe(No inf);
    void LerInfNFeSupl(No supl);

private:
    void LerIde(No n);
    void LerEmit(No n);
    void LerAvulsa(No n);
    void LerDest(No n);
    void LerLocal(No n, TLocal& l);
    void LerDet(No n, TDetCollectionItem& item, int posicao);
    void LerProd(No n, TProd& p);
    void LerImposto(No n, TImposto& imp);
    void LerICMS(No n, TICMS& icms);
    void LerIBSCBS(No n, TIBSCBS& t);
    void LerTotal(No n);
    void LerTransp(No n);
    void LerCobr(No n);
    void LerPag(No inf);
    void LerInfAdic(No n);
    void LerCana(No n);
    void LerAgropecuario(No n);

    TNFe& NFe;
    // Valid once LerXml has stored the versao attribute. Calling LerInfNFe before that would make
    // the version branches see whatever the model held.
    double Versao() const { return NFe.infNFe.Versao; }
};

// Fills procNFe from the protocol. It does not depend on the layout version, which is not known
// yet when LerXml calls it.
void Leitor::LerProtNFe(No prot) {
    No inf = FilhoNs(prot, "infProt");
    if (!inf) return;
    TProcNFe& p = NFe.procNFe;
    p.tpAmb = Enum(StrToTpAmb, inf, "tpAmb");
    p.verAplic = Str(inf, "verAplic");
    p.chNFe = Str(inf, "chNFe");
    p.dhRecbto = DatHor(inf, "dhRecbto");
    p.nProt = Str(inf, "nProt");
    p.digVal = Str(inf, "digVal");
    p.cStat = Int(inf, "cStat");
    p.xMotivo = Str(inf, "xMotivo");
    p.cMsg = Int(inf, "cMsg");
    p.xMsg = Str(inf, "xMsg");
}

// Hands each group to its own reader, roughly in layout order, which is the order Valor searches
// fastest. An absent group usually leaves its part of the model untouched. ide has to come before
// det, because LerImposto uses the document's direction to preset the IPI code.
void Leitor::LerInfNFe(No inf) {
    if (No n = Filho(inf, "ide")) LerIde(n);
    if (No n = Filho(inf, "emit")) LerEmit(n);
    if (No n = Filho(inf, "avulsa")) LerAvulsa(n);
    // A document without a recipient is set to non-contributor explicitly, instead of keeping
    // whatever the model held.
    if (No n = Filho(inf, "dest"))
        LerDest(n);
    else
        NFe.Dest.indIEDest = inNaoContribuinte;
    if (No n = Filho(inf, "retirada")) LerLocal(n, NFe.Retirada);
    if (No n = Filho(inf, "entrega")) LerLocal(n, NFe.Entrega);
    for (No n : Filhos(inf, "autXML")) NFe.autXML.New().CNPJCPF = CNPJCPF(n);
    int posicao = 0;
    // The counter is raised before the call, so the first item is number 1.
    for (No n : Filhos(inf, "det")) LerDet(n, NFe.Det.New(), ++posicao);
    if (No n = Filho(inf, "total")) LerTotal(n);
    if (No n = Filho(inf, "transp")) LerTransp(n);
    if (No n = FilhoNs(inf, "cobr")) LerCobr(n);
    // Gets infNFe itself and not a pag group, because where the payments sit depends on the
    // version.
    LerPag(inf);
    if (No n = Filho(inf, "infIntermed")) {
        NFe.infIntermed.CNPJ = Str(n, "CNPJ");
        NFe.infIntermed.idCadIntTran = Str(n, "idCadIntTran");
    }
    if (No n = Filho(inf, "infAdic")) LerInfAdic(n);
    if (No n = Filho(inf, "exporta")) {
        TExporta& e = NFe.exporta;
        e.UFSaidaPais = Str(n, "UFSaidaPais");
        e.xLocExporta = Str(n, "xLocExporta");
        e.xLocDespacho = Str(n, "xLocDespacho");
        // The tag and the member differ in letter case. Tags are matched exactly, so the literal
        // must keep the document's spelling.
        e.UFembarq = Str(n, "UFEmbarq");
        e.xLocEmbarq = Str(n, "xLocEmbarq");
    }
    if (No n = Filho(inf, "compra")) {
        NFe.compra.xNEmp = Str(n, "xNEmp");
        NFe.compra.xPed = Str(n, "xPed");
        NFe.compra.xCont = Str(n, "xCont");
    }
    if (No n = Filho(inf, "cana")) LerCana(n);
    if (No n = Filho(inf, "infRespTec")) {
        TinfRespTec& r = NFe.infRespTec;
        r.CNPJ = Str(n, "CNPJ");
        r.xContato = Str(n, "xContato");
        r.email = Str(n, "email");
        r.fone = Str(n, "fone");
        r.idCSRT = Int(n, "idCSRT");
        r.hashCSRT = Str(n, "hashCSRT");
    }
    if (No n = Filho(inf, "infSolicNFF")) NFe.infSolicNFF.xSolic = Str(n, "xSolic");
    if (No n = Filho(inf, "agropecuario")) LerAgropecuario(n);
    if (No n = Filho(inf, "infPAA")) {
        NFe.infPAA.CNPJPAA = Str(n, "CNPJPAA");
        // May be null, and so may chave below. Valor answers null for a null parent, so the reads
        // that follow give empty text without further checks.
        No sig = Filho(n, "PAASignature");
        NFe.infPAA.SignatureValue = Str(sig, "SignatureValue");
        No chave = Filho(sig, "RSAKeyValue");
        NFe.infPAA.Modulus = Str(chave, "Modulus");
        NFe.infPAA.Exponent = Str(chave, "Exponent");
    }
}

void Leitor::LerInfNFeSupl(No supl) {
    // A real CDATA section has already been resolved by the parser. What is removed here is the
    // same markup arriving as ordinary text: "<![CDATA[abc]]>" becomes "abc". The lengths 9 and 3
    // are those of the two markers; each is looked for on its own, and just its first occurrence
    // goes.
    std::string qr = Str(supl, "qrCode");
    if (auto p = qr.find("<![CDATA["); p != std::string::npos) qr.erase(p, 9);
    if (auto p = qr.find("]]>"); p != std::string::npos) qr.erase(p, 3);
    NFe.infNFeSupl.qrCode = qr;
    NFe.infNFeSupl.urlChave = Str(supl, "urlChave");
}

void Leitor::LerIde(No n) {
    TIde& ide = NFe.Ide;
    ide.cUF = Int(n, "cUF");
    // Int also gives 0 for a missing code, so that case becomes -2 as well. GerarChaveAcesso
    // writes 00000000 for -2 or lower.
    ide.cNF = Int(n, "cNF");
    // A code read as 0 is kept as 0 when the key is made again (a 0 would draw a new code).
    if (ide.cNF == 0) ide.cNF = -2;
    ide.natOp = Str(n, "natOp");
    ide.indPag = Enum(StrToIndpag, n, "indPag");
    ide.modelo = Int(n, "mod");
    ide.serie = Int(n, "serie");
    ide.nNF = Int(n, "nNF");
    // Below version 3 the issue and exit dates are plain dates, with the exit time in a field of
    // its own; from 3 on each is one date-time under another tag. An unreadable version is stored
    // as 0 and takes the first branch.
    if (Versao() < 3) {
        ide.dEmi = Dat(n, "dEmi");
        ide.dSaiEnt = Dat(n, "dSaiEnt");
        ide.hSaiEnt = Hor(n, "hSaiEnt");
    } else {
        ide.dEmi = DatHor(n, "dhEmi");
        ide.dSaiEnt = DatHor(n, "dhSaiEnt");
        ide.idDest = Enum(StrToDestinoOperacao, n, "idDest");
        ide.indFinal = Enum(StrToConsumidorFinal, n, "indFinal");
        ide.indPres = Enum(StrToPresencaComprador, n, "indPres");
    }
    ide.dPrevEntrega = Dat(n, "dPrevEntrega");
    ide.tpNF = Enum(StrTotpNF, n, "tpNF");
    ide.cMunFG = Int(n, "cMunFG");
    ide.cMunFGIBS = Int(n, "cMunFGIBS");
    // Each NFref adds one entry, even if it holds none of the known kinds; tpRef then stays at its
    // default. The chain takes the first kind found, so an entry has a single type.
    for (No r : Filhos(n, "NFref")) {
        TNFrefCollectionItem& ref = ide.NFref.New();
        if (No x = Filho(r, "refNFe")) {
            ref.tpRef = trNFe;
            ref.refNFe = TextoDoGrupo(x);
        } else if (No x = Filho(r, "refNFeSig")) {
            ref.tpRef = trNFeSig;
            ref.refNFeSig = TextoDoGrupo(x);
        } else if (No x = Filho(r, "refNF")) {
            ref.tpRef = trNF;
            ref.RefNF.cUF = Int(x, "cUF");
            ref.RefNF.AAMM = Str(x, "AAMM");
            ref.RefNF.CNPJ = Str(x, "CNPJ");
            ref.RefNF.modelo = Int(x, "mod");
            ref.RefNF.serie = Int(x, "serie");
            ref.RefNF.nNF = Int(x, "nNF");
        } else if (No x = Filho(r, "refNFP")) {
            ref.tpRef = trNFP;
            ref.RefNFP.cUF = Int(x, "cUF");
            ref.RefNFP.AAMM = Str(x, "AAMM");
            // A producer's reference may carry either a CNPJ or a CPF, hence the paired reader
            // here, where refNF above reads a plain CNPJ.
            ref.RefNFP.CNPJCPF = CNPJCPF(x);
            ref.RefNFP.IE = Str(x, "IE");
            ref.RefNFP.modelo = Str(x, "mod");
            ref.RefNFP.serie = Int(x, "serie");
            ref.RefNFP.nNF = Int(x, "nNF");
        } else if (No x = Filho(r, "refCTe")) {
            ref.tpRef = trCTe;
            ref.refCTe = TextoDoGrupo(x);
        } else if (No x = Filho(r, "refECF")) {
            ref.tpRef = trECF;
            ref.RefECF.modelo = Enum(StrToECFModRef, x, "mod");
            ref.RefECF.nECF = Str(x, "nECF");
            ref.RefECF.nCOO = Str(x, "nCOO");
        }
    }
    ide.tpImp = Enum(StrToTpImp, n, "tpImp");
    ide.tpEmis = Enum(StrToTpEmis, n, "tpEmis");
    ide.cDV = Int(n, "cDV");
    ide.tpAmb = Enum(StrToTpAmb, n, "tpAmb");
    ide.finNFe = Enum(StrToFinNFe, n, "finNFe");
    ide.procEmi = Enum(StrToprocEmi, n, "procEmi");
    ide.verProc = Str(n, "verProc");
    ide.dhCont = DatHor(n, "dhCont");
    ide.xJust = Str(n, "xJust");
    ide.cIndOp = Str(n, "cIndOp");
    // Enum turns a missing field into the first member of its list. Skipping these reads in older
    // versions keeps the model's own defaults instead.
    if (Versao() >= 4) {
        ide.indIntermed = Enum(StrToIndIntermed, n, "indIntermed");
        ide.tpNFDebito = Enum(StrTotpNFDebito, n, "tpNFDebito");
        ide.tpNFCredito = Enum(StrTotpNFCredito, n, "tpNFCredito");
    }
    if (No g = Filho(n, "gCompraGov")) {
        ide.gCompraGov.tpEnteGov = EnumArray(TryStrTotpEnteGov, g, "tpEnteGov");
        ide.gCompraGov.pRedutor = Dbl(g, "pRedutor");
        ide.gCompraGov.tpOperGov = EnumArray(TryStrTotpOperGov, g, "tpOperGov");
        // Each repeated element is itself the reference, so its own text is read, not that of a
        // child.
        for (No r : Filhos(g, "refDFeAnt")) ide.gCompraGov.refDFeAnt.New().refDFeAnt = TextoDoGrupo(r);
    }
    if (No g = Filho(n, "gPagAntecipado"))
        for (No r : Filhos(g, "refNFe")) ide.gPagAntecipado.New().refNFe = TextoDoGrupo(r);
}

void Leitor::LerEmit(No n) {
    TEmit& e = NFe.Emit;
    e.CNPJCPF = CNPJCPF(n);
    e.xNome = Str(n, "xNome");
    e.xFant = Str(n, "xFant");
    if (No d = Filho(n, "enderEmit")) {
        TenderEmit& a = e.enderEmit;
        a.xLgr = Str(d, "xLgr");
        a.nro = Str(d, "nro");
        a.xCpl = Str(d, "xCpl");
        a.xBairro = Str(d, "xBairro");
        a.cMun = Int(d, "cMun");
        a.xMun = Str(d, "xMun");
        a.UF = Str(d, "UF");
        // Digits alone are kept and leading zeros are lost: "01310-100" is stored as 1310100.
        // Whoever writes it back has to restore the width.
        a.CEP = Int(d, "CEP");
        a.cPais = Int(d, "cPais");
        a.xPais = Str(d, "xPais");
        a.fone = Str(d, "fone");
    }
    e.IE = Str(n, "IE");
    e.IEST = Str(n, "IEST");
    e.IM = Str(n, "IM");
    e.CNAE = Str(n, "CNAE");
    e.CRT = Enum(StrToCRT, n, "CRT");
    e.ISUFEmit = Str(n, "ISUFEmit");
}

void Leitor::LerAvulsa(No n) {
    TAvulsa& a = NFe.Avulsa;
    a.CNPJ = Str(n, "CNPJ");
    a.xOrgao = Str(n, "xOrgao");
    a.matr = Str(n, "matr");
    a.xAgente = Str(n, "xAgente");
    a.fone = Str(n, "fone");
    a.UF = Str(n, "UF");
    a.nDAR = Str(n, "nDAR");
    // Plain dates in every version, unlike the dates of ide, which become date-times from version
    // 3.
    a.dEmi = Dat(n, "dEmi");
    a.vDAR = Cur(n, "vDAR");
    a.repEmi = Str(n, "repEmi");
    a.dPag = Dat(n, "dPag");
}

void Leitor::LerDest(No n) {
    TDest& d = NFe.Dest;
    d.CNPJCPF = CNPJCPF(n);
    d.xNome = Str(n, "xNome");
    if (No e = Filho(n, "enderDest")) {
        TEnderDest& a = d.EnderDest;
        a.xLgr = Str(e, "xLgr");
        a.nro = Str(e, "nro");
        a.xCpl = Str(e, "xCpl");
        a.xBairro = Str(e, "xBairro");
        a.cMun = Int(e, "cMun");
        a.xMun = Str(e, "xMun");
        a.UF = Str(e, "UF");
        a.CEP = Int(e, "CEP");
        a.cPais = Int(e, "cPais");
        a.xPais = Str(e, "xPais");
        a.fone = Str(e, "fone");
    }
    if (Versao() >= 3) {
        // The element's presence is what marks a foreign recipient, even when it is empty. Reading
        // it with Str alone would lose that difference.
        if (No x = Filho(n, "idEstrangeiro")) {
            d.indEstrangeiro = true;
            d.idEstrangeiro = TextoDoGrupo(x);
        }
        d.indIEDest = Enum(StrToindIEDest, n, "indIEDest");
        d.IM = Str(n, "IM");
    }
    d.IE = Str(n, "IE");
    d.ISUF = Str(n, "ISUF");
    d.email = Str(n, "email");
}

// Used for both the pickup and the delivery place; the caller picks the member to fill, so a field
// added here is read for both.
void Leitor::LerLocal(No n, TLocal& l) {
    l.CNPJCPF = CNPJCPF(n);
    l.xNome = Str(n, "xNome");
    l.xLgr = Str(n, "xLgr");
    l.nro = Str(n, "nro");
    l.xCpl = Str(n, "xCpl");
    l.xBairro = Str(n, "xBairro");
    l.cMun = Int(n, "cMun");
    l.xMun = Str(n, "xMun");
    l.UF = Str(n, "UF");
    l.CEP = Int(n, "CEP");
    l.cPais = Int(n, "cPais");
    l.xPais = Str(n, "xPais");
    l.fone = Str(n, "fone");
    l.email = Str(n, "email");
    l.IE = Str(n, "IE");
}

void Leitor::LerDet(No n, TDetCollectionItem& item, int posicao) {
    // Items are numbered by their position; the nItem attribute is not trusted.
    item.nItem = posicao;
    if (No p = Filho(n, "prod")) LerProd(p, item.Prod);
    if (No i = Filho(n, "imposto")) LerImposto(i, item.Imposto);
    if (No d = Filho(n, "impostoDevol")) {
        item.pDevol = Cur(d, "pDevol");
        // Filho may return null when there is no IPI group; Cur accepts that and gives zero.
        item.vIPIDevol = Cur(Filho(d, "IPI"), "vIPIDevol");
    }
    item.infAdProd = Str(n, "infAdProd");
    if (No o = Filho(n, "obsItem")) {
        if (No c = Filho(o, "obsCont")) {
            // xCampo is an attribute while xTexto is a child element, so the two need different
            // readers.
            item.obsCont.xCampo = Atributo(c, "xCampo");
            item.obsCont.xTexto = Str(c, "xTexto");
        }
        if (No f = Filho(o, "obsFisco")) {
            item.obsFisco.xCampo = Atributo(f, "xCampo");
            item.obsFisco.xTexto = Str(f, "xTexto");
        }
    }
    item.vItem = Cur(n, "vItem");
    if (No r = Filho(n, "DFeReferenciado")) {
        item.DFeReferenciado.chaveAcesso = Str(r, "chaveAcesso");
        item.DFeReferenciado.nItem = Int(r, "nItem");
    }
}

void Leitor::LerProd(No n, TProd& p) {
    p.cProd = Str(n, "cProd");
    p.cEAN = Str(n, "cEAN");
    p.cBarra = Str(n, "cBarra");
    p.xProd = Str(n, "xProd");
    p.NCM = Str(n, "NCM");
    for (No x : Filhos(n, "NVE")) p.NVE.New().NVE = TextoDoGrupo(x);
    p.CEST = Str(n, "CEST");
    // Below version 4 these members keep the model's defaults and gCred is not looked at.
    if (Versao() >= 4) {
        p.indEscala = Enum(StrToindEscala, n, "indEscala");
        p.CNPJFab = Str(n, "CNPJFab");
        p.cBenef = Str(n, "cBenef");
        for (No g : Filhos(n, "gCred")) {
            TCredPresumidoCollectionItem& c = p.CredPresumido.New();
            c.cCredPresumido = Str(g, "cCredPresumido");
            c.pCredPresumido = Cur(g, "pCredPresumido");
            c.vCredPresumido = Cur(g, "vCredPresumido");
        }
    }
    p.tpCredPresIBSZFM = Enum(StrToTpCredPresIBSZFM, n, "tpCredPresIBSZFM");
    p.EXTIPI = Str(n, "EXTIPI");
    p.CFOP = Str(n, "CFOP");
    p.uCom = Str(n, "uCom");
    p.qCom = Cur(n, "qCom");
    // Kept as a double, since Cur would round the price at the fourth place. The quantity and the
    // line total next to it go through Cur.
    p.vUnCom = Dbl(n, "vUnCom");
    p.vProd = Cur(n, "vProd");
    p.cEANTrib = Str(n, "cEANTrib");
    p.cBarraTrib = Str(n, "cBarraTrib");
    p.uTrib = Str(n, "uTrib");
    p.qTrib = Cur(n, "qTrib");
    p.vUnTrib = Dbl(n, "vUnTrib");
    p.vFrete = Cur(n, "vFrete");
    p.vSeg = Cur(n, "vSeg");
    p.vDesc = Cur(n, "vDesc");
    p.vOutro = Cur(n, "vOutro");
    p.indTot = Enum(StrToindTot, n, "indTot");
    // True for exactly "1"; a missing field or any other text is false.
    p.indBemMovelUsado = Str(n, "indBemMovelUsado") == "1";
    for (No d : Filhos(n, "DI")) {
        TDICollectionItem& di = p.DI.New();
        di.nDI = Str(d, "nDI");
        di.dDI = Dat(d, "dDI");
        di.xLocDesemb = Str(d, "xLocDesemb");
        di.UFDesemb = Str(d, "UFDesemb");
        di.dDesemb = Dat(d, "dDesemb");
        di.tpViaTransp = Enum(StrToTipoViaTransp, d, "tpViaTransp");
        di.vAFRMM = Cur(d, "vAFRMM");
        di.tpIntermedio = Enum(StrToTipoIntermedio, d, "tpIntermedio");
        di.CNPJCPF = CNPJCPF(d);
        di.UFTerceiro = Str(d, "UFTerceiro");
        di.cExportador = Str(d, "cExportador");
        // The inner loop reads fields of other parents and so moves Valor's search place. The
        // outer loop keeps its own node, and the next lookup simply starts from the beginning of
        // its group.
        for (No a : Filhos(d, "adi")) {
            TAdiCollectionItem& adi = di.adi.New();
            adi.nAdicao = Int(a, "nAdicao");
            adi.nSeqAdic = Int(a, "nSeqAdic");
            adi.cFabricante = Str(a, "cFabricante");
            adi.vDescDI = Cur(a, "vDescDI");
            adi.nDraw = Str(a, "nDraw");
        }
    }
    for (No d : Filhos(n, "detExport")) {
        TdetExportCollectionItem& e = p.detExport.New();
        e.nDraw = Str(d, "nDraw");
        // The export entry is added even without this group; its three fields then keep their
        // defaults.
        if (No x = Filho(d, "exportInd")) {
            e.nRE = Str(x, "nRE");
            e.chNFe = Str(x, "chNFe");
            e.qExport = Cur(x, "qExport");
        }
    }
    p.xPed = Str(n, "xPed");
    p.nItemPed = Str(n, "nItemPed");
    p.nFCI = Str(n, "nFCI");
    for (No r : Filhos(n, "rastro")) {
        TRastroCollectionItem& x = p.Rastro.New();
        x.nLote = Str(r, "nLote");
        x.qLote = Cur(r, "qLote");
        x.dFab = Dat(r, "dFab");
        x.dVal = Dat(r, "dVal");
        x.cAgreg = Str(r, "cAgreg");
    }
    if (No x = Filho(n, "infProdNFF")) {
        p.infProdNFF.cProdFisco = Str(x, "cProdFisco");
        p.infProdNFF.cOperNFF = Str(x, "cOperNFF");
    }
    if (No x = Filho(n, "infProdEmb")) {
        p.infProdEmb.xEmb = Str(x, "xEmb");
        p.infProdEmb.qVolEmb = Cur(x, "qVolEmb");
        p.infProdEmb.uEmb = Str(x, "uEmb");
    }
    if (No v = Filho(n, "veicProd")) {
        TveicProd& x = p.veicProd;
        x.tpOp = Enum(StrTotpOP, v, "tpOp");
        x.chassi = Str(v, "chassi");
        x.cCor = Str(v, "cCor");
        x.xCor = Str(v, "xCor");
        x.pot = Str(v, "pot");
        x.cilin = Str(v, "cilin");
        // The vehicle's weights are kept as text, exactly as written apart from trimming, while
        // the volumes in LerTransp read the same tags as amounts. No width check applies here.
        x.pesoL = Str(v, "pesoL");
        x.pesoB = Str(v, "pesoB");
        x.nSerie = Str(v, "nSerie");
        x.tpComb = Str(v, "tpComb");
        x.nMotor = Str(v, "nMotor");
        x.CMT = Str(v, "CMT");
        x.dist = Str(v, "dist");
        x.anoMod = Int(v, "anoMod");
        x.anoFab = Int(v, "anoFab");
        x.tpPint = Str(v, "tpPint");
        x.tpVeic = Int(v, "tpVeic");
        x.espVeic = Int(v, "espVeic");
        x.VIN = Str(v, "VIN");
        x.condVeic = Enum(StrTocondVeic, v, "condVeic");
        x.cMod = Str(v, "cMod");
        x.cCorDENATRAN = Str(v, "cCorDENATRAN");
        x.lota = Int(v, "lota");
        x.tpRest = Int(v, "tpRest");
    }
    for (No m : Filhos(n, "med")) {
        TMedCollectionItem& x = p.med.New();
        x.cProdANVISA = Str(m, "cProdANVISA");
        x.xMotivoIsencao = Str(m, "xMotivoIsencao");
        x.nLote = Str(m, "nLote");
        x.qLote = Cur(m, "qLote");
        x.dFab = Dat(m, "dFab");
        x.dVal = Dat(m, "dVal");
        x.vPMC = Cur(m, "vPMC");
    }
    for (No a : Filhos(n, "arma")) {
        TArmaCollectionItem& x = p.arma.New();
        x.tpArma = Enum(StrTotpArma, a, "tpArma");
        x.nSerie = Str(a, "nSerie");
        x.nCano = Str(a, "nCano");
        x.descr = Str(a, "descr");
    }
    if (No c = Filho(n, "comb")) {
        TComb& x = p.comb;
        x.cProdANP = Int(c, "cProdANP");
        x.pMixGN = Cur(c, "pMixGN");
        x.descANP = Str(c, "descANP");
        x.pGLP = Cur(c, "pGLP");
        x.pGNn = Cur(c, "pGNn");
        x.pGNi = Cur(c, "pGNi");
        x.vPart = Cur(c, "vPart");
        x.CODIF = Str(c, "CODIF");
        x.qTemp = Cur(c, "qTemp");
        x.UFCons = Str(c, "UFCons");
        if (No g = Filho(c, "CIDE")) {
            x.CIDE.qBCProd = Cur(g, "qBCProd");
            x.CIDE.vAliqProd = Cur(g, "vAliqProd");
            x.CIDE.vCIDE = Cur(g, "vCIDE");
        }
        if (No g = Filho(c, "ICMSComb")) {
            x.ICMS.vBCICMS = Cur(g, "vBCICMS");
            x.ICMS.vICMS = Cur(g, "vICMS");
            x.ICMS.vBCICMSST = Cur(g, "vBCICMSST");
            x.ICMS.vICMSST = Cur(g, "vICMSST");
        }
        if (No g = Filho(c, "ICMSInter")) {
            x.ICMSInter.vBCICMSSTDest = Cur(g, "vBCICMSSTDest");
            x.ICMSInter.vICMSSTDest = Cur(g, "vICMSSTDest");
        }
        if (No g = Filho(c, "ICMSCons")) {
            x.ICMSCons.vBCICMSSTCons = Cur(g, "vBCICMSSTCons");
            x.ICMSCons.vICMSSTCons = Cur(g, "vICMSSTCons");
            // This tag has a small "c", unlike the UFCons read from the fuel group above. Lookups
            // compare names exactly, so the two spellings are not interchangeable.
            x.ICMSCons.UFCons = Str(g, "UFcons");
        }
        if (No g = Filho(c, "encerrante")) {
            x.encerrante.nBico = Int(g, "nBico");
            x.encerrante.nBomba = Int(g, "nBomba");
            x.encerrante.nTanque = Int(g, "nTanque");
            x.encerrante.vEncIni = Cur(g, "vEncIni");
            x.encerrante.vEncFin = Cur(g, "vEncFin");
        }
        x.pBio = Cur(c, "pBio");
        // Several origins may be listed; each adds an entry in document order.
        for (No o : Filhos(c, "origComb")) {
            TorigCombCollectionItem& y = x.origComb.New();
            y.indImport = Enum(StrToindImport, o, "indImport");
            y.cUFOrig = Int(o, "cUFOrig");
            y.pOrig = Cur(o, "pOrig");
        }
    }
    p.nRECOPI = Str(n, "nRECOPI");
}

// Reads whichever tax group is present into one flat structure. The fields of all the groups are
// asked for, and those the group lacks come back as zero, empty text or the first member of a
// list. The child filter keeps these many misses cheap.
void Leitor::LerICMS(No n, TICMS& icms) {
    static const char* const kGrupos[] = {"ICMS00",    "ICMS02",    "ICMS10",    "ICMS15",    "ICMS20",    "ICMS30",
                                          "ICMS40",    "ICMS51",    "ICMS53",    "ICMS60",    "ICMS61",    "ICMS70",
                                          "ICMS90",    "ICMSSN101", "ICMSSN102", "ICMSSN201", "ICMSSN202", "ICMSSN500",
                                          "ICMSSN900", "ICMSPart",  "ICMSST"};
    for (const char* nome : kGrupos) {
        No g = Filho(n, nome);
        // The loop goes on after a match, so if two groups were present, the one later in kGrupos
        // would overwrite the earlier, absent fields included.
        if (!g) continue;
        icms.orig = Enum(StrToOrig, g, "orig");
        // A group carries either CST or CSOSN. The other one is still assigned, with the first
        // member of its list, so its value alone does not show which regime applies.
        icms.CST = Enum(StrToCSTICMS, g, "CST");
        icms.CSOSN = Enum(StrToCSOSNIcms, g, "CSOSN");
        icms.modBC = Enum(StrTomodBC, g, "modBC");
        icms.pRedBC = Cur(g, "pRedBC");
        icms.cBenefRBC = Str(g, "cBenefRBC");
        icms.vBC = Cur(g, "vBC");
        icms.pICMS = Cur(g, "pICMS");
        icms.vICMSOp = Cur(g, "vICMSOp");
        icms.pDif = Cur(g, "pDif");
        icms.vICMSDif = Cur(g, "vICMSDif");
        icms.vICMS = Cur(g, "vICMS");
        icms.vBCFCP = Cur(g, "vBCFCP");
        icms.pFCP = Cur(g, "pFCP");
        icms.vFCP = Cur(g, "vFCP");
        icms.pFCPDif = Cur(g, "pFCPDif");
        icms.vFCPDif = Cur(g, "vFCPDif");
        icms.vFCPEfet = Cur(g, "vFCPEfet");
        icms.modBCST = Enum(StrTomodBCST, g, "modBCST");
        icms.pMVAST = Cur(g, "pMVAST");
        icms.pRedBCST = Cur(g, "pRedBCST");
        icms.vBCST = Cur(g, "vBCST");
        icms.pICMSST = Cur(g, "pICMSST");
        icms.vICMSST = Cur(g, "vICMSST");
        icms.vBCFCPST = Cur(g, "vBCFCPST");
        icms.pFCPST = Cur(g, "pFCPST");
        icms.vFCPST = Cur(g, "vFCPST");
        icms.pBCOp = Cur(g, "pBCOp");
        icms.UFST = Str(g, "UFST");
        icms.vICMSDeson = Cur(g, "vICMSDeson");
        icms.motDesICMS = Enum(StrTomotDesICMS, g, "motDesICMS");
        icms.indDeduzDeson = Enum(StrToTIndicadorEx, g, "indDeduzDeson");
        icms.vICMSSTDeson = Cur(g, "vICMSSTDeson");
        icms.motDesICMSST = Enum(StrTomotDesICMS, g, "motDesICMSST");
        icms.qBCMono = Cur(g, "qBCMono");
        icms.adRemICMS = Cur(g, "adRemICMS");
        icms.vICMSMono = Cur(g, "vICMSMono");
        icms.vICMSMonoOp = Cur(g, "vICMSMonoOp");
        icms.vICMSMonoDif = Cur(g, "vICMSMonoDif");
        icms.qBCMonoReten = Cur(g, "qBCMonoReten");
        icms.adRemICMSReten = Cur(g, "adRemICMSReten");
        icms.vICMSMonoReten = Cur(g, "vICMSMonoReten");
        icms.pRedAdRem = Cur(g, "pRedAdRem");
        icms.motRedAdRem = Enum(StrTomotRedAdRem, g, "motRedAdRem");
        icms.qBCMonoDif = Cur(g, "qBCMonoDif");
        icms.adRemICMSDif = Cur(g, "adRemICMSDif");
        icms.qBCMonoRet = Cur(g, "qBCMonoRet");
        icms.adRemICMSRet = Cur(g, "adRemICMSRet");
        icms.vICMSMonoRet = Cur(g, "vICMSMonoRet");
        icms.vBCSTRet = Cur(g, "vBCSTRet");
        icms.pST = Cur(g, "pST");
        icms.vICMSSubstituto = Cur(g, "vICMSSubstituto");
        icms.vICMSSTRet = Cur(g, "vICMSSTRet");
        icms.vBCFCPSTRet = Cur(g, "vBCFCPSTRet");
        icms.pFCPSTRet = Cur(g, "pFCPSTRet");
        icms.vFCPSTRet = Cur(g, "vFCPSTRet");
        icms.vBCSTDest = Cur(g, "vBCSTDest");
        icms.vICMSSTDest = Cur(g, "vICMSSTDest");
        icms.pRedBCEfet = Cur(g, "pRedBCEfet");
        icms.vBCEfet = Cur(g, "vBCEfet");
        icms.pICMSEfet = Cur(g, "pICMSEfet");
        icms.vICMSEfet = Cur(g, "vICMSEfet");
        icms.pCredSN = Cur(g, "pCredSN");
        icms.vCredICMSSN = Cur(g, "vCredICMSSN");
    }
    // Partition and substitute-retention groups share their CST codes with the plain groups.
    if (Filho(n, "ICMSPart")) {
        // A group ICMSPart with code 10 was read as cst10 and becomes cstPart10 here, so later
        // code can tell it from a plain ICMS10. Codes other than 10, 20 and 90 stay as they are.
        // This must run after the loop, which sets CST.
        if (icms.CST == cst10)
            icms.CST = cstPart10;
        else if (icms.CST == cst20)
            icms.CST = cstPart20;
        else if (icms.CST == cst90)
            icms.CST = cstPart90;
    } else if (Filho(n, "ICMSST")) {
        // The same idea for ICMSST: codes 41 and 60 get their own members, since ICMS40 and ICMS60
        // can hold these codes too.
        if (icms.CST == cst41)
            icms.CST = cstRep41;
        else if (icms.CST == cst60)
            icms.CST = cstRep60;
    }
}

// Reads the taxes of one item. Each group is optional, and one that is absent leaves its structure
// as the model created it.
void Leitor::LerImposto(No n, TImposto& imp) {
    imp.vTotTrib = Cur(n, "vTotTrib");
    if (No g = Filho(n, "ICMS")) LerICMS(g, imp.ICMS);
    if (No g = Filho(n, "IPI")) {
        TIPI& ipi = imp.IPI;
        ipi.clEnq = Str(g, "clEnq");
        ipi.CNPJProd = Str(g, "CNPJProd");
        ipi.cSelo = Str(g, "cSelo");
        ipi.qSelo = Int64(g, "qSelo");
        ipi.cEnq = Str(g, "cEnq");
        // Preset by the document's direction, then taken from the group when it says.
        ipi.CST = NFe.Ide.tpNF == tnEntrada ? ipi03 : ipi53;
        if (No t = Filho(g, "IPITrib")) {
            ipi.CST = Enum(StrToCSTIPI, t, "CST");
            // The presence of qUnid means a tax per unit, whatever its value; otherwise the
            // calculation is by rate.
            ipi.tpCalculo = Filho(t, "qUnid") ? tctQuantidade : tctAliquota;
            ipi.vBC = Cur(t, "vBC");
            ipi.pIPI = Cur(t, "pIPI");
            ipi.qUnid = Cur(t, "qUnid");
            ipi.vUnid = Cur(t, "vUnid");
            ipi.vIPI = Cur(t, "vIPI");
        } else if (No nt = Filho(g, "IPINT")) {
            // This form carries just a code. If IPITrib is present as well, this branch is not
            // reached.
            ipi.CST = Enum(StrToCSTIPI, nt, "CST");
        }
    }
    if (No g = Filho(n, "II")) {
        imp.II.vBC = Cur(g, "vBC");
        imp.II.vDespAdu = Cur(g, "vDespAdu");
        imp.II.vII = Cur(g, "vII");
        imp.II.vIOF = Cur(g, "vIOF");
    }
    // Receives the whole tax group, not the PIS element, because PISST is a sibling of PIS and is
    // found from the same parent.
    LerContribuicao<TLeiautePIS>(n, imp.PIS, imp.PISST);
    LerContribuicao<TLeiauteCOFINS>(n, imp.COFINS, imp.COFINSST);
    if (No g = Filho(n, "ISSQN")) {
        TISSQN& s = imp.ISSQN;
        s.vBC = Cur(g, "vBC");
        s.vAliq = Cur(g, "vAliq");
        s.vISSQN = Cur(g, "vISSQN");
        s.cMunFG = Int(g, "cMunFG");
        s.cListServ = Str(g, "cListServ");
        s.cSitTrib = Enum(StrToISSQNcSitTrib, g, "cSitTrib");
        s.vDeducao = Cur(g, "vDeducao");
        s.vOutro = Cur(g, "vOutro");
        s.vDescIncond = Cur(g, "vDescIncond");
        s.vDescCond = Cur(g, "vDescCond");
        s.indISSRet = Enum(StrToindISSRet, g, "indISSRet");
        s.vISSRet = Cur(g, "vISSRet");
        s.indISS = Enum(StrToindISS, g, "indISS");
        s.cServico = Str(g, "cServico");
        s.cMun = Int(g, "cMun");
        s.cPais = Int(g, "cPais");
        s.nProcesso = Str(g, "nProcesso");
        s.indIncentivo = Enum(StrToindIncentivo, g, "indIncentivo");
    }
    if (No g = Filho(n, "ICMSUFDest")) {
        TICMSUFDest& d = imp.ICMSUFDest;
        d.vBCUFDest = Cur(g, "vBCUFDest");
        d.vBCFCPUFDest = Cur(g, "vBCFCPUFDest");
        d.pFCPUFDest = Cur(g, "pFCPUFDest");
        d.pICMSUFDest = Cur(g, "pICMSUFDest");
        d.pICMSInter = Cur(g, "pICMSInter");
        d.pICMSInterPart = Cur(g, "pICMSInterPart");
        d.vFCPUFDest = Cur(g, "vFCPUFDest");
        d.vICMSUFDest = Cur(g, "vICMSUFDest");
        d.vICMSUFRemet = Cur(g, "vICMSUFRemet");
    }
    if (No g = Filho(n, "IS")) {
        TgIS& is = imp.ISel;
        is.CSTIS = Enum(StrToCSTIS, g, "CSTIS");
        is.cClassTribIS = Str(g, "cClassTribIS");
        // The IS and IBSCBS figures are read as doubles, so they are not rounded to four places as
        // Cur would do. The limit on integer digits applies all the same.
        is.vBCIS = Dbl(g, "vBCIS");
        is.pIS = Dbl(g, "pIS");
        is.adRemIS = Dbl(g, "adRemIS");
        is.uTrib = Str(g, "uTrib");
        is.qTrib = Dbl(g, "qTrib");
        is.vIS = Dbl(g, "vIS");
    }
    if (No g = Filho(n, "IBSCBS")) LerIBSCBS(g, imp.IBSCBS);
}

// This helper and the three after it accept a null node and then store zeros. Callers can
// therefore pass Filho's result without checking that the optional group exists.
void LerDif(No n, TgDif& g) {
    g.pDif = Dbl(n, "pDif");
    g.vDif = Dbl(n, "vDif");
}
void LerDevTrib(No n, TgDevTrib& g) {
    g.pDevTrib = Dbl(n, "pDevTrib");
    g.vDevTrib = Dbl(n, "vDevTrib");
}
void LerRed(No n, TgRed& g) {
    g.pRedAliq = Dbl(n, "pRedAliq");
    g.pAliqEfet = Dbl(n, "pAliqEfet");
}
void LerCredPres(No n, TgIBSCBSCredPres& g) {
    g.pCredPres = Dbl(n, "pCredPres");
    // True when the conditional credit element exists, even with a value of zero. Both amounts are
    // read either way, and the missing one is zero.
    g.indCondSus = Filho(n, "vCredPresCondSus") != nullptr;
    g.vCredPres = Dbl(n, "vCredPres");
    g.vCredPresCondSus = Dbl(n, "vCredPresCondSus");
}

// Reads an item's IBS and CBS data. Two separate choices are recorded: tpGrupo says which main
// group was found and tpCredPres which presumed-credit group. When none is present, the
// corresponding selector keeps its default.
void Leitor::LerIBSCBS(No n, TIBSCBS& t) {
    t.CST = EnumArray(TryStrToCSTIBSCBS, n, "CST");
    t.cClassTrib = Str(n, "cClassTrib");
    t.indDoacao = Str(n, "indDoacao") == "1";
    // The four main groups are alternatives and the first one found in this order is read, so
    // later code should look at tpGrupo before using any of the structures.
    if (No g = Filho(n, "gIBSCBS")) {
        t.tpGrupo = gibIBSCBS;
        TgIBSCBS& x = t.gIBSCBS;
        x.vBC = Dbl(g, "vBC");
        if (No u = Filho(g, "gIBSUF")) {
            x.gIBSUF.pIBSUF = Dbl(u, "pIBSUF");
            // gDif, gDevTrib and gRed are optional at the state, municipal and CBS levels; each
            // level gets its own copy of the three.
            LerDif(Filho(u, "gDif"), x.gIBSUF.gDif);
            LerDevTrib(Filho(u, "gDevTrib"), x.gIBSUF.gDevTrib);
            LerRed(Filho(u, "gRed"), x.gIBSUF.gRed);
            x.gIBSUF.vIBSUF = Dbl(u, "vIBSUF");
        }
        if (No m = Filho(g, "gIBSMun")) {
            x.gIBSMun.pIBSMun = Dbl(m, "pIBSMun");
            LerDif(Filho(m, "gDif"), x.gIBSMun.gDif);
            LerDevTrib(Filho(m, "gDevTrib"), x.gIBSMun.gDevTrib);
            LerRed(Filho(m, "gRed"), x.gIBSMun.gRed);
            x.gIBSMun.vIBSMun = Dbl(m, "vIBSMun");
        }
        x.vIBS = Dbl(g, "vIBS");
        // Follows the same pattern as the state and municipal parts, with one extra group of its
        // own.
        if (No c = Filho(g, "gCBS")) {
            x.gCBS.pCBS = Dbl(c, "pCBS");
            LerDif(Filho(c, "gDif"), x.gCBS.gDif);
            LerDevTrib(Filho(c, "gDevTrib"), x.gCBS.gDevTrib);
            LerRed(Filho(c, "gRed"), x.gCBS.gRed);
            if (No z = Filho(c, "gALCZFMCBS")) {
                x.gCBS.gALCZFMCBS.tpALCZFMCBS = Int(z, "tpALCZFMCBS");
                x.gCBS.gALCZFMCBS.nProcSuframa = Str(z, "nProcSuframa");
                x.gCBS.gALCZFMCBS.pAliqEfetRegCBS = Dbl(z, "pAliqEfetRegCBS");
                x.gCBS.gALCZFMCBS.vTribRegCBS = Dbl(z, "vTribRegCBS");
            }
            x.gCBS.vCBS = Dbl(c, "vCBS");
        }
        if (No r = Filho(g, "gTribRegular")) {
            TgTribRegular& y = x.gTribRegular;
            y.CSTReg = EnumArray(TryStrToCSTIBSCBS, r, "CSTReg");
            y.cClassTribReg = Str(r, "cClassTribReg");
            y.pAliqEfetRegIBSUF = Dbl(r, "pAliqEfetRegIBSUF");
            y.vTribRegIBSUF = Dbl(r, "vTribRegIBSUF");
            y.pAliqEfetRegIBSMun = Dbl(r, "pAliqEfetRegIBSMun");
            y.vTribRegIBSMun = Dbl(r, "vTribRegIBSMun");
            y.pAliqEfetRegCBS = Dbl(r, "pAliqEfetRegCBS");
            y.vTribRegCBS = Dbl(r, "vTribRegCBS");
        }
        if (No r = Filho(g, "gTribCompraGov")) {
            TgTribCompraGov& y = x.gTribCompraGov;
            y.pAliqIBSUF = Dbl(r, "pAliqIBSUF");
            y.vTribIBSUF = Dbl(r, "vTribIBSUF");
            y.pAliqIBSMun = Dbl(r, "pAliqIBSMun");
            y.vTribIBSMun = Dbl(r, "vTribIBSMun");
            y.pAliqCBS = Dbl(r, "pAliqCBS");
            y.vTribCBS = Dbl(r, "vTribCBS");
        }
    } else if (No g = Filho(n, "gIBSCBSMono")) {
        t.tpGrupo = gibIBSCBSMono;
        TgIBSCBSMono& x = t.gIBSCBSMono;
        // The four single-phase parts are independent of one another, and more than one may be
        // present; the item totals are read from the enclosing group.
        if (No m = Filho(g, "gMonoPadrao")) {
            x.gMonoPadrao.qBCMono = Dbl(m, "qBCMono");
            x.gMonoPadrao.adRemIBS = Dbl(m, "adRemIBS");
            x.gMonoPadrao.adRemCBS = Dbl(m, "adRemCBS");
            x.gMonoPadrao.vIBSMono = Dbl(m, "vIBSMono");
            x.gMonoPadrao.vCBSMono = Dbl(m, "vCBSMono");
        }
        if (No m = Filho(g, "gMonoReten")) {
            x.gMonoReten.qBCMonoReten = Dbl(m, "qBCMonoReten");
            x.gMonoReten.adRemIBSReten = Dbl(m, "adRemIBSReten");
            x.gMonoReten.vIBSMonoReten = Dbl(m, "vIBSMonoReten");
            x.gMonoReten.adRemCBSReten = Dbl(m, "adRemCBSReten");
            x.gMonoReten.vCBSMonoReten = Dbl(m, "vCBSMonoReten");
        }
        if (No m = Filho(g, "gMonoRet")) {
            x.gMonoRet.qBCMonoRet = Dbl(m, "qBCMonoRet");
            x.gMonoRet.adRemIBSRet = Dbl(m, "adRemIBSRet");
            x.gMonoRet.vIBSMonoRet = Dbl(m, "vIBSMonoRet");
            x.gMonoRet.adRemCBSRet = Dbl(m, "adRemCBSRet");
            x.gMonoRet.vCBSMonoRet = Dbl(m, "vCBSMonoRet");
        }
        if (No m = Filho(g, "gMonoDif")) {
            x.gMonoDif.pDifIBS = Dbl(m, "pDifIBS");
            x.gMonoDif.vIBSMonoDif = Dbl(m, "vIBSMonoDif");
            x.gMonoDif.pDifCBS = Dbl(m, "pDifCBS");
            x.gMonoDif.vCBSMonoDif = Dbl(m, "vCBSMonoDif");
        }
        x.vTotIBSMonoItem = Dbl(g, "vTotIBSMonoItem");
        x.vTotCBSMonoItem = Dbl(g, "vTotCBSMonoItem");
    } else if (No g = Filho(n, "gTransfCred")) {
        t.tpGrupo = gibTransfCred;
        t.gTransfCred.vIBS = Dbl(g, "vIBS");
        t.gTransfCred.vCBS = Dbl(g, "vCBS");
    } else if (No g = Filho(n, "gAjusteCompet")) {
        t.tpGrupo = gibAjusteCompet;
        t.gAjusteCompet.competApur = Dat(g, "competApur");
        t.gAjusteCompet.vIBS = Dbl(g, "vIBS");
        t.gAjusteCompet.vCBS = Dbl(g, "vCBS");
    }
    // Outside the chain above: a credit reversal may accompany any main group, or come without
    // one.
    if (No g = Filho(n, "gEstornoCred")) {
        t.gEstornoCred.vIBSEstCred = Dbl(g, "vIBSEstCred");
        t.gEstornoCred.vCBSEstCred = Dbl(g, "vCBSEstCred");
    }
    if (No g = Filho(n, "gCredPresOper")) {
        t.tpCredPres = gcpCredPresOper;
        t.gCredPresOper.vBCCredPres = Dbl(g, "vBCCredPres");
        t.gCredPresOper.cCredPres = EnumArray(TryStrTocCredPres, g, "cCredPres");
        LerCredPres(Filho(g, "gIBSCredPres"), t.gCredPresOper.gIBSCredPres);
        LerCredPres(Filho(g, "gCBSCredPres"), t.gCredPresOper.gCBSCredPres);
    } else if (No g = Filho(n, "gCredPresIBSZFM")) {
        t.tpCredPres = gcpCredPresIBSZFM;
        t.gCredPresIBSZFM.competApur = Dat(g, "competApur");
        t.gCredPresIBSZFM.tpCredPresIBSZFM = Enum(StrToTpCredPresIBSZFM, g, "tpCredPresIBSZFM");
        t.gCredPresIBSZFM.vCredPresIBSZFM = Dbl(g, "vCredPresIBSZFM");
    }
}

// Copies the totals as they stand in the document; nothing is summed or compared with the items
// here.
void Leitor::LerTotal(No n) {
    TTotal& t = NFe.Total;
    if (No g = Filho(n, "ICMSTot")) {
        TICMSTot& x = t.ICMSTot;
        x.vBC = Cur(g, "vBC");
        x.vICMS = Cur(g, "vICMS");
        x.vProd = Cur(g, "vProd");
        x.vFrete = Cur(g, "vFrete");
        x.vSeg = Cur(g, "vSeg");
        x.vDesc = Cur(g, "vDesc");
        x.vII = Cur(g, "vII");
        x.vIPI = Cur(g, "vIPI");
        x.vPIS = Cur(g, "vPIS");
        x.vCOFINS = Cur(g, "vCOFINS");
        x.vOutro = Cur(g, "vOutro");
        x.vNF = Cur(g, "vNF");
        x.vBCST = Cur(g, "vBCST");
        x.vST = Cur(g, "vST");
        x.vTotTrib = Cur(g, "vTotTrib");
        // Fields looked for from version 3 on. For an older document they keep the model's
        // defaults and are not searched.
        if (Versao() >= 3) {
            x.vICMSDeson = Cur(g, "vICMSDeson");
            x.vFCPUFDest = Cur(g, "vFCPUFDest");
            x.vICMSUFDest = Cur(g, "vICMSUFDest");
            x.vICMSUFRemet = Cur(g, "vICMSUFRemet");
            x.vFCP = Cur(g, "vFCP");
            x.vFCPST = Cur(g, "vFCPST");
            x.vFCPSTRet = Cur(g, "vFCPSTRet");
            x.vIPIDevol = Cur(g, "vIPIDevol");
            x.qBCMono = Cur(g, "qBCMono");
            x.vICMSMono = Cur(g, "vICMSMono");
            x.qBCMonoReten = Cur(g, "qBCMonoReten");
            x.vICMSMonoReten = Cur(g, "vICMSMonoReten");
            x.qBCMonoRet = Cur(g, "qBCMonoRet");
            x.vICMSMonoRet = Cur(g, "vICMSMonoRet");
        }
    }
    if (No g = Filho(n, "ISSQNtot")) {
        TISSQNtot& x = t.ISSQNtot;
        x.vServ = Cur(g, "vServ");
        x.vBC = Cur(g, "vBC");
        x.vISS = Cur(g, "vISS");
        x.vPIS = Cur(g, "vPIS");
        x.vCOFINS = Cur(g, "vCOFINS");
        if (Versao() >= 3) {
            x.dCompet = Dat(g, "dCompet");
            x.vDeducao = Cur(g, "vDeducao");
            x.vOutro = Cur(g, "vOutro");
            x.vDescIncond = Cur(g, "vDescIncond");
            x.vDescCond = Cur(g, "vDescCond");
            x.vISSRet = Cur(g, "vISSRet");
            x.cRegTrib = Enum(StrToRegTribISSQN, g, "cRegTrib");
        }
    }
    if (No g = Filho(n, "retTrib")) {
        TretTrib& x = t.retTrib;
        x.vRetPIS = Cur(g, "vRetPIS");
        x.vRetCOFINS = Cur(g, "vRetCOFINS");
        x.vRetCSLL = Cur(g, "vRetCSLL");
        x.vBCIRRF = Cur(g, "vBCIRRF");
        x.vIRRF = Cur(g, "vIRRF");
        x.vBCRetPrev = Cur(g, "vBCRetPrev");
        x.vRetPrev = Cur(g, "vRetPrev");
    }
    if (No g = Filho(n, "ISTot")) t.ISTot.vIS = Dbl(g, "vIS");
    if (No g = Filho(n, "IBSCBSTot")) {
        TIBSCBSTot& x = t.IBSCBSTot;
        x.vBCIBSCBS = Dbl(g, "vBCIBSCBS");
        if (No i = Filho(g, "gIBS")) {
            // uf and mun may be null; Dbl then gives zero for their fields.
            No uf = Filho(i, "gIBSUF");
            x.gIBS.gIBSUF.vDif = Dbl(uf, "vDif");
            x.gIBS.gIBSUF.vDevTrib = Dbl(uf, "vDevTrib");
            x.gIBS.gIBSUF.vIBSUF = Dbl(uf, "vIBSUF");
            No mun = Filho(i, "gIBSMun");
            x.gIBS.gIBSMun.vDif = Dbl(mun, "vDif");
            x.gIBS.gIBSMun.vDevTrib = Dbl(mun, "vDevTrib");
            x.gIBS.gIBSMun.vIBSMun = Dbl(mun, "vIBSMun");
            x.gIBS.vIBS = Dbl(i, "vIBS");
            x.gIBS.vCredPres = Dbl(i, "vCredPres");
            x.gIBS.vCredPresCondSus = Dbl(i, "vCredPresCondSus");
        }
        if (No c = Filho(g, "gCBS")) {
            x.gCBS.vDif = Dbl(c, "vDif");
            x.gCBS.vDevTrib = Dbl(c, "vDevTrib");
            x.gCBS.vCBS = Dbl(c, "vCBS");
            x.gCBS.vCredPres = Dbl(c, "vCredPres");
            x.gCBS.vCredPresCondSus = Dbl(c, "vCredPresCondSus");
        }
        if (No m = Filho(g, "gMono")) {
            x.gMono.vIBSMono = Dbl(m, "vIBSMono");
            x.gMono.vCBSMono = Dbl(m, "vCBSMono");
            x.gMono.vIBSMonoReten = Dbl(m, "vIBSMonoReten");
            x.gMono.vCBSMonoReten = Dbl(m, "vCBSMonoReten");
            x.gMono.vIBSMonoRet = Dbl(m, "vIBSMonoRet");
            x.gMono.vCBSMonoRet = Dbl(m, "vCBSMonoRet");
        }
        if (No e = Filho(g, "gEstornoCred")) {
            x.gEstornoCred.vIBSEstCred = Dbl(e, "vIBSEstCred");
            x.gEstornoCred.vCBSEstCred = Dbl(e, "vCBSEstCred");
        }
    }
    // This total sits directly under the group and not inside one of the sub-totals, hence the
    // read from n.
    t.vNFTot = Cur(n, "vNFTot");
}

void Leitor::LerTransp(No n) {
    TTransp& t = NFe.Transp;
    t.modFrete = Enum(StrTomodFrete, n, "modFrete");
    if (No g = Filho(n, "transporta")) {
        t.Transporta.CNPJCPF = CNPJCPF(g);
        t.Transporta.xNome = Str(g, "xNome");
        t.Transporta.IE = Str(g, "IE");
        t.Transporta.xEnder = Str(g, "xEnder");
        t.Transporta.xMun = Str(g, "xMun");
        t.Transporta.UF = Str(g, "UF");
    }
    if (No g = Filho(n, "retTransp")) {
        t.retTransp.vServ = Cur(g, "vServ");
        t.retTransp.vBCRet = Cur(g, "vBCRet");
        t.retTransp.pICMSRet = Cur(g, "pICMSRet");
        t.retTransp.vICMSRet = Cur(g, "vICMSRet");
        t.retTransp.CFOP = Str(g, "CFOP");
        t.retTransp.cMunFG = Int(g, "cMunFG");
    }
    if (No g = Filho(n, "veicTransp")) {
        t.veicTransp.placa = Str(g, "placa");
        t.veicTransp.UF = Str(g, "UF");
        t.veicTransp.RNTC = Str(g, "RNTC");
    }
    for (No g : Filhos(n, "reboque")) {
        TReboqueCollectionItem& r = t.Reboque.New();
        r.placa = Str(g, "placa");
        r.UF = Str(g, "UF");
        r.RNTC = Str(g, "RNTC");
    }
    t.vagao = Str(n, "vagao");
    t.balsa = Str(n, "balsa");
    // The means of transport has no field of its own and is deduced from which element exists:
    // vagao first, then balsa, and otherwise a vehicle. An empty vagao element still counts, which
    // the text read above could not show.
    t.tpVeiculo = Filho(n, "vagao") ? tvtVagao : Filho(n, "balsa") ? tvtBalsa : tvtVeiculo;
    for (No g : Filhos(n, "vol")) {
        TVolCollectionItem& v = t.Vol.New();
        // A 64-bit count, since Int would turn anything above 2147483647 into 0.
        v.qVol = Int64(g, "qVol");
        v.esp = Str(g, "esp");
        v.marca = Str(g, "marca");
        v.nVol = Str(g, "nVol");
        v.pesoL = Cur(g, "pesoL");
        v.pesoB = Cur(g, "pesoB");
        // A volume may have several seals; each lacres element adds one entry holding its number.
        for (No l : Filhos(g, "lacres")) v.Lacres.New().nLacre = Str(l, "nLacre");
    }
}

void Leitor::LerCobr(No n) {
    // Takes the first fat in document order and leaves Valor's search place as it is.
    if (No f = FilhoNs(n, "fat")) {
        NFe.Cobr.Fat.nFat = Str(f, "nFat");
        NFe.Cobr.Fat.vOrig = Cur(f, "vOrig");
        NFe.Cobr.Fat.vDesc = Cur(f, "vDesc");
        NFe.Cobr.Fat.vLiq = Cur(f, "vLiq");
    }
    // Installments are matched by local name in any namespace, but the fields inside them go
    // through the strict lookup.
    for (No d : FilhosAnyNs(n, "dup")) {
        TDupCollectionItem& dup = NFe.Cobr.Dup.New();
        dup.nDup = Str(d, "nDup");
        dup.dVenc = Dat(d, "dVenc");
        dup.vDup = Cur(d, "vDup");
    }
}

// Reads one payment. The same fields serve both layouts; LerPag decides which element stands for a
// payment.
void LerPagamento(No n, TpagCollectionItem& p) {
    p.indPag = Enum(StrToIndpag, n, "indPag");
    p.tPag = Enum(StrToFormaPagamento, n, "tPag");
    p.xPag = Str(n, "xPag");
    p.vPag = Cur(n, "vPag");
    p.dPag = Dat(n, "dPag");
    p.CNPJPag = Str(n, "CNPJPag");
    p.UFPag = Str(n, "UFPag");
    if (No c = Filho(n, "card")) {
        p.tpIntegra = Enum(StrTotpIntegra, c, "tpIntegra");
        p.CNPJ = Str(c, "CNPJ");
        // A card without a brand keeps "no brand" rather than the first brand of the list.
        if (Filho(c, "tBand")) p.tBand = Enum(StrToBandeiraCartao, c, "tBand");
        p.cAut = Str(c, "cAut");
        p.CNPJReceb = Str(c, "CNPJReceb");
        p.idTermPag = Str(c, "idTermPag");
    }
}

// Finds the payments where the version puts them: nowhere below 3, in repeated pag elements
// directly under infNFe from 3 up to 4, and in detPag elements inside a single pag from 4 on.
void Leitor::LerPag(No inf) {
    if (Versao() < 3) return;
    // Drops payments already in the model so they do not mix with those read now. It comes after
    // the version test, so for an older document the list is left alone.
    NFe.pag.Clear();
    if (Versao() >= 4) {
        No pag = FilhoNs(inf, "pag");
        // A version 4 document without pag ends with an empty list and is not an error.
        if (!pag) return;
        NFe.pag.vTroco = Cur(pag, "vTroco");
        for (No d : FilhosAnyNs(pag, "detPag")) LerPagamento(d, NFe.pag.New());
    } else {
        for (No p : FilhosAnyNs(inf, "pag")) LerPagamento(p, NFe.pag.New());
    }
}

// Reads the free texts and the three repeated lists. In obsCont and obsFisco the label is an
// attribute and the text a child element.
void Leitor::LerInfAdic(No n) {
    TInfAdic& a = NFe.InfAdic;
    a.infAdFisco = Str(n, "infAdFisco");
    a.infCpl = Str(n, "infCpl");
    for (No o : Filhos(n, "obsCont")) {
        TobsContCollectionItem& x = a.obsCont.New();
        x.xCampo = Atributo(o, "xCampo");
        x.xTexto = Str(o, "xTexto");
    }
    for (No o : Filhos(n, "obsFisco")) {
        TobsFiscoCollectionItem& x = a.obsFisco.New();
        x.xCampo = Atributo(o, "xCampo");
        x.xTexto = Str(o, "xTexto");
    }
    for (No p : Filhos(n, "procRef")) {
        TprocRefCollectionItem& x = a.procRef.New();
        x.nProc = Str(p, "nProc");
        x.indProc = Enum(StrToindProc, p, "indProc");
        x.tpAto = Enum(StrTotpAto, p, "tpAto");
    }
}

void Leitor::LerCana(No n) {
    Tcana& c = NFe.cana;
    c.safra = Str(n, "safra");
    c.ref = Str(n, "ref");
    for (No f : Filhos(n, "forDia")) {
        TForDiaCollectionItem& x = c.fordia.New();
        // The day is an attribute, so the child readers do not apply; its digits are picked out
        // and converted through a variant.
        x.dia = TFiscalVariant(OnlyNumber(Atributo(f, "dia"))).AsInteger();
        x.qtde = Dbl(f, "qtde");
    }
    // Quantities are read as doubles, while the amounts at the end of this method are Currency.
    c.qTotMes = Dbl(n, "qTotMes");
    c.qTotAnt = Dbl(n, "qTotAnt");
    c.qTotGer = Dbl(n, "qTotGer");
    for (No d : Filhos(n, "deduc")) {
        TDeducCollectionItem& x = c.deduc.New();
        x.xDed = Str(d, "xDed");
        x.vDed = Cur(d, "vDed");
    }
    c.vFor = Cur(n, "vFor");
    c.vTotDed = Cur(n, "vTotDed");
    c.vLiqFor = Cur(n, "vLiqFor");
}

void Leitor::LerAgropecuario(No n) {
    // Pesticide prescriptions may repeat and are added to a list; the transit guide below is a
    // single structure, filled if present.
    for (No d : Filhos(n, "defensivo")) {
        TdefensivoCollectionItem& x = NFe.agropecuario.defensivo.New();
        x.nReceituario = Str(d, "nReceituario");
        x.CPFRespTec = Str(d, "CPFRespTec");
    }
    if (No g = Filho(n, "guiaTransito")) {
        TguiaTransito& x = NFe.agropecuario.guiaTransito;
        x.tpGuia = Enum(StrTotpGuia, g, "tpGuia");
        x.UFGuia = Str(g, "UFGuia");
        x.serieGuia = Str(g, "serieGuia");
        x.nGuia = Str(g, "nGuia");
    }
}

}  // namespace

// Reads FArquivo into FNFe and returns true, or raises when the destination, the text, the
// expected root, infNFe or one of its two attributes is missing. Lists are appended to and, apart
// from the payments, not emptied here, so entries already in the model would stay ahead of the new
// ones. After an exception the model keeps whatever had been read by then.
bool TNFeXmlReader::LerXml() {
    if (!FNFe) throw EFiscalNFeException("Destino não informado, informe a classe [TNFe] de destino.");
    if (FArquivo.empty()) throw EFiscalNFeException("Arquivo xml da Nfe não carregado.");

    // Without a content hook, which is handed the document's own wrappers, the reading takes the tree the
    // document's checks read (ArvoreParaLer): the same bytes are not parsed again for it. Should that
    // parse fail, the document's own load says why, as it always did.
    std::shared_ptr<xmlDoc> arvore;
    // Skipped when a hook is installed: the shared tree has no wrappers, and Embrulho could then
    // hand the hook nothing but null.
    if (!OnObterConteudoTag) {
        TErroParseXml erro;
        arvore = ArvoreParaLer(FArquivo, erro);
    }
    FDocument->Clear();
    if (!arvore) FDocument->LoadFromXml(FArquivo);

    // The model holds everything read: the tree (several times the text) goes as soon as the reading
    // ends, however it ends, instead of living as long as the reader. The lookups' per-thread state
    // is this document's meanwhile, and the one of a document being read around this one (a hook may
    // read another) comes back after it.
    struct EsquecerLugar {
        TFiscalXmlDocument& doc;
        // These member initialisers run before the constructor's body, so the outer document's
        // root and dictionary are saved before Esquecer replaces them.
        const TFiscalXmlNode* raizAntes = gRaiz;
        xmlDictPtr dicionarioAntes = gDicionario;
        EsquecerLugar(TFiscalXmlDocument& d, const xmlDoc* compartilhada) : doc(d) {
            const TFiscalXmlNode* raiz = d.Root();
            // The shared tree is read without wrappers, so the root is null; its dictionary is
            // still needed for comparing names by address.
            if (compartilhada)
                Esquecer(nullptr, compartilhada->dict);
            else
                Esquecer(raiz, raiz && raiz->XmlNode()->doc ? raiz->XmlNode()->doc->dict : nullptr);
        }
        // Runs on a normal return and when an exception passes through. The caches are dropped
        // before the document is cleared, so none is left pointing at freed nodes. arvore is
        // declared earlier than this guard and is therefore released after it.
        ~EsquecerLugar() {
            Esquecer(raizAntes, dicionarioAntes);
            doc.Clear();
        }
        // Switches the per-thread state to another document. An outer reading gets back its root
        // and dictionary but not its caches, which fill again as it goes on; its loops hold their
        // own nodes and names and carry on where they were.
        static void Esquecer(const TFiscalXmlNode* raiz, xmlDictPtr dicionario) {
            gUltimoValor = nullptr;
            gEmbrulhos.clear();
            gNsNFe = nullptr;
            gRaiz = raiz;
            gDicionario = dicionario;
            // Voids the stored names and filters, whose addresses belong to the tree being left.
            ++gGeracao;
        }
    } esquecer(*FDocument, arvore.get());
    Leitor leitor(*FNFe);
    // Null when neither tree has a root element, which the root test below turns into the
    // "incorrect file" exception.
    No raiz = arvore ? xmlDocGetRootElement(arvore.get()) : FDocument->Root() ? FDocument->Root()->XmlNode() : nullptr;
    No documento = raiz;
    // The names must be built after the guard above, since TNome takes the dictionary in force
    // when it is constructed.
    if (raiz && TNome("nfeProc")(raiz)) {
        // The protocol is read before NFe is looked for, so an envelope holding just a protocol
        // still fills procNFe.
        if (No prot = Filho(raiz, "protNFe")) leitor.LerProtNFe(prot);
        documento = Filho(raiz, "NFe");
        // Success without a document: infNFe, the items and the signature in the model stay
        // untouched, and a caller that needs them must check.
        if (!documento) return true;
    } else if (!raiz || !TNome("NFe")(raiz)) {
        throw EFiscalNFeException("Arquivo xml incorreto.");
    }

    No inf = Filho(documento, "infNFe");
    if (!inf) throw EFiscalNFeException("Arquivo xml incorreto.");
    const xmlAttr* id = AtributoXml(inf, "Id");
    if (!id) throw EFiscalNFeException("Não encontrei o atributo: Id");
    // Only a missing attribute stops the reading. The text is stored trimmed and with its prefix,
    // not reduced to the key.
    FNFe->infNFe.ID = TextoAtributo(id);
    const xmlAttr* versao = AtributoXml(inf, "versao");
    if (!versao) throw EFiscalNFeException("Não encontrei o atributo: versao");
    // Text that is no number gives 0.0, and the version branches then treat the document as older
    // than 3. It must be set before LerInfNFe, which reads it through Versao.
    FNFe->infNFe.Versao = StringToFloatDef(TextoAtributo(versao), 0.0);

    leitor.LerInfNFe(inf);
    if (No supl = Filho(documento, "infNFeSupl")) leitor.LerInfNFeSupl(supl);
    // The signature is a sibling of infNFe, so it is looked up from the NFe element. The call is
    // made even when there is none, with a null node.
    LerSignature(Filho(documento, "Signature"), FNFe->signature);
    return true;
}

}  // namespace selonota
