/*
 * Extends the general and files setting groups with NF-e fields and ties both to one
 * TConfiguracoes subclass. TConfiguracoesNFe overrides the two factory methods, and its Geral and
 * Arquivos accessors take the groups from the base class and cast them to the NF-e types without a
 * check. The inline setters store the value as given, so a folder or file path is not tested when
 * it is set.
 */
#pragma once
// The NF-e component's settings: the general group adds model, version and NFC-e QR code data, the
// files group adds the document, voiding and event folders.
#include <memory>
#include <string>

#include "dfe/Configuracoes.h"

namespace selonota {

class TGeralConfNFe : public TGeralConf {
public:
    explicit TGeralConfNFe(TConfiguracoes* AConfiguracoes);

    TModeloDF ModeloDF() const { return FModeloDF; }
    void SetModeloDF(TModeloDF v);
    int ModeloDFCodigo() const { return FModeloDFCodigo; }
    TVersaoDF VersaoDF() const { return FVersaoDF; }
    void SetVersaoDF(TVersaoDF v) { FVersaoDF = v; }
    bool AtualizarXMLCancelado() const { return FAtualizarXMLCancelado; }
    void SetAtualizarXMLCancelado(bool v) { FAtualizarXMLCancelado = v; }
    const std::string& IdCSC() const { return FIdCSC; }
    // The text's integer value (0 when it is not a number) with six digits, leading zeros.
    void SetIdCSC(const std::string& v);
    const std::string& CSC() const { return FCSC; }
    void SetCSC(const std::string& v);  // stored trimmed
    TVersaoQrCode VersaoQRCode() const { return FVersaoQRCode; }
    void SetVersaoQRCode(TVersaoQrCode v) { FVersaoQRCode = v; }
    bool CamposFatObrigatorios() const { return FCamposFatObrigatorios; }
    void SetCamposFatObrigatorios(bool v) { FCamposFatObrigatorios = v; }
    TForcarGeracaoTag ForcarGerarTagRejeicao938() const { return FForcarGerarTagRejeicao938; }
    void SetForcarGerarTagRejeicao938(TForcarGeracaoTag v) { FForcarGerarTagRejeicao938 = v; }
    TForcarGeracaoTag ForcarGerarTagRejeicao906() const { return FForcarGerarTagRejeicao906; }
    void SetForcarGerarTagRejeicao906(TForcarGeracaoTag v) { FForcarGerarTagRejeicao906 = v; }

    // Source is typed as the base group, which lacks the fields added here, so they can be copied
    // only when Source is really a TGeralConfNFe.
    void Assign(const TGeralConf& Source) override;

private:
    TModeloDF FModeloDF = moNFe;
    // Has a reader but no setter of its own, so it must be kept in step wherever FModeloDF
    // changes. The starting values agree: moNFe and 55.
    int FModeloDFCodigo = 55;
    TVersaoDF FVersaoDF = ve400;
    bool FAtualizarXMLCancelado = false;
    // Empty until it is first set, which differs from the zeros that SetIdCSC gives for text that
    // is not a number.
    std::string FIdCSC;
    std::string FCSC;
    TVersaoQrCode FVersaoQRCode = veqr200;
    bool FCamposFatObrigatorios = true;
    TForcarGeracaoTag FForcarGerarTagRejeicao938 = fgtNunca;
    TForcarGeracaoTag FForcarGerarTagRejeicao906 = fgtNunca;
};

class TArquivosConfNFe : public TArquivosConf {
public:
    explicit TArquivosConfNFe(TConfiguracoes* AConfiguracoes);

    bool EmissaoPathNFe() const { return FEmissaoPathNFe; }
    void SetEmissaoPathNFe(bool v) { FEmissaoPathNFe = v; }
    bool SalvarEvento() const { return FSalvarEvento; }
    void SetSalvarEvento(bool v) { FSalvarEvento = v; }
    bool SalvarApenasNFeProcessadas() const { return FSalvarApenasNFeProcessadas; }
    void SetSalvarApenasNFeProcessadas(bool v) { FSalvarApenasNFeProcessadas = v; }
    bool NormatizarMunicipios() const { return FNormatizarMunicipios; }
    void SetNormatizarMunicipios(bool v) { FNormatizarMunicipios = v; }
    const std::string& PathArquivoMunicipios() const { return FPathArquivoMunicipios; }
    void SetPathArquivoMunicipios(const std::string& v) { FPathArquivoMunicipios = v; }
    const std::string& PathNFe() const { return FPathNFe; }
    void SetPathNFe(const std::string& v) { FPathNFe = v; }
    const std::string& PathInu() const { return FPathInu; }
    void SetPathInu(const std::string& v) { FPathInu = v; }
    const std::string& PathEvento() const { return FPathEvento; }
    void SetPathEvento(const std::string& v) { FPathEvento = v; }

    // Modelo: 0 (the component's model), 55 or 65.
    std::string GetPathNFe(const std::string& CNPJ = "", const std::string& IE = "", int Modelo = 0,
                           TDateTime Data = TDateTime());
    // Takes the model as text, empty by default, where GetPathNFe takes an integer with 0 as its
    // default. It has no date parameter.
    std::string GetPathInu(const std::string& CNPJ = "", const std::string& IE = "", const std::string& Modelo = "");
    std::string GetPathEvento(TFiscalTipoEvento tipoEvento, const std::string& CNPJ = "", const std::string& IE = "",
                              TDateTime Data = TDateTime());

    void Assign(const TArquivosConf& Source) override;

private:
    bool FEmissaoPathNFe = false;
    bool FSalvarEvento = false;
    bool FSalvarApenasNFeProcessadas = false;
    bool FNormatizarMunicipios = false;
    std::string FPathArquivoMunicipios;
    std::string FPathNFe, FPathInu, FPathEvento;
};

class TConfiguracoesNFe : public TConfiguracoes {
public:
    // While the base constructor runs, virtual calls do not reach this class. The NF-e groups can
    // therefore only come from the Create methods below once the base part is complete.
    explicit TConfiguracoesNFe(TDonoConfiguracoes* AOwner);

    // The static_cast is valid only because CreateGeralConf is overridden here. If the base held a
    // plain TGeralConf, reading an NF-e field through this reference would be undefined behaviour.
    TGeralConfNFe& Geral() { return static_cast<TGeralConfNFe&>(TConfiguracoes::Geral()); }
    const TGeralConfNFe& Geral() const { return static_cast<const TGeralConfNFe&>(TConfiguracoes::Geral()); }
    TArquivosConfNFe& Arquivos() { return static_cast<TArquivosConfNFe&>(TConfiguracoes::Arquivos()); }
    const TArquivosConfNFe& Arquivos() const {
        return static_cast<const TArquivosConfNFe&>(TConfiguracoes::Arquivos());
    }

protected:
    // Must return a TGeralConfNFe, and CreateArquivosConf a TArquivosConfNFe, although the return
    // types allow any group: the accessors above rely on it. Ownership passes to the caller.
    std::unique_ptr<TGeralConf> CreateGeralConf() override;
    std::unique_ptr<TArquivosConf> CreateArquivosConf() override;
};

// The descriptive name of an event: its value name without the leading "te" ("Cancelamento", "CCe").
std::string NomeTipoEvento(TFiscalTipoEvento evento);

}  // namespace selonota
