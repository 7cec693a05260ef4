#include "app/ProtocoloLote.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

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
    }
}

TProgressoLote ContarResultados(const std::vector<TResultadoLote>& resultados) {
    TProgressoLote c;
    c.Total = resultados.size();
    for (const TResultadoLote& r : resultados) c.Contar(r);
    return c;
}

namespace {

bool ExtensaoXml(const fs::path& p) { return SameTextNoCase(p.extension().string(), ".xml"); }

std::string Absoluto(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal().string();
}

std::string LerDocumento(const std::string& caminho) {
    QFile arquivo(QString::fromStdString(caminho));
    if (!arquivo.open(QIODevice::ReadOnly))
        throw EFiscalException("Não foi possível abrir o arquivo \"" + caminho +
                               "\": " + arquivo.errorString().toStdString());
    // Far above any NF-e; a bigger file is not read into memory.
    constexpr qint64 kMaximo = 64LL * 1024 * 1024;
    if (arquivo.size() > kMaximo)
        throw EFiscalException("O arquivo \"" + caminho + "\" é grande demais para ser uma NF-e (" +
                               std::to_string(arquivo.size()) + " bytes).");
    const QByteArray bytes = arquivo.readAll();
    if (arquivo.error() != QFileDevice::NoError)
        throw EFiscalException("Erro ao ler o arquivo \"" + caminho + "\": " + arquivo.errorString().toStdString());
    return DecodificarArquivoXML(bytes).toStdString();
}

}  // namespace

std::vector<std::string> ListarArquivosXml(const std::vector<std::string>& caminhos, bool recursivo) {
    std::set<std::string> achados;
    for (const std::string& caminho : caminhos) {
        std::error_code ec;
        const fs::path p(caminho);
        if (caminho.empty() || !fs::exists(p, ec)) throw EFiscalException("O caminho \"" + caminho + "\" não existe.");
        if (!fs::is_directory(p, ec)) {
            achados.insert(Absoluto(p));
            continue;
        }
        const auto opcoes = fs::directory_options::skip_permission_denied;
        const auto tomar = [&](const fs::directory_entry& e) {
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
        if (ec) throw EFiscalException("Não foi possível ler a pasta \"" + caminho + "\": " + ec.message());
    }
    return {achados.begin(), achados.end()};
}

TProtocoloLote::TProtocoloLote(IProtocolador& fiscal, TEtapasProtocolo etapas)
    : FFiscal(fiscal), FEtapas(std::move(etapas)) {}

TResultadoLote TProtocoloLote::Documento(const std::string& arquivo, std::size_t posicao, std::size_t total,
                                         const std::string& xml) {
    TResultadoLote r;
    r.Arquivo = arquivo;
    r.Documento = posicao;
    r.Documentos = total;
    try {
        // A filing that fails takes back only the files it wrote (the consultation's own undo).
        const TRespostaConsulta resposta = ProtocolarDocumento(FFiscal, xml, FEtapas, &r.Chave);
        r.CStat = resposta.cStat;
        r.XMotivo = resposta.XMotivo;
        r.Protocolo = resposta.Protocolo;
        r.NFeProc = FFiscal.ArquivoProcessado();
    } catch (const std::exception& e) {
        r.CStat = 0;
        r.XMotivo.clear();
        r.Protocolo.clear();
        r.NFeProc.clear();
        r.Erro = MensagemParaUsuario(e.what());
        if (r.Erro.empty()) r.Erro = "Falha sem mensagem.";
    } catch (...) {
        r = TResultadoLote{r.Arquivo, r.Chave, 0, {}, {}, {}, "Falha sem mensagem.", r.Documento, r.Documentos};
    }
    return r;
}

std::vector<TResultadoLote> TProtocoloLote::Executar(const std::vector<std::string>& arquivos,
                                                     const std::atomic<bool>& interromper) {
    FRestantes = 0;
    PrepararProtocolo(FEtapas);
    FFiscal.ManterAbertoEntreConsultas(true);
    struct TSoltar {
        IProtocolador& f;
        ~TSoltar() { f.ManterAbertoEntreConsultas(false); }
    } soltar{FFiscal};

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
            r.Erro = MensagemParaUsuario(e.what());
            concluir(std::move(r));
            continue;
        }
        std::vector<std::string> documentos;
        try {
            documentos = CortarDocumentos(texto);
        } catch (const std::exception&) {
            documentos.clear();
        }
        if (documentos.size() <= 1) {
            const std::size_t n = documentos.size();
            concluir(Documento(arquivo, n, n, n ? documentos.front() : texto));
            continue;
        }
        texto = std::string();
        progresso.Total += documentos.size() - 1;
        for (std::size_t d = 0; d < documentos.size(); ++d) {
            if (d > 0) {
                if (interromper.load()) break;
                if (AoProgredir) AoProgredir(progresso);
            }
            concluir(Documento(arquivo, d + 1, documentos.size(), documentos[d]));
            documentos[d] = std::string();
        }
    }
    if (interromper.load() || FRestantes) FRestantes = progresso.Total - progresso.Feitos;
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
constexpr const char* kCabecalhoCsv = "arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;documento\r\n";

std::string LinhaCsv(const TResultadoLote& r) {
    const std::string campos[] = {
        r.Arquivo, r.Chave, r.CStat ? std::to_string(r.CStat) : std::string(),        r.XMotivo, r.Protocolo,
        r.NFeProc, r.Erro,  r.Documento ? std::to_string(r.Documento) : std::string()};
    std::string linha;
    for (std::size_t i = 0; i < std::size(campos); ++i) {
        if (i) linha += ';';
        linha += CampoCsv(campos[i]);
    }
    return linha + "\r\n";
}

void GravarInteiro(const std::string& caminho, const std::string& texto) {
    if (const int erro = GravarArquivoInteiro(caminho, texto))
        throw EFiscalException("Não foi possível gravar o relatório \"" + caminho + "\": " + std::strerror(erro));
}

}  // namespace

void GravarRelatorioCsv(const std::string& caminho, const std::vector<TResultadoLote>& resultados) {
    std::string texto = kCabecalhoCsv;
    for (const TResultadoLote& r : resultados) texto += LinhaCsv(r);
    GravarInteiro(caminho, texto);
}

TRelatorioParcial::TRelatorioParcial(std::string caminho) : FCaminho(std::move(caminho)) {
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
    if (resultados.empty() || c.Falhas) return 1;
    return c.OutrosStatus ? 3 : 0;
}

}  // namespace selonota
