/*
 * Compares a document's fields with the digit groups of its access key, and converts date-time
 * texts to UTC instants and back. Each field is either brought to a number or to the fixed width
 * of its group, or compared as text, and each mismatch adds a clause, so one call reports them
 * all. The date functions stand apart from the comparison, which takes year and month straight
 * from the text.
 */
#include "nfe/ComposicaoChave.h"

#include <ctime>
#include <string>

#include "nfe/FiscalDFeUtil.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// A digit group of the field, `largura` digits with leading zeros; empty when the field is no such
// number.
std::string Grupo(const std::string& campo, std::size_t largura) {
    if (campo.empty() || !StrIsNumber(campo)) return {};
    // Zeros are stripped before the width is checked, so with width 3 both "7" and "0007" give
    // "007", "000" stays "000" and "1000" gives empty.
    const std::size_t zeros = campo.find_first_not_of('0');
    const std::string valor = zeros == std::string::npos ? std::string() : campo.substr(zeros);
    if (valor.size() > largura) return {};
    return std::string(largura - valor.size(), '0') + valor;
}

std::string Divergencia(const char* grupo, std::string_view naChave, const std::string& noDocumento,
                        const char* campo) {
    return std::string(grupo) + ": " + std::string(naChave) + " na chave, \"" + noDocumento + "\" em " + campo;
}

}  // namespace

std::vector<std::string> ConferirComposicaoChave(std::string_view chave, const TCamposChave& c) {
    // Must come first: the fixed offsets below, up to 43, count on all 44 characters.
    if (chave.size() != 44 || !StrIsNumber(chave)) return {"a chave de acesso não tem 44 dígitos"};
    std::vector<std::string> r;
    // An unusable field becomes -1, which no run of digits gives. The groups passed here have at
    // most 8 digits, so std::stoi cannot overflow.
    const auto inteiro = [](const std::string& grupo) { return grupo.empty() ? -1 : std::stoi(grupo); };
    if (inteiro(Grupo(c.cUF, 2)) != ExtrairUFChaveAcesso(chave))
        r.push_back(Divergencia("cUF", chave.substr(0, 2), c.cUF, "ide/cUF"));
    // Year and month of the emission as the document writes them, in its own offset.
    const std::string aamm =
        c.dhEmi.size() >= 7 && c.dhEmi[4] == '-' ? c.dhEmi.substr(2, 2) + c.dhEmi.substr(5, 2) : "";
    // "2025-05-14T..." gives "2505". A text too short or without the dash gives empty, which
    // differs from any four digits and so is reported.
    if (aamm != chave.substr(2, 4))
        r.push_back(Divergencia("ano e mês (AAMM)", chave.substr(2, 4), c.dhEmi, "ide/dhEmi"));
    // The key's group has 14 positions, so an 11-digit number is compared with three zeros in
    // front.
    const std::string emitente = c.CNPJCPF.size() == 11 ? "000" + c.CNPJCPF : c.CNPJCPF;
    if (emitente != chave.substr(6, 14))
        r.push_back(Divergencia("CNPJ/CPF do emitente", chave.substr(6, 14), c.CNPJCPF, "emit/CNPJ ou emit/CPF"));
    if (Grupo(c.mod, 2) != ExtrairModeloChaveAcesso(chave))
        r.push_back(Divergencia("modelo", chave.substr(20, 2), c.mod, "ide/mod"));
    if (inteiro(Grupo(c.serie, 3)) != ExtrairSerieChaveAcesso(chave))
        r.push_back(Divergencia("série", chave.substr(22, 3), c.serie, "ide/serie"));
    if (Grupo(c.nNF, 9) != chave.substr(25, 9))
        r.push_back(Divergencia("número", chave.substr(25, 9), c.nNF, "ide/nNF"));
    if (inteiro(Grupo(c.tpEmis, 1)) != ExtrairTipoEmissaoChaveAcesso(chave))
        r.push_back(Divergencia("tipo de emissão", chave.substr(34, 1), c.tpEmis, "ide/tpEmis"));
    if (inteiro(Grupo(c.cNF, 8)) != ExtrairCodigoChaveAcesso(chave))
        r.push_back(Divergencia("código numérico", chave.substr(35, 8), c.cNF, "ide/cNF"));
    // The key's last digit must match both cDV and the digit computed from the first 43, so a
    // clause may show two equal digits when only the computation disagrees.
    const int digito = CalcularDigitoModulo11(chave.substr(0, 43));
    if (inteiro(Grupo(c.cDV, 1)) != ExtrairDigitoChaveAcesso(chave) || digito != ExtrairDigitoChaveAcesso(chave))
        r.push_back(Divergencia("dígito verificador", chave.substr(43, 1), c.cDV, "ide/cDV"));
    return r;
}

bool LerDataHoraUTC(std::string_view t, std::time_t& instante) {
    // AAAA-MM-DDThh:mm:ss, then nothing, "Z" or ±hh:mm.
    const auto digitos = [&](std::size_t p, std::size_t n, int& v) {
        if (p + n > t.size()) return false;
        v = 0;
        for (std::size_t i = p; i < p + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
        }
        return true;
    };
    std::tm tm{};
    int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0;
    // The size test has to precede the direct indexing; digitos checks its own bounds. On failure
    // instante is left untouched.
    if (!digitos(0, 4, ano) || t.size() < 19 || t[4] != '-' || !digitos(5, 2, mes) || t[7] != '-' ||
        !digitos(8, 2, dia) || t[10] != 'T' || !digitos(11, 2, hora) || t[13] != ':' || !digitos(14, 2, minuto) ||
        t[16] != ':' || !digitos(17, 2, segundo))
        return false;
    if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || hora > 23 || minuto > 59 || segundo > 60) return false;
    int deslocamento = 0;
    const std::string_view resto = t.substr(19);
    if (resto == "Z" || resto.empty()) {
        deslocamento = 0;
    } else {
        int h = 0, m = 0;
        // Positions 20 and 23 count from the start of t, whose sign is at 19.
        if (resto.size() != 6 || (resto[0] != '+' && resto[0] != '-') || resto[3] != ':' || !digitos(20, 2, h) ||
            !digitos(23, 2, m) || h > 14 || m > 59)
            return false;
        deslocamento = (resto[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
    }
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_sec = segundo;
    // timegm reads the fields as UTC whatever the machine's time zone. For 13:21:01-03:00 the
    // offset is -10800, and subtracting it gives 16:21:01.
    instante = timegm(&tm) - deslocamento;
    return true;
}

std::string FormatarInstanteUTC(std::time_t instante) {
    std::tm tm{};
    gmtime_r(&instante, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S UTC", &tm);
    return buf;
}

}  // namespace selonota
