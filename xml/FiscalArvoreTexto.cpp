/*
 * Builds a small XML tree and writes it as text directly when it can. Nodes, attributes and
 * namespace declarations alike live in the tree's FNos and are chained through FProximo into the
 * lists of their owner. Texto first tries Escrever, which gives up on constructs it leaves to the
 * document model; the partial text is then dropped and Repetir rebuilds the tree as a
 * TFiscalXmlDocument, whose own writer gives the result.
 */
#include "xml/FiscalArvoreTexto.h"

#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlSerializacao.h"

namespace selonota {

// Returns a pointer into FNos, so that container must keep its items in place as it grows. The
// node is in no list until Encadear links it.
TElementoTexto* TElementoTexto::Novo(TTipo tipo, std::string_view valor) {
    return &FArvore->FNos.emplace_back(TChave{}, FArvore, tipo, valor);
}

// A node has a single FProximo and so can sit in one list only; FAnexado records that, which lets
// AppendChild refuse a second parent.
void TElementoTexto::Encadear(TElementoTexto*& primeiro, TElementoTexto*& ultimo, TElementoTexto* no) {
    if (ultimo)
        ultimo->FProximo = no;
    else
        primeiro = no;
    ultimo = no;
    no->FAnexado = true;
}

TElementoTexto* TElementoTexto::AddChild(std::string_view nome) { return AppendChild(FArvore->CriarElemento(nome)); }

TElementoTexto* TElementoTexto::AppendChild(TElementoTexto* filho) {
    if (!filho) return nullptr;
    // SetRaiz does not set FAnexado, so the root needs its own test here. A node of another tree
    // is refused because its storage belongs to that tree.
    if (filho->FArvore != FArvore || filho->FAnexado || filho == FArvore->FRaiz || filho == this)
        throw EFiscalXmlException("Erro ao adicionar nó");
    Encadear(FPrimeiroFilho, FUltimoFilho, filho);
    return filho;
}

void TElementoTexto::SetAttribute(std::string_view nome, std::string_view valor) {
    // A name already present keeps its place in the list and takes the new value, so no attribute
    // is written twice.
    for (TElementoTexto* a = FPrimeiroAtributo; a; a = a->FProximo)
        if (a->FValor == nome) {
            a->FValor2 = valor;
            return;
        }
    TElementoTexto* a = Novo(TTipo::Atributo, nome);
    a->FValor2 = valor;
    Encadear(FPrimeiroAtributo, FUltimoAtributo, a);
}

// Appends a node and replaces nothing, so repeated calls add up; empty text adds no node.
void TElementoTexto::SetContent(std::string_view texto) {
    static constexpr std::string_view kIni = "<![CDATA[";
    if (const auto p = texto.find(kIni); p != std::string_view::npos) {
        const auto ini = p + kIni.size();
        const auto fim = texto.find("]]>", ini);
        // Keeps only what is between the markers: in "<![CDATA[a&b]]>" ini is 9 and fim 12, so 3
        // characters are taken. Without an end marker the rest of the text is used.
        Encadear(FPrimeiroFilho, FUltimoFilho,
                 Novo(TTipo::CData, texto.substr(ini, fim == std::string_view::npos ? fim : fim - ini)));
        return;
    }
    if (!texto.empty()) Encadear(FPrimeiroFilho, FUltimoFilho, Novo(TTipo::Texto, texto));
}

// The element comes back detached and appears in the output only once it is appended or made the
// root. In a namespace node FValor holds the URI and FValor2 the prefix.
TElementoTexto* TArvoreTexto::CriarElemento(std::string_view nome, std::string_view ns, std::string_view prefixo) {
    TElementoTexto* e = &FNos.emplace_back(TElementoTexto::TChave{}, this, TElementoTexto::TTipo::Elemento, nome);
    if (!ns.empty()) {
        TElementoTexto* d = &FNos.emplace_back(TElementoTexto::TChave{}, this, TElementoTexto::TTipo::Namespace, ns);
        // A blank prefix declares the default namespace, as the document model takes it.
        if (!TrimView(prefixo).empty()) d->FValor2 = prefixo;
        TElementoTexto::Encadear(e->FPrimeiroNs, e->FUltimoNs, d);
    }
    return e;
}

// Null is accepted and leaves the tree without a root, for which Texto returns an empty string.
void TArvoreTexto::SetRaiz(TElementoTexto* raiz) {
    if (raiz && (raiz->FArvore != this || raiz->FAnexado)) throw EFiscalXmlException("Erro ao adicionar nó");
    FRaiz = raiz;
}

// On false, s holds a half-written text that the caller has to discard.
bool TArvoreTexto::Escrever(const TElementoTexto& e, std::string& s) const {
    using TTipo = TElementoTexto::TTipo;
    s += '<';
    s += e.FValor;
    for (const TElementoTexto* d = e.FPrimeiroNs; d; d = d->FProximo) {
        // A quote would close the attribute early and a NUL would end the value for libxml2, so
        // neither is written here.
        if (d->FValor.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) return false;
        s += " xmlns";
        if (!d->FValor2.empty()) {
            s += ':';
            s += d->FValor2;
        }
        s += "=\"";
        s += d->FValor;
        s += '"';
    }
    for (const TElementoTexto* a = e.FPrimeiroAtributo; a; a = a->FProximo) {
        // A prefixed name is bound to a namespace in scope by libxml2.
        if (a->FValor.find(':') != std::string::npos) return false;
        s += ' ';
        s += a->FValor;
        s += "=\"";
        if (!EscaparXml(s, a->FValor2, true)) return false;
        s += '"';
    }
    s += '>';
    for (const TElementoTexto* c = e.FPrimeiroFilho; c; c = c->FProximo) {
        switch (c->FTipo) {
            case TTipo::Elemento:
                if (!Escrever(*c, s)) return false;
                break;
            case TTipo::Texto:
                if (!EscaparXml(s, c->FValor, false)) return false;
                break;
            default:  // CDATA: written as it stands, as the saver does with data that holds no "]]>"
                if (c->FValor.empty() || c->FValor.find('\0') != std::string::npos) return false;
                s += "<![CDATA[";
                s += c->FValor;
                s += "]]>";
                break;
        }
    }
    // An element without children still gets both tags, matching the xmlNoEmpty option of the
    // fallback.
    s += "</";
    s += e.FValor;
    s += '>';
    return true;
}

void TArvoreTexto::Repetir(const TElementoTexto& e, TFiscalXmlNode& destino, TFiscalXmlDocument& doc) const {
    using TTipo = TElementoTexto::TTipo;
    // Namespaces go first so that a prefixed attribute finds its prefix already declared.
    for (const TElementoTexto* d = e.FPrimeiroNs; d; d = d->FProximo) destino.SetNamespace(d->FValor, d->FValor2);
    for (const TElementoTexto* a = e.FPrimeiroAtributo; a; a = a->FProximo) destino.SetAttribute(a->FValor, a->FValor2);
    for (const TElementoTexto* c = e.FPrimeiroFilho; c; c = c->FProximo) {
        if (c->FTipo == TTipo::Elemento) {
            // Attached before the recursion, so that declarations on its ancestors are in scope
            // when its own attributes are set.
            TFiscalXmlNode* filho = destino.AppendChild(doc.CreateElement(c->FValor));
            Repetir(*c, *filho, doc);
        } else {
            destino.SetContent(c->FTipo == TTipo::CData ? "<![CDATA[" + c->FValor + "]]>" : c->FValor);
        }
    }
}

std::string TArvoreTexto::Texto() const {
    if (!FRaiz) return {};
    std::string s;
    // Only a size estimate to save reallocations: 10 nodes reserve 496 bytes, and s can still grow
    // beyond that.
    s.reserve(FNos.size() * 24 + 256);
    if (Escrever(*FRaiz, s)) {
        s += '\n';
        return s;
    }
    TFiscalXmlDocument doc;
    doc.SetSaveOptions({xmlNoDecl, xmlNoEmpty});
    TFiscalXmlNode* raiz = doc.SetRootElement(doc.CreateElement(FRaiz->FValor));
    Repetir(*FRaiz, *raiz, doc);
    return doc.GetXml();
}

}  // namespace selonota
