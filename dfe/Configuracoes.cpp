/*
 * Holds the settings of a fiscal component in groups: general, web services, certificate, files
 * and technical responsible. TConfiguracoes creates and owns the groups, and each group points
 * back to it and through it reaches the owner. Many setters store a changed value and then report
 * the item to the owner, so the owner can follow changes as they happen. Folder and file defaults
 * are worked out when first read, and the service parameters are held as one text that LerParams
 * fills. The groups must exist before Assign or LerParams is called.
 */
#include "dfe/Configuracoes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dfe/DonoConfiguracoes.h"
#include "dfe/FiscalDFeIniFile.h"
#include "dfe/FiscalDFePrograma.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace fs = std::filesystem;

namespace {

// Text that is not a number, or too large for an int, gives 0 instead of an exception.
int CodigoComoNumero(const std::string& codigo) {
    try {
        return std::stoi(codigo);
    } catch (const std::exception&) {
        return 0;
    }
}

// Each byte combined with the key's byte at its position (cyclically): a byte equal to that key
// byte is kept, any other is XORed with it. The same call unmasks.
std::string Mascarar(const std::string& dados, const std::string& chave) {
    // With an empty key the data passes through unmasked, which is the state before a first
    // password is set.
    if (dados.empty() || chave.empty()) return dados;
    std::string r = dados;
    for (std::size_t i = 0; i < r.size(); ++i) {
        char k = chave[i % chave.size()];
        // XOR of two equal bytes would give a zero byte, so that byte is left alone. With key byte
        // '1' (0x31), 'A' (0x41) becomes 'p' (0x70), and 'p' turns back into 'A'; a '1' stays '1'
        // both ways.
        if (r[i] != k) r[i] = static_cast<char>(r[i] ^ k);
    }
    return r;
}

// The time of day as "hhnnsszzz".
std::string ChaveDoMomento() {
    TDateParts p = DecodeDateTime(Now());
    char buf[16];
    // Fixed widths make it nine digits: 09:05:07.042 gives "090507042". Mascarar repeats it over
    // longer texts.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", p.hour, p.minute, p.second, p.millisecond);
    return buf;
}

std::string LerArquivoInteiro(const std::string& nome) {
    // Binary mode keeps the line ends as they are in the file. An empty file gives an empty text,
    // not an error.
    std::ifstream in(nome, std::ios::binary);
    if (!in) throw EFiscalDFeException("Não foi possível ler o arquivo: " + nome);
    std::ostringstream texto;
    texto << in.rdbuf();
    if (in.bad()) throw EFiscalDFeException("Não foi possível ler o arquivo: " + nome);
    return std::move(texto).str();
}

bool ArquivoExiste(const std::string& nome) {
    // The error_code form reports a bad path or a denied folder as false instead of throwing. A
    // directory is not a regular file and gives false too.
    std::error_code ec;
    return !nome.empty() && fs::is_regular_file(nome, ec);
}

}  // namespace

// ---- TGrupoConf ---------------------------------------------------------------------------------

TGrupoConf::TGrupoConf(TConfiguracoes* AConfiguracoes, std::string AName)
    : FConfiguracoes(AConfiguracoes), FName(std::move(AName)) {}

// Null when the group stands alone or its configuration has no owner; callers must test it.
TDonoConfiguracoes* TGrupoConf::Owner() const { return FConfiguracoes ? FConfiguracoes->Owner() : nullptr; }

void TGrupoConf::Avisar(TItemConfiguracao Item) const {
    // Without an owner the change is stored silently, so a configuration can be used on its own.
    if (TDonoConfiguracoes* owner = Owner()) owner->ConfiguracaoAlterada(Item);
}

// ---- TGeralConf ---------------------------------------------------------------------------------

TGeralConf::TGeralConf(TConfiguracoes* AConfiguracoes) : TGrupoConf(AConfiguracoes, "GeralConf") {}

