// `selonota protocolar` on a signed document some tool reformatted, over real TLS to the local SEFAZ
// whose digVal is the original digest: the signed form is restored, not signed again, and the filed
// nfeProc carries the very bytes SEFAZ authorized. A changed value is still signed again and still
// ends on the digest check.
#include <gtest/gtest.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "../app/apoio.h"
#include "apoio_protocolar.h"

namespace fs = std::filesystem;

namespace {

// The sample's emitter with a CNPJ of the certificate's root and right check digits: signing it again
// gets past the issuer check and reaches the consultation.
const char* const kCNPJDoCertificado = "99999999000191";
// The key made with that CNPJ (the sample's other fields).
const char* const kChaveDoCertificado = "35260199999999000191550010000012451440396746";

std::string Autorizada() {
    return "{\"type\": \"authorized\", \"digVal\": \"" + std::string(teste::kDigest) +
           "\", \"nProt\": \"135260000000042\", \"dhRecbto\": \"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}";
}

int Rodar(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int Xmlsec1(const std::string& arquivo) {
    return Rodar("xmlsec1 --verify --insecure --id-attr:Id infNFe " + teste::Aspas(arquivo) + " >/dev/null 2>&1");
}

// Canonical XML 1.0 of the infNFe subtree as a document subset (the namespace nodes in scope at it
// included), straight from libxml2: what the Reference digests.
std::string C14nInfNFe(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return "(não lido)";
    xmlNodePtr inf = nullptr;
    for (xmlNodePtr n = xmlDocGetRootElement(doc); n && !inf;) {
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "infNFe"))
            inf = n;
        else if (n->children && n->type == XML_ELEMENT_NODE)
            n = n->children;
        else {
            while (n && !n->next) n = n->parent;
            if (n) n = n->next;
        }
    }
    std::string r = "(sem infNFe)";
    if (inf) {
        const auto visivel = [](void* dados, xmlNodePtr no, xmlNodePtr pai) -> int {
            for (xmlNodePtr a = no && no->type == XML_NAMESPACE_DECL ? pai : no; a; a = a->parent)
                if (a == static_cast<xmlNodePtr>(dados)) return 1;
            return 0;
        };
        xmlOutputBufferPtr saida = xmlAllocOutputBuffer(nullptr);
        if (xmlC14NExecute(doc, visivel, inf, XML_C14N_1_0, nullptr, 0, saida) >= 0)
            r.assign(reinterpret_cast<const char*>(xmlOutputBufferGetContent(saida)), xmlOutputBufferGetSize(saida));
        xmlOutputBufferClose(saida);
    }
    xmlFreeDoc(doc);
    return r;
}

class ProtocolarRestaurar : public ::testing::Test {
protected:
    void SetUp() override {
        if (!teste::Sefaz::Instancia().Pronta()) GTEST_SKIP() << teste::Sefaz::Instancia().Motivo();
        teste::PrepararPastaPrograma(pasta.Caminho());
        pasta.Gravar("empresa.pfx", teste::BytesPfx());
        teste::Sefaz::Instancia().Cenario(Autorizada());
    }

    std::string Dir() const { return pasta.Caminho().toStdString(); }
    teste::Execucao Protocolar(const std::string& xml) {
        return teste::RodarProtocolar(Dir(), {"--pfx", "empresa.pfx", "--documento", "NF-e", "--xml", xml},
                                      std::string("SELONOTA_SENHA=") + teste::kSenhaPfx);
    }
    // The sample (or `entrada`) as the tool of `modo` rewrites it (tests/data/reformatar.sh).
    std::string Reformatar(const std::string& modo, const std::string& entrada = teste::CaminhoAmostra()) {
        const std::string saida = Dir() + "/" + modo + ".xml";
        EXPECT_EQ(Rodar("sh " + teste::Aspas(std::string(SELONOTA_TEST_DATA_DIR) + "/reformatar.sh") + " " + modo +
                        " " + teste::Aspas(entrada) + " " + teste::Aspas(saida)),
                  0);
        return saida;
    }
    std::string Arquivado(const std::string& cnpj = "99999999999999") const {
        return Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/" + cnpj + "/NFe/202601/NFe/" + teste::kChave + "-nfe.xml";
    }

    teste::PastaDeTrabalho pasta;
};

}  // namespace

