#include "app/ProtocoladorFiscal.h"

#include <filesystem>
#include <system_error>

#include "dfe/FiscalConversao.h"
#include "dfe/FiscalDFePrograma.h"
#include "dfe/FiscalNFe.h"
#include "nfe/NotasFiscais.h"
#include "security/DFeSSL.h"
#include "webservices/NFeConsulta.h"
#include "webservices/NFeWebServices.h"

namespace selonota {

TPastasPrograma PastasPrograma(const std::string& pastaPrograma) {
    std::string base = pastaPrograma;
    if (!base.empty() && base.back() != '/') base += '/';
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

TProtocoladorFiscal::TProtocoladorFiscal() : FFiscalNFe(std::make_unique<TFiscalNFe>()) {
    auto& cfg = FFiscalNFe->Configuracoes();
    cfg.Geral().SetSSLLib(libCustom);
    cfg.Geral().SetSSLCryptLib(cryWinCrypt);
    cfg.Geral().SetSSLHttpLib(httpNone);
    cfg.Geral().SetSSLXmlSignLib(xsNone);
    cfg.Geral().SetFormatoAlerta("TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.");
    cfg.Arquivos().OrdenacaoPath().Clear();
    cfg.WebServices().SetUF("SP");
    cfg.WebServices().SetAguardarConsultaRet(0);
    cfg.WebServices().SetQuebradeLinha("|");
    cfg.RespTec().SetIdCSRT(0);
}

TProtocoladorFiscal::~TProtocoladorFiscal() = default;

void TProtocoladorFiscal::Configurar(const TConfiguracaoTela& tela) {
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
    geral.SetExibirErroSchema(true);
    geral.SetFormatoAlerta("[ %TAGNIVEL%%TAG% ]   %DESCRICAO% - %MSG%");

    FFiscalNFe->SSL().DescarregarCertificado();
    cfg.Certificados().SetSenha(tela.SenhaCertificado);
    cfg.Certificados().SetDadosPFX(tela.DadosPFX);
    FFiscalNFe->SSL().SetPkcs11Modulo(tela.Pkcs11Modulo);
    FFiscalNFe->SSL().SetPkcs11Token(tela.Pkcs11Token);

    auto& ws = cfg.WebServices();
    ws.SetAguardarConsultaRet(3000);
    ws.SetIntervaloTentativas(1000);
    ws.SetTentativas(3);
    ws.SetAjustaAguardaConsultaRet(false);
    ws.SetTimeOut(5000);
    ws.SetUF(tela.SiglaUF);
    ws.SetVisualizar(false);
    geral.SetFormaEmissao(tela.EmissaoNormal ? teNormal : teOffLine);
    ws.SetAmbiente(tela.Producao ? taProducao : taHomologacao);
}

bool TProtocoladorFiscal::CarregarXML(const std::string& xml) {
    auto& notas = FFiscalNFe->NotasFiscais();
    notas.Clear();
    return notas.LoadFromString(xml, false);
}

bool TProtocoladorFiscal::VerificarAssinatura() {
    std::string erros;  // the road does not show them
    return FFiscalNFe->NotasFiscais().VerificarAssinatura(erros);
}

void TProtocoladorFiscal::Assinar() { FFiscalNFe->NotasFiscais().Assinar(); }

std::string TProtocoladorFiscal::IdInfNFe() const {
    const auto& notas = FFiscalNFe->NotasFiscais();
    return notas.Count() > 0 ? notas.Items(0).NFe().infNFe.ID : std::string();
}

void TProtocoladorFiscal::Consultar(const std::string& chave) {
    auto& consulta = FFiscalNFe->WebServices().Consulta();
    consulta.SetNFeChave(chave);
    consulta.Executar();
}

TRespostaConsulta TProtocoladorFiscal::Resposta() const {
    const auto& consulta = FFiscalNFe->WebServices().Consulta();
    TRespostaConsulta r;
    r.DhRecbto = consulta.DhRecbto();
    const auto& notas = FFiscalNFe->NotasFiscais();
    if (notas.Count() > 0) {
        r.nNF = notas.Items(0).NFe().Ide.nNF;
        r.serie = notas.Items(0).NFe().Ide.serie;
    }
    r.TpAmb = TpAmbToStr(consulta.TpAmb());
    r.Protocolo = consulta.Protocolo();
    r.cStat = consulta.cStat();
    r.XMotivo = consulta.XMotivo();
    return r;
}

std::string TProtocoladorFiscal::XMLOriginal() const {
    const auto& notas = FFiscalNFe->NotasFiscais();
    return notas.Count() > 0 ? notas.Items(0).XMLOriginal() : std::string();
}

}  // namespace selonota

namespace selonota {

std::string TProtocoladorFiscal::ArquivoProcessado() const {
    const auto& notas = FFiscalNFe->NotasFiscais();
    if (notas.Count() == 0) return {};
    // The name is set when the consultation filed the document (it was loaded from text, not a file).
    const std::string& nome = notas.Items(0).NomeArq();
    std::error_code ec;
    if (nome.empty() || !std::filesystem::is_regular_file(nome, ec)) return {};
    return std::filesystem::absolute(nome, ec).lexically_normal().string();
}

}  // namespace selonota
