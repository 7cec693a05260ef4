#include "componente/NotasFiscais.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>

#include "dfe/ConfiguracoesNFe.h"
#include "dfe/FiscalConversao.h"
#include "componente/FiscalNFe.h"
#include "dfe/OpcoesEscrita.h"
#include "nfe/FiscalDFeUtil.h"
#include "nfe/FiscalNFeXmlReader.h"
#include "nfe/FiscalNFeXmlWriter.h"
#include "security/DFeRestaurarAssinatura.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "webservices/ConferenciaNFe.h"
#include "webservices/ProcNFe.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/TextosRecentes.h"
#include "xml/FiscalLeitor.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlEntrada.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

constexpr const char* kQuebraLinha = "\r\n";

// "<signature" in any case, without a lower-cased copy of the whole text.
bool XmlEstaAssinado(const std::string& AXML) {
    constexpr std::string_view marca = "<signature";
    // Only the first argument is folded, and std::search passes the text's character first, so the
    // marker itself must stay in lower case. Bytes outside A-Z are compared as they are.
    const auto igual = [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    };
    return std::search(AXML.begin(), AXML.end(), marca.begin(), marca.end(), igual) != AXML.end();
}

}  // namespace

// ---- NotaFiscal -----------------------------------------------------------------------------

NotaFiscal::NotaFiscal(TNotasFiscais& ACollection)
    : FColecao(&ACollection),
      FNFeW(std::make_unique<TNFeXmlWriter>(&FNFe)),
      FNFeR(std::make_unique<TNFeXmlReader>(&FNFe)) {
    FNFe.Ide.tpNF = tnSaida;
    FNFe.Ide.indPag = ipVista;
    FNFe.Ide.verProc = "FiscalNFe";
    FNFe.Emit.enderEmit.xPais = "BRASIL";
    FNFe.Emit.enderEmit.cPais = 1058;
    FNFe.Emit.enderEmit.nro = "SEM NUMERO";
    FNFe.Dest.EnderDest.xPais = "BRASIL";
    FNFe.Dest.EnderDest.cPais = 1058;

    const TConfiguracoesNFe& c = Configuracoes();
    FNFe.Ide.modelo = c.Geral().ModeloDFCodigo();
    FNFe.infNFe.Versao = VersaoDFToDbl(c.Geral().VersaoDF());
    FNFe.Ide.tpAmb = c.WebServices().Ambiente();
    FNFe.Ide.tpEmis = c.Geral().FormaEmissao();
    // tpImp would come from an attached DANFE component; none is attached here.
}

NotaFiscal::~NotaFiscal() = default;

void NotaFiscal::Assign(const NotaFiscal& Source) {
    if (this == &Source) return;
    FNFe = Source.FNFe;
    FXMLAssinado = Source.FXMLAssinado;
    FXMLOriginal = Source.FXMLOriginal;
    FAlertas = Source.FAlertas;
    FErroValidacao = Source.FErroValidacao;
    FErroValidacaoCompleto = Source.FErroValidacaoCompleto;
    FErroRegrasdeNegocios = Source.FErroRegrasdeNegocios;
    FNomeArq = Source.FNomeArq;
    FCarregado = Source.FCarregado;
}

TFiscalNFe& NotaFiscal::FiscalNFe() const { return FColecao->FiscalNFe(); }

TConfiguracoesNFe& NotaFiscal::Configuracoes() const { return FColecao->Configuracoes(); }

void NotaFiscal::LerXML(const std::string& AXML) {
    SetXMLOriginal(AXML);
    LerXMLOriginal();
}

void NotaFiscal::LerXML(std::string&& AXML) {
    SetXMLOriginal(AXML);
    std::string().swap(AXML);
    LerXMLOriginal();
}

