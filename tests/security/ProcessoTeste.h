#pragma once
// Starts a helper process for a test (a local server), reads the "PORT <n>" line it prints first,
// and stops it again with SIGTERM (SIGKILL only if it does not end within a few seconds).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace selonota::teste {

class TProcessoTeste {
public:
    TProcessoTeste() = default;
    TProcessoTeste(const TProcessoTeste&) = delete;
    TProcessoTeste& operator=(const TProcessoTeste&) = delete;
    ~TProcessoTeste() { Parar(); }

    // Runs argv[0] (searched in PATH) and waits for its "PORT <n>" line; false when it did not come.
    bool Iniciar(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        FPid = fork();
        if (FPid < 0) return false;
        if (FPid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        FSaida = fdopen(fds[0], "r");
        char linha[128] = {};
        if (!FSaida || !std::fgets(linha, sizeof linha, FSaida)) return false;
        return std::sscanf(linha, "PORT %d", &FPorta) == 1 && FPorta > 0;
    }

    int Porta() const { return FPorta; }
    pid_t Pid() const { return FPid; }

    // SIGTERM, then waits up to 5 s; returns the exit status (or -1).
    int Parar() {
        int status = -1;
        if (FPid > 0) {
            kill(FPid, SIGTERM);
            for (int i = 0; i < 100; ++i) {
                if (waitpid(FPid, &status, WNOHANG) == FPid) {
                    FPid = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (FPid > 0) {
                kill(FPid, SIGKILL);
                waitpid(FPid, &status, 0);
                FPid = -1;
                status = -1;
            }
        }
        if (FSaida) {
            std::fclose(FSaida);
            FSaida = nullptr;
        }
        return status;
    }

private:
    pid_t FPid = -1;
    FILE* FSaida = nullptr;
    int FPorta = 0;
};

// A fresh temporary folder, removed at the end.
class TPastaTemp {
public:
    TPastaTemp() {
        std::string modelo = (std::filesystem::temp_directory_path() / "selonota-XXXXXX").string();
        FPath = mkdtemp(modelo.data()) ? modelo : std::string();
    }
    ~TPastaTemp() {
        std::error_code ec;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
    }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

}  // namespace selonota::teste
