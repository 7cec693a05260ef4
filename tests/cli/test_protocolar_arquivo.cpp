// `selonota protocolar` over real TLS to the local SEFAZ: the nfeProc it files holds the NFe element the
// signature check read, byte for byte, however the document was written, and never what a comment holds.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

using teste::Trocar;

// The constants below are built from this one, so it has to stay above them: within a file, such
// objects are initialized in order of appearance.
const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// Must match the sample's start tag character for character, since its length is used to cut that
// tag off.
const std::string kInicioNFe = "<NFe xmlns=\"" + kNS + "\">";

// The protocol element as the local SEFAZ writes it, with the number, time and environment that
// Autorizada asks for. The tests compare bytes, so a change in the simulator's output or in
// Autorizada has to be repeated here.
std::string ProtSimulado(const std::string& digVal = teste::kDigest) {
    return "<protNFe versao=\"4.00\"><infProt Id=\"ID135260000000042\"><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4"
           "</verAplic><chNFe>" +
           std::string(teste::kChave) +
           "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto><nProt>135260000000042"
           "</nProt><digVal>" +
           digVal + "</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e</xMotivo></infProt></protNFe>";
}

std::string Autorizada(const std::string& digVal = teste::kDigest) {
    return "{\"type\": \"authorized\", \"digVal\": \"" + digVal +
           "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}";
}

// Fixture for the checks on what is filed. The certificate is written once in SetUp, so the tests
// supply just the document and extra options.
class ProtocolarArquivo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
    }
    // --forcar: each case is consulted and filed again, whatever the journal holds from the one before.
    teste::Execucao Protocolar(const std::string& xml, const std::vector<std::string>& mais = {}) {
        std::vector<std::string> args = {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", xml, "--forcar"};
        args.insert(args.end(), mais.begin(), mais.end());
        return teste::RodarProtocolar(Dir(), args, std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    }
    std::string Dir() const { return pasta.Caminho().toStdString(); }
    // Gives the path and not the contents, so tests can check both existence and bytes.
    std::string Arquivado() const {
        return Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/99999999999999/NFe/202601/NFe/" + teste::kChave + "-nfe.xml";
    }
    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(ProtocolarArquivo, TheFiledNFeIsTheElementThatWasVerified) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    // Drops the XML declaration by length, which leaves the bare element, provided the sample
    // begins with exactly kDecl and has no line break after it.
    const std::string elemento = teste::LerArquivo(teste::CaminhoAmostra()).substr(kDecl.size());
    // Left without its end tag, so that a case can put a signature before closing it.
    const std::string forjado = kInicioNFe + "<infNFe versao=\"4.00\" Id=\"NFe" + teste::kChave +
                                "\"><ide><cUF>35</cUF></ide><total>FORJADO</total></infNFe>";
    const std::string assinatura =
        elemento.substr(elemento.find("<Signature"), elemento.rfind("</NFe>") - elemento.find("<Signature"));
    // With two blanks in the real start tag, a search for the usual one-blank form would land on
    // the forged tag inside the comment.
    const std::string comForjadoNoComentario =
        "<NFe  xmlns=\"" + kNS + "\"><!--" + forjado + "-->" + elemento.substr(kInicioNFe.size());
    // Changes the writing but not the signed content: &#51; is the character 3 and &#105; is i, so
    // cUF still reads 35 and the digest still begins with iwY. Canonicalization turns CDATA into
    // plain text and drops the comment, so the signature stays valid while the bytes differ.
    const std::string intacto =
        Trocar(Trocar(Trocar(elemento, "<xNome>ALUMINIO SUL", "<xNome><![CDATA[ALUMINIO]]> SUL"), "<cUF>35</cUF>",
                      "<cUF>&#51;5</cUF><!-- c -->"),
               "<DigestValue>iwY", "<DigestValue>&#105;wY");
    const struct {
        const char* caso;
        std::string documento;  // the file given
        std::string nfe;        // the NFe element the nfeProc must carry
    } casos[] = {
        {"a forged NFe and infNFe in a comment after a start tag with two blanks", kDecl + comForjadoNoComentario,
         comForjadoNoComentario},
        {"an nfeProc given again whose comment holds a whole forged NFe",
         kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\"><!--" + forjado + assinatura + "</NFe>-->" + elemento +
             ProtSimulado() + "</nfeProc>",
         elemento},
        {"CDATA, a comment and character references in values and in DigestValue", kDecl + intacto, intacto},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.caso);
        pasta.Gravar("documento.xml", QByteArray::fromStdString(c.documento));
        const teste::Execucao e = Protocolar(Dir() + "/documento.xml");
        EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
        // The wrapper and protocol are written anew around the element, so even an nfeProc given
        // as input must not bring its own comment along.
        const std::string esperado =
            kDecl + "<nfeProc versao=\"4.00\" xmlns=\"" + kNS + "\">" + c.nfe + ProtSimulado() + "</nfeProc>";
        EXPECT_EQ(teste::LerArquivo(Arquivado()), esperado);
        EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), esperado);
    }
}

