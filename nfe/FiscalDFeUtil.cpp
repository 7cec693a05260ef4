/*
 * Builds, checks and takes apart the 44-digit access key of a fiscal document. GerarChaveAcesso
 * joins fixed-width fields in key order, asks GerarCodigoDFe for a random code when none is given,
 * and appends a modulo-11 digit as the last step. ValidarChave goes the other way, and the Extrair
 * functions read fields by their 1-based position, so those positions and the widths used for
 * building must change together. The only lasting state is one random generator per thread.
 */
#include "nfe/FiscalDFeUtil.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>

#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

struct UFCodigo {
    int codigo;
    const char* uf;
};

// Both lookups stop at the first match, so the 53 row must stay ahead of 90 and 91 or "DF" would
// map to another code.
constexpr std::array<UFCodigo, 29> kUFs{{
    {11, "RO"}, {12, "AC"}, {13, "AM"}, {14, "RR"}, {15, "PA"}, {16, "AP"}, {17, "TO"}, {21, "MA"},
    {22, "PI"}, {23, "CE"}, {24, "RN"}, {25, "PB"}, {26, "PE"}, {27, "AL"}, {28, "SE"}, {29, "BA"},
    {31, "MG"}, {32, "ES"}, {33, "RJ"}, {35, "SP"}, {41, "PR"}, {42, "SC"}, {43, "RS"}, {50, "MS"},
    {51, "MT"}, {52, "GO"}, {53, "DF"}, {90, "DF"}, {91, "DF"},
}};

// Compared as integers, so leading zeros are gone: 0 stands for 00000000 and 1234567 for 01234567.
constexpr std::array<int, 20> kCodigosInvalidos8{0,        11111111, 22222222, 33333333, 44444444, 55555555, 66666666,
                                                 77777777, 88888888, 99999999, 12345678, 23456789, 34567890, 45678901,
                                                 56789012, 67890123, 78901234, 89012345, 90123456, 1234567};
constexpr std::array<int, 20> kCodigosInvalidos7{0,       1111111, 2222222, 3333333, 4444444, 5555555, 6666666,
                                                 7777777, 8888888, 9999999, 1234567, 2345678, 3456789, 4567890,
                                                 5678901, 6789012, 7890123, 8901234, 9012345, 123456};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal text of `n` left-padded with zeros to `width`; a longer text keeps its leftmost characters.
std::string PadNumber(long long n, std::size_t width) {
    std::string s = std::to_string(n);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    // Cutting on the right keeps the field width fixed: in width 3, 7 gives "007" and 12345 gives
    // "123".
    return s.substr(0, width);
}

// Integer value of a run of digits; 0 when empty or not a number.
int ToIntDef(std::string_view s) {
    int v = 0;
    if (s.empty()) return 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be consumed, so "12a" gives 0 instead of 12, and so does a number too
    // large for int.
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    return v;
}

// 1-based substring, clipped to the text like Copy(S, pos, len).
std::string_view Copy(std::string_view s, std::size_t pos1, std::size_t len) {
    // substr throws when the start lies past the end, and position 0 would wrap around in pos1 -
    // 1, so both end here as empty text.
    if (pos1 == 0 || pos1 > s.size()) return {};
    return s.substr(pos1 - 1, len);
}

std::mt19937& Gerador() {
    thread_local std::mt19937 gen{std::random_device{}()};
    return gen;
}

}  // namespace

std::string CodigoUFparaUF(int codigo) {
    for (const auto& e : kUFs)
        if (e.codigo == codigo) return e.uf;
    return "XX";
}

int UFparaCodigoUF(std::string_view uf) {
    for (const auto& e : kUFs)
        if (uf == e.uf) return e.codigo;  // "DF" meets 53 first
    return 0;
}

bool ValidarCodigoUF(int Codigo) {
    return std::any_of(kUFs.begin(), kUFs.end(), [Codigo](const UFCodigo& e) { return e.codigo == Codigo; });
}

