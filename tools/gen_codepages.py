#!/usr/bin/env python3
"""Writes charset/korvelchar_tables.cpp: the byte-to-Unicode tables of the single-byte
charsets that the built-in converter handles itself.

Usage: python3 tools/gen_codepages.py [OUTPUT]   (default: charset/korvelchar_tables.cpp
next to this script's parent directory; "-" writes to standard output)

Python's own codecs are generated from the Unicode Consortium's mapping files, so they
give the published tables. A few tables differ from the codec on purpose:
  - ISO-8859-7 is the edition before 2003: the euro sign, drachma sign and ypogegrammeni
    (0xA4, 0xA5, 0xAA) are undefined;
  - ISO-8859-8 maps 0xDF, 0xFD, 0xFE to U+2017, U+200E, U+200F;
  - Kamenicky has no codec; it is built below from its published values and code page 437;
  - JIS X 0201 is the single-byte half of Shift_JIS: half-width katakana at 0xA1..0xDF.
The Macintosh tables are for the members that the C library's iconv knows under no name
(its MAC-IS is Mac OS Roman with a few changes, not Mac Icelandic).
Undefined bytes hold U+FFFD.
"""

import codecs
import os
import sys

UNDEFINED = 0xFFFD

# (member, codec name or None for a table built here), in member order from ordinal 0.
MEMBERS = [
    ("csIso8859_1", "latin_1"),
    ("csIso8859_2", "iso8859_2"),
    ("csIso8859_3", "iso8859_3"),
    ("csIso8859_4", "iso8859_4"),
    ("csIso8859_5", "iso8859_5"),
    ("csIso8859_6", "iso8859_6"),
    ("csIso8859_7", "iso8859_7"),
    ("csIso8859_8", "iso8859_8"),
    ("csIso8859_9", "iso8859_9"),
    ("csIso8859_10", "iso8859_10"),
    ("csIso8859_13", "iso8859_13"),
    ("csIso8859_14", "iso8859_14"),
    ("csIso8859_15", "iso8859_15"),
    ("csWindows1250", "cp1250"),
    ("csWindows1251", "cp1251"),
    ("csWindows1252", "cp1252"),
    ("csWindows1253", "cp1253"),
    ("csWindows1254", "cp1254"),
    ("csWindows1255", "cp1255"),
    ("csWindows1256", "cp1256"),
    ("csWindows1257", "cp1257"),
    ("csWindows1258", "cp1258"),
    ("csKoi8R", "koi8_r"),
    ("csCp895", None),
    ("csCp852", "cp852"),
    ("csMacIceland", "mac_iceland"),
    ("csMacCroatian", "mac_croatian"),
    ("csMacRomania", "mac_romanian"),
    ("csMacGreek", "mac_greek"),
    ("csMacTurkish", "mac_turkish"),
    ("csMacArabic", "mac_arabic"),
    ("csJisX0201", "shift_jis"),
]

# Kamenicky 0x80..0xAF; from 0xB0 on it is code page 437 except the bytes below.
KAMENICKY_LOW = [
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,
    0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,
    0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,
    0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB,
]
# byte: (Kamenicky value, the code page 437 value it replaces)
KAMENICKY_CHANGES = {
    0xE1: (0x03B2, 0x00DF),
    0xE6: (0x03BC, 0x00B5),
    0xED: (0x2205, 0x03C6),
    0xF8: (0x2218, 0x00B0),
    0xF9: (0x00B7, 0x2219),
    0xFA: (0x2219, 0x00B7),
}


def from_codec(name):
    table = []
    for byte in range(0x80, 0x100):
        try:
            text = bytes([byte]).decode(name)
        except UnicodeDecodeError:
            table.append(UNDEFINED)
            continue
        if len(text) != 1 or ord(text) > 0xFFFF:
            sys.exit(f"{name}: byte {byte:#04x} is not one UCS-2 character")
        table.append(ord(text))
    return table


