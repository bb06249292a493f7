#!/usr/bin/env python3
"""Writes tests/fixtures/charset_samples.tsv: for every TCharsetCode member, a sample of
its characters as bytes in that charset and as UTF-8, from Python's codec of the same
charset, or, where Python has none, from the platform's iconv.

Usage: python3 tools/gen_charset_samples.py [OUTPUT]   ("-" writes to standard output)

Columns: member, Python codec ("-" for none), the name under which iconv knows the
member ("-" for none), sample bytes in hex, the same sample in UTF-8 in hex. A member
with neither has no sample. Characters where the platform's iconv reads the bytes
otherwise than Python (older editions of a vendor table) are left out of the sample
and listed in a comment line.
"""

import codecs
import ctypes
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Python's codec of each member; members that are missing here Python does not know.
PYTHON = {
    "csIso8859_1": "latin_1", "csIso8859_2": "iso8859_2", "csIso8859_3": "iso8859_3",
    "csIso8859_4": "iso8859_4", "csIso8859_5": "iso8859_5", "csIso8859_6": "iso8859_6",
    "csIso8859_7": "iso8859_7", "csIso8859_8": "iso8859_8", "csIso8859_9": "iso8859_9",
    "csIso8859_10": "iso8859_10", "csIso8859_13": "iso8859_13", "csIso8859_14": "iso8859_14",
    "csIso8859_15": "iso8859_15", "csIso8859_16": "iso8859_16",
    "csWindows1250": "cp1250", "csWindows1251": "cp1251", "csWindows1252": "cp1252",
    "csWindows1253": "cp1253", "csWindows1254": "cp1254", "csWindows1255": "cp1255",
    "csWindows1256": "cp1256", "csWindows1257": "cp1257", "csWindows1258": "cp1258",
    "csKoi8R": "koi8_r", "csKoi8U": "koi8_u", "csKoi8T": "koi8_t", "csCp852": "cp852",
    "csUcs2": "utf_16_be", "csUcs4": "utf_32_be", "csUtf8": "utf_8", "csUtf7": "utf_7",
    "csUcs2Le": "utf_16_le", "csUcs4Le": "utf_32_le", "csUtf16": "utf_16",
    "csUtf16Le": "utf_16_le", "csUtf32": "utf_32", "csUtf32Le": "utf_32_le",
    "csCp862": "cp862", "csCp866": "cp866", "csMacRoman": "mac_roman",
    "csMacCentralEurope": "mac_latin2", "csMacIceland": "mac_iceland",
    "csMacCroatian": "mac_croatian", "csMacRomania": "mac_romanian",
    "csMacCyrillic": "mac_cyrillic", "csMacGreek": "mac_greek", "csMacTurkish": "mac_turkish",
    "csMacArabic": "mac_arabic", "csHpRoman8": "hp_roman8", "csTis620": "tis_620",
    "csCp874": "cp874", "csJisX0201": "shift_jis", "csGb2312_80": "gb2312",
    "csKsc5601": "euc_kr", "csEucJp": "euc_jp", "csShiftJis": "shift_jis", "csCp932": "cp932",
    "csIso2022Jp": "iso2022_jp", "csIso2022Jp1": "iso2022_jp_1", "csIso2022Jp2": "iso2022_jp_2",
    "csEucCn": "gb2312", "csCp936": "gbk", "csGb18030": "gb18030", "csHz": "hz",
    "csBig5": "big5", "csCp950": "cp950", "csBig5Hkscs": "big5hkscs", "csEucKr": "euc_kr",
    "csCp949": "cp949", "csJohab": "johab", "csIso2022Kr": "iso2022_kr", "csCp737": "cp737",
    "csCp775": "cp775", "csCp855": "cp855", "csCp857": "cp857", "csCp858": "cp858",
    "csCp860": "cp860", "csCp861": "cp861", "csCp863": "cp863", "csCp864": "cp864",
    "csCp865": "cp865", "csCp869": "cp869", "csCp1125": "cp1125",
}

# The built-in ISO-8859-7 table is the edition before 2003, without these bytes.
EDITION = {"csIso8859_7": (0xA4, 0xA5, 0xAA)}

# Characters tried for the multi-byte charsets: every one that a charset holds is kept.
CANDIDATES = (
    "Az09 ~!" "éßøÅñ" "ŁőČğİ" "ΩλάΣ" "ЖяҐї" "אש" "بش" "กข" "ạư" "€™—“”•…"
    "日本語漢字東京" "中文简体繁體國" "한국어사진" "カタカナひらがな" "ｶﾀﾅ" "①㈱"
)
# Only the half-width katakana of Shift_JIS are JIS X 0201.
ONLY = {"csJisX0201": "ｱｲｳｴｵｶｷｸｹｺﾀﾁﾂﾃﾄﾞﾟ｡｢｣､･"}


def members():
    header = open(os.path.join(ROOT, "charset", "korvelchar.h"), encoding="ascii").read()
    body = header[header.index("enum TCharsetCode"):]
    body = body[body.index("{") + 1:body.index("}")]
    return [m.strip() for m in body.split(",") if m.strip()]


