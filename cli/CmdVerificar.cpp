#include "cli/CmdVerificar.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CmdDocumentoApoio.h"
#include "componente/ConfiancaNFe.h"
#include "componente/NotasFiscais.h"
#include "security/DFeRestaurarAssinatura.h"
#include "security/DFeSSLXmlSignLibXml2.h"
#include "webservices/ConferenciaNFe.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

const char* const kUsoVerificar =
    "Uso: selonota verificar ARQUIVO...\n"
    "\n"
    "Confere a assinatura de cada NF-e / NFC-e como o programa faz antes de consultar a SEFAZ e,\n"
    "num nfeProc, se o protNFe é do documento (chNFe igual à chave, digVal igual ao DigestValue).\n"
    "Uma linha por documento: ARQUIVO: CHAVE: assinatura ...[; protocolo ...]\n"
    "Com --online e um certificado, consulta também a SEFAZ e compara (selonota verificar --online --help).\n"
    "\n"
    "Um documento que uma ferramenta só reformatou (indentação, prefixos de namespace) tem a linha\n"
    "\"assinatura válida só na forma restaurada (...)\": a assinatura original confere depois de desfeita\n"
    "a formatação; \"selonota restaurar\" grava essa forma. A SEFAZ recusa o arquivo como está (297).\n"
    "\n"
    "Uma assinatura válida só é de confiança como a SEFAZ a aceitaria: o certificado encadeia, no momento\n"
    "da assinatura, a uma AC confiável (as AC ICP-Brasil da pasta ca/ do programa, as cadeias históricas\n"
    "de ca-historico/, um arquivo PEM posto em ca/ e o arquivo ou pasta de SELONOTA_CA_BUNDLE), foi válido\n"
    "em algum instante entre a emissão (dhEmi) e a autorização (dhRecbto do protNFe; agora, sem protocolo),\n"
    "é do CNPJ-base (ou CPF) do emitente, a chave de acesso confere com os campos do documento e a forma é a\n"
    "do leiaute (RSA-SHA1, sem prefixos de namespace). Do contrário a linha diz \"assinatura válida, mas\"\n"
    "e a causa. Um protNFe assinado pela SEFAZ tem essa assinatura conferida também; sem ela, a linha diz\n"
    "que o protocolo confere só pelo digest.\n"
    "\n"
    "Saída: 0 todos os arquivos conferem; 1 algum não confere ou não pôde ser lido como NF-e;\n"
    "       2 linha de comando inválida; 4 todos conferem, mas algum assinante não é confiável ou a SEFAZ\n"
    "       recusaria a forma; 3 todos conferem (e são de confiança), mas algum só na forma restaurada.\n";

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
    // The rest from the file's own tree: one protNFe, both elements in the NF-e namespace.
    TErroParseXml erro;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(ParseXmlSeguro(nota.XMLOriginal(), 0, true, erro), xmlFreeDoc);
    if (const std::string motivo = MotivoProtocoloNaoConfere(doc.get(), chave); !motivo.empty())
        return "protocolo não confere (" + motivo + ")";
    confere = true;
    return "protocolo confere (cStat " + std::to_string(prot.cStat) + ")";
}

bool ElementoEm(const xmlNode* n, const char* nome, const char* espaco) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST nome) && n->ns &&
           xmlStrEqual(n->ns->href, BAD_CAST espaco);
}

bool ElementoNFe(const xmlNode* n, const char* nome) { return ElementoEm(n, nome, kNFeNameSpace); }

// The first child element of that name in the NF-e namespace; `unico` asks that there be no other.
const xmlNode* FilhoNFe(const xmlNode* pai, const char* nome, bool unico = false) {
    const xmlNode* achado = nullptr;
    for (const xmlNode* c = pai ? pai->children : nullptr; c; c = c->next) {
        if (!ElementoNFe(c, nome)) continue;
        if (achado) return unico ? nullptr : achado;
        achado = c;
        if (!unico) break;
    }
    return achado;
}

// Whether the tree is an nfeProc holding a protNFe (any prefix), so the protocol of a rewritten
// nfeProc is checked too.
bool TemProtocolo(const xmlDoc* doc) {
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    return ElementoNFe(raiz, "nfeProc") && FilhoNFe(raiz, "protNFe");
}

bool TemProtocolo(const std::string& xml) {
    TErroParseXml erro;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(ParseXmlSeguro(xml, 0, false, erro), xmlFreeDoc);
    return TemProtocolo(doc.get());
}

enum TResultado { rConfere, rNaoConfere, rSoRestaurada, rNaoConfiavel };

