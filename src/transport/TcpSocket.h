#ifndef DQX_TRANSPORT_TCPSOCKET_H
#define DQX_TRANSPORT_TCPSOCKET_H

#include <string>

namespace dqx::tcp {

// Starts a connect to host:port on a new non-blocking socket. Returns true when
// it connected at once (the socket is then blocking again) and false when the
// connect is under way. Raises DQXE_NETWORK_ERROR on failure, leaving *socket as it was.
bool TcpConnect(const std::string& host, int port, int* socket, int receiveBufferSize);

// Waits for a connect under way; returns 0, DQXE_NETWORK_CONNECT_TIMEOUT or
// DQXE_NETWORK_ERROR. On success the socket is blocking again.
int WaitForConnect(int socket, int timeoutMs);

// A connected socket, or an error code raised; the socket is closed on failure.
int ConnectWithTimeout(const std::string& host, int port, int timeoutMs, int receiveBufferSize);

// The local port of a socket in host order, or 0.
int LocalPort(int socket);

}  // namespace dqx::tcp

#endif
