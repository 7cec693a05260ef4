// A plain sequential batch run: each file through ProtocolarXML, one after the other.
#include "app/ProtocoloLote.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"

namespace selonota {

namespace fs = std::filesystem;

TSituacaoLote Situacao(const TResultadoLote& r) {
    if (!r.Erro.empty() || r.CStat == 0) return TSituacaoLote::Falha;
    return StatusProtocolado(r.CStat) ? TSituacaoLote::Protocolado : TSituacaoLote::OutroStatus;
}

namespace {

bool ExtensaoXml(const fs::path& p) {
    std::string e = p.extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e == ".xml";
}

std::string LerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) throw EFiscalException("Não foi possível abrir o arquivo \"" + caminho + "\"");
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) throw EFiscalException("Erro ao ler o arquivo \"" + caminho + "\"");
    return bytes;
}

std::string CampoCsv(const std::string& s) {
    if (s.find_first_of(";\"\r\n") == std::string::npos) return s;
    std::string r = "\"";
    for (char c : s) r += c == '"' ? std::string("\"\"") : std::string(1, c);
    return r + "\"";
}

}  // namespace

std::vector<std::string> ListarArquivosXml(const std::vector<std::string>& caminhos, bool recursivo) {
    std::vector<std::string> r;
    for (const std::string& c : caminhos) {
        std::error_code ec;
        const fs::path p = fs::absolute(c, ec);
        if (ec || !fs::exists(p, ec)) throw EFiscalException("Arquivo ou pasta não encontrado: \"" + c + "\"");
        if (!fs::is_directory(p, ec)) {
            r.push_back(p.lexically_normal().string());
            continue;
        }
        const auto tomar = [&](const fs::directory_entry& e) {
            std::error_code ec2;
            if (e.is_regular_file(ec2) && ExtensaoXml(e.path())) r.push_back(e.path().lexically_normal().string());
        };
        if (recursivo) {
            for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                tomar(*it);
        } else {
            for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                tomar(*it);
        }
    }
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return r;
}

TProtocoloLote::TProtocoloLote(IProtocolador& fiscal, TEtapasProtocolo etapas)
    : FFiscal(fiscal), FEtapas(std::move(etapas)) {}

std::vector<TResultadoLote> TProtocoloLote::Executar(const std::vector<std::string>& arquivos,
                                                     const std::atomic<bool>& interromper) {
    const auto log = [&](const std::string& linha) {
        if (FEtapas.Log) FEtapas.Log(linha);
    };
    if (FEtapas.ConectarBanco) {
        log("");
        log("Conectando no Banco de Dados ...");
        FEtapas.ConectarBanco();
    }
    log("");
    log("Carregando Certificado Digital...");
    if (FEtapas.CarregarCertificado) FEtapas.CarregarCertificado();
    log("");
    log("Configurando Componente ...");
    if (FEtapas.Configurar) FEtapas.Configurar();

    TEtapasProtocolo porDocumento = FEtapas;
    porDocumento.ConectarBanco = nullptr;
    porDocumento.CarregarCertificado = nullptr;
    porDocumento.Configurar = nullptr;

    std::vector<TResultadoLote> resultados;
    TProgressoLote progresso;
    progresso.Total = arquivos.size();
    for (const std::string& arquivo : arquivos) {
        if (interromper) break;
        progresso.ArquivoAtual = arquivo;
        if (AoProgredir) AoProgredir(progresso);
        TResultadoLote r;
        r.Arquivo = arquivo;
        try {
            const TRespostaConsulta resposta = ProtocolarXML(&FFiscal, LerArquivo(arquivo), porDocumento);
            r.Chave = ApenasDigitos(FFiscal.IdInfNFe());
            r.CStat = resposta.cStat;
            r.XMotivo = resposta.XMotivo;
            r.Protocolo = resposta.Protocolo;
            r.NFeProc = FFiscal.ArquivoProcessado();
        } catch (const std::exception& e) {
            r.Erro = MensagemParaUsuario(e.what());
            if (r.Erro.empty()) r.Erro = "Falha sem mensagem";
        }
        ++progresso.Feitos;
        switch (Situacao(r)) {
            case TSituacaoLote::Protocolado: ++progresso.Protocolados; break;
            case TSituacaoLote::OutroStatus: ++progresso.OutrosStatus; break;
            case TSituacaoLote::Falha: ++progresso.Falhas; break;
        }
        resultados.push_back(r);
        if (AoConcluirDocumento) AoConcluirDocumento(r);
    }
    progresso.ArquivoAtual.clear();
    if (AoProgredir) AoProgredir(progresso);
    return resultados;
}

void GravarRelatorioCsv(const std::string& caminho, const std::vector<TResultadoLote>& resultados) {
    std::string csv = "arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro\n";
    for (const TResultadoLote& r : resultados)
        csv += CampoCsv(r.Arquivo) + ';' + CampoCsv(r.Chave) + ';' + (r.CStat ? std::to_string(r.CStat) : "") + ';' +
               CampoCsv(r.XMotivo) + ';' + CampoCsv(r.Protocolo) + ';' + CampoCsv(r.NFeProc) + ';' +
               CampoCsv(r.Erro) + '\n';
    if (const int erro = GravarArquivoInteiro(caminho, csv))
        throw EFiscalException("Não foi possível gravar o relatório \"" + caminho + "\": " + std::strerror(erro));
}

int SaidaLote(const std::vector<TResultadoLote>& resultados) {
    if (resultados.empty()) return 1;
    bool outro = false;
    for (const TResultadoLote& r : resultados) {
        const TSituacaoLote s = Situacao(r);
        if (s == TSituacaoLote::Falha) return 1;
        outro = outro || s == TSituacaoLote::OutroStatus;
    }
    return outro ? 3 : 0;
}

}  // namespace selonota
