#!/usr/bin/env python3
"""Loopback SMTP server for the report mail tests.

Usage: smtp_test_server.py <folder>. Prints the port it listens on, stores every message as
mailN.eml (raw), mailN.partK (decoded leaf parts) and mailN.json (envelope, headers, parts),
and stops when its standard input closes (the test ends or dies) or after two minutes.
"""
import email
import json
import os
import socket
import sys
import threading

from aiosmtpd.controller import Controller


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "mail%d" % self.count)
        with open(base + ".eml", "wb") as raw:
            raw.write(envelope.content)
        message = email.message_from_bytes(envelope.content)
        parts = []
        for index, part in enumerate(message.walk()):
            if part.is_multipart():
                continue
            path = "%s.part%d" % (base, index)
            with open(path, "wb") as data:
                data.write(part.get_payload(decode=True) or b"")
            parts.append({"type": part.get_content_type(),
                          "filename": part.get_filename() or "",
                          "file": path})
        summary = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "subject": message.get("Subject", ""),
            "to": message.get("To", ""),
            "from": message.get("From", ""),
            "date": message.get("Date", ""),
            "raw": base + ".eml",
            "parts": parts,
        }
        with open(base + ".json.tmp", "w") as out:
            json.dump(summary, out)
        os.rename(base + ".json.tmp", base + ".json")
        return "250 OK"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    port = free_port()
    controller = Controller(Store(sys.argv[1]), hostname="127.0.0.1", port=port)
    controller.start()
    print(port, flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    done.wait(120)
    controller.stop()


if __name__ == "__main__":
    main()
