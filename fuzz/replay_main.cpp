// A plain main for a fuzz target in the normal build: runs the target's input function once over
// every file named, every file of every folder named and, for "FOLDER/*.ext", every file of FOLDER
// ending in .ext (not recursing), so CTest replays the seeds a fuzzing run starts from. Exit status 1
// when nothing was run; a target that finds a fault stops the program itself (abort, trap), which
// fails the test.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Rodar(const std::filesystem::path& arquivo, int& rodados) {
    std::ifstream f(arquivo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++rodados;
}

}  // namespace

int main(int argc, char** argv) {
    int rodados = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path caminho(argv[i]);
        std::string extensao;
        if (const std::string nome = caminho.filename().string(); nome.rfind("*.", 0) == 0) {
            extensao = nome.substr(1);
            caminho = caminho.parent_path();
        }
        if (std::filesystem::is_directory(caminho)) {
            std::vector<std::filesystem::path> arquivos;
            for (const auto& e : std::filesystem::directory_iterator(caminho))
                if (e.is_regular_file() && (extensao.empty() || e.path().extension() == extensao))
                    arquivos.push_back(e.path());
            std::sort(arquivos.begin(), arquivos.end());
            for (const auto& a : arquivos) Rodar(a, rodados);
        } else {
            Rodar(caminho, rodados);
        }
    }
    std::printf("%d entradas\n", rodados);
    return rodados > 0 ? 0 : 1;
}