void NotaFiscal::LerXMLOriginal() {
    FNFe.signature = TSignature();  // the signature is the one of the text read now, or none
    FNFeR->SetArquivo(FXMLOriginal);
    // The reader's copy of the text goes when the reading ends (the text stays in XMLOriginal).
    struct TEsquecerTexto {
        TNFeXmlReader& leitor;
        ~TEsquecerTexto() { leitor.SetArquivo(std::string()); }
    } esquecer{*FNFeR};
    FNFeR->LerXml();
    FCarregado = true;
    // Signed is what the tree says: a Signature of the XMLDSig namespace in the NFe, not the text
    // "<signature" somewhere (a comment, another namespace).
    if (FNFe.signature.SignatureValue.empty()) FXMLAssinado.clear();
}

void NotaFiscal::SetXMLOriginal(const std::string& AValue) {
    FXMLOriginal = ConverteXMLtoUTF8(AValue);
    // Clearing the signed copy keeps an old signed text from outliving the text it belonged to;
    // XMLAssinado() then signs anew.
    if (XmlEstaAssinado(FXMLOriginal))
        FXMLAssinado = FXMLOriginal;
    else
        FXMLAssinado.clear();
}

// The reference is to the member itself, so a later SetXMLOriginal, GerarXML or Assinar changes
// what the caller sees.
const std::string& NotaFiscal::XMLAssinado() {
    if (FXMLAssinado.empty()) Assinar();
    return FXMLAssinado;
}

// Keeps whatever digits the Id holds without checking their number or the check digit;
// CalcularNomeArquivo makes that check.
std::string NotaFiscal::NumID() const { return OnlyNumber(FNFe.infNFe.ID); }

bool NotaFiscal::Confirmada() const { return TFiscalNFe::CstatConfirmada(FNFe.procNFe.cStat); }

bool NotaFiscal::Processada() const { return TFiscalNFe::CstatProcessado(FNFe.procNFe.cStat); }

bool NotaFiscal::Cancelada() const { return TFiscalNFe::CstatCancelada(FNFe.procNFe.cStat); }

// Runs at each generation, so configuration changes made after the document was created still take
// effect. The options set after AjustarOpcoes have the last word over it.
void NotaFiscal::ConfigurarGerador() {
    const TConfiguracoesNFe& c = Configuracoes();
    TNFeXmlWriterOptions& o = FNFeW->Opcoes();
    AjustarOpcoes(c, o);
    o.SetNormatizarMunicipios(c.Arquivos().NormatizarMunicipios());
    o.SetPathArquivoMunicipios(c.Arquivos().PathArquivoMunicipios());
    o.SetCamposFatObrigatorios(c.Geral().CamposFatObrigatorios());
    o.SetForcarGerarTagRejeicao938(c.Geral().ForcarGerarTagRejeicao938());
    o.SetForcarGerarTagRejeicao906(c.Geral().ForcarGerarTagRejeicao906());
    FNFeW->SetIdCSRT(c.RespTec().IdCSRT());
    FNFeW->SetCSRT(c.RespTec().CSRT());
}

std::string NotaFiscal::GerarXML() {
    const std::string idAnterior = FNFe.infNFe.ID;
    ConfigurarGerador();
    // The document's dates take their offset from the configured time zone.
    AplicarFusoHorario(Configuracoes());
    SetXMLOriginal(FNFeW->GerarTexto());
    FCarregado = false;

    // A new key means a new file name; keep the folder the document was in.
    if (!FNomeArq.empty() && FNFe.infNFe.ID != idAnterior)
        FNomeArq = CalcularNomeArquivoCompleto("", ExtractFilePath(FNomeArq));

    FAlertas.clear();
    for (const std::string& alerta : FNFeW->ListaDeAlertas()) {
        if (!FAlertas.empty()) FAlertas += kQuebraLinha;
        FAlertas += alerta;
    }
    return FXMLOriginal;
}

void NotaFiscal::Assinar() {
    if (FCarregado && !FXMLOriginal.empty())
        AssinarComoVeio();
    else
        AssinarDoModelo();
}

