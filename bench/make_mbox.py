#!/usr/bin/env python3
"""Writes an mbox of real-shaped messages: the messages of a corpus folder under 100 KB,
cycled until the file reaches the size asked for, each with a From_ line and its body's
"From " lines quoted, as mail programs write them.

  make_mbox.py CORPUS_DIR OUT.mbox SIZE_MB
"""
import os
import sys


def main():
    corpus, out, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
    messages = []
    for name in sorted(os.listdir(corpus)):
        path = os.path.join(corpus, name)
        if not name.lower().endswith(".eml") or os.path.getsize(path) >= 100 * 1024:
            continue
        with open(path, "rb") as f:
            data = f.read()
        lines = data.splitlines(True)
        if lines and lines[0].startswith(b"From "):
            lines = lines[1:]  # its own From_ line is replaced by ours
        data = b"".join(b">" + l if l.startswith(b"From ") else l for l in lines)
        if not data.endswith(b"\n"):
            data += b"\n"
        messages.append(data)
    if not messages:
        sys.exit(f"no messages under 100 KB in {corpus}")
    limit = size_mb << 20
    written = count = 0
    with open(out, "wb") as f:
        while written < limit:
            m = messages[count % len(messages)]
            chunk = b"From bench@example.org Mon Jan  1 00:00:%02d 2024\n" % (count % 60) + m + b"\n"
            f.write(chunk)
            written += len(chunk)
            count += 1
    print(f"{out}: {count} messages, {written} bytes")


if __name__ == "__main__":
    main()
