#pragma once
// HTTP back end factory: CriarHttpBackend in DFeSSLHttpFactory.cpp
//
// The security facade of the fiscal component: certificate, hashes, signatures and HTTPS go through
// TDFeSSL, which holds the settings and owns three exchangeable back ends (crypto, HTTP, XML signature).
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dfe/DonoConfiguracoes.h"
#include "dfe/FiscalTiposBase.h"
#include "security/FiscalCertHandle.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalTypes.h"

namespace selonota {

class TDFeSSL;
class TConfiguracoes;

// Data of one certificate. Assigning SubjectName recomputes RazaoSocial and CNPJ; assigning
// IssuerName recomputes Certificadora.
class TDadosCertificado {
public:
    void Clear();

    const std::string& ThumbPrint() const { return FThumbPrint; }
    void SetThumbPrint(const std::string& v) { FThumbPrint = v; }
    const std::string& Certificadora() const { return FCertificadora; }
    void SetCertificadora(const std::string& v) { FCertificadora = v; }
    const std::string& CNPJ() const { return FCNPJ; }
    void SetCNPJ(const std::string& v) { FCNPJ = v; }
    TDateTime DataVenc() const { return FDataVenc; }
    void SetDataVenc(TDateTime v) { FDataVenc = v; }
    const std::string& IssuerName() const { return FIssuerName; }
    void SetIssuerName(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const std::string& v) { FNumeroSerie = v; }
    const std::string& RazaoSocial() const { return FRazaoSocial; }
    void SetRazaoSocial(const std::string& v) { FRazaoSocial = v; }
    const std::string& SubjectName() const { return FSubjectName; }
    void SetSubjectName(const std::string& v);
    TSSLTipoCertificado Tipo() const { return FTipo; }
    void SetTipo(TSSLTipoCertificado v) { FTipo = v; }
    const std::string& DERBase64() const { return FDERBase64; }
    void SetDERBase64(const std::string& v) { FDERBase64 = v; }
    TDateTime DataInicioValidade() const { return FDataInicioValidade; }
    void SetDataInicioValidade(TDateTime v) { FDataInicioValidade = v; }

private:
    std::string FThumbPrint, FCertificadora, FCNPJ, FIssuerName, FNumeroSerie, FRazaoSocial, FSubjectName, FDERBase64;
    TDateTime FDataVenc, FDataInicioValidade;
    TSSLTipoCertificado FTipo = tpcDesconhecido;
};

// A warning about the certificate's validity at `agora`, in Portuguese: empty while more than 30 days
// are left; otherwise how long it has, or since when it is expired, and that it must be renewed.
std::string AvisoValidadeCertificado(const TDadosCertificado& dados, TDateTime agora);

// Owning list of certificate records.
class TListaCertificados {
public:
    TDadosCertificado& New();
    void Add(std::unique_ptr<TDadosCertificado> item);
    TDadosCertificado& Objects(std::size_t index) { return *FItems.at(index); }
    const TDadosCertificado& Objects(std::size_t index) const { return *FItems.at(index); }
    void SetObjects(std::size_t index, std::unique_ptr<TDadosCertificado> item);
    std::size_t Count() const { return FItems.size(); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TDadosCertificado>> FItems;
};

// Ordered list of header lines "name: value".
class THttpHeader {
public:
    void AddHeader(const std::string& name, const std::string& value);
    int GetHeaderIndex(const std::string& name) const;
    std::string GetHeaderValue(const std::string& name) const;
    std::string Text() const;  // lines joined with CR LF
    void Clear() { FLines.clear(); }
    std::size_t Count() const { return FLines.size(); }
    const std::string& operator[](std::size_t i) const { return FLines.at(i); }
    void Add(const std::string& line) { FLines.push_back(line); }
    const std::vector<std::string>& Lines() const { return FLines; }

private:
    std::vector<std::string> FLines;
};

// Tax-number helpers shared by the certificate record and the CNPJ check.
bool ValidarCNPJ(const std::string& digits);
bool ValidarCPF(const std::string& digits);
std::string SomenteNumeros(const std::string& s);
// StrCrypt of the password: each byte XOR the key's byte at its position, bytes equal to it unchanged.
std::string StrCrypt(const std::string& data, const std::string& key);

// Crypto back end base: loads the certificate, exposes its data, computes hashes and signatures.
class TDFeSSLCryptClass {
public:
    explicit TDFeSSLCryptClass(TDFeSSL* ADFeSSL);
    virtual ~TDFeSSLCryptClass();
    TDFeSSLCryptClass(const TDFeSSLCryptClass&) = delete;
    TDFeSSLCryptClass& operator=(const TDFeSSLCryptClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLCryptClass"; }

    // Handle of the loaded certificate (certificate, private key, chain); empty when none.
    virtual TCertificadoHandle GetCertContextWinApi();
    virtual std::string GetCertPFXData();
    virtual void CarregarCertificadoDeArquivoPFX();
    virtual void CarregarCertificadoDeURLPFX();
    virtual void CarregarCertificadoDeDadosPFX();
    virtual void CarregarCertificadoDeNumeroSerie();
    virtual void CarregarCertificadoDePkcs11();
    virtual void LerInfoCertificadoCarregado();
    virtual void Clear();
    virtual std::string Versao();
    // Digest of the stream (read from its start), signed with the private key when Assina.
    virtual std::string CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina);
    virtual bool ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado);
    virtual void DescarregarCertificado();
    virtual std::string SelecionarCertificado();
    virtual void LerCertificadosStore();
    virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);

    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();
    void CarregarCertificadoSeVazio();

