// Every NF-e / NFC-e sample: read, write back, validate against the layout's schemas, and compare the
// regenerated infNFe with the original element by element.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "NFeXmlApoio.h"
#include "dfe/FiscalConversao.h"
#include "nfe/FiscalDFeUtil.h"
#include "nfe/FiscalNFeClass.h"
#include "nfe/FiscalNFeXmlReader.h"
#include "nfe/FiscalNFeXmlWriter.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlBase.h"

using namespace selonota;

namespace {

// The offsets written are the state's, as the samples were issued.
class FusoDaUF {
public:
    FusoDaUF() {
        FSalvo.Assign(TimeZoneConf());
        TimeZoneConf().SetModoDeteccao(tzUF);
    }
    ~FusoDaUF() { TimeZoneConf().Assign(FSalvo); }

private:
    TTimeZoneConf FSalvo;
};

// Samples whose Signature values are not even base64: the regenerated group is written empty.
const std::set<std::string> kAssinaturaCorrompida = {"nfeproc55_sp_fabyo_bigtext_badcert.xml"};

struct Regenerado {
    TNFe nfe;
    std::string xml;
    std::vector<std::string> alertas;
};

Regenerado LerEGravar(const std::string& amostra) {
    Regenerado r;
    TNFeXmlReader leitor(&r.nfe);
    leitor.SetArquivo(apoio::LerArquivo(apoio::PastaAmostras() + "/" + amostra));
    leitor.LerXml();
    if (kAssinaturaCorrompida.count(amostra)) r.nfe.signature.Clear();
    TNFeXmlWriter escritor(&r.nfe);
    // Unsigned samples get an empty signature group: the schema requires one.
    escritor.Opcoes().SetGerarTagAssinatura(taSempre);
    escritor.GerarXml();
    r.xml = escritor.Xml();
    r.alertas = escritor.ListaDeAlertas();
    return r;
}

// ---- the element walk ------------------------------------------------------------------------

std::string Nome(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
std::string Texto(const xmlNode* n) {
    xmlChar* c = xmlNodeGetContent(n);
    std::string s = c ? reinterpret_cast<char*>(c) : "";
    xmlFree(c);
    return s;
}
bool TemFilhoElemento(const xmlNode* n) {
    for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}
const xmlNode* AcharInfNFe(const xmlNode* n) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (Nome(n) == "infNFe") return n;
        if (const xmlNode* r = AcharInfNFe(n->children)) return r;
    }
    return nullptr;
}
bool Numero(const std::string& s, double& v) {
    const std::string t = Trim(s);
    if (t.empty()) return false;
    char* fim = nullptr;
    v = std::strtod(t.c_str(), &fim);
    return fim && *fim == '\0';
}
// Every leaf below n is empty or numerically zero.
bool SoZeros(const xmlNode* n) {
    if (!TemFilhoElemento(n)) {
        double v = 0;
        const std::string t = Trim(Texto(n));
        return t.empty() || (Numero(t, v) && v == 0.0);
    }
    for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && !SoZeros(c)) return false;
    return true;
}

// Elements of older or newer packages that the layout 4.00 of the schemas here does not have.
const std::set<std::string> kForaDoLeiaute = {"dest/xFant", "dest/CNAE", "dest/CRT", "IS/pISEspec"};

// Samples whose own content breaks the layout in a way no writer rule can mend, with the schema
// error that is expected from the regenerated document.
const std::map<std::string, std::string> kErroDeConteudo = {
    // The qrCode holds only the service address (46 characters; the layout asks 60 or more and the
    // parameters after "?p=").
    {"nfce65_rs_nodesped.xml", "qrCode"},
};

struct Comparacao {
    bool chaveInconsistente = false;  // the original Id does not follow from its own ide
    std::string idOriginal;
    std::map<std::string, int> regras;  // rule -> hits
    std::vector<std::string> detalhes;  // path: rule, for SELONOTA_DETALHES=1
    void Aplicar(const std::string& regra, const std::string& caminho) {
        regras[regra]++;
        detalhes.push_back(caminho + ": " + regra);
    }
    std::vector<std::string> diferencas;  // unexplained differences
};

std::string RegraDeValor(const std::string& caminho, const std::string& tag, const std::string& o,
                         const std::string& r) {
    double a = 0, b = 0;
    if (Numero(o, a) && Numero(r, b) && std::fabs(a - b) < 1e-9) return "decimais do leiaute";
    if (FiltrarTextoXML(true, o, true, true, ";") == r) return "texto filtrado (acentos, espaços, quebras)";
    if (caminho.ends_with("dest/xNome") && r == "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL")
        return "nome do destinatário em homologação";
    if (tag == "xProd" && r == "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL")
        return "descrição do item 1 da NFC-e em homologação";
    if ((tag == "cEAN" || tag == "cEANTrib") && Trim(o).empty() && r == "SEM GTIN") return "SEM GTIN";
    if (tag == "cEnq" && Trim(o).empty() && r == "999") return "cEnq 999";
    if (OnlyNumber(o) == r && !r.empty()) return "somente dígitos";
    // A short number is padded; an empty one stays empty.
    if ((tag == "CNPJ" || tag == "CPF") && !Trim(o).empty() && PadLeft(Trim(o), tag == "CNPJ" ? 14 : 11, '0') == r)
        return "CNPJ/CPF com zeros";
    return {};
}

