/*
 * Cleans, measures, converts and checks text for the XML code, treating it as UTF-8 bytes and
 * using no locale. Utf8Sequencia is the base of the UTF-8 part: counting, validation and the
 * filters for outside text step through the bytes by the length it returns and move one byte on
 * when it returns 0. Number readers trim first and must consume the whole text, reporting bad
 * input by EConvertError, a default or false. Number writers split the value into integer and
 * fraction digits and share one rounding routine that works on those digits. The functions keep no
 * state between calls.
 */
#include "xml/FiscalUtilStrings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "xml/FiscalExceptions.h"

namespace selonota {

namespace {

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, compare below
// the space and be trimmed away, damaging accented letters at the ends.
bool Branco(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// The lead byte fixes the length and, for some leads, a narrower range for the second byte; later
// bytes need only be 0x80 to 0xBF. The caller must pass i < s.size(), since the lead is read
// unchecked. Leads 0xC0 and 0xC1 are refused because they could only start overlong forms.
std::size_t Utf8Sequencia(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // After 0xE0 a second byte below 0xA0 would encode a value that fits in two bytes. The
        // 0xF0 limit below does the same for four bytes, and the 0xF4 limit stops at U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the reads at i + 1 and beyond: a sequence cut off by the end of the text
    // counts as invalid.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

namespace {

// Rounds a non-negative decimal "int.frac" half away from zero to `decimals` places.
std::string Arredondar(bool negativo, std::string inteiro, std::string fracao, int decimals, char sep) {
    if (decimals < 0) decimals = 0;
    const auto nd = static_cast<std::size_t>(decimals);
    // The first dropped digit alone decides, since 5 or more there means at least half. It has to
    // be read before the resize below discards it.
    bool sobe = fracao.size() > nd && fracao[nd] >= '5';
    if (fracao.size() > nd) fracao.resize(nd);
    while (fracao.size() < nd) fracao += '0';
    // Appended, not assigned from a literal: GCC 12 at -O3 reads that assignment as an overlapping copy.
    if (inteiro.empty()) inteiro.push_back('0');
    if (sobe) {
        // The carry runs over integer and fraction digits as one string, so it can cross the
        // separator. For 9.996 with 2 places, "9" and "99" join as "999", become "000", gain a
        // leading 1 and split again into "10" and "00".
        std::string digitos = inteiro + fracao;
        int i = static_cast<int>(digitos.size()) - 1;
        while (i >= 0) {
            if (digitos[static_cast<std::size_t>(i)] == '9') {
                digitos[static_cast<std::size_t>(i)] = '0';
                --i;
            } else {
                ++digitos[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0) digitos.insert(digitos.begin(), '1');
        inteiro = digitos.substr(0, digitos.size() - nd);
        fracao = digitos.substr(digitos.size() - nd);
    }
    // Tested after rounding, so that -0.004 with 2 places gives "0.00" and not "-0.00".
    bool zero =
        inteiro.find_first_not_of('0') == std::string::npos && fracao.find_first_not_of('0') == std::string::npos;
    std::string r = (negativo && !zero) ? "-" : "";
    r += inteiro;
    if (nd > 0) {
        r += sep;
        r += fracao;
    }
    return r;
}

// std::from_chars accepts no leading plus, so it is taken off here. In "+-5" the plus stays, which
// makes the conversion fail instead of reading -5.
std::string_view SemSinalMais(std::string_view t) {
    if (!t.empty() && t.front() == '+' && (t.size() < 2 || t[1] != '-')) t.remove_prefix(1);
    return t;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that text. Text made only
// of blanks gives an empty view.
std::string_view TrimView(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && Branco(s[a])) ++a;
    while (b > a && Branco(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimLeft(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size() && Branco(s[a])) ++a;
    return std::string(s.substr(a));
}

std::string TrimRight(std::string_view s) {
    std::size_t b = s.size();
    while (b > 0 && Branco(s[b - 1])) --b;
    return std::string(s.substr(0, b));
}

std::string TrimWhiteSpace(std::string_view s) {
    const auto branco = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t a = 0, b = s.size();
    while (a < b && branco(s[a])) ++a;
    while (b > a && branco(s[b - 1])) --b;
    return std::string(s.substr(a, b - a));
}

std::string TrimRight(std::string_view s, char c) {
    std::size_t b = s.size();
    while (b > 0 && s[b - 1] == c) --b;
    return std::string(s.substr(0, b));
}

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

namespace {

char MinusculaAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameTextNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (MinusculaAscii(s[i]) != MinusculaAscii(prefix[i])) return false;
    return true;
}

std::string PathWithDelim(std::string_view path) {
    std::string r(path);
    // An empty path must not gain the delimiter, or it would turn from "no folder" into the root
    // folder.
    if (!r.empty() && r.back() != '/') r += '/';
    return r;
}

std::string ExtractFilePath(std::string_view path) {
    const std::size_t barra = path.rfind('/');
    return barra == std::string_view::npos ? std::string() : std::string(path.substr(0, barra + 1));
}

std::string ExtractFileName(std::string_view path) {
    const std::size_t barra = path.rfind('/');
    return std::string(barra == std::string_view::npos ? path : path.substr(barra + 1));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    // An empty `from` would be found at every position without moving p, and the loop would never
    // end.
    if (from.empty()) return std::string(s);
    std::string r;
    std::size_t p = 0;
    while (true) {
        std::size_t q = s.find(from, p);
        if (q == std::string_view::npos) break;
        r.append(s.substr(p, q - p));
        r.append(to);
        // The search resumes after the match in the source text, so inserted text is not searched
        // again and matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
        p = q + from.size();
    }
    r.append(s.substr(p));
    return r;
}

std::string OnlyNumber(std::string_view s) {
    std::string r;
    for (char c : s)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

std::string OnlyAlphaNum(std::string_view s) {
    std::string r;
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) r += c;
    return r;
}

bool StrIsNumber(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string PadLeft(std::string_view s, std::size_t len, char c) {
    std::string r(s);
    // Width is counted in characters, so an accented letter of two bytes takes one place.
    std::size_t n = Utf8Length(s);
    if (n < len) r.insert(0, len - n, c);
    return r;
}

std::size_t Utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t k = Utf8Sequencia(s, i);
        i += k ? k : 1;
    }
    return n;
}

namespace {

// The code point of the valid sequence of `k` bytes at s[i].
std::uint32_t CodigoUtf8(std::string_view s, std::size_t i, std::size_t k) {
    const auto b = [&](std::size_t j) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + j])); };
    if (k == 1) return b(0);
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = b(0) & (0x7Fu >> k);
    for (std::size_t j = 1; j < k; ++j) cp = (cp << 6) | (b(j) & 0x3Fu);
    return cp;
}

// Nao keeps the character; the other two drop it and leave a space or a line break in its place.
// In a mixed run Quebra wins over Espaco.
enum class TTirar { Nao, Espaco, Quebra };

// What TextoDeFora does with the character of `k` bytes at s[i] (k is 0 for a byte that is no UTF-8).
TTirar Classificar(std::string_view s, std::size_t i, std::size_t k) {
    // Has to return before decoding, which requires a valid sequence.
    if (k == 0) return TTirar::Espaco;
    const std::uint32_t cp = CodigoUtf8(s, i, k);
    if (cp == '\r' || cp == '\n' || cp == 0x2028 || cp == 0x2029) return TTirar::Quebra;
    // The test is on the code point, not on bytes: the second byte of a letter such as C3 89 lies
    // in 0x80 to 0x9F, but its code point, 0xC9, does not.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return TTirar::Espaco;
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069))
        return TTirar::Espaco;
    return TTirar::Nao;
}

}  // namespace

// Dropped characters are only remembered in `pendente`, and the replacement is written when the
// next kept character arrives. A run at the start finds r empty and one at the end is never
// written out, so neither leaves a trace. Ordinary spaces are kept characters and pass through,
// even at the ends.
std::string TextoDeFora(std::string_view s, std::string_view quebra, std::size_t maximo) {
    std::string r;
    r.reserve(s.size());
    TTirar pendente = TTirar::Nao;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t k = Utf8Sequencia(s, i);
        const TTirar t = Classificar(s, i, k);
        if (t != TTirar::Nao) {
            // A break replaces a pending space, but a space never replaces a pending break: "a",
            // TAB, LF, "b" gives one `quebra` between the letters.
            if (t == TTirar::Quebra || pendente == TTirar::Nao) pendente = t;
            i += k ? k : 1;
            continue;
        }
        if (pendente == TTirar::Quebra && !r.empty())
            r += quebra;
        else if (pendente == TTirar::Espaco && !r.empty() && r.back() != ' ' && s[i] != ' ')
            r += ' ';
        pendente = TTirar::Nao;
        // Checked only when another kept character is waiting, so text of exactly `maximo`
        // characters is not marked as cut. Replacements do not count towards the limit.
        if (maximo-- == 0) return r + "...";
        r.append(s.substr(i, k));
        i += k;
    }
    return r;
}

std::string LinhasDeFora(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    while (!s.empty()) {
        const std::size_t fim = s.find('\n');
        std::string_view linha = s.substr(0, fim);
        // Only a CR directly before the LF belongs to the break. Any other CR goes on to
        // TextoDeFora, so "a", CR, "b" comes out as "a b".
        const bool cr = fim != std::string_view::npos && !linha.empty() && linha.back() == '\r';
        if (cr) linha.remove_suffix(1);
        r += TextoDeFora(linha);
        if (fim == std::string_view::npos) break;
        r += cr ? "\r\n" : "\n";
        s.remove_prefix(fim + 1);
    }
    return r;
}

std::string TrechoDeCorpo(std::string_view corpo, std::size_t maximo) {
    const auto binario = [&] {
        if (corpo.size() >= 2 && static_cast<unsigned char>(corpo[0]) == 0x1F &&
            static_cast<unsigned char>(corpo[1]) == 0x8B)
            return true;  // gzip
        std::size_t estranhos = 0, n = 0;
        for (std::size_t i = 0; i < corpo.size() && n < 4096; ++n) {
            const std::size_t k = Utf8Sequencia(corpo, i);
            const auto c = static_cast<unsigned char>(corpo[i]);
            // TAB, LF, CR and ESC are common in plain text and do not count as strange;
            // TextoDeFora replaces them later.
            if (k == 0 || c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != 0x1B)) ++estranhos;
            i += k ? k : 1;
        }
        // One strange character in ten still passes as text (10 > 10 is false), two in ten do not.
        // An empty body is text and gives an empty excerpt.
        return n > 0 && estranhos * 10 > n;  // more than one in ten characters is no text
    };
    if (binario()) return "(corpo binário de " + std::to_string(corpo.size()) + " bytes)";
    return TextoDeFora(corpo, " ", maximo);
}

