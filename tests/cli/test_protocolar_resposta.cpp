// `selonota protocolar` against answers that must not be believed, over real TLS to the local
// SEFAZ: each ends without a success line and without a processed document in the archive; the
// honest answer still files it byte for byte. Then a program folder on a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kOutraChave = "35260106916714000120550010000012461440396740";

// The protocol as the simulator writes it for the scenarios below (the answer's own bytes).
std::string ProtSimulado(const std::string& nProt) {
    return "<protNFe versao=\"4.00\"><infProt Id=\"ID" + nProt +
           "\"><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>" + std::string(teste::kChave) +
           "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto><nProt>" + nProt + "</nProt><digVal>" +
           teste::kDigest +
           "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
}

// An authorized answer for the sample, with `extra` JSON members added or overriding.
std::string Autorizada(const std::string& extra = "") {
    return "{\"type\": \"authorized\", \"digVal\": \"" + std::string(teste::kDigest) +
           "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

class ProtocolarResposta : public ::testing::Test {
protected:
    void SetUp() override {
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
    }

    // Runs the executable in the working folder; `home` replaces the program folder when given.
    teste::Execucao Rodar(const std::string& home = "") {
        return teste::RodarProtocolar(Dir(),
                                      {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", teste::CaminhoAmostra()},
                                      std::string("SELONOTA_SENHA=") + teste::kSenhaPfx +
                                          (home.empty() ? "" : " SELONOTA_HOME=" + teste::Aspas(home)));
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    static std::string Arquivo(const std::string& home) {
        return home + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" + teste::kChave + "-nfe.xml";
    }
    static std::string Esperado() {
        const std::string amostra = teste::LerArquivo(teste::CaminhoAmostra());
        return kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + amostra.substr(kDecl.size()) +
               ProtSimulado("135260000000042") + "</nfeProc>";
    }

    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(ProtocolarResposta, HonestAnswerFilesTheProcessedDocumentByteForByte) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    const teste::Execucao e = Rodar();
    EXPECT_EQ(e.Saida, 0) << e.Erro;
    EXPECT_NE(e.Log.find("XML Protocolado com sucesso ..."), std::string::npos) << e.Log;
    EXPECT_EQ(teste::LerArquivo(Arquivo(Dir())), Esperado());
    EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), Esperado());
}

TEST_F(ProtocolarResposta, AnswersThatDoNotBelongToTheDocumentFileNothing) {
    struct {
        const char* caso;
        std::string cenario;
        int saida;
        std::string mensagem;  // on standard error, or in the log for a real status
    } casos[] = {
        {"protocol for another key", Autorizada("\"protChNFe\": \"" + kOutraChave + "\""), 1,
         "O protocolo (protNFe) da resposta da SEFAZ é da chave \"" + kOutraChave + "\""},
        {"no digVal", "{\"type\": \"authorized\", \"nProt\": \"135260000000042\", \"tpAmb\": 1}", 1,
         "não traz o DigestValue (digVal)"},
        {"another document's digest", Autorizada("\"digVal\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAA=\""), 1,
         "DigestValue do documento " + std::string(teste::kChave) +
             " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo "},
        {"homologation answer for a production document", Autorizada("\"tpAmb\": 2"), 1,
         "A resposta da SEFAZ é do ambiente 2 (homologação), mas o documento é do ambiente 1 (produção)."},
        {"homologation protocol only", Autorizada("\"protTpAmb\": 2"), 1, "do ambiente 2 (homologação)"},
        {"inner 302 under an outer 100", Autorizada("\"protCStat\": 302"), 3, "CSTAT.....: 302\n"},
        // The Body says 217; the authorization in the Header is not the answer.
        {"an authorization in the Header",
         "{\"type\": \"header_answer\", \"header\": " + Autorizada() +
             ", \"then\": {\"type\": \"not_found\", \"tpAmb\": 1}}",
         3, "CSTAT.....: 217\n"},
        {"two retConsSitNFe", "{\"type\": \"two_answers\", \"answers\": [" + Autorizada() + ", " + Autorizada() + "]}",
         1, "o nfeResultMsg traz 2 elementos em vez de um só retConsSitNFe"},
        {"two nfeResultMsg",
         "{\"type\": \"two_answers\", \"repeat\": \"nfeResultMsg\", \"answers\": [" + Autorizada() + ", " +
             Autorizada() + "]}",
         1, "o Body da resposta traz 2 elementos em vez de um só nfeResultMsg"},
        {"an older cancellation of another key",
         "{\"type\": \"old_cancelled\", \"digVal\": \"" + std::string(teste::kDigest) +
             "\", \"nProt\": \"135260000000042\", \"tpAmb\": 1, \"cancelChNFe\": \"" + kOutraChave + "\"}",
         1, "O cancelamento (retCancNFe) da resposta da SEFAZ é da chave \"" + kOutraChave + "\""},
        {"digVal in swapped case", Autorizada("\"digValCase\": \"swapped\""), 1,
         "DigestValue do documento " + std::string(teste::kChave) +
             " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo "},
        {"a 14-digit nProt", Autorizada("\"type\": \"bad_layout\", \"field\": \"nProt\""), 1,
         "não segue o leiaute da NF-e 4.00: o campo nProt deve ter 15 ou 17 dígitos"},
        {"a digVal of 19 bytes", Autorizada("\"type\": \"bad_layout\", \"field\": \"digVal\""), 1,
         "não segue o leiaute da NF-e 4.00: o campo digVal"},
    };
    for (const auto& c : casos) {
        // What was there before must stay: the last temp.xml, and no processed document.
        pasta.Gravar("temp.xml", "anterior");
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS");
        // More cases than the guard lets one key be asked in an hour: each starts a new journal.
        for (const char* sufixo : {"", "-wal", "-shm"}) fs::remove(Dir() + "/consultas.sqlite" + sufixo);
        teste::Sefaz::Instancia().Cenario(c.cenario);
        const teste::Execucao e = Rodar();
        EXPECT_EQ(e.Saida, c.saida) << c.caso << "\n" << e.Log << e.Erro;
        EXPECT_NE((c.saida == 1 ? e.Erro : e.Log).find(c.mensagem), std::string::npos) << c.caso << ":\n"
                                                                                       << e.Log << e.Erro;
        EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << c.caso;
        EXPECT_FALSE(fs::exists(Arquivo(Dir()))) << c.caso;
        const std::string temp = teste::LerArquivo(Dir() + "/temp.xml");
        if (c.saida == 1)
            EXPECT_EQ(temp, "anterior") << c.caso;
        else
            EXPECT_EQ(temp.find("<nfeProc"), std::string::npos) << c.caso;
        // The answer is kept for the user to look at.
        EXPECT_TRUE(fs::exists(Dir() + "/DOCUMENTOS_PROTOCOLO/TMP/" + teste::kChave + "-sit.xml")) << c.caso;
    }
}

// A program folder on a small disk, filled so that each run runs out of space at another step:
// temp.xml and the archive stay as they were or come out whole; a run that reports failure leaves no
// processed document behind unless it was filed and checked before the failure, and then says so.
TEST_F(ProtocolarResposta, AFullDiskLeavesEveryFileAsItWasOrWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "montar um tmpfs pede root";
    const std::string home = Dir() + "/disco";
    fs::create_directories(home);
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs não montado: " << std::strerror(errno);
    struct Desmontar {
        std::string Pasta;
        ~Desmontar() { ::umount2(Pasta.c_str(), MNT_DETACH); }
    } desmontar{home};

    teste::PrepararPastaPrograma(QString::fromStdString(home));
    teste::Sefaz::Instancia().Cenario(Autorizada());
    const std::string esperado = Esperado();
    const auto livre = [&] {
        struct statvfs s {};
        ::statvfs(home.c_str(), &s);
        return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
    };

    int sucessos = 0, falhas = 0;
    for (const long long sobra : {0LL, 4096LL, 8192LL, 12288LL, 16384LL, 20480LL, 24576LL, 32768LL, 65536LL}) {
        fs::remove_all(home + "/DOCUMENTOS_PROTOCOLO");
        fs::remove(home + "/enchimento");
        { std::ofstream(home + "/temp.xml", std::ios::binary) << "anterior"; }
        // Everything the run would make first (its folders), then fill the disk up to `sobra`.
        fs::create_directories(home + "/DOCUMENTOS_PROTOCOLO/TMP");
        fs::create_directories(fs::path(Arquivo(home)).parent_path());
        const long long encher = livre() - sobra;
        if (encher > 0) {
            std::ofstream f(home + "/enchimento", std::ios::binary);
            const std::string bloco(4096, 'x');
            for (long long n = 0; n + 4096 <= encher; n += 4096) f.write(bloco.data(), 4096);
        }

        const teste::Execucao e = Rodar(home);
        (e.Saida == 0 ? sucessos : falhas)++;
        const std::string caso =
            "sobra " + std::to_string(sobra) + ": saída " + std::to_string(e.Saida) + "\n" + e.Erro;
        const std::string temp = teste::LerArquivo(home + "/temp.xml");
        EXPECT_TRUE(temp == "anterior" || temp == esperado) << caso << "\ntemp.xml: " << temp.substr(0, 200);
        const std::string arquivado = teste::LerArquivo(Arquivo(home));
        if (e.Saida == 0) {
            EXPECT_EQ(arquivado, esperado) << caso;
            EXPECT_EQ(temp, esperado) << caso;
        } else {
            EXPECT_EQ(e.Saida, 1) << caso;
            // Once filed and checked, the nfeProc stays whatever fails after it, and the run says so.
            if (arquivado != "(ausente)") {
                EXPECT_EQ(arquivado, esperado) << caso;
                EXPECT_NE(e.Erro.find("O XML protocolado (nfeProc) continua arquivado em: "), std::string::npos)
                    << caso;
            }
            EXPECT_EQ(temp, "anterior") << caso;
        }
        for (const auto& f : fs::recursive_directory_iterator(home))
            EXPECT_NE(f.path().extension(), ".tmp") << caso << " deixou " << f.path();
    }
    EXPECT_GT(falhas, 0);
    EXPECT_GT(sucessos, 0);
    // With room enough the same folder protocols.
    fs::remove(home + "/enchimento");
    EXPECT_EQ(Rodar(home).Saida, 0);
    EXPECT_EQ(teste::LerArquivo(Arquivo(home)), esperado);
}
