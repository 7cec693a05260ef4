/*
 * Runs one web service call from start to end and leaves the steps that differ to derived classes.
 * Executar has the address, the message and the envelope built in that order, saves the request,
 * sends it and passes the answer to TratarResposta. The steps hand their results on through the FP
 * fields: FPDadosMsg goes into FPEnvelopeSoap, and EnviarDados puts the raw response in
 * FPRetornoWS, from which a derived class takes FPRetWS. The owner does the logging, the file
 * writing and the sending, and its hooks can replace the transport, ask for a retry or take an
 * error over.
 */
#include "webservices/FiscalDFeWebService.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>

#include "dfe/Configuracoes.h"
#include "security/DFeSSL.h"
#include "webservices/DonoServicos.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlWriter.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

const char* const kSoapEnvelopeAtributtes =
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"";

// WinHTTP's "operation timed out" code; the transport reports its time-outs with it.
constexpr std::int32_t kErroTimeOut = 10060;

}  // namespace

// AOwner may be null: texts can still be generated, but EnviarDados refuses to run. The
// configuration pointer is taken from the owner here, so one is null exactly when the other is.
TDFeWebService::TDFeWebService(TDonoServicos* AOwner)
    : FPConfiguracoes(AOwner ? &AOwner->Configuracoes() : nullptr), FPDFeOwner(AOwner), FPValidateReturnCode(true) {
    FPSoapVersion = "soap12";
    FPHeaderElement = "nfeCabecMsg";
    FPBodyElement = "nfeDadosMsg";
    FPSoapEnvelopeAtributtes = kSoapEnvelopeAtributtes;
    // The constructor runs the base Clear; each service constructor runs its own at its end.
    TDFeWebService::Clear();
}

TDFeWebService::~TDFeWebService() = default;

// Empties what the last answer left. The address, the service names and the envelope stay until
// the steps of the next run replace them. Resetting FPRespostaSalva is what lets the next run save
// its answer.
void TDFeWebService::Clear() {
    FPDadosMsg.clear();
    FPRetornoWS.clear();
    FPRetWS.clear();
    FPMsg.clear();
    FPRespostaSalva = false;
}

void TDFeWebService::FazerLog(const std::string& Msg, bool Exibir) {
    if (Msg.empty()) return;
    bool Tratado = false;
    if (FPDFeOwner) FPDFeOwner->FazerLog(Msg, Tratado);
    if (!Tratado && Exibir && FPConfiguracoes && FPConfiguracoes->WebServices().Visualizar()) {
        // The library has no message box; the window installs its own log hook when it wants one.
        std::cerr << Msg << std::endl;
    }
}

// With an owner this can return normally, when the log hook takes the error, so the code after a
// call must cope with going on. Without an owner it throws every time.
void TDFeWebService::GerarException(const std::string& Msg, const std::exception* E) {
    if (FPDFeOwner) {
        FPDFeOwner->GerarException(Msg, E);
        return;
    }
    // The line break only separates Msg from what follows; an empty Msg adds none.
    if (E) throw EFiscalDFeException(Msg.empty() ? std::string() : Msg + "\r\n", *E);
    throw EFiscalDFeException(Msg);
}

// Once InicializarServico has returned, FinalizarServico runs on success and on failure alike.
// Errors of the EFiscalDFeException family are offered to the log hook as they are; other standard
// exceptions go through GerarException, which turns them into that family.
bool TDFeWebService::Executar() {
    bool Result = false;
    FazerLog("Inicio " + ClassName(), false);
    InicializarServico();
    try {
        DefinirDadosMsg();
        DefinirEnvelopeSoap();
        SalvarEnvio();
        try {
            EnviarDados();
            // Holds a failure of the reader or of OnTransmitted while the log and the save below
            // run; it is raised again afterwards.
            std::exception_ptr falha;
            try {
                Result = TratarResposta();
                if (FPDFeOwner && FPDFeOwner->OnTransmitted)
                    FPDFeOwner->OnTransmitted(FPEnvelopeSoap, FPDFeOwner->SSL().HTTPResultCode());
            } catch (...) {
                falha = std::current_exception();
            }
            // Log and save the answer also when reading it failed: it is what the user needs to see.
            FazerLog(GerarMsgLog(), true);
            SalvarResposta();
            if (falha) std::rethrow_exception(falha);
        } catch (const EFiscalDFeException& E) {
            bool Tratado = false;
            if (FPDFeOwner) FPDFeOwner->FazerLog(std::string("ERRO: ") + E.what(), Tratado);
            // When the hook took the error the run ends without raising and returns Result, which
            // is still false if sending or reading failed.
            if (!Tratado) throw;
        } catch (const std::exception& E) {
            Result = false;
            GerarException(GerarMsgErro(E), &E);
        }
    } catch (...) {
        FinalizarServico();
        throw;
    }
    FinalizarServico();
    return Result;
}

