/*
 * Builds, reads, edits and writes XML through C++ wrappers laid over a libxml2 tree. The document
 * wrapper owns the libxml2 document and the wrapper of its root element; a node wrapper owns its
 * libxml2 node and keeps lists of wrappers for attributes, namespace declarations and, once asked
 * for, children. Names and text live in libxml2, so an edit changes that tree first and then
 * brings the lists in line. Loading parses into a new document and hands it to Adotar, while
 * saving goes through GetXml. The root wrapper must go before the libxml2 document it points into.
 */
#include "xml/FiscalXmlDocument.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalXmlSerializacao.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The pointer is good only while the string is alive and unchanged, and libxml2 reads it up to the
// first NUL unless a length is passed with it.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// A null libxml2 string, such as the prefix of a default namespace, becomes an empty string, so
// callers cannot tell null from empty.
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Takes a string that libxml2 allocated, frees it, and decodes it.
std::string TomarTexto(xmlChar* s) {
    if (!s) return {};
    std::string r = DecodificarTexto(reinterpret_cast<const char*>(s));
    // Memory from libxml2 goes back through xmlFree, which follows the allocator the library was
    // set up with; r already holds its own characters.
    xmlFree(s);
    return r;
}

// Prefers the message libxml2 left behind and falls back to padrao, so the exception built from
// the result has a text when libxml2 reported none.
std::string UltimoErroOu(const char* padrao) {
    std::string e = LibXml2UltimoErro();
    return e.empty() ? std::string(padrao) : e;
}

// Frees the document when the scope ends, also on an exception. Setting doc to null hands
// ownership on, as Adotar does.
struct DocGuard {
    xmlDocPtr doc;
    ~DocGuard() {
        if (doc) xmlFreeDoc(doc);
    }
};

// Holds a node that no wrapper owns yet. Callers null it right after the wrapper is built, because
// from then on the wrapper's destructor frees the node and a second free would follow here.
// xmlFreeNode does not unlink, so the node must not be part of a tree when the guard fires.
struct NodeGuard {
    xmlNodePtr node;
    ~NodeGuard() {
        if (node) xmlFreeNode(node);
    }
};

// Points every reference to namespace `de` in the subtree of `no` at `para` (null: no namespace).
void TrocarReferenciasNs(xmlNodePtr no, xmlNsPtr de, xmlNsPtr para) {
    if (!no) return;
    if (no->type == XML_ELEMENT_NODE) {
        // Elements and attributes hold plain, uncounted pointers to the xmlNs, so both kinds have
        // to be redirected before the declaration is freed. The prefix written on output also
        // comes from this pointer.
        if (no->ns == de) no->ns = para;
        for (xmlAttrPtr a = no->properties; a; a = a->next)
            if (a->ns == de) a->ns = para;
    }
    if (no->type == XML_ENTITY_REF_NODE) return;  // its children belong to the entity declaration
    for (xmlNodePtr c = no->children; c; c = c->next) TrocarReferenciasNs(c, de, para);
}

// Takes a declaration out of an element's chain (it is not freed).
void DesligarNs(xmlNodePtr el, xmlNsPtr ns) {
    if (!el || !ns) return;
    // nsDef is a singly linked list: the head is replaced directly, a later entry by making its
    // predecessor skip it. With a, b, c and ns = b, a ends up pointing at c.
    if (el->nsDef == ns) {
        el->nsDef = ns->next;
    } else {
        for (xmlNsPtr p = el->nsDef; p; p = p->next)
            if (p->next == ns) {
                p->next = ns->next;
                break;
            }
    }
    ns->next = nullptr;
}

const char* const kMsgItemNaoEncontrado = "Item não se encontra na lista.";

// A text node for `texto`. A short text is kept inside the node, in the place libxml2's own parser
// uses for it (XML_PARSE_COMPACT), which libxml2 frees, merges and serialises like any other text.
xmlNodePtr NovoTexto(xmlDocPtr doc, const std::string& texto) {
    // The text and its closing NUL must fit into two pointer-sized fields: with 8-byte pointers,
    // 15 bytes go inside the node and 16 take a separate allocation. Text with a NUL inside goes
    // that way too, since there its length is passed along.
    if (texto.size() >= 2 * sizeof(void*) || texto.find('\0') != std::string::npos)
        return xmlNewDocTextLen(doc, X(texto), static_cast<int>(texto.size()));
    xmlNodePtr t = xmlNewDocText(doc, nullptr);
    if (!t) return nullptr;
    // A text node has no use for the fields from properties on, so their space can hold
    // characters. libxml2 compares content with this very address before freeing it, so the text
    // must start exactly here.
    xmlChar* dentro = reinterpret_cast<xmlChar*>(&t->properties);
    std::memcpy(dentro, texto.data(), texto.size());
    dentro[texto.size()] = 0;
    t->content = dentro;
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Owned lists

template <class TItem>
bool TFiscalXmlOwnedList<TItem>::Contains(const TItem* AItem) const {
    // Compares addresses without looking into AItem, so a pointer that belongs to another list, or
    // null, can be asked about.
    for (const auto& p : FItems)
        if (p.get() == AItem) return true;
    return false;
}

// Takes ownership and returns a plain pointer. That pointer outlasts later growth of the list,
// since growing moves the unique_ptr and not the item itself.
template <class TItem>
TItem* TFiscalXmlOwnedList<TItem>::Append(std::unique_ptr<TItem> AItem) {
    FItems.push_back(std::move(AItem));
    return FItems.back().get();
}

// Gives ownership back and leaves the libxml2 tree alone; what happens there is decided by the
// item's destructor when the result is dropped. Returns null when the item is not in the list.
template <class TItem>
std::unique_ptr<TItem> TFiscalXmlOwnedList<TItem>::Extract(const TItem* AItem) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it)
        if (it->get() == AItem) {
            std::unique_ptr<TItem> r = std::move(*it);
            FItems.erase(it);
            return r;
        }
    return nullptr;
}

