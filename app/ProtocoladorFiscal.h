#pragma once
// The window's fiscal component: a TFiscalNFe configured from the screen and the certificate row,
// driven through the steps of the "Protocolar XML" road. The window and `selonota protocolar`
// both use it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/Protocolador.h"
#include "webservices/DiarioConsultas.h"
#include "webservices/NFeStatusServico.h"

namespace selonota {

class TFiscalNFe;

// The folders below the program folder, each with a trailing '/'.
struct TPastasPrograma {
    std::string Schemas;     // Schemas/NFe (must exist and hold the schema files)
    std::string Documentos;  // DOCUMENTOS_PROTOCOLO
    std::string PDF;
    std::string Arquivos;  // the archive tree of processed documents
    std::string TMP;       // saved requests and answers
};
TPastasPrograma PastasPrograma(const std::string& pastaPrograma);

class TProtocoladorFiscal : public IProtocolador {
public:
    // Creates the component with the window's design-time settings.
    TProtocoladorFiscal();
    ~TProtocoladorFiscal() override;

    void Configurar(const TConfiguracaoTela& tela) override;
    bool CarregarXML(const std::string& xml) override;
    std::size_t DocumentosNoTexto() const override { return FDocumentosNoTexto; }
    bool VerificarAssinatura() override;
    std::string RestaurarAssinatura() override;
    std::string AvisoConfianca() override;
    void Assinar() override;
    bool AssinaturaAusente() const override;
    std::string IdInfNFe() const override;
    void Consultar(const std::string& chave) override;
    TTentativasConsulta TentativasConsulta() const override;
    TRespostaConsulta Resposta() const override;
    std::string XMLOriginal() const override;
    std::string ArquivoProcessado() const override;
    std::string AvisoConsulta() const override { return FAviso; }
    std::string DigestDocumento() const override;
    std::string MotivoResultadoNaoConfere() const override;
    std::string SituacaoServico(const std::string& chave) override;
    std::string StatusDaSefaz() override;
    // The service status of a state (IBGE code; 0: the configured one) in the configured environment.
    // Raises when it cannot be asked or its answer cannot be read.
    TRetConsStatServ StatusServico(int cUF);
    void ManterAbertoEntreConsultas(bool manter) override;

    TFiscalNFe& FiscalNFe() { return *FFiscalNFe; }
    // From now on this component keeps its consultations in `outro`'s journal connection (the workers of a
    // folder run: one connection opened and checked once, taken in turns, instead of one per worker
    // contending for the file).
    void CompartilharDiario(const TProtocoladorFiscal& outro) { FDiario = outro.FDiario; }

private:
    struct TDiarioAberto;
    // The journal of the program folder `pasta`: the one kept open, or opened again when its path, its
    // file or its database changed. Under FDiario->Trava.
    std::shared_ptr<TDiarioConsultas> AbrirDiario(const std::string& pasta);
    void FecharDiario();
    TDecisaoGuarda ReservarNoDiario(const std::string& pasta, const std::string& chave, const std::string& autorizador,
                                    const std::string& certificado, const TLimitesGuarda& limites,
                                    const std::string& digestDocumento, std::shared_ptr<TDiarioConsultas>& diario,
                                    std::string& xmlArquivado);

    std::unique_ptr<TFiscalNFe> FFiscalNFe;
    // The consultation journal's guard: where the journal is, whether a filed key is asked again,
    // and the earlier answer (with its filed nfeProc's text) given in place of one not asked again.
    struct TRespostaAnterior {
        TRegistroConsulta Registro;
        std::string Xml;
    };
    std::string FPastaPrograma;
    bool FForcarConsulta = false;
    std::string FComoConsultarDeNovo;
    std::optional<TRespostaAnterior> FAnterior;
    std::string FAviso;
    std::size_t FDocumentosNoTexto = 0;
    // The journal stays open from one consultation to the next: opening it checks its schema, and
    // closing the last connection checkpoints and flushes it, both for every document otherwise. Shared
    // by the components of one folder run (CompartilharDiario), which take it in turns.
    std::shared_ptr<TDiarioAberto> FDiario;
    bool FManterDiario = false;
};

}  // namespace selonota
