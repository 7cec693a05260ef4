#pragma once
// The settings of a fiscal component, in five groups. Setters that act keep derived values in step,
// clamp values or pass the value on to the component's security facade (only when it changes).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dfe/DonoConfiguracoes.h"
#include "dfe/FiscalConversao.h"
#include "dfe/FiscalTiposBase.h"
#include "xml/FiscalTypes.h"
#include "xml/FiscalUtilDateTime.h"

namespace selonota {

class TConfiguracoes;

// Base of the five groups: the back reference to the configuration and, through it, its owner.
class TGrupoConf {
public:
    explicit TGrupoConf(TConfiguracoes* AConfiguracoes, std::string AName);
    virtual ~TGrupoConf() = default;
    TGrupoConf(const TGrupoConf&) = delete;
    TGrupoConf& operator=(const TGrupoConf&) = delete;

    const std::string& Name() const { return FName; }
    TConfiguracoes* Configuracoes() const { return FConfiguracoes; }

protected:
    // Tells the owner, when there is one, that Item changed.
    void Avisar(TItemConfiguracao Item) const;
    // Stores Valor in Campo and tells the owner; when the owner refuses the value (it raises), Campo
    // keeps its former value. The owner reads the new value from here, so it is stored first.
    template <class T>
    void TrocarAvisando(T& Campo, T Valor, TItemConfiguracao Item) {
        const T antes = Campo;
        Campo = Valor;
        try {
            Avisar(Item);
        } catch (...) {
            Campo = antes;
            throw;
        }
    }
    TDonoConfiguracoes* Owner() const;

    TConfiguracoes* FConfiguracoes;
    std::string FName;
};

class TGeralConf : public TGrupoConf {
public:
    explicit TGeralConf(TConfiguracoes* AConfiguracoes);

    TSSLLib SSLLib() const { return FSSLLib; }
    void SetSSLLib(TSSLLib v);
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v);

    TFiscalTipoEmissao FormaEmissao() const { return FFormaEmissao; }
    void SetFormaEmissao(TFiscalTipoEmissao v) { FFormaEmissao = v; }
    int FormaEmissaoCodigo() const;
    bool Salvar() const { return FSalvar; }
    void SetSalvar(bool v) { FSalvar = v; }
    // The stored format, or the default when it is empty or holds none of the placeholders.
    std::string FormatoAlerta() const;
    void SetFormatoAlerta(const std::string& v) { FFormatoAlerta = v; }
    bool RetirarAcentos() const { return FRetirarAcentos; }
    void SetRetirarAcentos(bool v) { FRetirarAcentos = v; }
    bool RetirarEspacos() const { return FRetirarEspacos; }
    void SetRetirarEspacos(bool v) { FRetirarEspacos = v; }
    bool IdentarXML() const { return FIdentarXML; }
    void SetIdentarXML(bool v) { FIdentarXML = v; }
    bool ValidarDigest() const { return FValidarDigest; }
    void SetValidarDigest(bool v) { FValidarDigest = v; }

    virtual void Assign(const TGeralConf& Source);

    static constexpr const char* kFormatoAlertaPadrao = "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

private:
    void AtualizarSSLLib();

    TSSLLib FSSLLib = libNone;
    TSSLCryptLib FSSLCryptLib = cryNone;
    TSSLHttpLib FSSLHttpLib = httpNone;
    TSSLXmlSignLib FSSLXmlSignLib = xsNone;
    bool FSSLLibAutomatico = true;  // off while SetSSLLib sets the three libraries
    TFiscalTipoEmissao FFormaEmissao = teNormal;
    bool FSalvar = true;
    std::string FFormatoAlerta = kFormatoAlertaPadrao;
    bool FRetirarAcentos = true;
    bool FRetirarEspacos = true;
    bool FIdentarXML = false;
    bool FValidarDigest = true;
};

class TWebServicesConf : public TGrupoConf {
public:
    explicit TWebServicesConf(TConfiguracoes* AConfiguracoes);

