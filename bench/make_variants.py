#!/usr/bin/env python3
"""Writes variations of the benchmark messages into a directory (default:
bench/out/variants): the same kinds of mail as the main corpus, from other seeds and in
other proportions, so that a result does not hang on one generator's habits.

    make_variants.py [OUTDIR]

    qp_dense_1251        quoted-printable HTML in windows-1251, nearly every byte escaped
    qp_long_lines_utf8   quoted-printable HTML in UTF-8, paragraphs of 20-60 KB on one line
                         each, so soft breaks every 76 columns
    html_short_1251      HTML of many short lines (one tag each), windows-1251, QP
    html_short_utf8      the same in UTF-8 and 8bit, without a <head>
    deep_alternating     2,000 levels, multipart/mixed and message/rfc822 by turns
    words_charsets       20,000 encoded words in 16 charsets, B and Q
    b64_lf_three         three Base64 attachments, LF line ends, 64-column lines
    parts_text_heavy     6,000 parts: mostly text in several charsets, some files, some
                         forwarded messages

Deterministic: fixed seeds, other than those of the main corpus.
"""

import base64
import os
import random
import sys

from make_corpus import (CRLF, DE_WORDS, EN_WORDS, MIB, RU_WORDS, base64_lines, crlf_lines,
                         encoded_word, quoted_printable, sentence)

GREEK_WORDS = "καλημέρα κόσμε μήνυμα συνημμένο ταχυδρομείο κείμενο έλεγχος".split()
CZECH_WORDS = "příliš žluťoučký kůň úpěl ďábelské ódy zpráva příloha".split()
POLISH_WORDS = "zażółć gęślą jaźń wiadomość załącznik poczta".split()
JP_WORDS = "こんにちは 世界 メール 添付 ファイル 会議 資料 報告".split()
ZH_WORDS = "你好 世界 邮件 附件 会议 报告 资料".split()
ZH_TW_WORDS = "你好 世界 郵件 附件 會議 報告 資料".split()
KO_WORDS = "안녕하세요 세계 메일 첨부 파일 회의 보고서".split()

WORD_CHARSETS = [
    ("utf-8", RU_WORDS + DE_WORDS + JP_WORDS), ("windows-1251", RU_WORDS),
    ("koi8-r", RU_WORDS), ("koi8-u", RU_WORDS), ("iso-8859-5", RU_WORDS),
    ("iso-8859-1", DE_WORDS + EN_WORDS), ("iso-8859-15", DE_WORDS),
    ("windows-1252", DE_WORDS + EN_WORDS), ("iso-8859-2", CZECH_WORDS + POLISH_WORDS),
    ("windows-1250", CZECH_WORDS), ("iso-8859-7", GREEK_WORDS), ("iso-2022-jp", JP_WORDS),
    ("shift_jis", JP_WORDS), ("euc-jp", JP_WORDS), ("gb2312", ZH_WORDS), ("big5", ZH_TW_WORDS),
    ("euc-kr", KO_WORDS),
]


def head(subject, content_type, extra=()):
    return [b"From: Variants <variants@example.com>", b"To: Bench <bench@example.org>",
            b"Subject: " + subject, b"Date: Mon, 10 Mar 2025 07:05:09 -0500",
            b"MIME-Version: 1.0", b"Content-Type: " + content_type] + list(extra)


def qp_html_message(subject, charset, html_lines, encoding="quoted-printable"):
    """A single text/html message from hard lines of HTML (text, unencoded)."""
    body = CRLF.join(line.encode(charset) for line in html_lines) + CRLF
    if encoding == "quoted-printable":
        body = quoted_printable(body)
    return crlf_lines(head(subject, b"text/html; charset=" + charset.encode(),
                           [b"Content-Transfer-Encoding: " + encoding.encode(), b""])) + body


