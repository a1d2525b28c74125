"""A real SMTP server that takes OAuth access tokens, for the relay's sign-in tests, on 127.0.0.1.

    smtp_oauth_server.py MODE CERT KEY MAILBOX MECHANISMS TOKEN
MODE: starttls (offers STARTTLS, requires it) or tls (TLS from the first byte). MECHANISMS: the OAuth
mechanisms offered, comma-separated (OAUTHBEARER, XOAUTH2), or "none". AUTH with one of them succeeds
only with TOKEN for user "anna@example.org"; a wrong token gets the mechanism's error challenge, then 535.
PLAIN and LOGIN are offered too (user "sender", password "secret"). Every AUTH is noted in MAILBOX.auth,
one line each, with what the client sent, decoded. Every message is appended to MAILBOX after a line
telling whether it came over TLS and authenticated. Prints the port, then serves until stdin closes.
"""
import asyncio
import base64
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

USER = b"anna@example.org"


class Server:
    def __init__(self, mailbox, token):
        self.mailbox = mailbox
        self.token = token.encode()

    def note(self, text):
        with open(self.mailbox + ".auth", "ab") as out:
            out.write(text.replace(b"\n", b" ") + b"\n")

    async def handle_DATA(self, server, session, envelope):
        tls = server.transport.get_extra_info("ssl_object")
        with open(self.mailbox, "ab") as out:
            out.write(b"X-Test-Tls: %d auth: %d\n" % (tls is not None, bool(session.authenticated)))
            out.write(envelope.original_content or b"")
            out.write(b"\n.\n")
        return "250 OK queued"

    async def bearer(self, server, args, mechanism, user_of):
        if len(args) == 2:
            response = base64.b64decode(args[1])
        else:
            response = await server.challenge_auth("")
            if response is MISSING:
                return AuthResult(success=False, handled=True)
        self.note(mechanism + b" " + response.replace(b"\x01", b"^A"))
        fields = dict(part.split(b"=", 1) for part in response.split(b"\x01") if b"=" in part and b"," not in part)
        if user_of(response) == USER and fields.get(b"auth") == b"Bearer " + self.token:
            return AuthResult(success=True)
        answer = await server.challenge_auth(b'{"status":"401","schemes":"bearer"}')
        self.note(mechanism + b" after the error challenge: " + (answer if answer is not MISSING else b"*"))
        return AuthResult(success=False, handled=False)

    async def auth_XOAUTH2(self, server, args):
        def user(response):
            first = response.split(b"\x01")[0]
            return first[5:] if first.startswith(b"user=") else b""
        return await self.bearer(server, args, b"XOAUTH2", user)

    async def auth_OAUTHBEARER(self, server, args):
        def user(response):
            header = response.split(b"\x01")[0]
            for part in header.split(b","):
                if part.startswith(b"a="):
                    return part[2:]
            return b""
        return await self.bearer(server, args, b"OAUTHBEARER", user)


async def main(mode, cert, key, mailbox, mechanisms, token):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = Server(mailbox, token)
    starttls = mode == "starttls"
    offered = [] if mechanisms == "none" else mechanisms.split(",")
    excluded = [m for m in ("XOAUTH2", "OAUTHBEARER") if m not in offered]

    def authenticate(server, session, envelope, mechanism, data):
        if isinstance(data, LoginPassword):
            handler.note(mechanism.encode() + b" " + data.login + b" " + data.password)
            return AuthResult(success=data.login == b"sender" and data.password == b"secret", handled=False)
        return AuthResult(success=False, handled=False)

    def factory():
        return SMTP(handler, hostname="mail.test", tls_context=context if starttls else None,
                    require_starttls=starttls, authenticator=authenticate, auth_require_tls=starttls,
                    auth_exclude_mechanism=excluded)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", 0, ssl=None if starttls else context)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:7]))
