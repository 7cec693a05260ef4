#pragma once
// Support of the certificate and signature tests: a throw-away ICP-Brasil-like PKI made once per
// test process by make-icp-pki.sh, file helpers, and xmlsec1 as the independent verifier.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <string>

#include "security/DFeSSL.h"

namespace selonota::teste {

inline const char* const kSenhaPKI = "s3nha de teste";

inline std::string LerArquivo(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void GravarArquivo(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string DadosTeste(const std::string& rel) { return std::string(SELONOTA_TEST_DATA_DIR) + "/" + rel; }

inline std::string Amostra(const std::string& nome) { return LerArquivo(DadosTeste("samples/" + nome)); }

// Runs a shell command, returns its exit code and (optionally) its combined output.
inline int Executar(const std::string& cmd, std::string* saida = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (saida) *saida = out;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class TDiretorioTemp {
public:
    TDiretorioTemp() {
        char modelo[] = "/tmp/selonota-seg-XXXXXX";
        if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
        FPath = modelo;
    }
    ~TDiretorioTemp() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& nome) const { return FPath + "/" + nome; }

private:
    std::string FPath;
};

// The PKI of make-icp-pki.sh, made on first use.
inline const TDiretorioTemp& PKI() {
    static TDiretorioTemp dir;
    static bool feito = [] {
        std::string saida;
        int rc = Executar(std::string(SELONOTA_TEST_DIR) + "/make-icp-pki.sh '" + dir.Path() + "' '" + kSenhaPKI + "'",
                          &saida);
        if (rc != 0) throw std::runtime_error("make-icp-pki.sh failed: " + saida);
        return true;
    }();
    (void)feito;
    return dir;
}

inline std::string ArquivoPKI(const std::string& nome) { return PKI() / nome; }

// A facade on the OpenSSL back end and libxml2 signature with `p12` of the test PKI (none when empty)
// and its password, signing with `dgst`.
inline std::unique_ptr<TDFeSSL> Assinador(const std::string& p12 = "empresa.p12", TSSLDgst dgst = dgstSHA1) {
    auto ssl = std::make_unique<TDFeSSL>();
    ssl->SetSSLCryptLib(cryWinCrypt);
    ssl->SetSSLXmlSignLib(xsLibXml2);
    ssl->SetSSLDgst(dgst);
    if (!p12.empty()) {
        ssl->SetDadosPFX(LerArquivo(ArquivoPKI(p12)));
        ssl->SetSenha(kSenhaPKI);
    }
    return ssl;
}

// xmlsec1 --verify --insecure --id-attr:Id <idElement> on a temporary copy; true on success.
inline bool XmlsecVerifica(const std::string& xml, const std::string& idElement = "infNFe",
                           std::string* saida = nullptr) {
    TDiretorioTemp dir;
    GravarArquivo(dir / "doc.xml", xml);
    std::string out;
    int rc = Executar("xmlsec1 --verify --insecure --id-attr:Id " + idElement + " '" + (dir / "doc.xml") + "'", &out);
    if (saida) *saida = out;
    return rc == 0;
}

inline int Contar(const std::string& s, const std::string& sub) {
    int n = 0;
    for (std::size_t p = s.find(sub); p != std::string::npos; p = s.find(sub, p + sub.size())) ++n;
    return n;
}

}  // namespace selonota::teste
