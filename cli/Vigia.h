#pragma once
// `selonota vigiar`'s view of its folders: the `.xml` files that arrive in the input folder, each handed
// out once it is whole, and the moves that take an input away without ever writing over another file.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace selonota::cli {

// The `.xml` files (any case; not hidden ones, not in subfolders) of one folder, watched with inotify. A
// file is handed out once it is whole: closed after writing, moved in, or unchanged (size and time of
// change) for a moment, for writers that keep it open. The folder is also listed again every few
// seconds, for what inotify does not see (a network folder written from another machine); a file
// handed out that is still there unchanged (one that could not be moved away) is not handed out again.
// The files already there when the watch starts come first, sorted by name; the others in the order
// they became whole.
class TVigiaPasta {
public:
    // Raises EFiscalException when the folder cannot be watched.
    explicit TVigiaPasta(std::string pasta, std::chrono::milliseconds estavel = std::chrono::milliseconds(1000));
    ~TVigiaPasta();
    TVigiaPasta(const TVigiaPasta&) = delete;
    TVigiaPasta& operator=(const TVigiaPasta&) = delete;

    // Waits up to `esperaMs` for news (a signal ends the wait early) and returns the paths now whole,
    // each once; a name that arrives again later is handed out again.
    std::vector<std::string> Prontos(int esperaMs);

private:
    // A file as its folder entry shows it: which file, how long, when last changed.
    struct TMarca {
        std::uint64_t Inode = 0;
        std::uintmax_t Tamanho = 0;
        std::int64_t Mudanca = -1;  // ns
        bool operator==(const TMarca&) const = default;
    };
    struct TPendente {
        std::uintmax_t Tamanho = 0;
        std::int64_t Mudanca = -1;  // time of last change, ns
        std::chrono::steady_clock::time_point Desde;
        bool Pronto = false;
        bool ComOrdem = false;
        std::uint64_t Ordem = 0;
    };
    void Ordenar(TPendente& p);
    void Marcar(TPendente& p);
    void Anotar(const std::string& nome, bool pronto);
    void Varrer(bool inicio);
    // The entry of `caminho` when it is a plain file.
    static bool Marca(const std::string& caminho, TMarca& marca);
    void LerEventos();

    std::string FPasta;
    std::chrono::milliseconds FEstavel;
    int FFd = -1;
    std::map<std::string, TPendente> FPendentes;
    std::map<std::string, TMarca> FEntregues;  // handed out, as they were then
    std::chrono::steady_clock::time_point FVarrida;
    std::uint64_t FOrdem = 0;
};

// Moves `origem` into the folder `pasta` under its own name, or with "-1", "-2" ... before the extension
// when that name is taken: never over another file (the rename refuses to replace). Across file
// systems the bytes are copied whole (temporary file, then the same refusing rename) and the input
// removed after. A name whose `companheiro` (the note ".txt" beside it) is there is taken too. Returns
// the new path; empty, with `erro` filled, when it could not be moved (the input then stays where it was).
std::string MoverSemSobrescrever(const std::string& origem, const std::string& pasta, std::string& erro,
                                 const std::string& companheiro = "");

}  // namespace selonota::cli