namespace {

using DocAssinado = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// The NFe element of a loaded text as a document of its own: its bytes as they came, and the check that
// alone it is the element it was in the text (a namespace declared only on an enclosing nfeProc would
// make it another element).
std::string NFeComoVeio(const std::string& xml) {
    std::string canonica, motivo;
    const std::string elemento = ExtrairElementoNFe(xml, &canonica, &motivo);
    if (elemento.empty()) throw EFiscalNFeException("Não foi possível assinar o documento: " + motivo);
    std::string documento(kDeclaracaoUTF8);
    documento += elemento;
    TErroParseXml erro;
    DocAssinado doc(ParseXmlSeguro(documento, 0, true, erro), xmlFreeDoc);
    bool mesmo = false;
    if (doc) {
        try {
            mesmo = TDFeSSLXmlSignLibXml2::CanonC14n(doc.get(), "") == canonica;
        } catch (const std::exception&) {
            mesmo = false;
        }
    }
    if (!mesmo)
        throw EFiscalNFeException(
            "Não foi possível assinar o documento: o elemento NFe não é o mesmo fora do XML em que veio");
    return documento;
}

// A text that is the NFe alone as the program keeps it (the UTF-8 declaration, then the NFe element and
// nothing else), parsed once: it is its own document, so nothing needs cutting out of it or checking
// again. Its tree (parsed as the signer parses), and the byte ranges of its Signature children.
struct TNFeSozinho {
    DocAssinado arvore{nullptr, xmlFreeDoc};
    std::vector<TFaixaFilho> assinaturas;
};

TNFeSozinho NFeSozinho(const std::string& xml) {
    TNFeSozinho r;
    if (xml.compare(0, kDeclaracaoUTF8.size(), kDeclaracaoUTF8) != 0 || xml.size() <= kDeclaracaoUTF8.size() ||
        xml[kDeclaracaoUTF8.size()] != '<')
        return r;
    TMarcasParse marcas;
    marcas.comFilhos = true;
    marcas.substituirEntidades = true;
    TErroParseXml erro;
    DocAssinado doc(ParseXmlSeguroNoLugar(xml, marcas, erro), xmlFreeDoc);
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    // The element is the first node after the declaration, and the text ends with it.
    if (!raiz || doc->children != raiz || marcas.aposRaiz || marcas.fimRaiz != xml.size() ||
        !marcas.codificacao.empty() || !xmlStrEqual(raiz->name, BAD_CAST "NFe") || !raiz->ns ||
        !xmlStrEqual(raiz->ns->href, BAD_CAST kNFeNameSpace))
        return r;
    for (TFaixaFilho& f : marcas.filhos)
        if (f.nome == "Signature" && f.espaco == kDSigNameSpace) r.assinaturas.push_back(std::move(f));
    r.arvore = std::move(doc);
    return r;
}

// `documento` with its Signature child of NFe (if any; the first of `faixas` when the caller knows
// them) taken out and `assinatura` put as the last child of NFe, just before its end tag; every other
// byte stays.
std::string TrocarAssinatura(const std::string& documento, const std::string& assinatura,
                             const std::vector<TFaixaFilho>* faixas = nullptr) {
    std::size_t inicio = 0, fim = 0;
    if (faixas) {
        if (!faixas->empty()) inicio = faixas->front().inicio, fim = faixas->front().fim;
    } else if (!FaixaDaAssinaturaNoNFe(documento, inicio, fim)) {
        inicio = fim = 0;
    }
    // The document ends with NFe's end tag, and no '<' stands inside an end tag.
    const std::size_t fechamento = documento.rfind('<');
    if (fechamento == std::string::npos || documento.compare(fechamento, 2, "</") != 0 || fechamento < fim)
        throw EFiscalNFeException("Não foi possível assinar o documento: o elemento NFe não tem conteúdo");
    // Written once, at its final size.
    std::string r;
    r.reserve(documento.size() - (fim - inicio) + assinatura.size());
    r.append(documento, 0, inicio);
    r.append(documento, fim, fechamento - fim);
    r += assinatura;
    r.append(documento, fechamento, std::string::npos);
    return r;
}

std::size_t AssinaturasNoNFe(const std::string& documento) {
    TErroParseXml erro;
    DocAssinado doc(ParseXmlSeguro(documento, 0, true, erro), xmlFreeDoc);
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    std::size_t n = 0;
    for (const xmlNode* c = raiz ? raiz->children : nullptr; c; c = c->next)
        n += c->type == XML_ELEMENT_NODE && xmlStrEqual(c->name, BAD_CAST "Signature") && c->ns &&
             xmlStrEqual(c->ns->href, BAD_CAST kDSigNameSpace);
    return n;
}

}  // namespace