    const std::string& UF() const { return FUF; }
    // Only one of the 27 abbreviations, compared exactly; anything else is ignored.
    void SetUF(const std::string& v);
    int UFCodigo() const { return FUFCodigo; }
    TFiscalTipoAmbiente Ambiente() const { return FAmbiente; }
    void SetAmbiente(TFiscalTipoAmbiente v) { FAmbiente = v; }
    int AmbienteCodigo() const;
    bool Visualizar() const { return FVisualizar; }
    void SetVisualizar(bool v) { FVisualizar = v; }
    const std::string& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& v);
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v);
    const std::string& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const std::string& v);
    const std::string& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const std::string& v);
    // How many times in all a consultation the transport could not complete is tried, and the
    // pause before the first new try (each later one is three times it), in milliseconds.
    int Tentativas() const { return FTentativas; }
    void SetTentativas(int v);  // 0 or less gives 5
    std::uint32_t IntervaloTentativas() const { return FIntervaloTentativas; }
    void SetIntervaloTentativas(std::uint32_t v);  // at least 1000
    bool Salvar() const { return FSalvar; }
    void SetSalvar(bool v) { FSalvar = v; }
    int TimeOut() const { return FTimeOut; }
    void SetTimeOut(int v);
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool v);
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v);
    const std::string& QuebradeLinha() const { return FQuebradeLinha; }
    void SetQuebradeLinha(const std::string& v) { FQuebradeLinha = v; }
    // Time-zone mode and text used when dates are written.
    TTimeZoneConf& TimeZoneConf() { return FTimeZoneConf; }
    const TTimeZoneConf& TimeZoneConf() const { return FTimeZoneConf; }

    // The service address table's text, whole (ParamsTexto) or one line per item (Params).
    const std::string& ParamsTexto() const { return FParamsTexto; }
    void SetParamsTexto(std::string v) { FParamsTexto = std::move(v); }
    std::vector<std::string> Params() const;
    void SetParams(const std::vector<std::string>& v);
    // Fills the table from the file Arquivos.IniServicos when it exists, else from the table built
    // into the program under ResourceName.
    void LerParams();

    const std::string& ResourceName() const { return FResourceName; }
    void SetResourceName(const std::string& v) { FResourceName = v; }

    virtual void Assign(const TWebServicesConf& Source);

private:
    std::string FUF = "SP";
    int FUFCodigo = 35;
    TFiscalTipoAmbiente FAmbiente = taHomologacao;
    bool FVisualizar = false;
    std::string FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    int FTentativas = 5;
    std::uint32_t FIntervaloTentativas = 1000;
    bool FSalvar = false;
    int FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    TSSLType FSSLType = LT_TLSv1_2;
    std::string FQuebradeLinha = "|";
    TTimeZoneConf FTimeZoneConf;
    std::string FParamsTexto;
    std::string FResourceName = "FiscalServicos";
};

class TCertificadosConf : public TGrupoConf {
public:
    explicit TCertificadosConf(TConfiguracoes* AConfiguracoes);

    const std::string& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const std::string& v);
    const std::string& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const std::string& v);
    const std::string& URLPFX() const { return FURLPFX; }
    void SetURLPFX(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const std::string& v);
    // The clear password; it is kept masked in memory.
    std::string Senha() const;
    void SetSenha(const std::string& v);
    bool VerificarValidade() const { return FVerificarValidade; }
    void SetVerificarValidade(bool v) { FVerificarValidade = v; }

    virtual void Assign(const TCertificadosConf& Source);

private:
    std::string FArquivoPFX, FDadosPFX, FURLPFX, FNumeroSerie;
    std::string FSenha, FK;  // masked password and its key
    bool FVerificarValidade = true;
};

class TOrdenacaoPathItem {
public:
    explicit TOrdenacaoPathItem(TTagOrdenacaoPath AItem = opNenhum) : FItem(AItem) {}
    TTagOrdenacaoPath Item() const { return FItem; }
    void SetItem(TTagOrdenacaoPath v) { FItem = v; }
    // "(nenhum)", "CNPJ", "Modelo", "Data", "Literal"; empty for opIE.
    std::string GetDisplayName() const;

private:
    TTagOrdenacaoPath FItem;
};

class TOrdenacaoPath {
public:
    TOrdenacaoPathItem& New();
    void Add(TTagOrdenacaoPath Item) { FItems.emplace_back(Item); }
    std::size_t Count() const { return FItems.size(); }
    bool Empty() const { return FItems.empty(); }
    TOrdenacaoPathItem& Items(std::size_t i) { return FItems.at(i); }
    const TOrdenacaoPathItem& Items(std::size_t i) const { return FItems.at(i); }
    void Clear() { FItems.clear(); }

private:
    std::vector<TOrdenacaoPathItem> FItems;
};

struct TDownloadConf {
    std::string PathDownload;
    bool SepararPorNome = false;
};

class TArquivosConf : public TGrupoConf {
public:
    explicit TArquivosConf(TConfiguracoes* AConfiguracoes);

    // Program folder + "Docs" when empty; trimmed, with one trailing delimiter; the result is kept.
    const std::string& PathSalvar() const;
    void SetPathSalvar(const std::string& v) { FPathSalvar = v; }
    // Program folder + "Schemas" when empty; read as PathSalvar.
    const std::string& PathSchemas() const;
    void SetPathSchemas(const std::string& v) { FPathSchemas = v; }
    // Program folder + ResourceName + ".ini" when empty; the result is kept.
    const std::string& IniServicos() const;
    void SetIniServicos(const std::string& v) { FIniServicos = v; }
    bool Salvar() const { return FSalvar; }
    void SetSalvar(bool v) { FSalvar = v; }
    bool AdicionarLiteral() const { return FAdicionarLiteral; }
    void SetAdicionarLiteral(bool v) { FAdicionarLiteral = v; }
    bool SepararPorCNPJ() const { return FSepararPorCNPJ; }
    void SetSepararPorCNPJ(bool v) { FSepararPorCNPJ = v; }
    bool SepararPorIE() const { return FSepararPorIE; }
    void SetSepararPorIE(bool v) { FSepararPorIE = v; }
    bool SepararPorModelo() const { return FSepararPorModelo; }
    void SetSepararPorModelo(bool v) { FSepararPorModelo = v; }
    bool SepararPorAno() const { return FSepararPorAno; }
    void SetSepararPorAno(bool v) { FSepararPorAno = v; }
    bool SepararPorMes() const { return FSepararPorMes; }
    void SetSepararPorMes(bool v);  // off also turns SepararPorDia off
    bool SepararPorDia() const { return FSepararPorDia; }
    void SetSepararPorDia(bool v);  // on also turns SepararPorMes on
    TOrdenacaoPath& OrdenacaoPath() { return FOrdenacaoPath; }
    const TOrdenacaoPath& OrdenacaoPath() const { return FOrdenacaoPath; }
    TDownloadConf& DownloadDFe() { return FDownloadDFe; }
    const TDownloadConf& DownloadDFe() const { return FDownloadDFe; }

