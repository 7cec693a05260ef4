#pragma once
// The answer of an event (procEventoNFe / retEvento) as far as the protocol consultation reads it.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dfe/FiscalConversao.h"
#include "xml/FiscalTypes.h"

namespace selonota {

class TFiscalXmlNode;

struct TDetEvento {
    std::string xCorrecao;
    std::string xCondUso;
    std::string nProt;
    std::string xJust;
};

struct TInfEvento {
    std::string ID;
    int cOrgao = 0;
    TFiscalTipoAmbiente tpAmbiente = taProducao;
    std::string CNPJ;
    std::string Chave;
    TDateTime DataEvento;
    TFiscalTipoEvento TpEvento{};
    int nSeqEvento = 0;
    std::string VersaoEvento;
    TDetEvento DetEvento;
};

struct TRetInfEvento {
    std::string Id;
    TFiscalTipoAmbiente tpAmb = taProducao;
    std::string verAplic;
    int cOrgao = 0;
    int cStat = 0;
    std::string xMotivo;
    std::string chNFe;
    TFiscalTipoEvento tpEvento{};
    std::string xEvento;
    int nSeqEvento = 0;
    std::string CNPJDest;
    std::string emailDest;
    int cOrgaoAutor = 0;
    TDateTime dhRegEvento;
    std::string nProt;
    std::vector<std::string> chNFePend;
    std::string XML;  // the serialised infEvento
};

class TRetEventoNFe {
public:
    // Reads XmlRetorno (a procEventoNFe element). False for an empty input, no root element or any
    // failure while parsing or reading; what was read so far is kept.
    [[nodiscard]] bool LerXml();

    std::string versao;
    std::int64_t idLote = 0;
    TFiscalTipoAmbiente tpAmb = taProducao;
    std::string verAplic;
    int cOrgao = 0;
    int cStat = 0;
    std::string xMotivo;
    std::string XML;
    std::string XmlRetorno;
    TInfEvento InfEvento;
    std::vector<TRetInfEvento> retEvento;

private:
    void LerRaiz(const TFiscalXmlNode& raiz);
};

struct TRetEventoNFeCollectionItem {
    TRetEventoNFe RetEventoNFe;
};

// Items keep their addresses while others are appended.
class TRetEventoNFeCollection {
public:
    TRetEventoNFeCollectionItem& New() { return FItems.emplace_back(); }
    TRetEventoNFeCollectionItem& Items(std::size_t i) { return FItems.at(i); }
    const TRetEventoNFeCollectionItem& Items(std::size_t i) const { return FItems.at(i); }
    std::size_t Count() const { return FItems.size(); }
    void Clear() { FItems.clear(); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

private:
    std::deque<TRetEventoNFeCollectionItem> FItems;
};

}  // namespace selonota
