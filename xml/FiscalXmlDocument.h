#pragma once
// The XML document model: a tree of wrapper objects over libxml2. The wrapper tree owns the libxml2
// tree (destroying a node wrapper unlinks and frees its libxml2 node with its whole subtree). Every
// child, attribute and namespace declaration has exactly one wrapper and the finds are plain scans;
// the wrappers of a node's children are made the first time its child list is used, so the text
// inside leaf elements, read and written straight through libxml2, never gets one. A document is
// therefore not safe to read from two threads at once.
//
// Text is UTF-8 std::string everywhere; names and serialised forms are libxml2's bytes unchanged.
#include <libxml/tree.h>

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalTypes.h"

namespace selonota {

// Serialisation options; the values are libxml2's xmlSaveOption flags.
enum TSaveOption : std::uint16_t {
    xmlNone = 0,
    xmlFormat = 1,
    xmlNoDecl = 2,
    xmlNoEmpty = 4,
    xmlNoXHtml = 8,
    xmlXHtml = 16,
    xmlAsXml = 32,
    xmlAsHtml = 64,
    xmlWsNonSig = 128,
};

// A set of TSaveOption; Value() is the options value handed to libxml2 (the sum of the members).
class TSaveOptions {
public:
    constexpr TSaveOptions() = default;
    constexpr TSaveOptions(std::initializer_list<TSaveOption> members) {
        for (auto m : members) FBits |= m;
    }
    constexpr bool Contains(TSaveOption m) const { return m != xmlNone && (FBits & m) == m; }
    constexpr TSaveOptions& Include(TSaveOption m) {
        FBits |= m;
        return *this;
    }
    constexpr TSaveOptions& Exclude(TSaveOption m) {
        FBits &= ~static_cast<int>(m);
        return *this;
    }
    constexpr int Value() const { return FBits & 0xFF; }
    constexpr bool operator==(const TSaveOptions&) const = default;

private:
    int FBits = 0;
};

enum TFiscalXmlNodeType : std::uint8_t {
    ntUnknown,
    ntElement,
    ntAttribute,
    ntText,
    ntCData,
    ntEntityRef,
    ntEntity,
    ntProcessingInstr,
    ntComment,
    ntDocument,
    ntDocType,
    ntDocFragment,
    ntNotation,
    ntHtmlDocument,
    ntDtd,
    ntElementDeclaration,
    ntAttributeDeclaration,
    ntEntityDeclaration,
    ntNamespaceDeclaration,
    ntXIncludeStart,
    ntXIncludeEnd,
    ntDocbDocument,
};

class TFiscalXmlDocument;
class TFiscalXmlNode;
class TFiscalXmlAttribute;
class TFiscalXmlNamespace;

// Result of the find-all operations: references, not owning.
using TFiscalXmlNodeArray = std::vector<TFiscalXmlNode*>;

// Walks a list by index. FIndex starts at -1; MoveNext returns false past the end and starts over.
template <class TList, class TItem>
class TFiscalXmlListEnumerator {
public:
    explicit TFiscalXmlListEnumerator(const TList* AList) : FList(AList) {}
    TItem* Current() const { return FIndex >= 0 && FIndex < FList->Count() ? FList->Items(FIndex) : nullptr; }
    bool MoveNext() {
        if (FIndex < FList->Count() - 1) {
            ++FIndex;
            return true;
        }
        FIndex = -1;
        return false;
    }

private:
    int FIndex = -1;
    const TList* FList;
};

// A list of owned wrappers in document order. Iterating (range-for) gives plain pointers.
template <class TItem>
class TFiscalXmlOwnedList {
public:
    class const_iterator {
    public:
        using Base = typename std::vector<std::unique_ptr<TItem>>::const_iterator;
        using value_type = TItem*;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        explicit const_iterator(Base it) : FIt(it) {}
        TItem* operator*() const { return FIt->get(); }
        const_iterator& operator++() {
            ++FIt;
            return *this;
        }
        const_iterator operator++(int) {
            auto r = *this;
            ++FIt;
            return r;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        Base FIt{};
    };

