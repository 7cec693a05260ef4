/*
 * Builds the shared parts of a fiscal component and routes its file saving, errors and address
 * lookups. Inicializar creates the configuration, then the security facade, and copies the
 * settings from one to the other; apart from a few null guards, the methods count on both
 * existing. The address table is loaded at the first lookup, which then follows redirections
 * between sections until a URL turns up and settles the version against the schema files on disk.
 * Failures pass through the log handler, which can take an error over, so a method that reports
 * one may also return normally.
 */
#include "componente/FiscalDFe.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "dfe/Configuracoes.h"
#include "security/DFeSSL.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace fs = std::filesystem;

namespace {

// A number written with a point; 0 when the text is not one.
double LerNumero(const std::string& texto) {
    double v = 0;
    const char* ini = texto.data();
    const char* fim = ini + texto.size();
    // from_chars ignores the locale, and the test below demands that the whole text be consumed:
    // "4.00" gives 4, while "4.00a", "4,00" and an empty text give 0. Callers treat 0 as no
    // version.
    auto [p, erro] = std::from_chars(ini, fim, v);
    if (erro != std::errc() || p != fim) return 0;
    return v;
}

// The comparison is case-sensitive; the address lookup converts both sides to upper case first.
bool ComecaCom(const std::string& s, const std::string& prefixo) {
    return s.size() >= prefixo.size() && s.compare(0, prefixo.size(), prefixo) == 0;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------------

TFiscalDFe::TFiscalDFe() { Inicializar(); }

// Leaves the configuration and the facade null. The descendant must call Inicializar before using
// either.
TFiscalDFe::TFiscalDFe(TSemConfiguracao) {}

TFiscalDFe::~TFiscalDFe() {
    // The facades go first, so a change reported by the configuration while it is being destroyed
    // finds no facade and is ignored by ConfiguracaoAlterada.
    FVerificador.reset();
    FSSL.reset();
    FListaDeSchemas.clear();
    FConfiguracoes.reset();
}

std::unique_ptr<TConfiguracoes> TFiscalDFe::CreateConfiguracoes() { return std::make_unique<TConfiguracoes>(this); }

void TFiscalDFe::Inicializar() {
    FSeparadorVersaoSchema = "_v";
    // The facade does not exist yet, so settings changed while the configuration is being built
    // are not passed on one by one. The loop below hands over the listed ones together; a new
    // setting that the facade needs at start must be added to that list.
    FConfiguracoes = CreateConfiguracoes();
    FSSL = std::make_unique<TDFeSSL>();
    FListaDeSchemas.clear();
    FPathSchemas.clear();

    const TConfiguracoes& c = *FConfiguracoes;
    FSSL->SetNameSpaceURI(GetNameSpaceURI());
    // The facade starts from the configuration's values; later changes reach it through
    // ConfiguracaoAlterada.
    for (TItemConfiguracao item :
         {TItemConfiguracao::URLPFX, TItemConfiguracao::ArquivoPFX, TItemConfiguracao::DadosPFX,
          TItemConfiguracao::NumeroSerie, TItemConfiguracao::Senha, TItemConfiguracao::ProxyHost,
          TItemConfiguracao::ProxyPort, TItemConfiguracao::ProxyUser, TItemConfiguracao::ProxyPass,
          TItemConfiguracao::TimeOut, TItemConfiguracao::TimeOutPorThread, TItemConfiguracao::SSLCryptLib,
          TItemConfiguracao::SSLHttpLib, TItemConfiguracao::SSLXmlSignLib})
        FSSL->LerConfiguracao(c, item);

    OnGerarLog = nullptr;
    OnTransmit = nullptr;
    OnTransmitError = nullptr;
    OnTransmitted = nullptr;

    FIniParams = TFiscalIniFile(c.Arquivos().IniServicos());
    // The next lookup that calls LerParamsIni(true) therefore loads the table from
    // WebServices.Params.
    FIniParamsLido = false;
}

bool TFiscalDFe::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                     const std::string& infElement) {
    // Only the OpenSSL and libxml2 back ends can check; any other choice keeps the facade's own
    // answer (its error), as before.
    const TSSLCryptLib cripto = FSSL->SSLCryptLib();
    if ((cripto != cryWinCrypt && cripto != cryOpenSSL) || FSSL->SSLXmlSignLib() != xsLibXml2)
        return FSSL->VerificarAssinatura(ConteudoXML, MsgErro, infElement);
    if (!FVerificador) {
        // The member is assigned only after both setters succeed, so an exception in one of them
        // does not leave a half-configured checker for the next call. Once made, the checker is
        // kept and reused.
        auto v = std::make_unique<TDFeSSL>();
        v->SetSSLCryptLib(cryWinCrypt);
        v->SetSSLXmlSignLib(xsLibXml2);
        FVerificador = std::move(v);
    }
    return FVerificador->VerificarAssinatura(ConteudoXML, MsgErro, infElement);
}

std::string TFiscalDFe::CNPJDoCertificado() { return FSSL ? FSSL->CertCNPJ() : std::string(); }

void TFiscalDFe::ConfiguracaoAlterada(TItemConfiguracao Item) {
    if (FSSL) FSSL->LerConfiguracao(*FConfiguracoes, Item);
}

const TFiscalAntesDeAssinar& TFiscalDFe::OnAntesDeAssinar() const { return FSSL->AntesDeAssinar(); }

void TFiscalDFe::SetOnAntesDeAssinar(TFiscalAntesDeAssinar v) { FSSL->SetAntesDeAssinar(std::move(v)); }

// ---- Log, errors, files -------------------------------------------------------------------------

void TFiscalDFe::FazerLog(const std::string& Msg, bool& Tratado) {
    // Cleared first, so an empty message or a missing handler leaves the error untaken and the
    // caller goes on to raise it.
    Tratado = false;
    // Log lines carry answer values and server messages: their own lines only, no control character.
    if (!Msg.empty() && OnGerarLog) OnGerarLog(LinhasDeFora(Msg), Tratado);
}

void TFiscalDFe::GerarException(const std::string& Msg, const std::exception* E) {
    std::string texto = Msg;
    if (E) texto = texto.empty() ? std::string(E->what()) : texto + "\r\n" + E->what();
    bool tratado = false;
    FazerLog("ERRO: " + texto, tratado);
    // Control returns to the caller when the handler took the error, so code after a call to
    // GerarException must still return a sensible result, as GravarComo does with false.
    if (tratado) return;
    // The cause of the failure below goes on with it.
    if (E) throw EFiscalDFeException(Msg.empty() ? std::string() : Msg + "\r\n", *E);
    throw EFiscalDFeException(texto);
}

bool TFiscalDFe::Gravar(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                        bool ConteudoEhUTF8) {
    return GravarComo(NomeArquivo, ConteudoXML, aPath, ConteudoEhUTF8, true);
}

bool TFiscalDFe::GravarCopia(const std::string& NomeArquivo, const std::string& ConteudoXML, bool ConteudoEhUTF8) {
    return GravarComo(NomeArquivo, ConteudoXML, "", ConteudoEhUTF8, false);
}

bool TFiscalDFe::GravarComo(const std::string& NomeArquivo, const std::string& ConteudoXML, const std::string& aPath,
                            bool ConteudoEhUTF8, bool duravel) {
    try {
        fs::path caminho(NomeArquivo);
        std::string nome = caminho.filename().string();
        // A name that ends in a separator, such as "notas/", has no file part and is refused
        // before anything is created.
        if (nome.empty()) throw EFiscalDFeException("Nome de arquivo não informado");

        std::string pasta = caminho.parent_path().string();
        // The folder comes from the name itself, then aPath, then the configured save folder. A
        // name with its own folder ignores aPath: "/tmp/a.xml" goes to /tmp whatever aPath says.
        if (pasta.empty()) pasta = aPath;
        if (pasta.empty()) pasta = FConfiguracoes->Arquivos().PathSalvar();
        pasta = PathWithDelim(pasta);

        std::string conteudo = ConteudoXML;
        // The search starts over after each removal, so a marker formed by joining the text on
        // both sides is removed too. The 6 is the marker's length.
        for (std::size_t p; (p = conteudo.find("<-><->")) != std::string::npos;) conteudo.erase(p, 6);

        // Content said to be UTF-8 only gets the declaration in front; a declaration of another
        // encoding goes first, since two declarations would not parse.
        if (ConteudoEhUTF8) {
            if (!XmlEhUTF8(conteudo)) conteudo = std::string(kDeclaracaoUTF8) + RemoverDeclaracaoXML(conteudo);
        } else {
            conteudo = ConverteXMLtoUTF8(conteudo);
        }

        if (!pasta.empty()) fs::create_directories(pasta);
        const std::string destino = pasta + nome;
        // A result other than 0 is an error code; it is turned into an exception so that the
        // handlers below treat it like the other failures.
        if (const int erro = GravarArquivoInteiro(destino, conteudo, duravel))
            throw ErroDeArquivo("gravar", destino, erro);
        return true;
    } catch (const EFiscalDFeException& e) {
        // The component's own exception is logged and rethrown unchanged; sending it through
        // GerarException would put "Erro ao salvar." in front of a message that is already
        // complete.
        bool tratado = false;
        FazerLog(std::string("ERRO: ") + e.what(), tratado);
        if (!tratado) throw;
        return false;
    } catch (const std::exception& e) {
        GerarException("Erro ao salvar.", &e);
        // Reached only when the log handler took the error, since GerarException throws otherwise.
        return false;
    }
}

// ---- Service address table ----------------------------------------------------------------------

std::string TFiscalDFe::NomeRecurso() const { return FConfiguracoes->WebServices().ResourceName(); }

void TFiscalDFe::LerParamsIni(bool ApenasSeNaoLido) {
    if (ApenasSeNaoLido && FIniParamsLido) return;
    TWebServicesConf& ws = FConfiguracoes->WebServices();
    // Text already in Params is reused, not read again. A call without the flag copies it into the
    // table once more, which is how a Params text changed after the first lookup takes effect.
    if (ws.ParamsTexto().empty()) ws.LerParams();
    FIniParams.SetText(ws.ParamsTexto());
    FIniParamsLido = true;
}

void TFiscalDFe::LerServicoChaveDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                                         std::string& URL) {
    URL.clear();
    LerParamsIni(true);
    // A missing section leaves Versao as it was and the URL empty. LerServicoDeParams takes the
    // empty URL as the sign to look further and reports the missing section itself.
    if (!FIniParams.SectionExists(NomeSessao)) return;

    const std::string base = UpperCase(NomeServico) + "_";
    std::string chave = base + FormatarVersao(Versao);
    // An exact key with an empty value counts as absent, and the search for a lower version
    // begins.
    double achada = FIniParams.ReadString(NomeSessao, chave).empty() ? 0 : Versao;
    if (achada == 0) {
        for (const std::string& k : FIniParams.ReadSection(NomeSessao)) {
            std::string K = UpperCase(k);
            if (!ComecaCom(K, base)) continue;
            double v = LerNumero(K.substr(base.size()));
            // Keeps the highest version that does not exceed the request: with keys for 2.00, 3.10
            // and 4.00 and a request of 3.5, it settles on 3.10. A suffix that is not a number
            // reads as 0 and is never chosen.
            if (v > achada && v <= Versao) {
                chave = K;
                achada = v;
            }
        }
    }
    Versao = achada;
    // With no versioned key that fits, the plain service name is tried and Versao is left at 0.
    URL = achada > 0 ? FIniParams.ReadString(NomeSessao, chave) : FIniParams.ReadString(NomeSessao, NomeServico);
}

