#include "xml/FiscalXmlWriter.h"

#include <cmath>

#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const kMsgNenhumValor = "Nenhum valor informado";
const char* const kMsgConteudoInvalido = "Conteúdo inválido";
const char* const kMsgTamanhoMenor = "Tamanho menor que o mínimo permitido";
const char* const kMsgTamanhoMaior = "Tamanho maior que o máximo permitido";

TFiscalXmlWriter::TFiscalXmlWriter(std::unique_ptr<TFiscalXmlWriterOptions> AOpcoes)
    : FDocument(std::make_unique<TFiscalXmlDocument>()),
      FOpcoes(AOpcoes ? std::move(AOpcoes) : std::make_unique<TFiscalXmlWriterOptions>()) {
    // Writers produce one line: no declaration, no indentation, empty elements as start and end tag.
    FDocument->SetSaveOptions({xmlNoDecl, xmlNoEmpty});
}

TFiscalXmlWriter::~TFiscalXmlWriter() = default;

std::unique_ptr<TFiscalXmlWriterOptions> TFiscalXmlWriter::CreateOptions() const {
    return std::make_unique<TFiscalXmlWriterOptions>();
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::CreateElement(const std::string& AName, const std::string& ANamespace,
                                                                const std::string& APrefixNamespace) {
    const std::string nome = FPrefixoPadrao.empty() ? AName : FPrefixoPadrao + ":" + AName;
    return FDocument->CreateElement(nome, ANamespace, APrefixNamespace);
}

namespace {

// The text without the blanks around it, without copying.
std::string_view Aparado(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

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
    if (!v.TryAsDouble(d) || std::fabs(d) >= 9.2e18) return false;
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
        return (opcoes.SuprimirDecimais() && c.raw % 10000 == 0) ? std::to_string(c.raw / 10000)
                                                                 : FormatarDecimalRaw4(c.raw, casas, sep);
    }
    if (valor.TryAsDouble(d)) {
        zero = d == 0.0;
        return (opcoes.SuprimirDecimais() && std::trunc(d) == d && std::fabs(d) < 9.2e18)
                   ? std::to_string(static_cast<std::int64_t>(d))
                   : FormatarDecimal(d, casas, sep);
    }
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
            vazio = FormatDateTime("hhnnss", dt) == "000000";
            return FormatDateTime(Tipo == tcHor ? "hh:nn:ss" : "hhnnss", dt);
        default:
            vazio = std::trunc(dt.value) == 0.0;
            return FormatDateTime(Tipo == tcDat ? "yyyy-mm-dd" : Tipo == tcDatCFe ? "yyyymmdd" : "dd/mm/yyyy", dt);
    }
}

