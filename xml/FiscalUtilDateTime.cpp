/*
 * Reads dates and times from loosely formatted text, writes them back, and works out the UTC
 * offset that goes with them. EncodeDataHora normalises the text with ParseDataHora and passes it
 * to StringToDateTime, which takes the offset off the end, splits date from time and reads each
 * part. The offset never shifts the clock digits; it is stored beside them, and GetUTCDataHora
 * prefers it to the configured zone. Without one, GetUTC follows the mode held in the process-wide
 * TimeZoneConf: the system's offset, a manual one, or one by UF and date. The last of these rests
 * on the daylight saving limits, which in turn depend on Easter.
 */
#include "xml/FiscalUtilDateTime.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// Empty fields are kept and the result has at least one element, even for an empty string, so
// callers may read element 0 without a check. "10//2024" gives three parts, the middle one empty.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> r;
    std::size_t p = 0;
    while (true) {
        std::size_t q = s.find(sep, p);
        r.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return r;
}

std::string Pad2(const std::string& s) { return PadLeft(s, 2, '0'); }

// Month names (Portuguese and English, full and short) to numbers; full names first so that
// "MARCO" does not become "03CO".
std::string MesesParaNumeros(std::string s) {
    // Names match in upper case only, so the caller converts the text first. "15/MAR/2024" becomes
    // "15/03/2024".
    static const char* const kNomes[][2] = {
        {"JANEIRO", "01"},  {"FEVEREIRO", "02"}, {"MARCO", "03"},    {"ABRIL", "04"},    {"MAIO", "05"},
        {"JUNHO", "06"},    {"JULHO", "07"},     {"AGOSTO", "08"},   {"SETEMBRO", "09"}, {"OUTUBRO", "10"},
        {"NOVEMBRO", "11"}, {"DEZEMBRO", "12"},  {"JANUARY", "01"},  {"FEBRUARY", "02"}, {"MARCH", "03"},
        {"APRIL", "04"},    {"JUNE", "06"},      {"JULY", "07"},     {"AUGUST", "08"},   {"SEPTEMBER", "09"},
        {"OCTOBER", "10"},  {"NOVEMBER", "11"},  {"DECEMBER", "12"}, {"JAN", "01"},      {"FEV", "02"},
        {"FEB", "02"},      {"MAR", "03"},       {"ABR", "04"},      {"APR", "04"},      {"MAI", "05"},
        {"MAY", "05"},      {"JUN", "06"},       {"JUL", "07"},      {"AGO", "08"},      {"AUG", "08"},
        {"SET", "09"},      {"SEP", "09"},       {"OUT", "10"},      {"OCT", "10"},      {"NOV", "11"},
        {"DEZ", "12"},      {"DEC", "12"},
    };
    for (const auto& n : kNomes) s = ReplaceAll(s, n[0], n[1]);
    return s;
}

// Completes a date already written with "/". "2024/3" becomes "2024/03/01", "5/3/24" becomes
// "05/03/2024" and "03/2024" becomes "01/03/2024". Text of another shape passes through unchanged
// and is judged later by LerData.
std::string AjustarData(const std::string& data) {
    if (data.empty()) return data;
    std::vector<std::string> p = Split(data, '/');
    if (p.size() >= 2 && p[0].size() == 4) {
        std::string dia = p.size() >= 3 && !p[2].empty() ? Pad2(p[2]) : "01";
        return p[0] + "/" + Pad2(p[1]) + "/" + dia;
    }
    if (p.size() == 3 && !p[0].empty() && p[0].size() <= 2) {
        std::string ano = p[2];
        // Two-digit years are placed in 2000-2099 here, so LerData then sees four digits and does
        // not apply AnoDeDoisDigitos. The digit check comes first because stoi throws on text that
        // is not a number.
        if (!ano.empty() && ano.size() <= 2 && StrIsNumber(ano)) ano = std::to_string(2000 + std::stoi(ano));
        return Pad2(p[0]) + "/" + Pad2(p[1]) + "/" + ano;
    }
    if (data.size() == 7) return data[2] == '/' ? "01/" + data : data + "/01";
    return data;
}

// The caller's whole text is quoted, not the piece that failed, which is why the readers below all
// carry DateTimeString along.
[[noreturn]] void ErroDataHora(std::string_view texto) {
    throw EConvertError("'" + std::string(texto) + "' is not a valid date and time");
}

enum class Ordem { YMD, DMY, MDY };