// grupoTrocado: o is an ICMS situation group written as the one its CST names.
void Comparar(const xmlNode* o, const xmlNode* r, const std::string& caminho, Comparacao& c,
              bool grupoTrocado = false) {
    // Attributes.
    for (const xmlAttr* a = o->properties; a; a = a->next) {
        const std::string nome = reinterpret_cast<const char*>(a->name);
        xmlChar* vo = xmlGetProp(o, a->name);
        xmlChar* vr = xmlHasProp(r, a->name) ? xmlGetProp(r, a->name) : nullptr;
        const std::string so = vo ? reinterpret_cast<char*>(vo) : "", sr = vr ? reinterpret_cast<char*>(vr) : "";
        const bool falta = vr == nullptr;
        xmlFree(vo);
        xmlFree(vr);
        if (!falta && so == sr) continue;
        if (nome == "Id" && c.chaveInconsistente) {
            c.Aplicar("chave de acesso refeita do conteúdo", caminho + "@Id");
            continue;
        }
        if (nome == "nItem" && Nome(o) == "det") {
            c.Aplicar("item numerado pela posição", caminho + "@nItem");
            continue;
        }
        if (!falta && FiltrarTextoXML(true, so, true, true, ";") == sr) {
            c.Aplicar("texto filtrado (acentos, espaços, quebras)", caminho + "@" + nome);
            continue;
        }
        c.diferencas.push_back(caminho + "@" + nome + ": [" + so + "] -> " + (falta ? "(ausente)" : "[" + sr + "]"));
    }
    if (!TemFilhoElemento(o)) {
        const std::string so = Texto(o), sr = Texto(r);
        if (so == sr) return;
        std::string regra = RegraDeValor(caminho, Nome(o), so, sr);
        if (regra.empty() && c.chaveInconsistente && (Nome(o) == "cDV" || Nome(o) == "cNF"))
            regra = "chave de acesso refeita do conteúdo";
        if (regra.empty() && Nome(o) == "cDV" && !c.idOriginal.empty() &&
            sr == c.idOriginal.substr(c.idOriginal.size() - 1))
            regra = "cDV da chave de acesso";
        if (!regra.empty())
            c.Aplicar(regra, caminho);
        else
            c.diferencas.push_back(caminho + ": [" + so + "] -> [" + sr + "]");
        return;
    }
    std::map<std::string, int> ocorrencia;
    for (const xmlNode* f = o->children; f; f = f->next) {
        if (f->type != XML_ELEMENT_NODE) continue;
        const std::string nome = Nome(f);
        const int k = ocorrencia[nome]++;
        const xmlNode* par = nullptr;
        int j = 0;
        for (const xmlNode* g = r->children; g; g = g->next)
            if (g->type == XML_ELEMENT_NODE && Nome(g) == nome && j++ == k) {
                par = g;
                break;
            }
        const std::string sub = caminho + "/" + nome;
        const std::string chave = Nome(o) + "/" + nome;
        bool trocado = false;
        if (!par && Nome(o) == "ICMS" && nome.rfind("ICMS", 0) == 0) {
            // The situation group is the one the CST (or CSOSN) names, whatever group held it.
            for (const xmlNode* g = r->children; g; g = g->next)
                if (g->type == XML_ELEMENT_NODE) par = g;
            if (par) c.Aplicar("grupo do ICMS escolhido pelo CST", sub);
            trocado = par != nullptr;
        }
        if (par) {
            Comparar(f, par, sub, c, trocado);
        } else if (grupoTrocado) {
            c.Aplicar("campo sem lugar no grupo do CST", sub);
        } else if (kForaDoLeiaute.count(chave)) {
            c.Aplicar("elemento fora do leiaute 4.00", sub);
        } else if (SoZeros(f)) {
            c.Aplicar("opcional zerado omitido", sub);
        } else {
            c.diferencas.push_back(sub + ": ausente no regenerado");
        }
    }
}

