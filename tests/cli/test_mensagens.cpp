// The messages a user meets, cause by cause: what happened in Portuguese first, what to do, and the
// technical text after it. The end-to-end runs that show them live beside the protocolar tests.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "../app/apoio.h"
#include "app/ConexaoBanco.h"
#include "app/RoteiroProtocolo.h"
#include "apoio_protocolar.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

using namespace selonota;

namespace {

// Byte-for-byte search: case counts, and accented Portuguese only matches when both sides hold the
// same UTF-8 bytes.
bool Contem(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// What no first line may carry: the lower layers' own words and codes.
void SemRuido(const std::string& linha) {
    // Matching is case-sensitive, hence "error" beside "Error" and "timeout" beside "Timeout".
    // "Erro HTTP" is listed but "HTTP" alone is not, so a sentence may still carry "(HTTP 403)";
    // likewise "Erro no banco de dados" passes because only "Erro Interno" is banned. A new
    // sentence that uses one of these words, even inside a longer one, fails every test that calls
    // this helper.
    static const char* const kRuido[] = {
        "Erro Interno", "Erro HTTP", "$0000",      "Crypt",   "PFXData",  "CKR_",    "libcurl",
        "error",        "Error",     "failed",     "refused", "denied",   "timeout", "Timeout",
        "not found",    "No such",   "Connection", "errno",   "Detalhe:", "\x1b",    "\r",
    };
    // EXPECT rather than ASSERT, so one run reports every banned word a line holds, not just the
    // first.
    for (const char* r : kRuido) EXPECT_FALSE(Contem(linha, r)) << "\"" << r << "\" em: " << linha;
}

// The first line of the user's text and the line that starts with "Detalhe: " (empty when none).
std::pair<std::string, std::string> Linhas(const std::string& m) {
    // With no line break, fim is npos and substr(0, npos) gives the whole text, so a one-line
    // message is its own first line.
    const auto fim = m.find('\n');
    // The line break is part of the search, so "Detalhe: " counts only at the start of a later
    // line. For "A\nDetalhe: x" both fim and det are 1 and the pair is {"A", "Detalhe: x"}.
    const auto det = m.find("\nDetalhe: ");
    // det + 1 skips the line break. The second part runs to the end of the text, not to the end of
    // its line, so a caller that compares it with EXPECT_EQ also proves that nothing follows the
    // detail.
    return {m.substr(0, fim), det == std::string::npos ? std::string() : m.substr(det + 1)};
}

}  // namespace

// Every cause: a Portuguese first line on its own (what happened, what to do), the technical text after it
// on the "Detalhe:" line, printable only.
TEST(Mensagens, CadaCausaPrimeiroACausaDepoisODetalhe) {
    // codigo holds whatever number belongs to the cause: an HTTP status, a libcurl code, a PKCS#11
    // return value, an errno or a SEFAZ status, and 0 where there is none. The cause picks the
    // sentence and the number only refines it: 56 stands under both CertificadoRecusado and
    // ConexaoInterrompida with different texts, while 403 and 404 share HttpCliente and still read
    // differently. A new TCausa needs a row here to be covered.
    const struct {
        TCausa causa;
        long codigo;
        const char* trecho;  // in the first line
    } casos[] = {
        {TCausa::HttpCliente, 403, "A SEFAZ recusou o certificado digital da empresa (HTTP 403)"},
        {TCausa::HttpCliente, 404, "A SEFAZ recusou a consulta (HTTP 404): confira a UF, o ambiente e o endereço"},
        {TCausa::HttpServidor, 500, "O servidor da SEFAZ falhou ao responder (HTTP 500)"},
        {TCausa::HttpServidor, 503, "(HTTP 503): o serviço pode estar fora do ar"},
        {TCausa::HttpOutro, 302, "A SEFAZ respondeu (HTTP 302) sem a resposta da consulta"},
        {TCausa::RespostaCortada, 18, "A resposta da SEFAZ chegou cortada ou vazia"},
        {TCausa::ServidorNaoConfiavel, 60, "SELONOTA_CA_BUNDLE"},
        {TCausa::CertificadoRecusado, 56, "A SEFAZ recusou o certificado digital da empresa: confira"},
        {TCausa::CertificadoNaConexao, 58, "confira se o arquivo tem a chave privada"},
        {TCausa::Dns, 6, "O nome do servidor da SEFAZ não foi encontrado (DNS)"},
        {TCausa::SemConexao, 7, "Sem conexão com o servidor da SEFAZ"},
        {TCausa::TempoEsgotado, 28, "pode estar lento"},
        {TCausa::ConexaoInterrompida, 56, "A conexão com a SEFAZ foi interrompida"},
        {TCausa::TokenRemovido, 0x32, "removido ou desconectado"},
        {TCausa::PinIncorreto, 0xA0, "O PIN do token está incorreto"},
        {TCausa::PinBloqueado, 0xA4, "desbloqueie-o com o PUK"},
        {TCausa::PinExpirado, 0xA3, "O PIN do token expirou"},
        {TCausa::PinAusente, 0, "SELONOTA_PIN"},
        {TCausa::SemToken, 0, "Nenhum token foi encontrado: conecte o token"},
        {TCausa::ModuloAusente, 0, "opensc-pkcs11.so"},
        {TCausa::Pkcs11, 0x30, "O token recusou a operação"},
        {TCausa::BancoInacessivel, 0, "Não foi possível alcançar o servidor de banco de dados"},
        {TCausa::BancoLoginRecusado, 0, "recusou o usuário ou a senha"},
        {TCausa::BancoAusente, 0, "O banco de dados não existe"},
        {TCausa::BancoSemTabela, 0, "não tem a tabela do certificado"},
        {TCausa::Banco, 0, "Erro no banco de dados do sistema de gestão"},
        {TCausa::ArquivoAusente, ENOENT, "O arquivo não foi encontrado"},
        {TCausa::ArquivoSemPermissao, EACCES, "Sem permissão"},
        {TCausa::DiscoCheio, ENOSPC, "O disco está cheio: libere espaço"},
        {TCausa::Arquivo, EIO, "Não foi possível usar o arquivo"},
        {TCausa::IniAusente, 0, "não foi encontrado na pasta atual"},
        {TCausa::IniIlegivel, 0, "não pôde ser lido"},
        {TCausa::SenhaCertificado, 0, "A senha do certificado digital está errada"},
        {TCausa::CertificadoInvalido, 0, "não é um arquivo PKCS#12 (.pfx) válido"},
        {TCausa::CertificadoSemChave, 0, "não traz a chave privada"},
        {TCausa::CertificadoVencido, 0, "venceu: a SEFAZ recusa assinaturas e consultas feitas com ele. Renove-o"},
        {TCausa::CertificadoAusente, 0, "Nenhum certificado digital foi informado"},
        {TCausa::Xml, 0, "O XML não pôde ser lido"},
        {TCausa::StatusSefaz, 999, "(status 999)"},
        {TCausa::Guarda, 0, "aguarde"},
        {TCausa::Cancelado, 0, "Operação cancelada pelo usuário."},
        {TCausa::Interno, 0, "Falha inesperada do programa"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.trecho);
        // The empty third argument leaves the sentence to the cause. The technical text is dirty
        // on purpose: an escape character, then a CR LF pair. In the expected detail the escape
        // turns into one space and the pair into one space as well, so "out\x1b[2J\r\nlinha 2"
        // ends as "out [2J linha 2".
        const std::string m = MensagemParaUsuario(
            EFiscalException(c.causa, "curl: (28) Operation timed out\x1b[2J\r\nlinha 2", {}, c.codigo));
        const auto [primeira, detalhe] = Linhas(m);
        EXPECT_TRUE(Contem(primeira, c.trecho)) << m;
        SemRuido(primeira);
        EXPECT_EQ(detalhe, "Detalhe: curl: (28) Operation timed out [2J linha 2") << m;
        // One line break in all: the message is the sentence plus the detail line, and the break
        // inside the raw text has not survived as a third line.
        EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1) << m;
    }
    // The time-out says how to give SEFAZ more time, on the command line and in the window.
    const std::string tempo = FraseDaCausa(TCausa::TempoEsgotado);
    // Asked by cause alone, with no code and no exception, so the sentence must be complete
    // without them.
    EXPECT_TRUE(Contem(tempo, "--tempo-limite SEGUNDOS") && Contem(tempo, "aba Configurar")) << tempo;

