/*
 * Builds what an end-to-end run needs: certificates from a shell script, a Python SEFAZ simulator
 * in a child process, and shell commands that run the built program. Sefaz::Instancia makes its
 * certificates, scenario table and simulator on first use and shares them with the whole test
 * program. PrepararPastaPrograma and RodarProtocolar reach that same instance for its address and
 * CA. Scenario tables are written aside, renamed into place and given a later file time, which is
 * how a running simulator learns of a change; its request counts come back through a JSON file.
 */
#include "apoio_protocolar.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace teste {

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be local to this file.
const char* const kSenhaPfx = "123456";
const char* const kChave = "35260106916714000120550010000012451440396743";
const char* const kDigest = "iwYcsB6cCjrHE2rATM0IwbAlKqo=";

std::string AvisoAmostra(const std::string& programa) {
    return "Aviso: assinatura válida, mas assinante não confiável: emissor \"C=BR, O=TRT2, CN=AC Test\" não é uma "
           "autoridade certificadora confiável (SEFAZ: 293 - erro na cadeia de certificação); para confiar nela, "
           "indique o certificado dessa AC (PEM) em SELONOTA_CA_BUNDLE ou copie-o para " +
           programa +
           "ca/; e a SEFAZ a recusa: a chave de acesso não confere com o documento (CNPJ/CPF do emitente: "
           "06916714000120 na chave, \"99999999999999\" em emit/CNPJ ou emit/CPF) (SEFAZ: 502 - chave de acesso "
           "difere da concatenação dos campos) (a SEFAZ decide; a assinatura fica como está)";
}

std::string CaminhoAmostra() { return std::string(SELONOTA_TEST_DATA_DIR) + "/samples/nfe55_sp_ibscbs_testcert.xml"; }