template <class TItem>
void TFiscalXmlOwnedList<TItem>::ClearItems() {
    while (!FItems.empty()) FItems.pop_back();
}

// The member templates are defined in this source, so the item types used elsewhere must be
// instantiated here; a list of a further type would fail at link time without a line of its own.
template class TFiscalXmlOwnedList<TFiscalXmlNode>;
template class TFiscalXmlOwnedList<TFiscalXmlAttribute>;
template class TFiscalXmlOwnedList<TFiscalXmlNamespace>;

namespace {
// Names compared in place: the finds run for almost every element a document is read with.
bool NomeIgual(const TFiscalXmlNode* n, const std::string& AName) {
    // A wrapper that has lost its node counts as having an empty name, the answer Name() would
    // give, but without building a string.
    const xmlNode* x = n->XmlNode();
    if (!x || !x->name) return AName.empty();
    return AName == reinterpret_cast<const char*>(x->name);
}
// Same rule for a lost node; the check also has to come first because NomeLocalXml dereferences
// its argument.
bool NomeLocalIgual(const TFiscalXmlNode* n, const std::string& AName) {
    const xmlNode* x = n->XmlNode();
    return x ? NomeLocalXml(x, AName) : AName.empty();
}
}  // namespace

// Returns the first match in document order, or null; the list keeps ownership. Nodes other than
// elements take part too: libxml2 gives a text node the name "text".
TFiscalXmlNode* TFiscalXMLNodeList::Find(const std::string& AName) const {
    for (const auto& n : FItems)
        if (NomeIgual(n.get(), AName)) return n.get();
    return nullptr;
}

TFiscalXmlNodeArray TFiscalXMLNodeList::FindAll(const std::string& AName) const {
    TFiscalXmlNodeArray r;
    for (const auto& n : FItems)
        if (NomeIgual(n.get(), AName)) r.push_back(n.get());
    return r;
}

// Matches "item" against both "item" and "p:item". When a parsed element has a declared prefix,
// libxml2 keeps it in ns and out of the name, so the colon form comes from names given whole or
// from undeclared prefixes.
TFiscalXmlNode* TFiscalXMLNodeList::FindAnyNs(const std::string& AName) const {
    for (const auto& n : FItems)
        if (NomeLocalIgual(n.get(), AName)) return n.get();
    return nullptr;
}

TFiscalXmlNodeArray TFiscalXMLNodeList::FindAllAnyNs(const std::string& AName) const {
    TFiscalXmlNodeArray r;
    for (const auto& n : FItems)
        if (NomeLocalIgual(n.get(), AName)) r.push_back(n.get());
    return r;
}

void TFiscalXMLNodeList::Remove(TFiscalXmlNode* AItem) {
    std::unique_ptr<TFiscalXmlNode> item = Extract(AItem);
    if (!item) throw EFiscalXmlException(kMsgItemNaoEncontrado);
    // `item` goes out of scope here: the child and its libxml2 subtree are freed.
}

std::unique_ptr<TFiscalXMLNodeListEnumerator> TFiscalXMLNodeList::GetEnumerator() const {
    return std::make_unique<TFiscalXMLNodeListEnumerator>(this);
}

// libxml2 keeps a declared prefix apart from the name, so an attribute parsed as p:tipo is found
// as "tipo". If two namespaces share that name, the first in the list is returned.
TFiscalXmlAttribute* TFiscalXMLAttributeList::GetItem(const std::string& AName) const {
    for (const auto& a : FItems)
        if (a->Name() == AName) return a.get();
    return nullptr;
}

// The extracted wrapper still holds its property, so its destructor deletes the attribute from the
// element when item goes out of scope.
void TFiscalXMLAttributeList::Remove(TFiscalXmlAttribute* AItem) {
    std::unique_ptr<TFiscalXmlAttribute> item = Extract(AItem);
    if (!item) throw EFiscalXmlException(kMsgItemNaoEncontrado);
}

std::unique_ptr<TFiscalXMLAttributeListEnumerator> TFiscalXMLAttributeList::GetEnumerator() const {
    return std::make_unique<TFiscalXMLAttributeListEnumerator>(this);
}

// Declares the namespace and also puts the element in it, which TFiscalXmlNode::SetNamespace does
// not do. A blank prefix declares the default namespace; another prefix is passed on untrimmed.
// xmlNewNs returns null if the element already declares that prefix, which ends in the second
// exception.
TFiscalXmlNamespace* TFiscalXMLNamespaceList::Add(const std::string& ANamespace, const std::string& APrefix) {
    if (Trim(ANamespace).empty()) throw EFiscalXmlException("Erro Namespace não pode ser vazio ou nulo");
    xmlNodePtr el = FParent->XmlNode();
    xmlNsPtr ns = xmlNewNs(el, X(ANamespace), Trim(APrefix).empty() ? nullptr : X(APrefix));
    if (!ns) throw EFiscalXmlException("Erro ao adicionar namespace");
    xmlSetNs(el, ns);
    return Append(std::make_unique<TFiscalXmlNamespace>(FParent, ns));
}

void TFiscalXMLNamespaceList::Remove(TFiscalXmlNamespace* AItem) {
    // Membership is tested before AItem is dereferenced, so an unknown pointer ends in the
    // exception and is not read.
    if (!Contains(AItem)) throw EFiscalXmlException(kMsgItemNaoEncontrado);
    xmlNodePtr el = FParent->XmlNode();
    xmlNsPtr ns = AItem->xmlNsInternal;
    if (el && ns) {
        // Nodes that were in this namespace fall back to an outer declaration of the same prefix, or to
        // none; they must never keep pointing at the freed declaration.
        DesligarNs(el, ns);
        // This reads ns->prefix, so it has to run before xmlFreeNs. Example: p means urn:a on the
        // parent and urn:b here; after the removal, nodes that used this declaration are in urn:a.
        // For a root element there is no outer scope and they end up without a namespace.
        xmlNsPtr fora = (el->parent && el->parent->type == XML_ELEMENT_NODE)
                            ? xmlSearchNs(el->doc, el->parent, ns->prefix)
                            : nullptr;
        TrocarReferenciasNs(el, ns, fora);
        xmlFreeNs(ns);
        // With the pointer cleared, the wrapper that Extract lets go below does not free the
        // declaration again.
        AItem->xmlNsInternal = nullptr;
    }
    Extract(AItem);
}

