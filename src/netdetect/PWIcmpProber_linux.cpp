#include "PWIcmpProber.h"

#include "PWIcmpPacket.h"

#include <QHostAddress>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t ReceiveBufferSize = 2048; // larger than any reply to a 56-byte probe

std::span<const std::uint8_t> Bytes(const char *data, ssize_t size) {
    return {reinterpret_cast<const std::uint8_t *>(data), std::size_t(std::max<ssize_t>(size, 0))};
}

// A prober on one ICMP socket. Datagram sockets get echo replies as plain ICMP messages (the kernel
// matches our identifier) and routers' reports through the error queue (IP_RECVERR); raw sockets get
// every ICMP datagram of the host, IP header included, and must pick out their own.
class SocketIcmpProber final : public PWIcmpProber {
public:
    SocketIcmpProber(int socket, PWIcmpSocketKind kind)
        : Socket(socket), Kind(kind), Identifier(std::uint16_t(QRandomGenerator::global()->generate())) {}
    ~SocketIcmpProber() override { ::close(Socket); }

    PWPingResult Ping(const QString &destination, int ttl, int size, int timeoutMs) override;
    QString DestinationAddress() const override { return Resolved ? QHostAddress(*Resolved).toString() : QString(); }

private:
    bool Resolve(const QString &destination);
    bool Send(const PWIcmpProbe &probe, int ttl);
    std::optional<PWIcmpReply> ReadReplies(const PWIcmpProbe &probe);
    std::optional<PWIcmpReply> ReadQueuedErrors(const PWIcmpProbe &probe);
    static std::optional<PWIcmpReply> QueuedError(msghdr &message, std::span<const std::uint8_t> original,
                                                  const PWIcmpProbe &probe);

    const int Socket;
    const PWIcmpSocketKind Kind;
    const std::uint16_t Identifier; // raw sockets only; the kernel chooses it for datagram sockets
    std::uint16_t Sequence = 0;
    bool Resolving = true; // the destination is resolved once, at the first probe
    std::optional<std::uint32_t> Resolved;
};

