"""A real SMTP server for the relay's TLS tests, on 127.0.0.1 at a free port.

    smtp_server.py MODE CERT KEY MAILBOX
MODE: starttls (offers STARTTLS, requires it) or tls (TLS from the first byte). AUTH PLAIN/LOGIN
with user "sender" and password "secret", offered only over TLS. Every message is appended to MAILBOX,
preceded by a line telling whether it came over TLS, authenticated, and over a resumed TLS session. Every
QUIT is noted in MAILBOX.quit, with whether it came over TLS. Prints the port, then serves
until stdin closes.
"""
import asyncio
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Mailbox:
    def __init__(self, path):
        self.path = path

    async def handle_DATA(self, server, session, envelope):
        tls = server.transport.get_extra_info("ssl_object")
        resumed = tls is not None and tls.session_reused
        with open(self.path, "ab") as out:
            out.write(b"X-Test-Tls: %d auth: %d resumed: %d\n" % (tls is not None, bool(session.authenticated),
                                                                   resumed))
            out.write(envelope.original_content or b"")
            out.write(b"\n.\n")
        return "250 OK queued"

    async def handle_QUIT(self, server, session, envelope):
        with open(self.path + ".quit", "ab") as out:
            out.write(b"QUIT tls: %d\n" % (server.transport.get_extra_info("ssl_object") is not None))
        return "221 Bye"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b"sender" and auth_data.password == b"secret"
    return AuthResult(success=ok)


async def main(mode, cert, key, mailbox):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = Mailbox(mailbox)
    starttls = mode == "starttls"

    def factory():
        return SMTP(handler, hostname="mail.test", tls_context=context if starttls else None,
                    require_starttls=starttls, authenticator=authenticate,
                    # aiosmtpd does not see a TLS listener as TLS; there every connection is encrypted.
                    auth_require_tls=starttls)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", 0, ssl=None if starttls else context)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:5]))
