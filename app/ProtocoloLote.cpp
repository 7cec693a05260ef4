#include "app/ProtocoloLote.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/ProtocoladorFiscal.h"
#include "app/TextoArquivo.h"
#include "componente/NotasFiscais.h"
#include "dfe/FiscalDFePrograma.h"
#include "nfe/StatusNFe.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace fs = std::filesystem;

TSituacaoLote Situacao(const TResultadoLote& r) {
    if (!r.Ignorado.empty() && r.Erro.empty()) return TSituacaoLote::Ignorado;
    if (!r.Erro.empty() || r.CStat == 0) return TSituacaoLote::Falha;
    return StatusAutorizado(r.CStat) ? TSituacaoLote::Protocolado : TSituacaoLote::OutroStatus;
}

void TProgressoLote::Contar(const TResultadoLote& r) {
    ++Feitos;
    switch (Situacao(r)) {
        case TSituacaoLote::Protocolado:
            ++Protocolados;
            break;
        case TSituacaoLote::OutroStatus:
            ++OutrosStatus;
            break;
        case TSituacaoLote::Falha:
            ++Falhas;
            break;
        case TSituacaoLote::Ignorado:
            ++Ignorados;
            break;
    }
}

const char* NomeSituacao(TSituacaoLote s) {
    switch (s) {
        case TSituacaoLote::Protocolado:
            return "protocolado";
        case TSituacaoLote::OutroStatus:
            return "outro status";
        case TSituacaoLote::Ignorado:
            return "ignorado";
        case TSituacaoLote::Falha:
            break;
    }
    return "falha";
}

TProgressoLote ContarResultados(const std::vector<TResultadoLote>& resultados) {
    TProgressoLote c;
    c.Total = resultados.size();
    for (const TResultadoLote& r : resultados) c.Contar(r);
    return c;
}

namespace {

bool ExtensaoXml(const fs::path& p) { return SameTextNoCase(p.extension().string(), ".xml"); }

// lexically_normal works on the text alone: "/a/x/../b.xml" becomes "/a/b.xml", with no symbolic
// link resolved. If the absolute path cannot be formed, the path as given is normalized instead.
std::string Absoluto(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
}

std::string LerDocumento(const std::string& caminho) {
    QFile arquivo(QString::fromStdString(caminho));
    errno = 0;
    if (!arquivo.open(QIODevice::ReadOnly)) throw ErroDeArquivo("abrir", caminho, errno ? errno : EIO);
    // Far above any NF-e; a bigger file is not read into memory.
    constexpr qint64 kMaximo = 64LL * 1024 * 1024;
    if (arquivo.size() > kMaximo)
        throw EFiscalException("O arquivo \"" + caminho + "\" é grande demais para ser uma NF-e (" +
                               std::to_string(arquivo.size()) + " bytes).");
    const QByteArray bytes = arquivo.readAll();
    if (arquivo.error() != QFileDevice::NoError) throw ErroDeArquivo("ler", caminho, errno ? errno : EIO);
    return DecodificarArquivoXML(bytes).toStdString();
}

}  // namespace

