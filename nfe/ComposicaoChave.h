#pragma once
// Whether the digits of an NF-e access key agree with the document's own fields, group by group, and
// the date-time reading that comparison and the signer's check need.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace selonota {

// The fields of the document the key is made of, as their texts in the tree.
struct TCamposChave {
    std::string cUF, dhEmi, CNPJCPF, mod, serie, nNF, tpEmis, cNF, cDV;
};

// One clause for each group of the key that differs from the fields ("cUF: 35 na chave, 41 em
// ide/cUF"); empty when they agree. A key that is not 44 digits gives one clause.
std::vector<std::string> ConferirComposicaoChave(std::string_view chave, const TCamposChave& campos);

// An ISO 8601 date-time with its offset ("2025-05-14T13:21:01-03:00", also "Z" or no offset read as
// UTC) as UTC seconds; false for any other text.
bool LerDataHoraUTC(std::string_view texto, std::time_t& instante);

// "14/05/2025 16:21:01 UTC".
std::string FormatarInstanteUTC(std::time_t instante);

}  // namespace selonota
