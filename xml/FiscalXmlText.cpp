/*
 * Handles XML as plain text, without building a tree of its own: it recognises the declaration,
 * cuts elements out by tag name, and escapes or decodes entities. The encoding functions rest on
 * DeclaracaoInicial, whose returned length tells them where a declaration ends, or that there is
 * none; text that needs a real change of encoding goes on to DocumentoEmUTF8. The cutting
 * functions look for literal tags and give an empty string when they find nothing. No state is
 * kept between calls.
 */
#include "xml/FiscalXmlText.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlEntrada.h"

namespace selonota {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool EhBranco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives -1 for a character that is not a hexadecimal digit; callers test for a negative value
// before using the result.
int ValorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the listed entities in one left-to-right pass, so that the "&" an entity yields never
// starts another one.
std::string TrocarEntidades(std::string_view s,
                            std::initializer_list<std::pair<std::string_view, std::string_view>> lista) {
    std::string r;
    r.reserve(s.size());
    // For "&amp;lt;" the match appends "&" and moves five bytes on, so "lt;" is copied as ordinary
    // text and the result is "&lt;".
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '&') {
            bool trocou = false;
            for (const auto& [ent, car] : lista) {
                if (s.substr(i, ent.size()) == ent) {
                    r += car;
                    i += ent.size();
                    trocou = true;
                    break;
                }
            }
            if (trocou) continue;
        }
        r += s[i++];
    }
    return r;
}

// Finds "<" + name (name already in the searched text's case) followed by a blank or ">", from `de`.
std::size_t AcharInicioTag(std::string_view texto, std::string_view nome, std::size_t de = 0) {
    std::string alvo(1, '<');  // appended: GCC 12 at -O3 takes literal + string for an overlapping copy
    alvo.append(nome);
    // A hit that runs on into a longer name is passed over: a search for "ide" skips "<ideLote>"
    // and tries again one byte further.
    for (std::size_t p = texto.find(alvo, de); p != npos; p = texto.find(alvo, p + 1)) {
        const std::size_t q = p + alvo.size();
        if (q < texto.size() && (texto[q] == '>' || EhBranco(texto[q]))) return p;
    }
    return npos;
}

}  // namespace

// ---- Encoding and declaration ----------------------------------------------------------------------