    // The output folder: APath (or PathSalvar) followed by the components of OrdenacaoPath, which
    // is filled from the flags on first use and kept. The folder is created when missing.
    std::string GetPath(const std::string& APath, const std::string& ALiteral, const std::string& CNPJ = "",
                        const std::string& IE = "", TDateTime Data = TDateTime(), const std::string& ModeloDescr = "");

    virtual void Assign(const TArquivosConf& Source);

private:
    mutable std::string FPathSalvar, FPathSchemas, FIniServicos;
    bool FSalvar = true;
    bool FAdicionarLiteral = false;
    bool FSepararPorCNPJ = false;
    bool FSepararPorIE = false;
    bool FSepararPorModelo = false;
    bool FSepararPorAno = false;
    bool FSepararPorMes = false;
    bool FSepararPorDia = false;
    TOrdenacaoPath FOrdenacaoPath;
    TDownloadConf FDownloadDFe;
};

class TRespTecConf : public TGrupoConf {
public:
    explicit TRespTecConf(TConfiguracoes* AConfiguracoes);

    int IdCSRT() const { return FIdCSRT; }
    void SetIdCSRT(int v) {
        if (v != FIdCSRT) FIdCSRT = v;
    }
    const std::string& CSRT() const { return FCSRT; }
    void SetCSRT(const std::string& v) {
        if (v != FCSRT) FCSRT = v;
    }

    virtual void Assign(const TRespTecConf& Source);

private:
    int FIdCSRT = 0;
    std::string FCSRT;
};

class TConfiguracoes {
public:
    // AOwner may be null: then no one is told of changes and folder defaults stay empty.
    explicit TConfiguracoes(TDonoConfiguracoes* AOwner);
    virtual ~TConfiguracoes();
    TConfiguracoes(const TConfiguracoes&) = delete;
    TConfiguracoes& operator=(const TConfiguracoes&) = delete;

    TDonoConfiguracoes* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }

    TGeralConf& Geral() { return *FGeral; }
    const TGeralConf& Geral() const { return *FGeral; }
    TWebServicesConf& WebServices() { return *FWebServices; }
    const TWebServicesConf& WebServices() const { return *FWebServices; }
    TCertificadosConf& Certificados() { return *FCertificados; }
    const TCertificadosConf& Certificados() const { return *FCertificados; }
    TArquivosConf& Arquivos() { return *FArquivos; }
    const TArquivosConf& Arquivos() const { return *FArquivos; }
    TRespTecConf& RespTec() { return *FRespTec; }
    const TRespTecConf& RespTec() const { return *FRespTec; }

    const std::string& SessaoIni() const { return FSessaoIni; }
    void SetSessaoIni(const std::string& v) { FSessaoIni = v; }

    virtual void Assign(const TConfiguracoes& Source);
    // Fills WebServices.Params from the named file; fails when it does not exist.
    void LerParams(const std::string& NomeArqParams);

protected:
    struct TSemGrupos {};
    // For descendants: the groups are made by CriarGrupos, called from the most derived constructor
    // so the factories below are the descendant's.
    TConfiguracoes(TDonoConfiguracoes* AOwner, TSemGrupos);
    void CriarGrupos();

    virtual std::unique_ptr<TGeralConf> CreateGeralConf();
    virtual std::unique_ptr<TWebServicesConf> CreateWebServicesConf();
    virtual std::unique_ptr<TCertificadosConf> CreateCertificadosConf();
    virtual std::unique_ptr<TArquivosConf> CreateArquivosConf();
    virtual std::unique_ptr<TRespTecConf> CreateRespTecConf();

private:
    TDonoConfiguracoes* FOwner;
    std::string FName = "Configuracoes";
    std::string FSessaoIni;
    std::unique_ptr<TGeralConf> FGeral;
    std::unique_ptr<TWebServicesConf> FWebServices;
    std::unique_ptr<TCertificadosConf> FCertificados;
    std::unique_ptr<TArquivosConf> FArquivos;
    std::unique_ptr<TRespTecConf> FRespTec;
};

}  // namespace selonota
