#include "app/ProtocoladorFiscal.h"

#include <algorithm>
#include <libxml/parser.h>
#include <sys/stat.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "dfe/FiscalConversao.h"
#include "dfe/FiscalDFePrograma.h"
#include "componente/ConfiancaNFe.h"
#include "componente/FiscalNFe.h"
#include "componente/NotasFiscais.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "webservices/ConferenciaNFe.h"
#include "webservices/NFeConsulta.h"
#include "componente/NFeWebServices.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

TPastasPrograma PastasPrograma(const std::string& pastaPrograma) {
    const std::string base = PathWithDelim(pastaPrograma);
    TPastasPrograma p;
    // An installed copy reads its schemas from <prefix>/share/selonota; everything else stays in the
    // (writable) program folder.
    const std::string instalada = InstalledResourceFolder();
    p.Schemas = (instalada.empty() ? base : instalada) + "Schemas/NFe/";
    p.Documentos = base + "DOCUMENTOS_PROTOCOLO/";
    p.PDF = p.Documentos + "PDF/";
    p.Arquivos = p.Documentos + "ARQUIVOS/";
    p.TMP = p.Documentos + "TMP/";
    return p;
}

// One journal connection and what it was opened for; its lock is held for each use of the connection
// (a decision, an answer written), never across a consultation.
struct TProtocoladorFiscal::TDiarioAberto {
    std::mutex Trava;
    std::shared_ptr<TDiarioConsultas> Diario;
    std::string Caminho;
    std::uint64_t Id = 0;  // device and inode mixed: a journal moved or replaced is opened again
};

