// `selonota verificar` and `selonota assinar`, run as the built program: their verdicts against
// xmlsec1 on the repository's samples, signing with a real test certificate, exit codes and error texts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kPrograma = std::string(SELONOTA_PROGRAM_DIR) + "/selonota";
const std::string kAmostras = std::string(SELONOTA_TEST_DATA_DIR) + "/samples/";
const std::string kPfxTeste =
    std::string(SELONOTA_TEST_DATA_DIR) + "/certs/java-nfe_NAO_UTILIZE.pfx";  // CNPJ 99999999999999, senha 123456

std::string Ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Gravar(const std::string& caminho, const std::string& dados) {
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << dados;
}

std::string Trocar(std::string texto, const std::string& de, const std::string& para) {
    const std::size_t p = texto.find(de);
    if (p == std::string::npos) throw std::runtime_error("not found: " + de);
    return texto.replace(p, de.size(), para);
}

std::string Aspas(const std::string& s) {
    std::string r = "'";
    for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

class TPastaTemp {
public:
    TPastaTemp() {
        char modelo[] = "/tmp/selonota-cli-XXXXXX";
        if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
        FPath = modelo;
    }
    ~TPastaTemp() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    std::string operator/(const std::string& nome) const { return FPath + "/" + nome; }

private:
    std::string FPath;
};

struct TResultado {
    int rc = -1;
    std::string saida;
    std::string erro;
};

class CliDocumentos : public ::testing::Test {
protected:
    // Runs a shell command line (the program is `selonota`) with stdout and stderr kept apart.
    TResultado Rodar(const std::string& linha) {
        const std::string out = pasta / "stdout", err = pasta / "stderr";
        const std::string cmd = "cd " + Aspas(SELONOTA_PROGRAM_DIR) + " && " + linha + " >" + Aspas(out) + " 2>" +
                                Aspas(err) + " </dev/null";
        const int st = std::system(("/bin/sh -c " + Aspas(cmd)).c_str());
        TResultado r;
        r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.saida = Ler(out);
        r.erro = Ler(err);
        return r;
    }

    TResultado Verificar(const std::vector<std::string>& arquivos) {
        std::string linha = Aspas(kPrograma) + " verificar";
        for (const auto& a : arquivos) (linha += ' ') += Aspas(a);
        return Rodar(linha);
    }

    // `selonota assinar` with the password in SELONOTA_SENHA.
    TResultado Assinar(const std::string& entrada, const std::string& saida, const std::string& senha = "123456",
                       const std::string& pfx = kPfxTeste) {
        return Rodar("env SELONOTA_SENHA=" + Aspas(senha) + " " + Aspas(kPrograma) + " assinar --pfx " + Aspas(pfx) +
                     " " + Aspas(entrada) + " -o " + Aspas(saida));
    }

    static int Xmlsec1(const std::string& arquivo) {
        const std::string cmd =
            "xmlsec1 --verify --insecure --id-attr:Id infNFe " + Aspas(arquivo) + " >/dev/null 2>&1";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // The test certificate's sample with an issuer CNPJ of the certificate's root and valid check digits.
    std::string DocumentoDoCertificado() {
        return Trocar(Ler(kAmostras + "nfe55_sp_ibscbs_testcert.xml"), "<CNPJ>99999999999999</CNPJ>",
                      "<CNPJ>99999999000191</CNPJ>");
    }

    TPastaTemp pasta;
};

struct TAmostra {
    std::string arquivo, tipo, digvalConfere;
};

std::vector<TAmostra> AmostrasNFe() {
    std::vector<TAmostra> r;
    // verdicts.tsv: file, kind, model, uf, xmlsec1, digval_matches (tests/data/samples/README.md).
    std::istringstream manifesto(Ler(kAmostras + "verdicts.tsv"));
    std::string linha;
    std::getline(manifesto, linha);  // header
    while (std::getline(manifesto, linha)) {
        std::vector<std::string> c;
        std::istringstream campos(linha);
        for (std::string campo; std::getline(campos, campo, '\t');) c.push_back(campo);
        if (c.size() > 5 && (c[1] == "NFe" || c[1] == "nfeProc")) r.push_back({c[0], c[1], c[5]});
    }
    return r;
}

// ---- verificar ----------------------------------------------------------------------------------

TEST_F(CliDocumentos, VerificarAgreesWithXmlsec1OnEverySample) {
    const auto amostras = AmostrasNFe();
    ASSERT_GE(amostras.size(), 15u);
    std::vector<std::string> validas, restauradas;
    for (const TAmostra& a : amostras) {
        SCOPED_TRACE(a.arquivo);
        const std::string caminho = kAmostras + a.arquivo;
        const bool xmlsecAceita = Xmlsec1(caminho) == 0;
        const TResultado r = Verificar({caminho});
        const bool restaurada = r.saida.find(": assinatura válida só na forma restaurada (") != std::string::npos;
        const bool assinaturaValida = !restaurada && r.saida.find(": assinatura válida") != std::string::npos;
        EXPECT_EQ(assinaturaValida, xmlsecAceita) << r.saida << r.erro;
        if (restaurada) {
            // Some library fixtures were only re-indented: the form `restaurar` writes is the one
            // xmlsec1 accepts.
            EXPECT_FALSE(xmlsecAceita);
            EXPECT_EQ(r.rc, 3) << r.saida << r.erro;
            const std::string saida = pasta / ("restaurado-" + a.arquivo);
            const TResultado w = Rodar(Aspas(kPrograma) + " restaurar " + Aspas(caminho) + " -o " + Aspas(saida));
            EXPECT_EQ(w.rc, 0) << w.saida << w.erro;
            EXPECT_EQ(Xmlsec1(saida), 0);
            restauradas.push_back(caminho);
            continue;
        }
        if (!assinaturaValida) {
            EXPECT_EQ(r.rc, 1) << r.saida << r.erro;
            continue;
        }
        // One line: the file, its key and the verdicts.
        EXPECT_EQ(r.saida.rfind(caminho + ": ", 0), 0u) << r.saida;
        EXPECT_EQ(r.saida.find('\n'), r.saida.size() - 1) << r.saida;
        if (a.tipo == "nfeProc") {
            const bool protocoloConfere = r.saida.find("; protocolo confere") != std::string::npos;
            EXPECT_EQ(protocoloConfere, a.digvalConfere == "yes") << r.saida;
            EXPECT_EQ(r.rc, protocoloConfere ? 0 : 1) << r.saida;
        } else {
            EXPECT_EQ(r.saida.find("protocolo"), std::string::npos) << r.saida;
            EXPECT_EQ(r.rc, 0) << r.saida << r.erro;
        }
        if (r.rc == 0) validas.push_back(caminho);
    }
    EXPECT_FALSE(restauradas.empty());

    // Several files: 0 only when every one passes as it is, 3 when some only in the restored form, 1
    // as soon as one fails.
    ASSERT_GE(validas.size(), 3u);
    EXPECT_EQ(Verificar(validas).rc, 0);
    validas.push_back(restauradas.front());
    EXPECT_EQ(Verificar(validas).rc, 3);
    validas.push_back(kAmostras + "nfeproc55_pe_nfelib_tampered.xml");
    const TResultado r = Verificar(validas);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.saida.find("nfeproc55_pe_nfelib_tampered.xml: 26"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("assinatura inválida (Falha na validação da assinatura da nota: "), std::string::npos)
        << r.saida;
}

TEST_F(CliDocumentos, VerificarChecksTheProtocolAgainstTheDocument) {
    const std::string original = Ler(kAmostras + "nfeproc55_pr_unimake.xml");
    const std::string prot = original.substr(original.find("<protNFe"));
    const std::string digVal =
        prot.substr(prot.find("<digVal>") + 8, prot.find("</digVal>") - prot.find("<digVal>") - 8);
    const std::string chNFe = prot.substr(prot.find("<chNFe>") + 7, 44);

    struct Caso {
        std::string nome, de, para, motivo;
    } casos[] = {
        {"digval.xml", "<digVal>" + digVal, "<digVal>AAAA" + digVal.substr(4), "protocolo não confere (digVal AAAA"},
        {"chave.xml", "<chNFe>" + chNFe, "<chNFe>" + chNFe.substr(0, 43) + (chNFe[43] == '1' ? "2" : "1"),
         "protocolo não confere (chNFe "},
    };
    for (const Caso& c : casos) {
        // protNFe lies outside the signed infNFe: the signature stays valid, the protocol does not fit.
        const std::string arquivo = pasta / c.nome;
        const std::size_t p = original.find("<protNFe");
        Gravar(arquivo, original.substr(0, p) + Trocar(original.substr(p), c.de, c.para));
        const TResultado r = Verificar({arquivo});
        EXPECT_EQ(r.rc, 1) << c.nome;
        EXPECT_NE(r.saida.find("assinatura válida; " + c.motivo), std::string::npos) << r.saida;
    }
    // Two protNFe, each fitting: no one protocol vouches for the file.
    {
        const std::string dois = pasta / "dois-protocolos.xml";
        const std::size_t p = original.find("<protNFe"), f = original.find("</protNFe>") + 10;
        Gravar(dois, original.substr(0, f) + original.substr(p, f - p) + original.substr(f));
        const TResultado r = Verificar({dois});
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.saida.find("assinatura válida; protocolo não confere (o nfeProc traz 2 protNFe"), std::string::npos)
            << r.saida;
    }
    // The same wrong protocol in an nfeProc a tool rewrote with prefixes (ns0:protNFe) is still checked.
    const std::string prefixado = pasta / "digval-prefixado.xml";
    ASSERT_EQ(Rodar("sh " + Aspas(std::string(SELONOTA_TEST_DATA_DIR) + "/reformatar.sh") + " prefixado " +
                    Aspas(pasta / "digval.xml") + " " + Aspas(prefixado))
                  .rc,
              0);
    const TResultado r = Verificar({prefixado});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.saida.find("; protocolo não confere (digVal AAAA"), std::string::npos) << r.saida;
}

