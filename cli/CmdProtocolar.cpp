#include "cli/CmdProtocolar.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ConexaoBanco.h"
#include "app/ProtocoladorFiscal.h"
#include "app/ProtocoloLote.h"
#include "app/RoteiroProtocolo.h"
#include "app/TextoArquivo.h"
#include "xml/FiscalArquivoInteiro.h"
#include "componente/FiscalNFe.h"
#include "componente/NFeWebServices.h"
#include "componente/NotasFiscais.h"
#include "nfe/FiscalDFeUtil.h"
#include "webservices/NFeConsulta.h"
#include "cli/CmdSegredo.h"
#include "cli/CmdVerificar.h"
#include "cli/Vigia.h"
#include "dfe/FiscalConversao.h"
#include "dfe/FiscalDFePrograma.h"
#include "nfe/StatusNFe.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const kUsoProtocolar =
    "Uso: selonota protocolar (--sistema SISTEMA | --pfx ARQUIVO.pfx | --pkcs11 MODULO.so) --documento NF-e|NFC-e\n"
    "                         --xml ARQUIVO|PASTA [--xml ARQUIVO|PASTA ...] [--recursivo] [--relatorio ARQUIVO.csv]\n"
    "                         [--estrito]\n"
    "                         [--forcar] [--anexar-denegada] [--token ROTULO] [-o ARQUIVO|PASTA] [--paralelas N]\n"
    "                         [--ambiente PRODUÇÃO|HOMOLOGAÇÃO] [--emissao NORMAL|OFFLINE] [--versao ve400]\n"
    "                         [--ssllib libWinCrypt] [--ssltype LT_all] [--uf SP]\n"
    "                         [--tempo-limite SEGUNDOS] [--tentativas N]\n"
    "\n"
    "Consulta a SEFAZ pelo protocolo do documento e anexa-o (nfeProc), como o botão \"Protocolar XML\".\n"
    "\n"
    "  --sistema   TARVELO, MIRDANA ou QUESSEL: lê o certificado A1 do banco desse sistema\n"
    "              (Config.ini / String_Conexao.ini da pasta atual)\n"
    "  --pfx       arquivo PKCS#12 do certificado, no lugar de --sistema; a senha vem da variável\n"
    "              SELONOTA_SENHA ou da entrada padrão\n"
    "  --pkcs11    certificado A3: o módulo PKCS#11 do token, no lugar de --sistema; o PIN vem da\n"
    "              variável SELONOTA_PIN ou da entrada padrão (--token ROTULO escolhe o token)\n"
    "  --senha-arquivo\n"
    "              lê a senha do --pfx (ou o PIN do --pkcs11) da primeira linha desse arquivo, que\n"
    "              deve ser seu e só seu (chmod 600)\n"
    "  --documento NF-e ou NFC-e\n"
    "  --xml       o XML assinado a protocolar, ou uma pasta (todos os arquivos .xml dela); pode ser\n"
    "              repetido para vários arquivos e pastas\n"
    "  --recursivo inclui os .xml das subpastas\n"
    "  --relatorio grava um relatório CSV (arquivo;chave;cstat;xmotivo;protocolo;nfeproc;erro;\n"
    "              documento: a posição no arquivo; situacao: protocolado, outro status, falha ou\n"
    "              ignorado), uma linha por documento, acrescentada assim que ele termina (também\n"
    "              quando interrompido)\n"
    "  --estrito   em lote, um arquivo que não é NF-e (evento, resposta da SEFAZ, arquivo vazio, não\n"
    "              XML) conta como falha; sem ela, ele é \"ignorado\", com o motivo, e não muda a saída\n"
    "  --forcar    consulta mesmo uma chave já autorizada (ou cancelada, ou denegada) cujo nfeProc\n"
    "              está arquivado; sem ela, a resposta anterior é mostrada sem consultar de novo\n"
    "  --anexar-denegada\n"
    "              uso denegado (110, 205, 301, 302, 303) com o protNFe do documento (chave,\n"
    "              ambiente, digest): anexa o protocolo da denegação e arquiva o nfeProc, que o\n"
    "              emitente deve guardar; sem ela, uma denegação não arquiva nada\n"
    "  --paralelas até N consultas ao mesmo tempo em lote, nunca duas da mesma chave (1 a 16; padrão\n"
    "              4; com --pkcs11, 1); o relatório e o andamento seguem a ordem dos arquivos\n"
    "  -o          grava também uma cópia do nfeProc nesse arquivo, ou nessa pasta como\n"
    "              <chave>-procNFe.xml (um documento só; a cópia do arquivo fica como está)\n"
    "  --tempo-limite  segundos de espera pela resposta da SEFAZ em cada tentativa, de 1 a 300\n"
    "              (padrão 5); aumente quando a SEFAZ estiver lenta\n"
    "  --tentativas    quantas vezes, no máximo, a consulta vai à SEFAZ quando não há resposta,\n"
    "              de 1 a 10 (padrão 3)\n"
    "\n"
    "Vários documentos: cada um segue o mesmo caminho de um só, uma falha não interrompe os demais; o\n"
    "andamento aparece na saída de erro, uma linha por documento na saída padrão e um resumo no fim.\n"
    "Cada documento de um arquivo (vários em sequência, uma lista de nfeProc, as NF-e de um enviNFe) é\n"
    "consultado e arquivado sozinho; um arquivo só, sem --relatorio, segue o caminho de um documento:\n"
    "vale o primeiro dele.\n"
    "Ctrl+C, SIGTERM ou SIGHUP termina os documentos em andamento, grava o relatório e encerra (o\n"
    "segundo encerra na hora).\n"
    "Sem conexão, conexão interrompida ou sem resposta no tempo limite: a consulta é tentada de novo\n"
    "até completar as tentativas (após 1 s e depois 3 s); uma resposta (HTTP ou status da SEFAZ)\n"
    "nunca é repetida.\n"
    "\n"
    "Em lote, os arquivos que não são NF-e aparecem como ignorados, contados à parte no resumo.\n"
    "\n"
    "Saída: 0 documento protocolado (cStat 100 ou 150; vários: todos); 3 a consulta respondeu outro\n"
    "       status (vários: algum, sem falhas); 1 falha (mensagem na saída de erro; vários: alguma, ou\n"
    "       interrompido antes do fim); 2 linha de comando inválida.\n";

const char* const kUsoVigiar =
    "Uso: selonota vigiar ENTRADA --saida SAIDA [--erros PASTA] [--relatorio ARQUIVO.csv]\n"
    "                     (--sistema SISTEMA | --pfx ARQUIVO.pfx | --pkcs11 MODULO.so) [--senha-arquivo ARQUIVO]\n"
    "                     [--token ROTULO] [--documento NF-e|NFC-e] [--forcar] [--anexar-denegada] [--estrito]\n"
    "                     [--ambiente PRODUÇÃO|HOMOLOGAÇÃO] [--emissao NORMAL|OFFLINE] [--uf SP]\n"
    "                     [--tempo-limite SEGUNDOS] [--tentativas N]\n"
    "\n"
    "Vigia a pasta ENTRADA e protocola cada NF-e que chega nela, pelo mesmo caminho de protocolar em lote.\n"
    "Um arquivo .xml é tomado quando é fechado depois de gravado, quando é movido para a pasta, ou quando\n"
    "fica um segundo sem mudar; os que já estão na pasta ao começar vão primeiro, em ordem de nome. A\n"
    "pasta também é relida a cada 2 s (uma pasta de rede gravada por outra máquina). As subpastas não\n"
    "são vigiadas.\n"
    "\n"
    "  ENTRADA     a pasta que o sistema de gestão usa para deixar as notas\n"
    "  --saida     a pasta onde cada nfeProc é gravado, como <chave>-procNFe.xml (inteiro e conferido)\n"
    "  --erros     para onde vai um arquivo sem nfeProc (falha, outro status, não é NF-e), com\n"
    "              <nome>.txt ao lado dizendo por quê (padrão: ENTRADA/erros)\n"
    "  --relatorio o relatório CSV, uma linha por documento, acrescentada assim que ele termina\n"
    "              (padrão: SAIDA/relatorio-vigiar.csv; continua o que já estiver lá)\n"
    "  --senha-arquivo\n"
    "              a senha do --pfx (ou o PIN do --pkcs11) na primeira linha desse arquivo, que deve\n"
    "              ser seu e só seu (chmod 600); sem ela, SELONOTA_SENHA ou SELONOTA_PIN\n"
    "  --estrito   um arquivo que não é NF-e conta como falha (a mensagem do caminho de protocolar)\n"
    "\n"
    "O certificado e as demais opções são os de protocolar (selonota protocolar --help).\n"
    "Depois de protocolado (nfeProc gravado em SAIDA), o arquivo vai para ENTRADA/processados; um nome\n"
    "que já existe lá ganha -1, -2 ... (nada é sobrescrito). O diário de consultas decide como sempre:\n"
    "uma nota já arquivada nunca é consultada de novo.\n"
    "SIGTERM ou Ctrl+C: o documento em andamento termina e a vigia encerra; um arquivo não terminado\n"
    "fica em ENTRADA para a próxima vez.\n"
    "\n"
    "Saída: 0 encerrada por SIGTERM ou Ctrl+C; 1 falha ao começar (certificado, pastas; mensagem na\n"
    "       saída de erro); 2 linha de comando inválida.\n";

