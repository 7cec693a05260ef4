/*
 * Asks the SEFAZ for the situation of one document by its access key and brings the loaded
 * document and the archive in line with the answer. DefinirURL takes the state from the key and
 * the environment from the first loaded document. TratarResposta saves the answer, copies it to
 * the fields, has VerificarRespostaConsulta check that it speaks of this key and content, and only
 * then updates and files. AtualizarDocumento changes the document in memory; Arquivar and
 * SalvarEventos write the files. On a failure TDesfazerArquivos puts the files back and
 * TratarResposta the document.
 */
#include "webservices/NFeConsulta.h"

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "dfe/ConfiguracoesNFe.h"
#include "dfe/OpcoesEscrita.h"
#include "nfe/FiscalDFeUtil.h"
#include "nfe/StatusNFe.h"
#include "webservices/ConferenciaNFe.h"
#include "webservices/ConsSitNFe.h"
#include "webservices/DonoServicos.h"
#include "webservices/LeituraRetorno.h"
#include "webservices/NFeConsultaDocumentos.h"
#include "webservices/ProcNFe.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalGerador.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

// Codes other than 1 and 2, the empty text of a missing element included, are shown in quotes so
// the user sees what the answer held.
std::string NomeAmbiente(const std::string& codigo) {
    if (codigo == "1") return "1 (produção)";
    if (codigo == "2") return "2 (homologação)";
    return "\"" + TextoDeFora(codigo) + "\"";
}

// The sentence it adds is true only while nothing has been changed, so use it for checks that run
// before the document is updated or a file is filed.
[[noreturn]] void Recusar(const std::string& motivo) {
    throw EFiscalNFeException(motivo + " Nada foi protocolado nem arquivado.");
}

// Files written by one filing, with what each held before, so a failure halfway puts them back.
class TDesfazerArquivos {
public:
    // Must be called before the write it covers. Only the first call for a path counts: a second
    // one would take this filing's own output for the earlier content. A path with no file is
    // recorded too, so that undoing removes what was created there.
    void Antes(const std::string& caminho) {
        for (const auto& a : FArquivos)
            if (a.Caminho == caminho) return;
        TAnterior a{caminho, false, {}, false};
        std::error_code ec;
        // symlink_status does not follow links, so a link is seen as a link and not as the file it
        // points to.
        const auto estado = std::filesystem::symlink_status(caminho, ec);
        if (std::filesystem::exists(estado) && !std::filesystem::is_regular_file(estado)) {
            // Not a file this filing can replace (a folder, a link): the write will fail on it,
            // and undoing must not touch it.
            a.Existia = true;
            a.Intocado = true;
        } else if (std::filesystem::is_regular_file(estado)) {
            std::ifstream f(caminho, std::ios::binary);
            std::ostringstream ss;
            ss << f.rdbuf();
            // An empty file makes the insertion fail on ss, not on f, so it still counts as read,
            // with empty content. A file that could not be opened leaves f failed.
            a.Existia = static_cast<bool>(f);
            a.Conteudo = ss.str();
            // A file that exists but cannot be read back would be lost by undoing: refuse first.
            if (!a.Existia) throw EFiscalNFeException("Não foi possível ler o arquivo \"" + caminho + "\".");
        }
        FArquivos.push_back(std::move(a));
    }
    // Goes from the newest entry to the oldest: rewrites files that existed and deletes those that
    // did not. Results are ignored, since the caller is about to raise the failure that matters.
    // The list ends empty, so a second call does nothing.
    void Desfazer() noexcept {
        for (auto it = FArquivos.rbegin(); it != FArquivos.rend(); ++it) {
            std::error_code ec;
            if (it->Intocado) continue;
            if (it->Existia)
                (void)GravarArquivoInteiro(it->Caminho, it->Conteudo);
            else
                std::filesystem::remove(it->Caminho, ec);
        }
        FArquivos.clear();
    }

private:
    // Existia chooses between writing Conteudo back and deleting the file; Intocado overrides
    // both.
    struct TAnterior {
        std::string Caminho;
        bool Existia;
        std::string Conteudo;
        bool Intocado = false;
    };
    std::vector<TAnterior> FArquivos;
};

}  // namespace

