#include "app/RoteiroProtocolo.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "dfe/FiscalConversao.h"
#include "nfe/StatusNFe.h"
#include "security/DFeSSL.h"
#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalLibXml2.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"

namespace selonota {

// Day and month are padded to two digits and the year to four: 5, 3 and 2024 give "05/03/2024".
std::string DataDDMMYYYY(TDateTime dt) {
    const TDateParts p = DecodeDateTime(dt);
    char texto[32];
    std::snprintf(texto, sizeof texto, "%02d/%02d/%04d", p.day, p.month, p.year);
    return texto;
}

std::string TextoRecibo(TDateTime dt) {
    // A zero value stands for a missing date; formatting it would show a date SEFAZ never sent.
    if (dt.value == 0) return "(sem data de recebimento na resposta)";
    return DataDDMMYYYY(dt);
}

namespace {

// libxml2 keeps the namespace prefix apart from the name, so an element written nfe:NFe gives
// "NFe". A null or nameless node gives an empty string.
std::string NomeLocal(const xmlNode* n) { return n && n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// The first NFe element in document order (the document alone, or inside nfeProc or another wrapper).
const xmlNode* PrimeiraNFe(const xmlNode* n) {
    // Children are searched before the next sibling, which is what makes this document order. In a
    // wrapper with several notes only the first is examined.
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (NomeLocal(n) == "NFe") return n;
        if (const xmlNode* achado = PrimeiraNFe(n->children)) return achado;
    }
    return nullptr;
}

// Searching backwards from position 0 can only match at the start, so the rest of the text is not
// scanned.
bool Comeca(const std::string& s, const char* prefixo) { return s.rfind(prefixo, 0) == 0; }

}  // namespace

TExameXml ExaminarXml(const std::string& xml) {
    TExameXml r;
    // The safe parse, as every outside text: no network, no DTD or entity, and the size and shape limits;
    // the tree the signature check of the same bytes reads next.
    TErroParseXml erro;
    const std::shared_ptr<xmlDoc> doc = ArvoreParaLer(xml, erro);
    const xmlNode* raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!raiz) {
        r.Erro = TextoDeFora(erro.mensagem);
        if (!r.Erro.empty() && erro.linha > 0) r.Erro += " (linha " + std::to_string(erro.linha) + ")";
        r.Recusado = erro.recusado;
        // The element the parser had begun when it failed, if any: a damaged document still says what
        // it meant to be.
        TMarcasParse marcas;
        TErroParseXml erroMarcas;
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> parcial(ParseXmlSeguro(xml, marcas, erroMarcas), xmlFreeDoc);
        r.Raiz = marcas.nomeRaiz;
        return r;
    }
    r.Xml = true;
    r.Raiz = NomeLocal(raiz);
    const xmlNode* nfe = PrimeiraNFe(raiz);
    r.TemNFe = nfe != nullptr;
    if (const xmlNode* inf = FilhoXml(nfe, "infNFe")) {
        // "NFe" + the 44 digits, the model at digits 21-22; anything else tells no model.
        xmlChar* id = xmlGetNoNsProp(inf, BAD_CAST "Id");
        const std::string texto = id ? reinterpret_cast<const char*>(id) : "";
        if (id) xmlFree(id);
        if (texto.size() == 47 && texto.compare(0, 3, "NFe") == 0 && StrIsNumber(texto.substr(3)))
            r.Modelo = texto.substr(23, 2);
    }
    if (const xmlNode* ide = FilhoXml(FilhoXml(nfe, "infNFe"), "ide")) {
        r.TpAmb = ConteudoXml(FilhoXml(ide, "tpAmb"));
        r.CUF = ConteudoXml(FilhoXml(ide, "cUF"));
    }
    if (r.Raiz == "nfeProc") {
        r.NProt = ConteudoXml(FilhoXml(FilhoXml(FilhoXml(raiz, "protNFe"), "infProt"), "nProt"));
        r.ComProtocolo = !r.NProt.empty();
    }
    return r;
}

namespace {

bool RaizDeEvento(const std::string& raiz) { return raiz.find("Evento") != std::string::npos || raiz == "evento"; }
bool RaizDeResposta(const std::string& raiz) { return Comeca(raiz, "ret") || raiz == "protNFe" || raiz == "Envelope"; }

}  // namespace

bool RaizDeOutroDocumento(const std::string& raiz) { return RaizDeEvento(raiz) || RaizDeResposta(raiz); }

