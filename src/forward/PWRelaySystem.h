#pragma once
#include <asio/ip/tcp.hpp>

#include <cstdint>

#include <string>
#include <system_error>

// What the relay needs of the operating system beyond sockets.
struct PWRelaySystem {
    // Raises the soft limit of open descriptors to the hard limit: every relayed connection holds
    // two sockets, and while bytes flow two pipes. Never fails; a refusal keeps the old limit.
    static void RaiseDescriptorLimit();
    // Writes to a socket whose peer has gone must fail with an error, not end the process.
    // Applies to the calling thread.
    static void IgnoreBrokenPipes();
    // Starts connecting a non-blocking socket: clear when connected already, in_progress while the
    // connection is under way (wait until the socket is writable, then ask ConnectResult), else why not.
    static std::error_code StartConnect(int socket, const asio::ip::tcp::endpoint &to);
    static std::error_code ConnectResult(int socket);
    // The relay's sockets are made close-on-exec (no program this one starts inherits them) and, but
    // for a listening socket, non-blocking by the call that creates them, and Asio is told so without
    // the ioctl and the extra deregistration it would otherwise make. OpenSocket opens socket (which
    // must be closed) for protocol; Accept takes the next client waiting on listener into client (which
    // must be closed), would_block when none waits; OpenListening opens listener (which must be closed).
    static void OpenSocket(asio::ip::tcp::socket &socket, const asio::ip::tcp &protocol, std::error_code &ec);
    static void Accept(asio::ip::tcp::acceptor &listener, asio::ip::tcp::socket &client, asio::ip::tcp::endpoint &peer,
                       std::error_code &ec);
    static void OpenListening(asio::ip::tcp::acceptor &listener, const asio::ip::tcp &protocol, std::error_code &ec);
    // Lets further listening sockets of this user bind listener's port (before its bind), the system
    // spreading new clients over them (SO_REUSEPORT).
    static void SharePort(asio::ip::tcp::acceptor &listener, std::error_code &ec);
    // A second descriptor of the same socket, close-on-exec; -1 when the system refuses one.
    static int DuplicateDescriptor(int handle);
    // Whether accepted sockets take TCP_NODELAY over from their listening socket.
    static bool AcceptedSocketsKeepNoDelay();
    // Whether a connection to address stays on this machine: loopback, the unspecified address, or an
    // address of one of its interfaces (also when these cannot be listed). Asks the system each time.
    static bool IsThisMachine(const asio::ip::address &address);
    static void CloseDescriptor(int handle);
    // Marks port as where a relay of this program listens, for every instance of any user of this
    // machine to see; the mark lasts while the returned descriptor is open (-1: no mark could be made).
    static int MarkRelayPort(uint16_t port);
    // Whether some instance of this program, of any user, marks port as its listening port. Keeps one
    // socket open per calling thread for the questions that follow, until the thread ends.
    static bool IsRelayPort(uint16_t port);
    // The program's own file, for the command that grants it a privilege; empty when unknown.
    static std::string ProgramPath();
};