    bool CertificadoLido() const { return FpCertificadoLido; }
    // A certificate loaded for its public key alone has its details filled on first use here.
    TDadosCertificado& DadosCertificado() {
        PreencherDadosPendentes();
        return FpDadosCertificado;
    }
    TListaCertificados& ListaCertificados() { return FpListaCertificados; }

    TDateTime GetCertDataVenc();
    std::string GetCertCertificadora();
    std::string GetCertIssuerName();
    std::string GetCertSubjectName();
    std::string GetCertRazaoSocial();
    std::string GetCertCNPJ();
    TSSLTipoCertificado GetCertTipo();
    std::string GetCertNumeroSerie();

protected:
    virtual void PreencherDadosPendentes() {}

    TDFeSSL* FpDFeSSL;
    TDadosCertificado FpDadosCertificado;
    TListaCertificados FpListaCertificados;
    bool FpCertificadoLido = false;
};

// A transport failure that may pass when tried again: no connection, a connection reset, no answer
// in time. A refused certificate, an untrusted server or any answer (an HTTP status) is not one.
class EFiscalDFeExceptionTransitoria : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};
bool FalhaTransitoria(int codigoInterno, const std::string& detalhe);

// The cause of a failed exchange with SEFAZ, by the transport's error code (libcurl's), the HTTP status
// and the back end's own text (a TLS alert tells a refused client certificate from a plain reset).
TCausa CausaTransporte(int codigoInterno, int codigoHttp, const std::string& detalhe);

