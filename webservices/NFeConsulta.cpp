#include "webservices/NFeConsulta.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "dfe/ConfiguracoesNFe.h"
#include "dfe/FiscalNFe.h"
#include "nfe/FiscalDFeUtil.h"
#include "webservices/ConsSitNFe.h"
#include "webservices/NFeConsultaDocumentos.h"
#include "webservices/ProcNFe.h"
#include "webservices/WebServicesUtil.h"
#include "xml/FiscalExceptions.h"
#include "xml/FiscalUtilDateTime.h"
#include "xml/FiscalXmlText.h"

namespace selonota {

namespace {

std::string Digitos(const std::string& texto) {
    std::string r;
    for (char c : texto)
        if (std::isdigit(static_cast<unsigned char>(c))) r += c;
    return r;
}

// The value of `atributo` (e.g. `versao=`) in a text: what lies between the quote that follows it
// and the next quote of the same kind. Answers come with either quote character.
std::string ValorAtributoTexto(const std::string& texto, const std::string& atributo) {
    std::size_t pos = 0;
    while ((pos = texto.find(atributo, pos)) != std::string::npos) {
        const std::size_t aspa = pos + atributo.size();
        if (aspa < texto.size() && (texto[aspa] == '"' || texto[aspa] == '\'')) {
            const std::size_t fim = texto.find(texto[aspa], aspa + 1);
            if (fim == std::string::npos) return {};
            return texto.substr(aspa + 1, fim - aspa - 1);
        }
        pos = aspa;
    }
    return {};
}

std::string TextoEntre(const std::string& texto, const std::string& inicio, const std::string& fim) {
    const std::size_t i = texto.find(inicio);
    if (i == std::string::npos) return {};
    const std::size_t j = texto.find(fim, i + inicio.size());
    if (j == std::string::npos) return {};
    return texto.substr(i + inicio.size(), j - i - inicio.size());
}

std::string ComBarraFinal(std::string caminho) {
    if (!caminho.empty() && caminho.back() != '/') caminho += '/';
    return caminho;
}

}  // namespace

TNFeConsulta::TNFeConsulta(TFiscalDFe* AOwner, TNFeConsultaDocumentos* ANotasFiscais)
    : TNFeWebService(AOwner), FOwner(AOwner), FNotasFiscais(ANotasFiscais) {
    TNFeConsulta::Clear();
}

void TNFeConsulta::Clear() {
    TNFeWebService::Clear();
    FPStatus = stNFeConsulta;
    FPLayout = LayNfeConsulta;
    FPArqEnv = "ped-sit";
    FPArqResp = "sit";
    FverAplic.clear();
    FXMotivo.clear();
    FProtocolo.clear();
    Fversao.clear();
    FRetNFeDFe.clear();
    FcStat = 0;
    FDhRecbto = TDateTime();
    if (FPConfiguracoes) {
        FTpAmb = FPConfiguracoes->WebServices().Ambiente();
        FcUF = FPConfiguracoes->WebServices().UFCodigo();
    }
    FprotNFe = TProcNFe{};
    FretCancNFe = TRetCancNFe{};
    FprocEventoNFe.Clear();
}

void TNFeConsulta::SetNFeChave(const std::string& AValue) {
    if (AValue == FNFeChave) return;
    const std::string chave = Digitos(AValue);
    if (!ValidarChave(chave)) throw EFiscalNFeException("Chave \"" + AValue + "\" inválida.");
    FNFeChave = chave;
}

void TNFeConsulta::DefinirURL() {
    FPVersaoServico.clear();
    FPURL.clear();
    FPServico.clear();
    FPSoapAction.clear();

    const std::string modelo = ModeloDFToPrefixo(ModeloDFe(FNFeChave));
    const std::string chave = Aparar(FNFeChave);
    FcUF = 0;
    if (chave.size() >= 2 && std::isdigit(static_cast<unsigned char>(chave[0])) &&
        std::isdigit(static_cast<unsigned char>(chave[1])))
        FcUF = (chave[0] - '0') * 10 + (chave[1] - '0');

    double Versao = FPConfiguracoesNFe ? VersaoDFToDbl(FPConfiguracoesNFe->Geral().VersaoDF()) : 4.0;

    // The loaded document's own environment decides where the question goes.
    if (FNotasFiscais && FNotasFiscais->Count() > 0)
        FTpAmb = FNotasFiscais->Items(0).NFe().Ide.tpAmb;
    else if (FPConfiguracoes)
        FTpAmb = FPConfiguracoes->WebServices().Ambiente();

    std::string local;
    const TFiscalTipoEmissao forma = FPConfiguracoes ? FPConfiguracoes->Geral().FormaEmissao() : teNormal;
    if (forma == teSVCAN)
        local = "SVC-AN";
    else if (forma == teSVCRS)
        local = "SVC-RS";
    else
        local = CUFtoUF(FcUF);

    if (FPDFeOwner)
        FPDFeOwner->LerServicoDeParams(modelo, local, FTpAmb, LayOutToServico(LayNfeConsulta), Versao, FPURL,
                                       FPServico, FPSoapAction);
    FPVersaoServico = FormatarVersao(Versao);
}

void TNFeConsulta::DefinirServicoEAction() {
    if (!FPConfiguracoesNFe) return;
    const auto& geral = FPConfiguracoesNFe->Geral();
    if (geral.VersaoDF() == ve400) {
        if (FPServico.empty()) FPServico = GetUrlWsd() + "NFeConsultaProtocolo4";
        if (FPSoapAction.empty()) FPSoapAction = FPServico + "/nfeConsultaNF";
        return;
    }
    if (FPConfiguracoesNFe->WebServices().UFCodigo() == 29 && geral.ModeloDF() == moNFe &&
        geral.VersaoDF() == ve310 && geral.FormaEmissao() == teNormal)
        FPServico = GetUrlWsd() + "NfeConsulta";
    else
        FPServico = GetUrlWsd() + "NfeConsulta2";
    FPSoapAction = FPServico;
}

void TNFeConsulta::DefinirDadosMsg() {
    TConsSitNFe cons;
    cons.SettpAmb(FTpAmb);
    cons.SetchNFe(FNFeChave);
    cons.SetVersao(FPVersaoServico);
    FPDadosMsg = cons.GerarXML();
}

void TNFeConsulta::DefinirDadosIntegrador() {}

std::string TNFeConsulta::GerarUFSoap() { return "<cUF>" + std::to_string(FcUF) + "</cUF>"; }

std::string TNFeConsulta::GerarPrefixoArquivo() { return Aparar(FNFeChave); }

std::string TNFeConsulta::GerarMsgLog() {
    std::string r;
    auto linha = [&r](const char* rotulo, const std::string& valor) {
        r += rotulo;
        r += ": ";
        r += valor;
        r += " \r\n";
    };
    linha("Versão Layout", Fversao);
    linha("Identificador", FNFeChave);
    linha("Ambiente", TpAmbToStr(FTpAmb));
    linha("Versão Aplicativo", FverAplic);
    linha("Status Código", std::to_string(FcStat));
    linha("Status Descrição", FXMotivo);
    linha("UF", CUFtoUF(FcUF));
    linha("Chave Acesso", FNFeChave);
    linha("Recebimento", FormatarDataHora(FDhRecbto));
    linha("Protocolo", FProtocolo);
    linha("Digest Value", FprotNFe.digVal);
    return r;
}

bool TNFeConsulta::TratarResposta() {
    TRetConsSitNFe ret(FPVersaoServico);

    FPRetWS = ExtrairRetornoConsulta(FPRetornoWS);
    VerificarSemResposta();

    ret.XmlRetorno = FPRetWS;
    ret.LerXml();

    Fversao = ret.versao;
    FTpAmb = ret.tpAmb;
    FverAplic = ret.verAplic;
    FcStat = ret.cStat;
    FXMotivo = ret.xMotivo;
    FcUF = ret.cUF;
    FPMsg = FXMotivo;
    bool cancelada = false;

    if (ret.retCancNFe.cStat > 0) {
        FretCancNFe = ret.retCancNFe;
        cancelada = true;
        FProtocolo = ret.retCancNFe.nProt;
        FDhRecbto = ret.retCancNFe.dhRecbto;
        FPMsg = ret.xMotivo;
    }

    FprotNFe.PathNFe.clear();
    FprotNFe.PathRetConsReciNFe.clear();
    FprotNFe.PathRetConsSitNFe.clear();
    FprotNFe.tpAmb = ret.protNFe.tpAmb;
    FprotNFe.verAplic = ret.protNFe.verAplic;
    FprotNFe.chNFe = ret.protNFe.chDFe;
    FprotNFe.dhRecbto = ret.protNFe.dhRecbto;
    FprotNFe.nProt = ret.protNFe.nProt;
    FprotNFe.digVal = ret.protNFe.digVal;
    FprotNFe.cStat = ret.protNFe.cStat;
    FprotNFe.xMotivo = ret.protNFe.xMotivo;
    FprotNFe.cMsg = ret.protNFe.cMsg;
    FprotNFe.xMsg = ret.protNFe.xMsg;
    FprotNFe.Versao = Fversao;

    if (ret.procEventoNFe.Count() > 0) {
        FprocEventoNFe.Clear();
        for (const TRetEventoNFeCollectionItem& item : ret.procEventoNFe) {
            FprocEventoNFe.New().RetEventoNFe = item.RetEventoNFe;
            for (const TRetInfEvento& inf : item.RetEventoNFe.retEvento) {
                if (inf.tpEvento == teCancelamento || inf.tpEvento == teCancSubst) {
                    cancelada = true;
                    FProtocolo = inf.nProt;
                    FDhRecbto = inf.dhRegEvento;
                    FPMsg = inf.xMotivo;
                }
            }
        }
    }

    if (!cancelada && !ret.protNFe.nProt.empty()) {
        FProtocolo = ret.protNFe.nProt;
        FDhRecbto = ret.protNFe.dhRecbto;
        FPMsg = ret.protNFe.xMotivo;
    }

    if (!FOwner || !FPConfiguracoesNFe) return true;
    const bool Result = TFiscalNFe::CstatProcessado(FcStat) || TFiscalNFe::CstatCancelada(FcStat);
    if (!Result) return false;

    const auto& arquivos = FPConfiguracoesNFe->Arquivos();
    const auto& geral = FPConfiguracoesNFe->Geral();

    // The events as the answer carries them, and their version.
    std::string eventos, versaoEventos;
    const bool temEventos = !SeparaDados(FPRetWS, "procEventoNFe").empty();
    if (temEventos) {
        const std::size_t ini = FPRetWS.find("<procEventoNFe");
        if (ini != std::string::npos) {
            const std::size_t fim = FPRetWS.find("</retConsSitNFe", ini);
            eventos = FPRetWS.substr(ini, fim == std::string::npos ? std::string::npos : fim - ini);
        }
        versaoEventos = ValorAtributoTexto(eventos, "versao=");
    }

    if (!FNotasFiscais || FNotasFiscais->Count() == 0) {
        if (FExtrairEventos && arquivos.SalvarEvento() && temEventos) SalvarEventos(eventos, versaoEventos);
        return Result;
    }

    const std::string chave = Digitos(FNFeChave);
    TNFeConsultaDocumento* doc = nullptr;
    for (int i = 0; i < FNotasFiscais->Count(); ++i) {
        if (FNotasFiscais->Items(i).NumID() == chave) {
            doc = &FNotasFiscais->Items(i);
            break;
        }
    }
    if (!doc) return Result;

    bool atualizar = !ret.XMLprotNFe.empty();
    if (atualizar && TFiscalNFe::CstatCancelada(FcStat) && !geral.AtualizarXMLCancelado()) atualizar = false;
    if (!atualizar && TFiscalNFe::CstatProcessado(ret.protNFe.cStat)) atualizar = true;

    TNFe& nfe = doc->NFe();
    if (geral.ValidarDigest() && !ret.protNFe.digVal.empty() && !nfe.signature.DigestValue.empty() &&
        Maiusculas(ret.protNFe.digVal) != Maiusculas(nfe.signature.DigestValue)) {
        throw EFiscalNFeException("DigestValue do documento " + doc->NumID() + " não confere.");
    }

    nfe.procNFe.cStat = FcStat;

    if (atualizar) {
        if (TFiscalNFe::CstatCancelada(FcStat) && geral.AtualizarXMLCancelado()) {
            nfe.procNFe.tpAmb = FTpAmb;
            nfe.procNFe.verAplic = FverAplic;
            nfe.procNFe.chNFe = ret.chNFe;
            nfe.procNFe.dhRecbto = FDhRecbto;
            nfe.procNFe.nProt = FProtocolo;
            nfe.procNFe.digVal = ret.protNFe.digVal;
            nfe.procNFe.cStat = FcStat;
            nfe.procNFe.xMotivo = FXMotivo;
            nfe.procNFe.Versao = Fversao;
            doc->GerarXML();
        } else {
            nfe.procNFe.tpAmb = ret.protNFe.tpAmb;
            nfe.procNFe.verAplic = ret.protNFe.verAplic;
            nfe.procNFe.chNFe = ret.protNFe.chDFe;
            nfe.procNFe.dhRecbto = ret.protNFe.dhRecbto;
            nfe.procNFe.nProt = ret.protNFe.nProt;
            nfe.procNFe.digVal = ret.protNFe.digVal;
            // A cancelled document keeps the answer's status (set above): its model must not read as
            // authorized just because the answer still carries the earlier authorization.
            if (!TFiscalNFe::CstatCancelada(FcStat)) nfe.procNFe.cStat = ret.protNFe.cStat;
            nfe.procNFe.xMotivo = ret.protNFe.xMotivo;
            nfe.procNFe.cMsg = ret.protNFe.cMsg;
            nfe.procNFe.xMsg = ret.protNFe.xMsg;
            nfe.procNFe.Versao = Fversao;

            TProcNFeWriter proc;
            proc.XML_NFe = RemoverDeclaracaoXML(doc->XMLOriginal());
            proc.XML_prot = SubstituirTodos(ret.XMLprotNFe, "'", "\"");
            proc.Versao = Fversao.empty() ? FPVersaoServico : Fversao;
            AjustarOpcoes(proc.Gerador().Opcoes());
            // A document the splice cannot take apart keeps its XML rather than losing it.
            if (!proc.GerarXML()) {
                std::string alertas;
                for (const std::string& a : proc.Gerador().ListaDeAlertas()) alertas += (alertas.empty() ? "" : "\r\n") + a;
                throw EFiscalNFeException("Erro ao gerar o XML processado do documento " + doc->NumID() + ".\r\n" +
                                          alertas);
            }
            doc->SetXMLOriginal(proc.Gerador().ArquivoFormatoXML());
        }
    }

    FRetNFeDFe.clear();
    if (temEventos) {
        FRetNFeDFe = std::string(kDeclaracaoUTF8) + "<NFeDFe>" + "<procNFe versao=\"" + Fversao + "\">" +
                     SeparaDados(doc->XMLOriginal(), "nfeProc") + "</procNFe>" +
                     "<procEventoNFe versao=\"" + versaoEventos + "\">" + eventos + "</procEventoNFe>" + "</NFeDFe>";
    }

    if (Result && arquivos.Salvar() && atualizar) {
        TArquivosConfNFe& arq = FPConfiguracoesNFe->Arquivos();
        const TDateTime data = arq.EmissaoPathNFe() ? nfe.Ide.dEmi : Now();
        const std::string pasta = ComBarraFinal(arq.GetPathNFe(nfe.Emit.CNPJCPF, nfe.Emit.IE, nfe.Ide.modelo, data));
        if (!FRetNFeDFe.empty()) FPDFeOwner->Gravar(FNFeChave + "-NFeDFe.xml", FRetNFeDFe, pasta, true);

        const std::string nomeArq = doc->NomeArq();
        std::error_code ec;
        if (!nomeArq.empty() && std::filesystem::exists(nomeArq, ec)) FPDFeOwner->Gravar(nomeArq, doc->XMLOriginal());
        if (nomeArq != doc->CalcularNomeArquivoCompleto()) doc->GravarXML();

        if (FExtrairEventos) SalvarEventos(eventos, versaoEventos);
    }
    return Result;
}

void TNFeConsulta::SalvarEventos(const std::string& Eventos, const std::string& VersaoEventos) {
    static const std::string kFim = "</procEventoNFe>";
    std::string resto = Eventos;
    while (true) {
        const std::size_t ini = resto.find("<procEventoNFe");
        if (ini == std::string::npos) break;
        const std::size_t fim = resto.find(kFim, ini);
        if (fim == std::string::npos) break;
        const std::string elemento = resto.substr(ini, fim + kFim.size() - ini);
        resto.erase(0, fim + kFim.size());

        const std::size_t abre = elemento.find('>');
        const std::string conteudo = elemento.substr(abre + 1, elemento.size() - kFim.size() - abre - 1);
        const std::string texto = "<procEventoNFe versao=\"" + VersaoEventos + "\" xmlns=\"" + kNameSpaceNFe + "\">" +
                                  conteudo + kFim;

        std::string nome;
        const std::size_t id = texto.find("Id=\"ID");
        if (id != std::string::npos)
            nome = texto.substr(id + 6, 52);
        else
            nome = FormatarDataHoraArquivo(Now());

        bool ok = false;
        const TFiscalTipoEvento tipo = StrToTpEventoNFe(ok, Aparar(TextoEntre(texto, "<tpEvento>", "</tpEvento>")));
        TDateTime data;
        try {
            data = EncodeDataHora(Aparar(TextoEntre(texto, "<dhEvento>", "</dhEvento>")));
        } catch (const std::exception&) {
            data = TDateTime();
        }
        std::string parte = Aparar(TextoEntre(texto, "<CNPJ>", "</CNPJ>"));
        if (parte.empty()) parte = Aparar(TextoEntre(texto, "<CPF>", "</CPF>"));

        TArquivosConfNFe& arq = FPConfiguracoesNFe->Arquivos();
        if (arq.SalvarEvento())
            FPDFeOwner->Gravar(nome + "-procEventoNFe.xml", texto, arq.GetPathEvento(tipo, parte, "", data), true);
    }
}

}  // namespace selonota