void NotaFiscal::AssinarComoVeio() {
    TDFeSSL& ssl = FiscalNFe().SSL();
    if (!ssl.AntesDeAssinar()) ssl.ValidarCNPJCertificado(FNFe.Emit.CNPJCPF);

    // An nfeProc given again yields its NFe alone: SEFAZ's protNFe is never rewritten, and the road
    // files a new nfeProc around the NFe. A text that is already the NFe alone is that document.
    TNFeSozinho sozinho = NFeSozinho(FXMLOriginal);
    const std::string cortado = sozinho.arvore ? std::string() : NFeComoVeio(FXMLOriginal);
    const std::string& documento = sozinho.arvore ? FXMLOriginal : cortado;
    const std::size_t assinaturas = sozinho.arvore ? sozinho.assinaturas.size() : AssinaturasNoNFe(documento);
    if (assinaturas > 1)
        throw EFiscalNFeException("Não foi possível assinar o documento: o NFe traz mais de uma assinatura");
    // A before-signing handler that changes the text makes that text the result, as TDFeSSL::Assinar does.
    if (const TDFeSSLAntesDeAssinar& antes = ssl.AntesDeAssinar()) {
        std::string copia = documento;
        antes(copia, "NFe", "infNFe", "", "", "");
        if (copia != documento) {
            FXMLAssinado = copia;
            FXMLOriginal = std::move(copia);
            LerValoresAssinatura(FXMLAssinado);
            GravarAssinado();
            return;
        }
    }
    TDFeSSLXmlSignClass* assinador = ssl.SSLXmlSignClass();
    if (!assinador) throw EFiscalNFeException("Não foi possível assinar o documento: não há assinador de XML");
    // Only the new Signature is taken from the back end, so the content keeps the bytes it came with:
    // libxml2's signs the tree already parsed and writes the Signature alone; another writes the whole
    // document again, and its Signature is cut out of it.
    std::string assinatura, assinado;
    auto* libxml2 = dynamic_cast<TDFeSSLXmlSignLibXml2*>(assinador);
    if (sozinho.arvore && libxml2) {
        assinatura = libxml2->AssinaturaNaArvore(sozinho.arvore.get(), "NFe", "infNFe");
        sozinho.arvore.reset();
        assinado = TrocarAssinatura(documento, assinatura, &sozinho.assinaturas);
    } else {
        sozinho.arvore.reset();
        const std::string gerado = assinador->Assinar(documento, "NFe", "infNFe", "", "", "", "", "");
        std::size_t inicio = 0, fim = 0;
        if (!FaixaDaAssinaturaNoNFe(gerado, inicio, fim))
            throw EFiscalNFeException("Não foi possível assinar o documento: a assinatura não foi gerada");
        assinatura = gerado.substr(inicio, fim - inicio);
        assinado = TrocarAssinatura(documento, assinatura);
    }
    // Checked as what is filed is checked (the signature by a verifier of its own, so the certificate
    // just used to sign stays loaded), and remembered: a caller about to write these very bytes need not
    // check them again.
    const std::string chave = NumID();
    if (const std::string motivo = MotivoTextoNaoConfere(assinado, {chave, ""}); !motivo.empty())
        throw EFiscalNFeException("A nova assinatura do documento não confere: " + motivo);
    // Read from the Signature element alone: the content is outside input.
    LerValoresAssinatura(assinatura);
    FXMLAssinado = assinado;
    FXMLOriginal = std::move(assinado);
    FConferido = FXMLAssinado;
    FChaveConferida = chave;
    GravarAssinado();
}

