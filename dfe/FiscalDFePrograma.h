#pragma once
// Where the program keeps its files (Schemas/NFe, the service table, DOCUMENTOS_PROTOCOLO, temp.xml),
// and the data compiled into it.
#include <string>

namespace selonota {

// The program folder, with a trailing "/": $SELONOTA_HOME when set and not empty, else the folder
// of the running executable.
std::string ProgramFolder();

// The data built into the program under that name (exact match); false when there is none.
bool LerRecursoEmbutido(const std::string& Nome, std::string& Dados);

}  // namespace selonota