std::unique_ptr<TFiscalXMLNamespaceListEnumerator> TFiscalXMLNamespaceList::GetEnumerator() const {
    return std::make_unique<TFiscalXMLNamespaceListEnumerator>(this);
}

// ---------------------------------------------------------------------------------------------
// Attribute

TFiscalXmlAttribute::TFiscalXmlAttribute(TFiscalXmlNode* AParent, xmlAttrPtr AAttr)
    : FParentNode(AParent), xmlAttInternal(AAttr) {}

// Destroying a wrapper that still has its property deletes the attribute from the document.
// xmlRemoveProp unlinks and frees, but refuses a property without a parent, which xmlFreeProp
// handles. Code that wants just the wrapper gone clears xmlAttInternal first.
TFiscalXmlAttribute::~TFiscalXmlAttribute() {
    if (!xmlAttInternal) return;
    if (xmlAttInternal->parent) {
        xmlRemoveProp(xmlAttInternal);
    } else {
        xmlFreeProp(xmlAttInternal);
    }
}

std::string TFiscalXmlAttribute::Name() const { return xmlAttInternal ? S(xmlAttInternal->name) : std::string(); }

// Renames by removing the property and setting a new one with the same value and namespace. The
// wrapper object itself survives, so pointers that callers hold to it stay good.
void TFiscalXmlAttribute::SetName(const std::string& AName) {
    if (AName.empty()) throw EFiscalXmlException("O nome do atributo não pode ser vazio.");
    if (!xmlAttInternal || !FParentNode || !FParentNode->XmlNode()) return;
    // Value and namespace are read out first because xmlRemoveProp frees the property. The xmlNs
    // belongs to a declaration on an element, so its pointer outlives the removal.
    const std::string valor = Content();
    xmlNsPtr ns = xmlAttInternal->ns;
    xmlNodePtr el = FParentNode->XmlNode();
    xmlRemoveProp(xmlAttInternal);
    // Cleared before the next call can fail: if the exception is thrown, the wrapper must not free
    // the old property a second time.
    xmlAttInternal = nullptr;
    xmlAttrPtr novo = ns ? xmlSetNsProp(el, ns, X(AName), X(valor)) : xmlSetProp(el, X(AName), X(valor));
    if (!novo) throw EFiscalXmlException("Erro ao adicionar atributo");
    auto& lista = FParentNode->FAttributeList;
    // Renaming onto an attribute that already exists merges the two: that one's wrapper goes away.
    for (TFiscalXmlAttribute* outro : lista)
        if (outro != this && outro->xmlAttInternal == novo) {
            // Otherwise the destructor of the merged wrapper would delete the property this
            // wrapper is about to take over. Extract changes the list being walked, so the loop
            // must stop right after it.
            outro->xmlAttInternal = nullptr;
            lista.Extract(outro);
            break;
        }
    xmlAttInternal = novo;
    // libxml2 appended it as last property; keep the list in document order.
    if (auto self = lista.Extract(this)) lista.Append(std::move(self));
}

std::string TFiscalXmlAttribute::Content() const {
    if (!xmlAttInternal) return {};
    return TomarTexto(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(xmlAttInternal)));
}

// xmlSetNsProp finds the existing property by name and namespace and replaces the value inside it,
// so xmlAttInternal stays valid and the attribute keeps its place.
void TFiscalXmlAttribute::SetContent(const std::string& AContent) {
    if (!xmlAttInternal || !FParentNode || !FParentNode->XmlNode()) return;
    xmlSetNsProp(FParentNode->XmlNode(), xmlAttInternal->ns, xmlAttInternal->name, X(AContent));
}

// ---------------------------------------------------------------------------------------------
// Namespace

TFiscalXmlNamespace::TFiscalXmlNamespace(TFiscalXmlNode* AParent, xmlNsPtr ANs)
    : FParentNode(AParent), xmlNsInternal(ANs) {}

// Unlinks the declaration before freeing it, so the element's chain does not lead into freed
// memory. TFiscalXMLNamespaceList::Remove and the node's destructor clear xmlNsInternal
// beforehand, and then nothing happens here.
TFiscalXmlNamespace::~TFiscalXmlNamespace() {
    if (!xmlNsInternal) return;
    if (FParentNode && FParentNode->XmlNode()) DesligarNs(FParentNode->XmlNode(), xmlNsInternal);
    xmlFreeNs(xmlNsInternal);
}

std::string TFiscalXmlNamespace::Prefixo() const { return xmlNsInternal ? S(xmlNsInternal->prefix) : std::string(); }

std::string TFiscalXmlNamespace::Content() const { return xmlNsInternal ? S(xmlNsInternal->href) : std::string(); }

void TFiscalXmlNamespace::SetPrefixo(const std::string& APrefixo) { Substituir(Content(), APrefixo); }

void TFiscalXmlNamespace::SetContent(const std::string& AContent) { Substituir(AContent, Prefixo()); }