bool NotaFiscal::ConferidoComo(const std::string& bytes, const std::string& chave) const {
    return !FConferido.empty() && FChaveConferida == chave && FConferido == bytes;
}

void NotaFiscal::AssinarDoModelo() {
    TDFeSSL& ssl = FiscalNFe().SSL();
    if (!ssl.AntesDeAssinar()) ssl.ValidarCNPJCertificado(FNFe.Emit.CNPJCPF);

    // The authority's protocol is not the writer's to write: the NFe is generated alone and the model
    // keeps the protocol it read.
    const TProcNFe protocolo = FNFe.procNFe;
    FNFe.procNFe = TProcNFe();
    struct TRestaurar {
        TNFe& nfe;
        const TProcNFe& p;
        ~TRestaurar() { nfe.procNFe = p; }
    } restaurar{FNFe, protocolo};

    GerarXML();  // FXMLOriginal, already UTF-8
    std::string assinado = ssl.Assinar(FXMLOriginal, "NFe", "infNFe");
    // Two copies of the signed text are kept, not three: the last goes where the first was.
    FXMLAssinado = assinado;
    FXMLOriginal = std::move(assinado);
    LerValoresAssinatura(FXMLAssinado);

    // A QR code is made from the CSC; without one the document keeps the QR code it has (one computed
    // from no CSC would be refused by SEFAZ and mislead the consumer).
    const TGeralConfNFe& geral = Configuracoes().Geral();
    if (FNFe.Ide.modelo == 65 && !Trim(geral.CSC()).empty() && !Trim(geral.IdCSC()).empty()) {
        TFiscalNFe& fiscal = FiscalNFe();
        FNFe.infNFeSupl.qrCode = fiscal.GetURLQRCode(FNFe);
        if (FNFe.infNFe.Versao >= 4) {
            bool ok = false;
            const TVersaoDF versao = DblToVersaoDF(ok, FNFe.infNFe.Versao);
            FNFe.infNFeSupl.urlChave = fiscal.GetURLConsultaNFCe(FNFe.Ide.cUF, FNFe.Ide.tpAmb, versao);
        }
        GerarXML();
        FXMLAssinado = FXMLOriginal;
    }

    GravarAssinado();
}

void NotaFiscal::LerValoresAssinatura(const std::string& texto) {
    TLeitor leitor;
    leitor.SetGrupo(texto);
    FNFe.signature.URI = leitor.rAtributo("Reference URI=");
    FNFe.signature.DigestValue = leitor.rCampo(tcStr, "DigestValue").AsString();
    FNFe.signature.SignatureValue = leitor.rCampo(tcStr, "SignatureValue").AsString();
    FNFe.signature.X509Certificate = leitor.rCampo(tcStr, "X509Certificate").AsString();
}

bool NotaFiscal::AssinaturaAusente() const {
    const TSignature& s = FNFe.signature;
    return s.URI.empty() && s.DigestValue.empty() && s.SignatureValue.empty() && s.X509Certificate.empty();
}

void NotaFiscal::GravarAssinado() {
    const TArquivosConfNFe& arquivos = Configuracoes().Arquivos();
    if (!arquivos.Salvar() || arquivos.SalvarApenasNFeProcessadas()) return;
    // A document that already has a file name, such as one loaded from a file, is written back to
    // that same path; otherwise the name comes from its key.
    const std::string destino = FNomeArq.empty() ? CalcularNomeArquivoCompleto() : FNomeArq;
    FiscalNFe().Gravar(destino, FXMLAssinado, "", true);
}

bool NotaFiscal::VerificarAssinatura() {
    // The whole text is checked, not a piece cut out of it: the check finds the NFe (alone or inside
    // nfeProc) in the parsed tree, so what was verified is what gets filed.
    const std::string& xml = FXMLAssinado.empty() ? FXMLOriginal : FXMLAssinado;

    std::string erro;
    bool ok = false;
    if (xml.empty()) {
        erro = "NFe não encontrada no XML";
    } else {
        // A document the verifier cannot even digest is a bad signature too, reported like any other.
        try {
            ok = FiscalNFe().VerificarAssinatura(xml, erro, "infNFe");
        } catch (const std::exception& e) {
            ok = false;
            erro = e.what();
        }
    }
    if (!ok)
        FErroValidacao =
            "Falha na validação da assinatura da nota: " + std::to_string(FNFe.Ide.nNF) + kQuebraLinha + erro;
    return ok;
}

