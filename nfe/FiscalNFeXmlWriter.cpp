/*
 * Turns a filled TNFe model into the XML text of one fiscal document, either a bare NFe or an
 * nfeProc that also carries the protocol. GerarXml creates one TGerador per run over a text tree;
 * Executar first fixes the version-dependent choices and the access key, then appends the groups
 * in layout order, and the tree becomes text at the end. Nearly every typed element passes through
 * the helper N, which drops empty optional values and hands the rest to the base writer, while
 * content checks made here are reported with wAlerta. A run also writes back into the model (Id,
 * cDV, cNF, some defaults and fixed texts), so the key must exist before any group that reads it.
 */
#include "nfe/FiscalNFeXmlWriter.h"

#include <openssl/evp.h>

#include <cmath>
#include <fstream>

#include "dfe/FiscalConversao.h"
#include "nfe/FiscalDFeUtil.h"
#include "nfe/FiscalNFeClass.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

// Goes on the root element and is repeated on the NFe inside an nfeProc, so that NFe element
// carries its own namespace declaration whether it stands alone or wrapped.
const char* const kNamespaceNFe = "http://www.portalfiscal.inf.br/nfe";
// The text ends in a blank because Limite appends the maximum to it, giving for example "...
// permitido - Máximo 990".
const char* const kMsgMaxOcorrencias = "Número de ocorrências maior que o máximo permitido - Máximo ";
const char* const kMsgPeriodoInvalido = "Periodo inválido";
const char* const kMsgModeloInvalido = "Modelo de documento inválido";

namespace {

// In homologation the two texts below replace real data in the model itself: this one the
// recipient's name, the next one the description of the first item of a model 65 document.
constexpr const char* kTextoHomologacaoDest = "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
constexpr const char* kTextoHomologacaoItem = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
// Comparisons with this mark are exact, capitals and blank included. GerarProd skips the check
// digit test for it, as a text that is not numeric would fail that test.
constexpr const char* kSemGTIN = "SEM GTIN";

// GS1 check digit of an 8, 12, 13 or 14 digit code.
bool GTINValido(const std::string& codigo) {
    // Unsigned arithmetic below relies on the length test of the next line: an empty code has n =
    // 0, and codigo[n - 1] would then index far outside the text.
    const std::size_t n = codigo.size();
    // Beyond the length, the code must be numeric, since the sum takes each character minus '0' as
    // a digit value.
    if ((n != 8 && n != 12 && n != 13 && n != 14) || !StrIsNumber(codigo)) return false;
    int soma = 0;
    // Weights 3 and 1 alternate starting at the digit next to the check digit and moving left, so
    // one loop serves all four lengths. For 12345670 it adds 7*3 + 6 + 5*3 + 4 + 3*3 + 2 + 1*3 =
    // 60.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const int d = codigo[n - 2 - i] - '0';
        soma += (i % 2 == 0) ? d * 3 : d;
    }
    // The outer modulus turns a difference of 10 into 0 when the sum is a multiple of ten. With
    // the sum 60 of the example, 10 - 0 = 10 becomes 0, which equals the last digit of 12345670.
    return (10 - soma % 10) % 10 == codigo[n - 1] - '0';
}

// A municipality code whose first two digits are a state's IBGE code (9999999 stands for abroad).
bool MunicipioValido(int cMun) {
    // Accepted ahead of the state test, because its first two digits, 99, are not meant to be
    // looked up as a state.
    if (cMun == 9999999) return true;
    if (cMun < 1000000 || cMun > 9999999) return false;
    // The range test above guarantees seven digits, so the division leaves exactly the first two:
    // 3550308 / 100000 = 35. The values 90 and 91 are refused whatever ValidarCodigoUF answers,
    // the same exclusion GerarIde applies to cUF.
    return ValidarCodigoUF(cMun / 100000) && cMun / 100000 != 90 && cMun / 100000 != 91;
}

// Encodes n bytes into one line of Base64. The buffer takes four characters for each started block
// of three bytes: 20 bytes give 4 * ((20 + 2) / 3) = 28. EVP_EncodeBlock also writes a closing
// zero byte, which lands on the string's own terminator, and its return value does not count that
// byte.
std::string Base64(const unsigned char* dados, std::size_t n) {
    std::string r(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), dados, static_cast<int>(n));
    r.resize(static_cast<std::size_t>(len));
    return r;
}

// Base64 of the SHA-1 of CSRT followed by the access key.
std::string CalcularHashCSRT(const std::string& CSRT, const std::string& chave) {
    // The order is part of the result: the CSRT comes first and the key second, with nothing
    // between them. The raw 20 digest bytes are encoded, not their hexadecimal form, which gives
    // the 28 characters that GerarInfRespTec declares as the size of hashCSRT.
    const std::string texto = CSRT + chave;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(texto.data(), texto.size(), md, &len, EVP_sha1(), nullptr);
    return Base64(md, len);
}

// Tells whether a group of tags must be written even when its values are zero. GerarICMS asks it
// for two options, and the answer depends on the environment of the document being written; an
// option outside the three cases forces nothing.
bool Forcar(TForcarGeracaoTag opcao, TFiscalTipoAmbiente amb) {
    switch (opcao) {
        case fgtSempre:
            return true;
        case fgtSomenteProducao:
            return amb == taProducao;
        case fgtSomenteHomologacao:
            return amb == taHomologacao;
        default:
            return false;
    }
}

// Non-zero tests for the optional groups decided by their content.
bool NZ(Currency c) { return !c.IsZero(); }
// The comparison with zero is exact, so a value too small to show in the printed decimals still
// counts as filled. Both overloads have to stand before Algum: for a plain double the template
// finds just the functions declared ahead of it.
bool NZ(double d) { return d != 0.0; }
// True when at least one value is non-zero. The fold stops at the first hit, accepts Currency and
// double mixed in one call, and treats negative amounts as filled too. Optional groups use it
// before they are created, so that an untouched model group leaves no empty element.
template <class... T>
bool Algum(T... v) {
    return (NZ(v) || ...);
}

// PIS and COFINS share one layout under two names: only the tags, the field ids and the descriptions
// differ, so one routine writes both from these tables.
struct TNomesContribuicao {
    // Every member is a pointer to constant text, so the compiler cannot notice two entries
    // exchanged in the positional tables below. A member added here must be added at the same
    // position in both kPIS and kCOFINS.
    const char* grupo;                    // "PIS"
    const char *aliq, *qtde, *nt, *outr;  // "PISAliq", "PISQtde", "PISNT", "PISOutr"
    const char* st;                       // "PISST"
    // The rate and value tags serve the normal group as well as the ST group; tagIndSoma is
    // written in the ST group alone.
    const char *tagAliq, *tagValor, *tagIndSoma;
    // CST, vBC, rate, value, qBCProd, vAliqProd of the group; vBC, rate, qBCProd, vAliqProd, value and
    // indSoma of the ST group.
    const char* id[6];
    // The order differs from that of id: the value is id[3] but idST[4], while the quantity is
    // id[4] but idST[2]. Code that uses an index must take it from the right list, otherwise an
    // alert names another field.
    const char* idST[6];
    const char *dCST, *dBC, *dAliq, *dValor, *dAliqProd, *dIndSoma;
    // Shared by the normal and the ST group, and raised when both the rate pair and the quantity
    // pair hold values.
    const char* alerta;  // both ways of calculating at once
};

// The PIS names. The six ids run in sequence here, which makes index and field number look alike;
// kCOFINS shows that they are not.
constexpr TNomesContribuicao kPIS{
    "PIS",
    "PISAliq",
    "PISQtde",
    "PISNT",
    "PISOutr",
    "PISST",
    "pPIS",
    "vPIS",
    "indSomaPISST",
    {"Q06", "Q07", "Q08", "Q09", "Q10", "Q11"},
    {"R02", "R03", "R04", "R05", "R06", "R07"},
    "Código de Situação Tributária do PIS",
    "Valor da Base de Cálculo do PIS",
    "Alíquota do PIS (em percentual)",
    "Valor do PIS",
    "Alíquota do PIS (em reais)",
    "Indica se o valor do PISST compõe o valor total da NF-e",
    "As TAG <vBC> e <pPIS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"};

// The COFINS names. The value id S11 stands at index 3, ahead of S09 and S10 for the quantity
// pair, because the position in the list follows the meaning fixed in TNomesContribuicao and not
// the numeric order of the ids.
constexpr TNomesContribuicao kCOFINS{
    "COFINS",
    "COFINSAliq",
    "COFINSQtde",
    "COFINSNT",
    "COFINSOutr",
    "COFINSST",
    "pCOFINS",
    "vCOFINS",
    "indSomaCOFINSST",
    {"S06", "S07", "S08", "S11", "S09", "S10"},
    {"T02", "T03", "T04", "T05", "T06", "T07"},
    "Código de Situação Tributária da COFINS",
    "Valor da Base de Cálculo da COFINS",
    "Alíquota da COFINS (em percentual)",
    "Valor da COFINS",
    "Alíquota da COFINS (em reais)",
    "Indica se o valor da COFINS ST compõe o valor total da NF-e",
    "As TAG <vBC> e <pCOFINS> não podem ser informadas em conjunto com as TAG <qBCProd> e <vAliqProd>"};

}  // namespace

// The run: one instance per GerarXml, holding the per-run choices.
class TNFeXmlWriter::TGerador {
public:
    // Dereferences the writer's model at once, so the caller must have ruled out a null one, as
    // GerarXml does. All members bound here are references: the writer, the tree and the model
    // must outlive the run.
    TGerador(TNFeXmlWriter& w, TArvoreTexto& arvore) : W(w), A(arvore), NFe(*w.FNFe), Op(w.Opcoes()) {}

    // The single entry of a run. It sets the version-dependent members first, and the group
    // routines may be called just after that, since they read Versao, Fmt4, Fmt10 and the key
    // without checking them.
    void Executar();

private:
    TNFeXmlWriter& W;
    TArvoreTexto& A;
    TNFe& NFe;
    // The options are read live during the run, through a reference and not a copy.
    TNFeXmlWriterOptions& Op;
    // Placeholder until Executar copies the version from the model; the same holds for the initial
    // values of the four members that follow.
    double Versao = 0;
    bool Usar_tcDe4 = true;
    TFiscalTipoCampo Fmt4 = tcDe4;    // four decimals from 3.10, two before
    TFiscalTipoCampo Fmt10 = tcDe10;  // ten decimals from 2.00, four before
    // Decided once in Executar, from the totals and the items together, and used much later by
    // GerarTotal.
    bool GerarIBSCBSTot = false;

    // An optional value the base would leave out anyway, told here before any formatting. An
    // optional code padded to its size ("0000") would not count as empty there: a zero is left out.
    static bool Vazio(TFiscalTipoCampo tipo, const TFiscalVariant& v) {
        // Kinds without a case, such as tcEsp or tcHor, report false and leave the decision to the
        // base. A value held in another type than its kind expects is treated as not empty as
        // well, so it reaches the base instead of vanishing here.
        switch (tipo) {
            case tcStr:
            case tcNumStr:
                // Blank text counts as empty, but the text "0" does not: for the two text kinds a
                // zero is content.
                return v.Is<std::string>() && Trim(std::get<std::string>(v.Get())).empty();
            case tcInt:
            case tcInt64:
                return v.AsInt64() == 0;
            case tcDe2:
            case tcDe3:
            case tcDe4:
            case tcDe10:
                // The same amount field may arrive as Currency or as double, so both are tested;
                // the test is against exact zero and not against the rounded text.
                if (v.Is<Currency>()) return std::get<Currency>(v.Get()).IsZero();
                if (v.Is<double>()) return std::get<double>(v.Get()) == 0.0;
                return false;
            case tcDat:
            case tcDatHor:
                // The day number alone decides. A value of 0.5, which is a time without a date,
                // counts as empty here.
                return v.Is<TDateTime>() && std::trunc(std::get<TDateTime>(v.Get()).value) == 0.0;
            default:
                return false;
        }
    }

    // Adds a typed element to `pai` (nothing when the base leaves it out).
    TElementoTexto* N(TElementoTexto* pai, TFiscalTipoCampo tipo, const char* id, const char* tag, int min, int max,
                      int oc, const TFiscalVariant& valor, const char* desc = "", bool parse = true) {
        // Applies just to optional elements. An obligatory one goes on to the base even when it is
        // zero or blank, which is how totals such as 0.00 get written.
        if (oc == 0 && Vazio(tipo, valor)) return nullptr;
        // Numbers and dates are plain ASCII: the text filter has nothing to do on them.
        if (tipo != tcStr && tipo != tcStrOrig && tipo != tcNumStr && tipo != tcEsp) parse = false;
        // The filter flag may have been switched off above for plain ASCII kinds. Callers pass it
        // as false themselves for text that must stay as it is, such as Base64 values or the QR
        // code.
        TElementoTexto* no = W.Campo(A, tipo, id, tag, min, max, oc, valor, desc, parse);
        // A null result means the element was left out and is passed on to the caller, so a caller
        // that wants to work on the element has to test it first.
        return no ? pai->AppendChild(no) : nullptr;
    }
    // Creates the top element and registers it as the start of the tree. A run calls it once, with
    // nfeProc or with NFe.
    TElementoTexto* Raiz(const char* tag) {
        TElementoTexto* r = W.NovoElemento(A, tag, kNamespaceNFe);
        A.SetRaiz(r);
        return r;
    }
    // Creates and attaches a group in one step, before its children are known. A group whose
    // children are then all left out stays in the document as an empty element, which is why
    // callers test the content of optional groups before calling this.
    TElementoTexto* Grupo(TElementoTexto* pai, const char* tag) { return pai->AppendChild(W.NovoElemento(A, tag)); }
    // For elements produced by the base's CNPJ and CPF routines; a null pointer is accepted and
    // simply adds nothing.
    void Anexar(TElementoTexto* pai, TElementoTexto* no) {
        if (no) pai->AppendChild(no);
    }
    // By default the number is obligatory. The places where it may be missing, such as the carrier
    // or the import declaration, test for a blank number first and then pass false.
    void CNPJCPF(TElementoTexto* pai, const char* id1, const char* id2, const std::string& doc, bool obrig = true) {
        Anexar(pai, W.CampoCNPJCPF(A, id1, id2, doc, obrig));
    }
    // Reports too many occurrences but removes none: the callers write every entry of the
    // collection, and this adds one alert for the whole collection. With 991 items and a limit of
    // 990 all 991 are in the XML, together with the alert.
    void Limite(std::size_t quantidade, std::size_t maximo, const char* id, const char* tag, const char* desc) {
        if (quantidade > maximo) W.wAlerta(id, tag, kMsgMaxOcorrencias + std::to_string(maximo), desc);
    }
    // With the option on, pads a purely numeric house number of one or two digits to three: "7"
    // becomes "007" and "12" becomes "012", while "123", "12A" and "S/N" stay. A blank number
    // stays empty, so the obligatory field is not hidden behind zeros.
    std::string Nro(const std::string& nro) const {
        std::string r = Trim(nro);
        if (Op.AjustarTagNro() && !r.empty() && r.size() <= 2 && StrIsNumber(r)) r = PadLeft(r, 3, '0');
        return r;
    }
    // Formats a date and time with the UTC offset of the issuer's state. The date itself goes into
    // the offset lookup, so the offset can depend on the day as well as on the state. An empty
    // date gives an empty text, which N then treats like any other missing value.
    std::string DataHoraUTC(TDateTime dh) const {
        return dh.IsEmpty() ? std::string() : DateTimeTodhUTC(dh, GetUTCDataHora(CodigoUFparaUF(NFe.Ide.cUF), dh));
    }
    // Keeps the word for an exempt taxpayer in capitals whatever its case in the model, and
    // reduces any other registration to its digits: "110.042.490" becomes "110042490". A text
    // without digits therefore ends up empty.
    std::string IE(const std::string& ie) const { return UpperCase(Trim(ie)) == "ISENTO" ? "ISENTO" : OnlyNumber(ie); }

    // Like GerarProtNFe, returns a new element that is not attached yet, and Executar appends it.
    // The void routines create their groups under the parent they receive, so the order of calls
    // is the order in the XML.
    TElementoTexto* GerarInfNFe();
    void GerarIde(TElementoTexto* inf);
    void GerarNFref(TElementoTexto* ide);
    void GerarEmit(TElementoTexto* inf);
    void GerarAvulsa(TElementoTexto* inf);
    void GerarDest(TElementoTexto* inf);
    void GerarLocal(TElementoTexto* inf, const char* tag, const char* id, TLocal& l);
    void GerarDet(TElementoTexto* inf, TDetCollectionItem& item, std::size_t indice);
    // Takes the product by non-const reference because it fills defaults and fixed texts into the
    // model; GerarIPI does so too.
    void GerarProd(TElementoTexto* det, TProd& p, std::size_t indice);
    void GerarImposto(TElementoTexto* det, TImposto& imp);
    void GerarICMS(TElementoTexto* imposto, const TICMS& icms);
    void GerarIPI(TElementoTexto* imposto, TIPI& ipi);
    void GerarPIS(TElementoTexto* imposto, const TImposto& imp);
    void GerarCOFINS(TElementoTexto* imposto, const TImposto& imp);
    // PIS or COFINS (or their ST groups) as one shape; the caller fills it from its model group.
    struct TContribuicao {
        // Names the four shapes of the normal group. The ST group does not use it, as it has a
        // single shape.
        enum TForma : std::uint8_t { Aliq, Qtde, NT, Outr } forma = Outr;
        bool vazio = false, primeiro = false;  // no code; code 01
        std::string cst, indSoma;
        // Consulted where both ways of calculating are possible, that is in the "other" shape and
        // in the ST group. With tctNenhum the filled values decide.
        TTipoCalculoTributo tpCalculo = tctNenhum;
        // The field aliq holds pPIS or pCOFINS, and valor holds vPIS or vCOFINS, depending on the
        // caller.
        Currency vBC, aliq, qBCProd, vAliqProd, valor;
    };
    // Sets what follows from the situation code alone: the two flags and the shape. The code's
    // text and the amounts stay empty until GerarPIS or GerarCOFINS fills them.
    template <class TCST>
    static TContribuicao Contribuicao(TCST cst, TCST vazio, TCST c01);
    // Here p is the normal group and s the ST group. The two are judged separately, so an item may
    // have either, both or none.
    void GerarContribuicao(TElementoTexto* imposto, const TNomesContribuicao& k, const TContribuicao& p,
                           const TContribuicao& s);
    void GerarISSQN(TElementoTexto* imposto, const TISSQN& iss);
    void GerarIBSCBS(TElementoTexto* imposto, const TIBSCBS& t);
    void GerarTotal(TElementoTexto* inf);
    void GerarTransp(TElementoTexto* inf);
    void GerarCobr(TElementoTexto* inf);
    void GerarPag(TElementoTexto* inf);
    void GerarPagamento(TElementoTexto* pai, const char* tag, const TpagCollectionItem& p);
    void GerarInfAdic(TElementoTexto* inf);
    void GerarCana(TElementoTexto* inf);
    void GerarInfRespTec(TElementoTexto* inf);
    void GerarAgropecuario(TElementoTexto* inf);
    TElementoTexto* GerarProtNFe();
};

// The model is kept as a plain pointer, is not owned and must outlive the writer. A null pointer
// is accepted here, and GerarXml answers it with false.
TNFeXmlWriter::TNFeXmlWriter(TNFe* AOwner) : TFiscalXmlWriter(std::make_unique<TNFeXmlWriterOptions>()), FNFe(AOwner) {}

TNFeXmlWriter::~TNFeXmlWriter() = default;

// Must stay in step with the constructor, which installs the same options type.
std::unique_ptr<TFiscalXmlWriterOptions> TNFeXmlWriter::CreateOptions() const {
    return std::make_unique<TNFeXmlWriterOptions>();
}

// Builds the name from the Id in the model. A run stores a fresh Id there, so calling this before
// the first run depends on an Id the model already had. A null model counts as an empty Id and
// raises like any Id that yields no key.
std::string TNFeXmlWriter::ObterNomeArquivo() const {
    const std::string chave = ChaveDoIdNFe(FNFe ? FNFe->infNFe.ID : "");
    if (chave.empty()) throw EFiscalNFeException("ID Inválido. Impossível Salvar XML");
    return chave + "-nfe.xml";
}

bool TNFeXmlWriter::GerarXml() {
    if (!FNFe) return false;
    // Emptied before the run starts, so that an exception on the way leaves no text of an earlier
    // document behind.
    FXml.clear();
    // The elements live only until their text is out.
    TArvoreTexto arvore;
    // The generator is a temporary that ends with this statement, while the tree it filled lives
    // on to the end of the function. The text must be taken from the tree before that.
    TGerador(*this, arvore).Executar();
    FXml = arvore.Texto();
    return true;
}

// Moves the finished text out instead of copying it. Afterwards FXml is in a moved-from state, so
// a caller that wants the text to remain in the writer should use GerarXml.
std::string TNFeXmlWriter::GerarTexto() {
    GerarXml();
    return std::move(FXml);
}

void TNFeXmlWriter::CarregarMunicipios() {
    // Set before the file is opened, so a missing file is tried once and not again for each
    // address. The map then stays empty and lookups find nothing.
    FMunicipiosCarregados = true;
    // One municipality per line: IBGE code, name and state separated by ';' (a header line is skipped).
    std::string pasta = Opcoes().PathArquivoMunicipios();
    // Without a configured folder the table is looked for in the current directory.
    if (pasta.empty()) pasta = ".";
    std::ifstream arq(pasta + "/MunIBGE.txt");
    std::string linha;
    while (std::getline(arq, linha)) {
        const auto p1 = linha.find(';');
        // When the first separator is missing its npos is carried into p2, so the single test on
        // the next line covers lines with no separator and lines with one.
        const auto p2 = p1 == std::string::npos ? p1 : linha.find(';', p1 + 1);
        if (p2 == std::string::npos) continue;
        const std::string codigo = Trim(linha.substr(0, p1));
        // Skips the header line, and also keeps std::stoi from raising on text that is not a
        // number.
        if (!StrIsNumber(codigo)) continue;
        // The length p2 - p1 - 1 cuts out what lies between the two separators. The state is
        // stored in capitals because the search compares it with a capitalised text. A code that
        // occurs twice keeps the data of its last line.
        FMunicipios[std::stoi(codigo)] = {Trim(linha.substr(p1 + 1, p2 - p1 - 1)),
                                          UpperCase(Trim(linha.substr(p2 + 1)))};
    }
}

// Produces the municipality and state to be written for an address in the first three parameters,
// from the model's values in the last three. Callers pass local variables for the results, so the
// address in the model keeps what the user gave. An address in another country gets the fixed trio
// for abroad, and whatever state, name or code it had is not written.
void TNFeXmlWriter::AjustarMunicipioUF(std::string& xUF, std::string& xMun, int& cMun, int cPais,
                                       const std::string& vxUF, const std::string& vxMun, int vcMun) {
    // A country code of 0 means none was given: Brazil.
    if (cPais != 0 && cPais != 1058) {
        cMun = 9999999;
        xMun = "EXTERIOR";
        xUF = "EX";
        return;
    }
    xUF = vxUF;
    xMun = vxMun;
    cMun = vcMun;
    // With the option off the values go out exactly as given, even when the code or the name is
    // missing.
    if (!Opcoes().NormatizarMunicipios()) return;
    // Loaded on first need and kept in the writer, so later addresses and later runs reuse the
    // same table.
    if (!FMunicipiosCarregados) CarregarMunicipios();
    // Two gaps can be filled. Without a code, the name and state are searched for it; with a code
    // but no name, the table supplies the name. When both are given neither is compared with the
    // table. A search without result leaves the code at 0, which GerarEmit then reports as invalid
    // content.
    if (cMun == 0 && UpperCase(Trim(xMun)) != "EXTERIOR") {
        // The name from the model and the name from the table pass through the same filter, which
        // drops accents, and are then capitalised, so "Sao Paulo" matches "São Paulo". The state
        // takes part in the comparison because different states have municipalities of the same
        // name.
        const std::string nome = UpperCase(FiltrarTextoXML(true, xMun, true, false));
        for (const auto& [codigo, m] : FMunicipios)
            if (m.UF == UpperCase(xUF) && UpperCase(FiltrarTextoXML(true, m.Nome, true, false)) == nome) {
                // The scan goes through the table one entry at a time and ends at the first match.
                cMun = codigo;
                break;
            }
    } else if (Trim(xMun).empty() && cMun != 9999999) {
        // A code missing from the table leaves the name blank, and the callers then pass a blank
        // obligatory field to the base.
        if (auto it = FMunicipios.find(cMun); it != FMunicipios.end()) xMun = it->second.Nome;
    }
}