    // A sentence of the raiser's own replaces the cause's; without technical text there is no "Detalhe:".
    EXPECT_EQ(MensagemParaUsuario(EFiscalException(TCausa::Guarda, {}, "Aguarde 58 minutos: a SEFAZ bloqueou.")),
              "Aguarde 58 minutos: a SEFAZ bloqueou.");
    // The system's own sentence with no cause goes as it is.
    EXPECT_EQ(MensagemParaUsuario(EFiscalException("Selecione o Sistema !")), "Selecione o Sistema !");
}

// Exceptions from outside the family: the XML model, the system (by errno), anything else.
TEST(Mensagens, ExcecoesDeForaDaFamilia) {
    // The rows hold exception_ptr because the types differ: a std::exception held by value would
    // be sliced and lose the type, errno or error code that the cause is read from. The second row
    // shows the precedence: an EFiscalXmlException built from a file error keeps ArquivoAusente,
    // whereas one built from plain text becomes Xml.
    const struct {
        std::exception_ptr e;
        TCausa causa;
        const char* inicio;
        const char* detalhe;
    } casos[] = {
        {std::make_exception_ptr(EFiscalXmlException("Opening and ending tag mismatch")), TCausa::Xml,
         "O XML não pôde ser lido", "Detalhe: Opening and ending tag mismatch"},
        {std::make_exception_ptr(EFiscalXmlException(ErroArquivo("abrir", "/x/nota.xml", ENOENT))),
         TCausa::ArquivoAusente, "Não foi possível abrir o arquivo \"/x/nota.xml\": o arquivo ou a pasta não existe",
         "Detalhe: No such file or directory (errno 2)"},
        {std::make_exception_ptr(std::filesystem::filesystem_error("create_directories", "/ro/pasta",
                                                                   std::make_error_code(std::errc::permission_denied))),
         TCausa::ArquivoSemPermissao, "Sem permissão para usar o arquivo", "Detalhe: filesystem error"},
        {std::make_exception_ptr(std::out_of_range("TNotasFiscais::Items")), TCausa::Interno,
         "Falha inesperada do programa", "Detalhe: TNotasFiscais::Items"},
    };
    for (const auto& c : casos) {
        try {
            // Rethrowing and catching by const reference gives ErroDe the object with its real
            // type, as a catch block in the program would see it.
            std::rethrow_exception(c.e);
        } catch (const std::exception& e) {
            SCOPED_TRACE(c.inicio);
            EXPECT_EQ(ErroDe(e).Causa, c.causa);
            const auto [primeira, detalhe] = Linhas(MensagemParaUsuario(e));
            // rfind(x, 0) can only match at position 0, so comparing it with 0 is a prefix test.
            // The same idiom is used throughout the tests below.
            EXPECT_EQ(primeira.rfind(c.inicio, 0), 0u) << primeira;
            SemRuido(primeira);
            // Only the start is compared, because the wording of filesystem_error::what() is left
            // to the standard library.
            EXPECT_EQ(detalhe.rfind(c.detalhe, 0), 0u) << detalhe;
        }
    }
}