std::string NotaFiscal::RestaurarAssinatura() {
    if (VerificarAssinatura()) return {};
    const std::string& xml = FXMLAssinado.empty() ? FXMLOriginal : FXMLAssinado;
    for (const TCandidatoRestaurado& c : FormasRestauradas(xml)) {
        std::string erro;
        bool ok = false;
        try {
            ok = FiscalNFe().VerificarAssinatura(c.xml, erro, "infNFe");
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok) continue;
        SetXMLOriginal(c.xml);
        FErroValidacao.clear();
        return DescricaoForma(c.forma);
    }
    return {};
}

bool NotaFiscal::GravarXML(const std::string& NomeArquivo, const std::string& PathArquivo) {
    // An existing text is written as it stands, so edits to the model need a GerarXML before they
    // reach the file.
    if (FXMLOriginal.empty()) GerarXML();
    FNomeArq = CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo);
    return FiscalNFe().Gravar(FNomeArq, FXMLOriginal, "", true);
}

bool NotaFiscal::GravarStream(std::ostream& AStream) {
    if (FXMLOriginal.empty()) GerarXML();
    // A string stream that held a longer text would otherwise keep its tail after the write. Any
    // other kind of stream receives the bytes at its current position.
    if (auto* memoria = dynamic_cast<std::stringstream*>(&AStream)) memoria->str(std::string());
    AStream.write(FXMLOriginal.data(), static_cast<std::streamsize>(FXMLOriginal.size()));
    return static_cast<bool>(AStream);
}

std::string NotaFiscal::CalcularNomeArquivo() const {
    // A name is made from a well-formed key only: whatever else an Id holds never reaches a path.
    const std::string chave = ChaveDoIdNFe(FNFe.infNFe.ID);
    if (chave.empty()) {
        // Tells an Id without a single digit, such as an empty one, from one that has digits but
        // is no valid key, such as "NFe123".
        if (NumID().empty()) throw EFiscalNFeException("ID Inválido. Impossível Salvar XML");
        throw EFiscalNFeException(
            "ID Inválido. Impossível Salvar XML: o Id de infNFe deve ser \"NFe\" seguido dos 44 dígitos da "
            "chave de acesso, com o dígito verificador correto.");
    }
    return chave + "-nfe.xml";
}

std::string NotaFiscal::CalcularPathArquivo() const {
    TArquivosConfNFe& arquivos = Configuracoes().Arquivos();
    // Without the emission option the folder follows the moment of the call, so the same document
    // can get another folder on another day.
    const TDateTime data = arquivos.EmissaoPathNFe() ? FNFe.Ide.dEmi : Now();
    return PathWithDelim(arquivos.GetPathNFe(FNFe.Emit.CNPJCPF, FNFe.Emit.IE, FNFe.Ide.modelo, data));
}

std::string NotaFiscal::CalcularNomeArquivoCompleto(const std::string& NomeArquivo,
                                                    const std::string& PathArquivo) const {
    // The key is needed only when no name is given, so a document with a malformed Id can still be
    // saved under an explicit name.
    std::string nome = NomeArquivo.empty() ? CalcularNomeArquivo() : NomeArquivo;
    // PathArquivo is ignored here: "b/x.xml" is returned unchanged, while "x.xml" with "/docs"
    // gives "/docs/x.xml".
    if (!ExtractFilePath(nome).empty()) return nome;
    const std::string pasta = PathArquivo.empty() ? CalcularPathArquivo() : PathWithDelim(PathArquivo);
    return pasta + nome;
}

// ---- TNotasFiscais --------------------------------------------------------------------------

