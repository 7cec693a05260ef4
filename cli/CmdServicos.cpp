/*
 * Resolves and prints where a protocol consultation would go, without sending it. LerOpcoes turns
 * the arguments into a TOpcoes, or throws TErroUso, which CmdServicos answers with the usage text
 * and status 2. Mostrar then configures a TFiscalNFe, gives its consultation object a key, either
 * the user's or one generated from state and model, and asks that object for the address. The key
 * is thus the single input from which state and model are derived, both for the lookup and for the
 * printed text.
 */
#include "cli/CmdServicos.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/CmdDocumentoApoio.h"
#include "componente/NFeWebServices.h"
#include "dfe/FiscalConversao.h"
#include "dfe/FiscalDFePrograma.h"
#include "nfe/FiscalDFeUtil.h"
#include "webservices/NFeConsulta.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const kUsoServicos =
    "Uso: selonota servicos --chave CHAVE [--ambiente PRODUÇÃO|HOMOLOGAÇÃO]\n"
    "     selonota servicos --uf UF --modelo NF-e|NFC-e [--ambiente PRODUÇÃO|HOMOLOGAÇÃO]\n"
    "\n"
    "Mostra qual tabela de serviços (a embutida no programa ou o FiscalNFeServicos.ini da pasta do\n"
    "programa), qual endereço e qual SOAP action a consulta do protocolo (NfeConsultaProtocolo) usaria,\n"
    "sem enviar nada. Com --chave, o estado e o modelo vêm da chave. O ambiente padrão é PRODUÇÃO;\n"
    "num protocolar, o ambiente do próprio documento decide.\n"
    "\n"
    "Saída: 0 serviço mostrado; 1 nenhum endereço para o caso; 2 linha de comando inválida.\n";

