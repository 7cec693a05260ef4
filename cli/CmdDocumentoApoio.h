#pragma once
// What the document subcommands share: the component set up as the program sets it for a check
// or a signature, without writing any file of its own, and messages folded to one line.
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

#include "dfe/ConfiguracoesNFe.h"
#include "componente/FiscalNFe.h"
#include "componente/NotasFiscais.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota::cli {

// The program's crypto and signature back ends (OpenSSL and libxml2); nothing saved on the way.
inline void ConfigurarComponente(TFiscalNFe& nfe) {
    nfe.Configuracoes().Geral().SetSSLLib(libWinCrypt);
    nfe.Configuracoes().Arquivos().SetSalvar(false);
}

// The program's messages break lines with CR LF and carry values from outside; a report line keeps
// them on one line and shows no control character.
inline std::string UmaLinha(const std::string& texto) { return TextoDeFora(texto, " - "); }

// A failure already worded for the user ("ARQUIVO: what went wrong").
struct TFalha {
    std::string Mensagem;
};

// The whole file, or TFalha naming what is wrong with it.
inline std::string LerArquivoInteiro(const std::string& caminho) {
    std::error_code ec;
    if (!std::filesystem::exists(caminho, ec)) throw TFalha{caminho + ": arquivo não encontrado"};
    if (!std::filesystem::is_regular_file(caminho, ec)) throw TFalha{caminho + ": não é um arquivo"};
    std::ifstream in(caminho, std::ios::binary);
    std::string dados((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw TFalha{caminho + ": não foi possível ler o arquivo"};
    return dados;
}

// That the file is there and opens for reading, with LerArquivoInteiro's messages, without reading it:
// what is wrong with it is told before a password is asked for, and its text is read once, by its reader.
inline void ConferirLegivel(const std::string& caminho) {
    std::error_code ec;
    if (!std::filesystem::exists(caminho, ec)) throw TFalha{caminho + ": arquivo não encontrado"};
    if (!std::filesystem::is_regular_file(caminho, ec)) throw TFalha{caminho + ": não é um arquivo"};
    std::ifstream in(caminho, std::ios::binary);
    if (!in) throw TFalha{caminho + ": não foi possível ler o arquivo"};
}

// Loads `arquivo` into `notas` and returns its one document; a file that is no NF-e, cannot be
// read as one, or holds several (`umDeCadaVez` says what to do then) raises TFalha.
inline NotaFiscal& CarregarUmaNFe(TNotasFiscais& notas, const std::string& arquivo, const std::string& umDeCadaVez) {
    try {
        if (!notas.LoadFromFile(arquivo)) throw TFalha{arquivo + ": não é uma NF-e (nenhum elemento NFe encontrado)"};
    } catch (const TFalha&) {
        throw;
    } catch (const std::exception& e) {
        throw TFalha{arquivo + ": não é uma NF-e legível: " + UmaLinha(e.what())};
    }
    if (notas.Count() != 1)
        throw TFalha{arquivo + ": o arquivo tem " + std::to_string(notas.Count()) + " documentos; " + umDeCadaVez};
    return notas.Items(0);
}

// Runs a subcommand's work: 0 when it returns, 1 after its failure went to standard error.
inline int Executar(const std::function<void()>& trabalho) {
    try {
        trabalho();
        return 0;
    } catch (const TFalha& e) {
        std::cerr << "selonota: " << UmaLinha(e.Mensagem) << "\n";
    } catch (const std::exception& e) {
        std::cerr << "selonota: " << UmaLinha(e.what()) << "\n";
    }
    return 1;
}

}  // namespace selonota::cli
