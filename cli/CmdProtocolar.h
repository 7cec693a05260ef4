#pragma once
// `selonota protocolar`: the "Protocolar XML" road of the window, for scripts and machines
// without a display.

namespace selonota {

// Text of `selonota protocolar --help`.
extern const char* const kUsoProtocolar;

// `argv` holds the arguments after "protocolar". Exit status: 0 when the document got its
// protocol (status 100 or 150), 3 when the consultation answered another status, 1 on a failure,
// 2 for a wrong command line.
int CmdProtocolar(int argc, char** argv);

// `selonota status`: the service status of a state (NfeStatusServico) with the certificate chosen as
// for protocolar. Exit status: 0 in operation (107), 3 another status, 1 on a failure, 2 for a wrong
// command line.
extern const char* const kUsoStatus;
int CmdStatus(int argc, char** argv);

}  // namespace selonota

namespace selonota {

// `selonota consultar CHAVE`: the consultation of a key alone (guard and journal as for protocolar),
// filing nothing. Exit status as protocolar's.
extern const char* const kUsoConsultar;
int CmdConsultar(int argc, char** argv);

}  // namespace selonota

namespace selonota {

// `selonota verificar --online ...`: the local check of `verificar`, then each file's key consulted
// and compared with what SEFAZ holds. Exit 0 only when SEFAZ confirms every file.
extern const char* const kUsoVerificarOnline;
int CmdVerificarOnline(int argc, char** argv);

}  // namespace selonota

namespace selonota {

// `selonota vigiar ENTRADA --saida SAIDA ...`: watches a folder and protocols each NF-e that arrives
// there, as a batch would, until SIGTERM or Ctrl+C (exit 0); 1 when it cannot start, 2 for a wrong
// command line.
extern const char* const kUsoVigiar;
int CmdVigiar(int argc, char** argv);

}  // namespace selonota
