#pragma once
// Where the program keeps its files (Schemas/NFe, the service table, DOCUMENTOS_PROTOCOLO, temp.xml),
// and the data compiled into it.
#include <string>

namespace selonota {

// The writable program folder (DOCUMENTOS_PROTOCOLO, temp.xml, the service table override), with a
// trailing "/": $SELONOTA_HOME when set and not empty; else, for an installed copy, the user's data
// folder ($XDG_DATA_HOME/selonota, default ~/.local/share/selonota); else the folder of the running
// executable.
std::string ProgramFolder();

// The read-only files (Schemas/, ca/), with a trailing "/": <prefix>/share/selonota for an installed
// copy, else the program folder.
std::string ResourceFolder();

// <prefix>/share/selonota/ when the running executable is an installed copy (<prefix>/bin/selonota
// beside <prefix>/share/selonota/Schemas), else empty.
std::string InstalledResourceFolder();

// The data built into the program under that name (exact match); false when there is none.
bool LerRecursoEmbutido(const std::string& Nome, std::string& Dados);

}  // namespace selonota
