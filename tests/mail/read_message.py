#!/usr/bin/python3
"""Reads a message as a mail program would (Python's email package) and prints what it found as
JSON: the headers decoded, the text of the plain part, the attachment's type and file name; the
attachment itself goes to the file given second.

    read_message.py MESSAGE.eml ATTACHMENT_OUT
"""
import email
import email.policy
import json
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)

found = {
    "from": str(message["From"]),
    "from_address": message["From"].addresses[0].addr_spec,
    "from_name": message["From"].addresses[0].display_name,
    "to": message["To"].addresses[0].addr_spec,
    "subject": str(message["Subject"]),
    "date": str(message["Date"]),
    "date_valid": message["Date"].datetime is not None,
    "message_id": str(message["Message-ID"]),
    "content_type": message.get_content_type(),
    "defects": [type(d).__name__ for part in message.walk() for d in part.defects],
    "parts": [],
    "longest_line": max(len(line) for line in open(sys.argv[1], "rb").read().split(b"\r\n")),
    "bare_lf": b"\n" in open(sys.argv[1], "rb").read().replace(b"\r\n", b""),
}
for part in message.walk():
    if part.is_multipart():
        continue
    entry = {"type": part.get_content_type(), "filename": part.get_filename(),
             "disposition": part.get_content_disposition()}
    if part.get_content_type() == "text/plain":
        entry["text"] = part.get_content()
        entry["charset"] = part.get_content_charset()
    else:
        with open(sys.argv[2], "wb") as out:
            out.write(part.get_payload(decode=True))
    found["parts"].append(entry)
print(json.dumps(found, ensure_ascii=False))
