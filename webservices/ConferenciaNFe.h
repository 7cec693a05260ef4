#pragma once
// The last check before a processed document (nfeProc) or a signed NF-e leaves the program: the archive,
// temp.xml, an output file, the journal's "already filed" answer. The exact bytes about to be written are
// parsed once by the safe parse and checked from that tree with the signature check `verificar` uses, so
// what is filed is what was verified, not a text that only looks like it.
//
// Each function returns why the bytes do not pass, in Portuguese (a clause that fits after "não confere: "),
// or an empty string when they do.
#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace selonota {

// What the bytes must belong to.
struct TEsperadoNFe {
    std::string Chave;        // the access key (44 digits); empty: the key the document's own Id names
    std::string DigestValue;  // the loaded document's DigestValue; empty: not compared
};

// The protocol part, on a tree already parsed by the safe parse: the root is nfeProc in the NF-e namespace
// with exactly two child elements, one NFe and one protNFe (both in that namespace, in that order); the
// infNFe Id is "NFe" + the key; protNFe/infProt holds one chNFe equal to the key and one digVal equal, letter
// case included, to the DigestValue of the NFe's signature. `chave` empty takes the key from the Id.
// The signature itself is not checked here.
std::string MotivoProtocoloNaoConfere(const xmlDoc* doc, const std::string& chave);

// The whole check of an nfeProc's bytes: the protocol part above, the XML signature of its NFe valid over
// these bytes (the digest computed from the infNFe in them), and that digest equal to `esperado.DigestValue`.
std::string MotivoNFeProcNaoConfere(std::string_view bytes, const TEsperadoNFe& esperado);

// The same for a signed NF-e on its own (restaurar's and assinar's output): root NFe in the NF-e
// namespace, one infNFe whose Id is "NFe" + the key, the signature valid over these bytes, the digest as
// expected.
std::string MotivoNFeAssinadaNaoConfere(std::string_view bytes, const TEsperadoNFe& esperado);

// Either of the two, by the root of the bytes (nfeProc or NFe); any other root does not pass.
std::string MotivoXmlNaoConfere(std::string_view bytes, const TEsperadoNFe& esperado);

// The same check of a text the caller holds whole and leaves unchanged meanwhile, parsed where it lies
// (ParseXmlSeguroNoLugar): a large document is checked without libxml2's copy of its text.
std::string MotivoTextoNaoConfere(const std::string& texto, const TEsperadoNFe& esperado);

// The DigestValue of the NFe element's signature (Signature/SignedInfo/Reference/DigestValue, XML-DSig
// namespace), as written; empty when the tree has none.
std::string DigestValueDaNFe(const xmlNode* nfe);

}  // namespace selonota