// Only the first Y, M and D count, in either case. A format lacking one of them is taken as YMD,
// and an order that is neither YMD nor MDY as DMY.
Ordem OrdemDoFormato(std::string_view fmt) {
    std::string f = UpperCase(fmt);
    auto y = f.find('Y'), m = f.find('M'), d = f.find('D');
    if (y == std::string::npos || m == std::string::npos || d == std::string::npos) return Ordem::YMD;
    if (y < m && m < d) return Ordem::YMD;
    if (m < d && d < y) return Ordem::MDY;
    return Ordem::DMY;
}

int AnoDeDoisDigitos(int aa) {
    // A two-digit year is taken within 50 years of the current one.
    int atual = DecodeDateTime(Now()).year;
    // The window runs from 49 years back to 50 ahead. If the current year is 2024, 74 stays 2074,
    // while 75 gives 2075, past the limit, and becomes 1975.
    int seculo = atual / 100 * 100;
    int ano = seculo + aa;
    if (ano > atual + 50)
        ano -= 100;
    else if (ano <= atual - 50)
        ano += 100;
    return ano;
}

bool Numero(const std::string& s, int& v) {
    // Nine digits at most, so stoi cannot overflow an int. On failure `v` keeps its former value.
    if (s.empty() || s.size() > 9 || !StrIsNumber(s)) return false;
    v = std::stoi(s);
    return true;
}

TDateTime TerceiroDomingo(int ano, int mes) {
    TDateTime primeiro = EncodeDate(ano, mes, 1);
    int dow = DayOfWeek(primeiro);  // 1 = Sunday
    // Days from the 1st to the first Sunday: a month starting on Sunday gives 7 % 7 = 0, so day 1;
    // one starting on Thursday (5) gives 3, so day 4. Adding 14 reaches the third, here the 18th.
    int primeiroDomingo = 1 + (8 - dow) % 7;
    return EncodeDate(ano, mes, primeiroDomingo + 14);
}

// Takes a final "Z" or "+hh:mm" / "-hh:mm" off `t` and gives the offset in minutes (kSemOffset when
// there is none, kOffsetMenosZero for "-00:00"); an offset past 14:59 is an error on the whole text.
std::int16_t TirarOffset(std::string& t, std::string_view DateTimeString) {
    // `t` must not be empty, as back() is read at once; StringToDateTime checks that before
    // calling.
    std::int16_t offset = TDateTime::kSemOffset;
    if (t.back() == 'Z' || t.back() == 'z') {
        t.pop_back();
        offset = 0;
    } else if (t.size() >= 6) {
        std::string o = t.substr(t.size() - 6);
        // The colon tells an offset from the end of a date: in "2024-01-05" the last six
        // characters are "-01-05" and stay. The text must also be longer than the offset itself,
        // so something is left to read.
        if ((o[0] == '+' || o[0] == '-') && std::isdigit(static_cast<unsigned char>(o[1])) &&
            std::isdigit(static_cast<unsigned char>(o[2])) && o[3] == ':' &&
            std::isdigit(static_cast<unsigned char>(o[4])) && std::isdigit(static_cast<unsigned char>(o[5])) &&
            t.size() > 6) {
            const int h = (o[1] - '0') * 10 + (o[2] - '0'), m = (o[4] - '0') * 10 + (o[5] - '0');
            if (h > 14 || m > 59) ErroDataHora(DateTimeString);
            // "-03:30" gives -(3 * 60 + 30) = -210. "-00:00" would come out as plain 0 and lose
            // its sign, hence the separate mark on the next line.
            offset = static_cast<std::int16_t>((o[0] == '-' ? -1 : 1) * (h * 60 + m));
            if (offset == 0 && o[0] == '-') offset = TDateTime::kOffsetMenosZero;
            t.resize(t.size() - 6);
        }
    }
    return offset;
}

// "date time", "dateTtime", a time alone (it has ":") or a date alone.
void SepararDataHora(const std::string& t, std::string& data, std::string& hora) {
    // A space wins over "T", and a "T" in first position does not count as a separator.
    std::size_t p = t.find(' ');
    if (p == std::string::npos) {
        std::size_t tt = t.find_first_of("Tt");
        if (tt != std::string::npos && tt > 0) p = tt;
    }
    if (p != std::string::npos) {
        data = Trim(t.substr(0, p));
        hora = Trim(t.substr(p + 1));
    } else if (t.find(':') != std::string::npos) {
        hora = t;  // a time of day alone
    } else {
        data = t;
    }
}

