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
// The test CA that issued it ("AC Test"), which no one trusts unless told to.
const std::string kCaTeste = std::string(SELONOTA_TEST_DATA_DIR) + "/certs/java-nfe_ac-test.pem";

// A file that cannot be opened reads as empty text, with no error. A check that must tell a
// missing file from an empty one has to ask the file system.
std::string Ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The temporary stream closes at the end of the statement, so the whole file is on disk before the
// next command line reads it.
void Gravar(const std::string& caminho, const std::string& dados) {
    std::ofstream(caminho, std::ios::binary | std::ios::trunc) << dados;
}

// Throws when the text is missing: if a sample changes, the test fails here instead of passing on
// a document that was never altered. Only the first occurrence is replaced.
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

// A folder of its own for each fixture object, removed with everything in it when the object goes.
class TPastaTemp {
public:
    TPastaTemp() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char modelo[] = "/tmp/selonota-cli-XXXXXX";
        if (!mkdtemp(modelo)) throw std::runtime_error("mkdtemp");
        FPath = modelo;
    }
    ~TPastaTemp() {
        // The error_code overload does not throw on a file system error; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    // Plain joining with a slash: `pasta / ""` gives the folder itself with a trailing slash, and
    // nested names such as "pki/ca.pem" work too.
    std::string operator/(const std::string& nome) const { return FPath + "/" + nome; }

private:
    std::string FPath;
};

struct TResultado {
    // Stays -1 when the shell did not exit normally, a value that no exit code of the program can
    // equal.
    int rc = -1;
    std::string saida;
    std::string erro;
};

// GoogleTest makes a new fixture object for each test, so `pasta` starts empty and is deleted
// after the test; no test sees another's files.
class CliDocumentos : public ::testing::Test {
protected:
    // Runs a shell command line (the program is `selonota`) with stdout and stderr kept apart.
    TResultado Rodar(const std::string& linha) {
        // Both files are overwritten by each run, which is why their contents are copied into the
        // result before returning.
        const std::string out = pasta / "stdout", err = pasta / "stderr";
        // Relative names in `linha` resolve in the program folder. The redirections follow `linha`
        // directly, so in a pipeline they would bind to its last command, and standard input from
        // /dev/null keeps a password prompt from waiting.
        const std::string cmd = "cd " + Aspas(SELONOTA_PROGRAM_DIR) + " && " + linha + " >" + Aspas(out) + " 2>" +
                                Aspas(err) + " </dev/null";
        // The command already holds quoted paths and is quoted once more as the single argument of
        // the inner sh; Aspas turns the inner quotes into '\'' so they survive the outer shell.
        const int st = std::system(("/bin/sh -c " + Aspas(cmd)).c_str());
        TResultado r;
        r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.saida = Ler(out);
        r.erro = Ler(err);
        return r;
    }

    // `selonota verificar`; `ca` names a CA bundle to trust beside the program's (SELONOTA_CA_BUNDLE).
    TResultado Verificar(const std::vector<std::string>& arquivos, const std::string& ca = "") {
        // Without a bundle the variable is removed, not just left alone: one set in the tester's
        // own environment would change which signers are trusted.
        std::string linha = (ca.empty() ? "env -u SELONOTA_CA_BUNDLE " : "env SELONOTA_CA_BUNDLE=" + Aspas(ca) + " ") +
                            Aspas(kPrograma) + " verificar";
        for (const auto& a : arquivos) (linha += ' ') += Aspas(a);
        return Rodar(linha);
    }

    // `selonota assinar` with the password in SELONOTA_SENHA.
    TResultado Assinar(const std::string& entrada, const std::string& saida, const std::string& senha = "123456",
                       const std::string& pfx = kPfxTeste) {
        // The password travels in the environment because the program refuses it as an option (see
        // CommandLineErrors).
        return Rodar("env SELONOTA_SENHA=" + Aspas(senha) + " " + Aspas(kPrograma) + " assinar --pfx " + Aspas(pfx) +
                     " " + Aspas(entrada) + " -o " + Aspas(saida));
    }

    // The independent verdict the program is compared with. --id-attr declares Id of infNFe as an
    // identifier, without which the Reference "#NFe..." finds no element. --insecure leaves out
    // the certificate checks, so 0 speaks for the signature alone and says nothing of trust in the
    // signer.
    static int Xmlsec1(const std::string& arquivo) {
        const std::string cmd =
            "xmlsec1 --verify --insecure --id-attr:Id infNFe " + Aspas(arquivo) + " >/dev/null 2>&1";
        const int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // The test certificate's sample with an issuer CNPJ of the certificate's root and valid check digits.
    // Its access key (Id and cDV) made again with that CNPJ, so the document agrees with itself: signing
    // it again keeps its key.
    std::string DocumentoDoCertificado() {
        const std::string antiga = "35260106916714000120550010000012451440396743";
        // 6 + 14 + 23 = 43 digits: the old CNPJ at positions 6 to 19 is replaced and the old check
        // digit, at position 43, is left off to be worked out again.
        std::string chave = antiga.substr(0, 6) + "99999999000191" + antiga.substr(20, 23);
        int soma = 0, peso = 2;
        // Walks from the last digit to the first; `i-- > 0` tests before it decrements, so index 0
        // is included and the unsigned counter does not wrap inside the loop. Weights run 2 to 9
        // and start over.
        for (std::size_t i = chave.size(); i-- > 0; peso = peso == 9 ? 2 : peso + 1) soma += (chave[i] - '0') * peso;
        // For this key the sum is 830 and 830 % 11 = 5, so the digit is 6. Results 10 and 11
        // become 0 on the next line.
        const int dv = 11 - soma % 11;
        chave += static_cast<char>('0' + (dv >= 10 ? 0 : dv));
        std::string xml = Trocar(Ler(kAmostras + "nfe55_sp_ibscbs_testcert.xml"), "<CNPJ>99999999999999</CNPJ>",
                                 "<CNPJ>99999999000191</CNPJ>");
        xml = Trocar(xml, "<cDV>3</cDV>", std::string("<cDV>") + chave.back() + "</cDV>");
        // Replaces every occurrence of the old key, so that Id and the signature's reference to it
        // stay in step. The loop ends because the new key does not contain the old one.
        for (std::size_t p; (p = xml.find(antiga)) != std::string::npos;) xml.replace(p, antiga.size(), chave);
        return xml;
    }

    TPastaTemp pasta;
};

struct TAmostra {
    std::string arquivo, tipo, digvalConfere;
};

// Picks from the manifest the rows that hold an NF-e, alone or inside an nfeProc. A manifest that
// cannot be read gives an empty list, which the caller's minimum count turns into a failure.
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
        // Column 5 is read below, so at least six are required. getline yields no field after a
        // final tab, so a row whose last column is empty has five and is skipped.
        if (c.size() > 5 && (c[1] == "NFe" || c[1] == "nfeProc")) r.push_back({c[0], c[1], c[5]});
    }
    return r;
}

// ---- verificar ----------------------------------------------------------------------------------

