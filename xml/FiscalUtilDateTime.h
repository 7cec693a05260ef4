#pragma once
// Date-time text routines: the lenient date reader used by the XML readers, the ISO forms written by
// the writers and the time-zone offset by state (with the old Brazilian daylight-saving rule).
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/FiscalTypes.h"

namespace selonota {

// Normalises a date text: upper case; month names to numbers; "Z" removed; date part to yyyy/mm/dd or
// dd/mm/yyyy; seconds fraction dropped; the offset kept at the end ("2023/05/10 10:20:30-03:00").
std::string ParseDataHora(std::string_view DataStr);
// Reads a date text in the order of DFormat ("yyyy/mm/dd" by default, "dd/mm/yyyy", "mm/dd/yyyy").
// Empty text and dates with year 0000 give 0; an offset is kept with the value (StringToDateTime).
// Raises EConvertError.
TDateTime EncodeDataHora(std::string_view DataStr, std::string_view DFormat = "yyyy/mm/dd");
// Converts "date[ time]" with the date order of Format and the hh:nn:ss time form; ".", "-" and "/" all
// separate the date. A trailing "Z" or "+hh:mm"/"-hh:mm" is taken off the clock digits and kept as the
// value's offset (so it can be written back); an offset beyond 14 hours or 59 minutes is refused.
// Raises EConvertError.
TDateTime StringToDateTime(std::string_view DateTimeString, std::string_view Format = "");

// Formats with the pattern letters yyyy, yy, mm, dd, hh, nn, ss, zzz (others copied as they are).
std::string FormatDateTime(std::string_view Format, TDateTime dt);
// yyyy-mm-ddThh:nn:ss, and the same followed by the offset text.
std::string DateTimeTodh(TDateTime DataHora);
std::string DateTimeTodhUTC(TDateTime DataHora, std::string_view TZD);
// An offset in minutes east of UTC as text: "-03:00", "+00:00" (TDateTime::kOffsetMenosZero: "-00:00").
std::string FormatarUTC(int minutos);

enum TTimeZoneModoDeteccao : std::uint8_t { tzSistema, tzUF, tzManual };

// How the offset written with a date is found: the system's, by state, or a fixed text.
class TTimeZoneConf {
public:
    TTimeZoneModoDeteccao ModoDeteccao() const { return FModoDeteccao; }
    // tzManual without a stored text takes the system's offset; other modes clear the text.
    void SetModoDeteccao(TTimeZoneModoDeteccao AValue);
    const std::string& TimeZoneStr() const { return FTimeZoneStr; }
    // In tzManual: blank takes the system's offset, otherwise "+hh:mm"/"-hh:mm" is checked (raises
    // EFiscalException with the rule broken). In the other modes the text is cleared.
    void SetTimeZoneStr(const std::string& AValue);
    void Assign(const TTimeZoneConf& Source);

private:
    TTimeZoneModoDeteccao FModoDeteccao = tzSistema;
    std::string FTimeZoneStr;
};

// The process-wide time-zone setting, created on first use.
TTimeZoneConf& TimeZoneConf();

// The operating system's current offset as "-03:00" ("+00:00" for UTC).
std::string GetUTCSistema();
// The offset for a state at a moment, by TimeZoneConf().ModoDeteccao().
std::string GetUTC(std::string_view UF, TDateTime DataHora);
// The offset to write with a date-time: the one it was read with when it has one (the instant stays
// where it was), otherwise GetUTC(UF, DataHora).
std::string GetUTCDataHora(std::string_view UF, TDateTime DataHora);
// The offset of a state, with daylight-saving time where it applied ("90", "91" and "" count as DF).
std::string GetUTCUF(std::string_view UF, TDateTime DataHora);
bool IsHorarioDeVerao(std::string_view UF, TDateTime DataHora);
// Start of the season beginning in that year (0 from 2019) and end of the season ending in it (0 from 2020).
TDateTime GetInicioDoHorarioDeVerao(int Ano);
TDateTime GetTerminoDoHorarioDeVerao(int Ano);
TDateTime GetDataDaPascoa(int Ano);
// Carnival Tuesday (Easter minus 47 days).
TDateTime GetDataDoCarnaval(int Ano);

}  // namespace selonota
