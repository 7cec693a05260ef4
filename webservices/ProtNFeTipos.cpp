/*
 * Checks a parsed protNFe against the field types of the 4.00 layout and returns the first breach
 * as a Portuguese message, or an empty string when there is none. ConferirTiposProtNFe checks the
 * outer element, its version and what may follow infProt, and hands the group itself to
 * ConferirInfProt. That walk is driven by the kCampos table, whose rows pair a field name with a
 * check on its text. The tree is only read, and no state is kept between calls.
 */
#include "webservices/ProtNFeTipos.h"

#include <libxml/tree.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "webservices/WebServicesUtil.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

namespace {

constexpr const char* kNsDSig = "http://www.w3.org/2000/09/xmldsig#";
// The most cMsg and xMsg pairs accepted after the fixed fields; a sixth is refused.
constexpr std::size_t kMaxCMsg = 5;

const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

bool NoNs(const xmlNode* no, const char* ns) { return no->ns && no->ns->href && std::strcmp(C(no->ns->href), ns) == 0; }

// Accepts a null node, so callers can test and reject in one step. The namespace is compared by
// URI, whatever the prefix.
bool Elemento(const xmlNode* no, const char* nome, const char* ns = kNameSpaceNFe) {
    return no && no->type == XML_ELEMENT_NODE && no->name && std::strcmp(C(no->name), nome) == 0 && NoNs(no, ns);
}

// A null text counts as blank.
bool EmBranco(const xmlChar* texto) {
    for (const xmlChar* p = texto; p && *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

// The element children of an element whose content is elements only (blanks, comments and
// processing instructions between them, as the schema allows); false for any other content.
bool Filhos(const xmlNode* pai, std::vector<const xmlNode*>& filhos) {
    filhos.clear();
    for (const xmlNode* c = pai->children; c; c = c->next) {
        switch (c->type) {
            case XML_ELEMENT_NODE:
                filhos.push_back(c);
                break;
            case XML_TEXT_NODE:
                if (!EmBranco(c->content)) return false;
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            default:
                // CDATA lands here too, even when it holds only blanks, and so does an entity
                // reference. The list may be partly filled by then and must not be used.
                return false;
        }
    }
    return true;
}

// The value of an element of simple type: its text and CDATA, as written (the layout's types
// preserve white space); false when it holds an element or anything else.
bool Valor(const xmlNode* no, std::string& valor) {
    valor.clear();
    for (const xmlNode* c = no->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            // The parser may split one value over several nodes, for example around a comment, so
            // the pieces are joined. An empty element gives true with an empty value, and it is
            // left to the field's check to refuse it.
            if (c->content) valor += C(c->content);
        } else if (c->type != XML_COMMENT_NODE && c->type != XML_PI_NODE) {
            return false;
        }
    }
    return true;
}

// Only the attributes named (none in another namespace).
bool SoAtributos(const xmlNode* no, std::initializer_list<const char*> permitidos) {
    // libxml2 keeps namespace declarations apart from the attributes, so an xmlns on the element
    // is not counted here.
    for (const xmlAttr* a = no->properties; a; a = a->next) {
        bool ok = false;
        for (const char* nome : permitidos) ok = ok || (!a->ns && std::strcmp(C(a->name), nome) == 0);
        if (!ok) return false;
    }
    return true;
}

// An absent attribute and an empty one both give an empty string; where the difference matters,
// ask xmlHasProp first, as ConferirInfProt does.
std::string Atributo(const xmlNode* no, const char* nome) {
    xmlChar* v = xmlGetNoNsProp(no, reinterpret_cast<const xmlChar*>(nome));
    std::string r = v ? C(v) : "";
    // xmlGetNoNsProp returns a copy that the caller owns.
    xmlFree(v);
    return r;
}

bool Digito(char c) { return c >= '0' && c <= '9'; }

bool Digitos(const std::string& s, std::size_t de, std::size_t n) {
    // The length test comes first, so the loop cannot run past the end. With n of 0 the answer is
    // true, which is why SoDigitos has its own minimum.
    if (de + n > s.size()) return false;
    for (std::size_t i = de; i < de + n; ++i)
        if (!Digito(s[i])) return false;
    return true;
}

// Call it only on positions Digitos has accepted: it checks neither range nor digits. "2024" from
// 0 with n 4 goes 2, 20, 202, 2024.
int Numero(const std::string& s, std::size_t de, std::size_t n) {
    int r = 0;
    for (std::size_t i = de; i < de + n; ++i) r = r * 10 + (s[i] - '0');
    return r;
}

// Code points of UTF-8 text; false for text that is not UTF-8.
bool CodePoints(const std::string& s, std::vector<std::uint32_t>& cps) {
    cps.clear();
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length of the sequence, and 0 marks a byte that
        // cannot start one. For the bytes C3 A7, n is 2, the mask 1F leaves 3, and 3 shifted by 6
        // with 27 added gives E7, the letter ç.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c >> 6) != 0x2) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        cps.push_back(cp);
        i += n;
    }
    return true;
}

// TString with a length range: characters from U+0020 to U+00FF, neither first nor last a blank.
bool TextoDoLeiaute(const std::string& s, std::size_t minimo, std::size_t maximo) {
    std::vector<std::uint32_t> cps;
    // The limits count characters, not bytes: "São" is 4 bytes but 3 characters.
    if (!CodePoints(s, cps) || cps.size() < minimo || cps.size() > maximo) return false;
    for (std::uint32_t cp : cps)
        if (cp < 0x20 || cp > 0xFF) return false;
    // The empty test guards front and back, and lets an empty text pass when `minimo` is 0.
    return cps.empty() || (cps.front() != 0x20 && cps.back() != 0x20);
}

bool SoDigitos(const std::string& s, std::size_t minimo, std::size_t maximo) {
    return s.size() >= minimo && s.size() <= maximo && Digitos(s, 0, s.size());
}

// TChNFe: [0-9]{6}[0-9A-Z]{12}[0-9]{26} (the CNPJ part may hold capital letters).
bool ChaveDoLeiaute(const std::string& s) {
    // The three parts are 6, 12 and 26 characters, 44 in all; only the middle one, positions 6 to
    // 17, may hold capital letters.
    if (s.size() != 44 || !Digitos(s, 0, 6) || !Digitos(s, 18, 26)) return false;
    for (std::size_t i = 6; i < 18; ++i)
        if (!Digito(s[i]) && !(s[i] >= 'A' && s[i] <= 'Z')) return false;
    return true;
}

bool AnoBissexto(int ano) { return ano % 4 == 0; }  // within 2000-2099, as the layout's years are

// One row per field: its name, whether it may be absent, the check on its text and the end of the
// message given when the check fails.
struct TCampo {
    const char* nome;
    bool opcional;
    bool (*confere)(const std::string&);
    const char* regra;
};

// The rows stand in the order the elements must have in infProt, since ConferirInfProt walks both
// together. Moving a row would refuse valid answers. For nProt, the range 15 to 17 with 16
// excluded leaves 15 or 17 digits.
const TCampo kCampos[] = {
    {"tpAmb", false, [](const std::string& v) { return v == "1" || v == "2"; }, "deve ser 1 ou 2"},
    {"verAplic", false, [](const std::string& v) { return TextoDoLeiaute(v, 1, 20); }, "deve ter de 1 a 20 caracteres"},
    {"chNFe", false, ChaveDoLeiaute, "deve ser uma chave de acesso de 44 posições"},
    {"dhRecbto", false, DataHoraUTCDoLeiaute, "deve ser data e hora AAAA-MM-DDThh:mm:ss com o fuso (-03:00)"},
    {"nProt", true, [](const std::string& v) { return v.size() != 16 && SoDigitos(v, 15, 17); },
     "deve ter 15 ou 17 dígitos"},
    {"digVal", true, Base64De20Bytes, "deve ser um digest SHA-1 em Base64 (20 bytes, 28 caracteres)"},
    {"cStat", false, [](const std::string& v) { return SoDigitos(v, 3, 4); }, "deve ter 3 ou 4 dígitos"},
    {"xMotivo", false, [](const std::string& v) { return TextoDoLeiaute(v, 1, 255); },
     "deve ter de 1 a 255 caracteres"},
};

std::string Campo(const char* nome, const char* regra) { return std::string("o campo ") + nome + " " + regra; }

std::string ConferirInfProt(const xmlNode* inf) {
    if (!SoAtributos(inf, {"Id"})) return "o grupo infProt traz um atributo que não é o Id";
    // The Id may be absent, but one that is present and empty must still fail the check.
    if (xmlHasProp(inf, reinterpret_cast<const xmlChar*>("Id"))) {
        const std::string id = Atributo(inf, "Id");
        if (id.size() != 17 || id.compare(0, 2, "ID") != 0 || !Digitos(id, 2, 15))
            return Campo("Id de infProt", "deve ser ID seguido de 15 dígitos");
    }
    std::vector<const xmlNode*> filhos;
    if (!Filhos(inf, filhos)) return "o grupo infProt traz texto fora dos campos";
    std::size_t i = 0;
    std::string valor;
    // `i` moves only when a child matches the row. If nProt is absent, digVal does not match its
    // row, the row is optional, and the same child is tried against the next one. A repeated or
    // misplaced field therefore stays unmatched and is refused at the next required row or in the
    // loop below.
    for (const TCampo& campo : kCampos) {
        if (i < filhos.size() && Elemento(filhos[i], campo.nome)) {
            if (!Valor(filhos[i], valor) || !campo.confere(valor)) return Campo(campo.nome, campo.regra);
            ++i;
        } else if (!campo.opcional) {
            return Campo(campo.nome, "falta ou está fora de ordem");
        }
    }
    for (std::size_t pares = 0; i < filhos.size(); ++pares) {
        // Whatever is left must be cMsg followed by xMsg, so an unknown field ends here as well.
        if (pares == kMaxCMsg || !Elemento(filhos[i], "cMsg"))
            return "o grupo infProt traz campos que o leiaute não tem";
        if (!Valor(filhos[i], valor) || !SoDigitos(valor, 1, 4)) return Campo("cMsg", "deve ter de 1 a 4 dígitos");
        // Steps on to the xMsg; the size is tested first because the cMsg may be the last child.
        if (++i == filhos.size() || !Elemento(filhos[i], "xMsg")) return Campo("xMsg", "deve seguir o cMsg");
        if (!Valor(filhos[i], valor) || !TextoDoLeiaute(valor, 1, 255))
            return Campo("xMsg", "deve ter de 1 a 255 caracteres");
        ++i;
    }
    return {};
}

}  // namespace