TProtocoladorFiscal::TProtocoladorFiscal()
    : FFiscalNFe(std::make_unique<TFiscalNFe>()), FDiario(std::make_shared<TDiarioAberto>()) {
    auto& cfg = FFiscalNFe->Configuracoes();
    cfg.Geral().SetSSLLib(libCustom);
    cfg.Geral().SetSSLCryptLib(cryWinCrypt);
    cfg.Geral().SetSSLHttpLib(httpNone);
    cfg.Geral().SetSSLXmlSignLib(xsNone);
    cfg.Geral().SetFormatoAlerta("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    cfg.Arquivos().OrdenacaoPath().Clear();
    cfg.WebServices().SetUF("SP");
    cfg.WebServices().SetQuebradeLinha("|");
    cfg.RespTec().SetIdCSRT(0);
}

TProtocoladorFiscal::~TProtocoladorFiscal() = default;

void TProtocoladorFiscal::Configurar(const TConfiguracaoTela& tela) {
    FPastaPrograma = tela.PastaPrograma;
    FForcarConsulta = tela.ForcarConsulta;
    FComoConsultarDeNovo = tela.ComoConsultarDeNovo;
    FFiscalNFe->WebServices().Consulta().SetAnexarDenegada(tela.AnexarDenegada);
    FAnterior.reset();
    const TPastasPrograma pastas = PastasPrograma(tela.PastaPrograma);
    for (const std::string* pasta : {&pastas.PDF, &pastas.Arquivos, &pastas.TMP}) {
        // A folder that cannot be made shows up later, when something is written there.
        std::error_code ec;
        std::filesystem::create_directories(*pasta, ec);
    }

    auto& cfg = FFiscalNFe->Configuracoes();
    auto& arquivos = cfg.Arquivos();
    arquivos.SetAdicionarLiteral(true);
    arquivos.SetEmissaoPathNFe(true);
    arquivos.SetSepararPorMes(true);
    arquivos.SetSepararPorCNPJ(true);
    arquivos.SetSepararPorModelo(true);
    arquivos.SetSalvar(true);
    // A document signed again here has no protocol yet: it must not sit in the archive under the
    // name its nfeProc gets. Only the consultation files it, with the protocol attached.
    arquivos.SetSalvarApenasNFeProcessadas(true);
    arquivos.SetSalvarEvento(true);
    arquivos.SetPathNFe(pastas.Arquivos);
    arquivos.SetPathInu(pastas.Arquivos);
    arquivos.SetPathEvento(pastas.Arquivos);
    arquivos.SetPathSalvar(pastas.TMP);
    arquivos.SetPathSchemas(pastas.Schemas);

    auto& geral = cfg.Geral();
    geral.SetSalvar(true);
    geral.SetVersaoDF(static_cast<TVersaoDF>(tela.VersaoDF));
    geral.SetSSLLib(static_cast<TSSLLib>(tela.SSLLib));
    FFiscalNFe->SSL().SetSSLType(static_cast<TSSLType>(tela.SSLType));
    geral.SetModeloDF(tela.ModeloNFe ? moNFe : moNFCe);
    geral.SetFormatoAlerta("[ %TAGNIVEL%%TAG% ]   %DESCRICAO% - %MSG%");

    FFiscalNFe->SSL().DescarregarCertificado();
    cfg.Certificados().SetSenha(tela.SenhaCertificado);
    cfg.Certificados().SetDadosPFX(tela.DadosPFX);
    FFiscalNFe->SSL().SetPkcs11Modulo(tela.Pkcs11Modulo);
    FFiscalNFe->SSL().SetPkcs11Token(tela.Pkcs11Token);

    auto& ws = cfg.WebServices();
    // A consultation the transport could not complete: by default three tries in all, 1 s and then
    // 3 s apart, each of at most 5 s; the screen may choose others, within sane bounds.
    ws.SetIntervaloTentativas(1000);
    ws.SetTentativas(std::clamp(tela.Tentativas, 1, 10));
    ws.SetTimeOut(std::clamp(tela.TempoLimiteMs, 1000, 300000));
    ws.SetUF(tela.SiglaUF);
    ws.SetVisualizar(false);
    geral.SetFormaEmissao(tela.EmissaoNormal ? teNormal : teOffLine);
    ws.SetAmbiente(tela.Producao ? taProducao : taHomologacao);
}

bool TProtocoladorFiscal::CarregarXML(const std::string& xml) {
    FAnterior.reset();
    auto& notas = FFiscalNFe->NotasFiscais();
    notas.Clear();
    FDocumentosNoTexto = 0;
    const std::vector<std::string> documentos = CortarDocumentos(xml);
    FDocumentosNoTexto = documentos.size();
    if (documentos.empty()) return false;
    // The first document as cut (UTF-8, one NFe or nfeProc): LoadFromString would only cut it again.
    notas.Add().LerXML(documentos.front());
    // The key's model decides, whatever the screen chose (the road says when they differ): the
    // consultation's address, and a signature made again, are the document's own model's.
    const std::string chave = notas.Items(0).NumID();
    if (chave.size() == 44 && (chave.compare(20, 2, "55") == 0 || chave.compare(20, 2, "65") == 0))
        FFiscalNFe->Configuracoes().Geral().SetModeloDF(chave.compare(20, 2, "65") == 0 ? moNFCe : moNFe);
    return true;
}

bool TProtocoladorFiscal::VerificarAssinatura() {
    std::string erros;  // the road does not show them
    return FFiscalNFe->NotasFiscais().VerificarAssinatura(erros);
}

void TProtocoladorFiscal::Assinar() { FFiscalNFe->NotasFiscais().Assinar(); }

bool TProtocoladorFiscal::AssinaturaAusente() const { return FFiscalNFe->NotasFiscais().AssinaturaAusente(); }

std::string TProtocoladorFiscal::AvisoConfianca() {
    auto* verificador = dynamic_cast<TDFeSSLXmlSignLibXml2*>(FFiscalNFe->SSL().SSLXmlSignClass());
    if (!verificador) return {};
    std::string aviso;
    auto& notas = FFiscalNFe->NotasFiscais();
    for (int i = 0; i < notas.Count(); ++i) {
        TErroParseXml erro;
        const std::shared_ptr<xmlDoc> doc = ArvoreParaLer(notas.Items(i).XMLOriginal(), erro);
        if (!doc) continue;
        const TConfiancaNFe c = ConferirConfiancaNFe(doc.get(), *verificador, std::time(nullptr));
        std::string linha = c.recusas.empty() ? std::string() : "assinatura válida" + c.Ressalvas();
        if (c.protocolo == TProtocoloSefaz::NaoConfiavel || c.protocolo == TProtocoloSefaz::Invalida)
            linha += (linha.empty() ? "protocolo do XML informado" : "; protocolo do XML informado") + c.sobreProtocolo;
        if (!linha.empty()) aviso += (aviso.empty() ? "" : "\n") + linha;
    }
    return aviso;
}

std::string TProtocoladorFiscal::IdInfNFe() const {
    const auto& notas = FFiscalNFe->NotasFiscais();
    return notas.Count() > 0 ? notas.Items(0).NFe().infNFe.ID : std::string();
}

namespace {

// Who answers a consultation: the host and port of the service's address, in lower case.
std::string AutorizadorDaURL(const std::string& url) {
    const auto esquemaFim = url.find("://");
    std::string esquema = esquemaFim == std::string::npos ? std::string() : url.substr(0, esquemaFim);
    std::string resto = esquemaFim == std::string::npos ? url : url.substr(esquemaFim + 3);
    resto = resto.substr(0, resto.find_first_of("/?#"));
    if (const auto arroba = resto.rfind('@'); arroba != std::string::npos) resto.erase(0, arroba + 1);
    esquema = LowerCase(esquema);
    resto = LowerCase(resto);
    if (resto.empty()) return {};
    const auto fechaColchete = resto.rfind(']');
    const auto doisPontos = resto.rfind(':');
    if (doisPontos == std::string::npos || (fechaColchete != std::string::npos && doisPontos < fechaColchete))
        resto += esquema == "http" ? ":80" : ":443";
    return resto;
}

// Whether the filed nfeProc `caminho` of an earlier final answer may be this run's result: its own bytes
// pass the check of what is handed out, for `chave`, and it is the loaded document's (same DigestValue).
// A file that is gone is simply not filed (false). A file that does not pass is not handed out: false, with
// `aviso` saying so. A genuine nfeProc of another content under this key means the loaded file is not the
// document SEFAZ authorized: that raises, and nothing is consulted. `xml` receives the file's bytes.
bool NFeProcConfere(const std::string& caminho, const std::string& chave, const std::string& digestDocumento,
                    std::string& xml, std::string& aviso) {
    std::error_code ec;
    if (!std::filesystem::exists(caminho, ec)) return false;
    const auto naoUsado = [&](const std::string& porque) {
        aviso = "O nfeProc arquivado em \"" + caminho + "\" não confere (" + porque +
                ") e não foi usado como resultado: a SEFAZ é consultada de novo.";
        return false;
    };
    const auto tamanho = std::filesystem::file_size(caminho, ec);
    if (ec || !std::filesystem::is_regular_file(caminho, ec)) return naoUsado("não é um arquivo");
    if (tamanho > 64u * 1024 * 1024) return naoUsado("é grande demais");
    {
        std::ifstream f(caminho, std::ios::binary);
        if (!f) return naoUsado("não pôde ser lido");
        xml.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (const std::string motivo = MotivoNFeProcNaoConfere(xml, {chave, ""}); !motivo.empty()) return naoUsado(motivo);

    std::string digestArquivado;
    {
        TErroParseXml erro;
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(ParseXmlSeguro(xml, 0, true, erro), xmlFreeDoc);
        const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        for (const xmlNode* c = raiz ? raiz->children : nullptr; c && digestArquivado.empty(); c = c->next)
            if (c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "NFe"))
                digestArquivado = DigestValueDaNFe(c);
    }
    if (digestArquivado != Trim(digestDocumento))
        throw EFiscalException("O XML informado não é o documento que a SEFAZ autorizou com a chave " + chave +
                               ": o DigestValue dele é " + Trim(digestDocumento) +
                               ", e o do documento autorizado, cujo nfeProc está arquivado em \"" + caminho + "\", é " +
                               digestArquivado +
                               ". O conteúdo foi alterado depois da autorização; use o documento arquivado. "
                               "Nada foi consultado nem arquivado.");
    return true;
}

// The certificate as the journal knows it: its CNPJ's digits, or its serial number when it has none.
std::string CertificadoDoDiario(TFiscalNFe& fiscal) {
    std::string cnpj;
    for (char c : fiscal.SSL().CertCNPJ())
        if (c >= '0' && c <= '9') cnpj += c;
    return cnpj.empty() ? "NS:" + fiscal.SSL().CertNumeroSerie() : cnpj;
}

std::string PrimeiraLinha(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

std::uint64_t IdArquivo(const std::string& caminho) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return 0;
    return (static_cast<std::uint64_t>(st.st_dev) << 40) ^ static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

TTentativasConsulta TProtocoladorFiscal::TentativasConsulta() const {
    const auto& ws = FFiscalNFe->Configuracoes().WebServices();
    return {ws.Tentativas(), static_cast<int>(ws.IntervaloTentativas())};
}

std::shared_ptr<TDiarioConsultas> TProtocoladorFiscal::AbrirDiario(const std::string& pasta) {
    // consultas.ini may have moved the journal to the office's database (or back) since the last document.
    const TLocalDiario local = LocalDiario(pasta);
    const std::string caminho = local.Nome();
    const std::uint64_t id = local.EhPostgres() ? 0 : IdArquivo(caminho);
    TDiarioAberto& d = *FDiario;
    if (!d.Diario || d.Caminho != caminho || id != d.Id) {
        d.Diario.reset();
        d.Diario = std::make_shared<TDiarioConsultas>(local);
        d.Caminho = caminho;
        d.Id = local.EhPostgres() ? 0 : IdArquivo(caminho);
    }
    return d.Diario;
}

void TProtocoladorFiscal::FecharDiario() {
    std::lock_guard<std::mutex> g(FDiario->Trava);
    FDiario->Diario.reset();
}

// The guard's decision about `chave`, its row reserved when it may go. Another process asking the key
// now is waited for, up to its bound; its answer (a filed nfeProc) is then this run's, and nothing is
// sent twice. `diario` receives the connection used; `xmlArquivado`, a filed answer's bytes.
TDecisaoGuarda TProtocoladorFiscal::ReservarNoDiario(const std::string& pasta, const std::string& chaveConsultada,
                                                     const std::string& autorizador, const std::string& certificado,
                                                     const TLimitesGuarda& limites, const std::string& digestDocumento,
                                                     std::shared_ptr<TDiarioConsultas>& diario,
                                                     std::string& xmlArquivado) {
    TDecisaoGuarda decisao;
    const auto desde = std::chrono::steady_clock::now();
    std::int64_t outroProcesso = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(FDiario->Trava);
            diario = AbrirDiario(pasta);
            decisao = diario->Reservar(chaveConsultada, autorizador, certificado, std::time(nullptr), limites,
                                       FForcarConsulta, [&](const TRegistroConsulta& r) {
                                           return NFeProcConfere(r.NFeProc, chaveConsultada, digestDocumento,
                                                                 xmlArquivado, FAviso);
                                       });
        }
        if (decisao.Tipo == TDecisaoGuarda::EmAndamento) outroProcesso = decisao.Anterior.Pid;
        if (decisao.Tipo != TDecisaoGuarda::EmAndamento ||
            std::chrono::steady_clock::now() - desde > std::chrono::seconds(limites.ReservaSegundos))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (outroProcesso && decisao.Tipo == TDecisaoGuarda::JaArquivada) {
        // Appended piece by piece: GCC 12 at -O3 takes literal + string for an overlapping copy.
        if (!FAviso.empty()) FAviso += '\n';
        FAviso += "A chave estava sendo consultada pelo processo ";
        FAviso += std::to_string(outroProcesso);
        FAviso += ": a resposta que ele arquivou foi usada, sem perguntar de novo à SEFAZ.";
    }
    return decisao;
}

void TProtocoladorFiscal::Consultar(const std::string& chave) {
    FAnterior.reset();
    FAviso.clear();
    auto& consulta = FFiscalNFe->WebServices().Consulta();
    consulta.SetNFeChave(chave);

    const std::string autorizador = AutorizadorDaURL(consulta.URLDaConsulta());
    std::string certificado;
    try {
        certificado = CertificadoDoDiario(*FFiscalNFe);
    } catch (const std::exception&) {
        certificado.clear();
    }
    // Without an address or a certificate nothing can reach SEFAZ: the call fails with its own message.
    if (autorizador.empty() || certificado.empty() || certificado == "NS:") {
        consulta.Executar();
        return;
    }

    const std::string pasta = FPastaPrograma.empty() ? ProgramFolder() : FPastaPrograma;
    const std::string chaveConsultada = consulta.NFeChave();
    TLimitesGuarda limites;
    std::shared_ptr<TDiarioConsultas> diario;
    // Outside a batch the journal is closed on every way out, as it always was.
    struct TFecharDiario {
        TProtocoladorFiscal& p;
        std::shared_ptr<TDiarioConsultas>& diario;
        ~TFecharDiario() {
            if (p.FManterDiario) return;
            std::lock_guard<std::mutex> g(p.FDiario->Trava);
            diario.reset();
            p.FDiario->Diario.reset();
        }
    } fecharDiario{*this, diario};
    TDecisaoGuarda decisao;
    std::string xmlArquivado;
    const auto& notas = FFiscalNFe->NotasFiscais();
    const std::string digestDocumento = notas.Count() > 0 ? notas.Items(0).NFe().signature.DigestValue : std::string();
    try {
        limites = LerLimitesGuarda(pasta);
        // One question is held by its reservation for at most the exchange's whole bound, and the filing
        // after it.
        const long tempoLimite = FFiscalNFe->Configuracoes().WebServices().TimeOut();
        limites.ReservaSegundos = static_cast<int>(std::clamp<long>(tempoLimite, 0, 600000) / 1000) + 30;
        decisao = ReservarNoDiario(pasta, chaveConsultada, autorizador, certificado, limites, digestDocumento, diario,
                                   xmlArquivado);
    } catch (const EDiarioConsultas& e) {
        // Opened again by the next document: the file may have been the trouble.
        FecharDiario();
        throw EFiscalException(e.what());
    }
    switch (decisao.Tipo) {
        case TDecisaoGuarda::JaArquivada:
            FAnterior = TRespostaAnterior{decisao.Anterior, xmlArquivado};
            return;
        case TDecisaoGuarda::LimiteChave:
        case TDecisaoGuarda::Bloqueio656:
        case TDecisaoGuarda::EmAndamento:
            throw EFiscalException(TCausa::Guarda, {}, MensagemGuarda(decisao, chaveConsultada, limites));
        case TDecisaoGuarda::Consultar:
            break;
    }

    try {
        consulta.Executar();
    } catch (const std::exception& e) {
        // The question may have reached SEFAZ: the reserved row stays and counts, with the answer's status
        // when one came (a digest that does not match, a filing that failed), else without one.
        try {
            std::lock_guard<std::mutex> g(FDiario->Trava);
            diario->Registrar(decisao.Id, consulta.cStat(), "Falha: " + PrimeiraLinha(e.what()), consulta.Protocolo(),
                              "", consulta.DhRecbto().value);
        } catch (const std::exception&) {
        }
        throw;
    }
    // The answer is kept even when the journal cannot take it now: its reserved row still counts
    // against the key's limit, and losing a filed protocol would be worse.
    try {
        const std::string arquivo = ArquivoProcessado();
        std::lock_guard<std::mutex> g(FDiario->Trava);
        diario->Registrar(decisao.Id, consulta.cStat(), consulta.XMotivo(), consulta.Protocolo(), arquivo,
                          consulta.DhRecbto().value);
    } catch (const std::exception&) {
    }
}

void TProtocoladorFiscal::ManterAbertoEntreConsultas(bool manter) {
    FManterDiario = manter;
    if (!manter) FecharDiario();
}

TRespostaConsulta TProtocoladorFiscal::Resposta() const {
    const auto& consulta = FFiscalNFe->WebServices().Consulta();
    const auto& notas = FFiscalNFe->NotasFiscais();
    TRespostaConsulta r;
    if (notas.Count() > 0) {
        r.nNF = notas.Items(0).NFe().Ide.nNF;
        r.serie = notas.Items(0).NFe().Ide.serie;
    }
    if (FAnterior) {
        // Not asked again: the earlier answer, saying so and how to ask.
        const TRegistroConsulta& a = FAnterior->Registro;
        r.DhRecbto.value = a.Recebimento;
        if (notas.Count() > 0) r.TpAmb = TpAmbToStr(notas.Items(0).NFe().Ide.tpAmb);
        r.Protocolo = a.Protocolo;
        r.cStat = a.CStat;
        r.XMotivo = a.XMotivo + " (resposta da consulta de " + HoraLocal(a.Quando) +
                    "; não consultada de novo porque o nfeProc já está arquivado" +
                    (FComoConsultarDeNovo.empty() ? std::string() : "; " + FComoConsultarDeNovo) + ")";
        return r;
    }
    r.DhRecbto = consulta.DhRecbto();
    r.TpAmb = TpAmbToStr(consulta.TpAmb());
    r.Protocolo = consulta.Protocolo();
    r.cStat = consulta.cStat();
    r.XMotivo = consulta.XMotivo();
    return r;
}

std::string TProtocoladorFiscal::XMLOriginal() const {
    if (FAnterior) return FAnterior->Xml;
    const auto& notas = FFiscalNFe->NotasFiscais();
    return notas.Count() > 0 ? notas.Items(0).XMLOriginal() : std::string();
}

std::string TProtocoladorFiscal::MotivoResultadoNaoConfere() const {
    const std::string xml = XMLOriginal();
    if (xml.empty()) return {};
    const auto& notas = FFiscalNFe->NotasFiscais();
    const std::string digest = notas.Count() > 0 ? notas.Items(0).NFe().signature.DigestValue : std::string();
    return MotivoXmlNaoConfere(xml, {OnlyNumber(IdInfNFe()), digest});
}

std::string TProtocoladorFiscal::ArquivoProcessado() const {
    std::error_code ec;
    if (FAnterior) return std::filesystem::absolute(FAnterior->Registro.NFeProc, ec).lexically_normal().string();
    const auto& notas = FFiscalNFe->NotasFiscais();
    if (notas.Count() == 0) return {};
    // The name is set when the consultation filed the document (it was loaded from text, not a file).
    const std::string& nome = notas.Items(0).NomeArq();
    if (nome.empty() || !std::filesystem::is_regular_file(nome, ec)) return {};
    return std::filesystem::absolute(nome, ec).lexically_normal().string();
}

std::string TProtocoladorFiscal::DigestDocumento() const {
    const auto& notas = FFiscalNFe->NotasFiscais();
    return notas.Count() > 0 ? notas.Items(0).NFe().signature.DigestValue : std::string();
}

TRetConsStatServ TProtocoladorFiscal::StatusServico(int cUF) {
    auto& servico = FFiscalNFe->WebServices().StatusServico();
    servico.Clear();
    servico.SetcUF(cUF);
    servico.Executar();
    return servico.Retorno();
}

std::string TProtocoladorFiscal::SituacaoServico(const std::string& chave) {
    const std::string digitos = OnlyNumber(chave);
    if (digitos.size() != 44) return {};
    const int cUF = std::stoi(digitos.substr(0, 2));
    const std::string uf = CUFtoUF(cUF);
    auto& servico = FFiscalNFe->WebServices().StatusServico();
    servico.Clear();
    servico.SetcUF(cUF);
    // The document's environment, as its consultation used.
    const auto& notas = FFiscalNFe->NotasFiscais();
    if (notas.Count() > 0) servico.SetTpAmb(notas.Items(0).NFe().Ide.tpAmb);
    try {
        servico.Executar();
    } catch (const EFiscalDFeExceptionTransitoria&) {
        return "Status do serviço: a SEFAZ " + uf + " também não responde ao status do serviço (inacessível).";
    } catch (const std::exception& e) {
        std::string primeira = e.what();
        return "Status do serviço da SEFAZ " + uf +
               " não disponível: " + TextoDeFora(primeira.substr(0, primeira.find_first_of("\r\n")));
    }
    return "Status do serviço: " + LinhaStatusServico(servico.Retorno(), uf) + ".";
}

std::string TProtocoladorFiscal::StatusDaSefaz() {
    const std::string uf = UpperCase(FFiscalNFe->Configuracoes().WebServices().UF());
    try {
        return "Status do serviço: " + LinhaStatusServico(StatusServico(0), uf) + ".";
    } catch (const EFiscalDFeExceptionTransitoria&) {
        return "Status do serviço: a SEFAZ " + TextoDeFora(uf) + " não responde ao status do serviço (inacessível).";
    }
}

std::string TProtocoladorFiscal::RestaurarAssinatura() { return FFiscalNFe->NotasFiscais().RestaurarAssinatura(); }

}  // namespace selonota
