#pragma once
// Text and number helpers shared by the XML bases and the layers above. All text is UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace selonota {

// Removes every character <= ' ' (spaces, tabs, line breaks, control characters) at the ends.
std::string Trim(std::string_view s);
// The same, as a view into s (no copy).
std::string_view TrimView(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// Removes only the C white-space set (space, \t, \n, \v, \f, \r) at the ends; other control
// characters stay, whatever the process locale.
std::string TrimWhiteSpace(std::string_view s);
// Removes only `c` at the right end (a fixed-width field padded with it).
std::string TrimRight(std::string_view s, char c);
// ASCII case mapping; other bytes are left alone.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Equality / prefix test folding only A-Z and a-z; other bytes (accents) must match exactly.
bool SameTextNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
// Every occurrence of `from` replaced by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// A folder with its final "/": empty stays empty, one already ending in "/" is left alone.
std::string PathWithDelim(std::string_view path);
// The folder part of a path, with its final "/" (empty when there is none) / the part after the last "/".
std::string ExtractFilePath(std::string_view path);
std::string ExtractFileName(std::string_view path);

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
// Appends the UTF-8 encoding of code point `cp`; a surrogate or a value past U+10FFFF, which
// encodes no character, appends U+FFFD instead.
void AppendUtf8(std::string& out, std::uint32_t cp);
// Bytes that are not valid UTF-8 are taken as 8-bit text (byte value = code point) and re-encoded;
// valid UTF-8 is returned unchanged.
std::string DecodificarTexto(std::string_view bytes);

// Text taken from outside (a value of a document or an answer, a file name, a server's message), made
// safe to show on a terminal, in a log line, a CSV field or a message: line breaks (CR, LF, U+2028,
// U+2029) become `quebra`, and every other control character (C0 with TAB, DEL, C1), the marks that
// reorder text on screen (U+200E/F, U+202A-E, U+2066-9, U+061C) and bytes that are no UTF-8 become a
// space; a run of them counts once and none is left at the ends. Printable UTF-8 (accents) is kept.
// Past `maximo` characters the result is cut and ends in "...".
std::string TextoDeFora(std::string_view s, std::string_view quebra = " ", std::size_t maximo = std::string_view::npos);
// A message of several lines that carries outside text: each line as TextoDeFora, its breaks (LF or
// CR LF) kept as written; a CR alone breaks no line.
std::string LinhasDeFora(std::string_view s);
// A server's error body shown as a short excerpt: TextoDeFora of its first `maximo` characters (with
// "..." when cut), or "(corpo binário de N bytes)" when it is compressed or otherwise no text.
std::string TrechoDeCorpo(std::string_view corpo, std::size_t maximo = 200);

// The number reader: "." and "," both count as the decimal separator and only the last one is kept,
// so 1234.56, 1234,56 and 1.234,56 all read 1234.56. Raises EConvertError on bad text.
double StringToFloat(std::string_view s);
// As StringToFloat, giving `def` for empty or unreadable text.
double StringToFloatDef(std::string_view s, double def);
// Digits with no separator whose last `decimals` are the decimal places: "-1234" with 2 reads -12.34,
// "5" with 3 reads 0.005; an optional sign first. 0 for empty or unreadable text.
double StringToFloatImplied(std::string_view s, int decimals);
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
