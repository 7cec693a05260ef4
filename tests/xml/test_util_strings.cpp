/*
 * Pins the exact results of the shared text helpers and of StringToDateTime, down to single bytes
 * where encoding matters. Where there are many inputs, a test runs a local table through one
 * helper and prints the row's input on a mismatch, so a new case is usually just a new row. The
 * tests share no state and need no order. Several rows sit right at a limit, such as the last code
 * point of a UTF-8 length or the largest accepted time offset, and guard against being off by one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalTypes.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

using namespace selonota;

namespace {

// Views are enough here because the rows point at string literals, which outlive the tables.
struct CasoTexto {
    std::string_view entrada, esperado;
};

}  // namespace

// The three trims differ on purpose: every control byte, only the C white-space set, one padding char.
TEST(TextoComum, TrimsKeepTheirOwnSets) {
    // The length is given because the text ends in a NUL, which a plain literal conversion would
    // drop. It counts 11 bytes, from \x01 to that NUL.
    const std::string comControle("\x01 \t a b \r\n\0", 11);
    EXPECT_EQ(Trim(comControle), "a b");
    // Nothing is removed: the outermost bytes, \x01 and NUL, are not white space, so the blanks
    // behind them are never reached.
    EXPECT_EQ(TrimWhiteSpace(comControle), comControle);
    EXPECT_EQ(TrimWhiteSpace(" \v\f a b\t\r\n "), "a b");
    EXPECT_EQ(TrimWhiteSpace("\x01 a \x1f"), "\x01 a \x1f");
    // A no-break space (UTF-8 or Latin-1) is text, not a blank, for all of them.
    EXPECT_EQ(Trim("\xC2\xA0x\xA0"), "\xC2\xA0x\xA0");
    EXPECT_EQ(TrimWhiteSpace("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(TrimRight("TOKEN   ", ' '), "TOKEN");
    // Only the last blank goes. The tab is not the padding char and stops the trim, and the left
    // side is not touched.
    EXPECT_EQ(TrimRight("  TOKEN \t ", ' '), "  TOKEN \t");
    EXPECT_EQ(TrimRight("", ' '), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(TrimWhiteSpace(" \t "), "");
}

TEST(TextoComum, CaseMappingIsAsciiOnly) {
    EXPECT_EQ(UpperCase("https://aÇão-iz"), "HTTPS://AÇãO-IZ");
    EXPECT_EQ(LowerCase("ÇÃO-IZ-<Signature"), "ÇÃo-iz-<signature");
    EXPECT_EQ(UpperCase("\xE7\xE3"), "\xE7\xE3");  // Latin-1 bytes stay as they are

    // "[" and "{", like "@" and "`", differ only in bit 0x20, just as "A" and "a" do. A comparison
    // that ignores that bit without checking for a letter would call them equal.
    const struct {
        std::string_view a, b;
        bool iguais;
    } casos[] = {
        {"NFe", "nfe", true},   {"", "", true},    {"nfe", "nfe ", false}, {"Ação", "AÇÃO", false},
        {"Ação", "AçãO", true}, {"[", "{", false}, {"@", "`", false},      {"I", "i", true},
    };
    for (const auto& c : casos) EXPECT_EQ(SameTextNoCase(c.a, c.b), c.iguais) << c.a << " / " << c.b;

    // An empty prefix matches any text, and a prefix longer than the text does not match.
    EXPECT_TRUE(StartsWithNoCase("No_Proxy=x", "NO_PROXY"));
    EXPECT_TRUE(StartsWithNoCase("abc", ""));
    EXPECT_FALSE(StartsWithNoCase("no", "no_proxy"));
    EXPECT_FALSE(StartsWithNoCase("[abc", "{ABC"));
}

TEST(TextoComum, DigitsAndFolders) {
    const CasoTexto digitos[] = {
        {"12.345.678/0001-95", "12345678000195"},
        {"", ""},
        {"abc", ""},
        {"\xD9\xA1\xD9\xA2 3", "3"},  // Arabic-Indic digits are not digits here
        {"+-1 2\t3", "123"},
    };
    for (const auto& c : digitos) EXPECT_EQ(OnlyNumber(c.entrada), c.esperado) << c.entrada;
    // At least one digit is required and nothing else is allowed, not even a trailing blank.
    EXPECT_TRUE(StrIsNumber("0123"));
    EXPECT_FALSE(StrIsNumber(""));
    EXPECT_FALSE(StrIsNumber("12 "));

    // Empty stays empty, since a lone "/" would turn no folder into the root. A path that already
    // ends in a slash is left alone, so "a//" is not collapsed.
    const CasoTexto pastas[] = {{"", ""}, {"/", "/"}, {"a", "a/"}, {"/tmp/x/", "/tmp/x/"}, {"a//", "a//"}};
    for (const auto& c : pastas) EXPECT_EQ(PathWithDelim(c.entrada), c.esperado) << c.entrada;

    // The cut falls just after the last slash, so in each row pasta followed by nome gives caminho
    // back.
    const struct {
        std::string_view caminho, pasta, nome;
    } partes[] = {
        {"/tmp/a/nota.xml", "/tmp/a/", "nota.xml"},
        {"nota.xml", "", "nota.xml"},
        {"/tmp/a/", "/tmp/a/", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"a\\b.xml", "", "a\\b.xml"},  // a backslash is part of the name
    };
    for (const auto& c : partes) {
        EXPECT_EQ(ExtractFilePath(c.caminho), c.pasta) << c.caminho;
        EXPECT_EQ(ExtractFileName(c.caminho), c.nome) << c.caminho;
    }
}

TEST(TextoComum, Utf8AppendEncodesEveryLengthAndRefusesNonCharacters) {
    // The rows take both sides of each length change: 0x7F is one byte, 0x80 two, 0x7FF two, 0x800
    // three, 0xFFFF three, 0x10000 four. Surrogates and values above 0x10FFFF come out as U+FFFD
    // (EF BF BD), so the output remains valid UTF-8.
    const struct {
        std::uint32_t cp;
        std::string_view bytes;
    } casos[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE7, "\xC3\xA7"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : casos) {
        // The leading "x" shows that the bytes are appended and existing text is kept.
        std::string out = "x";
        AppendUtf8(out, c.cp);
        std::string esperado = "x";
        esperado += c.bytes;
        EXPECT_EQ(out, esperado) << std::hex << c.cp;
        EXPECT_TRUE(Utf8Valido(out)) << std::hex << c.cp;
    }
}

// Outside text is shown, never obeyed: what a terminal, a log reader or a spreadsheet would act on
// goes, printable UTF-8 stays.
TEST(TextoComum, OutsideTextLosesWhatATerminalWouldObey) {
    // A run of removed bytes becomes one blank between words and nothing at either end: "\x07\x1b"
    // yields a single space, while real spaces at the ends stay. Some literals are split because a
    // hex escape would otherwise swallow a following letter such as c or d.
    const struct {
        std::string entrada, esperado;
    } casos[] = {
        {"Rejeição: NF-e não consta", "Rejeição: NF-e não consta"},
        {"217\r\nXML Protocolado com sucesso ...\nfim", "217 XML Protocolado com sucesso ... fim"},
        {"\x1b[2J\x1b]0;titulo\x07\x1b[31mvermelho", "[2J ]0;titulo [31mvermelho"},
        {"a\tb\x7f"
         "c\x01\x02\x03"
         "d",
         "a b c d"},
        {"C1\xC2\x85NEL\xC2\x9B"
         "CSI",
         "C1 NEL CSI"},
        {"bytes\xFF\xFEruins\xC3", "bytes ruins"},
        {"sobre\xED\xA0\x80gado", "sobre gado"},                      // a surrogate is no UTF-8
        {"linha\xE2\x80\xA8separada\xE2\x80\xA9", "linha separada"},  // U+2028, U+2029
        {"\xE2\x80\xAE"
         "txt.exe\xE2\x81\xA6x",
         "txt.exe x"},  // U+202E, U+2066
        {"\r\n\t  espaços  \r\n", "  espaços  "},
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(TextoDeFora(c.entrada), c.esperado) << c.entrada;
    // The second argument replaces the blank, again once per run: the double line break gives one
    // " - ".
    EXPECT_EQ(TextoDeFora("a\r\n\r\nb\nc", " - "), "a - b - c");
    // The limit counts characters, not bytes: "açúcar" is 6 characters in 8 bytes. The dots come
    // on top of the limit, and a text of exactly the limit is not cut.
    EXPECT_EQ(TextoDeFora("açúcar com água", " ", 6), "açúcar...");
    EXPECT_EQ(TextoDeFora("curto", " ", 5), "curto");

    // The program's own lines stay, each cleaned; a lone CR starts none.
    EXPECT_EQ(LinhasDeFora("[CONEXÃO]\r\nsem\x1b[0m servidor\ndetalhe\rfalso\n"),
              "[CONEXÃO]\r\nsem [0m servidor\ndetalhe falso\n");

    // An error body: a short excerpt, or its size when it is no text.
    EXPECT_EQ(TrechoDeCorpo("<html>\r\n<b>Erro 500</b>\x1b[2J</html>"), "<html> <b>Erro 500</b> [2J</html>");
    EXPECT_EQ(TrechoDeCorpo(std::string(300, 'x')), std::string(200, 'x') + "...");
    // The explicit lengths keep the NUL bytes in the body. The reported size covers the whole
    // body, 4 + 5 = 9 here and 5 + 3 = 8 below.
    EXPECT_EQ(TrechoDeCorpo(std::string("\x1f\x8b\x08\x00", 4) + "resto"), "(corpo binário de 9 bytes)");
    EXPECT_EQ(TrechoDeCorpo(std::string("\x00\x01\x02\x03\x04", 5) + "abc"), "(corpo binário de 8 bytes)");
    EXPECT_EQ(TrechoDeCorpo(""), "");
}

TEST(TextoComum, ImpliedDecimals) {
    // The last casas digits are the decimals: "1050" with 2 is 10.50, and "+5" with 3 is 0.005.
    // Text that is not an optional single sign followed by digits gives 0, which a caller cannot
    // tell from a real zero.
    const struct {
        std::string_view texto;
        int casas;
        double valor;
    } casos[] = {
        {"1050", 2, 10.5}, {"-1234", 2, -12.34}, {"+5", 3, 0.005}, {"", 2, 0},
        {"-", 2, 0},       {"12a4", 2, 0},       {"+-5", 2, 0},
    };
    for (const auto& c : casos) EXPECT_DOUBLE_EQ(StringToFloatImplied(c.texto, c.casas), c.valor) << c.texto;
}

TEST(DataHoraTexto, OffsetsSeparatorsAndParts) {
    // The offset is kept in minutes beside the clock time, which is not shifted: -03:00 gives -180
    // and the hour stays 23. No zone and "-00:00" have their own marker values, distinct from the
    // 0 of "Z". A leading four-digit year is read as year first even under "dd/mm/yyyy".
    const struct {
        std::string_view texto, formato;
        TDateTime esperado;
        int offset;
    } casos[] = {
        {"2023-01-31T23:59:59-03:00", "", EncodeDateTime(2023, 1, 31, 23, 59, 59), -180},
        {"2023-01-31 10:20:30Z", "", EncodeDateTime(2023, 1, 31, 10, 20, 30), 0},
        {"2023-01-31T10:20:30-00:00", "", EncodeDateTime(2023, 1, 31, 10, 20, 30), TDateTime::kOffsetMenosZero},
        {"2023-01-31t10:20+14:59", "", EncodeDateTime(2023, 1, 31, 10, 20, 0), 14 * 60 + 59},
        {"31.01.2023", "dd/mm/yyyy", EncodeDateTime(2023, 1, 31, 0, 0, 0), TDateTime::kSemOffset},
        {"01/31/2023 1", "mm/dd/yyyy", EncodeDateTime(2023, 1, 31, 1, 0, 0), TDateTime::kSemOffset},
        {"2023/01/31", "dd/mm/yyyy", EncodeDateTime(2023, 1, 31, 0, 0, 0), TDateTime::kSemOffset},
        {"  10:20:30.5 ", "", TDateTime(EncodeTime(10, 20, 30, 500)), TDateTime::kSemOffset},
    };
    for (const auto& c : casos) {
        const TDateTime r = StringToDateTime(c.texto, c.formato);
        EXPECT_NEAR(r.value, c.esperado.value, 1e-9) << c.texto;
        EXPECT_EQ(r.offsetMinutos, c.offset) << c.texto;
    }
    // Bad text throws instead of yielding a default date, and that includes the empty string.
    // "+15:00" is one minute past the largest offset accepted above, and February 30 has the right
    // shape but no such day.
    for (std::string_view ruim : {"", "2023-01-31T10:20+15:00", "2023-02-30", "1/2/3/4", "10:20:30:40", "10:20:3x",
                                  "10:20:30.x", "2023-01-31 aa:00"})
        EXPECT_THROW(StringToDateTime(ruim, "yyyy/mm/dd"), EConvertError) << ruim;
}