    explicit TFiscalXmlOwnedList(TFiscalXmlNode* AParent) : FParent(AParent) {}
    TFiscalXmlOwnedList(const TFiscalXmlOwnedList&) = delete;
    TFiscalXmlOwnedList& operator=(const TFiscalXmlOwnedList&) = delete;

    TFiscalXmlNode* Parent() const { return FParent; }
    int Count() const { return static_cast<int>(FItems.size()); }
    // By position; raises std::out_of_range outside 0..Count-1.
    TItem* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
    const_iterator begin() const { return const_iterator(FItems.begin()); }
    const_iterator end() const { return const_iterator(FItems.end()); }
    bool Contains(const TItem* AItem) const;

protected:
    friend class TFiscalXmlNode;
    friend class TFiscalXmlAttribute;
    friend class TFiscalXmlNamespace;
    TItem* Append(std::unique_ptr<TItem> AItem);
    // Takes the item out of the list without destroying it; null when it is not there.
    std::unique_ptr<TItem> Extract(const TItem* AItem);
    // Destroys the items, last first.
    void ClearItems();

    TFiscalXmlNode* FParent;
    std::vector<std::unique_ptr<TItem>> FItems;
};

class TFiscalXMLNodeList;
class TFiscalXMLAttributeList;
class TFiscalXMLNamespaceList;
using TFiscalXMLNodeListEnumerator = TFiscalXmlListEnumerator<TFiscalXMLNodeList, TFiscalXmlNode>;
using TFiscalXMLAttributeListEnumerator = TFiscalXmlListEnumerator<TFiscalXMLAttributeList, TFiscalXmlAttribute>;
using TFiscalXMLNamespaceListEnumerator = TFiscalXmlListEnumerator<TFiscalXMLNamespaceList, TFiscalXmlNamespace>;

class TFiscalXMLNodeList : public TFiscalXmlOwnedList<TFiscalXmlNode> {
public:
    using TFiscalXmlOwnedList::Items;
    using TFiscalXmlOwnedList::TFiscalXmlOwnedList;
    // First child whose Name equals AName exactly (case-sensitive), or null.
    TFiscalXmlNode* Find(const std::string& AName) const;
    TFiscalXmlNodeArray FindAll(const std::string& AName) const;
    // First child whose LocalName (the part after a prefix) equals AName, or null.
    TFiscalXmlNode* FindAnyNs(const std::string& AName) const;
    TFiscalXmlNodeArray FindAllAnyNs(const std::string& AName) const;
    // Destroys the child (its libxml2 node too); raises "Item não se encontra na lista." when absent.
    void Remove(TFiscalXmlNode* AItem);
    std::unique_ptr<TFiscalXMLNodeListEnumerator> GetEnumerator() const;
};

class TFiscalXMLAttributeList : public TFiscalXmlOwnedList<TFiscalXmlAttribute> {
public:
    using TFiscalXmlOwnedList::Items;
    using TFiscalXmlOwnedList::TFiscalXmlOwnedList;
    // The first attribute whose Name equals AName (case-sensitive), or null.
    TFiscalXmlAttribute* Items(const std::string& AName) const { return GetItem(AName); }
    TFiscalXmlAttribute* GetItem(const std::string& AName) const;
    void Remove(TFiscalXmlAttribute* AItem);
    std::unique_ptr<TFiscalXMLAttributeListEnumerator> GetEnumerator() const;
};

class TFiscalXMLNamespaceList : public TFiscalXmlOwnedList<TFiscalXmlNamespace> {
public:
    using TFiscalXmlOwnedList::Items;
    using TFiscalXmlOwnedList::TFiscalXmlOwnedList;
    // Declares the namespace on the parent and moves the parent element into it.
    TFiscalXmlNamespace* Add(const std::string& ANamespace, const std::string& APrefix = "");
    // Removes the declaration from the element; nodes that were in it are left without namespace.
    void Remove(TFiscalXmlNamespace* AItem);
    std::unique_ptr<TFiscalXMLNamespaceListEnumerator> GetEnumerator() const;
};

class TFiscalXmlAttribute {
public:
    // Wraps an attribute of AParent; the wrapper owns it (destroying the wrapper removes it).
    TFiscalXmlAttribute(TFiscalXmlNode* AParent, xmlAttrPtr AAttr);
    ~TFiscalXmlAttribute();
    TFiscalXmlAttribute(const TFiscalXmlAttribute&) = delete;
    TFiscalXmlAttribute& operator=(const TFiscalXmlAttribute&) = delete;