// ---------------------------------------------------------------------------------------------
// The run

void TNFeXmlWriter::TGerador::Executar() {
    // The alerts belong to one run. Without this the alerts of an earlier document would still be
    // listed after a later one.
    W.FListaDeAlertas.clear();
    Versao = NFe.infNFe.Versao;
    // The small tolerance is there because 3.10 has no exact binary form, so a version that was
    // calculated or converted might lie just below the literal. Comparisons with 2, 3 and 4 need
    // none, as these numbers are exact.
    Usar_tcDe4 = Versao >= 3.10 - 1e-9;
    Fmt4 = Usar_tcDe4 ? tcDe4 : tcDe2;
    // Used for the unit prices of an item, where the number of decimals changed at another version
    // than for the rates.
    Fmt10 = Versao >= 2 ? tcDe10 : tcDe4;
    // The IBS and CBS totals are wanted when their base is filled or when some item carries the
    // group. The loop below covers items whose base is zero, so such items do not end up in a
    // document without the matching totals.
    GerarIBSCBSTot = NZ(NFe.Total.IBSCBSTot.vBCIBSCBS);
    for (const auto& item : NFe.Det)
        if (item.Imposto.IBSCBS.tpGrupo != gibNenhum || !item.Imposto.IBSCBS.cClassTrib.empty()) GerarIBSCBSTot = true;

    // Access key: the issuer's number is the fiscal issuer's when the document is an avulsa.
    const std::string cnpjEmitente = Trim(NFe.Avulsa.CNPJ).empty() ? NFe.Emit.CNPJCPF : NFe.Avulsa.CNPJ;
    // Converted by way of the layout's text code, so the key receives the published number of the
    // emission type and not the position of the value in the enumeration.
    const int tpEmis = TFiscalVariant(TpEmisToStr(NFe.Ide.tpEmis)).AsInteger();
    // Must come before GerarInfNFe: the Id attribute, cNF, cDV, the signature reference and the
    // CSRT hash are all taken from this key. A cNF that the user left open gets its value in the
    // key, and is then read back from it.
    W.FChaveNFe = GerarChaveAcesso(NFe.Ide.cUF, NFe.Ide.dEmi, cnpjEmitente, NFe.Ide.serie, NFe.Ide.nNF, tpEmis,
                                   NFe.Ide.cNF, NFe.Ide.modelo);
    // The Id in the model is overwritten in every run, because a change to the number, the series
    // or the date changes the key. ObterNomeArquivo relies on this value afterwards.
    NFe.infNFe.ID = "NFe" + W.FChaveNFe;
    NFe.Ide.cDV = ExtrairDigitoChaveAcesso(W.FChaveNFe);
    // A code kept as 0 (-2) stays marked so the next run makes the same key.
    if (const int codigo = ExtrairCodigoChaveAcesso(W.FChaveNFe); codigo != 0 || NFe.Ide.cNF > -2) NFe.Ide.cNF = codigo;

    // A protocol number is the sign that the document was already processed, and it alone decides
    // between nfeProc and a bare NFe.
    const bool processada = !Trim(NFe.procNFe.nProt).empty();
    // Two decimals with a fixed point, so version 4 becomes "4.00" whatever decimal sign the
    // system uses.
    const std::string versao = FormatarDecimal(Versao, 2, '.');
    TElementoTexto* raiz = nullptr;
    TElementoTexto* nfe = nullptr;
    // Two pointers keep the rest independent of the wrapping: nfe receives infNFe, the supplement
    // and the signature, while raiz matters again just for the protocol. Without a protocol both
    // point to the same element.
    if (processada) {
        raiz = Raiz("nfeProc");
        raiz->SetAttribute("versao", versao);
        nfe = raiz->AppendChild(W.NovoElemento(A, "NFe", kNamespaceNFe));
    } else {
        raiz = nfe = Raiz("NFe");
    }

    nfe->AppendChild(GerarInfNFe());

    // The supplement goes between infNFe and the signature, and is written just for a document
    // whose QR code was filled beforehand.
    if (!Trim(NFe.infNFeSupl.qrCode).empty()) {
        std::string qr = Trim(NFe.infNFeSupl.qrCode);
        // A QR text without "?p=" is wrapped in a CDATA section, so that characters such as '&' in
        // its query remain legal in XML. The filter is switched off in the call below, since it
        // must not alter the section's markers.
        if (qr.find("?p=") == std::string::npos) qr = "<![CDATA[" + qr + "]]>";
        TElementoTexto* supl = Grupo(nfe, "infNFeSupl");
        N(supl, tcStr, "ZX02", "qrCode", 60, 1000, 1, qr, "Texto com o QR-Code impresso no DANFE NFC-e", false);
        if (Versao >= 4)
            N(supl, tcStr, "ZX03", "urlChave", 21, 85, 1, NFe.infNFeSupl.urlChave,
              "Informar a URL da Consulta por chave de acesso da NFC-e", false);
    }

    const TSignature& s = NFe.signature;
    // A signature counts as present with all three parts and as empty with none of them. One that
    // is partly filled is neither, so it is written under taSempre and left out under the two
    // conditional modes.
    const bool assinada = !s.DigestValue.empty() && !s.SignatureValue.empty() && !s.X509Certificate.empty();
    const bool vazia = s.DigestValue.empty() && s.SignatureValue.empty() && s.X509Certificate.empty();
    const TFiscalTagAssinatura modo = Op.GerarTagAssinatura();
    if (modo == taSempre || (modo == taSomenteSeAssinada && assinada) || (modo == taSomenteParaNaoAssinada && vazia)) {
        // The reference is rebuilt from the key of this run and stored in the model before
        // Assinatura reads it; a URI left from an earlier key would point at an Id that no longer
        // exists.
        NFe.signature.URI = "#NFe" + OnlyNumber(W.FChaveNFe);
        nfe->AppendChild(W.Assinatura(A, NFe.signature));
    }

    // The protocol is a sibling of NFe and follows it, so it is appended to the outer element. In
    // this branch raiz and nfe are different elements.
    if (processada) raiz->AppendChild(GerarProtNFe());
}

// Builds the main group. The sequence of the statements is the sequence of the elements in the
// XML, which the layout prescribes, so a new group has to be inserted at its place and not at the
// end. Most optional groups are guarded by one or a few marker fields; when these are blank, other
// data in the group is not written.
TElementoTexto* TNFeXmlWriter::TGerador::GerarInfNFe() {
    TElementoTexto* i = W.NovoElemento(A, "infNFe");
    // Takes the Id that Executar has just stored, so this routine cannot run before the key is
    // calculated.
    i->SetAttribute("Id", NFe.infNFe.ID);
    i->SetAttribute("versao", FormatarDecimal(Versao, 2, '.'));

    GerarIde(i);
    GerarEmit(i);
    // The CNPJ that opens this group is the same one that Executar put into the key in place of
    // the issuer's.
    if (!Trim(NFe.Avulsa.CNPJ).empty()) GerarAvulsa(i);
    const TDest& d = NFe.Dest;
    // A model 65 document may go without a recipient, so the group needs some identification or a
    // sign of a foreign buyer. For other models the last test is true by itself and the group is
    // written even when empty.
    if (!Trim(d.CNPJCPF).empty() || !Trim(d.idEstrangeiro).empty() || d.indEstrangeiro ||
        Trim(d.EnderDest.UF) == "EX" || NFe.Ide.modelo != 65)
        GerarDest(i);
    // The street is the marker for both places. The letter becomes the prefix of the field ids, so
    // one routine serves the two groups.
    if (!Trim(NFe.Retirada.xLgr).empty()) GerarLocal(i, "retirada", "F", NFe.Retirada);
    if (!Trim(NFe.Entrega.xLgr).empty()) GerarLocal(i, "entrega", "G", NFe.Entrega);
    for (const auto& a : NFe.autXML) {
        TElementoTexto* g = Grupo(i, "autXML");
        CNPJCPF(g, "GA02", "GA03", a.CNPJCPF);
    }
    // The limits are checked after the loops, so the alert appears once for the collection while
    // every entry has been written.
    Limite(NFe.autXML.Count(), 10, "GA01", "autXML", "Autorizados para download do XML");
    // The position is passed along for two reasons: it numbers an item that has no number of its
    // own, and it identifies the first item, which gets the fixed text in homologation.
    for (std::size_t k = 0; k < NFe.Det.Count(); ++k) GerarDet(i, NFe.Det[k], k);
    Limite(NFe.Det.Count(), 990, "H02", "nItem", "Número do item");
    GerarTotal(i);
    GerarTransp(i);
    const TCobr& c = NFe.Cobr;
    // An invoice number, a positive amount or at least one instalment opens the billing group;
    // GerarCobr then decides separately about the invoice and the instalments.
    if (!Trim(c.Fat.nFat).empty() || c.Fat.vOrig.raw > 0 || c.Fat.vDesc.raw > 0 || c.Fat.vLiq.raw > 0 ||
        c.Dup.Count() > 0)
        GerarCobr(i);
    // From 4.00 the payment group belongs to every document. In the 3.x layouts it is written for
    // models other than 55, and before them not at all.
    if (Versao >= 4 || (Versao >= 3 && NFe.Ide.modelo != 55)) GerarPag(i);
    // Either field opens the group, and both are then obligatory in it, so a half-filled
    // intermediary reaches the base with one blank obligatory field.
    if (Versao >= 4 && (!Trim(NFe.infIntermed.CNPJ).empty() || !Trim(NFe.infIntermed.idCadIntTran).empty())) {
        TElementoTexto* g = Grupo(i, "infIntermed");
        N(g, tcStr, "YB02", "CNPJ", 14, 14, 1, OnlyAlphaNum(NFe.infIntermed.CNPJ),
          "CNPJ do Intermediador da Transação");
        N(g, tcStr, "YB03", "idCadIntTran", 2, 60, 1, NFe.infIntermed.idCadIntTran,
          "Identificador cadastrado no intermediador");
    }
    const TInfAdic& a = NFe.InfAdic;
    if (!Trim(a.infAdFisco).empty() || !Trim(a.infCpl).empty() || a.obsCont.Count() > 0 || a.obsFisco.Count() > 0 ||
        a.procRef.Count() > 0)
        GerarInfAdic(i);
    const TExporta& e = NFe.exporta;
    // The layout decides which field marks the export group. From 3.10 it is UFSaidaPais, before
    // that UFembarq; a value in the field of the other layout does not open the group and is not
    // written.
    if (Versao >= 3.10 - 1e-9 ? !Trim(e.UFSaidaPais).empty() : !Trim(e.UFembarq).empty()) {
        TElementoTexto* g = Grupo(i, "exporta");
        if (Versao >= 3.10 - 1e-9) {
            N(g, tcStr, "ZA02", "UFSaidaPais", 2, 2, 1, e.UFSaidaPais,
              "Sigla da UF de Embarque ou de transposição de fronteira");
            N(g, tcStr, "ZA03", "xLocExporta", 1, 60, 1, e.xLocExporta,
              "Descrição do Local de Embarque ou de transposição de fronteira");
            N(g, tcStr, "ZA04", "xLocDespacho", 1, 60, 0, e.xLocDespacho, "Descrição do local de despacho");
        } else {
            N(g, tcStr, "ZA02", "UFEmbarq", 2, 2, 1, e.UFembarq, "Sigla da UF onde ocorrerá o Embarque dos produtos");
            N(g, tcStr, "ZA03", "xLocEmbarq", 1, 60, 1, e.xLocEmbarq, "Local onde ocorrerá o Embarque dos produtos");
        }
    }
    const TCompra& cp = NFe.compra;
    // All three fields are optional inside the group, so it is created just when one of them is
    // filled.
    if (!Trim(cp.xNEmp).empty() || !Trim(cp.xPed).empty() || !Trim(cp.xCont).empty()) {
        TElementoTexto* g = Grupo(i, "compra");
        N(g, tcStr, "ZB02", "xNEmp", 1, 22, 0, cp.xNEmp, "Identificação da Nota de Empenho de compra pública");
        N(g, tcStr, "ZB03", "xPed", 1, 60, 0, cp.xPed, "Informação do pedido");
        N(g, tcStr, "ZB04", "xCont", 1, 60, 0, cp.xCont, "Informação do contrato");
    }
    if (!Trim(NFe.cana.safra).empty() || NFe.cana.fordia.Count() > 0 || NFe.cana.deduc.Count() > 0) GerarCana(i);
    // The key must already exist at this point, since the group may contain a hash calculated over
    // it.
    if (Versao >= 4 && !Trim(NFe.infRespTec.CNPJ).empty()) GerarInfRespTec(i);
    if (!Trim(NFe.infSolicNFF.xSolic).empty()) {
        TElementoTexto* g = Grupo(i, "infSolicNFF");
        N(g, tcStr, "ZT02", "xSolic", 2, 5000, 1, NFe.infSolicNFF.xSolic, "Solicitação do pedido de emissão da NFF");
    }
    // Pesticides or a transit guide open the group; GerarAgropecuario writes one of the two kinds.
    if (NFe.agropecuario.defensivo.Count() > 0 || NFe.agropecuario.guiaTransito.tpGuia != tgNenhum)
        GerarAgropecuario(i);
    if (!Trim(NFe.infPAA.CNPJPAA).empty()) {
        TElementoTexto* g = Grupo(i, "infPAA");
        N(g, tcStr, "ZG02", "CNPJPAA", 14, 14, 1, NFe.infPAA.CNPJPAA, "CNPJ do órgão do PAA");
        TElementoTexto* s = Grupo(g, "PAASignature");
        // The filter is off for the signature and the two key parts: they are encoded values and a
        // single changed character would spoil them.
        N(s, tcStr, "ZG04", "SignatureValue", 1, 10000, 1, NFe.infPAA.SignatureValue, "Assinatura", false);
        TElementoTexto* k = Grupo(s, "RSAKeyValue");
        N(k, tcStr, "ZG06", "Modulus", 1, 10000, 1, NFe.infPAA.Modulus, "Módulo", false);
        N(k, tcStr, "ZG07", "Exponent", 1, 100, 1, NFe.infPAA.Exponent, "Expoente", false);
    }
    return i;
}

// Writes the identification group. It reads cDV and the key that Executar prepared, and switches
// between the element names and date forms of the layouts by Versao.
void TNFeXmlWriter::TGerador::GerarIde(TElementoTexto* inf) {
    TIde& ide = NFe.Ide;
    TElementoTexto* g = Grupo(inf, "ide");
    N(g, tcInt, "B02", "cUF", 2, 2, 1, ide.cUF, "Código IBGE da UF");
    // The field is written anyway and the alert comes in addition. Here 90 and 91 are refused
    // explicitly, as in MunicipioValido.
    if (!ValidarCodigoUF(ide.cUF) || ide.cUF == 90 || ide.cUF == 91)
        W.wAlerta("B02", "cUF", kMsgConteudoInvalido, "Código IBGE da UF");
    // Taken from the key and not from the model, so the two cannot differ and leading zeros
    // survive. The parts before it take 2 + 4 + 14 + 2 + 3 + 9 + 1 = 35 characters, hence the
    // offset; the next 8 are the code, and the check digit comes last.
    N(g, tcStr, "B03", "cNF", 8, 8, 1, W.FChaveNFe.substr(35, 8), "Código Numérico que compõe a Chave de Acesso");
    N(g, tcStr, "B04", "natOp", 1, 60, 1, ide.natOp, "Descrição da Natureza da Operação");
    // From 4.00 the same indicator is written for each payment in GerarPagamento instead.
    if (Versao < 4) N(g, tcStr, "B05", "indPag", 1, 1, 1, IndpagToStr(ide.indPag), "Indicador da forma de pagamento");
    N(g, tcInt, "B06", "mod", 2, 2, 1, ide.modelo, "Código do Modelo do Documento Fiscal");
    N(g, tcInt, "B07", "serie", 1, 3, 1, ide.serie, "Série do Documento Fiscal");
    N(g, tcInt, "B08", "nNF", 1, 9, 1, ide.nNF, "Número do Documento Fiscal");
    // From version 3 the dates carry time and offset and always have 25 characters, as in
    // "2024-05-10T14:30:00-03:00", so they go out as ready text. The older layouts use a plain
    // date under another element name.
    if (Versao >= 3) {
        N(g, tcStr, "B09", "dhEmi", 25, 25, 1, DataHoraUTC(ide.dEmi), "Data e Hora de Emissão");
        // The exit date is written for model 55 alone in these layouts; for other models a filled
        // date stays in the model without being written.
        if (ide.modelo == 55 && !ide.dSaiEnt.IsEmpty())
            N(g, tcStr, "B10", "dhSaiEnt", 25, 25, 0, DataHoraUTC(ide.dSaiEnt), "Data e Hora de Saída ou Entrada");
    } else {
        N(g, tcDat, "B09", "dEmi", 10, 10, 1, ide.dEmi, "Data de Emissão");
        N(g, tcDat, "B10", "dSaiEnt", 10, 10, 0, ide.dSaiEnt, "Data de Saída ou Entrada");
        // The exit time is its own field in these layouts; a model read from a later one has it in dSaiEnt.
        if (!ide.dSaiEnt.IsEmpty())
            N(g, tcHor, "B10a", "hSaiEnt", 8, 8, 0,
              ide.hSaiEnt.IsEmpty() ? TDateTime(TimeOf(ide.dSaiEnt)) : ide.hSaiEnt, "Hora de Saída ou Entrada");
    }
    N(g, tcDat, "B10b", "dPrevEntrega", 10, 10, 0, ide.dPrevEntrega, "Data da previsão de entrega");
    N(g, tcStr, "B11", "tpNF", 1, 1, 1, tpNFToStr(ide.tpNF), "Tipo do Documento Fiscal");
    if (Versao >= 3)
        N(g, tcStr, "B11a", "idDest", 1, 1, 1, DestinoOperacaoToStr(ide.idDest),
          "Identificador de Local de destino da operação");
    N(g, tcInt, "B12", "cMunFG", 7, 7, 1, ide.cMunFG, "Código do Município de Ocorrência do Fato Gerador");
    if (!MunicipioValido(ide.cMunFG))
        W.wAlerta("B12", "cMunFG", kMsgConteudoInvalido, "Código do Município de Ocorrência do Fato Gerador");
    N(g, tcInt, "B12a", "cMunFGIBS", 7, 7, 0, ide.cMunFGIBS, "Código do Município de consumo (IBS)");
    // The references stand before the print format in the layouts below 3 and after the
    // contingency data from 3 on. The two calls exclude each other, so the references appear once.
    if (Versao < 3) GerarNFref(g);
    N(g, tcStr, "B21", "tpImp", 1, 1, 1, TpImpToStr(ide.tpImp), "Formato de Impressão do DANFE");
    N(g, tcStr, "B22", "tpEmis", 1, 1, 1, TpEmisToStr(ide.tpEmis), "Forma de Emissão da NF-e");
    N(g, tcInt, "B23", "cDV", 1, 1, 1, ide.cDV, "Digito Verificador da Chave de Acesso");
    N(g, tcStr, "B24", "tpAmb", 1, 1, 1, TpAmbToStr(ide.tpAmb), "Identificação do Ambiente");
    N(g, tcStr, "B25", "finNFe", 1, 1, 1, FinNFeToStr(ide.finNFe), "Finalidade de emissão da NF-e");
    // The kind of debit note makes sense with that purpose alone, and the same goes for the credit
    // note below; values left in the model from another purpose are ignored.
    if (Versao >= 4 && ide.finNFe == fnDebito)
        N(g, tcStr, "B25d", "tpNFDebito", 2, 2, 1, tpNFDebitoToStr(ide.tpNFDebito), "Tipo de Nota de Débito");
    if (Versao >= 4 && ide.finNFe == fnCredito)
        N(g, tcStr, "B25e", "tpNFCredito", 2, 2, 1, tpNFCreditoToStr(ide.tpNFCredito), "Tipo de Nota de Crédito");
    if (Versao >= 3) {
        N(g, tcStr, "B25a", "indFinal", 1, 1, 1, ConsumidorFinalToStr(ide.indFinal),
          "Indica operação com Consumidor final");
        N(g, tcStr, "B25b", "indPres", 1, 1, 1, PresencaCompradorToStr(ide.indPres),
          "Indicador de presença do comprador");
    }
    // The text is tested because the unset value of the enumeration is an empty text, and the
    // element must then be absent.
    if (Versao >= 4 && !IndIntermedToStr(ide.indIntermed).empty())
        N(g, tcStr, "B25c", "indIntermed", 1, 1, 0, IndIntermedToStr(ide.indIntermed),
          "Indicador de intermediador/marketplace");
    N(g, tcStr, "B25f", "cIndOp", 6, 6, 0, ide.cIndOp, "Código indicador da operação");
    N(g, tcStr, "B26", "procEmi", 1, 1, 1, procEmiToStr(ide.procEmi), "Processo de emissão da NF-e");
    N(g, tcStr, "B27", "verProc", 1, 20, 1, ide.verProc, "Versão do Processo de emissão da NF-e");
    // Date and reason belong together: one of them is enough to open the pair, and both are then
    // obligatory. In normal emission both are empty and neither element appears.
    if (!ide.dhCont.IsEmpty() || !Trim(ide.xJust).empty()) {
        if (Versao >= 3)
            N(g, tcStr, "B28", "dhCont", 25, 25, 1, DataHoraUTC(ide.dhCont), "Data e Hora da entrada em contingência");
        else
            N(g, tcDatHor, "B28", "dhCont", 19, 19, 1, ide.dhCont, "Data e Hora da entrada em contingência");
        N(g, tcStr, "B29", "xJust", 15, 256, 1, ide.xJust, "Justificativa da entrada em contingência");
    }
    if (Versao >= 3) GerarNFref(g);
    const TgCompraGov& gov = ide.gCompraGov;
    // A reduction percentage or a referenced document opens the group. The kind of entity is not a
    // criterion, as its value alone does not show that the group was filled.
    if (NZ(gov.pRedutor) || gov.refDFeAnt.Count() > 0) {
        TElementoTexto* c = Grupo(g, "gCompraGov");
        N(c, tcStr, "B31", "tpEnteGov", 1, 1, 1, tpEnteGovToStr(gov.tpEnteGov), "Tipo de ente governamental");
        N(c, tcDe4, "B32", "pRedutor", 1, 7, 1, gov.pRedutor, "Percentual de redução de alíquota");
        N(c, tcStr, "B33", "tpOperGov", 1, 1, 1, tpOperGovToStr(gov.tpOperGov),
          "Tipo de operação com o ente governamental");
        for (const auto& r : gov.refDFeAnt)
            N(c, tcStr, "B34", "refDFeAnt", 44, 44, 1, r.refDFeAnt, "Chave do DF-e anterior");
    }
    // The group holds a plain list of keys, so it exists just when there is at least one.
    if (ide.gPagAntecipado.Count() > 0) {
        TElementoTexto* c = Grupo(g, "gPagAntecipado");
        for (const auto& r : ide.gPagAntecipado)
            N(c, tcStr, "B36", "refNFe", 44, 44, 1, r.refNFe, "Chave de acesso da NF-e de antecipação");
        Limite(ide.gPagAntecipado.Count(), 99, "B36", "refNFe", "Chave de acesso da NF-e de antecipação");
    }
}