// A step above adds its tag to what() for old callers; the cause, sentence and detail stay the lower one's.
TEST(Mensagens, EtapaAcimaMantemACausa) {
    // Three levels, as when a failure climbs through the program: the low-level error with its
    // cause and technical text, a step that wraps it with a tag, and a second step of another
    // exception class that wraps the first.
    const EFiscalException baixo(TCausa::SenhaCertificado, "PKCS12_parse: mac verify failure");
    const EFiscalException etapa("[CONFIGURAÇÃO]\r\n", baixo);
    const EFiscalDFeException outra("Erro ao salvar.\r\n", etapa);
    // Tags pile up in what() with the outermost first, followed by the cause's sentence. Each tag
    // brings its own CR LF, so wrapping adds no separator.
    EXPECT_EQ(std::string(outra.what()).rfind("Erro ao salvar.\r\n[CONFIGURAÇÃO]\r\nA senha do certificado", 0), 0u);
    EXPECT_EQ(outra.Causa(), TCausa::SenhaCertificado);
    // Neither tag reaches the user: the text starts straight at the cause's sentence, and the
    // detail is still the one given to the innermost exception.
    EXPECT_EQ(MensagemParaUsuario(outra),
              "A senha do certificado digital está errada: confira a senha do arquivo .pfx ou a cadastrada no "
              "sistema.\nDetalhe: PKCS12_parse: mac verify failure");
}