bool Utf8Valido(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t k = Utf8Sequencia(s, i);
        if (!k) return false;
        i += k;
    }
    return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
    // The replacement is made before the length is chosen, so U+FFFD goes through the three-byte
    // branch like any other value.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The choice is made for the whole text: a single invalid byte makes every byte be read as one
// character. A lone E9 becomes C3 A9, hence the doubled reserve, which covers the worst case.
std::string DecodificarTexto(std::string_view bytes) {
    if (Utf8Valido(bytes)) return std::string(bytes);
    std::string r;
    r.reserve(bytes.size() * 2);
    for (char c : bytes) AppendUtf8(r, static_cast<unsigned char>(c));
    return r;
}

double StringToFloat(std::string_view s) {
    std::string t = Trim(s);
    // Kept for the error message, because t loses its separators below.
    const std::string original = t;
    for (char& c : t)
        if (c == ',') c = '.';
    // Only the last separator is the decimal one: 1.234,56 reads 1234.56.
    while (std::count(t.begin(), t.end(), '.') > 1) t.erase(t.find('.'), 1);
    std::string_view v = SemSinalMais(t);
    double r = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), r);
    // The end pointer check refuses trailing characters: "12abc" would otherwise read as 12.
    if (v.empty() || res.ec != std::errc() || res.ptr != v.data() + v.size())
        throw EConvertError("'" + original + "' is not a valid floating point value");
    return r;
}

