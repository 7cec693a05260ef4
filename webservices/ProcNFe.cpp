/*
 * Builds the nfeProc document by wrapping the signed NFe element and its protNFe in one root.
 * GerarXML takes both texts from the writer's fields or, when both are empty, has LerArquivos load
 * them from disk, and then Montar assembles the result. The protocol comes from a receipt answer,
 * a situation answer or the writer's own fields; the last two pass through MontarProt. Input is
 * scanned as plain text, not parsed, so tags must be unprefixed. Problems go to the alert list of
 * FGerador, which also decides success, so it is emptied at the start of each run.
 */
#include "webservices/ProcNFe.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dfe/FiscalConversao.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

namespace {

// Reads in binary mode, so line ends and encoding reach the caller unchanged. On failure texto is
// left as it was; an empty file counts as read.
bool LerArquivoTexto(const std::string& caminho, std::string& texto) {
    std::error_code ec;
    if (caminho.empty() || !std::filesystem::is_regular_file(caminho, ec)) return false;
    std::ifstream arquivo(caminho, std::ios::binary);
    if (!arquivo) return false;
    std::ostringstream ss;
    ss << arquivo.rdbuf();
    texto = ss.str();
    return true;
}

// Returns what lies between the first inicio at or after de and the next fim. A missing marker and
// empty content both give an empty string, so callers cannot tell them apart.
std::string TextoEntre(const std::string& texto, const std::string& inicio, const std::string& fim,
                       std::size_t de = 0) {
    const std::size_t i = texto.find(inicio, de);
    if (i == std::string::npos) return {};
    const std::size_t j = texto.find(fim, i + inicio.size());
    if (j == std::string::npos) return {};
    return texto.substr(i + inicio.size(), j - i - inicio.size());
}

// The content of the first element `tag` anywhere in the text, trimmed.
std::string ValorTag(const std::string& texto, const std::string& tag) {
    // Matches only a start tag without attributes: "<cStat>" is found, "<cStat x=...>" is not.
    return Trim(TextoEntre(texto, "<" + tag + ">", "</" + tag + ">"));
}

// The first group `tag` of the text, start tag through end tag; empty when incomplete.
std::string GrupoTag(const std::string& texto, const std::string& tag, std::size_t de = 0,
                     std::size_t* depois = nullptr) {
    std::size_t pos = texto.find("<" + tag, de);
    while (pos != std::string::npos) {
        // The character after the name must close or separate it, so searching for "infProt" does
        // not stop at a longer name such as "<infProtX>".
        const char c = pos + tag.size() + 1 < texto.size() ? texto[pos + tag.size() + 1] : '\0';
        if (c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
        pos = texto.find("<" + tag, pos + 1);
    }
    if (pos == std::string::npos) return {};
    const std::string fim = "</" + tag + ">";
    const std::size_t f = texto.find(fim, pos);
    if (f == std::string::npos) return {};
    // Set only on success, to the position just past the end tag, so that a caller can resume
    // there for the next group.
    if (depois) *depois = f + fim.size();
    return texto.substr(pos, f + fim.size() - pos);
}

// Values are already in their XML text form, which lets typed fields and text cut from an answer
// share MontarProt.
struct TCamposProt {
    std::string tpAmb, verAplic, chNFe, dhRecbto, nProt, digVal, cStat, xMotivo, cMsg, xMsg;
};

// Elements follow the order the layout's schema demands, and an empty value still produces its
// element. Values go in without escaping, so text cut from an answer keeps its entities as they
// were.
std::string MontarProt(const std::string& versao, const TCamposProt& c) {
    // A number "135" gives the Id "ID135"; one that already contains "ID" is used unchanged.
    const std::string id = c.nProt.find("ID") != std::string::npos ? c.nProt : "ID" + c.nProt;
    std::string r = "<protNFe versao=\"" + versao + "\">";
    r += "<infProt Id=\"" + id + "\">";
    auto campo = [&r](const char* tag, const std::string& valor) {
        r += "<";
        r += tag;
        r += ">";
        r += valor;
        r += "</";
        r += tag;
        r += ">";
    };
    campo("tpAmb", c.tpAmb);
    campo("verAplic", c.verAplic);
    campo("chNFe", c.chNFe);
    campo("dhRecbto", c.dhRecbto);
    campo("nProt", c.nProt);
    campo("digVal", c.digVal);
    campo("cStat", c.cStat);
    campo("xMotivo", c.xMotivo);
    campo("cMsg", c.cMsg);
    campo("xMsg", c.xMsg);
    r += "</infProt></protNFe>";
    return r;
}

}  // namespace

// Cuts the element out byte for byte, because its signature covers the content. An enclosing
// nfeProc is left behind, and an absent start or end tag gives an empty string.
std::string ExtrairElementoNFe(const std::string& xml) {
    static const std::string kFim = "</NFe>";
    std::size_t ini = xml.find("<NFe xmlns");
    if (ini == std::string::npos) {
        // Not the layout's form; take an NFe start tag of any other form that is still unprefixed.
        ini = xml.find("<NFe");
        while (ini != std::string::npos) {
            const char c = ini + 4 < xml.size() ? xml[ini + 4] : '\0';
            if (c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
            ini = xml.find("<NFe", ini + 1);
        }
        if (ini == std::string::npos) return {};
    }
    const std::size_t fim = xml.find(kFim, ini);
    if (fim == std::string::npos) return {};
    return xml.substr(ini, fim + kFim.size() - ini);
}

std::string TProcNFeWriter::GerarProtNFeCampos() const {
    TCamposProt c;
    c.tpAmb = TpAmbToStr(tpAmb);
    c.verAplic = verAplic;
    c.chNFe = chNFe;
    c.dhRecbto = DateTimeTodh(dhRecbto);
    // This is a text comparison: "4.00" and "3.10" get a UTC offset appended to the date, "2.00"
    // does not.
    if (Versao >= "3.10") {
        std::string uf = verAplic.substr(0, 2);
        // The state is normally the first two characters of verAplic. "SV" is not a state, so the
        // state is then taken from the key's first two digits: a key starting with 35 gives code
        // 35. If they are not digits, the code stays 0.
        if (uf == "SV") {
            int codigo = 0;
            if (chNFe.size() >= 2 && std::isdigit(static_cast<unsigned char>(chNFe[0])) &&
                std::isdigit(static_cast<unsigned char>(chNFe[1])))
                codigo = (chNFe[0] - '0') * 10 + (chNFe[1] - '0');
            uf = CUFtoUF(codigo);
        }
        c.dhRecbto += GetUTCDataHora(uf, dhRecbto);
    }
    c.nProt = nProt;
    c.digVal = digVal;
    c.cStat = std::to_string(cStat);
    c.xMotivo = xMotivo;
    c.cMsg = std::to_string(cMsg);
    c.xMsg = xMsg;
    return MontarProt(Versao, c);
}

// Fills nfe and prot from the configured paths and replaces chNFe with the key found in the
// document. With neither answer path set, the protocol is built from the fields; with both set,
// only the receipt answer is read.
void TProcNFeWriter::LerArquivos(std::string& nfe, std::string& prot) {
    if (!LerArquivoTexto(PathNFe, nfe)) {
        nfe.clear();
        FGerador.wAlerta("XR04", "NFE", "Arquivo não encontrado", "NFE");
    }
    // For Id="NFe3512..." this keeps "3512...", the form in which chNFe appears in the answers and
    // can be compared.
    chNFe = TextoEntre(nfe, "Id=\"NFe", "\"");
    if (Trim(chNFe).empty()) FGerador.wAlerta("XR01", "ID/NFE", "Nenhum valor informado", "Numero da chave da NFe");

    if (PathRetConsReciNFe.empty() && PathRetConsSitNFe.empty()) {
        if (!chNFe.empty() || !nProt.empty())
            prot = GerarProtNFeCampos();
        else
            FGerador.wAlerta("XR06", "RECIBO/SITUAÇÃO", "Arquivo não encontrado", "RECIBO/SITUAÇÃO");
        return;
    }

    std::string texto;
    if (!PathRetConsReciNFe.empty()) {
        if (!LerArquivoTexto(PathRetConsReciNFe, texto)) {
            FGerador.wAlerta("XR06", "PROTOCOLO", "Arquivo não encontrado", "PROTOCOLO");
            return;
        }
        std::size_t de = 0, depois = 0;
        // A receipt answer may carry protocols of several documents, so groups are visited in
        // turn, each search starting where the last group ended.
        for (std::string grupo = GrupoTag(texto, "protNFe", de, &depois); !grupo.empty();
             grupo = GrupoTag(texto, "protNFe", de, &depois)) {
            de = depois;
            if (ValorTag(grupo, "chNFe") == chNFe) nProt = ValorTag(grupo, "nProt");
            if (!Trim(nProt).empty()) {
                // An infProt without Id gets the one its protocol number names.
                const std::size_t tag = grupo.find("<infProt>");
                // The 9 is the length of "<infProt>", so just the bare start tag is replaced.
                if (tag != std::string::npos) grupo.replace(tag, 9, "<infProt Id=\"ID" + nProt + "\">");
                prot = grupo;
                // Groups passed over earlier may have left alerts; if they stayed, GerarXML would
                // return false although a protocol was found.
                FGerador.ListaDeAlertas().clear();
                return;
            }
            FGerador.wAlerta("XR01", "PROTOCOLO/NFe", "Nenhum valor informado", "Numero do protocolo");
        }
        return;
    }

    if (!LerArquivoTexto(PathRetConsSitNFe, texto)) {
        FGerador.wAlerta("XR06", "SITUAÇÃO", "Arquivo não encontrado", "SITUAÇÃO");
        return;
    }
    const std::string situacao = ValorTag(texto, "cStat");
    const bool cancelamento = situacao == "101" || situacao == "151" || situacao == "155";
    // Date and protocol number must come from the group matching the status: "101" reads infCanc,
    // "100" reads infProt. The other fields use their first occurrence in the whole answer.
    const std::string parte = GrupoTag(texto, cancelamento ? "infCanc" : "infProt");
    TCamposProt c;
    c.tpAmb = ValorTag(texto, "tpAmb");
    c.verAplic = ValorTag(texto, "verAplic");
    c.chNFe = ValorTag(texto, "chNFe");
    c.dhRecbto = ValorTag(parte, "dhRecbto");
    c.nProt = ValorTag(parte, "nProt");
    c.digVal = ValorTag(texto, "digVal");
    c.cStat = ValorTag(texto, "cStat");
    c.xMotivo = ValorTag(texto, "xMotivo");
    c.cMsg = ValorTag(texto, "cMsg");
    c.xMsg = ValorTag(texto, "xMsg");
    prot = MontarProt(Versao, c);
}

bool TProcNFeWriter::GerarXML() {
    FGerador.ListaDeAlertas().clear();
    std::string nfe = XML_NFe;
    std::string prot = XML_prot;
    // One text being set is enough to keep the files from being read.
    if (nfe.empty() && prot.empty()) {
        LerArquivos(nfe, prot);
        // The loaded texts are kept, so a later call finds them set and does not read the files
        // again.
        XML_NFe = nfe;
        XML_prot = prot;
        if (!FGerador.ListaDeAlertas().empty()) return false;
        if (nfe.empty() || prot.empty()) return true;
    }
    return Montar(nfe, prot);
}

// Expects nfe to contain an NFe element, bare or wrapped; without one it records an alert and
// returns before touching the output. The protocol is inserted as given.
bool TProcNFeWriter::Montar(const std::string& nfe, const std::string& prot) {
    const std::string elemento = ExtrairElementoNFe(nfe);
    if (elemento.empty()) {
        FGerador.wAlerta("XR04", "NFE", "Elemento NFe não encontrado", "NFE");
        return false;
    }
    FGerador.SetArquivoFormatoXML("");
    FGerador.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
    FGerador.wGrupo("nfeProc versao=\"" + Versao + "\" xmlns=\"" + kNameSpaceNFe + "\"", "", true);
    FGerador.wTexto(elemento);
    FGerador.wTexto(prot);
    FGerador.wGrupo("/nfeProc", "", true);
    return FGerador.ListaDeAlertas().empty();
}

}  // namespace selonota