// A file that cannot be opened gives "(ausente)", so a failed comparison tells it apart from an
// empty file, which gives "".
std::string LerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return "(ausente)";
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Goes through Instancia(), so a first call here also makes the certificates and starts the
// simulator.
QByteArray BytesPfx() {
    const std::string b = LerArquivo(Sefaz::Instancia().Pasta() + "/pki/cli-legacy.p12");
    return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

namespace {

std::string Ferramentas() { return std::string(SELONOTA_SOURCE_DIR) + "/tools/sefaz-sim/"; }

bool Rodar(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

// The local static is built by the first call and destroyed at normal exit, when its destructor
// stops the child process.
Sefaz& Sefaz::Instancia() {
    static Sefaz s;
    return s;
}

Sefaz::Sefaz() {
    FPasta = (fs::temp_directory_path() / ("selonota_cli_sefaz_" + std::to_string(::getpid()))).string();
    // A folder left by an earlier process with the same id would otherwise mix its files with this
    // run's.
    fs::remove_all(FPasta);
    fs::create_directories(FPasta);
    // A throw-away CA for the server and the company's certificate, for the sample issuer's CNPJ
    // (the sample keeps its own valid signature, so it is only signed again when changed).
    if (!Rodar("bash '" + Ferramentas() + "make-pki.sh' '" + FPasta + "/pki' --cnpj 99999999999999 --password " +
               kSenhaPfx + " >/dev/null 2>&1")) {
        // Returning here leaves FPorta at 0 and FPid at -1: Pronta() is false and the destructor
        // has no process to stop.
        FMotivo = "PKI de teste não criada (openssl?)";
        return;
    }
    Cenario("{\"type\": \"not_found\"}");
    FPorta = IniciarSimulador(FPasta + "/pki", FPasta + "/cenarios.json", FPasta + "/pedidos.json", 0, FPid);
    if (FPorta <= 0) FMotivo = "a SEFAZ simulada não iniciou";
}

// The child's standard output is a pipe, and fgets waits on it until the simulator prints its port
// line or ends. No sleep or retry is needed: a positive result means the simulator has announced
// its port.
int IniciarSimulador(const std::string& pki, const std::string& cenarios, const std::string& stats, int porta,
                     int& pid) {
    int canal[2];
    if (::pipe(canal) != 0) return 0;
    const std::string textoPorta = std::to_string(porta);
    // If fork fails, pid is -1, the read below meets end of file at once and the result is 0;
    // PararSimulador ignores such a pid.
    pid = ::fork();
    if (pid == 0) {
        ::dup2(canal[1], STDOUT_FILENO);
        ::close(canal[0]);
        ::close(canal[1]);
        const std::string script = Ferramentas() + "sefaz_sim.py", cert = pki + "/srv.pem", key = pki + "/srv.key",
                          ca = pki + "/ca.pem";
        ::execlp("python3", "python3", script.c_str(), "--port", textoPorta.c_str(), "--cert", cert.c_str(), "--key",
                 key.c_str(), "--ca", ca.c_str(), "--scenarios", cenarios.c_str(), "--stats", stats.c_str(),
                 "--lifetime", "900", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(canal[1]);
    // The parent's copy of the write end had to be closed first: while it stays open, fgets would
    // wait forever for a child that died without printing.
    int lida = 0;
    FILE* saida = ::fdopen(canal[0], "r");
    char linha[128] = {};
    // "PORT 43127" yields 43127; any other line leaves lida at 0, which callers take as not
    // started.
    if (saida && std::fgets(linha, sizeof linha, saida)) std::sscanf(linha, "PORT %d", &lida);
    if (saida) std::fclose(saida);
    return lida;
}

void PararSimulador(int pid) {
    // kill() with 0 signals the caller's own process group and with -1 every process it may
    // signal, so neither may get through.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string PastaComPki(const std::string& prefixo, bool& pki) {
    const std::string base = (fs::temp_directory_path() / (prefixo + std::to_string(::getpid()))).string();
    fs::create_directories(base);
    pki = std::system(("bash " + Aspas(Ferramentas() + "make-pki.sh") + " " + Aspas(base + "/pki") + " --password " +
                       kSenhaPfx + " >/dev/null 2>&1")
                          .c_str()) == 0;
    return base;
}

// The simulator goes first, and is waited for, because it keeps writing its counts into the folder
// removed next.
Sefaz::~Sefaz() {
    PararSimulador(FPid);
    fs::remove_all(FPasta);
}

std::string Sefaz::Url() const {
    return "https://localhost:" + std::to_string(FPorta) + "/ws/NFeConsultaProtocolo4.asmx";
}

int Sefaz::Pedidos(const std::string& chave) const {
    // {"keys": {"<chave>": n, ...}, "requests": n}, rewritten whole by the simulator after each request.
    const std::string texto = LerArquivo(FPasta + "/pedidos.json");
    // The search text is the key plus two quotes, a colon and a space, so key length + 4 lands on
    // the number; atoi stops at the comma or brace after it. An absent key, or an absent file,
    // counts as 0.
    const auto p = texto.find("\"" + chave + "\": ");
    return p == std::string::npos ? 0 : std::atoi(texto.c_str() + p + chave.size() + 4);
}

std::string Sefaz::CaServidor() const { return FPasta + "/pki/ca.pem"; }

void Sefaz::Cenario(const std::string& json, const std::string& status) const {
    // Written aside and renamed, so the simulator never reads half a file.
    const std::string novo = FPasta + "/cenarios.json.novo";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename below.
    std::ofstream(novo) << "{\"defaults\": {\"verAplic\": \"SP_NFE_PL009_V4\"}, \"keys\": {\"" << kChave
                        << "\": " << json << "}" << (status.empty() ? "" : ", \"status\": " + status) << "}";
    fs::rename(novo, FPasta + "/cenarios.json");
    // The simulator notices a change by the file's time; make two changes in one second distinct.
    static int tique = 0;
    // The offset grows with each call: the third one sets the time to now + 3 s, later than the
    // second's now + 2 s even within the same second.
    fs::last_write_time(FPasta + "/cenarios.json", fs::file_time_type::clock::now() + std::chrono::seconds(++tique));
}

void PrepararPastaPrograma(const QString& home) {
    const fs::path destino = home.toStdString();
    const fs::path programa = SELONOTA_PROGRAM_DIR;
    fs::create_directories(destino / "Schemas");
    fs::copy(programa / "Schemas" / "NFe", destino / "Schemas" / "NFe",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::istringstream tabela(LerArquivo(std::string(SELONOTA_SOURCE_DIR) + "/webservices/FiscalNFeServicos.ini"));
    std::ofstream saida(destino / "FiscalNFeServicos.ini", std::ios::binary);
    std::string linha, secao;
    while (std::getline(tabela, linha)) {
        // Cuts the header after its bracket, so "[NFe_SP_P]" still matches when a carriage return
        // follows. Without a closing bracket npos + 1 wraps to 0 and the section becomes empty.
        if (!linha.empty() && linha[0] == '[') secao = linha.substr(0, linha.find(']') + 1);
        if ((secao == "[NFe_SP_P]" || secao == "[NFe_SP_H]") && linha.rfind("NfeConsultaProtocolo_4.00=", 0) == 0)
            linha = "NfeConsultaProtocolo_4.00=" + Sefaz::Instancia().Url();
        if ((secao == "[NFe_SP_P]" || secao == "[NFe_SP_H]") && linha.rfind("NfeStatusServico_4.00=", 0) == 0)
            linha = "NfeStatusServico_4.00=" + Sefaz::Instancia().Url();
        saida << linha << "\n";
    }
}

// A quote inside the text closes the quoting, adds an escaped quote and opens it again: a'b
// becomes 'a'\''b'. Empty text becomes '', still one argument.
std::string Aspas(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

Execucao RodarProtocolar(const std::string& dir, const std::vector<std::string>& args, const std::string& env,
                         const std::string& entrada, const std::string& comando) {
    // `env` and `comando` go in unquoted. The `env` assignments come after SELONOTA_CA_BUNDLE, so
    // a second value for it given there wins.
    std::string cmd = "cd " + Aspas(dir) + " && env SELONOTA_CA_BUNDLE=" + Aspas(Sefaz::Instancia().CaServidor()) +
                      " " + env + " " + Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") + " " + comando;
    for (const auto& a : args) (cmd += ' ') += Aspas(a);
    cmd += " >saida.txt 2>erro.txt";
    // The quoted 'FIM' keeps the shell from expanding $ or backquotes in the input. The input may
    // not hold a line that is just FIM, and it gains a final newline.
    cmd += entrada.empty() ? " </dev/null" : " <<'FIM'\n" + entrada + "\nFIM\n";
    Execucao e;
    const int status = std::system(cmd.c_str());
    e.Saida = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    e.Log = LerArquivo(dir + "/saida.txt");
    e.Erro = LerArquivo(dir + "/erro.txt");
    return e;
}

std::string Trocar(std::string s, const std::string& de, const std::string& para) {
    const auto p = s.find(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

std::string Entre(const std::string& s, const std::string& a, const std::string& b) {
    const auto i = s.find(a);
    if (i == std::string::npos) return {};
    const auto j = s.find(b, i + a.size());
    return j == std::string::npos ? std::string() : s.substr(i + a.size(), j - i - a.size());
}

char DigitoChave(const std::string& k43) {
    int soma = 0, peso = 2;
    for (auto it = k43.rbegin(); it != k43.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    // For the first 43 digits of kChave the sum is 591, the remainder 8 and the digit 11 - 8 = 3.
    // Remainders 0 and 1 would give 11 and 10, which are not single digits, so they become 0.
    const int resto = soma % 11;
    return static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
}

const char* const kCnpjPki = "11222333000181";

std::map<std::string, std::string> FazerDocumentos(const std::string& pasta, int n, const std::string& pfx) {
    std::map<std::string, std::string> r;
    const std::string amostra = LerArquivo(CaminhoAmostra());
    const std::string chave0 = kChave, cnpj = kCnpjPki;
    fs::create_directories(pasta);
    for (int i = 1; i <= n; ++i) {
        char nNF[16], cNF[16];
        std::snprintf(nNF, sizeof nNF, "%09d", 5000 + i);
        std::snprintf(cNF, sizeof cNF, "%08d", 71000000 + i * 37);
        // 6 + 14 + 5 + 9 + 1 + 8 = 43 digits: only the CNPJ, number and code differ from the
        // sample's key. For i = 1 they are kCnpjPki, 000005001 and 71000037, and the fields
        // replaced below must carry the same values.
        std::string k43 = chave0.substr(0, 6) + cnpj + chave0.substr(20, 5) + nNF + chave0.substr(34, 1) + cNF;
        const std::string chave = k43 + DigitoChave(k43);
        std::string xml = Trocar(amostra, "Id=\"NFe" + chave0 + "\"", "Id=\"NFe" + chave + "\"");
        xml = Trocar(xml, "<CNPJ>99999999999999</CNPJ>", "<CNPJ>" + cnpj + "</CNPJ>");
        xml = Trocar(xml, "<cNF>44039674</cNF>", std::string("<cNF>") + cNF + "</cNF>");
        xml = Trocar(xml, "<nNF>1245</nNF>", "<nNF>" + std::to_string(5000 + i) + "</nNF>");
        xml = Trocar(xml, "<cDV>3</cDV>", std::string("<cDV>") + chave.back() + "</cDV>");
        const std::string entrada = pasta + "/bruto.tmp", saida = pasta + "/nfe" + std::to_string(100 + i) + ".xml";
        std::ofstream(entrada, std::ios::binary) << xml;
        const std::string cmd = "env SELONOTA_SENHA=" + std::string(kSenhaPfx) + " " +
                                Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota") + " assinar --pfx " +
                                Aspas(pfx) + " " + Aspas(entrada) + " -o " + Aspas(saida) +
                                " >/dev/null 2>&1 </dev/null";
        if (std::system(cmd.c_str()) != 0) return {};
        // Signing computes a new digest for the changed document, so it is read from the signed
        // output and not from the sample.
        r[chave] = Entre(LerArquivo(saida), "<DigestValue>", "</DigestValue>");
    }
    fs::remove(pasta + "/bruto.tmp");
    return r;
}

std::string Autorizada(const std::string& digVal, double atraso) {
    return "{\"type\": \"authorized\", \"digVal\": \"" + digVal +
           "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1, "
           "\"delay\": " +
           std::to_string(atraso) + "}";
}

void GravarCenarios(const std::string& caminho, const std::map<std::string, std::string>& porChave) {
    std::string json = "{\"defaults\": {\"verAplic\": \"SP_NFE_PL009_V4\"}, \"keys\": {";
    bool primeiro = true;
    for (const auto& [chave, cenario] : porChave) {
        json += (primeiro ? "\"" : ", \"") + chave + "\": " + cenario;
        primeiro = false;
    }
    std::ofstream(caminho + ".novo") << json << "}}";
    fs::rename(caminho + ".novo", caminho);
    static int tique = 0;
    fs::last_write_time(caminho, fs::file_time_type::clock::now() + std::chrono::seconds(++tique));
}

}  // namespace teste