// Returns the status to act on, or raises when the answer speaks of another environment, key or
// content. It changes nothing itself. An answer without a status returns 0 unchecked. A null
// DigestDocumento, when no loaded document has the key, skips only the digest comparison.
int VerificarRespostaConsulta(const TRetConsSitNFe& ret, const std::string& Chave, TFiscalTipoAmbiente TpAmb,
                              const std::string* DigestDocumento, bool AnexarDenegada) {
    if (ret.cStat == 0) return 0;
    const std::string ambiente = TpAmbToStr(TpAmb);
    if (ret.tpAmbTexto != ambiente)
        Recusar("A resposta da SEFAZ é do ambiente " + NomeAmbiente(ret.tpAmbTexto) +
                ", mas o documento é do ambiente " + NomeAmbiente(ambiente) + ".");
    // The answer may leave its own key out; a protocol, checked below, may not.
    if (!ret.chNFe.empty() && ret.chNFe != Chave)
        Recusar("A resposta da SEFAZ é para a chave " + TextoDeFora(ret.chNFe) + ", não para a chave consultada " +
                Chave + ".");
    if (ret.QtdProtNFe > 1) Recusar("A resposta da SEFAZ traz mais de um protocolo (protNFe).");

    const bool temProt = !ret.XMLprotNFe.empty();
    if (temProt) {
        if (ret.protNFe.chDFe != Chave)
            Recusar("O protocolo (protNFe) da resposta da SEFAZ é da chave \"" + TextoDeFora(ret.protNFe.chDFe) +
                    "\", não da chave consultada " + Chave + ".");
        if (ret.protTpAmbTexto != ambiente)
            Recusar("O protocolo (protNFe) da resposta da SEFAZ é do ambiente " + NomeAmbiente(ret.protTpAmbTexto) +
                    ", mas o documento é do ambiente " + NomeAmbiente(ambiente) + ".");
    }
    // A cancellation or an event says something about this document only when it names it.
    if (ret.retCancNFe.cStat > 0 && ret.retCancNFe.chNFE != Chave)
        Recusar("O cancelamento (retCancNFe) da resposta da SEFAZ é da chave \"" + ret.retCancNFe.chNFE +
                "\", não da chave consultada " + Chave + ".");
    const auto eventoDeOutraChave = [&](const std::string& chave) {
        Recusar("Um evento da resposta da SEFAZ é da chave \"" + TextoDeFora(chave) + "\", não da chave consultada " +
                Chave + ".");
    };
    for (const TRetEventoNFeCollectionItem& item : ret.procEventoNFe) {
        // Both the event and each of its registration results must name the key; a missing key
        // counts as a different one.
        const std::string& doEvento = item.RetEventoNFe.InfEvento.Chave;
        if (doEvento != Chave) eventoDeOutraChave(doEvento);
        for (const TRetInfEvento& inf : item.RetEventoNFe.retEvento)
            if (inf.chNFe != Chave) eventoDeOutraChave(inf.chNFe);
    }

    // The protocol's status normally replaces the answer's. The exception is a cancelled answer
    // whose protocol is authorized, cancelled or denied. With 100 as authorized, 101 as cancelled
    // and 110 as denied: answer 101 with protocol 100 stays 101, while answer 100 with protocol
    // 110 becomes 110.
    int status = ret.cStat;
    if (temProt) {
        const int interno = ret.protNFe.cStat;
        const bool internoDefinitivo = StatusAutorizado(interno) || StatusCancelado(interno) || StatusDenegado(interno);
        if (!(StatusCancelado(ret.cStat) && internoDefinitivo)) status = interno;
    }
    // Without a protocol, status is still the answer's own. A cancelled answer may come that way,
    // an authorized one may not.
    if (StatusAutorizado(status) && !temProt)
        Recusar("A resposta da SEFAZ diz que o documento " + Chave +
                " está autorizado, mas não traz o protocolo (protNFe).");

    // An authorization the document will carry must be the authorization of this very content.
    const bool anexado = StatusAutorizado(ret.protNFe.cStat) || (AnexarDenegada && StatusDenegado(ret.protNFe.cStat));
    // The test looks at the protocol's status, not at the final one, so the old authorization
    // carried by a cancelled answer goes through the same checks.
    if (temProt && anexado) {
        if (Trim(ret.protNFe.nProt).empty())
            Recusar("O protocolo (protNFe) da resposta da SEFAZ para o documento " + Chave +
                    " não traz o número (nProt).");
        if (!ret.protTemDigVal || Trim(ret.protNFe.digVal).empty())
            Recusar("O protocolo (protNFe) da resposta da SEFAZ para o documento " + Chave +
                    " não traz o DigestValue (digVal), que prova ser o documento autorizado.");
        // What will be attached to the document must be a protocol of the layout, field by field.
        if (!ret.protErroLeiaute.empty())
            Recusar("O protocolo (protNFe) da resposta da SEFAZ para o documento " + Chave +
                    " não segue o leiaute da NF-e 4.00: " + ret.protErroLeiaute + ".");
        // Base64 is case-sensitive: another letter case is another digest.
        if (DigestDocumento && ret.protNFe.digVal != *DigestDocumento)
            // The protocol passed the layout check above, so its number is digits only.
            throw EFiscalNFeException("DigestValue do documento " + Chave + " não confere: a SEFAZ " +
                                      (StatusAutorizado(ret.protNFe.cStat) ? "autorizou" : "denegou") +
                                      " outro conteúdo com esta chave (protocolo " + ret.protNFe.nProt +
                                      "); o arquivo informado foi alterado depois de " +
                                      (StatusAutorizado(ret.protNFe.cStat) ? "autorizado." : "denegado."));
    }
    return status;
}