// Writes one NFref per reference of the model. The kind is worked out first, and a reference with
// neither a kind nor a filled field is skipped before any element is created, so it leaves no
// empty NFref behind.
void TNFeXmlWriter::TGerador::GerarNFref(TElementoTexto* ide) {
    for (const auto& r : NFe.Ide.NFref) {
        // A local copy, so a kind that is deduced below is not stored in the model. When several
        // fields are filled and no kind is set, the order of the tests decides, with refNFe first.
        TTipoNFref tipo = r.tpRef;
        if (tipo == trNenhum) {
            // A reference built without its kind: the filled field says which it is.
            if (!r.refNFe.empty())
                tipo = trNFe;
            else if (!r.refNFeSig.empty())
                tipo = trNFeSig;
            else if (!r.refCTe.empty())
                tipo = trCTe;
            else if (r.RefNF.nNF != 0)
                tipo = trNF;
            else if (r.RefNFP.nNF != 0)
                tipo = trNFP;
            else if (!r.RefECF.nCOO.empty())
                tipo = trECF;
            else
                continue;
        }
        TElementoTexto* g = Grupo(ide, "NFref");
        switch (tipo) {
            case trNFe:
                // The key is reduced to its digits, so a key typed with blanks or points comes out
                // clean of them. The kind tcEsp is not among those Vazio tests, which does not
                // matter here as the element is obligatory.
                N(g, tcEsp, "B13", "refNFe", 44, 44, 1, OnlyNumber(r.refNFe), "Chave de acesso da NF-e referenciada");
                break;
            case trNFeSig:
                N(g, tcEsp, "B13a", "refNFeSig", 44, 44, 1, OnlyNumber(r.refNFeSig),
                  "Chave de acesso da NF-e referenciada");
                break;
            case trNF: {
                TElementoTexto* x = Grupo(g, "refNF");
                N(x, tcInt, "B15", "cUF", 2, 2, 1, r.RefNF.cUF, "Código da UF do emitente");
                N(x, tcEsp, "B16", "AAMM", 4, 4, 1, r.RefNF.AAMM, "Ano e Mês de emissão da NF-e");
                // The period is checked in addition to being written. The same pairing of field
                // and alert is used for the document models, where the permitted values differ by
                // kind: 1 and 2 as numbers here, "01" and "04" as texts for refNFP.
                if (!ValidarAAMM(r.RefNF.AAMM))
                    W.wAlerta("B16", "AAMM", kMsgPeriodoInvalido, "Ano e Mês de emissão da NF-e");
                Anexar(x, W.CampoCNPJ(A, "B17", r.RefNF.CNPJ));
                N(x, tcInt, "B18", "mod", 2, 2, 1, r.RefNF.modelo, "Modelo do Documento Fiscal");
                if (r.RefNF.modelo != 1 && r.RefNF.modelo != 2)
                    W.wAlerta("B18", "mod", kMsgModeloInvalido, "Modelo do Documento Fiscal");
                N(x, tcInt, "B19", "serie", 1, 3, 1, r.RefNF.serie, "Série do Documento Fiscal");
                N(x, tcInt, "B20", "nNF", 1, 9, 1, r.RefNF.nNF, "Número do Documento Fiscal");
                break;
            }
            case trNFP: {
                TElementoTexto* x = Grupo(g, "refNFP");
                N(x, tcInt, "B20b", "cUF", 2, 2, 1, r.RefNFP.cUF, "Código da UF do emitente");
                N(x, tcEsp, "B20c", "AAMM", 4, 4, 1, r.RefNFP.AAMM, "Ano e Mês de emissão");
                if (!ValidarAAMM(r.RefNFP.AAMM)) W.wAlerta("B20c", "AAMM", kMsgPeriodoInvalido, "Ano e Mês de emissão");
                CNPJCPF(x, "B20d", "B20e", r.RefNFP.CNPJCPF);
                N(x, tcStr, "B20f", "IE", 1, 14, 1, IE(r.RefNFP.IE), "IE do emitente");
                N(x, tcStr, "B20f", "mod", 2, 2, 1, r.RefNFP.modelo, "Modelo do Documento Fiscal");
                if (r.RefNFP.modelo != "01" && r.RefNFP.modelo != "04")
                    W.wAlerta("B20f", "mod", kMsgModeloInvalido, "Modelo do Documento Fiscal");
                N(x, tcInt, "B20g", "serie", 1, 3, 1, r.RefNFP.serie, "Série do Documento Fiscal");
                N(x, tcInt, "B20h", "nNF", 1, 9, 1, r.RefNFP.nNF, "Número do Documento Fiscal");
                break;
            }
            case trCTe:
                N(g, tcEsp, "B20i", "refCTe", 44, 44, 1, OnlyNumber(r.refCTe), "Chave de acesso do CT-e referenciado");
                break;
            case trECF: {
                TElementoTexto* x = Grupo(g, "refECF");
                N(x, tcStr, "B20k", "mod", 2, 2, 1, ECFModRefToStr(r.RefECF.modelo), "Modelo do Documento Fiscal");
                // The unset model has no valid code, so it is reported; the element itself is
                // still handed to the base as obligatory.
                if (r.RefECF.modelo == ECFModRefVazio)
                    W.wAlerta("B20k", "mod", kMsgModeloInvalido, "Modelo do Documento Fiscal");
                N(x, tcStr, "B20l", "nECF", 1, 3, 1, r.RefECF.nECF, "Número de ordem sequencial do ECF");
                N(x, tcStr, "B20m", "nCOO", 1, 6, 1, r.RefECF.nCOO, "Número do Contador de Ordem de Operação");
                break;
            }
            default:
                break;
        }
    }
    // Counts the entries of the model, including references that were skipped above for lack of
    // content.
    Limite(NFe.Ide.NFref.Count(), 999, "B12a", "NFref", "Documento Fiscal Referenciado");
}

// Writes the issuer. Its number also goes into the access key unless an avulsa is filled, and both
// then come from the same model field.
void TNFeXmlWriter::TGerador::GerarEmit(TElementoTexto* inf) {
    TEmit& e = NFe.Emit;
    TElementoTexto* g = Grupo(inf, "emit");
    CNPJCPF(g, "C02", "C02a", e.CNPJCPF);
    N(g, tcStr, "C03", "xNome", 2, 60, 1, e.xNome, "Razão Social ou Nome do emitente");
    N(g, tcStr, "C04", "xFant", 1, 60, 0, e.xFant, "Nome fantasia");
    TenderEmit& a = e.enderEmit;
    std::string UF, xMun;
    int cMun = 0;
    // The adjusted municipality, name and state stay in local variables and are used for the
    // elements below; the address in the model is not changed.
    W.AjustarMunicipioUF(UF, xMun, cMun, a.cPais, a.UF, a.xMun, a.cMun);
    TElementoTexto* d = Grupo(g, "enderEmit");
    N(d, tcStr, "C06", "xLgr", 2, 60, 1, a.xLgr, "Logradouro");
    N(d, tcStr, "C07", "nro", 1, 60, 1, Nro(a.nro), "Número");
    N(d, tcStr, "C08", "xCpl", 1, 60, 0, a.xCpl, "Complemento");
    N(d, tcStr, "C09", "xBairro", 2, 60, 1, a.xBairro, "Bairro");
    N(d, tcInt, "C10", "cMun", 7, 7, 1, cMun, "Código do município");
    // This is where a municipality that could not be found shows up, because the code is then
    // still 0.
    if (!MunicipioValido(cMun)) W.wAlerta("C10", "cMun", kMsgConteudoInvalido, "Código do município");
    N(d, tcStr, "C11", "xMun", 2, 60, 1, xMun, "Nome do município");
    N(d, tcStr, "C12", "UF", 2, 2, 1, UF, "Sigla da UF");
    // The postal code is held as a number and loses its leading zero there; the size of 8 restores
    // it, so 1310100 is written as 01310100.
    N(d, tcInt, "C13", "CEP", 8, 8, 1, a.CEP, "Código do CEP");
    N(d, tcInt, "C14", "cPais", 4, 4, 0, a.cPais, "Código do País");
    N(d, tcStr, "C15", "xPais", 1, 60, 0, a.xPais, "Nome do País");
    N(d, tcStr, "C16", "fone", 6, 14, 0, OnlyNumber(a.fone), "Telefone");
    N(g, tcStr, "C17", "IE", 2, 14, 1, IE(e.IE), "Inscrição Estadual do Emitente");
    N(g, tcStr, "C18", "IEST", 2, 14, 0, OnlyNumber(e.IEST), "IE do Substituto Tributário");
    // The activity code belongs to the municipal registration: without the latter, a filled CNAE
    // is not written.
    if (!Trim(e.IM).empty()) {
        N(g, tcStr, "C19", "IM", 1, 15, 1, e.IM, "Inscrição Municipal do Prestador de Serviço");
        N(g, tcStr, "C20", "CNAE", 7, 7, 0, OnlyNumber(e.CNAE), "CNAE fiscal");
    }
    N(g, tcStr, "C21", "CRT", 1, 1, 1, CRTToStr(e.CRT), "Código de Regime Tributário");
    N(g, tcStr, "C22", "ISUFEmit", 8, 9, 0, OnlyNumber(e.ISUFEmit), "Inscrição na SUFRAMA do emitente");
}

// Writes the data of the tax office that issues the document on behalf of someone. GerarInfNFe
// calls it just when its CNPJ is filled, so that field is obligatory here.
void TNFeXmlWriter::TGerador::GerarAvulsa(TElementoTexto* inf) {
    const TAvulsa& a = NFe.Avulsa;
    TElementoTexto* g = Grupo(inf, "avulsa");
    Anexar(g, W.CampoCNPJ(A, "D02", a.CNPJ));
    N(g, tcStr, "D03", "xOrgao", 1, 60, 1, a.xOrgao, "Órgão emitente");
    N(g, tcStr, "D04", "matr", 1, 60, 1, a.matr, "Matrícula do agente do Fisco");
    N(g, tcStr, "D05", "xAgente", 1, 60, 1, a.xAgente, "Nome do agente do Fisco");
    N(g, tcStr, "D06", "fone", 6, 14, 0, OnlyNumber(a.fone), "Telefone");
    N(g, tcStr, "D07", "UF", 2, 2, 1, a.UF, "Sigla da UF");
    N(g, tcStr, "D08", "nDAR", 1, 60, 0, a.nDAR, "Número do Documento de Arrecadação de Receita");
    N(g, tcDat, "D09", "dEmi", 10, 10, 0, a.dEmi, "Data de emissão do DAR");
    N(g, tcDe2, "D10", "vDAR", 1, 15, 0, a.vDAR, "Valor Total constante no DAR");
    N(g, tcStr, "D11", "repEmi", 1, 60, 1, a.repEmi, "Repartição Fiscal emitente");
    N(g, tcDat, "D12", "dPag", 10, 10, 0, a.dPag, "Data de pagamento do DAR");
}

// Writes the recipient. It changes the model in two places: the name in homologation and, for
// older layouts, the indicator for the state registration. Both changes remain there after the
// run.
void TNFeXmlWriter::TGerador::GerarDest(TElementoTexto* inf) {
    TDest& d = NFe.Dest;
    TElementoTexto* g = Grupo(inf, "dest");
    const int cPais = d.EnderDest.cPais;
    // Any sign of a foreign buyer selects idEstrangeiro instead of CNPJ or CPF. The element allows
    // length 0 and is obligatory, so it appears even when the buyer gave no document. A country of
    // 0 counts as Brazil, as in AjustarMunicipioUF.
    if (Versao >= 3 && (d.indEstrangeiro || !Trim(d.idEstrangeiro).empty() || (cPais != 0 && cPais != 1058)))
        N(g, tcStr, "E03a", "idEstrangeiro", 0, 20, 1, d.idEstrangeiro,
          "Identificação do destinatário no caso de comprador estrangeiro");
    else
        CNPJCPF(g, "E02", "E03", d.CNPJCPF);
    // Replaces the real name in the model itself. A caller that later generates the same model for
    // production has to set the name again.
    if (NFe.Ide.tpAmb == taHomologacao) d.xNome = kTextoHomologacaoDest;
    // For model 65 an unidentified buyer needs no name, so the element may be absent there; for
    // the others it is obligatory.
    N(g, tcStr, "E04", "xNome", 2, 60, NFe.Ide.modelo == 65 ? 0 : 1, d.xNome, "Razão Social ou nome do destinatário");
    TEnderDest& a = d.EnderDest;
    // A model 65 document gets an address just when the street is filled. Other models always have
    // the group, with its obligatory fields.
    if (!Trim(a.xLgr).empty() || NFe.Ide.modelo != 65) {
        std::string UF, xMun;
        int cMun = 0;
        W.AjustarMunicipioUF(UF, xMun, cMun, a.cPais, a.UF, a.xMun, a.cMun);
        TElementoTexto* e = Grupo(g, "enderDest");
        N(e, tcStr, "E06", "xLgr", 2, 60, 1, a.xLgr, "Logradouro");
        N(e, tcStr, "E07", "nro", 1, 60, 1, Nro(a.nro), "Número");
        N(e, tcStr, "E08", "xCpl", 1, 60, 0, a.xCpl, "Complemento");
        N(e, tcStr, "E09", "xBairro", 2, 60, 1, a.xBairro, "Bairro");
        N(e, tcInt, "E10", "cMun", 7, 7, 1, cMun, "Código do município");
        N(e, tcStr, "E11", "xMun", 2, 60, 1, xMun, "Nome do município");
        N(e, tcStr, "E12", "UF", 2, 2, 1, UF, "Sigla da UF");
        N(e, tcInt, "E13", "CEP", 8, 8, 0, a.CEP, "Código do CEP");
        N(e, tcInt, "E14", "cPais", 1, 4, 0, a.cPais, "Código do País");
        N(e, tcStr, "E15", "xPais", 2, 60, 0, a.xPais, "Nome do País");
        N(e, tcStr, "E16", "fone", 6, 14, 0, OnlyNumber(a.fone), "Telefone");
    }
    // The indicator exists from 3.10. For older layouts the model is set to contributor, so that
    // the test below does not suppress the registration on account of a value these layouts cannot
    // express.
    if (Versao >= 3.10 - 1e-9)
        N(g, tcStr, "E16a", "indIEDest", 1, 1, 1, indIEDestToStr(d.indIEDest), "Indicador da IE do destinatário");
    else
        d.indIEDest = inContribuinte;
    // Three cases: below version 3 the registration is always written, even empty; from 3 on it is
    // written when filled; and for a recipient marked as exempt from 3 on it is left out even if
    // the model holds a number.
    if (d.indIEDest != inIsento || Versao < 3) {
        if (Versao < 3)
            N(g, tcStr, "E17", "IE", 0, 14, 1, IE(d.IE), "Inscrição Estadual do Destinatário");
        else if (!Trim(d.IE).empty())
            N(g, tcStr, "E17", "IE", 2, 14, 0, IE(d.IE), "Inscrição Estadual do Destinatário");
    }
    N(g, tcStr, "E18", "ISUF", 8, 9, 0, OnlyNumber(d.ISUF), "Inscrição na SUFRAMA");
    if (Versao >= 3) N(g, tcStr, "E18a", "IM", 1, 15, 0, d.IM, "Inscrição Municipal do Tomador do Serviço");
    N(g, tcStr, "E19", "email", 1, 60, 0, d.email, "Email");
}

// Writes a pick-up or delivery place. The letter in id is joined to each suffix, so "F" with "02b"
// gives F02b for the pick-up and G02b for the delivery.
void TNFeXmlWriter::TGerador::GerarLocal(TElementoTexto* inf, const char* tag, const char* id, TLocal& l) {
    const std::string p(id);
    // Returns a temporary text. Its c_str() is valid until the end of the statement in which it is
    // used, which covers the call to N but would not cover a pointer kept for later.
    auto I = [&](const char* sufixo) { return p + sufixo; };
    TElementoTexto* g = Grupo(inf, tag);
    // The layout lets this CNPJ be empty: an empty number stays empty instead of becoming 14 zeros.
    Anexar(g, W.CampoCNPJCPF(A, I("02"), I("02a"), l.CNPJCPF, true, !OnlyAlphaNum(Trim(l.CNPJCPF)).empty()));
    std::string UF, xMun;
    int cMun = 0;
    // Same treatment as for the issuer and the recipient, so the country decides here too whether
    // the fixed values for abroad are written.
    W.AjustarMunicipioUF(UF, xMun, cMun, l.cPais, l.UF, l.xMun, l.cMun);
    N(g, tcStr, I("02b").c_str(), "xNome", 2, 60, 0, l.xNome, "Razão Social ou Nome");
    N(g, tcStr, I("03").c_str(), "xLgr", 2, 60, 1, l.xLgr, "Logradouro");
    N(g, tcStr, I("04").c_str(), "nro", 1, 60, 1, Nro(l.nro), "Número");
    N(g, tcStr, I("05").c_str(), "xCpl", 1, 60, 0, l.xCpl, "Complemento");
    N(g, tcStr, I("06").c_str(), "xBairro", 2, 60, 1, l.xBairro, "Bairro");
    N(g, tcInt, I("07").c_str(), "cMun", 7, 7, 1, cMun, "Código do município");
    N(g, tcStr, I("08").c_str(), "xMun", 2, 60, 1, xMun, "Nome do município");
    N(g, tcStr, I("09").c_str(), "UF", 2, 2, 1, UF, "Sigla da UF");
    N(g, tcInt, I("10").c_str(), "CEP", 8, 8, 0, l.CEP, "Código do CEP");
    N(g, tcInt, I("11").c_str(), "cPais", 1, 4, 0, l.cPais, "Código do País");
    N(g, tcStr, I("12").c_str(), "xPais", 2, 60, 0, l.xPais, "Nome do País");
    N(g, tcStr, I("13").c_str(), "fone", 6, 14, 0, OnlyNumber(l.fone), "Telefone");
    N(g, tcStr, I("14").c_str(), "email", 1, 60, 0, l.email, "Email");
    N(g, tcStr, I("15").c_str(), "IE", 2, 14, 0, IE(l.IE), "Inscrição Estadual");
}

// Writes one item: product first, taxes next, then the optional groups in the order of the layout.
void TNFeXmlWriter::TGerador::GerarDet(TElementoTexto* inf, TDetCollectionItem& item, std::size_t indice) {
    TElementoTexto* g = Grupo(inf, "det");
    // An own number above zero is used as it is, otherwise the position counts: index 0 without a
    // number becomes item 1. Mixed items may therefore carry numbers that do not follow their
    // position.
    g->SetAttribute("nItem", std::to_string(item.nItem > 0 ? item.nItem : static_cast<int>(indice) + 1));
    GerarProd(g, item.Prod, indice);
    GerarImposto(g, item.Imposto);
    // Either value opens the group for returned goods, and both are obligatory inside it, so the
    // other one may be written as zero.
    if (NZ(item.pDevol) || NZ(item.vIPIDevol)) {
        TElementoTexto* d = Grupo(g, "impostoDevol");
        N(d, tcDe2, "UA02", "pDevol", 1, 6, 1, item.pDevol, "Percentual da mercadoria devolvida");
        TElementoTexto* ipi = Grupo(d, "IPI");
        N(ipi, tcDe2, "UA04", "vIPIDevol", 1, 15, 1, item.vIPIDevol, "Valor do IPI devolvido");
    }
    N(g, tcStr, "V01", "infAdProd", 1, 500, 0, item.infAdProd, "Informações adicionais do produto");
    // The text is the marker for both observations. The outer group is created once when at least
    // one has a text, and a field name without text writes nothing.
    if (!Trim(item.obsCont.xTexto).empty() || !Trim(item.obsFisco.xTexto).empty()) {
        TElementoTexto* o = Grupo(g, "obsItem");
        if (!Trim(item.obsCont.xTexto).empty()) {
            TElementoTexto* c = Grupo(o, "obsCont");
            // Attributes do not pass through N, so the text filter is applied by hand with the
            // same two options for blanks and accents.
            c->SetAttribute("xCampo", FiltrarTextoXML(Op.RetirarEspacos(), item.obsCont.xCampo, Op.RetirarAcentos()));
            N(c, tcStr, "VA04", "xTexto", 1, 60, 1, item.obsCont.xTexto, "Conteúdo do campo");
        }
        if (!Trim(item.obsFisco.xTexto).empty()) {
            TElementoTexto* c = Grupo(o, "obsFisco");
            c->SetAttribute("xCampo", FiltrarTextoXML(Op.RetirarEspacos(), item.obsFisco.xCampo, Op.RetirarAcentos()));
            N(c, tcStr, "VA07", "xTexto", 1, 60, 1, item.obsFisco.xTexto, "Conteúdo do campo");
        }
    }
    N(g, tcDe2, "VB01", "vItem", 1, 15, 0, item.vItem, "Valor total do item");
    // The key opens the reference; the item number inside it is optional, so a number without a
    // key is not written.
    if (!Trim(item.DFeReferenciado.chaveAcesso).empty()) {
        TElementoTexto* r = Grupo(g, "DFeReferenciado");
        N(r, tcStr, "VC02", "chaveAcesso", 44, 44, 1, item.DFeReferenciado.chaveAcesso,
          "Chave de acesso do DF-e referenciado");
        N(r, tcInt, "VC03", "nItem", 1, 3, 0, item.DFeReferenciado.nItem, "Número do item do DF-e referenciado");
    }
}

