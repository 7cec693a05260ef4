#pragma once
// The exception family of the fiscal library. Messages are the system's own Portuguese texts.
//
// An exception raised where the failure is known carries its cause (TCausa), a code that goes with it
// (an HTTP status, a PKCS#11 return value, an errno, a SEFAZ status), the sentence a user reads (Portuguese,
// what happened and what to do) and, apart from it, the technical text. what() joins the sentence and the
// technical text, so a caller that only logs what() still says something whole. Front ends never read
// what(): MensagemParaUsuario turns any exception into the text a user sees.
#include <stdexcept>
#include <string>

namespace selonota {

enum class TCausa {
    Nenhuma,  // the message is the system's own sentence and says all there is
    // Exchange with SEFAZ
    HttpCliente,           // HTTP 4xx (403: the certificate turned down by a front end)
    HttpServidor,          // HTTP 5xx
    HttpOutro,             // another status that is no answer (1xx, 3xx)
    RespostaCortada,       // the answer ended before its end, or came empty
    ServidorNaoConfiavel,  // TLS: the server's certificate does not chain to a trusted root
    CertificadoRecusado,   // TLS: the server turned the client certificate down
    CertificadoNaConexao,  // TLS: the client certificate or its key could not be used
    Dns,                   // the server's name does not resolve
    SemConexao,            // no connection to the server (refused, unreachable, proxy)
    TempoEsgotado,         // no answer within the time-out
    ConexaoInterrompida,   // the connection dropped during the exchange
    // PKCS#11 tokens
    TokenRemovido,
    PinIncorreto,
    PinBloqueado,
    PinExpirado,
    PinAusente,
    SemToken,       // no token (or not the one asked for) in the readers
    ModuloAusente,  // the module file is missing or cannot be loaded
    Pkcs11,         // another CKR_* return value (the code says which)
    // Host database
    BancoInacessivel,
    BancoLoginRecusado,
    BancoAusente,
    BancoSemTabela,
    Banco,
    // Files
    ArquivoAusente,
    ArquivoSemPermissao,
    DiscoCheio,
    Arquivo,
    IniAusente,   // the host system's INI is not in the folder it is read from
    IniIlegivel,  // it is there but cannot be read
    // Certificate A1 (PKCS#12)
    SenhaCertificado,
    CertificadoInvalido,  // the bytes are no PKCS#12
    CertificadoSemChave,
    CertificadoVencido,
    CertificadoAusente,  // none given
    // Others
    Xml,          // a document or answer that cannot be read
    StatusSefaz,  // SEFAZ answered, with a status that is no success (the code is the cStat)
    Guarda,       // the program's own guard refused to ask SEFAZ again yet
    Cancelado,    // the user stopped the run
    Interno,      // a failure of the program itself
};

// What an exception says of itself; ErroDe gives it for any exception.
struct TErroFiscal {
    TCausa Causa = TCausa::Nenhuma;
    long Codigo = 0;      // HTTP status, CKR_* value, errno, cStat; 0 when none
    std::string Frase;    // the user's sentence; empty: the cause's own (FraseDaCausa)
    std::string Detalhe;  // the technical text: the lower layer's own words, codes, addresses
};

class EFiscalException : public std::runtime_error {
public:
    // A sentence of the system's own that says all there is (no cause, no technical text).
    explicit EFiscalException(const std::string& msg);
    explicit EFiscalException(TErroFiscal erro);
    EFiscalException(TCausa causa, const std::string& detalhe, const std::string& frase = {}, long codigo = 0);
    // The same failure seen from a step above: what() gets `prefixo` in front, the cause stays.
    EFiscalException(const std::string& prefixo, const std::exception& origem);

    const TErroFiscal& Erro() const { return FErro; }
    TCausa Causa() const { return FErro.Causa; }
    long Codigo() const { return FErro.Codigo; }
    const std::string& Detalhe() const { return FErro.Detalhe; }
    // The user's sentence: the one given, else the cause's own.
    std::string Frase() const;

private:
    TErroFiscal FErro;
};

class EFiscalDFeException : public EFiscalException {
public:
    using EFiscalException::EFiscalException;
};

class EFiscalDFeExceptionTimeOut : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};

class EFiscalDFeExceptionNoPrivateKey : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};

class EFiscalNFeException : public EFiscalDFeException {
public:
    using EFiscalDFeException::EFiscalDFeException;
};

// Raised by the XML document model; a plain exception, outside the EFiscalException family (cause Xml,
// unless it was built with another: a file that could not be opened or written).
class EFiscalXmlException : public std::runtime_error {
public:
    explicit EFiscalXmlException(const std::string& msg) : std::runtime_error(msg) {}
    explicit EFiscalXmlException(const TErroFiscal& erro);
    TErroFiscal Erro;  // cause Nenhuma: an XML that cannot be read
};

// Raised by the HTTPS transport; a plain exception, outside the EFiscalException family.
class EFiscalWinReqResp : public std::runtime_error {
public:
    explicit EFiscalWinReqResp(const std::string& msg) : std::runtime_error(msg) {}
};

// A text that cannot be converted to a number or a date (the text-to-number and text-to-date routines).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& msg) : std::runtime_error(msg) {}
};

// The file cause of an errno (ENOENT: ArquivoAusente, EACCES: ArquivoSemPermissao, ENOSPC: DiscoCheio, ...).
TCausa CausaDeErrno(int erro);

// A file that could not be read or written: its cause from `erro` (an errno), the user's sentence naming
// `caminho` and what to do ("Não foi possível <acao> o arquivo ..."), the system's text for `erro` as the
// technical part.
TErroFiscal ErroArquivo(const std::string& acao, const std::string& caminho, int erro);
EFiscalException ErroDeArquivo(const std::string& acao, const std::string& caminho, int erro);

// The cause's own sentence (Portuguese: what happened and what to do); `codigo` completes some (the HTTP
// status, the SEFAZ status).
std::string FraseDaCausa(TCausa causa, long codigo = 0);

// What any exception says: the family's own, the XML model's (Xml), a system error (its errno's file
// cause), anything else Interno with its text as the technical part.
TErroFiscal ErroDe(const std::exception& e);

// The text a user sees for `e`: first the cause and what to do, in Portuguese, then "Detalhe: " and the
// technical text on a line of its own (when there is one); printable characters only.
std::string MensagemParaUsuario(const std::exception& e);

}  // namespace selonota
