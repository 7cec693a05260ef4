#include "webservices/ConferenciaNFe.h"

#include <exception>
#include <memory>
#include <vector>

#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

namespace {

bool NoNamespace(const xmlNode* n, const char* href) {
    return n && n->ns && n->ns->href && xmlStrEqual(n->ns->href, BAD_CAST href);
}

bool ElementoNFe(const xmlNode* n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST nome) && NoNamespace(n, kNameSpaceNFe);
}

std::vector<const xmlNode*> Elementos(const xmlNode* pai) {
    std::vector<const xmlNode*> r;
    for (const xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) r.push_back(c);
    return r;
}

// The one child element of that local name in `href`; null when there is none or more than one.
const xmlNode* Unico(const xmlNode* pai, const char* nome, const char* href = kNameSpaceNFe) {
    const xmlNode* achado = nullptr;
    for (const xmlNode* c : Elementos(pai)) {
        if (!xmlStrEqual(c->name, BAD_CAST nome) || !NoNamespace(c, href)) continue;
        if (achado) return nullptr;
        achado = c;
    }
    return achado;
}

// Base64 ignores the blanks around it; its letters' case is part of the value.
std::string SemBrancos(const std::string& s) {
    const auto i = s.find_first_not_of(" \t\r\n");
    if (i == std::string::npos) return {};
    return s.substr(i, s.find_last_not_of(" \t\r\n") + 1 - i);
}

// A value taken from the bytes, as a message may show it: no control character (a line break included),
// and no longer than a line.
std::string Mostrar(const std::string& valor, std::size_t limite = 100) {
    // Not inside a UTF-8 sequence.
    while (limite < valor.size() && limite > 0 && (static_cast<unsigned char>(valor[limite]) & 0xC0) == 0x80) --limite;
    std::string r;
    for (unsigned char c : valor.substr(0, limite)) r += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    return valor.size() > limite ? r + "..." : r;
}

std::string Atributo(const xmlNode* n, const char* nome) {
    xmlChar* v = n ? xmlGetNoNsProp(n, BAD_CAST nome) : nullptr;
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return r;
}

// The key the infNFe's Id names ("NFe" + key), checked against the one expected.
std::string MotivoId(const xmlNode* nfe, const std::string& chave, std::string& chaveDoId) {
    const xmlNode* inf = Unico(nfe, "infNFe");
    if (!inf) return "o NFe deve conter exatamente um infNFe no namespace da NF-e";
    const std::string id = Atributo(inf, "Id");
    chaveDoId = id.rfind("NFe", 0) == 0 ? id.substr(3) : std::string();
    if (chaveDoId.empty() || (!chave.empty() && chaveDoId != chave))
        return "o Id do infNFe (\"" + Mostrar(id) + "\") não é \"NFe\" seguido da chave" +
               (chave.empty() ? "" : " " + chave);
    return {};
}

// `inteiro`, when given, is the whole of `bytes` as a std::string, parsed where it lies.
std::shared_ptr<xmlDoc> Analisar(std::string_view bytes, std::string& motivo, const std::string* inteiro = nullptr) {
    TErroParseXml erro;
    // Internal entities substituted, as the signature check parses; the tree is only read, so short
    // texts are kept inside their nodes, and the tree is the one the same bytes' other checks read. A text
    // the caller keeps whole (a document being signed, as large as it comes) is read where it lies.
    std::shared_ptr<xmlDoc> doc = inteiro ? ArvoreParaLer(*inteiro, erro) : ArvoreParaLer(bytes, erro);
    if (!doc) motivo = "não é um XML válido (" + Mostrar(erro.mensagem, 300) + ")";
    return doc;
}

// The signature of the NFe over the parsed bytes and its digest against the one expected.
std::string MotivoAssinatura(xmlDoc* doc, const xmlNode* nfe, const TEsperadoNFe& esperado) {
    std::string erro;
    try {
        // A verifier of its own: loading the signer's public certificate must not touch the
        // certificate the program consults with.
        TDFeSSL ssl;
        ssl.SetSSLCryptLib(cryWinCrypt);
        ssl.SetSSLXmlSignLib(xsLibXml2);
        auto* verificador = dynamic_cast<TDFeSSLXmlSignLibXml2*>(ssl.SSLXmlSignClass());
        if (!verificador) return "a assinatura não pôde ser conferida";
        if (!verificador->VerificarAssinatura(doc, erro, "infNFe"))
            return "a assinatura não é válida (" +
                   Mostrar(erro.empty() ? std::string("assinatura inválida") : erro, 300) + ")";
    } catch (const std::exception& e) {
        return "a assinatura não é válida (" + Mostrar(e.what(), 300) + ")";
    }
    if (!esperado.DigestValue.empty() && DigestValueDaNFe(nfe) != SemBrancos(esperado.DigestValue))
        return "o DigestValue (" + Mostrar(DigestValueDaNFe(nfe)) + ") não é o do documento carregado (" +
               Mostrar(SemBrancos(esperado.DigestValue)) + ")";
    return {};
}

}  // namespace

std::string DigestValueDaNFe(const xmlNode* nfe) {
    const char* ds = kDSigNameSpace;
    const xmlNode* valor =
        Unico(Unico(Unico(Unico(nfe, "Signature", ds), "SignedInfo", ds), "Reference", ds), "DigestValue", ds);
    return valor ? SemBrancos(ConteudoXml(valor)) : std::string();
}