TEST_F(CliDocumentos, VerificarReportsEachDocumentOfAFileAsIfItWereAlone) {
    // One line per document, in file order, the same line the document gets in a file of its own;
    // a failing document fails the file and the others are still reported.
    const std::string proc = "nfeproc55_pr_unimake.xml", nfce = "nfce65_rs_nodesped.xml",
                      alterada = "nfeproc55_pe_nfelib_tampered.xml";
    const auto sozinho = [&](const std::string& amostra, const std::string& arquivo) {
        std::string saida = Verificar({kAmostras + amostra}).saida;
        return Trocar(saida, kAmostras + amostra + ": ", arquivo + ": ");
    };
    struct Caso {
        std::vector<std::string> amostras;
        int rc;
    } casos[] = {
        {{proc, nfce}, 0},
        {{proc, nfce, nfce}, 0},
        {{proc, alterada, nfce}, 1},
    };
    for (const Caso& c : casos) {
        const std::string arquivo = pasta / "juntas.xml";
        std::string texto, esperado;
        for (const std::string& a : c.amostras) {
            texto += Ler(kAmostras + a) + "\n";
            esperado += sozinho(a, arquivo);
        }
        Gravar(arquivo, texto);
        const TResultado r = Verificar({arquivo});
        SCOPED_TRACE(texto.substr(0, 80));
        EXPECT_EQ(r.rc, c.rc) << r.saida << r.erro;
        EXPECT_EQ(r.saida, esperado);
    }
}