bool Base64De20Bytes(const std::string& t) {
    static const char* const alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 20 bytes are 27 digits and one '=' of padding; the last digit carries 2 bits that must be zero.
    if (t.size() != 28 || t[27] != '=') return false;
    // strchr also finds the terminating zero of the alphabet, so a zero byte inside the text has
    // to be refused separately.
    for (std::size_t i = 0; i < 27; ++i)
        if (t[i] == '\0' || !std::strchr(alfabeto, t[i])) return false;
    return std::strchr("AEIMQUYcgkosw048", t[26]) != nullptr;
}

bool DataHoraUTCDoLeiaute(const std::string& s) {
    // AAAA-MM-DDThh:mm:ss then -hh:00 or +hh:00 with hh up to 11, or +12:00; years 2000-2099.
    if (s.size() != 25 || s.compare(0, 2, "20") != 0 || !Digitos(s, 0, 4) || s[4] != '-' || !Digitos(s, 5, 2) ||
        s[7] != '-' || !Digitos(s, 8, 2) || s[10] != 'T' || !Digitos(s, 11, 2) || s[13] != ':' || !Digitos(s, 14, 2) ||
        s[16] != ':' || !Digitos(s, 17, 2) || (s[19] != '-' && s[19] != '+') || !Digitos(s, 20, 2) ||
        s.compare(22, 3, ":00") != 0)
        return false;
    // The digits were checked above, so Numero can be used from here on.
    const int ano = Numero(s, 0, 4), mes = Numero(s, 5, 2), dia = Numero(s, 8, 2);
    static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mes < 1 || mes > 12 || dia < 1) return false;
    // In 2024 February allows 28 + 1 = 29 days; in 2023 a 29th is refused. The month is checked
    // first because it indexes the table.
    if (dia > dias[mes - 1] + (mes == 2 && AnoBissexto(ano) ? 1 : 0)) return false;
    // A second of 60 is refused as well.
    if (Numero(s, 11, 2) > 23 || Numero(s, 14, 2) > 59 || Numero(s, 17, 2) > 59) return false;
    const int fuso = Numero(s, 20, 2);
    return fuso <= 11 || (fuso == 12 && s[19] == '+');
}

std::string ConferirTiposProtNFe(const TFiscalXmlNode& prot) {
    const xmlNode* no = prot.XmlNode();
    // This must come first: it also turns away a null node, which the calls after it would
    // dereference.
    if (!Elemento(no, "protNFe")) return "o elemento não é um protNFe do leiaute da NF-e";
    if (!SoAtributos(no, {"versao"})) return "o protNFe traz um atributo que não é a versao";
    if (Atributo(no, "versao") != "4.00") return Campo("versao do protNFe", "deve ser 4.00");
    std::vector<const xmlNode*> filhos;
    if (!Filhos(no, filhos)) return "o protNFe traz texto fora dos grupos";
    if (filhos.empty() || !Elemento(filhos[0], "infProt")) return "falta o grupo infProt";
    if (std::string erro = ConferirInfProt(filhos[0]); !erro.empty()) return erro;
    // At most one element may follow infProt. Just the name and namespace of the Signature are
    // looked at here, not its content.
    if (filhos.size() > 2 || (filhos.size() == 2 && !Elemento(filhos[1], "Signature", kNsDSig)))
        return "o protNFe traz, depois de infProt, algo que não é uma assinatura (Signature)";
    return {};
}

}  // namespace selonota
