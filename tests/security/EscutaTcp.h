#pragma once
// A loopback port that only listens, for tests that must show nothing was sent somewhere: whatever
// connects to it is counted, nothing is answered.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class TEscutaTcp {
public:
    TEscutaTcp() {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(FFd, 16) == 0 &&
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
            FPorta = ntohs(a.sin_port);
            ::fcntl(FFd, F_SETFL, ::fcntl(FFd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~TEscutaTcp() {
        if (FFd >= 0) ::close(FFd);
    }
    TEscutaTcp(const TEscutaTcp&) = delete;
    TEscutaTcp& operator=(const TEscutaTcp&) = delete;
    int Porta() const { return FPorta; }
    // The connections made since the last call.
    int Conexoes() {
        int total = 0;
        for (int c; (c = ::accept(FFd, nullptr, nullptr)) >= 0; ++total) ::close(c);
        return total;
    }

private:
    int FFd = -1;
    int FPorta = 0;
};

// A loopback port nobody listens on: bound to get a free number, then released, so connecting to it
// is refused.
inline int PortaFechada() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int porta = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        porta = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return porta;
}