std::size_t DeclaracaoInicial(std::string_view axml) {
    // Yields the declaration's length in bytes, "?>" included, or 0 when the text does not begin
    // with a well-formed one. The text <?xml version="1.0"?> gives 21. Even a blank or a
    // byte-order mark in front gives 0.
    constexpr std::string_view abre = "<?xml";
    if (axml.substr(0, abre.size()) != abre) return 0;
    const auto letra = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto valorChar = [&](char c) {
        return letra(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    };
    constexpr std::string_view nomes[] = {"version", "encoding", "standalone"};
    // Index of the first name still allowed. It only grows, which enforces the order version,
    // encoding, standalone and refuses a repeated name.
    std::size_t i = abre.size(), proximo = 0;
    for (;;) {
        const std::size_t antes = i;
        while (i < axml.size() && EhBranco(axml[i])) ++i;
        // Only "version" can move the index away from 0, so a positive value proves that it was
        // read.
        if (axml.substr(i, 2) == "?>") return proximo > 0 ? i + 2 : 0;  // version is required
        // This also rejects longer targets such as "<?xml-stylesheet", where no blank follows
        // "<?xml".
        if (i == antes) return 0;                                       // a blank before each one
        std::size_t f = i;
        while (f < axml.size() && letra(axml[f])) ++f;
        const std::string_view nome = axml.substr(i, f - i);
        // Optional names may be skipped: standalone right after version moves the index from 1 to
        // 2, and then past it to 3. An encoding that comes after standalone finds the index
        // already at 3 and fails below, as does an unknown name.
        while (proximo < std::size(nomes) && nomes[proximo] != nome) {
            if (proximo == 0) return 0;
            ++proximo;
        }
        if (proximo == std::size(nomes)) return 0;
        ++proximo;
        i = f;
        while (i < axml.size() && EhBranco(axml[i])) ++i;
        if (i >= axml.size() || axml[i] != '=') return 0;
        ++i;
        while (i < axml.size() && EhBranco(axml[i])) ++i;
        if (i >= axml.size() || (axml[i] != '"' && axml[i] != '\'')) return 0;
        const char aspa = axml[i++];
        const std::size_t inicioValor = i;
        while (i < axml.size() && valorChar(axml[i])) ++i;
        // Refuses an empty value, a character outside the accepted set, and a closing quote of the
        // other kind.
        if (i == inicioValor || i >= axml.size() || axml[i] != aspa) return 0;
        ++i;
    }
}

std::string CodificacaoDeclarada(std::string_view axml) {
    // Without a declaration this view is empty, so the searches below cannot pick up the word from
    // the document's body.
    const std::string_view decl = axml.substr(0, DeclaracaoInicial(axml));
    const std::size_t p = decl.find("encoding");
    if (p == npos) return {};
    // The value ends at the same kind of quote that opened it, single or double.
    const std::size_t aspa = decl.find_first_of("\"'", p);
    const std::size_t fim = aspa == npos ? npos : decl.find(decl[aspa], aspa + 1);
    return fim == npos ? std::string() : std::string(decl.substr(aspa + 1, fim - aspa - 1));
}

bool XmlEhUTF8(std::string_view axml) {
    // Judges by the declaration alone, not by the bytes. Undeclared text answers false even when
    // it is UTF-8, while a declaration that names no encoding counts as UTF-8.
    if (DeclaracaoInicial(axml) == 0) return false;
    const std::string cod = UpperCase(CodificacaoDeclarada(axml));
    return cod.empty() || cod == "UTF-8" || cod == "UTF8";
}

bool XmlEhUTF8BOM(std::string_view axml) { return axml.substr(0, 3) == "\xEF\xBB\xBF"; }

std::string ConverteXMLtoUTF8(std::string_view axml) {
    if (XmlEhUTF8(axml)) return std::string(axml);
    // UTF-16 text never starts with the single-byte "<?xml", so it looks undeclared. Without this
    // test a UTF-8 declaration would be glued in front of UTF-16 bytes.
    const bool bomUTF16 = axml.substr(0, 2) == "\xFF\xFE" || axml.substr(0, 2) == "\xFE\xFF";
    if (DeclaracaoInicial(axml) == 0 && !bomUTF16) return std::string(kDeclaracaoUTF8) + std::string(axml);
    // Reached by a declaration naming another encoding or by a UTF-16 mark. This path parses the
    // document, so it can raise EFiscalXmlException, unlike the two returns above.
    return DocumentoEmUTF8(axml);
}

std::string NativeStringToUTF8(std::string_view s) { return DecodificarTexto(s); }

std::string UTF8ToNativeString(std::string_view s) { return DecodificarTexto(s); }

std::string DecodeToString(std::string_view s, bool StrIsUTF8) {
    // Either way the result is UTF-8: valid UTF-8 stays, 8-bit text is converted.
    (void)StrIsUTF8;
    return DecodificarTexto(s);
}

std::string ObtemDeclaracaoXML(std::string_view axml) { return std::string(axml.substr(0, DeclaracaoInicial(axml))); }

// Exact complement of ObtemDeclaracaoXML: the two results joined give back the input. A line break
// after "?>" stays with this part.
std::string RemoverDeclaracaoXML(std::string_view axml) { return std::string(axml.substr(DeclaracaoInicial(axml))); }

std::string InserirDeclaracaoXMLSeNecessario(std::string_view axml, std::string_view ADeclaracao) {
    // ADeclaracao must be a declaration from its first byte to its last; even a trailing line
    // break makes the lengths differ, and the text is then returned unchanged.
    if (DeclaracaoInicial(ADeclaracao) == ADeclaracao.size() && DeclaracaoInicial(axml) == 0)
        return std::string(ADeclaracao) + std::string(axml);
    return std::string(axml);
}

// ---- Cutting text ----------------------------------------------------------------------------------

std::string RetornarConteudoEntre(std::string_view Frase, std::string_view Inicio, std::string_view Fim,
                                  bool IncluiInicioFim) {
    const std::size_t ini = Frase.find(Inicio);
    if (ini == npos) return {};
    const std::size_t depois = ini + Inicio.size();
    // Searching from after the start mark lets both marks be the same string. In "a[b]c" with "["
    // and "]", ini is 1, depois 2 and fim 3, giving "b", or "[b]" with the marks included.
    const std::size_t fim = Frase.find(Fim, depois);
    // No end after the start: nothing lies between them, with or without the tags.
    if (fim == npos) return {};
    if (IncluiInicioFim) return std::string(Frase.substr(ini, fim + Fim.size() - ini));
    return std::string(Frase.substr(depois, fim - depois));
}

std::string SeparaDados(std::string_view AString, std::string_view Chave, bool MantemChave, bool PermitePrefixo,
                        bool AIgnoreCase) {
    if (Chave.empty()) return {};
    // ASCII case mapping keeps every byte in place, so positions found in the copy hold in the input.
    const std::string texto = AIgnoreCase ? UpperCase(AString) : std::string(AString);
    std::string nome = AIgnoreCase ? UpperCase(Chave) : std::string(Chave);

    std::size_t ini = AcharInicioTag(texto, nome);
    if (ini == npos) {
        if (!PermitePrefixo) return {};
        // Only the first ":" + name is considered. In "<ns2:Lista>" with "Lista" the colon is at 4
        // and the "<" at 0, so the name becomes "ns2:Lista".
        const std::size_t dp = texto.find(":" + nome, 1);
        if (dp == npos) return {};
        const std::size_t lt = texto.rfind('<', dp);
        if (lt == npos) return {};
        nome = texto.substr(lt + 1, dp - lt - 1) + ":" + nome;
        // The search starts over with the full name because the colon match did not check what
        // follows it.
        ini = AcharInicioTag(texto, nome);
        if (ini == npos) return {};
    }

    const std::string fimTag = "</" + nome + ">";
    // Starts just past "<" and the name. The end tag has to carry the same prefix and be written
    // without blanks.
    const std::size_t fim = texto.find(fimTag, ini + 1 + nome.size());
    if (fim == npos) return {};
    // Positions come from the searched copy but the cut is taken from AString, so the result keeps
    // its original case.
    if (MantemChave) return std::string(AString.substr(ini, fim + fimTag.size() - ini));
    const std::size_t conteudo = texto.find('>', ini) + 1;
    // Happens when the opening tag has no ">" of its own: in "<a </a>" the first ">" belongs to
    // the end tag, so conteudo is 7 while fim is 3.
    if (conteudo > fim) return {};
    return std::string(AString.substr(conteudo, fim - conteudo));
}

std::string SeparaDadosArray(std::initializer_list<std::string_view> AArray, std::string_view AString, bool MantemChave,
                             bool PermitePrefixo, bool AIgnoreCase) {
    // The order of the keys is their priority. An element whose trimmed content is empty counts as
    // missing and the next key is tried; with MantemChave the tags themselves make the result
    // non-empty, so an empty element wins.
    for (std::string_view chave : AArray) {
        std::string r = Trim(SeparaDados(AString, chave, MantemChave, PermitePrefixo, AIgnoreCase));
        if (!r.empty()) return r;
    }
    return {};
}

// ---- Escaping --------------------------------------------------------------------------------------

std::string ParseText(std::string_view Texto, bool Decode, bool IsUTF8) {
    if (!Decode) {
        std::string r;
        r.reserve(Texto.size());
        // Every "&" is escaped, even one that already begins an entity, so running this twice
        // turns "&amp;" into "&amp;amp;". Both quotes are covered, which lets the result stand in
        // an attribute delimited by either.
        for (char c : Texto) {
            switch (c) {
                case '&':
                    r += "&amp;";
                    break;
                case '<':
                    r += "&lt;";
                    break;
                case '>':
                    r += "&gt;";
                    break;
                case '"':
                    r += "&quot;";
                    break;
                case '\'':
                    r += "&#39;";
                    break;
                default:
                    r += c;
            }
        }
        return r;
    }
    (void)IsUTF8;  // the text is UTF-8 either way (8-bit text is converted first)
    // The text is converted before the replacement so that the accented characters put in do not
    // end up beside unconverted 8-bit bytes. Entities outside the list, such as "&euro;" or
    // "&#65;", stay as written.
    return TrocarEntidades(
        DecodificarTexto(Texto),
        {{"&amp;", "&"},    {"&lt;", "<"},     {"&gt;", ">"},     {"&quot;", "\""},  {"&#39;", "'"},
         {"&#45;", "-"},    {"&aacute;", "á"}, {"&Aacute;", "Á"}, {"&acirc;", "â"},  {"&Acirc;", "Â"},
         {"&atilde;", "ã"}, {"&Atilde;", "Ã"}, {"&agrave;", "à"}, {"&Agrave;", "À"}, {"&eacute;", "é"},
         {"&Eacute;", "É"}, {"&ecirc;", "ê"},  {"&Ecirc;", "Ê"},  {"&iacute;", "í"}, {"&Iacute;", "Í"},
         {"&oacute;", "ó"}, {"&Oacute;", "Ó"}, {"&otilde;", "õ"}, {"&Otilde;", "Õ"}, {"&ocirc;", "ô"},
         {"&Ocirc;", "Ô"},  {"&uacute;", "ú"}, {"&Uacute;", "Ú"}, {"&uuml;", "ü"},   {"&Uuml;", "Ü"},
         {"&ccedil;", "ç"}, {"&Ccedil;", "Ç"}, {"&apos;", "'"}});
}

namespace {

// The 58 named entities DecodeHTMLEntities knows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 58> kEntidadesHTML{{
    {"&nbsp;", " "},   {"&amp;", "&"},    {"&lt;", "<"},     {"&gt;", ">"},     {"&quot;", "\""},  {"&#39;", "'"},
    {"&cent;", "¢"},   {"&pound;", "£"},  {"&yen;", "¥"},    {"&euro;", "€"},   {"&copy;", "©"},   {"&reg;", "®"},
    {"&Agrave;", "À"}, {"&Aacute;", "Á"}, {"&Acirc;", "Â"},  {"&Auml;", "Ä"},   {"&agrave;", "à"}, {"&aacute;", "á"},
    {"&acirc;", "â"},  {"&auml;", "ä"},   {"&Egrave;", "È"}, {"&Eacute;", "É"}, {"&Ecirc;", "Ê"},  {"&Euml;", "Ë"},
    {"&egrave;", "è"}, {"&eacute;", "é"}, {"&ecirc;", "ê"},  {"&euml;", "ë"},   {"&Igrave;", "Ì"}, {"&Iacute;", "Í"},
    {"&Icirc;", "Î"},  {"&Iuml;", "Ï"},   {"&igrave;", "ì"}, {"&iacute;", "í"}, {"&icirc;", "î"},  {"&iuml;", "ï"},
    {"&Ograve;", "Ò"}, {"&Oacute;", "Ó"}, {"&Ocirc;", "Ô"},  {"&Ouml;", "Ö"},   {"&ograve;", "ò"}, {"&oacute;", "ó"},
    {"&ocirc;", "ô"},  {"&ouml;", "ö"},   {"&Ugrave;", "Ù"}, {"&Uacute;", "Ú"}, {"&Ucirc;", "Û"},  {"&Uuml;", "Ü"},
    {"&ugrave;", "ù"}, {"&uacute;", "ú"}, {"&ucirc;", "û"},  {"&uuml;", "ü"},   {"&Atilde;", "Ã"}, {"&atilde;", "ã"},
    {"&Otilde;", "Õ"}, {"&otilde;", "õ"}, {"&Ccedil;", "Ç"}, {"&ccedil;", "ç"},
}};