TResultado Pior(TResultado a, TResultado b) {
    for (TResultado r : {rNaoConfere, rNaoConfiavel, rSoRestaurada})
        if (a == r || b == r) return r;
    return rConfere;
}

// What SEFAZ would still refuse in a document whose signature verified, from the tree of the form
// that verified.
TConfiancaNFe Confianca(TDFeSSLXmlSignLibXml2* assinatura, xmlDocPtr doc) {
    if (!assinatura) {
        TConfiancaNFe r;
        r.recusas.push_back("assinante não conferido (a biblioteca de assinatura não é a libxml2)");
        return r;
    }
    return ConferirConfiancaNFe(doc, *assinatura, std::time(nullptr));
}

TConfiancaNFe Confianca(TDFeSSLXmlSignLibXml2* assinatura, const std::string& xml) {
    TErroParseXml erro;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(ParseXmlSeguro(xml, 0, true, erro), xmlFreeDoc);
    return Confianca(assinatura, doc.get());
}

TResultado ResultadoDaConfianca(const TConfiancaNFe& c) {
    if (c.protocolo == TProtocoloSefaz::Invalida) return rNaoConfere;
    return c.Confiavel() ? rConfere : rNaoConfiavel;
}

struct TLinha {
    std::string texto;
    TResultado resultado = rConfere;
};

// ---- The usual case, from one parse: a document whose signature verifies and whose protocol, if
// any, belongs to it is reported from its tree alone. Anything else (a file that cannot be read or
// parsed, a signature that fails, a protocol that does not fit, a value the reader would read otherwise)
// sends the whole file through the NF-e reader below, whose lines and messages are the program's.

std::string Conteudo(const xmlNode* n) {
    xmlChar* v = n ? xmlNodeGetContent(n) : nullptr;
    std::string r = v ? reinterpret_cast<const char*>(v) : "";
    if (v) xmlFree(v);
    return r;
}

bool SoCaracteres(const std::string& s, std::string_view aceitos) {
    return !s.empty() && s.find_first_not_of(aceitos) == std::string::npos;
}

