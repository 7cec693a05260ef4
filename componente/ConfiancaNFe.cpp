/*
 * Builds the list of reservations about an NF-e as ready-made Portuguese clauses, reading the
 * libxml2 tree without changing it. ConferirConfiancaNFe locates the NFe, its infNFe and its
 * Signature, then runs the signer, access key and form checks in that order; they append to the
 * same recusas vector, so that order is the one Ressalvas prints. The protocol check comes last
 * and writes to its own pair of fields instead. The lookup helpers accept null and return null or
 * an empty string, which lets a path through the tree be chained without a test per level. Text is
 * cleaned for display at the end, once the clauses are complete.
 */
#include "componente/ConfiancaNFe.h"

#include <cstring>
#include <exception>

#include "dfe/FiscalDFePrograma.h"
#include "nfe/FiscalDFeUtil.h"
#include "security/ConfiancaAssinante.h"
#include "security/DFeSSLUtil.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

namespace {

constexpr const char* kNFe = "http://www.portalfiscal.inf.br/nfe";
constexpr const char* kRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";

// Matches by namespace URI, not by prefix, so an element written with a prefix is still found here
// and is left for ConferirForma to refuse. An element without a namespace never matches.
bool Elemento(const xmlNode* n, const char* ns, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0 &&
           n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

// Looks at direct children only and returns the first match. A null parent gives null, which the
// chained calls rely on.
const xmlNode* Filho(const xmlNode* pai, const char* ns, const char* local) {
    for (const xmlNode* c = pai ? pai->children : nullptr; c; c = c->next)
        if (Elemento(c, ns, local)) return c;
    return nullptr;
}

// Text from the document or a certificate is shown, never obeyed: control characters (C0, DEL, C1)
// become blanks.
std::string Imprimivel(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Tab, CR and LF are below 0x20 too, so a value cannot break the line it is shown on: "A",
        // LF, "B" becomes "A B".
        if (c < 0x20 || c == 0x7F) {
            r += ' ';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            r += ' ';
            // In UTF-8 a C1 control is the pair C2 80 to C2 9F. Both bytes give way to one blank;
            // without this step the second would stay behind as a stray continuation byte. C2 A0,
            // a no-break space, is outside the range and is copied unchanged.
            ++i;
        } else {
            r += static_cast<char>(c);
        }
    }
    return r;
}

std::string Texto(const xmlNode* n) { return n ? Trim(ConteudoXml(n)) : std::string(); }

std::string Atributo(const xmlNode* n, const char* nome) {
    // xmlGetNoNsProp returns an allocated copy that belongs to the caller, hence the xmlFree
    // below. A missing attribute and an empty one both come back as an empty string.
    xmlChar* v = n ? xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(nome)) : nullptr;
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return r;
}

// The first element of the subtree written with a prefix; none when none is. Walked without recursion
// (a document's depth is the parser's to bound) and without building a text per level.
const xmlNode* PrimeiroNoPrefixado(const xmlNode* n) {
    // The climb stops at the parent of the starting node, so the walk covers that node, its later
    // siblings and everything below them. Passing the first child of an element therefore covers
    // its whole content.
    const xmlNode* fim = n ? n->parent : nullptr;
    while (n) {
        if (n->type == XML_ELEMENT_NODE) {
            // Only the prefix of the element's own name counts; its attributes are not looked at.
            if (n->ns && n->ns->prefix) return n;
            if (n->children) {
                n = n->children;
                continue;
            }
        }
        while (n && !n->next && n->parent != fim) n = n->parent;
        n = n ? n->next : nullptr;
    }
    return nullptr;
}

// That element's name as written ("ds:Signature"); empty when none is prefixed.
std::string PrimeiroPrefixado(const xmlNode* n) {
    const xmlNode* p = PrimeiroNoPrefixado(n);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p->ns->prefix)) + ":" + reinterpret_cast<const char*>(p->name);
}

// The certificate of a Signature's KeyInfo, as DER.
std::string CertificadoDe(const xmlNode* assinatura) {
    // If KeyInfo, X509Data or X509Certificate is missing, the null travels down the chain and an
    // empty text is what gets decoded. Where several certificates are present, only the first is
    // read.
    const xmlNode* dados = Filho(Filho(assinatura, kDSigNameSpace, "KeyInfo"), kDSigNameSpace, "X509Data");
    return DeBase64(Texto(Filho(dados, kDSigNameSpace, "X509Certificate")));
}