int CalcularDigitoModulo11(std::string_view digitos) {
    if (!std::all_of(digitos.begin(), digitos.end(), IsDigit)) return -1;
    return DigitoModulo11(digitos);
}

bool GerarDigito(int& Digito, std::string_view chave) {
    std::string digitos = OnlyNumber(chave);
    if (digitos.size() > 43) digitos.resize(43);
    Digito = (digitos.size() == 43) ? DigitoModulo11(digitos) : 0;
    // Digito comes from the digits found in the text, while the result judges the text as given:
    // 43 digits broken up by spaces set Digito yet return false.
    return chave.size() == 43 && std::all_of(chave.begin(), chave.end(), IsDigit);
}

std::string ChaveDoIdNFe(std::string_view Id) {
    if (Id.size() != 47 || Id.substr(0, 3) != "NFe") return {};
    const std::string_view chave = Id.substr(3);
    int digito = 0;
    // GerarDigito's result proves that the first 43 characters are digits; the comparison then
    // settles the 44th. State, month and issuer are checked only in ValidarChave.
    if (!GerarDigito(digito, chave.substr(0, 43)) || chave[43] != static_cast<char>('0' + digito)) return {};
    return std::string(chave);
}

bool ValidarCodigoDFe(int AcDF, int AnDF, int ADigitos) {
    if (AcDF == AnDF) return false;
    const std::array<int, 20>* lista = nullptr;
    if (ADigitos == 8)
        lista = &kCodigosInvalidos8;
    else if (ADigitos == 7)
        lista = &kCodigosInvalidos7;
    if (lista && std::find(lista->begin(), lista->end(), AcDF) != lista->end()) return false;
    return true;
}

int GerarCodigoDFe(int AnDF, int ADigitos) {
    ADigitos = std::clamp(ADigitos, 1, 9);
    int limite = 1;
    for (int i = 0; i < ADigitos; ++i) limite *= 10;
    // 0 .. 10^n - 2: the code made of n nines is never drawn.
    std::uniform_int_distribution<int> dist(0, limite - 2);
    int codigo;
    // Draws again until the code is allowed. The range holds more values than can be refused, even
    // the nine values of a single digit.
    do {
        codigo = dist(Gerador());
    } while (!ValidarCodigoDFe(codigo, AnDF, ADigitos));
    return codigo;
}

std::string GerarChaveAcesso(int AUF, TDateTime ADataEmissao, std::string_view ACNPJ, int ASerie, int ANumero,
                             int AtpEmi, int ACodigo, int AModelo, int ASiteAutorizador) {
    const bool comSite = ASiteAutorizador != -1;
    // A site digit takes one place from the code, 1 + 7 instead of 0 + 8, so 43 digits precede the
    // check digit either way.
    const int digitosCodigo = comSite ? 7 : 8;
    // Must come before the test for 0, or -1 would match neither branch and reach the key with its
    // minus sign.
    if (ACodigo == -1) ACodigo = 0;
    if (ACodigo == 0)
        ACodigo = GerarCodigoDFe(ANumero, digitosCodigo);
    else if (ACodigo <= -2)
        ACodigo = 0;

    TDateParts d = DecodeDateTime(ADataEmissao);
    std::string chave;
    chave.reserve(44);
    chave += PadNumber(AUF, 2);
    chave += PadNumber(d.year % 100, 2);
    chave += PadNumber(d.month, 2);
    std::string cnpj = OnlyNumber(ACNPJ);
    // An 11-digit CPF becomes 000 plus the CPF, which is why extraction reads it from position 10.
    if (cnpj.size() < 14) cnpj.insert(0, 14 - cnpj.size(), '0');
    chave += cnpj.substr(0, 14);
    chave += PadNumber(AModelo, 2);
    chave += PadNumber(ASerie, 3);
    chave += PadNumber(ANumero, 9);
    chave += PadNumber(AtpEmi, 1);
    if (comSite) chave += PadNumber(ASiteAutorizador, 1);
    chave += PadNumber(ACodigo, static_cast<std::size_t>(digitosCodigo));
    // Runs last because the digit covers all 43 characters already in chave.
    chave += static_cast<char>('0' + DigitoModulo11(chave));
    return chave;
}