// Picks the three libraries that make up a preset. Each of the three setters would work out
// FSSLLib again from a half-changed set, so that is switched off until the preset is complete.
void TGeralConf::SetSSLLib(TSSLLib v) {
    FSSLLibAutomatico = false;
    // The destructor switches the derivation back on at every exit, also when a setter or the
    // owner's reaction to it throws.
    struct TReligar {
        bool& flag;
        ~TReligar() { flag = true; }
    } religar{FSSLLibAutomatico};

    switch (v) {
        case libNone:
            SetSSLCryptLib(cryNone);
            SetSSLHttpLib(httpNone);
            SetSSLXmlSignLib(xsNone);
            break;
        case libOpenSSL:
            SetSSLCryptLib(cryOpenSSL);
            SetSSLHttpLib(httpOpenSSL);
            SetSSLXmlSignLib(xsLibXml2);
            break;
        case libCapicom:
            SetSSLCryptLib(cryCapicom);
            SetSSLHttpLib(httpWinINet);
            SetSSLXmlSignLib(xsMsXmlCapicom);
            break;
        case libCapicomMirtalSoap:
            SetSSLCryptLib(cryCapicom);
            SetSSLHttpLib(httpIndy);
            SetSSLXmlSignLib(xsMsXmlCapicom);
            break;
        case libWinCrypt:
            SetSSLCryptLib(cryWinCrypt);
            SetSSLHttpLib(httpWinHttp);
            SetSSLXmlSignLib(xsLibXml2);
            break;
        case libCustom:
            // Leaves the three libraries as they are and only records the choice.
            break;
    }
    // Stored as asked, so libCustom holds even when the three libraries happen to match a preset;
    // the next change of a single library derives it again.
    FSSLLib = v;
}

// Changing one library by itself can leave a preset or complete another, so this setter and the
// two after it derive FSSLLib again.
void TGeralConf::SetSSLCryptLib(TSSLCryptLib v) {
    TrocarAvisando(FSSLCryptLib, v, TItemConfiguracao::SSLCryptLib);
    AtualizarSSLLib();
}

void TGeralConf::SetSSLHttpLib(TSSLHttpLib v) {
    TrocarAvisando(FSSLHttpLib, v, TItemConfiguracao::SSLHttpLib);
    AtualizarSSLLib();
}

void TGeralConf::SetSSLXmlSignLib(TSSLXmlSignLib v) {
    TrocarAvisando(FSSLXmlSignLib, v, TItemConfiguracao::SSLXmlSignLib);
    AtualizarSSLLib();
}

void TGeralConf::AtualizarSSLLib() {
    if (!FSSLLibAutomatico) return;
    auto e = [this](TSSLCryptLib c, TSSLHttpLib h, TSSLXmlSignLib x) {
        return FSSLCryptLib == c && FSSLHttpLib == h && FSSLXmlSignLib == x;
    };
    // Every preset differs from the others in at least one part, so the order of the tests does
    // not matter: libCapicom and libCapicomMirtalSoap, for instance, differ only in the HTTP
    // library. A mixture that fits none is libCustom.
    if (e(cryOpenSSL, httpOpenSSL, xsLibXml2))
        FSSLLib = libOpenSSL;
    else if (e(cryNone, httpNone, xsNone))
        FSSLLib = libNone;
    else if (e(cryCapicom, httpWinINet, xsMsXmlCapicom))
        FSSLLib = libCapicom;
    else if (e(cryCapicom, httpIndy, xsMsXmlCapicom))
        FSSLLib = libCapicomMirtalSoap;
    else if (e(cryWinCrypt, httpWinHttp, xsLibXml2))
        FSSLLib = libWinCrypt;
    else
        FSSLLib = libCustom;
}

int TGeralConf::FormaEmissaoCodigo() const { return CodigoComoNumero(TpEmisToStr(FFormaEmissao)); }