const char* const kUsoConsultar =
    "Uso: selonota consultar CHAVE (--sistema SISTEMA | --pfx ARQUIVO.pfx | --pkcs11 MODULO.so)\n"
    "                        [--ambiente PRODUÇÃO|HOMOLOGAÇÃO] [--token ROTULO]\n"
    "\n"
    "Consulta na SEFAZ a situação de uma chave de acesso, sem o XML: mostra a situação, o protocolo, as\n"
    "datas, o cancelamento e os eventos, como a janela. Guarda o pedido e a resposta como protocolar e\n"
    "não arquiva nada (não há documento). A chave é validada antes; o limite de consultas por chave e\n"
    "o bloqueio após um 656 valem como em protocolar, mas uma chave já arquivada é consultada de novo.\n"
    "\n"
    "Saída: 0 autorizada (cStat 100 ou 150); 3 outro status; 1 falha (mensagem na saída de erro); 2 linha\n"
    "       de comando inválida.\n";

const char* const kUsoStatus =
    "Uso: selonota status (--sistema SISTEMA | --pfx ARQUIVO.pfx | --pkcs11 MODULO.so) [--uf UF]\n"
    "                     [--modelo NF-e|NFC-e] [--ambiente PRODUÇÃO|HOMOLOGAÇÃO] [--token ROTULO]\n"
    "\n"
    "Pergunta à SEFAZ do estado (padrão SP) se o serviço está em operação (NfeStatusServico): mostra o\n"
    "status (107 em operação, 108 paralisado momentaneamente, 109 paralisado sem previsão), o motivo, o\n"
    "tempo médio de resposta e, quando a SEFAZ informa, a data prevista de retorno e a observação. O\n"
    "certificado é escolhido como em protocolar; o modelo padrão é NF-e e o ambiente, PRODUÇÃO.\n"
    "\n"
    "Saída: 0 em operação (107); 3 outro status; 1 falha (mensagem na saída de erro); 2 linha de\n"
    "       comando inválida.\n";

namespace {

struct TErroUso {
    std::string Mensagem;
};

// Case-insensitive match of ASCII letters; other bytes (accents) must match exactly.
bool Iguais(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
        if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
        if (x != y) return false;
    }
    return true;
}

// The index of `valor` among `nomes` (also among `sinonimos`, same positions), or a usage error.
int Escolha(const std::string& opcao, const std::string& valor, const std::vector<std::string>& nomes,
            const std::vector<std::string>& sinonimos = {}) {
    for (std::size_t i = 0; i < nomes.size(); ++i)
        if (Iguais(valor, nomes[i]) || (i < sinonimos.size() && Iguais(valor, sinonimos[i])))
            return static_cast<int>(i);
    std::string lista;
    for (const auto& n : nomes) lista += (lista.empty() ? "" : ", ") + n;
    throw TErroUso{"valor inválido para " + opcao + ": \"" + valor + "\" (use " + lista + ")"};
}

struct TOpcoes {
    std::optional<int> Sistema;
    std::string Pfx;
    std::string Pkcs11, Token;
    std::optional<int> Documento;
    std::string Xml;                // the first --xml
    std::vector<std::string> Xmls;  // every --xml, in order
    bool Recursivo = false;
    bool Estrito = false;  // a file of a batch that is no NF-e is a failure
    std::string Relatorio;
    std::string Saida;  // -o: where a copy of the nfeProc goes
    std::optional<int> Paralelas;
    bool Forcar = false;
    bool AnexarDenegada = false;
    int Ambiente = 0;
    bool AmbienteInformado = false;
    bool UFInformada = false;
    int Emissao = 0;
    int Versao = 3;
    int SSLLib = 4;
    int SSLType = 0;
    std::string UF = "SP";
    int TempoLimiteMs = 5000;  // the window's defaults
    int Tentativas = 3;
    std::string Chave;                       // consultar
    std::string Entrada, SaidaVigia, Erros;  // vigiar: ENTRADA, --saida, --erros
    std::string SenhaArquivo;                // the password (or PIN) on the first line of this file
};

// A whole number from `minimo` to `maximo`, or a usage error naming the option.
int NumeroEntre(const std::string& nome, const std::string& valor, int minimo, int maximo) {
    const bool digitos =
        !valor.empty() && valor.size() <= 6 && valor.find_first_not_of("0123456789") == std::string::npos;
    const int n = digitos ? std::stoi(valor) : -1;
    if (n < minimo || n > maximo)
        throw TErroUso{nome + " deve ser um número inteiro de " + std::to_string(minimo) + " a " +
                       std::to_string(maximo) + ", não \"" + valor + "\""};
    return n;
}

// Which command reads its options here: protocolar, status, consultar or vigiar.
enum class TComando { Protocolar, Status, Consultar, Vigiar };

// status and consultar ask without a document: the state and model, or the key, stand for it.
void ConferirSemDocumento(TOpcoes& o, TComando comando) {
    if (comando == TComando::Consultar) {
        if (o.Chave.empty()) throw TErroUso{"informe a chave de acesso a consultar"};
        const std::string digitos = OnlyNumber(o.Chave);
        if (digitos.size() != 44 || digitos != o.Chave || !ValidarChave(digitos))
            throw TErroUso{"chave de acesso inválida: \"" + TextoDeFora(o.Chave, " ", 60) + "\""};
        o.Documento = digitos.substr(20, 2) == "65" ? 1 : 0;
        return;
    }
    if (!o.Documento) o.Documento = 0;
    if (UFtoCUF(UpperCase(o.UF)) <= 0) throw TErroUso{"valor inválido para --uf: \"" + TextoDeFora(o.UF) + "\""};
}

bool PedeLote(const TOpcoes& o);

// What the options must say together: one certificate source, and the document (or what stands for it).
void ConferirOpcoes(TOpcoes& o, bool temXml, TComando comando) {
    if (o.Sistema && !o.Pfx.empty()) throw TErroUso{"use --sistema ou --pfx, não os dois"};
    if (!o.Pkcs11.empty() && (o.Sistema || !o.Pfx.empty())) throw TErroUso{"use --pkcs11 sem --sistema e sem --pfx"};
    if (!o.Token.empty() && o.Pkcs11.empty()) throw TErroUso{"--token acompanha --pkcs11"};
    if (!o.Sistema && o.Pfx.empty() && o.Pkcs11.empty())
        throw TErroUso{"informe --sistema (TARVELO, MIRDANA ou QUESSEL) ou --pfx"};
    if (!o.SenhaArquivo.empty() && o.Pfx.empty() && o.Pkcs11.empty())
        throw TErroUso{"--senha-arquivo acompanha --pfx ou --pkcs11"};
    if (comando == TComando::Vigiar) {
        if (o.Entrada.empty()) throw TErroUso{"informe a pasta a vigiar"};
        if (o.SaidaVigia.empty()) throw TErroUso{"informe --saida, a pasta dos nfeProc"};
        return;
    }
    if (comando != TComando::Protocolar) return ConferirSemDocumento(o, comando);
    if (!o.Documento) throw TErroUso{"informe --documento (NF-e ou NFC-e)"};
    if (!temXml || o.Xml.empty()) throw TErroUso{"informe --xml com o arquivo a protocolar"};
    if (!o.Saida.empty() && PedeLote(o)) throw TErroUso{"-o grava o nfeProc de um documento só"};
}

