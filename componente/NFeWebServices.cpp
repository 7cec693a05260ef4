/*
 * Builds the consultation and status services, handing both the same component pointer.
 */
#include "componente/NFeWebServices.h"

#include "componente/FiscalNFe.h"
#include "webservices/NFeConsulta.h"
#include "webservices/NFeStatusServico.h"

namespace selonota {

TWebServices::TWebServices(TFiscalNFe* owner)
    : FFiscalNFe(owner),
      FConsulta(std::make_unique<TNFeConsulta>(owner, nullptr)),
      FStatusServico(std::make_unique<TNFeStatusServico>(owner)) {}

// Defaulted here because unique_ptr's deleter needs complete service types, and the header only
// forward-declares them.
TWebServices::~TWebServices() = default;

}  // namespace selonota
