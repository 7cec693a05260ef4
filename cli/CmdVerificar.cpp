#include "cli/CmdVerificar.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CmdDocumentoApoio.h"
#include "componente/NotasFiscais.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const kUsoVerificar =
    "Uso: selonota verificar ARQUIVO...\n"
    "\n"
    "Confere a assinatura de cada NF-e / NFC-e como o programa faz antes de consultar a SEFAZ e,\n"
    "num nfeProc, se o protNFe é do documento (chNFe igual à chave, digVal igual ao DigestValue).\n"
    "Uma linha por documento: ARQUIVO: CHAVE: assinatura ...[; protocolo ...]\n"
    "\n"
    "Um documento que uma ferramenta só reformatou (indentação, prefixos de namespace) tem a linha\n"
    "\"assinatura válida só na forma restaurada (...)\": a assinatura original confere depois de desfeita\n"
    "a formatação; \"selonota restaurar\" grava essa forma. A SEFAZ recusa o arquivo como está (297).\n"
    "\n"
    "Saída: 0 todos os arquivos conferem; 1 algum não confere ou não pôde ser lido como NF-e;\n"
    "       2 linha de comando inválida; 3 todos conferem, mas algum só na forma restaurada.\n";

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

// Whether `xml` is an nfeProc holding a protNFe, read from its tree (any prefix), so the protocol of
// a rewritten nfeProc is checked too.
bool TemProtocolo(const std::string& xml) {
    TErroParseXml erro;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(ParseXmlSeguro(xml, 0, false, erro), xmlFreeDoc);
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    const auto nfe = [](const xmlNode* n, const char* nome) {
        return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST nome) &&
               (!n->ns || xmlStrEqual(n->ns->href, BAD_CAST "http://www.portalfiscal.inf.br/nfe"));
    };
    if (!nfe(raiz, "nfeProc")) return false;
    for (const xmlNode* c = raiz->children; c; c = c->next)
        if (nfe(c, "protNFe")) return true;
    return false;
}

enum TResultado { rConfere, rNaoConfere, rSoRestaurada };

TResultado Pior(TResultado a, TResultado b) {
    if (a == rNaoConfere || b == rNaoConfere) return rNaoConfere;
    return a == rSoRestaurada || b == rSoRestaurada ? rSoRestaurada : rConfere;
}

// Checks one file.
TResultado VerificarArquivo(TFiscalNFe& nfe, const std::string& arquivo) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(arquivo, ec)) {
        std::cerr << "selonota: " << arquivo << ": "
                  << (std::filesystem::exists(arquivo, ec) ? "não é um arquivo" : "arquivo não encontrado") << "\n";
        return rNaoConfere;
    }

    TNotasFiscais& notas = nfe.NotasFiscais();
    notas.Clear();
    try {
        if (!notas.LoadFromFile(arquivo)) {
            std::cerr << "selonota: " << arquivo << ": não é uma NF-e (nenhum elemento NFe encontrado)\n";
            return rNaoConfere;
        }
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << arquivo << ": não é uma NF-e legível: " << cli::UmaLinha(e.what()) << "\n";
        return rNaoConfere;
    }

    TResultado resultado = rConfere;
    for (int i = 0; i < notas.Count(); ++i) {
        NotaFiscal& nota = notas.Items(i);
        bool assinaturaValida = false;
        std::string erro, restaurada;
        try {
            assinaturaValida = nota.VerificarAssinatura();
            erro = nota.ErroValidacao();
            if (!assinaturaValida) restaurada = nota.RestaurarAssinatura();
        } catch (const std::exception& e) {
            erro = e.what();
        }

        const std::string chave = nota.NumID();
        std::string linha = arquivo + ": " + (chave.empty() ? std::string("(sem chave)") : chave) + ": ";
        if (assinaturaValida)
            linha += "assinatura válida";
        else if (!restaurada.empty())
            linha += "assinatura válida só na forma restaurada (" + restaurada + ")";
        else
            linha += "assinatura inválida (" + cli::UmaLinha(erro) + ")";
        bool protocoloConfere = true;
        if (TemProtocolo(nota.XMLOriginal())) linha += "; " + ConferirProtocolo(nota, protocoloConfere);
        std::cout << linha << "\n";
        const TResultado desta = !protocoloConfere || (!assinaturaValida && restaurada.empty()) ? rNaoConfere
                                 : assinaturaValida                                             ? rConfere
                                                                                                : rSoRestaurada;
        resultado = Pior(resultado, desta);
    }
    return resultado;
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
        TResultado resultado = rConfere;
        for (const std::string& arquivo : arquivos) resultado = Pior(resultado, VerificarArquivo(nfe, arquivo));
        std::cout.flush();
        return resultado == rConfere ? 0 : resultado == rSoRestaurada ? 3 : 1;
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
}

}  // namespace selonota