// Joins the signed document and its protocol into one nfeProc and returns it only after the result
// has been checked against the key and the digest. It works on copies, so when it raises the
// caller's XML is as it was.
std::string AnexarProtocolo(const std::string& NFeAssinada, const std::string& ProtNFe, const std::string& Versao,
                            const std::string& Chave, const std::function<void(TGeradorOpcoes&)>& Ajustar,
                            const std::string& DigestDocumento) {
    TProcNFeWriter proc;
    proc.XML_NFe = NFeAssinada;
    proc.XML_prot = ProtNFe;
    proc.Versao = Versao;
    // Ajustar may be empty; the writer then keeps its default options.
    if (Ajustar) Ajustar(proc.Gerador().Opcoes());
    // A document the splice cannot take apart keeps its XML rather than losing it.
    if (!proc.GerarXML()) {
        std::string alertas;
        for (const std::string& a : proc.Gerador().ListaDeAlertas()) alertas += (alertas.empty() ? "" : "\r\n") + a;
        throw EFiscalNFeException("Erro ao gerar o XML processado do documento " + Chave + ".\r\n" + alertas);
    }
    std::string resultado = proc.Gerador().ArquivoFormatoXML();

    // What comes out is what will be filed: its own bytes must verify as this document's nfeProc.
    if (const std::string motivo = MotivoNFeProcNaoConfere(resultado, {Chave, DigestDocumento}); !motivo.empty())
        throw EFiscalNFeException("O XML processado (nfeProc) não confere: " + motivo + ".");
    return resultado;
}

// Can return an empty text, so a caller that needs a file name must have a substitute ready, as
// SalvarEventos does.
std::string NomeArquivoSeguro(const std::string& Texto) { return OnlyAlphaNum(Texto); }

// ANotasFiscais may be null or empty: the query then runs for the key alone and there is no
// document to update.
TNFeConsulta::TNFeConsulta(TDonoServicos* AOwner, TNFeConsultaDocumentos* ANotasFiscais)
    : TNFeWebService(AOwner), FOwner(AOwner), FNotasFiscais(ANotasFiscais) {
    TNFeConsulta::Clear();
}

// The key and the options FAnexarDenegada and FExtrairEventos are not reset, so what the caller
// set before a run is still there after this.
void TNFeConsulta::Clear() {
    TNFeWebService::Clear();
    FPStatus = stNFeConsulta;
    FPLayout = LayNfeConsulta;
    FPArqEnv = "ped-sit";
    FPArqResp = "sit";
    FverAplic.clear();
    FProcConferido.reset();
    FXMotivo.clear();
    FProtocolo.clear();
    Fversao.clear();
    FRetNFeDFe.clear();
    FcStat = 0;
    FDhRecbto = TDateTime();
    // Starting values only: DefinirURL replaces the state with the key's and, when a document is
    // loaded, the environment with the document's.
    if (FPConfiguracoes) {
        FTpAmb = FPConfiguracoes->WebServices().Ambiente();
        FcUF = FPConfiguracoes->WebServices().UFCodigo();
    }
    FprotNFe = TProcNFe{};
    FretCancNFe = TRetCancNFe{};
    FprocEventoNFe.Clear();
}

// Keeps digits only, so a key typed with separators is accepted. An invalid key raises and leaves
// the previous one in place. Giving the stored text again returns at once, without a new check.
void TNFeConsulta::SetNFeChave(const std::string& AValue) {
    if (AValue == FNFeChave) return;
    const std::string chave = OnlyNumber(AValue);
    if (!ValidarChave(chave)) throw EFiscalNFeException("Chave \"" + TextoDeFora(AValue, " ", 60) + "\" inválida.");
    FNFeChave = chave;
}

