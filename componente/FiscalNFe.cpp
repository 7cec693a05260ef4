/*
 * Specialises the base component for NF-e and NFC-e: it queries documents by key, builds QR code
 * addresses and derives address lookups from the configuration. The component owns the document
 * set, an adapter showing that set to the consultation service, and the web services, each built
 * on the one before and released in reverse. Lookups by layout take model, state, environment and
 * version from the configuration and hand them to the base search. QR code addresses start from
 * that same search, and the QR version then decides which payload is appended and how it is
 * hashed.
 */
#include "componente/FiscalNFe.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "componente/NFeWebServices.h"
#include "componente/NotasFiscais.h"
#include "nfe/FiscalNFeClass.h"
#include "nfe/StatusNFe.h"
#include "security/DFeSSL.h"
#include "webservices/NFeConsulta.h"
#include "webservices/NFeConsultaDocumentos.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

const char kNameSpaceNFe[] = "http://www.portalfiscal.inf.br/nfe";
// Stands in the CSC built when none is configured; any fixed text serves.
const char kTextoFixoCSCSubstituto[] = "SN";

std::string Hexadecimal(const std::string& texto) {
    static const char digitos[] = "0123456789ABCDEF";
    std::string r;
    r.reserve(texto.size() * 2);
    // The unsigned type matters: with a signed char, bytes from 0x80 up would shift to a negative
    // index. Byte 0xAB gives "AB", the high half first.
    for (unsigned char c : texto) {
        r += digitos[c >> 4];
        r += digitos[c & 0x0F];
    }
    return r;
}

std::string Sha1Hexadecimal(const std::string& texto) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    // EVP_Digest returns 1 on success and sets the length; the 20 bytes of SHA-1 become 40
    // upper-case digits.
    if (EVP_Digest(texto.data(), texto.size(), md, &tamanho, EVP_sha1(), nullptr) != 1)
        throw EFiscalDFeException("Falha ao calcular o hash SHA-1");
    return Hexadecimal(std::string(reinterpret_cast<const char*>(md), tamanho));
}

// An amount with two decimals and a point, rounded half away from zero.
std::string DuasCasas(Currency valor) {
    // raw counts ten-thousandths, so dividing by 100 gives cents. For 12.3450, raw is 123450,
    // (123450 + 50) / 100 = 1235 and the text is "12.35".
    std::int64_t centavos = (valor.raw >= 0 ? valor.raw + 50 : valor.raw - 50) / 100;
    std::int64_t absoluto = centavos < 0 ? -centavos : centavos;
    char buf[40];
    // The sign is written apart because the integer part can lose it: -5 cents has 0 units, yet
    // must give "-0.05".
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", centavos < 0 ? "-" : "", static_cast<long long>(absoluto / 100),
                  static_cast<long long>(absoluto % 100));
    return buf;
}

// Base 10 keeps leading zeros from meaning octal, so "000001" is 1. Text with anything after the
// digits, or no digits, gives 0.
long long ValorInteiro(const std::string& texto) {
    char* fim = nullptr;
    long long v = std::strtoll(texto.c_str(), &fim, 10);
    return fim && *fim == '\0' ? v : 0;
}

// The document set as the consultation sees it.
class TDocumentoConsulta final : public TNFeConsultaDocumento {
public:
    explicit TDocumentoConsulta(NotaFiscal& ANota) : FNota(ANota) {}
    std::string NumID() const override { return FNota.NumID(); }
    TNFe& NFe() override { return FNota.NFe(); }
    std::string XMLOriginal() const override { return FNota.XMLOriginal(); }
    void SetXMLOriginal(const std::string& AXML) override { FNota.SetXMLOriginal(AXML); }
    std::string GerarXML() override { return FNota.GerarXML(); }
    std::string NomeArq() const override { return FNota.NomeArq(); }
    std::string CalcularNomeArquivoCompleto(const std::string& NomeArquivo, const std::string& PathArquivo) override {
        return FNota.CalcularNomeArquivoCompleto(NomeArquivo, PathArquivo);
    }
    bool GravarXML(const std::string& NomeArquivo, const std::string& PathArquivo) override {
        return FNota.GravarXML(NomeArquivo, PathArquivo);
    }

private:
    // A reference, not a copy: what the consultation sets through this view lands in the document
    // itself, and the view must not be used after the document is gone.
    NotaFiscal& FNota;
};

