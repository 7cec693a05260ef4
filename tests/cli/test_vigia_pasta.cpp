// The watch's folder on its own: which files it hands out and in what order, and moves that never write
// over another file, on one file system and across two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"
#include "cli/Vigia.h"

namespace fs = std::filesystem;
using selonota::cli::MoverSemSobrescrever;
using selonota::cli::TVigiaPasta;

namespace {

// What the watch hands out until `n` paths came (or 30 s passed), as file names.
std::vector<std::string> Colher(TVigiaPasta& vigia, std::size_t n) {
    std::vector<std::string> r;
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (r.size() < n && std::chrono::steady_clock::now() < prazo)
        for (const std::string& p : vigia.Prontos(50)) r.push_back(fs::path(p).filename().string());
    return r;
}

}  // namespace

// The files there at the start come first and sorted (only `.xml`, in any case, not hidden, not folders);
// one moved in and one written and left open come after, each once.
TEST(VigiaPasta, OrdemENomes) {
    teste::PastaDeTrabalho pasta;
    const std::string d = pasta.Caminho().toStdString() + "/entrada";
    fs::create_directories(d + "/sub.xml");
    for (const char* f : {"c.xml", "a.XML", "b.xml", ".oculto.xml", "nota.txt", "sub.xml/d.xml"})
        std::ofstream(d + "/" + f) << "x";
    TVigiaPasta vigia(d, std::chrono::milliseconds(200));
    EXPECT_EQ(Colher(vigia, 3), (std::vector<std::string>{"a.XML", "b.xml", "c.xml"}));

    std::ofstream(pasta.Caminho().toStdString() + "/movida.tmp") << "y";
    fs::rename(pasta.Caminho().toStdString() + "/movida.tmp", d + "/movida.xml");
    std::ofstream aberto(d + "/aberto.xml");
    aberto << "z" << std::flush;
    const std::vector<std::string> depois = Colher(vigia, 2);
    EXPECT_EQ(std::set<std::string>(depois.begin(), depois.end()), (std::set<std::string>{"movida.xml", "aberto.xml"}));
    EXPECT_EQ(depois.size(), 2u);
    // Nothing more: a file handed out and still there (one that could not be moved away) is not handed
    // out again while nothing new happens to it, not even when the folder is listed again.
    std::vector<std::string> deNovo;
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(2600);
    while (std::chrono::steady_clock::now() < fim)
        for (const std::string& p : vigia.Prontos(100)) deNovo.push_back(p);
    EXPECT_EQ(deNovo, std::vector<std::string>{});
    // Written again, it is new.
    std::ofstream(d + "/b.xml", std::ios::app) << "mais";
    EXPECT_EQ(Colher(vigia, 1), std::vector<std::string>{"b.xml"});

    EXPECT_THROW(TVigiaPasta(d + "/nao-existe"), std::exception);
}

// A taken name gets -1, -2 ...; a name whose note is there is taken too; across file systems the bytes
// are copied whole and the input removed, with no temporary file left.
TEST(VigiaPasta, MoverSemSobrescrever) {
    teste::PastaDeTrabalho pasta;
    const std::string d = pasta.Caminho().toStdString();
    fs::create_directories(d + "/destino");
    std::ofstream(d + "/destino/nota.xml") << "antiga";
    std::ofstream(d + "/destino/nota-1.xml.txt") << "nota de outro arquivo";
    for (const char* conteudo : {"primeira", "segunda"}) {
        std::ofstream(d + "/nota.xml") << conteudo;
        std::string erro;
        const std::string destino = MoverSemSobrescrever(d + "/nota.xml", d + "/destino", erro, ".txt");
        EXPECT_EQ(erro, "");
        EXPECT_EQ(teste::LerArquivo(destino), conteudo);
        EXPECT_FALSE(fs::exists(d + "/nota.xml"));
    }
    EXPECT_EQ(teste::LerArquivo(d + "/destino/nota.xml"), "antiga");
    EXPECT_EQ(teste::LerArquivo(d + "/destino/nota-2.xml"), "primeira");
    EXPECT_EQ(teste::LerArquivo(d + "/destino/nota-3.xml"), "segunda");
    EXPECT_FALSE(fs::exists(d + "/destino/nota-1.xml"));

    // A folder that does not exist: the input stays.
    std::ofstream(d + "/fica.xml") << "x";
    std::string erro;
    EXPECT_EQ(MoverSemSobrescrever(d + "/fica.xml", d + "/nada", erro), "");
    EXPECT_NE(erro.find("Não foi possível mover"), std::string::npos);
    EXPECT_TRUE(fs::exists(d + "/fica.xml"));

    // Another file system, when the machine has one at hand.
    std::error_code ec;
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm, ec) || fs::space(shm, ec).capacity == fs::space(d, ec).capacity)
        GTEST_SKIP() << "sem outro sistema de arquivos";
    const fs::path outro = shm / ("selonota_vigia_" + std::to_string(::getpid()));
    fs::create_directories(outro);
    std::ofstream(outro / "fica.xml") << "ocupado";
    erro.clear();
    const std::string destino = MoverSemSobrescrever(d + "/fica.xml", outro.string(), erro);
    EXPECT_EQ(erro, "");
    EXPECT_EQ(destino, (outro / "fica-1.xml").string());
    EXPECT_EQ(teste::LerArquivo(destino), "x");
    EXPECT_EQ(teste::LerArquivo((outro / "fica.xml").string()), "ocupado");
    EXPECT_FALSE(fs::exists(d + "/fica.xml"));
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(outro)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    EXPECT_EQ(nomes, (std::vector<std::string>{"fica-1.xml", "fica.xml"}));
    fs::remove_all(outro);
}
