#!/usr/bin/env python3
"""tools/maildump-dask.py on a LocalCluster of two workers, and tools/maildump-parallel.sh
on this host, give exactly what `maildump --json -j 2` gives on a generated archive."""
import os
import random
import shutil
import subprocess
import sys
import tempfile

MAILDUMP, TOOLS = sys.argv[1], sys.argv[2]


def message(i, rng):
    body = "".join(f"line {k} of message {i}\n" for k in range(rng.randrange(1, 40)))
    if i % 5 == 0:
        body += "\nFrom the archive, quoted\n"
    head = (f"From: sender{i}@example.org\nTo: someone@example.org\nSubject: message {i}\n"
            f"Date: Mon, 1 Jan 2024 10:{i % 60:02d}:00 +0000\nMessage-ID: <{i}@example.org>\n")
    if i % 4 == 0:
        return (head + "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                "Content-Type: text/plain\n\n" + body + "--b\nContent-Type: application/pdf\n"
                f"Content-Disposition: attachment; filename=a{i}.pdf\n"
                "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--b--\n")
    return head + "\n" + body


def mbox(messages):
    out = []
    for m in messages:
        out.append("From MAILER-DAEMON Mon Jan  1 10:00:00 2024\n")
        out.extend((">" + line if line.startswith("From ") else line)
                   for line in m.splitlines(True))
        out.append("\n")
    return "".join(out)


def main():
    rng = random.Random(28)
    top = tempfile.mkdtemp(prefix="maildump-cluster-")
    try:
        archive = os.path.join(top, "archive")
        os.makedirs(os.path.join(archive, "Maildir", "cur"))
        os.makedirs(os.path.join(archive, "Maildir", "new"))
        with open(os.path.join(archive, "all-mail.mbox"), "w", encoding="utf-8") as f:
            f.write(mbox([message(i, rng) for i in range(300)]))
        for i in range(12):
            with open(os.path.join(archive, "Maildir", "cur", f"17000{i:05d}.x.host:2,S"), "w",
                      encoding="utf-8") as f:
                f.write(message(1000 + i, rng))
            with open(os.path.join(archive, f"single-{i:02d}.eml"), "w", encoding="utf-8") as f:
                f.write(message(2000 + i, rng))

        expected = subprocess.run([MAILDUMP, "--json", "-j", "2", archive],
                                  stdout=subprocess.PIPE, check=True).stdout
        records = expected.count(b"\n")
        if records != 300 + 12 + 12:
            print(f"maildump -j 2 gave {records} records")
            return 1

        failed = 0
        dask = subprocess.run([sys.executable, os.path.join(TOOLS, "maildump-dask.py"),
                               "--local-workers", "2", "--shards", "7", "--maildump", MAILDUMP,
                               archive], stdout=subprocess.PIPE, check=False)
        if dask.returncode != 0 or dask.stdout != expected:
            lines = dask.stdout.count(b"\n")
            print(f"Dask: status {dask.returncode}, {lines} lines, not what maildump -j 2 gives")
            failed = 1
        if shutil.which("parallel"):
            gnu = subprocess.run([os.path.join(TOOLS, "maildump-parallel.sh"), "5", "-j", "2",
                                  "--", archive], stdout=subprocess.PIPE, check=False,
                                 env=dict(os.environ, MAILDUMP=MAILDUMP))
            if gnu.returncode != 0 or gnu.stdout != expected:
                print(f"GNU parallel: status {gnu.returncode}, not what maildump -j 2 gives")
                failed = 1
        else:
            print("GNU parallel is not installed: its script was not run")
        return failed
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