// Both setters end here: the declaration is exchanged for a new one at the same place in the
// chain, the references in the subtree are moved over, and then the old one is freed. That order
// matters, since a node must not be left pointing at velho.
void TFiscalXmlNamespace::Substituir(const std::string& AHref, const std::string& APrefix) {
    if (!xmlNsInternal || !FParentNode || !FParentNode->XmlNode()) return;
    xmlNodePtr el = FParentNode->XmlNode();
    const xmlChar* prefixo = APrefix.empty() ? nullptr : X(APrefix);
    // One element may not declare the same prefix twice. xmlNewNs is called below without an
    // element and so cannot check this itself. Testing before the allocation leaves the element
    // untouched when the exception is thrown.
    for (xmlNsPtr p = el->nsDef; p; p = p->next)
        if (p != xmlNsInternal && xmlStrEqual(p->prefix, prefixo))
            throw EFiscalXmlException("Erro ao adicionar namespace");
    xmlNsPtr novo = xmlNewNs(nullptr, X(AHref), prefixo);
    if (!novo) throw EFiscalXmlException("Erro ao adicionar namespace");
    xmlNsPtr velho = xmlNsInternal;
    novo->next = velho->next;
    if (el->nsDef == velho) {
        el->nsDef = novo;
    } else {
        for (xmlNsPtr p = el->nsDef; p; p = p->next)
            if (p->next == velho) {
                p->next = novo;
                break;
            }
    }
    velho->next = nullptr;
    TrocarReferenciasNs(el, velho, novo);
    xmlFreeNs(velho);
    xmlNsInternal = novo;
}

// ---------------------------------------------------------------------------------------------
// Node

namespace {

// Under AddressSanitizer every wrapper gets its own allocation, so a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReciclarWrappers = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kReciclarWrappers = false;
#else
constexpr bool kReciclarWrappers = true;
#endif
#else
constexpr bool kReciclarWrappers = true;
#endif

// At most this many freed wrappers are kept per thread (a few hundred kilobytes); more go back to the heap.
constexpr std::size_t kMaxWrappersGuardados = 4096;

// Laid over the first bytes of a freed wrapper's block, so the list of free blocks needs no memory
// of its own.
struct WrapperLivre {
    WrapperLivre* proximo;
};

// Free blocks of one thread, used last in, first out, so no lock is needed. The blocks come from
// the global operator new, so one may be allocated on one thread and freed or kept on another.
struct WrappersGuardados {
    WrapperLivre* livres = nullptr;
    std::size_t quantidade = 0;
    ~WrappersGuardados();
};

// 0: not made yet, 1: in use, 2: the thread is ending and the list is gone.
thread_local int estadoGuardados = 0;
thread_local WrappersGuardados guardados;

// The state changes first, so that a wrapper destroyed later in the thread's shutdown goes to the
// heap and not into a list that is gone. estadoGuardados is a plain int without a destructor and
// can still be read then.
WrappersGuardados::~WrappersGuardados() {
    estadoGuardados = 2;
    while (livres) {
        WrapperLivre* b = livres;
        livres = b->proximo;
        ::operator delete(b);
    }
    quantidade = 0;
}

}  // namespace

// Reuses a kept block if there is one. The size check sends a derived class of another size to the
// heap, as a kept block is just large enough for TFiscalXmlNode.
void* TFiscalXmlNode::operator new(std::size_t n) {
    if (kReciclarWrappers && n == sizeof(TFiscalXmlNode) && estadoGuardados != 2) {
        estadoGuardados = 1;
        if (WrapperLivre* b = guardados.livres) {
            guardados.livres = b->proximo;
            --guardados.quantidade;
            return b;
        }
    }
    return ::operator new(n);
}

// Keeps the block only in state 1, that is, after this thread has allocated a wrapper with
// recycling on. Before that, during thread shutdown, or with 4096 blocks already kept, it goes
// back to the heap.
void TFiscalXmlNode::operator delete(void* p, std::size_t n) noexcept {
    if (!p) return;
    if (kReciclarWrappers && n == sizeof(TFiscalXmlNode) && estadoGuardados == 1 &&
        guardados.quantidade < kMaxWrappersGuardados) {
        auto* b = static_cast<WrapperLivre*>(p);
        b->proximo = guardados.livres;
        guardados.livres = b;
        ++guardados.quantidade;
        return;
    }
    ::operator delete(p);
}

// Wraps the attributes and namespace declarations at once, but leaves children to CarregarFilhos,
// so a large subtree costs nothing until someone walks it. From here on the wrapper owns xmlNode
// and its destructor frees it.
TFiscalXmlNode::TFiscalXmlNode(TFiscalXmlDocument* xmlDoc, xmlNodePtr xmlNode)
    : FXmlNode(nullptr), FXmlDoc(xmlDoc), FNamespaceList(this), FNodeList(this), FAttributeList(this) {
    if (!xmlDoc) throw EFiscalXmlException("XmlDocument não pode ser nulo.");
    if (!xmlNode) throw EFiscalXmlException("XmlNode não pode ser nulo.");
    FXmlNode = xmlNode;
    if (FXmlNode->type == XML_ELEMENT_NODE && FXmlNode->nsDef)
        for (xmlNsPtr ns = FXmlNode->nsDef; ns; ns = ns->next)
            FNamespaceList.Append(std::make_unique<TFiscalXmlNamespace>(this, ns));
    if (FXmlNode->type == XML_ELEMENT_NODE)
        for (xmlAttrPtr a = FXmlNode->properties; a; a = a->next)
            if (a->type == XML_ATTRIBUTE_NODE) FAttributeList.Append(std::make_unique<TFiscalXmlAttribute>(this, a));
}

// Frees the node together with its whole subtree and takes it out of its parent first. The
// enumerators go first because they were made from the lists that are emptied here.
TFiscalXmlNode::~TFiscalXmlNode() {
    FNamespaceEnumerator.reset();
    FChildEnumerator.reset();
    FAttributeEnumerator.reset();
    // The libxml2 subtree goes in one piece with this node (or with the ancestor being destroyed),
    // so the wrappers below only forget their nodes.
    for (TFiscalXmlNode* c : FNodeList) c->FXmlNode = nullptr;
    for (TFiscalXmlAttribute* a : FAttributeList) a->xmlAttInternal = nullptr;
    for (TFiscalXmlNamespace* n : FNamespaceList) n->xmlNsInternal = nullptr;
    FNodeList.ClearItems();
    FAttributeList.ClearItems();
    FNamespaceList.ClearItems();
    if (FXmlNode) {
        xmlUnlinkNode(FXmlNode);
        xmlFreeNode(FXmlNode);
    }
}