// What each command takes apart from protocolar's options: the word that is no option (consultar's key,
// vigiar's folder), taken into `o` (true), and the options it refuses; `nome` may become its synonym.
bool PalavraDoComando(TOpcoes& o, std::string& nome, TComando comando) {
    const bool status = comando == TComando::Status || comando == TComando::Consultar;
    // The watch takes its documents from its folder: no files, copy or workers of protocolar's.
    if (comando == TComando::Vigiar) {
        for (const char* s : {"--xml", "-o", "--recursivo", "--paralelas"})
            if (nome == s) throw TErroUso{"opção desconhecida: " + nome};
        if (nome.rfind("-", 0) != 0) {
            if (!o.Entrada.empty()) throw TErroUso{"informe uma pasta a vigiar só"};
            o.Entrada = nome;
            return true;
        }
    } else if (nome == "--saida" || nome == "--erros") {
        throw TErroUso{"opção desconhecida: " + nome};
    }
    // The status service asks about a model and a state, not about a document.
    if (status) {
        for (const char* s : {"--xml", "--relatorio", "-o", "--recursivo", "--forcar", "--documento", "--emissao",
                              "--anexar-denegada", "--estrito"})
            if (nome == s) throw TErroUso{"opção desconhecida: " + nome};
        if (nome == "--modelo" && comando == TComando::Status) nome = "--documento";
        // consultar CHAVE: the one word that is not an option.
        if (comando == TComando::Consultar && nome.rfind("-", 0) != 0) {
            if (!o.Chave.empty()) throw TErroUso{"informe uma chave só"};
            o.Chave = nome;
            return true;
        }
    }
    return false;
}

TOpcoes LerOpcoes(int argc, char** argv, TComando comando = TComando::Protocolar) {
    TOpcoes o;
    bool temXml = false;
    for (int i = 0; i < argc; ++i) {
        std::string nome = argv[i], valor;
        const auto igual = nome.find('=');
        const bool comIgual = nome.rfind("--", 0) == 0 && igual != std::string::npos;
        if (comIgual) {
            valor = nome.substr(igual + 1);
            nome.resize(igual);
        }
        if (PalavraDoComando(o, nome, comando)) continue;
        if (nome == "--recursivo" || nome == "--forcar" || nome == "--anexar-denegada" || nome == "--estrito") {
            if (comIgual) throw TErroUso{"a opção " + nome + " não leva valor"};
            (nome == "--recursivo" ? o.Recursivo
             : nome == "--forcar"  ? o.Forcar
             : nome == "--estrito" ? o.Estrito
                                   : o.AnexarDenegada) = true;
            continue;
        }
        static const std::vector<std::string> kComValor = {
            "--sistema", "--pfx",     "--documento", "--xml",          "--ambiente",   "--emissao",      "--versao",
            "--ssllib",  "--ssltype", "--uf",        "--tempo-limite", "--tentativas", "--relatorio",    "--pkcs11",
            "--token",   "-o",        "--paralelas", "--saida",        "--erros",      "--senha-arquivo"};
        bool conhecida = false;
        for (const auto& k : kComValor) conhecida = conhecida || nome == k;
        if (!conhecida) throw TErroUso{"opção desconhecida: " + nome};
        if (!comIgual) {
            if (i + 1 >= argc) throw TErroUso{"falta o valor de " + nome};
            valor = argv[++i];
        }
        if (nome == "--sistema")
            o.Sistema = Escolha(nome, valor, {"TARVELO", "MIRDANA", "QUESSEL"});
        else if (nome == "--pfx")
            o.Pfx = valor;
        else if (nome == "--pkcs11")
            o.Pkcs11 = valor;
        else if (nome == "--saida" || nome == "--erros" || nome == "--senha-arquivo") {
            if (valor.empty()) throw TErroUso{"informe o caminho de " + nome};
            (nome == "--saida" ? o.SaidaVigia : nome == "--erros" ? o.Erros : o.SenhaArquivo) = valor;
        } else if (nome == "--token")
            o.Token = valor;
        else if (nome == "--documento")
            o.Documento = Escolha(nome, valor, {"NF-e", "NFC-e"}, {"NFe", "NFCe"});
        else if (nome == "--xml") {
            if (valor.empty()) throw TErroUso{"informe --xml com o arquivo a protocolar"};
            if (!temXml) o.Xml = valor;
            o.Xmls.push_back(valor);
            temXml = true;
        } else if (nome == "-o") {
            if (valor.empty()) throw TErroUso{"informe o arquivo ou a pasta de -o"};
            o.Saida = valor;
        } else if (nome == "--paralelas") {
            o.Paralelas = NumeroEntre(nome, valor, 1, 16);
        } else if (nome == "--relatorio") {
            if (valor.empty()) throw TErroUso{"informe o arquivo de --relatorio"};
            o.Relatorio = valor;
        } else if (nome == "--ambiente") {
            o.AmbienteInformado = true;
            o.Ambiente = Escolha(nome, valor, {"PRODUÇÃO", "HOMOLOGAÇÃO"}, {"PRODUCAO", "HOMOLOGACAO"});
        } else if (nome == "--emissao")
            o.Emissao = Escolha(nome, valor, {"NORMAL", "OFFLINE"});
        else if (nome == "--versao")
            o.Versao = Escolha(nome, valor, {"ve200", "ve300", "ve310", "ve400"});
        else if (nome == "--ssllib")
            o.SSLLib =
                Escolha(nome, valor,
                        {"libNone", "libOpenSSL", "libCapicom", "libCapicomMirtalSoap", "libWinCrypt", "libCustom"});
        else if (nome == "--ssltype")
            o.SSLType = Escolha(
                nome, valor,
                {"LT_all", "LT_SSLv2", "LT_SSLv3", "LT_TLSv1", "LT_TLSv1_1", "LT_TLSv1_2", "LT_TLSv1_3", "LT_SSHv2"});
        else if (nome == "--uf") {
            o.UF = valor;
            o.UFInformada = true;
        } else if (nome == "--tempo-limite") {
            o.TempoLimiteMs = NumeroEntre(nome, valor, 1, 300) * 1000;
        } else if (nome == "--tentativas") {
            o.Tentativas = NumeroEntre(nome, valor, 1, 10);
        }
    }
    ConferirOpcoes(o, temXml, comando);
    return o;
}

QByteArray LerArquivo(const std::string& caminho) {
    QFile arquivo(QString::fromStdString(caminho));
    errno = 0;
    if (!arquivo.open(QIODevice::ReadOnly)) throw ErroDeArquivo("abrir", caminho, errno ? errno : EIO);
    QByteArray bytes = arquivo.readAll();
    if (arquivo.error() != QFileDevice::NoError) throw ErroDeArquivo("ler", caminho, errno ? errno : EIO);
    return bytes;
}

// The certificate password of --pfx: $SELONOTA_SENHA, else one line of standard input (asked
// for without echo on a terminal). Never taken from the command line.
std::string LerSenha() {
    const std::string senha = cli::LerSenha();
    // An empty password, when the certificate has one, goes through SELONOTA_SENHA="".
    if (senha.empty() && !std::getenv("SELONOTA_SENHA"))
        throw EFiscalException(
            "Senha não informada: digite a senha do certificado na entrada padrão ou defina a "
            "variável SELONOTA_SENHA.");
    return senha;
}

// The secret of --senha-arquivo: its first line. The file must be a plain file of this user that no one
// else may read or change (as ssh asks of a key): a password others can read is no secret.
std::string LerSegredoDeArquivo(const std::string& caminho) {
    TArquivoDoDono arquivo = LerArquivoDoDono(caminho, false);
    switch (arquivo.Falha) {
        case TArquivoDoDono::Nenhuma:
            break;
        case TArquivoDoDono::Abrir:
            throw ErroDeArquivo("abrir", caminho, arquivo.Erro);
        case TArquivoDoDono::NaoComum:
            throw EFiscalException("O arquivo de senha \"" + caminho + "\" não é um arquivo comum.");
        case TArquivoDoDono::OutroDono:
        case TArquivoDoDono::AbertoAOutros:
            throw EFiscalException("O arquivo de senha \"" + caminho +
                                   "\" pode ser lido ou alterado por outros usuários, ou não é seu: deixe-o só para "
                                   "você (chmod 600 \"" +
                                   caminho + "\").");
    }
    std::string& texto = arquivo.Texto;
    texto.resize(std::min(texto.find('\n'), texto.size()));
    if (!texto.empty() && texto.back() == '\r') texto.pop_back();
    return texto;
}

EFiscalException ComPrefixo(const char* prefixo, const std::exception& e) {
    return EFiscalException(std::string(prefixo) + "\r\n", e);
}

