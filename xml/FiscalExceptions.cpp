/*
 * Turns failures into a cause, a Portuguese sentence for the user and a technical detail, all
 * carried in a TErroFiscal. Exceptions are built from that record or from a plain message, and
 * ErroDe goes the other way, giving a record for any std::exception. A sentence stored in the
 * record wins; when it is empty, FraseDaCausa supplies the one for the cause. MensagemParaUsuario
 * joins these steps into the text shown.
 */
#include "xml/FiscalExceptions.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// The detail goes on a line of its own; without one, the sentence is returned with no trailing
// break.
std::string Juntar(const std::string& frase, const std::string& detalhe) {
    return detalhe.empty() ? frase : frase + "\r\n" + detalhe;
}

// Leaves the cause and code at their defaults, so an exception made from a bare message carries
// nothing but its sentence.
TErroFiscal SoFrase(const std::string& msg) {
    TErroFiscal e;
    e.Frase = msg;
    return e;
}

}  // namespace

EFiscalException::EFiscalException(const std::string& msg) : std::runtime_error(msg), FErro(SoFrase(msg)) {}

// The base class is initialised before FErro, so erro is still whole when what() is composed and
// is moved from only afterwards. The sentence looked up for an empty Frase goes into what() but is
// not stored; Frase() looks it up again.
EFiscalException::EFiscalException(TErroFiscal erro)
    : std::runtime_error(Juntar(erro.Frase.empty() ? FraseDaCausa(erro.Causa, erro.Codigo) : erro.Frase, erro.Detalhe)),
      FErro(std::move(erro)) {}

// The parameters come as detail, sentence, code, while the record takes code, sentence, detail.
// Both texts are strings, so swapping them would still compile.
EFiscalException::EFiscalException(TCausa causa, const std::string& detalhe, const std::string& frase, long codigo)
    : EFiscalException(TErroFiscal{causa, codigo, frase, detalhe}) {}

// Wraps another exception and keeps its cause, code and detail through ErroDe. The prefix goes
// into what() only: Frase() and MensagemParaUsuario work from FErro and do not show it.
EFiscalException::EFiscalException(const std::string& prefixo, const std::exception& origem)
    : std::runtime_error(prefixo + origem.what()), FErro(ErroDe(origem)) {}

std::string EFiscalException::Frase() const {
    return FErro.Frase.empty() ? FraseDaCausa(FErro.Causa, FErro.Codigo) : FErro.Frase;
}

// Groups errno values by what the user can do about them. A read-only file system counts as
// missing permission and an exceeded quota as a full disk. Values not listed, such as the EISDIR
// and EEXIST that GravarArquivoInteiro can return, become the general Arquivo.
TCausa CausaDeErrno(int erro) {
    switch (erro) {
        case ENOENT:
        case ENOTDIR:
            return TCausa::ArquivoAusente;
        case EACCES:
        case EPERM:
        case EROFS:
            return TCausa::ArquivoSemPermissao;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return TCausa::DiscoCheio;
        default:
            return TCausa::Arquivo;
    }
}

// Built on std::runtime_error directly and not on EFiscalException, which is why ErroDe has a
// separate test for it. The text is composed as in the EFiscalException constructor, so a change
// to one belongs in the other.
EFiscalXmlException::EFiscalXmlException(const TErroFiscal& erro)
    : std::runtime_error(Juntar(erro.Frase.empty() ? FraseDaCausa(erro.Causa, erro.Codigo) : erro.Frase, erro.Detalhe)),
      Erro(erro) {}

EFiscalException ErroDeArquivo(const std::string& acao, const std::string& caminho, int erro) {
    return EFiscalException(ErroArquivo(acao, caminho, erro));
}