// Wraps the direct children on first use and sets the flag even when there are none, so it runs
// once per node. It fills the list although it is const, so reading children for the first time
// changes the object.
void TFiscalXmlNode::CarregarFilhos() const {
    if (FFilhosCarregados) return;
    FFilhosCarregados = true;
    const xmlNode* primeiro = PrimeiroFilhoXml(FXmlNode);
    if (!primeiro) return;
    // Counting first lets the list be allocated once at its final size.
    std::size_t n = 0;
    for (const xmlNode* c = primeiro; c; c = c->next) ++n;
    FNodeList.FItems.reserve(n);
    for (xmlNodePtr c = FXmlNode->children; c; c = c->next)
        FNodeList.Append(std::make_unique<TFiscalXmlNode>(FXmlDoc, c));
}

// Makes the wrapper and those below it forget their nodes without freeing them, for nodes that
// libxml2 has already freed. After this the wrappers are inert: Name() and Content(), for example,
// return empty strings.
void TFiscalXmlNode::Desligar() {
    FXmlNode = nullptr;
    for (TFiscalXmlNode* c : FNodeList) c->Desligar();
    for (TFiscalXmlAttribute* a : FAttributeList) a->xmlAttInternal = nullptr;
    for (TFiscalXmlNamespace* n : FNamespaceList) n->xmlNsInternal = nullptr;
}

void TFiscalXmlNode::SetDocument(TFiscalXmlDocument* ADoc) {
    // A subtree built in one document points at it throughout: nothing to walk.
    if (FXmlDoc == ADoc) return;
    FXmlDoc = ADoc;
    for (TFiscalXmlNode* c : FNodeList) c->SetDocument(ADoc);
}

// Rebuilds the child list in the order of the libxml2 list, reusing wrappers by node address, so
// pointers callers hold to surviving children stay valid. Example: wrappers A, B, C and nodes A,
// C: A matches at once and j becomes 1; B is passed over, C matches, and B is left behind to be
// detached.
void TFiscalXmlNode::SincronizarFilhos() {
    // Unwrapped children are wrapped from libxml2's list when first asked for: nothing to bring in line.
    if (!FFilhosCarregados || !FXmlNode || FXmlNode->type == XML_ENTITY_REF_NODE) return;
    auto& antigos = FNodeList.FItems;
    std::vector<std::unique_ptr<TFiscalXmlNode>> novos;
    std::size_t j = 0;
    for (xmlNodePtr c = FXmlNode->children; c; c = c->next) {
        std::unique_ptr<TFiscalXmlNode> w;
        // Children keep their order, so the next wrapper is almost always the one wanted.
        for (std::size_t k = 0; k < antigos.size(); ++k) {
            std::size_t i = (j + k) % antigos.size();
            // Slots already moved from are null and are skipped. Only addresses are compared, so a
            // node that libxml2 has freed is not read here.
            if (antigos[i] && antigos[i]->FXmlNode == c) {
                w = std::move(antigos[i]);
                j = i + 1;
                break;
            }
        }
        if (!w) w = std::make_unique<TFiscalXmlNode>(FXmlDoc, c);
        novos.push_back(std::move(w));
    }
    // Wrappers whose node is no longer a child: libxml2 freed it (merged text), so forget it unfreed.
    for (auto& w : antigos)
        if (w) w->Desligar();
    antigos = std::move(novos);
}

std::string TFiscalXmlNode::Name() const { return FXmlNode ? S(FXmlNode->name) : std::string(); }

void TFiscalXmlNode::SetName(const std::string& AName) {
    if (AName.empty()) throw EFiscalXmlException("O nome do nó não pode ser vazio.");
    if (FXmlNode) xmlNodeSetName(FXmlNode, X(AName));
}

std::string TFiscalXmlNode::LocalName() const {
    std::string n = Name();
    auto p = n.find(':');
    return p == std::string::npos ? n : n.substr(p + 1);
}

// Gives the text of a node and what lies below it, decoded, or an empty string for null. Plain
// text and CDATA read the same.
std::string ConteudoXml(const xmlNode* no) {
    if (!no) return {};
    // An element holding one text, the usual case, is read in place.
    const xmlNode* t = no->type == XML_ELEMENT_NODE ? no->children : nullptr;
    if (t && !t->next && (t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE))
        return t->content ? DecodificarTexto(reinterpret_cast<const char*>(t->content)) : std::string();
    return TomarTexto(xmlNodeGetContent(no));
}

// Like the helpers below, this reads the libxml2 tree directly and creates no wrappers. It looks
// at direct child elements only and compares the stored name in full, including a colon if there
// is one.
const xmlNode* FilhoXml(const xmlNode* pai, const char* nome) {
    for (const xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && c->name && xmlStrEqual(c->name, BAD_CAST nome)) return c;
    return nullptr;
}

const xmlNode* PrimeiroFilhoXml(const xmlNode* pai) {
    // The children of an entity reference are the entity's own content, not the reference's.
    return pai && pai->type != XML_ENTITY_REF_NODE && pai->type != XML_ATTRIBUTE_NODE ? pai->children : nullptr;
}

// Compares what follows the first colon: "p:item" gives "item". The node must not be null; a
// missing name equals just the empty one.
bool NomeLocalXml(const xmlNode* x, std::string_view nome) {
    if (!x->name) return nome.empty();
    const char* n = reinterpret_cast<const char*>(x->name);
    if (const char* p = std::strchr(n, ':')) n = p + 1;
    return nome == n;
}

// Unlike FilhoXml, this looks at children of other types too, so a text child answers to "text".
const xmlNode* FilhoXmlAnyNs(const xmlNode* pai, const char* nome) {
    for (const xmlNode* c = PrimeiroFilhoXml(pai); c; c = c->next)
        if (NomeLocalXml(c, nome)) return c;
    return nullptr;
}

const xmlAttr* AtributoXml(const xmlNode* n, const char* nome) {
    if (!n || n->type != XML_ELEMENT_NODE) return nullptr;
    for (const xmlAttr* a = n->properties; a; a = a->next)
        if (a->type == XML_ATTRIBUTE_NODE && a->name && xmlStrEqual(a->name, BAD_CAST nome)) return a;
    return nullptr;
}

