#!/usr/bin/env python3
"""Writes the five benchmark messages into a directory (default: bench/out/corpus).

Deterministic: a fixed seed, so every run writes the same bytes.

    make_corpus.py [OUTDIR]
"""

import base64
import os
import random
import sys

CRLF = b"\r\n"
MIB = 1024 * 1024

RU_WORDS = ("привет мир письмо вложение почта сообщение текст кодировка проверка "
            "скорость разбор заголовок получатель отправитель тема дата").split()
EN_WORDS = ("hello world message attachment mail text charset check speed parse "
            "header recipient sender subject date quarterly report draft final").split()
DE_WORDS = "grüße straße äpfel öl übermorgen größe fußball".split()


def crlf_lines(lines):
    return CRLF.join(lines) + CRLF


def base64_lines(data):
    # 76-character lines, CR LF after each.
    text = base64.b64encode(data)
    return CRLF.join(text[i:i + 76] for i in range(0, len(text), 76)) + CRLF


_QP_SAFE = frozenset(range(33, 127)) - {ord("=")}


def quoted_printable(data):
    """Quoted-printable with soft breaks at 76 columns; CR LF line breaks in data stay hard."""
    out = []
    for hard_line in data.split(CRLF):
        line = bytearray()
        n = len(hard_line)
        for i, b in enumerate(hard_line):
            if b in _QP_SAFE or (b in (9, 32) and i + 1 < n):
                token = bytes((b,))
            else:
                token = b"=%02X" % b
            if len(line) + len(token) > 75:
                out.append(bytes(line) + b"=")
                line = bytearray()
            line += token
        out.append(bytes(line))
    return CRLF.join(out) + CRLF


def sentence(rng, words, count):
    return " ".join(rng.choice(words) for _ in range(count))


def encoded_word(rng, text, charset, letter):
    raw = text.encode(charset)
    if letter == "B":
        payload = base64.b64encode(raw)
    else:
        payload = b"".join(bytes((b,)) if (48 <= b <= 57 or 65 <= b <= 90 or 97 <= b <= 122)
                           else (b"_" if b == 32 else b"=%02X" % b) for b in raw)
    return b"=?" + charset.encode() + b"?" + letter.encode() + b"?" + payload + b"?="


def big_attachment(rng):
    """~50 MiB multipart/mixed: a short text body and a 36 MiB binary attachment in Base64."""
    boundary = b"----=_Part_big_0001"
    head = [
        b"From: Sender <sender@example.com>",
        b"To: Recipient <rcpt@example.org>",
        b"Subject: Large attachment",
        b"Date: Tue, 04 Mar 2025 10:15:00 +0100",
        b"Message-ID: <big.0001@example.com>",
        b"MIME-Version: 1.0",
        b"Content-Type: multipart/mixed; boundary=\"" + boundary + b"\"",
        b"",
        b"This is a multi-part message in MIME format.",
        b"--" + boundary,
        b"Content-Type: text/plain; charset=utf-8",
        b"Content-Transfer-Encoding: 8bit",
        b"",
        "Здравствуйте, архив во вложении.".encode("utf-8"),
        b"",
        b"--" + boundary,
        b"Content-Type: application/octet-stream; name=\"archive.bin\"",
        b"Content-Transfer-Encoding: base64",
        b"Content-Disposition: attachment; filename=\"archive.bin\"",
        b"",
    ]
    return (crlf_lines(head) + base64_lines(rng.randbytes(36 * MIB))
            + crlf_lines([b"--" + boundary + b"--"]))


def many_parts(rng):
    """multipart/mixed with 5,000 small parts: QP text in windows-1251 and UTF-8, small
    named Base64 attachments, and some nested multipart/alternative."""
    boundary = b"==outer_many_parts=="
    out = [crlf_lines([
        b"From: Batch <batch@example.com>",
        b"To: Archive <archive@example.org>",
        b"Subject: Many small parts",
        b"Date: Wed, 05 Mar 2025 08:00:00 +0000",
        b"MIME-Version: 1.0",
        b"Content-Type: multipart/mixed; boundary=\"" + boundary + b"\"",
        b"",
        b"Preamble text.",
    ])]
    for i in range(5000):
        out.append(crlf_lines([b"--" + boundary]))
        kind = i % 5
        if kind in (0, 1):
            charset = "windows-1251" if kind == 0 else "utf-8"
            words = RU_WORDS if kind == 0 else RU_WORDS + DE_WORDS
            body = (sentence(rng, words, rng.randint(20, 120)) + "\r\n").encode(charset)
            out.append(crlf_lines([
                b"Content-Type: text/plain; charset=" + charset.encode(),
                b"Content-Transfer-Encoding: quoted-printable",
                b"",
            ]) + quoted_printable(body))
        elif kind in (2, 3):
            data = rng.randbytes(rng.randint(200, 4000))
            name = b"file%05d.dat" % i
            out.append(crlf_lines([
                b"Content-Type: application/octet-stream; name=\"" + name + b"\"",
                b"Content-Transfer-Encoding: base64",
                b"Content-Disposition: attachment; filename=\"" + name + b"\"",
                b"",
            ]) + base64_lines(data))
        else:
            inner = b"alt_%05d" % i
            text = sentence(rng, RU_WORDS, rng.randint(10, 60))
            out.append(crlf_lines([
                b"Content-Type: multipart/alternative; boundary=\"" + inner + b"\"",
                b"",
                b"--" + inner,
                b"Content-Type: text/plain; charset=windows-1251",
                b"Content-Transfer-Encoding: quoted-printable",
                b"",
            ]) + quoted_printable((text + "\r\n").encode("windows-1251")) + crlf_lines([
                b"--" + inner,
                b"Content-Type: text/html; charset=utf-8",
                b"Content-Transfer-Encoding: quoted-printable",
                b"",
            ]) + quoted_printable(("<html><body><p>" + text + "</p></body></html>\r\n")
                                  .encode("utf-8")) + crlf_lines([b"--" + inner + b"--", b""]))
    out.append(crlf_lines([b"--" + boundary + b"--", b"Epilogue."]))
    return b"".join(out)


