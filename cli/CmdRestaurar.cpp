/*
 * Turns one input path and one output path into at most one written file. CmdRestaurar parses the
 * arguments and runs Restaurar under cli::Executar, whose result becomes the exit status.
 * Restaurar loads a single document, keeps its text when the signature verifies, or else has it
 * replaced by a restored form, and checks that text again before the write. Failures travel as
 * TFalha, so those thrown before the write leave the output path untouched.
 */
#include "cli/CmdRestaurar.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "cli/CmdDocumentoApoio.h"
#include "webservices/ConferenciaNFe.h"
#include "componente/NotasFiscais.h"
#include "xml/FiscalArquivoInteiro.h"

namespace selonota {

const char* const kUsoRestaurar =
    "Uso: selonota restaurar ARQUIVO -o SAIDA\n"
    "\n"
    "Recupera a forma assinada de uma NF-e / NFC-e (ou do nfeProc que a contém) que uma ferramenta só\n"
    "reformatou: retira a indentação entre os elementos de infNFe e de Signature e escreve os namespaces\n"
    "da NF-e e da assinatura como namespaces padrão, sem prefixos. A forma só é gravada se a assinatura\n"
    "original conferir com ela; nenhum valor do documento é alterado. Um documento cuja assinatura já\n"
    "confere é gravado como foi lido. SAIDA é substituído por inteiro.\n"
    "\n"
    "Saída: 0 SAIDA gravado com a assinatura conferindo; 1 nenhuma forma confere (nada gravado) ou\n"
    "       falha de leitura/gravação; 2 linha de comando inválida.\n";

namespace {

using cli::TFalha;

void Restaurar(const std::string& entrada, const std::string& saida) {
    std::error_code ec;
    // The error_code overloads don't throw: a path that cannot be examined counts as not found,
    // and a directory gets the second message.
    if (!std::filesystem::exists(entrada, ec)) throw TFalha{entrada + ": arquivo não encontrado"};
    if (!std::filesystem::is_regular_file(entrada, ec)) throw TFalha{entrada + ": não é um arquivo"};

    TFiscalNFe nfe;
    cli::ConfigurarComponente(nfe);
    NotaFiscal& nota = cli::CarregarUmaNFe(nfe.NotasFiscais(), entrada, "restaure um de cada vez");
    std::string como = "assinatura já confere, gravado como lido";
    if (!nota.VerificarAssinatura()) {
        // Read before RestaurarAssinatura runs, so the message quotes why the original check
        // failed. An empty result from that call means no form verified; otherwise XMLOriginal()
        // now returns the restored text.
        const std::string erro = nota.ErroValidacao();
        const std::string restaurada = nota.RestaurarAssinatura();
        if (restaurada.empty())
            throw TFalha{entrada + ": nenhuma forma restaurada confere com a assinatura original (" +
                         cli::UmaLinha(erro) + ")"};
        como = "assinatura original restaurada (" + restaurada + ")";
    }
    // What is written is checked from its own bytes, as verificar would check the file.
    if (const std::string motivo =
            MotivoXmlNaoConfere(nota.XMLOriginal(), {nota.NumID(), nota.NFe().signature.DigestValue});
        !motivo.empty())
        throw TFalha{entrada + ": a forma restaurada não confere (" + motivo + "); nada foi gravado"};
    // GravarArquivoInteiro returns zero on success and otherwise an errno value, which strerror
    // turns into the message.
    if (const int erro = GravarArquivoInteiro(saida, nota.XMLOriginal()))
        throw TFalha{saida + ": não foi possível gravar: " + std::strerror(erro)};
    std::cout << saida << ": " << nota.NumID() << ": " << como << "\n";
}

}  // namespace

int CmdRestaurar(int argc, char** argv) {
    std::string entrada, saida;
    bool soArquivos = false;
    std::string uso;
    // Stops at the first usage error, so a --help placed after one is not reached. A repeated -o
    // keeps the last value.
    for (int i = 0; i < argc && uso.empty(); ++i) {
        const std::string a = argv[i];
        if (!soArquivos && (a == "-h" || a == "--help")) {
            std::cout << kUsoRestaurar;
            return 0;
        }
        if (!soArquivos && a == "--") {
            soArquivos = true;
        } else if (!soArquivos && (a == "-o" || a == "--saida")) {
            if (i + 1 >= argc)
                uso = "falta o valor de " + a;
            else
                saida = argv[++i];
        } else if (!soArquivos && a.rfind("--saida=", 0) == 0) {
            // 8 is the length of "--saida=": "--saida=a.xml" gives "a.xml". An empty value leaves
            // saida empty and is reported after the loop.
            saida = a.substr(8);
        } else if (!soArquivos && a.size() > 2 && a.rfind("-o", 0) == 0) {
            // Attached form: "-oa.xml" gives "a.xml". It must precede the unknown-option branch,
            // which would otherwise take it.
            saida = a.substr(2);
        } else if (!soArquivos && a.size() > 1 && a[0] == '-') {
            uso = "opção desconhecida: " + a;
        } else if (!entrada.empty()) {
            uso = "informe um só arquivo de entrada";
        } else {
            entrada = a;
        }
    }
    if (uso.empty() && entrada.empty()) uso = "informe o arquivo de entrada";
    if (uso.empty() && saida.empty()) uso = "informe o arquivo de saída com -o";
    if (!uso.empty()) {
        std::cerr << "selonota restaurar: " << uso << "\n" << kUsoRestaurar;
        return 2;
    }

    return cli::Executar([&] { Restaurar(entrada, saida); });
}

}  // namespace selonota
