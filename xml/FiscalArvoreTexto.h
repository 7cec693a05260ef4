#pragma once
// A small element tree that a writer builds and turns straight into text: no libxml2 nodes and no
// wrappers, every node in one arena released at once. For the same building steps it gives the bytes
// the document model's GetXml gives with the writers' options (one line, no declaration, empty
// elements as start and end tag). What it cannot write that way itself (text that is not valid UTF-8
// or holds a zero byte, an empty CDATA section, an attribute name with a prefix, a namespace URI with
// a double quote) it hands over: the steps are replayed on the document model and its text is taken.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace selonota {

class TArvoreTexto;
class TFiscalXmlDocument;
class TFiscalXmlNode;

class TElementoTexto {
    enum class TTipo : std::uint8_t { Elemento, Texto, CData, Atributo, Namespace };
    // Only the tree makes nodes (the arena constructs them in place, hence a public constructor).
    struct TChave {
        explicit TChave() = default;
    };

public:
    TElementoTexto(TChave, TArvoreTexto* arvore, TTipo tipo, std::string_view valor)
        : FArvore(arvore), FTipo(tipo), FValor(valor) {}
    TElementoTexto(const TElementoTexto&) = delete;
    TElementoTexto& operator=(const TElementoTexto&) = delete;

    // A new element appended as last child; returns it.
    TElementoTexto* AddChild(std::string_view nome);
    // Appends an element of the same tree that is attached nowhere yet; returns it (null for null).
    // Raises EFiscalXmlException for an element already attached or of another tree.
    TElementoTexto* AppendChild(TElementoTexto* filho);
    // Sets an attribute, or replaces the value of the one of that name where it stands.
    void SetAttribute(std::string_view nome, std::string_view valor);
    // Appends text, as TFiscalXmlNode::SetContent does: nothing for an empty text, and a text holding
    // "<![CDATA[" adds a CDATA section of what lies between that and the next "]]>" (only that).
    void SetContent(std::string_view texto);

private:
    friend class TArvoreTexto;
    TElementoTexto* Novo(TTipo tipo, std::string_view valor);
    static void Encadear(TElementoTexto*& primeiro, TElementoTexto*& ultimo, TElementoTexto* no);

    TArvoreTexto* FArvore;
    TTipo FTipo;
    bool FAnexado = false;
    // The element's name, the text, the CDATA data, the attribute's name or the namespace URI.
    std::string FValor;
    // The attribute's value, or the namespace prefix.
    std::string FValor2;
    TElementoTexto* FProximo = nullptr;
    TElementoTexto* FPrimeiroFilho = nullptr;
    TElementoTexto* FUltimoFilho = nullptr;
    // Namespace declarations first, then attributes, each in the order they were set.
    TElementoTexto* FPrimeiroNs = nullptr;
    TElementoTexto* FUltimoNs = nullptr;
    TElementoTexto* FPrimeiroAtributo = nullptr;
    TElementoTexto* FUltimoAtributo = nullptr;
};

class TArvoreTexto {
public:
    TArvoreTexto() = default;
    TArvoreTexto(const TArvoreTexto&) = delete;
    TArvoreTexto& operator=(const TArvoreTexto&) = delete;

    // A new element attached nowhere. A namespace, when given, is declared on it (under the prefix, or
    // as the default one); the name is written as given, as TFiscalXmlDocument::CreateElement does.
    TElementoTexto* CriarElemento(std::string_view nome, std::string_view ns = {}, std::string_view prefixo = {});
    // Makes the element the document's root (it must be attached nowhere).
    void SetRaiz(TElementoTexto* raiz);
    // The document's text; an empty string when there is no root.
    std::string Texto() const;

private:
    friend class TElementoTexto;
    bool Escrever(const TElementoTexto& e, std::string& saida) const;
    void Repetir(const TElementoTexto& e, TFiscalXmlNode& destino, TFiscalXmlDocument& doc) const;

    std::deque<TElementoTexto> FNos;
    TElementoTexto* FRaiz = nullptr;
};

}  // namespace selonota