// Elements the writer adds: only layout-required ones holding a zero amount are expected
// (vIBS of gIBSCBS, the totals of an IBS/CBS group...) and the "without payment" detPag.
bool ZeroDecimal(const xmlNode* n) {
    if (!TemFilhoElemento(n)) {
        const std::string t = Trim(Texto(n));
        return t.find('.') != std::string::npos && t.find_first_not_of("0.") == std::string::npos;
    }
    for (const xmlNode* c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && !ZeroDecimal(c)) return false;
    return true;
}

void Acrescimos(const xmlNode* o, const xmlNode* r, const std::string& caminho, Comparacao& c) {
    std::map<std::string, int> ocorrencia;
    for (const xmlNode* f = r->children; f; f = f->next) {
        if (f->type != XML_ELEMENT_NODE) continue;
        const std::string nome = Nome(f);
        const int k = ocorrencia[nome]++;
        const xmlNode* par = nullptr;
        int j = 0;
        for (const xmlNode* g = o->children; g; g = g->next)
            if (g->type == XML_ELEMENT_NODE && Nome(g) == nome && j++ == k) {
                par = g;
                break;
            }
        const std::string sub = caminho + "/" + nome;
        if (par) {
            if (TemFilhoElemento(par)) Acrescimos(par, f, sub, c);
        } else if (Nome(r) == "ICMS" || nome == "Signature") {
            // The situation group named by the CST (compared above).
        } else if (ZeroDecimal(f)) {
            c.Aplicar("obrigatório do leiaute, zerado", sub + " (acrescentado)");
        } else if (sub == "infNFe/dest/indIEDest") {
            c.Aplicar("indIEDest obrigatório do leiaute", sub + " (acrescentado)");
        } else if (sub == "infNFe/pag" || sub == "infNFe/pag/detPag") {
            c.Aplicar("pagamento \"90 - sem pagamento\" no grupo obrigatório", sub + " (acrescentado)");
        } else {
            c.diferencas.push_back(sub + ": acrescentado no regenerado");
        }
    }
}

}  // namespace

TEST(NFeXmlAmostras, HaAmostrasParaLer) { EXPECT_GE(apoio::AmostrasNFe().size(), 21u); }

// Each sample reads, writes back and the result validates against the layout's schema.
TEST(NFeXmlAmostras, LerGravarValidar) {
    FusoDaUF fuso;
    for (const std::string& amostra : apoio::AmostrasNFe()) {
        SCOPED_TRACE(amostra);
        Regenerado r;
        ASSERT_NO_THROW(r = LerEGravar(amostra));
        const bool proc = amostra.find("proc") != std::string::npos;
        EXPECT_EQ(r.nfe.procNFe.nProt.empty(), !proc);
        const std::string erros = apoio::ErrosDeSchema(r.xml, proc ? "procNFe_v4.00.xsd" : "nfe_v4.00.xsd");
        if (auto it = kErroDeConteudo.find(amostra); it != kErroDeConteudo.end()) {
            EXPECT_NE(erros.find(it->second), std::string::npos) << erros;
            continue;
        }
        EXPECT_EQ(erros, "") << r.xml;
    }
}

// Nothing of the original infNFe is lost: every element and attribute is in the regenerated one with the
// same value, or differs by one of the writer's rules. Date-times keep their own offsets whatever the
// machine's zone (CTest runs this once more under another TZ). Prints, per sample, whether the canonical
// infNFe is byte-identical and which rules changed it.
TEST(NFeXmlAmostras, NadaSePerde) {
    for (const std::string& amostra : apoio::AmostrasNFe()) {
        SCOPED_TRACE(amostra);
        const std::string original = apoio::LerArquivo(apoio::PastaAmostras() + "/" + amostra);
        const Regenerado r = LerEGravar(amostra);
        apoio::DocLibXml a(original), b(r.xml);
        ASSERT_TRUE(a.doc && b.doc);
        const xmlNode* ia = AcharInfNFe(xmlDocGetRootElement(a.doc));
        const xmlNode* ib = AcharInfNFe(xmlDocGetRootElement(b.doc));
        ASSERT_TRUE(ia && ib);
        Comparacao c;
        TNFe lido;
        TNFeXmlReader leitor(&lido);
        leitor.SetArquivo(original);
        leitor.LerXml();
        const TIde& ide = lido.Ide;
        const std::string chave =
            GerarChaveAcesso(ide.cUF, ide.dEmi, lido.Emit.CNPJCPF, ide.serie, ide.nNF,
                             TFiscalVariant(TpEmisToStr(ide.tpEmis)).AsInteger(), ide.cNF, ide.modelo);
        c.chaveInconsistente = "NFe" + chave != lido.infNFe.ID;
        c.idOriginal = lido.infNFe.ID;
        Comparar(ia, ib, "infNFe", c);
        Acrescimos(ia, ib, "infNFe", c);
        std::string lista;
        for (const auto& d : c.diferencas) lista += "\n  " + d;
        EXPECT_TRUE(c.diferencas.empty()) << lista;

        const bool identico = apoio::C14NInfNFe(original) == apoio::C14NInfNFe(r.xml);
        std::string regras;
        for (const auto& [regra, n] : c.regras)
            regras += (regras.empty() ? "" : "; ") + regra + " x" + std::to_string(n);
        std::cout << "[c14n] " << amostra << ": " << (identico ? "idêntico" : "difere") << (regras.empty() ? "" : " - ")
                  << regras << "\n";
        if (std::getenv("SELONOTA_DETALHES"))
            for (const auto& d : c.detalhes) std::cout << "    " << d << "\n";
    }
}

