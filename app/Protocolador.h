#pragma once
// The window's narrow view of the fiscal component: what the "Protocolar XML" workflow asks of it,
// in the order it asks. The window owns one implementation; the real one wraps TFiscalNFe, tests
// give a fake.
#include <cstddef>
#include <string>

#include "xml/FiscalTypes.h"

namespace selonota {

// The screen's choices and the certificate row, as the component set-up takes them.
struct TConfiguracaoTela {
    std::string PastaPrograma;     // the program folder, with a trailing '/'
    int VersaoDF = 3;              // ordinal of TVersaoDF (ve200, ve300, ve310, ve400)
    int SSLLib = 4;                // ordinal of TSSLLib
    int SSLType = 0;               // ordinal of TSSLType
    bool ModeloNFe = true;         // "NF-e" selected (otherwise NFC-e)
    bool EmissaoNormal = true;     // first item of "Tipo Emissão" selected (otherwise offline)
    bool Producao = true;          // first item of "Ambiente" selected (otherwise homologation)
    std::string SiglaUF;           // text of the state field, as typed
    std::string SenhaCertificado;  // column senha_certificado (never logged or shown)
    std::string DadosPFX;          // column certificado: the PKCS#12 bytes as stored
    // A3 token in place of the PKCS#12 (SenhaCertificado is then its PIN): module path, token label.
    std::string Pkcs11Modulo, Pkcs11Token;
    // Consult even a key whose protocol is already filed (the consultation journal's guard against
    // asking again stays on for the rest).
    bool ForcarConsulta = false;
    // How the front end's user asks for that, for the answer given in place of a new consultation.
    std::string ComoConsultarDeNovo = "use --forcar para consultar";
    // How long one try of the consultation may take, and the tries in all for one the transport
    // could not complete.
    int TempoLimiteMs = 5000;
    int Tentativas = 3;
    // Attach a denial's protocol to the document and file it, as for an authorization.
    bool AnexarDenegada = false;
};

// What the log prints after a consultation.
struct TRespostaConsulta {
    TDateTime DhRecbto;     // receipt date and time (0 when the answer holds no protocol)
    int nNF = 0;            // number of the first loaded document
    int serie = 0;          // series of the first loaded document
    std::string TpAmb;      // environment of the answer as its layout code, "1" or "2"
    std::string Protocolo;  // protocol number, possibly empty
    int cStat = 0;
    std::string XMotivo;
};

// How a consultation the transport could not complete is tried again: the tries in all (at least
// one) and the pause before the first new try, in milliseconds (each later one is three times it).
struct TTentativasConsulta {
    int Tentativas = 3;
    int IntervaloMs = 1000;
};

class IProtocolador {
public:
    virtual ~IProtocolador() = default;

    // The whole component set-up from the screen and the certificate row: the folders below
    // tela.PastaPrograma (Schemas/NFe; DOCUMENTOS_PROTOCOLO with PDF, ARQUIVOS and TMP, created when
    // missing), the file, general and web-service settings, unloading the facade's certificate and
    // passing it the password and PKCS#12 bytes. The window wraps any error as "[CONFIGURAÇÃO]".
    virtual void Configurar(const TConfiguracaoTela& tela) = 0;
    // Empties the document set and loads the first NF-e document of `xml` (UTF-8) without regenerating
    // it from the model: that one decides. False when nothing was loaded.
    virtual bool CarregarXML(const std::string& xml) = 0;
    // How many NF-e documents the text of the last CarregarXML held (CortarDocumentos).
    virtual std::size_t DocumentosNoTexto() const { return 1; }
    // Verifies the signatures of the loaded documents; false when any fails.
    virtual bool VerificarAssinatura() = 0;
    // Before signing again: restores the signed form of documents a tool only reformatted (indentation,
    // namespace prefixes) when the original signature then verifies. Returns what was undone
    // ("formatação removida", ...), empty when nothing verified and the documents must be signed again.
    virtual std::string RestaurarAssinatura() { return {}; }
    // After the signatures verified (as loaded or restored): what SEFAZ would still refuse in them, one
    // line per document ("assinatura válida, mas ..." and the cause: a signer not trusted, a key that
    // disagrees with its fields, a form the layout refuses); empty when nothing. Only shown: SEFAZ
    // decides, the document is not signed again for it.
    virtual std::string AvisoConfianca() { return {}; }
    // Signs every loaded document again, its content as it stands.
    virtual void Assinar() = 0;
    // True when a loaded document has no signature at all (false: its signature is there but invalid).
    virtual bool AssinaturaAusente() const { return false; }
    // The `Id` attribute of the first document's infNFe ("NFe" followed by the access key).
    virtual std::string IdInfNFe() const = 0;
    // Sets the consultation's key and runs it; raises on failure.
    virtual void Consultar(const std::string& chave) = 0;
    // How often Consultar is tried when the transport fails.
    virtual TTentativasConsulta TentativasConsulta() const { return {}; }
    // The answer's fields, valid after Consultar returned.
    virtual TRespostaConsulta Resposta() const = 0;
    // XMLOriginal of the first document (the nfeProc after an authorizing answer), UTF-8 bytes.
    virtual std::string XMLOriginal() const = 0;
    // Full path of the processed document this run filed in the archive; empty when none was filed.
    virtual std::string ArquivoProcessado() const { return {}; }
    // A notice about the last Consultar for the log (a filed nfeProc that did not pass and was not used);
    // empty when there is none.
    virtual std::string AvisoConsulta() const { return {}; }
    // Why XMLOriginal() must not be written as the result (it is not the verified nfeProc or signed
    // NF-e of the loaded document, checked from its own bytes); empty when it may.
    virtual std::string MotivoResultadoNaoConfere() const { return {}; }
    // The DigestValue of the loaded document's signature, as loaded; empty when there is none.
    virtual std::string DigestDocumento() const { return {}; }
    // After a consultation of `chave` that could not reach SEFAZ: one line saying whether that SEFAZ
    // reports itself up, paralysed or unreachable (asked once); empty when it cannot be asked.
    virtual std::string SituacaoServico(const std::string& chave) {
        (void)chave;
        return {};
    }
    // The "Status da SEFAZ" action: one line on the configured state's and environment's service
    // status (unreachable included); raises when it cannot be asked at all.
    virtual std::string StatusDaSefaz() { return {}; }
    // A batch keeps what one consultation opens (the journal) for the next; a single run lets it go
    // as soon as it is done, so it holds no disk space while the result is written.
    virtual void ManterAbertoEntreConsultas(bool) {}
};

}  // namespace selonota
