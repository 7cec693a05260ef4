/*
 * Tests the 44-digit access key through its life: computing the check digit, building a key from
 * document fields, validating it, reading its groups back and comparing them with a document. Most
 * tests start from one reference key whose groups are easy to tell apart, and change one part of
 * it. Where a broken key is needed, its check digit is usually recomputed, so that the refusal
 * comes from the rule under test and not from the digit. The numeric code rules, the state table
 * and the reading of date-times, on which keys and their comparison lean, are tested alongside.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "nfe/ComposicaoChave.h"
#include "nfe/FiscalDFeUtil.h"

using namespace selonota;

namespace {

// The groups are 35 (state), 2305 (year and month), 11222333000181 (CNPJ), 55 (model), 001
// (series), 000000123 (number), 1 (emission type) and 12345679 (numeric code). The key below adds
// the check digit 1.
const std::string k43 = "3523051122233300018155001000000123112345679";
const std::string kChave = "35230511222333000181550010000001231123456791";

// A list kept apart from the library's own rules, so that drawn codes are judged independently.
// 01234567 is written without its zero, which in C++ would make it an octal number.
bool EhCodigoProibido8(int c) {
    static const int lista[] = {0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                77777777, 88888888, 99999999, 12345678, 23456789, 34567890, 45678901,
                                56789012, 67890123, 78901234, 89012345, 90123456, 1234567};
    for (int v : lista)
        if (v == c) return true;
    return false;
}

}  // namespace

TEST(ChaveAcesso, CheckDigitOfTheReferenceKey) {
    int dv = -1;
    EXPECT_TRUE(GerarDigito(dv, k43));
    // Weights 2 to 9, repeated from the right, give the sum 483 = 43 x 11 + 10, so the digit is 11
    // - 10 = 1.
    EXPECT_EQ(dv, 1);  // remainder 10
    EXPECT_EQ(CalcularDigitoModulo11(k43), 1);
}

// For these remainders 11 minus the remainder would be 11 or 10, which does not fit in one
// position, so the digit is 0. In the first case a 7 of weight 3 becomes 0: 483 - 21 = 462 = 42 x
// 11, remainder 0.
TEST(ChaveAcesso, RemaindersZeroAndOneGiveDigitZero) {
    struct Caso {
        const char* digitos;
        const char* resto;
    };
    const Caso casos[] = {
        {"3523051122233300018155001000000123112345609", "0"},
        {"3523051122233300018155001000000123112345604", "1"},
        {"3523051122233300018155001000000123112345612", "0"},
        {"3523051122233300018155001000000123112345618", "1"},
    };
    for (const auto& c : casos) {
        int dv = -1;
        EXPECT_TRUE(GerarDigito(dv, c.digitos)) << c.digitos;
        EXPECT_EQ(dv, 0) << "remainder " << c.resto << " for " << c.digitos;
        EXPECT_TRUE(ValidarChave(std::string(c.digitos) + "0"));
    }
}

TEST(ChaveAcesso, GerarDigitoNeedsExactly43Digits) {
    int dv = -1;
    EXPECT_FALSE(GerarDigito(dv, k43.substr(0, 42)));
    EXPECT_FALSE(GerarDigito(dv, k43 + "1"));
    // The prefix is not stripped here, unlike in ValidarChave, which accepts it.
    EXPECT_FALSE(GerarDigito(dv, "NFe" + k43));
    // The length is right this time, so the letter alone causes the refusal.
    EXPECT_FALSE(GerarDigito(dv, k43.substr(0, 42) + "A"));
}

TEST(ChaveAcesso, ValidarChave) {
    EXPECT_TRUE(ValidarChave(kChave));
    EXPECT_TRUE(ValidarChave("NFe" + kChave));
    // Nine wrong digits are tried on the same 43, leaving out the right one, so exactly one ending
    // is accepted.
    for (char d = '0'; d <= '9'; ++d) {
        if (d == '1') continue;
        EXPECT_FALSE(ValidarChave(k43 + d)) << d;
    }

    EXPECT_FALSE(ValidarChave(kChave.substr(0, 43)));  // 43 digits
    EXPECT_FALSE(ValidarChave(kChave + "0"));          // 45 digits
    EXPECT_FALSE(ValidarChave(""));
    EXPECT_FALSE(ValidarChave("not a key at all"));

    // Valid check digit but state 99 / month 13 / a CNPJ whose own digits fail.
    const std::string estado99 = GerarChaveAcesso(99, EncodeDate(2023, 5, 1), "11222333000181", 1, 123, 1, 12345679);
    // Month 13 is not a date that could be passed to GerarChaveAcesso, so this key is spelled out
    // and its digit computed separately.
    const std::string mes13 = "3523131122233300018155001000000123112345679";
    const std::string cnpjRuim = GerarChaveAcesso(35, EncodeDate(2023, 5, 1), "11222333000180", 1, 123, 1, 12345679);
    int dv = 0;
    ASSERT_TRUE(GerarDigito(dv, mes13));
    EXPECT_FALSE(ValidarChave(estado99));
    EXPECT_FALSE(ValidarChave(mes13 + static_cast<char>('0' + dv)));
    EXPECT_FALSE(ValidarChave(cnpjRuim));
}

// Only "NFe" and a key with a right check digit, nothing before or after, gives a key to name files by.
TEST(ChaveAcesso, ChaveDoIdNFe) {
    EXPECT_EQ(ChaveDoIdNFe("NFe" + kChave), kChave);
    // Strings and not C pointers, so that the embedded zero byte does not cut its entry short.
    // That entry and the one ending in a line break have the 47 characters of a good id, so a
    // length check alone would let them through.
    const std::string recusados[] = {
        "",
        kChave,                // no prefix
        "NFe" + k43 + "2",     // wrong check digit
        "NFe" + k43,           // 43 digits
        "NFe" + kChave + "0",  // 45 digits
        "NFe" + kChave + "/../../x",
        "NFe" + kChave.substr(0, 20) + "/../" + kChave.substr(20),
        "../NFe" + kChave,
        " NFe" + kChave,
        "nfe" + kChave,
        "CTe" + kChave,
        "NFe" + kChave.substr(0, 43) + "\n",
        std::string("NFe") + kChave.substr(0, 10) + '\0' + kChave.substr(11),
    };
    for (const auto& id : recusados) EXPECT_EQ(ChaveDoIdNFe(id), "") << id;
}

TEST(ChaveAcesso, IssuerPersonByModelSeriesAndEmissionType) {
    const TDateTime data = EncodeDate(2023, 5, 10);
    // A person issuing with a series reserved for CPF (910-969): the CPF check applies.
    const std::string cpf = GerarChaveAcesso(35, data, "111.444.777-35", 920, 5, 1, 1234);
    EXPECT_EQ(ExtrairCNPJCPFChaveAcesso(cpf), "11144477735");
    EXPECT_TRUE(ValidarChave(cpf));
    // The same number with an ordinary series is read as a CNPJ and fails its check.
    const std::string comoCnpj = GerarChaveAcesso(35, data, "11144477735", 1, 5, 1, 1234);
    EXPECT_EQ(ExtrairCNPJCPFChaveAcesso(comoCnpj), "00011144477735");
    EXPECT_FALSE(ValidarChave(comoCnpj));
    // Emission type 3: position 30 (inside nNF) decides, 2 = person.
    const std::string tp3 = GerarChaveAcesso(35, data, "11144477735", 1, 20000, 3, 1234);
    EXPECT_EQ(ExtrairCNPJCPFChaveAcesso(tp3), "11144477735");
    EXPECT_EQ(ExtrairCNPJCPFChaveAcesso(kChave), "11222333000181");
}

TEST(ChaveAcesso, GerarChaveLayout) {
    // The last minute of the month: the key keeps just year and month, and 2305 must not slip to
    // 2306.
    const TDateTime data = EncodeDateTime(2023, 5, 31, 23, 59, 0);
    const std::string chave = GerarChaveAcesso(35, data, "11.222.333/0001-81", 1, 123, 1, 12345679, 55);
    EXPECT_EQ(chave, kChave);

    // Authorizer-site digit: position 36, code in 37-43.
    const std::string site = GerarChaveAcesso(35, data, "11222333000181", 1, 123, 1, 2345678, 65, 4);
    EXPECT_EQ(site.size(), 44u);
    EXPECT_EQ(site.substr(20, 2), "65");
    EXPECT_EQ(site.substr(35, 1), "4");
    EXPECT_EQ(site.substr(36, 7), "2345678");
    EXPECT_TRUE(ValidarChave(site));

    // Numbers wider than their field keep their leftmost characters.
    const std::string larga = GerarChaveAcesso(35, data, "11222333000181", 1234, 123, 1, 12345679);
    EXPECT_EQ(larga.substr(22, 3), "123");
}

TEST(ChaveAcesso, GerarChaveNumericCode) {
    const TDateTime data = EncodeDate(2023, 5, 1);
    // Negative codes below -1 ask for a code of zeros, although zero is among the forbidden
    // values. 0 and -1 instead ask for a drawn code, as the loop below checks.
    const std::string zero = GerarChaveAcesso(35, data, "11222333000181", 1, 123, 1, -2);
    EXPECT_EQ(zero.substr(35, 8), "00000000");
    EXPECT_TRUE(ValidarChave(zero));
    EXPECT_EQ(GerarChaveAcesso(35, data, "11222333000181", 1, 123, 1, -7).substr(35, 8), "00000000");

    for (int codigo : {0, -1}) {
        // Repeated because one lucky draw would prove little. The drawn code must also differ from
        // the document number, 123.
        for (int i = 0; i < 50; ++i) {
            const std::string chave = GerarChaveAcesso(35, data, "11222333000181", 1, 123, 1, codigo);
            const int cNF = ExtrairCodigoChaveAcesso(chave);
            EXPECT_NE(cNF, 123);
            EXPECT_FALSE(EhCodigoProibido8(cNF)) << chave;
            EXPECT_TRUE(ValidarChave(chave)) << chave;
        }
    }
}

TEST(ChaveAcesso, CodigoDFeRules) {
    // The arguments are the code, the document number and the width. A code equal to the number is
    // refused whatever its digits.
    EXPECT_FALSE(ValidarCodigoDFe(123, 123, 8));
    // The width decides which patterns count: with 8 digits this is the run 01234567, while
    // 5555555 becomes 05555555, no longer one repeated digit, and passes further down.
    EXPECT_FALSE(ValidarCodigoDFe(1234567, 1, 8));  // 01234567
    EXPECT_FALSE(ValidarCodigoDFe(99999999, 1, 8));
    EXPECT_FALSE(ValidarCodigoDFe(123456, 1, 7));  // 0123456
    EXPECT_FALSE(ValidarCodigoDFe(5555555, 1, 7));
    EXPECT_FALSE(ValidarCodigoDFe(0, 1, 7));
    EXPECT_FALSE(ValidarCodigoDFe(1234567, 1, 7));
    EXPECT_TRUE(ValidarCodigoDFe(12345679, 1, 8));
    EXPECT_TRUE(ValidarCodigoDFe(5555555, 1, 8));  // a forbidden 7-digit code is fine with 8 digits

    // Small widths force the loop to skip the document number and the forbidden values.
    for (int i = 0; i < 200; ++i) {
        // A plain draw from ten digits would miss 5 in 200 rounds less than once in a billion
        // runs, so a lost check on the document number shows up here.
        const int c = GerarCodigoDFe(5, 1);
        EXPECT_GE(c, 0);
        EXPECT_LE(c, 8);  // nine is never drawn
        EXPECT_NE(c, 5);
        const int c7 = GerarCodigoDFe(42, 7);
        EXPECT_TRUE(ValidarCodigoDFe(c7, 42, 7));
        EXPECT_LT(c7, 9999999);
    }
}

TEST(ChaveAcesso, Extracao) {
    EXPECT_EQ(ExtrairUFChaveAcesso("NFe" + kChave), 35);
    // Text that is not a key gives 0 and not an exception, so callers must treat 0 as no state.
    EXPECT_EQ(ExtrairUFChaveAcesso("xx"), 0);
    EXPECT_EQ(ExtrairModeloChaveAcesso(kChave), "55");
    EXPECT_EQ(ExtrairSerieChaveAcesso(kChave), 1);
    EXPECT_EQ(ExtrairTipoEmissaoChaveAcesso(kChave), 1);
    EXPECT_EQ(ExtrairCodigoChaveAcesso(kChave), 12345679);
    EXPECT_EQ(ExtrairDigitoChaveAcesso(kChave), 1);
    EXPECT_EQ(ExtrairDigitoChaveAcesso(""), 0);

    // Model 59: series 23-31, code 38-43, no emission type.
    const std::string sat = "35230511222333000181591234567890000123456780";
    EXPECT_EQ(ExtrairSerieChaveAcesso(sat), 123456789);
    EXPECT_EQ(ExtrairTipoEmissaoChaveAcesso(sat), 0);
    EXPECT_EQ(ExtrairCodigoChaveAcesso(sat), 345678);
    // Models 62, 66 and 99: code in 37-43.
    for (const char* m : {"62", "66", "99"}) {
        // Changing the model makes the check digit wrong, yet the code is still read: extraction
        // does not validate the key first.
        std::string k = kChave;
        k.replace(20, 2, m);
        EXPECT_EQ(ExtrairCodigoChaveAcesso(k), 2345679) << m;
    }
}

TEST(ChaveAcesso, TabelaDeEstados) {
    EXPECT_EQ(CodigoUFparaUF(35), "SP");
    EXPECT_EQ(CodigoUFparaUF(11), "RO");
    // 90 and 91 also read as DF, but DF turns back into 53, so the two conversions are not exact
    // inverses.
    EXPECT_EQ(CodigoUFparaUF(90), "DF");
    EXPECT_EQ(CodigoUFparaUF(91), "DF");
    EXPECT_EQ(UFparaCodigoUF("DF"), 53);
    EXPECT_EQ(UFparaCodigoUF("RS"), 43);
    EXPECT_EQ(UFparaCodigoUF("XX"), 0);
    // The text for an unknown code is not pinned, only that it has two characters and does not
    // turn back into a real state.
    const std::string desconhecido = CodigoUFparaUF(99);
    EXPECT_EQ(desconhecido.size(), 2u);
    EXPECT_EQ(UFparaCodigoUF(desconhecido), 0);

    int validos = 0;
    for (int c = 0; c < 100; ++c)
        if (ValidarCodigoUF(c)) ++validos;
    // The 27 federative units plus 90 and 91.
    EXPECT_EQ(validos, 29);
    EXPECT_FALSE(ValidarCodigoUF(99));

    EXPECT_TRUE(ValidarAAMM("2312"));
    // Year 00 is valid while month 00 is not; the last two cases fail on length and on a letter.
    EXPECT_TRUE(ValidarAAMM("0001"));
    EXPECT_FALSE(ValidarAAMM("2313"));
    EXPECT_FALSE(ValidarAAMM("2300"));
    EXPECT_FALSE(ValidarAAMM("231"));
    EXPECT_FALSE(ValidarAAMM("23a1"));

    EXPECT_EQ(OnlyNumber("NFe 11.222/333-0"), "112223330");
}

// The key's groups against the document's fields, as texts from a hostile tree: numbers may carry
// leading zeros; anything that is not the group's number is named, each group on its own.
TEST(ComposicaoChave, EachGroupAgainstItsField) {
    const TCamposChave certos{"35", "2023-05-02T10:00:00-03:00", "11222333000181", "55", "001", "123", "1", "12345679",
                              "1"};
    EXPECT_TRUE(ConferirComposicaoChave(kChave, certos).empty());
    TCamposChave semZeros = certos;
    semZeros.serie = "1";
    // Zeros in front are ignored in both directions: "1" matches 001, and the full-width number
    // matches as well.
    semZeros.nNF = "000000123";
    EXPECT_TRUE(ConferirComposicaoChave(kChave, semZeros).empty());

    struct Caso {
        // A pointer to member lets each row replace one field of the good set, so exactly one
        // difference can be reported.
        std::string TCamposChave::*campo;
        std::string valor, inicio;
    } casos[] = {
        {&TCamposChave::cUF, "41", "cUF: 35 na chave"},
        {&TCamposChave::dhEmi, "2023-06-02T10:00:00-03:00", "ano e mês (AAMM): 2305 na chave"},
        {&TCamposChave::dhEmi, "02/05/2023", "ano e mês (AAMM): 2305 na chave"},
        {&TCamposChave::CNPJCPF, "11222333000262", "CNPJ/CPF do emitente: 11222333000181 na chave"},
        {&TCamposChave::mod, "65", "modelo: 55 na chave"},
        {&TCamposChave::serie, "1a", "série: 001 na chave"},
        {&TCamposChave::serie, "1001", "série: 001 na chave"},
        {&TCamposChave::nNF, "-123", "número: 000000123 na chave"},
        {&TCamposChave::nNF, "1000000123", "número: 000000123 na chave"},
        {&TCamposChave::tpEmis, "", "tipo de emissão: 1 na chave"},
        {&TCamposChave::cNF, "12345678", "código numérico: 12345679 na chave"},
        {&TCamposChave::cDV, "2", "dígito verificador: 1 na chave"},
    };
    // Wide values such as 1001 or 1000000123 must not be cut down to the group's width, where they
    // would seem to match 001 and 000000123. A sign, a letter or an empty field is a difference
    // too.
    for (const Caso& c : casos) {
        TCamposChave campos = certos;
        campos.*c.campo = c.valor;
        const auto r = ConferirComposicaoChave(kChave, campos);
        // Fatal on purpose, because r[0] is read next.
        ASSERT_EQ(r.size(), 1u) << c.valor;
        EXPECT_EQ(r[0].rfind(c.inicio, 0), 0u) << r[0];
    }
    // A person: 000 + CPF in the emitter's group.
    TCamposChave pessoa = certos;
    pessoa.CNPJCPF = "12345678909";
    // 6 + 14 + 23 characters make 43 digits, without the old check digit, which no longer fits.
    // The new one goes into the key and into cDV, or that group would be reported as different.
    std::string chave = kChave.substr(0, 6) + "00012345678909" + kChave.substr(20, 23);
    chave += static_cast<char>('0' + CalcularDigitoModulo11(chave));
    pessoa.cDV = chave.substr(43);
    EXPECT_TRUE(ConferirComposicaoChave(chave, pessoa).empty());
    // Without 44 digits there are no groups to compare, so one message about the length replaces
    // the list.
    EXPECT_EQ(ConferirComposicaoChave("123", certos), std::vector<std::string>{"a chave de acesso não tem 44 dígitos"});
}

TEST(ComposicaoChave, DateTimesAreReadWithTheirOffsetAsUtc) {
    // Four spellings of one instant: 13:21:01 at -03:00 and 21:51:01 at +05:30 are both 16:21:01
    // UTC, and a text without an offset is taken as UTC.
    for (const char* t :
         {"2025-05-14T13:21:01-03:00", "2025-05-14T16:21:01Z", "2025-05-14T16:21:01", "2025-05-14T21:51:01+05:30"}) {
        std::time_t r = 0;
        EXPECT_TRUE(LerDataHoraUTC(t, r)) << t;
        EXPECT_EQ(r, 1747239661) << t;
    }
    // Reading is strict: the time, the T, a two-digit offset hour and plain ASCII digits are
    // required, and a trailing character spoils the text. The last entry starts with a full-width
    // 2.
    for (const char* t : {"", "2025-05-14", "2025-13-14T16:21:01Z", "2025-05-14T16:21:01-3:00", "2025-05-14 16:21:01",
                          "2025-05-14T16:21:01-03:00x", "２025-05-14T16:21:01Z"}) {
        std::time_t r = 0;
        EXPECT_FALSE(LerDataHoraUTC(t, r)) << t;
    }
    EXPECT_EQ(FormatarInstanteUTC(1747239661), "14/05/2025 16:21:01 UTC");
}