// Day, month and year in the order `Format` gives (a long first number is always a year);
// two-digit years through AnoDeDoisDigitos, day and month alone in the current year.
TDateTime LerData(std::string data, std::string_view Format, std::string_view DateTimeString) {
    TDateTime resultado;
    for (char& c : data)
        if (c == '.' || c == '-') c = '/';
    std::vector<std::string> parts = Split(data, '/');
    if (parts.size() == 2) {
        // Day and month only: the current year, as the classic date reader does.
        Ordem o = OrdemDoFormato(Format);
        std::string ano = std::to_string(DecodeDateTime(Now()).year);
        // The year goes where the format expects it, so that the three parts can then be read in
        // one order: in front for YMD, at the end for DMY and MDY.
        if (o == Ordem::YMD)
            parts.insert(parts.begin(), ano);
        else
            parts.push_back(ano);
    }
    if (parts.size() != 3) ErroDataHora(DateTimeString);
    int n[3];
    for (int i = 0; i < 3; ++i)
        if (!Numero(parts[static_cast<std::size_t>(i)], n[i])) ErroDataHora(DateTimeString);
    // The format is only a preference. "2024/03/05" is read as YMD even under a day-first format,
    // and "15/03/2024" under a YMD format is read as DMY because its last part is too long for a
    // day.
    Ordem o = OrdemDoFormato(Format);
    // A four-digit first number is always a year (ISO order), whatever the format says.
    if (parts[0].size() > 2)
        o = Ordem::YMD;
    else if (o == Ordem::YMD && parts[2].size() > 2)
        o = Ordem::DMY;
    int y, m, d;
    std::size_t ylen;
    switch (o) {
        case Ordem::YMD:
            y = n[0];
            m = n[1];
            d = n[2];
            ylen = parts[0].size();
            break;
        case Ordem::MDY:
            m = n[0];
            d = n[1];
            y = n[2];
            ylen = parts[2].size();
            break;
        default:
            d = n[0];
            m = n[1];
            y = n[2];
            ylen = parts[2].size();
            break;
    }
    // The length of the text decides, not the number: "24" goes through the window, while "0024"
    // stays year 24.
    if (ylen <= 2) y = AnoDeDoisDigitos(y);
    if (!TryEncodeDate(y, m, d, resultado)) ErroDataHora(DateTimeString);
    return resultado;
}

// "hh", "hh:nn" or "hh:nn:ss[.zzz]" as a fraction of a day.
double LerHora(const std::string& hora, std::string_view DateTimeString) {
    std::vector<std::string> parts = Split(hora, ':');
    if (parts.size() > 3) ErroDataHora(DateTimeString);
    int h = 0, mi = 0, se = 0, ms = 0;
    if (!Numero(parts[0], h)) ErroDataHora(DateTimeString);
    if (parts.size() >= 2 && !Numero(parts[1], mi)) ErroDataHora(DateTimeString);
    if (parts.size() == 3) {
        std::string seg = parts[2];
        std::size_t f = seg.find('.');
        if (f != std::string::npos) {
            std::string frac = seg.substr(f + 1);
            seg = seg.substr(0, f);
            if (!frac.empty()) {
                if (!StrIsNumber(frac)) ErroDataHora(DateTimeString);
                // Padded or cut to three digits, without rounding: "5" gives 500, "12" gives 120
                // and "123456" gives 123. A point with nothing after it counts as 0 ms.
                frac = (frac + "00").substr(0, 3);
                ms = std::stoi(frac);
            }
        }
        if (!Numero(seg, se)) ErroDataHora(DateTimeString);
    }
    double tempo = 0;
    if (!TryEncodeTime(h, mi, se, ms, tempo)) ErroDataHora(DateTimeString);
    return tempo;
}

}  // namespace

// The "-00:00" mark is a value near the bottom of the int16 range, so it must be caught before the
// arithmetic. For the rest, -210 gives "-03:30". Callers must check TemOffset first, as the "no
// offset" mark has no case here.
std::string FormatarUTC(int minutos) {
    if (minutos == TDateTime::kOffsetMenosZero) return "-00:00";
    char buf[16];
    int a = minutos < 0 ? -minutos : minutos;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutos < 0 ? '-' : '+', a / 60 % 100, a % 60);
    return buf;
}