TEST_F(ProtocolarRestaurar, AReformattedDocumentIsFiledWithTheSignatureSefazAuthorized) {
    const std::string original = teste::LerArquivo(teste::CaminhoAmostra());
    ASSERT_EQ(Xmlsec1(teste::CaminhoAmostra()), 0);
    struct Caso {
        const char* modo;
        const char* linha;
    } casos[] = {
        {"indentado", "Assinatura original restaurada (formatação removida)\n"},
        {"prefixado", "Assinatura original restaurada (prefixos de namespace removidos)\n"},
        {"ambos", "Assinatura original restaurada (formatação e prefixos de namespace removidos)\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.modo);
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS");
        const std::string copia = Reformatar(c.modo);
        EXPECT_NE(Xmlsec1(copia), 0);

        const teste::Execucao e = Protocolar(copia);
        EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
        // The restored form verifies; that its signer is a public test certificate is only a warning.
        EXPECT_NE(e.Log.find("\nLendo XML ...\n" + std::string(c.linha) +
                             "Aviso: assinatura válida, mas assinante não confiável: emissor \"C=BR, O=TRT2, CN=AC "
                             "Test\""),
                  std::string::npos)
            << e.Log;
        EXPECT_NE(e.Log.find(" (a SEFAZ decide; a assinatura fica como está)\n\nInformações da Consulta\n"),
                  std::string::npos)
            << e.Log;
        EXPECT_EQ(e.Log.find("assinado novamente"), std::string::npos) << e.Log;
        EXPECT_NE(e.Log.find("XML Protocolado com sucesso ..."), std::string::npos) << e.Log;

        const std::string arquivado = teste::LerArquivo(Arquivado());
        ASSERT_NE(arquivado.find("<nfeProc"), std::string::npos) << arquivado.substr(0, 200);
        EXPECT_EQ(Xmlsec1(Arquivado()), 0);
        EXPECT_EQ(C14nInfNFe(arquivado), C14nInfNFe(original));
        EXPECT_NE(arquivado.find("<digVal>" + std::string(teste::kDigest) + "</digVal>"), std::string::npos);
        EXPECT_EQ(teste::LerArquivo(Dir() + "/temp.xml"), arquivado);
    }
}

TEST_F(ProtocolarRestaurar, AChangedValueIsSignedAgainAndFailsTheDigestCheckAsBefore) {
    // One value inside infNFe changed (the emitter's CNPJ, to one the certificate can sign for), then
    // indented: no form of it carries the original signature, and signing the changed content as it
    // stands gives a digest other than the one SEFAZ keeps under the key.
    std::string alterado = teste::LerArquivo(teste::CaminhoAmostra());
    const std::size_t p = alterado.find("<CNPJ>99999999999999</CNPJ>");
    ASSERT_NE(p, std::string::npos);
    alterado.replace(p + 6, 14, kCNPJDoCertificado);
    pasta.Gravar("alterado.xml", QByteArray::fromStdString(alterado));
    const std::string copia = Reformatar("indentado", Dir() + "/alterado.xml");

    const teste::Execucao e = Protocolar(copia);
    EXPECT_EQ(e.Saida, 1) << e.Log << e.Erro;
    EXPECT_NE(e.Log.find("\nLendo XML ...\nO documento foi assinado novamente com o certificado da empresa porque "
                         "a sua assinatura é inválida (não confere).\n"),
              std::string::npos)
        << e.Log;
    EXPECT_EQ(e.Log.find("restaurada"), std::string::npos) << e.Log;
    EXPECT_NE(e.Erro.find("DigestValue do documento " + std::string(teste::kChave) +
                          " não confere: a SEFAZ autorizou outro conteúdo com esta chave (protocolo "
                          "135260000000042); o arquivo informado foi alterado depois de autorizado."),
              std::string::npos)
        << e.Erro;
    EXPECT_FALSE(fs::exists(Arquivado(kCNPJDoCertificado)));
    EXPECT_FALSE(fs::exists(Arquivado()));
}

TEST_F(ProtocolarRestaurar, ADocumentWhoseSignatureWasLostIsSignedAgainWithTheAuthorizedDigestAndFiled) {
    // The company's own document (its CNPJ, and the key made with it), signed once: what SEFAZ authorized.
    std::string documento = teste::LerArquivo(teste::CaminhoAmostra());
    for (const auto& [de, para] :
         {std::pair<std::string, std::string>{"<CNPJ>99999999999999</CNPJ>",
                                              "<CNPJ>" + std::string(kCNPJDoCertificado) + "</CNPJ>"},
          {"<cDV>3</cDV>", "<cDV>6</cDV>"},
          {teste::kChave, kChaveDoCertificado},
          {teste::kChave, kChaveDoCertificado}}) {
        const std::size_t p = documento.find(de);
        ASSERT_NE(p, std::string::npos) << de;
        documento.replace(p, de.size(), para);
    }
    pasta.Gravar("empresa.xml", QByteArray::fromStdString(documento));
    const std::string programa = teste::Aspas(std::string(SELONOTA_PROGRAM_DIR) + "/selonota");
    ASSERT_EQ(Rodar("cd " + teste::Aspas(Dir()) + " && env SELONOTA_SENHA=" + teste::kSenhaPfx + " " + programa +
                    " assinar --pfx empresa.pfx empresa.xml -o assinado.xml >/dev/null 2>&1"),
              0);
    const std::string assinado = teste::LerArquivo(Dir() + "/assinado.xml");
    const std::size_t i = assinado.find("<Signature"), j = assinado.find("</Signature>") + 12;
    ASSERT_NE(i, std::string::npos);
    const std::size_t d = assinado.find("<DigestValue>") + 13;
    const std::string digest = assinado.substr(d, assinado.find("</DigestValue>") - d);
    // SEFAZ keeps that digest under the document's key.
    const std::string cenarios = teste::Sefaz::Instancia().Pasta() + "/cenarios.json";
    std::ofstream(cenarios + ".novo") << "{\"defaults\": {\"verAplic\": \"SP_NFE_PL009_V4\"}, \"keys\": {\""
                                      << kChaveDoCertificado << "\": {\"type\": \"authorized\", \"digVal\": \""
                                      << digest
                                      << "\", \"nProt\": \"135260000000043\", \"dhRecbto\": "
                                         "\"2026-01-12T11:30:00-03:00\", \"tpAmb\": 1}}}";
    fs::rename(cenarios + ".novo", cenarios);
    fs::last_write_time(cenarios, fs::file_time_type::clock::now() + std::chrono::seconds(60));

    // An ERP that kept the XML without its Signature; a SignatureValue damaged on the way.
    std::string danificado = assinado;
    const std::size_t sv = danificado.find("<SignatureValue>") + 16;
    danificado[sv] = danificado[sv] == 'A' ? 'B' : 'A';
    struct Caso {
        const char* nome;
        std::string xml;
        const char* motivo;
    } casos[] = {
        {"sem Signature", assinado.substr(0, i) + assinado.substr(j), "estava ausente."},
        {"SignatureValue danificado", danificado, "é inválida (não confere)."},
    };
    const std::string arquivado = Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS/" + kCNPJDoCertificado + "/NFe/202601/NFe/" +
                                  kChaveDoCertificado + "-nfe.xml";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(Dir() + "/DOCUMENTOS_PROTOCOLO/ARQUIVOS");
        pasta.Gravar("caso.xml", QByteArray::fromStdString(c.xml));
        const teste::Execucao e = Protocolar(Dir() + "/caso.xml");
        EXPECT_EQ(e.Saida, 0) << e.Log << e.Erro;
        EXPECT_NE(e.Log.find("\nLendo XML ...\nO documento foi assinado novamente com o certificado da empresa "
                             "porque a sua assinatura " +
                             std::string(c.motivo) + "\n"),
                  std::string::npos)
            << e.Log;
        EXPECT_NE(e.Log.find("XML Protocolado com sucesso ..."), std::string::npos) << e.Log;

        // Filed with the content and the digest SEFAZ authorized; both verifiers accept it.
        const std::string filed = teste::LerArquivo(arquivado);
        ASSERT_NE(filed.find("<nfeProc"), std::string::npos) << filed.substr(0, 200);
        EXPECT_EQ(C14nInfNFe(filed), C14nInfNFe(assinado));
        EXPECT_NE(filed.find("<DigestValue>" + digest + "</DigestValue>"), std::string::npos);
        EXPECT_NE(filed.find("<digVal>" + digest + "</digVal>"), std::string::npos);
        EXPECT_EQ(Xmlsec1(arquivado), 0);
        // The signature and the protocol check out; the test PKI's client certificate is younger than the
        // sample's dates, so its trust verdict is 4 and not the point here.
        const std::string saida = Dir() + "/verificar.txt";
        const int rc =
            Rodar("env SELONOTA_CA_BUNDLE=" + teste::Aspas(teste::Sefaz::Instancia().Pasta() + "/pki/ca.pem") + " " +
                  programa + " verificar " + teste::Aspas(arquivado) + " >" + teste::Aspas(saida) + " 2>&1");
        const std::string linha = teste::LerArquivo(saida);
        EXPECT_TRUE(rc == 0 || rc == 4) << rc << ": " << linha;
        EXPECT_NE(linha.find(": " + std::string(kChaveDoCertificado) + ": assinatura válida"), std::string::npos)
            << linha;
        EXPECT_NE(linha.find("; protocolo confere (cStat 100)"), std::string::npos) << linha;
    }
}
