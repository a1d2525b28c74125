#pragma once
#include <string>

// What the relay needs of the operating system beyond sockets.
struct PWRelaySystem {
    // Raises the soft limit of open descriptors to the hard limit: every relayed connection holds
    // two sockets, and while bytes flow two pipes. Never fails; a refusal keeps the old limit.
    static void RaiseDescriptorLimit();
    // Writes to a socket whose peer has gone must fail with an error, not end the process.
    // Applies to the calling thread.
    static void IgnoreBrokenPipes();
    // Whether accepted sockets take TCP_NODELAY over from their listening socket.
    static bool AcceptedSocketsKeepNoDelay();
    // The program's own file, for the command that grants it a privilege; empty when unknown.
    static std::string ProgramPath();
};
