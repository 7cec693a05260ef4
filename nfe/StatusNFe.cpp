/*
 * Classifies a status code by fixed lists, where the cancelled and protocol tests reuse the
 * narrower ones, so a code added to those reaches them too.
 */
#include "nfe/StatusNFe.h"

namespace selonota {

bool StatusAutorizado(int cStat) { return cStat == 100 || cStat == 150; }

bool StatusComRetCancNFe(int cStat) { return cStat == 101 || cStat == 151 || cStat == 155; }

bool StatusCancelado(int cStat) { return cStat == 135 || StatusComRetCancNFe(cStat); }

bool StatusDenegado(int cStat) { return cStat == 110 || cStat == 205 || cStat == 301 || cStat == 302 || cStat == 303; }

// True does not mean authorized: 104 passes here but fails the authorized, cancelled and denied
// tests, while 135 and denied codes such as 110 give false.
bool StatusComProtocolo(int cStat) { return StatusAutorizado(cStat) || cStat == 104 || StatusComRetCancNFe(cStat); }

}  // namespace selonota
