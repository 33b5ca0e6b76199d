#!/usr/bin/python3
"""A real SMTP server for the tests, on Debian's aiosmtpd.

    smtp_server.py --out FILE [--tls none|starttls|implicit] [--cert C --key K]
                   [--user U --password P] [--mechanisms PLAIN,LOGIN]

Listens on a free loopback port and prints it on the first line of standard
output. Every message received becomes one JSON line in FILE, decoded with
Python's own email package (so that the test sees what a mail program shows):
the envelope, the decoded subject, the body text, the raw header lines, whether
the session was encrypted and how it logged in.
"""
import argparse
import asyncio
import email
import email.policy
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out):
        self.out = out

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        if isinstance(raw, str):
            raw = raw.encode("utf-8", "surrogateescape")
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        record = {
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "subject": str(msg["subject"]),
            "date": str(msg["date"]),
            "messageId": str(msg["message-id"]),
            "contentType": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "body": body.get_content() if body is not None else None,
            "rawHeaders": raw.split(b"\r\n\r\n", 1)[0].decode("ascii", "replace"),
            "defects": [type(d).__name__ for d in msg.defects]
            + [type(d).__name__ for d in msg["subject"].defects],
            "tls": session.ssl is not None
            or server.transport.get_extra_info("ssl_object") is not None,
            "login": getattr(session, "morvane_login", None),
            "mechanism": getattr(session, "morvane_mechanism", None),
        }
        with open(self.out, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--tls", default="none", choices=["none", "starttls", "implicit"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--mechanisms", default="PLAIN,LOGIN")
    a = p.parse_args()

    context = None
    if a.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (
            isinstance(auth_data, LoginPassword)
            and auth_data.login.decode() == a.user
            and auth_data.password.decode() == a.password
        )
        if ok:
            session.morvane_login = auth_data.login.decode()
            session.morvane_mechanism = mechanism
        # handled=False: aiosmtpd answers a refusal itself (535).
        return AuthResult(success=ok, handled=False)

    offered = {m.strip().upper() for m in a.mechanisms.split(",") if m.strip()}
    kwargs = dict(
        decode_data=False,
        hostname="127.0.0.1",
        auth_exclude_mechanism=[m for m in ("PLAIN", "LOGIN") if m not in offered],
    )
    if a.user:
        # With TLS from the first byte the transport is encrypted already,
        # which aiosmtpd's own STARTTLS bookkeeping does not see.
        kwargs.update(authenticator=authenticator, auth_required=True,
                      auth_require_tls=a.tls == "starttls")
    if a.tls == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)

    recorder = Recorder(a.out)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(
            lambda: SMTP(recorder, **kwargs),
            host="127.0.0.1",
            port=0,
            ssl=context if a.tls == "implicit" else None,
        )
    )
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