// Here acao is a verb in the infinitive that fits the sentence: "abrir" gives "Não foi possível
// abrir o arquivo ...". The sentence names the file, which the general ones in FraseBancoArquivo
// cannot do.
TErroFiscal ErroArquivo(const std::string& acao, const std::string& caminho, int erro) {
    const TCausa causa = CausaDeErrno(erro);
    std::string frase = "Não foi possível " + acao + " o arquivo \"" + caminho + "\": ";
    switch (causa) {
        case TCausa::ArquivoAusente:
            frase += "o arquivo ou a pasta não existe; confira o nome e a pasta.";
            break;
        case TCausa::ArquivoSemPermissao:
            frase += "sem permissão; confira as permissões do arquivo e da pasta (ou escolha outra pasta).";
            break;
        case TCausa::DiscoCheio:
            frase += "o disco está cheio; libere espaço e repita a operação.";
            break;
        // Of the causes CausaDeErrno returns, only Arquivo gets here.
        default:
            frase += "confira o arquivo e a pasta e repita a operação.";
            break;
    }
    // The errno is kept twice: as the code, for the program, and in the detail, for support.
    // ENOENT on Linux gives "No such file or directory (errno 2)".
    return TErroFiscal{causa, erro, frase, std::string(std::strerror(erro)) + " (errno " + std::to_string(erro) + ")"};
}