void TFiscalDFe::LerDeParams(const std::string& NomeSessao, const std::string& NomeServico, double& Versao,
                             std::string& Texto) {
    LerServicoChaveDeParams(NomeSessao, NomeServico, Versao, Texto);
}

void TFiscalDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                    TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico, double& Versao,
                                    std::string& URL, std::string& Servico, std::string& SoapAction) {
    if (ModeloDFe.empty()) throw EFiscalDFeException("ModeloDFe não pode ser vazio");
    if (UF.empty()) throw EFiscalDFeException("UF não pode ser vazia");
    LerParamsIni(true);

    const std::string recurso = NomeRecurso();
    // Model "NFe" and UF "SP" give "NFe_SP_P" in production and "NFe_SP_H" for any other
    // environment.
    std::string sessao = ModeloDFe + "_" + UF + "_" + (TipoAmbiente == taProducao ? "P" : "H");
    // The search works on a copy because each redirected section must start again from the version
    // asked for; Versao itself changes only at the end.
    double v = Versao;

    // The three lookups share v, so the version found for the URL is the ceiling for the
    // namespace, and that result the ceiling for the action. Both texts are cleared for each
    // section, so nothing from a section left behind survives a redirection.
    auto lerSessao = [&]() {
        LerServicoChaveDeParams(sessao, NomeServico, v, URL);
        Servico.clear();
        std::string wsdl = FIniParams.ReadString(sessao, "WSDL");
        if (!wsdl.empty()) LerDeParams(wsdl, NomeServico, v, Servico);
        SoapAction.clear();
        std::string acao = FIniParams.ReadString(sessao, "SoapAction");
        if (!acao.empty()) LerDeParams(acao, NomeServico, v, SoapAction);
    };
    lerSessao();

    // One step along the "Usar" redirections; a section seen twice or missing ends the search. Names
    // are compared whole: one section's name may be part of another's.
    std::set<std::string> visitadas;
    const auto seguirRedirecionamento = [&] {
        // If A redirects to B and B back to A, the third step finds A already visited and throws;
        // without the set the loop would never end.
        if (!sessao.empty() && !visitadas.insert(sessao).second)
            throw EFiscalDFeException("Redirecionamento circular detectado: Sessão \"" + sessao + "\" no arquivo \"" +
                                      recurso + "\"");
        if (!FIniParams.SectionExists(sessao))
            throw EFiscalDFeException("Sessão \"" + sessao + "\", não encontrada no arquivo \"" + recurso + "\"");
        std::string usar = FIniParams.ReadString(sessao, "Usar");
        if (usar.empty())
            throw EFiscalDFeException("URL para o serviço \"" + NomeServico + "\" não encontrada na sessão \"" +
                                      sessao + "\" no arquivo \"" + recurso + "\"");
        sessao = usar;
        // The previous section may have lowered v, even to 0, which would hide the versioned keys
        // of the next one.
        v = Versao;
        lerSessao();
    };
    while (URL.empty()) seguirRedirecionamento();

    std::string nomeSchema = NomeServicoToNomeSchema(NomeServico);
    if (!nomeSchema.empty()) {
        // The schema search starts from the version asked for, not from the one the address table
        // gave, and its result wins: for a request of 4 with an address found at 3.10 and a schema
        // at 4.00, the caller gets 4.
        double x = Versao;
        std::string arquivo;
        AchaArquivoSchema(nomeSchema, x, arquivo);
        if (x > 0) v = x;
    }
    // When neither the table nor the schemas gave a version, the caller keeps the one it passed
    // in.
    if (v > 0) Versao = v;
}

