/*
 * Prints the newest rows of the consultation journal as an aligned text table. The arguments are
 * parsed first, and a mistake in them ends the run with status 2 before the journal is touched.
 * The journal is then located from the program folder, opened for reading only and queried with
 * the key and limit. The rows become text cells, the cells are measured, and only then is the
 * table printed, so a failed read puts no partial table on standard output.
 */
#include "cli/CmdConsultas.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "dfe/FiscalDFePrograma.h"
#include "webservices/DiarioConsultas.h"
#include "xml/FiscalUtilStrings.h"

namespace selonota {

const char* const kUsoConsultas =
    "Uso: selonota consultas [--chave CHAVE] [--limite N]\n"
    "\n"
    "Lista as consultas à SEFAZ registradas no diário da pasta do programa (consultas.sqlite, ou o\n"
    "banco PostgreSQL de [Diario] Banco= em consultas.ini), das mais recentes para as mais antigas,\n"
    "com a hora local.\n"
    "\n"
    "  --chave     só as consultas desta chave de acesso (44 dígitos)\n"
    "  --limite    quantas linhas mostrar (padrão 20)\n";

namespace {

// Not derived from std::exception, so the parsing loop's own handler is the one that catches it
// and gives status 2 rather than 1.
struct TErroUso {
    std::string Mensagem;
};

// What a terminal would act on never reaches it: the journal is outside input.
std::string Visivel(const std::string& s) { return TextoDeFora(s); }

}  // namespace

int CmdConsultas(int argc, char** argv) {
    std::string chave;
    int limite = 20;
    try {
        for (int i = 0; i < argc; ++i) {
            std::string nome = argv[i], valor;
            // Arguments are taken in order: help after an unknown option is not reached, and that
            // option's error wins.
            if (nome == "-h" || nome == "--help") {
                std::cout << kUsoConsultas;
                return 0;
            }
            const auto igual = nome.find('=');
            // Splits "--limite=5" into the name "--limite" and the value "5"; without "=", the
            // next argument is consumed as the value, whatever it looks like.
            const bool comIgual = nome.rfind("--", 0) == 0 && igual != std::string::npos;
            if (comIgual) {
                valor = nome.substr(igual + 1);
                nome.resize(igual);
            }
            if (nome != "--chave" && nome != "--limite") throw TErroUso{"opção desconhecida: " + nome};
            if (!comIgual) {
                if (i + 1 >= argc) throw TErroUso{"falta o valor de " + nome};
                valor = argv[++i];
            }
            // Starts false for an empty value, so "--limite=" is refused before any conversion.
            bool digitos = !valor.empty();
            for (char c : valor) digitos = digitos && c >= '0' && c <= '9';
            if (nome == "--chave") {
                if (!digitos || valor.size() != 44)
                    throw TErroUso{"chave de acesso inválida: \"" + valor + "\" (use os 44 dígitos)"};
                chave = valor;
            } else {
                // The order matters: digits and length are checked before std::stoi, which
                // therefore cannot throw here. "000020" passes as 20, "0" fails the minimum, and
                // seven digits fail on length.
                if (!digitos || valor.size() > 6 || std::stoi(valor) < 1)
                    throw TErroUso{"valor inválido para --limite: \"" + valor + "\" (use um número de 1 a 999999)"};
                limite = std::stoi(valor);
            }
        }
    } catch (const TErroUso& e) {
        std::cerr << "selonota consultas: " << e.Mensagem << "\n"
                  << "Use 'selonota consultas --help' para ver as opções.\n";
        return 2;
    }

    try {
        const TLocalDiario local = LocalDiario(ProgramFolder());
        std::error_code ec;
        // A PostgreSQL journal has no local file to look for, so it goes straight to the
        // connection.
        if (!local.EhPostgres() && !std::filesystem::exists(local.Arquivo, ec)) {
            // Listing never creates the journal.
            std::cout << "Nenhuma consulta registrada (" << local.Arquivo << " não existe).\n";
            return 0;
        }
        // Listing writes nothing: a journal on a read-only disk or folder is listed as it is.
        TDiarioConsultas diario(local, true);
        const std::vector<TRegistroConsulta> linhas = diario.Recentes(chave, limite);
        if (linhas.empty()) {
            std::cout << "Nenhuma consulta registrada" << (chave.empty() ? "" : " para a chave " + chave) << ".\n";
            return 0;
        }
        std::vector<std::vector<std::string>> tabela = {
            {"QUANDO", "CHAVE", "CSTAT", "AUTORIZADOR", "CNPJ", "PROTOCOLO", "MOTIVO"}};
        // Each row needs exactly as many cells as the header, which sizes larguras. A status of 0
        // shows as "-", and a row in progress says so even if it holds a reason.
        for (const auto& r : linhas)
            tabela.push_back({HoraLocalComSegundos(r.Quando), Visivel(r.Chave), r.CStat ? std::to_string(r.CStat) : "-",
                              Visivel(r.Autorizador), Visivel(r.CNPJ), r.Protocolo.empty() ? "-" : Visivel(r.Protocolo),
                              r.EmAndamento                   ? "(em andamento)"
                              : r.CStat || !r.XMotivo.empty() ? Visivel(r.XMotivo)
                                                              : "(sem resposta)"});
        // Widths use the same Utf8Length as the padding below, so the unsigned subtraction there
        // cannot wrap. With CSTAT as the widest cell (5), "100" gets 5 - 3 + 2 = 4 blanks.
        std::vector<std::size_t> larguras(tabela[0].size(), 0);
        for (const auto& l : tabela)
            for (std::size_t i = 0; i < l.size(); ++i) larguras[i] = std::max(larguras[i], Utf8Length(l[i]));
        for (const auto& l : tabela) {
            std::string saida;
            for (std::size_t i = 0; i < l.size(); ++i) {
                saida += l[i];
                // The last column is not padded, so lines carry no trailing blanks.
                if (i + 1 < l.size()) saida += std::string(larguras[i] - Utf8Length(l[i]) + 2, ' ');
            }
            std::cout << saida << "\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace selonota