    TFiscalXmlNode* Node() const { return FParentNode; }
    xmlAttrPtr XmlAttInternal() const { return xmlAttInternal; }
    std::string Name() const;
    // Renames the attribute, keeping its value; raises "O nome do atributo não pode ser vazio.".
    void SetName(const std::string& AName);
    std::string Content() const;
    void SetContent(const std::string& AContent);

private:
    friend class TFiscalXmlNode;
    TFiscalXmlNode* FParentNode;
    xmlAttrPtr xmlAttInternal;
};

class TFiscalXmlNamespace {
public:
    // Wraps a declaration on AParent's element; the wrapper owns it.
    TFiscalXmlNamespace(TFiscalXmlNode* AParent, xmlNsPtr ANs);
    ~TFiscalXmlNamespace();
    TFiscalXmlNamespace(const TFiscalXmlNamespace&) = delete;
    TFiscalXmlNamespace& operator=(const TFiscalXmlNamespace&) = delete;

    TFiscalXmlNode* Node() const { return FParentNode; }
    xmlNsPtr XmlNsInternal() const { return xmlNsInternal; }
    std::string Prefixo() const;
    void SetPrefixo(const std::string& APrefixo);
    // The namespace URI.
    std::string Content() const;
    void SetContent(const std::string& AContent);

private:
    friend class TFiscalXMLNamespaceList;
    friend class TFiscalXmlNode;
    // Replaces the declaration by a new one with the given parts, in the same place of the chain.
    void Substituir(const std::string& AHref, const std::string& APrefix);
    TFiscalXmlNode* FParentNode;
    xmlNsPtr xmlNsInternal;
};

class TFiscalXmlNode {
public:
    // Wraps xmlNode (and, eagerly, its whole subtree). Raises "XmlDocument não pode ser nulo." and
    // "XmlNode não pode ser nulo." for missing arguments. The wrapper owns the node.
    TFiscalXmlNode(TFiscalXmlDocument* xmlDoc, xmlNodePtr xmlNode);
    ~TFiscalXmlNode();
    TFiscalXmlNode(const TFiscalXmlNode&) = delete;
    TFiscalXmlNode& operator=(const TFiscalXmlNode&) = delete;
    // Wrappers come and go by the hundred with every document: freed ones are kept per thread for reuse.
    static void* operator new(std::size_t n);
    static void operator delete(void* p, std::size_t n) noexcept;

    xmlNodePtr XmlNode() const { return FXmlNode; }
    TFiscalXmlDocument* Document() const { return FXmlDoc; }
    // Points this wrapper and its whole subtree at another owning document.
    void SetDocument(TFiscalXmlDocument* ADoc);

    TFiscalXMLNamespaceList& Namespaces() { return FNamespaceList; }
    const TFiscalXMLNamespaceList& Namespaces() const { return FNamespaceList; }
    TFiscalXMLNodeList& Childrens() {
        CarregarFilhos();
        return FNodeList;
    }
    const TFiscalXMLNodeList& Childrens() const {
        CarregarFilhos();
        return FNodeList;
    }
    TFiscalXMLAttributeList& Attributes() { return FAttributeList; }
    const TFiscalXMLAttributeList& Attributes() const { return FAttributeList; }