def big_qp_html(rng):
    """multipart/alternative: a text/plain alternative and a 20 MiB quoted-printable
    text/html body in windows-1251."""
    boundary = b"alt_big_html_01"
    target = 20 * MIB
    # Hard lines encode independently, so the encoded size is known paragraph by paragraph.
    head = b"<html><head><title>Report</title></head><body>\r\n"
    tail = b"</body></html>\r\n"
    encoded = [quoted_printable(head[:-2])]
    encoded_size = len(encoded[0]) + len(quoted_printable(tail[:-2]))
    while encoded_size < target:
        p = ("<p class=\"t\">" + sentence(rng, RU_WORDS + EN_WORDS, 60) + "</p>").encode(
            "windows-1251")
        q = quoted_printable(p)
        encoded.append(q)
        encoded_size += len(q)
    encoded.append(quoted_printable(tail[:-2]))
    return crlf_lines([
        b"From: Reports <reports@example.com>",
        b"To: Team <team@example.org>",
        b"Subject: Big HTML report",
        b"Date: Thu, 06 Mar 2025 12:00:00 +0300",
        b"MIME-Version: 1.0",
        b"Content-Type: multipart/alternative; boundary=\"" + boundary + b"\"",
        b"",
        b"--" + boundary,
        b"Content-Type: text/plain; charset=windows-1251",
        b"Content-Transfer-Encoding: quoted-printable",
        b"",
    ]) + quoted_printable("Отчёт во вложенной HTML-версии.\r\n".encode("windows-1251")) + \
        crlf_lines([
            b"--" + boundary,
            b"Content-Type: text/html; charset=windows-1251",
            b"Content-Transfer-Encoding: quoted-printable",
            b"",
        ]) + b"".join(encoded) + crlf_lines([b"--" + boundary + b"--"])


DEEP_LEVELS = 2000


def deep_nesting(rng):
    """2,000 levels of multipart/mixed, each with its own boundary (the root is level 0),
    and a text/plain part at level 2,000."""
    del rng
    out = [crlf_lines([
        b"From: Deep <deep@example.com>",
        b"To: Someone <someone@example.org>",
        b"Subject: Deep nesting",
        b"Date: Fri, 07 Mar 2025 09:30:00 +0000",
        b"MIME-Version: 1.0",
    ])]
    for level in range(DEEP_LEVELS):
        b = b"deep_%04d" % level
        out.append(crlf_lines([
            b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"",
            b"",
            b"--" + b,
        ]))
    out.append(crlf_lines([
        b"Content-Type: text/plain; charset=us-ascii",
        b"",
        b"innermost text at level %d" % DEEP_LEVELS,
    ]))
    for level in reversed(range(DEEP_LEVELS)):
        out.append(crlf_lines([b"--deep_%04d--" % level]))
    return b"".join(out)


def huge_header(rng):
    """A header of 20,000 lines: long folded To and Cc lists full of encoded words in
    several charsets, then a short body."""
    charsets = [("utf-8", RU_WORDS + DE_WORDS), ("windows-1251", RU_WORDS),
                ("koi8-r", RU_WORDS), ("iso-8859-1", DE_WORDS + EN_WORDS),
                ("iso-8859-5", RU_WORDS)]
    lines = [
        b"From: =?utf-8?B?" + base64.b64encode("Отправитель".encode()) + b"?= <from@example.com>",
        b"Subject: " + encoded_word(rng, "Большой заголовок", "koi8-r", "Q"),
        b"Date: Sat, 08 Mar 2025 18:45:00 +0200",
        b"MIME-Version: 1.0",
        b"Content-Type: text/plain; charset=utf-8",
    ]
    budget = 20000 - len(lines) - 1
    n = 0
    # One To list and one Cc list, one address per line.
    for name, count in ((b"To: ", budget // 2), (b"Cc: ", budget - budget // 2)):
        for k in range(count):
            charset, words = rng.choice(charsets)
            display = sentence(rng, words, rng.randint(1, 3)).title()
            word = encoded_word(rng, display, charset, rng.choice("BQ"))
            addr = b"%s <user%05d@example.org>" % (word, n)
            n += 1
            sep = b"," if k + 1 < count else b""
            lines.append((name if k == 0 else b"\t") + addr + sep)
    lines.append(b"X-Mailer: corpus generator")
    return crlf_lines(lines + [b"", "Тело письма.".encode("utf-8")])


MESSAGES = [
    ("big_attachment.eml", big_attachment),
    ("many_parts.eml", many_parts),
    ("big_qp_html.eml", big_qp_html),
    ("deep_nesting.eml", deep_nesting),
    ("huge_header.eml", huge_header),
]


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(here, "out", "corpus")
    os.makedirs(out_dir, exist_ok=True)
    for index, (name, make) in enumerate(MESSAGES):
        rng = random.Random(20250304 + index)
        data = make(rng)
        path = os.path.join(out_dir, name)
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
        print("%-20s %12d bytes" % (name, len(data)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
