#include "cli/CmdCertificados.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "cli/CmdDocumentoApoio.h"
#include "cli/CmdSegredo.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalUtilDateTime.h"

namespace selonota {

const char* const kUsoCertificados =
    "Uso: selonota certificados --pkcs11 MODULO.so\n"
    "\n"
    "Lista os tokens e cartões (certificado A3) que o módulo PKCS#11 enxerga e, em cada um, os\n"
    "certificados: titular, CNPJ/CPF, validade, id e rótulo (use-os em --token e --chave).\n"
    "Os certificados são lidos sem PIN; com a variável SELONOTA_PIN definida, o token é aberto\n"
    "para dizer também quais têm a chave privada.\n"
    "\n"
    "Saída: 0 lista mostrada; 1 falha (mensagem na saída de erro); 2 linha de comando inválida.\n";

namespace {

std::string Data(TDateTime d) { return FormatDateTime("dd/mm/yyyy", d); }

}  // namespace

int CmdCertificados(int argc, char** argv) {
    std::string modulo;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsoCertificados;
            return 0;
        }
        std::string erro;
        if (a == "--pkcs11") {
            if (i + 1 >= argc)
                erro = "falta o valor de --pkcs11";
            else
                modulo = argv[++i];
        } else if (a.rfind("--pkcs11=", 0) == 0) {
            modulo = a.substr(9);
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
    if (modulo.empty()) {
        std::cerr << "selonota certificados: informe o módulo com --pkcs11\n" << kUsoCertificados;
        return 2;
    }
    try {
        const char* pin = std::getenv("SELONOTA_PIN");
        const auto tokens = ListarTokensPkcs11(modulo, pin ? pin : "");
        if (tokens.empty()) std::cout << "Nenhum token encontrado pelo módulo " << modulo << ".\n";
        for (const TTokenPkcs11& t : tokens) {
            // What a token says of itself is outside text.
            std::cout << "Token \"" << cli::UmaLinha(t.Rotulo) << "\" (" << cli::UmaLinha(t.Fabricante) << ", "
                      << cli::UmaLinha(t.Modelo) << ", série " << cli::UmaLinha(t.Serie) << ")"
                      << (t.PinBloqueado ? " - PIN BLOQUEADO" : "") << "\n";
            if (t.Certificados.empty()) std::cout << "  nenhum certificado\n";
            for (const TCertificadoNoToken& c : t.Certificados) {
                std::cout << "  Certificado id " << (c.Id.empty() ? "(vazio)" : cli::UmaLinha(c.Id)) << ", rótulo \""
                          << cli::UmaLinha(c.Rotulo) << "\""
                          << (c.TemChave == 1   ? ", com chave privada"
                              : c.TemChave == 0 ? ", sem chave privada"
                                                : "")
                          << "\n"
                          << "    Titular:  " << cli::UmaLinha(c.Dados.SubjectName()) << "\n"
                          << "    CNPJ/CPF: "
                          << (c.Dados.CNPJ().empty() ? "(não consta)" : cli::UmaLinha(c.Dados.CNPJ())) << "\n"
                          << "    Validade: " << Data(c.Dados.DataInicioValidade()) << " a " << Data(c.Dados.DataVenc())
                          << "\n";
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << modulo << ": " << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
}

}  // namespace selonota