// Ctrl+C, SIGTERM or SIGHUP during a batch run: the document in flight finishes, the rest are not taken
// and the report is written. The handler removes itself, so a second signal ends the program at once.
std::atomic<bool> gInterromper{false};
std::atomic<int> gSinal{0};
constexpr int kSinaisLote[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void AoInterromper(int sinal) {
    gSinal.store(sinal);
    gInterromper.store(true);
    static const char aviso[] =
        "\nInterrompendo: o documento em andamento termina e o relatório é gravado (Ctrl+C de novo encerra "
        "na hora).\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, aviso, sizeof aviso - 1);
}

// The batch run's progress on standard error: one line redrawn in place on a terminal, one line
// per document otherwise.
class TAndamento {
public:
    TAndamento() : FTerminal(::isatty(STDERR_FILENO) == 1) {}

    void Mostrar(const TProgressoLote& p) {
        FUltimo = p;
        if (FTerminal) Redesenhar();
    }
    // A document is done: its line on standard output, then the progress with it counted.
    void Concluido(const TProgressoLote& p, const std::string& arquivo, const std::string& linha) {
        if (FTerminal && FVisivel) std::cerr << "\r\033[K" << std::flush;
        std::cout << linha << std::flush;
        FUltimo = p;
        FUltimo.ArquivoAtual = arquivo;
        if (FTerminal)
            Redesenhar();
        else
            std::cerr << Texto(FUltimo, 0) << "\n" << std::flush;
    }
    void Fim(const TProgressoLote& p) {
        FUltimo = p;
        if (!FTerminal) return;
        Redesenhar();
        std::cerr << "\n" << std::flush;
        FVisivel = false;
    }
    // Writes a line on standard output without mixing it with the progress line.
    void Escrever(const std::string& texto) {
        if (FTerminal && FVisivel) std::cerr << "\r\033[K" << std::flush;
        std::cout << texto << std::flush;
        if (FTerminal && FVisivel) Redesenhar();
    }

private:
    static std::string Texto(const TProgressoLote& p, std::size_t largura) {
        const std::string contagem = "autorizadas " + std::to_string(p.Protocolados) + ", outros status " +
                                     std::to_string(p.OutrosStatus) + ", falhas " + std::to_string(p.Falhas) +
                                     (p.Ignorados ? ", ignorados " + std::to_string(p.Ignorados) : std::string()) +
                                     "  " + std::to_string(p.Feitos) + "/" + std::to_string(p.Total);
        if (p.ArquivoAtual.empty()) return contagem;
        // Control characters of a file name never reach the terminal.
        std::string nome = TextoDeFora(std::filesystem::path(p.ArquivoAtual).filename().string());
        if (largura > 0) {
            const std::size_t cabe = largura > contagem.size() + 8 ? largura - contagem.size() - 3 : 0;
            if (Colunas(nome) > cabe) nome = cabe >= 4 ? "..." + Final(nome, cabe - 3) : std::string();
        }
        return nome.empty() ? contagem : nome + "  " + contagem;
    }
    // Columns a UTF-8 text takes (one per character).
    static std::size_t Colunas(const std::string& s) {
        std::size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    }
    // The last `colunas` characters of a UTF-8 text.
    static std::string Final(const std::string& s, std::size_t colunas) {
        std::size_t i = s.size(), n = 0;
        while (i > 0 && n < colunas) {
            --i;
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
        }
        return s.substr(i);
    }
    void Redesenhar() {
        winsize w{};
        std::size_t largura = 80;
        if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) largura = w.ws_col;
        // One column short of the width: a full line would wrap and "\r" would no longer reach its start.
        std::string linha = Texto(FUltimo, largura - 1);
        std::cerr << "\r\033[K" << linha << std::flush;
        FVisivel = true;
    }

    bool FTerminal;
    bool FVisivel = false;
    TProgressoLote FUltimo;
};

// A text from a file name or a SEFAZ answer as it may reach a terminal: one line, no control character.
std::string Visivel(const std::string& s) { return TextoDeFora(s); }

std::string PrimeiraLinhaDe(const std::string& s) { return s.substr(0, s.find_first_of("\r\n")); }

// A message under its document's line, each line indented, as Visivel.
std::string Indentado(const std::string& texto) {
    std::string r = "    ";
    for (char c : LinhasDeFora(texto)) {
        if (c == '\r') continue;
        r += c;
        if (c == '\n') r += "    ";
    }
    while (!r.empty() && (r.back() == ' ' || r.back() == '\n')) r.pop_back();
    return r + "\n";
}

// The report is written where the user asked, relative to the folder the program was started in. A
// report that could not be written at the end would lose the run's record: its folder is checked
// before anything is asked. Empty when no report was asked for.
std::string CaminhoRelatorio(const std::string& relatorio) {
    if (relatorio.empty()) return {};
    const std::string caminho = std::filesystem::absolute(relatorio).lexically_normal().string();
    std::error_code ec;
    const auto pasta = std::filesystem::path(caminho).parent_path();
    if (!std::filesystem::is_directory(pasta, ec) || std::filesystem::is_directory(caminho, ec))
        throw EFiscalException("Não é possível gravar o relatório \"" + caminho +
                               "\": a pasta não existe ou o caminho é uma pasta.");
    return caminho;
}

// A finished document's line on standard output: "[n/total] file: status - reason; ..." or its failure;
// a document after the first of its file names its position ("file (documento 2)").
std::string LinhaDoDocumento(const TResultadoLote& r, const TProgressoLote& contagem) {
    std::string linha = "[";
    linha += std::to_string(contagem.Feitos) + "/" + std::to_string(contagem.Total) + "] " + Visivel(r.Arquivo);
    if (r.Documentos > 1)
        linha += " (documento " + std::to_string(r.Documento) + " de " + std::to_string(r.Documentos) + ")";
    linha += ": ";
    if (!r.Erro.empty()) return linha + "FALHA\n" + Indentado(r.Erro);
    if (!r.Ignorado.empty()) return linha + "ignorado: " + Visivel(r.Ignorado) + "\n";
    linha += std::to_string(r.CStat) + " - " + Visivel(r.XMotivo);
    if (!r.Protocolo.empty()) linha += "; protocolo " + Visivel(r.Protocolo);
    if (!r.NFeProc.empty()) linha += "; nfeProc arquivado em " + r.NFeProc;
    return linha + "\n";
}

// The summary after a batch run and the report, if asked for (written whole again: the rows appended
// while it ran are replaced at once); returns the exit status.
int ConcluirLote(const std::vector<TResultadoLote>& resultados, const TProtocoloLote& lote,
                 const std::string& caminhoRelatorio, const std::string& pastaPrograma) {
    const bool interrompido = lote.Interrompido();
    const TProgressoLote total = ContarResultados(resultados);
    int saida = interrompido ? 1 : SaidaLote(resultados);
    const std::size_t pedidos = resultados.size() + lote.Restantes();
    std::string resumo =
        "\nResumo: " + std::to_string(resultados.size()) + " de " + std::to_string(pedidos) +
        " documento(s) processado(s): " + std::to_string(total.Protocolados) + " protocolado(s), " +
        std::to_string(total.OutrosStatus) + " com outro status, " + std::to_string(total.Falhas) + " com falha" +
        (total.Ignorados ? ", " + std::to_string(total.Ignorados) + " ignorado(s) (não são NF-e)" : std::string()) +
        ".\n";
    if (interrompido) {
        const int sinal = gSinal.load();
        resumo += (sinal == SIGTERM  ? std::string("Interrompido pelo sinal SIGTERM: ")
                   : sinal == SIGHUP ? std::string("Interrompido pelo sinal SIGHUP: ")
                                     : std::string("Interrompido pelo usuário: ")) +
                  std::to_string(lote.Restantes()) + " documento(s) não foram consultados.\n";
    }
    if (!caminhoRelatorio.empty()) {
        try {
            GravarRelatorioCsv(caminhoRelatorio, resultados);
            resumo += "Relatório gravado em: " + caminhoRelatorio + "\n";
        } catch (const std::exception& e) {
            const std::string mensagem = MensagemParaUsuario(e);
            std::cerr << mensagem << "\n";
            RegistrarErro(pastaPrograma, "protocolar: " + mensagem);
            saida = 1;
        }
    }
    std::cout << resumo << std::flush;
    return saida;
}

