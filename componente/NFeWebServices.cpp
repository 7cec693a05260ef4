/*
 * Creates and destroys the consultation service here, where TNFeConsulta is a complete type, as
 * unique_ptr requires.
 */
#include "componente/NFeWebServices.h"

#include "componente/FiscalNFe.h"
#include "webservices/NFeConsulta.h"

namespace selonota {

TWebServices::TWebServices(TFiscalNFe* owner)
    : FFiscalNFe(owner), FConsulta(std::make_unique<TNFeConsulta>(owner, nullptr)) {}

TWebServices::~TWebServices() = default;

}  // namespace selonota
