#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* kUsage =
    "Uso: selonota [opções] [comando]\n"
    "\n"
    "Anexa o protocolo de autorização da SEFAZ a uma NF-e ou NFC-e assinada (nfeProc).\n"
    "\n"
    "Opções:\n"
    "  -h, --help       mostra esta ajuda\n"
    "  -v, --version    mostra a versão\n";

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "-v" || a == "--version") {
            std::cout << "selonota " << SELONOTA_VERSION << "\n";
            return 0;
        }
        std::cerr << "selonota: opção ou comando desconhecido: " << a << "\n"
                  << "Use 'selonota --help' para ver as opções.\n";
        return 2;
    }
    std::cout << kUsage;
    return 0;
}