// Writes the product and the special groups that depend on the kind of goods. These are recognised
// by one marker each, for example the chassis for a vehicle or the ANP code for fuel. The order of
// the blocks is that of the layout.
void TNFeXmlWriter::TGerador::GerarProd(TElementoTexto* det, TProd& p, std::size_t indice) {
    TElementoTexto* g = Grupo(det, "prod");
    // From 4.00 a product without barcode says so ("SEM GTIN") on documents after 01/12/2018.
    const bool regraGTIN = Versao >= 4 && NFe.Ide.dEmi > EncodeDate(2018, 12, 1);
    // Stored in the model, so the mark also shows for later users of the item. A barcode of blanks
    // counts as missing.
    if (regraGTIN && Trim(p.cEAN).empty()) p.cEAN = kSemGTIN;
    if (regraGTIN && Trim(p.cEANTrib).empty()) p.cEANTrib = kSemGTIN;
    // Just the first item gets the text, and its own description is overwritten in the model.
    if (NFe.Ide.modelo == 65 && NFe.Ide.tpAmb == taHomologacao && indice == 0) p.xProd = kTextoHomologacaoItem;

    N(g, tcStr, "I02", "cProd", 1, 60, 1, p.cProd, "Código do produto ou serviço");
    // Obligatory with a minimum length of 0, so the element is present even when older layouts
    // leave it empty.
    N(g, tcStr, "I03", "cEAN", 0, 14, 1, p.cEAN, "GTIN (Global Trade Item Number) do produto");
    // A wrong check digit is reported but the code is written. An empty code and the mark for a
    // missing one are not checked.
    if (!p.cEAN.empty() && p.cEAN != kSemGTIN && !GTINValido(p.cEAN))
        W.wAlerta("I03", "cEAN", kMsgConteudoInvalido, "GTIN (Global Trade Item Number) do produto");
    N(g, tcStr, "I03a", "cBarra", 3, 30, 0, p.cBarra, "Código de barras diferente do padrão GTIN");
    N(g, tcStr, "I04", "xProd", 1, 120, 1, p.xProd, "Descrição do produto ou serviço");
    N(g, tcStr, "I05", "NCM", 2, 8, 1, p.NCM, "Código NCM");
    // Written without a test on the single entries: each entry of the collection becomes an
    // obligatory element.
    for (const auto& n : p.NVE)
        N(g, tcStr, "I05a", "NVE", 6, 6, 1, n.NVE, "Nomenclatura de Valor Aduaneiro e Estatística");
    Limite(p.NVE.Count(), 8, "I05a", "NVE", "Nomenclatura de Valor Aduaneiro e Estatística");
    N(g, tcStr, "I05c", "CEST", 7, 7, 0, OnlyNumber(p.CEST), "Código Especificador da Substituição Tributária");
    if (Versao >= 4) {
        // The production scale and the manufacturer qualify the CEST, so they are considered just
        // when a CEST is present.
        if (!Trim(p.CEST).empty()) {
            N(g, tcStr, "I05d", "indEscala", 1, 1, 0, indEscalaToStr(p.indEscala),
              "Indicador de Produção em escala relevante");
            N(g, tcStr, "I05e", "CNPJFab", 14, 14, 0, OnlyAlphaNum(p.CNPJFab), "CNPJ do Fabricante da Mercadoria");
        }
        N(g, tcStr, "I05f", "cBenef", 8, 10, 0, p.cBenef, "Código de Benefício Fiscal na UF");
        // Each credit has its own group, with the percentage in four decimals because Fmt4 is
        // already the longer form in every version that reaches this block.
        for (const auto& c : p.CredPresumido) {
            TElementoTexto* x = Grupo(g, "gCred");
            N(x, tcStr, "I05h", "cCredPresumido", 8, 10, 1, c.cCredPresumido,
              "Código de Benefício Fiscal de Crédito Presumido");
            N(x, Fmt4, "I05i", "pCredPresumido", 1, 7, 1, c.pCredPresumido, "Percentual do Crédito Presumido");
            N(x, tcDe2, "I05j", "vCredPresumido", 1, 15, 1, c.vCredPresumido, "Valor do Crédito Presumido");
        }
        Limite(p.CredPresumido.Count(), 4, "I05g", "gCred", "Grupo de crédito presumido");
    }
    N(g, tcStr, "I05k", "tpCredPresIBSZFM", 1, 1, 0, TpCredPresIBSZFMToStr(p.tpCredPresIBSZFM),
      "Tipo de crédito presumido IBS ZFM");
    N(g, tcStr, "I06", "EXTIPI", 2, 3, 0, p.EXTIPI, "Código EX TIPI");
    // Points are removed, so "5.102" is written as "5102".
    N(g, tcEsp, "I08", "CFOP", 4, 4, 1, OnlyNumber(p.CFOP), "Código Fiscal de Operações e Prestações");
    N(g, tcStr, "I09", "uCom", 1, 6, 1, p.uCom, "Unidade Comercial");
    N(g, tcDe4, "I10", "qCom", 0, 15, 1, p.qCom, "Quantidade Comercial");
    // The unit price uses Fmt10, with ten decimals from 2.00 on, because the rounded line total
    // next to it would otherwise not be reproducible from quantity and price.
    N(g, Fmt10, "I10a", "vUnCom", 0, 21, 1, p.vUnCom, "Valor Unitário de Comercialização");
    N(g, tcDe2, "I11", "vProd", 0, 15, 1, p.vProd, "Valor Total Bruto dos Produtos ou Serviços");
    N(g, tcStr, "I12", "cEANTrib", 0, 14, 1, p.cEANTrib, "GTIN da unidade tributável");
    if (!p.cEANTrib.empty() && p.cEANTrib != kSemGTIN && !GTINValido(p.cEANTrib))
        W.wAlerta("I12", "cEANTrib", kMsgConteudoInvalido, "GTIN da unidade tributável");
    N(g, tcStr, "I12a", "cBarraTrib", 3, 30, 0, p.cBarraTrib, "Código de barras da unidade tributável");
    N(g, tcStr, "I13", "uTrib", 1, 6, 1, p.uTrib, "Unidade Tributável");
    N(g, tcDe4, "I14", "qTrib", 0, 15, 1, p.qTrib, "Quantidade Tributável");
    N(g, Fmt10, "I14a", "vUnTrib", 0, 21, 1, p.vUnTrib, "Valor Unitário de tributação");
    N(g, tcDe2, "I15", "vFrete", 0, 15, 0, p.vFrete, "Valor Total do Frete");
    N(g, tcDe2, "I16", "vSeg", 0, 15, 0, p.vSeg, "Valor Total do Seguro");
    N(g, tcDe2, "I17", "vDesc", 0, 15, 0, p.vDesc, "Valor do Desconto");
    N(g, tcDe2, "I17a", "vOutro", 0, 15, 0, p.vOutro, "Outras despesas acessórias");
    N(g, tcStr, "I17b", "indTot", 1, 1, 1, indTotToStr(p.indTot),
      "Indica se valor do Item (vProd) entra no valor total da NF-e");
    // A plain flag: it is either written as "1" or absent, there is no form for "no".
    if (p.indBemMovelUsado) N(g, tcStr, "I17c", "indBemMovelUsado", 1, 1, 1, "1", "Indicador de bem móvel usado");

    // Each import declaration has its additions nested inside it. The limit for the additions is
    // checked per declaration, the one for the declarations once after the loop.
    for (const auto& di : p.DI) {
        TElementoTexto* x = Grupo(g, "DI");
        N(x, tcStr, "I19", "nDI", 1, 15, 1, di.nDI, "Número do Documento de Importação");
        N(x, tcDat, "I20", "dDI", 10, 10, 1, di.dDI, "Data de registro da DI/DSI/DA");
        N(x, tcStr, "I21", "xLocDesemb", 1, 60, 1, di.xLocDesemb, "Local de desembaraço");
        N(x, tcStr, "I22", "UFDesemb", 2, 2, 1, di.UFDesemb, "Sigla da UF onde ocorreu o desembaraço");
        N(x, tcDat, "I23", "dDesemb", 10, 10, 1, di.dDesemb, "Data do desembaraço");
        N(x, tcStr, "I23a", "tpViaTransp", 1, 2, 1, TipoViaTranspToStr(di.tpViaTransp),
          "Via de transporte internacional");
        N(x, tcDe2, "I23b", "vAFRMM", 1, 15, 0, di.vAFRMM, "Valor da AFRMM");
        N(x, tcStr, "I23c", "tpIntermedio", 1, 1, 1, TipoIntermedioToStr(di.tpIntermedio),
          "Forma de importação quanto a intermediação");
        // The buyer or principal of the import is optional, so a blank number is held back before
        // the routine that would treat it as a number is called.
        if (!Trim(di.CNPJCPF).empty()) CNPJCPF(x, "I23d", "I23da", di.CNPJCPF, false);
        N(x, tcStr, "I23e", "UFTerceiro", 2, 2, 0, di.UFTerceiro, "Sigla da UF do adquirente ou do encomendante");
        N(x, tcStr, "I24", "cExportador", 1, 60, 1, di.cExportador, "Código do exportador");
        for (const auto& a : di.adi) {
            TElementoTexto* y = Grupo(x, "adi");
            N(y, tcInt, "I26", "nAdicao", 1, 3, 0, a.nAdicao, "Número da Adição");
            N(y, tcInt, "I27", "nSeqAdic", 1, 5, 1, a.nSeqAdic, "Número sequencial do item dentro da adição");
            N(y, tcStr, "I28", "cFabricante", 1, 60, 1, a.cFabricante, "Código do fabricante estrangeiro");
            N(y, tcDe2, "I29", "vDescDI", 0, 15, 0, a.vDescDI, "Valor do desconto do item da DI - adição");
            N(y, tcStr, "I29a", "nDraw", 1, 20, 0, a.nDraw, "Número do ato concessório de Drawback");
        }
        Limite(di.adi.Count(), 999, "I25", "adi", "Adições");
    }
    Limite(p.DI.Count(), 100, "I18", "DI", "Declaração de Importação");
    for (const auto& e : p.detExport) {
        TElementoTexto* x = Grupo(g, "detExport");
        N(x, tcStr, "I51", "nDraw", 1, 20, 0, e.nDraw, "Número do ato concessório de Drawback");
        // The inner group for indirect export appears when one of its three fields is filled; all
        // three are then obligatory. A drawback number alone gives a detExport without it.
        if (!Trim(e.nRE).empty() || !Trim(e.chNFe).empty() || NZ(e.qExport)) {
            TElementoTexto* y = Grupo(x, "exportInd");
            N(y, tcStr, "I53", "nRE", 0, 12, 1, e.nRE, "Registro de exportação");
            N(y, tcStr, "I54", "chNFe", 44, 44, 1, OnlyNumber(e.chNFe),
              "Chave de acesso da NF-e recebida para exportação");
            N(y, tcDe4, "I55", "qExport", 0, 15, 1, e.qExport, "Quantidade do item efetivamente exportado");
        }
    }
    Limite(p.detExport.Count(), 500, "I50", "detExport", "Grupo de informações de exportação para o item");
    N(g, tcStr, "I60", "xPed", 1, 15, 0, p.xPed, "Número do Pedido de Compra");
    N(g, tcStr, "I61", "nItemPed", 1, 6, 0, p.nItemPed, "Item do Pedido de Compra");
    N(g, tcStr, "I70", "nFCI", 36, 36, 0, p.nFCI, "Número de controle da FCI");
    // Lots have their own group here. Medicines repeat lot fields in their group for layouts below
    // 4.00 alone.
    for (const auto& r : p.Rastro) {
        TElementoTexto* x = Grupo(g, "rastro");
        N(x, tcStr, "I81", "nLote", 1, 20, 1, r.nLote, "Número do Lote do produto");
        N(x, tcDe3, "I82", "qLote", 0, 11, 1, r.qLote, "Quantidade de produto no Lote");
        N(x, tcDat, "I83", "dFab", 10, 10, 1, r.dFab, "Data de fabricação/ Produção");
        N(x, tcDat, "I84", "dVal", 10, 10, 1, r.dVal, "Data de validade");
        N(x, tcStr, "I85", "cAgreg", 1, 20, 0, r.cAgreg, "Código de Agregação");
    }
    Limite(p.Rastro.Count(), 500, "I80", "rastro", "Detalhamento de produto sujeito a rastreabilidade");
    // The fiscal product code is the marker, and the operation code is obligatory once the group
    // exists.
    if (!Trim(p.infProdNFF.cProdFisco).empty()) {
        TElementoTexto* x = Grupo(g, "infProdNFF");
        N(x, tcStr, "I91", "cProdFisco", 14, 14, 1, p.infProdNFF.cProdFisco, "Código Fiscal do Produto");
        N(x, tcStr, "I92", "cOperNFF", 1, 5, 1, p.infProdNFF.cOperNFF, "Código da operação selecionada na NFF");
    }
    // The packaging text is the marker; volume and unit alone write nothing.
    if (!Trim(p.infProdEmb.xEmb).empty()) {
        TElementoTexto* x = Grupo(g, "infProdEmb");
        N(x, tcStr, "I94", "xEmb", 1, 8, 1, p.infProdEmb.xEmb, "Embalagem do produto");
        N(x, tcDe3, "I95", "qVolEmb", 0, 11, 1, p.infProdEmb.qVolEmb, "Volume do produto na embalagem");
        N(x, tcStr, "I96", "uEmb", 1, 8, 1, p.infProdEmb.uEmb, "Unidade de medida da embalagem");
    }
    const TveicProd& v = p.veicProd;
    // A filled chassis makes the item a vehicle. All fields of the group are then obligatory, so
    // the blank ones are passed on to the base as well.
    if (!Trim(v.chassi).empty()) {
        TElementoTexto* x = Grupo(g, "veicProd");
        N(x, tcStr, "J02", "tpOp", 1, 1, 1, tpOPToStr(v.tpOp), "Tipo da operação");
        N(x, tcStr, "J03", "chassi", 17, 17, 1, v.chassi, "Chassi do veículo");
        N(x, tcStr, "J04", "cCor", 1, 4, 1, v.cCor, "Cor");
        N(x, tcStr, "J05", "xCor", 1, 40, 1, v.xCor, "Descrição da Cor");
        N(x, tcStr, "J06", "pot", 1, 4, 1, v.pot, "Potência Motor (CV)");
        N(x, tcStr, "J07", "cilin", 1, 4, 1, v.cilin, "Cilindradas");
        N(x, tcStr, "J08", "pesoL", 1, 9, 1, v.pesoL, "Peso Líquido");
        N(x, tcStr, "J09", "pesoB", 1, 9, 1, v.pesoB, "Peso Bruto");
        N(x, tcStr, "J10", "nSerie", 1, 9, 1, v.nSerie, "Serial (série)");
        N(x, tcStr, "J11", "tpComb", 1, 2, 1, v.tpComb, "Tipo de combustível");
        N(x, tcStr, "J12", "nMotor", 1, 21, 1, v.nMotor, "Número de Motor");
        N(x, tcStr, "J13", "CMT", 1, 9, 1, v.CMT, "Capacidade Máxima de Tração");
        N(x, tcStr, "J14", "dist", 1, 4, 1, v.dist, "Distância entre eixos");
        N(x, tcInt, "J16", "anoMod", 4, 4, 1, v.anoMod, "Ano Modelo de Fabricação");
        N(x, tcInt, "J17", "anoFab", 4, 4, 1, v.anoFab, "Ano de Fabricação");
        N(x, tcStr, "J18", "tpPint", 1, 1, 1, v.tpPint, "Tipo de Pintura");
        N(x, tcInt, "J19", "tpVeic", 1, 2, 1, v.tpVeic, "Tipo de Veículo");
        N(x, tcInt, "J20", "espVeic", 1, 1, 1, v.espVeic, "Espécie de Veículo");
        N(x, tcStr, "J21", "VIN", 1, 1, 1, v.VIN, "Condição do VIN");
        N(x, tcStr, "J22", "condVeic", 1, 1, 1, condVeicToStr(v.condVeic), "Condição do Veículo");
        N(x, tcStr, "J23", "cMod", 1, 6, 1, v.cMod, "Código Marca Modelo");
        N(x, tcStr, "J24", "cCorDENATRAN", 1, 2, 1, v.cCorDENATRAN, "Código da Cor");
        N(x, tcInt, "J25", "lota", 1, 3, 1, v.lota, "Capacidade máxima de lotação");
        N(x, tcInt, "J26", "tpRest", 1, 1, 1, v.tpRest, "Restrição");
    }
    for (const auto& m : p.med) {
        TElementoTexto* x = Grupo(g, "med");
        // The content of the group changes with the layout: from 4.00 it names the product's
        // registration, before that the lot with its dates. The maximum consumer price is common
        // to both.
        if (Versao >= 4) {
            N(x, tcStr, "K01a", "cProdANVISA", 11, 13, 1, m.cProdANVISA, "Código de Produto da ANVISA");
            N(x, tcStr, "K01b", "xMotivoIsencao", 1, 255, 0, m.xMotivoIsencao, "Motivo da isenção da ANVISA");
        } else {
            N(x, tcStr, "K02", "nLote", 1, 20, 1, m.nLote, "Número do Lote de medicamentos");
            N(x, tcDe3, "K03", "qLote", 0, 11, 1, m.qLote, "Quantidade de produto no Lote");
            N(x, tcDat, "K04", "dFab", 10, 10, 1, m.dFab, "Data de fabricação");
            N(x, tcDat, "K05", "dVal", 10, 10, 1, m.dVal, "Data de validade");
        }
        N(x, tcDe2, "K06", "vPMC", 0, 15, 1, m.vPMC, "Preço máximo consumidor");
    }
    for (const auto& a : p.arma) {
        TElementoTexto* x = Grupo(g, "arma");
        N(x, tcStr, "L02", "tpArma", 1, 1, 1, tpArmaToStr(a.tpArma), "Indicador do tipo de arma de fogo");
        N(x, tcStr, "L03", "nSerie", 1, 15, 1, a.nSerie, "Número de série da arma");
        N(x, tcStr, "L04", "nCano", 1, 15, 1, a.nCano, "Número de série do cano");
        N(x, tcStr, "L05", "descr", 1, 256, 1, a.descr, "Descrição completa da arma");
    }
    Limite(p.arma.Count(), 500, "L01", "arma", "Detalhamento do Armamento");
    const TComb& c = p.comb;
    // A product code other than 0 makes the item a fuel; without it the CIDE, pump and origin data
    // are not looked at.
    if (c.cProdANP != 0) {
        TElementoTexto* x = Grupo(g, "comb");
        N(x, tcInt, "LA02", "cProdANP", 9, 9, 1, c.cProdANP, "Código de produto da ANP");
        // The older layouts know one percentage for natural gas. From 4.00 it is replaced by the
        // separate shares written in the next block, so a model filled for one layout does not
        // bring values into the other.
        if (Versao < 4)
            N(x, tcDe4, "LA02a", "pMixGN", 0, 7, 0, c.pMixGN, "Percentual de Gás Natural para o produto GLP");
        if (Versao >= 4) {
            N(x, tcStr, "LA03", "descANP", 2, 95, 1, c.descANP, "Descrição do produto conforme ANP");
            N(x, tcDe4, "LA03a", "pGLP", 0, 7, 0, c.pGLP, "Percentual do GLP derivado do petróleo");
            N(x, tcDe4, "LA03b", "pGNn", 0, 7, 0, c.pGNn, "Percentual de Gás Natural Nacional");
            N(x, tcDe4, "LA03c", "pGNi", 0, 7, 0, c.pGNi, "Percentual de Gás Natural Importado");
            N(x, tcDe2, "LA03d", "vPart", 0, 15, 0, c.vPart, "Valor de partida");
        }
        N(x, tcStr, "LA04", "CODIF", 0, 21, 0, c.CODIF, "Código de autorização / registro do CODIF");
        N(x, tcDe4, "LA05", "qTemp", 0, 16, 0, c.qTemp, "Quantidade de combustível faturada à temperatura ambiente");
        N(x, tcStr, "LA06", "UFCons", 2, 2, 1, c.UFCons, "Sigla da UF de consumo");
        // One value is enough to write the whole group, and the others then appear as zero.
        if (Algum(c.CIDE.qBCProd, c.CIDE.vAliqProd, c.CIDE.vCIDE)) {
            TElementoTexto* y = Grupo(x, "CIDE");
            N(y, tcDe4, "LA08", "qBCProd", 0, 16, 1, c.CIDE.qBCProd, "BC da CIDE");
            N(y, tcDe4, "LA09", "vAliqProd", 0, 15, 1, c.CIDE.vAliqProd, "Valor da alíquota da CIDE");
            N(y, tcDe2, "LA10", "vCIDE", 0, 15, 1, c.CIDE.vCIDE, "Valor da CIDE");
        }
        // The nozzle number marks the meter readings, so readings without a nozzle are left out.
        // The readings themselves are obligatory, as an initial reading of 0 is meaningful.
        if (c.encerrante.nBico != 0) {
            TElementoTexto* y = Grupo(x, "encerrante");
            N(y, tcInt, "LA12", "nBico", 1, 3, 1, c.encerrante.nBico, "Número de identificação do bico");
            N(y, tcInt, "LA13", "nBomba", 1, 3, 0, c.encerrante.nBomba, "Número de identificação da bomba");
            N(y, tcInt, "LA14", "nTanque", 1, 3, 1, c.encerrante.nTanque, "Número de identificação do tanque");
            N(y, tcDe3, "LA15", "vEncIni", 0, 16, 1, c.encerrante.vEncIni,
              "Valor do Encerrante no início do abastecimento");
            N(y, tcDe3, "LA16", "vEncFin", 0, 16, 1, c.encerrante.vEncFin,
              "Valor do Encerrante no final do abastecimento");
        }
        N(x, tcDe4, "LA17", "pBio", 0, 7, 0, c.pBio, "Percentual do índice de mistura do Biodiesel");
        // A blend may have several origins, each with its state and share; the sum of the shares
        // is not checked here.
        for (const auto& o : c.origComb) {
            TElementoTexto* y = Grupo(x, "origComb");
            N(y, tcStr, "LA19", "indImport", 1, 1, 1, indImportToStr(o.indImport), "Indicador de importação");
            N(y, tcInt, "LA20", "cUFOrig", 2, 2, 1, o.cUFOrig, "UF de origem do produtor ou do importado");
            N(y, tcDe4, "LA21", "pOrig", 0, 7, 1, o.pOrig, "Percentual originário para a UF");
        }
        Limite(c.origComb.Count(), 30, "LA18", "origComb", "Grupo de indicador da origem do combustível");
    }
    N(g, tcStr, "LB01", "nRECOPI", 20, 20, 0, p.nRECOPI, "Número do RECOPI");
}

// Writes the taxes of an item. An entry of the service list makes the item a service; that one
// field chooses between the two branches, while PIS, COFINS and the later groups are common to
// both.
void TNFeXmlWriter::TGerador::GerarImposto(TElementoTexto* det, TImposto& imp) {
    TElementoTexto* g = Grupo(det, "imposto");
    N(g, tcDe2, "M02", "vTotTrib", 1, 15, 0, imp.vTotTrib, "Valor aproximado total de tributos");
    // A service gets ISSQN in place of ICMS and import duty, so values left in those two model
    // groups are not written for it. IPI is offered in both branches, but at different positions
    // relative to its neighbours.
    const bool servico = !Trim(imp.ISSQN.cListServ).empty();
    if (!servico) {
        GerarICMS(g, imp.ICMS);
        GerarIPI(g, imp.IPI);
        // The import duty appears when one of its amounts is non-zero, and then with all four.
        if (Algum(imp.II.vBC, imp.II.vDespAdu, imp.II.vII, imp.II.vIOF)) {
            TElementoTexto* x = Grupo(g, "II");
            N(x, tcDe2, "P02", "vBC", 1, 15, 1, imp.II.vBC, "Valor BC do Imposto de Importação");
            N(x, tcDe2, "P03", "vDespAdu", 1, 15, 1, imp.II.vDespAdu, "Valor despesas aduaneiras");
            N(x, tcDe2, "P04", "vII", 1, 15, 1, imp.II.vII, "Valor Imposto de Importação");
            N(x, tcDe2, "P05", "vIOF", 1, 15, 1, imp.II.vIOF, "Valor Imposto sobre Operações Financeiras");
        }
    } else {
        GerarIPI(g, imp.IPI);
        GerarISSQN(g, imp.ISSQN);
    }
    // Called after either branch, and each of the two also handles its ST group.
    GerarPIS(g, imp);
    GerarCOFINS(g, imp);
    const TICMSUFDest& d = imp.ICMSUFDest;
    // The shared interstate tax is recognised by its amounts, as it has no marker field. The base
    // and the FCP fields stay optional or obligatory individually, so a document without FCP omits
    // those elements.
    if (Algum(d.vBCUFDest, d.vBCFCPUFDest, d.pFCPUFDest, d.pICMSUFDest, d.pICMSInter, d.pICMSInterPart, d.vFCPUFDest,
              d.vICMSUFDest, d.vICMSUFRemet)) {
        TElementoTexto* x = Grupo(g, "ICMSUFDest");
        N(x, tcDe2, "NA03", "vBCUFDest", 1, 15, 1, d.vBCUFDest, "Valor da BC do ICMS na UF de destino");
        N(x, tcDe2, "NA04", "vBCFCPUFDest", 1, 15, 0, d.vBCFCPUFDest, "Valor da BC FCP na UF de destino");
        N(x, tcDe4, "NA05", "pFCPUFDest", 1, 7, 0, d.pFCPUFDest, "Percentual do ICMS relativo ao FCP na UF de destino");
        N(x, tcDe4, "NA07", "pICMSUFDest", 1, 7, 1, d.pICMSUFDest, "Alíquota interna da UF de destino");
        N(x, tcDe2, "NA09", "pICMSInter", 1, 5, 1, d.pICMSInter, "Alíquota interestadual das UF envolvidas");
        N(x, tcDe4, "NA11", "pICMSInterPart", 1, 7, 1, d.pICMSInterPart, "Percentual provisório de partilha");
        N(x, tcDe2, "NA13", "vFCPUFDest", 1, 15, 0, d.vFCPUFDest, "Valor do ICMS relativo ao FCP da UF de destino");
        N(x, tcDe2, "NA15", "vICMSUFDest", 1, 15, 1, d.vICMSUFDest,
          "Valor do ICMS de partilha para a UF do destinatário");
        N(x, tcDe2, "NA17", "vICMSUFRemet", 1, 15, 1, d.vICMSUFRemet,
          "Valor do ICMS de partilha para a UF do remetente");
    }
    const TgIS& is = imp.ISel;
    // Situation or classification is enough to open the selective tax. The same two fields decide
    // in GerarTotal whether the total group is needed.
    if (is.CSTIS != cstisNenhum || !Trim(is.cClassTribIS).empty()) {
        TElementoTexto* x = Grupo(g, "IS");
        N(x, tcStr, "UB02", "CSTIS", 3, 3, 1, CSTISToStr(is.CSTIS),
          "Código de Situação Tributária do Imposto Seletivo");
        N(x, tcStr, "UB03", "cClassTribIS", 6, 6, 1, is.cClassTribIS,
          "Código de Classificação Tributária do Imposto Seletivo");
        // An item may carry just the two codes. The amounts follow as a block when one of them or
        // the unit is filled.
        if (Algum(is.vBCIS, is.pIS, is.adRemIS, is.qTrib, is.vIS) || !Trim(is.uTrib).empty()) {
            N(x, tcDe2, "UB05", "vBCIS", 1, 15, 1, is.vBCIS, "Valor da Base de Cálculo do Imposto Seletivo");
            N(x, tcDe4, "UB06", "pIS", 1, 7, 1, is.pIS, "Alíquota do Imposto Seletivo");
            N(x, tcDe4, "UB07", "adRemIS", 1, 7, 0, is.adRemIS, "Alíquota específica por unidade de medida");
            // Unit and quantity go together, and the unit decides: a quantity without unit is not
            // written.
            if (!Trim(is.uTrib).empty()) {
                N(x, tcStr, "UB09", "uTrib", 1, 6, 1, is.uTrib, "Unidade de Medida Tributável");
                N(x, tcDe4, "UB10", "qTrib", 1, 15, 1, is.qTrib, "Quantidade Tributável");
            }
            N(x, tcDe2, "UB11", "vIS", 1, 15, 1, is.vIS, "Valor do Imposto Seletivo");
        }
    }
    // The classification is an alternative to the group kind because some situations have codes
    // but no amounts; GerarIBSCBS then writes the codes alone.
    if (imp.IBSCBS.tpGrupo != gibNenhum || !Trim(imp.IBSCBS.cClassTrib).empty()) GerarIBSCBS(g, imp.IBSCBS);
}