def converter_names():
    """Per member: its preferred name, then its names from ConverterAliasTable."""
    source = open(os.path.join(ROOT, "charset", "korvelchar.cpp"), encoding="ascii").read()
    names = {}
    for table in ("CharsetAliasTable", "ConverterAliasTable"):
        block = source[source.index(f"TIconvChar {table}["):]
        block = block[:block.index("};")]
        for member, words in re.findall(r'\{(cs\w+), "([^"]+)"\}', block):
            offered = names.setdefault(member, [])
            if table == "ConverterAliasTable":
                offered.extend(words.split())
            elif not offered:
                offered.append(words.split()[0])
    return names


LIBC = ctypes.CDLL(None)
LIBC.iconv_open.restype = ctypes.c_void_p
LIBC.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
LIBC.iconv_close.argtypes = [ctypes.c_void_p]


def iconv_knows(name):
    cd = LIBC.iconv_open(b"UCS-2BE//IGNORE", name.encode())
    if cd is None or cd == ctypes.c_void_p(-1).value:
        return False
    LIBC.iconv_close(cd)
    return True


def iconv(data, source, target):
    r = subprocess.run(["iconv", "-f", source, "-t", target], input=data, capture_output=True)
    return r.stdout if r.returncode == 0 else None


def single_byte(decode):
    """The high bytes and their characters, when each byte is one character or none and
    no byte that stands for none leads a longer character."""
    pairs = []
    for byte in range(0x80, 0x100):
        text = decode(bytes([byte]))
        if text is None:
            for trail in (0x40, 0x9F, 0xA1):
                if decode(bytes([byte, trail])) not in (None, "") and \
                        len(decode(bytes([byte, trail]))) == 1:
                    return None
            continue
        if len(text) != 1:
            return None
        pairs.append((bytes([byte]), text))
    return pairs or None


def python_decode(codec):
    def decode(data):
        try:
            return data.decode(codec)
        except UnicodeDecodeError:
            return None
    return decode


def iconv_decode(name):
    def decode(data):
        out = iconv(data, name, "UTF-8")
        return out.decode("utf-8") if out else None
    return decode


def sample(member, codec, glibc):
    """(bytes, text, left out) of a member's sample."""
    stateful = codec in ("utf_16", "utf_32", "utf_7", "hz") or (codec or "").startswith("iso2022")
    decode = python_decode(codec) if codec else iconv_decode(glibc)
    pairs = None
    if not stateful and member != "csJisX0201":
        pairs = single_byte(decode)
        if pairs and codec and codec.startswith("utf"):
            pairs = None
    if pairs is None:
        chars = ONLY.get(member, CANDIDATES)
        kept = []
        for c in chars:
            if codec:
                try:
                    c.encode(codec)
                except UnicodeEncodeError:
                    continue
            else:
                # Only what iconv reads back as it wrote it (its ISO-2022-CN does not
                # always).
                data = iconv(("".join(kept) + c).encode("utf-8"), "UTF-8", glibc)
                if not data or iconv_decode(glibc)(data) != "".join(kept) + c:
                    continue
            kept.append(c)
        text = "".join(kept)
        data = text.encode(codec) if codec else iconv(text.encode("utf-8"), "UTF-8", glibc)
        pairs = [(data, text)]
    left_out = []
    if member in EDITION:
        left_out = [f"{b:02X}" for b in EDITION[member]]
        pairs = [(d, t) for d, t in pairs if d[0] not in EDITION[member]]
    if codec and glibc:
        # Left out where the platform's converter reads a piece otherwise.
        if len(pairs) == 1 and len(pairs[0][1]) > 1:
            pairs = [(c.encode(codec), c) for c in pairs[0][1]]
        same = []
        for data, text in pairs:
            if iconv_decode(glibc)(data) != text:
                left_out.append(data.hex().upper())
            else:
                same.append((data, text))
        pairs = same
    text = "".join(t for _, t in pairs)
    data = b"".join(d for d, _ in pairs) if not stateful else text.encode(codec)
    if codec and glibc and iconv_decode(glibc)(data) != text:
        # Converters that compose a letter with the accent after it: one piece a word.
        text = " ".join(t for _, t in pairs)
        data = b" ".join(d for d, _ in pairs)
    return data, text, left_out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        ROOT, "tests", "fixtures", "charset_samples.tsv")
    names = converter_names()
    lines = ["# Generated by tools/gen_charset_samples.py; do not edit.",
             "# member\tPython codec\ticonv name\tbytes\tUTF-8"]
    for member in members():
        codec = PYTHON.get(member)
        if codec:
            codecs.lookup(codec)
        glibc = next((n for n in names.get(member, []) if iconv_knows(n)), None)
        if not codec and not glibc:
            lines.append(f"{member}\t-\t-\t\t")
            continue
        data, text, left_out = sample(member, codec, glibc)
        if left_out:
            why = "another edition" if member in EDITION else "iconv reads otherwise"
            lines.append(f"# {member}: left out, {why}: {' '.join(left_out)}")
        lines.append(f"{member}\t{codec or '-'}\t{glibc or '-'}\t{data.hex().upper()}\t"
                     f"{text.encode('utf-8').hex().upper()}")
    out = "\n".join(lines) + "\n"
    if target == "-":
        sys.stdout.write(out)
    else:
        with open(target, "w", encoding="ascii", newline="\n") as f:
            f.write(out)


if __name__ == "__main__":
    main()
