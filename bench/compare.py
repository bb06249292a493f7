#!/usr/bin/env python3
"""Times `maildump --save DIR FILE` against the GMime peer on each message, as whole
processes: the median of N runs of each, the two programs alternating, wall time and
peak resident memory (taken by bench/measure, which runs each program). Beside them, the
I/O limit: reading the file (`cat` to /dev/null) plus writing what maildump saved (`cp`
into a fresh folder). Prints a table, then how deep each got in the nested messages
(`deep_*`).

    compare.py --ours MAILDUMP --peer GMIME_PEER --corpus DIR [--runs 5] [--work DIR]
    compare.py --ours MAILDUMP [--peer GMIME_PEER] --series DIR [--runs 3]
                                                          time per unit across sizes
    compare.py --ours MAILDUMP --peer GMIME_PEER --archive DIR [--runs 3]
                                                          messages per second, -j 1 / -j 2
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


MEASURE = None  # the bench/measure helper, set by main


def settle():
    """Lets the file system finish writing back and freeing what the last run left (tens of
    thousands of files, on a disk mounted with discard), so that it is not billed to the
    next program timed."""
    os.sync()


def warm(path):
    """Reads a message file, or a folder's .eml files, into the page cache, where every
    program finds them: the machine may have dropped its caches since the last run."""
    if os.path.isdir(path):
        names = [os.path.join(d, f) for d, _, files in os.walk(path)
                 for f in files if f.endswith(".eml")]
    else:
        names = [path] if os.path.isfile(path) else []
    for name in names:
        with open(name, "rb") as f:
            while f.read(1 << 20):
                pass


def run_once(argv, work):
    """Runs argv with a fresh save directory; returns (wall s, CPU s, peak RSS bytes, files)."""
    warm(argv[-1])
    save = tempfile.mkdtemp(prefix="save-", dir=work)
    fd, result = tempfile.mkstemp(prefix="measure-", dir=work)
    os.close(fd)
    try:
        full = [argv[0], "--save", save] + argv[1:]
        proc = subprocess.run([MEASURE, result] + full, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if proc.returncode != 0:
            raise RuntimeError("%s exited with %d: %s" % (
                " ".join(full), proc.returncode, proc.stderr.decode(errors="replace")))
        with open(result) as f:
            wall, cpu, rss = f.read().split()
        files = len(os.listdir(save))
        return float(wall), float(cpu), int(rss), files
    finally:
        shutil.rmtree(save, ignore_errors=True)
        os.unlink(result)
        settle()


def timed(argv):
    fd, result = tempfile.mkstemp(prefix="measure-")
    os.close(fd)
    try:
        subprocess.run([MEASURE, result] + argv, check=True, stdout=subprocess.DEVNULL)
        with open(result) as f:
            return float(f.read().split()[0])
    finally:
        os.unlink(result)


def io_limit(ours, path, runs, work):
    """Median wall time of reading the file plus copying out what maildump saves from it."""
    save = tempfile.mkdtemp(prefix="io-", dir=work)
    try:
        subprocess.run([ours, "--save", save, path], check=True, stdout=subprocess.DEVNULL)
        settle()
        samples = []
        for _ in range(runs):
            copy = tempfile.mkdtemp(prefix="cp-", dir=work)
            try:
                warm(path)
                read = timed(["cat", path])
                names = [os.path.join(save, n) for n in os.listdir(save)]
                write = timed(["cp", "--"] + names + [copy]) if names else 0.0
                samples.append(read + write)
            finally:
                shutil.rmtree(copy, ignore_errors=True)
                settle()
        return statistics.median(samples)
    finally:
        shutil.rmtree(save, ignore_errors=True)


def halves(folder):
    """The folder's entries in two lists of about as many .eml files each."""
    counts = []
    for name in sorted(os.listdir(folder)):
        entry = os.path.join(folder, name)
        if os.path.isdir(entry):
            n = sum(1 for _, _, files in os.walk(entry) for f in files if f.endswith(".eml"))
        else:
            n = 1 if name.endswith(".eml") else 0
        if n:
            counts.append((entry, n))
    total, seen, first = sum(n for _, n in counts), 0, []
    for entry, n in counts:
        if seen + n / 2 > total / 2 and first:
            break
        first.append(entry)
        seen += n
    return first, [entry for entry, _ in counts[len(first):]]


