#include "cli/CmdProtocolar.h"

#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <cctype>
#include <cstdlib>
#include <filesystem>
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
#include "app/RoteiroProtocolo.h"
#include "app/TfrmUtilitario.h"
#include "cli/CmdPin.h"
#include "dfe/FiscalDFePrograma.h"
#include "security/DFeSSLPkcs11.h"
#include "xml/FiscalExceptions.h"

namespace selonota {

const char* const kUsoProtocolar =
    "Uso: selonota protocolar (--sistema SISTEMA | --pfx ARQUIVO.pfx | --pkcs11 MODULO.so) --documento NF-e|NFC-e\n"
    "                         --xml ARQUIVO\n"
    "                         [--ambiente PRODUÇÃO|HOMOLOGAÇÃO] [--emissao NORMAL|OFFLINE] [--versao ve400]\n"
    "                         [--ssllib libWinCrypt] [--ssltype LT_all] [--uf SP]\n"
    "\n"
    "Consulta a SEFAZ pelo protocolo do documento e anexa-o (nfeProc), como o botão \"Protocolar XML\".\n"
    "\n"
    "  --sistema   TARVELO, MIRDANA ou QUESSEL: lê o certificado A1 do banco desse sistema\n"
    "              (Config.ini / String_Conexao.ini da pasta atual)\n"
    "  --pfx       arquivo PKCS#12 do certificado, no lugar de --sistema; a senha vem da variável\n"
    "              SELONOTA_SENHA ou da entrada padrão\n"
    "  --pkcs11    certificado A3: o módulo PKCS#11 do token, no lugar de --sistema; o PIN vem da\n"
    "              variável SELONOTA_PIN ou da entrada padrão (--token ROTULO escolhe o token)\n"
    "  --documento NF-e ou NFC-e\n"
    "  --xml       o XML assinado a protocolar\n"
    "\n"
    "Saída: 0 documento protocolado (cStat 100 ou 150); 3 a consulta respondeu outro status;\n"
    "       1 falha (mensagem na saída de erro); 2 linha de comando inválida.\n";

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
    std::string Xml;
    int Ambiente = 0;
    bool AmbienteInformado = false;
    bool UFInformada = false;
    int Emissao = 0;
    int Versao = 3;
    int SSLLib = 4;
    int SSLType = 0;
    std::string UF = "SP";
};

TOpcoes LerOpcoes(int argc, char** argv) {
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
        static const std::vector<std::string> kComValor = {"--sistema", "--pfx",    "--documento", "--xml",
                                                           "--ambiente", "--emissao", "--versao",    "--ssllib",
                                                           "--ssltype",  "--uf",     "--pkcs11",    "--token"};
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
        else if (nome == "--token")
            o.Token = valor;
        else if (nome == "--documento")
            o.Documento = Escolha(nome, valor, {"NF-e", "NFC-e"}, {"NFe", "NFCe"});
        else if (nome == "--xml") {
            o.Xml = valor;
            temXml = true;
        } else if (nome == "--ambiente") {
            o.AmbienteInformado = true;
            o.Ambiente = Escolha(nome, valor, {"PRODUÇÃO", "HOMOLOGAÇÃO"}, {"PRODUCAO", "HOMOLOGACAO"});
        }        else if (nome == "--emissao")
            o.Emissao = Escolha(nome, valor, {"NORMAL", "OFFLINE"});
        else if (nome == "--versao")
            o.Versao = Escolha(nome, valor, {"ve200", "ve300", "ve310", "ve400"});
        else if (nome == "--ssllib")
            o.SSLLib = Escolha(nome, valor,
                               {"libNone", "libOpenSSL", "libCapicom", "libCapicomMirtalSoap", "libWinCrypt", "libCustom"});
        else if (nome == "--ssltype")
            o.SSLType = Escolha(nome, valor,
                                {"LT_all", "LT_SSLv2", "LT_SSLv3", "LT_TLSv1", "LT_TLSv1_1", "LT_TLSv1_2", "LT_TLSv1_3",
                                 "LT_SSHv2"});
        else if (nome == "--uf") {
            o.UF = valor;
            o.UFInformada = true;
        }
    }
    if (o.Sistema && !o.Pfx.empty()) throw TErroUso{"use --sistema ou --pfx, não os dois"};
    if (!o.Pkcs11.empty() && (o.Sistema || !o.Pfx.empty())) throw TErroUso{"use --pkcs11 sem --sistema e sem --pfx"};
    if (!o.Token.empty() && o.Pkcs11.empty()) throw TErroUso{"--token acompanha --pkcs11"};
    if (!o.Sistema && o.Pfx.empty() && o.Pkcs11.empty())
        throw TErroUso{"informe --sistema (TARVELO, MIRDANA ou QUESSEL) ou --pfx"};
    if (!o.Documento) throw TErroUso{"informe --documento (NF-e ou NFC-e)"};
    if (!temXml || o.Xml.empty()) throw TErroUso{"informe --xml com o arquivo a protocolar"};
    return o;
}

