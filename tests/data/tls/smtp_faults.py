"""Mail servers that fail in the ways a relay must explain, each on 127.0.0.1 at a free port.

    smtp_faults.py MODE CERT KEY
MODE:
  mail      a real SMTP server (aiosmtpd) in the clear: 550 to RCPT for any address starting with
            "refuse", the connection dropped at the end of a message whose subject is "cut", else 250.
  silent    a port that takes connections and never says a word.
  tls421    TLS from the first byte, then "421" as the greeting.
  hugeline  a greeting line of 1 MiB that never ends.
  tls       a real SMTP server (aiosmtpd) behind TLS from the first byte.
Prints the port, then serves until stdin closes.
"""
import asyncio
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP


class Mailbox:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refuse"):
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if b"Subject: cut" in (envelope.original_content or b""):
            server.transport.abort()
            return "250 never sent"
        return "250 2.0.0 Ok: queued as 4TEST1"


async def say_and_wait(reader, writer, words):
    try:
        writer.write(words)
        await writer.drain()
        await reader.read()
    except ConnectionError:
        pass  # the relay gave up on us: what it was made for
    writer.close()


async def main(mode, cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    loop = asyncio.get_running_loop()
    if mode == "silent":
        quiet = socket.socket()
        quiet.bind(("127.0.0.1", 0))
        quiet.listen(64)
        port = quiet.getsockname()[1]
    elif mode in ("tls421", "hugeline"):
        words = b"421 4.3.2 Service shutting down\r\n" if mode == "tls421" else b"220-" + b"x" * (1024 * 1024)
        server = await asyncio.start_server(lambda r, w: say_and_wait(r, w, words), "127.0.0.1", 0,
                                            ssl=context if mode == "tls421" else None)
        port = server.sockets[0].getsockname()[1]
    else:
        server = await loop.create_server(lambda: SMTP(Mailbox(), hostname="mail.test"), "127.0.0.1", 0,
                                          ssl=context if mode == "tls" else None)
        port = server.sockets[0].getsockname()[1]
    print(port, flush=True)
    await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    asyncio.run(main(*sys.argv[1:4]))
