#pragma once
// Text and number helpers shared by the XML bases and the layers above. All text is UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace selonota {

// Removes every character <= ' ' (spaces, tabs, line breaks, control characters) at the ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// ASCII case mapping; other bytes are left alone.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Only the ASCII digits of s / only the ASCII letters and digits of s.
std::string OnlyNumber(std::string_view s);
std::string OnlyAlphaNum(std::string_view s);
// True when s is not empty and every byte is an ASCII digit.
bool StrIsNumber(std::string_view s);
// s with `c` added on the left until it has `len` characters (never cut).
std::string PadLeft(std::string_view s, std::size_t len, char c = '0');

// Number of characters (code points) of UTF-8 text; an invalid byte counts as one character.
std::size_t Utf8Length(std::string_view s);
// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there starts none.
std::size_t Utf8Sequencia(std::string_view s, std::size_t i);
bool Utf8Valido(std::string_view s);
// Bytes that are not valid UTF-8 are taken as 8-bit text (byte value = code point) and re-encoded;
// valid UTF-8 is returned unchanged.
std::string DecodificarTexto(std::string_view bytes);

// The number reader: "." and "," both count as the decimal separator and only the last one is kept,
// so 1234.56, 1234,56 and 1.234,56 all read 1234.56. Raises EConvertError on bad text.
double StringToFloat(std::string_view s);
// As StringToFloat, giving `def` for empty or unreadable text.
double StringToFloatDef(std::string_view s, double def);
// Whole-text integer conversions (surrounding blanks allowed); raise EConvertError.
int StrToInt(std::string_view s);
std::int64_t StrToInt64(std::string_view s);
bool TryStrToInt64(std::string_view s, std::int64_t& out);

// `value` with exactly `decimals` places, rounded half away from zero on the value's shortest decimal
// form (1.005 gives 1.01), no thousands separator, `decimalChar` as separator.
std::string FormatarDecimal(double value, int decimals, char decimalChar = '.');
// The same for a four-decimal fixed-point raw value (value * 10000), exact.
std::string FormatarDecimalRaw4(std::int64_t raw4, int decimals, char decimalChar = '.');
// Shortest text that reads back as the same double ("10.5", "3", "-0.25").
std::string FloatToStr(double value);

// Modulo-11 check digit with weights 2..9 cycling from the right over the characters' values
// (ASCII code - 48), as the access key and the CNPJ use it: 0 when the remainder is 0 or 1.
int DigitoModulo11(std::string_view s);

// Receita Federal check of a CNPJ: 14 characters, the first 12 in [0-9A-Z], the last two check digits,
// not all zeros; each character is valued (ASCII code - 48), weights 2..9 cycling from the right,
// modulo 11. Accepts the alphanumeric CNPJ.
bool CNPJValido(std::string_view cnpj);
// 11 digits whose last two are the modulo-11 check digits.
bool CPFValido(std::string_view cpf);

}  // namespace selonota