// Finds the address without sending anything. It has the side effects of DefinirURL: the state,
// environment and version fields change as they would in a run.
std::string TNFeConsulta::URLDaConsulta() {
    DefinirURL();
    DefinirServicoEAction();  // so SoapAction() tells what would be sent, too
    return FPURL;
}

// Clearing first matters: for version 4.00 DefinirServicoEAction fills only empty names, so
// leftovers from an earlier lookup would be kept.
void TNFeConsulta::DefinirURL() {
    FPVersaoServico.clear();
    FPURL.clear();
    FPServico.clear();
    FPSoapAction.clear();

    const std::string modelo = ModeloDFToPrefixo(ModeloDFe(FNFeChave));
    const std::string chave = Trim(FNFeChave);
    // The state is the first two digits of the key: "35..." gives 3 * 10 + 5 = 35. A key that is
    // too short or does not start with two digits leaves 0.
    FcUF = 0;
    if (chave.size() >= 2 && std::isdigit(static_cast<unsigned char>(chave[0])) &&
        std::isdigit(static_cast<unsigned char>(chave[1])))
        FcUF = (chave[0] - '0') * 10 + (chave[1] - '0');

    double Versao = FPConfiguracoesNFe ? VersaoDFToDbl(FPConfiguracoesNFe->Geral().VersaoDF()) : 4.0;

    // The loaded document's own environment decides where the question goes.
    if (FNotasFiscais && FNotasFiscais->Count() > 0)
        FTpAmb = FNotasFiscais->Items(0).NFe().Ide.tpAmb;
    else if (FPConfiguracoes)
        FTpAmb = FPConfiguracoes->WebServices().Ambiente();

    // In the two SVC contingency modes the address is looked up under the contingency service's
    // name instead of the state's.
    std::string local;
    const TFiscalTipoEmissao forma = FPConfiguracoes ? FPConfiguracoes->Geral().FormaEmissao() : teNormal;
    if (forma == teSVCAN)
        local = "SVC-AN";
    else if (forma == teSVCRS)
        local = "SVC-RS";
    else
        local = CUFtoUF(FcUF);

    // Versao goes in as the configured version and may come back changed by the lookup. Without an
    // owner the URL stays empty, which InicializarServico reports.
    if (FPDFeOwner)
        FPDFeOwner->LerServicoDeParams(modelo, local, FTpAmb, LayOutToServico(LayNfeConsulta), Versao, FPURL, FPServico,
                                       FPSoapAction);
    // Used again as the version of the request message and by TratarResposta when it reads the
    // answer.
    FPVersaoServico = FormatarVersao(Versao);
}

// For 4.00 the names found in the service table win and these are only the fallback. For other
// versions the names are set here whatever the table gave, and the action equals the service.
void TNFeConsulta::DefinirServicoEAction() {
    if (!FPConfiguracoesNFe) return;
    const auto& geral = FPConfiguracoesNFe->Geral();
    if (geral.VersaoDF() == ve400) {
        if (FPServico.empty()) FPServico = GetUrlWsd() + "NFeConsultaProtocolo4";
        if (FPSoapAction.empty()) FPSoapAction = FPServico + "/nfeConsultaNF";
        return;
    }
    // Configured state code 29, with NF-e 3.10 in normal emission, uses the service name without
    // the final 2.
    if (FPConfiguracoesNFe->WebServices().UFCodigo() == 29 && geral.ModeloDF() == moNFe && geral.VersaoDF() == ve310 &&
        geral.FormaEmissao() == teNormal)
        FPServico = GetUrlWsd() + "NfeConsulta";
    else
        FPServico = GetUrlWsd() + "NfeConsulta2";
    FPSoapAction = FPServico;
}

// Needs the environment and version that DefinirURL set, so it must run after it, as Executar
// does.
void TNFeConsulta::DefinirDadosMsg() {
    TConsSitNFe cons;
    cons.SettpAmb(FTpAmb);
    cons.SetchNFe(FNFeChave);
    cons.SetVersao(FPVersaoServico);
    FPDadosMsg = cons.GerarXML();
}

// Overrides the base so that the header names the state of the key and not the configured one.
std::string TNFeConsulta::GerarUFSoap() { return "<cUF>" + std::to_string(FcUF) + "</cUF>"; }

// The key as prefix gives request and answer matching names, and a repeated query of the same key
// the same names again.
std::string TNFeConsulta::GerarPrefixoArquivo() { return Trim(FNFeChave); }

