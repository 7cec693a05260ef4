/*
 * Signs one document again and writes it only after its signed text has been checked. The command
 * line is parsed into a TArgumentos first, and its errors end with status 2 before any file is
 * touched. The input files or token module are then tried, the secret is read, and Assinar opens
 * the certificate, loads the document, signs, checks and saves, in that order. Each stage turns
 * its exceptions into a TFalha naming the file concerned, which cli::Executar receives. The XML is
 * regenerated from the model only with --regenerar; otherwise the content is signed as it stands.
 */
#include "cli/CmdAssinar.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/CmdDocumentoApoio.h"
#include "webservices/ConferenciaNFe.h"
#include "cli/CmdSegredo.h"
#include "componente/NotasFiscais.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLPkcs11.h"

namespace selonota {

// Goes to standard output for --help, and to standard error after the message of a wrong command
// line.
const char* const kUsoAssinar =
    "Uso: selonota assinar --pfx ARQUIVO.pfx [--regenerar] ENTRADA -o SAIDA\n"
    "     selonota assinar --pkcs11 MODULO.so [--token ROTULO] [--chave ID] [--regenerar] ENTRADA -o SAIDA\n"
    "\n"
    "Assina de novo a NF-e / NFC-e de ENTRADA como o programa faz quando a assinatura não confere:\n"
    "confere o CNPJ do emitente com o do certificado e assina o conteúdo como está, trocando só a\n"
    "assinatura (o DigestValue é o do conteúdo lido; o QR code fica). De um nfeProc sai só o NFe.\n"
    "O resultado é gravado em SAIDA (substituído por inteiro).\n"
    "\n"
    "  --regenerar  gera o XML de novo a partir dos dados lidos antes de assinar; valores podem mudar\n"
    "             (acentos, campos com valor zero, formato dos números) e o DigestValue deixa de ser o\n"
    "             autorizado. O QR code só é refeito com um CSC configurado.\n"
    "  --pfx      certificado A1 (PKCS#12)\n"
    "  --pkcs11   certificado A3: o módulo PKCS#11 do token ou cartão (o .so do fabricante ou o\n"
    "             do OpenSC); a chave privada não sai do token\n"
    "  --token    rótulo do token (sem ele, o primeiro token com certificado e chave privada)\n"
    "  --chave    id (hexadecimal) ou rótulo do certificado no token, quando houver mais de um\n"
    "  -o         arquivo de saída\n"
    "\n"
    "A senha do certificado vem da variável SELONOTA_SENHA ou da entrada padrão (uma linha); o PIN do\n"
    "token, da variável SELONOTA_PIN ou da entrada padrão. Nenhum dos dois é aceito na linha de comando.\n"
    "\n"
    "Saída: 0 documento assinado e gravado; 1 falha (mensagem na saída de erro);\n"
    "       2 linha de comando inválida.\n";

namespace {

// A wrong command line, caught in CmdAssinar and answered with the usage text and status 2. It is
// kept apart from TFalha, which stands for work that failed after the arguments were accepted.
struct TErroUso {
    std::string Mensagem;
};

using cli::TFalha;

// Once LerArgumentos returns without help asked for, exactly one of Pfx and Modulo is filled, and
// Entrada and Saida are not empty. The rest of the file tests Modulo.empty() to tell a certificate
// file from a token.
struct TArgumentos {
    std::string Pfx, Entrada, Saida;
    std::string Modulo, Token, Chave;  // A3 token
    bool Regenerar = false;
    // What the messages name as the certificate.
    std::string Certificado() const { return Modulo.empty() ? Pfx : Modulo; }
};

// Reads "--pfx X", "--pfx=X", "-o X", "-oX", "--saida X" and one input file.
TArgumentos LerArgumentos(int argc, char** argv, bool& ajuda) {
    TArgumentos r;
    // Set by "--", after which even a name that begins with a dash is taken as the input file.
    bool soArquivos = false;
    // Takes i by reference and moves it on, so the loop does not see the value again as an
    // argument. The next argument is accepted whatever it looks like: in "--pfx -o x", "-o"
    // becomes the certificate's name and x the input.
    auto valor = [&](int& i, const std::string& nome) -> std::string {
        if (i + 1 >= argc) throw TErroUso{"falta o valor de " + nome};
        return argv[++i];
    };
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (soArquivos || a.empty() || a[0] != '-' || a == "-") {
            // An empty argument leaves Entrada empty, so it does not count as the one input and
            // ends in the missing input message below.
            if (!r.Entrada.empty()) throw TErroUso{"informe um só arquivo de entrada"};
            r.Entrada = a;
        } else if (a == "--") {
            soArquivos = true;
        } else if (a == "-h" || a == "--help") {
            ajuda = true;
        } else if (a == "--regenerar") {
            r.Regenerar = true;
        } else if (a == "--pfx") {
            r.Pfx = valor(i, a);
        } else if (a.rfind("--pfx=", 0) == 0) {
            // The number given to substr is the length of the prefix just matched: "--pfx=a.pfx"
            // from position 6 gives "a.pfx". The other "=" forms follow the same rule, so a
            // renamed option needs its number changed too.
            r.Pfx = a.substr(6);
        } else if (a == "--pkcs11" || a == "--token" || a == "--chave") {
            (a == "--pkcs11" ? r.Modulo : a == "--token" ? r.Token : r.Chave) = valor(i, a);
        } else if (a.rfind("--pkcs11=", 0) == 0) {
            r.Modulo = a.substr(9);
        } else if (a.rfind("--token=", 0) == 0) {
            r.Token = a.substr(8);
        } else if (a.rfind("--chave=", 0) == 0) {
            r.Chave = a.substr(8);
        } else if (a.rfind("--pin", 0) == 0) {
            // Matching by prefix catches both "--pin" and "--pin=1234". The message is fixed text,
            // whereas the unknown option branch would print the argument, and the PIN with it.
            throw TErroUso{"o PIN não é aceito na linha de comando; use a variável SELONOTA_PIN ou a entrada padrão"};
        } else if (a == "-o" || a == "--saida") {
            r.Saida = valor(i, a);
        } else if (a.rfind("--saida=", 0) == 0) {
            r.Saida = a.substr(8);
        } else if (a.rfind("-o", 0) == 0) {
            // Tested after the exact "-o", which would otherwise give an empty name here.
            // "-oout.xml" gives "out.xml".
            r.Saida = a.substr(2);
        } else if (a.rfind("--senha", 0) == 0) {
            throw TErroUso{
                "a senha não é aceita na linha de comando; use a variável SELONOTA_SENHA ou a entrada padrão"};
        } else {
            throw TErroUso{"opção desconhecida: " + a};
        }
    }
    // Help skips the checks for required options, so "--help" alone is accepted; an error met
    // while reading the arguments still wins over it.
    if (ajuda) return r;
    if (!r.Pfx.empty() && !r.Modulo.empty()) throw TErroUso{"use --pfx ou --pkcs11, não os dois"};
    if (r.Modulo.empty() && (!r.Token.empty() || !r.Chave.empty()))
        throw TErroUso{"--token e --chave acompanham --pkcs11"};
    if (r.Pfx.empty() && r.Modulo.empty()) throw TErroUso{"informe o certificado com --pfx"};
    if (r.Entrada.empty()) throw TErroUso{"informe o arquivo de entrada"};
    if (r.Saida.empty()) throw TErroUso{"informe o arquivo de saída com -o"};
    return r;
}

// The secret in senha is the PKCS#12 password or the token's PIN, according to args.Modulo;
// dadosPFX is empty when a module is used.
void Assinar(const TArgumentos& args, const std::string& dadosPFX, const std::string& senha) {
    TFiscalNFe nfe;
    cli::ConfigurarComponente(nfe);
    if (args.Modulo.empty()) {
        nfe.Configuracoes().Certificados().SetDadosPFX(dadosPFX);
    } else {
        nfe.SSL().SetPkcs11Modulo(args.Modulo);
        nfe.SSL().SetPkcs11Token(args.Token);
        nfe.SSL().SetPkcs11Chave(args.Chave);
    }
    // The PIN travels through the same setter as the password. The certificate's source and secret
    // must both be set before CarregarCertificado.
    nfe.Configuracoes().Certificados().SetSenha(senha);
    try {
        // Opening the certificate before the document is loaded lets a failure here be reported
        // against the certificate and not against the input file.
        nfe.SSL().CarregarCertificado();
    } catch (const std::exception& e) {
        throw TFalha{args.Certificado() + ": não foi possível abrir o certificado: " + cli::UmaLinha(e.what())};
    }

    TNotasFiscais& notas = nfe.NotasFiscais();
    // The reference is used again after signing: its XMLOriginal is the text that is checked and
    // then written.
    NotaFiscal& nota = cli::CarregarUmaNFe(notas, args.Entrada, "assine um de cada vez");
    if (args.Regenerar)
        std::cerr << args.Entrada
                  << ": aviso: o XML é gerado de novo a partir dos dados lidos; valores podem mudar e o "
                     "DigestValue deixa de ser o autorizado\n";
    try {
        if (args.Regenerar)
            notas.AssinarDoModelo();
        else
            notas.Assinar();
    } catch (const std::exception& e) {
        throw TFalha{args.Entrada + ": " + cli::UmaLinha(e.what())};
    }
    // Nothing is written unless the exact bytes check out as `verificar` checks them (their signature
    // among the rest): the check the signing made of these very bytes, or one made now.
    if (!nota.ConferidoComo(nota.XMLOriginal(), nota.NumID()))
        if (const std::string motivo = MotivoTextoNaoConfere(nota.XMLOriginal(), {nota.NumID(), ""}); !motivo.empty())
            throw TFalha{args.Entrada + ": o documento assinado não confere (" + motivo + "); nada foi gravado"};

    // An absolute name, so the component does not put a bare name in its own save folder.
    std::error_code ec;
    const std::string saida = std::filesystem::absolute(args.Saida, ec).string();
    try {
        // ec is tested first, so when the absolute name could not be made Gravar is not called and
        // the same message is given.
        if (ec || !nfe.Gravar(saida, nota.XMLOriginal(), "", true))
            throw TFalha{args.Saida + ": não foi possível gravar"};
    } catch (const TFalha&) {
        // Passed on unchanged, so the message made just above does not reach the general handler
        // and get the output name put in front twice.
        throw;
    } catch (const std::exception& e) {
        throw TFalha{args.Saida + ": " + cli::UmaLinha(e.what())};
    }
    std::cout << cli::UmaLinha(args.Saida) << ": " << cli::UmaLinha(nota.NumID()) << ": assinado\n";
}

}  // namespace