std::string TFiscalXmlNode::Content() const { return ConteudoXml(FXmlNode); }

// Adds to what the node holds and does not replace it: after "ab", setting "cd" gives "abcd", and
// an empty string changes nothing. Plain text is stored raw, so a character such as & needs no
// escaping by the caller.
void TFiscalXmlNode::SetContent(const std::string& AContent) {
    if (!FXmlNode) return;
    static const std::string kIni = "<![CDATA[";
    auto p = AContent.find(kIni);
    if (p != std::string::npos) {
        // Takes what lies between the CDATA marks, or everything up to the end if the closing mark
        // is missing: "<![CDATA[a<b]]>" stores a<b. The marks themselves are written by the
        // serialiser.
        auto ini = p + kIni.size();
        auto fim = AContent.find("]]>", ini);
        std::string dados = AContent.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
        AppendChild(FXmlDoc->CreateCDATA(dados));
        return;
    }
    if (AContent.empty()) return;
    if (!FXmlNode->children && (FXmlNode->type == XML_ELEMENT_NODE || FXmlNode->type == XML_DOCUMENT_FRAG_NODE)) {
        // The usual case, a fresh element getting its value: one new text child, nothing to merge.
        NodeGuard texto{NovoTexto(FXmlNode->doc, AContent)};
        if (!texto.node) throw EFiscalXmlException(UltimoErroOu("Erro ao adicionar texto"));
        xmlAddChild(FXmlNode, texto.node);
        // The element owns the text now, so the guard must let go of it.
        texto.node = nullptr;
    } else {
        // libxml2 adds the text or merges it into the text child before it.
        xmlNodeAddContentLen(FXmlNode, X(AContent), static_cast<int>(AContent.size()));
    }
    // Wrappers follow only where the child list is already in use.
    SincronizarFilhos();
}

int TFiscalXmlNode::AsInteger() const { return StrToInt(Content()); }

double TFiscalXmlNode::AsDouble() const {
    const std::string c = Content();
    std::string t = Trim(c);
    // The C locale notation; a comma is taken as the decimal separator too.
    for (char& ch : t)
        if (ch == ',') ch = '.';
    // The classic locale keeps a global locale set by the program from changing the decimal sign.
    // "1234,56" becomes 1234.56, while "1.234,56" turns into "1.234.56" and is rejected, so
    // thousands separators are not accepted.
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    // The whole text must be used up: "12x" fails on the remaining x. The stream state is tested
    // before peek(), which itself sets the fail bit once the end has been reached.
    if (t.empty() || !in || in.peek() != std::char_traits<char>::eof())
        throw EConvertError("'" + c + "' is not a valid floating point value");
    return v;
}

TDateTime TFiscalXmlNode::AsDateTime(const std::string& Format) const { return StringToDateTime(Content(), Format); }
TDateTime TFiscalXmlNode::AsDate(const std::string& Format) const { return StringToDateTime(Content(), Format); }
TDateTime TFiscalXmlNode::AsTime(const std::string& Format) const { return StringToDateTime(Content(), Format); }

namespace {
// Writes one node with its subtree, without indentation or an XML declaration. Returns an empty
// string if the buffer cannot be created.
std::string DumpNode(xmlNodePtr n) {
    xmlBufferPtr buf = xmlBufferCreate();
    if (!buf) return {};
    xmlNodeDump(buf, n->doc, n, 0, 0);
    std::string r(reinterpret_cast<const char*>(xmlBufferContent(buf)), static_cast<std::size_t>(xmlBufferLength(buf)));
    xmlBufferFree(buf);
    return r;
}
}  // namespace

std::string TFiscalXmlNode::OuterXml() const { return FXmlNode ? DumpNode(FXmlNode) : std::string(); }

// Joins the children's markup in document order, text included. Each child is written by itself,
// so a prefix declared on this node appears in the result without its declaration.
std::string TFiscalXmlNode::InnerXml() const {
    std::string r;
    if (!FXmlNode || FXmlNode->type == XML_ENTITY_REF_NODE) return r;
    for (xmlNodePtr c = FXmlNode->children; c; c = c->next) r += DumpNode(c);
    return r;
}

// The libxml2 number is carried over as it is, so the values of TFiscalXmlNodeType must agree with
// xmlElementType. Numbers outside 1 to 21 and a lost node give ntUnknown.
TFiscalXmlNodeType TFiscalXmlNode::NodeType() const {
    if (!FXmlNode) return ntUnknown;
    int t = static_cast<int>(FXmlNode->type);
    return (t >= 1 && t <= 21) ? static_cast<TFiscalXmlNodeType>(t) : ntUnknown;
}

TFiscalXmlNode* TFiscalXmlNode::AddChild(const std::string& AName, const std::string& ANamespace,
                                         const std::string& APrefix) {
    return AppendChild(FXmlDoc->CreateElement(AName, ANamespace, APrefix));
}