// Executar also logs this after TratarResposta has failed. If that happened before CopiarResposta,
// the lines show the values left by Clear and DefinirURL, such as status 0.
std::string TNFeConsulta::GerarMsgLog() {
    std::string r;
    // The values come from the answer: one line each, whatever they hold.
    auto linha = [&r](const char* rotulo, const std::string& valor) {
        r += rotulo;
        r += ": ";
        r += TextoDeFora(valor);
        r += " \r\n";
    };
    linha("Versão Layout", Fversao);
    linha("Identificador", FNFeChave);
    linha("Ambiente", TpAmbToStr(FTpAmb));
    linha("Versão Aplicativo", FverAplic);
    linha("Status Código", std::to_string(FcStat));
    linha("Status Descrição", FXMotivo);
    linha("UF", CUFtoUF(FcUF));
    linha("Chave Acesso", FNFeChave);
    linha("Recebimento", FormatarDataHora(FDhRecbto));
    linha("Protocolo", FProtocolo);
    linha("Digest Value", FprotNFe.digVal);
    return r;
}

// Runs before the checks of VerificarRespostaConsulta so that the log shows the values of a
// refused answer too. Number, date and message come from a cancellation if there is one, and
// otherwise from the protocol.
void TNFeConsulta::CopiarResposta(const TRetConsSitNFe& ret) {
    Fversao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FXMotivo = ret.xMotivo;
    FcUF = ret.cUF;
    FPMsg = FXMotivo;
    bool cancelada = false;

    // A status above 0 stands for a cancellation element being present.
    if (ret.retCancNFe.cStat > 0) {
        FretCancNFe = ret.retCancNFe;
        cancelada = true;
        FProtocolo = ret.retCancNFe.nProt;
        FDhRecbto = ret.retCancNFe.dhRecbto;
        FPMsg = ret.xMotivo;
    }

    FprotNFe.PathNFe.clear();
    FprotNFe.PathRetConsReciNFe.clear();
    FprotNFe.PathRetConsSitNFe.clear();
    FprotNFe.tpAmb = ret.protNFe.tpAmb;
    FprotNFe.verAplic = ret.protNFe.verAplic;
    FprotNFe.chNFe = ret.protNFe.chDFe;
    FprotNFe.dhRecbto = ret.protNFe.dhRecbto;
    FprotNFe.nProt = ret.protNFe.nProt;
    FprotNFe.digVal = ret.protNFe.digVal;
    FprotNFe.cStat = ret.protNFe.cStat;
    FprotNFe.xMotivo = ret.protNFe.xMotivo;
    FprotNFe.cMsg = ret.protNFe.cMsg;
    FprotNFe.xMsg = ret.protNFe.xMsg;
    FprotNFe.Versao = Fversao;

    if (ret.procEventoNFe.Count() > 0) {
        FprocEventoNFe.Clear();
        for (const TRetEventoNFeCollectionItem& item : ret.procEventoNFe) {
            FprocEventoNFe.New().RetEventoNFe = item.RetEventoNFe;
            for (const TRetInfEvento& inf : item.RetEventoNFe.retEvento) {
                // With several cancellation events the last one in the answer sets number, date
                // and message, also over those of retCancNFe.
                if (inf.tpEvento == teCancelamento || inf.tpEvento == teCancSubst) {
                    cancelada = true;
                    FProtocolo = inf.nProt;
                    FDhRecbto = inf.dhRegEvento;
                    FPMsg = inf.xMotivo;
                }
            }
        }
    }

    // Only without a cancellation: otherwise the authorization's number would replace the
    // cancellation's.
    if (!cancelada && !ret.protNFe.nProt.empty()) {
        FProtocolo = ret.protNFe.nProt;
        FDhRecbto = ret.protNFe.dhRecbto;
        FPMsg = ret.protNFe.xMotivo;
    }
}

// Returns the first document with this key, or null. The pointer leads into the list, so it must
// not be kept beyond a change to it.
TNFeConsultaDocumento* TNFeConsulta::DocumentoDaChave() const {
    if (!FNotasFiscais) return nullptr;
    const std::string chave = OnlyNumber(FNFeChave);
    for (int i = 0; i < FNotasFiscais->Count(); ++i)
        if (FNotasFiscais->Items(i).NumID() == chave) return &FNotasFiscais->Items(i);
    return nullptr;
}

std::string TNFeConsulta::TextoEventos(const TRetConsSitNFe& ret) {
    std::string eventos;
    for (const std::string& e : ret.XMLEventos) eventos += e;
    return eventos;
}