// Works in three steps: the situation code selects the name of the group, small lambdas define the
// blocks that several groups share, and the branches at the end put these blocks in the order of
// each group. The name is the key for the last step, so a new group must be added in the first
// step and in the branches.
void TNFeXmlWriter::TGerador::GerarICMS(TElementoTexto* imposto, const TICMS& c) {
    const char* grupo = nullptr;
    // A filled CSOSN takes precedence over the CST. The issuer's tax regime is not consulted, so a
    // model of a normal taxpayer has to leave the CSOSN empty.
    if (c.CSOSN != csosnVazio) {
        switch (c.CSOSN) {
            case csosn101:
                grupo = "ICMSSN101";
                break;
            // Several codes share a group because their content is the same; the exact code still
            // appears inside it. This applies likewise to 202 and 203 here and to 40, 41 and 50
            // below.
            case csosn102:
            case csosn103:
            case csosn300:
            case csosn400:
                grupo = "ICMSSN102";
                break;
            case csosn201:
                grupo = "ICMSSN201";
                break;
            case csosn202:
            case csosn203:
                grupo = "ICMSSN202";
                break;
            case csosn500:
                grupo = "ICMSSN500";
                break;
            case csosn900:
                grupo = "ICMSSN900";
                break;
            default:
                break;
        }
    } else {
        switch (c.CST) {
            case cst00:
                grupo = "ICMS00";
                break;
            case cst02:
                grupo = "ICMS02";
                break;
            case cst10:
                grupo = "ICMS10";
                break;
            case cst15:
                grupo = "ICMS15";
                break;
            case cst20:
                grupo = "ICMS20";
                break;
            case cst30:
                grupo = "ICMS30";
                break;
            case cst40:
            case cst41:
            case cst50:
                grupo = "ICMS40";
                break;
            case cst51:
                grupo = "ICMS51";
                break;
            case cst53:
                grupo = "ICMS53";
                break;
            case cst60:
                grupo = "ICMS60";
                break;
            case cst61:
                grupo = "ICMS61";
                break;
            case cst70:
                grupo = "ICMS70";
                break;
            case cst90:
                grupo = "ICMS90";
                break;
            // The shared and the passed-on forms are separate values of the enumeration, as their
            // two-digit codes also exist for the ordinary groups.
            case cstPart10:
            case cstPart20:
            case cstPart90:
                grupo = "ICMSPart";
                break;
            case cstRep41:
            case cstRep60:
                grupo = "ICMSST";
                break;
            default:
                break;
        }
    }
    // With neither code set the function ends before anything is created, so the item has no ICMS
    // element at all, not even an empty one.
    if (!grupo) return;
    TElementoTexto* icms = Grupo(imposto, "ICMS");
    TElementoTexto* g = Grupo(icms, grupo);
    const std::string nome(grupo);
    const bool sn = c.CSOSN != csosnVazio;
    const TFiscalTipoAmbiente amb = NFe.Ide.tpAmb;
    // When forced, the block of previously retained ST is written with zeros.
    const bool forcar938 = Forcar(Op.ForcarGerarTagRejeicao938(), amb);
    // Forcing the effective values needs a final consumer in addition to the option; for other
    // buyers they depend on their content.
    const bool forcar906 = Forcar(Op.ForcarGerarTagRejeicao906(), amb) && NFe.Ide.indFinal == cfConsumidorFinal;

    // The lambdas capture the group and the tax by reference and are called before this function
    // returns. Those with a parameter oc are obligatory in some groups and optional in others; 1
    // writes a zero, 0 leaves it out.
    auto orig = [&](int oc) { N(g, tcStr, "N11", "orig", 1, 1, oc, OrigToStr(c.orig), "Origem da mercadoria"); };
    auto cst = [&] { N(g, tcStr, "N12", "CST", 2, 2, 1, CSTICMSToStr(c.CST), "Tributação do ICMS"); };
    auto csosn = [&] {
        N(g, tcStr, "N12a", "CSOSN", 3, 3, 1, CSOSNIcmsToStr(c.CSOSN),
          "Código de Situação da Operação – Simples Nacional");
    };
    auto modBC = [&](int oc) {
        N(g, tcStr, "N13", "modBC", 1, 1, oc, modBCToStr(c.modBC), "Modalidade de determinação da BC do ICMS");
    };
    auto vBC = [&](int oc) { N(g, tcDe2, "N15", "vBC", 1, 15, oc, c.vBC, "Valor da BC do ICMS"); };
    auto pRedBC = [&](int oc) { N(g, Fmt4, "N14", "pRedBC", 1, 7, oc, c.pRedBC, "Percentual da Redução de BC"); };
    auto pICMS = [&](int oc) { N(g, Fmt4, "N16", "pICMS", 1, 7, oc, c.pICMS, "Alíquota do imposto"); };
    auto vICMS = [&](int oc) { N(g, tcDe2, "N17", "vICMS", 1, 15, oc, c.vICMS, "Valor do ICMS"); };
    // Writes the poverty fund values when one of the three is filled. The parameter exists because
    // ICMS00 has no element for the base: there a filled base still opens the block, but just the
    // rate and the value are written.
    auto fcp = [&](bool comBase) {
        if (!Algum(c.vBCFCP, c.pFCP, c.vFCP)) return;
        if (comBase) N(g, tcDe2, "N17a", "vBCFCP", 1, 15, 1, c.vBCFCP, "Valor da Base de cálculo do FCP");
        N(g, Fmt4, "N17b", "pFCP", 1, 7, 1, c.pFCP, "Percentual de ICMS relativo ao FCP");
        N(g, tcDe2, "N17c", "vFCP", 1, 15, 1, c.vFCP, "Valor do ICMS relativo ao FCP");
    };
    // With true the ST block is written even when everything is zero, for groups that consist of
    // it; with false it needs a value. The added margin and the reduction are optional in both
    // cases, and the fund values for ST are judged on their own inside the block.
    auto st = [&](bool obrig) {
        if (!obrig && !Algum(c.pMVAST, c.pRedBCST, c.vBCST, c.pICMSST, c.vICMSST)) return;
        N(g, tcStr, "N18", "modBCST", 1, 1, 1, modBCSTToStr(c.modBCST), "Modalidade de determinação da BC do ICMS ST");
        N(g, Fmt4, "N19", "pMVAST", 1, 7, 0, c.pMVAST, "Percentual da margem de valor Adicionado do ICMS ST");
        N(g, Fmt4, "N20", "pRedBCST", 1, 7, 0, c.pRedBCST, "Percentual da Redução de BC do ICMS ST");
        N(g, tcDe2, "N21", "vBCST", 1, 15, 1, c.vBCST, "Valor da BC do ICMS ST");
        N(g, Fmt4, "N22", "pICMSST", 1, 7, 1, c.pICMSST, "Alíquota do imposto do ICMS ST");
        N(g, tcDe2, "N23", "vICMSST", 1, 15, 1, c.vICMSST, "Valor do ICMS ST");
        if (Algum(c.vBCFCPST, c.pFCPST, c.vFCPST)) {
            N(g, tcDe2, "N23a", "vBCFCPST", 1, 15, 1, c.vBCFCPST, "Valor da Base de cálculo do FCP retido por ST");
            N(g, Fmt4, "N23b", "pFCPST", 1, 7, 1, c.pFCPST, "Percentual de FCP retido por ST");
            N(g, tcDe2, "N23d", "vFCPST", 1, 15, 1, c.vFCPST, "Valor do FCP retido por ST");
        }
    };
    // The relieved amount decides. A reason without an amount is not written, since the reason has
    // a default in the model and proves nothing.
    auto deson = [&] {
        if (!NZ(c.vICMSDeson)) return;
        N(g, tcDe2, "N28a", "vICMSDeson", 1, 15, 1, c.vICMSDeson, "Valor do ICMS desonerado");
        N(g, tcStr, "N28", "motDesICMS", 1, 2, 1, motDesICMSToStr(c.motDesICMS), "Motivo da desoneração do ICMS");
        N(g, tcStr, "N28b", "indDeduzDeson", 1, 1, 0, TIndicadorExToStr(c.indDeduzDeson),
          "Indica se o valor do ICMS desonerado é deduzido");
    };
    auto desonST = [&] {
        if (!NZ(c.vICMSSTDeson)) return;
        N(g, tcDe2, "N33a", "vICMSSTDeson", 1, 15, 1, c.vICMSSTDeson, "Valor do ICMS-ST desonerado");
        N(g, tcStr, "N33b", "motDesICMSST", 1, 2, 1, motDesICMSToStr(c.motDesICMSST),
          "Motivo da desoneração do ICMS-ST");
    };
    // Writes the ST retained earlier in the chain. With the sequence in force the block opens for
    // one of four values or when the option forces it, and base, rate and retained value are then
    // written even as zero. The substitute's own tax stays optional. The fund values form a second
    // block with its own condition.
    auto retido = [&](bool sequencia) {
        if (!sequencia || forcar938 || Algum(c.vBCSTRet, c.pST, c.vICMSSubstituto, c.vICMSSTRet)) {
            const int oc = 1;
            N(g, tcDe2, "N26", "vBCSTRet", 1, 15, oc, c.vBCSTRet, "Valor da BC do ICMS ST retido");
            N(g, Fmt4, "N26a", "pST", 1, 7, sequencia ? oc : 0, c.pST, "Alíquota suportada pelo Consumidor Final");
            N(g, tcDe2, "N26b", "vICMSSubstituto", 1, 15, 0, c.vICMSSubstituto, "Valor do ICMS próprio do Substituto");
            N(g, tcDe2, "N27", "vICMSSTRet", 1, 15, oc, c.vICMSSTRet, "Valor do ICMS ST retido");
        }
        if (Algum(c.vBCFCPSTRet, c.pFCPSTRet, c.vFCPSTRet)) {
            N(g, tcDe2, "N27a", "vBCFCPSTRet", 1, 15, 1, c.vBCFCPSTRet,
              "Valor da BC do FCP retido anteriormente por ST");
            N(g, Fmt4, "N27b", "pFCPSTRet", 1, 7, 1, c.pFCPSTRet, "Percentual de FCP retido anteriormente por ST");
            N(g, tcDe2, "N27d", "vFCPSTRet", 1, 15, 1, c.vFCPSTRet, "Valor do FCP retido anteriormente por ST");
        }
    };
    // All four effective values go together. One of them, or the forcing prepared above, is
    // enough.
    auto efetivo = [&] {
        if (!forcar906 && !Algum(c.pRedBCEfet, c.vBCEfet, c.pICMSEfet, c.vICMSEfet)) return;
        N(g, Fmt4, "N34", "pRedBCEfet", 1, 7, 1, c.pRedBCEfet, "Percentual de redução da base de cálculo efetiva");
        N(g, tcDe2, "N35", "vBCEfet", 1, 15, 1, c.vBCEfet, "Valor da base de cálculo efetiva");
        N(g, Fmt4, "N36", "pICMSEfet", 1, 7, 1, c.pICMSEfet, "Alíquota do ICMS efetiva");
        N(g, tcDe2, "N37", "vICMSEfet", 1, 15, 1, c.vICMSEfet, "Valor do ICMS efetivo");
    };
    // Writes both credit fields unconditionally; callers that treat the credit as optional test it
    // themselves.
    auto credSN = [&] {
        N(g, Fmt4, "N29", "pCredSN", 1, 7, 1, c.pCredSN, "Alíquota aplicável de cálculo do crédito (Simples Nacional)");
        N(g, tcDe2, "N30", "vCredICMSSN", 1, 15, 1, c.vCredICMSSN, "Valor crédito do ICMS que pode ser aproveitado");
    };

    if (sn) {
        // Just these two groups allow the origin to be missing, and just when it is not set in the
        // model. In the other groups, and whenever an origin is given, it is obligatory.
        orig(nome == "ICMSSN102" || nome == "ICMSSN900" ? (c.orig == oeVazio ? 0 : 1) : 1);
        csosn();
        if (nome == "ICMSSN101") {
            credSN();
        } else if (nome == "ICMSSN201" || nome == "ICMSSN202") {
            st(true);
            // The groups 201 and 202 are alike except for the credit at the end.
            if (nome == "ICMSSN201") credSN();
        } else if (nome == "ICMSSN500") {
            retido(true);
            efetivo();
        } else if (nome == "ICMSSN900") {
            // Own tax, ST and credit are three independent parts of this group, each present when
            // it has values. An item with none of them shows origin and code alone.
            if (Algum(c.vBC, c.pRedBC, c.pICMS, c.vICMS)) {
                modBC(1);
                vBC(1);
                pRedBC(0);
                pICMS(1);
                vICMS(1);
            }
            st(false);
            if (Algum(c.pCredSN, c.vCredICMSSN)) credSN();
        }
        // The Simples Nacional groups are complete here. Without this return the code for the CST
        // would be added to them as well.
        return;
    }

    // Every CST group starts with origin and code, so they are written once before the branches.
    orig(1);
    cst();
    if (nome == "ICMS00") {
        modBC(1);
        vBC(1);
        pICMS(1);
        vICMS(1);
        // The single group that calls this without the base.
        fcp(false);
    } else if (nome == "ICMS02" || nome == "ICMS15" || nome == "ICMS61") {
        // The three single-phase groups share a branch, but 61 has the tax retained earlier and
        // the other two the issuer's own. The quantity is optional and the rate and value are
        // obligatory in all of them.
        if (nome == "ICMS61") {
            N(g, tcDe4, "N38", "qBCMonoRet", 0, 15, 0, c.qBCMonoRet, "Quantidade tributada retida anteriormente");
            N(g, Fmt4, "N39", "adRemICMSRet", 1, 7, 1, c.adRemICMSRet,
              "Alíquota ad rem do imposto retido anteriormente");
            N(g, tcDe2, "N40", "vICMSMonoRet", 1, 15, 1, c.vICMSMonoRet, "Valor do ICMS retido anteriormente");
        } else {
            N(g, tcDe4, "N37a", "qBCMono", 0, 15, 0, c.qBCMono, "Quantidade tributada");
            N(g, Fmt4, "N37b", "adRemICMS", 1, 7, 1, c.adRemICMS, "Alíquota ad rem do imposto");
            N(g, tcDe2, "N37c", "vICMSMono", 1, 15, 1, c.vICMSMono, "Valor do ICMS próprio");
            if (nome == "ICMS15") {
                N(g, tcDe4, "N37d", "qBCMonoReten", 0, 15, 0, c.qBCMonoReten,
                  "Quantidade tributada sujeita a retenção");
                N(g, Fmt4, "N37e", "adRemICMSReten", 1, 7, 1, c.adRemICMSReten,
                  "Alíquota ad rem do imposto com retenção");
                N(g, tcDe2, "N37f", "vICMSMonoReten", 1, 15, 1, c.vICMSMonoReten, "Valor do ICMS com retenção");
                // The reduction and its reason appear as a pair, on account of the percentage.
                if (NZ(c.pRedAdRem)) {
                    N(g, tcDe2, "N37g", "pRedAdRem", 1, 6, 1, c.pRedAdRem,
                      "Percentual de redução do valor da alíquota ad rem");
                    N(g, tcStr, "N37h", "motRedAdRem", 1, 1, 1, motRedAdRemToStr(c.motRedAdRem),
                      "Motivo da redução do ad rem");
                }
            }
        }
    } else if (nome == "ICMS10") {
        modBC(1);
        vBC(1);
        pICMS(1);
        vICMS(1);
        fcp(true);
        // In this group the ST block is part of the content, so it is written even when its values
        // are zero.
        st(true);
        desonST();
    } else if (nome == "ICMS20" || nome == "ICMS70") {
        // Here the reduction comes before the base and is obligatory. In ICMS90 and ICMSPart it
        // follows the base and is optional. The difference is in the layout, so the sequences
        // cannot be merged into one helper.
        modBC(1);
        pRedBC(1);
        vBC(1);
        pICMS(1);
        vICMS(1);
        fcp(true);
        if (nome == "ICMS70") st(true);
        deson();
        // Relief of the own tax comes first, then that of the ST, which exists just for the second
        // of the two groups.
        if (nome == "ICMS70") desonST();
    } else if (nome == "ICMS30") {
        st(true);
        deson();
    } else if (nome == "ICMS40") {
        // For exempt and similar situations nothing but the relief can follow the code.
        deson();
    } else if (nome == "ICMS51") {
        // With deferral every field is optional, so an item may show just origin and code. The
        // calculation mode needs its own test, as Vazio looks at text and the mode's unset value
        // is a member of the enumeration.
        if (c.modBC != dbiNenhum) modBC(0);
        pRedBC(0);
        N(g, tcStr, "N14a", "cBenefRBC", 8, 10, 0, c.cBenefRBC, "Código de Benefício Fiscal na UF aplicado ao item");
        vBC(0);
        pICMS(0);
        N(g, tcDe2, "N16a", "vICMSOp", 1, 15, 0, c.vICMSOp, "Valor do ICMS da Operação");
        N(g, Fmt4, "N16b", "pDif", 1, 7, 0, c.pDif, "Percentual do diferimento");
        N(g, tcDe2, "N16c", "vICMSDif", 1, 15, 0, c.vICMSDif, "Valor do ICMS diferido");
        vICMS(0);
        fcp(true);
        // The deferral of the fund has its own condition, since a deferred tax may come without
        // it.
        if (Algum(c.pFCPDif, c.vFCPDif, c.vFCPEfet)) {
            N(g, Fmt4, "N17d", "pFCPDif", 1, 7, 1, c.pFCPDif, "Percentual do diferimento do FCP");
            N(g, tcDe2, "N17e", "vFCPDif", 1, 15, 1, c.vFCPDif, "Valor do FCP diferido");
            N(g, tcDe2, "N17f", "vFCPEfet", 1, 15, 0, c.vFCPEfet, "Valor efetivo do FCP");
        }
    } else if (nome == "ICMS53") {
        // All fields are optional here, in contrast to the other single-phase groups, because the
        // tax may be deferred in full and leave zeros.
        N(g, tcDe4, "N37a", "qBCMono", 0, 15, 0, c.qBCMono, "Quantidade tributada");
        N(g, Fmt4, "N37b", "adRemICMS", 1, 7, 0, c.adRemICMS, "Alíquota ad rem do imposto");
        N(g, tcDe2, "N37i", "vICMSMonoOp", 1, 15, 0, c.vICMSMonoOp, "Valor do ICMS da operação");
        N(g, Fmt4, "N16b", "pDif", 1, 7, 0, c.pDif, "Percentual do diferimento");
        N(g, tcDe2, "N37j", "vICMSMonoDif", 1, 15, 0, c.vICMSMonoDif, "Valor do ICMS diferido");
        N(g, tcDe2, "N37c", "vICMSMono", 1, 15, 0, c.vICMSMono, "Valor do ICMS próprio devido");
        N(g, tcDe4, "N37k", "qBCMonoDif", 0, 15, 0, c.qBCMonoDif, "Quantidade tributada diferida");
        N(g, Fmt4, "N37l", "adRemICMSDif", 1, 7, 0, c.adRemICMSDif, "Alíquota ad rem do imposto diferido");
    } else if (nome == "ICMS60") {
        // Same two blocks as in ICMSSN500, so a change to them affects both tax regimes.
        retido(true);
        efetivo();
    } else if (nome == "ICMS90") {
        // The first part holds the own tax, and the deferral values can open it too. The fund
        // values are inside this condition, so they are written just together with the own tax. ST
        // and relief below are judged separately.
        if (Algum(c.vBC, c.pRedBC, c.pICMS, c.vICMS, c.vICMSOp, c.pDif, c.vICMSDif)) {
            modBC(1);
            vBC(1);
            pRedBC(0);
            N(g, tcStr, "N14a", "cBenefRBC", 8, 10, 0, c.cBenefRBC,
              "Código de Benefício Fiscal na UF aplicado ao item");
            pICMS(1);
            // The outer block may be open on account of base or rate alone; the three deferral
            // fields are then left out together.
            if (Algum(c.vICMSOp, c.pDif, c.vICMSDif)) {
                N(g, tcDe2, "N16a", "vICMSOp", 1, 15, 1, c.vICMSOp, "Valor do ICMS da Operação");
                N(g, Fmt4, "N16b", "pDif", 1, 7, 1, c.pDif, "Percentual do diferimento");
                N(g, tcDe2, "N16c", "vICMSDif", 1, 15, 1, c.vICMSDif, "Valor do ICMS diferido");
            }
            vICMS(1);
            fcp(true);
            if (Algum(c.pFCPDif, c.vFCPDif, c.vFCPEfet)) {
                N(g, Fmt4, "N17d", "pFCPDif", 1, 7, 1, c.pFCPDif, "Percentual do diferimento do FCP");
                N(g, tcDe2, "N17e", "vFCPDif", 1, 15, 1, c.vFCPDif, "Valor do FCP diferido");
                N(g, tcDe2, "N17f", "vFCPEfet", 1, 15, 0, c.vFCPEfet, "Valor efetivo do FCP");
            }
        }
        st(false);
        deson();
        desonST();
    } else if (nome == "ICMSPart") {
        modBC(1);
        vBC(1);
        pRedBC(0);
        pICMS(1);
        vICMS(1);
        // The ST block is obligatory in a shared tax, and so are the share and the state that
        // follow it.
        st(true);
        // The percentage precedes the state although its id is the higher one; the order of
        // elements counts, not that of the ids.
        N(g, Fmt4, "N25", "pBCOp", 1, 7, 1, c.pBCOp, "Percentual da BC operação própria");
        N(g, tcStr, "N24", "UFST", 2, 2, 1, c.UFST, "UF para qual é devido o ICMS ST");
        deson();
    } else if (nome == "ICMSST") {
        // Does not use the shared block for retained tax: here base and value are written in every
        // case, the rate is optional, and the amounts for the destination state have to follow.
        N(g, tcDe2, "N26", "vBCSTRet", 1, 15, 1, c.vBCSTRet, "Valor da BC do ICMS ST retido na UF remetente");
        N(g, Fmt4, "N26a", "pST", 1, 7, 0, c.pST, "Alíquota suportada pelo Consumidor Final");
        N(g, tcDe2, "N26b", "vICMSSubstituto", 1, 15, 0, c.vICMSSubstituto, "Valor do ICMS próprio do Substituto");
        N(g, tcDe2, "N27", "vICMSSTRet", 1, 15, 1, c.vICMSSTRet, "Valor do ICMS ST retido na UF remetente");
        if (Algum(c.vBCFCPSTRet, c.pFCPSTRet, c.vFCPSTRet)) {
            N(g, tcDe2, "N27a", "vBCFCPSTRet", 1, 15, 1, c.vBCFCPSTRet,
              "Valor da BC do FCP retido anteriormente por ST");
            N(g, Fmt4, "N27b", "pFCPSTRet", 1, 7, 1, c.pFCPSTRet, "Percentual de FCP retido anteriormente por ST");
            N(g, tcDe2, "N27d", "vFCPSTRet", 1, 15, 1, c.vFCPSTRet, "Valor do FCP retido anteriormente por ST");
        }
        N(g, tcDe2, "N31", "vBCSTDest", 1, 15, 1, c.vBCSTDest, "Valor da BC do ICMS ST da UF destino");
        N(g, tcDe2, "N32", "vICMSSTDest", 1, 15, 1, c.vICMSSTDest, "Valor do ICMS ST da UF destino");
        // The effective values close this group just as they close ICMS60.
        efetivo();
    }
}

