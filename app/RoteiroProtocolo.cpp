#include "app/RoteiroProtocolo.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"

namespace selonota {

bool StatusProtocolado(int cStat) { return cStat == 100 || cStat == 150; }

std::string DataDDMMYYYY(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char texto[32];
    std::snprintf(texto, sizeof texto, "%02d/%02d/%04d", p.day, p.month, p.year);
    return texto;
}

std::string ApenasDigitos(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c >= '0' && c <= '9') r += c;
    return r;
}

TRespostaConsulta ProtocolarXML(IProtocolador* componente, const std::string& xml, const TEtapasProtocolo& etapas) {
    const auto log = [&](const std::string& linha) {
        if (etapas.Log) etapas.Log(linha);
    };
    // A certificate that comes from a file (command line) has no database to connect to.
    if (etapas.ConectarBanco) {
        log("");
        log("Conectando no Banco de Dados ...");
        etapas.ConectarBanco();
    }

    log("");
    log("Carregando Certificado Digital...");
    if (etapas.CarregarCertificado) etapas.CarregarCertificado();

    log("");
    log("Configurando Componente ...");
    if (etapas.Configurar) etapas.Configurar();

    if (!componente) throw EFiscalException("Componente fiscal não disponível");
    IProtocolador& fiscal = *componente;

    log("");
    log("Lendo XML ...");
    if (!fiscal.CarregarXML(xml)) throw EFiscalException("Não foi possível carregar o XML Assinado");

    if (!fiscal.VerificarAssinatura()) fiscal.Assinar();

    const std::string chave = ApenasDigitos(fiscal.IdInfNFe());
    fiscal.Consultar(chave);
    const TRespostaConsulta r = fiscal.Resposta();

    log("");
    log("Informações da Consulta");
    log("RECIBO....: " + DataDDMMYYYY(r.DhRecbto));
    log("Nº........: " + std::to_string(r.nNF));
    log("SÉRIE.....: " + std::to_string(r.serie));
    log("CHAVE.....: " + chave);
    log("AMBIENTE..: " + r.TpAmb);
    log("PROTOCOLO.: " + r.Protocolo);
    log("CSTAT.....: " + std::to_string(r.cStat));
    log("MOTIVO....: " + r.XMotivo);
    if (StatusProtocolado(r.cStat)) {
        log("");
        log("XML Protocolado com sucesso ...");
    }
    return r;
}

void GravarTempXml(const std::string& caminho, const std::string& bytes) {
    std::error_code ec;
    if (bytes.empty() && std::filesystem::exists(caminho, ec)) return;
    if (const int erro = GravarArquivoInteiro(caminho, bytes))
        throw EFiscalException("Não foi possível gravar o arquivo \"" + caminho + "\": " + std::strerror(erro));
}

std::set<std::string> ArquivosAbaixo(const std::string& pasta) {
    std::set<std::string> r;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(pasta, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) r.insert(it->path().string());
    return r;
}

void RemoverArquivosNovos(const std::string& pasta, const std::set<std::string>& antes) {
    for (const std::string& arquivo : ArquivosAbaixo(pasta)) {
        std::error_code ec;
        if (!antes.count(arquivo)) std::filesystem::remove(arquivo, ec);
    }
}

void DesfazerArquivosSeFalhar(const std::string& pastaArquivos, const std::function<void()>& passos) {
    const std::set<std::string> antes = ArquivosAbaixo(pastaArquivos);
    try {
        passos();
    } catch (...) {
        RemoverArquivosNovos(pastaArquivos, antes);
        throw;
    }
}

}  // namespace selonota
