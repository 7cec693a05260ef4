// The in-process signature check over files, as `verificar` does it for each (TDFeSSL::VerificarAssinatura
// on the text), in the files' order, REPEATS times; the files are read into memory first and checked
// once before the clock starts. Prints the CPU per document in microseconds ("selonota_us 97.4"); exit
// status 1 when a document does not check (the figure would mean nothing).
//
//   selonota_verificar_arquivos REPEATS FILE...
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "security/DFeSSL.h"

using namespace selonota;

namespace {

double Cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "uso: selonota_verificar_arquivos REPETICOES ARQUIVO...\n";
        return 2;
    }
    const int repeticoes = std::stoi(argv[1]);
    std::vector<std::string> textos;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        if (!in) {
            std::cerr << "não li " << argv[i] << "\n";
            return 2;
        }
        textos.push_back(ss.str());
    }
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(cryWinCrypt);
    ssl.SetSSLXmlSignLib(xsLibXml2);
    std::string msg;
    for (std::size_t i = 0; i < textos.size(); ++i)
        if (!ssl.VerificarAssinatura(textos[i], msg, "infNFe")) {
            std::cerr << "assinatura não conferiu: " << argv[i + 2] << ": " << msg << "\n";
            return 1;
        }
    const double t0 = Cpu();
    for (int r = 0; r < repeticoes; ++r)
        for (const std::string& t : textos) ssl.VerificarAssinatura(t, msg, "infNFe");
    const double docs = static_cast<double>(repeticoes) * static_cast<double>(textos.size());
    std::cout << "selonota_us " << (Cpu() - t0) / docs * 1e6 << "\n";
    return 0;
}
