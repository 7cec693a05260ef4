#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/CmdAssinar.h"
#include "cli/CmdCertificados.h"
#include "cli/CmdRestaurar.h"
#include "cli/CmdServicos.h"
#include "cli/CmdVerificar.h"
#include "cli/Encerrar.h"
#include "security/DFeWinCrypt.h"

#ifdef SELONOTA_HAVE_APP
#include "cli/AbrirJanela.h"
#else
#include "cli/CmdConsultas.h"
#endif

namespace {

const char* kUsage =
    "Uso: selonota [opções] [comando]\n"
    "\n"
    "Anexa o protocolo de autorização da SEFAZ a uma NF-e ou NFC-e assinada (nfeProc).\n"
    "Sem comando, e com uma tela disponível, abre a janela.\n"
    "\n"
    "Comandos:\n"
    "  protocolar       consulta a SEFAZ e anexa o protocolo, como o botão \"Protocolar XML\"\n"
    "                   (selonota protocolar --help)\n"
    "  consultar        consulta na SEFAZ a situação de uma chave, sem o XML (selonota consultar --help)\n"
    "  status           pergunta à SEFAZ se o serviço está em operação (selonota status --help)\n"
    "  vigiar           vigia uma pasta e protocola cada NF-e que chega nela (selonota vigiar --help)\n"
    "  verificar        confere a assinatura (e o protocolo de um nfeProc) de arquivos de NF-e\n"
    "  assinar          assina de novo uma NF-e com um certificado A1 (.pfx) ou A3 (token, --pkcs11)\n"
    "  restaurar        grava a forma assinada de uma NF-e que uma ferramenta só reformatou\n"
    "  servicos         mostra a tabela, o endereço e a SOAP action que uma consulta usaria\n"
    "  consultas        lista as consultas à SEFAZ registradas no diário (selonota consultas --help)\n"
    "  certificados     mostra um certificado A1 (--pfx ARQUIVO) ou os tokens A3 (--pkcs11 MODULO.so)\n"
    "\n"
    "Opções:\n"
    "  -h, --help       mostra esta ajuda\n"
    "  -v, --version    mostra a versão\n";

#ifdef SELONOTA_HAVE_APP
bool TemTela() {
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* s = std::getenv(v); s && *s) return true;
    return false;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const std::string comando = argv[1];
#ifdef SELONOTA_HAVE_APP
        // The commands that talk to SEFAZ need the certificate, the window's road (Qt) and the transport
        // (libcurl): they live in selonota-protocolar beside this program, which the local commands spare
        // loading, with `consultas` (the journal's database libraries). protocolar takes its own arguments;
        // the others go with their name first.
        if (comando == "protocolar")
            return selonota::ExecutarAoLado("selonota-protocolar", argv + 2, "não foi possível executar protocolar");
        bool online = false;
        if (comando == "verificar")
            for (int i = 2; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
                online = online || std::strcmp(argv[i], "--online") == 0;
        if (comando == "status" || comando == "consultar" || comando == "vigiar" || comando == "consultas" || online)
            return selonota::ExecutarAoLado("selonota-protocolar", argv + 1,
                                            ("não foi possível executar " + comando).c_str());
#endif
        // The local commands need no OpenSSL configuration file (no TLS here; a PKCS#11 token is opened
        // through libp11 without one): reading it costs each process more than checking a document.
        if (comando == "verificar" || comando == "assinar" || comando == "certificados" || comando == "consultas" ||
            comando == "restaurar" || comando == "servicos")
            selonota::OpenSSLSemConfiguracao();
        using selonota::cli::Encerrar;
        if (comando == "verificar") {
            // verificar shows no text of OpenSSL's: its verdicts come from the checks themselves.
            selonota::OpenSSLSemTextosDeErro();
            Encerrar(selonota::CmdVerificar(argc - 2, argv + 2));
        }
        if (comando == "assinar") Encerrar(selonota::CmdAssinar(argc - 2, argv + 2));
        if (comando == "certificados") Encerrar(selonota::CmdCertificados(argc - 2, argv + 2));
#ifndef SELONOTA_HAVE_APP
        if (comando == "consultas") return selonota::CmdConsultas(argc - 2, argv + 2);
#endif
        if (comando == "restaurar") Encerrar(selonota::CmdRestaurar(argc - 2, argv + 2));
        if (comando == "servicos") Encerrar(selonota::CmdServicos(argc - 2, argv + 2));
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "-v" || a == "--version") {
            std::cout << "selonota " << SELONOTA_VERSION << "\n";
            return 0;
        }
        std::cerr << "selonota: opção ou comando desconhecido: " << a << "\n"
                  << "Use 'selonota --help' para ver as opções.\n";
        return 2;
    }
#ifdef SELONOTA_HAVE_APP
    if (TemTela()) return selonota::AbrirJanela(argv);
#endif
    std::cout << kUsage;
    return 0;
}
