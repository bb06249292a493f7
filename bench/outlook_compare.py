#!/usr/bin/env python3
"""Times maildump on Outlook archives and messages against readpst (pst-utils) and
pffexport (pff-tools), whole processes, in the same run.

    outlook_compare.py --maildump PATH --samples DIR [--runs N] [--work DIR]

For every .pst/.ost in DIR: maildump --list against readpst writing mbox (-r), and
maildump --export against readpst -e (one .eml per message) and pffexport; for every .msg:
maildump reading it whole with its attachments saved. Prints one table row per program
and sample: the median wall and processor time of N runs, and the ratios to readpst.
"""

import argparse
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd, runs, fresh=None):
    """Median wall time and median processor time (user + system) of the runs."""
    times, cpu = [], []
    for _ in range(runs):
        if fresh:
            shutil.rmtree(fresh, ignore_errors=True)
            os.makedirs(fresh)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return statistics.median(times), statistics.median(cpu)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--maildump", required=True)
    ap.add_argument("--samples", required=True)
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    work = a.work or tempfile.mkdtemp(prefix="outlook-bench-")
    os.makedirs(work, exist_ok=True)
    readpst = shutil.which("readpst")
    pffexport = shutil.which("pffexport")
    rows = []
    for pst in sorted(glob.glob(os.path.join(a.samples, "*.pst")) + glob.glob(os.path.join(a.samples, "*.ost"))):
        name = os.path.basename(pst)
        size = os.path.getsize(pst)
        out = os.path.join(work, "out")
        base_mbox = timed([readpst, "-q", "-r", "-o", out, pst], a.runs, out) if readpst else None
        base_eml = timed([readpst, "-q", "-e", "-o", out, pst], a.runs, out) if readpst else None
        pff = timed([pffexport, "-q", "-t", os.path.join(out, "x"), pst], a.runs, out) if pffexport else None
        ours_list = timed([a.maildump, "--list", pst], a.runs)
        ours_export = timed([a.maildump, "--export", os.path.join(out, "eml"), pst], a.runs, out)
        ours_mbox = timed([a.maildump, "--export-mbox", os.path.join(out, "all.mbox"), pst], a.runs, out)
        rows.append((name, size, "readpst -r (mbox)", base_mbox, None))
        rows.append((name, size, "readpst -e (.eml)", base_eml, None))
        rows.append((name, size, "pffexport -t", pff, None))
        rows.append((name, size, "maildump --list", ours_list, base_mbox))
        rows.append((name, size, "maildump --export", ours_export, base_eml))
        rows.append((name, size, "maildump --export-mbox", ours_mbox, base_mbox))
    for msg in sorted(glob.glob(os.path.join(a.samples, "*.msg"))):
        name = os.path.basename(msg)
        out = os.path.join(work, "saved")
        t = timed([a.maildump, "--save", out, msg], a.runs, out)
        rows.append((name, os.path.getsize(msg), "maildump --save (whole .msg)", t, None))
    print("| sample | bytes | program | wall ms | CPU ms | wall / readpst | CPU / readpst |")
    print("| --- | ---: | --- | ---: | ---: | ---: | ---: |")
    for name, size, prog, t, base in rows:
        wall = "n/a" if t is None else "%.2f" % (t[0] * 1000)
        cpu = "n/a" if t is None else "%.2f" % (t[1] * 1000)
        rw = "" if base is None or t is None else "%.2f" % (t[0] / base[0])
        rc = "" if base is None or t is None else "%.2f" % (t[1] / base[1])
        print("| %s | %d | %s | %s | %s | %s | %s |" % (name, size, prog, wall, cpu, rw, rc))
    return 0


if __name__ == "__main__":
    sys.exit(main())
