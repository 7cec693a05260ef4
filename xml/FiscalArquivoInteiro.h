#pragma once
// The one way this program writes a file: the bytes go to a new file beside the target, are flushed
// to disk, and the new file is renamed over the target. A reader (or a crash, or a full disk) sees
// the old content or the whole new one, never a part.
#include <cstddef>
#include <string>
#include <string_view>

namespace selonota {

// Writes `dados` whole to `caminho`, replacing the file. The folder must exist. Returns 0, or the
// errno of the step that failed; on failure the target is untouched and no temporary file is left.
// A copy kept only for the record (the request and answer of a call) passes duravel = false: it is
// still written whole and renamed, but not flushed, since losing it to a power cut loses nothing.
[[nodiscard]] int GravarArquivoInteiro(const std::string& caminho, std::string_view dados, bool duravel = true);

// Reads the file at `caminho` whole into `dados`, but never more than `limite` bytes: a longer file (or a
// device that never ends) stops the read there and gives EFBIG, with `dados` emptied. Returns 0 or the
// errno of the step that failed.
[[nodiscard]] int LerArquivoInteiro(const std::string& caminho, std::string& dados, std::size_t limite);

// A secret kept in a file (a password): the file must be a regular file of this user that no one else
// may read or change, as ssh asks of a key. Its first 64 KiB, or why it was refused; the caller takes
// the line it wants and words the refusal.
struct TArquivoDoDono {
    enum TFalha { Nenhuma, Abrir, NaoComum, OutroDono, AbertoAOutros };
    TFalha Falha = Nenhuma;
    int Erro = 0;       // Abrir: the errno
    unsigned Modo = 0;  // AbertoAOutros: the permission bits
    std::string Texto;
};
// `seguirLigacao` false refuses a symbolic link in the last part of `caminho` (Abrir, ELOOP). A FIFO
// put in the file's place never blocks the read.
TArquivoDoDono LerArquivoDoDono(const std::string& caminho, bool seguirLigacao);

}  // namespace selonota