TEST_F(CliDocumentos, VerificarAgreesWithXmlsec1OnEverySample) {
    const auto amostras = AmostrasNFe();
    ASSERT_GE(amostras.size(), 15u);
    std::vector<std::string> validas, restauradas, naoConfiaveis;
    for (const TAmostra& a : amostras) {
        SCOPED_TRACE(a.arquivo);
        const std::string caminho = kAmostras + a.arquivo;
        const bool xmlsecAceita = Xmlsec1(caminho) == 0;
        const TResultado r = Verificar({caminho});
        // The message for a restored form also begins with ": assinatura válida", so it has to be
        // recognised first and kept out of the plain verdict on the next line.
        const bool restaurada = r.saida.find(": assinatura válida só na forma restaurada (") != std::string::npos;
        const bool assinaturaValida = !restaurada && r.saida.find(": assinatura válida") != std::string::npos;
        // The central check: the program and xmlsec1 must agree on each sample, whether they
        // accept or refuse it.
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
        // One line: the file, its key and the verdicts; a valid signature whose signer SEFAZ would
        // refuse says why and exits 4 (VerificarJudgesTheSignerAsSefazWould).
        EXPECT_EQ(r.saida.rfind(caminho + ": ", 0), 0u) << r.saida;
        // The first newline is also the last character, hence exactly one line. For empty output
        // both sides would wrap to the same value, so the check of the line's beginning above is
        // needed as well.
        EXPECT_EQ(r.saida.find('\n'), r.saida.size() - 1) << r.saida;
        // ", mas " introduces the reason why a valid signature would still be refused; its
        // presence decides between exit codes 0 and 4.
        const int confiavel = r.saida.find(": assinatura válida, mas ") == std::string::npos ? 0 : 4;
        if (a.tipo == "nfeProc") {
            const bool protocoloConfere = r.saida.find("; protocolo confere") != std::string::npos;
            EXPECT_EQ(protocoloConfere, a.digvalConfere == "yes") << r.saida;
            // A protocol that does not fit outranks an untrusted signer: the code is then 1,
            // whatever `confiavel` says.
            EXPECT_EQ(r.rc, protocoloConfere ? confiavel : 1) << r.saida;
        } else {
            EXPECT_EQ(r.saida.find("protocolo"), std::string::npos) << r.saida;
            EXPECT_EQ(r.rc, confiavel) << r.saida << r.erro;
        }
        if (r.rc == 0) validas.push_back(caminho);
        if (r.rc == 4) naoConfiaveis.push_back(caminho);
    }
    EXPECT_FALSE(restauradas.empty());

    // Several files: 0 only when every one passes as it is and is trusted, 3 when some only in the
    // restored form, 4 when some signer is not trusted (even beside a restored form), 1 as soon as one
    // fails.
    ASSERT_GE(validas.size(), 3u);
    ASSERT_FALSE(naoConfiaveis.empty());
    EXPECT_EQ(Verificar(validas).rc, 0);
    // From here one list grows by a worse file each time, and the expected code moves from 0 to 3,
    // 4 and 1. The order matters: each step shows that the new code wins over those already in the
    // list.
    validas.push_back(restauradas.front());
    EXPECT_EQ(Verificar(validas).rc, 3);
    validas.push_back(naoConfiaveis.front());
    EXPECT_EQ(Verificar(validas).rc, 4);
    validas.push_back(kAmostras + "nfeproc55_pe_nfelib_tampered.xml");
    const TResultado r = Verificar(validas);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.saida.find("nfeproc55_pe_nfelib_tampered.xml: 26"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("assinatura inválida (Falha na validação da assinatura da nota: "), std::string::npos)
        << r.saida;
}

TEST_F(CliDocumentos, VerificarChecksTheProtocolAgainstTheDocument) {
    const std::string original = Ler(kAmostras + "nfeproc55_pr_unimake.xml");
    // Starting at protNFe makes the searches below find the protocol's digVal and chNFe and not
    // similar text in the signed document.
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
        // Only the part from protNFe on goes through Trocar; the signed bytes before it are copied
        // as they are.
        Gravar(arquivo, original.substr(0, p) + Trocar(original.substr(p), c.de, c.para));
        const TResultado r = Verificar({arquivo});
        EXPECT_EQ(r.rc, 1) << c.nome;
        EXPECT_NE(r.saida.find("assinatura válida; " + c.motivo), std::string::npos) << r.saida;
    }
    // Two protNFe, each fitting: no one protocol vouches for the file.
    {
        const std::string dois = pasta / "dois-protocolos.xml";
        // 10 is the length of "</protNFe>", so p to f spans the whole element, which is then
        // written twice in a row.
        const std::size_t p = original.find("<protNFe"), f = original.find("</protNFe>") + 10;
        Gravar(dois, original.substr(0, f) + original.substr(p, f - p) + original.substr(f));
        const TResultado r = Verificar({dois});
        EXPECT_EQ(r.rc, 1);
        EXPECT_NE(r.saida.find("assinatura válida; protocolo não confere (o nfeProc traz 2 protNFe"), std::string::npos)
            << r.saida;
    }
    // The same wrong protocol in an nfeProc a tool rewrote with prefixes (ns0:protNFe) is still checked.
    const std::string prefixado = pasta / "digval-prefixado.xml";
    // Reads the digval.xml written by the first case of the loop above, so that case must stay in
    // the table under that name.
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
    // Gives the line the program prints for the sample alone, with the sample's path replaced by
    // the joined file's, so that the comparison below can be exact.
    const auto sozinho = [&](const std::string& amostra, const std::string& arquivo) {
        std::string saida = Verificar({kAmostras + amostra}).saida;
        return Trocar(saida, kAmostras + amostra + ": ", arquivo + ": ");
    };
    // The second case repeats the same NFC-e: equal documents must each get their own line. In the
    // third the failing document stands in the middle, so the one after it proves that checking
    // went on.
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
        // Comparing the whole output, not parts of it, also rules out missing, extra or reordered
        // lines.
        EXPECT_EQ(r.saida, esperado);
    }
}

// Latin-1 bytes of a UTF-8 text whose characters all fit in Latin-1.
std::string ParaLatin1(const std::string& utf8) {
    std::string r;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // The unsigned type matters: as a signed char, a byte above 0x7F is negative and would
        // pass the test below as ASCII.
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            // Joins the low 5 bits of the lead byte with the low 6 of the next: Ç is C3 87 in
            // UTF-8, 3 << 6 is C0, and C0 | 07 gives C7, its Latin-1 code. The increment below
            // skips the second byte.
            r += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
            ++i;
        }
    }
    return r;
}

