"""An SMTP server for the tests, on loopback, over Debian's python3-aiosmtpd.

    smtp_sink.py FOLDER MODE USER PASSWORD [CERT KEY]

MODE is "plain" (no TLS offered), "starttls" (STARTTLS offered) or "smtps" (TLS from the first
byte); CERT and KEY (PEM) are needed for the last two. AUTH LOGIN with USER and PASSWORD is
required before MAIL (plain text is allowed for it, as the client decides). Writes the port it
listens on to FOLDER/port once it accepts connections; each message taken becomes
FOLDER/message-N.json, decoded: envelope, headers, body, attachments (base64) and the raw text.
Every AUTH attempt adds a line "mechanism user ok" to FOLDER/auth.log.
"""
import asyncio
import base64
import email
import email.policy
import json
import os
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

folder, mode, user, password = sys.argv[1:5]
cert, key = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else (None, None)
count = 0


def tls_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
          and auth_data.login == user.encode() and auth_data.password == password.encode())
    login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else ""
    with open(os.path.join(folder, "auth.log"), "a") as log:
        log.write(f"{mechanism} {login} {'ok' if ok else 'refused'}\n")
    return AuthResult(success=ok, handled=False)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        raw = envelope.original_content or envelope.content
        try:
            record = decoded(server, session, raw)
        except Exception as e:  # a message the parser cannot take is kept raw, with the reason
            record = {"error": repr(e)}
        record["mail_from"] = envelope.mail_from
        record["rcpt_tos"] = envelope.rcpt_tos
        record["raw"] = raw.decode("latin-1")
        path = os.path.join(folder, f"message-{count}.json")
        with open(path + ".part", "w") as out:
            json.dump(record, out)
        os.rename(path + ".part", path)
        return "250 OK"


def decoded(server, session, raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = msg.get_body(preferencelist=("plain",))
    return {
        "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
        "from_name": msg["From"].addresses[0].display_name if msg["From"] else "",
        "from_address": msg["From"].addresses[0].addr_spec if msg["From"] else "",
        "to": [a.addr_spec for a in msg["To"].addresses] if msg["To"] else [],
        "subject": str(msg["Subject"]) if msg["Subject"] is not None else None,
        "date": str(msg["Date"]) if msg["Date"] is not None else None,
        "message_id": str(msg["Message-ID"]) if msg["Message-ID"] is not None else None,
        "header_names": list(msg.keys()),
        "body": body.get_content() if body is not None else None,
        "attachments": [
            {
                "filename": part.get_filename(),
                "content_type": part.get_content_type(),
                "data": base64.b64encode(part.get_payload(decode=True)).decode(),
            }
            for part in msg.iter_attachments()
        ],
    }


def factory():
    return SMTP(
        Handler(),
        tls_context=tls_context() if mode == "starttls" else None,
        authenticator=authenticator,
        auth_required=True,
        auth_require_tls=False,
        hostname="sink.localhost",
    )


async def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, sock=sock, ssl=tls_context() if mode == "smtps" else None)
    with open(os.path.join(folder, "port.part"), "w") as out:
        out.write(str(sock.getsockname()[1]))
    os.rename(os.path.join(folder, "port.part"), os.path.join(folder, "port"))
    async with server:
        await server.serve_forever()


asyncio.run(main())
