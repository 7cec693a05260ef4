#pragma once
// The authorization protocol (protNFe) of an answer checked against the types of the published
// 4.00 layout (TProtNFe in leiauteNFe_v4.00.xsd) before it is attached to a document: the order of
// its elements, the attributes it may carry and each value's form. Checked in code rather than by
// validating against the shipped schemas: it needs no file beside the program, compiles no schema
// set of some 8,000 lines for a dozen fields, and names the wrong field in Portuguese.
#include <string>

namespace selonota {

class TFiscalXmlNode;

// Empty when `prot` (a protNFe element) follows the layout; otherwise what is wrong, naming the
// field, as a phrase that fits after "não segue o leiaute:" (no value from the answer in it).
std::string ConferirTiposProtNFe(const TFiscalXmlNode& prot);

// The single value checks, for the tests and for the other readers of an answer.
bool Base64De20Bytes(const std::string& texto);
bool DataHoraUTCDoLeiaute(const std::string& texto);

}  // namespace selonota
