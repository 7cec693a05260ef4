#pragma once
// An INI text held in memory: "[name]" starts a section, "name=value" lines follow, lines starting
// with ";" and empty lines are skipped. Section and key names match without regard to letter case;
// the value runs from the first "=" to the end of the line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace selonota {

class TFiscalIniFile {
public:
    TFiscalIniFile() = default;
    explicit TFiscalIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

    // The path the table stands for; only kept, the text is loaded with SetText or SetStrings.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }

    void Clear() {
        FSections.clear();
        FTexto.clear();
    }
    void SetStrings(const std::vector<std::string>& Lines);
    void SetText(const std::string& Text);

    bool SectionExists(const std::string& Section) const;
    // The value of the first key of that name in the section, or Default when there is none.
    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default = "") const;
    // Key names of a section in their order; empty for a missing section.
    std::vector<std::string> ReadSection(const std::string& Section) const;
    std::vector<std::string> ReadSections() const;

private:
    // A piece of FTexto; offsets rather than views, so a copy of the table stays valid.
    struct TTrecho {
        std::uint32_t Inicio = 0, Tamanho = 0;
    };
    struct TSection {
        TTrecho Name;
        std::vector<std::pair<TTrecho, TTrecho>> Values;
    };
    std::string_view Ver(TTrecho t) const { return std::string_view(FTexto).substr(t.Inicio, t.Tamanho); }
    TTrecho Trecho(std::string_view parte) const;
    // Keeps the text the sections will point into, the table emptied; false (and an empty table) for a
    // text too long for the offsets.
    bool GuardarTexto(std::string_view texto);
    // Indexes one line of FTexto, which `linha` views.
    void IndexarLinha(std::string_view linha, TSection*& atual);
    const TSection* Find(const std::string& Section) const;

    std::string FFileName;
    // The text the sections point into: the table is read once into it, not kept as one string
    // per line, key and value.
    std::string FTexto;
    std::vector<TSection> FSections;
};

// Splits a text into lines at LF, CR LF or CR; a final line break adds no empty line.
std::vector<std::string> DividirLinhas(const std::string& Text);
// The lines as one text, each followed by LF.
std::string JuntarLinhas(const std::vector<std::string>& Lines);

}  // namespace selonota
