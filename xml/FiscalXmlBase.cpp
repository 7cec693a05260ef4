/*
 * Converts XML text to typed values and cleans text. ObterConteudoTag trims a node's content,
 * offers it to the process-wide hook and, if the hook declines, passes it to ConverterConteudoTag,
 * where the field type selects the date order, the implied decimals and the reaction to bad text.
 * The result travels as a TFiscalVariant, whose accessors convert the held alternative on demand;
 * AsDouble and AsInt64 give 0 for text they cannot read. LerSignature and ObterConteudoTagCNPJCPF
 * collect values from named children, and FiltrarTextoXML handles accents, repeated spaces and
 * line breaks.
 */
#include "xml/FiscalXmlBase.h"

#include <cmath>
#include <limits>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

// These are identifiers, not addresses to fetch: signature software compares them character by
// character, so any change names a different algorithm or namespace.
const char* const kNamespaceXmlDSig = "http://www.w3.org/2000/09/xmldsig#";
const char* const kAlgoritmoC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char* const kAlgoritmoRsaSha1 = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
const char* const kAlgoritmoEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char* const kAlgoritmoSha1 = "http://www.w3.org/2000/09/xmldsig#sha1";

// ObterConteudoTag tests and calls this without a lock, so assign it before other threads start
// reading.
TObterConteudoTagHook OnObterConteudoTag;

