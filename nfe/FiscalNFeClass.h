/*
 * Models one invoice as a tree of value types with TNFe at the root. TNFe holds the header groups,
 * the item list Det and the totals, and each item in turn holds a TProd and a TImposto. Repeated
 * groups are kept in a TFiscalCollection, and the types default their own equality, so comparing
 * two TNFe walks the whole tree. Apart from the fuel description nothing is calculated: taxes,
 * totals and the key are whatever was assigned, and branch markers have to be set along with the
 * data they select.
 */
#pragma once
// The NF-e / NFC-e document of layout 4.00 held in memory: every group and field of infNFe, plus the
// signature values, the QR-code group (infNFeSupl) and the authorization protocol of an nfeProc.
//
// Plain data: every group exists from construction (empty, never missing) and copying a TNFe or any
// group is a deep copy (`Assign` is the same copy). Field names are the layout's tag names, in the
// layout's order; the layout's CNPJ/CPF choice is held as one `CNPJCPF` (11 digits = CPF, otherwise
// CNPJ) and `mod` as `modelo`.
//
// Number types: money, quantities and rates of up to four decimals are Currency (exact); unit prices
// with ten decimals and the decimals of the tax-reform groups (IS, IBS/CBS and their totals) are
// double; dates and date-times are TDateTime (0 = empty).
//
// Choices of the layout and how a writer tells which branch to write:
// - ICMS: `CST` (regular regime) or `CSOSN` (Simples Nacional, when `CSOSN` is not csosnVazio) names
//   the group: cstPart10/cstPart90 are ICMSPart, cstRep41/cstRep60 are ICMSST, the others ICMS<CST>.
// - IPI: `CST` picks IPITrib or IPINT; `PIS`/`COFINS`: `CST` picks Aliq, Qtde, NT or Outr.
// - A base-and-rate or quantity-and-unit-value choice (IPITrib, PISOutr, PISST, COFINSOutr,
//   COFINSST) is recorded in `tpCalculo`.
// - IBSCBS: `tpGrupo` names the branch (gIBSCBS, gIBSCBSMono, gTransfCred, gAjusteCompet) and
//   `tpCredPres` the presumed-credit branch (gCredPresOper or gCredPresIBSZFM); inside a credit
//   group `indCondSus` tells vCredPresCondSus from vCredPres.
// - NFref items: `tpRef` names the kind of reference.
// - transp: `tpVeiculo` tells the vehicle/trailer sequence from vagao and balsa.
// - dest: `idEstrangeiro` is written for a foreign buyer (`indEstrangeiro` true), even when empty.
// - agropecuario: a non-empty `defensivo` list is written, else `guiaTransito` when it has a type.
// Optional groups without such a marker are written when they hold a value.
#include <cstdint>
#include <string>

#include "dfe/FiscalEnumerados.h"
#include "nfe/FiscalCollection.h"
#include "xml/FiscalTypes.h"
#include "xml/FiscalXmlBase.h"  // TSignature