// Why the certificate is not trusted, in the words of the line.
std::string CausaCertificado(const TConfiancaCertificado& c, const char* quando) {
    // An empty result means trusted, and ConferirAssinante adds no clause for it. A cause added to
    // the enum needs its own case here, since the fall-through return is empty as well.
    switch (c.causa) {
        case TCausaCertificado::Confiavel:
            return {};
        case TCausaCertificado::Ilegivel:
            return "certificado ilegível";
        case TCausaCertificado::EmissorDesconhecido:
            // When issuer and holder have the same name the text says the certificate is
            // self-signed; otherwise it names only the issuer. Both share the advice on how to add
            // a CA.
            return (c.emissor == c.titular ? "certificado autoassinado, emissor \"" : "emissor \"") + c.emissor +
                   "\" não é uma autoridade certificadora confiável (SEFAZ: 293 - erro na cadeia de certificação); "
                   "para confiar nela, indique o certificado dessa AC (PEM) em SELONOTA_CA_BUNDLE ou copie-o para " +
                   ResourceFolder() + "ca/";
        case TCausaCertificado::Expirado:
            return "certificado expirado em " + FormatarInstanteUTC(c.fim) + ", antes " + quando +
                   " (SEFAZ: 291 - data de validade do certificado)";
        case TCausaCertificado::AindaNaoValido:
            return "certificado ainda não válido: válido só a partir de " + FormatarInstanteUTC(c.inicio) +
                   ", depois " + quando + " (SEFAZ: 291 - data de validade do certificado)";
        case TCausaCertificado::CadeiaForaDaValidade:
            return "a AC \"" + c.emissor + "\" da cadeia não era válida em " + FormatarInstanteUTC(c.instante) +
                   " (SEFAZ: 293 - erro na cadeia de certificação)";
        case TCausaCertificado::CadeiaInvalida:
            return "cadeia de certificação inválida (" + c.detalhe +
                   (c.emissor.empty() ? std::string() : ", em \"" + c.emissor + "\"") + ")";
    }
    return {};
}

// The signer of the NFe: trusted at some instant of [de, ate], and the emitter's.
void ConferirAssinante(const xmlNode* assinatura, const std::string& emitente, std::time_t de, std::time_t ate,
                       bool comProtocolo, std::vector<std::string>& recusas) {
    const TConfiancaCertificado c = ConferirCertificadoAssinante(CertificadoDe(assinatura), de, ate);
    // The two validity failures are measured against opposite ends of the interval: an expired
    // certificate ended before the emission, while one not yet valid starts after the
    // authorization, or after now when there is no protocol.
    const char* quando = "da emissão (dhEmi)";
    if (c.causa == TCausaCertificado::AindaNaoValido)
        quando = comProtocolo ? "da autorização (dhRecbto)" : "de agora (documento sem protocolo)";
    const std::string causa = CausaCertificado(c, quando);
    if (!causa.empty()) recusas.push_back("assinante não confiável: " + causa);
    // An unreadable certificate has no CNPJ or CPF to compare, so stopping here avoids a second
    // clause about the same cause. For the other causes the owner is compared too, and both
    // clauses may appear.
    if (c.causa == TCausaCertificado::Ilegivel) return;
    const std::string doc = OnlyNumber(c.documento);
    // For a company only the first 8 digits, the CNPJ root, must agree, so a branch may sign with
    // the head office's certificate: 11222333000181 and 11222333000262 match on 11222333. An
    // 11-digit CPF must be equal in full. An emitter of another length, empty included, matches
    // nothing.
    const bool mesmo = emitente.size() == 14 ? doc.size() == 14 && emitente.compare(0, 8, doc, 0, 8) == 0
                                             : emitente.size() == 11 && doc == emitente;
    if (doc.empty())
        recusas.push_back("assinante não confiável: o certificado não traz CNPJ nem CPF (SEFAZ: 292)");
    else if (!mesmo)
        recusas.push_back("assinante não confiável: o certificado é do CNPJ/CPF \"" + doc + "\" e o emitente é \"" +
                          emitente + "\" (SEFAZ: 213 - CNPJ-Base do Emitente difere do CNPJ-Base do Certificado)");
}

