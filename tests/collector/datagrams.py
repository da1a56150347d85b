"""Datagrams for the collector's tests, sent from a workstation's namespace.

  datagrams.py table ADDRESS[,ADDRESS...]
      Sends every row of HOSTILE to each address (port 8080), 20 ms apart,
      and prints how many rows a receiver should keep.
  datagrams.py paced ADDRESS RATE SECONDS
      Sends RATE records a second for SECONDS, numbered in the second field
      from 0, and prints how many went.
"""

import socket
import sys
import time

PORT = 8080


def six(*fields):
    return b"|".join(fields)


# A field of every byte but NUL (which ends the text, as the library reads
# it) and "|" (which separates the fields).
EVERY_BYTE = bytes(b for b in range(1, 256) if b != ord("|"))


def record_of_length(length):
    """Six fields, the third filled so that the datagram has `length` bytes."""
    head, tail = b"w|alice|", b"|ws1|2026-12-25 22:00:00|ok"
    return head + b"x" * (length - len(head) - len(tail)) + tail


# (name, datagram, kept): kept is what the library does with it.
HOSTILE = [
    ("quotes", six(b"w", b"o'brien", b"/home/o'brien/\"q\" ''.txt", b"`ws`", b"'", b'"'), True),
    ("backslashes", six(b"w", b"a\\b", b"C:\\Users\\x\\", b"\\\\srv\\share", b"\\x41\\n", b"\\"), True),
    ("sql", six(b"w", b"x'); DROP TABLE accesslog.records; --", b"$$; SELECT 1; $$",
                b"E'\\\\x00'", b"%s %d", b"\\.\n"), True),
    ("every byte", six(b"w", b"bob", EVERY_BYTE, b"ws1", b"t", b"ok"), True),
    ("not UTF-8", six(b"w", b"\xff\xfe", b"/tmp/\xc3(\xa0\xa1", b"\xed\xa0\x80", b"\xc0\xaf", b"\x80"), True),
    ("UTF-8 and hidden characters", six(b"w", "Zoë".encode(), "/srv/\u202eevil\u200b".encode(),
                                        "ws\u2028".encode(), "€".encode(), "\ufeff".encode()), True),
    ("control characters", six(b"w", b"\x01\x1b[31m", b"\t\r\n", b"\x7f", b"\x1f", b"\x08"), True),
    ("final separator", b"w|a|b|c|d|e|", True),
    ("empty sixth field", b"w|a|b|c|d||", True),
    ("NUL ends the text", b"w|a|b|c|d|e\x00|seventh|eighth", True),
    ("final line feed", b"w|a|b|c|d|e\n", True),
    ("4,095 bytes", record_of_length(4095), True),
    ("4,096 bytes", record_of_length(4096), False),
    ("64 KiB", record_of_length(65000), False),
    ("five fields", b"w|a|b|c|d", False),
    ("five fields and a final separator", b"w|a|b|c|d|", False),
    ("seven fields", b"w|a|b|c|d|e|f", False),
    ("NUL before the sixth field", b"w|a|b|c\x00|d|e", False),
    ("a NUL alone", b"\x00", False),
    ("empty", b"", False),
]


def destinations(text):
    out = []
    for address in text.split(","):
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        out.append((socket.socket(family, socket.SOCK_DGRAM), (address, PORT)))
    return out


def send_table(addresses):
    targets = destinations(addresses)
    for _, datagram, _ in HOSTILE:
        for sock, target in targets:
            sock.sendto(datagram, target)
        time.sleep(0.02)
    print(sum(1 for _, _, kept in HOSTILE if kept))


def send_paced(address, rate, seconds):
    (sock, target), = destinations(address)
    total = int(rate * seconds)
    start = time.monotonic()
    sent = 0
    while sent < total:
        # Every millisecond, the records that are due by then.
        due = min(total, int((time.monotonic() - start) * rate) + 1)
        while sent < due:
            sock.sendto(b"w|%d|/srv/paced/file.txt|ws|2026-12-25 22:00:00|ok" % sent, target)
            sent += 1
        time.sleep(0.001)
    print(sent)


if __name__ == "__main__":
    if sys.argv[1:2] == ["table"] and len(sys.argv) == 3:
        send_table(sys.argv[2])
    elif sys.argv[1:2] == ["paced"] and len(sys.argv) == 5:
        send_paced(sys.argv[2], float(sys.argv[3]), float(sys.argv[4]))
    else:
        sys.exit(__doc__)