// Returns true when the document is authorized or cancelled, or denied with FAnexarDenegada on.
// The order is fixed: read, save, copy, check, then update and file, so an answer that fails a
// check is on disk but has changed no document.
bool TNFeConsulta::TratarResposta() {
    // The environment asked for (the document's), before the answer's own replaces it.
    const TFiscalTipoAmbiente ambientePedido = FTpAmb;
    TRetConsSitNFe ret(FPVersaoServico);

    // What is acted on is the one retConsSitNFe of the Body, from the parsed response; when there
    // is none, the text cut is only saved for the user to look at.
    const std::string motivo = LerRespostaConsulta(FPRetornoWS, ret);
    // The text cut is the fallback for an unreadable answer, so that there is something to save
    // and show before the error below.
    FPRetWS = motivo.empty() ? ret.XmlRetorno : ExtrairRetornoConsulta(FPRetornoWS);
    VerificarSemResposta();

    // The answer is kept before anything is decided on it; when it cannot be kept, nothing is filed.
    SalvarResposta();
    // An answer that cannot be read says nothing about the document: it must not pass for one with
    // no status.
    if (!motivo.empty())
        throw EFiscalNFeException("A resposta da SEFAZ à consulta da chave " + OnlyNumber(FNFeChave) +
                                  " não pôde ser lida: " + motivo + ".");

    CopiarResposta(ret);
    TNFeConsultaDocumento* doc = DocumentoDaChave();
    const int status = VerificarRespostaConsulta(ret, OnlyNumber(FNFeChave), ambientePedido,
                                                 doc ? &doc->NFe().signature.DigestValue : nullptr, FAnexarDenegada);
    if (status != FcStat) {
        // The protocol's own status overrides what the query's envelope said.
        FcStat = status;
        FXMotivo = ret.protNFe.xMotivo;
        FPMsg = FXMotivo;
        // A denial keeps its protocol's number and date: they are the record of the denial.
        if (!StatusAutorizado(status) && !StatusCancelado(status) && !StatusDenegado(status)) {
            FProtocolo.clear();
            FDhRecbto = TDateTime();
        }
    }

    // Without an owner or NF-e configuration there is nowhere to file: the answer is only left in
    // the fields.
    if (!FOwner || !FPConfiguracoesNFe) return true;
    // A denial counts only when the option is on and the protocol itself is a denial, not just the
    // final status.
    const bool denegadaAnexada = FAnexarDenegada && StatusDenegado(FcStat) && StatusDenegado(ret.protNFe.cStat);
    const bool Result = StatusAutorizado(FcStat) || StatusCancelado(FcStat) || denegadaAnexada;
    if (!Result) return false;

    const auto& arquivos = FPConfiguracoesNFe->Arquivos();
    const auto& geral = FPConfiguracoesNFe->Geral();
    const bool temEventos = !ret.XMLEventos.empty();

    if (!FNotasFiscais || FNotasFiscais->Count() == 0) {
        // With no documents loaded, the events are the one thing to file. They are written all or
        // none: a failure takes back those already written.
        if (FExtrairEventos && arquivos.SalvarEvento() && temEventos) {
            TDesfazerArquivos desfazer;
            try {
                SalvarEventos(ret, [&](const std::string& c) { desfazer.Antes(c); });
            } catch (...) {
                desfazer.Desfazer();
                throw;
            }
        }
        return Result;
    }
    // Documents are loaded but none has this key: nothing is updated or filed, and the status is
    // still reported.
    if (!doc) return Result;

    // A protocol means an update, unless the document is cancelled and the setting for that is
    // off. An authorization in the protocol turns it on again. Cancelled, setting off, protocol
    // authorized: true, then false, then true, so the authorization is attached while the status
    // stays cancelled.
    bool atualizar = !ret.XMLprotNFe.empty();
    if (atualizar && StatusCancelado(FcStat) && !geral.AtualizarXMLCancelado()) atualizar = false;
    if (!atualizar && StatusAutorizado(ret.protNFe.cStat)) atualizar = true;
    if (!atualizar && denegadaAnexada) atualizar = true;

    // What the document held, so a failure below leaves it as it was.
    TNFe& nfe = doc->NFe();
    const TProcNFe procAnterior = nfe.procNFe;
    const std::string xmlAnterior = doc->XMLOriginal();
    try {
        // Set even when nothing is attached, so the document in memory shows the new status.
        nfe.procNFe.cStat = FcStat;
        if (atualizar) AtualizarDocumento(*doc, ret);

        FRetNFeDFe.clear();
        if (temEventos) {
            // Puts the document and its events in one text. It reads the document's XML, so it has
            // to come after AtualizarDocumento. Arquivar writes it to disk.
            FRetNFeDFe = std::string(kDeclaracaoUTF8) + "<NFeDFe>" + "<procNFe versao=\"" + Fversao + "\">" +
                         SeparaDados(doc->XMLOriginal(), "nfeProc") + "</procNFe>" + "<procEventoNFe versao=\"" +
                         ret.versaoEventos + "\">" + TextoEventos(ret) + "</procEventoNFe>" + "</NFeDFe>";
        }

        if (arquivos.Salvar() && atualizar) Arquivar(*doc, ret);
    } catch (...) {
        // Arquivar has already put its files back by now; this returns the document in memory to
        // the same point.
        nfe.procNFe = procAnterior;
        doc->SetXMLOriginal(xmlAnterior);
        FRetNFeDFe.clear();
        throw;
    }
    return Result;
}