namespace {

// Not derived from std::exception, so only the handler around LerOpcoes catches it; that keeps
// status 2 apart from status 1.
struct TErroUso {
    std::string Mensagem;
};

// When LerOpcoes returns without asking for help, either Chave is filled alone, or UF and Modelo
// are both set. Mostrar relies on this when it dereferences Modelo.
struct TOpcoes {
    std::string Chave, UF;
    std::optional<int> Modelo;  // 55 or 65
    bool Producao = true;
};

// Help returns at once with the options unchecked, so the caller must test `ajuda` before using
// the result.
TOpcoes LerOpcoes(int argc, char** argv, bool& ajuda) {
    TOpcoes o;
    for (int i = 0; i < argc; ++i) {
        std::string nome = argv[i], valor;
        if (nome == "-h" || nome == "--help") {
            ajuda = true;
            return o;
        }
        const std::size_t igual = nome.find('=');
        // "--uf=SP" splits at the first '=' into "--uf" and "SP"; the value is copied before the
        // name is cut. Without '=', only the known options take the next argument, so an unknown
        // one is reported as such and not as lacking a value.
        if (igual != std::string::npos) {
            valor = nome.substr(igual + 1);
            nome.resize(igual);
        } else if (nome == "--chave" || nome == "--uf" || nome == "--modelo" || nome == "--ambiente") {
            if (i + 1 >= argc) throw TErroUso{"falta o valor de " + nome};
            valor = argv[++i];
        }
        if (nome == "--chave") {
            // Keeps the digits only, so a key typed in groups with spaces is accepted.
            o.Chave = OnlyNumber(valor);
            if (!ValidarChave(o.Chave)) throw TErroUso{"chave de acesso inválida: " + valor};
        } else if (nome == "--uf") {
            o.UF = UpperCase(valor);
            if (UFtoCUF(o.UF) < 0) throw TErroUso{"UF desconhecida: " + valor};
        } else if (nome == "--modelo") {
            const std::string m = UpperCase(valor);
            if (m == "NF-E" || m == "NFE" || m == "55")
                o.Modelo = 55;
            else if (m == "NFC-E" || m == "NFCE" || m == "65")
                o.Modelo = 65;
            else
                throw TErroUso{"--modelo deve ser NF-e ou NFC-e, não " + valor};
        } else if (nome == "--ambiente") {
            const std::string a = UpperCase(valor);
            // The mixed-case spellings match input such as "produção" when UpperCase raises only
            // the ASCII letters and leaves "çã" as typed.
            if (a == "PRODUÇÃO" || a == "PRODUCAO" || a == "PRODUçãO" || a == "1")
                o.Producao = true;
            else if (a == "HOMOLOGAÇÃO" || a == "HOMOLOGACAO" || a == "HOMOLOGAçãO" || a == "2")
                o.Producao = false;
            else
                throw TErroUso{"--ambiente deve ser PRODUÇÃO ou HOMOLOGAÇÃO, não " + valor};
        } else {
            throw TErroUso{"opção desconhecida: " + nome};
        }
    }
    // Checked after the loop so the order of the options doesn't matter; --ambiente goes with
    // either form.
    if (!o.Chave.empty() && (!o.UF.empty() || o.Modelo))
        throw TErroUso{"use --chave ou --uf com --modelo, não os dois"};
    if (o.Chave.empty() && (o.UF.empty() || !o.Modelo)) throw TErroUso{"informe --chave, ou --uf e --modelo"};
    return o;
}

int Mostrar(const TOpcoes& o) {
    TFiscalNFe nfe;
    cli::ConfigurarComponente(nfe);
    // The service versions come from the schema files' names, as in a consultation.
    nfe.Configuracoes().Arquivos().SetPathSchemas(ResourceFolder() + "Schemas/NFe/");
    auto& ws = nfe.Configuracoes().WebServices();
    ws.SetAmbiente(o.Producao ? taProducao : taHomologacao);
    // The consultation finds its address from a key: for a state and a model alone, any key of them.
    const std::string chave =
        !o.Chave.empty() ? o.Chave : GerarChaveAcesso(UFtoCUF(o.UF), Now(), "11222333000181", 1, 1, 1, 1, *o.Modelo);
    TNFeConsulta& consulta = nfe.WebServices().Consulta();
    consulta.SetNFeChave(chave);

    const std::string tabela = nfe.Configuracoes().Arquivos().IniServicos();
    std::error_code ec;
    // Only chooses the wording of the table line below; a missing file or a directory at that path
    // is shown as the built-in table.
    const bool doArquivo = std::filesystem::is_regular_file(tabela, ec);
    // The first two digits of a key are the state code: a key starting with 35 gives 35, printed
    // as SP.
    const int cUF = std::stoi(chave.substr(0, 2));
    const std::string modelo = ExtrairModeloChaveAcesso(chave) == "65" ? "NFC-e" : "NF-e";

    std::cout << "Consulta do protocolo (NfeConsultaProtocolo) de " << modelo << " de " << CUFtoUF(cUF) << ", ambiente "
              << (o.Producao ? "de produção" : "de homologação") << "\n";
    if (!o.Chave.empty()) std::cout << "  Chave:       " << chave << "\n";
    std::cout << "  Tabela:      "
              << (doArquivo ? tabela + " (arquivo da pasta do programa, no lugar da tabela embutida)"
                            : "embutida no programa (não há " + tabela + ")")
              << "\n";
    std::string url;
    try {
        // Having no address shows up either as an exception or as an empty string, and both end in
        // status 1. The heading and table lines are already on standard output by then, so the
        // user still sees which table was consulted.
        url = consulta.URLDaConsulta();
    } catch (const std::exception& e) {
        std::cerr << "selonota: nenhum endereço de consulta para " << modelo << " de " << CUFtoUF(cUF) << ": "
                  << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
    if (url.empty()) {
        std::cerr << "selonota: a tabela não tem endereço de consulta para " << modelo << " de " << CUFtoUF(cUF)
                  << "\n";
        return 1;
    }
    std::cout << "  Endereço:    " << url << "\n"
              << "  Versão:      " << consulta.VersaoServico() << "\n"
              << "  SOAP action: " << consulta.SoapAction() << "\n"
              << "Nada foi enviado à SEFAZ.\n";
    return 0;
}

}  // namespace

int CmdServicos(int argc, char** argv) {
    TOpcoes o;
    try {
        bool ajuda = false;
        o = LerOpcoes(argc, argv, ajuda);
        if (ajuda) {
            std::cout << kUsoServicos;
            return 0;
        }
    } catch (const TErroUso& e) {
        std::cerr << "selonota servicos: " << e.Mensagem << "\n" << kUsoServicos;
        return 2;
    }
    try {
        return Mostrar(o);
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
}

}  // namespace selonota