def kamenicky():
    cp437 = from_codec("cp437")
    table = list(KAMENICKY_LOW) + cp437[0x30:]
    for byte, (value, replaced) in KAMENICKY_CHANGES.items():
        if table[byte - 0x80] != replaced:
            sys.exit(f"cp437 byte {byte:#04x} is {table[byte - 0x80]:#06x}, "
                     f"expected {replaced:#06x}")
        table[byte - 0x80] = value
    return table


def jis_x0201():
    table = []
    for byte in range(0x80, 0x100):
        table.append(ord(bytes([byte]).decode("shift_jis")) if 0xA1 <= byte <= 0xDF
                     else UNDEFINED)
    return table


def build(member, codec):
    if codec is None:
        return kamenicky()
    if member == "csJisX0201":
        return jis_x0201()
    table = from_codec(codec)
    if member == "csIso8859_7":
        for byte in (0xA4, 0xA5, 0xAA):
            table[byte - 0x80] = UNDEFINED
    elif member == "csIso8859_8":
        table[0xDF - 0x80] = 0x2017
        table[0xFD - 0x80] = 0x200E
        table[0xFE - 0x80] = 0x200F
    return table


def check(member, table):
    if len(table) != 128:
        sys.exit(f"{member}: {len(table)} entries")
    defined = [v for v in table if v != UNDEFINED]
    # Mac Arabic repeats ASCII punctuation as right-to-left forms at 0xA0..0xFD, which the
    # codec reads as the ASCII characters; they decode as such and never encode back.
    if member != "csMacArabic" and any(v < 0x80 for v in defined):
        sys.exit(f"{member}: a byte from 0x80 maps below U+0080")
    if len(set(defined)) != len(defined):
        sys.exit(f"{member}: a character occurs at two bytes")


def table_name(member):
    return "k" + member[2:]


def render(tables):
    out = []
    out.append("// Generated by tools/gen_codepages.py from Python's codecs (the Unicode")
    out.append("// Consortium's mapping files). Do not edit; regenerate with")
    out.append("//   python3 tools/gen_codepages.py charset/korvelchar_tables.cpp")
    out.append("//")
    out.append("// Entry i of a table is the character of byte 0x80 + i; 0xFFFD marks a byte the")
    out.append("// charset leaves undefined. ISO-8859-7 is the edition before 2003, ISO-8859-8")
    out.append("// has U+2017, U+200E, U+200F at 0xDF, 0xFD, 0xFE, Kamenicky is code page 437")
    out.append("// from 0xB0 with six bytes changed, and JIS X 0201 is the single-byte half of")
    out.append("// Shift_JIS. Every member without a table of its own (Unicode forms, DOS, most")
    out.append("// Mac, East Asian, ...) gets the ISO-8859-1 table, so the built-in converter")
    out.append("// passes its bytes through as Latin-1.")
    out.append('#include "charset/korvelchar.h"')
    out.append("")
    out.append("namespace korvel {")
    out.append("")
    out.append("namespace {")
    out.append("")
    for member, table in tables:
        out.append(f"constexpr TCodePageTable {table_name(member)} = {{")
        for row in range(0, 128, 8):
            values = ", ".join(f"0x{v:04X}" for v in table[row:row + 8])
            out.append(f"    {values},  // 0x{0x80 + row:02X}")
        out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const TCodePageTable& CodePageTable(TCharsetCode code) {")
    out.append("  switch (code) {")
    for member, _ in tables[1:]:
        out.append(f"    case {member}: return {table_name(member)};")
    out.append(f"    default: return {table_name(tables[0][0])};")
    out.append("  }")
    out.append("}")
    out.append("")
    out.append("bool HasCodePageTable(TCharsetCode code) {")
    out.append(f"  return code == {tables[0][0]} || &CodePageTable(code) != &{table_name(tables[0][0])};")
    out.append("}")
    out.append("")
    out.append("}  // namespace korvel")
    return "\n".join(out) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "charset", "korvelchar_tables.cpp")
    tables = []
    for member, codec in MEMBERS:
        if codec is not None:
            codecs.lookup(codec)  # fails loudly on a Python without the codec
        table = build(member, codec)
        check(member, table)
        tables.append((member, table))
    text = render(tables)
    if target == "-":
        sys.stdout.write(text)
    else:
        with open(target, "w", encoding="ascii", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