void TFiscalDFe::LerServicoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                    TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico, double& Versao,
                                    std::string& URL) {
    std::string servico, acao;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, Versao, URL, servico, acao);
}

double TFiscalDFe::LerVersaoDeParams(const std::string& ModeloDFe, const std::string& UF,
                                     TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                     double VersaoBase) {
    // The lookup runs in full even though only the version is wanted, so this also throws when no
    // URL is found.
    double versao = VersaoBase;
    std::string url;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, versao, url);
    return versao;
}

std::string TFiscalDFe::LerURLDeParams(const std::string& ModeloDFe, const std::string& UF,
                                       TFiscalTipoAmbiente TipoAmbiente, const std::string& NomeServico,
                                       double VersaoBase) {
    double versao = VersaoBase;
    std::string url;
    LerServicoDeParams(ModeloDFe, UF, TipoAmbiente, NomeServico, versao, url);
    return url;
}

// An empty name makes LerServicoDeParams skip the schema step, so only a descendant that overrides
// this ties the version to schema files.
std::string TFiscalDFe::NomeServicoToNomeSchema(const std::string&) const { return ""; }

void TFiscalDFe::AchaArquivoSchema(const std::string& NomeSchema, double& Versao, std::string& ArqSchema) {
    ArqSchema.clear();
    if (NomeSchema.empty()) return;

    double melhor = 0;
    std::string arquivo;
    const std::string pasta = FConfiguracoes->Arquivos().PathSchemas();
    // The file list is kept until the configured folder changes, so files added later to the same
    // folder are not noticed. An empty list is read again on the next call.
    if (pasta != FPathSchemas) {
        FListaDeSchemas.clear();
        FPathSchemas = pasta;
    }
    if (FListaDeSchemas.empty()) {
        std::error_code ec;
        // With the error code form, a missing or unreadable folder does not throw here; it leaves
        // the list empty and gets the clearer message below.
        for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
            std::string nome = it->path().filename().string();
            if (nome.size() > 4 && SameTextNoCase(nome.substr(nome.size() - 4), ".xsd"))
                FListaDeSchemas.push_back(nome);
        }
        // Directory order is unspecified; sorting makes the list, and the first match found in it,
        // the same on each run.
        std::sort(FListaDeSchemas.begin(), FListaDeSchemas.end(),
                  [](const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); });
    }
    if (FListaDeSchemas.empty())
        throw EFiscalDFeException("Nenhum arquivo de Schema encontrado na pasta: \r\n" + pasta);

    // Version 0 asks for the unversioned file, and then no lower version is tried if it is absent.
    const std::string desejado =
        Versao != 0 ? NomeSchema + FSeparadorVersaoSchema + FormatarVersao(Versao) + ".xsd" : NomeSchema + ".xsd";
    auto it = std::find_if(FListaDeSchemas.begin(), FListaDeSchemas.end(),
                           [&](const std::string& n) { return SameTextNoCase(n, desejado); });
    if (it != FListaDeSchemas.end()) {
        arquivo = *it;
        melhor = Versao;
    } else if (Versao > 0) {
        const std::string prefixo = NomeSchema + FSeparadorVersaoSchema;
        for (const std::string& nome : FListaDeSchemas) {
            if (!ComecaCom(nome, prefixo)) continue;
            std::size_t p = nome.find(FSeparadorVersaoSchema) + FSeparadorVersaoSchema.size();
            std::size_t q = nome.find(".xsd", p);
            double y = LerNumero(nome.substr(p, q == std::string::npos ? std::string::npos : q - p));
            // With files for 2.00, 3.10 and 4.00 and a Versao of 3.5, 3.10 is kept. A version part
            // that is not a number reads as 0 and is passed over.
            if (y > 0 && y > melhor && y <= Versao) {
                melhor = y;
                arquivo = nome;
            }
        }
    }
    // Becomes 0 when nothing fits, which LerServicoDeParams tests before using it. An unversioned
    // file also leaves 0, so a caller that needs the file must look at ArqSchema.
    Versao = melhor;
    // No delimiter is inserted, so the configured schema folder has to end with one.
    if (!arquivo.empty()) ArqSchema = pasta + arquivo;
}

}  // namespace selonota