// The character of a numeric entity body ("65", "x42"); false when it names none.
bool CaractereNumerico(std::string_view corpo, std::string& out) {
    const bool hex = !corpo.empty() && (corpo[0] == 'x' || corpo[0] == 'X');
    std::string_view digitos = hex ? corpo.substr(1) : corpo;
    // Eight digits at most keep the sum within 32 bits: the largest is FFFFFFFF in hexadecimal.
    // Leading zeros count towards the limit.
    if (digitos.empty() || digitos.size() > 8) return false;
    std::uint32_t cp = 0;
    for (char c : digitos) {
        const int v = hex ? ValorHex(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (v < 0) return false;
        // For "x42" the value goes 0, 4, 4 * 16 + 2 = 66, the letter "B".
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
    }
    // Zero, values beyond Unicode's last code point and surrogates have no UTF-8 form here; out is
    // left untouched for them.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    AppendUtf8(out, cp);
    return true;
}

}  // namespace

std::string DecodeHTMLEntities(std::string_view S) {
    std::string r;
    r.reserve(S.size());
    std::size_t i = 0;
    while (i < S.size()) {
        if (S[i] != '&') {
            r += S[i++];
            continue;
        }
        const std::size_t pv = S.find(';', i + 1);
        // Looking for the next "&" keeps a loose ampersand from swallowing a later entity: in "a &
        // b &lt; c" the first one is copied alone and "&lt;" is still decoded.
        const std::size_t outroE = S.find('&', i + 1);
        // No ";" after it, or another "&" first: a plain ampersand.
        if (pv == npos || (outroE != npos && outroE < pv)) {
            r += S[i++];
            continue;
        }
        const std::string_view ent = S.substr(i, pv + 1 - i);
        bool trocou = false;
        // For "&#65;" the length is 5 and the body is the 2 characters from index 2. The size test
        // keeps "&#;", which has no body, away from the numeric branch.
        if (ent.size() > 3 && ent[1] == '#') {
            trocou = CaractereNumerico(ent.substr(2, ent.size() - 3), r);
        } else {
            for (const auto& [nome, car] : kEntidadesHTML) {
                if (nome == ent) {
                    r += car;
                    trocou = true;
                    break;
                }
            }
        }
        // An unknown or invalid entity is kept whole, and the scan resumes after its ";".
        if (!trocou) r += ent;
        i = pv + 1;
    }
    return r;
}