class TDocumentosConsulta final : public TNFeConsultaDocumentos {
public:
    explicit TDocumentosConsulta(TNotasFiscais& ANotas) : FNotas(ANotas) {}
    int Count() const override { return FNotas.Count(); }
    TNFeConsultaDocumento& Items(int Index) override {
        NotaFiscal& nota = FNotas.Items(Index);
        // Views are made on demand and kept per document, so a reference stays valid while the
        // document lives; documents removed from the set are forgotten on the next call.
        std::erase_if(FVistas, [this](const auto& v) { return !Contem(v.first); });
        // For a document not seen before, the index operator inserts a null pointer, which the
        // next line fills.
        auto& vista = FVistas[&nota];
        if (!vista) vista = std::make_unique<TDocumentoConsulta>(nota);
        return *vista;
    }

private:
    // Compares addresses only and never dereferences the argument, which may point to a document
    // already destroyed.
    bool Contem(const NotaFiscal* nota) const {
        for (int i = 0; i < FNotas.Count(); ++i)
            if (&FNotas.Items(i) == nota) return true;
        return false;
    }
    TNotasFiscais& FNotas;
    std::map<const NotaFiscal*, std::unique_ptr<TDocumentoConsulta>> FVistas;
};

}  // namespace

TFiscalNFe::TFiscalNFe() : TFiscalDFe(TSemConfiguracao{}) {
    // Called from this body, not from the base constructor, so the overrides for the configuration
    // type and namespace are in effect. The objects below depend on one another in the order they
    // are created.
    Inicializar();
    FNotasFiscais = std::make_unique<TNotasFiscais>(this);
    FDocumentosConsulta = std::make_unique<TDocumentosConsulta>(*FNotasFiscais);
    FWebServices = std::make_unique<TWebServices>(this);
    FWebServices->Consulta().SetNotasFiscais(FDocumentosConsulta.get());
}

TFiscalNFe::~TFiscalNFe() {
    // The consultation holds a pointer to the adapter and the adapter a reference to the
    // documents, so users go before what they use, all while the base's configuration and facade
    // still exist.
    FWebServices.reset();
    FDocumentosConsulta.reset();
    FNotasFiscais.reset();
}

void TFiscalNFe::Consultar(const std::string& AChave, bool AExtrairEventos) {
    // If the log handler takes this error, execution goes on and the loop below simply runs zero
    // times.
    if (FNotasFiscais->Count() <= 0 && AChave.empty())
        GerarException("ERRO: Nenhuma Nota Fiscal Eletrônica ou Chave Informada!");

    TNFeConsulta& consulta = FWebServices->Consulta();
    consulta.SetExtrairEventos(AExtrairEventos);
    if (!AChave.empty()) {
        // Querying by key empties the document set, so callers lose any loaded documents.
        FNotasFiscais->Clear();
        consulta.SetNFeChave(AChave);
        consulta.Executar();
    } else {
        // One consultation object serves the whole loop, with its key replaced before each run. An
        // exception from Executar leaves the remaining documents unqueried.
        for (int i = 0; i < FNotasFiscais->Count(); ++i) {
            consulta.SetNFeChave(FNotasFiscais->Items(i).NumID());
            consulta.Executar();
        }
    }
}

// Code in this class reads the configuration as TConfiguracoesNFe, so an override must return that
// type or a descendant.
std::unique_ptr<TConfiguracoes> TFiscalNFe::CreateConfiguracoes() { return std::make_unique<TConfiguracoesNFe>(this); }

void TFiscalNFe::SetStatus(TStatusFiscalNFe v) {
    // Setting the current status again does not notify. The new value is stored before the handler
    // runs, so the handler can already read it.
    if (v == FStatus) return;
    FStatus = v;
    if (OnStatusChange) OnStatusChange(*this);
}

std::string TFiscalNFe::GetNomeModeloDFe() const { return ModeloDFToPrefixo(Configuracoes().Geral().ModeloDF()); }

std::string TFiscalNFe::GetNameSpaceURI() const { return kNameSpaceNFe; }

// Goes from service name to layout to schema. A service with no layout gives an empty name, which
// makes the base lookup skip the schema folder.
std::string TFiscalNFe::NomeServicoToNomeSchema(const std::string& NomeServico) const {
    bool ok = false;
    TLayOut layout = ServicoToLayOut(ok, NomeServico);
    return ok ? SchemaNFeToStr(LayOutToSchema(layout)) : std::string();
}

bool TFiscalNFe::CstatConfirmada(int AValue) { return StatusAutorizado(AValue); }

// Uses the same test as CstatConfirmada, so a change in StatusAutorizado affects both.
bool TFiscalNFe::CstatProcessado(int AValue) { return StatusAutorizado(AValue); }

bool TFiscalNFe::CstatCancelada(int AValue) { return StatusCancelado(AValue); }