std::string TipoXmlSemNFe(const TExameXml& e) {
    if (!e.Xml || e.TemNFe) return {};
    const std::string raiz = "<" + e.Raiz + ">";
    if (RaizDeEvento(e.Raiz)) return "o XML é um evento " + raiz + ", não uma NF-e";
    if (RaizDeResposta(e.Raiz)) return "o XML é uma resposta da SEFAZ " + raiz + ", não uma NF-e";
    return "o XML não contém uma NF-e (o elemento principal é " + raiz + ")";
}

std::string MotivoXmlNaoCarregado(const TExameXml& e) {
    if (!e.Xml) return "o arquivo não é um XML válido; abra o XML da nota (NFe ou nfeProc) gerado pelo sistema emissor";
    if (e.TemNFe) return {};
    return TipoXmlSemNFe(e) + (RaizDeOutroDocumento(e.Raiz) ? "; abra o XML da própria nota (NFe ou nfeProc)"
                                                            : "; abra o XML da nota (NFe ou nfeProc)");
}

std::string MotivoIgnorado(const std::string& texto) {
    if (texto.find_first_not_of(" \t\r\n") == std::string::npos) return "o arquivo está vazio";
    const TExameXml e = ExaminarXml(texto);
    if (!e.Xml) {
        // What the safe parse refuses (a DOCTYPE, past a limit) is never left aside: the road says why.
        if (e.Recusado) return {};
        // Not even one element began: whatever it is, it is no XML.
        if (e.Raiz.empty()) return "o arquivo não é um XML" + (e.Erro.empty() ? std::string() : " (" + e.Erro + ")");
        // A damaged event or answer; a damaged envelope may have carried an NF-e.
        if (e.Raiz == "Envelope" || !RaizDeOutroDocumento(e.Raiz)) return {};
        TExameXml comoSeInteiro = e;
        comoSeInteiro.Xml = true;
        return TipoXmlSemNFe(comoSeInteiro) + " (e está danificado)";
    }
    if (e.TemNFe || e.Raiz == "NFe" || e.Raiz == "nfeProc" || e.Raiz == "enviNFe") return {};
    return TipoXmlSemNFe(e);
}

// Gives advice only for the listed statuses; for others the empty text makes the caller log no
// extra block.
std::string OrientacaoStatus(int cStat) {
    switch (cStat) {
        case 217:
            return "A NF-e não consta na base da SEFAZ: nunca foi autorizada. Transmita-a novamente pelo sistema "
                   "emissor.";
        case 101:
        case 135:
        case 155:
            return "A NF-e está cancelada na SEFAZ: não tem validade para a operação.";
        case 110:
        case 301:
        case 302:
            return "O uso da NF-e foi denegado pela SEFAZ (irregularidade do emitente ou do destinatário): a nota "
                   "não pode ser usada.";
        case 656:
            return "A SEFAZ bloqueou as consultas por consumo indevido: aguarde uma hora antes de consultar de novo.";
        default:
            return {};
    }
}

std::string AvisoAmbienteUF(const TExameXml& e, std::optional<bool> producao, const std::string& siglaUF) {
    std::string diferencas;
    // Compared only when an environment was chosen and the document holds "1" or "2". With
    // production chosen and tpAmb "2", the document's side is false against true, so the
    // difference is reported.
    if (producao && (e.TpAmb == "1" || e.TpAmb == "2") && (e.TpAmb == "1") != *producao)
        diferencas = std::string("o ambiente escolhido é ") + (*producao ? "PRODUÇÃO" : "HOMOLOGAÇÃO") +
                     " e o do documento é " + (e.TpAmb == "1" ? "PRODUÇÃO" : "HOMOLOGAÇÃO");
    // Exactly two digits are required before the conversion, so std::stoi cannot throw or overflow
    // on a malformed cUF.
    if (!siglaUF.empty() && !e.CUF.empty() && e.CUF.size() == 2 && StrIsNumber(e.CUF)) {
        const std::string doDocumento = CUFtoUF(std::stoi(e.CUF));
        // Upper case is used for the comparison only, so "sp" matches a document of code 35 (SP);
        // the warning shows the state as it was given. A code with no known state is not compared.
        std::string escolhida = siglaUF;
        for (char& c : escolhida)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!doDocumento.empty() && doDocumento != escolhida)
            diferencas += (diferencas.empty() ? "" : "; ") + std::string("a UF escolhida é ") + siglaUF +
                          " e a do documento é " + doDocumento;
    }
    if (diferencas.empty()) return {};
    return "Aviso: " + diferencas + ". Valem o ambiente e a UF do próprio documento.";
}