namespace {

// An empty result means that the cause belongs to another group, and FraseDaCausa then goes on to
// the next one. For the three Http causes codigo is the HTTP status; the others here ignore it.
std::string FraseTransporte(TCausa causa, long codigo) {
    const std::string http = " (HTTP " + std::to_string(codigo) + ")";
    switch (causa) {
        case TCausa::HttpCliente:
            // A 403 gets advice about the company's certificate. Any other client status, such as
            // 404, gets the general advice with its number: "A SEFAZ recusou a consulta (HTTP
            // 404)...".
            if (codigo == 403)
                return "A SEFAZ recusou o certificado digital da empresa (HTTP 403): confira se ele está válido e é o "
                       "da empresa emitente.";
            return "A SEFAZ recusou a consulta" + http +
                   ": confira a UF, o ambiente e o endereço do serviço (selonota servicos mostra qual é usado) e "
                   "tente de novo.";
        case TCausa::HttpServidor:
            return "O servidor da SEFAZ falhou ao responder" + http +
                   ": o serviço pode estar fora do ar ou em manutenção. Tente de novo em alguns minutos.";
        case TCausa::HttpOutro:
            return "A SEFAZ respondeu" + http +
                   " sem a resposta da consulta: confira o endereço do serviço (selonota servicos) e tente de novo.";
        case TCausa::RespostaCortada:
            return "A resposta da SEFAZ chegou cortada ou vazia: a conexão caiu no meio da resposta ou o serviço "
                   "está instável. Tente de novo em alguns minutos.";
        // Three certificate causes are easy to mix up. This one is about the server's certificate
        // not being trusted on this computer; CertificadoRecusado is the company's certificate
        // turned down by the other side; CertificadoNaConexao is the company's certificate failing
        // to be used on this side.
        case TCausa::ServidorNaoConfiavel:
            return "O certificado do servidor da SEFAZ não é confiável neste computador. Se a SEFAZ passou a usar "
                   "outra autoridade certificadora, indique o arquivo dela (PEM) na variável SELONOTA_CA_BUNDLE e "
                   "tente de novo.";
        case TCausa::CertificadoRecusado:
            return "A SEFAZ recusou o certificado digital da empresa: confira se ele está válido, é um e-CNPJ A1 "
                   "da empresa emitente e foi emitido por uma autoridade ICP-Brasil.";
        case TCausa::CertificadoNaConexao:
            return "O certificado digital da empresa não pôde ser usado na conexão: confira se o arquivo tem a chave "
                   "privada e se a senha está certa.";
        case TCausa::Dns:
            return "O nome do servidor da SEFAZ não foi encontrado (DNS): confira a internet, o DNS e o proxy "
                   "(https_proxy), e tente de novo.";
        case TCausa::SemConexao:
            return "Sem conexão com o servidor da SEFAZ: confira a internet, o proxy (https_proxy) e o firewall, e "
                   "tente de novo.";
        case TCausa::TempoEsgotado:
            return "A SEFAZ não respondeu no tempo limite: o serviço pode estar lento ou fora do ar. Tente de novo em "
                   "alguns minutos ou dê mais tempo à consulta (--tempo-limite SEGUNDOS no selonota protocolar, "
                   "\"Tempo limite (s)\" na aba Configurar da janela).";
        case TCausa::ConexaoInterrompida:
            return "A conexão com a SEFAZ foi interrompida: tente de novo; se persistir, confira o proxy e a data e "
                   "hora do computador.";
        default:
            return {};
    }
}

// Same convention as FraseTransporte: empty for a cause that is not of the token. No code is
// taken, so a number worth showing has to go in the detail.
std::string FraseToken(TCausa causa) {
    switch (causa) {
        case TCausa::TokenRemovido:
            return "O token foi removido ou desconectado durante o uso: conecte-o de novo e repita a operação.";
        case TCausa::PinIncorreto:
            return "O PIN do token está incorreto: confira o PIN e tente de novo (depois de algumas tentativas "
                   "erradas o token bloqueia o PIN).";
        case TCausa::PinBloqueado:
            return "O PIN do token está bloqueado: desbloqueie-o com o PUK no programa do fabricante.";
        case TCausa::PinExpirado:
            return "O PIN do token expirou: troque-o no programa do fabricante do token e repita a operação.";
        case TCausa::PinAusente:
            return "O PIN do token não foi informado: defina a variável SELONOTA_PIN ou digite-o quando pedido.";
        case TCausa::SemToken:
            return "Nenhum token foi encontrado: conecte o token (ou ponha o cartão na leitora) e repita a operação.";
        case TCausa::ModuloAusente:
            return "O módulo PKCS#11 do token não foi encontrado ou não pôde ser carregado: informe o arquivo .so do "
                   "fabricante do token (ou o do OpenSC, opensc-pkcs11.so).";
        case TCausa::Pkcs11:
            return "O token recusou a operação: desconecte-o, conecte-o de novo e repita; se persistir, confira o "
                   "token no programa do fabricante.";
        default:
            return {};
    }
}

// The file sentences here serve errors that carry no sentence of their own, such as a
// std::system_error translated by ErroDe. Errors made by ErroArquivo already have one and never
// reach them.
std::string FraseBancoArquivo(TCausa causa) {
    switch (causa) {
        case TCausa::BancoInacessivel:
            return "Não foi possível alcançar o servidor de banco de dados: confira se o servidor está ligado e se o "
                   "servidor e a porta do INI do sistema estão certos.";
        case TCausa::BancoLoginRecusado:
            return "O servidor de banco de dados recusou o usuário ou a senha: confira o usuário e a senha do INI do "
                   "sistema.";
        case TCausa::BancoAusente:
            return "O banco de dados não existe no servidor: confira o banco do INI do sistema.";
        case TCausa::BancoSemTabela:
            return "O banco de dados não tem a tabela do certificado deste sistema: confira se o INI aponta para o "
                   "banco do sistema.";
        case TCausa::Banco:
            return "Erro no banco de dados do sistema de gestão: confira o servidor e o banco do INI do sistema.";
        case TCausa::ArquivoAusente:
            return "O arquivo não foi encontrado: confira o nome e a pasta.";
        case TCausa::ArquivoSemPermissao:
            return "Sem permissão para usar o arquivo: confira as permissões do arquivo e da pasta.";
        case TCausa::DiscoCheio:
            return "O disco está cheio: libere espaço e repita a operação.";
        case TCausa::Arquivo:
            return "Não foi possível usar o arquivo: confira o arquivo e a pasta e repita a operação.";
        case TCausa::IniAusente:
            return "O arquivo INI do sistema de gestão não foi encontrado na pasta atual: o INI é lido da pasta de "
                   "onde o programa foi aberto.";
        case TCausa::IniIlegivel:
            return "O arquivo INI do sistema de gestão não pôde ser lido (permissão ou tipo de arquivo).";
        default:
            return {};
    }
}

}  // namespace

