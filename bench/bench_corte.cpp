// What cutting a file of many documents costs: reads the file, cuts it as a batch does
// (CortarDocumentos) and prints its size, the documents found, the seconds the cut took and the peak
// memory above what the process held before reading it. scripts/bench-corte.sh runs it over files of
// several sizes and prints the ratios.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "componente/NotasFiscais.h"

namespace {

long PicoKiB() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: selonota_bench_corte ARQUIVO.xml\n");
        return 2;
    }
    const long antes = PicoKiB();
    try {
        std::ifstream arquivo(argv[1], std::ios::binary);
        const std::string texto((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
        const auto inicio = std::chrono::steady_clock::now();
        const std::vector<std::string> documentos = selonota::CortarDocumentos(texto);
        const std::chrono::duration<double> tempo = std::chrono::steady_clock::now() - inicio;
        std::printf("%zu %zu %.3f %ld\n", texto.size(), documentos.size(), tempo.count(), (PicoKiB() - antes) * 1024);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
