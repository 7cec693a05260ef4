#include "cli/CmdVerificar.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/CmdDocumentoApoio.h"
#include "nfe/NotasFiscais.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const kUsoVerificar =
    "Uso: selonota verificar ARQUIVO...\n"
    "\n"
    "Confere a assinatura de cada NF-e / NFC-e como o programa faz antes de consultar a SEFAZ e,\n"
    "num nfeProc, se o protNFe é do documento (chNFe igual à chave, digVal igual ao DigestValue).\n"
    "Uma linha por documento: ARQUIVO: CHAVE: assinatura ...[; protocolo ...]\n"
    "\n"
    "Saída: 0 todos os arquivos conferem; 1 algum não confere ou não pôde ser lido como NF-e;\n"
    "       2 linha de comando inválida.\n";

namespace {

// The protocol of an nfeProc belongs to the document when it names its key and its digest.
std::string ConferirProtocolo(const NotaFiscal& nota, bool& confere) {
    const TProcNFe& prot = nota.NFe().procNFe;
    const std::string chave = nota.NumID();
    const std::string digest = Trim(nota.NFe().signature.DigestValue);
    confere = false;
    if (prot.chNFe != chave) return "protocolo não confere (chNFe " + prot.chNFe + " difere da chave)";
    if (Trim(prot.digVal) != digest || digest.empty())
        return "protocolo não confere (digVal " + prot.digVal + " difere do DigestValue " + digest + ")";
    confere = true;
    return "protocolo confere (cStat " + std::to_string(prot.cStat) + ")";
}

// Checks one file; true when every document in it passes.
bool VerificarArquivo(TFiscalNFe& nfe, const std::string& arquivo) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(arquivo, ec)) {
        std::cerr << "selonota: " << arquivo << ": "
                  << (std::filesystem::exists(arquivo, ec) ? "não é um arquivo" : "arquivo não encontrado") << "\n";
        return false;
    }

    TNotasFiscais& notas = nfe.NotasFiscais();
    notas.Clear();
    try {
        if (!notas.LoadFromFile(arquivo)) {
            std::cerr << "selonota: " << arquivo << ": não é uma NF-e (nenhum elemento NFe encontrado)\n";
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << arquivo << ": não é uma NF-e legível: " << cli::UmaLinha(e.what()) << "\n";
        return false;
    }

    bool tudoConfere = true;
    for (int i = 0; i < notas.Count(); ++i) {
        NotaFiscal& nota = notas.Items(i);
        bool assinaturaValida = false;
        std::string erro;
        try {
            assinaturaValida = nota.VerificarAssinatura();
            erro = nota.ErroValidacao();
        } catch (const std::exception& e) {
            erro = e.what();
        }

        const std::string chave = nota.NumID();
        std::string linha = arquivo + ": " + (chave.empty() ? std::string("(sem chave)") : chave) + ": ";
        linha += assinaturaValida ? "assinatura válida" : "assinatura inválida (" + cli::UmaLinha(erro) + ")";
        bool protocoloConfere = true;
        if (nota.XMLOriginal().find("<protNFe") != std::string::npos)
            linha += "; " + ConferirProtocolo(nota, protocoloConfere);
        std::cout << linha << "\n";
        tudoConfere = tudoConfere && assinaturaValida && protocoloConfere;
    }
    return tudoConfere;
}

}  // namespace

int CmdVerificar(int argc, char** argv) {
    std::vector<std::string> arquivos;
    bool soArquivos = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (!soArquivos && (a == "-h" || a == "--help")) {
            std::cout << kUsoVerificar;
            return 0;
        }
        if (!soArquivos && a == "--") {
            soArquivos = true;
        } else if (!soArquivos && a.size() > 1 && a[0] == '-') {
            std::cerr << "selonota verificar: opção desconhecida: " << a << "\n" << kUsoVerificar;
            return 2;
        } else {
            arquivos.push_back(a);
        }
    }
    if (arquivos.empty()) {
        std::cerr << "selonota verificar: informe ao menos um arquivo\n" << kUsoVerificar;
        return 2;
    }

    try {
        TFiscalNFe nfe;
        cli::ConfigurarComponente(nfe);
        bool tudoConfere = true;
        for (const std::string& arquivo : arquivos) tudoConfere = VerificarArquivo(nfe, arquivo) && tudoConfere;
        std::cout.flush();
        return tudoConfere ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
}

}  // namespace selonota
