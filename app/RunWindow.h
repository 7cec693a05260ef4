#pragma once
// Opens the window and runs the GUI loop until it is closed.
#include <memory>

#include "app/Protocolador.h"

namespace selonota {

// `fiscal` is the fiscal component the window drives; the return value is the exit code.
int RunWindow(int argc, char** argv, std::unique_ptr<IProtocolador> fiscal = nullptr);

}  // namespace selonota
