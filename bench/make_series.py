#!/usr/bin/env python3
"""Writes the scaling series and the archive folder for the benchmarks.

    make_series.py series OUTDIR          one Base64 attachment of 1, 10, 100 and 500 MB;
                                          1,000 / 10,000 / 100,000 small parts;
                                          1,000 / 10,000 / 100,000 encoded words
    make_series.py archive OUTDIR [COUNT] COUNT small messages (default 100,000) in
                                          folders of 1,000, shaped like everyday mail

Deterministic: fixed seeds. Sizes can be cut with SERIES_MAX_MB (default 500).
"""

import base64
import os
import random
import sys

from make_corpus import (DE_WORDS, EN_WORDS, RU_WORDS, base64_lines, crlf_lines,
                         encoded_word, quoted_printable, sentence)

MB = 1000 * 1000
CHARSETS = [("utf-8", RU_WORDS + DE_WORDS), ("windows-1251", RU_WORDS), ("koi8-r", RU_WORDS),
            ("iso-8859-1", DE_WORDS + EN_WORDS), ("iso-2022-jp", None),
            ("windows-1252", DE_WORDS + EN_WORDS)]
JP_WORDS = "こんにちは 世界 メール 添付 ファイル 会議 資料".split()


def head(subject, content_type):
    return [b"From: Sender <sender@example.com>", b"To: Recipient <rcpt@example.org>",
            b"Subject: " + subject, b"Date: Tue, 04 Mar 2025 10:15:00 +0100",
            b"MIME-Version: 1.0", b"Content-Type: " + content_type]


def one_attachment(rng, size):
    """A short text and one Base64 attachment whose encoded form is about `size` bytes."""
    # In pieces: one call for hundreds of megabytes overflows randbytes.
    n, piece = size * 3 // 4, 64 << 20
    raw = b"".join(rng.randbytes(min(piece, n - k)) for k in range(0, n, piece))
    return (crlf_lines(head(b"Attachment", b'multipart/mixed; boundary="B"') + [
        b"", b"--B", b"Content-Type: text/plain; charset=utf-8", b"", b"See attached.", b"--B",
        b"Content-Type: application/octet-stream; name=\"data.bin\"",
        b"Content-Transfer-Encoding: base64",
        b"Content-Disposition: attachment; filename=\"data.bin\"", b""])
            + base64_lines(raw) + crlf_lines([b"--B--"]))


def small_parts(rng, count):
    """`count` parts: QP text, small named Base64 files (one name in ten repeats)."""
    out = [crlf_lines(head(b"Parts", b'multipart/mixed; boundary="P"') + [b""])]
    for i in range(count):
        out.append(b"--P\r\n")
        if i % 2 == 0:
            text = (sentence(rng, RU_WORDS, rng.randint(10, 40)) + "\r\n").encode("utf-8")
            out.append(crlf_lines([b"Content-Type: text/plain; charset=utf-8",
                                   b"Content-Transfer-Encoding: quoted-printable", b""]))
            out.append(quoted_printable(text) + b"\r\n")
        else:
            name = b"file%d.bin" % (i if i % 10 else 0)
            out.append(crlf_lines([b"Content-Type: application/octet-stream; name=" + name,
                                   b"Content-Transfer-Encoding: base64", b""]))
            out.append(base64_lines(rng.randbytes(rng.randint(100, 600))))
    out.append(b"--P--\r\n")
    return b"".join(out)


def word_for(rng, index):
    charset, words = CHARSETS[index % len(CHARSETS)]
    text = sentence(rng, words or JP_WORDS, rng.randint(1, 3))
    return encoded_word(rng, text, charset, rng.choice("BQ"))


