#!/usr/bin/env python3
"""Times maildump on Outlook archives and messages against readpst (pst-utils) and
pffexport (pff-tools), whole processes, in the same run.

    outlook_compare.py --maildump PATH --samples DIR [--runs N] [--work DIR]

For every .pst/.ost in DIR: maildump --list against readpst writing mbox (-r), and
maildump --export against readpst -e (one .eml per message), with pffexport and
maildump --export-mbox beside them; for every .msg: maildump reading it whole with its
attachments saved. The programs of one sample take turns, run by run, so that load from
elsewhere on the machine falls on all of them alike. Prints a Markdown table, one row per
program and sample: the median wall and processor time of N runs, the ratios to the
readpst run it is held against, and the goal it has to meet, then one line per goal;
first the start-up of each program alone (--version), the fixed cost in every other row.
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

# Goals, on the median wall time of whole processes.
LIST_GOAL = 0.2    # maildump --list against readpst -r (mbox)
EXPORT_GOAL = 0.5  # maildump --export against readpst -e (.eml)
MSG_GOAL_MS = 50   # maildump --save on one .msg


def run_once(cmd, fresh):
    """Wall and processor time (user + system) of one run, and its exit status."""
    if fresh:
        shutil.rmtree(fresh, ignore_errors=True)
        os.makedirs(fresh)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    rc = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        check=False).returncode
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, rc


def timed_together(jobs, runs):
    """jobs: {key: (cmd, fresh folder or None)}. Runs them by turns; per key the median
    wall and processor time, and the first non-zero exit status (0 when all succeeded)."""
    samples = {k: ([], [], 0) for k in jobs}
    for _ in range(runs):
        for k, (cmd, fresh) in jobs.items():
            wall, cpu, rc = run_once(cmd, fresh)
            walls, cpus, bad = samples[k]
            walls.append(wall)
            cpus.append(cpu)
            samples[k] = (walls, cpus, bad or rc)
    return {k: (statistics.median(w), statistics.median(c), rc)
            for k, (w, c, rc) in samples.items()}


def fmt_ms(seconds):
    return "%.1f" % (seconds * 1000)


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
    out = os.path.join(work, "out")
    rows = []     # (sample, bytes, program, (wall, cpu, rc) or None, base or None, goal text)
    verdicts = []  # (goal, sample, met or None, figure)
    # Start-up alone: the fixed cost in every row below, most of each on small samples.
    starts = {"maildump --version": ([a.maildump, "--version"], None)}
    if readpst:
        starts["readpst -V"] = ([readpst, "-V"], None)
    if pffexport:
        starts["pffexport -V"] = ([pffexport, "-V"], None)
    for prog, t in timed_together(starts, a.runs).items():
        rows.append(("(start-up only)", 0, prog, t, None, ""))
    archives = sorted(glob.glob(os.path.join(a.samples, "*.pst")) +
                      glob.glob(os.path.join(a.samples, "*.ost")))
    for pst in archives:
        name = os.path.basename(pst)
        size = os.path.getsize(pst)
        jobs = {}
        if readpst:
            jobs["mbox"] = ([readpst, "-q", "-r", "-o", out, pst], out)
            jobs["eml"] = ([readpst, "-q", "-e", "-o", out, pst], out)
        if pffexport:
            jobs["pff"] = ([pffexport, "-q", "-t", os.path.join(out, "x"), pst], out)
        jobs["list"] = ([a.maildump, "--list", pst], None)
        jobs["export"] = ([a.maildump, "--export", os.path.join(out, "eml"), pst], out)
        jobs["export-mbox"] = ([a.maildump, "--export-mbox", os.path.join(out, "mbox"), pst],
                               out)
        t = timed_together(jobs, a.runs)
        mbox, eml = t.get("mbox"), t.get("eml")
        rows.append((name, size, "readpst -r (mbox)", mbox, None, ""))
        rows.append((name, size, "readpst -e (.eml)", eml, None, ""))
        rows.append((name, size, "pffexport -t", t.get("pff"), None, ""))
        rows.append((name, size, "maildump --list", t["list"], mbox,
                     "≤ %.1f × readpst -r" % LIST_GOAL))
        rows.append((name, size, "maildump --export", t["export"], eml,
                     "≤ %.1f × readpst -e" % EXPORT_GOAL))
        rows.append((name, size, "maildump --export-mbox", t["export-mbox"], mbox, ""))
        for goal, ours, base, limit in (("list", t["list"], mbox, LIST_GOAL),
                                        ("export", t["export"], eml, EXPORT_GOAL)):
            if base is None or ours[2] or base[2]:
                verdicts.append((goal, name, None, "not measured"))
            else:
                r = ours[0] / base[0]
                verdicts.append((goal, name, r <= limit, "%.2f × (goal %.1f)" % (r, limit)))
    for msg in sorted(glob.glob(os.path.join(a.samples, "*.msg"))):
        name = os.path.basename(msg)
        saved = os.path.join(work, "saved")
        t = timed_together({"save": ([a.maildump, "--save", saved, msg], saved)}, a.runs)["save"]
        rows.append((name, os.path.getsize(msg), "maildump --save (whole .msg)", t, None,
                     "< %d ms" % MSG_GOAL_MS))
        if t[2]:
            verdicts.append(("msg", name, None, "failed"))
        else:
            verdicts.append(("msg", name, t[0] * 1000 < MSG_GOAL_MS,
                             "%s ms (goal < %d ms)" % (fmt_ms(t[0]), MSG_GOAL_MS)))

    print("Median of %d runs each; wall and processor (user + system) time in ms." % a.runs)
    print()
    print("| sample | bytes | program | wall ms | CPU ms | wall / readpst | CPU / readpst | goal |")
    print("| --- | ---: | --- | ---: | ---: | ---: | ---: | --- |")
    for name, size, prog, t, base, goal in rows:
        if t is None:
            wall = cpu = "not installed"
        elif t[2]:
            wall = cpu = "failed (exit %d)" % t[2]
        else:
            wall, cpu = fmt_ms(t[0]), fmt_ms(t[1])
        ok = t is not None and not t[2] and base is not None and not base[2]
        rw = "%.2f" % (t[0] / base[0]) if ok else ""
        rc = "%.2f" % (t[1] / base[1]) if ok and base[1] > 0 else ""
        print("| %s | %s | %s | %s | %s | %s | %s | %s |" % (name, size or "", prog, wall, cpu, rw,
                                                            rc, goal))
    print()
    titles = {"list": "list every message, ≤ %.1f × readpst -r" % LIST_GOAL,
              "export": "every message as .eml, ≤ %.1f × readpst -e" % EXPORT_GOAL,
              "msg": "a .msg read whole, attachments saved, < %d ms" % MSG_GOAL_MS}
    for goal, name, met, figure in verdicts:
        word = "not measured" if met is None else ("met" if met else "missed")
        print("- %s, %s: %s, %s" % (titles[goal], name, word, figure))
    return 0


if __name__ == "__main__":
    sys.exit(main())
