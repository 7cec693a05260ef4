#pragma once
// A whole protocol set-up for end-to-end runs: the signer's certificate, the local SEFAZ
// (tools/sefaz-sim, client certificate required) and a program folder whose service table points
// at it.
#include <QByteArray>
#include <QString>
#include <map>
#include <string>
#include <vector>

namespace teste {

// The sample the runs protocol, signed by the test certificate below.
std::string CaminhoAmostra();
std::string LerArquivo(const std::string& caminho);
// `s` with the first `de` replaced by `para` (unchanged when there is none).
std::string Trocar(std::string s, const std::string& de, const std::string& para);
// The text between the first `a` and the next `b` after it; empty when either is missing.
std::string Entre(const std::string& s, const std::string& a, const std::string& b);
// The check digit of the first 43 digits of an access key (modulo 11, weights 2 to 9 from the right).
char DigitoChave(const std::string& k43);
QByteArray BytesPfx();  // the company's PKCS#12 (legacy encryption), CNPJ of the sample's issuer
extern const char* const kSenhaPfx;
extern const char* const kChave;   // the sample's access key
extern const char* const kDigest;  // the sample's DigestValue
// The warning the run logs for the sample, whose signature verifies: its signer ("AC Test") is not
// trusted and its key carries another CNPJ than its emitter's. `programa` is the program folder,
// with its trailing '/'.
std::string AvisoAmostra(const std::string& programa);

// The signer of make-pki.sh's client certificates: a valid CNPJ, so `selonota assinar` signs for it.
extern const char* const kCnpjPki;
// Makes `n` copies of the sample for the company kCnpjPki, each with its own number, code and key,
// signed by `selonota assinar` with `pfx` into `pasta`/nfe101.xml, nfe102.xml ... Returns key ->
// DigestValue; empty when a signing failed.
std::map<std::string, std::string> FazerDocumentos(const std::string& pasta, int n, const std::string& pfx);
// The simulator's scenario of an authorized document with this digest (answered after `atraso` seconds).
std::string Autorizada(const std::string& digVal, double atraso = 0);
// Writes the simulator's scenario table (one scenario per key) whole, with a later time of change, so
// a running simulator reads it again.
void GravarCenarios(const std::string& caminho, const std::map<std::string, std::string>& porChave);

// The simulator, started once per test program; scenarios can be changed between runs (it reads
// its file again when it changes).
class Sefaz {
public:
    static Sefaz& Instancia();
    bool Pronta() const { return FPorta > 0; }
    std::string Motivo() const { return FMotivo; }
    std::string Url() const;
    std::string CaServidor() const;  // what the client must trust
    std::string Pasta() const { return FPasta; }
    // How many consultations of `chave` reached the simulator since it started.
    int Pedidos(const std::string& chave) const;
    // One scenario (JSON object) for the sample's key, and the service-status answer (JSON object,
    // see tools/sefaz-sim/README.md; empty: 107).
    void Cenario(const std::string& json, const std::string& status = "") const;
    ~Sefaz();

private:
    Sefaz();
    std::string FPasta, FMotivo;
    int FPid = -1;
    int FPorta = 0;
};

// Starts tools/sefaz-sim on `porta` (0: a free one) with the server certificate, key and client CA
// that make-pki.sh left in `pki`, reading `cenarios` and keeping its counts in `stats`; returns the
// port it listens on (0 when it did not start) and its process in `pid` (stop it with SIGTERM).
int IniciarSimulador(const std::string& pki, const std::string& cenarios, const std::string& stats, int porta,
                     int& pid);
// Stops the simulator IniciarSimulador started (nothing when `pid` is not positive) and waits for it.
void PararSimulador(int pid);
// A suite's own folder in the temporary directory, `prefixo` and the process id, holding make-pki.sh's
// certificates in <folder>/pki (password kSenhaPfx); the folder is returned even when the certificates
// could not be made, and `pki` says whether they were.
std::string PastaComPki(const std::string& prefixo, bool& pki);

// What a run of the program printed and how it ended.
struct Execucao {
    int Saida = -1;
    std::string Log, Erro;
};

// Runs `selonota protocolar ARGS` in the folder `dir` (where saida.txt and erro.txt are left), trusting
// the simulator's server certificate, with the `env` assignments (shell words, already quoted) and
// `entrada` on its standard input (none when empty).
Execucao RodarProtocolar(const std::string& dir, const std::vector<std::string>& args, const std::string& env = "",
                         const std::string& entrada = "", const std::string& comando = "protocolar");
// `s` quoted for the shell.
std::string Aspas(const std::string& s);

// Fills the program folder `home`: Schemas/NFe and ca/ from the build, and a service table whose
// SP consultation and service status go to the simulator.
void PrepararPastaPrograma(const QString& home);

}  // namespace teste
