#!/usr/bin/env python3
"""Times two maildump builds on the same messages, by turns, and prints a Markdown table.

    bench/compare_builds.py OLD_MAILDUMP NEW_MAILDUMP MESSAGE... [--runs N]

Each run is `maildump --save DIR MESSAGE` into a fresh folder, timed by `perf stat -e
task-clock` (processor time, which a busy machine disturbs less than wall time); the two
builds take turns, so that drift falls on both. The table gives the medians, their ratio,
and whether the two printed the same output (a build that prints more does more work).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile


def cpu_ms(program, message, folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    run = subprocess.run(['perf', 'stat', '-x,', '-e', 'task-clock', program, '--save', folder,
                          message], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in run.stderr.splitlines():
        if 'task-clock' in line:
            return float(line.split(',')[0])
    raise RuntimeError(f'perf stat gave no task-clock for {program}: {run.stderr}')


def output_size(program, message, folder):
    shutil.rmtree(folder, ignore_errors=True)
    return len(subprocess.run([program, '--save', folder, message], capture_output=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('old')
    parser.add_argument('new')
    parser.add_argument('messages', nargs='+')
    parser.add_argument('--runs', type=int, default=31)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix='compare-builds-')
    builds = {'old': args.old, 'new': args.new}
    print('| message | output old → new | old | new | new / old |')
    print('|---|---|---|---|---|')
    try:
        for message in args.messages:
            sizes = {k: output_size(p, message, os.path.join(work, k)) for k, p in builds.items()}
            times = {k: [] for k in builds}
            for i in range(args.runs):
                for k in (('old', 'new') if i % 2 == 0 else ('new', 'old')):
                    times[k].append(cpu_ms(builds[k], message, os.path.join(work, k)))
            old, new = statistics.median(times['old']), statistics.median(times['new'])
            same = 'same' if sizes['old'] == sizes['new'] else f"{sizes['old']} → {sizes['new']} bytes"
            print(f'| {os.path.basename(message)} | {same} | {old:.1f} ms | {new:.1f} ms | '
                  f'{new / old:.2f} |', flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
