#pragma once

#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelicast::test {

// A port of 127.0.0.1 on which nobody listens, for as long as the object lives: a socket is
// bound to it and never listens, so a connection is refused, and no other program can take
// the number in the meantime (as it could once a closed server had given it back).
class UnlistenedPort
{
public:
    UnlistenedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~UnlistenedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UnlistenedPort(const UnlistenedPort &) = delete;
    UnlistenedPort &operator=(const UnlistenedPort &) = delete;

    // 0 when no port could be bound.
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace pelicast::test
