#!/bin/bash
# Reads an archive with maildump under GNU parallel, here or on several hosts.
#
#   maildump-parallel.sh SHARDS [parallel options...] -- [maildump options] FILE...
#   maildump-parallel.sh 16 -- /srv/mail/takeout.mbox > records.jsonl
#   maildump-parallel.sh 64 --sshlogin 8/host1,8/host2 -- /srv/mail/Maildir > records.jsonl
#
# Runs `maildump --json --shard K/SHARDS` for K = 0 .. SHARDS-1 and writes the JSON lines
# in shard order (parallel --keep-order), which is the order of one `maildump --json`.
# Every host must see the archive and maildump ($MAILDUMP, default maildump) under the
# same paths. Exit status 1 when any shard failed.
set -u
if [ $# -lt 3 ]; then
  sed -n '3,5p' "$0" >&2
  exit 2
fi
shards=$1
shift
parallel_options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  parallel_options+=("$1")
  shift
done
[ $# -gt 0 ] && shift
# -q keeps each argument one word on the remote shell, whatever its spaces or quotes.
parallel -q --keep-order --halt never "${parallel_options[@]}" \
  "${MAILDUMP:-maildump}" --json -j 1 --shard "{}/$shards" "$@" ::: $(seq 0 $((shards - 1)))
[ $? -eq 0 ] || exit 1