// What the layout refuses in a signature that verifies.
void ConferirForma(const xmlNode* nfe, const xmlNode* assinatura, std::vector<std::string>& recusas) {
    const xmlNode* signedInfo = Filho(assinatura, kDSigNameSpace, "SignedInfo");
    const std::string metodo = Atributo(Filho(signedInfo, kDSigNameSpace, "SignatureMethod"), "Algorithm");
    if (metodo != kRsaSha1) {
        // Keeps what follows the last '#', so an identifier ending in "#rsa-sha256" is shown as
        // "rsa-sha256"; one without '#' is shown whole.
        const std::size_t h = metodo.rfind('#');
        recusas.push_back("a SEFAZ a recusa: SignatureMethod " +
                          (h == std::string::npos ? metodo : metodo.substr(h + 1)) +
                          ", e o schema do leiaute fixa RSA-SHA1 com digest SHA-1 (SEFAZ: 298 - assinatura "
                          "difere do padrão)");
    }
    // The NFe element is tested by itself and the search then starts at its children. Starting the
    // search at NFe would run on into its siblings, and in an nfeProc a prefix in protNFe would be
    // blamed on the note.
    std::string prefixado = nfe->ns && nfe->ns->prefix ? std::string(reinterpret_cast<const char*>(nfe->ns->prefix)) +
                                                             ":" + reinterpret_cast<const char*>(nfe->name)
                                                       : PrimeiroPrefixado(nfe->children);
    if (!prefixado.empty())
        recusas.push_back("a SEFAZ a recusa: prefixo de namespace em <" + prefixado +
                          "> (SEFAZ: 404 - uso de prefixo de namespace não permitido)");
}

// A field missing from the document is left empty rather than reported here; the comparison with
// the key receives it that way.
TCamposChave CamposDoDocumento(const xmlNode* inf) {
    const xmlNode* ide = Filho(inf, kNFe, "ide");
    const xmlNode* emit = Filho(inf, kNFe, "emit");
    TCamposChave c;
    c.cUF = Texto(Filho(ide, kNFe, "cUF"));
    c.dhEmi = Texto(Filho(ide, kNFe, "dhEmi"));
    c.mod = Texto(Filho(ide, kNFe, "mod"));
    c.serie = Texto(Filho(ide, kNFe, "serie"));
    c.nNF = Texto(Filho(ide, kNFe, "nNF"));
    c.tpEmis = Texto(Filho(ide, kNFe, "tpEmis"));
    c.cNF = Texto(Filho(ide, kNFe, "cNF"));
    c.cDV = Texto(Filho(ide, kNFe, "cDV"));
    const xmlNode* cnpj = Filho(emit, kNFe, "CNPJ");
    // CPF is read only when emit has no CNPJ element.
    c.CNPJCPF = Texto(cnpj ? cnpj : Filho(emit, kNFe, "CPF"));
    return c;
}

// SEFAZ's signature over infProt, when protNFe carries one.
void ConferirProtocolo(const xmlNode* prot, xmlDocPtr doc, TDFeSSLXmlSignLibXml2& verificador, TConfiancaNFe& r) {
    const xmlNode* assinatura = Filho(prot, kDSigNameSpace, "Signature");
    if (!assinatura) {
        // A protocol without a signature is a normal outcome: it is described in the text and does
        // not make Confiavel() false.
        r.protocolo = TProtocoloSefaz::SoPeloDigest;
        r.sobreProtocolo = ", confirmado só pelo digest (protNFe sem assinatura da SEFAZ)";
        return;
    }
    std::string erro;
    bool valida = false;
    try {
        // The element name directs the check to the protocol's signature, since the same tree also
        // holds the one over infNFe. An exception counts as a signature that does not verify, with
        // its message as the reason, so it does not abort the whole report.
        valida = verificador.VerificarAssinatura(doc, erro, "infProt");
    } catch (const std::exception& e) {
        erro = e.what();
    }
    if (!valida) {
        r.protocolo = TProtocoloSefaz::Invalida;
        r.sobreProtocolo = ", mas a assinatura da SEFAZ no protNFe não confere (" + Imprimivel(erro) + ")";
        return;
    }
    std::time_t recebimento = 0;
    LerDataHoraUTC(Texto(Filho(Filho(prot, kNFe, "infProt"), kNFe, "dhRecbto")), recebimento);
    // Both ends of the interval are the receipt time, so the certificate is judged at that single
    // instant. This comes after the signature check because the certificate says who signed only
    // once its signature holds.
    const TConfiancaCertificado c = ConferirCertificadoAssinante(CertificadoDe(assinatura), recebimento, recebimento);
    if (c.Confiavel()) {
        r.protocolo = TProtocoloSefaz::Confiavel;
        r.sobreProtocolo = ", assinado pela SEFAZ (\"" + c.titular + "\", cadeia confiável)";
    } else {
        r.protocolo = TProtocoloSefaz::NaoConfiavel;
        r.sobreProtocolo = ", assinatura da SEFAZ válida, mas seu certificado não é confiável: " +
                           CausaCertificado(c, "do recebimento (dhRecbto)");
    }
}

}  // namespace

