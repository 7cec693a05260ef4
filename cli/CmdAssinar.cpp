#include "cli/CmdAssinar.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "cli/CmdDocumentoApoio.h"
#include "nfe/NotasFiscais.h"
#include "security/DFeSSL.h"

namespace selonota {

const char* const kUsoAssinar =
    "Uso: selonota assinar --pfx ARQUIVO.pfx ENTRADA -o SAIDA\n"
    "\n"
    "Assina de novo a NF-e / NFC-e de ENTRADA como o programa faz quando a assinatura não confere:\n"
    "gera o XML a partir do documento lido, confere o CNPJ do emitente com o do certificado e assina.\n"
    "O resultado é gravado em SAIDA (substituído por inteiro).\n"
    "\n"
    "  --pfx      certificado A1 (PKCS#12)\n"
    "  -o         arquivo de saída\n"
    "\n"
    "A senha do certificado vem da variável SELONOTA_SENHA ou da entrada padrão (uma linha); ela\n"
    "nunca é aceita na linha de comando.\n"
    "\n"
    "Saída: 0 documento assinado e gravado; 1 falha (mensagem na saída de erro);\n"
    "       2 linha de comando inválida.\n";

namespace {

struct TErroUso {
    std::string Mensagem;
};

struct TFalha {
    std::string Mensagem;
};

// $SELONOTA_SENHA, else one line of standard input (asked for without echo on a terminal).
std::string LerSenha() {
    if (const char* s = std::getenv("SELONOTA_SENHA")) return s;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios antes{};
    bool semEco = false;
    if (terminal) {
        std::cerr << "Senha do certificado: " << std::flush;
        if (::tcgetattr(STDIN_FILENO, &antes) == 0) {
            termios sem = antes;
            sem.c_lflag &= static_cast<tcflag_t>(~ECHO);
            semEco = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &sem) == 0;
        }
    }
    std::string senha;
    std::getline(std::cin, senha);
    if (semEco) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
    if (terminal) std::cerr << "\n";
    if (!senha.empty() && senha.back() == '\r') senha.pop_back();
    return senha;
}

std::string LerArquivo(const std::string& caminho) {
    std::error_code ec;
    if (!std::filesystem::exists(caminho, ec)) throw TFalha{caminho + ": arquivo não encontrado"};
    if (!std::filesystem::is_regular_file(caminho, ec)) throw TFalha{caminho + ": não é um arquivo"};
    std::ifstream in(caminho, std::ios::binary);
    std::string dados((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw TFalha{caminho + ": não foi possível ler o arquivo"};
    return dados;
}

struct TArgumentos {
    std::string Pfx, Entrada, Saida;
};

// Reads "--pfx X", "--pfx=X", "-o X", "-oX", "--saida X" and one input file.
TArgumentos LerArgumentos(int argc, char** argv, bool& ajuda) {
    TArgumentos r;
    bool soArquivos = false;
    auto valor = [&](int& i, const std::string& nome) -> std::string {
        if (i + 1 >= argc) throw TErroUso{"falta o valor de " + nome};
        return argv[++i];
    };
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (soArquivos || a.empty() || a[0] != '-' || a == "-") {
            if (!r.Entrada.empty()) throw TErroUso{"informe um só arquivo de entrada"};
            r.Entrada = a;
        } else if (a == "--") {
            soArquivos = true;
        } else if (a == "-h" || a == "--help") {
            ajuda = true;
        } else if (a == "--pfx") {
            r.Pfx = valor(i, a);
        } else if (a.rfind("--pfx=", 0) == 0) {
            r.Pfx = a.substr(6);
        } else if (a == "-o" || a == "--saida") {
            r.Saida = valor(i, a);
        } else if (a.rfind("--saida=", 0) == 0) {
            r.Saida = a.substr(8);
        } else if (a.rfind("-o", 0) == 0) {
            r.Saida = a.substr(2);
        } else if (a.rfind("--senha", 0) == 0) {
            throw TErroUso{"a senha não é aceita na linha de comando; use a variável SELONOTA_SENHA ou a entrada padrão"};
        } else {
            throw TErroUso{"opção desconhecida: " + a};
        }
    }
    if (ajuda) return r;
    if (r.Pfx.empty()) throw TErroUso{"informe o certificado com --pfx"};
    if (r.Entrada.empty()) throw TErroUso{"informe o arquivo de entrada"};
    if (r.Saida.empty()) throw TErroUso{"informe o arquivo de saída com -o"};
    return r;
}

void Assinar(const TArgumentos& args, const std::string& dadosPFX, const std::string& senha) {
    TFiscalNFe nfe;
    cli::ConfigurarComponente(nfe);
    nfe.Configuracoes().Certificados().SetDadosPFX(dadosPFX);
    nfe.Configuracoes().Certificados().SetSenha(senha);
    try {
        nfe.SSL().CarregarCertificado();
    } catch (const std::exception& e) {
        throw TFalha{args.Pfx + ": não foi possível abrir o certificado: " + cli::UmaLinha(e.what())};
    }

    TNotasFiscais& notas = nfe.NotasFiscais();
    try {
        if (!notas.LoadFromFile(args.Entrada))
            throw TFalha{args.Entrada + ": não é uma NF-e (nenhum elemento NFe encontrado)"};
    } catch (const TFalha&) {
        throw;
    } catch (const std::exception& e) {
        throw TFalha{args.Entrada + ": não é uma NF-e legível: " + cli::UmaLinha(e.what())};
    }
    if (notas.Count() != 1)
        throw TFalha{args.Entrada + ": o arquivo tem " + std::to_string(notas.Count()) +
                     " documentos; assine um de cada vez"};

    NotaFiscal& nota = notas.Items(0);
    try {
        notas.Assinar();
    } catch (const std::exception& e) {
        throw TFalha{args.Entrada + ": " + cli::UmaLinha(e.what())};
    }
    // Nothing is written unless the new signature checks out as the program would check it.
    if (!nota.VerificarAssinatura()) throw TFalha{args.Entrada + ": " + cli::UmaLinha(nota.ErroValidacao())};

    // An absolute name, so the component does not put a bare name in its own save folder.
    std::error_code ec;
    const std::string saida = std::filesystem::absolute(args.Saida, ec).string();
    try {
        if (ec || !nfe.Gravar(saida, nota.XMLOriginal(), "", true)) throw TFalha{args.Saida + ": não foi possível gravar"};
    } catch (const TFalha&) {
        throw;
    } catch (const std::exception& e) {
        throw TFalha{args.Saida + ": " + cli::UmaLinha(e.what())};
    }
    std::cout << args.Saida << ": " << nota.NumID() << ": assinado\n";
}

}  // namespace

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

    try {
        // Missing files are reported before the password is asked for.
        const std::string dadosPFX = LerArquivo(args.Pfx);
        LerArquivo(args.Entrada);
        Assinar(args, dadosPFX, LerSenha());
        return 0;
    } catch (const TFalha& e) {
        std::cerr << "selonota: " << e.Mensagem << "\n";
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << cli::UmaLinha(e.what()) << "\n";
    }
    return 1;
}

}  // namespace selonota