bool TFiscalNFe::EhAutorizacao(TVersaoDF AVersao, TModeloDF AModelo, int AUFCodigo) {
    switch (AVersao) {
        case ve200:
        case ve300:
            return false;
        // In 3.10 the answer is yes except for NFC-e in state code 13. Versions not listed fall to
        // the default and count as yes.
        case ve310:
            return !(AModelo == moNFCe && AUFCodigo == 13);
        default:
            return true;
    }
}

TVersaoQrCode TFiscalNFe::AjustarVersaoQRCode(TVersaoQrCode AVersaoQRCode, TVersaoDF AVersaoXML) {
    // Only layout 4.00 follows the configured QR version, raised to at least veqr100; the others
    // get veqr000. The maximum relies on the enumerators being declared in ascending order.
    if (AVersaoXML == ve400) return std::max(AVersaoQRCode, veqr100);
    return veqr000;
}

// The table is searched by QR code version, not by document version.
std::string TFiscalNFe::GetURLConsultaNFCe(int CUF, TFiscalTipoAmbiente Ambiente, TVersaoDF Versao) {
    TVersaoQrCode qr = AjustarVersaoQRCode(Configuracoes().Geral().VersaoQRCode(), Versao);
    return LerURLDeParams("NFCe", CUFtoUF(CUF), Ambiente, "URL-ConsultaNFCe", VersaoQrCodeToDbl(qr));
}

std::string TFiscalNFe::GetURLQRCode(const TDadosQRCode& NFe) {
    const TGeralConfNFe& geral = Configuracoes().Geral();
    bool ok = false;
    TVersaoQrCode versaoQR = AjustarVersaoQRCode(geral.VersaoQRCode(), DblToVersaoDF(ok, NFe.VersaoDF));

    const std::string chave = OnlyNumber(NFe.Chave);
    const std::string ambiente = TpAmbToStr(NFe.tpAmb);
    const std::string base =
        LerURLDeParams("NFCe", CUFtoUF(NFe.cUF), NFe.tpAmb, "URL-QRCode", VersaoQrCodeToDbl(versaoQR));
    // These state codes get lower-case hexadecimal for the encoded fields only; the final SHA-1
    // text stays upper-case.
    const bool minusculas = NFe.cUF == 35 || NFe.cUF == 41 || NFe.cUF == 50;
    auto hexa = [minusculas](const std::string& t) { return minusculas ? LowerCase(Hexadecimal(t)) : Hexadecimal(t); };
    // The 35th digit of the key marks offline issue with 9; the length test guards the index
    // against a short key.
    const bool offline = chave.size() > 34 && chave[34] == '9';

    char dia[4];
    std::snprintf(dia, sizeof dia, "%02d", DecodeDateTime(NFe.dhEmi).day);
    const std::string vNF = DuasCasas(NFe.vNF);

    std::string tipoDest, idDest;
    if (!NFe.DestIdEstrangeiro.empty()) tipoDest = "3";
    // Counted after removing punctuation: 11 digits are a CPF and 14 a CNPJ. Any other length
    // leaves the type as it was.
    std::string numeroDest = OnlyNumber(NFe.DestCNPJCPF);
    if (numeroDest.size() == 11)
        tipoDest = "2";
    else if (numeroDest.size() == 14)
        tipoDest = "1";
    idDest = Trim(!NFe.DestIdEstrangeiro.empty() ? NFe.DestIdEstrangeiro : numeroDest);

    // Read as a number so both forms can be produced: for "000001", version 2 writes "1" and
    // version 1 writes "000001".
    const long long idCSCNumero = ValorInteiro(geral.IdCSC());
    char idCSC6[32];
    std::snprintf(idCSC6, sizeof idCSC6, "%06lld", idCSCNumero);
    std::string csc = geral.CSC();
    // The slices reach index 13, hence the minimum of 14 characters; with a shorter key the CSC
    // stays empty. The parts have 8, 2, 2 and 4 characters, the last being "0001" for the padded
    // ID "000001".
    if (csc.empty() && chave.size() >= 14)
        csc = chave.substr(6, 8) + chave.substr(2, 2) + kTextoFixoCSCSubstituto + std::string(idCSC6).substr(2, 4);

    if (versaoQR == veqr200) {
        const std::string idCSC = std::to_string(idCSCNumero);
        std::string entrada = chave + "|2|" + ambiente + "|";
        if (offline) entrada += std::string(dia) + "|" + vNF + "|" + hexa(NFe.DigestValue) + "|";
        // The CSC is joined to the ID without a separator for hashing and never appears in the
        // address, which carries only the ID and the hash.
        std::string hash = Sha1Hexadecimal(entrada + idCSC + csc);
        std::string url = base;
        // The table's address may already end in the parameter, which must not appear twice.
        if (url.find("?p=") == std::string::npos) url += "?p=";
        return url + entrada + idCSC + "|" + hash;
    }

    if (versaoQR == veqr300) {
        std::string entrada = chave + "|3|" + ambiente;
        if (offline) {
            entrada += "|" + std::string(dia) + "|" + vNF + "|" + tipoDest + "|" + idDest;
            // The right side is evaluated before the append, so the hash covers the text without
            // its own separator. This version uses no CSC, and online documents carry no hash at
            // all.
            entrada += "|" + SSL().CalcHash(entrada, dgstSHA1, outBase64, true);
        }
        std::string url = base;
        if (url.find("?p=") == std::string::npos) url += "?p=";
        return url + entrada;
    }

    // Reached by veqr100 and veqr000 alike. The hash covers this exact text followed by the CSC,
    // so changing the order or spelling of a parameter changes the hash.
    std::string entrada = "chNFe=" + chave + "&nVersao=100&tpAmb=" + ambiente;
    if (!idDest.empty()) entrada += "&cDest=" + idDest;
    entrada += "&dhEmi=" + hexa(NFe.dhEmiTexto) + "&vNF=" + vNF + "&vICMS=" + DuasCasas(NFe.vICMS) +
               "&digVal=" + hexa(NFe.DigestValue) + "&cIdToken=" + idCSC6;
    std::string hash = Sha1Hexadecimal(entrada + csc);
    return base + (base.find('?') != std::string::npos ? "&" : "?") + entrada + "&cHashQRCode=" + hash;
}

