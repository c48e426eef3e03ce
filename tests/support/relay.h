// A TCP relay on loopback between a client and the server that counts the
// client's round trips, optionally holding every chunk back a few ms each way.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <thread>

namespace pgsandbox {

// Listens on 127.0.0.1 on a free port and forwards each accepted connection to
// host:port, byte for byte (TLS passes through untouched). It runs on a thread
// of its own, so a client blocked in libpq on the test's thread is served.
//
// A round trip is a turnaround of the client: it sends, then waits for the
// server's answer before sending again. The relay counts a burst of client
// bytes as a new round trip when server bytes reached the client since the
// client last sent (or it is the connection's first burst). Server bytes are
// taken to reach the client when the relay hands them on, after the delay.
class Relay {
public:
    Relay(const QString& host, const QString& port, int delayMs = 0);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString port() const { return QString::number(port_); }

    int roundTrips() const { return roundTrips_.load(); } // since the last reset, all connections
    void resetRoundTrips() { roundTrips_ = 0; }
    int connections() const { return connections_.load(); } // accepted so far
    // Connections not yet closed on both sides: once a client has gone, its
    // last bytes are counted when this no longer holds its connection.
    int openConnections() const { return openConnections_.load(); }
    qint64 clientBytes() const { return clientBytes_.load(); }
    qint64 serverBytes() const { return serverBytes_.load(); }

private:
    void run();

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    int delayMs_ = 0;
    std::string targetHost_, targetPort_;
    std::atomic<int> roundTrips_{0}, connections_{0}, openConnections_{0};
    std::atomic<qint64> clientBytes_{0}, serverBytes_{0};
    std::thread thread_;
};

} // namespace pgsandbox