std::string TConfiancaNFe::Ressalvas() const {
    std::string r;
    // Two clauses A and B give ", mas A; e B"; no clauses give an empty string.
    for (std::size_t i = 0; i < recusas.size(); ++i) r += (i == 0 ? ", mas " : "; e ") + recusas[i];
    return r;
}

TConfiancaNFe ConferirConfiancaNFe(xmlDocPtr doc, TDFeSSLXmlSignLibXml2& verificador, std::time_t agora) {
    TConfiancaNFe r;
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    const bool proc = Elemento(raiz, kNFe, "nfeProc");
    // Under nfeProc the note is a child of the root; otherwise the root must be the NFe itself.
    // Any other root, or a null document, leaves nfe null and ends in the refusal below, with the
    // protocol still Nenhum.
    const xmlNode* nfe = proc ? Filho(raiz, kNFe, "NFe") : Elemento(raiz, kNFe, "NFe") ? raiz : nullptr;
    const xmlNode* inf = Filho(nfe, kNFe, "infNFe");
    const xmlNode* assinatura = Filho(nfe, kDSigNameSpace, "Signature");
    if (!inf || !assinatura) {
        r.recusas.push_back("a SEFAZ a recusa: NFe sem infNFe ou Signature no namespace da NF-e");
        return r;
    }
    const TCamposChave campos = CamposDoDocumento(inf);
    const xmlNode* prot = proc ? Filho(raiz, kNFe, "protNFe") : nullptr;

    // A bare NF-e keeps the current time as the end of the interval; with a protocol, dhRecbto is
    // read into it further down.
    std::time_t emissao = 0, autorizacao = agora;
    // An unreadable emission date becomes a clause of its own and the remaining checks still run,
    // so one bad field does not hide the others.
    if (!LerDataHoraUTC(campos.dhEmi, emissao)) {
        r.recusas.push_back("a SEFAZ a recusa: dhEmi \"" + Imprimivel(campos.dhEmi) + "\" não é uma data-hora");
        emissao = agora;
    }
    if (prot) LerDataHoraUTC(Texto(Filho(Filho(prot, kNFe, "infProt"), kNFe, "dhRecbto")), autorizacao);
    ConferirAssinante(assinatura, OnlyNumber(campos.CNPJCPF), emissao, autorizacao, prot != nullptr, r.recusas);

    const std::string chave = ChaveDoIdNFe(Atributo(inf, "Id"));
    const std::vector<std::string> chaveDifere = ConferirComposicaoChave(chave, campos);
    // Each mismatch between the key and the fields is one entry; they are joined into a single
    // clause, so the document gets one code 502 however many digits disagree.
    if (!chaveDifere.empty()) {
        std::string s = "a SEFAZ a recusa: a chave de acesso não confere com o documento (";
        for (std::size_t i = 0; i < chaveDifere.size(); ++i) s += (i ? "; " : "") + Imprimivel(chaveDifere[i]);
        r.recusas.push_back(s + ") (SEFAZ: 502 - chave de acesso difere da concatenação dos campos)");
    }
    ConferirForma(nfe, assinatura, r.recusas);
    if (prot) ConferirProtocolo(prot, doc, verificador, r);
    // The checks above push names from the certificate and the document as they came, so cleaning
    // happens once, here. A check that adds clauses must run before this loop.
    for (std::string& recusa : r.recusas) recusa = Imprimivel(recusa);
    r.sobreProtocolo = Imprimivel(r.sobreProtocolo);
    return r;
}

}  // namespace selonota
