#pragma once
// Many signed documents through the "Protocolar XML" road at once, for `selonota protocolar` with
// several files or folders and the window's "Lote" tab. The set-up (database, certificate,
// configuration) runs once; then each document goes through the same road as a single one, and one
// failing document never stops the others.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Protocolador.h"
#include "app/RoteiroProtocolo.h"

namespace selonota {

// What became of one document of a run.
struct TResultadoLote {
    std::string Arquivo;  // the input file, absolute
    std::string Chave;    // access key of the document; empty when it could not be read
    int CStat = 0;        // SEFAZ status; 0 when there was no answer
    std::string XMotivo;
    std::string Protocolo;
    std::string NFeProc;         // where the processed document was filed; empty when nothing was filed
    std::string Erro;            // the user's message when the document failed; empty otherwise
    std::string Ignorado{};      // why the file, no NF-e at all, was left aside (MotivoIgnorado); empty otherwise
    std::size_t Documento = 0;   // its position among the file's NF-e documents, from 1; 0 when it was not cut
    std::size_t Documentos = 0;  // how many the file held
};

enum class TSituacaoLote { Protocolado, OutroStatus, Falha, Ignorado };
TSituacaoLote Situacao(const TResultadoLote& r);
// Its name in the report: "protocolado", "outro status", "falha", "ignorado".
const char* NomeSituacao(TSituacaoLote s);

// Where a run stands, given before each document and once after the last.
struct TProgressoLote {
    std::size_t Feitos = 0;
    std::size_t Total = 0;
    std::string ArquivoAtual;  // empty after the last
    std::size_t Protocolados = 0;
    std::size_t OutrosStatus = 0;
    std::size_t Falhas = 0;
    std::size_t Ignorados = 0;

    // Counts one finished document: Feitos and the count of its situation.
    void Contar(const TResultadoLote& r);
};

// The counts of the results of a run (Total and Feitos: their number).
TProgressoLote ContarResultados(const std::vector<TResultadoLote>& resultados);

// The files a run takes: every `.xml` file (any case) of each folder, of its subfolders too when
// `recursivo`, and each file as given; absolute, sorted, without repeats. Raises EFiscalException
// for a path that does not exist.
std::vector<std::string> ListarArquivosXml(const std::vector<std::string>& caminhos, bool recursivo);

class TProtocoloLote {
public:
    // `fiscal` and `etapas` as for ProtocolarXML; the set-up steps run once per Executar.
    TProtocoloLote(IProtocolador& fiscal, TEtapasProtocolo etapas);

    std::function<void(const TProgressoLote&)> AoProgredir;
    std::function<void(const TResultadoLote&)> AoConcluirDocumento;
    // Up to this many documents in flight at once (each on a worker thread with a protocolador of its
    // own: its certificate loaded once, its connection kept alive; a worker beyond the first starts only
    // while every started one has waited long on its document), never two of one access key; the
    // results, the rows and the calls above keep the order of the input and come on the thread that
    // called Executar. Above 1 it needs NovoProtocolador, called after the set-up for each worker beyond
    // the first (which takes `fiscal`); its errors stop the run as a set-up's do.
    std::size_t Paralelas = 1;
    std::function<std::unique_ptr<IProtocolador>()> NovoProtocolador;
    // A file that is no NF-e (MotivoIgnorado) is left aside as "ignorado"; strict, it goes through the
    // road as any other and fails there.
    bool Estrito = false;
    // Runs every file, in order, and returns one result per document taken: each NF-e document of a
    // file (CortarDocumentos: several one after the other, an nfeProc list, the NFe of an enviNFe) is
    // consulted and filed on its own; a file that cannot be cut into any gets one result: ignored
    // when it is no NF-e at all, otherwise its failure.
    // Progress counts documents: Total grows as a file turns out to hold more than one. When
    // `interromper` becomes true the document in flight finishes and the rest are not taken (no result
    // for them; Interrompido() then says so). A failing set-up raises with the user's message before
    // any document is taken.
    std::vector<TResultadoLote> Executar(const std::vector<std::string>& arquivos,
                                         const std::atomic<bool>& interromper);
    // The set-up steps, once for this object however many times Executar runs (Executar calls it);
    // its errors go on as they are, and a later call tries again.
    void Preparar();
    // Whether the last Executar stopped before the end, and how many documents it left (at least one
    // per file not read).
    bool Interrompido() const { return FRestantes > 0; }
    std::size_t Restantes() const { return FRestantes; }

private:
    std::vector<TResultadoLote> EmParalelo(const std::vector<std::string>& arquivos,
                                           const std::atomic<bool>& interromper);

    IProtocolador& FFiscal;
    TEtapasProtocolo FEtapas;
    std::size_t FRestantes = 0;
    bool FPreparado = false;
};

// The report: the header "arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento;situacao" and one
// row per result (an ignored file's reason in the erro column) (fields quoted when they hold ';', '"' or a line break), UTF-8, written whole (temporary
// file and rename). Raises EFiscalException when it cannot be written.
void GravarRelatorioCsv(const std::string& caminho, const std::vector<TResultadoLote>& resultados);

// The report while a run goes on, so that even a killed run leaves every finished row: the header
// written whole at once, then each row appended and flushed as its document finishes; at the end
// GravarRelatorioCsv replaces it whole.
class TRelatorioParcial {
public:
    // Raises EFiscalException when the header cannot be written. `continuar`: a report already there
    // with this header is kept and the rows go on after it (one with another header is first moved
    // aside to "<caminho>.anterior").
    explicit TRelatorioParcial(std::string caminho, bool continuar = false);
    // False (and the error kept for Erro()) when the row could not be appended; the final write
    // still holds it.
    bool Acrescentar(const TResultadoLote& r);
    const std::string& Erro() const { return FErro; }

private:
    std::string FCaminho, FErro;
};

// The exit status of a run: 0 every document protocoled, 3 some answered another status and none
// failed, 1 any failure (or no document: none, or only ignored files). Ignored files count for nothing.
int SaidaLote(const std::vector<TResultadoLote>& resultados);

}  // namespace selonota