def qp_dense_1251(rng):
    """Cyrillic paragraphs with hardly any ASCII: about nine bytes in ten escaped."""
    lines, size = ["<html><head><meta charset=\"windows-1251\"></head><body>"], 0
    while size < 8 * MIB:
        p = "<p>" + sentence(rng, RU_WORDS, rng.randint(30, 90)).capitalize() + ".</p>"
        lines.append(p)
        size += 3 * len(p)
    lines.append("</body></html>")
    return qp_html_message(b"Dense escapes", "windows-1251", lines)


def qp_long_lines_utf8(rng):
    """UTF-8 HTML whose paragraphs are single hard lines of 20-60 KB."""
    lines, size = ["<html><body>"], 0
    words = RU_WORDS + DE_WORDS + EN_WORDS
    while size < 8 * MIB:
        target = rng.randint(20000, 60000)
        parts = []
        length = 0
        while length < target:
            chunk = sentence(rng, words, 40)
            parts.append(chunk)
            length += len(chunk.encode("utf-8")) + 1
        p = "<p>" + " ".join(parts) + "</p>"
        lines.append(p)
        size += 2 * len(p.encode("utf-8"))
    lines.append("</body></html>")
    return qp_html_message(b"Long soft-broken lines", "utf-8", lines)


def short_html_lines(rng, words, target, with_head):
    lines = ["<html>"]
    if with_head:
        lines += ["<head>", "<title>Table</title>", "</head>"]
    lines += ["<body>", "<table>"]
    size = 0
    while size < target:
        row = ["<tr>"]
        for _ in range(rng.randint(2, 6)):
            row.append("<td>" + sentence(rng, words, rng.randint(1, 2)) + "</td>")
        row.append("</tr>")
        lines += row
        size += sum(len(r) + 2 for r in row)
    lines += ["</table>", "</body>", "</html>"]
    return lines


def html_short_1251(rng):
    return qp_html_message(b"Short lines", "windows-1251",
                           short_html_lines(rng, RU_WORDS + EN_WORDS, 6 * MIB, True))


def html_short_utf8(rng):
    return qp_html_message(b"Short lines, 8bit", "utf-8",
                           short_html_lines(rng, RU_WORDS + DE_WORDS, 10 * MIB, False),
                           encoding="8bit")


DEEP_LEVELS = 2000


def deep_alternating(rng):
    """Levels alternate: a multipart/mixed whose one part is a message/rfc822, whose
    body is the next multipart, down to a text part at level 2,000."""
    del rng
    out = [crlf_lines([b"From: Deep <deep@example.com>", b"To: Someone <someone@example.org>",
                       b"Subject: Alternating nesting", b"Date: Tue, 11 Mar 2025 21:00:00 +0000",
                       b"MIME-Version: 1.0"])]
    closers = []
    for level in range(DEEP_LEVELS):
        if level % 2 == 0:
            b = b"alt_%04d" % level
            out.append(crlf_lines([b"Content-Type: multipart/mixed; boundary=\"" + b + b"\"",
                                   b"", b"--" + b]))
            closers.append(crlf_lines([b"--" + b + b"--"]))
        else:
            out.append(crlf_lines([b"Content-Type: message/rfc822", b"",
                                   b"Subject: level %d" % level, b"MIME-Version: 1.0"]))
            closers.append(b"")
    out.append(crlf_lines([b"Content-Type: text/plain; charset=us-ascii", b"",
                           b"innermost text at level %d" % DEEP_LEVELS]))
    out.extend(reversed(closers))
    return b"".join(out)


def words_charsets(rng):
    """20,000 encoded words, one per address line, in 16 charsets."""
    lines = head(encoded_word(rng, "Тема письма", "koi8-r", "B"), b"text/plain; charset=utf-8")
    count = 20000
    half = count // 2
    n = 0
    for name, size in ((b"To: ", half), (b"Cc: ", count - half)):
        for k in range(size):
            charset, words = WORD_CHARSETS[rng.randrange(len(WORD_CHARSETS))]
            word = encoded_word(rng, sentence(rng, words, rng.randint(1, 4)), charset,
                                rng.choice("BQ"))
            sep = b"," if k + 1 < size else b""
            lines.append((name if k == 0 else b"\t") + word + b" <v%05d@example.org>" % n + sep)
            n += 1
    return crlf_lines(lines + [b"", b"Body."])