std::string ReverterFiltroTextoXML(std::string_view aTexto) {
    std::string r(aTexto);
    if (r.find("<![CDATA[") != npos) {
        // Character data holds no entities, so this path removes the first pair of markers and
        // decodes nothing: "<![CDATA[a&amp;b]]>" gives "a&amp;b". Text outside the section is kept
        // too.
        r.erase(r.find("<![CDATA["), 9);
        const std::size_t f = r.find("]]>");
        if (f != npos) r.erase(f, 3);
        return Trim(r);
    }
    // One pass, so that an "&" an entity yields never starts another one.
    std::string s;
    s.reserve(r.size());
    for (std::size_t i = 0; i < r.size();) {
        if (r[i] != '&') {
            s += r[i++];
            continue;
        }
        bool trocou = false;
        for (const auto& [ent, car] : {std::pair<std::string_view, std::string_view>{"&amp;", "&"},
                                       {"&lt;", "<"},
                                       {"&gt;", ">"},
                                       {"&quot;", "\""},
                                       {"&#39;", "'"}}) {
            if (r.compare(i, ent.size(), ent) == 0) {
                s += car;
                i += ent.size();
                trocou = true;
                break;
            }
        }
        if (trocou) continue;
        // Only the hexadecimal form with a lower-case "x" is read here; a decimal reference other
        // than "&#39;" falls through and its ampersand is copied as text.
        const std::size_t pv = r.compare(i, 3, "&#x") == 0 ? r.find(';', i + 3) : npos;
        if (pv == npos) {
            s += r[i++];
            continue;
        }
        const std::string digitos = r.substr(i + 3, pv - i - 3);
        std::string bytes;
        bool valido = !digitos.empty();
        // An odd count gets a leading zero so that the digits split into pairs: "A" is read as
        // "0A". This also keeps the k + 1 below within the string.
        const std::string pares = digitos.size() % 2 ? "0" + digitos : digitos;
        // The digits are read as bytes, not as one code point, unlike in CaractereNumerico:
        // "&#xC3A9;" gives the bytes C3 A9, which spell "é" in UTF-8.
        for (std::size_t k = 0; valido && k < pares.size(); k += 2) {
            const int x = ValorHex(pares[k]), y = ValorHex(pares[k + 1]);
            if (x < 0 || y < 0)
                valido = false;
            else
                bytes += static_cast<char>(x * 16 + y);
        }
        // The bytes stand as they are when they spell UTF-8, otherwise each is the character of its code.
        s += valido ? DecodificarTexto(bytes) : digitos;
        i = pv + 1;
    }
    return Trim(s);
}

std::size_t PosLast(std::string_view SubStr, std::string_view S) {
    if (SubStr.empty()) return 0;
    const std::size_t p = S.rfind(SubStr);
    // The position counts from 1 so that 0 can mean not found: "bc" in "abcabc" is at index 4 and
    // gives 5.
    return p == npos ? 0 : p + 1;
}

}  // namespace selonota