QByteArray LerArquivo(const std::string& caminho) {
    QFile arquivo(QString::fromStdString(caminho));
    if (!arquivo.open(QIODevice::ReadOnly))
        throw EFiscalException("Não foi possível abrir o arquivo \"" + caminho +
                               "\": " + arquivo.errorString().toStdString());
    QByteArray bytes = arquivo.readAll();
    if (arquivo.error() != QFileDevice::NoError)
        throw EFiscalException("Erro ao ler o arquivo \"" + caminho + "\": " + arquivo.errorString().toStdString());
    return bytes;
}

// The certificate password of --pfx: $SELONOTA_SENHA, else one line of standard input (asked
// for without echo on a terminal). Never taken from the command line.
std::string LerSenha() {
    if (const char* s = std::getenv("SELONOTA_SENHA")) return s;
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios antes{};
    if (terminal) {
        std::cerr << "Senha do certificado: " << std::flush;
        if (::tcgetattr(STDIN_FILENO, &antes) == 0) {
            termios sem = antes;
            sem.c_lflag &= static_cast<tcflag_t>(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &sem);
        }
    }
    std::string senha;
    std::getline(std::cin, senha);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &antes);
        std::cerr << "\n";
    }
    if (!senha.empty() && senha.back() == '\r') senha.pop_back();
    // An empty password, when the certificate has one, goes through SELONOTA_SENHA="".
    if (senha.empty())
        throw EFiscalException("Senha não informada: digite a senha do certificado na entrada padrão ou defina a "
                               "variável SELONOTA_SENHA.");
    return senha;
}

std::string ComPrefixo(const char* prefixo, const std::exception& e) {
    return std::string(prefixo) + "\r\n" + e.what();
}

}  // namespace

int CmdProtocolar(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsoProtocolar;
            return 0;
        }
    }
    TOpcoes o;
    try {
        o = LerOpcoes(argc, argv);
    } catch (const TErroUso& e) {
        std::cerr << "selonota protocolar: " << e.Mensagem << "\n"
                  << "Use 'selonota protocolar --help' para ver as opções.\n";
        return 2;
    }

    // Qt SQL loads its drivers as plugins, which wants an application object.
    int qtArgc = 1;
    char nomePrograma[] = "selonota";
    char* qtArgv[] = {nomePrograma, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(qtArgc, qtArgv);

    const auto log = [](const std::string& linha) { std::cout << linha << "\n" << std::flush; };
    try {
        std::string xml;
        {
            const std::string caminho = std::filesystem::absolute(o.Xml).lexically_normal().string();
            log("Carregando XML ... " + caminho);
            xml = DecodificarArquivoXML(LerArquivo(caminho)).toStdString();
        }

        const std::string pastaPrograma = ProgramFolder();
        TProtocoladorFiscal fiscal;
        TConexaoBanco conexao;
        TConfiguracaoTela tela;
        tela.PastaPrograma = pastaPrograma;
        tela.VersaoDF = o.Versao;
        tela.SSLLib = o.SSLLib;
        tela.SSLType = o.SSLType;
        tela.ModeloNFe = *o.Documento == 0;
        tela.EmissaoNormal = o.Emissao == 0;
        tela.Producao = o.Ambiente == 0;
        tela.SiglaUF = o.UF;

        TEtapasProtocolo etapas;
        etapas.Log = log;
        // Only what the user asked for is compared with the document; the defaults are no choice.
        if (o.AmbienteInformado) etapas.Producao = o.Ambiente == 0;
        if (o.UFInformada) etapas.SiglaUF = o.UF;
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
                    tela.SenhaCertificado = cli::LerPin();
                } catch (const std::exception& e) {
                    throw EFiscalException(ComPrefixo("[CARREGA CERTIFICADO]", e));
                }
            };
        } else {
            // The certificate file and its password take the place of the host database's row.
            etapas.CarregarCertificado = [&] {
                try {
                    tela.DadosPFX = LerArquivo(o.Pfx).toStdString();
                    tela.SenhaCertificado = LerSenha();
                } catch (const std::exception& e) {
                    throw EFiscalException(ComPrefixo("[CARREGA CERTIFICADO]", e));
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
                throw EFiscalException(ComPrefixo("[CONFIGURAÇÃO]", e));
            }
        };

        int saida = 1;
        DesfazerArquivosSeFalhar(PastasPrograma(pastaPrograma).Arquivos, [&] {
            const TRespostaConsulta r = ProtocolarXML(&fiscal, xml, etapas);
            ConcluirProtocolo(&fiscal, pastaPrograma + "temp.xml", log);
            saida = StatusProtocolado(r.cStat) ? 0 : 3;
        });
        return saida;
    } catch (const std::exception& e) {
        const std::string mensagem = MensagemParaUsuario(e.what());
        std::cerr << mensagem << "\n";
        std::string pasta;
        try {
            pasta = ProgramFolder();
        } catch (...) {
        }
        if (!pasta.empty()) RegistrarErro(pasta, "protocolar: " + mensagem);
        return 1;
    }
}

}  // namespace selonota