std::vector<std::string> ListarArquivosXml(const std::vector<std::string>& caminhos, bool recursivo) {
    // The set gives the order and drops repeats: a folder and a file inside it, both given, list
    // that file once.
    std::set<std::string> achados;
    for (const std::string& caminho : caminhos) {
        std::error_code ec;
        const fs::path p(caminho);
        if (caminho.empty() || !fs::exists(p, ec)) throw EFiscalException("O caminho \"" + caminho + "\" não existe.");
        // A path that is not a folder is taken whatever its extension; the ".xml" filter applies
        // only to what is found inside folders.
        if (!fs::is_directory(p, ec)) {
            achados.insert(Absoluto(p));
            continue;
        }
        const auto opcoes = fs::directory_options::skip_permission_denied;
        const auto tomar = [&](const fs::directory_entry& e) {
            // A separate error code, so an entry whose type cannot be read is skipped without
            // ending the folder's listing.
            std::error_code ecArquivo;
            if (ExtensaoXml(e.path()) && e.is_regular_file(ecArquivo)) achados.insert(Absoluto(e.path()));
        };
        // Links to folders are not followed: a loop of links cannot make the listing endless.
        if (recursivo) {
            for (auto it = fs::recursive_directory_iterator(p, opcoes, ec);
                 !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                tomar(*it);
        } else {
            for (auto it = fs::directory_iterator(p, opcoes, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                tomar(*it);
        }
        // An error while opening or advancing ends either loop and arrives here, so a partly read
        // folder raises instead of giving a short list.
        if (ec) throw EFiscalException("Não foi possível ler a pasta \"" + caminho + "\": " + ec.message());
    }
    return {achados.begin(), achados.end()};
}

TProtocoloLote::TProtocoloLote(IProtocolador& fiscal, TEtapasProtocolo etapas)
    : FFiscal(fiscal), FEtapas(std::move(etapas)) {}

namespace {

TResultadoLote UmDocumento(IProtocolador& fiscal, const TEtapasProtocolo& etapas, const std::string& arquivo,
                           std::size_t posicao, std::size_t total, const std::string& xml) {
    TResultadoLote r;
    r.Arquivo = arquivo;
    r.Documento = posicao;
    r.Documentos = total;
    try {
        // A filing that fails takes back only the files it wrote (the consultation's own undo).
        const TRespostaConsulta resposta = ProtocolarDocumento(fiscal, xml, etapas, &r.Chave);
        r.CStat = resposta.cStat;
        r.XMotivo = resposta.XMotivo;
        r.Protocolo = resposta.Protocolo;
        r.NFeProc = fiscal.ArquivoProcessado();
    } catch (const std::exception& e) {
        r.CStat = 0;
        r.XMotivo.clear();
        r.Protocolo.clear();
        r.NFeProc.clear();
        r.Erro = MensagemParaUsuario(e);
        if (r.Erro.empty()) r.Erro = "Falha sem mensagem.";
    } catch (...) {
        r = TResultadoLote{r.Arquivo, r.Chave, 0, {}, {}, {}, "Falha sem mensagem.", {}, r.Documento, r.Documentos};
    }
    return r;
}

// A file holding no NF-e document to cut: left aside with its reason when it is none at all, unless the
// run is strict; otherwise nothing (it goes whole through the road, which says why it fails).
std::optional<TResultadoLote> Ignorar(const std::string& arquivo, const std::string& texto, bool estrito) {
    if (estrito) return std::nullopt;
    std::string motivo = MotivoIgnorado(texto);
    if (motivo.empty()) return std::nullopt;
    TResultadoLote r;
    r.Arquivo = arquivo;
    r.Ignorado = std::move(motivo);
    return r;
}

}  // namespace

void TProtocoloLote::Preparar() {
    if (FPreparado) return;
    PrepararProtocolo(FEtapas);
    FPreparado = true;
}

std::vector<TResultadoLote> TProtocoloLote::Executar(const std::vector<std::string>& arquivos,
                                                     const std::atomic<bool>& interromper) {
    FRestantes = 0;
    Preparar();
    FFiscal.ManterAbertoEntreConsultas(true);
    struct TSoltar {
        IProtocolador& f;
        ~TSoltar() { f.ManterAbertoEntreConsultas(false); }
    } soltar{FFiscal};
    if (Paralelas > 1 && NovoProtocolador) return EmParalelo(arquivos, interromper);

    std::vector<TResultadoLote> resultados;
    TProgressoLote progresso;
    progresso.Total = arquivos.size();
    const auto concluir = [&](TResultadoLote r) {
        progresso.Contar(r);
        resultados.push_back(std::move(r));
        if (AoConcluirDocumento) AoConcluirDocumento(resultados.back());
    };
    for (std::size_t a = 0; a < arquivos.size(); ++a) {
        if (interromper.load()) {
            FRestantes = progresso.Total - progresso.Feitos;
            break;
        }
        const std::string arquivo = Absoluto(arquivos[a]);
        progresso.ArquivoAtual = arquivo;
        if (AoProgredir) AoProgredir(progresso);

        // A file that cannot be cut, or holds no NF-e, goes whole through the road, which says why.
        std::string texto;
        try {
            texto = LerDocumento(arquivo);
        } catch (const std::exception& e) {
            TResultadoLote r;
            r.Arquivo = arquivo;
            r.Erro = MensagemParaUsuario(e);
            concluir(std::move(r));
            continue;
        }
        std::vector<std::string> documentos;
        try {
            documentos = CortarDocumentos(texto);
        } catch (const std::exception&) {
            documentos.clear();
        }
        if (documentos.empty()) {
            if (std::optional<TResultadoLote> ignorado = Ignorar(arquivo, texto, Estrito)) {
                concluir(std::move(*ignorado));
                continue;
            }
        }
        if (documentos.size() <= 1) {
            const std::size_t n = documentos.size();
            concluir(UmDocumento(FFiscal, FEtapas, arquivo, n, n, n ? documentos.front() : texto));
            continue;
        }
        texto = std::string();
        progresso.Total += documentos.size() - 1;
        for (std::size_t d = 0; d < documentos.size(); ++d) {
            if (d > 0) {
                if (interromper.load()) break;
                if (AoProgredir) AoProgredir(progresso);
            }
            concluir(UmDocumento(FFiscal, FEtapas, arquivo, d + 1, documentos.size(), documentos[d]));
            documentos[d] = std::string();
        }
    }
    if (interromper.load() || FRestantes) FRestantes = progresso.Total - progresso.Feitos;
    progresso.ArquivoAtual.clear();
    if (AoProgredir) AoProgredir(progresso);
    return resultados;
}

namespace {

// One document of the input, in its place; `pronto` when the file could not even be read.
struct TItemLote {
    std::string Arquivo;
    std::size_t Posicao = 0, Total = 0;
    std::string Xml;
    std::optional<TResultadoLote> Pronto;
};

// The input's documents one after the other, as the one-at-a-time run takes them: a file is read
// and cut only when its turn comes.
class TDocumentosDoLote {
public:
    TDocumentosDoLote(const std::vector<std::string>& arquivos, bool estrito)
        : FArquivos(arquivos), FEstrito(estrito) {}
    bool Fim() const { return FDoc >= FDocs.size() && FArq >= FArquivos.size(); }
    // The next one; `total` grows when a file turns out to hold more than one document.
    TItemLote Proximo(std::size_t& total) {
        TItemLote item;
        if (FDoc < FDocs.size()) {
            item.Arquivo = FArquivo;
            item.Posicao = FDoc + 1;
            item.Total = FDocs.size();
            item.Xml = std::move(FDocs[FDoc]);
            if (++FDoc == FDocs.size()) FDocs.clear();
            return item;
        }
        FDocs.clear();
        FDoc = 0;
        FArquivo = Absoluto(FArquivos[FArq++]);
        item.Arquivo = FArquivo;
        std::string texto;
        try {
            texto = LerDocumento(FArquivo);
        } catch (const std::exception& e) {
            TResultadoLote r;
            r.Arquivo = FArquivo;
            r.Erro = MensagemParaUsuario(e);
            item.Pronto = std::move(r);
            return item;
        }
        std::vector<std::string> documentos;
        try {
            documentos = CortarDocumentos(texto);
        } catch (const std::exception&) {
            documentos.clear();
        }
        if (documentos.empty()) {
            item.Pronto = Ignorar(FArquivo, texto, FEstrito);
            if (item.Pronto) return item;
        }
        if (documentos.size() <= 1) {
            item.Posicao = item.Total = documentos.size();
            item.Xml = documentos.empty() ? std::move(texto) : std::move(documentos.front());
            return item;
        }
        total += documentos.size() - 1;
        FDocs = std::move(documentos);
        return Proximo(total);
    }

private:
    const std::vector<std::string>& FArquivos;
    bool FEstrito;
    std::size_t FArq = 0;
    std::string FArquivo;
    std::vector<std::string> FDocs;
    std::size_t FDoc = 0;
};

// The keys of the documents in flight, by their place in the input. A document consults its key only
// when every earlier one in flight has named its own and none of them is that key: the earlier
// document of a key always goes first (the later one then gets its filed answer from the journal,
// as one at a time), and one key is never asked twice at once. The earliest in flight never waits.
class TChavesEmVoo {
public:
    void Iniciar(std::size_t indice) {
        std::lock_guard<std::mutex> g(FMutex);
        FChaves[indice].reset();
    }
    void Consultar(std::size_t indice, const std::string& chave) {
        std::unique_lock<std::mutex> g(FMutex);
        FChaves[indice] = chave;
        FMudou.notify_all();
        FMudou.wait(g, [&] {
            for (auto it = FChaves.begin(); it != FChaves.end() && it->first < indice; ++it)
                if (!it->second || *it->second == chave) return false;
            return true;
        });
    }
    void Terminar(std::size_t indice) {
        std::lock_guard<std::mutex> g(FMutex);
        FChaves.erase(indice);
        FMudou.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FMudou;
    std::map<std::size_t, std::optional<std::string>> FChaves;
};

// A worker's protocolador: its own one, whose Consultar first takes its turn for the key.
class TProtocoladorDoLote : public IProtocolador {
public:
    TProtocoladorDoLote(IProtocolador& f, TChavesEmVoo& chaves) : F(f), FChaves(chaves) {}
    std::size_t Indice = 0;

    void Configurar(const TConfiguracaoTela& tela) override { F.Configurar(tela); }
    bool CarregarXML(const std::string& xml) override { return F.CarregarXML(xml); }
    std::size_t DocumentosNoTexto() const override { return F.DocumentosNoTexto(); }
    bool VerificarAssinatura() override { return F.VerificarAssinatura(); }
    std::string RestaurarAssinatura() override { return F.RestaurarAssinatura(); }
    std::string AvisoConfianca() override { return F.AvisoConfianca(); }
    void Assinar() override { F.Assinar(); }
    bool AssinaturaAusente() const override { return F.AssinaturaAusente(); }
    std::string IdInfNFe() const override { return F.IdInfNFe(); }
    void Consultar(const std::string& chave) override {
        FChaves.Consultar(Indice, chave);
        F.Consultar(chave);
    }
    TTentativasConsulta TentativasConsulta() const override { return F.TentativasConsulta(); }
    TRespostaConsulta Resposta() const override { return F.Resposta(); }
    std::string XMLOriginal() const override { return F.XMLOriginal(); }
    std::string ArquivoProcessado() const override { return F.ArquivoProcessado(); }
    std::string AvisoConsulta() const override { return F.AvisoConsulta(); }
    std::string MotivoResultadoNaoConfere() const override { return F.MotivoResultadoNaoConfere(); }
    void ManterAbertoEntreConsultas(bool manter) override { F.ManterAbertoEntreConsultas(manter); }

private:
    IProtocolador& F;
    TChavesEmVoo& FChaves;
};

// The workers and what passes between them and the thread that runs the batch: the documents
// handed out, in order, and the results, which wait there for their turn. One worker starts at once;
// another joins only while every worker has been on its document for longer than a document takes
// when SEFAZ answers at once (kAmpliarDepois): several in flight hide SEFAZ's latency, and where there
// is none to hide a further connection, its handshake and its thread are only cost.
class TOficinaLote {
public:
    TOficinaLote(std::vector<std::unique_ptr<TProtocoladorDoLote>>& protocoladores, const TEtapasProtocolo& etapas,
                 TChavesEmVoo& chaves)
        : FProtocoladores(protocoladores), FEtapas(etapas), FChaves(chaves) {
        std::lock_guard<std::mutex> g(FMutex);
        Ampliar();
    }
    ~TOficinaLote() {
        {
            std::lock_guard<std::mutex> g(FMutex);
            FAcabou = true;
        }
        FHaTrabalho.notify_all();
        for (std::thread& t : FTrabalhadores) t.join();
    }
    TOficinaLote(const TOficinaLote&) = delete;
    TOficinaLote& operator=(const TOficinaLote&) = delete;

    static constexpr std::chrono::milliseconds kAmpliarDepois{25};

    std::size_t EmVoo() {
        std::lock_guard<std::mutex> g(FMutex);
        return FEmVoo;
    }
    void Entregar(std::size_t indice, TItemLote item) {
        std::lock_guard<std::mutex> g(FMutex);
        if (item.Pronto) {
            FFeitos.emplace(indice, std::move(*item.Pronto));
            return;
        }
        FChaves.Iniciar(indice);
        FFila.push_back({indice, std::move(item)});
        ++FEmVoo;
        FHaTrabalho.notify_one();
    }
    // The finished results from `proximo` on, in order; waits a little for the one at `proximo` unless
    // there is room for one more document in flight (`haLugar`, called with the count in flight).
    std::vector<TResultadoLote> Colher(std::size_t proximo, const std::function<bool(std::size_t)>& haLugar) {
        std::unique_lock<std::mutex> g(FMutex);
        if (!FFeitos.count(proximo) && !haLugar(FEmVoo)) {
            // While a worker may still join, the wait is short enough to see that they all wait long.
            const bool podeAmpliar = FTrabalhadores.size() < FProtocoladores.size();
            FTerminou.wait_for(g, podeAmpliar ? kAmpliarDepois / 2 : std::chrono::milliseconds(100),
                               [&] { return FFeitos.count(proximo) > 0 || haLugar(FEmVoo); });
        }
        if (FTrabalhadores.size() < FProtocoladores.size() && !FFila.empty() &&
            FOcupados.size() == FTrabalhadores.size() && !FOcupados.empty()) {
            const auto agora = std::chrono::steady_clock::now();
            bool todosEsperam = true;
            for (const auto& [indice, desde] : FOcupados)
                todosEsperam = todosEsperam && agora - desde >= kAmpliarDepois;
            if (todosEsperam) Ampliar();
        }
        std::vector<TResultadoLote> prontos;
        for (auto it = FFeitos.find(proximo); it != FFeitos.end(); it = FFeitos.find(proximo + prontos.size())) {
            prontos.push_back(std::move(it->second));
            FFeitos.erase(it);
        }
        return prontos;
    }
    // How many workers were started.
    std::size_t Trabalhadores() {
        std::lock_guard<std::mutex> g(FMutex);
        return FTrabalhadores.size();
    }

private:
    struct TTrabalho {
        std::size_t Indice = 0;
        TItemLote Item;
    };
    // One more worker, on the next protocolador. Under FMutex, on the thread that runs the batch.
    void Ampliar() {
        TProtocoladorDoLote& p = *FProtocoladores[FTrabalhadores.size()];
        FTrabalhadores.emplace_back([this, &p] { Trabalhar(p); });
    }
    void Trabalhar(TProtocoladorDoLote& fiscal) {
        for (;;) {
            TTrabalho t;
            {
                std::unique_lock<std::mutex> g(FMutex);
                FHaTrabalho.wait(g, [&] { return FAcabou || !FFila.empty(); });
                if (FFila.empty()) return;
                t = std::move(FFila.front());
                FFila.pop_front();
                FOcupados[t.Indice] = std::chrono::steady_clock::now();
            }
            fiscal.Indice = t.Indice;
            TResultadoLote r = UmDocumento(fiscal, FEtapas, t.Item.Arquivo, t.Item.Posicao, t.Item.Total, t.Item.Xml);
            FChaves.Terminar(t.Indice);
            std::lock_guard<std::mutex> g(FMutex);
            FOcupados.erase(t.Indice);
            FFeitos.emplace(t.Indice, std::move(r));
            --FEmVoo;
            FTerminou.notify_all();
        }
    }

    std::vector<std::unique_ptr<TProtocoladorDoLote>>& FProtocoladores;
    const TEtapasProtocolo& FEtapas;
    TChavesEmVoo& FChaves;
    std::mutex FMutex;
    std::condition_variable FHaTrabalho, FTerminou;
    std::deque<TTrabalho> FFila;
    std::map<std::size_t, TResultadoLote> FFeitos;
    std::map<std::size_t, std::chrono::steady_clock::time_point> FOcupados;  // on a worker, since when
    std::size_t FEmVoo = 0;                                                  // handed out and not finished
    bool FAcabou = false;
    std::vector<std::thread> FTrabalhadores;  // last: started once the rest is there
};

}  // namespace

std::vector<TResultadoLote> TProtocoloLote::EmParalelo(const std::vector<std::string>& arquivos,
                                                       const std::atomic<bool>& interromper) {
    // Every worker's protocolador before any document is taken: one that cannot be made stops the run
    // as its set-up would.
    std::vector<std::unique_ptr<IProtocolador>> proprios;
    for (std::size_t i = 1; i < Paralelas; ++i) {
        proprios.push_back(NovoProtocolador());
        proprios.back()->ManterAbertoEntreConsultas(true);
    }
    TChavesEmVoo chaves;
    std::vector<std::unique_ptr<TProtocoladorDoLote>> protocoladores;
    protocoladores.push_back(std::make_unique<TProtocoladorDoLote>(FFiscal, chaves));
    for (auto& p : proprios) protocoladores.push_back(std::make_unique<TProtocoladorDoLote>(*p, chaves));

    // The road's log lines come from the workers: one at a time.
    std::mutex mutexLog;
    TEtapasProtocolo etapas = FEtapas;
    if (FEtapas.Log)
        etapas.Log = [&](const std::string& linha) {
            std::lock_guard<std::mutex> g(mutexLog);
            FEtapas.Log(linha);
        };
    TOficinaLote oficina(protocoladores, etapas, chaves);

    std::vector<TResultadoLote> resultados;
    TProgressoLote progresso;
    progresso.Total = arquivos.size();
    TDocumentosDoLote entrada(arquivos, Estrito);
    // Results wait for their turn; a few beyond those in flight are read ahead, never the whole input.
    const std::size_t janela = 4 * Paralelas;
    std::size_t tomados = 0;
    bool parar = false;
    const auto haLugar = [&](std::size_t emVoo) {
        return !parar && !entrada.Fim() && emVoo < Paralelas && tomados - resultados.size() < janela;
    };
    for (;;) {
        while (haLugar(oficina.EmVoo())) {
            if (interromper.load()) {
                parar = true;
                break;
            }
            TItemLote item = entrada.Proximo(progresso.Total);
            progresso.ArquivoAtual = item.Arquivo;
            if (AoProgredir) AoProgredir(progresso);
            oficina.Entregar(tomados++, std::move(item));
        }
        if (resultados.size() == tomados && (parar || entrada.Fim())) break;
        // The calls run outside the workers' lock: they may take their time.
        for (TResultadoLote& r : oficina.Colher(resultados.size(), haLugar)) {
            progresso.Contar(r);
            resultados.push_back(std::move(r));
            if (AoConcluirDocumento) AoConcluirDocumento(resultados.back());
        }
    }
    if (interromper.load() || parar) FRestantes = progresso.Total - progresso.Feitos;
    progresso.ArquivoAtual.clear();
    if (AoProgredir) AoProgredir(progresso);
    return resultados;
}

namespace {

std::string CampoCsv(std::string campo) {
    // One line per document whatever the values hold (a motive, a file name, a message).
    campo = TextoDeFora(campo, " - ");
    // A spreadsheet runs a cell that starts with one of these as a formula; a SEFAZ text or a file
    // name must never become one.
    if (!campo.empty() && std::strchr("=+-@\t\r", campo.front())) campo.insert(0, 1, '\'');
    if (campo.find_first_of(";\"\r\n") == std::string::npos) return campo;
    std::string r = "\"";
    for (char c : campo) {
        r += c;
        if (c == '"') r += '"';
    }
    return r + "\"";
}

}  // namespace

namespace {

// The position of a document in its file comes last, so the columns of old reports keep their places.
constexpr const char* kCabecalhoCsv = "arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento;situacao\r\n";

std::string LinhaCsv(const TResultadoLote& r) {
    const std::string campos[] = {r.Arquivo,
                                  r.Chave,
                                  r.CStat ? std::to_string(r.CStat) : std::string(),
                                  r.XMotivo,
                                  r.Protocolo,
                                  r.NFeProc,
                                  r.Erro.empty() ? r.Ignorado : r.Erro,
                                  r.Documento ? std::to_string(r.Documento) : std::string(),
                                  NomeSituacao(Situacao(r))};
    std::string linha;
    for (std::size_t i = 0; i < std::size(campos); ++i) {
        if (i) linha += ';';
        linha += CampoCsv(campos[i]);
    }
    return linha + "\r\n";
}

void GravarInteiro(const std::string& caminho, const std::string& texto) {
    if (const int erro = GravarArquivoInteiro(caminho, texto)) throw ErroDeArquivo("gravar", caminho, erro);
}

}  // namespace

void GravarRelatorioCsv(const std::string& caminho, const std::vector<TResultadoLote>& resultados) {
    std::string texto = kCabecalhoCsv;
    for (const TResultadoLote& r : resultados) texto += LinhaCsv(r);
    GravarInteiro(caminho, texto);
}

TRelatorioParcial::TRelatorioParcial(std::string caminho, bool continuar) : FCaminho(std::move(caminho)) {
    if (continuar) {
        std::string inicio;
        if (std::ifstream f(FCaminho, std::ios::binary); f) {
            inicio.resize(std::strlen(kCabecalhoCsv));
            f.read(inicio.data(), static_cast<std::streamsize>(inicio.size()));
            inicio.resize(static_cast<std::size_t>(f.gcount()));
        }
        if (inicio == kCabecalhoCsv) return;
        // Another report (older columns, another file) is kept beside, never written over.
        std::error_code ec;
        if (!inicio.empty()) fs::rename(FCaminho, FCaminho + ".anterior", ec);
    }
    GravarInteiro(FCaminho, kCabecalhoCsv);
}

bool TRelatorioParcial::Acrescentar(const TResultadoLote& r) {
    const std::string linha = LinhaCsv(r);
    // One write of the whole row at the end of the file: a run killed at any moment leaves whole rows.
    const int fd = ::open(FCaminho.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool ok = fd >= 0;
    for (std::size_t feito = 0; ok && feito < linha.size();) {
        const ssize_t n = ::write(fd, linha.data() + feito, linha.size() - feito);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) feito += static_cast<std::size_t>(n);
    }
    if (!ok && FErro.empty())
        FErro = "Não foi possível acrescentar ao relatório \"" + FCaminho + "\": " + std::strerror(errno ? errno : EIO);
    if (fd >= 0) ::close(fd);
    return ok;
}

int SaidaLote(const std::vector<TResultadoLote>& resultados) {
    const TProgressoLote c = ContarResultados(resultados);
    if (resultados.empty() || c.Falhas || c.Ignorados == c.Feitos) return 1;
    return c.OutrosStatus ? 3 : 0;
}

}  // namespace selonota
