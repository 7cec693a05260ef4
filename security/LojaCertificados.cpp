/*
 * Fills an OpenSSL trust store from one PEM file or one folder, and tells whether a folder is
 * hash-indexed. A folder is walked once by a readdir helper that hands each name to a callback,
 * whose false answer ends the walk. Hashed names switch on OpenSSL's lookup by directory, while
 * other certificate names are collected and loaded after the walk. Nothing is reported to the
 * caller: an origin that cannot be opened adds nothing.
 */
#include "security/LojaCertificados.h"

#include <openssl/err.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace selonota {

namespace {

// The names in a folder, with whether each is (or links to) a regular file; read with readdir, as a
// CA folder holds hundreds of entries and only their names are wanted.
template <typename F>
void ListarPasta(const std::string& pasta, bool comTipo, F&& cada) {
    DIR* d = ::opendir(pasta.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view nome = e->d_name;
        if (nome == "." || nome == "..") continue;
        bool regular = e->d_type == DT_REG;
        // A link's own type says nothing of its target, and some file systems report no type, so
        // fstatat with flags 0 follows the link; a dangling one ends as not regular.
        if (comTipo && (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)) {
            struct stat st {};
            regular = ::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
        }
        if (!cada(nome, regular)) break;
    }
    ::closedir(d);
}

bool NomeDeCertificado(std::string_view nome) {
    const std::size_t ponto = nome.rfind('.');
    // For "ca.pem" the dot is at 2 and the length is 6, so 6 - 2 = 4: the dot and three letters.
    if (ponto == std::string_view::npos || nome.size() - ponto != 4) return false;
    std::string ext(nome.substr(ponto + 1));
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == "pem" || ext == "crt" || ext == "cer";
}

}  // namespace

bool NomeComHash(std::string_view nome) {
    const std::size_t ponto = nome.find('.');
    // "3513523f.0" has its dot at 8 and length 10, so one digit follows; a name without a dot
    // gives npos and fails here too.
    if (ponto != 8 || ponto + 1 >= nome.size()) return false;
    for (std::size_t i = 0; i < nome.size(); ++i) {
        const char c = nome[i];
        if (i == ponto) continue;
        const bool hex = (c >= '0' && c <= '9') || (i < ponto && c >= 'a' && c <= 'f');
        if (!hex) return false;
    }
    return true;
}

bool PastaIndexada(const std::string& pasta) {
    bool indexada = false;
    ListarPasta(pasta, false, [&](std::string_view nome, bool) {
        indexada = NomeComHash(nome);
        return !indexada;
    });
    return indexada;
}

void AcrescentarCertificados(X509_STORE* loja, const std::string& origem) {
    if (origem.empty()) return;
    std::error_code ec;
    const std::filesystem::path p(origem);
    if (std::filesystem::is_directory(p, ec)) {
        std::vector<std::string> avulsos;
        bool indexada = false;
        ListarPasta(origem, true, [&](std::string_view nome, bool regular) {
            if (!regular) return true;
            if (NomeComHash(nome))
                indexada = true;
            else if (NomeDeCertificado(nome))
                avulsos.push_back((p / nome).string());
            return true;
        });
        if (indexada)
            if (X509_LOOKUP* busca = X509_STORE_add_lookup(loja, X509_LOOKUP_hash_dir()))
                X509_LOOKUP_add_dir(busca, p.c_str(), X509_FILETYPE_PEM);
        // readdir gives no fixed order; sorting makes the load order repeatable.
        std::sort(avulsos.begin(), avulsos.end());
        for (const std::string& a : avulsos) X509_STORE_load_file(loja, a.c_str());
    } else if (std::filesystem::is_regular_file(p, ec)) {
        X509_STORE_load_file(loja, p.c_str());
    }
    // Files without a certificate leave entries in this thread's OpenSSL error queue, which a
    // later call could take for its own failure.
    ERR_clear_error();
}

}  // namespace selonota