double StringToFloatDef(std::string_view s, double def) {
    if (Trim(s).empty()) return def;
    try {
        return StringToFloat(s);
    } catch (const EConvertError&) {
        return def;
    }
}

// Builds a text with an explicit point and hands it to StringToFloatDef. The sign comes off first
// so that padding zeros land after it: "-5" with 2 places becomes "05", then "-.05", and reads
// -0.05.
double StringToFloatImplied(std::string_view s, int decimals) {
    const auto n = static_cast<std::size_t>(std::max(decimals, 0));
    std::string numero;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        numero += s.front();
        s.remove_prefix(1);
    }
    const std::string digitos = PadLeft(s, n, '0');
    // Cut by bytes: a multi-byte character makes the text unreadable anyway.
    const std::size_t corte = digitos.size() >= n ? digitos.size() - n : 0;
    numero.append(digitos, 0, corte).append(1, '.').append(digitos, corte);
    return StringToFloatDef(numero, 0.0);
}

// `out` is written only on success, so a caller's earlier value survives bad or overflowing text.
bool TryStrToInt64(std::string_view s, std::int64_t& out) {
    std::string t = Trim(s);
    std::string_view v = SemSinalMais(t);
    std::int64_t r = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), r);
    if (v.empty() || res.ec != std::errc() || res.ptr != v.data() + v.size()) return false;
    out = r;
    return true;
}