// Parsing has its own try block, so a usage error is settled here and cli::Executar only ever runs
// with complete arguments.
int CmdAssinar(int argc, char** argv) {
    TArgumentos args;
    try {
        bool ajuda = false;
        args = LerArgumentos(argc, argv, ajuda);
        if (ajuda) {
            std::cout << kUsoAssinar;
            return 0;
        }
    } catch (const TErroUso& e) {
        std::cerr << "selonota assinar: " << e.Mensagem << "\n" << kUsoAssinar;
        return 2;
    }

    return cli::Executar([&] {
        // Missing files are reported before the password is asked for.
        const std::string dadosPFX = args.Modulo.empty() ? cli::LerArquivoInteiro(args.Pfx) : std::string();
        cli::ConferirLegivel(args.Entrada);
        if (!args.Modulo.empty()) {
            try {
                // Loading the module now makes a wrong path show before the PIN is asked for.
                CarregarModuloPkcs11(args.Modulo);
            } catch (const std::exception& e) {
                throw TFalha{args.Modulo + ": não foi possível abrir o certificado: " + cli::UmaLinha(e.what())};
            }
        }
        // The secret is read while the arguments of this call are evaluated, so after the file and
        // module checks above and before anything in Assinar runs.
        Assinar(args, dadosPFX, args.Modulo.empty() ? cli::LerSenha() : cli::LerPin());
    });
}

}  // namespace selonota