std::string TGeralConf::FormatoAlerta() const {
    static const char* const marcadores[] = {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"};
    // A format without a single marker would print the same words for every alert, so the default
    // one replaces it. The stored text is not changed.
    bool algum = std::any_of(std::begin(marcadores), std::end(marcadores),
                             [this](const char* m) { return FFormatoAlerta.find(m) != std::string::npos; });
    return algum ? FFormatoAlerta : std::string(kFormatoAlertaPadrao);
}

void TGeralConf::Assign(const TGeralConf& Source) {
    // Goes through the setters so that this object's owner hears of the changes.
    SetSSLCryptLib(Source.SSLCryptLib());
    SetSSLHttpLib(Source.SSLHttpLib());
    SetSSLXmlSignLib(Source.SSLXmlSignLib());
    // Must follow the three setters, which each derive a value of their own. Copying it keeps a
    // libCustom chosen explicitly in Source.
    FSSLLib = Source.SSLLib();
    FFormaEmissao = Source.FFormaEmissao;
    FSalvar = Source.FSalvar;
    FFormatoAlerta = Source.FFormatoAlerta;
    FRetirarAcentos = Source.FRetirarAcentos;
    FRetirarEspacos = Source.FRetirarEspacos;
    FIdentarXML = Source.FIdentarXML;
    FValidarDigest = Source.FValidarDigest;
}

// ---- TWebServicesConf ---------------------------------------------------------------------------

TWebServicesConf::TWebServicesConf(TConfiguracoes* AConfiguracoes) : TGrupoConf(AConfiguracoes, "WebServicesConf") {}

void TWebServicesConf::SetUF(const std::string& v) {
    int codigo = UFtoCUF(v);
    // An unknown state is ignored and the earlier one stays, so FUF and FUFCodigo always change as
    // a pair.
    if (codigo <= 0) return;
    FUF = v;
    FUFCodigo = codigo;
}

int TWebServicesConf::AmbienteCodigo() const { return CodigoComoNumero(TpAmbToStr(FAmbiente)); }

void TWebServicesConf::SetProxyHost(const std::string& v) {
    // An unchanged value is not reported. The new value is stored before the notice, so an owner
    // reading the setting in response sees it; the other setters here that end in Avisar keep the
    // same order.
    if (v == FProxyHost) return;
    FProxyHost = v;
    Avisar(TItemConfiguracao::ProxyHost);
}

void TWebServicesConf::SetProxyPort(const std::string& v) {
    if (v == FProxyPort) return;
    FProxyPort = v;
    Avisar(TItemConfiguracao::ProxyPort);
}

void TWebServicesConf::SetProxyUser(const std::string& v) {
    if (v == FProxyUser) return;
    FProxyUser = v;
    Avisar(TItemConfiguracao::ProxyUser);
}

void TWebServicesConf::SetProxyPass(const std::string& v) {
    if (v == FProxyPass) return;
    FProxyPass = v;
    Avisar(TItemConfiguracao::ProxyPass);
}

// Zero and negative counts become 5, so at least one attempt is always configured.
void TWebServicesConf::SetTentativas(int v) { FTentativas = v <= 0 ? 5 : v; }

void TWebServicesConf::SetIntervaloTentativas(std::uint32_t v) {
    // Shorter intervals are raised: 200 becomes 1000, while 3000 stays.
    FIntervaloTentativas = std::max<std::uint32_t>(v, 1000);
}

void TWebServicesConf::SetTimeOut(int v) {
    if (v == FTimeOut) return;
    FTimeOut = v;
    Avisar(TItemConfiguracao::TimeOut);
}

void TWebServicesConf::SetTimeOutPorThread(bool v) {
    if (v == FTimeOutPorThread) return;
    FTimeOutPorThread = v;
    Avisar(TItemConfiguracao::TimeOutPorThread);
}

void TWebServicesConf::SetSSLType(TSSLType v) {
    if (v == FSSLType) return;
    FSSLType = v;
    Avisar(TItemConfiguracao::SSLType);
}

void TWebServicesConf::LerParams() {
    // The first read of IniServicos fills in the default path. Without an owner it can stay empty,
    // which counts as no file and leads to the embedded resource.
    std::string arquivo = Trim(FConfiguracoes->Arquivos().IniServicos());
    std::string texto;
    if (ArquivoExiste(arquivo)) {
        // A file on disk wins over the embedded resource, so the service table can be replaced
        // without a rebuild.
        texto = LerArquivoInteiro(arquivo);
    } else if (!LerRecursoEmbutido(FResourceName, texto)) {
        throw EFiscalDFeException("Recurso não encontrado: " + FResourceName);
    }
    // Assigned only after a successful read, so a failure leaves the earlier parameters in place.
    FParamsTexto = std::move(texto);
}

std::vector<std::string> TWebServicesConf::Params() const { return DividirLinhas(FParamsTexto); }

void TWebServicesConf::SetParams(const std::vector<std::string>& v) { FParamsTexto = JuntarLinhas(v); }

// Values that have a limit or are reported go through their setters. The parameters are copied as
// text, without reading a file again.
void TWebServicesConf::Assign(const TWebServicesConf& Source) {
    SetUF(Source.FUF);
    FAmbiente = Source.FAmbiente;
    FVisualizar = Source.FVisualizar;
    SetProxyHost(Source.FProxyHost);
    SetProxyPort(Source.FProxyPort);
    SetProxyUser(Source.FProxyUser);
    SetProxyPass(Source.FProxyPass);
    SetTentativas(Source.FTentativas);
    SetIntervaloTentativas(Source.FIntervaloTentativas);
    FSalvar = Source.FSalvar;
    SetTimeOut(Source.FTimeOut);
    SetTimeOutPorThread(Source.FTimeOutPorThread);
    SetSSLType(Source.FSSLType);
    FQuebradeLinha = Source.FQuebradeLinha;
    FTimeZoneConf.Assign(Source.FTimeZoneConf);
    FParamsTexto = Source.FParamsTexto;
}

// ---- TCertificadosConf --------------------------------------------------------------------------

TCertificadosConf::TCertificadosConf(TConfiguracoes* AConfiguracoes) : TGrupoConf(AConfiguracoes, "CertificadosConf") {}

void TCertificadosConf::SetArquivoPFX(const std::string& v) {
    if (v == FArquivoPFX) return;
    FArquivoPFX = v;
    Avisar(TItemConfiguracao::ArquivoPFX);
}

void TCertificadosConf::SetDadosPFX(const std::string& v) {
    if (v == FDadosPFX) return;
    FDadosPFX = v;
    Avisar(TItemConfiguracao::DadosPFX);
}

void TCertificadosConf::SetURLPFX(const std::string& v) {
    if (v == FURLPFX) return;
    FURLPFX = v;
    Avisar(TItemConfiguracao::URLPFX);
}

void TCertificadosConf::SetNumeroSerie(const std::string& v) {
    if (v == FNumeroSerie) return;
    // Stored without blanks and in upper case: "12 ab 3f" becomes "12AB3F".
    FNumeroSerie = Trim(UpperCase(ReplaceAll(v, " ", "")));
    Avisar(TItemConfiguracao::NumeroSerie);
}

std::string TCertificadosConf::Senha() const { return Mascarar(FSenha, FK); }

void TCertificadosConf::SetSenha(const std::string& v) {
    // Masks the new value with the present key and compares the masked forms, so setting the same
    // password again neither changes the key nor notifies. The first call has no key yet and
    // always goes on.
    if (!FK.empty() && Mascarar(v, FK) == FSenha) return;
    // The key must be renewed before the masking, since Senha() can only undo FSenha with the key
    // that made it.
    FK = ChaveDoMomento();
    FSenha = Mascarar(v, FK);
    Avisar(TItemConfiguracao::Senha);
}

void TCertificadosConf::Assign(const TCertificadosConf& Source) {
    SetArquivoPFX(Source.FArquivoPFX);
    SetDadosPFX(Source.FDadosPFX);
    SetURLPFX(Source.FURLPFX);
    SetNumeroSerie(Source.FNumeroSerie);
    // Source's masked text belongs to Source's key, so the password is unmasked there and masked
    // again here with a key of this object.
    SetSenha(Source.Senha());
    FVerificarValidade = Source.FVerificarValidade;
}

// ---- TOrdenacaoPath -----------------------------------------------------------------------------

std::string TOrdenacaoPathItem::GetDisplayName() const {
    switch (FItem) {
        case opNenhum:
            return "(nenhum)";
        case opCNPJ:
            return "CNPJ";
        case opModelo:
            return "Modelo";
        case opData:
            return "Data";
        case opLiteral:
            return "Literal";
        case opIE:
            return "";
    }
    return "";
}

TOrdenacaoPathItem& TOrdenacaoPath::New() {
    // The new item has its default content; the caller fills it in through the returned reference.
    FItems.emplace_back();
    return FItems.back();
}

// ---- TArquivosConf ------------------------------------------------------------------------------

TArquivosConf::TArquivosConf(TConfiguracoes* AConfiguracoes) : TGrupoConf(AConfiguracoes, "ArquivosConf") {}

const std::string& TArquivosConf::PathSalvar() const {
    // The default is kept in the field from the first read on, even though the method is const.
    // Without an owner an empty path gets no default folder.
    if (FPathSalvar.empty() && Owner()) FPathSalvar = ProgramFolder() + "Docs";
    FPathSalvar = PathWithDelim(Trim(FPathSalvar));
    return FPathSalvar;
}

const std::string& TArquivosConf::PathSchemas() const {
    if (FPathSchemas.empty() && Owner()) FPathSchemas = ResourceFolder() + "Schemas";
    FPathSchemas = PathWithDelim(Trim(FPathSchemas));
    return FPathSchemas;
}

const std::string& TArquivosConf::IniServicos() const {
    // The name comes from the web services group, so that group must already exist when this is
    // first read.
    if (FIniServicos.empty() && Owner())
        FIniServicos = ProgramFolder() + FConfiguracoes->WebServices().ResourceName() + ".ini";
    return FIniServicos;
}

void TArquivosConf::SetSepararPorMes(bool v) {
    FSepararPorMes = v;
    // Days are placed inside the month's folder, so a day level cannot remain once months are off.
    // SetSepararPorDia keeps the same rule from its side by switching months on.
    if (!v) FSepararPorDia = false;
}

void TArquivosConf::SetSepararPorDia(bool v) {
    FSepararPorDia = v;
    if (v) FSepararPorMes = true;
}

// Builds a document's folder by adding one level per item of FOrdenacaoPath to the starting
// folder, creates it and returns it. Values that are missing, such as an empty IE, add no level.
// After a level is added the result has no trailing delimiter.
std::string TArquivosConf::GetPath(const std::string& APath, const std::string& ALiteral, const std::string& CNPJ,
                                   const std::string& IE, TDateTime Data, const std::string& ModeloDescr) {
    std::string dir = APath.empty() ? PathSalvar() : APath;

    // The switches shape the order only while the list is empty. Once it has items, from here or
    // from the caller, the list decides which levels appear and in what order.
    if (FOrdenacaoPath.Empty()) {
        if (FSepararPorCNPJ) FOrdenacaoPath.Add(opCNPJ);
        if (FSepararPorIE) FOrdenacaoPath.Add(opIE);
        if (FSepararPorModelo) FOrdenacaoPath.Add(opModelo);
        if (FSepararPorAno || FSepararPorMes || FSepararPorDia) FOrdenacaoPath.Add(opData);
        if (FAdicionarLiteral) FOrdenacaoPath.Add(opLiteral);
    }

    // An empty start stays relative: a delimiter in front would root the folder at "/".
    auto acrescentar = [&dir](const std::string& componente) {
        dir = PathWithDelim(dir);
        dir += componente;
    };

    for (std::size_t i = 0; i < FOrdenacaoPath.Count(); ++i) {
        switch (FOrdenacaoPath.Items(i).Item()) {
            case opCNPJ: {
                std::string numero = OnlyNumber(CNPJ);
                // A document without a tax number is filed under that of the certificate. When
                // neither gives digits, this level is left out.
                if (numero.empty())
                    if (TDonoConfiguracoes* owner = Owner()) numero = OnlyNumber(owner->CNPJDoCertificado());
                if (!numero.empty()) acrescentar(numero);
                break;
            }
            case opIE: {
                std::string numero = OnlyNumber(IE);
                if (!numero.empty()) acrescentar(numero);
                break;
            }
            case opModelo: {
                TDonoConfiguracoes* owner = Owner();
                // The description passed in wins; the owner's model name is used only when that is
                // empty.
                acrescentar(!ModeloDescr.empty() || !owner ? ModeloDescr : owner->GetNomeModeloDFe());
                break;
            }
            case opData: {
                // An empty date means today.
                TDateParts p = DecodeDateTime(Data.IsEmpty() ? Now() : Data);
                char ano[8], mes[8], anoMes[12], dia[8];
                std::snprintf(ano, sizeof ano, "%04d", p.year);
                std::snprintf(mes, sizeof mes, "%02d", p.month);
                std::snprintf(anoMes, sizeof anoMes, "%04d%02d", p.year, p.month);
                std::snprintf(dia, sizeof dia, "%02d", p.day);
                if (FSepararPorAno) acrescentar(ano);
                if (FSepararPorMes) {
                    // The month carries the year only when there is no year level above it. For 7
                    // March 2024, with all three switches on, the levels are "2024/03/07"; without
                    // the year they are "202403/07".
                    acrescentar(FSepararPorAno ? mes : anoMes);
                    if (FSepararPorDia) acrescentar(dia);
                }
                break;
            }
            case opLiteral: {
                // Prevents a doubled last level: with the folder at "/docs/NFe" and the literal
                // "NFe" nothing is added. The size test comes first so that the subtraction cannot
                // wrap around.
                bool jaTermina = dir.size() >= ALiteral.size() &&
                                 dir.compare(dir.size() - ALiteral.size(), ALiteral.size(), ALiteral) == 0;
                if (!ALiteral.empty() && !jaTermina) acrescentar(ALiteral);
                break;
            }
            case opNenhum:
                break;
        }
    }

    // A folder that cannot be made is reported by the write that follows.
    std::error_code ec;
    if (!dir.empty()) fs::create_directories(dir, ec);
    return dir;
}

void TArquivosConf::Assign(const TArquivosConf& Source) {
    // The fields are copied, not read through their getters, which would fill in defaults on
    // Source. A path still empty there stays empty here and gets its default on first read.
    FPathSalvar = Source.FPathSalvar;
    FPathSchemas = Source.FPathSchemas;
    FIniServicos = Source.FIniServicos;
    FSalvar = Source.FSalvar;
    FAdicionarLiteral = Source.FAdicionarLiteral;
    FSepararPorCNPJ = Source.FSepararPorCNPJ;
    FSepararPorIE = Source.FSepararPorIE;
    FSepararPorModelo = Source.FSepararPorModelo;
    FSepararPorAno = Source.FSepararPorAno;
    FSepararPorMes = Source.FSepararPorMes;
    FSepararPorDia = Source.FSepararPorDia;
    FOrdenacaoPath = Source.FOrdenacaoPath;
    FDownloadDFe = Source.FDownloadDFe;
}

// ---- TRespTecConf -------------------------------------------------------------------------------

TRespTecConf::TRespTecConf(TConfiguracoes* AConfiguracoes) : TGrupoConf(AConfiguracoes, "RespTecConf") {}

void TRespTecConf::Assign(const TRespTecConf& Source) {
    SetIdCSRT(Source.FIdCSRT);
    SetCSRT(Source.FCSRT);
}

// ---- TConfiguracoes -----------------------------------------------------------------------------

TConfiguracoes::TConfiguracoes(TDonoConfiguracoes* AOwner) : FOwner(AOwner) { CriarGrupos(); }

// Creates no groups. A call to a Create... method from this class's constructor runs this class's
// version, even if a derived class overrides it; a derived class with groups of its own therefore
// starts here and runs CriarGrupos from its own constructor.
TConfiguracoes::TConfiguracoes(TDonoConfiguracoes* AOwner, TSemGrupos) : FOwner(AOwner) {}

TConfiguracoes::~TConfiguracoes() = default;

void TConfiguracoes::CriarGrupos() {
    // Each group receives this object's address, so the configuration must stay where it is for as
    // long as its groups live.
    FGeral = CreateGeralConf();
    FWebServices = CreateWebServicesConf();
    FCertificados = CreateCertificadosConf();
    FArquivos = CreateArquivosConf();
    FRespTec = CreateRespTecConf();
}

std::unique_ptr<TGeralConf> TConfiguracoes::CreateGeralConf() { return std::make_unique<TGeralConf>(this); }
std::unique_ptr<TWebServicesConf> TConfiguracoes::CreateWebServicesConf() {
    return std::make_unique<TWebServicesConf>(this);
}
std::unique_ptr<TCertificadosConf> TConfiguracoes::CreateCertificadosConf() {
    return std::make_unique<TCertificadosConf>(this);
}
std::unique_ptr<TArquivosConf> TConfiguracoes::CreateArquivosConf() { return std::make_unique<TArquivosConf>(this); }
std::unique_ptr<TRespTecConf> TConfiguracoes::CreateRespTecConf() { return std::make_unique<TRespTecConf>(this); }

void TConfiguracoes::Assign(const TConfiguracoes& Source) {
    // Copies group by group into the existing groups. The owner is not copied, so the changes are
    // reported to this configuration's own owner.
    if (&Source == this) return;
    FGeral->Assign(*Source.FGeral);
    FWebServices->Assign(*Source.FWebServices);
    FCertificados->Assign(*Source.FCertificados);
    FArquivos->Assign(*Source.FArquivos);
    FRespTec->Assign(*Source.FRespTec);
}

void TConfiguracoes::LerParams(const std::string& NomeArqParams) {
    // Unlike the web services group's LerParams, there is no fallback to an embedded resource: a
    // missing file raises, and the parameters in use stay.
    if (!ArquivoExiste(NomeArqParams))
        throw EFiscalDFeException("Arquivo de Parâmetro não encontrado: " + NomeArqParams);
    FWebServices->SetParamsTexto(LerArquivoInteiro(NomeArqParams));
}

}  // namespace selonota
