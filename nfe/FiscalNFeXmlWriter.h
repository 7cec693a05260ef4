#pragma once
// Writes a TNFe as the XML of the NF-e layout (4.00, with the choices of 2.00 to 3.10), with its
// access key, the QR-code group, the signature group and, when a protocol is held, the nfeProc.
#include <map>
#include <memory>
#include <string>

#include "dfe/FiscalEnumerados.h"
#include "dfe/FiscalTiposBase.h"
#include "xml/FiscalXmlWriter.h"

namespace selonota {

class TNFe;

class TNFeXmlWriterOptions : public TFiscalXmlWriterOptions {
public:
    bool AjustarTagNro() const { return FAjustarTagNro; }
    void SetAjustarTagNro(bool v) { FAjustarTagNro = v; }
    bool GerarTagIPIparaNaoTributado() const { return FGerarTagIPIparaNaoTributado; }
    void SetGerarTagIPIparaNaoTributado(bool v) { FGerarTagIPIparaNaoTributado = v; }
    bool NormatizarMunicipios() const { return FNormatizarMunicipios; }
    void SetNormatizarMunicipios(bool v) { FNormatizarMunicipios = v; }
    const std::string& PathArquivoMunicipios() const { return FPathArquivoMunicipios; }
    void SetPathArquivoMunicipios(const std::string& v) { FPathArquivoMunicipios = v; }
    TFiscalTagAssinatura GerarTagAssinatura() const { return FGerarTagAssinatura; }
    void SetGerarTagAssinatura(TFiscalTagAssinatura v) { FGerarTagAssinatura = v; }
    bool ValidarInscricoes() const { return FValidarInscricoes; }
    void SetValidarInscricoes(bool v) { FValidarInscricoes = v; }
    bool ValidarListaServicos() const { return FValidarListaServicos; }
    void SetValidarListaServicos(bool v) { FValidarListaServicos = v; }
    bool CamposFatObrigatorios() const { return FCamposFatObrigatorios; }
    void SetCamposFatObrigatorios(bool v) { FCamposFatObrigatorios = v; }
    TForcarGeracaoTag ForcarGerarTagRejeicao938() const { return FForcarGerarTagRejeicao938; }
    void SetForcarGerarTagRejeicao938(TForcarGeracaoTag v) { FForcarGerarTagRejeicao938 = v; }
    TForcarGeracaoTag ForcarGerarTagRejeicao906() const { return FForcarGerarTagRejeicao906; }
    void SetForcarGerarTagRejeicao906(TForcarGeracaoTag v) { FForcarGerarTagRejeicao906 = v; }

private:
    bool FAjustarTagNro = false;
    bool FGerarTagIPIparaNaoTributado = true;
    bool FNormatizarMunicipios = false;
    std::string FPathArquivoMunicipios;
    TFiscalTagAssinatura FGerarTagAssinatura = taSomenteSeAssinada;
    bool FValidarInscricoes = false;
    bool FValidarListaServicos = false;
    bool FCamposFatObrigatorios = true;
    TForcarGeracaoTag FForcarGerarTagRejeicao938 = fgtNunca;
    TForcarGeracaoTag FForcarGerarTagRejeicao906 = fgtNunca;
};

// The namespace of the published NF-e schemas.
extern const char* const kNamespaceNFe;
// "Número de ocorrências maior que o máximo permitido - Máximo " (followed by the limit).
extern const char* const kMsgMaxOcorrencias;
extern const char* const kMsgPeriodoInvalido;  // "Periodo inválido"
extern const char* const kMsgModeloInvalido;   // "Modelo de documento inválido"

class TNFeXmlWriter : public TFiscalXmlWriter {
public:
    // A writer of AOwner (not owned; it must outlive the writer), with the option defaults.
    explicit TNFeXmlWriter(TNFe* AOwner);
    ~TNFeXmlWriter() override;

    TNFeXmlWriterOptions& Opcoes() { return static_cast<TNFeXmlWriterOptions&>(*FOpcoes); }
    const TNFeXmlWriterOptions& Opcoes() const { return static_cast<const TNFeXmlWriterOptions&>(*FOpcoes); }
    TNFe* NFe() const { return FNFe; }

    // Technical-responsible credentials (copied from the configuration before each run).
    int IdCSRT() const { return FIdCSRT; }
    void SetIdCSRT(int v) { FIdCSRT = v; }
    const std::string& CSRT() const { return FCSRT; }
    void SetCSRT(const std::string& v) { FCSRT = v; }
    // The access key of the last run (44 digits).
    const std::string& ChaveNFe() const { return FChaveNFe; }

    std::unique_ptr<TFiscalXmlWriterOptions> CreateOptions() const override;
    // Writes the document's text from the model (which it updates: Id, cDV, cNF, the signature URI and
    // the replacement values of the layout rules) straight into Xml(); Document() is not used. Problems
    // become alert lines; returns true.
    bool GerarXml() override;
    // The text of the last GerarXml: one line, no declaration, ending in a line break.
    const std::string& Xml() const { return FXml; }
    // GerarXml, then its text, taken out of the writer.
    std::string GerarTexto();
    // The digits of infNFe Id followed by "-nfe.xml".
    std::string ObterNomeArquivo() const override;
    // The address rule: outside Brazil the municipality is 9999999 "EXTERIOR" in "EX"; otherwise the
    // values given, completed from the municipality table when NormatizarMunicipios is on.
    void AjustarMunicipioUF(std::string& xUF, std::string& xMun, int& cMun, int cPais, const std::string& vxUF,
                            const std::string& vxMun, int vcMun);

private:
    class TGerador;
    friend class TGerador;

    TNFe* FNFe;
    std::string FXml;
    std::string FChaveNFe;
    int FIdCSRT = 0;
    std::string FCSRT;
    // The municipality table (code -> name and state), loaded on first need.
    struct TMunicipio {
        std::string Nome;
        std::string UF;
    };
    std::map<int, TMunicipio> FMunicipios;
    bool FMunicipiosCarregados = false;
    void CarregarMunicipios();
};

}  // namespace selonota