// HTTP back end base: sends one request (with the client certificate) and keeps the response.
class TDFeSSLHttpClass {
public:
    explicit TDFeSSLHttpClass(TDFeSSL* ADFeSSL);
    virtual ~TDFeSSLHttpClass();
    TDFeSSLHttpClass(const TDFeSSLHttpClass&) = delete;
    TDFeSSLHttpClass& operator=(const TDFeSSLHttpClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLHttpClass"; }

    // Empties DataResp and zeroes both codes.
    virtual void ConfigConnection();
    virtual std::string GetLastErrorDesc();
    // Subclasses call the base Execute first, then exchange Method, URL, HeaderReq and DataReq,
    // filling DataResp, HeaderResp and both codes (the codes also when they fail).
    virtual void Execute();
    // May be called from another thread while Execute runs.
    virtual void Abortar();

    std::string Enviar(const std::string& ConteudoXML, const std::string& AURL, const std::string& ASoapAction,
                       const std::string& AMimeType = "", const std::string& AAuthorizationHeader = "",
                       bool AValidateReturnCode = true);
    void HTTPMethod(const std::string& AMethod, const std::string& AURL);
    void Clear();

    const std::string& DataReq() const { return FDataReq; }
    void SetDataReq(const std::string& v) { FDataReq = v; }
    const std::string& DataResp() const { return FDataResp; }
    THttpHeader& HeaderReq() { return FHeaderReq; }
    THttpHeader& HeaderResp() { return FHeaderResp; }
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& v) { FURL = v; }
    const std::string& Method() const { return FMethod; }
    void SetMethod(const std::string& v) { FMethod = v; }
    const std::string& MimeType() const { return FMimeType; }
    void SetMimeType(const std::string& v) { FMimeType = v; }
    const std::string& SoapAction() const { return FSoapAction; }
    void SetSoapAction(const std::string& v) { FSoapAction = v; }
    std::int32_t HTTPResultCode() const { return FHTTPResultCode; }
    std::int32_t InternalErrorCode() const { return FInternalErrorCode; }
    TDFeSSL* DFeSSL() const { return FpDFeSSL; }

protected:
    TDFeSSL* FpDFeSSL;
    std::string FDataReq, FDataResp;
    THttpHeader FHeaderReq, FHeaderResp;
    std::string FURL, FMethod, FMimeType, FSoapAction;
    std::int32_t FHTTPResultCode = 0;
    std::int32_t FInternalErrorCode = 0;
};

// XML-signature back end base: signs, verifies and schema-validates XML (byte text).
class TDFeSSLXmlSignClass {
public:
    explicit TDFeSSLXmlSignClass(TDFeSSL* ADFeSSL);
    virtual ~TDFeSSLXmlSignClass();
    TDFeSSLXmlSignClass(const TDFeSSLXmlSignClass&) = delete;
    TDFeSSLXmlSignClass& operator=(const TDFeSSLXmlSignClass&) = delete;

    virtual std::string ClassName() const { return "TDFeSSLXmlSignClass"; }

    virtual std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                                const std::string& infElement, const std::string& SignatureNode,
                                const std::string& SelectionNamespaces, const std::string& IdSignature,
                                const std::string& IdAttr, const std::string& IdSignatureValue);
    virtual bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);
    virtual bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                     const std::string& infElement, const std::string& SignatureNode,
                                     const std::string& SelectionNamespaces, const std::string& IdSignature,
                                     const std::string& IdAttr);

    // The digest named by the SignatureMethod of a signature's text.
    TSSLDgst GetSignDigestAlgorithm(const std::string& SignatureNode) const;

protected:
    TDFeSSL* FpDFeSSL;
};

// Creates the HTTP back end for a setting value, bound to the facade.
std::unique_ptr<TDFeSSLHttpClass> CriarHttpBackend(TSSLHttpLib lib, TDFeSSL* ADFeSSL);

// Called before signing with the XML (in-out) and the element arguments; changing the XML makes
// the changed text the result and skips the back end.
using TDFeSSLAntesDeAssinar = std::function<void(
    std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
    const std::string& SignatureNode, const std::string& SelectionNamespaces, const std::string& IdSignature)>;

class TDFeSSL {
public:
    TDFeSSL();
    virtual ~TDFeSSL();
    TDFeSSL(const TDFeSSL&) = delete;
    TDFeSSL& operator=(const TDFeSSL&) = delete;

    void Clear();