TEST_F(CliDocumentos, VerificarReportsFilesItCannotRead) {
    Gravar(pasta / "quebrado.xml", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe></NFe>");
    Gravar(pasta / "texto.txt", "nada de XML aqui\n");
    struct Caso {
        std::string arquivo, erro;
    } casos[] = {
        {pasta / "nao-existe.xml", "nao-existe.xml: arquivo não encontrado"},
        {pasta / "texto.txt", "texto.txt: não é uma NF-e (nenhum elemento NFe encontrado)"},
        {kAmostras + "procevento_sc_cancel_brnfe.xml", "procevento_sc_cancel_brnfe.xml: não é uma NF-e"},
        {pasta / "quebrado.xml", "quebrado.xml: não é uma NF-e legível: "},
    };
    for (const Caso& c : casos) {
        const TResultado r = Verificar({c.arquivo});
        EXPECT_EQ(r.rc, 1) << c.arquivo;
        EXPECT_NE(r.erro.find("selonota: "), std::string::npos) << r.erro;
        EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
    }
    // The other files are still checked and reported.
    const TResultado r = Verificar({pasta / "nao-existe.xml", kAmostras + "nfeproc55_pr_unimake.xml"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.saida.find("assinatura válida; protocolo confere (cStat 100)"), std::string::npos) << r.saida;
}

TEST_F(CliDocumentos, CommandLineErrors) {
    struct Caso {
        std::string args;
        int rc;
        std::string texto;
    } casos[] = {
        {"verificar", 2, "informe ao menos um arquivo"},
        {"verificar --nada x.xml", 2, "opção desconhecida: --nada"},
        {"assinar entrada.xml -o saida.xml", 2, "informe o certificado com --pfx"},
        {"assinar --pfx c.pfx entrada.xml", 2, "informe o arquivo de saída com -o"},
        {"assinar --pfx c.pfx -o saida.xml", 2, "informe o arquivo de entrada"},
        {"assinar --pfx c.pfx a.xml b.xml -o s.xml", 2, "informe um só arquivo de entrada"},
        {"assinar --pfx c.pfx --senha 123456 a.xml -o s.xml", 2, "a senha não é aceita na linha de comando"},
        {"assinar --pfx", 2, "falta o valor de --pfx"},
        {"restaurar a.xml", 2, "informe o arquivo de saída com -o"},
        {"restaurar -o s.xml", 2, "informe o arquivo de entrada"},
        {"restaurar a.xml b.xml -o s.xml", 2, "informe um só arquivo de entrada"},
        {"restaurar a.xml -o", 2, "falta o valor de -o"},
        {"restaurar --nada a.xml -o s.xml", 2, "opção desconhecida: --nada"},
    };
    for (const Caso& c : casos) {
        const TResultado r = Rodar(Aspas(kPrograma) + " " + c.args);
        EXPECT_EQ(r.rc, c.rc) << c.args;
        EXPECT_NE(r.erro.find(c.texto), std::string::npos) << c.args << ": " << r.erro;
        EXPECT_NE(r.erro.find("Uso: selonota "), std::string::npos) << c.args;
    }
    for (const std::string comando : {"verificar", "assinar", "restaurar"}) {
        const TResultado r = Rodar(Aspas(kPrograma) + " " + comando + " --help");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.saida.rfind("Uso: selonota " + comando, 0), 0u) << r.saida;
    }
}

// ---- restaurar ----------------------------------------------------------------------------------

TEST_F(CliDocumentos, RestaurarWritesTheSignedFormOnlyWhenTheOriginalSignatureHolds) {
    const std::string prefixada = pasta / "prefixada.xml";
    ASSERT_EQ(Rodar("sh " + Aspas(std::string(SELONOTA_TEST_DATA_DIR) + "/reformatar.sh") + " ambos " +
                    Aspas(kAmostras + "nfeproc55_pr_unimake.xml") + " " + Aspas(prefixada))
                  .rc,
              0);
    const std::string saida = pasta / "restaurada.xml";
    const auto restaurar = [&](const std::string& entrada) {
        return Rodar(Aspas(kPrograma) + " restaurar " + Aspas(entrada) + " -o " + Aspas(saida));
    };

    TResultado r = restaurar(prefixada);
    EXPECT_EQ(r.rc, 0) << r.erro;
    EXPECT_EQ(r.saida, saida +
                           ": 41170706117473000150550010000463201612756527: assinatura original restaurada "
                           "(formatação e prefixos de namespace removidos)\n");
    EXPECT_EQ(Xmlsec1(saida), 0);
    r = Verificar({saida});
    EXPECT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_NE(r.saida.find(": assinatura válida; protocolo confere (cStat 100)"), std::string::npos) << r.saida;

    // A document that already verifies is written as it was read.
    r = restaurar(kAmostras + "nfe55_sp_ibscbs_testcert.xml");
    EXPECT_EQ(r.rc, 0) << r.erro;
    EXPECT_NE(r.saida.find(": assinatura já confere, gravado como lido"), std::string::npos) << r.saida;
    EXPECT_EQ(Ler(saida), Ler(kAmostras + "nfe55_sp_ibscbs_testcert.xml"));

    // A changed value: nothing verifies, nothing is written, the last output stays.
    const std::string alterada = pasta / "alterada.xml";
    Gravar(alterada, Trocar(Ler(prefixada), "<ns0:vNF>", "<ns0:vNF>1"));
    Gravar(saida, "anterior");
    r = restaurar(alterada);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.erro.find("alterada.xml: nenhuma forma restaurada confere com a assinatura original (Falha na "
                          "validação da assinatura da nota: 46320 - DigestValue não confere."),
              std::string::npos)
        << r.erro;
    EXPECT_EQ(Ler(saida), "anterior");
    EXPECT_EQ(Verificar({alterada}).rc, 1);
}

