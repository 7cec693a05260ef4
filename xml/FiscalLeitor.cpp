/*
 * Reads values out of an XML text by searching for tags and cutting at positions, without parsing
 * it. CarregarArquivo fills FArquivo, rExtrai cuts a group from the level above and makes it
 * FGrupo, and rCampo and rAtributo search FGrupo alone. Their results therefore depend on the last
 * call that set the group. Levels are extracted from the outside in, since level n is cut from
 * what level n - 1 holds. GroupStore and GroupRestore keep a stack of groups for callers that must
 * come back to one.
 */
#include "xml/FiscalLeitor.h"

#include <istream>
#include <iterator>

#include "xml/FiscalExceptions.h"
#include "xml/FiscalTypes.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlReader.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

// Shared by all readers in the program and read without a lock, so set it before readers run in
// other threads.
TLeitorLerValorCampoHook OnLeitorLerValorCampo;

namespace {

constexpr std::size_t npos = std::string::npos;

// The reader base loads files the same way for both readers.
class TCarregadorTexto final : public TFiscalXmlReader {
public:
    // Not called here: the class serves only to load a file.
    bool LerXml() override { return true; }
};

// The number at 1-based characters [ini, ini + len) of a date or time text; 0 when the text ends
// before it. Other text raises the conversion error of the number routines.
int Parte(const std::string& t, std::size_t ini, std::size_t len) {
    // Lets a date without a time pass as midnight: in "2024-01-31" the hour would start at
    // character 12, so it reads as 0. A part cut short is converted from the characters that
    // remain.
    if (ini - 1 >= t.size()) return 0;
    return StrToInt(t.substr(ini - 1, len));
}

TDateTime Data(int ano, int mes, int dia) {
    TDateTime d;
    if (!TryEncodeDate(ano, mes, dia, d)) throw EConvertError("Invalid argument to date encode");
    return d;
}

// Returned as a plain number so that LerDataHora can add it to a date. Milliseconds are always 0.
double Hora(int h, int n, int s) {
    double t = 0;
    if (!TryEncodeTime(h, n, s, 0, t)) throw EConvertError("Invalid argument to time encode");
    return t;
}

// "<" or "</", the name and ">". Built by appending: GCC 12 at -O3 takes literal + string for an
// overlapping copy.
std::string Marca(std::string_view abre, std::string_view nome) {
    std::string r;
    r.reserve(abre.size() + nome.size() + 1);
    r.append(abre).append(nome).append(1, '>');
    return r;
}

// The trimmed text between <tag> and </tag> in `grupo`, names compared without case. With a stop tag
// the value must end before it; a start tag with attributes is found through the last ">" before
// the stop. Empty when there is none.
std::string ConteudoDaTag(const std::string& grupoOriginal, const std::string& tag, const std::string& TAGparada) {
    // Only the search uses this copy; the result is cut from the original at the same positions,
    // so UpperCase must keep the text's length. The tag must arrive in upper case, as rCampo
    // passes it.
    const std::string grupo = UpperCase(grupoOriginal);
    const std::string inicioTag = Marca("<", tag);
    const std::string fimTag = Marca("</", tag);

    const std::size_t inicio = grupo.find(inicioTag);
    std::size_t parada;
    if (!TAGparada.empty()) {
        parada = grupo.find(Marca("<", UpperCase(Trim(TAGparada))));
        if (parada == npos) parada = inicio;
    } else {
        parada = grupo.find(fimTag);
    }

    // Positions compare as 1-based ones, "not found" being 0.
    auto pos1 = [](std::size_t p) { return p == npos ? std::size_t{0} : p + 1; };
    // Rejects a value that starts after the stop. In "<A>1</A><B><C>2</C></B>", reading C with
    // stop B finds the stop at 9 and C at 12, so the result is empty. Without a stop tag it
    // rejects a start tag that has no end tag, or whose first end tag comes before it.
    if (pos1(parada) < pos1(inicio)) return {};
    std::size_t de;
    if (inicio != npos) {
        de = inicio + inicioTag.size();
    } else {
        // Reached when the start tag is not found in its bare form. In "<det nItem=\"1\">x</det>"
        // the last ">" before "</det>" closes the start tag, which leaves "x"; this needs a value
        // without child elements. The test for 0 keeps parada - 1 from wrapping.
        const std::size_t gt = parada == npos || parada == 0 ? npos : grupo.rfind('>', parada - 1);
        de = gt == npos ? npos : gt + 1;
    }
    const std::size_t ate = de == npos ? npos : grupo.find(fimTag, de);
    const bool passouParada = !TAGparada.empty() && parada != npos && ate != npos && ate > parada;
    if (ate == npos || passouParada) return {};
    return Trim(grupoOriginal.substr(de, ate - de));
}

// A non-empty date or time text of one of the date kinds, at the places each layout writes it.
TDateTime LerDataHora(TFiscalTipoCampo Tipo, const std::string& t) {
    switch (Tipo) {
        case tcDatHor:
            if (t.find('/') != npos) {
                // In the day-first layout the hour starts at character 12 after a "T" or a blank,
                // and at 11 when it follows the year directly, as in "31/01/202410:20:30".
                const std::size_t h = t.size() > 10 && (t[10] == 'T' || t[10] == ' ') ? 12 : 11;
                return Data(Parte(t, 7, 4), Parte(t, 4, 2), Parte(t, 1, 2)) +
                       Hora(Parte(t, h, 2), Parte(t, h + 3, 2), Parte(t, h + 6, 2));
            }
            // Year-first layout, such as "2024-01-31T10:20:30-03:00". The separators are not
            // checked, and what follows character 19, such as the zone offset, is ignored.
            return Data(Parte(t, 1, 4), Parte(t, 6, 2), Parte(t, 9, 2)) +
                   Hora(Parte(t, 12, 2), Parte(t, 15, 2), Parte(t, 18, 2));
        case tcHor:
            return TDateTime(Hora(Parte(t, 1, 2), Parte(t, 4, 2), Parte(t, 7, 2)));
        case tcDatCFe:
            return Data(Parte(t, 1, 4), Parte(t, 5, 2), Parte(t, 7, 2));
        case tcHorCFe:
            return TDateTime(Hora(Parte(t, 1, 2), Parte(t, 3, 2), Parte(t, 5, 2)));
        case tcDatVcto:
            return Data(Parte(t, 7, 4), Parte(t, 4, 2), Parte(t, 1, 2));
        // Digits without separators, year first: "20240131102030".
        case tcDatHorCFe:
            return Data(Parte(t, 1, 4), Parte(t, 5, 2), Parte(t, 7, 2)) +
                   Hora(Parte(t, 9, 2), Parte(t, 11, 2), Parte(t, 13, 2));
        // Digits without separators, day first: "31012024".
        case tcDatBol:
            return Data(Parte(t, 5, 4), Parte(t, 3, 2), Parte(t, 1, 2));
        default:  // tcDat
            return Data(Parte(t, 1, 4), Parte(t, 6, 2), Parte(t, 9, 2));
    }
}

}  // namespace