// The batch's signals are taken from the first document on (not while a password may be typed during
// the set-up) and given back as they were when the run ends.
class TSinaisLote {
public:
    void Tomar() {
        if (FTomados) return;
        struct sigaction acao {};
        acao.sa_handler = AoInterromper;
        sigemptyset(&acao.sa_mask);
        for (int s : kSinaisLote) sigaddset(&acao.sa_mask, s);
        acao.sa_flags = SA_RESETHAND | SA_RESTART;
        for (std::size_t i = 0; i < std::size(kSinaisLote); ++i) ::sigaction(kSinaisLote[i], &acao, &FAntes[i]);
        FTomados = true;
    }
    bool Tomados() const { return FTomados; }
    ~TSinaisLote() {
        if (!FTomados) return;
        for (std::size_t i = 0; i < std::size(kSinaisLote); ++i) ::sigaction(kSinaisLote[i], &FAntes[i], nullptr);
    }

private:
    bool FTomados = false;
    struct sigaction FAntes[std::size(kSinaisLote)]{};
};

int RodarLote(IProtocolador& fiscal, TEtapasProtocolo etapas, const std::vector<std::string>& arquivos,
              const std::string& relatorio, const std::string& pastaPrograma, std::size_t paralelas,
              std::function<std::unique_ptr<IProtocolador>()> novoProtocolador, bool estrito) {
    const std::string caminhoRelatorio = CaminhoRelatorio(relatorio);
    TAndamento andamento;
    // The set-up's lines as in a single run; each document then gets one line of its own, and the
    // road's notes of a new try.
    const auto logPreparo = etapas.Log;
    bool preparando = true;
    etapas.Log = [&](const std::string& linha) {
        if (!logPreparo) return;
        if (preparando)
            logPreparo(linha);
        else if (linha.rfind("Falha na comunicação", 0) == 0)
            andamento.Escrever("    " + linha + "\n");
    };
    if (logPreparo) logPreparo(std::to_string(arquivos.size()) + " arquivo(s) XML a protocolar.");
    if (arquivos.empty()) {
        if (!caminhoRelatorio.empty()) GravarRelatorioCsv(caminhoRelatorio, {});
        std::cerr << "Nenhum arquivo .xml encontrado nos caminhos informados.\n";
        return 1;
    }

    TProtocoloLote lote(fiscal, etapas);
    lote.Paralelas = paralelas;
    lote.NovoProtocolador = std::move(novoProtocolador);
    lote.Estrito = estrito;
    TProgressoLote contagem;
    contagem.Total = arquivos.size();
    TSinaisLote sinais;
    std::unique_ptr<TRelatorioParcial> parcial;
    gInterromper.store(false);
    gSinal.store(0);
    lote.AoProgredir = [&](const TProgressoLote& p) {
        if (!sinais.Tomados()) {
            sinais.Tomar();
            preparando = false;
            // The header now, each row as its document finishes: a killed run leaves what it did.
            if (!caminhoRelatorio.empty()) parcial = std::make_unique<TRelatorioParcial>(caminhoRelatorio);
        }
        contagem.Feitos = p.Feitos;
        contagem.Total = p.Total;
        if (p.ArquivoAtual.empty())
            andamento.Fim(p);
        else
            andamento.Mostrar(p);
    };
    lote.AoConcluirDocumento = [&](const TResultadoLote& r) {
        contagem.Contar(r);
        if (parcial && !parcial->Acrescentar(r) && !parcial->Erro().empty()) {
            RegistrarErro(pastaPrograma, "protocolar: " + parcial->Erro());
            parcial.reset();
        }
        if (!r.Erro.empty()) RegistrarErro(pastaPrograma, "protocolar: " + r.Arquivo + ": " + r.Erro);
        andamento.Concluido(contagem, r.Arquivo, LinhaDoDocumento(r, contagem));
    };

    const std::vector<TResultadoLote> resultados = lote.Executar(arquivos, gInterromper);
    return ConcluirLote(resultados, lote, caminhoRelatorio, pastaPrograma);
}

bool PedeAjuda(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") return true;
    }
    return false;
}

// Several files, a folder or a report: the batch run. One file alone keeps the single run's log.
bool PedeLote(const TOpcoes& o) {
    bool lote = o.Xmls.size() > 1 || o.Recursivo || !o.Relatorio.empty();
    for (const auto& x : o.Xmls) {
        std::error_code ec;
        lote = lote || std::filesystem::is_directory(x, ec);
    }
    return lote;
}

// The window's settings, taken from the command line.
TConfiguracaoTela ConfiguracaoDaLinha(const TOpcoes& o, const std::string& pastaPrograma) {
    TConfiguracaoTela tela;
    tela.PastaPrograma = pastaPrograma;
    tela.VersaoDF = o.Versao;
    tela.SSLLib = o.SSLLib;
    tela.SSLType = o.SSLType;
    tela.ModeloNFe = *o.Documento == 0;
    tela.EmissaoNormal = o.Emissao == 0;
    tela.Producao = o.Ambiente == 0;
    tela.SiglaUF = o.UF;
    tela.ForcarConsulta = o.Forcar;
    tela.TempoLimiteMs = o.TempoLimiteMs;
    tela.Tentativas = o.Tentativas;
    tela.AnexarDenegada = o.AnexarDenegada;
    return tela;
}

// The road's steps for the certificate the user chose: the host database's row, a token or a file.
// The steps fill `tela` and keep references to every argument, which outlive the run.
void PrepararEtapas(TEtapasProtocolo& etapas, const TOpcoes& o, TConexaoBanco& conexao, TConfiguracaoTela& tela,
                    TProtocoladorFiscal& fiscal) {
    // Only what the user asked for is compared with the document; the defaults are no choice.
    if (o.AmbienteInformado) etapas.Producao = o.Ambiente == 0;
    if (o.UFInformada) etapas.SiglaUF = o.UF;
    if (o.Documento) etapas.ModeloNFe = *o.Documento == 0;
    if (o.Sistema) {
        etapas.ConectarBanco = [&] { conexao.ConectarBanco(*o.Sistema); };
        etapas.CarregarCertificado = [&] { conexao.CarregarCertificado(*o.Sistema); };
    } else if (!o.Pkcs11.empty()) {
        // The token takes the place of the host database's row; its key stays on it.
        etapas.CarregarCertificado = [&] {
            try {
                CarregarModuloPkcs11(o.Pkcs11);
                tela.Pkcs11Modulo = o.Pkcs11;
                tela.Pkcs11Token = o.Token;
                tela.SenhaCertificado = o.SenhaArquivo.empty() ? cli::LerPin() : LerSegredoDeArquivo(o.SenhaArquivo);
            } catch (const std::exception& e) {
                throw ComPrefixo("[CARREGA CERTIFICADO]", e);
            }
        };
    } else {
        // The certificate file and its password take the place of the host database's row.
        etapas.CarregarCertificado = [&] {
            try {
                tela.DadosPFX = LerArquivo(o.Pfx).toStdString();
                tela.SenhaCertificado = o.SenhaArquivo.empty() ? LerSenha() : LerSegredoDeArquivo(o.SenhaArquivo);
            } catch (const std::exception& e) {
                throw ComPrefixo("[CARREGA CERTIFICADO]", e);
            }
        };
    }
    etapas.Configurar = [&] {
        try {
            if (o.Sistema) {
                tela.SenhaCertificado = conexao.Campo(QStringLiteral("senha_certificado"));
                tela.DadosPFX = conexao.Campo(QStringLiteral("certificado"));
            }
            fiscal.Configurar(tela);
        } catch (const std::exception& e) {
            throw ComPrefixo("[CONFIGURAÇÃO]", e);
        }
    };
}

// What protocolar, status, consultar, vigiar and verificar --online set up before their first step: the
// component, the host database's connection, the command line's choices and the steps that use them.
// Not copied or moved: the steps hold on to the others.
struct TPreparoComando {
    TPreparoComando(const TOpcoes& o, std::function<void(const std::string&)> log, bool forcarConsulta = false)
        : PastaPrograma(ProgramFolder()), Tela(ConfiguracaoDaLinha(o, PastaPrograma)) {
        if (forcarConsulta) Tela.ForcarConsulta = true;
        Etapas.Log = std::move(log);
        PrepararEtapas(Etapas, o, Conexao, Tela, Fiscal);
    }
    TPreparoComando(const TPreparoComando&) = delete;
    TPreparoComando& operator=(const TPreparoComando&) = delete;

    const std::string PastaPrograma;
    TProtocoladorFiscal Fiscal;
    TConexaoBanco Conexao;
    TConfiguracaoTela Tela;
    TEtapasProtocolo Etapas;
};

