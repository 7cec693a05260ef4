#pragma once
// A SoftHSM2 token made for one test: its own token folder (SOFTHSM2_CONF set for this process and
// the programs it starts), one certificate and its private key imported by token-softhsm.sh.
// Pronto() is false, with the reason, when SoftHSM2 or OpenSC's pkcs11-tool are not installed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace teste {

class TokenTeste {
public:
    static constexpr const char* kModulo = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kPin = "4321";

    // `cert` and `chave` are PEM files; the token gets the label `rotulo`.
    TokenTeste(const std::string& cert, const std::string& chave, const std::string& rotulo = "EMPRESA") {
        if (::access(kModulo, R_OK) != 0 || std::system("command -v softhsm2-util >/dev/null 2>&1") != 0) {
            FMotivo = "softhsm2 não instalado (apt-get install softhsm2 opensc)";
            return;
        }
        if (std::system("command -v pkcs11-tool >/dev/null 2>&1") != 0) {
            FMotivo = "pkcs11-tool não instalado (apt-get install opensc)";
            return;
        }
        char modelo[] = "/tmp/selonota-token-XXXXXX";
        if (!::mkdtemp(modelo)) {
            FMotivo = "mkdtemp";
            return;
        }
        FPasta = modelo;
        const std::string cmd = "bash '" + std::string(SELONOTA_SOURCE_DIR) + "/tests/security/token-softhsm.sh' '" +
                                FPasta + "' '" + rotulo + "' " + kPin + " '" + cert + "' '" + chave + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            FMotivo = "token SoftHSM2 não criado (" + cmd + ")";
            return;
        }
        ::setenv("SOFTHSM2_CONF", (FPasta + "/softhsm2.conf").c_str(), 1);
        FPronto = true;
    }
    ~TokenTeste() {
        std::error_code ec;
        if (!FPasta.empty()) std::filesystem::remove_all(FPasta, ec);
    }
    TokenTeste(const TokenTeste&) = delete;
    TokenTeste& operator=(const TokenTeste&) = delete;

    bool Pronto() const { return FPronto; }
    const std::string& Motivo() const { return FMotivo; }
    const std::string& Pasta() const { return FPasta; }

private:
    std::string FPasta, FMotivo;
    bool FPronto = false;
};

// The certificate and key of a PKCS#12 as PEM files in `pasta` (cert.pem, chave.pem); false on failure.
inline bool ExtrairPfx(const std::string& pfx, const std::string& senha, const std::string& pasta) {
    const std::string base = "openssl pkcs12 -legacy -in '" + pfx + "' -passin pass:" + senha;
    return std::system((base + " -nokeys -clcerts -out '" + pasta + "/cert.pem' 2>/dev/null").c_str()) == 0 &&
           std::system((base + " -nocerts -nodes -out '" + pasta + "/chave.pem' 2>/dev/null").c_str()) == 0;
}

}  // namespace teste