void TLeitor::CarregarArquivo(const std::string& CaminhoArquivo) {
    TCarregadorTexto c;
    c.CarregarArquivo(CaminhoArquivo);
    // Replaces the text only. FGrupo and the extracted levels keep their old contents until
    // rExtrai, SetGrupo or GroupRestore is called.
    FArquivo = c.Arquivo();
}

void TLeitor::CarregarArquivo(std::istream& Stream) {
    // Stream buffer iterators keep blanks and line breaks, which formatted reading would skip. The
    // bytes are taken without any encoding step.
    FArquivo.assign(std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>());
}

std::string TLeitor::rExtrai(int nivel, const std::string& TagInicio, const std::string& TagFim, int item) {
    // Refreshed on each call so that a new Arquivo takes effect; deeper levels stay as last
    // extracted.
    FNivel[0] = FArquivo;
    if (nivel < 1 || nivel >= kNiveis) {
        FGrupo.clear();
        return {};
    }
    const std::string fimNome = TagFim.empty() ? TagInicio : TagFim;
    const std::string fimTag = "</" + fimNome + ">";
    std::string texto = FNivel[static_cast<std::size_t>(nivel - 1)];

    // Skip the groups before the wanted one, then cut the text after the wanted one's end tag.
    for (int i = 1; i < item && !texto.empty(); ++i) {
        // Groups are counted by their end tags. In "<det>1</det><det>2</det>" with item 2, one cut
        // leaves "<det>2</det>"; running out of end tags leaves an empty text. An item below 1
        // acts as 1.
        const std::size_t p = texto.find(fimTag);
        texto = p == npos ? std::string() : texto.substr(p + fimTag.size());
    }
    std::size_t p = texto.find(fimTag);
    std::size_t tam = fimTag.size();
    if (p == npos) {
        // Second try: an end tag with ":" after the name, cut through its ">" or, without one, to
        // the end of the text.
        p = texto.find("</" + fimNome + ":");
        if (p != npos) tam = texto.find('>', p) == npos ? texto.size() - p : texto.find('>', p) + 1 - p;
    }
    texto = p == npos ? std::string() : texto.substr(0, p + tam);

    std::size_t ini = npos;
    // The character after the name keeps "inf" from matching "<infNFe>". The bare form is tried
    // over the whole text first, then the one with attributes, then the one with ":".
    for (const char* depois : {">", " ", ":"}) {
        ini = texto.find("<" + TagInicio + depois);
        if (ini != npos) break;
    }
    std::string grupo = ini == npos ? std::string() : TrimRight(texto.substr(ini));
    // Stored even when empty, so after a failed extraction rCampo finds no content instead of
    // reading the previous group.
    FNivel[static_cast<std::size_t>(nivel)] = grupo;
    FGrupo = grupo;
    return grupo;
}