// -o: a copy of the filed nfeProc where the user says (a folder gets <chave>-procNFe.xml), written whole
// and checked from its own bytes as the archive's copy was; nothing when no nfeProc was filed.
void GravarCopia(const TProtocoladorFiscal& fiscal, const std::string& destino,
                 const std::function<void(const std::string&)>& log) {
    if (fiscal.ArquivoProcessado().empty()) {
        log("Nenhuma cópia gravada em " + destino + ": não há XML protocolado (nfeProc).");
        return;
    }
    std::error_code ec;
    std::string caminho = destino;
    if (std::filesystem::is_directory(destino, ec) || destino.back() == '/')
        caminho = (std::filesystem::path(destino) / (OnlyNumber(fiscal.IdInfNFe()) + "-procNFe.xml")).string();
    if (const std::string motivo = fiscal.MotivoResultadoNaoConfere(); !motivo.empty())
        throw EFiscalException("O XML protocolado (nfeProc) não confere: " + motivo + ". Nada foi gravado em \"" +
                               caminho + "\".");
    GravarTempXml(caminho, fiscal.XMLOriginal());
    log("Cópia do XML protocolado (nfeProc) em: " + std::filesystem::absolute(caminho, ec).lexically_normal().string());
}

int Protocolar(const TOpcoes& o) {
    const auto log = [](const std::string& linha) { std::cout << linha << "\n" << std::flush; };
    const bool lote = PedeLote(o);
    std::string xml;
    std::vector<std::string> arquivos;
    if (lote) {
        arquivos = ListarArquivosXml(o.Xmls, o.Recursivo);
    } else {
        const std::string caminho = std::filesystem::absolute(o.Xml).lexically_normal().string();
        log("Carregando XML ... " + Visivel(caminho));
        xml = DecodificarArquivoXML(LerArquivo(caminho)).toStdString();
    }

    TPreparoComando preparo(o, log);

    if (lote) {
        // A token's session is not shared between components: one consultation at a time with it.
        const std::size_t paralelas = !o.Pkcs11.empty() ? 1 : static_cast<std::size_t>(o.Paralelas.value_or(4));
        // Each further worker gets a component of its own, set up as the first one was (the set-up
        // has filled `tela` by then), and the first one's journal connection.
        const auto novo = [&]() -> std::unique_ptr<IProtocolador> {
            auto p = std::make_unique<TProtocoladorFiscal>();
            p->CompartilharDiario(preparo.Fiscal);
            try {
                p->Configurar(preparo.Tela);
            } catch (const std::exception& e) {
                throw ComPrefixo("[CONFIGURAÇÃO]", e);
            }
            return p;
        };
        return RodarLote(preparo.Fiscal, preparo.Etapas, arquivos, o.Relatorio, preparo.PastaPrograma, paralelas, novo,
                         o.Estrito);
    }

    // A failure while filing takes back only that filing's own files (the component keeps their list).
    const TRespostaConsulta r = ProtocolarXML(&preparo.Fiscal, xml, preparo.Etapas);
    try {
        ConcluirProtocolo(&preparo.Fiscal, preparo.PastaPrograma + "temp.xml", log);
        if (!o.Saida.empty()) GravarCopia(preparo.Fiscal, o.Saida, log);
    } catch (const std::exception& e) {
        // The nfeProc filed and checked stays: asking SEFAZ again would cost a consultation.
        const std::string arquivado = preparo.Fiscal.ArquivoProcessado();
        if (arquivado.empty()) throw;
        TErroFiscal erro = ErroDe(e);
        if (erro.Frase.empty()) erro.Frase = FraseDaCausa(erro.Causa, erro.Codigo);
        erro.Frase += "\nO XML protocolado (nfeProc) continua arquivado em: " + arquivado;
        throw EFiscalException(std::move(erro));
    }
    return StatusAutorizado(r.cStat) ? 0 : 3;
}

// The folders of a watch, absolute: the input (which must exist), the output, the error folder and
// processados/ (made when missing), and the report. The output and the error folder are never the
// input itself, whose every `.xml` is taken.
struct TPastasVigia {
    std::string Entrada, Saida, Erros, Processados, Relatorio;
};

TPastasVigia PastasDaVigia(const TOpcoes& o) {
    namespace fs = std::filesystem;
    const auto absoluto = [](const std::string& p) { return fs::absolute(p).lexically_normal().string(); };
    TPastasVigia p;
    p.Entrada = absoluto(o.Entrada);
    while (p.Entrada.size() > 1 && p.Entrada.back() == '/') p.Entrada.pop_back();
    std::error_code ec;
    if (!fs::is_directory(p.Entrada, ec)) throw EFiscalException("A pasta a vigiar \"" + p.Entrada + "\" não existe.");
    p.Saida = absoluto(o.SaidaVigia);
    p.Erros = o.Erros.empty() ? p.Entrada + "/erros" : absoluto(o.Erros);
    p.Processados = p.Entrada + "/processados";
    for (std::string* pasta : {&p.Saida, &p.Erros, &p.Processados}) {
        while (pasta->size() > 1 && pasta->back() == '/') pasta->pop_back();
        fs::create_directories(*pasta, ec);
        if (!fs::is_directory(*pasta, ec))
            throw EFiscalException("Não foi possível criar a pasta \"" + *pasta + "\": " + ec.message());
        if (fs::equivalent(*pasta, p.Entrada, ec))
            throw EFiscalException("A pasta \"" + *pasta +
                                   "\" é a própria pasta vigiada: escolha outra para --saida e --erros.");
    }
    p.Relatorio = CaminhoRelatorio(o.Relatorio.empty() ? p.Saida + "/relatorio-vigiar.csv" : o.Relatorio);
    return p;
}

// What the error folder's note says of one document that left no nfeProc in SAIDA.
std::string MotivoNaVigia(const TResultadoLote& r, const std::string& erroCopia) {
    if (!r.Erro.empty()) return LinhasDeFora(r.Erro);
    if (!r.Ignorado.empty()) return "O arquivo não é uma NF-e: " + TextoDeFora(r.Ignorado) + ".";
    if (!erroCopia.empty()) return LinhasDeFora(erroCopia);
    if (!r.NFeProc.empty()) return {};
    std::string m = "A SEFAZ respondeu " + std::to_string(r.CStat) + " - " + TextoDeFora(r.XMotivo) +
                    ": nenhum XML protocolado (nfeProc) foi arquivado.";
    if (const std::string orientacao = OrientacaoStatus(r.CStat); !orientacao.empty()) m += "\n" + orientacao;
    return m;
}

// One watch: the road set up once, the report going on, and each file taken to its end.
class TVigia {
public:
    TVigia(TProtocoladorFiscal& fiscal, TProtocoloLote& lote, const TPastasVigia& pastas, std::string pastaPrograma)
        : FFiscal(fiscal),
          FLote(lote),
          FPastas(pastas),
          FPastaPrograma(std::move(pastaPrograma)),
          FRelatorio(pastas.Relatorio, true) {}

    // Every document of the file, then the file moved: to processados/ when each one left its nfeProc
    // in SAIDA, otherwise to the error folder with its note. Interrupted halfway, it stays where it is.
    void Processar(const std::string& arquivo) {
        std::string motivos;
        FLote.AoConcluirDocumento = [&](const TResultadoLote& r) {
            const std::string motivo = Concluido(r);
            if (motivo.empty()) return;
            if (!motivos.empty()) motivos += "\n\n";
            if (r.Documentos > 1)
                motivos += "Documento " + std::to_string(r.Documento) + " de " + std::to_string(r.Documentos) + ": ";
            motivos += motivo;
        };
        const std::vector<TResultadoLote> resultados = FLote.Executar({arquivo}, gInterromper);
        if (FLote.Interrompido() || resultados.empty()) return;
        std::string erro;
        const std::string destino = motivos.empty() ? cli::MoverSemSobrescrever(arquivo, FPastas.Processados, erro)
                                                    : cli::MoverSemSobrescrever(arquivo, FPastas.Erros, erro, ".txt");
        if (destino.empty()) return Registrar(erro);
        if (!motivos.empty()) {
            if (const int e = GravarArquivoInteiro(destino + ".txt", motivos + "\n"))
                Registrar("Não foi possível gravar \"" + destino + ".txt\": " + std::strerror(e));
            ++FComErro;
        } else {
            ++FProcessados;
        }
        std::cout << "    " << (motivos.empty() ? "processado, movido para " : "sem nfeProc, movido para ")
                  << Visivel(destino) << "\n"
                  << std::flush;
    }
    std::size_t Processados() const { return FProcessados; }
    std::size_t ComErro() const { return FComErro; }

private:
    // A finished document: its nfeProc copied to SAIDA, its row, its line. Returns what the error note
    // says of it; empty when its nfeProc is in SAIDA.
    std::string Concluido(const TResultadoLote& r) {
        std::string erroCopia;
        std::string copia;
        if (!r.NFeProc.empty()) {
            try {
                GravarCopia(FFiscal, FPastas.Saida + "/", [&](const std::string& linha) { copia = linha; });
            } catch (const std::exception& e) {
                erroCopia = MensagemParaUsuario(e);
            }
        }
        FContagem.Contar(r);
        FContagem.Total = FContagem.Feitos;
        if (!FRelatorio.Acrescentar(r) && !FRelatorio.Erro().empty() && !FErroRelatorio) {
            FErroRelatorio = true;
            Registrar(FRelatorio.Erro());
        }
        std::cout << LinhaDoDocumento(r, FContagem);
        if (!copia.empty()) std::cout << "    " << copia << "\n";
        std::cout << std::flush;
        const std::string motivo = MotivoNaVigia(r, erroCopia);
        if (!motivo.empty() && r.Ignorado.empty())
            RegistrarErro(FPastaPrograma, "vigiar: " + r.Arquivo + ": " + motivo);
        return motivo;
    }
    void Registrar(const std::string& erro) {
        std::cerr << Visivel(erro) << "\n" << std::flush;
        RegistrarErro(FPastaPrograma, "vigiar: " + erro);
    }

