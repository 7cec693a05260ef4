// `selonota verificar` on hostile files, run as the built program: each is refused with the limit it
// passes named (no figure of time is asserted; scripts/bench-hostil.sh shows them), and a file name
// with control characters reaches neither output with them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each test writes an XML into a folder of its own, runs the program on it through the shell and
// judges the run by exit status and printed text alone. Nfe and Repetir build the input, Gravar
// stores it, and Verificar sends both outputs to files there and reads them back. Those two files
// are overwritten by the next run, so a result carries their text as strings.
const std::string kPrograma = std::string(SELONOTA_PROGRAM_DIR) + "/selonota";
const std::string kNS = "http://www.portalfiscal.inf.br/nfe";

// A file that cannot be opened reads as an empty string, without an error.
std::string Ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Within single quotes the shell takes every byte literally, newlines and ESC included; only the
// quote itself must close, be escaped and reopen, so a'b becomes 'a'\''b'.
std::string Aspas(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string Repetir(const std::string& s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

// An NF-e shell around `dentro`, with `atributos` on its infNFe.
std::string Nfe(const std::string& atributos, const std::string& dentro) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><NFe xmlns=\"" + kNS +
           "\"><infNFe Id=\"NFe35200100000000000000550010000000011000000010\" versao=\"4.00\"" + atributos +
           "><ide><cUF>35</cUF></ide>" + dentro + "</infNFe></NFe>";
}

class CliLimites : public ::testing::Test {
protected:
    CliLimites() {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char modelo[] = "/tmp/selonota-limites-XXXXXX";
        if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
        FPasta = modelo;
    }
    ~CliLimites() override {
        // With an error_code a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(FPasta, ec);
    }

    struct TResultado {
        int rc = -1;
        std::string saida, erro;
    };

    TResultado Verificar(const std::string& arquivo) {
        const std::string out = FPasta + "/stdout", err = FPasta + "/stderr";
        const std::string cmd =
            Aspas(kPrograma) + " verificar " + Aspas(arquivo) + " >" + Aspas(out) + " 2>" + Aspas(err) + " </dev/null";
        // Quoted a second time because two shells parse it: the one std::system starts, then the
        // inner /bin/sh.
        const int st = std::system(("/bin/sh -c " + Aspas(cmd)).c_str());
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, Ler(out), Ler(err)};
    }

    std::string Gravar(const std::string& nome, const std::string& dados) {
        const std::string caminho = FPasta + "/" + nome;
        // The temporary stream closes at the end of this statement, so the data is flushed before
        // the program opens the file.
        std::ofstream(caminho, std::ios::binary | std::ios::trunc) << dados;
        return caminho;
    }

    std::string FPasta;
};

}  // namespace

TEST_F(CliLimites, VerificarRefusesHostileFilesNamingTheLimit) {
    std::string atributos;
    // The names differ (a0, a1, ...) because a repeated attribute is itself an XML error.
    for (int i = 0; i < 200000; ++i) atributos += " a" + std::to_string(i) + "=\"\"";
    // Each input passes its own limit and stays below the others: 100,000 nested elements are
    // under 500,000 nodes and take about 0.7 MB.
    const struct {
        const char* nome;
        std::string xml, limite;
    } casos[] = {
        // The audit's file: 2.3 MB, 200,000 attributes on one element.
        {"atributos", Nfe(atributos, ""), "um elemento tem mais de 64 atributos (limite de 64 por elemento)"},
        {"aninhamento", Nfe("", Repetir("<x>", 100000) + Repetir("</x>", 100000)),
         "elementos aninhados em mais de 64 níveis (limite de 64)"},
        {"elementos", Nfe("", Repetir("<x/>", 600000)), "mais de 500000 nós"},
        {"tamanho", Nfe("", "<obs>" + std::string(17 * 1024 * 1024, 'A') + "</obs>"),
         "mais de 16 MB (limite de 16 MB)"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const TResultado r = Verificar(Gravar(std::string(c.nome) + ".xml", c.xml));
        EXPECT_EQ(r.rc, 1) << r.saida << r.erro;
        EXPECT_NE(r.erro.find("XML recusado: "), std::string::npos) << r.erro;
        EXPECT_NE(r.erro.find(c.limite), std::string::npos) << r.erro;
        EXPECT_EQ(r.saida, "");
    }
}

TEST_F(CliLimites, AFileNameWithControlCharactersIsShownWithoutThem) {
    const std::string caminho = Gravar("nota\x1b]0;titulo\x07\x1b[2J\nfalsa.xml", Nfe("", ""));
    const TResultado r = Verificar(caminho);
    EXPECT_EQ(r.rc, 1) << r.saida << r.erro;
    const std::string tudo = r.saida + r.erro;
    // Without the cast, accented UTF-8 bytes could be negative where char is signed and count as
    // controls.
    EXPECT_EQ(std::count_if(tudo.begin(), tudo.end(),
                            [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; }),
              0)
        << tudo;
    EXPECT_EQ(std::count(tudo.begin(), tudo.end(), '\n'), 1) << tudo;  // one line for the file
    // ESC becomes a space, BEL with ESC a single space, and the newline " - ".
    EXPECT_NE(tudo.find("nota ]0;titulo [2J - falsa.xml"), std::string::npos) << tudo;
}