TNotasFiscais::TNotasFiscais(TFiscalDFe* AOwner) : FFiscalNFe(dynamic_cast<TFiscalNFe*>(AOwner)) {
    // The cast gives null for a null owner as well as for one of another type, so both raise.
    if (!FFiscalNFe) throw EFiscalNFeException("AOwner deve ser do tipo TFiscalNFe");
    FConfiguracoes = &FFiscalNFe->Configuracoes();
}

TNotasFiscais::~TNotasFiscais() = default;

// Documents are held by pointer, so references to them stay valid when the list grows; Clear ends
// them.
NotaFiscal& TNotasFiscais::Add() { return *FItems.emplace_back(std::make_unique<NotaFiscal>(*this)); }

NotaFiscal& TNotasFiscais::Insert(int Index) {
    // Index equal to Count() is allowed and appends.
    if (Index < 0 || Index > Count()) throw std::out_of_range("TNotasFiscais::Insert");
    auto item = std::make_unique<NotaFiscal>(*this);
    return **FItems.insert(FItems.begin() + Index, std::move(item));
}

NotaFiscal& TNotasFiscais::Items(int Index) {
    // Checked while still signed: a negative index cast to size_t would become a huge one.
    if (Index < 0 || Index >= Count()) throw std::out_of_range("TNotasFiscais::Items");
    return *FItems[static_cast<std::size_t>(Index)];
}

const NotaFiscal& TNotasFiscais::Items(int Index) const {
    if (Index < 0 || Index >= Count()) throw std::out_of_range("TNotasFiscais::Items");
    return *FItems[static_cast<std::size_t>(Index)];
}

void TNotasFiscais::SetItems(int Index, const NotaFiscal& Value) { Items(Index).Assign(Value); }

bool TNotasFiscais::LoadFromString(const std::string& AXMLString, bool AGerarNFe) {
    // A prefixed closing tag is taken here; the reader then checks the prefix is bound to the NF-e namespace.
    for (const std::string& documento : CortarDocumentos(AXMLString)) {
        // The document joins the list before it is read. If the reader raises, it stays there
        // together with those read before it.
        NotaFiscal& nota = Add();
        nota.LerXML(documento);
        if (AGerarNFe) nota.GerarXML();
    }
    return Count() > 0;
}

bool TNotasFiscais::LoadFromFile(const std::string& CaminhoArquivo, bool AGerarNFe) {
    std::string texto;
    if (const int e = LerArquivoInteiro(CaminhoArquivo, texto, kArquivoXmlLimiteBytes)) {
        if (e == EFBIG) throw EFiscalNFeException(MsgArquivoXmlGrandeDemais());
        if (e == ENOENT || e == EACCES || e == ENOTDIR)
            throw EFiscalNFeException("Arquivo não encontrado ou sem permissão de leitura: " + CaminhoArquivo);
        throw EFiscalNFeException("Erro ao ler o arquivo: " + CaminhoArquivo);
    }

    // The file's text goes once it is cut, and each document's text once its note holds it: a large
    // document is not kept three times over while its model is read.
    std::vector<std::string> documentos = CortarDocumentos(texto);
    std::string().swap(texto);
    const int antes = Count();
    for (std::string& documento : documentos) {
        NotaFiscal& nota = Add();
        nota.LerXML(std::move(documento));
        if (AGerarNFe) nota.GerarXML();
    }
    for (int i = antes; i < Count(); ++i) Items(i).SetNomeArq(CaminhoArquivo);
    return Count() > 0;
}

