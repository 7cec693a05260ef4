#pragma once
// Field kinds, typed values and the typed element reader shared by every fiscal XML reader and writer,
// the signature record, and the text filter applied to written content.
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <functional>
#include <string>
#include <variant>

#include <libxml/tree.h>

#include "xml/FiscalTypes.h"

namespace selonota {

class TFiscalXmlNode;
class TFiscalXmlAttribute;

// The kind of a field; the number after tcDe is the count of decimal places.
enum TFiscalTipoCampo : std::uint8_t {
    tcStr,
    tcInt,
    tcInt64,
    tcDat,
    tcDatHor,
    tcEsp,
    tcDe1,
    tcDe2,
    tcDe3,
    tcDe4,
    tcDe5,
    tcDe6,
    tcDe7,
    tcDe8,
    tcDe10,
    tcHor,
    tcDatCFe,
    tcHorCFe,
    tcDatVcto,
    tcDatHorCFe,
    tcBool,
    tcStrOrig,
    tcNumStr,
    tcDatUSA,
    tcBoolStr,
    tcDatBol,
};

// Decimal places of tcDe1..tcDe10; 0 for the other kinds.
int CasasDecimais(TFiscalTipoCampo Tipo);

// A typed value: empty, text, 32/64-bit integer, double, date-time, boolean or fixed-point amount.
class TFiscalVariant {
public:
    using Valor = std::variant<std::monostate, std::string, int, std::int64_t, double, TDateTime, bool, Currency>;

    TFiscalVariant() = default;
    TFiscalVariant(const char* v) : FValor(std::string(v ? v : "")) {}
    TFiscalVariant(std::string v) : FValor(std::move(v)) {}
    // Integers up to 32 bits signed are held as int, wider or unsigned 32-bit ones as int64.
    template <std::integral T>
    requires(!std::same_as<T, bool>) TFiscalVariant(T v) {
        if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>))
            FValor = static_cast<int>(v);
        else
            FValor = static_cast<std::int64_t>(v);
    }
    TFiscalVariant(double v) : FValor(v) {}
    TFiscalVariant(TDateTime v) : FValor(v) {}
    TFiscalVariant(bool v) : FValor(v) {}
    TFiscalVariant(Currency v) : FValor(v) {}

    const Valor& Get() const { return FValor; }
    bool IsEmpty() const { return std::holds_alternative<std::monostate>(FValor); }
    template <class T>
    bool Is() const {
        return std::holds_alternative<T>(FValor);
    }

    // Conversions in the way a variant converts: text for any kind (integers in decimal, doubles in
    // their shortest form, booleans "True"/"False", dates yyyy-mm-dd with hh:nn:ss when
    // there is a time), numbers from text
    // with the number reader. The numeric ones give 0 / false for text that is not a number.
    std::string AsString() const;
    int AsInteger() const;
    std::int64_t AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;
    // False when the value cannot be taken as a number (text that does not read as one, empty).
    bool TryAsDouble(double& out) const;

    bool operator==(const TFiscalVariant&) const = default;

private:
    Valor FValor;
};

// The record a Signature element is read into and written from.
struct TSignature {
    std::string URI;
    std::string DigestValue;
    std::string SignatureValue;
    std::string X509Certificate;

    void Clear() { *this = TSignature(); }
    void Assign(const TSignature& Source) { *this = Source; }
    bool operator==(const TSignature&) const = default;
};

// Called before every typed read with (node, kind, trimmed text, processed, value); when it sets
// `processed` its value is taken instead of the built-in conversion. Empty: not installed.
using TObterConteudoTagHook = std::function<void(const TFiscalXmlNode* ANode, TFiscalTipoCampo Tipo,
                                                 const std::string& Conteudo, bool& Processado, TFiscalVariant& Valor)>;
extern TObterConteudoTagHook OnObterConteudoTag;

// The typed value of an element; a null node reads as empty text (0, false, no date...).
// Impossible dates and times raise EConvertError.
TFiscalVariant ObterConteudoTag(const TFiscalXmlNode* ANode, TFiscalTipoCampo Tipo);
// The built-in conversion itself, from an element's trimmed text (no hook): what ObterConteudoTag gives
// for an element of that text. `FloatIsInt` reads decimals with implied places; `Nome` names the
// element in the error for an unknown kind.
TFiscalVariant ConverterConteudoTag(const std::string& Texto, TFiscalTipoCampo Tipo, bool FloatIsInt = false,
                                    const std::string& Nome = "");
// The trimmed value of an attribute, or empty text.
std::string ObterConteudoTag(const TFiscalXmlAttribute* AAtt);
// The text of the child CNPJ, or of the child CPF when that is blank.
std::string ObterConteudoTagCNPJCPF(const TFiscalXmlNode* ANode);
// Fills the record from a Signature element (children looked up by local name, values trimmed); a null
// node leaves the record untouched.
void LerSignature(const xmlNode* ASignatureNode, TSignature& Signature);
// "True" when the text is "true" in any case, otherwise "False".
std::string NormatizarBoolean(const std::string& aBool);

// Cleans text for an XML field: accents off (to ASCII) and other non-printable characters made
// spaces, runs of spaces collapsed, line breaks replaced by QuebraLinha, trimmed.
std::string FiltrarTextoXML(bool RetirarEspacos, const std::string& aTexto, bool RetirarAcentos = true,
                            bool SubstituirQuebrasLinha = true, const std::string& QuebraLinha = ";");

// XMLDSig identifiers used in the Signature element.
extern const char* const kNamespaceXmlDSig;
extern const char* const kAlgoritmoC14N;
extern const char* const kAlgoritmoRsaSha1;
extern const char* const kAlgoritmoEnveloped;
extern const char* const kAlgoritmoSha1;

}  // namespace selonota