    bool FloatIsIntString() const { return FFloatIsIntString; }
    void SetFloatIsIntString(bool v) { FFloatIsIntString = v; }

    // libxml2's name: the local part for a parsed element with a declared prefix, the whole
    // qualified name for an element created as "ds:Signature".
    std::string Name() const;
    // Raises "O nome do nó não pode ser vazio." for an empty name.
    void SetName(const std::string& AName);
    // The text after the first colon of Name, or the whole Name.
    std::string LocalName() const;
    // All the text below the node, concatenated.
    std::string Content() const;
    // Appends text (it does not replace). A text holding "<![CDATA[...]]>" adds a CDATA child with
    // only the text between the markers.
    void SetContent(const std::string& AContent);
    std::string AsString() const { return Content(); }
    // Raise EConvertError when the content is not a number.
    int AsInteger() const;
    double AsDouble() const;
    // The content read by StringToDateTime with the given date format (e.g. "yyyy/mm/dd").
    TDateTime AsDateTime(const std::string& Format) const;
    TDateTime AsDate(const std::string& Format) const;
    TDateTime AsTime(const std::string& Format) const;
    // The node serialised by itself, no formatting; InnerXml: the children's serialisations joined.
    std::string OuterXml() const;
    std::string InnerXml() const;
    TFiscalXmlNodeType NodeType() const;

    // A new element appended as last child; returns it (owned by this node).
    TFiscalXmlNode* AddChild(const std::string& AName, const std::string& ANamespace = "",
                             const std::string& APrefix = "");
    // Appends ANode as last child and takes ownership; returns the wrapper now in Childrens (null
    // when ANode is null). A node of another document is copied into this one. Text merged by
    // libxml2 into an adjacent text child is returned as that child's wrapper.
    TFiscalXmlNode* AppendChild(std::unique_ptr<TFiscalXmlNode> ANode);
    // Parses "<a>" + text + "</a>" and appends a copy of every element child of it.
    void ImportXml(const std::string& AXmlString);
    // Sets (or replaces the value of) an attribute; returns its wrapper. Raises "Erro ao adicionar
    // atributo" when libxml2 refuses.
    TFiscalXmlAttribute* SetAttribute(const std::string& AName, const std::string& AContent);
    // Declares a namespace (default one when APrefix is blank) without moving the node into it.
    // Raises "Erro Namespace não pode ser vazio ou nulo" and "Erro ao adicionar namespace".
    TFiscalXmlNamespace* SetNamespace(const std::string& AHref, const std::string& APrefix = "");

    bool GetNextChild(TFiscalXmlNode*& ANode);
    bool GetNextAttribute(TFiscalXmlAttribute*& AAttribute);
    bool GetNextNamespace(TFiscalXmlNamespace*& ANamespace);

private:
    friend class TFiscalXmlDocument;
    friend class TFiscalXMLNodeList;
    friend class TFiscalXMLNamespaceList;
    friend class TFiscalXmlAttribute;
    friend class TFiscalXmlNamespace;
    // Wraps the children on first use of the child list.
    void CarregarFilhos() const;
    // Brings the child list back in line with libxml2's children after libxml2 changed them.
    void SincronizarFilhos();
    // Forgets the libxml2 node without freeing it (libxml2 freed or took it).
    void Desligar();

