#pragma once
// Reading the host systems' INI files (read only; the program never writes them).
#include <string>

namespace selonota {

// The value of key `chave` in section `secao` of the INI file at `caminho`, or `padrao` when the
// file, the section or the key is missing. Section and key names match without regard to case;
// the value is the text after the first '=' with surrounding blanks removed (and one pair of
// enclosing quotes, as Windows does); a key present with an empty value gives empty text.
std::string LerValorIni(const std::string& caminho, const std::string& secao, const std::string& chave,
                        const std::string& padrao);

// As LerValorIni, for the file named `AFile` in the process's current working directory.
std::string LeString(const std::string& AFile, const std::string& ASecao, const std::string& ACampo,
                     const std::string& APadrao);

}  // namespace selonota