def b64_lf_three(rng):
    """Three Base64 attachments in 64-column lines, every line ended by LF alone."""
    out = [b"\n".join(head(b"Three files", b"multipart/mixed; boundary=\"T\"")) + b"\n\n"]
    out.append(b"--T\nContent-Type: text/plain; charset=utf-8\n\nThree files.\n")
    for k, size in enumerate((4 * MIB, 12 * MIB, 20 * MIB)):
        text = base64.b64encode(rng.randbytes(size))
        out.append(b"--T\nContent-Type: application/octet-stream; name=\"part%d.bin\"\n"
                   b"Content-Transfer-Encoding: base64\n"
                   b"Content-Disposition: attachment; filename=\"part%d.bin\"\n\n" % (k, k))
        out.append(b"\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + b"\n")
    out.append(b"--T--\n")
    return b"".join(out)


def parts_text_heavy(rng):
    """6,000 parts: seven in ten text (QP or 8bit, several charsets), two in ten small
    files, one in ten a forwarded message with a part of its own."""
    text_charsets = [("utf-8", RU_WORDS + DE_WORDS), ("windows-1251", RU_WORDS),
                     ("koi8-r", RU_WORDS), ("iso-8859-1", DE_WORDS + EN_WORDS),
                     ("iso-8859-2", CZECH_WORDS)]
    out = [crlf_lines(head(b"Text-heavy parts", b"multipart/mixed; boundary=\"H\"") + [b""])]
    for i in range(6000):
        out.append(b"--H\r\n")
        kind = rng.random()
        if kind < 0.7:
            charset, words = text_charsets[rng.randrange(len(text_charsets))]
            text = (sentence(rng, words, rng.randint(5, 80)) + "\r\n").encode(charset)
            qp = rng.random() < 0.6
            out.append(crlf_lines([b"Content-Type: text/plain; charset=" + charset.encode(),
                                   b"Content-Transfer-Encoding: " +
                                   (b"quoted-printable" if qp else b"8bit"), b""]))
            out.append((quoted_printable(text) if qp else text) + b"\r\n")
        elif kind < 0.9:
            name = b"note%05d.txt" % i
            out.append(crlf_lines([b"Content-Type: application/octet-stream; name=" + name,
                                   b"Content-Transfer-Encoding: base64",
                                   b"Content-Disposition: attachment; filename=" + name, b""]))
            out.append(base64_lines(rng.randbytes(rng.randint(50, 3000))))
        else:
            inner = (sentence(rng, RU_WORDS, rng.randint(10, 30)) + "\r\n").encode("utf-8")
            out.append(crlf_lines([b"Content-Type: message/rfc822", b"",
                                   b"Subject: " + encoded_word(rng, "Пересылка", "utf-8", "Q"),
                                   b"Content-Type: text/plain; charset=utf-8",
                                   b"Content-Transfer-Encoding: 8bit", b""]) + inner)
    out.append(b"--H--\r\n")
    return b"".join(out)


VARIANTS = [
    ("qp_dense_1251.eml", qp_dense_1251),
    ("qp_long_lines_utf8.eml", qp_long_lines_utf8),
    ("html_short_1251.eml", html_short_1251),
    ("html_short_utf8.eml", html_short_utf8),
    ("deep_alternating.eml", deep_alternating),
    ("words_charsets.eml", words_charsets),
    ("b64_lf_three.eml", b64_lf_three),
    ("parts_text_heavy.eml", parts_text_heavy),
]


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "out", "variants")
    os.makedirs(out_dir, exist_ok=True)
    for index, (name, make) in enumerate(VARIANTS):
        data = make(random.Random(90210 + index))
        path = os.path.join(out_dir, name)
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
        print("%-24s %12d bytes" % (name, len(data)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
