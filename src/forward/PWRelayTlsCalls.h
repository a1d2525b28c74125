#pragma once
#include <asio/error.hpp>
#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <system_error>

// How the relay's TLS link reads the outcome of an OpenSSL call on its non-blocking socket.
namespace PWRelayTlsCalls {

inline bool WantsSocket(int error) {
    return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
}

// Why an OpenSSL call that cannot go on stopped, in the words Asio's TLS streams use. Read at once
// after the call: it takes the thread's error queue and errno.
inline std::error_code TlsError(int error) {
    const int systemError = errno;
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN)
        return asio::error::eof;
    if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return asio::ssl::error::stream_truncated;
    if (code != 0)
        return {static_cast<int>(code), asio::error::get_ssl_category()};
    if (error == SSL_ERROR_SYSCALL && systemError != 0)
        return {systemError, std::system_category()};
    return asio::ssl::error::unexpected_result;
}

} // namespace PWRelayTlsCalls