    // Settings
    TSSLCryptLib SSLCryptLib() const { return FSSLCryptLib; }
    void SetSSLCryptLib(TSSLCryptLib v);
    TSSLHttpLib SSLHttpLib() const { return FSSLHttpLib; }
    void SetSSLHttpLib(TSSLHttpLib v);
    TSSLXmlSignLib SSLXmlSignLib() const { return FSSLXmlSignLib; }
    void SetSSLXmlSignLib(TSSLXmlSignLib v);
    TSSLType SSLType() const { return FSSLType; }
    void SetSSLType(TSSLType v) { FSSLType = v; }
    TSSLDgst SSLDgst() const { return FSSLDgst; }
    void SetSSLDgst(TSSLDgst v) { FSSLDgst = v; }
    TSSLStoreLocation StoreLocation() const { return FStoreLocation; }
    void SetStoreLocation(TSSLStoreLocation v) { FStoreLocation = v; }
    const std::string& StoreName() const { return FStoreName; }
    void SetStoreName(const std::string& v) { FStoreName = v; }
    const std::string& ArquivoPFX() const { return FArquivoPFX; }
    void SetArquivoPFX(const std::string& v);
    const std::string& DadosPFX() const { return FDadosPFX; }
    void SetDadosPFX(const std::string& v);
    const std::string& URLPFX() const { return FURLPFX; }
    void SetURLPFX(const std::string& v);
    const std::string& NumeroSerie() const { return FNumeroSerie; }
    void SetNumeroSerie(const std::string& v);
    // A3: the PKCS#11 module (.so) of the token; when set, the certificate comes from the token and
    // Senha() is its PIN. Token label and key (id in hex or label) narrow the choice when set.
    const std::string& Pkcs11Modulo() const { return FPkcs11Modulo; }
    void SetPkcs11Modulo(const std::string& v);
    const std::string& Pkcs11Token() const { return FPkcs11Token; }
    void SetPkcs11Token(const std::string& v);
    const std::string& Pkcs11Chave() const { return FPkcs11Chave; }
    void SetPkcs11Chave(const std::string& v);
    std::string Senha() const;  // the clear password, unscrambled on each read
    void SetSenha(const std::string& v);
    const std::string& ProxyHost() const { return FProxyHost; }
    void SetProxyHost(const std::string& v) { FProxyHost = v; }
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v) { FProxyPort = v; }
    const std::string& ProxyUser() const { return FProxyUser; }
    void SetProxyUser(const std::string& v) { FProxyUser = v; }
    const std::string& ProxyPass() const { return FProxyPass; }
    void SetProxyPass(const std::string& v) { FProxyPass = v; }
    std::int32_t TimeOut() const { return FTimeOut; }
    void SetTimeOut(std::int32_t v) { FTimeOut = v; }
    bool TimeOutPorThread() const { return FTimeOutPorThread; }
    void SetTimeOutPorThread(bool v) { FTimeOutPorThread = v; }
    const std::string& NameSpaceURI() const { return FNameSpaceURI; }
    void SetNameSpaceURI(const std::string& v) { FNameSpaceURI = v; }
    // Takes one setting from the configuration, through the same setter a caller would use (so a
    // setting the facade refuses raises here).
    void LerConfiguracao(const TConfiguracoes& Conf, TItemConfiguracao Item);
    bool UseCertificateHTTP() const { return FUseCertificateHTTP; }
    void SetUseCertificateHTTP(bool v) { FUseCertificateHTTP = v; }
    const TDFeSSLAntesDeAssinar& AntesDeAssinar() const { return FAntesDeAssinar; }
    void SetAntesDeAssinar(TDFeSSLAntesDeAssinar v) { FAntesDeAssinar = std::move(v); }

    // Read-only state
    bool CertificadoLido() const;
    TCertificadoHandle CertContextWinApi();
    TDateTime CertDataVenc();
    std::string CertCertificadora();
    std::string CertIssuerName();
    std::string CertSubjectName();
    std::string CertRazaoSocial();
    std::string CertCNPJ();
    TSSLTipoCertificado CertTipo();
    std::string CertNumeroSerie();
    TDadosCertificado& DadosCertificado();
    TListaCertificados& ListaCertificados();
    std::int32_t HTTPResultCode() const;
    std::int32_t InternalErrorCode() const;
    TDFeSSLCryptClass* SSLCryptClass() const { return FSSLCryptClass.get(); }
    TDFeSSLHttpClass* SSLHttpClass() const { return FSSLHttpClass.get(); }
    TDFeSSLXmlSignClass* SSLXmlSignClass() const { return FSSLXmlSignClass.get(); }

    // Operations
    std::string Assinar(const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
                        const std::string& SignatureNode = "", const std::string& SelectionNamespaces = "",
                        const std::string& IdSignature = "", const std::string& IdAttr = "",
                        const std::string& IdSignatureValue = "");
    bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro, const std::string& infElement = "",
                             const std::string& SignatureNode = "", const std::string& SelectionNamespaces = "",
                             const std::string& IdSignature = "", const std::string& IdAttr = "");
    bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema, std::string& MsgErro);

    std::string Enviar(const std::string& ConteudoXML, const std::string& AURL, const std::string& ASoapAction,
                       const std::string& AMimeType = "", const std::string& AAuthorizationHeader = "",
                       bool AValidateReturnCode = true);
    void HTTPMethod(const std::string& AMethod, const std::string& AURL);
    std::string HTTPGet(const std::string& AURL);
    std::string HTTPPost(const std::string& ADataToSend, const std::string& AURL);

    // A null stream fails "Stream inválido", an empty one "Stream vazio".
    std::string CalcHash(std::istream* AStream, TSSLDgst Digest, TSSLHashOutput ModoSaida = outHexa,
                         bool Assina = false);
    std::string CalcHash(const std::string& BinaryString, TSSLDgst Digest, TSSLHashOutput ModoSaida = outHexa,
                         bool Assina = false);
    std::string CalcHash(const std::vector<std::string>& AStringList, TSSLDgst Digest,
                         TSSLHashOutput ModoSaida = outHexa, bool Assina = false);
    bool ValidarHash(std::istream* AStream, TSSLDgst Digest, const std::string& Hash, bool Assinado = false);
    bool ValidarHash(const std::string& SourceString, TSSLDgst Digest, const std::string& Hash, bool Assinado = false);
    bool ValidarHash(const std::vector<std::string>& AStringList, TSSLDgst Digest, const std::string& Hash,
                     bool Assinado = false);
    std::string CalcHMAC(const std::string& BinaryString, const std::string& AKey, TSSLDgst Digest);

    void CarregarCertificado();
    void CarregarCertificadoSeNecessario();
    void DescarregarCertificado();
    void LerCertificadosStore();
    std::string SelecionarCertificado();
    virtual bool CarregarCertificadoPublico(const std::string& DadosX509Base64);
    void ValidarCNPJCertificado(const std::string& CNPJDocumento);

    // Lock serialising the HTTP exchanges of Enviar (shared with send workers that may outlive a call).
    std::shared_ptr<std::mutex> LockEnvio() const { return FLockEnvio; }