// Normalises to "date time+offset": "2024-03-05T10:20:30.123-03:00" becomes "2024/03/05
// 10:20:30-03:00". Fractions of a second are dropped.
std::string ParseDataHora(std::string_view DataStr) {
    // Month names must be replaced before "Z" is removed and "T" is searched for: "DEZ" holds a Z,
    // and "OUT" and "SET" hold a T that would be taken for the separator.
    std::string s = MesesParaNumeros(UpperCase(Trim(DataStr)));
    s = ReplaceAll(s, "Z", "");
    std::size_t p = s.find('T');
    if (p == std::string::npos) p = s.find(' ');
    std::string data = p == std::string::npos ? s : s.substr(0, p);
    std::string hora = p == std::string::npos ? std::string() : s.substr(p + 1);
    data = ReplaceAll(data.substr(0, 10), "-", "/");
    data = AjustarData(data);
    std::string utc;
    // The offset is set aside before the fraction is cut, since it follows the fraction and would
    // go with it.
    std::size_t q = hora.find_first_of("-+ ");
    if (q != std::string::npos) {
        utc = hora.substr(q);
        hora = hora.substr(0, q);
    }
    std::size_t f = hora.find('.');
    if (f != std::string::npos) hora = hora.substr(0, f);
    return Trim(data + " " + hora + utc);
}

TDateTime EncodeDataHora(std::string_view DataStr, std::string_view DFormat) {
    std::string s = ParseDataHora(DataStr);
    if (s.empty()) return TDateTime();
    if (s.find(' ') == std::string::npos) {
        // Bare digits are read year first: "202403" becomes 2024/03/01 and "20240305" becomes
        // 2024/03/05.
        if (s.size() == 6 && StrIsNumber(s))
            s = s.substr(0, 4) + "/" + s.substr(4, 2) + "/01";
        else if (s.size() == 8 && StrIsNumber(s))
            s = s.substr(0, 4) + "/" + s.substr(4, 2) + "/" + s.substr(6, 2);
        else if (s.size() == 7)
            s = s[2] == '/' ? "01/" + s : s + "/01";
    }
    // A zero year means "no date" and gives the empty value; left to StringToDateTime, it would
    // raise an error, as years start at 1.
    if (s.find("0000/") != std::string::npos || s.find("/0000") != std::string::npos) return TDateTime();
    TDateTime r = StringToDateTime(s, DFormat);
    // The normalised text has lost a final "Z": that is UTC all the same.
    const std::string t = TrimRight(DataStr);
    if (!r.TemOffset() && !t.empty() && (t.back() == 'Z' || t.back() == 'z')) r.offsetMinutos = 0;
    return r;
}

TDateTime StringToDateTime(std::string_view DateTimeString, std::string_view Format) {
    std::string t = Trim(DateTimeString);
    if (t.empty()) ErroDataHora(DateTimeString);
    // The clock digits are the value; the offset travels beside them.
    const std::int16_t offset = TirarOffset(t, DateTimeString);
    // Trimmed again because a space may have stood before the offset, as in "10:20 -03:00"; it
    // would otherwise be taken for the separator between date and time.
    t = Trim(t);

    std::string data, hora;
    SepararDataHora(t, data, hora);
    TDateTime resultado;
    if (!data.empty()) resultado = LerData(data, Format, DateTimeString);
    if (!hora.empty()) resultado = TDateTime(resultado.value + LerHora(hora, DateTimeString));
    // Set last, since the values built above carry no offset. A time alone yields a value below 1,
    // on day 0.
    resultado.offsetMinutos = offset;
    return resultado;
}

// Tokens are lower case, with "mm" for the month and "nn" for minutes; anything else, such as "T"
// or "/", is copied as it stands. The value's offset is not written.
std::string FormatDateTime(std::string_view Format, TDateTime dt) {
    TDateParts p = DecodeDateTime(dt);
    std::string r;
    char buf[16];
    for (std::size_t i = 0; i < Format.size();) {
        std::string_view rest = Format.substr(i);
        auto is = [&](std::string_view tok) { return rest.substr(0, tok.size()) == tok; };
        // Tested before "yy", which would otherwise match first and write the two-digit year
        // twice.
        if (is("yyyy")) {
            std::snprintf(buf, sizeof buf, "%04d", p.year);
            r += buf;
            i += 4;
        } else if (is("yy")) {
            std::snprintf(buf, sizeof buf, "%02d", p.year % 100);
            r += buf;
            i += 2;
        } else if (is("mm")) {
            std::snprintf(buf, sizeof buf, "%02d", p.month);
            r += buf;
            i += 2;
        } else if (is("dd")) {
            std::snprintf(buf, sizeof buf, "%02d", p.day);
            r += buf;
            i += 2;
        } else if (is("hh")) {
            std::snprintf(buf, sizeof buf, "%02d", p.hour);
            r += buf;
            i += 2;
        } else if (is("nn")) {
            std::snprintf(buf, sizeof buf, "%02d", p.minute);
            r += buf;
            i += 2;
        } else if (is("ss")) {
            std::snprintf(buf, sizeof buf, "%02d", p.second);
            r += buf;
            i += 2;
        } else if (is("zzz")) {
            std::snprintf(buf, sizeof buf, "%03d", p.millisecond);
            r += buf;
            i += 3;
        } else {
            r += Format[i];
            ++i;
        }
    }
    return r;
}

