/*
 * Turns INI text into a searchable table without copying each name and value. A load first stores
 * the whole text in FTexto, then walks its lines and records sections, keys and values as offset
 * and length pairs into that text. The order matters, because the offsets mean something only
 * against the text already stored. Lookups scan the sections and keys in sequence and build
 * strings only for what they return.
 */
#include "dfe/FiscalDFeIniFile.h"

#include <algorithm>

#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// Each line of a text, cut at LF, CR LF or CR; a final line break adds no empty line.
template <class F>
void ParaCadaLinha(std::string_view t, F&& cada) {
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t fim = i;
        while (fim < t.size() && t[fim] != '\n' && t[fim] != '\r') ++fim;
        cada(t.substr(i, fim - i));
        if (fim == t.size()) break;
        // CR LF counts as one break, so "a\r\n\r\nb" gives "a", "" and "b"; stepping by 1 there
        // would add an empty line after each pair.
        i = fim + (t[fim] == '\r' && fim + 1 < t.size() && t[fim + 1] == '\n' ? 2 : 1);
    }
}

}  // namespace

std::vector<std::string> DividirLinhas(const std::string& Text) {
    std::vector<std::string> linhas;
    ParaCadaLinha(Text, [&](std::string_view linha) { linhas.emplace_back(linha); });
    return linhas;
}

std::string JuntarLinhas(const std::vector<std::string>& Lines) {
    std::size_t total = 0;
    for (const std::string& l : Lines) total += l.size() + 1;
    std::string texto;
    texto.reserve(total);
    for (const std::string& l : Lines) (texto += l) += '\n';
    return texto;
}

TFiscalIniFile::TTrecho TFiscalIniFile::Trecho(std::string_view parte) const {
    // The subtraction holds only when parte views FTexto itself; a view of another string would
    // give a meaningless offset.
    return {static_cast<std::uint32_t>(parte.data() - FTexto.data()), static_cast<std::uint32_t>(parte.size())};
}

// The caller keeps atual between lines: a header moves it, and the lines after it are added to
// that section.
void TFiscalIniFile::IndexarLinha(std::string_view bruta, TSection*& atual) {
    const std::string_view linha = TrimView(bruta);
    if (linha.empty() || linha[0] == ';') return;
    if (linha.front() == '[' && linha.back() == ']') {
        const std::string_view nome = TrimView(linha.substr(1, linha.size() - 2));
        // A repeated section continues the first one of that name.
        auto it = std::find_if(FSections.begin(), FSections.end(), [&](const TSection& s) {
            return s.Name.Tamanho == nome.size() && SameTextNoCase(Ver(s.Name), nome);
        });
        if (it == FSections.end()) {
            FSections.push_back({Trecho(nome), {}});
            // Taken again after each push_back, which may move the sections and leave an earlier
            // pointer dangling.
            atual = &FSections.back();
        } else {
            atual = &*it;
        }
        return;
    }
    // Lines before the first section header belong to no section and are dropped.
    if (!atual) return;
    const std::size_t eq = linha.find('=');
    if (eq == std::string_view::npos) {
        // A line without "=" becomes a key with an empty value, so ReadString returns "" for it,
        // not Default.
        atual->Values.emplace_back(Trecho(linha), TTrecho{});
    } else {
        // Only the first "=" splits: "a = b=c" gives key "a" and value "b=c".
        atual->Values.emplace_back(Trecho(TrimView(linha.substr(0, eq))), Trecho(TrimView(linha.substr(eq + 1))));
    }
}

bool TFiscalIniFile::GuardarTexto(std::string_view texto) {
    FSections.clear();
    // The offsets are 32-bit: a text of 4 GiB is no INI file, and reads as an empty table.
    if (texto.size() > UINT32_MAX) {
        FTexto.clear();
        return false;
    }
    FTexto.assign(texto);
    return true;
}

void TFiscalIniFile::SetText(const std::string& Text) {
    if (!GuardarTexto(Text)) return;
    TSection* atual = nullptr;
    ParaCadaLinha(FTexto, [&](std::string_view linha) { IndexarLinha(linha, atual); });
}

void TFiscalIniFile::SetStrings(const std::vector<std::string>& Lines) {
    if (!GuardarTexto(JuntarLinhas(Lines))) return;
    // Each given line stays one line, whatever it holds.
    TSection* atual = nullptr;
    std::size_t inicio = 0;
    for (const std::string& l : Lines) {
        IndexarLinha(std::string_view(FTexto).substr(inicio, l.size()), atual);
        // The extra 1 skips the LF that JuntarLinhas puts after each line: for "ab" and "c" the
        // starts are 0 and 3.
        inicio += l.size() + 1;
    }
}

const TFiscalIniFile::TSection* TFiscalIniFile::Find(const std::string& Section) const {
    for (const TSection& s : FSections)
        if (SameTextNoCase(Ver(s.Name), Section)) return &s;
    return nullptr;
}

bool TFiscalIniFile::SectionExists(const std::string& Section) const { return Find(Section) != nullptr; }

std::string TFiscalIniFile::ReadString(const std::string& Section, const std::string& Key,
                                       const std::string& Default) const {
    if (const TSection* s = Find(Section))
        for (const auto& [k, v] : s->Values)
            if (SameTextNoCase(Ver(k), Key)) return std::string(Ver(v));
    return Default;
}

std::vector<std::string> TFiscalIniFile::ReadSection(const std::string& Section) const {
    std::vector<std::string> chaves;
    // A key repeated in the section is listed each time, though ReadString reaches only its first
    // value.
    if (const TSection* s = Find(Section))
        for (const auto& kv : s->Values) chaves.emplace_back(Ver(kv.first));
    return chaves;
}

std::vector<std::string> TFiscalIniFile::ReadSections() const {
    std::vector<std::string> nomes;
    for (const TSection& s : FSections) nomes.emplace_back(Ver(s.Name));
    return nomes;
}

}  // namespace selonota
