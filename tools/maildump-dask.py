#!/usr/bin/env python3
"""Reads an archive with maildump on a Dask distributed cluster.

Runs `maildump --json --shard K/N` for every K from 0 to N-1 as Dask tasks and writes
the JSON lines to standard output in the order one `maildump --json` would give them.
Every host must see the archive (and maildump) under the same paths, as on a shared
file system.

  maildump-dask.py --scheduler tcp://head:8786 --shards 64 /srv/mail/takeout.mbox
  maildump-dask.py --local-workers 2 /srv/mail/Maildir > records.jsonl

Exit status: 0, or the highest status of the shards (1: a file could not be read).
"""
import argparse
import subprocess
import sys


def run_shard(maildump, shard, shards, options, files):
    """One shard, on whichever worker Dask gives it to."""
    done = subprocess.run(
        [maildump, "--json", "--shard", f"{shard}/{shards}", *options, "--", *files],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return done.returncode, done.stdout, done.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--local-workers", type=int, default=0,
                       help="start a LocalCluster of this many worker processes instead")
    parser.add_argument("--shards", type=int, default=0,
                        help="shards to cut the archive into (default: 4 per worker thread)")
    parser.add_argument("--maildump", default="maildump", help="the maildump program")
    parser.add_argument("--option", action="append", default=[], dest="options",
                        help="an option passed on to maildump (repeat for several)")
    parser.add_argument("files", nargs="+", help="messages, mailboxes and folders")
    args = parser.parse_args()

    from distributed import Client, LocalCluster  # pylint: disable=import-outside-toplevel

    cluster = None
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        workers = args.local_workers or 2
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        threads = sum(client.nthreads().values()) or 1
        shards = args.shards or 4 * threads
        # One message at a time per shard: the cluster gives the parallelism.
        options = ["-j", "1", *args.options]
        futures = [client.submit(run_shard, args.maildump, k, shards, options, args.files,
                                 pure=False, key=f"maildump-shard-{k}-of-{shards}")
                   for k in range(shards)]
        status = 0
        out = sys.stdout.buffer
        # In shard order: shard K holds the messages after those of shard K-1.
        for future in futures:
            code, stdout, stderr = future.result()
            future.release()
            out.write(stdout)
            out.flush()
            sys.stderr.buffer.write(stderr)
            status = max(status, code)
        return status
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