bool TNotasFiscais::LoadFromStream(std::istream& AStream, bool AGerarNFe) {
    // A stream already read to its end has its fail state set, and seekg would then not move it.
    AStream.clear();
    AStream.seekg(0);
    std::string texto((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
    return LoadFromString(texto, AGerarNFe);
}

bool TNotasFiscais::VerificarAssinatura(std::string& Erros) {
    Erros.clear();
    // An empty list counts as a failure, with its own message, so that true means at least one
    // signature was checked.
    if (FItems.empty()) {
        Erros = "Nenhuma " + ModeloDFToPrefixo(FConfiguracoes->Geral().ModeloDF()) + " carregada";
        return false;
    }
    bool ok = true;
    for (auto& nota : FItems) {
        if (!nota->VerificarAssinatura()) {
            Erros += nota->ErroValidacao() + kQuebraLinha;
            ok = false;
        }
    }
    return ok;
}

std::string TNotasFiscais::RestaurarAssinatura() {
    std::string feito;
    // False from the start for an empty list, which has nothing to restore.
    bool tudo = !FItems.empty();
    for (auto& nota : FItems) {
        // Good documents must be skipped: their own RestaurarAssinatura returns empty, which below
        // would count as a failure.
        if (nota->VerificarAssinatura()) continue;
        const std::string forma = nota->RestaurarAssinatura();
        if (forma.empty())
            tudo = false;
        else if (feito.empty())
            feito = forma;
    }
    // With one document restored and another not, the result is empty, yet the restored one keeps
    // its new text.
    return tudo ? feito : std::string();
}

void TNotasFiscais::Assinar() {
    for (auto& nota : FItems) nota->Assinar();
}

void TNotasFiscais::AssinarDoModelo() {
    for (auto& nota : FItems) nota->AssinarDoModelo();
}

bool TNotasFiscais::AssinaturaAusente() const {
    return std::any_of(FItems.begin(), FItems.end(), [](const auto& nota) { return nota->AssinaturaAusente(); });
}

bool TNotasFiscais::GravarXML(const std::string& APathNomeArquivo) {
    const std::string nome = ExtractFileName(APathNomeArquivo);
    const std::string pasta = ExtractFilePath(APathNomeArquivo);
    for (auto& nota : FItems)
        if (!nota->GravarXML(nome, pasta)) return false;
    return true;
}

std::vector<TDocumentoCortado> CortarDocumentosComArvores(const std::string& texto, bool comArvores, bool* sozinho) {
    // An authorizer takes at most this many NF-e in one enviNFe.
    constexpr std::size_t kMaxNFeLote = 50;
    std::vector<TDocumentoCortado> documentos;
    std::vector<TDocumentoNoTexto> noTexto = DocumentosDoTextoXml(texto, comArvores);
    bool houveLote = false;
    for (TDocumentoNoTexto& d : noTexto) {
        if (d.espacoRaiz != kNFeNameSpace) continue;
        const bool lote = d.nomeRaiz == "enviNFe";
        if (!lote && d.nomeRaiz != "NFe" && d.nomeRaiz != "nfeProc") continue;
        houveLote = houveLote || lote;
        std::string utf8 = DocumentoEmUTF8(std::string_view(texto).substr(d.inicio, d.fim - d.inicio), d.codificacao);
        if (!lote) {
            documentos.push_back({std::move(utf8), std::move(d.arvore)});
            continue;
        }
        for (const TFaixaFilho& f : FilhosDoDocumentoXml(utf8, kNFeNameSpace, "NFe", kMaxNFeLote))
            documentos.push_back({std::string(kDeclaracaoUTF8) + utf8.substr(f.inicio, f.fim - f.inicio), nullptr});
    }
    if (sozinho) *sozinho = noTexto.size() == 1 && documentos.size() == 1 && !houveLote;
    return documentos;
}

std::vector<std::string> CortarDocumentos(const std::string& texto) {
    // A text that held one NFe or nfeProc alone gives that document, which cuts into itself (UTF-8, its
    // declaration, nothing around it). A folder run cuts each file and the road then loads the document
    // it got, on a worker of its own: the last few such documents are known at sight instead of being
    // parsed again.
    static auto* sozinhos = new TTextosRecentes<bool>(8);
    if (sozinhos->Achar(texto).has_value()) return {texto};
    std::vector<std::string> documentos;
    bool sozinho = false;
    for (TDocumentoCortado& d : CortarDocumentosComArvores(texto, false, &sozinho))
        documentos.push_back(std::move(d.texto));
    if (sozinho && documentos.front().size() <= kArvoreParaLerMaxBytes) sozinhos->Guardar(documentos.front(), true);
    return documentos;
}

}  // namespace selonota
