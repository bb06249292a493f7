#!/usr/bin/env python3
"""Writes small seed inputs for each fuzz target into OUTDIR/<target>/.

    make_seeds.py OUTDIR
"""

import base64
import glob
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

CODEC = [
    b"a=3Db=\r\nc=E9 d=4G ==41 abc=",
    b"QUJD\r\nQU\r\nJD Q U J D QUI= QQ== QQ==QUJD Q",
    b"begin 644 cat.txt\n#0V%T\n#0V%TXYZ\nM" + b"M" * 60 + b"\n`\nend\n",
    b"begin 644 x\n1Eq3o\ntable\nend\n",
    b"line one=\rline two=\nthree=\n\rfour\r\n\r\n",
]

HEADER_WORDS = [
    b"\x1b=?ISO-8859-1?Q?a_b=E9?=",
    b"\x1b=?utf-8?B?QUJD?= =?utf-8?B?REVG?=",
    b"\x0ex =?a?Q?b?= \t =?a?Q?c?= y",
    b"\x1b=?utf-8*en?Q?abc?= =?utf-8?q?a=3Fb?= =?utf-8?Q?a?b?=",
    b"\x0e=?windows-1251?B?z+7r8/fg8uXr/A==?= <a@b>, =?koi8-r?Q?=F0=D2=C9?=",
    b"\x1b=?x?X?abc?= =?utf-8?Q?a?= =?a?Q?c",
]

# Source charset, target charset (codes modulo the charset count), then 1 to convert
# without the converter library.
CHARSET = [
    bytes([14, 27, 0]) + "Привет, мир".encode("cp1251"),
    bytes([27, 14, 1]) + "Привет, мир ✓ 😀".encode("utf-8"),
    bytes([28, 0, 0]) + b"Hi Mom -+Jjo--! A+ImIDkQ. +AA-x +AAA- +-",
    bytes([29, 27, 1]) + b"&AOk- +AOk- &-",
    bytes([25, 0, 0]) + b"\xff\xfe\x41\x00\xfe\xff\x00\x41\x00",
    bytes([15, 28, 1]) + b"A\x80B + \xe9\xe9",
    bytes([27, 15, 0]) + b"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbb\xbf\xef\xbf\xbeAB\xc0\x80\xe2\x82",
]

DATES = [
    b"Tue, 15 Nov 1994 08:12:31 GMT",
    b"Mon, 3 Mar 2025 23:59:60.5 +0100 (CET)",
    b"3 mar 94 1:2:3 -0000",
    b"Fri, 31 Feb 10000 12:00:00 EST DST",
    b"Sat, 01 Jan 0001 00:00:00 +01:00",
    b"17 Dec 2024 10:00 PDT",
]

MESSAGES = [
    b"From: =?utf-8?Q?J=C3=B6rg?= <j@example.com>\r\nTo: a@example.org, \"B, C\" <b@example.org>\r\n"
    b"Cc: c@example.org\r\nSubject: =?koi8-r?B?8NLJ18XU?=\r\nDate: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
    b"X-Priority: 1\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
    b"preamble\r\n--B\r\nContent-Type: text/plain; charset=windows-1251\r\n"
    b"Content-Transfer-Encoding: quoted-printable\r\n\r\n=CF=F0=E8=E2=E5=F2=\r\n!\r\n"
    b"--B\r\nContent-Type: text/html\r\n\r\n<html><head><meta http-equiv=\"Content-Type\" "
    b"content=\"text/html; charset=utf-8\"></head><body>x</body></html>\r\n"
    b"--B\r\nContent-Type: application/octet-stream; name=\"=?utf-8?B?0YTQsNC50Lsu?=bin\"\r\n"
    b"Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=a.bin\r\n\r\n"
    b"QUJD\r\n--B--\r\nepilogue\r\n",
    b"Subject: nested\r\nContent-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\n"
    b"Content-Type: message/rfc822\r\n\r\n\r\nSubject: inner\r\n"
    b"Content-Type: multipart/alternative; boundary=ab\r\n\r\n--ab\r\n\r\nplain\r\n--ab--\r\n--a--\r\n",
    b"Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
    b"begin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\n",
    b"Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\nx\r\n--y\r\n----\r\n",
    b"Content-Type: text/plain; charset=utf-7\r\nContent-Transfer-Encoding: base64\r\n\r\nSGkgK0pqby0h\r\n",
]


