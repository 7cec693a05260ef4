#pragma once
// The "Protocolar XML" road after the screen's checks, shared by the window and
// `selonota protocolar`: connect, read the certificate, configure, load, verify or re-sign,
// consult, and log the answer. Each front end supplies its own way to reach the certificate and
// its own log; the fiscal steps and the log's wording live here only.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/Protocolador.h"
#include "xml/FiscalExceptions.h"

namespace selonota {

struct TEtapasProtocolo {
    std::function<void(const std::string&)> Log;  // adds one line (UTF-8) to the log
    std::function<void()> ConectarBanco;          // errors already prefixed "[CONEXÃO]"; empty: no database
    std::function<void()> CarregarCertificado;    // errors already prefixed "[CARREGA CERTIFICADO]"
    std::function<void()> Configurar;             // errors already prefixed "[CONFIGURAÇÃO]"
    // The environment and state the user chose, compared with the document's own to warn when they
    // differ (the document's decide); unset: no comparison.
    std::optional<bool> Producao;
    std::string SiglaUF;
    // The model the user chose (NF-e: true, NFC-e: false); the key's model decides, with a notice.
    std::optional<bool> ModeloNFe;
    // Before each step: the step's name, for a front end that shows where the run is; empty: none.
    std::function<void(const std::string&)> Etapa;
    // Asked before each step and during the pauses between tries: true stops the run there (the step
    // in flight finishes first) with EOperacaoCancelada; empty: never.
    std::function<bool()> Cancelado;
};

// The run was stopped by its front end between two steps; whatever it filed is undone as for any failure.
class EOperacaoCancelada : public EFiscalException {
public:
    EOperacaoCancelada() : EFiscalException(TCausa::Cancelado, {}) {}
};

// What the given text is, read from its parsed tree, for the messages only (nothing is decided on it).
struct TExameXml {
    bool Xml = false;           // well-formed
    std::string Erro;           // the parser's complaint when it is not
    bool Recusado = false;      // not well-formed because the safe parse refused it (a DOCTYPE, a limit)
    std::string Raiz;           // local name of the root element (not well-formed: the one the parser began, if any)
    bool TemNFe = false;        // an NFe element somewhere
    bool ComProtocolo = false;  // an nfeProc whose protNFe holds a protocol number
    std::string NProt;          // that number
    std::string TpAmb;          // ide/tpAmb of the first NFe ("1" or "2"), as written
    std::string CUF;            // ide/cUF of the first NFe, as written
    std::string Modelo;         // the model digits ("55", "65") of the first NFe's key (its infNFe Id)
};
TExameXml ExaminarXml(const std::string& xml);

// Why a text could not be loaded as a signed document, in Portuguese (the parser's own complaint is
// left to TExameXml::Erro); empty when the tree shows no reason (it holds an NFe).
std::string MotivoXmlNaoCarregado(const TExameXml& exame);
// What a well-formed XML without an NFe is instead ("o XML é um evento <procEventoNFe>, não uma NF-e"),
// the first part of MotivoXmlNaoCarregado; empty when it holds an NFe or is not well-formed.
std::string TipoXmlSemNFe(const TExameXml& exame);
// Whether a root element's local name is an event's or a SEFAZ answer's (procEventoNFe, retConsSitNFe,
// protNFe, a SOAP Envelope ...).
bool RaizDeOutroDocumento(const std::string& raiz);

// Why the text of a file of a batch is no NF-e at all, read from what the parser saw of it: an empty
// file, one that is not XML, a well-formed XML without any NFe whose root is not an NF-e's (an event,
// a SEFAZ answer, anything else), or a damaged one that began as an event or an answer. Empty when
// it is, or may be, an NF-e (a damaged NFe or nfeProc, an nfeProc without its NFe): the road then
// says what is wrong with it.
std::string MotivoIgnorado(const std::string& texto);

// A plain line for the frequent statuses (what happened, what to do); empty for the others.
std::string OrientacaoStatus(int cStat);

// The notice when the user's environment or state differ from the document's; empty when they agree
// or the document says nothing.
std::string AvisoAmbienteUF(const TExameXml& exame, std::optional<bool> producao, const std::string& siglaUF);
// The notice when the model the user chose is not the one of the document's key; empty when they agree or
// the key says nothing.
std::string AvisoModelo(const TExameXml& exame, std::optional<bool> modeloNFe);

// The set-up part of the road, once for any number of documents: database, certificate and
// configuration, with their log lines; each step's error goes on as it is.
void PrepararProtocolo(const TEtapasProtocolo& etapas);

// The consultation of `chave` as the road makes it: no connection, a connection dropped, no answer
// in time is asked again, after a pause, until the configured tries are used up, and then the
// status service's line is logged; an answer (an HTTP status or a SEFAZ status) is never asked again.
// `etapas`, when given, may cancel before each try and during the pauses.
void ConsultarComTentativas(IProtocolador& fiscal, const std::string& chave,
                            const std::function<void(const std::string&)>& log,
                            const TEtapasProtocolo* etapas = nullptr);

// The part of the road for one document, after PrepararProtocolo: load, verify or re-sign, consult
// (a consultation the transport could not complete is tried as fiscal.TentativasConsulta() says:
// by default twice more, after 1 s and 3 s), log
// the answer. `chaveLida`, when given, receives the document's key as soon as it is loaded.
TRespostaConsulta ProtocolarDocumento(IProtocolador& fiscal, const std::string& xml, const TEtapasProtocolo& etapas,
                                      std::string* chaveLida = nullptr);

// Runs the road on `xml` (the pane's or file's text, UTF-8) and returns the answer; every failure
// raises with the message the user sees. The processed document is then fiscal->XMLOriginal().
// A null `fiscal` fails after the set-up steps, which are expected to have reported it.
TRespostaConsulta ProtocolarXML(IProtocolador* fiscal, const std::string& xml, const TEtapasProtocolo& etapas);

// "DD/MM/YYYY" whatever the locale; a zero date gives 30/12/1899.
std::string DataDDMMYYYY(TDateTime dt);

// The log's receipt date: DataDDMMYYYY, or a note when the answer has none (zero).
std::string TextoRecibo(TDateTime dt);

// After a run: writes temp.xml (GravarTempXml) and logs where the processed document was filed and
// where temp.xml is.
void ConcluirProtocolo(const IProtocolador* fiscal, const std::string& caminhoTemp,
                       const std::function<void(const std::string&)>& log);

// The lines ConcluirProtocolo logs for these paths (`arquivoProcessado` empty: nothing was filed).
std::vector<std::string> LinhasResultado(const std::string& arquivoProcessado, const std::string& caminhoTemp);

// The folder that holds `arquivo`, for an "open folder" action.
std::string PastaDoArquivo(const std::string& arquivo);

// Appends one dated line per line of `mensagem` to the error log kept between runs in the program
// folder (NomeLogErros), rewriting it whole and keeping its last part only. Never raises: an error
// log that cannot be written must not hide the error it records.
void RegistrarErro(const std::string& pastaPrograma, const std::string& mensagem);
extern const char* const NomeLogErros;

// Writes `bytes` to `caminho` whole (no byte-order mark, nothing added), replacing the file through
// a temporary file and a rename, so a failed write (a full disk) keeps the old file as it was; when
// the file exists and `bytes` is empty the old file stays. The folder is not created. Raises
// EFiscalException when the file cannot be written.
// `duravel` false for a copy that only repeats what is kept elsewhere: written whole and renamed, not
// flushed.
void GravarTempXml(const std::string& caminho, const std::string& bytes, bool duravel = true);

}  // namespace selonota
