/*
 * Turns typed values into XML elements for derived writers, checking each against its layout
 * limits and noting problems in a list of alerts while generation goes on. Two output forms share
 * one set of rules: nodes of the writer's own document, and elements of a text tree the caller
 * passes in. Either way a value goes through PrepararCampo, which formats it, records alerts and
 * decides between no element, an empty one and one with text. The CNPJ, CPF and signature rules
 * are templates over the output form, so both give the same result. New elements come back
 * unattached, and the caller must append them.
 */
#include "xml/FiscalXmlWriter.h"

#include <cmath>

#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

// PrepararCampo also searches an alert for this text to decide whether to append the value, so it
// must not become part of the other messages.
const char* const kMsgNenhumValor = "Nenhum valor informado";
const char* const kMsgConteudoInvalido = "Conteúdo inválido";
const char* const kMsgTamanhoMenor = "Tamanho menor que o mínimo permitido";
const char* const kMsgTamanhoMaior = "Tamanho maior que o máximo permitido";

// A null argument is replaced by default options, so FOpcoes can be dereferenced everywhere
// without a check.
TFiscalXmlWriter::TFiscalXmlWriter(std::unique_ptr<TFiscalXmlWriterOptions> AOpcoes)
    : FDocument(std::make_unique<TFiscalXmlDocument>()),
      FOpcoes(AOpcoes ? std::move(AOpcoes) : std::make_unique<TFiscalXmlWriterOptions>()) {
    // Writers produce one line: no declaration, no indentation, empty elements as start and end tag.
    FDocument->SetSaveOptions({xmlNoDecl, xmlNoEmpty});
}

TFiscalXmlWriter::~TFiscalXmlWriter() = default;

