"""Loopback SMTP server for the e-mail tests.

Listens on a free port of 127.0.0.1, prints "PORT <n>" on stdout once it
accepts connections, and stores every accepted message as a folder "msgNNNN" in the
output directory, one file per field (written under a temporary name, then
renamed, so a reader never sees half a message).
"""
import argparse
import asyncio
import email
import email.policy
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--outdir", required=True)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--refuse-rcpt", help="reply given to every RCPT, e.g. '550 No such user'")
    p.add_argument("--refuse-data", help="reply given after the message data, e.g. '451 Try later'")
    return p.parse_args()


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.refuse_rcpt:
            return self.args.refuse_rcpt
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.refuse_data:
            return self.args.refuse_data
        raw = envelope.original_content or envelope.content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_content() if not msg.is_multipart() else ""
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": "\n".join(envelope.rcpt_tos),
            "header_names": "\n".join(k for k, _ in msg.raw_items()),
            "from": str(msg.get("From", "")),
            "to": str(msg.get("To", "")),
            "subject": str(msg.get("Subject", "")),
            "body": body,
            "authenticated": "1" if session.authenticated else "0",
            "tls": "1" if (session.ssl is not None or self.args.tls == "implicit") else "0",
            "raw": raw.decode("utf-8", "replace"),
        }
        self.count += 1
        name = os.path.join(self.args.outdir, "msg%04d" % self.count)
        os.mkdir(name + ".tmp")
        for key, value in record.items():
            with open(os.path.join(name + ".tmp", key), "w", encoding="utf-8", newline="") as f:
                f.write(value)
        os.rename(name + ".tmp", name)
        return "250 Message accepted"


def authenticator(args):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (getattr(auth_data, "login", None) == args.user.encode()
              and getattr(auth_data, "password", None) == args.password.encode())
        return AuthResult(success=ok, handled=False)
    return check


async def main():
    args = parse_args()
    ctx = None
    if args.tls != "none":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    handler = Handler(args)

    def factory():
        kw = {}
        if args.user:
            kw["authenticator"] = authenticator(args)
            kw["auth_required"] = True
            # Over implicit TLS aiosmtpd does not see the TLS layer itself.
            kw["auth_require_tls"] = args.tls == "starttls"
        else:
            kw["auth_require_tls"] = False
        if args.tls == "starttls":
            kw["tls_context"] = ctx
            kw["require_starttls"] = True
        return SMTP(handler, hostname="peer.test", **kw)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        factory, host="127.0.0.1", port=0,
        ssl=ctx if args.tls == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    # The test closes our stdin (or ends) when it is done with us.
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    await reader.read()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
