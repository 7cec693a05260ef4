#pragma once
// The base of every fiscal XML writer: builds elements from typed values with the layout's size
// rules, leaves out empty optional elements and collects alerts instead of failing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/FiscalArvoreTexto.h"
#include "xml/FiscalXmlBase.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

class TFiscalXmlWriterOptions {
public:
    virtual ~TFiscalXmlWriterOptions() = default;

    char DecimalChar() const { return FDecimalChar; }
    void SetDecimalChar(char v) { FDecimalChar = v; }
    bool SomenteValidar() const { return FSomenteValidar; }
    void SetSomenteValidar(bool v) { FSomenteValidar = v; }
    bool RetirarEspacos() const { return FRetirarEspacos; }
    void SetRetirarEspacos(bool v) { FRetirarEspacos = v; }
    bool RetirarAcentos() const { return FRetirarAcentos; }
    void SetRetirarAcentos(bool v) { FRetirarAcentos = v; }
    bool IdentarXML() const { return FIdentarXML; }
    void SetIdentarXML(bool v) { FIdentarXML = v; }
    bool SuprimirDecimais() const { return FSuprimirDecimais; }
    void SetSuprimirDecimais(bool v) { FSuprimirDecimais = v; }
    const std::string& FormatoAlerta() const { return FFormatoAlerta; }
    void SetFormatoAlerta(const std::string& v) { FFormatoAlerta = v; }
    const std::string& QuebraLinha() const { return FQuebraLinha; }
    void SetQuebraLinha(const std::string& v) { FQuebraLinha = v; }

protected:
    char FDecimalChar = '.';
    bool FSomenteValidar = false;
    bool FRetirarEspacos = true;
    bool FRetirarAcentos = true;
    bool FIdentarXML = false;
    bool FSuprimirDecimais = false;
    std::string FFormatoAlerta = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";
    std::string FQuebraLinha = ";";
};

// Alert texts.
extern const char* const kMsgNenhumValor;       // "Nenhum valor informado"
extern const char* const kMsgConteudoInvalido;  // "Conteúdo inválido"
extern const char* const kMsgTamanhoMenor;      // "Tamanho menor que o mínimo permitido"
extern const char* const kMsgTamanhoMaior;      // "Tamanho maior que o máximo permitido"

class TFiscalXmlWriter {
public:
    // Derived writers with options of their own pass them here; null gives the base options.
    explicit TFiscalXmlWriter(std::unique_ptr<TFiscalXmlWriterOptions> AOpcoes = nullptr);
    virtual ~TFiscalXmlWriter();
    TFiscalXmlWriter(const TFiscalXmlWriter&) = delete;
    TFiscalXmlWriter& operator=(const TFiscalXmlWriter&) = delete;

    TFiscalXmlDocument& Document() { return *FDocument; }
    const TFiscalXmlDocument& Document() const { return *FDocument; }
    TFiscalXmlWriterOptions& Opcoes() { return *FOpcoes; }
    const TFiscalXmlWriterOptions& Opcoes() const { return *FOpcoes; }
    std::vector<std::string>& ListaDeAlertas() { return FListaDeAlertas; }
    const std::vector<std::string>& ListaDeAlertas() const { return FListaDeAlertas; }
    const std::string& PrefixoPadrao() const { return FPrefixoPadrao; }
    void SetPrefixoPadrao(const std::string& v) { FPrefixoPadrao = v; }

    // A new element of the writer's document named PrefixoPadrao + ":" + AName (or AName), attached
    // nowhere; the namespace, when given, is declared on it.
    virtual std::unique_ptr<TFiscalXmlNode> CreateElement(const std::string& AName, const std::string& ANamespace = "",
                                                          const std::string& APrefixNamespace = "");
    // Formats `valor` by kind, checks it, records alerts and returns the element, or null when it is left
    // out (optional and empty, SomenteValidar, or ocorrencias < 0). The caller appends it.
    virtual std::unique_ptr<TFiscalXmlNode> AddNode(TFiscalTipoCampo Tipo, std::string_view ID, std::string_view TAG,
                                                    int min, int max, int ocorrencias, const TFiscalVariant& valor,
                                                    std::string_view Descricao = "", bool ParseTextoXML = true,
                                                    std::string_view Atributo = "");
    // A new options object of this writer's kind, with its defaults.
    virtual std::unique_ptr<TFiscalXmlWriterOptions> CreateOptions() const;
    virtual bool GerarXml() = 0;
    virtual std::string ObterNomeArquivo() const { return {}; }

    // CNPJ (more than 11 characters, or none) or CPF element from one number.
    std::unique_ptr<TFiscalXmlNode> AddNodeCNPJCPF(const std::string& id1, const std::string& id2,
                                                   const std::string& CNPJCPF, bool obrigatorio = true,
                                                   bool PreencheZeros = true);
    // CNPJ of a Brazilian party (cPais 1058); other countries get a required empty CNPJ.
    std::unique_ptr<TFiscalXmlNode> AddNodeCNPJ(const std::string& ID, const std::string& CNPJ, int cPais = 1058,
                                                bool obrigatorio = true);
    // Records an alert line in the FormatoAlerta form; blank alerts are not recorded.
    void wAlerta(const std::string& ID, const std::string& TAG, const std::string& Alerta,
                 const std::string& Descricao);
    // A complete Signature element (XMLDSig, RSA-SHA1/SHA-1, C14N 1.0) from the record, attached nowhere.
    std::unique_ptr<TFiscalXmlNode> GerarSignature(const TSignature& Signature);

    // The same for a writer that builds a text tree (TArvoreTexto) instead of the document: the same
    // formatting, rules and alerts, the elements made in `arvore` and attached nowhere (NovoElemento
    // declares ANamespace, when given, on its element).
    TElementoTexto* NovoElemento(TArvoreTexto& arvore, std::string_view AName, std::string_view ANamespace = {});
    TElementoTexto* Campo(TArvoreTexto& arvore, TFiscalTipoCampo Tipo, std::string_view ID, std::string_view TAG,
                          int min, int max, int ocorrencias, const TFiscalVariant& valor,
                          std::string_view Descricao = "", bool ParseTextoXML = true, std::string_view Atributo = "");
    TElementoTexto* CampoCNPJCPF(TArvoreTexto& arvore, const std::string& id1, const std::string& id2,
                                 const std::string& CNPJCPF, bool obrigatorio = true, bool PreencheZeros = true);
    TElementoTexto* CampoCNPJ(TArvoreTexto& arvore, const std::string& ID, const std::string& CNPJ, int cPais = 1058,
                              bool obrigatorio = true);
    TElementoTexto* Assinatura(TArvoreTexto& arvore, const TSignature& Signature);

protected:
    // What a field comes to: nothing, an empty element, or an element with `texto` (filtered when
    // asked) and the attribute.
    enum class TCampo : std::uint8_t { Nenhum, Vazio, Texto };
    TCampo PrepararCampo(TFiscalTipoCampo Tipo, std::string_view ID, std::string_view TAG, int min, int max,
                         int ocorrencias, const TFiscalVariant& valor, std::string_view Descricao, bool ParseTextoXML,
                         std::string& texto);

    std::vector<std::string> FListaDeAlertas;
    std::unique_ptr<TFiscalXmlDocument> FDocument;
    std::unique_ptr<TFiscalXmlWriterOptions> FOpcoes;
    std::string FPrefixoPadrao;

private:
    auto CampoDaArvore();
    auto CampoDoTexto(TArvoreTexto& arvore);
};

}  // namespace selonota