std::string AvisoModelo(const TExameXml& e, std::optional<bool> modeloNFe) {
    if (!modeloNFe || (e.Modelo != "55" && e.Modelo != "65") || (e.Modelo == "55") == *modeloNFe) return {};
    const char* doDocumento = e.Modelo == "55" ? "NF-e (modelo 55)" : "NFC-e (modelo 65)";
    return std::string("Aviso: o documento escolhido é ") + (*modeloNFe ? "NF-e" : "NFC-e") +
           " e a chave do documento é de " + doDocumento + ". Vale o modelo da chave do próprio documento.";
}

void ConcluirProtocolo(const IProtocolador* fiscal, const std::string& caminhoTemp,
                       const std::function<void(const std::string&)>& log) {
    // The copy handed out is checked from its own bytes before it is written.
    if (const std::string motivo = fiscal ? fiscal->MotivoResultadoNaoConfere() : std::string(); !motivo.empty())
        throw EFiscalException("O XML retornado não confere: " + motivo + ". O arquivo temp.xml não foi gravado.");
    // temp.xml is a copy for the user to open: it holds the document given, or the nfeProc the archive has
    // already flushed to disk, so it is written whole and renamed but not flushed itself (two waits for
    // the disk, a fifth of a millisecond of CPU).
    GravarTempXml(caminhoTemp, fiscal ? fiscal->XMLOriginal() : std::string(), false);
    std::error_code ec;
    const std::string temp = std::filesystem::exists(caminhoTemp, ec)
                                 ? std::filesystem::absolute(caminhoTemp, ec).lexically_normal().string()
                                 : std::string();
    if (log)
        for (const std::string& linha : LinhasResultado(fiscal ? fiscal->ArquivoProcessado() : std::string(), temp))
            log(linha);
}

std::vector<std::string> LinhasResultado(const std::string& arquivoProcessado, const std::string& caminhoTemp) {
    std::vector<std::string> r = {""};
    if (!arquivoProcessado.empty())
        r.push_back("XML protocolado (nfeProc) arquivado em: " + arquivoProcessado);
    else
        r.push_back("Nenhum XML protocolado foi arquivado: o documento não recebeu protocolo nesta consulta.");
    if (!caminhoTemp.empty()) r.push_back("Cópia do XML retornado em: " + caminhoTemp);
    return r;
}

std::string PastaDoArquivo(const std::string& arquivo) { return std::filesystem::path(arquivo).parent_path().string(); }

const char* const NomeLogErros = "selonota-erros.log";