bool SocketIcmpProber::Resolve(const QString &destination) {
    if (!Resolving)
        return Resolved.has_value();
    Resolving = false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (::getaddrinfo(destination.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    Resolved = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return true;
}

bool SocketIcmpProber::Send(const PWIcmpProbe &probe, int ttl) {
    if (::setsockopt(Socket, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        return false;
    const QByteArray request = PWIcmpPacket::EchoRequest(probe.Identifier, probe.Sequence, probe.Data);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(probe.Destination);
    const ssize_t sent = ::sendto(Socket, request.constData(), size_t(request.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&target), sizeof target);
    return sent == request.size();
}

PWPingResult SocketIcmpProber::Ping(const QString &destination, int ttl, int size, int timeoutMs) {
    if (!Resolve(destination))
        return {};
    const PWIcmpProbe probe{*Resolved, Identifier, ++Sequence, PWIcmpPacket::EchoData(size)};
    if (!Send(probe, ttl))
        return {};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched{Socket, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&watched, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {}; // no answer in time (or the socket failed)
        std::optional<PWIcmpReply> reply;
        if (watched.revents & POLLERR)
            reply = ReadQueuedErrors(probe);
        if (!reply && (watched.revents & POLLIN))
            reply = ReadReplies(probe);
        if (reply)
            return reply->Kind == PWIcmpAnswer::Error ? PWPingResult{} : PWPingResult{true, reply->From};
    }
}

// Everything waiting on the socket; the first answer to the probe, foreign traffic dropped.
std::optional<PWIcmpReply> SocketIcmpProber::ReadReplies(const PWIcmpProbe &probe) {
    char buffer[ReceiveBufferSize];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = ::recvfrom(Socket, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                       reinterpret_cast<sockaddr *>(&from), &fromSize);
        if (got < 0)
            return std::nullopt;
        if (std::size_t(got) > sizeof buffer)
            continue; // truncated by the buffer: not one of our small replies
        const auto bytes = Bytes(buffer, got);
        const PWIcmpReply reply = Kind == PWIcmpSocketKind::Raw
                                      ? PWIcmpPacket::FromRawDatagram(bytes, probe)
                                      : PWIcmpPacket::FromPingMessage(bytes, ntohl(from.sin_addr.s_addr), probe);
        if (reply.Kind != PWIcmpAnswer::Foreign)
            return reply;
    }
}

// The error queue holds one record per report: the original request as data, the report itself as
// a sock_extended_err control message followed by the sending node's address (SO_EE_OFFENDER).
std::optional<PWIcmpReply> SocketIcmpProber::ReadQueuedErrors(const PWIcmpProbe &probe) {
    char data[ReceiveBufferSize];
    alignas(cmsghdr) char control[512];
    for (;;) {
        iovec part{data, sizeof data};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(Socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            // Nothing queued: a pending socket error raised POLLERR; reading it clears it.
            int error = 0;
            socklen_t errorSize = sizeof error;
            ::getsockopt(Socket, SOL_SOCKET, SO_ERROR, &error, &errorSize);
            return std::nullopt;
        }
        if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
            continue;
        if (auto reply = QueuedError(message, Bytes(data, got), probe))
            return reply;
    }
}

std::optional<PWIcmpReply> SocketIcmpProber::QueuedError(msghdr &message, std::span<const std::uint8_t> original,
                                                         const PWIcmpProbe &probe) {
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_RECVERR ||
            header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
            continue;
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(header), sizeof error);
        sockaddr_in offender;
        std::memcpy(&offender, CMSG_DATA(header) + sizeof error, sizeof offender);
        if (error.ee_origin != SO_EE_ORIGIN_ICMP || offender.sin_family != AF_INET)
            continue;
        const PWIcmpReply reply = PWIcmpPacket::FromQueuedError(error.ee_type, error.ee_code,
                                                                ntohl(offender.sin_addr.s_addr), original, probe);
        if (reply.Kind != PWIcmpAnswer::Foreign)
            return reply;
    }
    return std::nullopt;
}

// Datagram sockets report routers' ICMP errors only with IP_RECVERR; raw sockets see them as
// datagrams and are told to let nothing else through but echo replies and error reports.
bool Configure(int socket, PWIcmpSocketKind kind) {
    if (kind == PWIcmpSocketKind::Datagram) {
        const int on = 1;
        return ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
    }
    icmp_filter filter{};
    filter.data =
        ~((1u << IcmpEchoReply) | (1u << IcmpUnreachable) | (1u << IcmpTimeExceeded) | (1u << IcmpParameterProblem));
    ::setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter); // only narrows the traffic
    return true;
}

QString KindName(PWIcmpSocketKind kind) {
    return kind == PWIcmpSocketKind::Datagram ? QStringLiteral("ICMP datagram socket")
                                              : QStringLiteral("raw ICMP socket");
}

} // namespace

std::unique_ptr<PWIcmpProber> CreateSystemIcmpProber(QString *reason, const QList<PWIcmpSocketKind> &kinds) {
    QStringList refusals;
    for (const PWIcmpSocketKind kind : kinds) {
        const int type = kind == PWIcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
        const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (socket >= 0 && Configure(socket, kind))
            return std::make_unique<SocketIcmpProber>(socket, kind);
        // EACCES for a datagram socket: the process's group is outside net.ipv4.ping_group_range.
        // EPERM for a raw socket: the process lacks CAP_NET_RAW.
        refusals.append(KindName(kind) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
        if (socket >= 0)
            ::close(socket);
    }
    if (reason)
        *reason = refusals.join(QStringLiteral("; "));
    return nullptr;
}

PWIcmpProberFactory SystemIcmpProberFactory(QList<PWIcmpSocketKind> kinds) {
    return [kinds](QString *reason) { return CreateSystemIcmpProber(reason, kinds); };
}