// The line of one document when it passes as the reader would see it; nothing when it does not.
std::optional<TLinha> LinhaDeQuemConfere(TDFeSSLXmlSignLibXml2& assinatura, const std::string& arquivo,
                                         const TDocumentoCortado& documento) {
    // The cut's own tree when it parsed the document alone; the same parse of its text otherwise.
    std::shared_ptr<xmlDoc> doc = documento.arvore;
    if (!doc) {
        TErroParseXml erroParse;
        doc.reset(ParseXmlSeguro(documento.texto, 0, true, erroParse), xmlFreeDoc);
    }
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    const bool proc = ElementoNFe(raiz, "nfeProc");
    const xmlNode* nfe = proc ? FilhoNFe(raiz, "NFe", true) : ElementoNFe(raiz, "NFe") ? raiz : nullptr;
    const xmlNode* inf = FilhoNFe(nfe, "infNFe", true);
    // The reader refuses an infNFe without Id or versao.
    if (!inf || !xmlHasNsProp(inf, BAD_CAST "Id", nullptr) || !xmlHasNsProp(inf, BAD_CAST "versao", nullptr))
        return std::nullopt;

    std::string erro;
    try {
        if (!assinatura.VerificarAssinatura(doc.get(), erro, "infNFe")) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    xmlChar* id = xmlGetNoNsProp(inf, BAD_CAST "Id");
    const std::string chave = OnlyNumber(id ? reinterpret_cast<const char*>(id) : "");
    if (id) xmlFree(id);
    const TConfiancaNFe confianca = Confianca(&assinatura, doc.get());
    TLinha linha{arquivo + ": " + chave + ": assinatura válida" + confianca.Ressalvas(),
                 ResultadoDaConfianca(confianca)};
    if (!TemProtocolo(doc.get())) return linha;

    // The protocol fits: chNFe is the key, digVal the DigestValue the signature just checked, cStat a
    // number; plain values only, so they read the same here as in the reader.
    const xmlNode* infProt = FilhoNFe(FilhoNFe(raiz, "protNFe"), "infProt", true);
    const std::string chNFe = Conteudo(FilhoNFe(infProt, "chNFe", true));
    const std::string digVal = Conteudo(FilhoNFe(infProt, "digVal", true));
    const std::string cStat = Conteudo(FilhoNFe(infProt, "cStat", true));
    const xmlNode* digestValue = nullptr;
    for (const xmlNode* n = nfe->last; n && !digestValue; n = n->prev)
        if (ElementoEm(n, "Signature", kDSigNameSpace))
            for (const xmlNode* r = xmlFirstElementChild(xmlFirstElementChild(const_cast<xmlNode*>(n))); r; r = r->next)
                if (ElementoEm(r, "Reference", kDSigNameSpace))
                    digestValue = xmlLastElementChild(const_cast<xmlNode*>(r));
    const std::string digest = Conteudo(digestValue);
    if (!MotivoProtocoloNaoConfere(doc.get(), chave).empty() || chNFe != chave || digVal != digest ||
        cStat.size() > 9 ||
        !SoCaracteres(digVal, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ||
        !SoCaracteres(cStat, "0123456789"))
        return std::nullopt;
    linha.texto += "; protocolo confere (cStat " + std::to_string(std::stoi(cStat)) + ")" + confianca.sobreProtocolo;
    return linha;
}

// The lines of a file whose every document passes; nothing when any does not.
std::optional<std::vector<TLinha>> LinhasDeQuemConfere(TFiscalNFe& nfe, const std::string& arquivo) {
    auto* assinatura = dynamic_cast<TDFeSSLXmlSignLibXml2*>(nfe.SSL().SSLXmlSignClass());
    if (!assinatura) return std::nullopt;
    std::string texto;
    if (LerArquivoInteiro(arquivo, texto, kArquivoXmlLimiteBytes) != 0) return std::nullopt;  // the reader says why
    std::vector<TLinha> linhas;
    // The texts the reader checks, one per document, cut and made UTF-8 as the set does.
    for (const TDocumentoCortado& documento : CortarDocumentosComArvores(texto, true)) {
        std::optional<TLinha> linha = LinhaDeQuemConfere(*assinatura, arquivo, documento);
        if (!linha) return std::nullopt;
        linhas.push_back(std::move(*linha));
    }
    if (linhas.empty()) return std::nullopt;
    return linhas;
}

// Checks one file.
TResultado VerificarArquivo(TFiscalNFe& nfe, const std::string& arquivo) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(arquivo, ec)) {
        std::cerr << "selonota: " << cli::UmaLinha(arquivo) << ": "
                  << (std::filesystem::exists(arquivo, ec) ? "não é um arquivo" : "arquivo não encontrado") << "\n";
        return rNaoConfere;
    }

    std::optional<std::vector<TLinha>> linhas;
    try {
        linhas = LinhasDeQuemConfere(nfe, arquivo);
    } catch (const std::exception&) {
        linhas.reset();  // the reader says what is wrong
    }
    if (linhas) {
        TResultado resultado = rConfere;
        for (const TLinha& linha : *linhas) {
            std::cout << cli::UmaLinha(linha.texto) << "\n";
            resultado = Pior(resultado, linha.resultado);
        }
        return resultado;
    }

    TNotasFiscais& notas = nfe.NotasFiscais();
    notas.Clear();
    try {
        if (!notas.LoadFromFile(arquivo)) {
            std::cerr << "selonota: " << cli::UmaLinha(arquivo)
                      << ": não é uma NF-e (nenhum elemento NFe encontrado)\n";
            return rNaoConfere;
        }
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << cli::UmaLinha(arquivo) << ": não é uma NF-e legível: " << cli::UmaLinha(e.what())
                  << "\n";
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
        // The form that verified (the restored one replaced the text) is judged as SEFAZ would.
        TConfiancaNFe confianca;
        const bool verificou = assinaturaValida || !restaurada.empty();
        if (verificou)
            confianca =
                Confianca(dynamic_cast<TDFeSSLXmlSignLibXml2*>(nfe.SSL().SSLXmlSignClass()), nota.XMLOriginal());
        if (assinaturaValida)
            linha += "assinatura válida" + confianca.Ressalvas();
        else if (!restaurada.empty())
            linha += "assinatura válida só na forma restaurada (" + restaurada + ")" + confianca.Ressalvas();
        else
            linha += "assinatura inválida (" + cli::UmaLinha(erro) + ")";
        bool protocoloConfere = true;
        if (TemProtocolo(nota.XMLOriginal())) {
            linha += "; " + ConferirProtocolo(nota, protocoloConfere);
            if (protocoloConfere) linha += confianca.sobreProtocolo;
        }
        std::cout << cli::UmaLinha(linha) << "\n";
        TResultado desta = !protocoloConfere || !verificou ? rNaoConfere : assinaturaValida ? rConfere : rSoRestaurada;
        if (verificou) desta = Pior(desta, ResultadoDaConfianca(confianca));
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
        switch (resultado) {
            case rConfere:
                return 0;
            case rSoRestaurada:
                return 3;
            case rNaoConfiavel:
                return 4;
            case rNaoConfere:
                break;
        }
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << cli::UmaLinha(e.what()) << "\n";
        return 1;
    }
}

}  // namespace selonota