// verificar checks the file as every XML reader reads it (xmlsec1 agrees on each signature): edits hidden
// by a rewrite of the text fail, what the canonical form leaves out passes, and an NFe of another
// namespace is no NF-e. The sample's signer is not trusted (a test CA; its key's CNPJ is not its
// emitter's), so a valid signature exits 4 here.
TEST_F(CliDocumentos, VerificarChecksTheFileAsEveryReaderReadsIt) {
    const std::string nfe = Ler(kAmostras + "nfe55_sp_ibscbs_testcert.xml");
    const std::string proc = Ler(kAmostras + "nfeproc55_pr_unimake.xml");
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    // The comment names utf-8 on purpose: the declaration decides the encoding, and a search of
    // the text for "utf-8" would be misled. With the bytes left in UTF-8 the characters read
    // differently and the signature fails; with the bytes converted by ParaLatin1 they read the
    // same and it holds.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"latin1\"?><!-- utf-8 -->";
    const std::string ns = "xmlns=\"http://www.portalfiscal.inf.br/nfe\"";
    // In the pi-comentario cases the marks <? and ?> sit inside comments, so a reader sees 9103.00
    // where a rewrite of the text could drop the 9 as part of an instruction. In intacto.xml a
    // comment, a CDATA section and the references &#199; and &#xC3; leave the same characters as
    // before, so the digest does not change.
    struct Caso {
        std::string nome, xml;
        int rc;
        std::string saida, erro;
    } casos[] = {
        {"pi-comentario.xml", Trocar(nfe, "<vNF>103.00</vNF>", "<vNF><!--<?-->9<!--?>-->103.00</vNF>"), 1,
         ": assinatura inválida (", ""},
        {"pi-comentario-proc.xml", Trocar(proc, "<vNF>84.90</vNF>", "<vNF><!--<?-->9<!--?>-->84.90</vNF>"), 1,
         ": assinatura inválida (", ""},
        {"pi-signedinfo.xml", Trocar(nfe, "<SignedInfo>", "<SignedInfo><?x y?>"), 1, ": assinatura inválida (", ""},
        {"latin1-forjado.xml", Trocar(nfe, decl, latin1), 1, ": assinatura inválida (", ""},
        {"latin1.xml", ParaLatin1(Trocar(nfe, decl, latin1)), 4, ": assinatura válida, mas ", ""},
        {"intacto.xml",
         Trocar(Trocar(Trocar(nfe, "<vNF>103.00</vNF>", "<vNF>103<!-- x -->.00</vNF>"), "<natOp>VENDA DE PRODUÇÃO",
                       "<natOp><![CDATA[VENDA DE PRODU]]>&#199;&#xC3;O"),
                "<SignedInfo>", "<SignedInfo><!-- c -->"),
         4, ": assinatura válida, mas ", ""},
        {"juntas.xml", Trocar(nfe, "<vNF>103.00</vNF>", "<vNF>103.00<!--</NFe>--></vNF>") + "\n" + proc, 4,
         ": assinatura válida; protocolo confere (cStat 100)", ""},
        {"ns-outro.xml", Trocar(nfe, "<NFe " + ns + "><infNFe ", "<NFe xmlns=\"urn:x\"><infNFe " + ns + " "), 1, "",
         ": não é uma NF-e (nenhum elemento NFe encontrado)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string arquivo = pasta / c.nome;
        Gravar(arquivo, c.xml);
        const TResultado r = Verificar({arquivo});
        EXPECT_EQ(r.rc, c.rc) << r.saida << r.erro;
        // Looking for an empty string succeeds at position 0, so a case with no expected text on
        // one stream passes that check.
        EXPECT_NE(r.saida.find(c.saida), std::string::npos) << r.saida;
        EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
        // Two cases have no xmlsec1 verdict to compare: ns-outro.xml holds no NFe of the expected
        // namespace, and juntas.xml holds two root elements, so it is not a single XML document.
        if (c.erro.empty() && c.nome != "juntas.xml") {
            // Code 4 counts as agreement here, because xmlsec1 runs without certificate checks and
            // accepts what the program refuses for its signer.
            EXPECT_EQ(Xmlsec1(arquivo) == 0, c.rc != 1);
        }
    }
}

TEST_F(CliDocumentos, VerificarReportsFilesItCannotRead) {
    // infNFe is never closed, so the text begins like an NF-e but is not well-formed XML; it has
    // to fail as unreadable rather than as a bad signature.
    Gravar(pasta / "quebrado.xml", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe></NFe>");
    Gravar(pasta / "texto.txt", "nada de XML aqui\n");
    struct Caso {
        std::string arquivo, erro;
    } casos[] = {
        {pasta / "nao-existe.xml", "nao-existe.xml: arquivo não encontrado"},
        {pasta / "texto.txt", "texto.txt: não é uma NF-e legível: Start tag expected"},
        {kAmostras + "procevento_sc_cancel_brnfe.xml", "procevento_sc_cancel_brnfe.xml: não é uma NF-e"},
        {pasta / "quebrado.xml", "quebrado.xml: não é uma NF-e legível: "},
    };
    for (const Caso& c : casos) {
        const TResultado r = Verificar({c.arquivo});
        EXPECT_EQ(r.rc, 1) << c.arquivo;
        EXPECT_NE(r.erro.find("selonota: "), std::string::npos) << r.erro;
        // The expected text includes the file's name, so the message must tell which of several
        // files it is about.
        EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
    }
    // The other files are still checked and reported.
    const TResultado r = Verificar({pasta / "nao-existe.xml", kAmostras + "nfeproc55_pr_unimake.xml"});
    // One unreadable file fixes the exit code at 1, while the verdict of the good file still
    // reaches standard output.
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.saida.find("assinatura válida; protocolo confere (cStat 100)"), std::string::npos) << r.saida;
}

// Mistakes in the command line exit with 2, apart from the 1 of a document that fails. The file
// names in the table are placeholders: the missing or wrong option must be reported without any of
// them being read.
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
        // A usage error prints the usage text on standard error, after the message; asking for
        // --help, tested below, prints it on standard output and exits 0.
        EXPECT_NE(r.erro.find("Uso: selonota "), std::string::npos) << c.args;
    }
    for (const std::string comando : {"verificar", "assinar", "restaurar"}) {
        const TResultado r = Rodar(Aspas(kPrograma) + " " + comando + " --help");
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.saida.rfind("Uso: selonota " + comando, 0), 0u) << r.saida;
    }
}

// ---- verificar: the signer, as SEFAZ would judge it ---------------------------------------------

constexpr const char* kDSig = "http://www.w3.org/2000/09/xmldsig#";

// The Signature template xmlsec1 fills: the layout's form unless told otherwise.
std::string Modelo(const std::string& id, const std::string& metodo = "rsa-sha1", const std::string& prefixo = "") {
    // With the prefix "ds" the elements become <ds:Signature xmlns:ds="...">; with an empty one
    // the namespace is declared as the default and the names stay bare.
    const std::string p = prefixo.empty() ? "" : prefixo + ":";
    const std::string ns = prefixo.empty() ? " xmlns=\"" + std::string(kDSig) + "\""
                                           : " xmlns:" + prefixo + "=\"" + std::string(kDSig) + "\"";
    const bool sha1 = metodo == "rsa-sha1";
    // The RSA-SHA1 identifier lives in the base XML Signature namespace and the later RSA methods
    // in xmldsig-more. Any method other than rsa-sha1 gets a SHA-256 digest below, so `metodo`
    // should be one that goes with it.
    const std::string sig = sha1 ? std::string(kDSig) + "rsa-sha1" : "http://www.w3.org/2001/04/xmldsig-more#" + metodo;
    const std::string dig = sha1 ? std::string(kDSig) + "sha1" : "http://www.w3.org/2001/04/xmlenc#sha256";
    const std::string c14n = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
    // DigestValue, SignatureValue and X509Data are left empty for xmlsec1 --sign to fill. `id`
    // must equal the Id of the element to be signed, since the Reference points to it. No blanks
    // are put between the elements.
    return "<" + p + "Signature" + ns + "><" + p + "SignedInfo><" + p + "CanonicalizationMethod Algorithm=\"" + c14n +
           "\"/><" + p + "SignatureMethod Algorithm=\"" + sig + "\"/><" + p + "Reference URI=\"#" + id + "\"><" + p +
           "Transforms><" + p + "Transform Algorithm=\"" + kDSig + "enveloped-signature\"/><" + p +
           "Transform Algorithm=\"" + c14n + "\"/></" + p + "Transforms><" + p + "DigestMethod Algorithm=\"" + dig +
           "\"/><" + p + "DigestValue></" + p + "DigestValue></" + p + "Reference></" + p + "SignedInfo><" + p +
           "SignatureValue></" + p + "SignatureValue><" + p + "KeyInfo><" + p + "X509Data></" + p + "X509Data></" + p +
           "KeyInfo></" + p + "Signature>";
}

