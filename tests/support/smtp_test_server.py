#!/usr/bin/python3
"""A local SMTP server for the e-mail tests (Debian's python3-aiosmtpd).

Listens on a free port of 127.0.0.1, prints "READY <port>" once it accepts connections, and
keeps every message it accepts as <folder>/message-NNNN.eml (the envelope in two X-Envelope
lines, then the message as received), and a line for every connection in
<folder>/connections.log. With --cert and --key it offers STARTTLS and requires it
before AUTH and MAIL; without them it speaks plain SMTP and takes AUTH in the clear. Logins
other than --user/--password are refused. A line of a message longer than 998 characters
(RFC 5321 4.5.3.1.6: 1000 with its CR LF) is answered "500 Line too long", as standard servers
do. With --smtputf8 it offers SMTPUTF8 (RFC 6531) and marks a message sent with it by an
envelope line "X-Envelope-SMTPUTF8: yes"; without it, as most servers, it does not. With
--drop-in-data it answers DATA with 354, reads one line of the message and drops the
connection; with --stall-in-data it reads that line, leaves the file "stalled" and says nothing
more, until a file "unstall" appears in the folder: then it drops the connection. It ends when
its standard input closes.
"""
import argparse
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Keeper:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "message-%04d.eml" % self.count)
        content = envelope.original_content or envelope.content
        if isinstance(content, str):
            content = content.encode("utf-8")
        with open(path + ".part", "wb") as out:
            out.write(("X-Envelope-From: %s\r\n" % envelope.mail_from).encode("utf-8"))
            out.write(("X-Envelope-To: %s\r\n" % ", ".join(envelope.rcpt_tos)).encode("utf-8"))
            if envelope.smtp_utf8:
                out.write(b"X-Envelope-SMTPUTF8: yes\r\n")
            out.write(content)
        os.rename(path + ".part", path)
        return "250 Message accepted for delivery"


class LimitedSMTP(SMTP):
    """Refuses a message with a line over 998 characters (aiosmtpd's own default is 1001 with
    the CR LF)."""

    line_length_limit = 1000


class DroppingSMTP(LimitedSMTP):
    """Takes the message's first line after DATA, then drops the connection."""

    async def smtp_DATA(self, arg):
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        await self._reader.readline()
        self.transport.close()


class StallingSMTP(LimitedSMTP):
    """Takes the message's first line after DATA, leaves a file "stalled" in the folder, then
    keeps the connection open and says nothing more, until a file "unstall" appears in the
    folder: then it drops the connection."""

    folder = None

    async def smtp_DATA(self, arg):
        await self.push("354 End data with <CR><LF>.<CR><LF>")
        await self._reader.readline()
        with open(os.path.join(StallingSMTP.folder, "stalled"), "w") as mark:
            mark.write("stalled\n")
        for _ in range(36000):
            if os.path.exists(os.path.join(StallingSMTP.folder, "unstall")):
                self.transport.close()
                return
            await asyncio.sleep(0.1)


def make_authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == user.encode("utf-8")
              and auth_data.password == password.encode("utf-8"))
        return AuthResult(success=ok, handled=False)
    return check


async def serve(args):
    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)
    keeper = Keeper(args.folder)
    authenticator = make_authenticator(args.user, args.password)

    kind = DroppingSMTP if args.drop_in_data else StallingSMTP if args.stall_in_data else LimitedSMTP
    StallingSMTP.folder = args.folder

    def protocol():
        # Every connection is counted, so that a test can tell that none was made.
        with open(os.path.join(args.folder, "connections.log"), "a") as log:
            log.write("connection\n")
        return kind(keeper, hostname="localhost", tls_context=tls, require_starttls=tls is not None,
                    authenticator=authenticator, auth_required=True, auth_require_tls=tls is not None,
                    decode_data=False, enable_SMTPUTF8=args.smtputf8)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(protocol, host="127.0.0.1", port=0)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--drop-in-data", action="store_true")
    parser.add_argument("--stall-in-data", action="store_true")
    parser.add_argument("--smtputf8", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