// Writes IPI, or nothing when the model gives no sign that the item has it. The tests run from the
// general to the particular, and the default for cEnq must be set after them, as a blank cEnq is
// one of the signs that the group is absent.
void TNFeXmlWriter::TGerador::GerarIPI(TElementoTexto* imposto, TIPI& ipi) {
    if (NFe.Ide.modelo != 55) return;
    // These four codes are taxed and lead to IPITrib with values; the others lead to IPINT, which
    // holds just the code.
    const bool tributado = ipi.CST == ipi00 || ipi.CST == ipi49 || ipi.CST == ipi50 || ipi.CST == ipi99;
    // The model has no mark for an absent group: an item with the default situation (00), no
    // enquadramento and no values has no IPI.
    if (ipi.CST == ipiVazio) return;
    if (ipi.CST == ipi00 && Trim(ipi.cEnq).empty() && Trim(ipi.CNPJProd).empty() && Trim(ipi.cSelo).empty() &&
        ipi.qSelo == 0 && !Algum(ipi.vBC, ipi.pIPI, ipi.qUnid, ipi.vUnid, ipi.vIPI))
        return;
    // An option decides whether an item that is not taxed shows the group at all.
    if (!tributado && !Op.GerarTagIPIparaNaoTributado()) return;
    // The field is obligatory in the group, so a general code fills the gap. It is stored in the
    // model.
    if (Trim(ipi.cEnq).empty()) ipi.cEnq = "999";
    TElementoTexto* g = Grupo(imposto, "IPI");
    if (Versao < 4)
        N(g, tcStr, "O02", "clEnq", 1, 5, 0, ipi.clEnq, "Classe de enquadramento do IPI para Cigarros e Bebidas");
    N(g, tcStr, "O03", "CNPJProd", 14, 14, 0, OnlyAlphaNum(ipi.CNPJProd), "CNPJ do produtor da mercadoria");
    N(g, tcStr, "O04", "cSelo", 1, 60, 0, ipi.cSelo, "Código do selo de controle IPI");
    N(g, tcInt64, "O05", "qSelo", 1, 12, 0, ipi.qSelo, "Quantidade de selo de controle");
    N(g, tcStr, "O06", "cEnq", 1, 3, 1, ipi.cEnq, "Código de Enquadramento Legal do IPI");
    if (tributado) {
        TElementoTexto* t = Grupo(g, "IPITrib");
        N(t, tcStr, "O09", "CST", 2, 2, 1, CSTIPIToStr(ipi.CST), "Código da situação tributária do IPI");
        const bool porAliquota = Algum(ipi.vBC, ipi.pIPI);
        const bool porQuantidade = Algum(ipi.qUnid, ipi.vUnid);
        if (porAliquota && porQuantidade)
            W.wAlerta("O07", "IPITrib",
                      "As TAG <vBC> e <pIPI> não podem ser informadas em conjunto com as TAG <qUnid> e <vUnid>",
                      "IPITrib");
        // The stated way of calculating wins. If none is stated, the filled pair decides: a
        // quantity of 10 at 0.50 with base and rate at zero is written by quantity. With both
        // pairs filled and none stated, or with nothing filled, base and rate are written.
        if (ipi.tpCalculo == tctQuantidade || (ipi.tpCalculo == tctNenhum && porQuantidade && !porAliquota)) {
            N(t, tcDe4, "O11", "qUnid", 0, 16, 1, ipi.qUnid, "Quantidade total na unidade padrão para tributação");
            N(t, tcDe4, "O12", "vUnid", 0, 15, 1, ipi.vUnid, "Valor por Unidade Tributável");
        } else {
            N(t, tcDe2, "O10", "vBC", 1, 15, 1, ipi.vBC, "Valor da BC do IPI");
            N(t, Fmt4, "O13", "pIPI", 1, 7, 1, ipi.pIPI, "Alíquota do IPI");
        }
        N(t, tcDe2, "O14", "vIPI", 1, 15, 1, ipi.vIPI, "Valor do IPI");
    } else {
        TElementoTexto* t = Grupo(g, "IPINT");
        N(t, tcStr, "O09", "CST", 2, 2, 1, CSTIPIToStr(ipi.CST), "Código da situação tributária do IPI");
    }
}

// Which of the four groups a situation code selects: 01-02 by rate, 03 by quantity, 04-09 none
// taxed, the rest "other". Both code lists run in the same order.
template <class TCST>
TNFeXmlWriter::TGerador::TContribuicao TNFeXmlWriter::TGerador::Contribuicao(TCST cst, TCST vazio, TCST c01) {
    // The shape is worked out from distances between enumeration values. This check stops the
    // compilation if someone inserts or reorders a code so that 03 or 09 no longer lies at its
    // distance from 01.
    static_assert(pis03 == pis01 + 2 && pis09 == pis01 + 8 && cof03 == cof01 + 2 && cof09 == cof01 + 8);
    TContribuicao r;
    // The flag is checked before anything else by GerarContribuicao, so the shape calculated below
    // for a missing code has no effect.
    r.vazio = cst == vazio;
    r.primeiro = cst == c01;
    // The distance from code 01: code 02 gives 1, 03 gives 2, 04 gives 3 and 09 gives 8, which the
    // chain below maps to the four shapes. Codes after 09 exceed 8 and fall into the last one.
    const int i = static_cast<int>(cst) - static_cast<int>(c01);
    r.forma = i <= 1   ? TContribuicao::Aliq
              : i == 2 ? TContribuicao::Qtde
              : i <= 8 ? TContribuicao::NT
                       : TContribuicao::Outr;
    return r;
}

// Writes one contribution from its normalised form, with all names taken from k. GerarPIS and
// GerarCOFINS do the translation from the model, so a change to the rules is made here once and
// applies to both.
void TNFeXmlWriter::TGerador::GerarContribuicao(TElementoTexto* imposto, const TNomesContribuicao& k,
                                                const TContribuicao& p, const TContribuicao& s) {
    // As for IPI: the default situation (01) without values is an item without the group.
    if (!p.vazio && (!p.primeiro || Algum(p.vBC, p.aliq, p.qBCProd, p.vAliqProd, p.valor))) {
        TElementoTexto* g = Grupo(imposto, k.grupo);
        // The lambdas take the inner group as a parameter because its name depends on the shape,
        // while the fields inside are the same wherever they occur.
        auto CST = [&](TElementoTexto* x) { N(x, tcStr, k.id[0], "CST", 2, 2, 1, p.cst, k.dCST); };
        auto BC = [&](TElementoTexto* x) {
            N(x, tcDe2, k.id[1], "vBC", 1, 15, 1, p.vBC, k.dBC);
            N(x, Fmt4, k.id[2], k.tagAliq, 1, 7, 1, p.aliq, k.dAliq);
        };
        auto Qtde = [&](TElementoTexto* x) {
            N(x, tcDe4, k.id[4], "qBCProd", 0, 16, 1, p.qBCProd, "Quantidade Vendida");
            N(x, tcDe4, k.id[5], "vAliqProd", 0, 15, 1, p.vAliqProd, k.dAliqProd);
        };
        auto Valor = [&](TElementoTexto* x) { N(x, tcDe2, k.id[3], k.tagValor, 1, 15, 1, p.valor, k.dValor); };
        if (p.forma == TContribuicao::Aliq) {
            TElementoTexto* x = Grupo(g, k.aliq);
            CST(x);
            BC(x);
            Valor(x);
        } else if (p.forma == TContribuicao::Qtde) {
            TElementoTexto* x = Grupo(g, k.qtde);
            CST(x);
            Qtde(x);
            Valor(x);
        } else if (p.forma == TContribuicao::NT) {
            // An untaxed code has no amounts; values left in the model are not written, though
            // they played a part in the test above.
            CST(Grupo(g, k.nt));
        } else {
            TElementoTexto* x = Grupo(g, k.outr);
            CST(x);
            // In this shape alone both ways are possible. The alert is raised whenever both pairs
            // are filled, even if the stated calculation makes the choice clear, and just one pair
            // is written.
            const bool aliq = Algum(p.vBC, p.aliq), qtde = Algum(p.qBCProd, p.vAliqProd);
            if (aliq && qtde) W.wAlerta(k.id[1], k.outr, k.alerta, k.grupo);
            // Same rule as for IPI: the stated calculation first, then the filled pair, and base
            // and rate in doubt.
            if (p.tpCalculo == tctQuantidade || (p.tpCalculo == tctNenhum && qtde && !aliq))
                Qtde(x);
            else
                BC(x);
            Valor(x);
        }
    }
    // The ST group has no situation code, so its amounts decide. It is a sibling of the normal
    // group under the item's taxes and not a part of it.
    if (Algum(s.vBC, s.aliq, s.qBCProd, s.vAliqProd, s.valor)) {
        TElementoTexto* x = Grupo(imposto, k.st);
        const bool aliq = Algum(s.vBC, s.aliq), qtde = Algum(s.qBCProd, s.vAliqProd);
        if (aliq && qtde) W.wAlerta(k.idST[0], k.st, k.alerta, k.grupo);
        // Note the indexes: in this list the quantity pair is 2 and 3, the base pair 0 and 1.
        if (s.tpCalculo == tctQuantidade || (s.tpCalculo == tctNenhum && qtde && !aliq)) {
            N(x, tcDe4, k.idST[2], "qBCProd", 0, 16, 1, s.qBCProd, "Quantidade Vendida");
            N(x, tcDe4, k.idST[3], "vAliqProd", 0, 15, 1, s.vAliqProd, k.dAliqProd);
        } else {
            N(x, tcDe2, k.idST[0], "vBC", 1, 15, 1, s.vBC, k.dBC);
            N(x, Fmt4, k.idST[1], k.tagAliq, 1, 7, 1, s.aliq, k.dAliq);
        }
        N(x, tcDe2, k.idST[4], k.tagValor, 1, 15, 1, s.valor, k.dValor);
        // Optional, so an indicator without a text form leaves the element out.
        N(x, tcStr, k.idST[5], k.tagIndSoma, 1, 1, 0, s.indSoma, k.dIndSoma);
    }
}

// Translates the PIS and PISST model groups into the common form. The second one keeps the default
// shape and flags, which the writing of the ST group does not read.
void TNFeXmlWriter::TGerador::GerarPIS(TElementoTexto* imposto, const TImposto& imp) {
    const TPIS& p = imp.PIS;
    const TPISST& s = imp.PISST;
    // The code for "none" and the first code are passed in because each contribution has its own
    // enumeration.
    TContribuicao g = Contribuicao(p.CST, pisVazio, pis01);
    g.cst = CSTPISToStr(p.CST);
    g.tpCalculo = p.tpCalculo;
    g.vBC = p.vBC, g.aliq = p.pPIS, g.qBCProd = p.qBCProd, g.vAliqProd = p.vAliqProd, g.valor = p.vPIS;
    TContribuicao st;
    st.tpCalculo = s.tpCalculo;
    st.vBC = s.vBC, st.aliq = s.pPIS, st.qBCProd = s.qBCProd, st.vAliqProd = s.vAliqProd, st.valor = s.vPIS;
    st.indSoma = indSomaPISSTToStr(s.indSomaPISST);
    GerarContribuicao(imposto, kPIS, g, st);
}

// The COFINS counterpart of GerarPIS. The field names differ in the model, and the table decides
// the names in the XML; a field added to one should be added to the other.
void TNFeXmlWriter::TGerador::GerarCOFINS(TElementoTexto* imposto, const TImposto& imp) {
    const TCOFINS& p = imp.COFINS;
    const TCOFINSST& s = imp.COFINSST;
    TContribuicao g = Contribuicao(p.CST, cofVazio, cof01);
    g.cst = CSTCOFINSToStr(p.CST);
    g.tpCalculo = p.tpCalculo;
    g.vBC = p.vBC, g.aliq = p.pCOFINS, g.qBCProd = p.qBCProd, g.vAliqProd = p.vAliqProd, g.valor = p.vCOFINS;
    TContribuicao st;
    st.tpCalculo = s.tpCalculo;
    st.vBC = s.vBC, st.aliq = s.pCOFINS, st.qBCProd = s.qBCProd, st.vAliqProd = s.vAliqProd, st.valor = s.vCOFINS;
    st.indSoma = indSomaCOFINSSTToStr(s.indSomaCOFINSST);
    GerarContribuicao(imposto, kCOFINS, g, st);
}

// Writes the service tax. GerarImposto calls it when the service list item is filled, which is why
// that field needs no test here.
void TNFeXmlWriter::TGerador::GerarISSQN(TElementoTexto* imposto, const TISSQN& s) {
    TElementoTexto* g = Grupo(imposto, "ISSQN");
    N(g, tcDe2, "U02", "vBC", 1, 15, 1, s.vBC, "Valor da Base de Cálculo do ISSQN");
    N(g, Fmt4, "U03", "vAliq", 1, 7, 1, s.vAliq, "Alíquota do ISSQN");
    N(g, tcDe2, "U04", "vISSQN", 1, 15, 1, s.vISSQN, "Valor do ISSQN");
    N(g, tcInt, "U05", "cMunFG", 7, 7, 1, s.cMunFG, "Código do município de ocorrência do fato gerador do ISSQN");
    N(g, tcStr, "U06", "cListServ", 5, 5, 1, s.cListServ, "Item da Lista de Serviços");
    if (Op.ValidarListaServicos()) {
        const std::string& l = s.cListServ;
        // Expects two digits, a point and two digits, as in "14.01". The length is tested first,
        // so that the access to the third character and the cut after it are within the text.
        if (l.size() != 5 || l[2] != '.' || !StrIsNumber(l.substr(0, 2)) || !StrIsNumber(l.substr(3)))
            W.wAlerta("U06", "cListServ", kMsgConteudoInvalido, "Item da Lista de Serviços");
    }
    // Older layouts end the group with the taxation code. The return keeps the fields added in
    // 3.10 out of them.
    if (Versao < 3.10 - 1e-9) {
        N(g, tcStr, "U07", "cSitTrib", 1, 1, 1, ISSQNcSitTribToStr(s.cSitTrib), "Código de Tributação do ISSQN");
        return;
    }
    N(g, tcDe2, "U07", "vDeducao", 1, 15, 0, s.vDeducao, "Valor dedução para redução da Base de Cálculo");
    N(g, tcDe2, "U08", "vOutro", 1, 15, 0, s.vOutro, "Valor outras retenções");
    N(g, tcDe2, "U09", "vDescIncond", 1, 15, 0, s.vDescIncond, "Valor desconto incondicionado");
    N(g, tcDe2, "U10", "vDescCond", 1, 15, 0, s.vDescCond, "Valor desconto condicionado");
    // Dropped from 4.00 on; the retained amount that follows is common to both.
    if (Versao < 4) N(g, tcStr, "U11", "indISSRet", 1, 1, 1, indISSRetToStr(s.indISSRet), "Indicador de ISS Retido");
    N(g, tcDe2, "U12", "vISSRet", 1, 15, 0, s.vISSRet, "Valor retenção ISS");
    N(g, tcStr, "U13", "indISS", 1, 1, 1, indISSToStr(s.indISS), "Indicador da exigibilidade do ISS");
    N(g, tcStr, "U14", "cServico", 1, 20, 0, s.cServico, "Código do serviço prestado dentro do município");
    N(g, tcInt, "U15", "cMun", 7, 7, 0, s.cMun, "Código do Município de incidência do imposto");
    N(g, tcInt, "U16", "cPais", 1, 4, 0, s.cPais, "Código do País onde o serviço foi prestado");
    N(g, tcStr, "U17", "nProcesso", 1, 30, 0, s.nProcesso, "Número do processo judicial ou administrativo");
    N(g, tcStr, "U18", "indIncentivo", 1, 1, 1, indIncentivoToStr(s.indIncentivo), "Indicador de incentivo Fiscal");
}