def many_words(rng, count):
    """`count` encoded words in mixed charsets, in long folded To and Cc lists."""
    lines = head(word_for(rng, 0), b"text/plain; charset=utf-8")
    half = count // 2
    for name, first, n in ((b"To: ", 1, half), (b"Cc: ", 1 + half, count - half - 1)):
        for k in range(n):
            sep = b"," if k + 1 < n else b""
            lines.append((name if k == 0 else b"\t") + word_for(rng, first + k) +
                         b" <u%06d@example.org>" % (first + k) + sep)
    return crlf_lines(lines + [b"", b"Body."])


def everyday(rng, i):
    """A small message of a shape common in real mail."""
    shape = i % 5
    charset, words = CHARSETS[i % 4]
    subject = encoded_word(rng, sentence(rng, words, 3), charset, "B")
    text = (sentence(rng, words, rng.randint(20, 200)) + "\r\n").encode(charset)
    if shape == 0:
        return crlf_lines(head(subject, b"text/plain; charset=" + charset.encode()) + [
            b"Content-Transfer-Encoding: 8bit", b""]) + text
    if shape == 1:
        return crlf_lines(head(subject, b'multipart/alternative; boundary="A"') + [
            b"", b"--A", b"Content-Type: text/plain; charset=" + charset.encode(),
            b"Content-Transfer-Encoding: quoted-printable", b""]) + quoted_printable(text) + \
            crlf_lines([b"", b"--A", b"Content-Type: text/html; charset=" + charset.encode(),
                        b"Content-Transfer-Encoding: quoted-printable", b""]) + \
            quoted_printable(b"<html><body><p>" + text + b"</p></body></html>") + \
            crlf_lines([b"", b"--A--"])
    if shape in (2, 3):
        return crlf_lines(head(subject, b'multipart/mixed; boundary="M"') + [
            b"", b"--M", b"Content-Type: text/plain; charset=" + charset.encode(), b""]) + \
            text + crlf_lines([b"--M", b"Content-Type: application/pdf; name=\"doc%d.pdf\"" % i,
                               b"Content-Transfer-Encoding: base64", b""]) + \
            base64_lines(rng.randbytes(rng.randint(500, 4000))) + crlf_lines([b"--M--"])
    inner = crlf_lines(head(subject, b"text/plain; charset=utf-8") + [b""]) + \
        (sentence(rng, RU_WORDS, 30) + "\r\n").encode()
    return crlf_lines(head(b"Fwd: " + subject, b'multipart/mixed; boundary="F"') + [
        b"", b"--F", b"Content-Type: text/plain", b"", b"Forwarded.", b"--F",
        b"Content-Type: message/rfc822", b""]) + inner + crlf_lines([b"--F--"])


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def series(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    max_mb = int(os.environ.get("SERIES_MAX_MB", "500"))
    jobs = [("b64_%04dMB.eml" % mb, lambda r, mb=mb: one_attachment(r, mb * MB))
            for mb in (1, 10, 100, 500) if mb <= max_mb]
    jobs += [("parts_%06d.eml" % n, lambda r, n=n: small_parts(r, n))
             for n in (1000, 10000, 100000)]
    jobs += [("words_%06d.eml" % n, lambda r, n=n: many_words(r, n))
             for n in (1000, 10000, 100000)]
    for index, (name, make) in enumerate(jobs):
        path = os.path.join(out_dir, name)
        if os.path.exists(path):
            continue
        write(path, make(random.Random(7100 + index)))
        print("%-22s %12d bytes" % (name, os.path.getsize(path)), flush=True)


def archive(out_dir, count):
    rng = random.Random(4242)
    for i in range(count):
        folder = os.path.join(out_dir, "%03d" % (i // 1000))
        os.makedirs(folder, exist_ok=True)
        write(os.path.join(folder, "%06d.eml" % i), everyday(rng, i))
    print("%d messages in %s" % (count, out_dir))


def main(argv):
    if len(argv) >= 3 and argv[1] == "series":
        series(argv[2])
    elif len(argv) >= 3 and argv[1] == "archive":
        archive(argv[2], int(argv[3]) if len(argv) > 3 else 100000)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