std::string Entre(const std::string& texto, const std::string& de, const std::string& ate) {
    const std::size_t i = texto.find(de);
    // A missing opening text carries npos into j, so one test covers both ends. The closing text
    // is searched after the opening one: from "<a>x</a>" the result is "x".
    const std::size_t j = i == std::string::npos ? i : texto.find(ate, i + de.size());
    if (j == std::string::npos) throw std::runtime_error("not found: " + de);
    return texto.substr(i + de.size(), j - i - de.size());
}

// The modulo-11 check digit of 43 digits.
char Digito(const std::string& d43) {
    int soma = 0, peso = 2;
    for (auto it = d43.rbegin(); it != d43.rend(); ++it) {
        soma += (*it - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    // 11 minus the remainder lies between 1 and 11; 10 and 11 do not fit in one digit and become
    // 0.
    const int dv = 11 - soma % 11;
    return static_cast<char>('0' + (dv >= 10 ? 0 : dv));
}

// Adds a test PKI and a document with its Signature cut out, so that each test can have the same
// text signed by a certificate of its choice and see how the program judges that signer.
class VerificarConfianca : public CliDocumentos {
protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without its
    // certificates or base document.
    void SetUp() override {
        ASSERT_EQ(std::system(("python3 " + Aspas(std::string(SELONOTA_TEST_DIR) + "/pki_confianca.py") + " " +
                               Aspas(pasta / "pki"))
                                  .c_str()),
                  0);
        // A document of CNPJ 99999999000191 whose key agrees with its fields (assinar composes it).
        Gravar(pasta / "entrada.xml", DocumentoDoCertificado());
        ASSERT_EQ(Assinar(pasta / "entrada.xml", pasta / "base.xml").rc, 0);
        base = Ler(pasta / "base.xml");
        // 12 is the length of "</Signature>". The whole element gives way to "@@", the place where
        // AssinarCom puts a fresh template.
        const std::size_t i = base.find("<Signature"), j = base.find("</Signature>") + 12;
        semAssinatura = base.substr(0, i) + "@@" + base.substr(j);
        // "NFe" and the 44 digits of the key, 47 characters: the tests take the key with substr(3)
        // and its check digit with substr(46).
        id = "NFe" + Entre(base, "Id=\"NFe", "\"");
    }

    // `xml` (with "@@" where the Signature goes) signed by the certificate `cert` of the test PKI.
    std::string AssinarCom(const std::string& xml, const std::string& cert, const std::string& noId,
                           const std::string& modelo, const std::string& atributo = "infNFe") {
        const std::string entrada = pasta / "modelo.xml", saida = pasta / "assinado.xml";
        Gravar(entrada, Trocar(xml, "@@", modelo));
        // Removes the output of the call before, since all calls share the same name and an old
        // file must not be taken for a new one.
        std::filesystem::remove(saida);
        // xmlsec1 takes the key and its certificate as one comma-separated argument; the
        // certificate goes into X509Data, where the verifier finds the signer.
        const std::string chave = pasta / ("pki/" + cert + ".key"), pem = pasta / ("pki/" + cert + ".pem");
        const TResultado r = Rodar("xmlsec1 --sign --privkey-pem " + Aspas(chave + "," + pem) + " --id-attr:Id " +
                                   atributo + " --output " + Aspas(saida) + " " + Aspas(entrada));
        // Throwing stops the test at the signing step, with the tool's own message, instead of
        // later with a puzzling verdict.
        if (r.rc != 0) throw std::runtime_error("xmlsec1: " + r.erro + " (" + noId + ")");
        return Ler(saida);
    }
    std::string Assinado(const std::string& cert, const std::string& xml = "", const std::string& metodo = "rsa-sha1",
                         const std::string& prefixo = "") {
        const std::string texto = xml.empty() ? semAssinatura : xml;
        // The Id is read from the text to be signed and not from `id`, because some tests change
        // the key; a Reference to the old one would find nothing.
        const std::string idDoTexto = "NFe" + Entre(texto, "Id=\"NFe", "\"");
        return AssinarCom(texto, cert, idDoTexto, Modelo(idDoTexto, metodo, prefixo));
    }
    std::string Ca() { return pasta / "pki/ca.pem"; }

    std::string base, semAssinatura, id;
};

TEST_F(VerificarConfianca, TheSignerMustChainBeValidAndBeTheEmittersAndTheFormTheLayouts) {
    // A CPF emitter: the key carries 000 + CPF, its check digit and cDV follow.
    std::string cpf = Trocar(semAssinatura, "<emit><CNPJ>99999999000191</CNPJ>", "<emit><CPF>12345678909</CPF>");
    // Index 23 of `id` is index 20 of the key, so this makes 6 + 14 + 23 = 43 digits, with the CPF
    // padded to 14 by three zeros. The check digit is added last because it depends on all of
    // them.
    std::string chave = id.substr(3, 6) + "00012345678909" + id.substr(23, 23);
    chave += Digito(chave);
    // Id and cDV have to change together with the emitter; otherwise the key would disagree with
    // the fields and the case would exit 4 for that reason and not test the CPF.
    cpf = Trocar(Trocar(cpf, id, "NFe" + chave), "<cDV>" + id.substr(46) + "</cDV>",
                 "<cDV>" + chave.substr(43) + "</cDV>");

    // Each row changes one thing against the first, trusted one: the CA given, the certificate,
    // the method or the prefix. An empty `xml` stands for the fixture's document, and an empty
    // `ca` runs without a bundle.
    struct Caso {
        std::string nome, cert, xml, metodo, prefixo, ca;
        int rc;
        std::string linha;  // what follows "ARQUIVO: CHAVE: "
    } casos[] = {
        {"trusted once its CA is added", "valido", "", "rsa-sha1", "", Ca(), 0, "assinatura válida\n"},
        {"CA not added", "valido", "", "rsa-sha1", "", "", 4,
         "assinatura válida, mas assinante não confiável: emissor \"C=BR, O=ICP-Brasil, CN=AC TESTE CONFIANCA\" não "
         "é uma autoridade certificadora confiável (SEFAZ: 293 - erro na cadeia de certificação); para confiar nela, "
         "indique o certificado dessa AC (PEM) em SELONOTA_CA_BUNDLE ou copie-o para "},
        {"self-signed with the emitter's CNPJ", "autoassinado", "", "rsa-sha1", "", Ca(), 4,
         "assinatura válida, mas assinante não confiável: certificado autoassinado, emissor \"C=BR, O=ICP-Brasil, "
         "CN=EMPRESA TESTE:99999999000191\" não é uma autoridade certificadora confiável"},
        {"expired at emission", "expirado", "", "rsa-sha1", "", Ca(), 4,
         "assinatura válida, mas assinante não confiável: certificado expirado em 01/01/2021 00:00:00 UTC, antes da "
         "emissão (dhEmi) (SEFAZ: 291 - data de validade do certificado)\n"},
        {"not yet valid", "futuro", "", "rsa-sha1", "", Ca(), 4,
         "assinatura válida, mas assinante não confiável: certificado ainda não válido: válido só a partir de "
         "01/01/2090 00:00:00 UTC, depois de agora (documento sem protocolo)"},
        {"its CA expired before the emission", "sob-antiga", "", "rsa-sha1", "", pasta / "pki/ca-antiga.pem", 4,
         "assinatura válida, mas assinante não confiável: a AC \"C=BR, O=ICP-Brasil, CN=AC TESTE ANTIGA\" da cadeia "
         "não era válida em 12/01/2026 14:27:13 UTC (SEFAZ: 293 - erro na cadeia de certificação)\n"},
        {"CPF emitter", "pessoa", cpf, "rsa-sha1", "", Ca(), 0, "assinatura válida\n"},
        {"RSA-SHA256", "valido", "", "rsa-sha256", "", Ca(), 4,
         "assinatura válida, mas a SEFAZ a recusa: SignatureMethod rsa-sha256, e o schema do leiaute fixa RSA-SHA1 "
         "com digest SHA-1 (SEFAZ: 298 - assinatura difere do padrão)\n"},
        {"ds: prefix", "valido", "", "rsa-sha1", "ds", Ca(), 4,
         "assinatura válida, mas a SEFAZ a recusa: prefixo de namespace em <ds:Signature> (SEFAZ: 404 - uso de "
         "prefixo de namespace não permitido)\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string arquivo = pasta / "caso.xml";
        Gravar(arquivo, Assinado(c.cert, c.xml, c.metodo, c.prefixo));
        const TResultado r = Verificar({arquivo}, c.ca);
        EXPECT_EQ(r.rc, c.rc) << r.saida << r.erro;
        // The text begins right after the key. Rows ending in a newline also prove that nothing
        // more is said; the others fix only the beginning of the message.
        EXPECT_NE(r.saida.find(": " + c.linha), std::string::npos) << r.saida;
    }
}

// One run over many documents of one signer judges its chain at each document's instant: trusted for a
// document emitted while the signer's CA was valid, refused for one emitted after it expired, in any order.
TEST_F(VerificarConfianca, OneRunJudgesTheSameSignerAtEachDocumentsInstant) {
    // Emitted in March 2021, its key's AAMM and check digit composed for that date.
    std::string chave = id.substr(3, 2) + "2103" + id.substr(9, 37);
    // 2 + 4 + 37 digits precede it: the state, the new year and month 2103, and the rest of the
    // old key without its last digit.
    chave += Digito(chave);
    // Date, Id and cDV change together, so the key still agrees with the document and the instant
    // of emission is the one thing that can alter the verdict.
    const std::string antes =
        Trocar(Trocar(Trocar(semAssinatura, "<dhEmi>2026-01-12T", "<dhEmi>2021-03-01T"), id, "NFe" + chave),
               "<cDV>" + id.substr(46) + "</cDV>", "<cDV>" + chave.substr(43) + "</cDV>");
    const std::string a = pasta / "a.xml", b = pasta / "b.xml", c = pasta / "c.xml";
    Gravar(a, Assinado("sob-antiga", antes));
    Gravar(b, Assinado("sob-antiga"));
    // The same document again after the refused one: a verdict kept from b.xml for this signer
    // would show up as a wrong answer for c.xml.
    std::filesystem::copy_file(a, c);
    const std::string recusa =
        ": assinatura válida, mas assinante não confiável: a AC \"C=BR, O=ICP-Brasil, CN=AC TESTE "
        "ANTIGA\" da cadeia não era válida em 12/01/2026 14:27:13 UTC";
    const TResultado r = Verificar({a, b, c}, pasta / "pki/ca-antiga.pem");
    EXPECT_EQ(r.rc, 4) << r.saida << r.erro;
    // The two lines are searched as one text, so they must follow each other in the order the
    // files were given.
    EXPECT_NE(r.saida.find(a + ": " + chave + ": assinatura válida\n" + b + ": " + id.substr(3) + recusa),
              std::string::npos)
        << r.saida;
    EXPECT_NE(r.saida.find(c + ": " + chave + ": assinatura válida\n"), std::string::npos) << r.saida;
    // The refused document comes first this time, so neither outcome may be carried over to the
    // next file.
    const TResultado inverso = Verificar({b, a}, pasta / "pki/ca-antiga.pem");
    EXPECT_NE(inverso.saida.find(b + ": " + id.substr(3) + recusa), std::string::npos) << inverso.saida;
    EXPECT_NE(inverso.saida.find(a + ": " + chave + ": assinatura válida\n"), std::string::npos) << inverso.saida;
}

TEST_F(VerificarConfianca, ACaDroppedInTheProgramsCaFolderIsTrusted) {
    const std::string arquivo = pasta / "nota.xml", casa = pasta / "casa";
    Gravar(arquivo, Assinado("valido"));
    std::filesystem::create_directories(casa + "/ca");
    std::filesystem::copy_file(Ca(), casa + "/ca/ac-teste.pem");
    // The variable is removed, so the CA file copied into the folder's ca/ is the one thing that
    // sets this run apart from "CA not added", which exits 4.
    const TResultado r = Rodar("env -u SELONOTA_CA_BUNDLE SELONOTA_HOME=" + Aspas(casa) + " " + Aspas(kPrograma) +
                               " verificar " + Aspas(arquivo));
    EXPECT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_EQ(r.saida, arquivo + ": " + id.substr(3) + ": assinatura válida\n");
}

TEST_F(VerificarConfianca, EachKeyGroupThatDisagreesWithItsFieldIsNamed) {
    // One field is changed per case while the key stays, and the document is signed afterwards.
    // The signature is therefore valid, and the disagreement is what the program has to report.
    struct Caso {
        std::string de, para, grupo;
    } casos[] = {
        {"<cUF>35</cUF>", "<cUF>41</cUF>", "cUF: 35 na chave, \"41\" em ide/cUF"},
        {"<dhEmi>2026-01-", "<dhEmi>2026-02-", "ano e mês (AAMM): 2601 na chave, \"2026-02-12T11:27:13-03:00\""},
        {"<emit><CNPJ>99999999000191", "<emit><CNPJ>99999999000272",
         "CNPJ/CPF do emitente: 99999999000191 na chave, \"99999999000272\""},
        {"<mod>55</mod>", "<mod>65</mod>", "modelo: 55 na chave, \"65\" em ide/mod"},
        {"<serie>1</serie>", "<serie>2</serie>", "série: 001 na chave, \"2\" em ide/serie"},
        {"<nNF>1245</nNF>", "<nNF>1246</nNF>", "número: 000001245 na chave, \"1246\" em ide/nNF"},
        {"<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>", "tipo de emissão: 1 na chave, \"9\" em ide/tpEmis"},
        {"<cNF>44039674</cNF>", "<cNF>44039675</cNF>", "código numérico: 44039674 na chave, \"44039675\" em ide/cNF"},
        {"<cDV>6</cDV>", "<cDV>7</cDV>", "dígito verificador: 6 na chave, \"7\" em ide/cDV"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.para);
        const std::string arquivo = pasta / "chave.xml";
        // Signing must follow the change: altering a signed document would break its digest and
        // end in exit code 1 before the key mattered.
        Gravar(arquivo, Assinado("valido", Trocar(semAssinatura, c.de, c.para)));
        const TResultado r = Verificar({arquivo}, Ca());
        EXPECT_EQ(r.rc, 4) << r.saida << r.erro;
        EXPECT_NE(r.saida.find(": assinatura válida, mas a SEFAZ a recusa: a chave de acesso não confere com o "
                               "documento (" +
                               c.grupo),
                  std::string::npos)
            << r.saida;
        EXPECT_NE(r.saida.find("(SEFAZ: 502 - "), std::string::npos) << r.saida;
    }
}

TEST_F(VerificarConfianca, SefazsOwnSignatureOfTheProtocolIsCheckedWhenThereIsOne) {
    const std::string nfe = Assinado("valido");
    // Starts at <NFe to leave out the XML declaration, which may not stand in the middle of the
    // nfeProc built below.
    const std::string corpo = nfe.substr(nfe.find("<NFe"));
    // The protocol carries the digest of this very signature, so it fits the document and the
    // cases differ in SEFAZ's signature alone.
    const std::string digest = Entre(nfe, "<DigestValue>", "</DigestValue>");
    const std::string infProt =
        "<infProt Id=\"ID135260000004242\"><tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic>"
        "<chNFe>" +
        id.substr(3) +
        "</chNFe><dhRecbto>2026-01-12T11:30:00-03:00</dhRecbto>"
        "<nProt>135260000004242</nProt><digVal>" +
        digest +
        "</digVal><cStat>100</cStat>"
        "<xMotivo>Autorizado o uso da NF-e</xMotivo></infProt>";
    const std::string semProt = "<protNFe versao=\"4.00\">" + infProt + "</protNFe>";
    // The protocol is signed as a document of its own and later placed inside the nfeProc. It
    // declares the namespace itself because the canonical form of infProt includes it; declared in
    // both places, the signed bytes stay the same after the move.
    const std::string modeloProt =
        "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + infProt + "@@</protNFe>";
    const auto protAssinado = [&](const std::string& cert) {
        const std::string p = AssinarCom(modeloProt, cert, "ID135260000004242", Modelo("ID135260000004242"), "infProt");
        return p.substr(p.find("<protNFe"));
    };
    const auto proc = [&](const std::string& prot) {
        // 6 is the length of "</NFe>": the NFe is cut right after its end tag, so nothing that
        // follows it in the signed file comes along.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
               "versao=\"4.00\">" +
               corpo.substr(0, corpo.find("</NFe>") + 6) + prot + "</nfeProc>";
    };
    const std::string sefaz = protAssinado("sefaz");
    // In the last case one extra blank in xMotivo changes the signed infProt while key, digest and
    // cStat still fit. The program must therefore say that the protocol agrees and that its
    // signature does not, and exit 1.
    struct Caso {
        std::string nome, xml;
        int rc;
        std::string protocolo;
    } casos[] = {
        {"no SEFAZ signature", proc(semProt), 0,
         "; protocolo confere (cStat 100), confirmado só pelo digest (protNFe sem assinatura da SEFAZ)\n"},
        {"signed by a trusted SEFAZ certificate", proc(sefaz), 0,
         "; protocolo confere (cStat 100), assinado pela SEFAZ (\"C=BR, O=ICP-Brasil, CN=SEFAZ TESTE\", cadeia "
         "confiável)\n"},
        {"signed by an untrusted one", proc(protAssinado("autoassinado")), 4,
         "; protocolo confere (cStat 100), assinatura da SEFAZ válida, mas seu certificado não é confiável: "
         "certificado autoassinado"},
        {"changed after SEFAZ signed it", proc(Trocar(sefaz, "Autorizado o uso", "Autorizado  o uso")), 1,
         "; protocolo confere (cStat 100), mas a assinatura da SEFAZ no protNFe não confere ("},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string arquivo = pasta / "proc.xml";
        Gravar(arquivo, c.xml);
        const TResultado r = Verificar({arquivo}, Ca());
        EXPECT_EQ(r.rc, c.rc) << r.saida << r.erro;
        EXPECT_NE(r.saida.find(": assinatura válida" + c.protocolo), std::string::npos) << r.saida;
    }
}

TEST_F(CliDocumentos, VerificarTrustsOldSignaturesThroughTheHistoricalChains) {
    // Signed in 2017 under AC SAFEWEB RFB, an AC that has expired since: only the historical chains
    // beside the program's CA folder know it.
    const std::string amostra = kAmostras + "nfeproc55_pr_unimake.xml";
    TResultado r = Verificar({amostra});
    EXPECT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_NE(r.saida.find(": assinatura válida; protocolo confere (cStat 100)"), std::string::npos) << r.saida;

    // This second program folder has the same ca/ through a link, but not the historical chains
    // that lie beside it. The same file must go from 0 to 4, which shows where the trust came
    // from.
    const std::string casa = pasta / "casa";
    std::filesystem::create_directories(casa);
    std::filesystem::create_directory_symlink(std::string(SELONOTA_PROGRAM_DIR) + "/ca", casa + "/ca");
    r = Rodar("env -u SELONOTA_CA_BUNDLE SELONOTA_HOME=" + Aspas(casa) + " " + Aspas(kPrograma) + " verificar " +
              Aspas(amostra));
    EXPECT_EQ(r.rc, 4) << r.saida << r.erro;
    EXPECT_NE(r.saida.find(": assinatura válida, mas assinante não confiável: emissor \"C=BR, O=ICP-Brasil, "
                           "OU=Secretaria da Receita Federal do Brasil - RFB, CN=AC SAFEWEB RFB\" não é"),
              std::string::npos)
        << r.saida;
}

// ---- restaurar ----------------------------------------------------------------------------------

TEST_F(CliDocumentos, RestaurarWritesTheSignedFormOnlyWhenTheOriginalSignatureHolds) {
    const std::string prefixada = pasta / "prefixada.xml";
    ASSERT_EQ(Rodar("sh " + Aspas(std::string(SELONOTA_TEST_DATA_DIR) + "/reformatar.sh") + " ambos " +
                    Aspas(kAmostras + "nfeproc55_pr_unimake.xml") + " " + Aspas(prefixada))
                  .rc,
              0);
    const std::string saida = pasta / "restaurada.xml";
    // Each call writes to the same `saida`, so what the file holds afterwards tells whether that
    // call wrote anything.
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
    // Compares the bytes: a file that needs no restoring must not be formatted or written in
    // another way.
    EXPECT_EQ(Ler(saida), Ler(kAmostras + "nfe55_sp_ibscbs_testcert.xml"));

    // A changed value: nothing verifies, nothing is written, the last output stays.
    const std::string alterada = pasta / "alterada.xml";
    // Puts a digit in front of the amount in the already prefixed text. Removing prefixes and
    // blanks cannot undo that, so no restored form may match the digest.
    Gravar(alterada, Trocar(Ler(prefixada), "<ns0:vNF>", "<ns0:vNF>1"));
    // A known text in the output file: finding it unchanged proves that a failed restore neither
    // empties nor replaces the file.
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
    // The CNPJ lies inside the signed infNFe. The input must fail before signing, or the success
    // checked afterwards could come from the old signature.
    ASSERT_EQ(Verificar({entrada}).rc, 1) << "the CNPJ change breaks the old signature";

    const std::string saida = pasta / "assinada.xml";
    const TResultado r = Assinar(entrada, saida);
    ASSERT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_NE(r.saida.find(": assinado"), std::string::npos) << r.saida;
    EXPECT_EQ(Xmlsec1(saida), 0);
    // Signed by a public test certificate, whose CA no one can trust: even added, "AC Test" marks its
    // key identifiers critical, which a chain check must refuse. Nothing else is refused: the key
    // assinar composed agrees with the fields.
    EXPECT_EQ(Verificar({saida}).rc, 4);
    const TResultado v = Verificar({saida}, kCaTeste);
    EXPECT_EQ(v.rc, 4) << v.saida << v.erro;
    EXPECT_NE(v.saida.find(": assinatura válida, mas assinante não confiável: cadeia de certificação inválida "
                           "(unhandled critical extension, em \"C=BR, O=TRT2, CN=AC Test\")\n"),
              std::string::npos)
        << v.saida;
    // The key is the document's own (made with the issuer's CNPJ); the input is left alone.
    EXPECT_NE(v.saida.find(": 352601"
                           "99999999000191"
                           "55"),
              std::string::npos)
        << v.saida;
    // DocumentoDoCertificado gives the same text on each call, so calling it again serves as the
    // reference for the untouched input.
    EXPECT_EQ(Ler(entrada), DocumentoDoCertificado());

    // The password may come on standard input instead; a relative output lands in the working folder.
    const std::string linha = "env -u SELONOTA_SENHA " + Aspas(kPrograma) + " assinar --pfx " + Aspas(kPfxTeste) + " " +
                              Aspas(entrada) + " -o relativa.xml";
    // Rodar cannot be used here: it sets standard input to /dev/null, which would replace the pipe
    // with the password, and it works in the program folder, where the relative output would land.
    const std::string out = pasta / "out", cmd = "cd " + Aspas(pasta / "") + " && printf '123456\\n' | " + linha +
                                                 " >" + Aspas(out) + " 2>&1";
    const int st = std::system(("/bin/sh -c " + Aspas(cmd)).c_str());
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << Ler(out);
    // RSA signatures of the PKCS #1 v1.5 kind have no random part, so signing the same input twice
    // with the same key must give equal files.
    EXPECT_EQ(Ler(pasta / "relativa.xml"), Ler(saida));
}

TEST_F(CliDocumentos, AssinarRefusesWithAClearMessage) {
    const std::string doc = pasta / "doc.xml";
    Gravar(doc, DocumentoDoCertificado());
    const std::string outraRaiz = pasta / "outra-raiz.xml";
    // The certificate's own CNPJ is replaced by one with another root, so this document is refused
    // for its emitter and not for its form.
    Gravar(outraRaiz, Trocar(DocumentoDoCertificado(), "<CNPJ>99999999000191</CNPJ>", "<CNPJ>11222333000181</CNPJ>"));
    Gravar(pasta / "texto.txt", "nada\n");
    // All cases share this output name and none may create it. A file left by any of them would
    // make the check at the end of the loop fail.
    const std::string saida = pasta / "saida.xml";

    struct Caso {
        std::string entrada, senha, pfx, erro;
    } casos[] = {
        {outraRaiz, "123456", kPfxTeste, "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
        {doc, "errada", kPfxTeste, "não foi possível abrir o certificado: "},
        {doc, "errada", kPfxTeste, "A senha do certificado digital está errada"},
        {doc, "123456", pasta / "nao-existe.pfx", "nao-existe.pfx: arquivo não encontrado"},
        {pasta / "nao-existe.xml", "123456", kPfxTeste, "nao-existe.xml: arquivo não encontrado"},
        {pasta / "texto.txt", "123456", kPfxTeste, "texto.txt: não é uma NF-e"},
        {doc, "123456", doc, "doc.xml: não foi possível abrir o certificado: "},
    };
    for (const Caso& c : casos) {
        const TResultado r = Assinar(c.entrada, saida, c.senha, c.pfx);
        EXPECT_EQ(r.rc, 1) << c.erro;
        // The message must be the very first thing on standard error, with no library output ahead
        // of it.
        EXPECT_EQ(r.erro.rfind("selonota: ", 0), 0u) << r.erro;
        EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
        EXPECT_EQ(r.erro.find("123456"), std::string::npos) << "the password is never shown";
        EXPECT_FALSE(std::filesystem::exists(saida)) << c.erro;
    }
}

}  // namespace

// ---- certificados --pfx ---------------------------------------------------------------------------

TEST_F(CliDocumentos, CertificadosPfxShowsTheCertificateAndWarnsBeforeItExpires) {
    // A certificate with ten days left, made here: the shipped test certificates are far from it.
    const std::string pfx10 = pasta / "dez-dias.pfx";
    // Makes a self-signed certificate valid for 10 days and packs it with its key into a PKCS#12
    // file. The && makes a failure of the first step fail the whole command, which the ASSERT
    // below catches.
    const std::string gerar =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 10 -subj '/CN=EMPRESA:11222333000181' -keyout " +
        Aspas(pasta / "k.pem") + " -out " + Aspas(pasta / "c.pem") +
        " >/dev/null 2>&1 && openssl pkcs12 -export -inkey " + Aspas(pasta / "k.pem") + " -in " +
        Aspas(pasta / "c.pem") + " -passout pass:Kq7zW1 -out " + Aspas(pfx10) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(gerar.c_str()), 0);

    const std::string certs = std::string(SELONOTA_TEST_DATA_DIR) + "/certs/";
    // The expired certificate is expected to exit 0: showing it is the command's task and the
    // expiry is a warning. For the one about to expire the texts around the number of days are
    // checked, not the number itself.
    struct {
        std::string pfx, senha;
        int rc;
        std::vector<std::string> saida;  // each must appear
        std::string semAviso;            // must not appear when set
        std::string erro;
    } casos[] = {
        {kPfxTeste,
         "123456",
         0,
         {"CNPJ/CPF: 99999999999999", "Emissor:  C=BR, O=TRT2, CN=AC Test", "a 16/05/2029"},
         "Renove",
         ""},
        {certs + "sped-nfe_novo_expired_certificate.pfx",
         "associacao",
         0,
         {"CNPJ/CPF: 99999090910270", "O certificado venceu em 02/10/2010", "Renove-o"},
         "",
         ""},
        {pfx10,
         "Kq7zW1",
         0,
         {"CNPJ/CPF: 11222333000181", "Atenção: o certificado vence em ", " dias (", "Renove-o"},
         "",
         ""},
        {kPfxTeste, "errada", 1, {}, "", "A senha do certificado digital está errada"},
        {pasta / "nao-existe.pfx", "123456", 1, {}, "", "arquivo não encontrado"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pfx);
        const TResultado r = Rodar("env SELONOTA_SENHA=" + Aspas(c.senha) + " " + Aspas(kPrograma) +
                                   " certificados --pfx " + Aspas(c.pfx));
        EXPECT_EQ(r.rc, c.rc) << r.erro;
        for (const std::string& s : c.saida) EXPECT_NE(r.saida.find(s), std::string::npos) << s << "\n" << r.saida;
        // An empty text would be found at position 0 and make this check fail, so it runs only
        // when a case sets it.
        if (!c.semAviso.empty()) {
            EXPECT_EQ(r.saida.find(c.semAviso), std::string::npos) << r.saida;
        }
        if (!c.erro.empty()) {
            EXPECT_NE(r.erro.find(c.erro), std::string::npos) << r.erro;
        }
        // Holds for each case, the one with the wrong password included: what was given in
        // SELONOTA_SENHA must not be echoed.
        EXPECT_EQ(r.saida.find(c.senha), std::string::npos) << "a senha apareceu na saída";
    }

    // Two sources for the certificate at once are a usage error, and so is a password on the
    // command line, here in its --senha=1 form.
    const TResultado dois = Rodar(Aspas(kPrograma) + " certificados --pfx " + Aspas(kPfxTeste) + " --pkcs11 x.so");
    EXPECT_EQ(dois.rc, 2);
    const TResultado senhaNaLinha = Rodar(Aspas(kPrograma) + " certificados --pfx " + Aspas(kPfxTeste) + " --senha=1");
    EXPECT_EQ(senhaNaLinha.rc, 2);
}

// ---- servicos -----------------------------------------------------------------------------------

TEST_F(CliDocumentos, ServicosTellsTheTableAddressAndActionWithoutSending) {
    // A program folder with the schemas but no service table, so the first runs must fall back on
    // the built-in one. The table is written further down, and the runs after it must read that
    // file.
    const std::string home = pasta / "home";
    std::filesystem::create_directories(home);
    std::filesystem::copy(std::string(SELONOTA_PROGRAM_DIR) + "/Schemas", home + "/Schemas",
                          std::filesystem::copy_options::recursive);
    const std::string programa = "env SELONOTA_HOME=" + Aspas(home) + " " + Aspas(kPrograma) + " servicos ";
    const std::string chaveSP = "35260106916714000120550010000012451440396743";
    // The action belongs to the service and not to a state's address, so it is given in full here
    // and looked for next to the address.
    const std::string acao = "SOAP action: http://www.portalfiscal.inf.br/nfe/wsdl/NFeConsultaProtocolo4/nfeConsultaNF";

    TResultado r = Rodar(programa + "--chave " + chaveSP);
    EXPECT_EQ(r.rc, 0) << r.erro;
    EXPECT_NE(r.saida.find("Tabela:      embutida no programa"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("Endereço:    https://nfe.fazenda.sp.gov.br/ws/nfeconsultaprotocolo4.asmx"),
              std::string::npos)
        << r.saida;
    EXPECT_NE(r.saida.find(acao), std::string::npos) << r.saida;

    // A state served by another authorizer, by state and model alone.
    r = Rodar(programa + "--uf BA --modelo NFC-e --ambiente HOMOLOGAÇÃO");
    EXPECT_EQ(r.rc, 0) << r.erro;
    EXPECT_NE(r.saida.find("NFC-e de BA, ambiente de homologação"), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("https://nfce-homologacao.svrs.rs.gov.br/"), std::string::npos) << r.saida;

    // The program folder's table replaces the built-in one, and the output says which file it read.
    std::ofstream(home + "/FiscalNFeServicos.ini")
        << "[NFe_SP_P]\nNfeConsultaProtocolo_4.00=https://127.0.0.1:9/ws/consulta.asmx\n";
    r = Rodar(programa + "--chave " + chaveSP);
    EXPECT_EQ(r.rc, 0) << r.erro;
    EXPECT_NE(r.saida.find("Tabela:      " + home + "/FiscalNFeServicos.ini (arquivo da pasta do programa"),
              std::string::npos)
        << r.saida;
    EXPECT_NE(r.saida.find("Endereço:    https://127.0.0.1:9/ws/consulta.asmx"), std::string::npos) << r.saida;
    // The file holds one section for one state. The error shows that it replaces the built-in
    // table as a whole and that missing states are not filled in from there.
    r = Rodar(programa + "--uf RJ --modelo NF-e");  // not in that table
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.erro.find("nenhum endereço de consulta para NF-e de RJ"), std::string::npos) << r.erro;

    // Usage errors, in order: a key that is too short, a state without a model, an unknown state,
    // a key together with state and model, and an unknown model. Each must exit with 2, unlike the
    // 1 of an address that is not in the table.
    for (const std::string& errada :
         {std::string("--chave 123"), std::string("--uf SP"), std::string("--uf XX --modelo NF-e"),
          "--chave " + chaveSP + " --uf SP --modelo NF-e", std::string("--modelo 59 --uf SP")}) {
        SCOPED_TRACE(errada);
        EXPECT_EQ(Rodar(programa + errada).rc, 2);
    }
}

TEST_F(CliDocumentos, AssinarSignsTheDocumentAsItCameAndRegenerarKeepsTheQRCodeWithoutACSC) {
    // The NFC-e's emitter's own certificate, from the test PKI; the document lost its Signature.
    const std::string pki = pasta / "pki-nfce";
    ASSERT_EQ(std::system(("bash " + Aspas(std::string(SELONOTA_SOURCE_DIR) + "/tools/sefaz-sim/make-pki.sh") + " " +
                           Aspas(pki) + " --cnpj 08512944000150 --password 1234 >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string amostra = Ler(kAmostras + "nfce65_rs_nodesped.xml");
    // 12 is the length of "</Signature>"; text before i and from j on is the sample without its
    // signature, used again below to compare the result.
    const std::size_t i = amostra.find("<Signature"), j = amostra.find("</Signature>") + 12;
    const std::string entrada = pasta / "sem-assinatura.xml", saida = pasta / "assinada.xml";
    Gravar(entrada, amostra.substr(0, i) + amostra.substr(j));
    const std::string supl = "<infNFeSupl>" + Entre(amostra, "<infNFeSupl>", "</infNFeSupl>") + "</infNFeSupl>";
    const std::string qrCode = Entre(amostra, "<qrCode>", "</qrCode>");

    // As it came: the digest the document had, its QR code group byte for byte, no notice.
    TResultado r = Assinar(entrada, saida, "1234", pki + "/cli.p12");
    ASSERT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_EQ(r.erro, "");
    const std::string assinada = Ler(saida);
    // An equal digest means that the signed infNFe is unchanged in its canonical form, although
    // another key made the new signature.
    EXPECT_EQ(Entre(assinada, "<DigestValue>", "</DigestValue>"), Entre(amostra, "<DigestValue>", "</DigestValue>"));
    EXPECT_NE(assinada.find(supl), std::string::npos);
    // Every other byte as it came (the Signature goes last in NFe, after infNFeSupl).
    const std::size_t a = assinada.find("<Signature"), b = assinada.find("</Signature>") + 12;
    // With the new Signature cut out, the result must be the input's bytes with an XML declaration
    // put in front, the one difference allowed.
    EXPECT_EQ(assinada.substr(0, a) + assinada.substr(b),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + amostra.substr(0, i) + amostra.substr(j));
    EXPECT_EQ(Xmlsec1(saida), 0);

    // Regenerated: a notice that values may change; without a CSC the QR code read stays.
    r = Rodar("env SELONOTA_SENHA=1234 " + Aspas(kPrograma) + " assinar --pfx " + Aspas(pki + "/cli.p12") +
              " --regenerar " + Aspas(entrada) + " -o " + Aspas(saida));
    ASSERT_EQ(r.rc, 0) << r.saida << r.erro;
    EXPECT_NE(r.erro.find("aviso: o XML é gerado de novo a partir dos dados lidos; valores podem mudar"),
              std::string::npos)
        << r.erro;
    const std::string regenerada = Ler(saida);
    // The address is the same text, now wrapped in a CDATA section. Entre returns the raw
    // characters between the tags, so the wrapping is part of the comparison.
    EXPECT_EQ(Entre(regenerada, "<qrCode>", "</qrCode>"), "<![CDATA[" + qrCode + "]]>");
    EXPECT_EQ(Xmlsec1(saida), 0);
}