TFiscalVariant TLeitor::rCampo(TFiscalTipoCampo Tipo, const std::string& TAG, const std::string& TAGparada) {
    const std::string tag = UpperCase(Trim(TAG));
    const std::string conteudo = ConteudoDaTag(FGrupo, tag, TAGparada);

    if (OnLeitorLerValorCampo) {
        bool processado = false;
        TFiscalVariant valor;
        // The hook gets the tag as the caller wrote it and the content before entities are
        // decoded. Taking over also skips the exception for kinds not handled below.
        OnLeitorLerValorCampo(TAG, Tipo, conteudo, processado, valor);
        if (processado) return valor;
    }

    const std::string& t = conteudo;
    switch (Tipo) {
        case tcStr:
            return DecodeHTMLEntities(t);
        case tcEsp:
            return t;
        case tcInt:
        case tcInt64: {
            std::int64_t v = 0;
            if (!TryStrToInt64(OnlyNumber(t), v)) v = 0;
            // A number too large for int gives 0 instead of being cut: 3000000000 reads as 0 with
            // tcInt and in full with tcInt64.
            if (Tipo == tcInt) return (v > 2147483647) ? 0 : static_cast<int>(v);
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
        case tcDe10:
            // An empty text always takes the second branch, where the default 0.0 applies.
            return FFloatIsIntString && !t.empty() ? StringToFloatImplied(t, CasasDecimais(Tipo))
                                                   : StringToFloatDef(t, 0.0);
        case tcDat:
        case tcDatHor:
        case tcHor:
        case tcDatCFe:
        case tcHorCFe:
        case tcDatVcto:
        case tcDatHorCFe:
        case tcDatBol:
            // LerDataHora needs a non-empty text, so the empty one is answered here.
            return t.empty() ? TDateTime() : LerDataHora(Tipo, t);
        default:
            break;
    }
    throw EFiscalXmlException("Tag <" + tag + "> com conteúdo inválido. " + t);
}

std::string TLeitor::rCampoCNPJCPF(const std::string& TAGparada) {
    std::string r = rCampo(tcStr, "CNPJ", TAGparada).AsString();
    // The stop tag limits both searches, so a CPF of a later group is not taken for a missing
    // CNPJ.
    if (r.empty()) r = rCampo(tcStr, "CPF", TAGparada).AsString();
    return r;
}

std::string TLeitor::rAtributo(const std::string& Atributo, const std::string& Tag) {
    if (Atributo.empty()) return {};
    std::size_t de = 0;
    if (!Tag.empty()) {
        // An exact search, letter case included; when Tag is absent the search starts at the
        // group's beginning. Tag sets only the start, not an end, so the attribute may come from a
        // later element.
        const std::size_t p = FGrupo.find(Tag);
        if (p != npos) de = p;
    }
    std::vector<std::string> formas;
    if (Atributo.back() == '=')
        formas = {Atributo};
    else
        formas = {Atributo + "=", Atributo + " "};

    for (const std::string& forma : formas) {
        const std::size_t p = FGrupo.find(forma, de);
        if (p == npos) continue;
        // Either quote may open the value, and the same one must close it: 'a"b' gives a"b. Once a
        // form of the name is found, a missing quote ends the search without trying the next form.
        const std::size_t q = FGrupo.find_first_of("\"'", p + forma.size());
        if (q == npos) return {};
        const std::size_t f = FGrupo.find(FGrupo[q], q + 1);
        if (f == npos) return {};
        return ReverterFiltroTextoXML(Trim(FGrupo.substr(q + 1, f - q - 1)));
    }
    return {};
}

void TLeitor::GroupStore() { FGroup.push_back(FGrupo); }

void TLeitor::GroupRestore(bool ARemoveLast) {
    if (FGroup.empty()) {
        FGrupo = FArquivo;
        return;
    }
    // Restores FGrupo alone; the levels used by rExtrai are not put back. With ARemoveLast false
    // the entry stays for another restore.
    FGrupo = FGroup.back();
    if (ARemoveLast) FGroup.pop_back();
}

// The qualified name calls the namespace's function; without it the method would call itself
// without end.
std::size_t TLeitor::PosLast(const std::string& SubStr, const std::string& S) { return selonota::PosLast(SubStr, S); }

}  // namespace selonota