namespace selonota {

// ---- Branch markers of the layout's choices (no layout codes) ---------------------------------

// Which pair of a base/quantity choice a tax group uses.
enum TTipoCalculoTributo : std::uint8_t {
    tctNenhum,      // neither pair (groups with no calculation, e.g. IPINT)
    // A percentage of a base: 5 percent of a vBC of 200.00 is a tax of 10.00.
    tctAliquota,    // vBC + pIPI / pPIS / pCOFINS
    // A fixed amount per unit: 10 units at 1.50 give 15.00, whatever the price of the goods.
    tctQuantidade,  // qUnid + vUnid / qBCProd + vAliqProd
};

// Kind of a referenced document of ide/NFref.
enum TTipoNFref : std::uint8_t { trNenhum, trNFe, trNFeSig, trNF, trNFP, trCTe, trECF };

// The branch of the IBSCBS group after indDoacao.
enum TGrupoIBSCBS : std::uint8_t { gibNenhum, gibIBSCBS, gibIBSCBSMono, gibTransfCred, gibAjusteCompet };

// The presumed-credit branch of the IBSCBS group.
enum TGrupoCredPres : std::uint8_t { gcpNenhum, gcpCredPresOper, gcpCredPresIBSZFM };

// The transport vehicle branch of transp.
enum TTipoVeiculoTransp : std::uint8_t { tvtVeiculo, tvtVagao, tvtBalsa };

// ---- infNFe attributes -------------------------------------------------------------------------

struct TinfNFe : TFiscalGrupo<TinfNFe> {
    // Plain text that does not follow changes elsewhere. After changing the issuer, date, series,
    // number, emission type or code, build the key again with GerarChaveAcesso and set this to
    // match. ChaveDoIdNFe gives the 44 digits back, or empty text when the prefix, length or check
    // digit is wrong.
    std::string ID;     // "NFe" + the 44-digit access key
    // 4.0 is exact in binary but 3.1 is not, so test older layouts with a range or the same
    // literal, not against a computed value.
    double Versao = 0;  // versao attribute: 4.0 for layout 4.00
    bool operator==(const TinfNFe&) const = default;
};

// ---- ide ----------------------------------------------------------------------------------------

struct TRefNF : TFiscalGrupo<TRefNF> {
    int cUF = 0;
    // Text, because a YYMM such as "0905" would lose its leading zero as an int. ValidarAAMM
    // checks this form.
    std::string AAMM;
    std::string CNPJ;
    int modelo = 0;  // mod: 1 or 2
    int serie = 0;
    int nNF = 0;
    bool operator==(const TRefNF&) const = default;
};

// Not interchangeable with TRefNF: the issuer may be a CPF, and modelo is text here, so "04" must
// keep its zero, while TRefNF holds a plain number.
struct TRefNFP : TFiscalGrupo<TRefNFP> {
    int cUF = 0;
    std::string AAMM;
    std::string CNPJCPF;
    std::string IE;
    std::string modelo;  // mod: "01" or "04"
    int serie = 0;
    int nNF = 0;
    bool operator==(const TRefNFP&) const = default;
};

struct TRefECF : TFiscalGrupo<TRefECF> {
    TECFModRef modelo = ECFModRefVazio;
    std::string nECF;
    std::string nCOO;
    bool operator==(const TRefECF&) const = default;
};

// All kinds sit side by side and tpRef alone says which one counts. Filling refNFe while tpRef
// stays trNenhum leaves an item that names no reference; changing tpRef does not clear the field
// used before, and equality still compares it.
struct TNFrefCollectionItem : TFiscalGrupo<TNFrefCollectionItem> {
    TTipoNFref tpRef = trNenhum;  // which of the fields below the reference is
    std::string refNFe;
    std::string refNFeSig;
    TRefNF RefNF;
    TRefNFP RefNFP;
    std::string refCTe;
    TRefECF RefECF;
    bool operator==(const TNFrefCollectionItem&) const = default;
};
using TNFrefCollection = TFiscalCollection<TNFrefCollectionItem>;

struct TrefDFeAntCollectionItem : TFiscalGrupo<TrefDFeAntCollectionItem> {
    std::string refDFeAnt;
    bool operator==(const TrefDFeAntCollectionItem&) const = default;
};
using TrefDFeAntCollection = TFiscalCollection<TrefDFeAntCollectionItem>;

// Government purchase (tax reform).
struct TgCompraGov : TFiscalGrupo<TgCompraGov> {
    TtpEnteGov tpEnteGov = tcgUniao;
    double pRedutor = 0;
    TtpOperGov tpOperGov = togFornecimentoPagtoPosterior;
    TrefDFeAntCollection refDFeAnt;
    bool operator==(const TgCompraGov&) const = default;
};

struct TgPagAntecipadoCollectionItem : TFiscalGrupo<TgPagAntecipadoCollectionItem> {
    std::string refNFe;
    bool operator==(const TgPagAntecipadoCollectionItem&) const = default;
};
using TgPagAntecipadoCollection = TFiscalCollection<TgPagAntecipadoCollectionItem>;

// Several fields are also inputs of the access key: cUF, dEmi, modelo, serie, nNF, tpEmis and cNF,
// together with the issuer in TEmit. They must agree with infNFe.ID, because the Extrair functions
// read those values from the key. The defaults describe a real document, an entry note with normal
// emission, so callers must set whatever differs.
struct TIde : TFiscalGrupo<TIde> {
    int cUF = 0;
    // GerarChaveAcesso takes 0 as a request for a random code, so a plain 0 would give such a
    // document a new key on the next build; -2 makes the code come out as zeros again.
    int cNF = 0;  // -2: the document was read with code 00000000
    std::string natOp;
    TIndicadorPagamento indPag = ipNenhum;  // layouts below 4.00
    int modelo = 0;                         // mod: 55 or 65
    int serie = 0;
    int nNF = 0;
    // Only the year and month reach the access key: a date in March 2025 gives 2503.
    TDateTime dEmi;     // dhEmi (dEmi below 3.00)
    TDateTime dSaiEnt;  // dhSaiEnt (dSaiEnt below 3.00)
    TDateTime hSaiEnt;  // layouts below 3.00
    TDateTime dPrevEntrega;
    TTipoNFe tpNF = tnEntrada;
    TDestinoOperacao idDest = doInterna;
    int cMunFG = 0;
    int cMunFGIBS = 0;
    TNFrefCollection NFref;
    TFiscalTipoImpressao tpImp = tiSemGeracao;
    TFiscalTipoEmissao tpEmis = teNormal;
    // The last digit of the key, repeated as a field. It goes stale together with infNFe.ID, so
    // refresh both; ExtrairDigitoChaveAcesso reads it from the key.
    int cDV = 0;
    // Starts in production, so a test document has to set this explicitly. TProcNFe holds a second
    // tpAmb for the protocol.
    TFiscalTipoAmbiente tpAmb = taProducao;
    TFinalidadeNFe finNFe = fnNormal;
    TtpNFDebito tpNFDebito = tdNenhum;
    TtpNFCredito tpNFCredito = tcrNenhum;
    TConsumidorFinal indFinal = cfNao;
    TPresencaComprador indPres = pcNao;
    TindIntermed indIntermed = iiSemOperacao;
    std::string cIndOp;
    TFiscalProcessoEmissao procEmi = peAplicativoContribuinte;
    std::string verProc;
    TDateTime dhCont;
    std::string xJust;
    TgCompraGov gCompraGov;
    TgPagAntecipadoCollection gPagAntecipado;
    bool operator==(const TIde&) const = default;
};

// ---- emit / avulsa / dest / retirada / entrega / autXML -----------------------------------------

struct TenderEmit : TFiscalGrupo<TenderEmit> {
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    // The first two digits of an IBGE municipality code are the state code, so a code starting
    // with 35 belongs with UF "SP". The two fields are set separately and must agree.
    int cMun = 0;
    std::string xMun;
    std::string UF;
    // An int drops the leading zero: 01234000 is held as 1234000, so it has to be padded to eight
    // digits when written or printed.
    int CEP = 0;
    // Code and name are a pair that starts as Brazil, so a new address is not blank. To see
    // whether one was filled, test xLgr or another field without a default.
    int cPais = 1058;
    std::string xPais = "BRASIL";
    std::string fone;
    bool operator==(const TenderEmit&) const = default;
};

// Field for field the same as TenderEmit, yet a separate type, so copying from one to the other is
// done field by field. For a buyer abroad, replace cPais and xPais together, or one of them keeps
// naming Brazil.
struct TEnderDest : TFiscalGrupo<TEnderDest> {
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    int CEP = 0;
    int cPais = 1058;
    std::string xPais = "BRASIL";
    std::string fone;
    bool operator==(const TEnderDest&) const = default;
};

struct TEmit : TFiscalGrupo<TEmit> {
    std::string CNPJCPF;
    std::string xNome;
    std::string xFant;
    TenderEmit enderEmit;
    std::string IE;
    std::string IEST;
    std::string IM;
    std::string CNAE;
    // Has to fit the items: under the regular regime they use CST, under Simples Nacional CSOSN.
    // The types do not tie the two together; the defaults here and in TICMS both mean the regular
    // regime.
    TCRT CRT = crtRegimeNormal;
    std::string ISUFEmit;
    bool operator==(const TEmit&) const = default;
};

struct TAvulsa : TFiscalGrupo<TAvulsa> {
    std::string CNPJ;
    std::string xOrgao;
    std::string matr;
    std::string xAgente;
    std::string fone;
    std::string UF;
    std::string nDAR;
    TDateTime dEmi;
    Currency vDAR;
    std::string repEmi;
    TDateTime dPag;
    bool operator==(const TAvulsa&) const = default;
};

struct TDest : TFiscalGrupo<TDest> {
    // Either this or idEstrangeiro identifies the buyer. Set indEstrangeiro with the latter, since
    // an empty idEstrangeiro looks the same as one that was never filled.
    std::string CNPJCPF;
    std::string idEstrangeiro;
    bool indEstrangeiro = false;  // the idEstrangeiro branch was chosen (its value may be empty)
    std::string xNome;
    TEnderDest EnderDest;
    TindIEDest indIEDest = inContribuinte;
    std::string IE;
    std::string ISUF;
    std::string IM;
    std::string email;
    bool operator==(const TDest&) const = default;
};

// retirada and entrega (TLocal of the layout).
struct TLocal {
    // This struct has no TFiscalGrupo base, because that base takes the final type as its
    // parameter, which TRetirada and TEntrega supply.
    std::string CNPJCPF;
    std::string xNome;
    std::string xLgr;
    std::string nro;
    std::string xCpl;
    std::string xBairro;
    int cMun = 0;
    std::string xMun;
    std::string UF;
    int CEP = 0;
    // Starts at 0 with an empty xPais, unlike the issuer and buyer addresses, so an untouched
    // place holds no data at all and can be recognised as empty.
    int cPais = 0;
    std::string xPais;
    std::string fone;
    std::string email;
    std::string IE;
    bool operator==(const TLocal&) const = default;
};
// A type of its own, so it cannot be passed where a TEntrega is expected. The defaulted comparison
// covers the TLocal base, which is where the data is.
struct TRetirada : TLocal, TFiscalGrupo<TRetirada> {
    bool operator==(const TRetirada&) const = default;
};
struct TEntrega : TLocal, TFiscalGrupo<TEntrega> {
    bool operator==(const TEntrega&) const = default;
};

struct TautXMLCollectionItem : TFiscalGrupo<TautXMLCollectionItem> {
    std::string CNPJCPF;
    bool operator==(const TautXMLCollectionItem&) const = default;
};
using TautXMLCollection = TFiscalCollection<TautXMLCollectionItem>;

// ---- det / prod ---------------------------------------------------------------------------------

struct TNVECollectionItem : TFiscalGrupo<TNVECollectionItem> {
    std::string NVE;
    bool operator==(const TNVECollectionItem&) const = default;
};
using TNVECollection = TFiscalCollection<TNVECollectionItem>;

// gCred: presumed ICMS credit of the item.
struct TCredPresumidoCollectionItem : TFiscalGrupo<TCredPresumidoCollectionItem> {
    std::string cCredPresumido;
    Currency pCredPresumido;
    Currency vCredPresumido;
    bool operator==(const TCredPresumidoCollectionItem&) const = default;
};
using TCredPresumidoCollection = TFiscalCollection<TCredPresumidoCollectionItem>;

struct TAdiCollectionItem : TFiscalGrupo<TAdiCollectionItem> {
    int nAdicao = 0;
    int nSeqAdic = 0;
    std::string cFabricante;
    Currency vDescDI;
    std::string nDraw;
    bool operator==(const TAdiCollectionItem&) const = default;
};
using TAdiCollection = TFiscalCollection<TAdiCollectionItem>;

// One import declaration with its additions nested in adi, so copying the item copies them as
// well. tpViaTransp and tpIntermedio start on real values, so an item added without setting them
// already states tvMaritima and tiContaPropria.
struct TDICollectionItem : TFiscalGrupo<TDICollectionItem> {
    std::string nDI;
    TDateTime dDI;
    std::string xLocDesemb;
    std::string UFDesemb;
    TDateTime dDesemb;
    TTipoViaTransp tpViaTransp = tvMaritima;
    Currency vAFRMM;
    TTipoIntermedio tpIntermedio = tiContaPropria;
    std::string CNPJCPF;  // the third party's CNPJ or CPF
    std::string UFTerceiro;
    std::string cExportador;
    TAdiCollection adi;
    bool operator==(const TDICollectionItem&) const = default;
};
using TDICollection = TFiscalCollection<TDICollectionItem>;

struct TdetExportCollectionItem : TFiscalGrupo<TdetExportCollectionItem> {
    std::string nDraw;
    // exportInd
    std::string nRE;
    std::string chNFe;
    Currency qExport;
    bool operator==(const TdetExportCollectionItem&) const = default;
};
using TdetExportCollection = TFiscalCollection<TdetExportCollectionItem>;

struct TRastroCollectionItem : TFiscalGrupo<TRastroCollectionItem> {
    std::string nLote;
    Currency qLote;
    TDateTime dFab;
    TDateTime dVal;
    std::string cAgreg;
    bool operator==(const TRastroCollectionItem&) const = default;
};
using TRastroCollection = TFiscalCollection<TRastroCollectionItem>;

struct TinfProdNFF : TFiscalGrupo<TinfProdNFF> {
    std::string cProdFisco;
    std::string cOperNFF;
    bool operator==(const TinfProdNFF&) const = default;
};

struct TinfProdEmb : TFiscalGrupo<TinfProdEmb> {
    std::string xEmb;
    Currency qVolEmb;
    std::string uEmb;
    bool operator==(const TinfProdEmb&) const = default;
};

// Codes such as tpComb, cMod and cCorDENATRAN are text, so padding and leading zeros are
// preserved. getCombDescricao reads tpComb without changing it and skips spaces, so "1 " and "01"
// both give ALCOOL.
struct TveicProd : TFiscalGrupo<TveicProd> {
    TTipoOperacao tpOp = toVendaConcessionaria;
    std::string chassi;
    std::string cCor;
    std::string xCor;
    std::string pot;
    std::string cilin;
    std::string pesoL;
    std::string pesoB;
    std::string nSerie;
    std::string tpComb;
    std::string nMotor;
    std::string CMT;
    std::string dist;
    int anoMod = 0;
    int anoFab = 0;
    std::string tpPint;
    int tpVeic = 0;
    int espVeic = 0;
    std::string VIN;
    TCondicaoVeiculo condVeic = cvAcabado;
    std::string cMod;
    std::string cCorDENATRAN;
    int lota = 0;
    int tpRest = 0;
    // Description of the fuel type code tpComb (RENAVAM table); empty for an unknown code.
    std::string getCombDescricao() const;
    bool operator==(const TveicProd&) const = default;
};

struct TMedCollectionItem : TFiscalGrupo<TMedCollectionItem> {
    std::string cProdANVISA;
    std::string xMotivoIsencao;
    // Fields of layouts below 4.00.
    std::string nLote;
    Currency qLote;
    TDateTime dFab;
    TDateTime dVal;
    Currency vPMC;
    bool operator==(const TMedCollectionItem&) const = default;
};
using TMedCollection = TFiscalCollection<TMedCollectionItem>;

struct TArmaCollectionItem : TFiscalGrupo<TArmaCollectionItem> {
    TTipoArma tpArma = taUsoPermitido;
    std::string nSerie;
    std::string nCano;
    std::string descr;
    bool operator==(const TArmaCollectionItem&) const = default;
};
using TArmaCollection = TFiscalCollection<TArmaCollectionItem>;

// A charge by quantity: 1000 units at 0.10 give a vCIDE of 100.00. The three values are stored
// separately, so a new quantity needs a new vCIDE.
struct TCIDE : TFiscalGrupo<TCIDE> {
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCIDE;
    bool operator==(const TCIDE&) const = default;
};

// ICMS of fuels, layouts below 4.00.
struct TICMSComb : TFiscalGrupo<TICMSComb> {
    Currency vBCICMS;
    Currency vICMS;
    Currency vBCICMSST;
    Currency vICMSST;
    bool operator==(const TICMSComb&) const = default;
};

struct TICMSInter : TFiscalGrupo<TICMSInter> {
    Currency vBCICMSSTDest;
    Currency vICMSSTDest;
    bool operator==(const TICMSInter&) const = default;
};

struct TICMSCons : TFiscalGrupo<TICMSCons> {
    Currency vBCICMSSTCons;
    Currency vICMSSTCons;
    std::string UFCons;
    bool operator==(const TICMSCons&) const = default;
};

// Meter readings of a pump: the quantity sold is vEncFin minus vEncIni, for example 1500.250 -
// 1450.000 = 50.250.
struct Tencerrante : TFiscalGrupo<Tencerrante> {
    int nBico = 0;
    int nBomba = 0;
    int nTanque = 0;
    Currency vEncIni;
    Currency vEncFin;
    bool operator==(const Tencerrante&) const = default;
};

struct TorigCombCollectionItem : TFiscalGrupo<TorigCombCollectionItem> {
    TindImport indImport = iiNacional;
    int cUFOrig = 0;
    Currency pOrig;
    bool operator==(const TorigCombCollectionItem&) const = default;
};
using TorigCombCollection = TFiscalCollection<TorigCombCollectionItem>;

struct TComb : TFiscalGrupo<TComb> {
    int cProdANP = 0;
    Currency pMixGN;  // layouts below 4.00
    std::string descANP;
    Currency pGLP;
    Currency pGNn;
    Currency pGNi;
    Currency vPart;
    std::string CODIF;
    Currency qTemp;
    std::string UFCons;
    TCIDE CIDE;
    TICMSComb ICMS;
    TICMSInter ICMSInter;
    TICMSCons ICMSCons;
    Tencerrante encerrante;
    Currency pBio;
    TorigCombCollection origComb;
    bool operator==(const TComb&) const = default;
};

// Quantity is described twice, in the commercial unit and in the taxable unit, and both should
// lead to the same value: 2 boxes at 60.00 and 24 pieces at 5.00 are each 120.00. vProd is held
// once, so changing a quantity or a unit price means setting it again.
struct TProd : TFiscalGrupo<TProd> {
    std::string cProd;
    std::string cEAN;
    std::string cBarra;
    std::string xProd;
    std::string NCM;
    TNVECollection NVE;
    std::string CEST;
    TIndEscala indEscala = ieNenhum;
    std::string CNPJFab;
    std::string cBenef;
    TCredPresumidoCollection CredPresumido;  // gCred
    TTpCredPresIBSZFM tpCredPresIBSZFM = tcpNenhum;
    std::string EXTIPI;
    std::string CFOP;
    std::string uCom;
    Currency qCom;
    // A price such as 1.2345678901 would lose its last six decimals in a Currency. The product
    // with qCom has to be rounded before it goes into vProd.
    double vUnCom = 0;
    Currency vProd;
    std::string cEANTrib;
    std::string cBarraTrib;
    std::string uTrib;
    Currency qTrib;
    double vUnTrib = 0;
    Currency vFrete;
    Currency vSeg;
    Currency vDesc;
    Currency vOutro;
    TIndicadorTotal indTot = itSomaTotalNFe;
    bool indBemMovelUsado = false;
    TDICollection DI;
    TdetExportCollection detExport;
    std::string xPed;
    std::string nItemPed;
    std::string nFCI;
    TRastroCollection Rastro;
    TinfProdNFF infProdNFF;
    TinfProdEmb infProdEmb;
    // Choice of specific products: the one that is filled is written.
    TveicProd veicProd;
    // Fill at most one of veicProd, med, arma, comb and nRECOPI. No marker records the choice, so
    // clear the old one when a product changes kind.
    TMedCollection med;
    TArmaCollection arma;
    TComb comb;
    std::string nRECOPI;
    bool operator==(const TProd&) const = default;
};

// ---- imposto ------------------------------------------------------------------------------------

// Every ICMS situation in one group; `CST` / `CSOSN` say which situation the item is in.
struct TICMS : TFiscalGrupo<TICMS> {
    // A single situation uses only part of the fields below. Filling another one leaves earlier
    // amounts in place, and equality compares them too, so start from a new TICMS when the
    // situation changes.
    TOrigemMercadoria orig = oeNacional;
    // Stays at cst00 when the item uses CSOSN, so test CSOSN first; unless that is csosnVazio,
    // this value carries no meaning.
    TCSTIcms CST = cst00;
    // Put csosnVazio back when an item returns to the regular regime; otherwise the leftover value
    // still selects the group and CST is ignored.
    TCSOSNIcms CSOSN = csosnVazio;
    TDeterminacaoBaseIcms modBC = dbiMargemValorAgregado;
    Currency pRedBC;
    std::string cBenefRBC;
    Currency vBC;
    Currency pICMS;
    // Deferral in numbers: a vICMSOp of 180.00 with pDif 50 gives a vICMSDif of 90.00 and leaves
    // 90.00 in vICMS.
    Currency vICMSOp;
    Currency pDif;
    Currency vICMSDif;
    Currency vICMS;
    Currency vBCFCP;
    Currency pFCP;
    Currency vFCP;
    Currency pFCPDif;
    Currency vFCPDif;
    Currency vFCPEfet;
    TDeterminacaoBaseIcmsST modBCST = dbisPrecoTabelado;
    // Substitution in numbers: 1000.00 plus a pMVAST of 40 percent is a vBCST of 1400.00; at a
    // pICMSST of 18 that is 252.00, less 180.00 of the seller's own tax, so vICMSST is 72.00.
    Currency pMVAST;
    Currency pRedBCST;
    Currency vBCST;
    Currency pICMSST;
    Currency vICMSST;
    Currency vBCFCPST;
    Currency pFCPST;
    Currency vFCPST;
    Currency pBCOp;    // ICMSPart
    std::string UFST;  // ICMSPart
    Currency vICMSDeson;
    // Starts at mdiTaxi, a real reason, so it cannot show by itself that relief applies;
    // vICMSDeson can. motDesICMSST pairs with vICMSSTDeson in the same way.
    TMotivoDesoneracaoICMS motDesICMS = mdiTaxi;
    TIndicadorEx indDeduzDeson = tieNenhum;
    Currency vICMSSTDeson;
    TMotivoDesoneracaoICMS motDesICMSST = mdiTaxi;
    // Single-phase ICMS on fuels (CST 02, 15, 53, 61).
    Currency qBCMono;
    // An amount per unit of quantity, not a percentage: a qBCMono of 1000 at 1.50 gives 1500.00.
    Currency adRemICMS;
    Currency vICMSMono;
    Currency vICMSMonoOp;
    Currency vICMSMonoDif;
    Currency qBCMonoReten;
    Currency adRemICMSReten;
    Currency vICMSMonoReten;
    Currency pRedAdRem;
    TmotRedAdRem motRedAdRem = motTranspColetivo;
    Currency qBCMonoDif;
    Currency adRemICMSDif;
    Currency qBCMonoRet;
    Currency adRemICMSRet;
    Currency vICMSMonoRet;
    // ICMS withheld earlier by substitution (CST 60, ICMSST, CSOSN 500).
    Currency vBCSTRet;
    Currency pST;
    Currency vICMSSubstituto;
    Currency vICMSSTRet;
    Currency vBCFCPSTRet;
    Currency pFCPSTRet;
    Currency vFCPSTRet;
    Currency vBCSTDest;    // ICMSST
    Currency vICMSSTDest;  // ICMSST
    Currency pRedBCEfet;
    Currency vBCEfet;
    Currency pICMSEfet;
    Currency vICMSEfet;
    // Simples Nacional credit.
    Currency pCredSN;
    Currency vCredICMSSN;
    bool operator==(const TICMS&) const = default;
};

struct TIPI : TFiscalGrupo<TIPI> {
    std::string CNPJProd;
    std::string cSelo;
    std::int64_t qSelo = 0;
    std::string cEnq;
    TCstIpi CST = ipi00;  // IPITrib for 00, 49, 50, 99; IPINT otherwise
    // Needs tctAliquota or tctQuantidade when CST picks IPITrib. The defaults do not do this: CST
    // starts at ipi00, a taxed situation, while this starts at tctNenhum.
    TTipoCalculoTributo tpCalculo = tctNenhum;
    Currency vBC;
    Currency pIPI;
    Currency qUnid;
    Currency vUnid;
    Currency vIPI;
    // Layouts below 4.00.
    std::string clEnq;
    bool operator==(const TIPI&) const = default;
};

struct TII : TFiscalGrupo<TII> {
    Currency vBC;
    Currency vDespAdu;
    Currency vII;
    Currency vIOF;
    bool operator==(const TII&) const = default;
};

struct TPIS : TFiscalGrupo<TPIS> {
    TCSTPis CST = pis01;
    // In the other situations CST alone decides, so this can stay at tctNenhum even though vBC and
    // pPIS are filled.
    TTipoCalculoTributo tpCalculo = tctNenhum;  // PISOutr only
    Currency vBC;
    Currency pPIS;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vPIS;
    bool operator==(const TPIS&) const = default;
};

// There is no CST here, so tpCalculo is the only field that picks the pair. The group is separate
// from TPIS, and an item can hold both.
struct TPISST : TFiscalGrupo<TPISST> {
    TTipoCalculoTributo tpCalculo = tctNenhum;
    Currency vBC;
    Currency pPIS;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vPIS;
    TIndSomaPISST indSomaPISST = ispNenhum;
    bool operator==(const TPISST&) const = default;
};

// Built like TPIS but with its own CST type, so a change in how one is filled usually needs the
// same change in the other. TCOFINSST and TPISST are paired in the same way.
struct TCOFINS : TFiscalGrupo<TCOFINS> {
    TCSTCofins CST = cof01;
    TTipoCalculoTributo tpCalculo = tctNenhum;  // COFINSOutr only
    Currency vBC;
    Currency pCOFINS;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCOFINS;
    bool operator==(const TCOFINS&) const = default;
};

struct TCOFINSST : TFiscalGrupo<TCOFINSST> {
    TTipoCalculoTributo tpCalculo = tctNenhum;
    Currency vBC;
    Currency pCOFINS;
    Currency qBCProd;
    Currency vAliqProd;
    Currency vCOFINS;
    TIndSomaCOFINSST indSomaCOFINSST = iscNenhum;
    bool operator==(const TCOFINSST&) const = default;
};

struct TISSQN : TFiscalGrupo<TISSQN> {
    Currency vBC;
    Currency vAliq;
    Currency vISSQN;
    int cMunFG = 0;
    std::string cListServ;
    TISSQNcSitTrib cSitTrib = ISSQNcSitTribVazio;  // layouts below 3.10
    Currency vDeducao;
    Currency vOutro;
    Currency vDescIncond;
    Currency vDescCond;
    TindISSRet indISSRet = iirSim;  // layouts below 4.00
    Currency vISSRet;
    TindISS indISS = iiExigivel;
    std::string cServico;
    int cMun = 0;
    int cPais = 0;
    std::string nProcesso;
    TindIncentivo indIncentivo = iiSim;
    bool operator==(const TISSQN&) const = default;
};

// Tax on a sale to another state: with a base of 1000.00, a rate of 18 in the buyer's state and an
// interstate rate of 12, the difference is 60.00, which pICMSInterPart divides between vICMSUFDest
// and vICMSUFRemet.
struct TICMSUFDest : TFiscalGrupo<TICMSUFDest> {
    Currency vBCUFDest;
    Currency vBCFCPUFDest;
    Currency pFCPUFDest;
    Currency pICMSUFDest;
    Currency pICMSInter;
    Currency pICMSInterPart;
    Currency vFCPUFDest;
    Currency vICMSUFDest;
    Currency vICMSUFRemet;
    bool operator==(const TICMSUFDest&) const = default;
};

// IS, the selective tax.
struct TgIS : TFiscalGrupo<TgIS> {
    TCSTIS CSTIS = cstisNenhum;
    std::string cClassTribIS;
    double vBCIS = 0;
    double pIS = 0;
    double adRemIS = 0;
    std::string uTrib;
    double qTrib = 0;
    double vIS = 0;
    bool operator==(const TgIS&) const = default;
};

// ---- IBSCBS (tax reform) ---------------------------------------------------------------------

struct TgDif : TFiscalGrupo<TgDif> {
    // The type is shared by the state, municipal and CBS groups, so a field added here appears in
    // all three.
    double pDif = 0;
    double vDif = 0;
    bool operator==(const TgDif&) const = default;
};

struct TgDevTrib : TFiscalGrupo<TgDevTrib> {
    double pDevTrib = 0;
    double vDevTrib = 0;
    bool operator==(const TgDevTrib&) const = default;
};

// The reduction applies to the nominal rate: 10 percent reduced by a pRedAliq of 60 gives a
// pAliqEfet of 4.
struct TgRed : TFiscalGrupo<TgRed> {
    double pRedAliq = 0;
    double pAliqEfet = 0;
    bool operator==(const TgRed&) const = default;
};

// The base is not here but in TgIBSCBS::vBC, shared with gIBSMun and gCBS. On a base of 1000.00 a
// rate of 0.1 percent gives 1.00 before deferral and returned tax.
struct TgIBSUF : TFiscalGrupo<TgIBSUF> {
    double pIBSUF = 0;
    TgDif gDif;
    TgDevTrib gDevTrib;
    TgRed gRed;
    double vIBSUF = 0;
    bool operator==(const TgIBSUF&) const = default;
};

struct TgIBSMun : TFiscalGrupo<TgIBSMun> {
    double pIBSMun = 0;
    TgDif gDif;
    TgDevTrib gDevTrib;
    TgRed gRed;
    double vIBSMun = 0;
    bool operator==(const TgIBSMun&) const = default;
};

// Free-trade areas and Zona Franca de Manaus (gALCZFMCBS).
struct TgALCZFMCBS : TFiscalGrupo<TgALCZFMCBS> {
    int tpALCZFMCBS = 0;  // 1 or 2
    std::string nProcSuframa;
    double pAliqEfetRegCBS = 0;
    double vTribRegCBS = 0;
    bool operator==(const TgALCZFMCBS&) const = default;
};

struct TgCBS : TFiscalGrupo<TgCBS> {
    double pCBS = 0;
    TgDif gDif;
    TgDevTrib gDevTrib;
    TgRed gRed;
    TgALCZFMCBS gALCZFMCBS;
    double vCBS = 0;
    bool operator==(const TgCBS&) const = default;
};

struct TgTribRegular : TFiscalGrupo<TgTribRegular> {
    TCSTIBSCBS CSTReg = cst000;
    std::string cClassTribReg;
    double pAliqEfetRegIBSUF = 0;
    double vTribRegIBSUF = 0;
    double pAliqEfetRegIBSMun = 0;
    double vTribRegIBSMun = 0;
    double pAliqEfetRegCBS = 0;
    double vTribRegCBS = 0;
    bool operator==(const TgTribRegular&) const = default;
};

struct TgTribCompraGov : TFiscalGrupo<TgTribCompraGov> {
    double pAliqIBSUF = 0;
    double vTribIBSUF = 0;
    double pAliqIBSMun = 0;
    double vTribIBSMun = 0;
    double pAliqCBS = 0;
    double vTribCBS = 0;
    bool operator==(const TgTribCompraGov&) const = default;
};

struct TgIBSCBS : TFiscalGrupo<TgIBSCBS> {
    double vBC = 0;
    TgIBSUF gIBSUF;
    TgIBSMun gIBSMun;
    // State and municipal IBS of the item together, stored apart from its parts: a vIBSUF of 1.00
    // and a vIBSMun of 0.50 mean 1.50 here. Update it whenever either part changes.
    double vIBS = 0;
    TgCBS gCBS;
    TgTribRegular gTribRegular;
    TgTribCompraGov gTribCompraGov;
    bool operator==(const TgIBSCBS&) const = default;
};

struct TgMonoPadrao : TFiscalGrupo<TgMonoPadrao> {
    double qBCMono = 0;
    // An amount per unit, one for each tax: a qBCMono of 500 with an adRemIBS of 0.20 gives a
    // vIBSMono of 100.00.
    double adRemIBS = 0;
    double adRemCBS = 0;
    double vIBSMono = 0;
    double vCBSMono = 0;
    bool operator==(const TgMonoPadrao&) const = default;
};

struct TgMonoReten : TFiscalGrupo<TgMonoReten> {
    double qBCMonoReten = 0;
    double adRemIBSReten = 0;
    double vIBSMonoReten = 0;
    double adRemCBSReten = 0;
    double vCBSMonoReten = 0;
    bool operator==(const TgMonoReten&) const = default;
};

struct TgMonoRet : TFiscalGrupo<TgMonoRet> {
    double qBCMonoRet = 0;
    double adRemIBSRet = 0;
    double vIBSMonoRet = 0;
    double adRemCBSRet = 0;
    double vCBSMonoRet = 0;
    bool operator==(const TgMonoRet&) const = default;
};

struct TgMonoDif : TFiscalGrupo<TgMonoDif> {
    double pDifIBS = 0;
    double vIBSMonoDif = 0;
    double pDifCBS = 0;
    double vCBSMonoDif = 0;
    bool operator==(const TgMonoDif&) const = default;
};

// The four subgroups have no marker between them, so each is recognised by its own values. The two
// totals belong to the whole item and do not follow changes in the subgroups.
struct TgIBSCBSMono : TFiscalGrupo<TgIBSCBSMono> {
    TgMonoPadrao gMonoPadrao;
    TgMonoReten gMonoReten;
    TgMonoRet gMonoRet;
    TgMonoDif gMonoDif;
    double vTotIBSMonoItem = 0;
    double vTotCBSMonoItem = 0;
    bool operator==(const TgIBSCBSMono&) const = default;
};

struct TgTransfCred : TFiscalGrupo<TgTransfCred> {
    double vIBS = 0;
    double vCBS = 0;
    bool operator==(const TgTransfCred&) const = default;
};

struct TgAjusteCompet : TFiscalGrupo<TgAjusteCompet> {
    // Any other day would show the same year and month yet compare unequal, as equality looks at
    // the stored date.
    TDateTime competApur;  // year and month (first day of the month)
    double vIBS = 0;
    double vCBS = 0;
    bool operator==(const TgAjusteCompet&) const = default;
};

struct TgEstornoCred : TFiscalGrupo<TgEstornoCred> {
    double vIBSEstCred = 0;
    double vCBSEstCred = 0;
    bool operator==(const TgEstornoCred&) const = default;
};

// TgCredPresOper holds one of these for IBS and one for CBS, each with its own indCondSus. Fill
// only the amount the flag selects; the other field still takes part in comparison.
struct TgIBSCBSCredPres : TFiscalGrupo<TgIBSCBSCredPres> {
    double pCredPres = 0;
    bool indCondSus = false;  // true: the credit is vCredPresCondSus (suspensive condition)
    double vCredPres = 0;
    double vCredPresCondSus = 0;
    bool operator==(const TgIBSCBSCredPres&) const = default;
};

struct TgCredPresOper : TFiscalGrupo<TgCredPresOper> {
    double vBCCredPres = 0;
    TcCredPres cCredPres = cpNenhum;
    TgIBSCBSCredPres gIBSCredPres;
    TgIBSCBSCredPres gCBSCredPres;
    bool operator==(const TgCredPresOper&) const = default;
};

struct TCredPresIBSZFM : TFiscalGrupo<TCredPresIBSZFM> {
    TDateTime competApur;  // year and month (first day of the month)
    TTpCredPresIBSZFM tpCredPresIBSZFM = tcpNenhum;
    double vCredPresIBSZFM = 0;
    bool operator==(const TCredPresIBSZFM&) const = default;
};

// Choosing a branch takes two steps, filling the group and setting tpGrupo, and the same goes for
// tpCredPres. With data in gIBSCBS but tpGrupo at gibNenhum no branch is named. After a change of
// branch the old group keeps its data and can make two otherwise equal items differ.
struct TIBSCBS : TFiscalGrupo<TIBSCBS> {
    TCSTIBSCBS CST = cst000;
    std::string cClassTrib;
    bool indDoacao = false;  // written as "1"
    TGrupoIBSCBS tpGrupo = gibNenhum;
    TgIBSCBS gIBSCBS;
    TgIBSCBSMono gIBSCBSMono;
    TgTransfCred gTransfCred;
    TgAjusteCompet gAjusteCompet;
    TgEstornoCred gEstornoCred;
    TGrupoCredPres tpCredPres = gcpNenhum;
    TgCredPresOper gCredPresOper;
    TCredPresIBSZFM gCredPresIBSZFM;
    bool operator==(const TIBSCBS&) const = default;
};

// Holds all tax groups at once, though a real item uses only some: goods carry ICMS, services
// ISSQN. There is no marker at this level, so which groups apply has to be worked out from their
// contents.
struct TImposto : TFiscalGrupo<TImposto> {
    Currency vTotTrib;
    TICMS ICMS;
    TIPI IPI;
    TII II;
    TPIS PIS;
    TPISST PISST;
    TCOFINS COFINS;
    TCOFINSST COFINSST;
    TISSQN ISSQN;
    TICMSUFDest ICMSUFDest;
    TgIS ISel;  // IS
    TIBSCBS IBSCBS;
    bool operator==(const TImposto&) const = default;
};

// obsCont / obsFisco of an item (obsItem).
struct TobsItem : TFiscalGrupo<TobsItem> {
    std::string xCampo;
    std::string xTexto;
    bool operator==(const TobsItem&) const = default;
};

struct TDFeReferenciado : TFiscalGrupo<TDFeReferenciado> {
    std::string chaveAcesso;
    // An item number within the referenced document, not within this one.
    int nItem = 0;
    bool operator==(const TDFeReferenciado&) const = default;
};

struct TDetCollectionItem : TFiscalGrupo<TDetCollectionItem> {
    // Stored, not taken from the position in Det. After inserting or removing an item, number the
    // items again, or a reference by number points at the wrong line.
    int nItem = 0;  // nItem attribute of det
    TProd Prod;
    TImposto Imposto;
    Currency pDevol;     // impostoDevol
    Currency vIPIDevol;  // impostoDevol/IPI
    std::string infAdProd;
    TobsItem obsCont;
    TobsItem obsFisco;
    Currency vItem;
    TDFeReferenciado DFeReferenciado;
    bool operator==(const TDetCollectionItem&) const = default;
};
using TDetCollection = TFiscalCollection<TDetCollectionItem>;

// ---- total --------------------------------------------------------------------------------------

struct TICMSTot : TFiscalGrupo<TICMSTot> {
    // These are sums over the items, such as vProd from each Prod.vProd. Some names differ from
    // their source: vST is the sum of vICMSST. Adding, removing or editing an item leaves the
    // values as they were, so sum again afterwards.
    Currency vBC;
    Currency vICMS;
    Currency vICMSDeson;
    Currency vFCPUFDest;
    Currency vICMSUFDest;
    Currency vICMSUFRemet;
    Currency vFCP;
    Currency vBCST;
    Currency vST;
    Currency vFCPST;
    Currency vFCPSTRet;
    Currency qBCMono;
    Currency vICMSMono;
    Currency qBCMonoReten;
    Currency vICMSMonoReten;
    Currency qBCMonoRet;
    Currency vICMSMonoRet;
    Currency vProd;
    Currency vFrete;
    Currency vSeg;
    Currency vDesc;
    Currency vII;
    Currency vIPI;
    Currency vIPIDevol;
    Currency vPIS;
    Currency vCOFINS;
    Currency vOutro;
    // In numbers: vProd 1000.00, less vDesc 50.00, plus vFrete 30.00, vST 72.00 and vIPI 100.00
    // make a vNF of 1152.00.
    Currency vNF;
    Currency vTotTrib;
    bool operator==(const TICMSTot&) const = default;
};

struct TISSQNtot : TFiscalGrupo<TISSQNtot> {
    Currency vServ;
    Currency vBC;
    Currency vISS;
    Currency vPIS;
    Currency vCOFINS;
    TDateTime dCompet;
    Currency vDeducao;
    Currency vOutro;
    Currency vDescIncond;
    Currency vDescCond;
    Currency vISSRet;
    TRegTribISSQN cRegTrib = RTISSNenhum;
    bool operator==(const TISSQNtot&) const = default;
};

struct TretTrib : TFiscalGrupo<TretTrib> {
    Currency vRetPIS;
    Currency vRetCOFINS;
    Currency vRetCSLL;
    Currency vBCIRRF;
    Currency vIRRF;
    Currency vBCRetPrev;
    Currency vRetPrev;
    bool operator==(const TretTrib&) const = default;
};

struct TISTot : TFiscalGrupo<TISTot> {
    // Doubles added up in a loop collect binary error: ten times 0.1 gives 0.9999999999999999.
    // Round sums of the double fields to cents before storing or comparing them.
    double vIS = 0;
    bool operator==(const TISTot&) const = default;
};

struct TgIBSUFTot : TFiscalGrupo<TgIBSUFTot> {
    double vDif = 0;
    double vDevTrib = 0;
    double vIBSUF = 0;
    bool operator==(const TgIBSUFTot&) const = default;
};

struct TgIBSMunTot : TFiscalGrupo<TgIBSMunTot> {
    double vDif = 0;
    double vDevTrib = 0;
    double vIBSMun = 0;
    bool operator==(const TgIBSMunTot&) const = default;
};

struct TgIBSTot : TFiscalGrupo<TgIBSTot> {
    TgIBSUFTot gIBSUF;
    TgIBSMunTot gIBSMun;
    double vIBS = 0;
    double vCredPres = 0;
    double vCredPresCondSus = 0;
    bool operator==(const TgIBSTot&) const = default;
};

struct TgCBSTot : TFiscalGrupo<TgCBSTot> {
    double vDif = 0;
    double vDevTrib = 0;
    double vCBS = 0;
    double vCredPres = 0;
    double vCredPresCondSus = 0;
    bool operator==(const TgCBSTot&) const = default;
};

// Totals for three of the item subgroups, gMonoPadrao, gMonoReten and gMonoRet; there is no field
// for gMonoDif.
struct TgMono : TFiscalGrupo<TgMono> {
    double vIBSMono = 0;
    double vCBSMono = 0;
    double vIBSMonoReten = 0;
    double vCBSMonoReten = 0;
    double vIBSMonoRet = 0;
    double vCBSMonoRet = 0;
    bool operator==(const TgMono&) const = default;
};

struct TIBSCBSTot : TFiscalGrupo<TIBSCBSTot> {
    double vBCIBSCBS = 0;
    TgIBSTot gIBS;
    TgCBSTot gCBS;
    TgMono gMono;
    TgEstornoCred gEstornoCred;
    bool operator==(const TIBSCBSTot&) const = default;
};

struct TTotal : TFiscalGrupo<TTotal> {
    TICMSTot ICMSTot;
    TISSQNtot ISSQNtot;
    TretTrib retTrib;
    TISTot ISTot;
    TIBSCBSTot IBSCBSTot;
    // Kept apart from ICMSTot.vNF, so each must be set; neither follows the other.
    Currency vNFTot;
    bool operator==(const TTotal&) const = default;
};

// ---- transp -------------------------------------------------------------------------------------

struct TTransporta : TFiscalGrupo<TTransporta> {
    std::string CNPJCPF;
    std::string xNome;
    std::string IE;
    std::string xEnder;
    std::string xMun;
    std::string UF;
    bool operator==(const TTransporta&) const = default;
};

struct TretTransp : TFiscalGrupo<TretTransp> {
    Currency vServ;
    Currency vBCRet;
    Currency pICMSRet;
    Currency vICMSRet;
    std::string CFOP;
    int cMunFG = 0;
    bool operator==(const TretTransp&) const = default;
};

struct TveicTransp : TFiscalGrupo<TveicTransp> {
    std::string placa;
    std::string UF;
    std::string RNTC;
    bool operator==(const TveicTransp&) const = default;
};

struct TReboqueCollectionItem : TFiscalGrupo<TReboqueCollectionItem> {
    std::string placa;
    std::string UF;
    std::string RNTC;
    bool operator==(const TReboqueCollectionItem&) const = default;
};
using TReboqueCollection = TFiscalCollection<TReboqueCollectionItem>;

struct TLacresCollectionItem : TFiscalGrupo<TLacresCollectionItem> {
    std::string nLacre;
    bool operator==(const TLacresCollectionItem&) const = default;
};
using TLacresCollection = TFiscalCollection<TLacresCollectionItem>;

struct TVolCollectionItem : TFiscalGrupo<TVolCollectionItem> {
    std::int64_t qVol = 0;
    std::string esp;
    std::string marca;
    std::string nVol;
    Currency pesoL;
    Currency pesoB;
    TLacresCollection Lacres;
    bool operator==(const TVolCollectionItem&) const = default;
};
using TVolCollection = TFiscalCollection<TVolCollectionItem>;

struct TTransp : TFiscalGrupo<TTransp> {
    TModalidadeFrete modFrete = mfContaEmitente;
    TTransporta Transporta;
    TretTransp retTransp;
    // Set this to tvtVagao or tvtBalsa when filling vagao or balsa. Left at tvtVeiculo it names
    // the vehicle and trailer branch, even if those are empty.
    TTipoVeiculoTransp tpVeiculo = tvtVeiculo;  // veicTransp/reboque, or vagao, or balsa
    TveicTransp veicTransp;
    TReboqueCollection Reboque;
    std::string vagao;
    std::string balsa;
    TVolCollection Vol;
    bool operator==(const TTransp&) const = default;
};

// ---- cobr / pag / infIntermed -------------------------------------------------------------------

struct TFat : TFiscalGrupo<TFat> {
    std::string nFat;
    Currency vOrig;
    Currency vDesc;
    // vOrig less vDesc, for example 1000.00 - 50.00 = 950.00. It is stored, so update it with the
    // other two.
    Currency vLiq;
    bool operator==(const TFat&) const = default;
};

// One instalment. The instalments are expected to add up to vLiq: 950.00 in three parts is 316.66,
// 316.67 and 316.67, so whoever fills the list has to place the rounding difference.
struct TDupCollectionItem : TFiscalGrupo<TDupCollectionItem> {
    std::string nDup;
    TDateTime dVenc;
    Currency vDup;
    bool operator==(const TDupCollectionItem&) const = default;
};
using TDupCollection = TFiscalCollection<TDupCollectionItem>;

struct TCobr : TFiscalGrupo<TCobr> {
    TFat Fat;
    TDupCollection Dup;
    bool operator==(const TCobr&) const = default;
};

// detPag, with its card group flattened in.
struct TpagCollectionItem : TFiscalGrupo<TpagCollectionItem> {
    TIndicadorPagamento indPag = ipNenhum;
    // A newly added payment reads as cash until this is set.
    TFormaPagamento tPag = fpDinheiro;
    std::string xPag;
    Currency vPag;
    TDateTime dPag;
    std::string CNPJPag;
    std::string UFPag;
    // card
    TtpIntegra tpIntegra = tiNaoInformado;
    std::string CNPJ;
    TBandeiraCartao tBand = bcNenhuma;
    std::string cAut;
    std::string CNPJReceb;
    std::string idTermPag;
    bool operator==(const TpagCollectionItem&) const = default;
};

// pag: the payments (detPag) and the change.
class TpagCollection : public TFiscalCollection<TpagCollectionItem> {
public:
    // The payments hold what was handed over: 100.00 paid for a note of 87.50 means a vPag of
    // 100.00 and a vTroco of 12.50.
    Currency vTroco;
    // Hides the Assign of the base collection, which knows only the items; through that one vTroco
    // would keep its previous value. Setpag relies on this.
    void Assign(const TpagCollection& Source) { *this = Source; }
    bool operator==(const TpagCollection&) const = default;
};

struct TinfIntermed : TFiscalGrupo<TinfIntermed> {
    std::string CNPJ;
    std::string idCadIntTran;
    bool operator==(const TinfIntermed&) const = default;
};

// ---- infAdic / exporta / compra / cana ----------------------------------------------------------

struct TobsContCollectionItem : TFiscalGrupo<TobsContCollectionItem> {
    std::string xCampo;
    std::string xTexto;
    bool operator==(const TobsContCollectionItem&) const = default;
};
using TobsContCollection = TFiscalCollection<TobsContCollectionItem>;

struct TobsFiscoCollectionItem : TFiscalGrupo<TobsFiscoCollectionItem> {
    std::string xCampo;
    std::string xTexto;
    bool operator==(const TobsFiscoCollectionItem&) const = default;
};
using TobsFiscoCollection = TFiscalCollection<TobsFiscoCollectionItem>;

struct TprocRefCollectionItem : TFiscalGrupo<TprocRefCollectionItem> {
    std::string nProc;
    TIndicadorProcesso indProc = ipSEFAZ;
    TtpAto tpAto = atoNenhum;
    bool operator==(const TprocRefCollectionItem&) const = default;
};
using TprocRefCollection = TFiscalCollection<TprocRefCollectionItem>;

struct TInfAdic : TFiscalGrupo<TInfAdic> {
    std::string infAdFisco;
    std::string infCpl;
    TobsContCollection obsCont;
    TobsFiscoCollection obsFisco;
    TprocRefCollection procRef;
    bool operator==(const TInfAdic&) const = default;
};

struct TExporta : TFiscalGrupo<TExporta> {
    std::string UFembarq;    // layouts below 3.10
    std::string xLocEmbarq;  // layouts below 3.10
    std::string UFSaidaPais;
    std::string xLocExporta;
    std::string xLocDespacho;
    bool operator==(const TExporta&) const = default;
};

struct TCompra : TFiscalGrupo<TCompra> {
    std::string xNEmp;
    std::string xPed;
    std::string xCont;
    bool operator==(const TCompra&) const = default;
};

struct TForDiaCollectionItem : TFiscalGrupo<TForDiaCollectionItem> {
    int dia = 0;  // dia attribute
    double qtde = 0;
    bool operator==(const TForDiaCollectionItem&) const = default;
};
using TForDiaCollection = TFiscalCollection<TForDiaCollectionItem>;

struct TDeducCollectionItem : TFiscalGrupo<TDeducCollectionItem> {
    std::string xDed;
    Currency vDed;
    bool operator==(const TDeducCollectionItem&) const = default;
};
using TDeducCollection = TFiscalCollection<TDeducCollectionItem>;

struct Tcana : TFiscalGrupo<Tcana> {
    std::string safra;
    std::string ref;
    TForDiaCollection fordia;
    // Stored totals that fordia does not feed: with 300 this month and 700 before it, qTotGer is
    // 1000.
    double qTotMes = 0;
    double qTotAnt = 0;
    double qTotGer = 0;
    TDeducCollection deduc;
    Currency vFor;
    Currency vTotDed;
    Currency vLiqFor;
    bool operator==(const Tcana&) const = default;
};

// ---- infRespTec / infSolicNFF / agropecuario / infPAA -------------------------------------------

struct TinfRespTec : TFiscalGrupo<TinfRespTec> {
    std::string CNPJ;
    std::string xContato;
    std::string email;
    std::string fone;
    // An int, so an identifier written as 01 is held as 1 and has to be padded again on output.
    int idCSRT = 0;
    // Derived from the access key among other things, so it must be calculated again after the key
    // changes.
    std::string hashCSRT;
    bool operator==(const TinfRespTec&) const = default;
};

struct TinfSolicNFF : TFiscalGrupo<TinfSolicNFF> {
    std::string xSolic;
    bool operator==(const TinfSolicNFF&) const = default;
};

struct TdefensivoCollectionItem : TFiscalGrupo<TdefensivoCollectionItem> {
    std::string nReceituario;
    std::string CPFRespTec;
    bool operator==(const TdefensivoCollectionItem&) const = default;
};
using TdefensivoCollection = TFiscalCollection<TdefensivoCollectionItem>;

struct TguiaTransito : TFiscalGrupo<TguiaTransito> {
    TtpGuia tpGuia = tgNenhum;
    std::string UFGuia;
    std::string serieGuia;
    std::string nGuia;
    bool operator==(const TguiaTransito&) const = default;
};

// If both parts are filled the defensivo list wins and guiaTransito is left out, so clear the list
// when switching to a transit guide.
struct Tagropecuario : TFiscalGrupo<Tagropecuario> {
    TdefensivoCollection defensivo;
    TguiaTransito guiaTransito;
    bool operator==(const Tagropecuario&) const = default;
};

// Signature of the food acquisition programme (infPAA/PAASignature).
struct TinfPAA : TFiscalGrupo<TinfPAA> {
    std::string CNPJPAA;
    // Belongs to the content that was signed; editing the document does not refresh it.
    std::string SignatureValue;  // base64
    std::string Modulus;         // RSAKeyValue, base64
    std::string Exponent;        // RSAKeyValue, base64
    bool operator==(const TinfPAA&) const = default;
};

// ---- beside infNFe ------------------------------------------------------------------------------

// TSignature (URI, DigestValue, SignatureValue, X509Certificate) is the record of the XML bases
// (xml/FiscalXmlBase.h), shared with the signature reader and writer.

struct TinfNFeSupl : TFiscalGrupo<TinfNFeSupl> {
    // Lies outside infNFe, which is what the document signature covers, so filling it does not
    // disturb that signature. Its text depends on the access key and must be made again when the
    // key changes.
    std::string qrCode;
    std::string urlChave;
    bool operator==(const TinfNFeSupl&) const = default;
};

// The authorization protocol (protNFe/infProt) of a processed document, and the inputs from which
// the nfeProc is assembled.
struct TProcNFe : TFiscalGrupo<TProcNFe> {
    // A protocol that was never filled also reads taProducao; cStat at 0 and an empty nProt tell
    // it apart from a real one.
    TFiscalTipoAmbiente tpAmb = taProducao;
    std::string verAplic;
    // The 44 digits without the "NFe" prefix of infNFe.ID. Both have to name the same key before
    // the protocol is joined to the document.
    std::string chNFe;
    TDateTime dhRecbto;
    std::string nProt;
    // Digest of the document as the authority processed it. It should equal signature.DigestValue;
    // a difference means the protocol is for other content.
    std::string digVal;
    int cStat = 0;
    int cMsg = 0;
    std::string xMotivo;
    std::string xMsg;
    std::string Versao;
    // The paths and XML texts take part in equality, so the same protocol loaded from another
    // folder makes two documents differ.
    std::string PathNFe;
    std::string PathRetConsReciNFe;
    std::string PathRetConsSitNFe;
    std::string XML_NFe;
    std::string XML_prot;
    bool operator==(const TProcNFe&) const = default;
};

// ---- the document -------------------------------------------------------------------------------

class TNFe : public TFiscalGrupo<TNFe> {
public:
    TinfNFe infNFe;
    TIde Ide;
    TEmit Emit;
    TAvulsa Avulsa;
    TDest Dest;
    TRetirada Retirada;
    TEntrega Entrega;
    TDetCollection Det;
    TTotal Total;
    TTransp Transp;
    TCobr Cobr;
    TpagCollection pag;
    TinfIntermed infIntermed;
    TInfAdic InfAdic;
    TExporta exporta;
    TCompra compra;
    Tcana cana;
    TSignature signature;
    // Part of the comparison below, so the same invoice before and after authorization is not
    // equal. To match invoices, compare infNFe.ID or single groups.
    TProcNFe procNFe;
    TautXMLCollection autXML;
    TinfNFeSupl infNFeSupl;
    TinfRespTec infRespTec;
    Tagropecuario agropecuario;
    TinfSolicNFF infSolicNFF;
    TinfPAA infPAA;

    // Setting a collection copies the given one into the owned one.
    void SetDet(const TDetCollection& Value) { Det.Assign(Value); }
    // Goes through TpagCollection::Assign, so vTroco is replaced along with the payments.
    void Setpag(const TpagCollection& Value) { pag.Assign(Value); }
    void SetautXML(const TautXMLCollection& Value) { autXML.Assign(Value); }

    bool operator==(const TNFe&) const = default;
};

}  // namespace selonota