// Takes ownership of ANode, yet the wrapper returned need not be the one passed in: it differs
// when the node is copied from another document or its text is merged. Returns null if either side
// has no libxml2 node.
TFiscalXmlNode* TFiscalXmlNode::AppendChild(std::unique_ptr<TFiscalXmlNode> ANode) {
    if (!ANode || !ANode->FXmlNode || !FXmlNode) return nullptr;
    // Must come before xmlAddChild: loading the list afterwards would wrap the new node a second
    // time, and two wrappers would then free it.
    CarregarFilhos();
    if (ANode->FXmlNode->doc != FXmlNode->doc) {
        // Names and ids belong to the document that made the node: bring a copy over instead.
        NodeGuard copia{xmlDocCopyNode(ANode->FXmlNode, FXmlNode->doc, 1)};
        if (!copia.node) throw EFiscalXmlException(UltimoErroOu("Erro ao copiar nó"));
        ANode.reset();
        ANode = std::make_unique<TFiscalXmlNode>(FXmlDoc, copia.node);
        copia.node = nullptr;
    }
    xmlNodePtr dado = ANode->FXmlNode;
    xmlNodePtr r = xmlAddChild(FXmlNode, dado);
    if (!r) throw EFiscalXmlException("Erro ao adicionar nó");
    if (r != dado) {
        // libxml2 merged the text into an existing text node and freed the given one.
        ANode->Desligar();
        ANode.reset();
        // Text added to a text node is merged into that node itself, so this wrapper already
        // stands for the result. Otherwise the text went into the last child, whose wrapper is
        // looked up below.
        if (r == FXmlNode) return this;
        SincronizarFilhos();
        for (TFiscalXmlNode* c : FNodeList)
            if (c->FXmlNode == r) return c;
        return nullptr;
    }
    ANode->SetDocument(FXmlDoc);
    // A group being built gets its children one by one: start with room for a few.
    if (FNodeList.FItems.capacity() == 0) FNodeList.FItems.reserve(8);
    return FNodeList.Append(std::move(ANode));
}

// Appends the elements of a fragment. The enclosing element lets it hold several at the top level:
// "<x/>t<y/>" adds x and y, while the loose text t is skipped. The fragment is parsed apart from
// this node, so the namespace declarations in force here are not seen.
void TFiscalXmlNode::ImportXml(const std::string& AXmlString) {
    if (AXmlString.empty() || !FXmlNode) return;
    DocGuard tmp{ParseXmlSeguro("<a>" + AXmlString + "</a>")};
    xmlNodePtr raiz = xmlDocGetRootElement(tmp.doc);
    if (!raiz) return;
    for (xmlNodePtr c = raiz->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        // The parsed node goes away with tmp at the end, so a copy made for this document is what
        // gets attached.
        NodeGuard copia{xmlDocCopyNode(c, FXmlNode->doc, 1)};
        if (!copia.node) throw EFiscalXmlException(UltimoErroOu("Erro ao copiar nó"));
        auto w = std::make_unique<TFiscalXmlNode>(FXmlDoc, copia.node);
        copia.node = nullptr;
        AppendChild(std::move(w));
    }
}

// xmlSetProp changes an attribute that already exists and returns the same property, so its
// wrapper is looked up first; appending blindly would give one property two owners.
TFiscalXmlAttribute* TFiscalXmlNode::SetAttribute(const std::string& AName, const std::string& AContent) {
    xmlAttrPtr a = FXmlNode ? xmlSetProp(FXmlNode, X(AName), X(AContent)) : nullptr;
    if (!a) throw EFiscalXmlException("Erro ao adicionar atributo");
    for (TFiscalXmlAttribute* w : FAttributeList)
        if (w->xmlAttInternal == a) return w;
    return FAttributeList.Append(std::make_unique<TFiscalXmlAttribute>(this, a));
}

// Declares the namespace on this element without moving the element into it. A prefix the element
// already declares makes xmlNewNs return null and ends in the exception.
TFiscalXmlNamespace* TFiscalXmlNode::SetNamespace(const std::string& AHref, const std::string& APrefix) {
    if (Trim(AHref).empty()) throw EFiscalXmlException("Erro Namespace não pode ser vazio ou nulo");
    xmlNsPtr ns = FXmlNode ? xmlNewNs(FXmlNode, X(AHref), Trim(APrefix).empty() ? nullptr : X(APrefix)) : nullptr;
    if (!ns) throw EFiscalXmlException("Erro ao adicionar namespace");
    return FNamespaceList.Append(std::make_unique<TFiscalXmlNamespace>(this, ns));
}

// The position is kept in the node between calls, so nested or repeated loops over the same node
// share it. GetNextAttribute and GetNextNamespace work the same way, each with its own enumerator.
bool TFiscalXmlNode::GetNextChild(TFiscalXmlNode*& ANode) {
    if (!FChildEnumerator) FChildEnumerator = Childrens().GetEnumerator();
    bool ok = FChildEnumerator->MoveNext();
    ANode = ok ? FChildEnumerator->Current() : nullptr;
    return ok;
}

bool TFiscalXmlNode::GetNextAttribute(TFiscalXmlAttribute*& AAttribute) {
    if (!FAttributeEnumerator) FAttributeEnumerator = FAttributeList.GetEnumerator();
    bool ok = FAttributeEnumerator->MoveNext();
    AAttribute = ok ? FAttributeEnumerator->Current() : nullptr;
    return ok;
}