void TDFeWebService::InicializarServico() {
    Clear();
    DefinirURL();
    if (FPURL.empty()) GerarException("URL não definida para: " + ClassName());
    DefinirServicoEAction();
    if (FPServico.empty()) GerarException("Servico não definido para: " + ClassName());
    if (FPSoapAction.empty()) GerarException("SoapAction não definido para: " + ClassName());
    // An asterisk lets a service declare that it has no SOAP action: it passes the empty check
    // above and is then sent as empty.
    if (FPSoapAction == "*") FPSoapAction.clear();
}

// Joins the parts as plain text, without escaping, so FPDadosMsg must already be well-formed XML
// with no XML declaration of its own. FPServico is the namespace of both the header and the body
// element, so it must be set before. An empty FPHeaderElement leaves the whole header out.
void TDFeWebService::DefinirEnvelopeSoap() {
    std::string texto;
    texto.reserve(FPDadosMsg.size() + 512);
    texto += "<" + FPSoapVersion + ":Envelope " + FPSoapEnvelopeAtributtes + ">";
    if (!FPHeaderElement.empty()) {
        texto += "<" + FPSoapVersion + ":Header>";
        texto += "<" + FPHeaderElement + " xmlns=\"" + FPServico + "\">";
        texto += GerarCabecalhoSoap();
        texto += "</" + FPHeaderElement + ">";
        texto += "</" + FPSoapVersion + ":Header>";
    }
    texto += "<" + FPSoapVersion + ":Body>";
    texto += "<" + FPBodyElement + " xmlns=\"" + FPServico + "\">";
    texto += FPDadosMsg;
    texto += "</" + FPBodyElement + ">";
    texto += "</" + FPSoapVersion + ":Body>";
    texto += "</" + FPSoapVersion + ":Envelope>";
    FPEnvelopeSoap = std::move(texto);
}

// Two separate settings: one keeps the bare message, the other the full envelope. With FPArqEnv
// "ped-sit" the names end in "-ped-sit.xml" and "-ped-sit-soap.xml". This runs before EnviarDados
// converts the envelope, so only signed text is declared to be UTF-8 already.
void TDFeWebService::SalvarEnvio() {
    if (FPArqEnv.empty() || !FPDFeOwner || !FPConfiguracoes) return;
    const std::string prefixo = GerarPrefixoArquivo();
    if (FPConfiguracoes->Geral().Salvar())
        FPDFeOwner->GravarCopia(prefixo + "-" + FPArqEnv + ".xml", FPDadosMsg, XmlEstaAssinadoTexto(FPDadosMsg));
    if (FPConfiguracoes->WebServices().Salvar())
        FPDFeOwner->GravarCopia(prefixo + "-" + FPArqEnv + "-soap.xml", FPEnvelopeSoap,
                                XmlEstaAssinadoTexto(FPEnvelopeSoap));
}

void TDFeWebService::SalvarResposta() {
    if (FPRespostaSalva || FPArqResp.empty() || !FPDFeOwner || !FPConfiguracoes) return;
    // Set before writing, so a save that fails inside TratarResposta is not tried again by
    // Executar.
    FPRespostaSalva = true;
    const std::string prefixo = GerarPrefixoArquivo();
    if (FPConfiguracoes->Geral().Salvar()) FPDFeOwner->GravarCopia(prefixo + "-" + FPArqResp + ".xml", FPRetWS, true);
    if (FPConfiguracoes->WebServices().Salvar())
        FPDFeOwner->GravarCopia(prefixo + "-" + FPArqResp + "-soap.xml", FPRetornoWS, true);
}

