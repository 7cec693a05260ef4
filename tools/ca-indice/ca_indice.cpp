// Writes the program's trusted CA certificates as an OpenSSL hashed folder: one PEM file per
// certificate named <subject hash>.<n>, so a TLS handshake reads only the issuers on the chain the
// server presents instead of parsing the whole bundle at every start.
//
// Usage: ca_indice OUT_DIR BUNDLE.pem...   (files of OUT_DIR with hashed names are replaced)
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

int Falha(const std::string& msg) {
    std::fprintf(stderr, "ca_indice: %s\n", msg.c_str());
    return 1;
}

bool NomeComHash(const std::string& nome) {
    static const std::regex padrao("[0-9a-f]{8}\\.[0-9]+");
    return std::regex_match(nome, padrao);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Falha("uso: ca_indice PASTA_SAIDA PACOTE.pem...");
    const fs::path saida = argv[1];
    std::error_code ec;
    fs::create_directories(saida, ec);
    if (ec) return Falha("não foi possível criar " + saida.string() + ": " + ec.message());
    for (const auto& e : fs::directory_iterator(saida, ec))
        if (NomeComHash(e.path().filename().string())) fs::remove(e.path(), ec);

    std::map<unsigned long, int> usados;  // hash -> next suffix
    std::set<std::string> vistos;         // DER of each certificate written, to skip repeats
    int total = 0;
    for (int i = 2; i < argc; ++i) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(argv[i], "rb"), std::fclose);
        if (!f) return Falha(std::string("não foi possível abrir ") + argv[i]);
        for (;;) {
            std::unique_ptr<X509, void (*)(X509*)> x(PEM_read_X509(f.get(), nullptr, nullptr, nullptr), X509_free);
            if (!x) break;
            unsigned char* der = nullptr;
            const int n = i2d_X509(x.get(), &der);
            if (n <= 0) return Falha(std::string("certificado ilegível em ") + argv[i]);
            std::string chave(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
            OPENSSL_free(der);
            if (!vistos.insert(std::move(chave)).second) continue;
            int ok = 0;
            const unsigned long h = X509_NAME_hash_ex(X509_get_subject_name(x.get()), nullptr, nullptr, &ok);
            if (!ok) return Falha(std::string("hash do nome ilegível em ") + argv[i]);
            char nome[32];
            std::snprintf(nome, sizeof nome, "%08lx.%d", h, usados[h]++);
            const fs::path destino = saida / nome;
            std::unique_ptr<FILE, int (*)(FILE*)> o(std::fopen(destino.c_str(), "wb"), std::fclose);
            if (!o || !PEM_write_X509(o.get(), x.get())) return Falha("não foi possível gravar " + destino.string());
            ++total;
        }
    }
    if (total == 0) return Falha("nenhum certificado lido");
    return 0;
}