bool ValidarAAMM(std::string_view aamm) {
    if (aamm.size() != 4 || !std::all_of(aamm.begin(), aamm.end(), IsDigit)) return false;
    int mes = ToIntDef(aamm.substr(2, 2));
    return mes >= 1 && mes <= 12;
}

bool ValidarChave(std::string_view chave) {
    const std::string digitos = OnlyNumber(chave);
    // Settles the length first, since digitos[43] is read next. Other characters were dropped
    // above, so a key printed in groups is accepted.
    if (digitos.size() != 44) return false;
    if (DigitoModulo11(std::string_view(digitos).substr(0, 43)) != digitos[43] - '0') return false;
    if (!ValidarCodigoUF(ToIntDef(Copy(digitos, 1, 2)))) return false;
    if (!ValidarAAMM(Copy(digitos, 3, 4))) return false;
    const std::string emitente = ExtrairCNPJCPFChaveAcesso(digitos);
    return emitente.size() == 11 ? CPFValido(emitente) : CNPJValido(emitente);
}

int ExtrairUFChaveAcesso(std::string_view AChave) { return ToIntDef(Copy(OnlyNumber(AChave), 1, 2)); }

std::string ExtrairModeloChaveAcesso(std::string_view AChave) { return std::string(Copy(AChave, 21, 2)); }

int ExtrairSerieChaveAcesso(std::string_view AChave) {
    const std::string d = OnlyNumber(AChave);
    // Model 59 has its own layout: nine digits here from position 23, no emission type, and a
    // six-digit code from position 38.
    if (Copy(d, 21, 2) == "59") return ToIntDef(Copy(d, 23, 9));
    return ToIntDef(Copy(d, 23, 3));
}

int ExtrairTipoEmissaoChaveAcesso(std::string_view AChave) {
    const std::string d = OnlyNumber(AChave);
    if (Copy(d, 21, 2) == "59") return 0;
    return ToIntDef(Copy(d, 35, 1));
}

int ExtrairCodigoChaveAcesso(std::string_view AChave) {
    const std::string d = OnlyNumber(AChave);
    const std::string_view modelo = Copy(d, 21, 2);
    if (modelo == "59") return ToIntDef(Copy(d, 38, 6));
    if (modelo == "62" || modelo == "66" || modelo == "99") return ToIntDef(Copy(d, 37, 7));
    return ToIntDef(Copy(d, 36, 8));
}

int ExtrairDigitoChaveAcesso(std::string_view AChave) {
    const std::string d = OnlyNumber(AChave);
    return d.empty() ? 0 : d.back() - '0';
}

std::string ExtrairCNPJCPFChaveAcesso(std::string_view AChave) {
    const std::string d = OnlyNumber(AChave);
    const std::string_view modelo = Copy(d, 21, 2);
    const int serie = ToIntDef(Copy(d, 23, 3));
    const int tpEmis = ToIntDef(Copy(d, 35, 1));
    bool pessoaFisica = false;
    // A CPF issuer is told by other fields, not by the issuer digits: model 55 with emission type
    // 1 and series 920 gives positions 10 to 20, series 1 gives 7 to 20. With type 3 the digit at
    // position 30 decides instead.
    if (modelo == "55" || modelo == "65") {
        if (tpEmis == 3)
            pessoaFisica = Copy(d, 30, 1) == "2";
        else
            pessoaFisica = serie >= 910 && serie <= 969;
    } else if (modelo == "57") {
        pessoaFisica = tpEmis == 3;
    } else if (modelo == "58") {
        pessoaFisica = serie >= 920 && serie <= 969;
    }
    return std::string(pessoaFisica ? Copy(d, 10, 11) : Copy(d, 7, 14));
}

}  // namespace selonota