void TDFeWebService::EnviarDados() {
    FPRetWS.clear();
    FPRetornoWS.clear();
    if (!FPDFeOwner) throw EFiscalDFeException("Componente fiscal não informado");
    TDFeSSL& ssl = FPDFeOwner->SSL();

    const auto& cert = FPConfiguracoes->Certificados();
    // One of the three sources is enough to count as a configured certificate; with none, the
    // expiry date is not asked for.
    const bool temCertificado = !cert.NumeroSerie().empty() || !cert.DadosPFX().empty() || !cert.ArquivoPFX().empty();
    if (temCertificado && cert.VerificarValidade()) {
        const TDateTime venc = ssl.CertDataVenc();
        if (venc < Now())
            throw EFiscalDFeException(TCausa::CertificadoVencido, "validade " + FormatarData(venc),
                                      "O certificado venceu em " + FormatarData(venc) +
                                          ": a SEFAZ recusa assinaturas e consultas feitas com ele. Renove-o com a "
                                          "sua autoridade certificadora (AC) e instale o novo certificado.");
    }

    // An empty MIME type counts as XML. Signed text is left as it is, because changing its bytes
    // could break the signature.
    const std::string tipo = LowerCase(FPMimeType);
    if ((tipo.empty() || tipo.find("xml") != std::string::npos) && !FPEnvelopeSoap.empty() &&
        !XmlEstaAssinadoTexto(FPEnvelopeSoap)) {
        FPEnvelopeSoap = ConverteXMLtoUTF8(FPEnvelopeSoap);
    }

    bool Tentar = true;
    // One pass per attempt. Tentar goes back to false at the start of each pass, so
    // OnTransmitError has to ask for every retry anew, and this loop sets no limit of its own.
    while (Tentar) {
        Tentar = false;
        bool Tratado = false;
        FPRetWS.clear();
        FPRetornoWS.clear();
        std::int32_t HttpResultCode = 0;
        std::int32_t InternalError = 0;
        try {
            if (FPDFeOwner->OnTransmit) {
                FPDFeOwner->OnTransmit(FPEnvelopeSoap, FPURL, FPSoapAction, FPMimeType, FPRetornoWS, HttpResultCode,
                                       InternalError);
                if (InternalError != 0) throw EFiscalDFeException("Erro ao Transmitir");
            } else {
                try {
                    FPRetornoWS = ssl.Enviar(FPEnvelopeSoap, FPURL, FPSoapAction, FPMimeType, FPAuthorizationHeader,
                                             FPValidateReturnCode);
                } catch (...) {
                    // The codes are read before the exception leaves, as the error hook and the
                    // time-out test below need them.
                    HttpResultCode = ssl.HTTPResultCode();
                    InternalError = ssl.InternalErrorCode();
                    throw;
                }
                HttpResultCode = ssl.HTTPResultCode();
                InternalError = ssl.InternalErrorCode();
            }
        } catch (...) {
            if (FPDFeOwner->OnTransmitError)
                FPDFeOwner->OnTransmitError(HttpResultCode, InternalError, FPURL, FPEnvelopeSoap, FPSoapAction, Tentar,
                                            Tratado);
            // A time-out is raised even when the hook asked for a retry or marked the error as
            // handled.
            if (InternalError == kErroTimeOut)
                throw EFiscalDFeExceptionTimeOut(TCausa::TempoEsgotado, "Connection Time Out");
            // Handled without a retry ends the loop normally; after a failed ssl.Enviar the answer
            // is then empty, which VerificarSemResposta reports if the reader calls it.
            if (!Tentar && !Tratado) throw;
        }
    }
}

void TDFeWebService::FinalizarServico() {}

// Call it after FPRetWS has been filled from FPRetornoWS; before that, each answer would look
// empty.
void TDFeWebService::VerificarSemResposta() {
    if (!FPRetWS.empty()) return;
    // Nothing at all is a cut answer; an envelope with nothing in it is an answer that cannot be read.
    if (FPRetornoWS.empty()) throw EFiscalDFeException(TCausa::RespostaCortada, "resposta vazia");
    throw EFiscalDFeException(TCausa::Xml, TrechoDeCorpo(FPRetornoWS),
                              "A resposta da SEFAZ não traz o resultado da consulta: tente de novo em alguns minutos.");
}

std::string TDFeWebService::GetUrlWsd() {
    return (FPDFeOwner ? FPDFeOwner->GetNameSpaceURI() : std::string()) + "/wsdl/";
}

std::string TDFeWebService::GerarMsgLog() { return {}; }

std::string TDFeWebService::GerarMsgErro(const std::exception&) { return {}; }

std::string TDFeWebService::GerarCabecalhoSoap() { return GerarUFSoap() + GerarVersaoDadosSoap(); }

std::string TDFeWebService::GerarUFSoap() {
    const int codigo = FPConfiguracoes ? FPConfiguracoes->WebServices().UFCodigo() : 0;
    return "<cUF>" + std::to_string(codigo) + "</cUF>";
}

// Based on the clock and computed anew for each save, so request and answer may get different
// prefixes. A service that wants them to match overrides this with something fixed.
std::string TDFeWebService::GerarPrefixoArquivo() { return FormatarDataHoraArquivo(Now()); }

}  // namespace selonota
