/*
 * Holds the value sets in which the NF-e model, its services and its events keep their choices, as
 * unscoped one-byte enums. An ordinal is only a position in its list, so a value needs its
 * conversion on the way to and from XML; a plain cast fits only the lists where position and code
 * agree. The value for an empty code comes first in some lists and last in others, so what a
 * zeroed field means differs from list to list. All names share the namespace, and prefixes such
 * as ta, ti, ii and ip serve several lists, so a new name must be unique across them.
 */
#pragma once
// The coded enumerations of the NF-e layout 4.00 and of the component's services. Ordinals are
// part of the interface (stored settings and the window use them): only append, never reorder.
// The code of each value is given beside it; the conversions are in FiscalConversao.h.
#include <cstdint>

namespace selonota {

// ---- Values on the road of the protocol consultation -------------------------------------------

enum TFiscalTipoAmbiente : std::uint8_t { taProducao /*1*/, taHomologacao /*2*/ };

// Codes run one ahead of the ordinals: teOffLine is ordinal 8 and code 9, so casting the number 9
// gives no named value. The event types use the same prefix: teDPEC belongs here, teEPEC to
// TFiscalTipoEvento.
enum TFiscalTipoEmissao : std::uint8_t {
    teNormal /*1*/,
    teContingencia /*2*/,
    teSCAN /*3*/,
    teDPEC /*4*/,
    teFSDA /*5*/,
    teSVCAN /*6*/,
    teSVCRS /*7*/,
    teSVCSP /*8*/,
    teOffLine /*9*/
};

// The code is the document model number and cannot be derived from the ordinal. A zeroed field
// means moNFe, code 55, not an unknown model.
enum TModeloDF : std::uint8_t { moNFe /*55*/, moNFCe /*65*/ };

// Listed from oldest to newest, so comparing ordinals compares versions: ve310 (2) < ve400 (3).
// Appending a later version keeps this true.
enum TVersaoDF : std::uint8_t { ve200 /*2.00*/, ve300 /*3.00*/, ve310 /*3.10*/, ve400 /*4.00*/ };

enum TVersaoQrCode : std::uint8_t { veqr000 /*0*/, veqr100 /*1*/, veqr200 /*2*/, veqr300 /*3*/ };

// tiSimplificadoTipo2 (code 6) and peProvedorAssinatura (code 4) come from the current layout; they
// follow the older values so that no ordinal changes.
enum TFiscalTipoImpressao : std::uint8_t {
    tiSemGeracao /*0*/,
    tiRetrato /*1*/,
    tiPaisagem /*2*/,
    tiSimplificado /*3*/,
    tiNFCe /*4*/,
    tiMsgEletronica /*5*/,
    tiSimplificadoTipo2 /*6*/
};

enum TTipoNFe : std::uint8_t { tnEntrada /*0*/, tnSaida /*1*/ };

enum TFiscalProcessoEmissao : std::uint8_t {
    peAplicativoContribuinte /*0*/,
    peAvulsaFisco /*1*/,
    peAvulsaContribuinte /*2*/,
    peContribuinteAplicativoFisco /*3*/,
    peProvedorAssinatura /*4*/
};

// A zeroed field is fnNormal, whose code is 1. The code stays one above the ordinal throughout:
// fnDevolucao is ordinal 3, code 4.
enum TFinalidadeNFe : std::uint8_t {
    fnNormal /*1*/,
    fnComplementar /*2*/,
    fnAjuste /*3*/,
    fnDevolucao /*4*/,
    fnCredito /*5*/,
    fnDebito /*6*/
};

enum TDestinoOperacao : std::uint8_t { doInterna /*1*/, doInterestadual /*2*/, doExterior /*3*/ };

enum TConsumidorFinal : std::uint8_t { cfNao /*0*/, cfConsumidorFinal /*1*/ };

enum TPresencaComprador : std::uint8_t {
    pcNao /*0*/,
    pcPresencial /*1*/,
    pcInternet /*2*/,
    pcTeleatendimento /*3*/,
    pcEntregaDomicilio /*4*/,
    pcPresencialForaEstabelecimento /*5*/,
    // Ends the run in which ordinal and code agree: ordinal 6, code 9.
    pcOutros /*9*/
};

// The empty code takes ordinal 0 and pushes the others up by one: iiOperacaoSemIntermediador is
// ordinal 1 but code 0. A zeroed field therefore means "not given", which differs from "no
// intermediary".
enum TindIntermed : std::uint8_t {
    iiSemOperacao /*empty*/,
    iiOperacaoSemIntermediador /*0*/,
    iiOperacaoComIntermediador /*1*/
};

// Codes: empty and "3" both stand for crtRegimeNormal (see CRTToStr).
enum TCRT : std::uint8_t {
    // Ordinal 0, so a zeroed field holds this value, whereas an empty code stands for
    // crtRegimeNormal (ordinal 2). A field left unset and an element left empty do not mean the
    // same.
    crtSimplesNacional /*1*/,
    crtSimplesExcessoReceita /*2*/,
    crtRegimeNormal /*3*/,
    crtMEI /*4*/
};

enum TModalidadeFrete : std::uint8_t {
    mfContaEmitente /*0*/,
    mfContaDestinatario /*1*/,
    mfContaTerceiros /*2*/,
    mfProprioRemetente /*3*/,
    mfProprioDestinatario /*4*/,
    // Ordinal 5, code 9; the values before it have equal ordinals and codes.
    mfSemFrete /*9*/
};

// Ordinals and codes are crossed: itSomaTotalNFe is ordinal 0 and code 1, the other the reverse. A
// cast would turn "adds to the total" into "does not add", with no error to show it.
enum TIndicadorTotal : std::uint8_t { itSomaTotalNFe /*1*/, itNaoSomaTotalNFe /*0*/ };

// ---- Services, layouts, schemas and events ------------------------------------------------------

enum TLayOut : std::uint8_t {
    // No codes stand beside these values, as they name services and addresses rather than contents
    // of an XML field. The names mix Nfe and NFe, and C++ tells the two apart.
    LayNfeRecepcao,
    LayNfeRetRecepcao,
    LayNfeCancelamento,
    LayNfeInutilizacao,
    LayNfeConsulta,
    LayNfeStatusServico,
    LayNfeCadastro,
    LayNFeCCe,
    LayNFeEvento,
    LayNFeEventoAN,
    LayNFeConsNFeDest,
    LayNFeDownloadNFe,
    LayNfeAutorizacao,
    LayNfeRetAutorizacao,
    LayAdministrarCSCNFCe,
    LayDistDFeInt,
    LayNFCeEPEC,
    LayNFeURLQRCode,
    LayURLConsultaNFe,
    LayURLConsultaNFCe
};

// Schema names: the value's name without "sch" is the schema file's stem (consSitNFe_v4.00.xsd).
enum TSchemaDFe : std::uint8_t {
    // The case of the letters after the prefix counts: schprocNFe gives a stem with a small first
    // letter, schPedProrrogacao one with a capital. Tidying a name would point to another file
    // where file names are case-sensitive.
    schErro,
    schNfe,
    schcancNFe,
    schInutNFe,
    schconsSitNFe,
    schconsStatServ,
    schconsCad,
    schenvEvento,
    schconsNFeDest,
    schdownloadNFe,
    schretEnviNFe,
    schadmCscNFCe,
    schdistDFeInt,
    scheventoEPEC,
    schconsReciNFe,
    schenviNFe,
    schenvCCe,
    schenvEPEC,
    schenvConfRecebto,
    schCancNFeSubst,
    schManifDestConfirmacao,
    schManifDestCiencia,
    schManifDestDesconhecimento,
    schManifDestOperNaoRealizada,
    schPedProrrogacao,
    schCanPedProrrogacao,
    schCompEntrega,
    schCancCompEntrega,
    schAtorInteressadoNFe,
    schInsucessoEntregaNFe,
    schCancInsucessoEntregaNFe,
    schEConf,
    schCancEConf,
    schprocNFe,
    schprocInutNFe,
    schprocEventoNFe,
    schretConsReciNFe,
    schretConsSitNFe,
    schretConsStatServ,
    schretInutNFe,
    schleiauteNFe,
    schleiauteConsSitNFe,
    schleiauteConsStatServ,
    schleiauteInutNFe,
    schtiposBasico,
    schDFeTiposBasicos
};
// The NF-e component names its schemas with the same values.
using TSchemaNFe = TSchemaDFe;

// Event types of every fiscal document kind; TpEventoToStr gives each value's code. teNaoMapeado
// stands for a code the program does not know. The NF-e events come first.
enum TFiscalTipoEvento : std::uint8_t {
    // Takes ordinal 0, so a zeroed field reads as an unknown event and not as a real one. The
    // ordinals run up to 93 (teCancGTVe), well within the byte. A new NF-e event goes after that
    // last value and not into its own group, since inserting it would shift the ordinals that
    // follow.
    teNaoMapeado,
    // NF-e / NFC-e
    teCCe,
    teCancelamento,
    teCancSubst,
    teEPEC,
    teComprEntregaNFe,
    teCancComprEntregaNFe,
    teAtorInteressadoNFe,
    teInsucessoEntregaNFe,
    teCancInsucessoEntregaNFe,
    teConcFinanceira,
    teCancConcFinanceira,
    tePedProrrog1,
    tePedProrrog2,
    teCanPedProrrog1,
    teCanPedProrrog2,
    teManifDestConfirmacao,
    teManifDestCiencia,
    teManifDestDesconhecimento,
    teManifDestOperNaoRealizada,
    teEventoFiscoPP1,
    teEventoFiscoPP2,
    teEventoFiscoCPP1,
    teEventoFiscoCPP2,
    teRegistroPassagemNFe,
    teCancRegistroPassagemNFe,
    teRegistroPassagemBRIdNFe,
    teRegPasAutMDFe,
    teRegPasAutMDFeComCTe,
    teCTeAutorizadoNFe,
    teCTeCanceladoNFe,
    teMDFeAutorizadoNFe,
    teMDFeCanceladoNFe,
    teMDFeAutorizadoComCTeNFe,
    teMDFeCanceladoComCTeNFe,
    teAverbacaoExportacao,
    teConfInternalizacao,
    teVistoriaSuframa,
    teCancelamentoEvento,
    teInfPagIntegral,
    tePerecimentoFornecedor,
    teFornecimentoNaoRealizado,
    teAtualizacaoDataEntrega,
    teSolicApropCredPres,
    teDestItemConsPessoal,
    tePerecimentoAdquirente,
    teAceiteDebito,
    teImobilizacaoItem,
    teApropCreditoComb,
    teApropCreditoBens,
    teManifPedTransfCredIBS,
    teManifPedTransfCredCBS,
    // CT-e
    teEPECCTe,
    teMultiModal,
    teGTV,
    teComprEntregaCTe,
    teCancComprEntregaCTe,
    teInsucessoEntregaCTe,
    teCancInsucessoEntregaCTe,
    tePrestDesacordo,
    teCancPrestDesacordo,
    teMDFeAutorizadoCTe,
    teMDFeCanceladoCTe,
    teCTeComplementar,
    teCancCTeComplementar,
    teCTeSubstituicao,
    teCTeAnulacao,
    teLiberacaoEPEC,
    teLiberacaoPrazoCanc,
    teRegPasAutCTe,
    teAutorizadoRedespacho,
    teAutorizadoRedespIntermed,
    teAutorizadoSubcontratacao,
    teAutorizadoServMultimodal,
    // MDF-e
    teEncerramento,
    teInclusaoCondutor,
    teInclusaoDFe,
    tePagamentoOperacao,
    teConfirmaServico,
    teAlteracaoPagtoServico,
    teRegistroPassagem,
    teRegistroPassagemBRId,
    teEncerramentoFisco,
    teLiberacaoPrazoCancMDFe,
    // BP-e
    teNaoEmbarque,
    teAlteracaoPoltrona,
    teExcessoBagagem,
    teCancBPe,
    // cancellation of the other documents (CT-e, MDF-e, NF3-e, NFCom, DC-e, GTV-e)
    teCancCTe,
    teCancMDFe,
    teCancNF3e,
    teCancNFCom,
    teCancDCe,
    teCancGTVe
};

// ---- Other enumerations of the NF-e model -------------------------------------------------------

enum TIndicadorPagamento : std::uint8_t { ipVista /*0*/, ipPrazo /*1*/, ipOutras /*2*/, ipNenhum /*empty*/ };

enum TDeterminacaoBaseIcms : std::uint8_t {  // modBC
    dbiMargemValorAgregado /*0*/,
    dbiPauta /*1*/,
    dbiPrecoTabelado /*2*/,
    dbiValorOperacao /*3*/,
    // The empty value comes last (ordinal 4), so a zeroed field is dbiMargemValorAgregado, a real
    // choice with code 0. "No base" has to be set explicitly.
    dbiNenhum /*empty*/
};

// Not interchangeable with TDeterminacaoBaseIcms, though the names look alike: dbiPauta is code 1
// there, dbisPauta is code 5 here.
enum TDeterminacaoBaseIcmsST : std::uint8_t {  // modBCST
    dbisPrecoTabelado /*0*/,
    dbisListaNegativa /*1*/,
    dbisListaPositiva /*2*/,
    dbisListaNeutra /*3*/,
    dbisMargemValorAgregado /*4*/,
    dbisPauta /*5*/,
    dbisValordaOperacao /*6*/,
    dbisNenhum /*empty*/
};

enum TMotivoDesoneracaoICMS : std::uint8_t {  // motDesICMS and motDesICMSST
    mdiTaxi /*1*/,
    mdiDeficienteFisico /*2*/,
    mdiProdutorAgropecuario /*3*/,
    mdiFrotistaLocadora /*4*/,
    mdiDiplomaticoConsular /*5*/,
    mdiAmazoniaLivreComercio /*6*/,
    mdiSuframa /*7*/,
    mdiVendaOrgaosPublicos /*8*/,
    mdiOutros /*9*/,
    mdiDeficienteCondutor /*10*/,
    mdiDeficienteNaoCondutor /*11*/,
    mdiOrgaoFomento /*12*/,
    // Up to the value before, the code is the ordinal plus one (11 gives 12). From here the gap
    // widens: ordinal 12 is code 16 and ordinal 13 is code 90.
    mdiOlimpiadaRio2016 /*16*/,
    mdiSolicitadoFisco /*90*/,
    mdiNenhum /*empty*/
};

// Grouped by XML element, not by number: the first four (00, 49, 50, 99) go in IPITrib, the rest
// in IPINT. Ordinal comparisons thus do not follow the CST: ipi99 (3) comes before ipi01 (4).
enum TCstIpi : std::uint8_t {
    ipi00,
    ipi49,
    ipi50,
    ipi99,
    ipi01,
    ipi02,
    ipi03,
    ipi04,
    ipi05,
    ipi51,
    ipi52,
    ipi53,
    ipi54,
    ipi55,
    ipiVazio /*empty*/
};

enum TIndicadorProcesso : std::uint8_t {  // indProc
    ipSEFAZ /*0*/,
    ipJusticaFederal /*1*/,
    ipJusticaEstadual /*2*/,
    ipSecexRFB /*3*/,
    ipCBT /*4*/,
    // Ordinal 5, code 9. One letter separates it from ipOutras of TIndicadorPagamento (code 2),
    // and both convert silently to integers, so a mix-up can compile.
    ipOutros /*9*/
};

enum TECFModRef : std::uint8_t { ECFModRefVazio /*empty*/, ECFModRef2B, ECFModRef2C, ECFModRef2D };

enum TISSQNcSitTrib : std::uint8_t {
    ISSQNcSitTribVazio /*empty*/,
    ISSQNcSitTribNormal /*N*/,
    ISSQNcSitTribRetida /*R*/,
    ISSQNcSitTribSubstitutiva /*S*/,
    ISSQNcSitTribIsenta /*I*/
};

// Codes have two digits, with gaps after 05 and 22: fpCreditoLoja is ordinal 4 and code 05,
// fpValeAlimentacao ordinal 5 and code 10. Adding a constant to the ordinal works only within a
// run.
enum TFormaPagamento : std::uint8_t {  // tPag
    fpDinheiro /*01*/,
    fpCheque /*02*/,
    fpCartaoCredito /*03*/,
    fpCartaoDebito /*04*/,
    fpCreditoLoja /*05*/,
    fpValeAlimentacao /*10*/,
    fpValeRefeicao /*11*/,
    fpValePresente /*12*/,
    fpValeCombustivel /*13*/,
    fpDuplicataMercantil /*14*/,
    fpBoletoBancario /*15*/,
    fpDepositoBancario /*16*/,
    fpPagamentoInstantaneo /*17*/,
    fpTransfBancario /*18*/,
    fpProgramaFidelidade /*19*/,
    fpPagamentoInstantaneoEstatico /*20*/,
    // A separate value from fpCreditoLoja (05), despite the near-identical name.
    fpCreditoEmLoja /*21*/,
    fpPagamentoEletronicoNaoInformado /*22*/,
    fpSemPagamento /*90*/,
    fpPagamentoPosterior /*91*/,
    fpOutro /*99*/
};

// A zeroed field is bcVisa, so a payment without a card has to be given bcNenhuma explicitly. That
// marker takes 255, which the fixed one-byte type can hold; values appended here must stay below
// it.
enum TBandeiraCartao : std::uint8_t {  // tBand
    bcVisa /*01*/,
    bcMasterCard /*02*/,
    bcAmericanExpress /*03*/,
    bcSorocred /*04*/,
    bcDinersClub /*05*/,
    bcElo /*06*/,
    bcHipercard /*07*/,
    bcAura /*08*/,
    bcCabal /*09*/,
    bcAlelo /*10*/,
    bcBanesCard /*11*/,
    bcCalCard /*12*/,
    bcCredz /*13*/,
    bcDiscover /*14*/,
    bcGoodCard /*15*/,
    bcGrenCard /*16*/,
    bcHiper /*17*/,
    bcJCB /*18*/,
    bcMais /*19*/,
    bcMaxVan /*20*/,
    bcPolicard /*21*/,
    bcRedeCompras /*22*/,
    bcSodexo /*23*/,
    bcValeCard /*24*/,
    bcVerocheque /*25*/,
    bcVR /*26*/,
    bcTicket /*27*/,
    bcOutros /*99*/
};
// The model's "no card brand" marker: a stored byte outside the named values, written as no code.
inline constexpr TBandeiraCartao bcNenhuma = static_cast<TBandeiraCartao>(255);

enum TTipoViaTransp : std::uint8_t {  // tpViaTransp
    tvMaritima /*1*/,
    tvFluvial /*2*/,
    tvLacustre /*3*/,
    tvAerea /*4*/,
    tvPostal /*5*/,
    tvFerroviaria /*6*/,
    tvRodoviaria /*7*/,
    tvConduto /*8*/,
    tvMeiosProprios /*9*/,
    tvEntradaSaidaFicta /*10*/,
    tvCourier /*11*/,
    tvEmMaos /*12*/,
    tvPorReboque /*13*/
};

enum TTipoIntermedio : std::uint8_t {  // tpIntermedio
    tiContaPropria /*1*/,
    tiContaOrdem /*2*/,
    tiEncomenda /*3*/
};

// "Yes" is ordinal 0 and "no" is ordinal 1, so a bare truth test gives the opposite answer;
// compare with iirSim instead.
enum TindISSRet : std::uint8_t { iirSim /*1*/, iirNao /*2*/ };

enum TindISS : std::uint8_t {
    iiExigivel /*1*/,
    iiNaoIncidencia /*2*/,
    iiIsencao /*3*/,
    iiExportacao /*4*/,
    iiImunidade /*5*/,
    iiExigSuspDecisaoJudicial /*6*/,
    iiExigSuspProcessoAdm /*7*/
};

enum TTipoAutor : std::uint8_t {  // tpAutor of events
    taEmpresaEmitente /*1*/,
    taEmpresaDestinataria /*2*/,
    taEmpresa /*3*/,
    taFisco /*5*/,
    taRFB /*6*/,
    // Out of numeric order: this is ordinal 5 with code 9, and taTransportador follows as ordinal
    // 6 with code 8. Codes 4 and 7 have no value here.
    taOutros /*9*/,
    taTransportador /*8*/
};

enum TIndOperacao : std::uint8_t {  // indOp of the NFC-e CSC administration
    ioConsultaCSC /*1*/,
    ioNovoCSC /*2*/,
    ioRevogaCSC /*3*/
};

// Writer option without codes.
enum TForcarGeracaoTag : std::uint8_t { fgtNunca, fgtSomenteProducao, fgtSomenteHomologacao, fgtSempre };

// Ordinal 1 is code 0 and ordinal 2 is code 1, because the empty value comes first. Both filled
// choices are nonzero, so a truth test tells only whether one was given.
enum TIndSomaPISST : std::uint8_t { ispNenhum /*empty*/, ispPISSTNaoCompoe /*0*/, ispPISSTCompoe /*1*/ };

enum TIndSomaCOFINSST : std::uint8_t {
    iscNenhum /*empty*/,
    iscCOFINSSTNaoCompoe /*0*/,
    iscCOFINSSTCompoe /*1*/
};

enum TTipoOperacao : std::uint8_t {  // tpOp of veicProd
    toVendaConcessionaria /*1*/,
    toFaturamentoDireto /*2*/,
    toVendaDireta /*3*/,
    // Last in the list but code 0: ordinal 3, while a zeroed field is toVendaConcessionaria.
    toOutros /*0*/
};

enum TCondicaoVeiculo : std::uint8_t { cvAcabado /*1*/, cvInacabado /*2*/, cvSemiAcabado /*3*/ };

enum TTipoArma : std::uint8_t { taUsoPermitido /*0*/, taUsoRestrito /*1*/ };

// A zeroed field is ieRelevante and stands for S; leaving the code empty takes ieNenhum.
enum TIndEscala : std::uint8_t { ieRelevante /*S*/, ieNaoRelevante /*N*/, ieNenhum /*empty*/ };

// tpAutorizacao of the interested-party event.
enum TAutorizacao : std::uint8_t { taNaoPermite /*0*/, taPermite /*1*/ };

enum TtpAto : std::uint8_t {  // tpAto of procRef
    atoNenhum /*empty*/,
    atoTermoAcordo /*08*/,
    atoRegimeEspecial /*10*/,
    atoAutorizacaoEspecifica /*12*/,
    atoAjusteSINIEF /*14*/,
    atoConvenioICMS /*15*/
};

enum TindImport : std::uint8_t { iiNacional /*0*/, iiImportado /*1*/ };

enum TmotRedAdRem : std::uint8_t { motTranspColetivo /*1*/, motOutros /*9*/ };

// tpMotivo of the failed-delivery event.
enum TtpMotivo : std::uint8_t {
    tmNaoEncontrado /*1*/,
    tmRecusa /*2*/,
    tmInexistente /*3*/,
    tmOutro /*4*/
};

enum TtpGuia : std::uint8_t {
    tgNenhum /*empty*/,
    tgGTA /*1*/,
    tgTTA /*2*/,
    tgDTA /*3*/,
    tgATV /*4*/,
    tgPTV /*5*/,
    tgGTV /*6*/,
    tgGuiaFlorestal /*7*/
};

enum TtpNFDebito : std::uint8_t {
    tdNenhum /*empty*/,
    tdTransferenciaCreditoCooperativa /*01*/,
    tdAnulacao /*02*/,
    tdDebitosNaoProcessadas /*03*/,
    tdMultaJuros /*04*/,
    tdTransferenciaCreditoSucessao /*05*/,
    tdPagamentoAntecipado /*06*/,
    tdPerdaEmEstoque /*07*/,
    tdDesenquadramentoSN /*08*/
};

// The numbering is separate from TtpNFDebito: fines and interest are 01 here and 04 there.
enum TtpNFCredito : std::uint8_t {
    tcrNenhum /*empty*/,
    tcrMultaJuros /*01*/,
    tcrApropriacaoCreditoPresumido /*02*/,
    tcrRetorno /*03*/,
    tcrReducaoValores /*04*/,
    tcrTransferenciaCreditoSucessao /*05*/,
    tcrRetornoParcial /*06*/
};

// CST of the selective tax (IS).
enum TCSTIS : std::uint8_t { cstisNenhum /*empty*/, cstis000 /*000*/ };

enum TTpCredPresIBSZFM : std::uint8_t {
    tcpNenhum /*empty*/,
    // A code of its own, 0, at ordinal 1; it states that there is no credit, while tcpNenhum
    // leaves the code empty.
    tcpSemCredito /*0*/,
    tcpBensConsumoFinal /*1*/,
    tcpBensCapital /*2*/,
    tcpBensIntermediarios /*3*/,
    tcpBensInformaticaOutros /*4*/
};

// ---- Enumerations of the common units -----------------------------------------------------------

enum TOrigemMercadoria : std::uint8_t {  // orig
    oeNacional /*0*/,
    oeEstrangeiraImportacaoDireta /*1*/,
    oeEstrangeiraAdquiridaBrasil /*2*/,
    // Above 40 and up to 70 percent imported content; beyond that
    // oeNacionalConteudoImportacaoSuperior70 applies, so 75 percent is code 8, not 3.
    oeNacionalConteudoImportacaoSuperior40 /*3*/,
    oeNacionalProcessosBasicos /*4*/,
    oeNacionalConteudoImportacaoInferiorIgual40 /*5*/,
    oeEstrangeiraImportacaoDiretaSemSimilar /*6*/,
    oeEstrangeiraAdquiridaBrasilSemSimilar /*7*/,
    oeNacionalConteudoImportacaoSuperior70 /*8*/,
    oeVazio /*empty*/
};

// ICMS CST. cstPart10/cstPart90 are the ICMSPart group, cstRep41/cstRep60 the ICMSST group: they share
// codes with cst10, cst90, cst41 and cst60, and a code reads back as the plain value.
enum TCSTIcms : std::uint8_t {
    cst00,
    cst02,
    cst10,
    cst15,
    cst20,
    cst30,
    cst40,
    cst41,
    cst50,
    cst51,
    cst53,
    cst60,
    cst61,
    cst70,
    cst90,
    cstPart10,
    cstPart90,
    cstRep41,
    cstRep60,
    cstVazio /*empty*/,
    // Shares code 20 with cst20. It stands after cstVazio (ordinal 19) to keep the older ordinals,
    // so a loop that stops at cstVazio misses it.
    cstPart20 /*20, ICMSPart*/
};

enum TCSOSNIcms : std::uint8_t {
    csosnVazio /*empty*/,
    csosn101,
    csosn102,
    csosn103,
    csosn201,
    csosn202,
    csosn203,
    csosn300,
    csosn400,
    csosn500,
    csosn900
};

enum TCSTPis : std::uint8_t {
    pis01,
    pis02,
    pis03,
    pis04,
    pis05,
    pis06,
    pis07,
    pis08,
    pis09,
    pis49,
    pis50,
    pis51,
    pis52,
    pis53,
    pis54,
    pis55,
    pis56,
    pis60,
    pis61,
    pis62,
    pis63,
    pis64,
    pis65,
    pis66,
    pis67,
    pis70,
    pis71,
    pis72,
    pis73,
    pis74,
    pis75,
    pis98,
    pis99,
    pisVazio /*empty*/
};

// Has the same codes in the same order as TCSTPis, so equal ordinals mean equal CSTs: pis49 and
// cof49 are both 9. Both lists end with the empty value, so a zeroed field is CST 01.
enum TCSTCofins : std::uint8_t {
    cof01,
    cof02,
    cof03,
    cof04,
    cof05,
    cof06,
    cof07,
    cof08,
    cof09,
    cof49,
    cof50,
    cof51,
    cof52,
    cof53,
    cof54,
    cof55,
    cof56,
    cof60,
    cof61,
    cof62,
    cof63,
    cof64,
    cof65,
    cof66,
    cof67,
    cof70,
    cof71,
    cof72,
    cof73,
    cof74,
    cof75,
    cof98,
    cof99,
    cofVazio /*empty*/
};

enum TtpIntegra : std::uint8_t { tiNaoInformado /*empty*/, tiPagIntegrado /*1*/, tiPagNaoIntegrado /*2*/ };

enum TindIEDest : std::uint8_t { inContribuinte /*1*/, inIsento /*2*/, inNaoContribuinte /*9*/ };

enum TRegTribISSQN : std::uint8_t {
    RTISSNenhum /*0*/,
    RTISSMEMunicipal /*1*/,
    RTISSEstimativa /*2*/,
    RTISSSociedadeProfissionais /*3*/,
    RTISSCooperativa /*4*/,
    RTISSMEI /*5*/,
    RTISSMEEPP /*6*/
};

enum TindIncentivo : std::uint8_t { iiSim /*1*/, iiNao /*2*/ };

// Neither "yes" nor "no" is zero: tieNao is ordinal 2 with code 0. Compare by name, since a truth
// test accepts both.
enum TIndicadorEx : std::uint8_t { tieNenhum /*empty*/, tieSim /*1*/, tieNao /*0*/ };

enum TtpEnteGov : std::uint8_t {
    tcgUniao /*1*/,
    tcgEstados /*2*/,
    tcgDistritoFederal /*3*/,
    tcgMunicipios /*4*/,
    tcgConsorcioPublico /*5*/,
    tcgComiteGestorIBS /*6*/
};

enum TtpOperGov : std::uint8_t {
    togFornecimentoPagtoPosterior /*1*/,
    togRecebimentoPagtoFornecRealizado /*2*/,
    togFornecimentoPagtoRealizado /*3*/,
    togRecebimentoPagtoFornecPosterior /*4*/
};

// CST of IBS/CBS.
enum TCSTIBSCBS : std::uint8_t {
    // Three digits set these apart from the ICMS values: cst000 is not cst00, and cst410 is not
    // cst41. There is no empty value, so a zeroed field is the real CST 000.
    cst000,
    cst010,
    cst011,
    cst200,
    cst210,
    cst220,
    cst221,
    cst222,
    cst400,
    cst410,
    cst510,
    cst515,
    cst550,
    cst620,
    cst800,
    cst810,
    cst811,
    cst820,
    cst830
};

// cCredPres: presumed-credit classes of IBS/CBS.
enum TcCredPres : std::uint8_t {
    cpNenhum /*empty*/,
    cp01,
    cp02,
    cp03,
    cp04,
    cp05,
    cp06,
    cp07,
    cp08,
    cp09,
    cp10,
    cp11,
    cp12,
    cp13
};

enum TIndAceitacao : std::uint8_t { iaNaoAceito /*0*/, iaAceito /*1*/ };

enum TSituacaoDFe : std::uint8_t {
    snAutorizado /*1*/,
    snDenegado /*2*/,
    snCancelado /*3*/,
    snEncerrado /*4*/
};

enum TModal : std::uint8_t {
    mdRodoviario /*01*/,
    mdAereo /*02*/,
    mdAquaviario /*03*/,
    mdFerroviario /*04*/,
    mdDutoviario /*05*/,
    mdMultimodal /*06*/
};

}  // namespace selonota