void RegistrarErro(const std::string& pastaPrograma, const std::string& mensagem) {
    try {
        const std::string base = PathWithDelim(pastaPrograma);
        const std::string caminho = base + NomeLogErros;
        std::string conteudo;
        {
            std::ifstream f(caminho, std::ios::binary);
            if (f) conteudo.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        // The last part only, cut at a line's start, so the file cannot grow without end.
        constexpr std::size_t kLimite = 256 * 1024;
        if (conteudo.size() > kLimite) {
            const auto corte = conteudo.find('\n', conteudo.size() - kLimite);
            conteudo.erase(0, corte == std::string::npos ? conteudo.size() : corte + 1);
        }
        const std::time_t agora = std::time(nullptr);
        std::tm t{};
        localtime_r(&agora, &t);
        char quando[32];
        std::strftime(quando, sizeof quando, "%Y-%m-%d %H:%M:%S", &t);
        // The message's own lines each get the date; nothing else in it may start one (or act on a terminal).
        std::string linha;
        for (char c : LinhasDeFora(mensagem)) {
            if (c == '\r') continue;
            if (c == '\n') {
                conteudo += std::string(quando) + "  " + linha + "\n";
                linha.clear();
            } else {
                linha += c;
            }
        }
        if (!linha.empty() || mensagem.empty()) conteudo += std::string(quando) + "  " + linha + "\n";
        (void)GravarArquivoInteiro(caminho, conteudo);
    } catch (...) {
    }
}

namespace {

// Where a front end may stop the run: before the step named `etapa`.
void AntesDaEtapa(const TEtapasProtocolo& etapas, const std::string& etapa) {
    if (etapas.Cancelado && etapas.Cancelado()) throw EOperacaoCancelada();
    if (etapas.Etapa) etapas.Etapa(etapa);
}

}  // namespace

void PrepararProtocolo(const TEtapasProtocolo& etapas) {
    const auto log = [&](const std::string& linha) {
        if (etapas.Log) etapas.Log(linha);
    };
    // A certificate that comes from a file (command line) has no database to connect to.
    if (etapas.ConectarBanco) {
        AntesDaEtapa(etapas, "Conectando no banco de dados");
        log("");
        log("Conectando no Banco de Dados ...");
        etapas.ConectarBanco();
    }

    AntesDaEtapa(etapas, "Carregando o certificado digital");
    log("");
    log("Carregando Certificado Digital...");
    if (etapas.CarregarCertificado) etapas.CarregarCertificado();

    AntesDaEtapa(etapas, "Configurando o componente");
    log("");
    log("Configurando Componente ...");
    if (etapas.Configurar) etapas.Configurar();
}

namespace {

// The pause before the n-th new try (0, 1, ...) of a consultation the transport could not complete:
// the configured interval, then three times it. $SELONOTA_PAUSA_NOVA_TENTATIVA_MS replaces the
// interval (tests).
int PausaNovaTentativaMs(int tentativa, int intervaloMs) {
    // Limits the configured interval to between 0 and 60 seconds, so a bad setting can neither
    // give a negative pause nor hold a document for long.
    long base = std::clamp(intervaloMs, 0, 60000);
    if (const char* v = std::getenv("SELONOTA_PAUSA_NOVA_TENTATIVA_MS"); v && *v) {
        char* fim = nullptr;
        const long n = std::strtol(v, &fim, 10);
        // The whole value must be a number in the same range; "10x" or "-1" leaves the configured
        // interval in force.
        if (fim && *fim == 0 && n >= 0 && n <= 60000) base = n;
    }
    // An interval of 2000 gives pauses of 2000, 6000 and 6000 ms: the factor is three from the
    // second new try on and does not keep growing.
    return static_cast<int>(tentativa == 0 ? base : 3 * base);
}

// The signature as the road takes it: a valid one stays (with a warning for what SEFAZ may refuse in it);
// a reformatted one is restored; otherwise the content is signed again as it came.
void ConferirAssinatura(IProtocolador& fiscal, const std::function<void(const std::string&)>& log) {
    bool assinadoDeNovo = false;
    if (!fiscal.VerificarAssinatura()) {
        assinadoDeNovo = true;
        // A document a tool only reformatted keeps the signature SEFAZ knows (its digVal); signing it
        // again would make a digest the consultation can never match.
        if (const std::string restaurada = fiscal.RestaurarAssinatura(); !restaurada.empty()) {
            log("Assinatura original restaurada (" + restaurada + ")");
            assinadoDeNovo = false;
        } else {
            // The content is signed as it came: when it is intact, its digest is the one SEFAZ holds.
            const bool ausente = fiscal.AssinaturaAusente();
            fiscal.Assinar();
            log(std::string("O documento foi assinado novamente com o certificado da empresa porque a sua "
                            "assinatura ") +
                (ausente ? "estava ausente." : "é inválida (não confere)."));
        }
    }
    // A signature that verifies is not signed again for what SEFAZ may refuse in it: SEFAZ decides,
    // the log warns.
    if (!assinadoDeNovo) {
        std::string aviso = fiscal.AvisoConfianca();
        for (std::size_t inicio = 0; !aviso.empty() && inicio <= aviso.size();) {
            const std::size_t fim = std::min(aviso.find('\n', inicio), aviso.size());
            log("Aviso: " + aviso.substr(inicio, fim - inicio) + " (a SEFAZ decide; a assinatura fica como está)");
            inicio = fim + 1;
        }
    }
}

}  // namespace

void ConsultarComTentativas(IProtocolador& fiscal, const std::string& chave,
                            const std::function<void(const std::string&)>& log, const TEtapasProtocolo* etapas) {
    const TTentativasConsulta tentativas = fiscal.TentativasConsulta();
    const int novasTentativas = std::max(tentativas.Tentativas, 1) - 1;
    const auto cancelado = [etapas] { return etapas && etapas->Cancelado && etapas->Cancelado(); };
    for (int tentativa = 0;; ++tentativa) {
        if (etapas) AntesDaEtapa(*etapas, "Consultando a SEFAZ");
        try {
            fiscal.Consultar(chave);
            break;
        } catch (const EFiscalDFeExceptionTransitoria& e) {
            if (tentativa >= novasTentativas) {
                // Whether that SEFAZ says it is down tells a network fault from a paralysed service.
                if (const std::string situacao = fiscal.SituacaoServico(chave); !situacao.empty()) log(situacao);
                throw;
            }
            const int pausa = PausaNovaTentativaMs(tentativa, tentativas.IntervaloMs);
            std::string primeira = e.what();
            primeira = TextoDeFora(primeira.substr(0, primeira.find_first_of("\r\n")));
            log("Falha na comunicação com a SEFAZ (" + primeira + "): nova tentativa em " +
                std::to_string((pausa + 999) / 1000) + " s ...");
            // In short slices, so a cancel is not kept waiting for the whole pause.
            const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(pausa);
            while (std::chrono::steady_clock::now() < fim && !cancelado())
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    std::chrono::milliseconds(50), fim - std::chrono::steady_clock::now()));
        }
    }
}