std::string DateTimeTodh(TDateTime DataHora) { return FormatDateTime("yyyy-mm-ddThh:nn:ss", DataHora); }

// `TZD` is appended as given; the clock digits are not converted to it.
std::string DateTimeTodhUTC(TDateTime DataHora, std::string_view TZD) {
    return DateTimeTodh(DataHora) + std::string(TZD);
}

// Entering manual mode keeps a string already set, or starts from the system's offset; leaving it
// clears the string.
void TTimeZoneConf::SetModoDeteccao(TTimeZoneModoDeteccao AValue) {
    FModoDeteccao = AValue;
    if (AValue == tzManual) {
        if (FTimeZoneStr.empty()) FTimeZoneStr = GetUTCSistema();
    } else {
        FTimeZoneStr.clear();
    }
}

void TTimeZoneConf::SetTimeZoneStr(const std::string& AValue) {
    // Manual mode must be set first: in the other modes the given value is discarded without an
    // error.
    if (FModoDeteccao != tzManual) {
        FTimeZoneStr.clear();
        return;
    }
    const std::string v = Trim(AValue);
    if (v.empty()) {
        FTimeZoneStr = GetUTCSistema();
        return;
    }
    if (v.size() != 6) throw EFiscalException("Tamanho de TimeZone deve ser 6. Ex: -03:00");
    if (v[0] != '+' && v[0] != '-') throw EFiscalException("Primeiro caractere deve ser \"+,-\". Ex: -03:00");
    if (v[3] != ':') throw EFiscalException("Quarto caractere deve ser \":\". Ex: -03:00");
    int h = 0, m = 0;
    if (!Numero(v.substr(1, 2), h) || h > 14) throw EFiscalException("Hora deve estar entre -11 a +14. Ex: -03:00");
    if (!Numero(v.substr(4, 2), m) || m > 59) throw EFiscalException("Minuto deve estar entre 0 a 59. Ex: -03:00");
    // Reached only after the checks pass, so a refused value leaves the former string in place.
    FTimeZoneStr = v;
}

void TTimeZoneConf::Assign(const TTimeZoneConf& Source) {
    // Fields are copied directly: going through the setters could replace an empty string with the
    // system's offset.
    FModoDeteccao = Source.FModoDeteccao;
    FTimeZoneStr = Source.FTimeZoneStr;
}

TTimeZoneConf& TimeZoneConf() {
    static TTimeZoneConf conf;
    return conf;
}

std::string GetUTCSistema() {
    // The offset is asked for every date a document writes; reading the zone (mktime re-reads it from
    // disk) once a minute is enough to follow a change of offset.
    thread_local std::time_t calculadoEm = 0;
    // One copy per thread, so no lock is needed.
    thread_local std::string offset;
    const std::time_t agora = std::time(nullptr);
    // A clock set backwards also forces a new reading; without that test the old offset could last
    // until the clock caught up.
    if (offset.empty() || agora < calculadoEm || agora - calculadoEm >= 60) {
        offset = FormatarUTC(LocalUtcOffsetMinutes(Now()));
        calculadoEm = agora;
    }
    return offset;
}

std::string GetUTC(std::string_view UF, TDateTime DataHora) {
    // Only the UF mode uses the arguments; the manual and system offsets are the same for any date
    // passed in.
    switch (TimeZoneConf().ModoDeteccao()) {
        case tzUF:
            return GetUTCUF(UF, DataHora);
        case tzManual:
            return TimeZoneConf().TimeZoneStr();
        default:
            return GetUTCSistema();
    }
}

