#include "cli/Vigia.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota::cli {

namespace fs = std::filesystem;

namespace {

// A name the watch takes: `.xml` in any case, not hidden (editors and copiers write those first).
bool NomeXml(const std::string& nome) {
    return nome.size() > 4 && nome.front() != '.' && SameTextNoCase(nome.substr(nome.size() - 4), ".xml");
}

constexpr std::uint32_t kEventos = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY;

}  // namespace

TVigiaPasta::TVigiaPasta(std::string pasta, std::chrono::milliseconds estavel)
    : FPasta(std::move(pasta)), FEstavel(estavel) {
    FFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd < 0 || ::inotify_add_watch(FFd, FPasta.c_str(), kEventos | IN_ONLYDIR) < 0) {
        const int erro = errno;
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
        throw EFiscalException("Não foi possível vigiar a pasta \"" + FPasta + "\": " + std::strerror(erro));
    }
    // The watch first, then the listing: a file that arrives in between is seen by one of them.
    Varrer(true);
}

TVigiaPasta::~TVigiaPasta() {
    if (FFd >= 0) ::close(FFd);
}

void TVigiaPasta::Ordenar(TPendente& p) {
    if (p.ComOrdem) return;
    p.ComOrdem = true;
    p.Ordem = FOrdem++;
}

void TVigiaPasta::Marcar(TPendente& p) {
    p.Pronto = true;
    Ordenar(p);
}

void TVigiaPasta::Anotar(const std::string& nome, bool pronto) {
    auto [it, novo] = FPendentes.try_emplace(nome);
    if (novo) it->second.Desde = std::chrono::steady_clock::now();
    if (pronto) Marcar(it->second);
}

bool TVigiaPasta::Marca(const std::string& caminho, TMarca& marca) {
    struct stat st {};
    if (::lstat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    marca.Inode = static_cast<std::uint64_t>(st.st_ino);
    marca.Tamanho = static_cast<std::uintmax_t>(st.st_size);
    marca.Mudanca = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void TVigiaPasta::Varrer(bool inicio) {
    FVarrida = std::chrono::steady_clock::now();
    std::vector<std::string> nomes;
    std::error_code ec;
    for (auto it = fs::directory_iterator(FPasta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code ecArquivo;
        const std::string nome = it->path().filename().string();
        if (NomeXml(nome) && it->is_regular_file(ecArquivo)) nomes.push_back(nome);
    }
    std::sort(nomes.begin(), nomes.end());
    // What was handed out and is gone, or has changed since, is no longer remembered.
    for (auto it = FEntregues.begin(); it != FEntregues.end();) {
        TMarca agora;
        if (Marca(FPasta + "/" + it->first, agora) && agora == it->second)
            ++it;
        else
            it = FEntregues.erase(it);
    }
    nomes.erase(
        std::remove_if(nomes.begin(), nomes.end(), [&](const std::string& n) { return FEntregues.count(n) > 0; }),
        nomes.end());
    // Those there at the start keep their sorted order ahead of anything that arrives later.
    for (const std::string& nome : nomes) {
        Anotar(nome, false);
        if (inicio) Ordenar(FPendentes[nome]);
    }
}

void TVigiaPasta::LerEventos() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(FFd, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t p = 0; p < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + p);
            p += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            // Events were lost: the folder itself says what is there.
            if (ev->mask & IN_Q_OVERFLOW) {
                Varrer(false);
                continue;
            }
            if (ev->len == 0 || (ev->mask & IN_ISDIR)) continue;
            const std::string nome(ev->name);
            if (!NomeXml(nome)) continue;
            // Something new happened to it: whatever was handed out under this name is past.
            FEntregues.erase(nome);
            Anotar(nome, (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0);
        }
    }
}

std::vector<std::string> TVigiaPasta::Prontos(int esperaMs) {
    pollfd pfd{FFd, POLLIN, 0};
    if (::poll(&pfd, 1, esperaMs) > 0) LerEventos();
    const auto agora = std::chrono::steady_clock::now();
    if (agora - FVarrida >= std::chrono::seconds(2)) Varrer(false);
    std::vector<std::pair<std::uint64_t, std::string>> prontos;
    for (auto it = FPendentes.begin(); it != FPendentes.end();) {
        TPendente& p = it->second;
        const std::string caminho = FPasta + "/" + it->first;
        TMarca marca;
        // Gone, or no longer a plain file: nothing to take.
        if (!Marca(caminho, marca)) {
            it = FPendentes.erase(it);
            continue;
        }
        if (!p.Pronto) {
            if (marca.Tamanho != p.Tamanho || marca.Mudanca != p.Mudanca) {
                p.Tamanho = marca.Tamanho;
                p.Mudanca = marca.Mudanca;
                p.Desde = agora;
            } else if (agora - p.Desde >= FEstavel) {
                Marcar(p);
            }
        }
        if (p.Pronto) {
            prontos.emplace_back(p.Ordem, caminho);
            FEntregues[it->first] = marca;
            it = FPendentes.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(prontos.begin(), prontos.end());
    std::vector<std::string> r;
    for (auto& [ordem, caminho] : prontos) r.push_back(std::move(caminho));
    return r;
}

namespace {

// The n-th name tried for `nome`: itself, then "nota-1.xml", "nota-2.xml" ...
std::string NomeNumerado(const std::string& nome, int n) {
    if (n == 0) return nome;
    const fs::path p(nome);
    return p.stem().string() + "-" + std::to_string(n) + p.extension().string();
}

// Renames `de` to `para` unless `para` exists; 0 or the errno.
int RenomearSemSubstituir(const std::string& de, const std::string& para) {
    if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, para.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the refusing rename: a hard link refuses an existing name too.
    if (::link(de.c_str(), para.c_str()) != 0) return errno;
    ::unlink(de.c_str());
    return 0;
}

}  // namespace

std::string MoverSemSobrescrever(const std::string& origem, const std::string& pasta, std::string& erro,
                                 const std::string& companheiro) {
    const std::string nome = fs::path(origem).filename().string();
    std::string fonte = origem;
    bool copia = false;
    int e = 0;
    for (int n = 0; n < 10000; ++n) {
        const std::string destino = (fs::path(pasta) / NomeNumerado(nome, n)).string();
        std::error_code ec;
        if (!companheiro.empty() && fs::exists(fs::symlink_status(destino + companheiro, ec))) continue;
        e = RenomearSemSubstituir(fonte, destino);
        if (e == EXDEV && !copia) {
            // Another file system: a whole copy beside the target first, moved the same way.
            std::string bytes;
            constexpr std::size_t kLimite = 256ULL * 1024 * 1024;
            fonte = (fs::path(pasta) / ("." + nome + ".movendo")).string();
            if ((e = LerArquivoInteiro(origem, bytes, kLimite)) == 0) e = GravarArquivoInteiro(fonte, bytes);
            if (e != 0) {
                erro = "Não foi possível mover \"" + origem + "\" para \"" + pasta + "\": " + std::strerror(e);
                return {};
            }
            copia = true;
            e = RenomearSemSubstituir(fonte, destino);
        }
        if (e == EEXIST) continue;
        if (e != 0) break;
        if (copia) ::unlink(origem.c_str());
        return destino;
    }
    if (copia) ::unlink(fonte.c_str());
    erro = "Não foi possível mover \"" + origem + "\" para \"" + pasta + "\": " + std::strerror(e ? e : EEXIST);
    return {};
}

}  // namespace selonota::cli