std::string MotivoProtocoloNaoConfere(const xmlDoc* doc, const std::string& chave) {
    const xmlNode* raiz = doc ? xmlDocGetRootElement(const_cast<xmlDoc*>(doc)) : nullptr;
    if (!ElementoNFe(raiz, "nfeProc")) return "a raiz não é nfeProc no namespace da NF-e";
    // Exactly one NFe and one protNFe, whatever their namespace, and both in the NF-e one; what else a
    // sender put beside them (a retEvento, say) is no part of either.
    const xmlNode* nfe = nullptr;
    const xmlNode* prot = nullptr;
    int documentos = 0, protocolos = 0;
    for (const xmlNode* f : Elementos(raiz)) {
        if (xmlStrEqual(f->name, BAD_CAST "NFe")) {
            ++documentos;
            nfe = ElementoNFe(f, "NFe") && !prot ? f : nullptr;
        } else if (xmlStrEqual(f->name, BAD_CAST "protNFe")) {
            ++protocolos;
            prot = ElementoNFe(f, "protNFe") && nfe ? f : nullptr;
        }
    }
    if (protocolos > 1) return "o nfeProc traz " + std::to_string(protocolos) + " protNFe; deve trazer um só";
    if (documentos != 1 || protocolos != 1 || !nfe || !prot)
        return "o nfeProc deve conter exatamente um NFe seguido de um protNFe, no namespace da NF-e";
    const std::vector<const xmlNode*> filhos = {nfe, prot};
    std::string chaveDoId;
    if (std::string motivo = MotivoId(filhos[0], chave, chaveDoId); !motivo.empty()) return motivo;

    const xmlNode* infProt = Unico(filhos[1], "infProt");
    if (!infProt) return "o protNFe deve conter exatamente um infProt";
    const xmlNode* chNFe = Unico(infProt, "chNFe");
    const xmlNode* digVal = Unico(infProt, "digVal");
    const std::string chaveProt = chNFe ? ConteudoXml(chNFe) : std::string();
    if (!chNFe || chaveProt != chaveDoId)
        return "o protocolo é da chave \"" + Mostrar(chaveProt) + "\", não da chave " + Mostrar(chaveDoId);
    const std::string digest = DigestValueDaNFe(filhos[0]);
    const std::string dig = digVal ? SemBrancos(ConteudoXml(digVal)) : std::string();
    if (digest.empty()) return "o NFe não traz o DigestValue da assinatura";
    // Base64: another letter case is another digest.
    if (!digVal || dig != digest)
        return "o digVal " + Mostrar(dig) + " do protocolo difere do DigestValue " + Mostrar(digest);
    return {};
}

namespace {

std::string ConferirProc(xmlDoc* doc, const TEsperadoNFe& esperado) {
    if (std::string motivo = MotivoProtocoloNaoConfere(doc, esperado.Chave); !motivo.empty()) return motivo;
    return MotivoAssinatura(doc, Unico(xmlDocGetRootElement(doc), "NFe"), esperado);
}

std::string ConferirAssinada(xmlDoc* doc, const TEsperadoNFe& esperado) {
    const xmlNode* raiz = xmlDocGetRootElement(doc);
    if (!ElementoNFe(raiz, "NFe")) return "a raiz não é NFe no namespace da NF-e";
    std::string chaveDoId;
    if (std::string motivo = MotivoId(raiz, esperado.Chave, chaveDoId); !motivo.empty()) return motivo;
    return MotivoAssinatura(doc, raiz, esperado);
}

}  // namespace

std::string MotivoNFeProcNaoConfere(std::string_view bytes, const TEsperadoNFe& esperado) {
    std::string motivo;
    const std::shared_ptr<xmlDoc> doc = Analisar(bytes, motivo);
    return doc ? ConferirProc(doc.get(), esperado) : motivo;
}

std::string MotivoNFeAssinadaNaoConfere(std::string_view bytes, const TEsperadoNFe& esperado) {
    std::string motivo;
    const std::shared_ptr<xmlDoc> doc = Analisar(bytes, motivo);
    return doc ? ConferirAssinada(doc.get(), esperado) : motivo;
}

namespace {

std::string ConferirXml(std::string_view bytes, const TEsperadoNFe& esperado, const std::string* inteiro) {
    std::string motivo;
    const std::shared_ptr<xmlDoc> doc = Analisar(bytes, motivo, inteiro);
    if (!doc) return motivo;
    const xmlNode* raiz = xmlDocGetRootElement(doc.get());
    if (ElementoNFe(raiz, "nfeProc")) return ConferirProc(doc.get(), esperado);
    if (ElementoNFe(raiz, "NFe")) return ConferirAssinada(doc.get(), esperado);
    return "a raiz não é NFe nem nfeProc no namespace da NF-e";
}

}  // namespace

std::string MotivoXmlNaoConfere(std::string_view bytes, const TEsperadoNFe& esperado) {
    return ConferirXml(bytes, esperado, nullptr);
}

std::string MotivoTextoNaoConfere(const std::string& texto, const TEsperadoNFe& esperado) {
    return ConferirXml(texto, esperado, &texto);
}

}  // namespace selonota