bool TFiscalXmlNode::GetNextNamespace(TFiscalXmlNamespace*& ANamespace) {
    if (!FNamespaceEnumerator) FNamespaceEnumerator = FNamespaceList.GetEnumerator();
    bool ok = FNamespaceEnumerator->MoveNext();
    ANamespace = ok ? FNamespaceEnumerator->Current() : nullptr;
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Document

TFiscalXmlDocument::TFiscalXmlDocument(const std::string& AName, const std::string& ANamespace,
                                       const std::string& APrefix) {
    InitLibXml2Interface();
    xmlDocInternal = xmlNewDoc(BAD_CAST "1.0");
    if (!xmlDocInternal) throw EFiscalXmlException(UltimoErroOu("Erro ao criar o documento XML"));
    if (!AName.empty()) {
        try {
            SetRootElement(CreateElement(AName, ANamespace, APrefix));
        } catch (...) {
            // The destructor does not run when a constructor throws, so the document is freed
            // here. The root wrapper goes first, as in the destructor.
            xmlRootElement.reset();
            xmlFreeDoc(xmlDocInternal);
            throw;
        }
    }
}

TFiscalXmlDocument::~TFiscalXmlDocument() {
    // Freeing nodes needs the document alive, because libxml2 asks its dictionary whether a name
    // may be freed; the opposite order would read and free memory already released.
    xmlRootElement.reset();
    if (xmlDocInternal) xmlFreeDoc(xmlDocInternal);
}

std::string TFiscalXmlDocument::Name() const {
    return xmlDocInternal && xmlDocInternal->name ? xmlDocInternal->name : "";
}

// Replaces the root and destroys the old one, so pointers into the old tree end here. Null, or a
// wrapper without a node, just removes the root. A node of another type is refused before anything
// changes.
TFiscalXmlNode* TFiscalXmlDocument::SetRootElement(std::unique_ptr<TFiscalXmlNode> ARootNode) {
    if (!ARootNode || !ARootNode->XmlNode()) {
        Clear();
        return nullptr;
    }
    if (ARootNode->XmlNode()->type != XML_ELEMENT_NODE)
        throw EFiscalXmlException("O elemento raiz deve ser um elemento XML.");
    // Names may live in the other document's dictionary, so a foreign tree is copied and the
    // original dropped.
    if (ARootNode->XmlNode()->doc != xmlDocInternal) {
        NodeGuard copia{xmlDocCopyNode(ARootNode->XmlNode(), xmlDocInternal, 1)};
        if (!copia.node) throw EFiscalXmlException(UltimoErroOu("Erro ao copiar nó"));
        ARootNode.reset();
        ARootNode = std::make_unique<TFiscalXmlNode>(this, copia.node);
        copia.node = nullptr;
    }
    // The old wrapper unlinks and frees its subtree, so xmlDocSetRootElement finds no former root
    // that would still need freeing.
    xmlRootElement.reset();
    xmlDocSetRootElement(xmlDocInternal, ARootNode->XmlNode());
    ARootNode->SetDocument(this);
    xmlRootElement = std::move(ARootNode);
    return xmlRootElement.get();
}

// The element belongs to this document but hangs nowhere yet; the caller owns it until AppendChild
// or SetRootElement takes it. It must be destroyed or attached before the document goes.
std::unique_ptr<TFiscalXmlNode> TFiscalXmlDocument::CreateElement(const std::string& AName,
                                                                  const std::string& ANamespace,
                                                                  const std::string& APrefix) {
    // A document built element by element shares its names through a dictionary, as a parsed one
    // does, instead of copying the name into every node.
    if (!xmlDocInternal->dict) xmlDocInternal->dict = xmlDictCreate();
    NodeGuard no{xmlNewDocNode(xmlDocInternal, nullptr, X(AName), nullptr)};
    if (!no.node) throw EFiscalXmlException(UltimoErroOu("Erro ao criar elemento"));
    auto w = std::make_unique<TFiscalXmlNode>(this, no.node);
    no.node = nullptr;
    if (!ANamespace.empty()) w->SetNamespace(ANamespace, APrefix);
    return w;
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlDocument::CreateCDATA(const std::string& AContent) {
    NodeGuard no{xmlNewCDataBlock(xmlDocInternal, X(AContent), static_cast<int>(AContent.size()))};
    if (!no.node) throw EFiscalXmlException(UltimoErroOu("Erro ao criar CDATA"));
    auto w = std::make_unique<TFiscalXmlNode>(this, no.node);
    no.node = nullptr;
    return w;
}

// Drops the root element only; the libxml2 document stays and can take a new root.
void TFiscalXmlDocument::Clear() { xmlRootElement.reset(); }

// Takes ownership of ANewDoc at once. A null document or one without a root throws before the
// current content is touched, so a failed load leaves the old tree in place; the guard frees what
// was passed in.
void TFiscalXmlDocument::Adotar(xmlDocPtr ANewDoc) {
    DocGuard novo{ANewDoc};
    xmlNodePtr raiz = xmlDocGetRootElement(novo.doc);
    if (!raiz) throw EFiscalXmlException(UltimoErroOu("Document is empty"));
    xmlRootElement.reset();
    xmlFreeDoc(xmlDocInternal);
    xmlDocInternal = novo.doc;
    novo.doc = nullptr;
    xmlRootElement = std::make_unique<TFiscalXmlNode>(this, raiz);
}

// Short texts (most values of a fiscal document) are kept inside their nodes: one allocation less each.
constexpr int kOpcoesLeitura = XML_PARSE_COMPACT;

void TFiscalXmlDocument::LoadFromXml(const std::string& AXmlDocument) {
    // Read where it lies: the caller's text is the input, with no copy of it for libxml2.
    Adotar(ParseXmlSeguroNoLugar(AXmlDocument, kOpcoesLeitura));
}

void TFiscalXmlDocument::LoadFromFile(const std::string& AFilename) {
    std::string dados;
    if (const int e = LerArquivoInteiro(AFilename, dados, kXmlLimiteBytes)) {
        // The size limit has its own message; other error numbers are turned into one that names
        // the operation and the file.
        if (e == EFBIG) throw EFiscalXmlException(MsgXmlGrandeDemais());
        throw EFiscalXmlException(ErroArquivo("abrir", AFilename, e));
    }
    Adotar(ParseXmlSeguro(dados, kOpcoesLeitura, AFilename.c_str()));
}

void TFiscalXmlDocument::LoadFromStream(std::istream& AStream) {
    // Reads from the current position to the end. The string has to live until LoadFromXml
    // returns, since the parser reads straight from it.
    std::string dados((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
    LoadFromXml(dados);
}

// Tries the direct writer first; when that returns false, r is left aside and libxml2 serialises
// the document with the same options.
std::string TFiscalXmlDocument::GetXml() const {
    std::string r;
    if (SerializarDireto(xmlDocInternal, GetSaveOptions(), r)) return r;
    return SerializarLibXml2(xmlDocInternal, GetSaveOptions());
}

// The XML is complete in memory before the file is written, and a nonzero result, an error number,
// becomes an exception.
void TFiscalXmlDocument::SaveToFile(const std::string& AFilename) const {
    if (const int erro = GravarArquivoInteiro(AFilename, GetXml()))
        throw EFiscalXmlException(ErroArquivo("gravar", AFilename, erro));
}

void TFiscalXmlDocument::SaveToStream(std::ostream& AStream) const {
    const std::string xml = GetXml();
    AStream.write(xml.data(), static_cast<std::streamsize>(xml.size()));
}

}  // namespace selonota