std::string GetUTCDataHora(std::string_view UF, TDateTime DataHora) {
    return DataHora.TemOffset() ? FormatarUTC(DataHora.offsetMinutos) : GetUTC(UF, DataHora);
}

namespace {
bool Em(std::string_view uf, std::initializer_list<std::string_view> lista) {
    for (auto u : lista)
        if (u == uf) return true;
    return false;
}
}  // namespace

std::string GetUTCUF(std::string_view UF, TDateTime DataHora) {
    std::string uf = UpperCase(Trim(UF));
    if (uf.empty() || uf == "90" || uf == "91") uf = "DF";
    // Asked with the normalised code, so that an empty UF, "90" and "91" follow the rule for "DF".
    // AM, RR and RO share a list with MT and MS but never get "-03:00", as IsHorarioDeVerao
    // refuses them.
    const bool verao = IsHorarioDeVerao(uf, DataHora);
    if (Em(uf, {"AM", "RR", "RO", "MT", "MS"})) return verao ? "-03:00" : "-04:00";
    if (Em(uf, {"AP", "PA", "MA", "PI", "TO", "GO", "CE", "RN", "PB", "PE", "AL",
                "SE", "BA", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "DF"}))
        return verao ? "-02:00" : "-03:00";
    if (uf == "AC") return "-05:00";
    return "-03:00";
}

bool IsHorarioDeVerao(std::string_view UF, TDateTime DataHora) {
    std::string uf = UpperCase(Trim(UF));
    if (!Em(uf, {"MT", "MS", "GO", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "DF"})) return false;
    TDateParts p = DecodeDateTime(DataHora);
    // October to December belong to the season starting that year; the other months to the one
    // that started the year before.
    int anoInicio = p.month >= 10 ? p.year : p.year - 1;
    TDateTime inicio = GetInicioDoHorarioDeVerao(anoInicio);
    TDateTime fim = GetTerminoDoHorarioDeVerao(anoInicio + 1);
    // An empty limit means there is no season. 2018-01-10 falls between 2017-10-15 and 2018-02-18
    // and is inside; 2019-12-01 asks for a 2019 start, which is empty.
    if (inicio.IsEmpty() || fim.IsEmpty()) return false;
    return DataHora >= inicio && DataHora <= fim;
}

TDateTime GetInicioDoHorarioDeVerao(int Ano) {
    if (Ano < 1 || Ano >= 2019) return TDateTime();
    // In 2018 the season starts on the first Sunday of November: the 1st is a Thursday (5), so 1 +
    // 3 gives the 4th.
    if (Ano == 2018) {
        TDateTime primeiro = EncodeDate(2018, 11, 1);
        return EncodeDate(2018, 11, 1 + (8 - DayOfWeek(primeiro)) % 7);
    }
    return TerceiroDomingo(Ano, 10);
}

TDateTime GetTerminoDoHorarioDeVerao(int Ano) {
    // The bounds sit one year after those of the start, since a season ends in the year after it
    // began.
    if (Ano < 2 || Ano >= 2020) return TDateTime();
    // In 2015 the third Sunday of February is the 15th and Carnival Tuesday the 17th, so the two
    // meet and the end moves to the 22nd.
    TDateTime fim = TerceiroDomingo(Ano, 2);
    // Never end the season on Carnival Sunday: it moves a week later then.
    if (fim == GetDataDoCarnaval(Ano) - 2) fim = fim + 7;
    return fim;
}

TDateTime GetDataDaPascoa(int Ano) {
    // Gauss's rule (valid 1900-2099), with its two April exceptions.
    int a = (19 * (Ano % 19) + 24) % 30;
    int b = (2 * (Ano % 4) + 4 * (Ano % 7) + 6 * a + 5) % 7;
    if (22 + a + b <= 31) return EncodeDate(Ano, 3, 22 + a + b);
    // Day 22 + a + b of March, carried into April by taking off 31. For 2015, a = 13 and b = 1
    // give April 5; for 2016, a = 2 and b = 3 stay in March, on the 27th.
    int dia = a + b - 9;
    if (dia == 26)
        dia = 19;
    else if (dia == 25 && a == 28 && b == 6)
        dia = 18;
    return EncodeDate(Ano, 4, dia);
}

// Shrove Tuesday is 47 days before Easter Sunday: April 5, 2015 gives February 17.
TDateTime GetDataDoCarnaval(int Ano) { return GetDataDaPascoa(Ano) - 47; }

}  // namespace selonota
