#pragma once
// The protocol consultation (NfeConsultaProtocolo): asks the authorizing SEFAZ for the situation of
// one access key and, for an authorized (or cancelled) document held by the document set, attaches
// the authority's protocol as the processed document nfeProc and files it.
#include <functional>
#include <optional>
#include <string>

#include "dfe/FiscalConversao.h"
#include "nfe/FiscalNFeClass.h"
#include "webservices/FiscalNFeWebServices.h"
#include "webservices/RetConsSitNFe.h"
#include "webservices/RetEnvEventoNFe.h"
#include "xml/FiscalTypes.h"

namespace selonota {

class TNFeConsultaDocumentos;
class TNFeConsultaDocumento;
class TGeradorOpcoes;

// Checks a read answer against what was asked: the key (of the answer, its protocol, an older
// cancellation and every event), the environment (the document's), for an authorization the
// protocol's fields against the layout's types and, when the document is held, its DigestValue
// byte for byte (null when not). Returns the status to act on: the one
// inside protNFe when the answer carries one (the outer status only describes the query), except
// that a cancelled answer keeps its own status over the earlier authorization it still carries.
// An answer that cannot be trusted raises EFiscalNFeException with the reason in Portuguese.
// An answer that could not be read (status 0) passes: it is acted on as "not authorized".
// With `AnexarDenegada`, a denial's protocol is held to the same checks as an authorization's: it will
// be attached to the document too.
int VerificarRespostaConsulta(const TRetConsSitNFe& Resposta, const std::string& Chave, TFiscalTipoAmbiente TpAmb,
                              const std::string* DigestDocumento, bool AnexarDenegada = false);

// The processed document: the signed NFe element of `NFeAssinada` (its bytes as the parser read them)
// followed by `ProtNFe` inside an nfeProc root of version `Versao`. The result must pass
// MotivoNFeProcNaoConfere for `Chave` and `DigestDocumento` (the loaded document's DigestValue; empty:
// the one the result's own signature carries); otherwise it raises EFiscalNFeException and nothing comes
// out. `Ajustar` may set the writer's options.
std::string AnexarProtocolo(const std::string& NFeAssinada, const std::string& ProtNFe, const std::string& Versao,
                            const std::string& Chave, const std::function<void(TGeradorOpcoes&)>& Ajustar = {},
                            const std::string& DigestDocumento = {});

// A name taken from an answer (an event Id and the like), reduced to ASCII letters and digits so it
// can be part of a file name and nothing else.
std::string NomeArquivoSeguro(const std::string& Texto);

class TNFeConsulta : public TNFeWebService {
public:
    // ANotasFiscais may be null (no document set): the answer is then read but nothing is attached.
    TNFeConsulta(TDonoServicos* AOwner, TNFeConsultaDocumentos* ANotasFiscais);

    std::string ClassName() const override { return "TNFeConsulta"; }
    void Clear() override;

    const std::string& NFeChave() const { return FNFeChave; }
    // Keeps the digits of AValue; an invalid key raises EFiscalNFeException and keeps the old one.
    void SetNFeChave(const std::string& AValue);
    // The address the next Executar posts to, for the key set and the current settings (empty when
    // the service table has none): who answers, for the consultation journal. SoapAction() and
    // VersaoServico() then tell the rest of what would be sent.
    std::string URLDaConsulta();
    bool ExtrairEventos() const { return FExtrairEventos; }
    void SetExtrairEventos(bool v) { FExtrairEventos = v; }
    // A denied document (110, 205, 301, 302, 303) whose protNFe belongs to it is attached and filed as
    // an authorized one is; off, a denial files nothing.
    bool AnexarDenegada() const { return FAnexarDenegada; }
    void SetAnexarDenegada(bool v) { FAnexarDenegada = v; }
    TNFeConsultaDocumentos* NotasFiscais() const { return FNotasFiscais; }
    void SetNotasFiscais(TNFeConsultaDocumentos* v) { FNotasFiscais = v; }

    const std::string& Protocolo() const { return FProtocolo; }
    TDateTime DhRecbto() const { return FDhRecbto; }
    const std::string& XMotivo() const { return FXMotivo; }
    const std::string& versao() const { return Fversao; }
    TFiscalTipoAmbiente TpAmb() const { return FTpAmb; }
    const std::string& verAplic() const { return FverAplic; }
    int cStat() const { return FcStat; }
    int cUF() const { return FcUF; }
    const std::string& RetNFeDFe() const { return FRetNFeDFe; }
    const TProcNFe& protNFe() const { return FprotNFe; }
    const TRetCancNFe& retCancNFe() const { return FretCancNFe; }
    const TRetEventoNFeCollection& procEventoNFe() const { return FprocEventoNFe; }

    std::string GerarMsgLog() override;
    std::string GerarUFSoap() override;
    std::string GerarPrefixoArquivo() override;

protected:
    void DefinirServicoEAction() override;
    void DefinirURL() override;
    void DefinirDadosMsg() override;
    bool TratarResposta() override;

private:
    void CopiarResposta(const TRetConsSitNFe& ret);
    TNFeConsultaDocumento* DocumentoDaChave() const;
    // Puts the answer's protocol in the document: its model's procNFe and, for an authorization,
    // its XML becomes the processed document (a cancellation with AtualizarXMLCancelado on
    // regenerates the XML from the model instead).
    void AtualizarDocumento(TNFeConsultaDocumento& doc, const TRetConsSitNFe& ret);
    // The answer's events as one text, as the document-with-events file carries them.
    static std::string TextoEventos(const TRetConsSitNFe& ret);
    // Writes the processed document (and the document with its events, and the events) to the
    // archive. Raises when a file cannot be written; what this call wrote is then undone.
    void Arquivar(TNFeConsultaDocumento& doc, const TRetConsSitNFe& ret);
    void SalvarEventos(const TRetConsSitNFe& ret, const std::function<void(const std::string&)>& AntesDeGravar);

    // The nfeProc AtualizarDocumento made and checked, and what it was checked against: Arquivar files
    // those very bytes without the same check again.
    struct TProcConferido {
        std::string Bytes, Chave, Digest;
    };
    std::optional<TProcConferido> FProcConferido;

    TDonoServicos* FOwner;
    std::string FNFeChave;
    bool FExtrairEventos = false;
    bool FAnexarDenegada = false;
    TNFeConsultaDocumentos* FNotasFiscais;
    std::string FProtocolo;
    TDateTime FDhRecbto;
    std::string FXMotivo;
    std::string Fversao;
    TFiscalTipoAmbiente FTpAmb = taHomologacao;
    std::string FverAplic;
    int FcStat = 0;
    int FcUF = 0;
    std::string FRetNFeDFe;
    TProcNFe FprotNFe;
    TRetCancNFe FretCancNFe;
    TRetEventoNFeCollection FprocEventoNFe;
};

}  // namespace selonota