// ---- assinar ------------------------------------------------------------------------------------

TEST_F(CliDocumentos, AssinarProducesADocumentBothVerifiersAccept) {
    const std::string entrada = pasta / "entrada.xml";
    Gravar(entrada, DocumentoDoCertificado());
    ASSERT_EQ(Verificar({entrada}).rc, 1) << "the CNPJ change breaks the old signature";

    const std::string saida = pasta / "assinada.xml";
    const TResultado r = Assinar(entrada, saida);
    ASSERT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_NE(r.saida.find(": assinado"), std::string::npos) << r.saida;
    EXPECT_EQ(Xmlsec1(saida), 0);
    const TResultado v = Verificar({saida});
    EXPECT_EQ(v.rc, 0) << v.saida << v.erro;
    // The key is regenerated with the issuer's CNPJ; the input is left alone.
    EXPECT_NE(v.saida.find(": 352601"
                           "99999999000191"
                           "55"),
              std::string::npos)
        << v.saida;
    EXPECT_EQ(Ler(entrada), DocumentoDoCertificado());

    // The password may come on standard input instead; a relative output lands in the working folder.
    const std::string linha = "env -u SELONOTA_SENHA " + Aspas(kPrograma) + " assinar --pfx " + Aspas(kPfxTeste) + " " +
                              Aspas(entrada) + " -o relativa.xml";
    const std::string out = pasta / "out", cmd = "cd " + Aspas(pasta / "") + " && printf '123456\\n' | " + linha +
                                                 " >" + Aspas(out) + " 2>&1";
    const int st = std::system(("/bin/sh -c " + Aspas(cmd)).c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << Ler(out);
    EXPECT_EQ(Ler(pasta / "relativa.xml"), Ler(saida));
}

TEST_F(CliDocumentos, AssinarRefusesWithAClearMessage) {
    const std::string doc = pasta / "doc.xml";
    Gravar(doc, DocumentoDoCertificado());
    const std::string outraRaiz = pasta / "outra-raiz.xml";
    Gravar(outraRaiz, Trocar(DocumentoDoCertificado(), "<CNPJ>99999999000191</CNPJ>", "<CNPJ>11222333000181</CNPJ>"));
    Gravar(pasta / "texto.txt", "nada\n");
    const std::string saida = pasta / "saida.xml";

    struct Caso {
        std::string entrada, senha, pfx, erro;
    } casos[] = {
        {outraRaiz, "123456", kPfxTeste, "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
        {doc, "errada", kPfxTeste, "não foi possível abrir o certificado: "},
        {doc, "errada", kPfxTeste, "Senha informada está errada"},
        {doc, "123456", pasta / "nao-existe.pfx", "nao-existe.pfx: arquivo não encontrado"},
        {pasta / "nao-existe.xml", "123456", kPfxTeste, "nao-existe.xml: arquivo não encontrado"},
        {pasta / "texto.txt", "123456", kPfxTeste, "texto.txt: não é uma NF-e"},
        {doc, "123456", doc, "doc.xml: não foi possível abrir o certificado: "},
    };
    for (const Caso& c : casos) {
        const TResultado r = Assinar(c.entrada, saida, c.senha, c.pfx);
        EXPECT_EQ(r.rc, 1) << c.erro;
        EXPECT_EQ(r.erro.rfind("selonota: ", 0), 0u) << r.erro;
        EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
        EXPECT_EQ(r.erro.find("123456"), std::string::npos) << "the password is never shown";
        EXPECT_FALSE(std::filesystem::exists(saida)) << c.erro;
    }
}

}  // namespace
