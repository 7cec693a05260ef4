/*
 * Writes and reads whole files with plain POSIX calls and reports failures as errno values.
 * Writing goes through a temporary file in the target's own folder, renamed over the target as the
 * last step that can fail. The two readers take their bytes from a descriptor opened once, and
 * both bound how much they read.
 */
#include "xml/FiscalArquivoInteiro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// Joins folder and name directly, so pasta must end with its separator or be empty. For "/x/" and
// "a.xml" the result looks like "/x/.a.xml.0123456789ab.tmp". The mask keeps 48 bits, which is 12
// hex digits. The generator is per thread, so no lock is needed.
std::string NomeTemporario(const std::string& pasta, const std::string& nome) {
    static thread_local std::mt19937_64 gerador(
        std::random_device{}() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    char sufixo[20];
    std::snprintf(sufixo, sizeof sufixo, "%012llx", static_cast<unsigned long long>(gerador() & 0xFFFFFFFFFFFFull));
    return pasta + "." + nome + "." + sufixo + ".tmp";
}

}  // namespace

int GravarArquivoInteiro(const std::string& caminho, std::string_view dados, bool duravel) {
    const std::string pasta = ExtractFilePath(caminho);
    const std::string nome = ExtractFileName(caminho);
    if (nome.empty()) return EISDIR;

    std::string temporario;
    int fd = -1;
    for (int tentativa = 0; fd < 0 && tentativa < 16; ++tentativa) {
        temporario = NomeTemporario(pasta, nome);
        // O_EXCL makes the open fail when the name is taken, so another writer's file is never
        // reused. Only that case, EEXIST, is tried again with a new name.
        fd = ::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;

    // The errno is passed by value before close and unlink run, since either of them may change
    // it.
    const auto desistir = [&](int erro) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporario.c_str());
        return erro;
    };
    std::size_t escrito = 0;
    while (escrito < dados.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from escrito.
        const ssize_t n = ::write(fd, dados.data() + escrito, dados.size() - escrito);
        if (n < 0) {
            if (errno == EINTR) continue;
            return desistir(errno);
        }
        escrito += static_cast<std::size_t>(n);
    }
    // A full disk may only show here, when the delayed blocks are written.
    if (duravel && ::fsync(fd) != 0) return desistir(errno);
    const int fechado = ::close(fd);
    // The descriptor is gone even when close reports an error; -1 keeps desistir from closing it a
    // second time.
    fd = -1;
    if (fechado != 0) return desistir(errno);
    if (::rename(temporario.c_str(), caminho.c_str()) != 0) return desistir(errno);
    if (!duravel) return 0;

    const std::string pastaAberta = pasta.empty() ? std::string(".") : pasta;
    // Flushes the folder entry that the rename changed. A failure here is not returned, because
    // the target already holds the new content.
    const int dirfd = ::open(pastaAberta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return 0;
}

int LerArquivoInteiro(const std::string& caminho, std::string& dados, std::size_t limite) {
    dados.clear();
    const int fd = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    // The size only saves reallocations. The limit is enforced on the bytes actually read, as a
    // file can grow or report size 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) <= limite)
        dados.reserve(static_cast<std::size_t>(st.st_size));
    char bloco[64 * 1024];
    int erro = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            erro = errno;
            break;
        }
        if (n == 0) break;
        if (dados.size() + static_cast<std::size_t>(n) > limite) {
            erro = EFBIG;
            break;
        }
        dados.append(bloco, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Swapping with an empty string also releases the memory, which clear would keep.
    if (erro) std::string().swap(dados);
    return erro;
}

TArquivoDoDono LerArquivoDoDono(const std::string& caminho, bool seguirLigacao) {
    TArquivoDoDono r;
    const int fd =
        ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (seguirLigacao ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        r.Falha = TArquivoDoDono::Abrir;
        r.Erro = errno;
        return r;
    }
    struct stat st {};
    // Checked on the open descriptor and not on the path, so the file examined is the one read.
    // The mask 077 covers group and others: mode 0600 passes, 0640 is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        r.Falha = TArquivoDoDono::NaoComum;
    else if (st.st_uid != ::geteuid())
        r.Falha = TArquivoDoDono::OutroDono;
    else if ((st.st_mode & 077) != 0)
        r.Falha = TArquivoDoDono::AbertoAOutros;
    r.Modo = static_cast<unsigned>(st.st_mode & 07777);
    char bloco[4096];
    // Falha is tested first, so a refused file is never read.
    for (ssize_t n = 0; r.Falha == TArquivoDoDono::Nenhuma && r.Texto.size() < std::size_t{64} * 1024 &&
                        (n = ::read(fd, bloco, sizeof bloco)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.Texto.append(bloco, static_cast<std::size_t>(n));
    }
    // Unlike memset, this call is not optimised away. It clears the block only; Texto still holds
    // the content.
    explicit_bzero(bloco, sizeof bloco);
    ::close(fd);
    return r;
}

}  // namespace selonota