    TProtocoladorFiscal& FFiscal;
    TProtocoloLote& FLote;
    const TPastasVigia& FPastas;
    std::string FPastaPrograma;
    TRelatorioParcial FRelatorio;
    TProgressoLote FContagem;
    bool FErroRelatorio = false;
    std::size_t FProcessados = 0, FComErro = 0;
};

// selonota vigiar: the set-up of protocolar once, then every `.xml` that arrives, one at a time, until
// SIGTERM or Ctrl+C.
int Vigiar(const TOpcoes& opcoes) {
    const auto log = [](const std::string& linha) { std::cout << linha << "\n" << std::flush; };
    const TPastasVigia pastas = PastasDaVigia(opcoes);
    // No model given: the key of each document decides, with no notice.
    TOpcoes o = opcoes;
    const bool comDocumento = o.Documento.has_value();
    if (!comDocumento) o.Documento = 0;
    bool preparando = true;
    const auto registrar = [&](const std::string& linha) {
        if (preparando)
            log(linha);
        else if (linha.rfind("Falha na comunicação", 0) == 0)
            log("    " + linha);
    };
    TPreparoComando preparo(o, registrar);
    if (!comDocumento) preparo.Etapas.ModeloNFe.reset();
    // One document at a time: each copy to SAIDA is taken from the component that filed it.
    TProtocoloLote lote(preparo.Fiscal, preparo.Etapas);
    lote.Estrito = o.Estrito;
    lote.Preparar();
    preparando = false;

    TVigia vigia(preparo.Fiscal, lote, pastas, preparo.PastaPrograma);
    cli::TVigiaPasta entrada(pastas.Entrada);
    gInterromper.store(false);
    gSinal.store(0);
    TSinaisLote sinais;
    sinais.Tomar();
    log("");
    log("Vigiando " + Visivel(pastas.Entrada) + ": nfeProc em " + Visivel(pastas.Saida) + ", erros em " +
        Visivel(pastas.Erros) + ", relatório em " + Visivel(pastas.Relatorio) + " (SIGTERM ou Ctrl+C encerra).");
    while (!gInterromper.load())
        for (const std::string& arquivo : entrada.Prontos(250)) {
            if (gInterromper.load()) break;
            vigia.Processar(arquivo);
        }
    const int sinal = gSinal.load();
    log("Vigia encerrada" +
        std::string(sinal == SIGTERM  ? " pelo sinal SIGTERM"
                    : sinal == SIGHUP ? " pelo sinal SIGHUP"
                                      : "") +
        ": " + std::to_string(vigia.Processados()) + " arquivo(s) processado(s), " + std::to_string(vigia.ComErro()) +
        " com erro.");
    return 0;
}

// The status service of the state asked, with the certificate chosen as for protocolar.
int Status(const TOpcoes& o) {
    const auto log = [](const std::string& linha) { std::cerr << linha << "\n" << std::flush; };
    TPreparoComando preparo(o, log);
    PrepararProtocolo(preparo.Etapas);
    const std::string uf = UpperCase(o.UF);
    const TRetConsStatServ r = preparo.Fiscal.StatusServico(UFtoCUF(uf));
    std::cout << LinhaStatusServico(r, uf) << "\n";
    if (!Trim(r.dhRecbto).empty()) std::cout << "Recebimento: " << TextoDeFora(Trim(r.dhRecbto)) << "\n";
    std::cout << std::flush;
    return r.cStat == 107 ? 0 : 3;
}

// The window's block of a consultation for a key alone: the situation, the protocol, its dates, and
// each cancellation or event the answer carries.
int ConsultarChave(const TOpcoes& o) {
    const auto log = [](const std::string& linha) { std::cout << linha << "\n" << std::flush; };
    // Asking about a key is asking SEFAZ now: a filed nfeProc is no answer to that question.
    TPreparoComando preparo(o, log, true);
    PrepararProtocolo(preparo.Etapas);
    preparo.Fiscal.FiscalNFe().NotasFiscais().Clear();
    log("");
    log("Consultando a chave " + o.Chave + " ...");
    ConsultarComTentativas(preparo.Fiscal, o.Chave, log);
    const TRespostaConsulta r = preparo.Fiscal.Resposta();
    const TNFeConsulta& consulta = preparo.Fiscal.FiscalNFe().WebServices().Consulta();
    log("");
    log("Informações da Consulta");
    log("RECIBO....: " + TextoRecibo(r.DhRecbto));
    log("CHAVE.....: " + o.Chave);
    log("AMBIENTE..: " + TextoDeFora(r.TpAmb));
    log("PROTOCOLO.: " + TextoDeFora(r.Protocolo));
    log("CSTAT.....: " + std::to_string(r.cStat));
    log("MOTIVO....: " + TextoDeFora(r.XMotivo));
    const TProcNFe& prot = consulta.protNFe();
    if (!prot.nProt.empty() && prot.nProt != r.Protocolo)
        log("AUTORIZAÇÃO: protocolo " + TextoDeFora(prot.nProt) + " de " + TextoRecibo(prot.dhRecbto) + " (" +
            std::to_string(prot.cStat) + " - " + TextoDeFora(prot.xMotivo) + ")");
    if (consulta.retCancNFe().cStat > 0)
        log("CANCELAMENTO: protocolo " + TextoDeFora(consulta.retCancNFe().nProt) + " de " +
            TextoRecibo(consulta.retCancNFe().dhRecbto));
    for (const TRetEventoNFeCollectionItem& item : consulta.procEventoNFe())
        for (const TRetInfEvento& inf : item.RetEventoNFe.retEvento)
            log("EVENTO....: " + TextoDeFora(TpEventoToStr(inf.tpEvento)) + " " + TextoDeFora(inf.xEvento) +
                ", protocolo " + TextoDeFora(inf.nProt) + " de " + TextoRecibo(inf.dhRegEvento) + " (" +
                std::to_string(inf.cStat) + " - " + TextoDeFora(inf.xMotivo) + ")");
    if (const std::string orientacao = OrientacaoStatus(r.cStat); !orientacao.empty()) {
        log("");
        log(orientacao);
    }
    log("");
    log("Nada foi arquivado: a consulta de uma chave não tem documento.");
    return StatusAutorizado(r.cStat) ? 0 : 3;
}

