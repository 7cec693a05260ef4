#pragma once
// The SEFAZ status codes (cStat) the program acts on, each set written once.
namespace selonota {

// Authorized: 100 (use authorized) and 150 (authorized out of time).
bool StatusAutorizado(int cStat);
// Cancelled: 101 (cancellation approved), 135 (event registered and linked, the answer of a
// cancellation by event), 151 and 155 (cancellation approved out of time).
bool StatusCancelado(int cStat);
// Use denied: 110 (denied), 205 (denied in the SEFAZ base), 301 and 302 (irregular emitter or
// addressee) and 303 (addressee not allowed to operate in the state).
bool StatusDenegado(int cStat);
// The consultation answers that carry the document's protNFe: the authorized and cancelled ones
// (135 is an event's status and comes with the event, not with a protNFe) and 104 (batch processed).
bool StatusComProtocolo(int cStat);
// The consultation answers that may carry the cancellation answer retCancNFe of the cancellation
// service that came before events: 101, 151 and 155. A cancellation by event (135) comes as a
// procEventoNFe instead.
bool StatusComRetCancNFe(int cStat);

}  // namespace selonota
