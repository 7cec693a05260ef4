#include "dfe/FiscalDFeIniFile.h"

#include <algorithm>

#include "xml/FiscalUtilStrings.h"

namespace selonota {

std::vector<std::string> DividirLinhas(const std::string& Text) {
    std::vector<std::string> linhas;
    const std::string_view t = Text;
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t fim = i;
        while (fim < t.size() && t[fim] != '\n' && t[fim] != '\r') ++fim;
        if (fim == t.size()) {
            linhas.emplace_back(t.substr(i));
            break;
        }
        linhas.emplace_back(t.substr(i, fim - i));
        i = fim + (t[fim] == '\r' && fim + 1 < t.size() && t[fim + 1] == '\n' ? 2 : 1);
    }
    return linhas;
}

void TFiscalIniFile::SetText(const std::string& Text) { SetStrings(DividirLinhas(Text)); }

void TFiscalIniFile::SetStrings(const std::vector<std::string>& Lines) {
    FSections.clear();
    TSection* atual = nullptr;
    for (const std::string& bruta : Lines) {
        const std::string_view linha = TrimView(bruta);
        if (linha.empty() || linha[0] == ';') continue;
        if (linha.front() == '[' && linha.back() == ']') {
            std::string nome = Trim(linha.substr(1, linha.size() - 2));
            // A repeated section continues the first one of that name.
            auto it = std::find_if(FSections.begin(), FSections.end(),
                                   [&](const TSection& s) { return SameTextNoCase(s.Name, nome); });
            if (it == FSections.end()) {
                FSections.push_back({nome, {}});
                atual = &FSections.back();
            } else {
                atual = &*it;
            }
            continue;
        }
        if (!atual) continue;
        const std::size_t eq = linha.find('=');
        if (eq == std::string_view::npos) {
            atual->Values.emplace_back(linha, std::string());
        } else {
            atual->Values.emplace_back(TrimView(linha.substr(0, eq)), TrimView(linha.substr(eq + 1)));
        }
    }
}

const TFiscalIniFile::TSection* TFiscalIniFile::Find(const std::string& Section) const {
    for (const TSection& s : FSections)
        if (SameTextNoCase(s.Name, Section)) return &s;
    return nullptr;
}

bool TFiscalIniFile::SectionExists(const std::string& Section) const { return Find(Section) != nullptr; }

std::string TFiscalIniFile::ReadString(const std::string& Section, const std::string& Key,
                                       const std::string& Default) const {
    if (const TSection* s = Find(Section))
        for (const auto& [k, v] : s->Values)
            if (SameTextNoCase(k, Key)) return v;
    return Default;
}

std::vector<std::string> TFiscalIniFile::ReadSection(const std::string& Section) const {
    std::vector<std::string> chaves;
    if (const TSection* s = Find(Section))
        for (const auto& kv : s->Values) chaves.push_back(kv.first);
    return chaves;
}

std::vector<std::string> TFiscalIniFile::ReadSections() const {
    std::vector<std::string> nomes;
    for (const TSection& s : FSections) nomes.push_back(s.Name);
    return nomes;
}

}  // namespace selonota