// Returns fresh defaults, not a copy of the options in use. The constructor does not call it,
// since a virtual call made there would not reach a derived override; derived writers pass their
// options in instead.
std::unique_ptr<TFiscalXmlWriterOptions> TFiscalXmlWriter::CreateOptions() const {
    return std::make_unique<TFiscalXmlWriterOptions>();
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::CreateElement(const std::string& AName, const std::string& ANamespace,
                                                                const std::string& APrefixNamespace) {
    const std::string nome = FPrefixoPadrao.empty() ? AName : FPrefixoPadrao + ":" + AName;
    return FDocument->CreateElement(nome, ANamespace, APrefixNamespace);
}

namespace {

// Gets a whole number from a variant, trying the exact kinds first, then a string that parses as
// an integer, and last a double. On false the caller must supply its own fallback.
bool TryAsInt64(const TFiscalVariant& v, std::int64_t& out) {
    if (v.Is<int>() || v.Is<std::int64_t>() || v.Is<Currency>() || v.Is<bool>()) {
        out = v.AsInt64();
        return true;
    }
    if (v.Is<std::string>()) {
        const std::string& s = std::get<std::string>(v.Get());
        if (TryStrToInt64(s, out)) return true;
    }
    double d = 0;
    // The bound sits just under 2^63 (about 9.22e18), because llround has no defined result for a
    // value that does not fit the integer.
    if (!v.TryAsDouble(d) || std::fabs(d) >= 9.2e18) return false;
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    out = std::llround(d);
    return true;
}

// A decimal kind's text: the separator and places the options give, or a whole number when they
// suppress the decimals and the value has none. `zero` tells whether the value is zero.
std::string TextoDecimal(const TFiscalXmlWriterOptions& opcoes, TFiscalTipoCampo Tipo, const TFiscalVariant& valor,
                         bool& zero) {
    const int casas = CasasDecimais(Tipo);
    const char sep = opcoes.DecimalChar();
    double d = 0;
    if (valor.Is<Currency>()) {
        const Currency c = std::get<Currency>(valor.Get());
        zero = c.IsZero();
        // Currency holds its value times 10000, so the test and the division stay in integers with
        // no floating-point error. With decimals suppressed, raw 120000 gives "12", while raw
        // 125000 has a remainder and keeps its decimals.
        return (opcoes.SuprimirDecimais() && c.raw % 10000 == 0) ? std::to_string(c.raw / 10000)
                                                                 : FormatarDecimalRaw4(c.raw, casas, sep);
    }
    if (valor.TryAsDouble(d)) {
        zero = d == 0.0;
        // The size limit keeps the cast to int64 defined; larger whole values take the ordinary
        // decimal format.
        return (opcoes.SuprimirDecimais() && std::trunc(d) == d && std::fabs(d) < 9.2e18)
                   ? std::to_string(static_cast<std::int64_t>(d))
                   : FormatarDecimal(d, casas, sep);
    }
    // A value that cannot be read as a number is written as zero and reported as zero, so an
    // optional field then drops out.
    zero = true;
    return FormatarDecimal(0, casas, sep);
}

// A date, date-time or time kind's text; `vazio` when the value is no date (or midnight, for a time).
std::string TextoDataHora(TFiscalTipoCampo Tipo, const TFiscalVariant& valor, bool& vazio) {
    const TDateTime dt = valor.AsDateTime();
    switch (Tipo) {
        case tcDatHor:
            vazio = std::trunc(dt.value) == 0.0;
            return DateTimeTodh(dt);
        case tcHor:
        case tcHorCFe:
            // Emptiness is judged on the formatted time. Midnight therefore leaves an optional
            // time field out and turns a required one into an empty element.
            vazio = FormatDateTime("hhnnss", dt) == "000000";
            return FormatDateTime(Tipo == tcHor ? "hh:nn:ss" : "hhnnss", dt);
        default:
            vazio = std::trunc(dt.value) == 0.0;
            return FormatDateTime(Tipo == tcDat ? "yyyy-mm-dd" : Tipo == tcDatCFe ? "yyyymmdd" : "dd/mm/yyyy", dt);
    }
}

// An attribute written as "name=value" (or just "name", empty value) set on the element.
template <class TNo>
void DefinirAtributo(TNo& no, std::string_view atributo) {
    if (atributo.empty()) return;
    // The first '=' splits the text, so the value may contain more of them: "a=b=c" sets attribute
    // a to "b=c".
    const auto p = atributo.find('=');
    const std::string nome = Trim(atributo.substr(0, p));
    const std::string conteudo = p == std::string::npos ? std::string() : Trim(atributo.substr(p + 1));
    if (!nome.empty()) no.SetAttribute(nome, conteudo);
}

// A CNPJ (more than 11 characters, or none) or CPF field from one number, through the writer's field
// routine `campo` (the tree's or the text tree's).
template <class TCampo>
auto CNPJCPFCom(TFiscalXmlWriter& w, TCampo campo, const std::string& id1, const std::string& id2,
                const std::string& CNPJCPF, bool obrigatorio, bool PreencheZeros) {
    std::string numero = OnlyAlphaNum(Trim(CNPJCPF));
    std::size_t L = numero.size();
    // decltype does not run the call, so no alert is recorded by it; it just names the result
    // type, which differs between the two output forms.
    decltype(campo(tcStr, id1, "", 0, 0, 0, numero)) r{};
    if (L == 0 || L > 11) {
        // An empty optional number is not padded, because fourteen zeros would no longer count as
        // empty and the element would be written.
        if (PreencheZeros && (obrigatorio || L > 0) && L != 14) {
            numero = PadLeft(numero, 14, '0').substr(0, 14);
            L = 14;
        }
        r = campo(tcStr, id1, "CNPJ", 0, 14, obrigatorio ? 1 : 0, numero);
        // An empty number that was not padded skips the check digits, so a missing optional
        // document raises no alert.
        if (L > 0 && !CNPJValido(numero)) w.wAlerta(id1, "CNPJ", kMsgConteudoInvalido, "CNPJ");
    } else {
        if (PreencheZeros && L != 11) {
            numero = PadLeft(numero, 11, '0');
            L = 11;
        }
        r = campo(tcStr, id2, "CPF", 0, 11, obrigatorio ? 1 : 0, numero);
        if (!CPFValido(numero)) w.wAlerta(id2, "CPF", kMsgConteudoInvalido, "CPF");
    }
    // Reached with such a length when PreencheZeros is false, since padding sets L to 11 or 14. It
    // comes on top of any alert from the check digits.
    if (L != 0 && L != 11 && L != 14) w.wAlerta(id1 + "-" + id2, "CNPJ-CPF", kMsgConteudoInvalido, "CNPJ/CPF");
    return r;
}

// The CNPJ of a party: required and empty for another country (cPais other than 1058).
template <class TCampo>
auto CNPJCom(TFiscalXmlWriter& w, TCampo campo, const std::string& ID, const std::string& CNPJ, int cPais,
             bool obrigatorio) {
    // Zero limits with one required occurrence make PrepararCampo return an empty element without
    // an alert: the text is empty, the minimum is not above 0, and length 0 does not exceed 0.
    if (cPais != 1058) return campo(tcStr, ID, "CNPJ", 0, 0, 1, "");
    const std::string numero = OnlyAlphaNum(CNPJ);
    // An alphanumeric CNPJ is valid: the digits-only rule applies only to a CNPJ made of digits, and
    // the check digits below judge the rest.
    const bool alfanumerico = !numero.empty() && !StrIsNumber(numero);
    // tcEsp raises an alert on anything but digits, which would reject a number with letters, so
    // those go through as tcStr. Both kinds keep the fixed size of 14.
    auto r = campo(alfanumerico ? tcStr : tcEsp, ID, "CNPJ", 14, 14, obrigatorio ? 1 : 0, numero, "CNPJ(MF)");
    if (!CNPJValido(numero)) w.wAlerta(ID, "CNPJ", kMsgConteudoInvalido, "CNPJ(MF)");
    return r;
}

// The Signature element's content (XMLDSig, RSA-SHA1/SHA-1, C14N 1.0) from the record.
template <class TNo>
void PreencherSignature(TNo& sig, const TSignature& Signature) {
    auto* signedInfo = sig.AddChild("SignedInfo");
    signedInfo->AddChild("CanonicalizationMethod")->SetAttribute("Algorithm", kAlgoritmoC14N);
    signedInfo->AddChild("SignatureMethod")->SetAttribute("Algorithm", kAlgoritmoRsaSha1);
    auto* reference = signedInfo->AddChild("Reference");
    reference->SetAttribute("URI", Signature.URI);
    auto* transforms = reference->AddChild("Transforms");
    // Transforms are applied in document order: the signature is first removed from the signed
    // content, then the rest is canonicalized.
    transforms->AddChild("Transform")->SetAttribute("Algorithm", kAlgoritmoEnveloped);
    transforms->AddChild("Transform")->SetAttribute("Algorithm", kAlgoritmoC14N);
    reference->AddChild("DigestMethod")->SetAttribute("Algorithm", kAlgoritmoSha1);
    reference->AddChild("DigestValue")->SetContent(Signature.DigestValue);
    sig.AddChild("SignatureValue")->SetContent(Signature.SignatureValue);
    sig.AddChild("KeyInfo")->AddChild("X509Data")->AddChild("X509Certificate")->SetContent(Signature.X509Certificate);
}

}  // namespace

// Works in stages that must keep their order: format by kind, measure and record alerts, choose
// the outcome, then filter the text. The text in `texto` is meant for use when the result is
// Texto; the other outcomes may leave something in it.
TFiscalXmlWriter::TCampo TFiscalXmlWriter::PrepararCampo(TFiscalTipoCampo Tipo, std::string_view AID,
                                                         std::string_view ATAG, int min, int max, int ocorrencias,
                                                         const TFiscalVariant& valor, std::string_view Descricao,
                                                         bool ParseTextoXML, std::string& texto) {
    texto.clear();
    // A negative count switches the field off before any check, so it raises no alert either.
    if (ocorrencias < 0) return TCampo::Nenhum;
    const std::string_view ID = TrimView(AID);
    const std::string_view TAG = TrimView(ATAG);
    // Captures min by reference, so it sees the increment made for decimals below. A negative
    // minimum becomes 0 because converting it to size_t would give a huge padding width.
    const auto tamanhoMin = [&] { return min < 0 ? std::size_t{0} : static_cast<std::size_t>(min); };

    bool vazio = false;

    switch (Tipo) {
        case tcStr:
        case tcNumStr:
            texto = Trim(valor.AsString());
            // Padding comes before the emptiness test, so with a minimum above 0 an empty value
            // turns into zeros and counts as filled: min 3 gives "000".
            if (Tipo == tcNumStr) texto = PadLeft(texto, tamanhoMin(), '0');
            vazio = texto.empty();
            break;

        case tcStrOrig:
            texto = valor.AsString();
            vazio = texto.empty();
            break;

        case tcEsp:
            texto = Trim(valor.AsString());
            // The alert does not stop the field; the text is still written as it is.
            if (!StrIsNumber(texto))
                wAlerta(std::string(ID), std::string(TAG), kMsgConteudoInvalido, std::string(Descricao));
            vazio = texto.empty();
            break;

        case tcInt:
        case tcInt64: {
            std::int64_t n = 0;
            texto = TryAsInt64(valor, n) ? std::to_string(n) : "0";
            texto = PadLeft(texto, tamanhoMin(), '0');
            // An optional field whose text is exactly "0" is left out, whereas a required zero is
            // a real value and is written.
            vazio = texto == "0" && ocorrencias == 0;
            break;
        }

        case tcDe2:
        case tcDe3:
        case tcDe4:
        case tcDe5:
        case tcDe6:
        case tcDe7:
        case tcDe8:
        case tcDe10: {
            // The limits are local copies, so the change affects this field alone. With max 5,
            // "123.45" has six characters and fits the raised limit of 6.
            if (!FOpcoes->SuprimirDecimais()) {
                // The separator counts in the length.
                ++min;
                ++max;
            }
            bool zero;
            texto = TextoDecimal(*FOpcoes, Tipo, valor, zero);
            texto = PadLeft(texto, tamanhoMin(), '0');
            vazio = zero && ocorrencias == 0;
            break;
        }

        case tcDat:
        case tcDatCFe:
        case tcDatVcto:
        case tcDatHor:
        case tcHor:
        case tcHorCFe:
            texto = TextoDataHora(Tipo, valor, vazio);
            break;

        case tcBool:
            // `vazio` stays false here, so a false value is written even when the field is
            // optional.
            texto = valor.AsBoolean() ? "true" : "false";
            break;

        default:
            // Kinds with a reading rule only: an element with empty content.
            break;
    }

    // Alerts: a required value missing, then the size rules.
    std::string alerta;
    // Counts characters, not bytes: "São" is 3 although it takes 4 bytes in UTF-8. It is measured
    // before the filtering further down, so changes made by the filter do not affect the size
    // rules.
    const std::size_t tamanho = Utf8Length(texto);
    if (ocorrencias == 1 && vazio && min > 0) alerta = kMsgNenhumValor;
    // Texts of zero or one character are exempt: with min 5, "abc" raises the alert and "a" does
    // not. An alert already set for a missing value is kept.
    if (min > 0 && tamanho < static_cast<std::size_t>(min) && alerta.empty() && tamanho > 1) alerta = kMsgTamanhoMenor;
    if (tamanho > static_cast<std::size_t>(max < 0 ? 0 : max)) alerta = kMsgTamanhoMaior;
    // Appends the value as it was given, not the formatted text, so the source data can be found.
    // Empty values have nothing to show.
    if (!alerta.empty() && alerta.find(kMsgNenhumValor) == std::string::npos && !vazio)
        alerta += " [" + valor.AsString() + "]";
    if (!alerta.empty()) wAlerta(std::string(ID), std::string(TAG), alerta, std::string(Descricao));

    // Must follow the alerts: in validation mode they are the whole result and no element is made.
    if (FOpcoes->SomenteValidar()) return TCampo::Nenhum;
    // An empty value keeps its element when the count is exactly 1; with other counts it is left
    // out.
    if (ocorrencias == 1 && vazio) return TCampo::Vazio;
    if (vazio) return TCampo::Nenhum;
    if (ParseTextoXML)
        texto =
            FiltrarTextoXML(FOpcoes->RetirarEspacos(), texto, FOpcoes->RetirarAcentos(), true, FOpcoes->QuebraLinha());
    return TCampo::Texto;
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::AddNode(TFiscalTipoCampo Tipo, std::string_view ID,
                                                          std::string_view TAG, int min, int max, int ocorrencias,
                                                          const TFiscalVariant& valor, std::string_view Descricao,
                                                          bool ParseTextoXML, std::string_view Atributo) {
    std::string texto;
    const TCampo c = PrepararCampo(Tipo, ID, TAG, min, max, ocorrencias, valor, Descricao, ParseTextoXML, texto);
    if (c == TCampo::Nenhum) return nullptr;
    // Goes through the virtual CreateElement, so the default prefix and any derived override
    // apply.
    std::unique_ptr<TFiscalXmlNode> no = CreateElement(std::string(TrimView(TAG)));
    if (c == TCampo::Texto) {
        no->SetContent(texto);
        // Set together with the text, so an empty required element carries no attribute.
        DefinirAtributo(*no, TrimView(Atributo));
    }
    return no;
}

// Text-tree twin of AddNode; a change to how either one treats an outcome belongs in both. Null
// means that the field was left out, so callers must test before appending.
TElementoTexto* TFiscalXmlWriter::Campo(TArvoreTexto& arvore, TFiscalTipoCampo Tipo, std::string_view ID,
                                        std::string_view TAG, int min, int max, int ocorrencias,
                                        const TFiscalVariant& valor, std::string_view Descricao, bool ParseTextoXML,
                                        std::string_view Atributo) {
    std::string texto;
    const TCampo c = PrepararCampo(Tipo, ID, TAG, min, max, ocorrencias, valor, Descricao, ParseTextoXML, texto);
    if (c == TCampo::Nenhum) return nullptr;
    TElementoTexto* no = NovoElemento(arvore, TrimView(TAG));
    if (c == TCampo::Texto) {
        no->SetContent(texto);
        DefinirAtributo(*no, TrimView(Atributo));
    }
    return no;
}

// The field routine of the document model's tree, and of a text tree, for the shared rules above.
auto TFiscalXmlWriter::CampoDaArvore() {
    return [this](TFiscalTipoCampo t, std::string_view id, std::string_view tag, int mn, int mx, int oc,
                  const TFiscalVariant& v, std::string_view d = "") { return AddNode(t, id, tag, mn, mx, oc, v, d); };
}
// Holds the tree by reference, so the returned routine must not outlive `arvore`; its callers here
// use it within a single call.
auto TFiscalXmlWriter::CampoDoTexto(TArvoreTexto& arvore) {
    return [this, &arvore](TFiscalTipoCampo t, std::string_view id, std::string_view tag, int mn, int mx, int oc,
                           const TFiscalVariant& v,
                           std::string_view d = "") { return Campo(arvore, t, id, tag, mn, mx, oc, v, d); };
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::AddNodeCNPJCPF(const std::string& id1, const std::string& id2,
                                                                 const std::string& CNPJCPF, bool obrigatorio,
                                                                 bool PreencheZeros) {
    return CNPJCPFCom(*this, CampoDaArvore(), id1, id2, CNPJCPF, obrigatorio, PreencheZeros);
}

TElementoTexto* TFiscalXmlWriter::CampoCNPJCPF(TArvoreTexto& arvore, const std::string& id1, const std::string& id2,
                                               const std::string& CNPJCPF, bool obrigatorio, bool PreencheZeros) {
    return CNPJCPFCom(*this, CampoDoTexto(arvore), id1, id2, CNPJCPF, obrigatorio, PreencheZeros);
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::AddNodeCNPJ(const std::string& ID, const std::string& CNPJ, int cPais,
                                                              bool obrigatorio) {
    return CNPJCom(*this, CampoDaArvore(), ID, CNPJ, cPais, obrigatorio);
}

TElementoTexto* TFiscalXmlWriter::CampoCNPJ(TArvoreTexto& arvore, const std::string& ID, const std::string& CNPJ,
                                            int cPais, bool obrigatorio) {
    return CNPJCom(*this, CampoDoTexto(arvore), ID, CNPJ, cPais, obrigatorio);
}

void TFiscalXmlWriter::wAlerta(const std::string& ID, const std::string& TAG, const std::string& Alerta,
                               const std::string& Descricao) {
    if (Trim(Alerta).empty()) return;
    // Works on a copy, so the configured format stays intact for later alerts. A marker that the
    // format lacks simply leaves its value out.
    std::string s = FOpcoes->FormatoAlerta();
    s = ReplaceAll(s, "%TAG%", TAG);
    s = ReplaceAll(s, "%ID%", ID);
    s = ReplaceAll(s, "%MSG%", Alerta);
    s = ReplaceAll(s, "%DESCRICAO%", Trim(Descricao));
    FListaDeAlertas.push_back(std::move(s));
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::GerarSignature(const TSignature& Signature) {
    // Asks the document directly instead of the writer's CreateElement, so PrefixoPadrao is not
    // put before the name Signature.
    auto sig = FDocument->CreateElement("Signature", kNamespaceXmlDSig);
    PreencherSignature(*sig, Signature);
    return sig;
}

TElementoTexto* TFiscalXmlWriter::Assinatura(TArvoreTexto& arvore, const TSignature& Signature) {
    // Bypasses NovoElemento for the same reason: the default prefix must not reach the signature.
    TElementoTexto* sig = arvore.CriarElemento("Signature", kNamespaceXmlDSig);
    PreencherSignature(*sig, Signature);
    return sig;
}

// Applies the same prefix rule as CreateElement: with prefix "ns", the name "Item" becomes
// "ns:Item".
TElementoTexto* TFiscalXmlWriter::NovoElemento(TArvoreTexto& arvore, std::string_view AName,
                                               std::string_view ANamespace) {
    if (FPrefixoPadrao.empty()) return arvore.CriarElemento(AName, ANamespace);
    std::string nome = FPrefixoPadrao;
    nome += ':';
    nome += AName;
    return arvore.CriarElemento(nome, ANamespace);
}

}  // namespace selonota
