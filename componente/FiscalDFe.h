#pragma once
// The model-independent base of the fiscal components: it owns the configuration, the security
// facade and the service address table, saves files, funnels log lines and errors, and resolves
// service addresses.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dfe/DonoConfiguracoes.h"
#include "dfe/FiscalConversao.h"
#include "dfe/FiscalDFeIniFile.h"
#include "dfe/FiscalTiposBase.h"
#include "webservices/DonoServicos.h"

namespace selonota {

class TConfiguracoes;
class TDFeSSL;
class TFiscalDFe;

// Handler of log lines: the message and a flag it may set to take the line (and an error) over.
using TFiscalGerarLog = std::function<void(const std::string& Msg, bool& Tratado)>;
using TFiscalStatusChange = std::function<void(TFiscalDFe& Sender)>;
// Called by the facade before signing: the XML (in-out) and docElement, infElement, SignatureNode,
// SelectionNamespaces, IdSignature.
using TFiscalAntesDeAssinar = std::function<void(
    std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
    const std::string& SignatureNode, const std::string& SelectionNamespaces, const std::string& IdSignature)>;

class TFiscalDFe : public TDonoConfiguracoes, public TDonoServicos {
public:
    TFiscalDFe();
    virtual ~TFiscalDFe();
    TFiscalDFe(const TFiscalDFe&) = delete;
    TFiscalDFe& operator=(const TFiscalDFe&) = delete;

    TConfiguracoes& Configuracoes() override { return *FConfiguracoes; }
    const TConfiguracoes& Configuracoes() const { return *FConfiguracoes; }
    TDFeSSL& SSL() override { return *FSSL; }
    // Checks the signature of infElement in ConteudoXML. The check loads the signer's public
    // certificate; it does so on a facade of its own, so the company's certificate (a decrypted
    // PKCS#12, a logged-in token) stays loaded for the next consultation.
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement);

    // OnTransmit, OnTransmitError and OnTransmitted come with TDonoServicos.
    TFiscalGerarLog OnGerarLog;
    TFiscalStatusChange OnStatusChange;
    // Kept by the facade.
    const TFiscalAntesDeAssinar& OnAntesDeAssinar() const;
    void SetOnAntesDeAssinar(TFiscalAntesDeAssinar v);

    const std::vector<std::string>& ListaDeSchemas() const { return FListaDeSchemas; }
    const std::string& PathSchemas() const { return FPathSchemas; }
    const std::string& SeparadorVersaoSchema() const { return FSeparadorVersaoSchema; }

    // Writes an XML text whole to NomeArquivo (in aPath, or Arquivos.PathSalvar, when it has no
    // folder). The file is replaced atomically: readers see the old or the new content, never a part.
    bool Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath = "",
                bool ConteudoEhUTF8 = true) override;
    // A request or answer copy: written whole the same way, but not flushed to disk.
    bool GravarCopia(const std::string& NomeArquivo, const std::string& ConteudoXML, bool ConteudoEhUTF8) override;
    // Offers Msg to OnGerarLog; Tratado tells whether the handler took it.
    void FazerLog(const std::string& Msg, bool& Tratado) override;
    // Logs "ERRO: " + the text and raises EFiscalDFeException with it unless the handler took it.
    // The text is Msg, E's message, or both joined by CR LF.
    void GerarException(const std::string& Msg, const std::exception* E = nullptr) override;

    std::string GetNomeModeloDFe() const override { return ""; }
    std::string GetNameSpaceURI() const override { return ""; }
    std::string CNPJDoCertificado() override;
    // Passes the changed setting to the facade (nothing while the component is being built).
    void ConfiguracaoAlterada(TItemConfiguracao Item) override;

    // ---- The service address table ----
    // Loads the table from WebServices.Params (filled first when empty); with ApenasSeNaoLido, only once.
    virtual void LerParamsIni(bool ApenasSeNaoLido = false);
    TFiscalIniFile& IniParams() { return FIniParams; }
    bool IniParamsLido() const { return FIniParamsLido; }

    // The URL of NomeServico in one section at the highest version not above Versao (in/out:
    // the version found, 0 for the unversioned key).
    void LerServicoChaveDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                                 std::string& URL);
    void LerDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao, std::string& Texto);
    // The full lookup: section ModeloDFe_UF_(P|H), redirections through "Usar", the namespace and
    // action sections, then the version of the schema files present.
    void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF, TFiscalTipoAmbiente TipoAmbiente,
                            const std::string& NomeServico, double& Versao, std::string& URL, std::string& Servico,
                            std::string& SoapAction) override;
    void LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF, TFiscalTipoAmbiente TipoAmbiente,
                            const std::string& NomeServico, double& Versao, std::string& URL);
    virtual double LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                     double VersaoBase);
    virtual std::string LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                       TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                       double VersaoBase);

    virtual std::string NomeServicoToNomeSchema(const std::string& NomeServico) const;
    // The schema file of NomeSchema at the highest version not above Versao (in/out); ArqSchema is
    // the file with its folder, or empty. Fails when the schema folder holds no ".xsd" file.
    virtual void AchaArquivoSchema(const std::string& NomeSchema, double& Versao, std::string& ArqSchema);

protected:
    struct TSemConfiguracao {};
    // For descendants: the construction steps run from Inicializar, called by the most derived
    // constructor, so CreateConfiguracoes and GetNameSpaceURI are the descendant's.
    explicit TFiscalDFe(TSemConfiguracao);
    void Inicializar();

    virtual std::unique_ptr<TConfiguracoes> CreateConfiguracoes();

private:
    std::string NomeRecurso() const;
    bool GravarComo(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                    bool ConteudoEhUTF8, bool duravel);

    std::string FSeparadorVersaoSchema = "_v";
    std::unique_ptr<TConfiguracoes> FConfiguracoes;
    std::unique_ptr<TDFeSSL> FSSL;
    std::unique_ptr<TDFeSSL> FVerificador;  // made at the first check
    std::vector<std::string> FListaDeSchemas;
    std::string FPathSchemas;  // the folder ListaDeSchemas was read from
    TFiscalIniFile FIniParams;
    bool FIniParamsLido = false;
};

}  // namespace selonota