TDadosQRCode TFiscalNFe::DadosQRCode(const TNFe& NFe) {
    TDadosQRCode d;
    // Keeps only the digits, which removes a letter prefix from the ID.
    d.Chave = OnlyNumber(NFe.infNFe.ID);
    d.VersaoDF = NFe.infNFe.Versao;
    d.cUF = NFe.Ide.cUF;
    d.tpAmb = NFe.Ide.tpAmb;
    d.dhEmi = NFe.Ide.dEmi;
    // The text form carries the UTC offset of the issuer's state on that date; the QR code of
    // version 1 encodes it, while the others take only the day, and only offline.
    d.dhEmiTexto = DateTimeTodhUTC(NFe.Ide.dEmi, GetUTCDataHora(CUFtoUF(NFe.Ide.cUF), NFe.Ide.dEmi));
    d.vNF = NFe.Total.ICMSTot.vNF;
    d.vICMS = NFe.Total.ICMSTot.vICMS;
    // Comes from the signature, so a document has to be signed before its version 1 address, or
    // its offline version 2 address, is built.
    d.DigestValue = NFe.signature.DigestValue;
    d.DestCNPJCPF = NFe.Dest.CNPJCPF;
    d.DestIdEstrangeiro = NFe.Dest.idEstrangeiro;
    return d;
}

std::string TFiscalNFe::GetURLQRCode(const TNFe& NFe) { return GetURLQRCode(DadosQRCode(NFe)); }

void TFiscalNFe::LerServicoDeParams(TLayOut LayOutServico, double& Versao, std::string& URL, std::string& Servico,
                                    std::string& SoapAction) {
    const TConfiguracoesNFe& c = Configuracoes();
    std::string local;
    // In these two contingency modes the virtual authorizer takes the state's place in the section
    // name, giving for example a section ending in "_SVC-AN_P".
    switch (c.Geral().FormaEmissao()) {
        case teSVCAN:
            local = "SVC-AN";
            break;
        case teSVCRS:
            local = "SVC-RS";
            break;
        default:
            local = c.WebServices().UF();
            break;
    }
    // Output only: whatever the caller passed is replaced by the configured version.
    Versao = VersaoDFToDbl(c.Geral().VersaoDF());
    // Cleared here because the base lookup can throw on an empty state before it reaches its own
    // clearing, which would leave the caller with old texts.
    URL.clear();
    Servico.clear();
    SoapAction.clear();
    TFiscalDFe::LerServicoDeParams(ModeloDFToPrefixo(c.Geral().ModeloDF()), local, c.WebServices().Ambiente(),
                                   LayOutToServico(LayOutServico), Versao, URL, Servico, SoapAction);
}

std::string TFiscalNFe::LerVersaoDeParams(TLayOut LayOutServico) {
    const TConfiguracoesNFe& c = Configuracoes();
    // Qualified because the overload declared in this class hides the base's. It throws when no
    // address is found, as the version is a by-product of that search.
    double versao = TFiscalDFe::LerVersaoDeParams(ModeloDFToPrefixo(c.Geral().ModeloDF()), c.WebServices().UF(),
                                                  c.WebServices().Ambiente(), LayOutToServico(LayOutServico),
                                                  VersaoDFToDbl(c.Geral().VersaoDF()));
    return FormatarVersao(versao);
}

}  // namespace selonota