// verificar --online, for one file already checked locally: what SEFAZ holds now for its key against
// the document's own protocol and DigestValue. True only when SEFAZ confirms.
bool ConfirmarNaSefaz(TProtocoladorFiscal& fiscal, const std::string& arquivo) {
    const std::string nome = Visivel(arquivo);
    const auto linha = [&](const std::string& texto) { std::cout << nome << ": " << texto << "\n" << std::flush; };
    std::string xml;
    try {
        xml = DecodificarArquivoXML(LerArquivo(arquivo)).toStdString();
        if (!fiscal.CarregarXML(xml)) {
            linha("não consultado na SEFAZ: não é uma NF-e legível");
            return false;
        }
    } catch (const std::exception& e) {
        linha("não consultado na SEFAZ: " + Visivel(PrimeiraLinhaDe(e.what())));
        return false;
    }
    auto& notas = fiscal.FiscalNFe().NotasFiscais();
    const TNFe& nfe = notas.Items(0).NFe();
    const std::string chave = OnlyNumber(fiscal.IdInfNFe());
    const std::string digest = Trim(nfe.signature.DigestValue);
    const TProcNFe protDoc = nfe.procNFe;
    // The document's environment decides where the question goes; the document itself is set aside,
    // so the consultation compares and files nothing.
    fiscal.FiscalNFe().Configuracoes().WebServices().SetAmbiente(nfe.Ide.tpAmb);
    notas.Clear();
    try {
        fiscal.Consultar(chave);
    } catch (const std::exception& e) {
        linha("não confirmado: a consulta à SEFAZ falhou: " + Visivel(PrimeiraLinhaDe(e.what())));
        return false;
    }
    const TRespostaConsulta r = fiscal.Resposta();
    const TNFeConsulta& consulta = fiscal.FiscalNFe().WebServices().Consulta();
    const TProcNFe& prot = consulta.protNFe();
    const std::string quando = " em " + DataDDMMYYYY(r.DhRecbto) + " (protocolo " + Visivel(r.Protocolo) + ")";
    if (StatusCancelado(r.cStat)) {
        linha("a SEFAZ informa cancelamento" + quando);
        return false;
    }
    if (StatusDenegado(r.cStat)) {
        linha("a SEFAZ informa uso denegado (" + std::to_string(r.cStat) + " - " + Visivel(r.XMotivo) + ")");
        return false;
    }
    if (!StatusAutorizado(r.cStat)) {
        linha("a SEFAZ não confirma: " + std::to_string(r.cStat) + " - " + Visivel(r.XMotivo));
        return false;
    }
    std::string diferencas;
    const auto difere = [&](const std::string& o) { diferencas += (diferencas.empty() ? "" : "; ") + o; };
    // Base64 is case-sensitive: another letter case is another digest.
    if (prot.digVal != digest)
        difere("o digVal da SEFAZ (" + Visivel(prot.digVal) + ") não é o DigestValue do documento (" + Visivel(digest) +
               ")");
    if (prot.chNFe != chave) difere("o protocolo da SEFAZ é da chave " + Visivel(prot.chNFe));
    if (!protDoc.nProt.empty() && protDoc.nProt != prot.nProt)
        difere("o protocolo do arquivo é " + Visivel(protDoc.nProt) + ", o da SEFAZ " + Visivel(prot.nProt));
    if (!protDoc.nProt.empty() && std::abs(protDoc.dhRecbto.value - prot.dhRecbto.value) * 86400.0 >= 1.0)
        difere("o recebimento do arquivo é " + TextoRecibo(protDoc.dhRecbto) + ", o da SEFAZ " +
               TextoRecibo(prot.dhRecbto));
    if (!diferencas.empty()) {
        linha("não confirmado pela SEFAZ (autorizado, protocolo " + Visivel(prot.nProt) + "): " + diferencas);
        return false;
    }
    linha("confirmado pela SEFAZ: autorizado, protocolo " + Visivel(prot.nProt) + " de " + TextoRecibo(prot.dhRecbto) +
          " confere");
    return true;
}

// What every command of this side does with a failure: its message on standard error and in the
// program folder's error log, exit 1.
int Falhou(const char* comando, const std::exception& e) {
    const std::string mensagem = MensagemParaUsuario(e);
    std::cerr << mensagem << "\n";
    std::string pasta;
    try {
        pasta = ProgramFolder();
    } catch (...) {
    }
    if (!pasta.empty()) RegistrarErro(pasta, std::string(comando) + ": " + mensagem);
    return 1;
}

// protocolar, status and consultar: their help and options, Qt's application object when a host database
// is read, then the work, a failure reported as every command reports it.
int ExecutarComando(int argc, char** argv, TComando comando, const std::string& nome, const char* uso,
                    int (*trabalho)(const TOpcoes&)) {
    if (PedeAjuda(argc, argv)) {
        std::cout << uso;
        return 0;
    }
    TOpcoes o;
    try {
        o = LerOpcoes(argc, argv, comando);
    } catch (const TErroUso& e) {
        std::cerr << "selonota " << nome << ": " << e.Mensagem << "\n"
                  << "Use 'selonota " << nome << " --help' para ver as opções.\n";
        return 2;
    }
    // Qt SQL loads its drivers as plugins, which wants an application object; a certificate from a
    // file or a token reads no host database, and a run without one is spared setting Qt up.
    int qtArgc = 1;
    char nomePrograma[] = "selonota";
    char* qtArgv[] = {nomePrograma, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (o.Sistema && !QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    try {
        return trabalho(o);
    } catch (const std::exception& e) {
        return Falhou(nome.c_str(), e);
    }
}

}  // namespace

int CmdConsultar(int argc, char** argv) {
    return ExecutarComando(argc, argv, TComando::Consultar, "consultar", kUsoConsultar, ConsultarChave);
}

const char* const kUsoVerificarOnline =
    "Uso: selonota verificar --online (--sistema SISTEMA | --pfx ARQUIVO.pfx | --pkcs11 MODULO.so)\n"
    "                         [--token ROTULO] ARQUIVO...\n"
    "\n"
    "Depois da conferência local (selonota verificar --help), consulta a SEFAZ pela chave de cada arquivo\n"
    "e compara: a situação agora (autorizado, cancelado depois, denegado), o número do protocolo, o digVal\n"
    "com o DigestValue do documento, a chave e o recebimento. Uma linha por arquivo, por exemplo\n"
    "\"confirmado pela SEFAZ: autorizado, protocolo ... confere\" ou \"a SEFAZ informa cancelamento em\n"
    "03/02/2026 (protocolo ...)\". Nada é arquivado.\n"
    "\n"
    "Saída: 0 a SEFAZ confirma todos (e a conferência local passa); 1 algum não confirmado ou não\n"
    "       confere; 2 linha de comando inválida; 3 e 4 como em verificar, quando a SEFAZ confirma todos.\n";

int CmdVerificarOnline(int argc, char** argv) {
    if (PedeAjuda(argc, argv)) {
        std::cout << kUsoVerificarOnline;
        return 0;
    }
    // The certificate options are protocolar's; every other word is a file for the local check.
    std::vector<char*> opcoes, arquivos;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--online") continue;
        const bool comValor = a == "--pfx" || a == "--pkcs11" || a == "--sistema" || a == "--token";
        const bool comIgual = a.rfind("--pfx=", 0) == 0 || a.rfind("--pkcs11=", 0) == 0 ||
                              a.rfind("--sistema=", 0) == 0 || a.rfind("--token=", 0) == 0;
        if (comValor || comIgual) {
            opcoes.push_back(argv[i]);
            if (comValor && i + 1 < argc) opcoes.push_back(argv[++i]);
        } else {
            arquivos.push_back(argv[i]);
        }
    }
    TOpcoes o;
    try {
        o = LerOpcoes(static_cast<int>(opcoes.size()), opcoes.data(), TComando::Status);
        if (arquivos.empty()) throw TErroUso{"informe ao menos um arquivo"};
    } catch (const TErroUso& e) {
        std::cerr << "selonota verificar: " << e.Mensagem << "\n"
                  << "Use 'selonota verificar --online --help' para ver as opções.\n";
        return 2;
    }
    const int local = CmdVerificar(static_cast<int>(arquivos.size()), arquivos.data());
    if (local == 2) return 2;
    int qtArgc = 1;
    char nomePrograma[] = "selonota";
    char* qtArgv[] = {nomePrograma, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (o.Sistema && !QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    try {
        // The question is what SEFAZ holds now: a filed nfeProc is no answer to it.
        TPreparoComando preparo(
            o, [](const std::string& linha) { std::cerr << linha << "\n"; }, true);
        PrepararProtocolo(preparo.Etapas);
        bool confirmados = true;
        for (const char* arquivo : arquivos)
            if (std::string(arquivo) != "--") confirmados = ConfirmarNaSefaz(preparo.Fiscal, arquivo) && confirmados;
        return confirmados ? local : 1;
    } catch (const std::exception& e) {
        return Falhou("verificar", e);
    }
}

int CmdStatus(int argc, char** argv) {
    return ExecutarComando(argc, argv, TComando::Status, "status", kUsoStatus, Status);
}

int CmdVigiar(int argc, char** argv) {
    return ExecutarComando(argc, argv, TComando::Vigiar, "vigiar", kUsoVigiar, Vigiar);
}

int CmdProtocolar(int argc, char** argv) {
    return ExecutarComando(argc, argv, TComando::Protocolar, "protocolar", kUsoProtocolar, Protocolar);
}

}  // namespace selonota
