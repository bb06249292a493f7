#!/usr/bin/env python3
"""Times `maildump --save DIR FILE` against the GMime peer on each message, as whole
processes: the median of N runs of each, the two programs alternating, wall time and
peak resident memory (getrusage of the child). Prints a table, then how deep each got
in the most deeply nested message.

    compare.py --ours MAILDUMP --peer GMIME_PEER --corpus DIR [--runs 5] [--work DIR]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(argv, work):
    """Runs argv with a fresh save directory; returns (wall s, CPU s, peak RSS bytes, files)."""
    save = tempfile.mkdtemp(prefix="save-", dir=work)
    try:
        full = [argv[0], "--save", save] + argv[1:]
        start = time.perf_counter()
        proc = subprocess.Popen(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        if proc.returncode != 0:
            raise RuntimeError("%s exited with %d: %s" % (" ".join(full), proc.returncode, err))
        files = len(os.listdir(save))
        return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024, files
    finally:
        shutil.rmtree(save, ignore_errors=True)


def measure(programs, path, runs, work):
    """programs: {label: argv prefix}. Alternates the order run by run."""
    results = {label: [] for label in programs}
    labels = list(programs)
    for r in range(runs):
        order = labels if r % 2 == 0 else list(reversed(labels))
        for label in order:
            results[label].append(run_once(programs[label] + [path], work))
    summary = {}
    for label, samples in results.items():
        summary[label] = tuple(statistics.median(s[i] for s in samples) for i in range(3)) + (
            samples[0][3],)
    return summary


def depth_ours(maildump, path):
    out = subprocess.run([maildump, "--json", path], check=True, capture_output=True).stdout
    doc = json.loads(out.decode("utf-8").splitlines()[0])
    parts = doc["parts"]
    deepest = max(parts, key=lambda p: p["level"])
    return deepest["level"], "%s/%s" % (deepest["type"], deepest["subtype"]), deepest.get("size")


def depth_peer(peer, path):
    out = subprocess.run([peer, path], check=True, capture_output=True).stdout.decode()
    fields = out.split()
    info = dict(zip(fields[0::2], fields[1::2]))
    return int(info["max_level"]), info["deepest"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ours", required=True)
    ap.add_argument("--peer")
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="korvel-bench-")
    os.makedirs(work, exist_ok=True)
    programs = {"ours": [args.ours]}
    if args.peer:
        programs["peer"] = [args.peer]

    names = sorted(n for n in os.listdir(args.corpus) if n.endswith(".eml"))
    mb = 1e6
    header = "%-19s %6s | %7s %7s %7s %6s | %7s %7s %7s %9s | %6s %6s %6s" % (
        "message", "MB", "wall s", "cpu s", "RSS MB", "RSS/sz", "wall s", "cpu s", "RSS MB",
        "files", "wall x", "cpu x", "RSS x")
    print("%-26s | %-30s | %-35s | ours / peer" % ("", "ours (maildump --save)", "peer (GMime)"))
    print(header)
    print("-" * len(header))
    for name in names:
        path = os.path.join(args.corpus, name)
        size = os.path.getsize(path)
        res = measure(programs, path, args.runs, work)
        ow, oc, orss, ofiles = res["ours"]
        line = "%-19s %6.1f | %7.3f %7.3f %7.1f %6.2f |" % (
            name, size / mb, ow, oc, orss / mb, orss / size)
        if "peer" in res:
            pw, pc, prss, pfiles = res["peer"]
            line += " %7.3f %7.3f %7.1f %9s | %6.2f %6.2f %6.2f" % (
                pw, pc, prss / mb, "%d/%d" % (ofiles, pfiles), ow / pw, oc / max(pc, 1e-3),
                orss / prss)
        print(line, flush=True)
    print("(median of %d runs each; cpu = user + system; files = saved by ours/peer)" % args.runs)

    deep = os.path.join(args.corpus, "deep_nesting.eml")
    if os.path.exists(deep):
        level, kind, size = depth_ours(args.ours, deep)
        print("\ndeep_nesting.eml: ours reached level %d (%s, %s bytes decoded)" % (level, kind, size))
        if args.peer:
            plevel, pkind = depth_peer(args.peer, deep)
            print("deep_nesting.eml: peer reached level %d (%s)" % (plevel, pkind))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