protected:
    // Creates the HTTP back end for a setting value (the factory CriarHttpBackend unless overridden).
    virtual std::unique_ptr<TDFeSSLHttpClass> CriarHttpClass(TSSLHttpLib lib);

private:
    void DescarregarSeLido();

    TSSLCryptLib FSSLCryptLib = cryNone;
    TSSLHttpLib FSSLHttpLib = httpNone;
    TSSLXmlSignLib FSSLXmlSignLib = xsNone;
    TSSLType FSSLType = LT_TLSv1_2;
    TSSLDgst FSSLDgst = dgstSHA1;
    TSSLStoreLocation FStoreLocation = slCurrentUser;
    std::string FStoreName = "My";
    std::string FArquivoPFX, FDadosPFX, FURLPFX, FNumeroSerie;
    std::string FPkcs11Modulo, FPkcs11Token, FPkcs11Chave;
    std::string FSenha, FK;  // scrambled password and its key
    std::string FProxyHost, FProxyPort, FProxyUser, FProxyPass;
    std::int32_t FTimeOut = 5000;
    bool FTimeOutPorThread = false;
    std::string FNameSpaceURI;
    bool FUseCertificateHTTP = true;
    TDFeSSLAntesDeAssinar FAntesDeAssinar;

    std::shared_ptr<std::mutex> FLockEnvio;
    struct TWorkers;
    std::shared_ptr<TWorkers> FWorkers;  // send workers still running after their deadline

    std::unique_ptr<TDFeSSLCryptClass> FSSLCryptClass;
    std::unique_ptr<TDFeSSLHttpClass> FSSLHttpClass;
    std::unique_ptr<TDFeSSLXmlSignClass> FSSLXmlSignClass;
};

}  // namespace selonota
