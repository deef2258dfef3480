#!/usr/bin/python3
"""A mail relay for the tests, on the loopback address (or --host): aiosmtpd on a port the system
picks.

    smtp_relay.py FOLDER [--user NAME --password-file FILE] [--host ADDRESS] [--drop-reused]
                  [--drop-after-data N|all] [--stall-after-data] [--stall-at-recipient]
                  [--tls-cert CERT --tls-key KEY [--implicit-tls]]

Writes the port to FOLDER/port when it listens, then keeps every message it accepts as
FOLDER/NNNN.eml (the data as received) beside FOLDER/NNNN.json (the envelope and the login),
each put in place whole. With a certificate it offers STARTTLS and requires it, or with
--implicit-tls speaks TLS from the start (smtps). With --drop-reused, a connection that has brought a message is dropped
without an answer when it starts another (as a relay that closed an idle connection). With
--drop-after-data, the first N messages (or all of them) are kept, then their connections dropped
before any answer, as with a "vanish" recipient. With --stall-after-data, every message is kept
and never answered; with --stall-at-recipient, RCPT TO is never answered (the connection stays
open, silent, until the client gives up). With --user, a client must log in with that name and password.
A sender whose address starts with "blocked" is refused (553 at MAIL FROM). What a recipient's
local part starts with decides the relay's answer:
    busy...    451 at RCPT TO (try again later)
    nobody...  550 at RCPT TO (no such mailbox)
    reject...  554 after the data (message refused)
    defer...   452 after the data (try again later)
    vanish...  the message is kept, then the connection is dropped before any answer
Ends on SIGTERM.
"""
import argparse
import asyncio
import json
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Relay:
    def __init__(self, folder, drop_reused, drop_after_data=0, stall_after_data=False, stall_at_recipient=False):
        self.folder = folder
        self.count = 0
        self.drop_reused = drop_reused
        self.drop_after_data = drop_after_data
        self.stall_after_data = stall_after_data
        self.stall_at_recipient = stall_at_recipient

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address.startswith("blocked"):
            return "553 5.7.1 Sender not allowed to relay"
        if self.drop_reused and getattr(session, "test_delivered", False):
            server.transport.abort()
            return "421 4.3.0 never heard"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 2.1.0 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.stall_at_recipient:
            await asyncio.sleep(3600)
        local = address.split("@")[0]
        if local.startswith("busy"):
            return "451 4.2.1 Mailbox busy, try again later"
        if local.startswith("nobody"):
            return "550 5.1.1 <%s>: no such mailbox here" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        locals_ = [r.split("@")[0] for r in envelope.rcpt_tos]
        if any(l.startswith("reject") for l in locals_):
            return "554 5.7.1 Message content rejected"
        if any(l.startswith("defer") for l in locals_):
            return "452 4.3.1 Insufficient system storage"
        self.count += 1
        base = os.path.join(self.folder, "%04d" % self.count)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": getattr(session, "test_login", None),
            "tls": bool(session.ssl) or server.transport.get_extra_info("sslcontext") is not None,
        }
        for suffix, data in ((".eml", envelope.original_content),
                             (".json", json.dumps(meta).encode())):
            with open(base + suffix + ".part", "wb") as f:
                f.write(data)
            os.rename(base + suffix + ".part", base + suffix)
        session.test_delivered = True
        if self.stall_after_data:
            await asyncio.sleep(3600)
        if any(l.startswith("vanish") for l in locals_) or self.count <= self.drop_after_data:
            server.transport.abort()
            return "250 2.0.0 never heard"
        return "250 2.0.0 Queued as %04d" % self.count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--user")
    parser.add_argument("--password-file")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--drop-reused", action="store_true")
    parser.add_argument("--drop-after-data", default="0")
    parser.add_argument("--stall-after-data", action="store_true")
    parser.add_argument("--stall-at-recipient", action="store_true")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--implicit-tls", action="store_true")
    args = parser.parse_args()

    password = None
    if args.user:
        with open(args.password_file, "rb") as f:
            password = f.read()

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
              and auth_data.password == password)
        if ok:
            session.test_login = args.user
        return AuthResult(success=ok, handled=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    drop = float("inf") if args.drop_after_data == "all" else int(args.drop_after_data)
    relay = Relay(args.folder, args.drop_reused, drop, args.stall_after_data, args.stall_at_recipient)
    options = {}
    if args.user:
        options = dict(authenticator=authenticate, auth_required=True, auth_require_tls=False)

    context = None
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        if not args.implicit_tls:
            options.update(tls_context=context, require_starttls=True)

    def factory():
        return SMTP(relay, hostname="relay.test", loop=loop, **options)

    server = loop.run_until_complete(loop.create_server(
        factory, host=args.host, port=0, ssl=context if args.implicit_tls else None))
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(args.folder, "port.part"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.folder, "port.part"), os.path.join(args.folder, "port"))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.run_forever()


if __name__ == "__main__":
    main()
