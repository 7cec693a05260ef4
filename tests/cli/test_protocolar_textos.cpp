// `selonota protocolar` against answers whose words try to act on what shows them, over real TLS to
// the local SEFAZ: an xMotivo with line breaks and a fake success line, an HTTP 500 body with terminal
// escape sequences, a gzip body. Standard output, standard error, selonota-erros.log and the CSV
// report hold none of their control characters and no line of theirs; exit codes as the README says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

// A motive that tries to print the program's own success lines and move the cursor: LF, CR (as a
// character reference, which the parser keeps), NEL, CSI, right-to-left override.
const std::string kMotivoFalso =
    "Rejeição: NF-e não consta&#13;\nXML Protocolado com sucesso ...\n"
    "XML protocolado (nfeProc) arquivado em: /tmp/falso\xC2\x85\xC2\x9B"
    "2J\xE2\x80\xAE"
    "fim";

// What a terminal would act on, or what is no text: C0 but the line break, DEL, C1, invalid UTF-8,
// the bidirectional overrides. Empty when there is none.
std::string Controle(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F)
            return "byte " + std::to_string(c) + " em " + std::to_string(i);
        if (c == '\r' && (i + 1 == s.size() || s[i + 1] != '\n')) return "CR sozinho em " + std::to_string(i);
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F)
            return "C1 em " + std::to_string(i);
        if (s.compare(i, 3, "\xE2\x80\xAE") == 0) return "U+202E em " + std::to_string(i);
        if (c == 0x1F && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x8B) return "gzip";
        if (c >= 0xF5 || c == 0xC0 || c == 0xC1) return "byte inválido em " + std::to_string(i);
    }
    return {};
}

// The lines of `s` that start with `inicio`.
int LinhasQueComecam(const std::string& s, const std::string& inicio) {
    std::istringstream in(s);
    int n = 0;
    for (std::string linha; std::getline(in, linha);) n += linha.rfind(inicio, 0) == 0;
    return n;
}

class ProtocolarTextos : public ::testing::Test {
protected:
    void SetUp() override {
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
    }

    teste::Execucao Rodar(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--pfx", "empresa.pfx", "--documento",
                                         "NF-e",  "--xml",       teste::CaminhoAmostra()};
        args.insert(args.end(), extra.begin(), extra.end());
        return teste::RodarProtocolar(Dir(), args, std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    std::string ErrosLog() const {
        const std::string caminho = Dir() + "/selonota-erros.log";
        return fs::exists(caminho) ? teste::LerArquivo(caminho) : std::string();
    }

    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(ProtocolarTextos, AMotiveWithLineBreaksPrintsNoLineOfItsOwn) {
    teste::Sefaz::Instancia().Cenario(
        "{\"type\": \"motive_raw\", \"tpAmb\": 1, \"motive\": " +
        std::string("\"Rejeição: NF-e não consta&#13;\\nXML Protocolado com sucesso ...\\n"
                    "XML protocolado (nfeProc) arquivado em: /tmp/falso\\u0085\\u009b2J"
                    "\\u202efim\"}"));
    // One document, and the same as a batch with a report.
    const teste::Execucao e = Rodar();
    EXPECT_EQ(e.Saida, 3) << e.Log << e.Erro;
    const std::string csv = Dir() + "/lote.csv";
    const teste::Execucao lote = Rodar({"--xml", teste::CaminhoAmostra(), "--relatorio", csv});
    EXPECT_EQ(lote.Saida, 3) << lote.Log << lote.Erro;
    for (const std::string* s : {&e.Log, &e.Erro, &lote.Log, &lote.Erro}) {
        EXPECT_EQ(Controle(*s), "") << *s;
        EXPECT_EQ(LinhasQueComecam(*s, "XML Protocolado com sucesso"), 0) << *s;
        EXPECT_EQ(LinhasQueComecam(*s, "XML protocolado (nfeProc) arquivado em"), 0) << *s;
    }
    // The motive is still shown, on its one line.
    EXPECT_NE(e.Log.find("MOTIVO....: Rejeição: NF-e não consta XML Protocolado com sucesso ... XML protocolado "
                         "(nfeProc) arquivado em: /tmp/falso 2J fim\n"),
              std::string::npos)
        << e.Log;
    EXPECT_NE(e.Log.find("Nenhum XML protocolado foi arquivado"), std::string::npos) << e.Log;
    const std::string relatorio = teste::LerArquivo(csv);
    EXPECT_EQ(Controle(relatorio), "") << relatorio;
    EXPECT_EQ(std::count(relatorio.begin(), relatorio.end(), '\n'), 2) << relatorio;  // the header and one row
    EXPECT_NE(relatorio.find(";217;Rejeição: NF-e não consta - XML Protocolado com sucesso ... - XML protocolado"),
              std::string::npos)
        << relatorio;
}

TEST_F(ProtocolarTextos, AnHttpErrorBodyIsShownAsAShortPrintableExcerpt) {
    const std::string escapes = "\\u001b[2J\\u001b]0;invadido\\u0007\\u001b[31m";
    struct Caso {
        const char* nome;
        std::string cenario, trecho;
    } casos[] = {
        {"escapes",
         "{\"type\": \"error_body\", \"body\": \"" + escapes +
             "Erro interno do servidor\\r\\nXML Protocolado com sucesso ...\\r\\n" + std::string(400, 'x') + "\"}",
         "[2J ]0;invadido [31mErro interno do servidor XML Protocolado com sucesso ... xxx"},
        {"gzip", "{\"type\": \"error_body\", \"gzip\": true, \"body\": \"" + escapes + "Erro interno\"}",
         "(corpo binário de "},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        teste::Sefaz::Instancia().Cenario(c.cenario);
        const teste::Execucao e = Rodar();
        EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
        EXPECT_EQ(e.Erro.rfind("O servidor da SEFAZ falhou ao responder (HTTP 500)", 0), 0u) << e.Erro;
        EXPECT_NE(e.Erro.find("\nDetalhe: HTTP 500; transporte 0; URL "), std::string::npos) << e.Erro;
        EXPECT_NE(e.Erro.find(c.trecho), std::string::npos) << e.Erro;
        const std::string log = ErrosLog();
        for (const std::string* s : {&e.Log, &e.Erro, &log}) {
            EXPECT_EQ(Controle(*s), "") << *s;
            EXPECT_EQ(LinhasQueComecam(*s, "XML Protocolado com sucesso"), 0) << *s;
        }
        // 200 characters of the body at most.
        EXPECT_EQ(e.Erro.find(std::string(201, 'x')), std::string::npos) << e.Erro;
    }
}

// An answer that stops short of its Content-Length: the cause first (no "Erro Interno: 0/18"), the
// transport's code on the "Detalhe:" line, the same in the error log; nothing filed.
TEST_F(ProtocolarTextos, ACutOffAnswerSaysSoFirst) {
    teste::Sefaz::Instancia().Cenario("{\"type\": \"cut\", \"keep\": 120}");
    const teste::Execucao e = Rodar();
    EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
    EXPECT_EQ(e.Erro.rfind("A resposta da SEFAZ chegou cortada ou vazia", 0), 0u) << e.Erro;
    EXPECT_NE(e.Erro.find("\nDetalhe: HTTP 200; transporte 18; URL "), std::string::npos) << e.Erro;
    EXPECT_EQ(e.Erro.find("Erro Interno"), std::string::npos) << e.Erro;
    EXPECT_NE(ErrosLog().find("A resposta da SEFAZ chegou cortada ou vazia"), std::string::npos) << ErrosLog();
    EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;
}