// Has two ways to bring the document up to date. For a cancellation with the setting on, the model
// takes the cancellation's number and date and the XML is generated again. Otherwise the protocol
// is joined to the XML the document already has, which keeps its signed part.
void TNFeConsulta::AtualizarDocumento(TNFeConsultaDocumento& doc, const TRetConsSitNFe& ret) {
    // Whatever was checked for an earlier XML says nothing about the one made here. The
    // cancellation branch leaves this empty, so Arquivar does its own check.
    FProcConferido.reset();
    TNFe& nfe = doc.NFe();
    if (StatusCancelado(FcStat) && FPConfiguracoesNFe->Geral().AtualizarXMLCancelado()) {
        nfe.procNFe.tpAmb = FTpAmb;
        nfe.procNFe.verAplic = FverAplic;
        nfe.procNFe.chNFe = ret.chNFe;
        nfe.procNFe.dhRecbto = FDhRecbto;
        nfe.procNFe.nProt = FProtocolo;
        nfe.procNFe.digVal = ret.protNFe.digVal;
        nfe.procNFe.cStat = FcStat;
        nfe.procNFe.xMotivo = FXMotivo;
        nfe.procNFe.Versao = Fversao;
        doc.GerarXML();
    } else {
        nfe.procNFe.tpAmb = ret.protNFe.tpAmb;
        nfe.procNFe.verAplic = ret.protNFe.verAplic;
        nfe.procNFe.chNFe = ret.protNFe.chDFe;
        nfe.procNFe.dhRecbto = ret.protNFe.dhRecbto;
        nfe.procNFe.nProt = ret.protNFe.nProt;
        nfe.procNFe.digVal = ret.protNFe.digVal;
        // A cancelled document keeps the answer's status (set above): its model must not read
        // as authorized just because the answer still carries the earlier authorization.
        if (!StatusCancelado(FcStat)) nfe.procNFe.cStat = ret.protNFe.cStat;
        nfe.procNFe.xMotivo = ret.protNFe.xMotivo;
        nfe.procNFe.cMsg = ret.protNFe.cMsg;
        nfe.procNFe.xMsg = ret.protNFe.xMsg;
        nfe.procNFe.Versao = Fversao;

        // Key and digest are filled first because the call below checks against these same two
        // values; Bytes follows from its result.
        TProcConferido feito{{}, doc.NumID(), nfe.signature.DigestValue};
        // Single quotes in the protocol become double quotes. An answer without a version uses the
        // one the request was sent with.
        feito.Bytes = AnexarProtocolo(
            doc.XMLOriginal(), ReplaceAll(ret.XMLprotNFe, "'", "\""), Fversao.empty() ? FPVersaoServico : Fversao,
            feito.Chave, [this](TGeradorOpcoes& o) { AjustarOpcoes(*FPConfiguracoes, o); }, feito.Digest);
        // Replaced only after AnexarProtocolo has returned, so a refusal leaves the old XML in the
        // document.
        doc.SetXMLOriginal(feito.Bytes);
        FProcConferido = std::move(feito);
    }
}

