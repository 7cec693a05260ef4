/*
 * Specialises the shared configuration for the NFe and NFCe documents. The constructor at the end
 * builds the five groups through the virtual factories, two of which are replaced here so that the
 * general and file groups carry extra fields. Callers then reach those groups through the base
 * class, which is why each Assign override takes a base reference and checks the real type of its
 * source. The folder methods choose a base path and a literal, and leave composing the folder to
 * the inherited GetPath.
 */
#include "dfe/ConfiguracoesNFe.h"

#include <iterator>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "dfe/DonoConfiguracoes.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The names of TFiscalTipoEvento in ordinal order, without their "te" prefix.
constexpr std::string_view kNomesTipoEvento[] = {
    "NaoMapeado",
    "CCe",
    "Cancelamento",
    "CancSubst",
    "EPEC",
    "ComprEntregaNFe",
    "CancComprEntregaNFe",
    "AtorInteressadoNFe",
    "InsucessoEntregaNFe",
    "CancInsucessoEntregaNFe",
    "ConcFinanceira",
    "CancConcFinanceira",
    "PedProrrog1",
    "PedProrrog2",
    "CanPedProrrog1",
    "CanPedProrrog2",
    "ManifDestConfirmacao",
    "ManifDestCiencia",
    "ManifDestDesconhecimento",
    "ManifDestOperNaoRealizada",
    "EventoFiscoPP1",
    "EventoFiscoPP2",
    "EventoFiscoCPP1",
    "EventoFiscoCPP2",
    "RegistroPassagemNFe",
    "CancRegistroPassagemNFe",
    "RegistroPassagemBRIdNFe",
    "RegPasAutMDFe",
    "RegPasAutMDFeComCTe",
    "CTeAutorizadoNFe",
    "CTeCanceladoNFe",
    "MDFeAutorizadoNFe",
    "MDFeCanceladoNFe",
    "MDFeAutorizadoComCTeNFe",
    "MDFeCanceladoComCTeNFe",
    "AverbacaoExportacao",
    "ConfInternalizacao",
    "VistoriaSuframa",
    "CancelamentoEvento",
    "InfPagIntegral",
    "PerecimentoFornecedor",
    "FornecimentoNaoRealizado",
    "AtualizacaoDataEntrega",
    "SolicApropCredPres",
    "DestItemConsPessoal",
    "PerecimentoAdquirente",
    "AceiteDebito",
    "ImobilizacaoItem",
    "ApropCreditoComb",
    "ApropCreditoBens",
    "ManifPedTransfCredIBS",
    "ManifPedTransfCredCBS",
    "EPECCTe",
    "MultiModal",
    "GTV",
    "ComprEntregaCTe",
    "CancComprEntregaCTe",
    "InsucessoEntregaCTe",
    "CancInsucessoEntregaCTe",
    "PrestDesacordo",
    "CancPrestDesacordo",
    "MDFeAutorizadoCTe",
    "MDFeCanceladoCTe",
    "CTeComplementar",
    "CancCTeComplementar",
    "CTeSubstituicao",
    "CTeAnulacao",
    "LiberacaoEPEC",
    "LiberacaoPrazoCanc",
    "RegPasAutCTe",
    "AutorizadoRedespacho",
    "AutorizadoRedespIntermed",
    "AutorizadoSubcontratacao",
    "AutorizadoServMultimodal",
    "Encerramento",
    "InclusaoCondutor",
    "InclusaoDFe",
    "PagamentoOperacao",
    "ConfirmaServico",
    "AlteracaoPagtoServico",
    "RegistroPassagem",
    "RegistroPassagemBRId",
    "EncerramentoFisco",
    "LiberacaoPrazoCancMDFe",
    "NaoEmbarque",
    "AlteracaoPoltrona",
    "ExcessoBagagem",
    "CancBPe",
    "CancCTe",
    "CancMDFe",
    "CancNF3e",
    "CancNFCom",
    "CancDCe",
    "CancGTVe",
};
// Catches an event type added to the enumeration without a name here. It compares counts only, so
// two names in swapped positions would still compile.
static_assert(std::size(kNomesTipoEvento) == kQtdTiposEvento);

}  // namespace

std::string NomeTipoEvento(TFiscalTipoEvento evento) {
    // The ordinal is the index: 2 gives "Cancelamento". A negative value converts to a huge
    // size_t, so the single upper bound check covers both ends and yields an empty string.
    std::size_t i = evento;
    return i < std::size(kNomesTipoEvento) ? std::string(kNomesTipoEvento[i]) : std::string();
}

// ---- TGeralConfNFe ------------------------------------------------------------------------------

TGeralConfNFe::TGeralConfNFe(TConfiguracoes* AConfiguracoes) : TGeralConf(AConfiguracoes) {}

void TGeralConfNFe::SetModeloDF(TModeloDF v) {
    FModeloDF = v;
    // Stays 0 when the model's text does not start with a number, because from_chars leaves its
    // output untouched on failure.
    int codigo = 0;
    std::string texto = ModeloDFToStr(v);
    std::from_chars(texto.data(), texto.data() + texto.size(), codigo);
    FModeloDFCodigo = codigo;
}