def tnef_attribute(level, tag, data):
    return struct.pack("<BII", level, tag, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def mapi_props(props):
    out = struct.pack("<I", len(props))
    for ptype, pid, value in props:
        out += struct.pack("<HH", ptype, pid)
        if ptype in (0x1E, 0x1F, 0x102, 0x0D):
            out += struct.pack("<II", 1, len(value)) + value + b"\0" * (-len(value) % 4)
        else:
            out += value + b"\0" * (-len(value) % 4)
    return out


# The documented compressed RTF example: "{\rtf1\ansi\ansicpg1252\pard hello world}".
HELLO_RTF = bytes.fromhex("2d0000002b0000004c5a4675f1c5c7a703000a0072637067313235423"
                          "20af32068656c090020627705b06c647d0a800fa0")


def small_tnef():
    name = "r\u00e9sum\u00e9.txt".encode("utf-16-le") + b"\0\0"
    stream = struct.pack("<IH", 0x223E9F78, 1)
    stream += tnef_attribute(1, 0x00089006, struct.pack("<I", 0x10000))
    stream += tnef_attribute(1, 0x00069007, struct.pack("<II", 1252, 0))
    stream += tnef_attribute(1, 0x00078008, b"IPM.Microsoft Mail.Note\0")
    stream += tnef_attribute(1, 0x00069003, mapi_props([(0x102, 0x1009, HELLO_RTF)]))
    stream += tnef_attribute(2, 0x00069002, b"\0" * 14)
    stream += tnef_attribute(2, 0x00018010, b"RESUME~1.TXT\0")
    stream += tnef_attribute(2, 0x0006800F, b"hello\r\n")
    stream += tnef_attribute(2, 0x00069005, mapi_props([(0x1F, 0x3707, name),
                                                       (0x03, 0x3705, struct.pack("<I", 1))]))
    return stream


def read_all(pattern):
    out = []
    for path in sorted(glob.glob(pattern)):
        with open(path, "rb") as f:
            out.append(f.read())
    return out


# Sample streams from another library's suite, when the shared samples are beside the
# repository; they are read where they are, never copied in.
TNEF = [small_tnef(), small_tnef()[:-40]] + read_all(
    os.path.join(ROOT, "..", "shared", "corpus-extra", "tnef", "*.tnef"))

ICAL = read_all(os.path.join(ROOT, "tests", "fixtures", "calendar", "*.ics")) + read_all(
    os.path.join(ROOT, "tests", "fixtures", "contacts", "*.vcf"))

# The Outlook samples, read in place; the MAPI target takes a property stream and values
# separated by "|||" (subject, sender name, compressed RTF, HTML, body, headers, SMTP).
CFB = read_all(os.path.join(ROOT, "..", "shared", "corpus-extra", "outlook", "*.msg"))
CFB += [m[:len(m) // 2] for m in CFB]
MAPI = [
    struct.pack("<IIQ", 0x0037001F, 6, 14) + struct.pack("<IIQ", 0x3FFD0003, 6, 1251)
    + b"|||" + "Hello".encode("utf-16-le") + b"\0\0|||Ann\0|||" + HELLO_RTF
    + b"|||<p>Hi</p>|||" + "Body\r\n".encode("utf-16-le") + b"|||"
    + "Received: x\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\n".encode("utf-16-le"),
    struct.pack("<IIQ", 0x0039_0040, 6, 0x01C6FEE1_00000000) + b"|||abc",
]

MBOX = [
    b"From a@x Mon Jan  1 00:00:00 2024\nSubject: one\n\nbody\n>From quoted\n\n"
    b"From b@x\nSubject: two\nContent-Length: 5\n\nbody\n\nFrom c@x\r\nSubject: 3\r\n\r\n",
    b"junk\r\rFrom a@x\rSubject: cr\r\rFrom in body\r\rFrom -\rX: y\r",
] + read_all(os.path.join(ROOT, "..", "shared", "corpus-extra", "mailbox", "*.mbox"))

TARGETS = {
    "fuzz_codec": CODEC,
    "fuzz_headerwords": HEADER_WORDS,
    "fuzz_charset": CHARSET,
    "fuzz_maildate": DATES,
    "fuzz_message": MESSAGES,
    "fuzz_tnef": TNEF,
    "fuzz_ical": ICAL,
    "fuzz_cfb": CFB,
    "fuzz_mapi": MAPI,
    "fuzz_mbox": MBOX,
}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    for target, seeds in TARGETS.items():
        folder = os.path.join(argv[1], target)
        os.makedirs(folder, exist_ok=True)
        for i, seed in enumerate(seeds):
            with open(os.path.join(folder, "seed%02d" % i), "wb") as f:
                f.write(seed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