std::int64_t StrToInt64(std::string_view s) {
    std::int64_t r = 0;
    if (!TryStrToInt64(s, r)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return r;
}

int StrToInt(std::string_view s) {
    std::int64_t r = 0;
    // The range is checked on the 64-bit value, so 2147483648 raises an error instead of wrapping
    // to a negative int.
    if (!TryStrToInt64(s, r) || r < INT32_MIN || r > INT32_MAX)
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return static_cast<int>(r);
}

std::string FormatarDecimal(double value, int decimals, char decimalChar) {
    if (!std::isfinite(value)) value = 0;
    char buf[400];
    // Without a precision, to_chars gives the shortest digits that identify the double. The
    // rounding then sees "1.005", although the stored binary value lies slightly below it. The
    // buffer holds the longest fixed form a double can have.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
    std::string t(buf, res.ec == std::errc() ? res.ptr : buf);
    auto p = t.find('.');
    std::string inteiro = p == std::string::npos ? t : t.substr(0, p);
    std::string fracao = p == std::string::npos ? std::string() : t.substr(p + 1);
    return Arredondar(std::signbit(value), inteiro, fracao, decimals, decimalChar);
}

std::string FormatarDecimalRaw4(std::int64_t raw4, int decimals, char decimalChar) {
    const bool neg = raw4 < 0;
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit in a
    // signed 64-bit integer.
    std::uint64_t m = neg ? (~static_cast<std::uint64_t>(raw4) + 1) : static_cast<std::uint64_t>(raw4);
    std::string inteiro = std::to_string(m / 10000);
    std::string fracao = std::to_string(m % 10000);
    // Puts back the leading zeros lost in the number: raw 10050 has remainder 50, which must read
    // "0050" to mean 1.005.
    fracao.insert(0, 4 - fracao.size(), '0');
    return Arredondar(neg, inteiro, fracao, decimals, decimalChar);
}

std::string FloatToStr(double value) {
    // The same text as for zero, so infinities and NaN never reach a document as words.
    if (!std::isfinite(value)) return "0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

// For "12" the sum is 2 * 2 + 1 * 3 = 7, and the digit is 11 - 7 = 4. Remainders 0 and 1 would
// give 11 and 10, which are not single digits, so both become 0.
int DigitoModulo11(std::string_view s) {
    int soma = 0, peso = 2;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        soma += (static_cast<unsigned char>(*it) - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    const int r = soma % 11;
    return r < 2 ? 0 : 11 - r;
}

bool CNPJValido(std::string_view cnpj) {
    if (cnpj.size() != 14) return false;
    for (std::size_t i = 0; i < 14; ++i) {
        char c = cnpj[i];
        bool digito = c >= '0' && c <= '9';
        if (i < 12 ? !(digito || (c >= 'A' && c <= 'Z')) : !digito) return false;
    }
    // All zeros would pass the check below, because a sum of 0 gives check digits 0 and 0.
    if (cnpj.find_first_not_of('0') == std::string_view::npos) return false;
    // The second digit is computed over 13 characters, the first check digit included.
    return DigitoModulo11(cnpj.substr(0, 12)) == cnpj[12] - '0' && DigitoModulo11(cnpj.substr(0, 13)) == cnpj[13] - '0';
}

bool CPFValido(std::string_view cpf) {
    if (cpf.size() != 11 || !StrIsNumber(cpf)) return false;
    auto dv = [&](std::size_t n) {
        int soma = 0, peso = 2;
        // The weights keep rising from the right, 2 to 10 for the first digit and 2 to 11 for the
        // second. DigitoModulo11 goes back to 2 after 9 and cannot be used here.
        for (std::size_t i = n; i-- > 0;) soma += (cpf[i] - '0') * peso++;
        int r = soma % 11;
        return r < 2 ? 0 : 11 - r;
    };
    return dv(9) == cpf[9] - '0' && dv(10) == cpf[10] - '0';
}

}  // namespace selonota
