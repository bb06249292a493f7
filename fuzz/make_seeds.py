#!/usr/bin/env python3
"""Writes small seed inputs for each fuzz target into OUTDIR/<target>/.

    make_seeds.py OUTDIR
"""

import os
import sys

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

TARGETS = {
    "fuzz_codec": CODEC,
    "fuzz_headerwords": HEADER_WORDS,
    "fuzz_charset": CHARSET,
    "fuzz_maildate": DATES,
    "fuzz_message": MESSAGES,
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
