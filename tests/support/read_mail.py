#!/usr/bin/python3
"""Reads a received message as a mail reader does (Python's email package, policy.default)
and prints what it found as JSON: sender, recipients, subject, the plain-text body, every
attachment's file name and bytes (Base64), and the parser's defects."""
import base64
import email
import json
import sys
from email import policy


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=policy.default)
    body = message.get_body(preferencelist=("plain",))
    attachments = []
    for part in message.iter_attachments():
        attachments.append({
            "filename": part.get_filename(),
            "content": base64.b64encode(part.get_payload(decode=True) or b"").decode("ascii"),
        })
    defects = [type(d).__name__ for d in message.defects]
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
    print(json.dumps({
        "from": str(message["From"]),
        "to": str(message["To"]),
        "subject": str(message["Subject"]),
        "body": body.get_content() if body is not None else None,
        "attachments": attachments,
        "defects": defects,
    }))


if __name__ == "__main__":
    main()