// Normalises the identifier to a number padded with zeros to at least six digits: " 12 " is stored
// as "000012", while a longer number such as 1234567 keeps all its digits.
void TGeralConfNFe::SetIdCSC(const std::string& v) {
    if (v == FIdCSC) return;
    long long numero = 0;
    std::string t = Trim(v);
    auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), numero);
    // The whole trimmed text must be numeric. For "12a" parsing stops at the "a", before the end,
    // so the value falls back to 0 and "000000" is stored.
    if (erro != std::errc() || fim != t.data() + t.size()) numero = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%06lld", numero);
    FIdCSC = buf;
}

void TGeralConfNFe::SetCSC(const std::string& v) {
    if (v == FCSC) return;
    FCSC = Trim(v);
}

void TGeralConfNFe::Assign(const TGeralConf& Source) {
    // The base copies the shared settings first; the fields below are copied only when the source
    // is also of this class, and otherwise keep their present values.
    TGeralConf::Assign(Source);
    if (auto* nfe = dynamic_cast<const TGeralConfNFe*>(&Source)) {
        // Goes through the setter so that the numeric model code is recomputed together with the
        // model.
        SetModeloDF(nfe->FModeloDF);
        FVersaoDF = nfe->FVersaoDF;
        FAtualizarXMLCancelado = nfe->FAtualizarXMLCancelado;
        FIdCSC = nfe->FIdCSC;
        FCSC = nfe->FCSC;
        FVersaoQRCode = nfe->FVersaoQRCode;
        FCamposFatObrigatorios = nfe->FCamposFatObrigatorios;
        FForcarGerarTagRejeicao938 = nfe->FForcarGerarTagRejeicao938;
        FForcarGerarTagRejeicao906 = nfe->FForcarGerarTagRejeicao906;
    }
}

// ---- TArquivosConfNFe ---------------------------------------------------------------------------

TArquivosConfNFe::TArquivosConfNFe(TConfiguracoes* AConfiguracoes) : TArquivosConf(AConfiguracoes) {}

std::string TArquivosConfNFe::GetPathNFe(const std::string& CNPJ, const std::string& IE, int Modelo, TDateTime Data) {
    std::string nome;
    // Model 0 means the caller names no model: the owner's model name is used, or "NFe" without an
    // owner. Any number other than 0, 55 and 65 leaves the name empty.
    if (Modelo == 0)
        nome = Owner() ? Owner()->GetNomeModeloDFe() : "NFe";
    else if (Modelo == 55)
        nome = "NFe";
    else if (Modelo == 65)
        nome = "NFCe";
    // The name serves twice, as the literal and as the model description, so either kind of folder
    // component can use it.
    return GetPath(FPathNFe, nome, CNPJ, IE, Data, nome);
}

std::string TArquivosConfNFe::GetPathInu(const std::string& CNPJ, const std::string& IE, const std::string& Modelo) {
    // No date is taken from the caller, so a default TDateTime is handed on; the model arrives
    // here already as text.
    return GetPath(FPathInu, "Inu", CNPJ, IE, TDateTime(), Modelo);
}

std::string TArquivosConfNFe::GetPathEvento(TFiscalTipoEvento tipoEvento, const std::string& CNPJ,
                                            const std::string& IE, TDateTime Data) {
    std::string dir = GetPath(FPathEvento, "Evento", CNPJ, IE, Data, "");
    // With literals enabled, each event type gets its own subfolder, "CCe" for instance. The
    // delimiter must come first, or the name would be joined to the last folder's name.
    if (AdicionarLiteral()) {
        dir = PathWithDelim(dir);
        dir += NomeTipoEvento(tipoEvento);
        std::error_code ec;
        // GetPath knows nothing of this extra level, so it is created here. The error_code
        // overload reports a failure without throwing, and the path is returned either way.
        std::filesystem::create_directories(dir, ec);
    }
    return dir;
}

void TArquivosConfNFe::Assign(const TArquivosConf& Source) {
    TArquivosConf::Assign(Source);
    // A source that is a plain file group gives null here, leaving the NFe paths and flags
    // unchanged.
    if (auto* nfe = dynamic_cast<const TArquivosConfNFe*>(&Source)) {
        FEmissaoPathNFe = nfe->FEmissaoPathNFe;
        FSalvarEvento = nfe->FSalvarEvento;
        FSalvarApenasNFeProcessadas = nfe->FSalvarApenasNFeProcessadas;
        FNormatizarMunicipios = nfe->FNormatizarMunicipios;
        FPathArquivoMunicipios = nfe->FPathArquivoMunicipios;
        FPathNFe = nfe->FPathNFe;
        FPathInu = nfe->FPathInu;
        FPathEvento = nfe->FPathEvento;
    }
}

// ---- TConfiguracoesNFe --------------------------------------------------------------------------

TConfiguracoesNFe::TConfiguracoesNFe(TDonoConfiguracoes* AOwner) : TConfiguracoes(AOwner, TSemGrupos{}) {
    // Must run in this constructor's body, where virtual calls already resolve to the factories
    // below; from the base constructor they would reach the base versions. It must also precede
    // the WebServices() call, which dereferences a group created here.
    CriarGrupos();
    SetSessaoIni("NFe");
    WebServices().SetResourceName("FiscalNFeServicos");
}

std::unique_ptr<TGeralConf> TConfiguracoesNFe::CreateGeralConf() { return std::make_unique<TGeralConfNFe>(this); }

std::unique_ptr<TArquivosConf> TConfiguracoesNFe::CreateArquivosConf() {
    return std::make_unique<TArquivosConfNFe>(this);
}

}  // namespace selonota
