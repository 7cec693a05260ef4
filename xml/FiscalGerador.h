#pragma once
// The text generator: writes a document as concatenated text (tags, values and verbatim pieces),
// keeping the path of open groups for its alert lines. The processed document is assembled with it.
#include <memory>
#include <string>
#include <vector>

#include "xml/FiscalXmlBase.h"

namespace selonota {

class TGeradorOpcoes {
public:
    bool IdentarXML() const { return FIdentarXML; }
    void SetIdentarXML(bool v) { FIdentarXML = v; }
    int TamanhoIdentacao() const { return FTamanhoIdentacao; }
    void SetTamanhoIdentacao(int v) { FTamanhoIdentacao = v; }
    int NivelIdentacao() const { return FNivelIdentacao; }
    void SetNivelIdentacao(int v) { FNivelIdentacao = v; }
    const std::string& FormatoAlerta() const { return FFormatoAlerta; }
    void SetFormatoAlerta(const std::string& v) { FFormatoAlerta = v; }
    bool RetirarEspacos() const { return FRetirarEspacos; }
    void SetRetirarEspacos(bool v) { FRetirarEspacos = v; }
    bool RetirarAcentos() const { return FRetirarAcentos; }
    void SetRetirarAcentos(bool v) { FRetirarAcentos = v; }
    bool SuprimirDecimais() const { return FSuprimirDecimais; }
    void SetSuprimirDecimais(bool v) { FSuprimirDecimais = v; }
    bool SomenteValidar() const { return FSomenteValidar; }
    void SetSomenteValidar(bool v) { FSomenteValidar = v; }
    bool TagVaziaNoFormatoResumido() const { return FTagVaziaNoFormatoResumido; }
    void SetTagVaziaNoFormatoResumido(bool v) { FTagVaziaNoFormatoResumido = v; }
    char DecimalChar() const { return FDecimalChar; }
    void SetDecimalChar(char v) { FDecimalChar = v; }
    const std::string& QuebraLinha() const { return FQuebraLinha; }
    void SetQuebraLinha(const std::string& v) { FQuebraLinha = v; }

private:
    bool FIdentarXML = false;
    int FTamanhoIdentacao = 3;
    int FNivelIdentacao = 0;
    std::string FFormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    bool FRetirarEspacos = true;
    bool FRetirarAcentos = true;
    bool FSuprimirDecimais = false;
    bool FSomenteValidar = false;
    bool FTagVaziaNoFormatoResumido = true;
    char FDecimalChar = '.';
    std::string FQuebraLinha;
};

class TGerador {
public:
    TGerador();
    ~TGerador();
    TGerador(const TGerador&) = delete;
    TGerador& operator=(const TGerador&) = delete;

    const std::string& ArquivoFormatoXML() const { return FArquivoFormatoXML; }
    void SetArquivoFormatoXML(const std::string& v) { FArquivoFormatoXML = v; }
    std::vector<std::string>& ListaDeAlertas() { return FListaDeAlertas; }
    const std::vector<std::string>& ListaDeAlertas() const { return FListaDeAlertas; }
    TGeradorOpcoes& Opcoes() { return *FOpcoes; }
    const TGeradorOpcoes& Opcoes() const { return *FOpcoes; }
    const std::string& Prefixo() const { return FPrefixo; }
    void SetPrefixo(const std::string& v) { FPrefixo = v; }
    // The open groups, as their start tags one after the other ("<NFe><infNFe>").
    const std::string& TagNivel() const { return FTagNivel; }
    // Names of groups left out of the path / of the indentation, separated by "|" (e.g. "?xml|NFe").
    const std::string& IgnorarTagNivel() const { return FIgnorarTagNivel; }
    void SetIgnorarTagNivel(const std::string& v) { FIgnorarTagNivel = v; }
    const std::string& IgnorarTagIdentacao() const { return FIgnorarTagIdentacao; }
    void SetIgnorarTagIdentacao(const std::string& v) { FIgnorarTagIdentacao = v; }

    // Writes the start tag "<" + Prefixo + TAG + ">", or an end tag when TAG begins with "/". TAG may
    // carry attributes ("nfeProc versao=\"4.00\"") or be a declaration ("?xml version=\"1.0\"?").
    // Identar lowers the level before an end tag and raises it after a start tag; with IdentarXML the
    // tag is preceded by level x TamanhoIdentacao spaces and followed by CR LF.
    void wGrupo(const std::string& TAG, const std::string& ID = "", bool Identar = true);
    // Appends the text as it is.
    void wTexto(const std::string& Texto);
    // Records an alert line in FormatoAlerta, %TAGNIVEL% being the path of open groups; a blank
    // alert is not recorded.
    void wAlerta(const std::string& ID, const std::string& TAG, const std::string& Alerta,
                 const std::string& Descricao);
    // Writes one element from a typed value with the size, emptiness and alert rules of the writer
    // base (TFiscalXmlWriter::AddNode). A required empty value is written "<TAG/>" (or "<TAG></TAG>"
    // without TagVaziaNoFormatoResumido); an optional empty one is left out. With ParseTextoXML the
    // content goes through FiltrarTextoXML below, otherwise it is written as it is. Atributo is
    // written in the start tag as given ("nItem=\"1\"").
    void wCampo(TFiscalTipoCampo Tipo, const std::string& ID, const std::string& TAG, int min, int max, int ocorrencias,
                const TFiscalVariant& valor, const std::string& Descricao = "", bool ParseTextoXML = true,
                const std::string& Atributo = "");
    // Writes ArquivoFormatoXML to the file, replacing it. Raises EFiscalXmlException when it cannot.
    void SalvarArquivo(const std::string& CaminhoArquivo) const;

    // The text filter of this generator: as the filter of the writer base, except that the text is
    // escaped (ParseText) after accents are removed and before spaces are collapsed.
    static std::string FiltrarTextoXML(bool RetirarEspacos, const std::string& aTexto, bool RetirarAcentos = true,
                                       bool SubstituirQuebrasLinha = true, const std::string& QuebraLinha = ";");

private:
    std::string FArquivoFormatoXML;
    std::vector<std::string> FListaDeAlertas;
    std::unique_ptr<TGeradorOpcoes> FOpcoes;
    std::string FPrefixo;
    std::string FTagNivel;
    std::string FIgnorarTagNivel;
    std::string FIgnorarTagIdentacao;
};

}  // namespace selonota