// Checks the document's XML first and then writes up to four kinds of file: the combined text, the
// document's own file, the archive copy and the events. They share one undo list, so a failure in
// any of them takes back the earlier ones.
void TNFeConsulta::Arquivar(TNFeConsultaDocumento& doc, const TRetConsSitNFe& ret) {
    TArquivosConfNFe& arq = FPConfiguracoesNFe->Arquivos();
    TNFe& nfe = doc.NFe();
    // Chooses the date handed to the folder lookup: the day of issue or the day of filing, by
    // configuration.
    const TDateTime data = arq.EmissaoPathNFe() ? nfe.Ide.dEmi : Now();
    const std::string pasta = PathWithDelim(arq.GetPathNFe(nfe.Emit.CNPJCPF, nfe.Emit.IE, nfe.Ide.modelo, data));
    const std::string chave = OnlyNumber(FNFeChave);
    // What goes to the archive is checked from its own bytes, whichever way it was made; the very bytes
    // AnexarProtocolo checked against the same key and digest are not checked twice.
    const bool conferido = FProcConferido && FProcConferido->Chave == chave &&
                           FProcConferido->Digest == nfe.signature.DigestValue &&
                           FProcConferido->Bytes == doc.XMLOriginal();
    // The earlier check serves one filing only; the next must earn its own.
    FProcConferido.reset();
    if (const std::string motivo =
            conferido ? std::string() : MotivoNFeProcNaoConfere(doc.XMLOriginal(), {chave, nfe.signature.DigestValue});
        !motivo.empty())
        throw EFiscalNFeException("O XML processado (nfeProc) do documento " + chave + " não confere: " + motivo +
                                  ". Nada foi arquivado.");

    TDesfazerArquivos desfazer;
    const auto gravou = [&](bool ok) {
        // A log handler may take a write error over; the filing still stops there.
        if (!ok) throw EFiscalNFeException("Não foi possível arquivar o documento " + chave + ".");
    };
    try {
        if (!FRetNFeDFe.empty()) {
            desfazer.Antes(pasta + chave + "-NFeDFe.xml");
            gravou(FPDFeOwner->Gravar(chave + "-NFeDFe.xml", FRetNFeDFe, pasta, true));
        }

        const std::string nomeArq = doc.NomeArq();
        std::error_code ec;
        const bool existe = !nomeArq.empty() && std::filesystem::exists(nomeArq, ec);
        // A document that came from a file still on disk has that file rewritten too, wherever it
        // is.
        if (existe) {
            desfazer.Antes(nomeArq);
            gravou(FPDFeOwner->Gravar(nomeArq, doc.XMLOriginal()));
        }
        // Also when the document's own name is the archive's but the file is gone (an earlier
        // filing of this document was taken back).
        const std::string completo = doc.CalcularNomeArquivoCompleto();
        // Skipped only when the document's own file is the archive file and was just written
        // above.
        if (nomeArq != completo || !existe) {
            desfazer.Antes(completo);
            gravou(doc.GravarXML());
        }

        if (FExtrairEventos) SalvarEventos(ret, [&](const std::string& c) { desfazer.Antes(c); });
    } catch (...) {
        desfazer.Desfazer();
        throw;
    }
}

// AntesDeGravar gets each full path just before its write, so the caller can record it for
// undoing. This function takes nothing back by itself.
void TNFeConsulta::SalvarEventos(const TRetConsSitNFe& ret,
                                 const std::function<void(const std::string&)>& AntesDeGravar) {
    TArquivosConfNFe& arq = FPConfiguracoesNFe->Arquivos();
    if (!arq.SalvarEvento()) return;
    // Event texts and parsed events are paired by position, so the shorter list sets the limit.
    const std::size_t n = std::min(ret.ConteudoEventos.size(), ret.procEventoNFe.Count());
    for (std::size_t i = 0; i < n; ++i) {
        const TRetEventoNFe& evento = ret.procEventoNFe.Items(i).RetEventoNFe;
        const std::string texto = "<procEventoNFe versao=\"" + ret.versaoEventos + "\" xmlns=\"" + kNameSpaceNFe +
                                  "\">" + ret.ConteudoEventos[i] + "</procEventoNFe>";

        // The event's Id comes from the answer: only its letters and digits reach the file name.
        std::string id = evento.InfEvento.ID;
        // Only a leading "ID" goes: "ID110111..." becomes "110111...".
        if (id.rfind("ID", 0) == 0) id.erase(0, 2);
        // Cut to 64 characters to bound the file name; an Id with nothing usable gets the current
        // time as its name instead.
        std::string nome = NomeArquivoSeguro(id).substr(0, 64);
        if (nome.empty()) nome = FormatarDataHoraArquivo(Now());

        // The CNPJ also comes from the answer and goes into the folder lookup, so it is reduced to
        // letters and digits like the Id.
        const std::string pasta = PathWithDelim(arq.GetPathEvento(
            evento.InfEvento.TpEvento, NomeArquivoSeguro(evento.InfEvento.CNPJ), "", evento.InfEvento.DataEvento));
        const std::string arquivo = nome + "-procEventoNFe.xml";
        if (AntesDeGravar) AntesDeGravar(pasta + arquivo);
        if (!FPDFeOwner->Gravar(arquivo, texto, pasta, true))
            throw EFiscalNFeException("Não foi possível gravar o evento " + nome + ".");
    }
}

}  // namespace selonota
