// Reading and writing an NF-e, next to parsing the same text three times with libxml2: reading plus
// writing a typical document should cost less than those three parses.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "nfe/FiscalNFeClass.h"
#include "nfe/FiscalNFeXmlReader.h"
#include "nfe/FiscalNFeXmlWriter.h"

using namespace selonota;

namespace {

std::string LerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A one-item processed NF-e as the workflow loads it (compact, signed, with its protocol) and the same
// document with more items (copies of the first).
const std::string& Documento(int itens) {
    static const std::string um = LerArquivo(std::string(SELONOTA_TEST_DATA_DIR) + "/samples/nfeproc55_pr_unimake.xml");
    static std::map<int, std::string> outros;
    if (itens <= 1) return um;
    auto it = outros.find(itens);
    if (it != outros.end()) return it->second;
    TNFe nfe;
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo(um);
    leitor.LerXml();
    TDetCollectionItem item = nfe.Det[0];
    item.nItem = 0;  // numbered by position
    while (nfe.Det.Count() < static_cast<std::size_t>(itens)) nfe.Det.Add(item);
    TNFeXmlWriter escritor(&nfe);
    escritor.GerarXml();
    return outros[itens] = escritor.Xml();
}

// What the workflow does when a signature fails: read the document into the model and write it back.
// Gives the size written; the text goes first, then the writer, the reader and the model.
std::size_t LerEGravar(const std::string& texto) {
    TNFe nfe;
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo(texto);
    leitor.LerXml();
    TNFeXmlWriter escritor(&nfe);
    escritor.GerarXml();
    return escritor.Xml().size();
}

void BM_LerNFe(benchmark::State& state) {
    const std::string& texto = Documento(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TNFe nfe;
        TNFeXmlReader leitor(&nfe);
        leitor.SetArquivo(texto);
        benchmark::DoNotOptimize(leitor.LerXml());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texto.size()));
}

void BM_GravarNFe(benchmark::State& state) {
    const std::string& texto = Documento(static_cast<int>(state.range(0)));
    TNFe nfe;
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo(texto);
    leitor.LerXml();
    for (auto _ : state) {
        TNFeXmlWriter escritor(&nfe);
        escritor.GerarXml();
        benchmark::DoNotOptimize(escritor.Xml());
    }
}

void BM_LerEGravarNFe(benchmark::State& state) {
    const std::string& texto = Documento(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(LerEGravar(texto));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * texto.size()));
}

void BM_LibXml2TresVezes(benchmark::State& state) {
    const std::string& texto = Documento(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            xmlDocPtr doc =
                xmlReadMemory(texto.data(), static_cast<int>(texto.size()), "nfe.xml", nullptr, XML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(3 * state.iterations() * texto.size()));
}

// The goal as one figure: both sides timed in turn within each iteration, so a busy machine slows
// them alike. "razao" is read+write time over three-parse time (below 1 meets the goal).
void BM_RazaoLerEGravarSobreTresParses(benchmark::State& state) {
    const std::string& texto = Documento(static_cast<int>(state.range(0)));
    using Relogio = std::chrono::steady_clock;
    Relogio::duration nosso{}, libxml2{};
    for (auto _ : state) {
        const auto t0 = Relogio::now();
        benchmark::DoNotOptimize(LerEGravar(texto));
        const auto t1 = Relogio::now();
        for (int i = 0; i < 3; ++i) {
            xmlDocPtr doc =
                xmlReadMemory(texto.data(), static_cast<int>(texto.size()), "nfe.xml", nullptr, XML_PARSE_NONET);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
        const auto t2 = Relogio::now();
        nosso += t1 - t0;
        libxml2 += t2 - t1;
    }
    state.counters["razao"] = static_cast<double>(nosso.count()) / static_cast<double>(libxml2.count());
}

}  // namespace

BENCHMARK(BM_RazaoLerEGravarSobreTresParses)->Arg(1)->Arg(10)->Arg(50)->Arg(990)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LerNFe)->Arg(1)->Arg(990)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GravarNFe)->Arg(1)->Arg(990)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LerEGravarNFe)->Arg(1)->Arg(990)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibXml2TresVezes)->Arg(1)->Arg(990)->Unit(benchmark::kMicrosecond);