TRespostaConsulta ProtocolarDocumento(IProtocolador& fiscal, const std::string& xml, const TEtapasProtocolo& etapas,
                                      std::string* chaveLida) {
    const auto log = [&](const std::string& linha) {
        if (etapas.Log) etapas.Log(linha);
    };
    AntesDaEtapa(etapas, "Lendo o XML");
    log("");
    log("Lendo XML ...");
    const TExameXml exame = ExaminarXml(xml);
    const auto naoCarregado = [&](const std::string& detalhe) {
        std::string motivo = MotivoXmlNaoCarregado(exame);
        if (motivo.empty()) motivo = "a NF-e do XML não pôde ser lida";
        // The parser's own complaint (libxml2's words) goes with the technical part.
        return EFiscalException(TCausa::Xml, exame.Xml || exame.Erro.empty() ? detalhe : exame.Erro,
                                "Não foi possível carregar o XML Assinado: " + motivo + ".");
    };
    bool carregou = false;
    try {
        carregou = fiscal.CarregarXML(xml);
    } catch (const std::exception& e) {
        throw naoCarregado(e.what());
    }
    if (!carregou) throw naoCarregado("");
    if (const std::size_t n = fiscal.DocumentosNoTexto(); n > 1)
        log("O XML informado tem " + std::to_string(n) +
            " documentos NF-e: só o primeiro é consultado (em lote, cada um é consultado).");
    if (exame.ComProtocolo)
        log("O XML informado já é um nfeProc com o protocolo " + TextoDeFora(exame.NProt) +
            ": a consulta serve só para comparar com a situação na SEFAZ.");
    if (const std::string aviso = AvisoAmbienteUF(exame, etapas.Producao, etapas.SiglaUF); !aviso.empty()) log(aviso);
    if (const std::string aviso = AvisoModelo(exame, etapas.ModeloNFe); !aviso.empty()) log(aviso);

    ConferirAssinatura(fiscal, log);

    const std::string chave = OnlyNumber(fiscal.IdInfNFe());
    if (chaveLida) *chaveLida = chave;
    ConsultarComTentativas(fiscal, chave, log, &etapas);
    const TRespostaConsulta r = fiscal.Resposta();
    if (const std::string aviso = fiscal.AvisoConsulta(); !aviso.empty()) {
        log("");
        log(aviso);
    }

    log("");
    log("Informações da Consulta");
    log("RECIBO....: " + TextoRecibo(r.DhRecbto));
    log("Nº........: " + std::to_string(r.nNF));
    log("SÉRIE.....: " + std::to_string(r.serie));
    log("CHAVE.....: " + chave);
    log("AMBIENTE..: " + TextoDeFora(r.TpAmb));
    log("PROTOCOLO.: " + TextoDeFora(r.Protocolo));
    log("CSTAT.....: " + std::to_string(r.cStat));
    log("MOTIVO....: " + TextoDeFora(r.XMotivo));
    if (const std::string orientacao = OrientacaoStatus(r.cStat); !orientacao.empty()) {
        log("");
        log(orientacao);
    }
    if (StatusAutorizado(r.cStat)) {
        log("");
        log("XML Protocolado com sucesso ...");
    }
    return r;
}

TRespostaConsulta ProtocolarXML(IProtocolador* componente, const std::string& xml, const TEtapasProtocolo& etapas) {
    PrepararProtocolo(etapas);
    // Checked after the set-up, so a failing set-up step is reported ahead of a missing component.
    if (!componente) throw EFiscalException("Componente fiscal não disponível");
    return ProtocolarDocumento(*componente, xml, etapas);
}

void GravarTempXml(const std::string& caminho, const std::string& bytes, bool duravel) {
    std::error_code ec;
    if (bytes.empty() && std::filesystem::exists(caminho, ec)) return;
    if (const int erro = GravarArquivoInteiro(caminho, bytes, duravel)) throw ErroDeArquivo("gravar", caminho, erro);
}

}  // namespace selonota
