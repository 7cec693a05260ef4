#pragma once
// The "Protocolar XML" road after the screen's checks, shared by the window and
// `selonota protocolar`: connect, read the certificate, configure, load, verify or re-sign,
// consult, and log the answer. Each front end supplies its own way to reach the certificate and
// its own log; the fiscal steps and the log's wording live here only.
#include <functional>
#include <set>
#include <string>

#include "app/Protocolador.h"

namespace selonota {

struct TEtapasProtocolo {
    std::function<void(const std::string&)> Log;  // adds one line (UTF-8) to the log
    std::function<void()> ConectarBanco;          // errors already prefixed "[CONEXÃO]"; empty: no database
    std::function<void()> CarregarCertificado;    // errors already prefixed "[CARREGA CERTIFICADO]"
    std::function<void()> Configurar;             // errors already prefixed "[CONFIGURAÇÃO]"
};

// Runs the road on `xml` (the pane's or file's text, UTF-8) and returns the answer; every failure
// raises with the message the user sees. The processed document is then fiscal->XMLOriginal().
// A null `fiscal` fails after the set-up steps, which are expected to have reported it.
TRespostaConsulta ProtocolarXML(IProtocolador* fiscal, const std::string& xml, const TEtapasProtocolo& etapas);

// True for the statuses that mean the document has its protocol (100 and 150).
bool StatusProtocolado(int cStat);

// "DD/MM/YYYY" whatever the locale; a zero date gives 30/12/1899.
std::string DataDDMMYYYY(TDateTime dt);

// The decimal digits of `s`.
std::string ApenasDigitos(const std::string& s);

// Writes `bytes` to `caminho` whole (no byte-order mark, nothing added), replacing the file through
// a temporary file and a rename, so a failed write (a full disk) keeps the old file as it was; when
// the file exists and `bytes` is empty the old file stays. The folder is not created. Raises
// EFiscalException when the file cannot be written.
void GravarTempXml(const std::string& caminho, const std::string& bytes);

// The regular files below `pasta` (recursively; none when it is missing), to tell afterwards which
// ones a run added.
std::set<std::string> ArquivosAbaixo(const std::string& pasta);

// Removes the files below `pasta` that are not in `antes`: what a run that then failed had filed.
void RemoverArquivosNovos(const std::string& pasta, const std::set<std::string>& antes);

// Runs `passos` (the road and what a front end writes after it, temp.xml last); when they raise, the
// files they added below `pastaArquivos` are removed before the error goes on, so a run reported as
// failed leaves no processed document behind.
void DesfazerArquivosSeFalhar(const std::string& pastaArquivos, const std::function<void()>& passos);

}  // namespace selonota