// Writes the codes of IBS and CBS, then one group of amounts chosen by tpGrupo, then reversal and
// presumed credit, which have conditions of their own. The lambdas at the start serve the state,
// municipal and federal parts, which have the same inner structure.
void TNFeXmlWriter::TGerador::GerarIBSCBS(TElementoTexto* imposto, const TIBSCBS& t) {
    TElementoTexto* g = Grupo(imposto, "IBSCBS");
    N(g, tcStr, "UB12", "CST", 3, 3, 1, CSTIBSCBSToStr(t.CST), "Código de Situação Tributária do IBS e CBS");
    N(g, tcStr, "UB13", "cClassTrib", 6, 6, 1, t.cClassTrib, "Código de Classificação Tributária do IBS e CBS");
    // A flag without a negative form, like indBemMovelUsado of the product: written as "1" or
    // absent.
    if (t.indDoacao) N(g, tcStr, "UB13a", "indDoacao", 1, 1, 1, "1", "Indica a natureza da operação de doação");
    // The field ids in these three helpers are the same for every parent, so in an alert the id
    // does not tell the state part from the municipal or the federal one.
    auto dif = [&](TElementoTexto* p, const TgDif& d) {
        if (!Algum(d.pDif, d.vDif)) return;
        TElementoTexto* x = Grupo(p, "gDif");
        N(x, tcDe4, "UB21", "pDif", 1, 7, 1, d.pDif, "Percentual do diferimento");
        N(x, tcDe2, "UB22", "vDif", 1, 15, 1, d.vDif, "Valor do diferimento");
    };
    auto devTrib = [&](TElementoTexto* p, const TgDevTrib& d) {
        if (!Algum(d.pDevTrib, d.vDevTrib)) return;
        TElementoTexto* x = Grupo(p, "gDevTrib");
        // The percentage is optional, so a refund known just by its amount is written without it.
        N(x, tcDe4, "UB25a", "pDevTrib", 1, 7, 0, d.pDevTrib, "Percentual da devolução de tributos");
        N(x, tcDe2, "UB26", "vDevTrib", 1, 15, 1, d.vDevTrib, "Valor do tributo devolvido");
    };
    auto red = [&](TElementoTexto* p, const TgRed& r) {
        if (!Algum(r.pRedAliq, r.pAliqEfet)) return;
        TElementoTexto* x = Grupo(p, "gRed");
        N(x, tcDe4, "UB28", "pRedAliq", 1, 7, 1, r.pRedAliq, "Percentual da redução de alíquota");
        N(x, tcDe4, "UB29", "pAliqEfet", 1, 7, 1, r.pAliqEfet, "Alíquota Efetiva");
    };
    // An item has one kind of amounts. Data in the groups of the other kinds is ignored, and
    // without a kind the two codes stand alone.
    switch (t.tpGrupo) {
        case gibIBSCBS: {
            const TgIBSCBS& x = t.gIBSCBS;
            TElementoTexto* a = Grupo(g, "gIBSCBS");
            N(a, tcDe2, "UB15", "vBC", 1, 15, 1, x.vBC, "Base de cálculo do IBS e CBS");
            // State, municipality and CBS follow one pattern: rate, then deferral, refund and
            // reduction if filled, then the amount. The amount has to come last, so the helpers
            // are called between the two obligatory fields.
            TElementoTexto* uf = Grupo(a, "gIBSUF");
            N(uf, tcDe4, "UB18", "pIBSUF", 1, 7, 1, x.gIBSUF.pIBSUF, "Alíquota do IBS de competência das UF");
            dif(uf, x.gIBSUF.gDif);
            devTrib(uf, x.gIBSUF.gDevTrib);
            red(uf, x.gIBSUF.gRed);
            N(uf, tcDe2, "UB35", "vIBSUF", 1, 15, 1, x.gIBSUF.vIBSUF, "Valor do IBS de competência das UF");
            TElementoTexto* mun = Grupo(a, "gIBSMun");
            N(mun, tcDe4, "UB37", "pIBSMun", 1, 7, 1, x.gIBSMun.pIBSMun, "Alíquota do IBS de competência do Município");
            dif(mun, x.gIBSMun.gDif);
            devTrib(mun, x.gIBSMun.gDevTrib);
            red(mun, x.gIBSMun.gRed);
            N(mun, tcDe2, "UB54", "vIBSMun", 1, 15, 1, x.gIBSMun.vIBSMun, "Valor do IBS de competência do Município");
            // The sum for state and municipality is taken from the model and written as given; no
            // addition happens here.
            N(a, tcDe2, "UB54a", "vIBS", 1, 15, 1, x.vIBS, "Valor do IBS");
            TElementoTexto* cbs = Grupo(a, "gCBS");
            N(cbs, tcDe4, "UB56", "pCBS", 1, 7, 1, x.gCBS.pCBS, "Alíquota da CBS");
            dif(cbs, x.gCBS.gDif);
            devTrib(cbs, x.gCBS.gDevTrib);
            red(cbs, x.gCBS.gRed);
            const TgALCZFMCBS& z = x.gCBS.gALCZFMCBS;
            // A kind of area other than 0 or one of the amounts opens this group; the process
            // number alone does not.
            if (z.tpALCZFMCBS != 0 || Algum(z.pAliqEfetRegCBS, z.vTribRegCBS)) {
                TElementoTexto* y = Grupo(cbs, "gALCZFMCBS");
                N(y, tcInt, "UB66b", "tpALCZFMCBS", 1, 1, 1, z.tpALCZFMCBS, "Tipo de área incentivada");
                N(y, tcStr, "UB66c", "nProcSuframa", 8, 12, 0, z.nProcSuframa, "Número do processo SUFRAMA");
                N(y, tcDe4, "UB66d", "pAliqEfetRegCBS", 1, 7, 1, z.pAliqEfetRegCBS, "Alíquota efetiva da CBS");
                N(y, tcDe2, "UB66e", "vTribRegCBS", 1, 15, 1, z.vTribRegCBS, "Valor da CBS");
            }
            N(cbs, tcDe2, "UB67", "vCBS", 1, 15, 1, x.gCBS.vCBS, "Valor da CBS");
            const TgTribRegular& r = x.gTribRegular;
            // The classification or an amount shows that the regular taxation was filled. The
            // situation code is not tested, because its default could not be told from a choice.
            if (!Trim(r.cClassTribReg).empty() || Algum(r.pAliqEfetRegIBSUF, r.vTribRegIBSUF, r.pAliqEfetRegIBSMun,
                                                        r.vTribRegIBSMun, r.pAliqEfetRegCBS, r.vTribRegCBS)) {
                TElementoTexto* y = Grupo(a, "gTribRegular");
                N(y, tcStr, "UB69", "CSTReg", 3, 3, 1, CSTIBSCBSToStr(r.CSTReg), "CST da tributação regular");
                N(y, tcStr, "UB70", "cClassTribReg", 6, 6, 1, r.cClassTribReg, "cClassTrib da tributação regular");
                N(y, tcDe4, "UB71", "pAliqEfetRegIBSUF", 1, 7, 1, r.pAliqEfetRegIBSUF, "Alíquota efetiva do IBS UF");
                N(y, tcDe2, "UB72", "vTribRegIBSUF", 1, 15, 1, r.vTribRegIBSUF, "Valor do IBS UF");
                N(y, tcDe4, "UB73", "pAliqEfetRegIBSMun", 1, 7, 1, r.pAliqEfetRegIBSMun,
                  "Alíquota efetiva do IBS Município");
                N(y, tcDe2, "UB74", "vTribRegIBSMun", 1, 15, 1, r.vTribRegIBSMun, "Valor do IBS Município");
                N(y, tcDe4, "UB75", "pAliqEfetRegCBS", 1, 7, 1, r.pAliqEfetRegCBS, "Alíquota efetiva da CBS");
                N(y, tcDe2, "UB76", "vTribRegCBS", 1, 15, 1, r.vTribRegCBS, "Valor da CBS");
            }
            const TgTribCompraGov& cg = x.gTribCompraGov;
            // For government purchases the six values are written together as soon as one is
            // non-zero.
            if (Algum(cg.pAliqIBSUF, cg.vTribIBSUF, cg.pAliqIBSMun, cg.vTribIBSMun, cg.pAliqCBS, cg.vTribCBS)) {
                TElementoTexto* y = Grupo(a, "gTribCompraGov");
                N(y, tcDe4, "UB82a", "pAliqIBSUF", 1, 7, 1, cg.pAliqIBSUF, "Alíquota do IBS UF");
                N(y, tcDe2, "UB82b", "vTribIBSUF", 1, 15, 1, cg.vTribIBSUF, "Valor do IBS UF");
                N(y, tcDe4, "UB82c", "pAliqIBSMun", 1, 7, 1, cg.pAliqIBSMun, "Alíquota do IBS Município");
                N(y, tcDe2, "UB82d", "vTribIBSMun", 1, 15, 1, cg.vTribIBSMun, "Valor do IBS Município");
                N(y, tcDe4, "UB82e", "pAliqCBS", 1, 7, 1, cg.pAliqCBS, "Alíquota da CBS");
                N(y, tcDe2, "UB82f", "vTribCBS", 1, 15, 1, cg.vTribCBS, "Valor da CBS");
            }
            break;
        }
        case gibIBSCBSMono: {
            const TgIBSCBSMono& x = t.gIBSCBSMono;
            TElementoTexto* a = Grupo(g, "gIBSCBSMono");
            const TgMonoPadrao& p = x.gMonoPadrao;
            // The four parts of the single-phase tax are independent, and each is recognised by
            // its own amounts.
            if (Algum(p.qBCMono, p.adRemIBS, p.adRemCBS, p.vIBSMono, p.vCBSMono)) {
                TElementoTexto* y = Grupo(a, "gMonoPadrao");
                N(y, tcDe4, "UB85", "qBCMono", 1, 16, 1, p.qBCMono, "Quantidade tributada na monofasia");
                N(y, tcDe4, "UB86", "adRemIBS", 1, 7, 1, p.adRemIBS, "Alíquota ad rem do IBS");
                N(y, tcDe4, "UB87", "adRemCBS", 1, 7, 1, p.adRemCBS, "Alíquota ad rem da CBS");
                N(y, tcDe2, "UB88", "vIBSMono", 1, 15, 1, p.vIBSMono, "Valor do IBS monofásico");
                N(y, tcDe2, "UB89", "vCBSMono", 1, 15, 1, p.vCBSMono, "Valor da CBS monofásica");
            }
            const TgMonoReten& rt = x.gMonoReten;
            if (Algum(rt.qBCMonoReten, rt.adRemIBSReten, rt.vIBSMonoReten, rt.adRemCBSReten, rt.vCBSMonoReten)) {
                TElementoTexto* y = Grupo(a, "gMonoReten");
                N(y, tcDe4, "UB91", "qBCMonoReten", 1, 16, 1, rt.qBCMonoReten,
                  "Quantidade tributada sujeita a retenção");
                N(y, tcDe4, "UB92", "adRemIBSReten", 1, 7, 1, rt.adRemIBSReten,
                  "Alíquota ad rem do IBS sujeito a retenção");
                N(y, tcDe2, "UB93", "vIBSMonoReten", 1, 15, 1, rt.vIBSMonoReten,
                  "Valor do IBS monofásico sujeito a retenção");
                N(y, tcDe4, "UB94", "adRemCBSReten", 1, 7, 1, rt.adRemCBSReten,
                  "Alíquota ad rem da CBS sujeita a retenção");
                N(y, tcDe2, "UB95", "vCBSMonoReten", 1, 15, 1, rt.vCBSMonoReten,
                  "Valor da CBS monofásica sujeita a retenção");
            }
            const TgMonoRet& re = x.gMonoRet;
            if (Algum(re.qBCMonoRet, re.adRemIBSRet, re.vIBSMonoRet, re.adRemCBSRet, re.vCBSMonoRet)) {
                TElementoTexto* y = Grupo(a, "gMonoRet");
                N(y, tcDe4, "UB97", "qBCMonoRet", 1, 16, 1, re.qBCMonoRet, "Quantidade tributada retida anteriormente");
                N(y, tcDe4, "UB98", "adRemIBSRet", 1, 7, 1, re.adRemIBSRet,
                  "Alíquota ad rem do IBS retido anteriormente");
                N(y, tcDe2, "UB99", "vIBSMonoRet", 1, 15, 1, re.vIBSMonoRet, "Valor do IBS retido anteriormente");
                N(y, tcDe4, "UB100", "adRemCBSRet", 1, 7, 1, re.adRemCBSRet,
                  "Alíquota ad rem da CBS retida anteriormente");
                N(y, tcDe2, "UB101", "vCBSMonoRet", 1, 15, 1, re.vCBSMonoRet, "Valor da CBS retida anteriormente");
            }
            const TgMonoDif& df = x.gMonoDif;
            if (Algum(df.pDifIBS, df.vIBSMonoDif, df.pDifCBS, df.vCBSMonoDif)) {
                TElementoTexto* y = Grupo(a, "gMonoDif");
                N(y, tcDe4, "UB103", "pDifIBS", 1, 7, 1, df.pDifIBS, "Percentual do diferimento do IBS monofásico");
                N(y, tcDe2, "UB104", "vIBSMonoDif", 1, 15, 1, df.vIBSMonoDif, "Valor do IBS monofásico diferido");
                N(y, tcDe4, "UB105", "pDifCBS", 1, 7, 1, df.pDifCBS, "Percentual do diferimento da CBS monofásica");
                N(y, tcDe2, "UB106", "vCBSMonoDif", 1, 15, 1, df.vCBSMonoDif, "Valor da CBS monofásica diferida");
            }
            // The two item totals are obligatory, so this group has content even when none of the
            // four parts above was written.
            N(a, tcDe2, "UB107", "vTotIBSMonoItem", 1, 15, 1, x.vTotIBSMonoItem, "Total de IBS monofásico do item");
            N(a, tcDe2, "UB108", "vTotCBSMonoItem", 1, 15, 1, x.vTotCBSMonoItem, "Total da CBS monofásica do item");
            break;
        }
        case gibTransfCred: {
            TElementoTexto* a = Grupo(g, "gTransfCred");
            N(a, tcDe2, "UB107a", "vIBS", 1, 15, 1, t.gTransfCred.vIBS, "Valor do IBS a ser transferido");
            N(a, tcDe2, "UB107b", "vCBS", 1, 15, 1, t.gTransfCred.vCBS, "Valor da CBS a ser transferida");
            break;
        }
        case gibAjusteCompet: {
            TElementoTexto* a = Grupo(g, "gAjusteCompet");
            // Formatted to text here, because a date element would include the day; year and month
            // give seven characters, such as "2026-01".
            N(a, tcStr, "UB107d", "competApur", 7, 7, 1, FormatDateTime("yyyy-mm", t.gAjusteCompet.competApur),
              "Ano e mês de competência");
            N(a, tcDe2, "UB107e", "vIBS", 1, 15, 1, t.gAjusteCompet.vIBS, "Valor do IBS");
            N(a, tcDe2, "UB107f", "vCBS", 1, 15, 1, t.gAjusteCompet.vCBS, "Valor da CBS");
            break;
        }
        default:
            break;
    }
    // Not tied to the chosen kind of amounts: a reversal may stand beside any of them or with the
    // codes alone.
    if (Algum(t.gEstornoCred.vIBSEstCred, t.gEstornoCred.vCBSEstCred)) {
        TElementoTexto* a = Grupo(g, "gEstornoCred");
        N(a, tcDe2, "UB107h", "vIBSEstCred", 1, 15, 1, t.gEstornoCred.vIBSEstCred, "Valor do IBS a ser estornado");
        N(a, tcDe2, "UB107i", "vCBSEstCred", 1, 15, 1, t.gEstornoCred.vCBSEstCred, "Valor da CBS a ser estornada");
    }
    // Writes the presumed credit of IBS or CBS under the given tag. The flag for the suspensive
    // condition opens the group too, even with all amounts at zero.
    auto credPres = [&](TElementoTexto* p, const char* tag, const TgIBSCBSCredPres& c) {
        if (!Algum(c.pCredPres, c.vCredPres, c.vCredPresCondSus) && !c.indCondSus) return;
        TElementoTexto* x = Grupo(p, tag);
        N(x, tcDe4, "UB111", "pCredPres", 1, 7, 1, c.pCredPres, "Percentual do crédito presumido");
        // Exactly one of the two amounts is written. With the flag set it is the conditional one,
        // and a normal amount in the model is then ignored.
        if (c.indCondSus)
            N(x, tcDe2, "UB113", "vCredPresCondSus", 1, 15, 1, c.vCredPresCondSus,
              "Valor do crédito presumido em condição suspensiva");
        else
            N(x, tcDe2, "UB112", "vCredPres", 1, 15, 1, c.vCredPres, "Valor do crédito presumido");
    };
    // The kind decides here, not the content: once chosen, the group is written with its
    // obligatory fields even when they are zero. Just the two inner credits depend on their
    // values.
    if (t.tpCredPres == gcpCredPresOper) {
        TElementoTexto* a = Grupo(g, "gCredPresOper");
        N(a, tcDe2, "UB109a", "vBCCredPres", 1, 15, 1, t.gCredPresOper.vBCCredPres,
          "Valor da base de cálculo do crédito presumido");
        N(a, tcStr, "UB109b", "cCredPres", 2, 2, 1, cCredPresToStr(t.gCredPresOper.cCredPres),
          "Código de classificação do crédito presumido");
        credPres(a, "gIBSCredPres", t.gCredPresOper.gIBSCredPres);
        credPres(a, "gCBSCredPres", t.gCredPresOper.gCBSCredPres);
    } else if (t.tpCredPres == gcpCredPresIBSZFM) {
        TElementoTexto* a = Grupo(g, "gCredPresIBSZFM");
        N(a, tcStr, "UB116a", "competApur", 7, 7, 1, FormatDateTime("yyyy-mm", t.gCredPresIBSZFM.competApur),
          "Ano e mês de competência");
        N(a, tcStr, "UB116b", "tpCredPresIBSZFM", 1, 1, 1, TpCredPresIBSZFMToStr(t.gCredPresIBSZFM.tpCredPresIBSZFM),
          "Tipo de crédito presumido IBS ZFM");
        N(a, tcDe2, "UB116c", "vCredPresIBSZFM", 1, 15, 1, t.gCredPresIBSZFM.vCredPresIBSZFM,
          "Valor do crédito presumido IBS ZFM");
    }
}

// Writes the totals as the model holds them; nothing is added up from the items. The items are
// looked at to decide whether the totals for the newer taxes must be present.
void TNFeXmlWriter::TGerador::GerarTotal(TElementoTexto* inf) {
    const TTotal& t = NFe.Total;
    TElementoTexto* g = Grupo(inf, "total");
    const TICMSTot& x = t.ICMSTot;
    TElementoTexto* i = Grupo(g, "ICMSTot");
    // The main totals are obligatory and appear as 0.00 when the tax does not occur. Totals marked
    // as optional are left out in that case, which keeps documents without them short.
    N(i, tcDe2, "W03", "vBC", 1, 15, 1, x.vBC, "Base de Cálculo do ICMS");
    N(i, tcDe2, "W04", "vICMS", 1, 15, 1, x.vICMS, "Valor Total do ICMS");
    if (Versao >= 3.10 - 1e-9) {
        N(i, tcDe2, "W04a", "vICMSDeson", 1, 15, 1, x.vICMSDeson, "Valor Total do ICMS desonerado");
        N(i, tcDe2, "W04c", "vFCPUFDest", 1, 15, 0, x.vFCPUFDest,
          "Valor total do ICMS relativo ao FCP da UF de destino");
        N(i, tcDe2, "W04e", "vICMSUFDest", 1, 15, 0, x.vICMSUFDest,
          "Valor total do ICMS de partilha para a UF do destinatário");
        N(i, tcDe2, "W04g", "vICMSUFRemet", 1, 15, 0, x.vICMSUFRemet,
          "Valor total do ICMS de partilha para a UF do remetente");
    }
    if (Versao >= 4) N(i, tcDe2, "W04h", "vFCP", 1, 15, 1, x.vFCP, "Valor Total do FCP");
    N(i, tcDe2, "W05", "vBCST", 1, 15, 1, x.vBCST, "Base de Cálculo do ICMS ST");
    N(i, tcDe2, "W06", "vST", 1, 15, 1, x.vST, "Valor Total do ICMS ST");
    // The fund totals are obligatory from 4.00, whereas the single-phase ones in the same block
    // are optional. The quantities in it are written with two decimals like the amounts.
    if (Versao >= 4) {
        N(i, tcDe2, "W06a", "vFCPST", 1, 15, 1, x.vFCPST, "Valor Total do FCP retido por ST");
        N(i, tcDe2, "W06b", "vFCPSTRet", 1, 15, 1, x.vFCPSTRet, "Valor Total do FCP retido anteriormente por ST");
        N(i, tcDe2, "W06c", "qBCMono", 1, 15, 0, x.qBCMono, "Quantidade tributada do ICMS monofásico próprio");
        N(i, tcDe2, "W06d", "vICMSMono", 1, 15, 0, x.vICMSMono, "Valor total do ICMS monofásico próprio");
        N(i, tcDe2, "W06e", "qBCMonoReten", 1, 15, 0, x.qBCMonoReten,
          "Quantidade tributada do ICMS monofásico sujeito a retenção");
        N(i, tcDe2, "W06f", "vICMSMonoReten", 1, 15, 0, x.vICMSMonoReten,
          "Valor total do ICMS monofásico sujeito a retenção");
        N(i, tcDe2, "W06g", "qBCMonoRet", 1, 15, 0, x.qBCMonoRet,
          "Quantidade tributada do ICMS monofásico retido anteriormente");
        N(i, tcDe2, "W06h", "vICMSMonoRet", 1, 15, 0, x.vICMSMonoRet, "Valor do ICMS monofásico retido anteriormente");
    }
    N(i, tcDe2, "W07", "vProd", 1, 15, 1, x.vProd, "Valor Total dos produtos e serviços");
    N(i, tcDe2, "W08", "vFrete", 1, 15, 1, x.vFrete, "Valor Total do Frete");
    N(i, tcDe2, "W09", "vSeg", 1, 15, 1, x.vSeg, "Valor Total do Seguro");
    N(i, tcDe2, "W10", "vDesc", 1, 15, 1, x.vDesc, "Valor Total do Desconto");
    N(i, tcDe2, "W11", "vII", 1, 15, 1, x.vII, "Valor Total do II");
    N(i, tcDe2, "W12", "vIPI", 1, 15, 1, x.vIPI, "Valor Total do IPI");
    if (Versao >= 4) N(i, tcDe2, "W12a", "vIPIDevol", 1, 15, 1, x.vIPIDevol, "Valor Total do IPI devolvido");
    N(i, tcDe2, "W13", "vPIS", 1, 15, 1, x.vPIS, "Valor do PIS");
    N(i, tcDe2, "W14", "vCOFINS", 1, 15, 1, x.vCOFINS, "Valor da COFINS");
    N(i, tcDe2, "W15", "vOutro", 1, 15, 1, x.vOutro, "Outras Despesas acessórias");
    N(i, tcDe2, "W16", "vNF", 1, 15, 1, x.vNF, "Valor Total da NF-e");
    N(i, tcDe2, "W16a", "vTotTrib", 1, 15, 0, x.vTotTrib, "Valor aproximado total de tributos");

    const TISSQNtot& s = t.ISSQNtot;
    // The date of the service opens the group as well, so a document with services but without
    // amounts still shows it.
    if (Algum(s.vServ, s.vBC, s.vISS, s.vPIS, s.vCOFINS, s.vDeducao, s.vOutro, s.vDescIncond, s.vDescCond, s.vISSRet) ||
        !s.dCompet.IsEmpty()) {
        TElementoTexto* y = Grupo(g, "ISSQNtot");
        N(y, tcDe2, "W18", "vServ", 1, 15, 0, s.vServ,
          "Valor Total dos Serviços sob não-incidência ou não tributados pelo ICMS");
        N(y, tcDe2, "W19", "vBC", 1, 15, 0, s.vBC, "Base de Cálculo do ISS");
        N(y, tcDe2, "W20", "vISS", 1, 15, 0, s.vISS, "Valor Total do ISS");
        N(y, tcDe2, "W21", "vPIS", 1, 15, 0, s.vPIS, "Valor do PIS sobre serviços");
        N(y, tcDe2, "W22", "vCOFINS", 1, 15, 0, s.vCOFINS, "Valor da COFINS sobre serviços");
        if (Versao >= 3.10 - 1e-9) {
            N(y, tcDat, "W22a", "dCompet", 10, 10, 1, s.dCompet, "Data da prestação do serviço");
            N(y, tcDe2, "W22b", "vDeducao", 1, 15, 0, s.vDeducao, "Valor dedução para redução da Base de Cálculo");
            N(y, tcDe2, "W22c", "vOutro", 1, 15, 0, s.vOutro, "Valor outras retenções");
            N(y, tcDe2, "W22d", "vDescIncond", 1, 15, 0, s.vDescIncond, "Valor desconto incondicionado");
            N(y, tcDe2, "W22e", "vDescCond", 1, 15, 0, s.vDescCond, "Valor desconto condicionado");
            N(y, tcDe2, "W22f", "vISSRet", 1, 15, 0, s.vISSRet, "Valor total retenção ISS");
            // The unset regime is held back here by its own test.
            if (s.cRegTrib != RTISSNenhum)
                N(y, tcStr, "W22g", "cRegTrib", 1, 1, 0, RegTribISSQNToStr(s.cRegTrib),
                  "Código do Regime Especial de Tributação");
        }
    }
    const TretTrib& r = t.retTrib;
    // All fields of the retained taxes are optional, so the test keeps an empty group out.
    if (Algum(r.vRetPIS, r.vRetCOFINS, r.vRetCSLL, r.vBCIRRF, r.vIRRF, r.vBCRetPrev, r.vRetPrev)) {
        TElementoTexto* y = Grupo(g, "retTrib");
        N(y, tcDe2, "W24", "vRetPIS", 1, 15, 0, r.vRetPIS, "Valor Retido de PIS");
        N(y, tcDe2, "W25", "vRetCOFINS", 1, 15, 0, r.vRetCOFINS, "Valor Retido de COFINS");
        N(y, tcDe2, "W26", "vRetCSLL", 1, 15, 0, r.vRetCSLL, "Valor Retido de CSLL");
        N(y, tcDe2, "W27", "vBCIRRF", 1, 15, 0, r.vBCIRRF, "Base de Cálculo do IRRF");
        N(y, tcDe2, "W28", "vIRRF", 1, 15, 0, r.vIRRF, "Valor Retido do IRRF");
        N(y, tcDe2, "W29", "vBCRetPrev", 1, 15, 0, r.vBCRetPrev, "Base de Cálculo da Retenção da Previdência Social");
        N(y, tcDe2, "W30", "vRetPrev", 1, 15, 0, r.vRetPrev, "Valor da Retenção da Previdência Social");
    }
    // The selective tax total is needed when it has a value or when an item has the group. This
    // mirrors the item's own condition, so that items and totals agree.
    bool temIS = NZ(t.ISTot.vIS);
    for (const auto& item : NFe.Det)
        if (item.Imposto.ISel.CSTIS != cstisNenhum || !item.Imposto.ISel.cClassTribIS.empty()) temIS = true;
    if (temIS) N(Grupo(g, "ISTot"), tcDe2, "W31", "vIS", 1, 15, 1, t.ISTot.vIS, "Valor total do Imposto Seletivo");
    // The condition was settled in Executar. Once the group is open, the state, municipal and
    // federal parts are written completely, with zeros where nothing applies.
    if (GerarIBSCBSTot) {
        const TIBSCBSTot& b = t.IBSCBSTot;
        TElementoTexto* y = Grupo(g, "IBSCBSTot");
        N(y, tcDe2, "W34", "vBCIBSCBS", 1, 15, 1, b.vBCIBSCBS, "Valor total da BC do IBS e da CBS");
        TElementoTexto* ibs = Grupo(y, "gIBS");
        TElementoTexto* uf = Grupo(ibs, "gIBSUF");
        N(uf, tcDe2, "W37", "vDif", 1, 15, 1, b.gIBS.gIBSUF.vDif, "Valor total do diferimento");
        N(uf, tcDe2, "W38", "vDevTrib", 1, 15, 1, b.gIBS.gIBSUF.vDevTrib, "Valor total de devoluções de tributos");
        N(uf, tcDe2, "W39", "vIBSUF", 1, 15, 1, b.gIBS.gIBSUF.vIBSUF, "Valor total do IBS da UF");
        TElementoTexto* mun = Grupo(ibs, "gIBSMun");
        N(mun, tcDe2, "W41", "vDif", 1, 15, 1, b.gIBS.gIBSMun.vDif, "Valor total do diferimento");
        N(mun, tcDe2, "W42", "vDevTrib", 1, 15, 1, b.gIBS.gIBSMun.vDevTrib, "Valor total de devoluções de tributos");
        N(mun, tcDe2, "W43", "vIBSMun", 1, 15, 1, b.gIBS.gIBSMun.vIBSMun, "Valor total do IBS do Município");
        N(ibs, tcDe2, "W44", "vIBS", 1, 15, 1, b.gIBS.vIBS, "Valor total do IBS");
        N(ibs, tcDe2, "W45", "vCredPres", 1, 15, 1, b.gIBS.vCredPres, "Valor total do crédito presumido");
        N(ibs, tcDe2, "W46", "vCredPresCondSus", 1, 15, 1, b.gIBS.vCredPresCondSus,
          "Valor total do crédito presumido em condição suspensiva");
        TElementoTexto* cbs = Grupo(y, "gCBS");
        N(cbs, tcDe2, "W48", "vDif", 1, 15, 1, b.gCBS.vDif, "Valor total do diferimento");
        N(cbs, tcDe2, "W49", "vDevTrib", 1, 15, 1, b.gCBS.vDevTrib, "Valor total de devoluções de tributos");
        N(cbs, tcDe2, "W50", "vCBS", 1, 15, 1, b.gCBS.vCBS, "Valor total da CBS");
        N(cbs, tcDe2, "W51", "vCredPres", 1, 15, 1, b.gCBS.vCredPres, "Valor total do crédito presumido");
        N(cbs, tcDe2, "W52", "vCredPresCondSus", 1, 15, 1, b.gCBS.vCredPresCondSus,
          "Valor total do crédito presumido em condição suspensiva");
        const TgMono& m = b.gMono;
        // The single-phase totals and the reversal are the optional parts of this group, each
        // judged by its own amounts.
        if (Algum(m.vIBSMono, m.vCBSMono, m.vIBSMonoReten, m.vCBSMonoReten, m.vIBSMonoRet, m.vCBSMonoRet)) {
            TElementoTexto* z = Grupo(y, "gMono");
            N(z, tcDe2, "W54", "vIBSMono", 1, 15, 1, m.vIBSMono, "Total do IBS monofásico");
            N(z, tcDe2, "W55", "vCBSMono", 1, 15, 1, m.vCBSMono, "Total da CBS monofásica");
            N(z, tcDe2, "W56", "vIBSMonoReten", 1, 15, 1, m.vIBSMonoReten,
              "Total do IBS monofásico sujeito a retenção");
            N(z, tcDe2, "W57", "vCBSMonoReten", 1, 15, 1, m.vCBSMonoReten,
              "Total da CBS monofásica sujeita a retenção");
            N(z, tcDe2, "W58", "vIBSMonoRet", 1, 15, 1, m.vIBSMonoRet, "Total do IBS monofásico retido anteriormente");
            N(z, tcDe2, "W59", "vCBSMonoRet", 1, 15, 1, m.vCBSMonoRet, "Total da CBS monofásica retida anteriormente");
        }
        if (Algum(b.gEstornoCred.vIBSEstCred, b.gEstornoCred.vCBSEstCred)) {
            TElementoTexto* z = Grupo(y, "gEstornoCred");
            N(z, tcDe2, "W60a", "vIBSEstCred", 1, 15, 1, b.gEstornoCred.vIBSEstCred, "Valor total do IBS estornado");
            N(z, tcDe2, "W60b", "vCBSEstCred", 1, 15, 1, b.gEstornoCred.vCBSEstCred, "Valor total da CBS estornada");
        }
    }
    // Belongs to the outer group and comes after all the others; it is left out when it is zero.
    N(g, tcDe2, "W60c", "vNFTot", 1, 15, 0, t.vNFTot, "Valor total da NF-e com IBS / CBS / IS");
}

