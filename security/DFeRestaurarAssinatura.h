#pragma once
// The forms a signed NF-e may have had before a tool reformatted it: the same tree without the
// indentation between elements, with the NF-e and XMLDSig namespaces written as default namespaces
// (as every NF-e is signed) instead of a tool's prefixes, or both. Only the layout of the text is
// undone; no name, attribute or text value is ever changed, so a document whose content changed
// still fails its signature in every form.
#include <string>
#include <vector>

namespace selonota {

extern const char* const kNFeNameSpace;  // http://www.portalfiscal.inf.br/nfe

enum class TFormaRestaurada {
    SemFormatacao,  // whitespace-only text between elements dropped inside infNFe and Signature
    SemPrefixos,    // NF-e and XMLDSig elements in default namespaces, their prefixes dropped
    SemFormatacaoNemPrefixos,
};

struct TCandidatoRestaurado {
    TFormaRestaurada forma;
    std::string xml;  // UTF-8, with its declaration
};

// The candidate forms of `xml` in the order they should be tried, each one only when it differs from
// the text as parsed. Empty when the text does not parse (under the code base's safe parse), holds no
// NFe, or nothing could be restored. Never raises for a bad document.
std::vector<TCandidatoRestaurado> FormasRestauradas(const std::string& xml);

// What the log says was undone: "formatação removida", "prefixos de namespace removidos" or both.
std::string DescricaoForma(TFormaRestaurada forma);

}  // namespace selonota