// An attribute written as "name=value" (or just "name", empty value) set on the element.
void DefinirAtributo(TFiscalXmlNode& no, std::string_view atributo) {
    if (atributo.empty()) return;
    const auto p = atributo.find('=');
    const std::string nome = Trim(atributo.substr(0, p));
    const std::string conteudo = p == std::string::npos ? std::string() : Trim(atributo.substr(p + 1));
    if (!nome.empty()) no.SetAttribute(nome, conteudo);
}

}  // namespace

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::AddNode(TFiscalTipoCampo Tipo, std::string_view AID,
                                                          std::string_view ATAG, int min, int max, int ocorrencias,
                                                          const TFiscalVariant& valor, std::string_view Descricao,
                                                          bool ParseTextoXML, std::string_view AAtributo) {
    if (ocorrencias < 0) return nullptr;
    const std::string_view ID = Aparado(AID);
    const std::string TAG(Aparado(ATAG));
    const std::string_view Atributo = Aparado(AAtributo);
    const auto tamanhoMin = [&] { return min < 0 ? std::size_t{0} : static_cast<std::size_t>(min); };

    std::string texto;
    bool vazio = false;

    switch (Tipo) {
        case tcStr:
        case tcNumStr:
            texto = Trim(valor.AsString());
            if (Tipo == tcNumStr) texto = PadLeft(texto, tamanhoMin(), '0');
            vazio = texto.empty();
            break;

        case tcStrOrig:
            texto = valor.AsString();
            vazio = texto.empty();
            break;

        case tcEsp:
            texto = Trim(valor.AsString());
            if (!StrIsNumber(texto)) wAlerta(std::string(ID), TAG, kMsgConteudoInvalido, std::string(Descricao));
            vazio = texto.empty();
            break;

        case tcInt:
        case tcInt64: {
            std::int64_t n = 0;
            texto = TryAsInt64(valor, n) ? std::to_string(n) : "0";
            texto = PadLeft(texto, tamanhoMin(), '0');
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
            texto = valor.AsBoolean() ? "true" : "false";
            break;

        default:
            // Kinds with a reading rule only: an element with empty content.
            break;
    }

    // Alerts: a required value missing, then the size rules.
    std::string alerta;
    const std::size_t tamanho = Utf8Length(texto);
    if (ocorrencias == 1 && vazio && min > 0) alerta = kMsgNenhumValor;
    if (min > 0 && tamanho < static_cast<std::size_t>(min) && alerta.empty() && tamanho > 1) alerta = kMsgTamanhoMenor;
    if (tamanho > static_cast<std::size_t>(max < 0 ? 0 : max)) alerta = kMsgTamanhoMaior;
    if (!alerta.empty() && alerta.find(kMsgNenhumValor) == std::string::npos && !vazio)
        alerta += " [" + valor.AsString() + "]";
    if (!alerta.empty()) wAlerta(std::string(ID), TAG, alerta, std::string(Descricao));

    if (FOpcoes->SomenteValidar()) return nullptr;
    if (ocorrencias == 1 && vazio) return CreateElement(TAG);
    if (vazio) return nullptr;

    std::unique_ptr<TFiscalXmlNode> no = CreateElement(TAG);
    no->SetContent(ParseTextoXML ? FiltrarTextoXML(FOpcoes->RetirarEspacos(), texto, FOpcoes->RetirarAcentos(), true,
                                                   FOpcoes->QuebraLinha())
                                 : texto);
    DefinirAtributo(*no, Atributo);
    return no;
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::AddNodeCNPJCPF(const std::string& id1, const std::string& id2,
                                                                 const std::string& CNPJCPF, bool obrigatorio,
                                                                 bool PreencheZeros) {
    std::string numero = OnlyAlphaNum(Trim(CNPJCPF));
    std::size_t L = numero.size();
    std::unique_ptr<TFiscalXmlNode> r;
    if (L == 0 || L > 11) {
        if (PreencheZeros && (obrigatorio || L > 0) && L != 14) {
            numero = PadLeft(numero, 14, '0').substr(0, 14);
            L = 14;
        }
        r = AddNode(tcStr, id1, "CNPJ", 0, 14, obrigatorio ? 1 : 0, numero);
        if (L > 0 && !CNPJValido(numero)) wAlerta(id1, "CNPJ", kMsgConteudoInvalido, "CNPJ");
    } else {
        if (PreencheZeros && L != 11) {
            numero = PadLeft(numero, 11, '0');
            L = 11;
        }
        r = AddNode(tcStr, id2, "CPF", 0, 11, obrigatorio ? 1 : 0, numero);
        if (!CPFValido(numero)) wAlerta(id2, "CPF", kMsgConteudoInvalido, "CPF");
    }
    if (L != 0 && L != 11 && L != 14) wAlerta(id1 + "-" + id2, "CNPJ-CPF", kMsgConteudoInvalido, "CNPJ/CPF");
    return r;
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::AddNodeCNPJ(const std::string& ID, const std::string& CNPJ, int cPais,
                                                              bool obrigatorio) {
    if (cPais != 1058) return AddNode(tcStr, ID, "CNPJ", 0, 0, 1, "");
    const std::string numero = OnlyAlphaNum(CNPJ);
    // An alphanumeric CNPJ is valid: the digits-only rule applies only to a CNPJ made of digits, and
    // the check digits below judge the rest.
    const bool alfanumerico = !numero.empty() && !StrIsNumber(numero);
    auto r = AddNode(alfanumerico ? tcStr : tcEsp, ID, "CNPJ", 14, 14, obrigatorio ? 1 : 0, numero, "CNPJ(MF)");
    if (!CNPJValido(numero)) wAlerta(ID, "CNPJ", kMsgConteudoInvalido, "CNPJ(MF)");
    return r;
}

void TFiscalXmlWriter::wAlerta(const std::string& ID, const std::string& TAG, const std::string& Alerta,
                               const std::string& Descricao) {
    if (Trim(Alerta).empty()) return;
    std::string s = FOpcoes->FormatoAlerta();
    s = ReplaceAll(s, "%TAG%", TAG);
    s = ReplaceAll(s, "%ID%", ID);
    s = ReplaceAll(s, "%MSG%", Alerta);
    s = ReplaceAll(s, "%DESCRICAO%", Trim(Descricao));
    FListaDeAlertas.push_back(std::move(s));
}

std::unique_ptr<TFiscalXmlNode> TFiscalXmlWriter::GerarSignature(const TSignature& Signature) {
    auto sig = FDocument->CreateElement("Signature", kNamespaceXmlDSig);
    TFiscalXmlNode* signedInfo = sig->AddChild("SignedInfo");
    signedInfo->AddChild("CanonicalizationMethod")->SetAttribute("Algorithm", kAlgoritmoC14N);
    signedInfo->AddChild("SignatureMethod")->SetAttribute("Algorithm", kAlgoritmoRsaSha1);
    TFiscalXmlNode* reference = signedInfo->AddChild("Reference");
    reference->SetAttribute("URI", Signature.URI);
    TFiscalXmlNode* transforms = reference->AddChild("Transforms");
    transforms->AddChild("Transform")->SetAttribute("Algorithm", kAlgoritmoEnveloped);
    transforms->AddChild("Transform")->SetAttribute("Algorithm", kAlgoritmoC14N);
    reference->AddChild("DigestMethod")->SetAttribute("Algorithm", kAlgoritmoSha1);
    reference->AddChild("DigestValue")->SetContent(Signature.DigestValue);
    sig->AddChild("SignatureValue")->SetContent(Signature.SignatureValue);
    sig->AddChild("KeyInfo")->AddChild("X509Data")->AddChild("X509Certificate")->SetContent(Signature.X509Certificate);
    return sig;
}

}  // namespace selonota