// The transport's cause from libcurl's code, the HTTP status and the TLS library's text, not from a message.
TEST(Mensagens, CausaDoTransporte) {
    // When libcurl reports an error, its code decides, even with a status at hand:
    // CURLE_PARTIAL_FILE with 200 is a cut answer. With code 0 the status decides: 4xx, 5xx (599
    // is the upper edge), and the rest, such as 100 and 302, to HttpOutro. The TLS text separates
    // codes that are ambiguous: CURLE_SSL_CONNECT_ERROR is a refused certificate with "alert bad
    // certificate" but a broken connection with "unexpected eof". Under TLS 1.3 a server can
    // refuse the client's certificate after the handshake has ended on the client's side, hence
    // the CURLE_RECV_ERROR row.
    const struct {
        int codigo, http;
        const char* detalhe;
        TCausa causa;
    } casos[] = {
        {CURLE_PEER_FAILED_VERIFICATION, 0, "", TCausa::ServidorNaoConfiavel},
        {CURLE_SSL_ISSUER_ERROR, 0, "", TCausa::ServidorNaoConfiavel},
        {CURLE_SSL_CACERT_BADFILE, 0, "", TCausa::ServidorNaoConfiavel},
        {CURLE_RECV_ERROR, 0, "OpenSSL SSL_read: tlsv13 alert certificate required", TCausa::CertificadoRecusado},
        {CURLE_SSL_CONNECT_ERROR, 0, "sslv3 alert bad certificate", TCausa::CertificadoRecusado},
        {CURLE_SSL_CONNECT_ERROR, 0, "unexpected eof while reading", TCausa::ConexaoInterrompida},
        {CURLE_SEND_ERROR, 0, "Connection reset by peer", TCausa::ConexaoInterrompida},
        {CURLE_SSL_CERTPROBLEM, 0, "", TCausa::CertificadoNaConexao},
        {CURLE_COULDNT_RESOLVE_HOST, 0, "", TCausa::Dns},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, "", TCausa::Dns},
        {CURLE_COULDNT_CONNECT, 0, "", TCausa::SemConexao},
        {CURLE_OPERATION_TIMEDOUT, 0, "", TCausa::TempoEsgotado},
        {CURLE_PARTIAL_FILE, 200, "", TCausa::RespostaCortada},
        {CURLE_GOT_NOTHING, 0, "", TCausa::RespostaCortada},
        {0, 403, "", TCausa::HttpCliente},
        {0, 404, "", TCausa::HttpCliente},
        {0, 500, "", TCausa::HttpServidor},
        {0, 599, "", TCausa::HttpServidor},
        {0, 302, "", TCausa::HttpOutro},
        {0, 100, "", TCausa::HttpOutro},
    };
    for (const auto& c : casos)
        EXPECT_EQ(CausaTransporte(c.codigo, c.http, c.detalhe), c.causa)
            << c.codigo << " " << c.http << " " << c.detalhe;
}

