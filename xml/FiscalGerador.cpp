/*
 * Builds an XML text by appending tags, values and raw pieces to one string, FArquivoFormatoXML.
 * wGrupo also keeps FTagNivel, the path of open groups, and the indentation level; wCampo runs
 * each value through the writer base, then writes the element itself. Alerts from wAlerta and
 * wCampo collect in one list and take the path as it stands at that moment. No tag is closed on
 * its own, so the caller opens and closes groups in document order.
 */
#include "xml/FiscalGerador.h"

#include <algorithm>
#include <fstream>

#include "xml/FiscalArquivoInteiro.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilStrings.h"
#include "xml/FiscalXmlDocument.h"
#include "xml/FiscalXmlText.h"
#include "xml/FiscalXmlWriter.h"

namespace selonota {

namespace {

// The writer base formats and checks one value for wCampo, so both write values the same way.
class TFormatadorCampo final : public TFiscalXmlWriter {
public:
    // Not called here: wCampo uses just the base's AddNode, options and alert list.
    bool GerarXml() override { return true; }
};

// The group's name: the tag text up to the first blank, without a leading "/".
std::string NomeDoGrupo(const std::string& TAG) {
    // For example "/infNFe" gives "infNFe", and "nfeProc versao=\"4.00\"" gives "nfeProc".
    std::string n = TAG;
    if (!n.empty() && n[0] == '/') n.erase(0, 1);
    const std::size_t b = n.find_first_of(" \t\r\n");
    return b == std::string::npos ? n : n.substr(0, b);
}

// Whole entries are compared, with letter case, after trimming; ";" and "," separate them as well
// as "|". An empty list or name never matches.
bool NaLista(const std::string& lista, const std::string& nome) {
    if (lista.empty() || nome.empty()) return false;
    std::size_t i = 0;
    while (i <= lista.size()) {
        std::size_t f = lista.find_first_of("|;,", i);
        if (f == std::string::npos) f = lista.size();
        if (Trim(lista.substr(i, f - i)) == nome) return true;
        i = f + 1;
    }
    return false;
}

}  // namespace

TGerador::TGerador() : FOpcoes(std::make_unique<TGeradorOpcoes>()) {}

TGerador::~TGerador() = default;

void TGerador::wGrupo(const std::string& TAG, const std::string& ID, bool Identar) {
    (void)ID;  // identifies the group in the flat-text layout, which this generator does not write
    const bool fim = !TAG.empty() && TAG[0] == '/';
    const std::string nome = FPrefixo + (fim ? TAG.substr(1) : TAG);
    const std::string grupo = NomeDoGrupo(TAG);

    if (!NaLista(FIgnorarTagNivel, grupo)) {
        if (!fim) {
            FTagNivel += "<" + nome + ">";
        } else {
            // Close the innermost open group of that name, and whatever was left open inside it.
            const std::string inicio = "<" + FPrefixo + grupo;
            // The search runs backwards to meet the innermost group first. It stops at p = 0
            // because p - 1 would wrap round and start again from the end.
            for (std::size_t p = FTagNivel.rfind(inicio); p != std::string::npos;
                 p = p == 0 ? std::string::npos : FTagNivel.rfind(inicio, p - 1)) {
                const std::size_t q = p + inicio.size();
                // The character after the name must end it, so closing "inf" does not hit
                // "<infNFe>". With the path "<NFe><infNFe><det>", closing infNFe leaves "<NFe>".
                // When no group matches, the path stays as it is and the end tag is still written.
                if (q < FTagNivel.size() && (FTagNivel[q] == '>' || FTagNivel[q] == ' ')) {
                    FTagNivel.erase(p);
                    break;
                }
            }
        }
    }

    const bool identar = Identar && !NaLista(FIgnorarTagIdentacao, grupo);
    // Lowered before the tag is written, so that an end tag lines up with its start tag. The level
    // moves even when IdentarXML is off.
    if (identar && fim) FOpcoes->SetNivelIdentacao(std::max(0, FOpcoes->NivelIdentacao() - 1));
    std::string tag(fim ? "</" : "<");  // appended: GCC 12 at -O3 takes literal + string for an overlapping copy
    tag.append(nome).append(1, '>');
    if (FOpcoes->IdentarXML())
        FArquivoFormatoXML +=
            std::string(static_cast<std::size_t>(std::max(0, FOpcoes->NivelIdentacao() * FOpcoes->TamanhoIdentacao())),
                        ' ') +
            tag + "\r\n";
    else
        FArquivoFormatoXML += tag;
    // Raised after the start tag is written, so only what follows is indented: at level 2 with a
    // size of 3, by 6 spaces.
    if (identar && !fim) FOpcoes->SetNivelIdentacao(FOpcoes->NivelIdentacao() + 1);
}

void TGerador::wTexto(const std::string& Texto) { FArquivoFormatoXML += Texto; }

void TGerador::wAlerta(const std::string& ID, const std::string& TAG, const std::string& Alerta,
                       const std::string& Descricao) {
    // Only the test trims the alert; the line receives it as given, while the description goes in
    // trimmed.
    if (Trim(Alerta).empty()) return;
    std::string linha = FOpcoes->FormatoAlerta();
    linha = ReplaceAll(linha, "%TAGNIVEL%", FTagNivel);
    linha = ReplaceAll(linha, "%TAG%", TAG);
    linha = ReplaceAll(linha, "%ID%", ID);
    linha = ReplaceAll(linha, "%MSG%", Alerta);
    linha = ReplaceAll(linha, "%DESCRICAO%", Trim(Descricao));
    FListaDeAlertas.push_back(std::move(linha));
}

void TGerador::wCampo(TFiscalTipoCampo Tipo, const std::string& ID, const std::string& TAG, int min, int max,
                      int ocorrencias, const TFiscalVariant& valor, const std::string& Descricao, bool ParseTextoXML,
                      const std::string& Atributo) {
    // A fresh formatter for each call, so its alert list holds the alerts of this value alone. It
    // has its own options, hence the copying of those that affect number format and alerts.
    TFormatadorCampo f;
    f.Opcoes().SetDecimalChar(FOpcoes->DecimalChar());
    f.Opcoes().SetSuprimirDecimais(FOpcoes->SuprimirDecimais());
    f.Opcoes().SetFormatoAlerta(FOpcoes->FormatoAlerta());
    std::unique_ptr<TFiscalXmlNode> no = f.AddNode(Tipo, ID, TAG, min, max, ocorrencias, valor, Descricao, false, "");
    // The path is known only to this generator, so a %TAGNIVEL% left in the formatter's lines is
    // filled in here.
    for (const std::string& a : f.ListaDeAlertas()) FListaDeAlertas.push_back(ReplaceAll(a, "%TAGNIVEL%", FTagNivel));

    // Comes after the alerts are taken over, so SomenteValidar still reports them while writing
    // nothing. A null node means there is no element to write.
    if (FOpcoes->SomenteValidar() || !no) return;

    const std::string nome = FPrefixo + Trim(TAG);
    const std::string atributo = Trim(Atributo);
    // The start tag stays open here, as in "<det nItem=\"1\"", because it may end in "/>" or ">".
    // The end tag is built from the name alone.
    const std::string inicio = "<" + nome + (atributo.empty() ? "" : " " + atributo);
    std::string conteudo = no->Content();
    if (ParseTextoXML && !conteudo.empty())
        conteudo = FiltrarTextoXML(FOpcoes->RetirarEspacos(), conteudo, FOpcoes->RetirarAcentos(), true,
                                   FOpcoes->QuebraLinha());

    std::string texto;
    // Tested after filtering, since a value can become empty there.
    if (conteudo.empty())
        texto = FOpcoes->TagVaziaNoFormatoResumido() ? inicio + "/>" : inicio + "></" + nome + ">";
    else
        texto = inicio + ">" + conteudo + "</" + nome + ">";
    if (FOpcoes->IdentarXML())
        texto =
            std::string(static_cast<std::size_t>(std::max(0, FOpcoes->NivelIdentacao() * FOpcoes->TamanhoIdentacao())),
                        ' ') +
            texto + "\r\n";
    FArquivoFormatoXML += texto;
}

void TGerador::SalvarArquivo(const std::string& CaminhoArquivo) const {
    if (GravarArquivoInteiro(CaminhoArquivo, FArquivoFormatoXML) != 0)
        throw EFiscalXmlException("Não foi possível gravar o arquivo \"" + CaminhoArquivo + "\"");
}

std::string TGerador::FiltrarTextoXML(bool RetirarEspacos, const std::string& aTexto, bool RetirarAcentos,
                                      bool SubstituirQuebrasLinha, const std::string& QuebraLinha) {
    std::string t = aTexto;
    if (RetirarAcentos) {
        // Only the accent step of the base filter here: the sentinels keep its final trim from
        // taking line breaks that the later steps must still see.
        t = selonota::FiltrarTextoXML(false, "x" + aTexto + "x", true, false, "");
        // Takes off the two sentinels; an empty text became "xx" and gives an empty text again.
        t = t.substr(1, t.size() - 2);
    }
    // Must run once only: a second pass would escape the "&" of the entities just written.
    t = ParseText(t, false);
    // The qualified name selects the base filter; without it this method would call itself.
    // Accents are already dealt with, hence the false.
    return selonota::FiltrarTextoXML(RetirarEspacos, t, false, SubstituirQuebrasLinha, QuebraLinha);
}

}  // namespace selonota
