#pragma once
// What SEFAZ would still refuse in an NF-e whose signature verifies: a signer not trusted when the
// document was signed (chain to a trusted CA, validity between the emission and the authorization,
// the emitter's CNPJ root or CPF), a key whose digits disagree with the document's own fields, and a
// signature form the layout refuses (another method than RSA-SHA1, a namespace prefix). For an
// nfeProc also the protocol's own SEFAZ signature, when protNFe has one. Everything is read from the
// parsed tree of the form that verified.
#include <libxml/tree.h>

#include <ctime>
#include <string>
#include <vector>

#include "nfe/ComposicaoChave.h"

namespace selonota {

class TDFeSSLXmlSignLibXml2;

enum class TProtocoloSefaz {
    Nenhum,        // no protNFe (a bare NF-e)
    SoPeloDigest,  // protNFe without SEFAZ's signature
    Confiavel,     // SEFAZ's signature over infProt verifies and chains to a trusted CA
    NaoConfiavel,  // it verifies, but its signer is not trusted
    Invalida,      // it does not verify
};

struct TConfiancaNFe {
    // Each clause says what is wrong, to follow "assinatura válida, mas ...": the signer not trusted
    // ("assinante não confiável: ...") or a form SEFAZ refuses ("a SEFAZ a recusa: ...").
    std::vector<std::string> recusas;
    TProtocoloSefaz protocolo = TProtocoloSefaz::Nenhum;
    std::string sobreProtocolo;  // to follow "protocolo confere (cStat N)", starting with ", "
    bool Confiavel() const { return recusas.empty() && protocolo != TProtocoloSefaz::NaoConfiavel; }
    // What follows "assinatura válida" (or its restored form) on the line: nothing, or ", mas " and
    // the clauses.
    std::string Ressalvas() const;
};

// `doc` is an NFe or an nfeProc whose NFe signature has verified. `verificador` checks protNFe's own
// signature; `agora` stands for the authorization of a bare NF-e.
TConfiancaNFe ConferirConfiancaNFe(xmlDocPtr doc, TDFeSSLXmlSignLibXml2& verificador, std::time_t agora);

}  // namespace selonota
