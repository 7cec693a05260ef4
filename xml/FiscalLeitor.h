#pragma once
// The text reader: picks groups and values out of an XML text by searching for its tags. Used where
// a text is read without parsing it (the values of a fresh signature, the protocols of a receipt file).
#include <array>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "xml/FiscalXmlBase.h"

namespace selonota {

// Called before every rCampo conversion with (tag, kind, trimmed text, processed, value); when it sets
// `processed` its value is taken. Empty: not installed.
using TLeitorLerValorCampoHook =
    std::function<void(const std::string& TAG, TFiscalTipoCampo Tipo, const std::string& Conteudo, bool& Processado,
                       TFiscalVariant& Valor)>;
extern TLeitorLerValorCampoHook OnLeitorLerValorCampo;

class TLeitor {
public:
    static constexpr int kNiveis = 12;

    const std::string& Arquivo() const { return FArquivo; }
    void SetArquivo(const std::string& v) { FArquivo = v; }
    const std::string& Grupo() const { return FGrupo; }
    void SetGrupo(const std::string& v) { FGrupo = v; }
    // Level 0 is the whole text, level n the last group extracted at level n.
    const std::string& Nivel(int n) const { return FNivel.at(static_cast<std::size_t>(n)); }
    bool FloatIsIntString() const { return FFloatIsIntString; }
    void SetFloatIsIntString(bool v) { FFloatIsIntString = v; }

    // Arquivo := the file's lines joined with "\n" (a byte-order mark selects the encoding). Raises
    // EFiscalXmlException when the file cannot be read.
    void CarregarArquivo(const std::string& CaminhoArquivo);
    // Arquivo := the stream's remaining bytes.
    void CarregarArquivo(std::istream& Stream);

    // The item-th (1-based) group TagInicio ... "</TagFim>" (TagFim empty: TagInicio) of the text of
    // level nivel - 1, stored as level nivel and as Grupo. Empty when there is no such group.
    // Tag names are compared exactly.
    std::string rExtrai(int nivel, const std::string& TagInicio, const std::string& TagFim = "", int item = 1);
    // The value of the element TAG in Grupo (tag names in any letter case), converted by kind: tcStr with
    // HTML entities decoded, tcEsp as it is, numbers (0 when empty) and dates read by position (0 when
    // empty). With TAGparada, a TAG found only after the start of TAGparada is not taken. Raises
    // EFiscalXmlException for a kind it does not read, EConvertError for a date or time that is not one.
    TFiscalVariant rCampo(TFiscalTipoCampo Tipo, const std::string& TAG, const std::string& TAGparada = "");
    // CNPJ, or CPF when CNPJ is empty.
    std::string rCampoCNPJCPF(const std::string& TAGparada = "");
    // The quoted value after Atributo ("Reference URI=") in Grupo, from Tag on when Tag is given and
    // found; an Atributo without "=" is tried followed by "=" and then by a space. Entities are
    // reverted (ReverterFiltroTextoXML). Empty when not found.
    std::string rAtributo(const std::string& Atributo, const std::string& Tag = "");

    void GroupStore();
    // Grupo := the last stored group (removed from the store when asked), or Arquivo when none is stored.
    void GroupRestore(bool ARemoveLast = true);

    // The 1-based position of the last occurrence of SubStr in S; 0 when none.
    static std::size_t PosLast(const std::string& SubStr, const std::string& S);

private:
    std::string FArquivo;
    std::string FGrupo;
    std::array<std::string, kNiveis> FNivel{};
    std::vector<std::string> FGroup;
    bool FFloatIsIntString = false;
};

}  // namespace selonota
