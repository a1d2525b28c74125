"""A real SMTP server that takes OAuth 2.0 tokens only, for the OAuth end-to-end tests, on 127.0.0.1.

    smtp_introspecting_server.py CERT KEY MAILBOX INTROSPECTION_URL CLIENT_ID:CLIENT_SECRET
Requires STARTTLS, then AUTH XOAUTH2 or OAUTHBEARER (RFC 7628); every other mechanism is refused. A token
counts only when the authorization server's introspection (RFC 7662, asked as a confidential client)
says it is active and was issued for the user named beside it. A refused token gets the providers' usual
334 challenge with a JSON error, then 535. Every message is appended to MAILBOX, preceded by
"X-Test-OAuth: <user>"; every AUTH outcome is appended to MAILBOX.auth ("ok <user>" / "refused"), never
the token. Prints the port, then serves until stdin closes.
"""
import asyncio
import base64
import json
import ssl
import sys
import urllib.parse
import logging
import urllib.request

from aiosmtpd.smtp import SMTP, AuthResult

# aiosmtpd warns of a field it fills itself after every AUTH; that warning is noise here.
logging.getLogger("mail.log").setLevel(logging.ERROR)


def introspect(url, client, token):
    client_id, secret = client.split(":", 1)
    request = urllib.request.Request(url, data=urllib.parse.urlencode({"token": token}).encode(), method="POST")
    request.add_header("Authorization", "Basic " + base64.b64encode(f"{client_id}:{secret}".encode()).decode())
    request.add_header("Content-Type", "application/x-www-form-urlencoded")
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.load(answer)
    except Exception:
        return {"active": False}


def xoauth2_parts(blob):
    fields = dict(part.split("=", 1) for part in blob.decode().split("\x01") if "=" in part)
    return fields.get("user", ""), fields.get("auth", "")


def oauthbearer_parts(blob):
    text = blob.decode()
    header, _, rest = text.partition("\x01")
    user = next((part[2:] for part in header.split(",") if part.startswith("a=")), "")
    fields = dict(part.split("=", 1) for part in rest.split("\x01") if "=" in part)
    return user, fields.get("auth", "")


class Mailbox:
    def __init__(self, path, url, client):
        self.path, self.url, self.client = path, url, client

    def note(self, line):
        with open(self.path + ".auth", "a") as out:
            out.write(line + "\n")

    async def check(self, server, args, parts):
        blob = base64.b64decode(args[1]) if len(args) > 1 else await server.challenge_auth("")
        user, auth = parts(blob)
        token = auth[7:] if auth.startswith("Bearer ") else ""
        facts = await asyncio.get_running_loop().run_in_executor(None, introspect, self.url, self.client, token)
        if token and facts.get("active") and user and facts.get("sub") == user:
            self.note("ok " + user)
            return AuthResult(success=True, auth_data=user)
        self.note("refused")
        await server.challenge_auth(json.dumps({"status": "401", "schemes": "bearer"}))
        return AuthResult(success=False)

    async def auth_XOAUTH2(self, server, args):
        return await self.check(server, args, xoauth2_parts)

    async def auth_OAUTHBEARER(self, server, args):
        return await self.check(server, args, oauthbearer_parts)

    async def handle_DATA(self, server, session, envelope):
        if not session.authenticated:
            return "530 5.7.0 Authentication required"
        with open(self.path, "ab") as out:
            out.write(b"X-Test-OAuth: %s\n" % session.auth_data.encode())
            out.write(envelope.original_content or b"")
            out.write(b"\n.\n")
        return "250 OK queued"


async def main(cert, key, mailbox, url, client):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = Mailbox(mailbox, url, client)

    def factory():
        server = SMTP(handler, hostname="mail.test", tls_context=context, require_starttls=True,
                      auth_require_tls=True, auth_exclude_mechanism=["LOGIN", "PLAIN"])
        return server

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:6]))
