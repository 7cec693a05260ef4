#pragma once
// An INI text held in memory: "[name]" starts a section, "name=value" lines follow, lines starting
// with ";" and empty lines are skipped. Section and key names match without regard to letter case;
// the value runs from the first "=" to the end of the line.
#include <string>
#include <vector>

namespace selonota {

class TFiscalIniFile {
public:
    TFiscalIniFile() = default;
    explicit TFiscalIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

    // The path the table stands for; only kept, the text is loaded with SetStrings.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) { FFileName = v; }

    void Clear() { FSections.clear(); }
    void SetStrings(const std::vector<std::string>& Lines);
    void SetText(const std::string& Text);

    bool SectionExists(const std::string& Section) const;
    // The value of the first key of that name in the section, or Default when there is none.
    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default = "") const;
    // Key names of a section in their order; empty for a missing section.
    std::vector<std::string> ReadSection(const std::string& Section) const;
    std::vector<std::string> ReadSections() const;

private:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Values;
    };
    const TSection* Find(const std::string& Section) const;

    std::string FFileName;
    std::vector<TSection> FSections;
};

// Splits a text into lines at LF, CR LF or CR; a final line break adds no empty line.
std::vector<std::string> DividirLinhas(const std::string& Text);

}  // namespace selonota