    xmlNodePtr FXmlNode;
    TFiscalXmlDocument* FXmlDoc;
    TFiscalXMLNamespaceList FNamespaceList;
    mutable TFiscalXMLNodeList FNodeList;
    mutable bool FFilhosCarregados = false;
    TFiscalXMLAttributeList FAttributeList;
    std::unique_ptr<TFiscalXMLNamespaceListEnumerator> FNamespaceEnumerator;
    std::unique_ptr<TFiscalXMLNodeListEnumerator> FChildEnumerator;
    std::unique_ptr<TFiscalXMLAttributeListEnumerator> FAttributeEnumerator;
    bool FFloatIsIntString = false;
};

// All the text below a libxml2 node, concatenated (what TFiscalXmlNode::Content gives), for code that
// walks libxml2's nodes without wrappers.
std::string ConteudoXml(const xmlNode* no);
// The first child element of `pai` whose local name is `nome` (any namespace); null when none (or
// no `pai`).
const xmlNode* FilhoXml(const xmlNode* pai, const char* nome);
// The children of a libxml2 node as the document model lists them: none for an entity reference (its
// children are the entity's content) or an attribute.
const xmlNode* PrimeiroFilhoXml(const xmlNode* pai);
// Whether the node's name, after any prefix, is `nome`: the rule of the finds "AnyNs".
bool NomeLocalXml(const xmlNode* x, std::string_view nome);
// The first child, of any kind, with that local name (TFiscalXMLNodeList::FindAnyNs without wrappers);
// null when none (or no `pai`).
const xmlNode* FilhoXmlAnyNs(const xmlNode* pai, const char* nome);
// An element's attribute by name, the first in any namespace, as the document model lists them; null
// when none (or no element).
const xmlAttr* AtributoXml(const xmlNode* n, const char* nome);

class TFiscalXmlDocument {
public:
    // A new document (version 1.0). When AName is given it gets a root element of that name, with
    // ANamespace (if given) declared on it under APrefix.
    explicit TFiscalXmlDocument(const std::string& AName = "", const std::string& ANamespace = "",
                                const std::string& APrefix = "");
    ~TFiscalXmlDocument();
    TFiscalXmlDocument(const TFiscalXmlDocument&) = delete;
    TFiscalXmlDocument& operator=(const TFiscalXmlDocument&) = delete;

    xmlDocPtr XmlDocInternal() const { return xmlDocInternal; }
    std::string Name() const;
    TFiscalXmlNode* Root() const { return xmlRootElement.get(); }
    // Releases the previous root (and its tree) and takes ARootNode; returns the new root wrapper
    // (a node of another document is copied into this one).
    TFiscalXmlNode* SetRootElement(std::unique_ptr<TFiscalXmlNode> ARootNode);
    TFiscalXmlNode* SetRoot(std::unique_ptr<TFiscalXmlNode> ARootNode) { return SetRootElement(std::move(ARootNode)); }
    TSaveOptions SaveOptions() const { return FSaveOptions; }
    void SetSaveOptions(TSaveOptions AOptions) { FSaveOptions = AOptions; }
    // The options value handed to libxml2.
    int GetSaveOptions() const { return FSaveOptions.Value(); }

    // A new element of this document, attached nowhere; the caller appends it or owns it. An element
    // kept unattached must be destroyed before its document.
    std::unique_ptr<TFiscalXmlNode> CreateElement(const std::string& AName, const std::string& ANamespace = "",
                                                  const std::string& APrefix = "");
    std::unique_ptr<TFiscalXmlNode> CreateCDATA(const std::string& AContent);
    void Clear();

    // Parse and replace the whole document; on failure raise EFiscalXmlException and keep the old one.
    void LoadFromXml(const std::string& AXmlDocument);
    void LoadFromFile(const std::string& AFilename);
    void LoadFromStream(std::istream& AStream);

    std::string GetXml() const;
    std::string Xml() const { return GetXml(); }
    void SaveToFile(const std::string& AFilename) const;
    void SaveToStream(std::ostream& AStream) const;

private:
    // Takes a freshly parsed document: releases the old tree and wraps the new root.
    void Adotar(xmlDocPtr ANewDoc);

    xmlDocPtr xmlDocInternal = nullptr;
    std::unique_ptr<TFiscalXmlNode> xmlRootElement;
    TSaveOptions FSaveOptions{xmlFormat, xmlAsXml};
};

}  // namespace selonota