// Each return value a module gives: its cause, the token named in the sentence, the value on the detail line.
TEST(Mensagens, CodigosPkcs11) {
    // Several return values share a cause: a closed or invalid session counts as a removed token,
    // and the three values for a wrong, invalid or badly sized PIN all count as PinIncorreto.
    // CKR_DEVICE_ERROR does not count as removal. The last row is a value from the vendor-defined
    // range, which has no name: the detail then shows "CKR" with the number alone.
    const struct {
        unsigned long ckr;
        TCausa causa;
        const char* trecho;
        const char* detalhe;
    } casos[] = {
        {CKR_DEVICE_REMOVED, TCausa::TokenRemovido, "O token \"EMPRESA\" foi removido", "CKR_DEVICE_REMOVED (0x32)"},
        {CKR_TOKEN_NOT_PRESENT, TCausa::TokenRemovido, "foi removido ou desconectado", "CKR_TOKEN_NOT_PRESENT"},
        {CKR_SESSION_HANDLE_INVALID, TCausa::TokenRemovido, "conecte-o de novo", "CKR_SESSION_HANDLE_INVALID"},
        {CKR_SESSION_CLOSED, TCausa::TokenRemovido, "conecte-o de novo", "CKR_SESSION_CLOSED"},
        {CKR_PIN_INCORRECT, TCausa::PinIncorreto, "PIN do token \"EMPRESA\" incorreto", "CKR_PIN_INCORRECT (0xA0)"},
        {CKR_PIN_INVALID, TCausa::PinIncorreto, "incorreto", "CKR_PIN_INVALID"},
        {CKR_PIN_LEN_RANGE, TCausa::PinIncorreto, "incorreto", "CKR_PIN_LEN_RANGE"},
        {CKR_PIN_LOCKED, TCausa::PinBloqueado, "está bloqueado: desbloqueie-o com o PUK", "CKR_PIN_LOCKED"},
        {CKR_PIN_EXPIRED, TCausa::PinExpirado, "expirou: troque-o", "CKR_PIN_EXPIRED"},
        {CKR_USER_NOT_LOGGED_IN, TCausa::Pkcs11, "encerrou o acesso (PIN)", "CKR_USER_NOT_LOGGED_IN"},
        {CKR_TOKEN_NOT_RECOGNIZED, TCausa::SemToken, "não foi reconhecido", "CKR_TOKEN_NOT_RECOGNIZED"},
        {CKR_DEVICE_ERROR, TCausa::Pkcs11, "O token recusou a operação", "CKR_DEVICE_ERROR (0x30)"},
        {CKR_FUNCTION_FAILED, TCausa::Pkcs11, "O token recusou a operação", "CKR_FUNCTION_FAILED"},
        {0x80000001UL, TCausa::Pkcs11, "O token recusou a operação", "CKR (0x80000001)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.detalhe);
        // ErroPkcs11 returns a record and raises nothing; the caller chooses the exception class
        // to wrap it in, as the EFiscalDFeException below does.
        const TErroFiscal erro = ErroPkcs11(c.ckr, "EMPRESA");
        EXPECT_EQ(erro.Causa, c.causa);
        const auto [primeira, detalhe] = Linhas(MensagemParaUsuario(EFiscalDFeException(erro)));
        EXPECT_TRUE(Contem(primeira, c.trecho)) << primeira;
        SemRuido(primeira);
        // A prefix is enough, so a row may leave out the hexadecimal value; the rows that give it,
        // such as "CKR_PIN_INCORRECT (0xA0)", fix its format.
        EXPECT_EQ(detalhe.rfind(std::string("Detalhe: ") + c.detalhe, 0), 0u) << detalhe;
    }
}

// The cause of a database error can only be read from the driver's words. Four causes are each
// tried with two wordings, one in PostgreSQL's style and one in Firebird's, and a text that
// matches nothing falls to the general Banco.
TEST(Mensagens, BancoCausaPrimeiroEDriverDepois) {
    // The host, port, user and database named in the sentences come from these parameters, not
    // from the driver: the first row's text names no host, yet "db.local:5433" is expected.
    // EstadoIni keeps its default here, which stands for an INI that raised no complaint.
    TParametrosConexao p;
    p.Servidor = "db.local";
    p.Porta = "5433";
    p.Usuario = "dono";
    p.Banco = "loja";
    p.ArquivoIni = "Config.ini";
    p.PastaIni = "/srv/caixa";
    // "does not exist" appears both for a missing database and for a missing table, so that phrase
    // alone cannot tell BancoAusente from BancoSemTabela; the word before the quoted name,
    // "database" or "relation", is what differs.
    const struct {
        const char* driver;
        TCausa causa;
        std::string inicio;
    } casos[] = {
        {"could not connect to server: Connection refused\n\tIs the server running on host", TCausa::BancoInacessivel,
         "Não foi possível alcançar o servidor de banco de dados em db.local:5433"},
        {"Unable to complete network request to host \"db.local\".", TCausa::BancoInacessivel,
         "Não foi possível alcançar o servidor de banco de dados em db.local:5433"},
        {"FATAL:  password authentication failed for user \"dono\"", TCausa::BancoLoginRecusado,
         "O servidor de banco de dados em db.local:5433 recusou o usuário \"dono\" ou a senha"},
        {"Your user name and password are not defined. Ask your database administrator", TCausa::BancoLoginRecusado,
         "O servidor de banco de dados em db.local:5433 recusou o usuário \"dono\" ou a senha"},
        {"FATAL:  database \"loja\" does not exist", TCausa::BancoAusente,
         "O banco de dados \"loja\" não existe no servidor db.local:5433"},
        {"I/O error during \"open\" operation for file \"loja\"", TCausa::BancoAusente,
         "O banco de dados \"loja\" não existe"},
        {"ERROR:  relation \"empresas\" does not exist", TCausa::BancoSemTabela,
         "O banco de dados \"loja\" não tem a tabela do certificado"},
        {"Dynamic SQL Error SQL error code = -204 Table unknown CONFIG", TCausa::BancoSemTabela,
         "O banco de dados \"loja\" não tem a tabela do certificado"},
        {"algo inesperado", TCausa::Banco, "Erro no banco de dados (servidor db.local:5433, banco \"loja\")"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.driver);
        const TErroFiscal erro = ErroBanco(p, c.driver);
        EXPECT_EQ(erro.Causa, c.causa);
        const std::string m = MensagemParaUsuario(EFiscalException(erro));
        EXPECT_EQ(m.rfind(c.inicio, 0), 0u) << m;
        SemRuido(Linhas(m).first);
        // The expected text goes through TextoDeFora too, since the first row has a line break and
        // a tab in it. This checks where the driver's text lands and that nothing follows it, not
        // how it is cleaned.
        EXPECT_EQ(Linhas(m).second, "Detalhe: " + TextoDeFora(c.driver)) << m;
        // While the INI is not marked as missing, the message must not send the user looking for
        // it.
        EXPECT_FALSE(Contem(m, "Config.ini não foi encontrado")) << m;
    }

    // The INI missing or unreadable comes before anything the database said: the defaults were used.
    p.EstadoIni = TParametrosConexao::iniAusente;
    // The same driver text gave BancoLoginRecusado in the table above. Only EstadoIni has changed,
    // and it now outranks the text.
    TErroFiscal erro = ErroBanco(p, "FATAL:  password authentication failed for user \"dono\"");
    EXPECT_EQ(erro.Causa, TCausa::IniAusente);
    std::string m = MensagemParaUsuario(EFiscalException(erro));
    EXPECT_EQ(m.rfind("O arquivo Config.ini não foi encontrado na pasta /srv/caixa: o INI é lido da pasta atual", 0),
              0u)
        << m;
    // The server's sentence is not lost: it moves from the start of the message to the start of a
    // later line, so the user still learns which server and user were tried.
    EXPECT_TRUE(Contem(m, "\nO servidor de banco de dados em db.local:5433 recusou o usuário \"dono\"")) << m;
    p.EstadoIni = TParametrosConexao::iniIlegivel;
    // An unreadable INI outranks the driver in the same way, here over a text that speaks of a
    // refused connection.
    erro = ErroBanco(p, "Connection refused");
    EXPECT_EQ(erro.Causa, TCausa::IniIlegivel);
    m = MensagemParaUsuario(EFiscalException(erro));
    EXPECT_EQ(m.rfind("O arquivo Config.ini da pasta /srv/caixa não pôde ser lido", 0), 0u) << m;
}

// Files by errno: the path named, what to do, the system's text on the detail line; and a real write.
TEST(Mensagens, ArquivosPorErrno) {
    // Errnos are grouped by what the user can do: ENOENT and ENOTDIR mean check the path, EACCES
    // and EROFS check the permission, ENOSPC and EDQUOT free some space. EIO stands for an errno
    // without a group and gets the general advice.
    const struct {
        int erro;
        TCausa causa;
        const char* trecho;
    } casos[] = {
        {ENOENT, TCausa::ArquivoAusente, "o arquivo ou a pasta não existe"},
        {ENOTDIR, TCausa::ArquivoAusente, "o arquivo ou a pasta não existe"},
        {EACCES, TCausa::ArquivoSemPermissao, "sem permissão"},
        {EROFS, TCausa::ArquivoSemPermissao, "sem permissão"},
        {ENOSPC, TCausa::DiscoCheio, "o disco está cheio; libere espaço"},
        {EDQUOT, TCausa::DiscoCheio, "o disco está cheio"},
        {EIO, TCausa::Arquivo, "confira o arquivo e a pasta"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.trecho);
        // The first argument is an infinitive that goes straight into the sentence: "gravar" gives
        // "Não foi possível gravar o arquivo". ErroDeArquivo returns the exception, so the caller
        // writes the throw.
        const EFiscalException e = ErroDeArquivo("gravar", "/saida/temp.xml", c.erro);
        EXPECT_EQ(e.Causa(), c.causa);
        const auto [primeira, detalhe] = Linhas(MensagemParaUsuario(e));
        EXPECT_EQ(primeira.rfind("Não foi possível gravar o arquivo \"/saida/temp.xml\": ", 0), 0u) << primeira;
        EXPECT_TRUE(Contem(primeira, c.trecho)) << primeira;
        // The system's texts contain banned words ("No such file or directory", "Permission
        // denied"), so this fails if one of them slips into the sentence.
        SemRuido(primeira);
        // strerror is asked at run time because its wording depends on the C library and the
        // locale; a fixed text would tie the test to one machine.
        EXPECT_EQ(detalhe,
                  "Detalhe: " + std::string(std::strerror(c.erro)) + " (errno " + std::to_string(c.erro) + ")");
    }
    teste::PastaDeTrabalho pasta;
    try {
        // Two folder levels are missing. GravarTempXml must neither create them nor return
        // quietly: the failed open has to come back as an exception with its cause set from errno.
        GravarTempXml(pasta.Caminho().toStdString() + "/nao/existe/temp.xml", "<a/>");
        ADD_FAILURE() << "gravou numa pasta que não existe";
    } catch (const EFiscalException& e) {
        EXPECT_EQ(e.Causa(), TCausa::ArquivoAusente) << e.what();
    }
}

// The advice added to a SEFAZ status, and the receipt date as text. An empty string means there is
// nothing to advise: that holds for 100 and 150 and also for a status with no entry, such as 999.
TEST(Mensagens, StatusFrequentesEReciboSemData) {
    const struct {
        int cStat;
        const char* trecho;
    } casos[] = {
        {217, "nunca foi autorizada. Transmita-a novamente pelo sistema emissor"},
        {101, "cancelada"},
        {135, "cancelada"},
        {155, "cancelada"},
        {110, "denegado"},
        {301, "denegado"},
        {302, "denegado"},
        {656, "aguarde uma hora"},
        {100, ""},
        {150, ""},
        {999, ""},
    };
    for (const auto& c : casos) {
        const std::string linha = OrientacaoStatus(c.cStat);
        // An empty trecho needs its own branch: every string contains the empty one, so Contem
        // would pass whatever OrientacaoStatus returned.
        if (*c.trecho)
            EXPECT_TRUE(Contem(linha, c.trecho)) << c.cStat << ": " << linha;
        else
            EXPECT_EQ(linha, "") << c.cStat;
    }
    // A default TDateTime stands for "no date" and must not be printed as a day of 1899.
    EXPECT_EQ(TextoRecibo(TDateTime()), "(sem data de recebimento na resposta)");
    // The value counts days from 30/12/1899, with the time as the fraction. 45658 is 01/01/2025
    // and 342 days later is 09/12/2025; the .5, noon, is not shown.
    EXPECT_EQ(TextoRecibo(TDateTime(46000.5)), "09/12/2025");
}

// Two steps: ExaminarXml parses the text and records what it found, and MotivoXmlNaoCarregado
// turns that record into a reason, or into an empty string when there is a document to load.
TEST(Mensagens, PorQueOXmlNaoCarregou) {
    // The leading blank lets it be joined straight after an element's name.
    const std::string ns = " xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    // Being well formed is judged first: the second row does open an <NFe>, but it is never
    // closed, so it is reported as invalid XML. After that the root element picks the reason,
    // named without its prefix: "soap:Envelope" is shown as <Envelope>.
    const struct {
        std::string xml;
        const char* trecho;  // empty: the tree holds a document, no reason
    } casos[] = {
        {"isto não é XML", "o arquivo não é um XML válido"},
        {"<NFe" + ns + "><infNFe>", "o arquivo não é um XML válido"},
        {"<procEventoNFe" + ns + "><evento/></procEventoNFe>", "o XML é um evento <procEventoNFe>"},
        {"<envEvento" + ns + "/>", "o XML é um evento <envEvento>"},
        {"<retConsSitNFe" + ns + "><cStat>217</cStat></retConsSitNFe>", "resposta da SEFAZ <retConsSitNFe>"},
        {"<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"/>", "resposta da SEFAZ <Envelope>"},
        {"<cte" + ns + "/>", "não contém uma NF-e (o elemento principal é <cte>)"},
        {"<nfeProc" + ns + "><NFe><infNFe/></NFe></nfeProc>", ""},
    };
    for (const auto& c : casos) {
        const std::string motivo = MotivoXmlNaoCarregado(ExaminarXml(c.xml));
        if (*c.trecho)
            EXPECT_TRUE(Contem(motivo, c.trecho)) << c.xml << ": " << motivo;
        else
            EXPECT_EQ(motivo, "") << c.xml;
    }
    // The parser's complaint is kept apart for the "Detalhe:" line, out of the sentence.
    const TExameXml quebrado = ExaminarXml("<NFe" + ns + "><infNFe>");
    EXPECT_FALSE(quebrado.Erro.empty());
    EXPECT_FALSE(Contem(MotivoXmlNaoCarregado(quebrado), quebrado.Erro)) << MotivoXmlNaoCarregado(quebrado);
    // An entity is not expanded to find a document (nor anything else).
    const TExameXml e = ExaminarXml("<!DOCTYPE r [<!ENTITY n \"<NFe/>\">]><r>&n;</r>");
    // The entity's value is a complete <NFe/>. Were it expanded, <r> would contain that element
    // and TemNFe would be true.
    EXPECT_FALSE(e.TemNFe);
}

TEST(Mensagens, NfeProcComProtocoloEAmbienteOuUfDiferentes) {
    // The document's own side of the comparisons below: cUF 35 is shown as SP and tpAmb 1 as
    // PRODUÇÃO.
    const std::string doc =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe><ide><cUF>35</cUF><tpAmb>1</tpAmb></ide>"
        "</infNFe></NFe><protNFe><infProt><nProt>135260000000042</nProt></infProt></protNFe></nfeProc>";
    const TExameXml e = ExaminarXml(doc);
    EXPECT_TRUE(e.ComProtocolo);
    EXPECT_EQ(e.NProt, "135260000000042");
    // A protNFe element is not enough: with an empty nProt the document counts as having no
    // protocol.
    EXPECT_FALSE(ExaminarXml("<nfeProc><NFe/><protNFe><infProt><nProt/></infProt></protNFe></nfeProc>").ComProtocolo);

    // true is the production environment, which agrees with tpAmb 1, and "sp" agrees with SP
    // because case is ignored.
    EXPECT_EQ(AvisoAmbienteUF(e, true, "sp"), "");
    // nullopt and an empty UF mean that the user chose nothing, so there is nothing to disagree
    // with.
    EXPECT_EQ(AvisoAmbienteUF(e, std::nullopt, ""), "");
    // Both differ, so both halves appear, joined by "; ". It is only a warning: the document's own
    // values are the ones used.
    EXPECT_EQ(AvisoAmbienteUF(e, false, "RS"),
              "Aviso: o ambiente escolhido é HOMOLOGAÇÃO e o do documento é PRODUÇÃO; a UF escolhida é RS e a do "
              "documento é SP. Valem o ambiente e a UF do próprio documento.");
    // With no environment chosen that half is dropped and the UF half opens the sentence by
    // itself.
    EXPECT_EQ(AvisoAmbienteUF(e, std::nullopt, "PR"),
              "Aviso: a UF escolhida é PR e a do documento é SP. Valem o ambiente e a UF do próprio documento.");
    // A document whose own values are no codes says nothing to compare.
    EXPECT_EQ(AvisoAmbienteUF(ExaminarXml("<NFe><infNFe><ide><cUF>x</cUF><tpAmb>9</tpAmb></ide></infNFe></NFe>"), false,
                              "RS"),
              "");
}

// The model comes from the key (its digits 21-22), not from ide/mod nor the screen; a key that is no key
// tells nothing.
TEST(Mensagens, ModeloEscolhidoDiferenteDoDaChave) {
    // ide/mod is fixed at 55 whatever the key says, so the rows with a model 65 key would give the
    // wrong answer if the model were read from there.
    const auto exame = [](const std::string& id) {
        return ExaminarXml("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"" + id +
                           "\"><ide><mod>55</mod></ide></infNFe></NFe>");
    };
    // After the "NFe" prefix, 20 digits (35, 2601 and a 14-digit number) come before the model, so
    // 55 sits at digits 21-22. The next key differs from this one only in those two digits.
    const std::string nfe = "NFe35260106916714000120550010000012451440396743";
    const std::string nfce = "NFe35260106916714000120650010000012451440396743";
    // escolhaNFe is the choice made on screen: true for NF-e, false for NFC-e, nullopt for none.
    // An empty aviso means no warning, and the comparison is exact.
    const struct {
        std::string id;
        std::optional<bool> escolhaNFe;
        std::string aviso;
    } casos[] = {
        {nfe, true, ""},
        {nfce, false, ""},
        {nfe, std::nullopt, ""},
        {nfe, false,
         "Aviso: o documento escolhido é NFC-e e a chave do documento é de NF-e (modelo 55). Vale o modelo da chave "
         "do próprio documento."},
        {nfce, true,
         "Aviso: o documento escolhido é NF-e e a chave do documento é de NFC-e (modelo 65). Vale o modelo da chave "
         "do próprio documento."},
        {"NFe352601069167140001205900100000124514403967", true, ""},    // not 44 digits
        {"NFe35260106916714000120590010000012451440396743", true, ""},  // model 59: no NF-e
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(AvisoModelo(exame(c.id), c.escolhaNFe), c.aviso);
    }
}

TEST(Mensagens, ResultadoELogDeErros) {
    // The first entry is empty so that a blank line sets the result apart from the log lines
    // before it.
    EXPECT_EQ(LinhasResultado("/a/b/123-nfe.xml", "/a/temp.xml"),
              (std::vector<std::string>{"", "XML protocolado (nfeProc) arquivado em: /a/b/123-nfe.xml",
                                        "Cópia do XML retornado em: /a/temp.xml"}));
    // An empty path means nothing was filed. The sentence takes the place of the path line, at
    // index 1, after the blank entry.
    EXPECT_EQ(LinhasResultado("", "/a/temp.xml")[1],
              "Nenhum XML protocolado foi arquivado: o documento não recebeu protocolo nesta consulta.");
    EXPECT_EQ(PastaDoArquivo("/a/b/123-nfe.xml"), "/a/b");

    // Kept between runs: each error's lines dated, appended after the earlier ones.
    teste::PastaDeTrabalho pasta;
    const std::string dir = pasta.Caminho().toStdString();
    RegistrarErro(dir, "[CONEXÃO]\r\nprimeiro");
    // The same folder, this time with a trailing slash: both calls must reach the same file, or
    // the second text would be missing from the log read below.
    RegistrarErro(dir + "/", "segundo");
    const std::string log = teste::LerArquivo(dir + "/" + NomeLogErros);
    // The two blanks before each text are what separates it from the date, so finding them shows
    // that every line was stamped, the second line of the first message included. The "\n" right
    // after "[CONEXÃO]" shows that the CR was dropped.
    const auto l1 = log.find("  [CONEXÃO]\n"), l2 = log.find("  primeiro\n"), l3 = log.find("  segundo\n");
    // Checking l3 is enough: npos is the largest value, so if l1 or l2 were missing, the order
    // check below would fail by itself.
    ASSERT_NE(l3, std::string::npos) << log;
    EXPECT_TRUE(l1 < l2 && l2 < l3) << log;
    // Two lines from the first message and one from the second: no blank line is added between
    // errors.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
    // No assertion is needed: an exception leaving the call would fail the test.
    RegistrarErro(dir + "/nao/existe", "sem pasta");  // does not raise
}