def two_at_once(ours, parts):
    """Two `maildump -j 1` processes at once, each on one of parts (the folder's halves): how
    much two processors give two runs that share nothing on this machine, to read `-j 2`
    against. Returns a runner for measure: (wall s, 0, 0, files)."""
    def run(path, work):
        warm(path)
        saves = [tempfile.mkdtemp(prefix="save-", dir=work) for _ in range(2)]
        try:
            start = time.perf_counter()
            procs = [subprocess.Popen([ours, "-j", "1", "--save", save] + half,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for save, half in zip(saves, parts)]
            errors = [proc.communicate()[1] for proc in procs]
            wall = time.perf_counter() - start
            for proc, err in zip(procs, errors):
                if proc.returncode != 0:
                    raise RuntimeError("maildump exited with %d: %s" % (
                        proc.returncode, err.decode(errors="replace")))
            return wall, 0.0, 0, sum(len(os.listdir(save)) for save in saves)
        finally:
            for save in saves:
                shutil.rmtree(save, ignore_errors=True)
            settle()
    return run


def measure(programs, path, runs, work):
    """programs: {label: argv prefix, or a function (path, work) -> a run's figures}.
    Alternates the order run by run."""
    results = {label: [] for label in programs}
    labels = list(programs)
    for r in range(runs):
        order = labels if r % 2 == 0 else list(reversed(labels))
        for label in order:
            program = programs[label]
            results[label].append(program(path, work) if callable(program)
                                  else run_once(program + [path], work))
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


def series(args, work):
    """Each family of the series: time and peak memory per unit, and the spread."""
    units = {"b64": ("MB", lambda n, size: size / 1e6), "parts": ("part", lambda n, size: n),
             "words": ("word", lambda n, size: n)}
    names = sorted(n for n in os.listdir(args.series) if n.endswith(".eml"))
    programs = {"ours": [args.ours]}
    if args.peer:
        programs["peer"] = [args.peer]
    print("%-20s %9s | %8s %9s %8s | %14s %7s" % ("message", "MB", "wall s", "RSS MB",
                                                  "RSS/sz", "time per unit", "vs mean"), end="")
    print(" | %8s %7s" % ("GMime s", "ours x") if args.peer else "")
    for family, (unit, count) in units.items():
        rows = []
        for name in (n for n in names if n.startswith(family + "_")):
            path = os.path.join(args.series, name)
            size = os.path.getsize(path)
            n = int("".join(c for c in name.split("_")[1] if c.isdigit()))
            res = measure(programs, path, args.runs, work)
            wall, _, rss, _ = res["ours"]
            peer = res["peer"][0] if "peer" in res else None
            rows.append((name, size, wall, rss, wall / count(n, size), peer))
        if not rows:
            continue
        mean = statistics.mean(r[4] for r in rows)
        for name, size, wall, rss, per, peer in rows:
            print("%-20s %9.1f | %8.3f %9.1f %8.2f | %9.3g s/%-4s %+6.0f%%" % (
                name, size / 1e6, wall, rss / 1e6, rss / size, per, unit, 100 * (per / mean - 1)),
                end="")
            print(" | %8.3f %7.2f" % (peer, wall / peer) if peer else "", flush=True)
    print("(median of %d runs each, --save; ours x = maildump wall / GMime wall)" % args.runs)
    return 0


def archive(args, work):
    """Messages per second over a folder: maildump -j 1, -j 2, two -j 1 at once on its halves
    (what the machine gives two processors), and GMime in one process."""
    count = sum(1 for _, _, files in os.walk(args.archive) for f in files if f.endswith(".eml"))
    programs = {"maildump -j 1": [args.ours, "-j", "1"], "maildump -j 2": [args.ours, "-j", "2"]}
    # Split once: walking the folder would otherwise be timed with every run.
    parts = halves(args.archive)
    if all(parts):
        programs["two -j 1 at once"] = two_at_once(args.ours, parts)
    if args.peer:
        programs["GMime"] = [args.peer]
    res = measure(programs, args.archive, args.runs, work)
    rates = {label: count / r[0] for label, r in res.items()}
    print("%-16s %10s %10s %9s" % ("archive", "wall s", "msg/s", "RSS MB"))
    for label, r in res.items():
        rss = "%9.1f" % (r[2] / 1e6) if r[2] else "%9s" % "-"
        print("%-16s %10.2f %10.0f %s" % (label, r[0], rates[label], rss))
    one = rates["maildump -j 1"]
    print("%d messages; -j 2 / -j 1 = %.2f" % (count, rates["maildump -j 2"] / one), end="")
    if "two -j 1 at once" in rates:
        print(" (two -j 1 at once, each on half: %.2f)" % (rates["two -j 1 at once"] / one), end="")
    if "GMime" in rates:
        print("; -j 1 / GMime = %.2f" % (rates["maildump -j 1"] / rates["GMime"]), end="")
    print(" (median of %d runs, --save)" % args.runs)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ours", required=True)
    ap.add_argument("--peer")
    ap.add_argument("--corpus")
    ap.add_argument("--series")
    ap.add_argument("--archive")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default=None)
    ap.add_argument("--measure", help="the measure helper (default: bench/measure of the "
                    "build tree that holds --ours)")
    args = ap.parse_args()

    global MEASURE
    MEASURE = args.measure or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(args.ours))), "bench", "measure")
    if not os.access(MEASURE, os.X_OK):
        ap.error("no measure helper at %s (build the bench target measure)" % MEASURE)

    work = args.work or tempfile.mkdtemp(prefix="korvel-bench-")
    os.makedirs(work, exist_ok=True)
    if args.series:
        return series(args, work)
    if args.archive:
        return archive(args, work)
    programs = {"ours": [args.ours]}
    if args.peer:
        programs["peer"] = [args.peer]

    names = sorted(n for n in os.listdir(args.corpus) if n.endswith(".eml"))
    mb = 1e6
    header = "%-19s %6s | %7s %7s %7s %6s | %7s %7s %7s %9s | %6s %6s %6s | %7s %6s" % (
        "message", "MB", "wall s", "cpu s", "RSS MB", "RSS/sz", "wall s", "cpu s", "RSS MB",
        "files", "wall x", "cpu x", "RSS x", "I/O s", "ours x")
    print("%-26s | %-30s | %-35s | %-20s | I/O limit" % (
        "", "ours (maildump --save)", "peer (GMime)", "ours / peer"))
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
        limit = io_limit(args.ours, path, args.runs, work)
        line += " | %7.3f %6.2f" % (limit, ow / max(limit, 1e-4))
        print(line, flush=True)
    print("(median of %d runs each; cpu = user + system; files = saved by ours/peer; I/O = "
          "cat of the file + cp of the saved files; ours x = maildump wall / I/O)" % args.runs)

    # How deep each program went in the nested ones: the peer stops early.
    for name in (n for n in names if n.startswith("deep_")):
        deep = os.path.join(args.corpus, name)
        level, kind, size = depth_ours(args.ours, deep)
        print("\n%s: ours reached level %d (%s, %s bytes decoded)" % (name, level, kind, size))
        if args.peer:
            plevel, pkind = depth_peer(args.peer, deep)
            print("%s: peer reached level %d (%s)" % (name, plevel, pkind))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