// Base64 is case-sensitive: a digVal in another letter case is another digest, and nothing is filed.
TEST_F(ProtocolarArquivo, ADigValInAnotherLetterCaseFilesNothing) {
    std::string trocado = teste::kDigest;
    // Digits and signs stay as they are; only letters change case. The cast is needed because
    // isupper is undefined for negative char values.
    for (char& ch : trocado) ch = std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch);
    teste::Sefaz::Instancia().Cenario(Autorizada(trocado));
    // A file from an earlier run must survive a refused answer, so its contents are checked at the
    // end.
    pasta.Gravar("temp.xml", "anterior");
    const teste::Execucao e = Protocolar(teste::CaminhoAmostra());
    EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
    EXPECT_EQ(e.Log.find("XML Protocolado com sucesso"), std::string::npos) << e.Log;
    EXPECT_FALSE(fs::exists(Arquivado()));
    EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), "anterior");
}

// -o: a copy of the nfeProc, checked as the archive's, in a file or as <chave>-procNFe.xml in a folder;
// nothing when no nfeProc was filed; one document only.
TEST_F(ProtocolarArquivo, DashOWritesACopyOfTheFiledNfeProc) {
    teste::Sefaz::Instancia().Cenario(Autorizada());
    // The folder must exist beforehand for -o to be taken as a folder; copia.xml, which does not
    // exist, is taken as a file name.
    fs::create_directories(Dir() + "/saida");
    teste::Execucao e = Protocolar(teste::CaminhoAmostra(), {"-o", "saida"});
    EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
    const std::string copia = Dir() + "/saida/" + teste::kChave + "-procNFe.xml";
    EXPECT_EQ(teste::LerArquivo(copia), teste::LerArquivo(Arquivado()));
    EXPECT_NE(e.Log.find("Cópia do XML protocolado (nfeProc) em: " + copia), std::string::npos) << e.Log;

    e = Protocolar(teste::CaminhoAmostra(), {"-o", "copia.xml"});
    EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
    EXPECT_EQ(teste::LerArquivo(Dir() + "/copia.xml"), teste::LerArquivo(Arquivado()));

    // Removes the nfeProc filed by the earlier runs, so nada.xml could not be copied from it.
    fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS");
    teste::Sefaz::Instancia().Cenario("{\"type\": \"not_found\", \"tpAmb\": 1}");
    e = Protocolar(teste::CaminhoAmostra(), {"-o", "nada.xml"});
    EXPECT_EQ(e.Saida, 3) << e.Log << e.Erro;
    EXPECT_FALSE(fs::exists(Dir() + "/nada.xml"));

    // A folder given as input is a batch, which cannot go into one output file, so this is refused
    // as a command line error with code 2.
    e = Protocolar(Dir() + "/saida", {"-o", "lote.xml"});
    EXPECT_EQ(e.Saida, 2) << e.Log << e.Erro;
    EXPECT_NE(e.Erro.find("-o grava o nfeProc de um documento só"), std::string::npos) << e.Erro;
}
