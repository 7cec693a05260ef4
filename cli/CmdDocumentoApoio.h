#pragma once
// What the document subcommands share: the component set up as the program sets it for a check
// or a signature, without writing any file of its own, and messages folded to one line.
#include <string>

#include "dfe/ConfiguracoesNFe.h"
#include "dfe/FiscalNFe.h"

namespace selonota::cli {

// The program's crypto and signature back ends (OpenSSL and libxml2); nothing saved on the way.
inline void ConfigurarComponente(TFiscalNFe& nfe) {
    nfe.Configuracoes().Geral().SetSSLLib(libWinCrypt);
    nfe.Configuracoes().Arquivos().SetSalvar(false);
}

// The program's messages break lines with CR LF; a report line keeps them on one line.
inline std::string UmaLinha(const std::string& texto) {
    std::string r;
    for (std::size_t i = 0; i < texto.size(); ++i) {
        if (texto[i] == '\r' || texto[i] == '\n') {
            if (texto[i] == '\r' && i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
            if (i + 1 < texto.size()) r += " - ";
        } else {
            r += texto[i];
        }
    }
    return r;
}

}  // namespace selonota::cli