// Each cause appears in just one group, so the order of the three calls does not change the
// result. The switches all have a default, so the compiler is unlikely to warn about a new cause
// left without a sentence: it would come out empty.
std::string FraseDaCausa(TCausa causa, long codigo) {
    if (std::string f = FraseTransporte(causa, codigo); !f.empty()) return f;
    if (std::string f = FraseToken(causa); !f.empty()) return f;
    if (std::string f = FraseBancoArquivo(causa); !f.empty()) return f;
    switch (causa) {
        case TCausa::SenhaCertificado:
            return "A senha do certificado digital está errada: confira a senha do arquivo .pfx ou a cadastrada no "
                   "sistema.";
        case TCausa::CertificadoInvalido:
            return "O certificado digital não é um arquivo PKCS#12 (.pfx) válido: confira o arquivo ou o certificado "
                   "cadastrado no sistema.";
        case TCausa::CertificadoSemChave:
            return "O arquivo do certificado digital não traz a chave privada: exporte o certificado A1 com a chave "
                   "privada.";
        case TCausa::CertificadoVencido:
            return "O certificado digital venceu: a SEFAZ recusa assinaturas e consultas feitas com ele. Renove-o "
                   "com a sua autoridade certificadora (AC) e instale o novo certificado.";
        case TCausa::CertificadoAusente:
            return "Nenhum certificado digital foi informado: o cadastro da empresa no sistema não tem certificado "
                   "A1.";
        case TCausa::Xml:
            return "O XML não pôde ser lido: confira se o arquivo é o XML da nota (NFe ou nfeProc) gerado pelo "
                   "sistema emissor.";
        // Here codigo is the status SEFAZ gave in its answer and not an HTTP one: 108 gives
        // "(status 108)".
        case TCausa::StatusSefaz:
            return "A SEFAZ não atendeu a consulta (status " + std::to_string(codigo) + ").";
        case TCausa::Guarda:
            return "Esta chave foi consultada há pouco: aguarde antes de consultá-la de novo.";
        case TCausa::Cancelado:
            return "Operação cancelada pelo usuário.";
        case TCausa::Interno:
            return "Falha inesperada do programa: repita a operação; se persistir, envie o arquivo selonota-erros.log "
                   "ao suporte.";
        default:
            return {};
    }
}

// Tries the types that carry the most information first and ends with Interno, so there is a
// record for every exception. Where no sentence is set, FraseDaCausa finds it later from the
// cause, and the original what() is kept as the detail.
TErroFiscal ErroDe(const std::exception& e) {
    if (const auto* f = dynamic_cast<const EFiscalException*>(&e)) return f->Erro();
    if (const auto* x = dynamic_cast<const EFiscalXmlException*>(&e)) {
        // An XML exception that names its own cause is passed on as it is. One without a cause is
        // taken as unreadable XML, with its message as the detail.
        if (x->Erro.Causa != TCausa::Nenhuma) return x->Erro;
        return TErroFiscal{TCausa::Xml, 0, {}, x->what()};
    }
    // A value that could not be converted is reported to the user as a problem of the XML.
    if (dynamic_cast<const EConvertError*>(&e)) return TErroFiscal{TCausa::Xml, 0, {}, e.what()};
    // Only the generic category is accepted, because its values are errno numbers and CausaDeErrno
    // can read them. An iostream failure is a system_error too, but its code belongs to another
    // category, so it goes on to Interno.
    if (const auto* s = dynamic_cast<const std::system_error*>(&e);
        s && s->code().category() == std::generic_category())
        return TErroFiscal{CausaDeErrno(s->code().value()), s->code().value(), {}, e.what()};
    // Given its own sentence because the one for Interno would send the user to the log file
    // instead of freeing memory.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        return TErroFiscal{TCausa::Interno, 0, "Memória insuficiente: feche outros programas e repita a operação.",
                           e.what()};
    return TErroFiscal{TCausa::Interno, 0, {}, e.what()};
}

// Works from the record and not from what(), since what() may already hold sentence and detail
// joined, and the detail would then appear twice.
std::string MensagemParaUsuario(const std::exception& e) {
    const TErroFiscal r = ErroDe(e);
    std::string frase = r.Frase.empty() ? FraseDaCausa(r.Causa, r.Codigo) : r.Frase;
    // Reached when the record has no sentence and its cause has none either, so the user never
    // gets a blank message from a missing sentence.
    if (frase.empty()) frase = "Falha sem mensagem.";
    std::string texto = LinhasDeFora(frase);
    // Trailing breaks would put the detail after an empty line.
    while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r' || texto.back() == ' ')) texto.pop_back();
    const std::string detalhe = TextoDeFora(r.Detalhe, " ", 2000);
    // The label is added only when some detail is left after TextoDeFora, so it never stands
    // alone.
    if (!detalhe.empty()) texto += "\nDetalhe: " + detalhe;
    return texto;
}

}  // namespace selonota
