// The local commands (verificar, assinar, restaurar, servicos, consultas, certificados) never open a
// connection: this program gets the base HTTP class, which refuses every request, in place of the
// libcurl transport, so neither it nor libcurl's dependencies are linked or loaded. Linking the real
// factory as well fails as a duplicate definition; `protocolar` runs in selonota-protocolar.
#include "security/DFeSSL.h"

namespace selonota {

std::unique_ptr<TDFeSSLHttpClass> CriarHttpBackend(TSSLHttpLib, TDFeSSL* ADFeSSL) {
    return std::make_unique<TDFeSSLHttpClass>(ADFeSSL);
}

}  // namespace selonota
