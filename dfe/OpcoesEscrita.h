#pragma once
// What the configuration says about writing XML, for any writer or text generator: the alert format,
// accents, blanks, indentation and the line-break text. The time zone dates are written with is a
// separate, explicit step, as it changes a process-wide setting.
#include "dfe/Configuracoes.h"
#include "xml/FiscalUtilDateTime.h"

namespace selonota {

// TOpcoes: TFiscalXmlWriterOptions (and its descendants) or TGeradorOpcoes.
template <class TOpcoes>
void AjustarOpcoes(const TConfiguracoes& Configuracoes, TOpcoes& Opcoes) {
    const TGeralConf& geral = Configuracoes.Geral();
    Opcoes.SetFormatoAlerta(geral.FormatoAlerta());
    Opcoes.SetRetirarAcentos(geral.RetirarAcentos());
    Opcoes.SetRetirarEspacos(geral.RetirarEspacos());
    Opcoes.SetIdentarXML(geral.IdentarXML());
    Opcoes.SetQuebraLinha(Configuracoes.WebServices().QuebradeLinha());
}

// Makes the configuration's time-zone choice the one every date written from now on takes its offset
// from (the setting is process-wide).
inline void AplicarFusoHorario(const TConfiguracoes& Configuracoes) {
    TimeZoneConf().Assign(Configuracoes.WebServices().TimeZoneConf());
}

}  // namespace selonota
