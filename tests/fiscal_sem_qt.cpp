// Builds the whole fiscal component from the fiscal library alone; the test around it checks that the
// resulting program loads no Qt library.
#include "componente/FiscalNFe.h"

int main() {
    selonota::TFiscalNFe componente;
    return componente.GetNomeModeloDFe().empty() ? 1 : 0;
}
