/*
 * Shows the certificates a user can sign with, either the one in a PKCS#12 file or those on the
 * tokens a PKCS#11 module reports. The arguments are read first, and exactly one of the two
 * sources must be named. A file goes to MostrarPfx, which needs the password to open it; a module
 * goes to ListarTokensPkcs11, where the PIN is optional and is never asked for. Both paths print
 * through the same helpers and end each certificate with its validity warning, if there is one.
 */
#include "cli/CmdCertificados.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "cli/CmdDocumentoApoio.h"
#include "cli/CmdSegredo.h"
#include "security/DFeSSL.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalUtilDateTime.h"

namespace selonota {

// Printed to standard output for --help and to standard error after a wrong command line.
const char* const kUsoCertificados =
    "Uso: selonota certificados --pkcs11 MODULO.so\n"
    "     selonota certificados --pfx ARQUIVO.pfx\n"
    "\n"
    "Com --pkcs11: lista os tokens e cartões (certificado A3) que o módulo PKCS#11 enxerga e, em\n"
    "cada um, os certificados: titular, CNPJ/CPF, validade, id e rótulo (use-os em --token e --chave).\n"
    "Os certificados são lidos sem PIN; com a variável SELONOTA_PIN definida, o token é aberto\n"
    "para dizer também quais têm a chave privada.\n"
    "\n"
    "Com --pfx: mostra o certificado A1 do arquivo PKCS#12: titular, CNPJ/CPF, emissor e validade.\n"
    "A senha vem da variável SELONOTA_SENHA ou da entrada padrão, nunca da linha de comando.\n"
    "\n"
    "Um certificado que vence em até 30 dias, ou já vencido, traz um aviso para renová-lo.\n"
    "\n"
    "Saída: 0 lista mostrada; 1 falha (mensagem na saída de erro); 2 linha de comando inválida.\n";

namespace {

std::string Data(TDateTime d) { return FormatDateTime("dd/mm/yyyy", d); }

// Gives the line a visible text when the certificate carries no number, so that it does not look
// cut short.
std::string Documento(const TDadosCertificado& d) {
    return d.CNPJ().empty() ? "(não consta)" : cli::UmaLinha(d.CNPJ());
}

// The A1 certificate of a PKCS#12 file, opened as the program opens it for a signature.
void MostrarPfx(const std::string& arquivo) {
    const std::string dados = cli::LerArquivoInteiro(arquivo);  // a missing file before the password
    TFiscalNFe nfe;
    cli::ConfigurarComponente(nfe);
    // The data and the password must both be in place before CarregarCertificado, and
    // DadosCertificado is read only after that call has succeeded.
    nfe.Configuracoes().Certificados().SetDadosPFX(dados);
    nfe.Configuracoes().Certificados().SetSenha(cli::LerSenha());
    try {
        nfe.SSL().CarregarCertificado();
    } catch (const std::exception& e) {
        throw cli::TFalha{arquivo + ": não foi possível abrir o certificado: " + cli::UmaLinha(e.what())};
    }
    const TDadosCertificado& c = nfe.SSL().DadosCertificado();
    std::cout << "Certificado A1 " << cli::UmaLinha(arquivo) << "\n"
              << "  Titular:  " << cli::UmaLinha(c.SubjectName()) << "\n"
              << "  CNPJ/CPF: " << Documento(c) << "\n"
              << "  Emissor:  " << cli::UmaLinha(c.IssuerName()) << "\n"
              << "  Validade: " << Data(c.DataInicioValidade()) << " a " << Data(c.DataVenc()) << "\n";
    // An empty text means there is nothing to warn about, so no line is printed.
    const std::string aviso = AvisoValidadeCertificado(c, Now());
    if (!aviso.empty()) std::cout << "  " << aviso << "\n";
}

}  // namespace

// Status 0 also covers a module with no tokens; 2 is kept for the command line and 1 for failures
// while listing. An option given twice keeps its last value.
int CmdCertificados(int argc, char** argv) {
    std::string modulo, pfx;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Acts as soon as it is met, so arguments after it are not looked at: "--help --x" ends
        // with 0, while "--x --help" ends with 2.
        if (a == "-h" || a == "--help") {
            std::cout << kUsoCertificados;
            return 0;
        }
        // Declared anew for each argument; the branches only fill it, and the single test after
        // them prints it and stops at the first error.
        std::string erro;
        if (a == "--pkcs11") {
            if (i + 1 >= argc)
                erro = "falta o valor de --pkcs11";
            else
                modulo = argv[++i];
        } else if (a.rfind("--pkcs11=", 0) == 0) {
            modulo = a.substr(9);
        } else if (a == "--pfx") {
            if (i + 1 >= argc)
                erro = "falta o valor de --pfx";
            else
                pfx = argv[++i];
        } else if (a.rfind("--pfx=", 0) == 0) {
            pfx = a.substr(6);
        } else if (a.rfind("--senha", 0) == 0) {
            // Fixed text that does not repeat the argument, which may hold the password itself;
            // this is why the branch comes before the unknown option one.
            erro = "a senha não é aceita na linha de comando; use a variável SELONOTA_SENHA ou a entrada padrão";
        } else if (a.rfind("--pin", 0) == 0) {
            erro = "o PIN não é aceito na linha de comando; use a variável SELONOTA_PIN";
        } else {
            erro = "opção desconhecida: " + a;
        }
        if (!erro.empty()) {
            std::cerr << "selonota certificados: " << erro << "\n" << kUsoCertificados;
            return 2;
        }
    }
    if (!modulo.empty() && !pfx.empty()) {
        std::cerr << "selonota certificados: use --pkcs11 ou --pfx, não os dois\n" << kUsoCertificados;
        return 2;
    }
    if (!pfx.empty()) return cli::Executar([&] { MostrarPfx(pfx); });
    // Reached also by "--pfx=" or "--pkcs11=" with nothing after the sign, since an empty value
    // counts as not given.
    if (modulo.empty()) {
        std::cerr << "selonota certificados: informe o módulo com --pkcs11 ou o arquivo com --pfx\n"
                  << kUsoCertificados;
        return 2;
    }
    try {
        // getenv returns null when the variable is not set, and a std::string must not be built
        // from null, so an empty PIN is passed instead. Unlike the password, the PIN is not read
        // from standard input, so the listing runs without a prompt.
        const char* pin = std::getenv("SELONOTA_PIN");
        const auto tokens = ListarTokensPkcs11(modulo, pin ? pin : "");
        // Finding no token is an answer and not a failure: the loop below does nothing and the
        // status is 0.
        if (tokens.empty()) std::cout << "Nenhum token encontrado pelo módulo " << modulo << ".\n";
        for (const TTokenPkcs11& t : tokens) {
            // What a token says of itself is outside text.
            std::cout << "Token \"" << cli::UmaLinha(t.Rotulo) << "\" (" << cli::UmaLinha(t.Fabricante) << ", "
                      << cli::UmaLinha(t.Modelo) << ", série " << cli::UmaLinha(t.Serie) << ")"
                      << (t.PinBloqueado ? " - PIN BLOQUEADO" : "") << "\n";
            if (t.Certificados.empty()) std::cout << "  nenhum certificado\n";
            for (const TCertificadoNoToken& c : t.Certificados) {
                // TemChave has three outcomes: 1 prints that the private key is there, 0 that it
                // is not, and any other value prints nothing, so an unknown state is not shown as
                // a missing key. An empty id is printed as "(vazio)", since a blank would be easy
                // to miss.
                std::cout << "  Certificado id " << (c.Id.empty() ? "(vazio)" : cli::UmaLinha(c.Id)) << ", rótulo \""
                          << cli::UmaLinha(c.Rotulo) << "\""
                          << (c.TemChave == 1   ? ", com chave privada"
                              : c.TemChave == 0 ? ", sem chave privada"
                                                : "")
                          << "\n"
                          << "    Titular:  " << cli::UmaLinha(c.Dados.SubjectName()) << "\n"
                          << "    CNPJ/CPF: " << Documento(c.Dados) << "\n"
                          << "    Validade: " << Data(c.Dados.DataInicioValidade()) << " a " << Data(c.Dados.DataVenc())
                          << "\n";
                const std::string aviso = AvisoValidadeCertificado(c.Dados, Now());
                if (!aviso.empty()) std::cout << "    " << aviso << "\n";
            }
        }
        return 0;
    } catch (const std::exception& e) {
        // Covers the listing as well as the printing, so tokens already shown stay on standard
        // output when a later step throws.
        std::cerr << "selonota: " << modulo << ": " << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
}

}  // namespace selonota