// Writes the transport data. The freight mode is always there, so the group exists in every
// document, while carrier, retention, vehicle and volumes depend on their content.
void TNFeXmlWriter::TGerador::GerarTransp(TElementoTexto* inf) {
    const TTransp& t = NFe.Transp;
    TElementoTexto* g = Grupo(inf, "transp");
    N(g, tcStr, "X02", "modFrete", 1, 1, 1, modFreteToStr(t.modFrete), "Modalidade do frete");
    const TTransporta& tr = t.Transporta;
    if (!Trim(tr.CNPJCPF).empty() || !Trim(tr.xNome).empty() || !Trim(tr.IE).empty() || !Trim(tr.xEnder).empty() ||
        !Trim(tr.xMun).empty() || !Trim(tr.UF).empty()) {
        TElementoTexto* x = Grupo(g, "transporta");
        // A carrier may be known by name alone, so a blank number is not passed on.
        if (!Trim(tr.CNPJCPF).empty()) CNPJCPF(x, "X04", "X05", tr.CNPJCPF, false);
        N(x, tcStr, "X06", "xNome", 2, 60, 0, tr.xNome, "Razão Social ou nome");
        N(x, tcStr, "X07", "IE", 2, 14, 0, IE(tr.IE), "Inscrição Estadual do Transportador");
        N(x, tcStr, "X08", "xEnder", 1, 60, 0, tr.xEnder, "Endereço Completo");
        N(x, tcStr, "X09", "xMun", 1, 60, 0, tr.xMun, "Nome do município");
        N(x, tcStr, "X10", "UF", 2, 2, 0, tr.UF, "Sigla da UF");
    }
    const TretTransp& r = t.retTransp;
    // An amount, a CFOP or a municipality opens the retention. All its fields are then obligatory,
    // the amounts included.
    if (Algum(r.vServ, r.vBCRet, r.pICMSRet, r.vICMSRet) || !Trim(r.CFOP).empty() || r.cMunFG != 0) {
        TElementoTexto* x = Grupo(g, "retTransp");
        N(x, tcDe2, "X12", "vServ", 1, 15, 1, r.vServ, "Valor do Serviço");
        N(x, tcDe2, "X13", "vBCRet", 1, 15, 1, r.vBCRet, "BC da Retenção do ICMS");
        N(x, Fmt4, "X14", "pICMSRet", 1, 7, 1, r.pICMSRet, "Alíquota da Retenção");
        N(x, tcDe2, "X15", "vICMSRet", 1, 15, 1, r.vICMSRet, "Valor do ICMS Retido");
        N(x, tcEsp, "X16", "CFOP", 4, 4, 1, OnlyNumber(r.CFOP), "CFOP");
        N(x, tcInt, "X17", "cMunFG", 7, 7, 1, r.cMunFG, "Código do município de ocorrência do fato gerador");
    }
    // Tractor and trailers have the same three fields and share their ids; just the name of the
    // surrounding group differs.
    auto veiculo = [&](TElementoTexto* x, const std::string& placa, const std::string& UF, const std::string& RNTC) {
        N(x, tcStr, "X19", "placa", 1, 8, 1, placa, "Placa do Veículo");
        N(x, tcStr, "X20", "UF", 2, 2, 0, UF, "Sigla da UF");
        N(x, tcStr, "X21", "RNTC", 1, 20, 0, RNTC, "Registro Nacional de Transportador de Carga (ANTT)");
    };
    // Wagon, ferry and road vehicle exclude each other. A wagon or ferry is chosen by its kind and
    // must be identified; if the identification is blank, the road vehicle data is considered
    // instead.
    if (t.tpVeiculo == tvtVagao && !Trim(t.vagao).empty()) {
        N(g, tcStr, "X25a", "vagao", 1, 20, 1, t.vagao, "Identificação do vagão");
    } else if (t.tpVeiculo == tvtBalsa && !Trim(t.balsa).empty()) {
        N(g, tcStr, "X25b", "balsa", 1, 20, 1, t.balsa, "Identificação da balsa");
    } else {
        if (!Trim(t.veicTransp.placa).empty())
            veiculo(Grupo(g, "veicTransp"), t.veicTransp.placa, t.veicTransp.UF, t.veicTransp.RNTC);
        // Trailers are written even when there is no tractor plate.
        for (const auto& rb : t.Reboque) veiculo(Grupo(g, "reboque"), rb.placa, rb.UF, rb.RNTC);
        Limite(t.Reboque.Count(), 5, "X22", "reboque", "Reboque");
    }
    // A volume becomes a group even when its fields are all empty, since the entry in the
    // collection is what counts.
    for (const auto& v : t.Vol) {
        TElementoTexto* x = Grupo(g, "vol");
        N(x, tcInt64, "X27", "qVol", 1, 15, 0, v.qVol, "Quantidade de volumes transportados");
        N(x, tcStr, "X28", "esp", 1, 60, 0, v.esp, "Espécie dos volumes transportados");
        N(x, tcStr, "X29", "marca", 1, 60, 0, v.marca, "Marca dos volumes transportados");
        N(x, tcStr, "X30", "nVol", 1, 60, 0, v.nVol, "Numeração dos volumes transportados");
        N(x, tcDe3, "X31", "pesoL", 0, 15, 0, v.pesoL, "Peso Líquido (em kg)");
        N(x, tcDe3, "X32", "pesoB", 0, 15, 0, v.pesoB, "Peso Bruto (em kg)");
        // Each seal gets a surrounding element of its own; they are not collected in one.
        for (const auto& l : v.Lacres)
            N(Grupo(x, "lacres"), tcStr, "X34", "nLacre", 1, 60, 1, l.nLacre, "Número dos Lacres");
    }
}

// Writes invoice and instalments. GerarInfNFe has made sure that at least one of the two has data,
// and here each is judged on its own.
void TNFeXmlWriter::TGerador::GerarCobr(TElementoTexto* inf) {
    const TCobr& c = NFe.Cobr;
    TElementoTexto* g = Grupo(inf, "cobr");
    const TFat& f = c.Fat;
    if (!Trim(f.nFat).empty() || Algum(f.vOrig, f.vDesc, f.vLiq)) {
        TElementoTexto* x = Grupo(g, "fat");
        // With the option on, and from 4.00, the three amounts are written even as zero, for
        // example a discount of 0.00. Otherwise a zero is left out. The invoice number stays
        // optional either way.
        const int oc = Versao >= 4 && Op.CamposFatObrigatorios() ? 1 : 0;
        N(x, tcStr, "Y03", "nFat", 1, 60, 0, f.nFat, "Número da fatura");
        N(x, tcDe2, "Y04", "vOrig", 1, 15, oc, f.vOrig, "Valor Original da Fatura");
        N(x, tcDe2, "Y05", "vDesc", 1, 15, oc, f.vDesc, "Valor do desconto");
        N(x, tcDe2, "Y06", "vLiq", 1, 15, oc, f.vLiq, "Valor Líquido da Fatura");
    }
    // Number and due date may be missing, but the value is obligatory for each instalment.
    for (const auto& d : c.Dup) {
        TElementoTexto* x = Grupo(g, "dup");
        N(x, tcStr, "Y08", "nDup", 1, 60, 0, d.nDup, "Número da Duplicata");
        N(x, tcDat, "Y09", "dVenc", 10, 10, 0, d.dVenc, "Data de vencimento");
        N(x, tcDe2, "Y10", "vDup", 1, 15, 1, d.vDup, "Valor da duplicata");
    }
    Limite(c.Dup.Count(), 120, "Y07", "dup", "Duplicata");
}

// Writes one payment under the tag given by the caller, which is "detPag" inside the common group
// from 4.00 and "pag" directly before that.
void TNFeXmlWriter::TGerador::GerarPagamento(TElementoTexto* pai, const char* tag, const TpagCollectionItem& p) {
    TElementoTexto* x = Grupo(pai, tag);
    // The payment indicator that older layouts have in the identification group.
    if (Versao >= 4) N(x, tcStr, "YA01b", "indPag", 1, 1, 0, IndpagToStr(p.indPag), "Indicador da Forma de Pagamento");
    N(x, tcStr, "YA02", "tPag", 2, 2, 1, FormaPagamentoToStr(p.tPag), "Forma de Pagamento");
    N(x, tcStr, "YA02a", "xPag", 2, 60, 0, p.xPag, "Descrição do Meio de Pagamento");
    N(x, tcDe2, "YA03", "vPag", 1, 15, 1, p.vPag, "Valor do Pagamento");
    N(x, tcDat, "YA03a", "dPag", 10, 10, 0, p.dPag, "Data do Pagamento");
    // Number and state of the place of payment go together; one of them makes both obligatory.
    if (!Trim(p.CNPJPag).empty() || !Trim(p.UFPag).empty()) {
        N(x, tcStr, "YA03b", "CNPJPag", 14, 14, 1, OnlyAlphaNum(p.CNPJPag), "CNPJ transacional do pagamento");
        N(x, tcStr, "YA03c", "UFPag", 2, 2, 1, p.UFPag,
          "UF do CNPJ do estabelecimento onde o pagamento foi processado");
    }
    // The card group depends on the kind of integration, not on the card data. Data such as a
    // brand or an authorisation without that kind is not written.
    if (p.tpIntegra != tiNaoInformado) {
        TElementoTexto* c = Grupo(x, "card");
        N(c, tcStr, "YA04a", "tpIntegra", 1, 1, 1, tpIntegraToStr(p.tpIntegra), "Tipo de Integração para pagamento");
        N(c, tcStr, "YA05", "CNPJ", 14, 14, 0, OnlyAlphaNum(p.CNPJ),
          "CNPJ da Credenciadora de cartão de crédito e/ou débito");
        N(c, tcStr, "YA06", "tBand", 2, 2, 0, BandeiraCartaoToStr(p.tBand),
          "Bandeira da operadora de cartão de crédito e/ou débito");
        N(c, tcStr, "YA07", "cAut", 1, 128, 0, p.cAut,
          "Número de autorização da operação cartão de crédito e/ou débito");
        N(c, tcStr, "YA07a", "CNPJReceb", 14, 14, 0, OnlyAlphaNum(p.CNPJReceb), "CNPJ do beneficiário do pagamento");
        N(c, tcStr, "YA07b", "idTermPag", 1, 40, 0, p.idTermPag, "Identificador do terminal de pagamento");
    }
}

// The structure differs by layout: from 4.00 one group holds all payments and the change, before
// that each payment is a group of its own directly under infNFe.
void TNFeXmlWriter::TGerador::GerarPag(TElementoTexto* inf) {
    if (Versao >= 4) {
        TElementoTexto* g = Grupo(inf, "pag");
        for (const auto& p : NFe.pag) GerarPagamento(g, "detPag", p);
        // Tested after the loop, so the substitute is added just when nothing was written. It is a
        // local object and the model's collection stays empty.
        if (NFe.pag.Count() == 0) {
            // The group needs one payment: a document without any says so ("90", without payment).
            TpagCollectionItem semPagamento;
            semPagamento.tPag = fpSemPagamento;
            GerarPagamento(g, "detPag", semPagamento);
        }
        // The change is stored with the collection and written once after the payments.
        N(g, tcDe2, "YA09", "vTroco", 1, 15, 0, NFe.pag.vTroco, "Valor do troco");
    } else {
        for (const auto& p : NFe.pag) GerarPagamento(inf, "pag", p);
    }
    Limite(NFe.pag.Count(), 100, "YA01", "pag", "Grupo de informações de pagamento");
}

// Writes the additional information. Both texts are optional, since the group may have been opened
// by observations or referenced processes alone.
void TNFeXmlWriter::TGerador::GerarInfAdic(TElementoTexto* inf) {
    const TInfAdic& a = NFe.InfAdic;
    TElementoTexto* g = Grupo(inf, "infAdic");
    N(g, tcStr, "Z02", "infAdFisco", 1, 2000, 0, a.infAdFisco, "Informações Adicionais de Interesse do Fisco");
    N(g, tcStr, "Z03", "infCpl", 1, 5000, 0, a.infCpl, "Informações Complementares de interesse do Contribuinte");
    // Used for the taxpayer's and the tax office's observations. The field name is an attribute
    // and is filtered here explicitly, while the text goes through N and gets its filter there.
    auto obs = [&](const char* tag, const char* id, const std::string& campo, const std::string& texto) {
        TElementoTexto* x = Grupo(g, tag);
        x->SetAttribute("xCampo", FiltrarTextoXML(Op.RetirarEspacos(), campo, Op.RetirarAcentos()));
        N(x, tcStr, id, "xTexto", 1, 60, 1, texto, "Conteúdo do campo");
    };
    for (const auto& o : a.obsCont) obs("obsCont", "Z06", o.xCampo, o.xTexto);
    Limite(a.obsCont.Count(), 10, "Z04", "obsCont", "Campo de uso livre do contribuinte");
    for (const auto& o : a.obsFisco) obs("obsFisco", "Z09", o.xCampo, o.xTexto);
    Limite(a.obsFisco.Count(), 10, "Z07", "obsFisco", "Campo de uso livre do Fisco");
    // The concession kind is optional and the other two fields are obligatory for each process.
    for (const auto& p : a.procRef) {
        TElementoTexto* x = Grupo(g, "procRef");
        N(x, tcStr, "Z11", "nProc", 1, 60, 1, p.nProc, "Identificador do processo ou ato concessório");
        N(x, tcStr, "Z12", "indProc", 1, 1, 1, indProcToStr(p.indProc), "Indicador da origem do processo");
        N(x, tcStr, "Z13", "tpAto", 2, 2, 0, tpAtoToStr(p.tpAto), "Tipo do ato concessório");
    }
    Limite(a.procRef.Count(), 100, "Z10", "procRef", "Processo referenciado");
}

// Writes the sugar cane supply. The totals are taken from the model as they are, so their
// agreement with the daily quantities and deductions is up to the caller.
void TNFeXmlWriter::TGerador::GerarCana(TElementoTexto* inf) {
    const Tcana& c = NFe.cana;
    TElementoTexto* g = Grupo(inf, "cana");
    N(g, tcStr, "ZC02", "safra", 4, 9, 1, c.safra, "Identificação da safra");
    N(g, tcStr, "ZC03", "ref", 7, 7, 1, c.ref, "Mês e ano de referência");
    for (const auto& f : c.fordia) {
        TElementoTexto* x = Grupo(g, "forDia");
        // The day is an attribute and is written as a plain number without a leading zero.
        x->SetAttribute("dia", std::to_string(f.dia));
        N(x, tcDe10, "ZC06", "qtde", 1, 21, 1, f.qtde, "Quantidade de cana colhida");
    }
    Limite(c.fordia.Count(), 31, "ZC04", "forDia", "Fornecimento diário de cana");
    // Quantities have ten decimals in every layout, so tcDe10 is used directly and not the
    // version-dependent format; the amounts further down have two.
    N(g, tcDe10, "ZC07", "qTotMes", 1, 21, 1, c.qTotMes, "Quantidade Total do Mês");
    N(g, tcDe10, "ZC08", "qTotAnt", 1, 21, 1, c.qTotAnt, "Quantidade Total Anterior");
    N(g, tcDe10, "ZC09", "qTotGer", 1, 21, 1, c.qTotGer, "Quantidade Total Geral");
    for (const auto& d : c.deduc) {
        TElementoTexto* x = Grupo(g, "deduc");
        N(x, tcStr, "ZC11", "xDed", 1, 60, 1, d.xDed, "Descrição da Dedução");
        N(x, tcDe2, "ZC12", "vDed", 1, 15, 1, d.vDed, "Valor da Dedução");
    }
    Limite(c.deduc.Count(), 10, "ZC10", "deduc", "Deduções - Taxas e Contribuições");
    N(g, tcDe2, "ZC13", "vFor", 1, 15, 1, c.vFor, "Valor dos Fornecimentos");
    N(g, tcDe2, "ZC14", "vTotDed", 1, 15, 1, c.vTotDed, "Valor Total da Dedução");
    N(g, tcDe2, "ZC15", "vLiqFor", 1, 15, 1, c.vLiqFor, "Valor Líquido dos Fornecimentos");
}

// Writes the technical contact. It needs the key in W.FChaveNFe when a CSRT is configured, so it
// depends on Executar having calculated it.
void TNFeXmlWriter::TGerador::GerarInfRespTec(TElementoTexto* inf) {
    TinfRespTec& r = NFe.infRespTec;
    TElementoTexto* g = Grupo(inf, "infRespTec");
    Anexar(g, W.CampoCNPJ(A, "ZD02", r.CNPJ));
    N(g, tcStr, "ZD04", "xContato", 2, 60, 1, r.xContato, "Nome da pessoa a ser contatada");
    N(g, tcStr, "ZD05", "email", 6, 60, 1, r.email, "E-mail da pessoa jurídica a ser contatada");
    N(g, tcStr, "ZD06", "fone", 6, 14, 1, OnlyNumber(r.fone), "Telefone da pessoa jurídica/física a ser contatada");
    // Identifier and code must both be set in the writer. If one is missing, the two elements are
    // left out and the values in the model remain as they were.
    if (W.FIdCSRT != 0 && !W.FCSRT.empty()) {
        r.idCSRT = W.FIdCSRT;
        // Calculated anew in each run because the key is part of it; the result replaces the one
        // in the model.
        r.hashCSRT = CalcularHashCSRT(W.FCSRT, W.FChaveNFe);
        N(g, tcInt, "ZD08", "idCSRT", 2, 2, 1, r.idCSRT, "Identificador do CSRT");
        // Written without the text filter, so the signs '+', '/' and '=' of the encoding stay as
        // they are.
        N(g, tcStr, "ZD09", "hashCSRT", 28, 28, 1, r.hashCSRT, "Hash do CSRT", false);
    }
}

// The group holds either pesticides or a transit guide. If the model has both, the pesticides are
// written and the guide is left out.
void TNFeXmlWriter::TGerador::GerarAgropecuario(TElementoTexto* inf) {
    const Tagropecuario& a = NFe.agropecuario;
    TElementoTexto* g = Grupo(inf, "agropecuario");
    if (a.defensivo.Count() > 0) {
        for (const auto& d : a.defensivo) {
            TElementoTexto* x = Grupo(g, "defensivo");
            N(x, tcStr, "ZF04", "nReceituario", 1, 30, 1, d.nReceituario,
              "Número do Receituário ou Receita do Defensivo");
            N(x, tcStr, "ZF05", "CPFRespTec", 11, 11, 1, OnlyNumber(d.CPFRespTec),
              "CPF do Responsável Técnico pelo receituário");
        }
        Limite(a.defensivo.Count(), 20, "ZF03", "defensivo", "Defensivo agrícola");
    } else {
        // Reached just when there are no pesticides, and the caller has then already seen a guide
        // kind other than tgNenhum.
        TElementoTexto* x = Grupo(g, "guiaTransito");
        N(x, tcStr, "ZF07", "tpGuia", 1, 1, 1, tpGuiaToStr(a.guiaTransito.tpGuia), "Tipo da Guia");
        N(x, tcStr, "ZF08", "UFGuia", 2, 2, 1, a.guiaTransito.UFGuia, "UF de emissão");
        N(x, tcStr, "ZF09", "serieGuia", 1, 9, 0, a.guiaTransito.serieGuia, "Série da Guia");
        N(x, tcStr, "ZF10", "nGuia", 1, 9, 1, a.guiaTransito.nGuia, "Número da Guia");
    }
}

// Builds the protocol for a processed document and returns it unattached. It is written when the
// model has a protocol number, so the remaining fields are taken over without tests.
TElementoTexto* TNFeXmlWriter::TGerador::GerarProtNFe() {
    const TProcNFe& p = NFe.procNFe;
    TElementoTexto* prot = W.NovoElemento(A, "protNFe");
    prot->SetAttribute("versao", FormatarDecimal(Versao, 2, '.'));
    TElementoTexto* inf = prot->AddChild("infProt");
    // Sets the content directly and not through N: these values come with the authorisation, so no
    // sizes are checked and an empty value still gives an element.
    auto texto = [&](const char* tag, const std::string& valor) { inf->AddChild(tag)->SetContent(valor); };
    texto("tpAmb", TpAmbToStr(p.tpAmb));
    texto("verAplic", p.verAplic);
    // This is the key stored with the protocol and not the one calculated in this run.
    texto("chNFe", p.chNFe);
    // From 3.10 the time of receipt carries the UTC offset of the issuer's state; before that it
    // is written without one.
    if (Versao >= 3.10 - 1e-9)
        texto("dhRecbto", DataHoraUTC(p.dhRecbto));
    else
        texto("dhRecbto", DateTimeTodh(p.dhRecbto));
    texto("nProt", p.nProt);
    texto("digVal", p.digVal);
    texto("cStat", std::to_string(p.cStat));
    texto("xMotivo", p.xMotivo);
    return prot;
}

}  // namespace selonota