namespace {

TNFe Ler(const std::string& texto) {
    TNFe nfe;
    TNFeXmlReader leitor(&nfe);
    leitor.SetArquivo(texto);
    leitor.LerXml();
    return nfe;
}

// Reverses the children of every element named in `grupos` (groups whose children all differ in name).
void InverterFilhos(xmlNodePtr n, const std::set<std::string>& grupos) {
    for (xmlNodePtr c = n->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) InverterFilhos(c, grupos);
    if (n->type != XML_ELEMENT_NODE || !grupos.count(reinterpret_cast<const char*>(n->name))) return;
    std::vector<xmlNodePtr> filhos;
    for (xmlNodePtr c = n->children; c; c = c->next) filhos.push_back(c);
    for (xmlNodePtr c : filhos) xmlUnlinkNode(c);
    for (auto it = filhos.rbegin(); it != filhos.rend(); ++it) xmlAddChild(n, *it);
}

}  // namespace

// The reader's quick paths (values straight from libxml2, layout date-times, plain decimals, the search
// that keeps its place) give exactly what the general reading gives. A content hook that handles
// nothing sends every value through the general reading.
TEST(NFeXmlAmostras, LeituraRapidaIgualALeituraGeral) {
    for (const std::string& amostra : apoio::AmostrasNFe()) {
        SCOPED_TRACE(amostra);
        const std::string texto = apoio::LerArquivo(apoio::PastaAmostras() + "/" + amostra);
        const TNFe rapido = Ler(texto);
        OnObterConteudoTag = [](const TFiscalXmlNode*, TFiscalTipoCampo, const std::string&, bool&, TFiscalVariant&) {};
        TNFe geral;
        EXPECT_NO_THROW(geral = Ler(texto));
        OnObterConteudoTag = nullptr;
        EXPECT_TRUE(rapido == geral);
        EXPECT_FALSE(rapido.Ide.dEmi.IsEmpty());
    }
}

// Fields out of the layout's order are still found, whatever order they come in.
TEST(NFeXmlAmostras, CamposForaDeOrdemSaoLidos) {
    const std::string texto = apoio::LerArquivo(apoio::PastaAmostras() + "/nfeproc55_pr_unimake.xml");
    apoio::DocLibXml doc(texto);
    ASSERT_TRUE(doc.doc);
    InverterFilhos(xmlDocGetRootElement(doc.doc), {"ide", "emit", "enderEmit", "prod", "ICMSTot", "infProt"});
    xmlChar* buf = nullptr;
    int tamanho = 0;
    xmlDocDumpMemoryEnc(doc.doc, &buf, &tamanho, "UTF-8");
    const std::string invertido(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(tamanho));
    xmlFree(buf);
    ASSERT_NE(invertido, texto);
    const TNFe original = Ler(texto);
    EXPECT_TRUE(Ler(invertido) == original);
    EXPECT_FALSE(original.Emit.xNome.empty());
    EXPECT_FALSE(original.Total.ICMSTot.vNF.IsZero());
}

// Reading releases its tree as soon as the model is out; writing builds no document-model tree at all,
// and taking the text out gives the same text.
TEST(NFeXmlAmostras, TextoSemArvoreGuardada) {
    FusoDaUF fuso;
    for (const std::string& amostra : apoio::AmostrasNFe()) {
        SCOPED_TRACE(amostra);
        const std::string texto = apoio::LerArquivo(apoio::PastaAmostras() + "/" + amostra);
        TNFe a, b;
        for (TNFe* nfe : {&a, &b}) {
            TNFeXmlReader leitor(nfe);
            leitor.SetArquivo(texto);
            ASSERT_NO_THROW(leitor.LerXml());
            EXPECT_EQ(leitor.Document().Root(), nullptr);
        }
        TNFeXmlWriter guardado(&a), solto(&b);
        guardado.GerarXml();
        const std::string esperado = guardado.Xml();
        EXPECT_EQ(solto.GerarTexto(), esperado);
        EXPECT_EQ(solto.Document().Root(), nullptr);
        EXPECT_EQ(solto.ListaDeAlertas(), guardado.ListaDeAlertas());
    }
}