// Gives the number of implied decimals ConverterConteudoTag needs for values written without a
// separator. A new decimal type needs a case both here and there; otherwise it counts as 0 places
// here.
int CasasDecimais(TFiscalTipoCampo Tipo) {
    switch (Tipo) {
        case tcDe1:
            return 1;
        case tcDe2:
            return 2;
        case tcDe3:
            return 3;
        case tcDe4:
            return 4;
        case tcDe5:
            return 5;
        case tcDe6:
            return 6;
        case tcDe7:
            return 7;
        case tcDe8:
            return 8;
        case tcDe10:
            return 10;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// TFiscalVariant

namespace {
// Merges several lambdas into one overloaded callable, so that std::visit runs the one matching
// the type held.
template <class... Ts>
struct Visitor : Ts... {
    using Ts::operator()...;
};
// Deduction guide: lets Visitor{...} take its parameters from the lambdas, whose types cannot be
// written out.
template <class... Ts>
Visitor(Ts...) -> Visitor<Ts...>;

// Trims the four fixed decimals: "10.5000" becomes "10.5". For "100.0000" the point stops the
// loop, so the zeros of 100 survive and only the point is removed afterwards.
std::string CurrencyToStr(Currency c) {
    std::string s = FormatarDecimalRaw4(c.raw, 4, '.');
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}
}  // namespace

std::string TFiscalVariant::AsString() const {
    return std::visit(Visitor{
                          [](std::monostate) { return std::string(); },
                          [](const std::string& s) { return s; },
                          [](int v) { return std::to_string(v); },
                          [](std::int64_t v) { return std::to_string(v); },
                          [](double v) { return FloatToStr(v); },
                          [](TDateTime v) {
                              // A time of exactly midnight cannot be told from a pure date, so it
                              // is written without the clock part.
                              return TimeOf(v) == 0.0 ? FormatDateTime("yyyy-mm-dd", v)
                                                      : FormatDateTime("yyyy-mm-dd hh:nn:ss", v);
                          },
                          [](bool v) { return std::string(v ? "True" : "False"); },
                          [](Currency v) { return CurrencyToStr(v); },
                      },
                      FValor);
}

// Returns false for unreadable text and for a non-finite double. Use `out` only after a true
// result, because in the second case it has already been written.
bool TFiscalVariant::TryAsDouble(double& out) const {
    return std::visit(Visitor{
                          [&](std::monostate) {
                              // An empty variant counts as a readable 0, not as a failure.
                              out = 0;
                              return true;
                          },
                          [&](const std::string& s) {
                              try {
                                  out = StringToFloat(s);
                                  return true;
                              } catch (const EConvertError&) {
                                  return false;
                              }
                          },
                          [&](int v) {
                              out = v;
                              return true;
                          },
                          [&](std::int64_t v) {
                              out = static_cast<double>(v);
                              return true;
                          },
                          [&](double v) {
                              out = v;
                              return std::isfinite(v);
                          },
                          [&](TDateTime v) {
                              out = v.value;
                              return true;
                          },
                          [&](bool v) {
                              out = v ? 1 : 0;
                              return true;
                          },
                          [&](Currency v) {
                              out = v.ToDouble();
                              return true;
                          },
                      },
                      FValor);
}

// Integers, Currency and integer text are handled first because a double holds only 53 bits and
// would alter long numbers. Only the rest, such as the text "12,6", goes through TryAsDouble and
// is rounded, here to 13.
std::int64_t TFiscalVariant::AsInt64() const {
    if (auto p = std::get_if<int>(&FValor)) return *p;
    if (auto p = std::get_if<std::int64_t>(&FValor)) return *p;
    if (auto p = std::get_if<Currency>(&FValor)) {
        // Half away from zero on the exact fixed-point value.
        std::int64_t q = p->raw / 10000, r = p->raw % 10000;
        // Division truncates toward zero and the remainder keeps the sign: raw 25000 gives 2 and
        // 5000, so 3; raw -25000 gives -2 and -5000, so -3.
        if (r >= 5000) ++q;
        if (r <= -5000) --q;
        return q;
    }
    if (auto p = std::get_if<std::string>(&FValor)) {
        std::int64_t v = 0;
        if (TryStrToInt64(*p, v)) return v;
    }
    double d = 0;
    // The limit sits just below 2^63, beyond which the result of llround would not fit.
    if (!TryAsDouble(d) || std::fabs(d) >= 9.2e18) return 0;
    return static_cast<std::int64_t>(std::llround(d));
}

// A value outside the int range gives 0 rather than its low 32 bits.
int TFiscalVariant::AsInteger() const {
    std::int64_t v = AsInt64();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
    return static_cast<int>(v);
}

double TFiscalVariant::AsDouble() const {
    double d = 0;
    return TryAsDouble(d) ? d : 0.0;
}

// Integers go to Currency without passing through double, which would lose digits on large values.
Currency TFiscalVariant::AsCurrency() const {
    if (auto p = std::get_if<Currency>(&FValor)) return *p;
    if (auto p = std::get_if<int>(&FValor)) return Currency::FromInt(*p);
    if (auto p = std::get_if<std::int64_t>(&FValor)) return Currency::FromInt(*p);
    return Currency::FromDouble(AsDouble());
}

// Text is read in year-month-day order and gives a default TDateTime when unreadable. Numbers are
// taken as the raw date value, the reverse of what TryAsDouble returns for a date.
TDateTime TFiscalVariant::AsDateTime() const {
    if (auto p = std::get_if<TDateTime>(&FValor)) return *p;
    if (auto p = std::get_if<std::string>(&FValor)) {
        try {
            return EncodeDataHora(*p);
        } catch (const EConvertError&) {
            return TDateTime();
        }
    }
    return TDateTime(AsDouble());
}

// Text is true only when it spells "true" in any case, so the text "1" is false while the integer
// 1 is true.
bool TFiscalVariant::AsBoolean() const {
    if (auto p = std::get_if<bool>(&FValor)) return *p;
    if (auto p = std::get_if<std::string>(&FValor)) return LowerCase(Trim(*p)) == "true";
    return AsDouble() != 0.0;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// A part that starts past the end becomes empty text, which StrToInt refuses with EConvertError;
// calling substr there could raise std::out_of_range instead.
int ParteNumerica(const std::string& texto, std::size_t ini, std::size_t len) {
    return StrToInt(ini < texto.size() ? texto.substr(ini, len) : std::string());
}

// The three positions say where each part starts: 0, 3, 6 for "10:20:30" and 0, 2, 4 for "102030".
// Characters between the parts are not looked at.
TDateTime Hora(const std::string& texto, std::size_t ph, std::size_t pm, std::size_t ps) {
    int h = ParteNumerica(texto, ph, 2);
    int m = ParteNumerica(texto, pm, 2);
    int s = 0;
    std::int64_t s64 = 0;
    // Seconds are optional: missing or unreadable ones count as 0, whereas hours and minutes
    // raise.
    if (ps < texto.size() && TryStrToInt64(texto.substr(ps, 2), s64)) s = static_cast<int>(s64);
    double t = 0;
    if (!TryEncodeTime(h, m, s, 0, t)) throw EConvertError("Invalid argument to time encode");
    return TDateTime(t);
}

}  // namespace

// A null node is read as empty text, so an absent tag gives the zero value of its type.
TFiscalVariant ObterConteudoTag(const TFiscalXmlNode* ANode, TFiscalTipoCampo Tipo) {
    std::string texto;
    bool floatIsInt = false;
    if (ANode) {
        texto = Trim(ANode->Content());
        floatIsInt = ANode->FloatIsIntString();
    }
    // The hook runs for absent tags too and must accept a null node. Its value counts only when it
    // sets processado; otherwise the normal conversion follows.
    if (OnObterConteudoTag) {
        bool processado = false;
        TFiscalVariant valor;
        OnObterConteudoTag(ANode, Tipo, texto, processado, valor);
        if (processado) return valor;
    }
    return ConverterConteudoTag(texto, Tipo, floatIsInt, ANode ? ANode->Name() : std::string());
}

// Empty text gives the type's zero value. Unreadable text gives 0 for numbers and false for
// booleans, but raises EConvertError for dates and times, so callers reading dates must expect it.
// A type matching no case falls out of the switch to the final throw.
TFiscalVariant ConverterConteudoTag(const std::string& texto, TFiscalTipoCampo Tipo, bool floatIsInt,
                                    const std::string& nome) {
    switch (Tipo) {
        case tcStr:
        case tcEsp:
        case tcStrOrig:
        case tcNumStr:
            return texto;

        case tcInt:
        case tcInt64: {
            if (texto.empty()) return Tipo == tcInt ? TFiscalVariant(0) : TFiscalVariant(std::int64_t{0});
            // Only the digits count: a sign or any other character is dropped.
            std::int64_t v = 0;
            // Separators go as well: "12,50" reads 1250. Digits that overflow 64 bits give 0.
            if (!TryStrToInt64(OnlyNumber(texto), v)) v = 0;
            if (Tipo == tcInt) {
                // Only the upper limit needs a test, as no minus sign survives OnlyNumber.
                if (v > std::numeric_limits<int>::max()) v = 0;
                return static_cast<int>(v);
            }
            return v;
        }

        case tcDe1:
        case tcDe2:
        case tcDe3:
        case tcDe4:
        case tcDe5:
        case tcDe6:
        case tcDe7:
        case tcDe8:
        case tcDe10: {
            // The implied decimals matter only for integer-style text: "1050" as tcDe2 reads 10.5
            // there and 1050 otherwise. The number of decimals actually present is neither checked
            // nor rounded.
            return floatIsInt ? StringToFloatImplied(texto, CasasDecimais(Tipo)) : StringToFloatDef(texto, 0.0);
        }

        case tcDat:
        case tcDatHor:
        case tcDatCFe:
        case tcDatHorCFe:
            return texto.empty() ? TDateTime() : EncodeDataHora(texto, "yyyy/mm/dd");
        // The order must match the field: "05/04/2023" is 5 April here and 4 May for tcDatUSA.
        case tcDatVcto:
            return texto.empty() ? TDateTime() : EncodeDataHora(texto, "dd/mm/yyyy");
        case tcDatUSA:
            return texto.empty() ? TDateTime() : EncodeDataHora(texto, "mm/dd/yyyy");
        case tcDatBol: {
            if (texto.empty()) return TDateTime();
            // Eight digits with no separators, day first: "05042023" splits into 05, 04 and 2023.
            int d = ParteNumerica(texto, 0, 2), m = ParteNumerica(texto, 2, 2), a = ParteNumerica(texto, 4, 4);
            TDateTime r;
            if (!TryEncodeDate(a, m, d, r)) throw EConvertError("Invalid argument to date encode");
            return r;
        }
        case tcHor:
            return texto.empty() ? TDateTime() : Hora(texto, 0, 3, 6);
        case tcHorCFe:
            return texto.empty() ? TDateTime() : Hora(texto, 0, 2, 4);

        case tcBool:
        case tcBoolStr:
            return !texto.empty() && LowerCase(texto) == "true";
    }
    throw EFiscalXmlException("Node <" + nome + "> com conteúdo inválido. " + texto);
}

// Attributes do not pass through the hook or any type conversion.
std::string ObterConteudoTag(const TFiscalXmlAttribute* AAtt) { return AAtt ? Trim(AAtt->Content()) : std::string(); }

// CNPJ wins when both are filled. One that is present but blank counts as missing, so CPF is tried
// next; with neither, the result is empty. Check digits are not tested here.
std::string ObterConteudoTagCNPJCPF(const TFiscalXmlNode* ANode) {
    if (!ANode) return {};
    const TFiscalXmlNode* cnpj = ANode->Childrens().FindAnyNs("CNPJ");
    std::string r = cnpj ? Trim(cnpj->Content()) : std::string();
    if (r.empty()) {
        const TFiscalXmlNode* cpf = ANode->Childrens().FindAnyNs("CPF");
        r = cpf ? Trim(cpf->Content()) : std::string();
    }
    return r;
}

// A null node leaves Signature as it was. Otherwise all four fields are overwritten, with empty
// text for missing elements. The lookups are chained without null tests, so FilhoXmlAnyNs and
// AtributoXml have to accept a null parent.
void LerSignature(const xmlNode* ASignatureNode, TSignature& Signature) {
    if (!ASignatureNode) return;
    auto texto = [](const xmlNode* n) { return n ? Trim(ConteudoXml(n)) : std::string(); };
    const xmlNode* signedInfo = FilhoXmlAnyNs(ASignatureNode, "SignedInfo");
    const xmlNode* reference = FilhoXmlAnyNs(signedInfo, "Reference");
    const xmlNode* x509Data = FilhoXmlAnyNs(FilhoXmlAnyNs(ASignatureNode, "KeyInfo"), "X509Data");

    // The cast relies on libxml2 giving xmlAttr and xmlNode the same leading fields.
    Signature.URI = texto(reinterpret_cast<const xmlNode*>(AtributoXml(reference, "URI")));
    Signature.DigestValue = texto(FilhoXmlAnyNs(reference, "DigestValue"));
    Signature.SignatureValue = texto(FilhoXmlAnyNs(ASignatureNode, "SignatureValue"));
    Signature.X509Certificate = texto(FilhoXmlAnyNs(x509Data, "X509Certificate"));
}

// Gives the same two words as TFiscalVariant::AsString. The text is not trimmed, so " true" gives
// "False".
std::string NormatizarBoolean(const std::string& aBool) { return LowerCase(aBool) == "true" ? "True" : "False"; }

// ---------------------------------------------------------------------------------------------
// Text filter

namespace {

// The ASCII letter(s) an accented Latin-1 character becomes; null for characters below 192.
const char* SemAcento(unsigned cp) {
    // Indexed by code point minus 192, so the order and the 64 entries must be kept: é is 233,
    // entry 41, "e".
    static const char* const kTabela[64] = {
        "A", "A", "A", "A", "A", "A", "A", "C", "E", "E", "E", "E", "I", "I", "I", "I",  // 192-207
        "D", "N", "O", "O", "O", "O", "O", "x", "0", "U", "U", "U", "U", "Y", "b", "B",  // 208-223
        "a", "a", "a", "a", "a", "a", "a", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // 224-239
        "o", "n", "o", "o", "o", "o", "o", "/", "0", "u", "u", "u", "u", "y", "b", "y",  // 240-255
    };
    return (cp >= 192 && cp <= 255) ? kTabela[cp - 192] : nullptr;
}

// Next code point of UTF-8 text; a byte that starts no valid sequence counts as that byte's value.
unsigned ProximoCodePoint(const std::string& s, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned c = b(i);
    std::size_t n = 0;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
    // Without this length test, a sequence cut by the end of the text would be read past it.
    if (n && i + n <= s.size()) {
        bool ok = true;
        for (std::size_t k = 1; k < n; ++k) ok = ok && (b(i + k) & 0xC0) == 0x80;
        if (ok) {
            // The lead byte keeps 5, 4 or 3 bits and each following byte adds 6: C3 A9 gives 3,
            // then 3*64 + 41 = 233.
            unsigned cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
            i += n;
            return cp;
        }
    }
    // A lone E9 byte from 8-bit text therefore also returns 233 and is treated as é. Advancing by
    // one guarantees that the caller's loop ends.
    ++i;
    return c;
}

}  // namespace

// The order of steps matters. Accent removal turns unmapped characters into spaces, so repeated
// spaces are collapsed after it; it keeps CR and LF, so that the line-break step still finds them.
std::string FiltrarTextoXML(bool RetirarEspacos, const std::string& aTexto, bool RetirarAcentos,
                            bool SubstituirQuebrasLinha, const std::string& QuebraLinha) {
    // Most values are printable ASCII with single inner spaces: every step below leaves them as they are.
    bool intacto = !aTexto.empty() && aTexto.front() != ' ' && aTexto.back() != ' ';
    for (std::size_t i = 0; intacto && i < aTexto.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(aTexto[i]);
        // Reading i - 1 is in range: the first character is known not to be a space. Tabs, line
        // breaks and bytes above 126 fail the test and take the long path.
        intacto = (c > ' ' && c <= 126) || (c == ' ' && aTexto[i - 1] != ' ');
    }
    if (intacto) return aTexto;

    std::string r;
    if (RetirarAcentos) {
        r.reserve(aTexto.size());
        for (std::size_t i = 0; i < aTexto.size();) {
            unsigned cp = ProximoCodePoint(aTexto, i);
            // Tested first because these code points lie above 126 and would otherwise become
            // spaces.
            if (const char* a = SemAcento(cp)) {
                r += a;
            } else if (cp == 8 || cp == 10 || cp == 13 || (cp >= 32 && cp <= 126)) {
                r += static_cast<char>(cp);
            } else {
                // One space per code point, not per byte: a three-byte character leaves a single
                // space.
                r += ' ';
            }
        }
    } else {
        r = aTexto;
    }

    if (RetirarEspacos) {
        std::string t;
        t.reserve(r.size());
        for (char c : r)
            if (!(c == ' ' && !t.empty() && t.back() == ' ')) t += c;
        r = std::move(t);
    }

    if (SubstituirQuebrasLinha && !Trim(r).empty()) {
        // CR LF pairs go first; replacing lone CR before them would turn each pair into two
        // breaks.
        r = ReplaceAll(r, "\r\n", "\n");
        r = ReplaceAll(r, "\r", "\n");
        if (QuebraLinha != "\n") r = ReplaceAll(r, "\n", QuebraLinha);
    }
    // Trimming comes after the replacement, so a final break that became visible text stays: "a\n"
    // with ";" gives "a;".
    return Trim(r);
}

}  // namespace selonota
