#!/usr/bin/env python3
"""search_table.py RESULTS_JSON OUT_DIR: the Markdown table of bench/search.sh.

RESULTS_JSON is what the peers' bench.py wrote (notmuch, mu, mairix; whole processes);
OUT_DIR holds search_bench's output for the mbox and the Maildir (mbox.txt, maildir.txt)
and its window runs (window-*-built.txt, window-*-reopened.txt)."""
import json
import os
import re
import statistics
import sys

R = json.load(open(sys.argv[1]))
out = sys.argv[2]


def read(name):
    path = os.path.join(out, name)
    return open(path).read() if os.path.exists(path) else ""


def num(text, pattern, group=1):
    m = re.search(pattern, text, re.M)
    return float(m.group(group)) if m else None


def ours(text):
    o = {}
    o["messages"] = num(text, r"^store .*?: (\d+) messages")
    o["mail_mb"] = num(text, r"^store .*?, ([\d.]+) MB")
    o["build"] = num(text, r"^index build\s+([\d.]+) s")
    o["build_cpu"] = num(text, r"^index build.*cpu ([\d.]+) s")
    o["first_row"] = num(text, r"first row after (\d+) ms")
    o["build_rss"] = num(text, r"^index build.*peak RSS (\d+) MB")
    o["index_mb"] = num(text, r"^index size\s+([\d.]+) MB")
    o["index_ratio"] = num(text, r"^index size.*\(([\d.]+) x")
    o["reopen"] = num(text, r"^reopen\s+([\d.]+) ms")
    o["unchanged"] = num(text, r"^unchanged\s+([\d.]+) ms")
    for key, label in (("rare", "pentagon"), ("common", "message"), ("from", "from:barry"),
                       ("subject", 'subject:"test message"'), ("list", r"list \S+")):
        m = re.search(r"^%s\s+([\d.]+) ms, cpu ([\d.]+) ms, (\d+) hits"
                      % (label if key == "list" else re.escape(label)), text, re.M)
        o[key] = (float(m.group(1)), float(m.group(2)), int(m.group(3))) if m else None
    m = re.search(r"^list (\S+)", text, re.M)
    o["list_word"] = m.group(1) if m else None
    o["screen"] = num(text, r"^first screen\s+([\d.]+) ms")
    o["threads"] = num(text, r"^conversations\s+([\d.]+) ms")
    o["filter"] = num(text, r"^filter\s+([\d.]+) ms")
    o["filter_n"] = num(text, r"^filter.* at (\d+) messages")
    return o


def window(text):
    w = {}
    w["first_row"] = num(text, r"first row (\d+) ms")
    w["ready"] = num(text, r"list and search ready (\d+) ms")
    w["rss"] = num(text, r"memory with the list open (\d+) MB")
    w["open_gap"] = num(text, r"while opening ([\d.]+) ms")
    w["search_gap"] = num(text, r"search .*longest gap ([\d.]+) ms")
    w["first_hits"] = num(text, r"first hits (-?\d+) ms")
    w["all_hits"] = num(text, r"hits (\d+) ms, longest")
    return w


mb, md = ours(read("mbox.txt")), ours(read("maildir.txt"))
wb = {k: window(read("window-%s-built.txt" % k)) for k in ("mbox", "maildir")}
wr = {k: window(read("window-%s-reopened.txt" % k)) for k in ("mbox", "maildir")}


def peer(key, field="wall_median", scale=1000.0):
    r = R.get(key)
    return None if not r or field not in r else r[field] * scale


def index_cpu(key):
    r = R.get(key)
    return statistics.median(x["cpu"] for x in r["runs"]) if r else None


def f(v, fmt="%.0f", unit=""):
    return "–" if v is None else (fmt % v) + unit


def met(ok):
    return "–" if ok is None else ("met" if ok else "**missed**")


def both(a, b, fmt="%.0f", unit=""):
    return "%s / %s" % (f(a, fmt, unit), f(b, fmt, unit))


def worst(*v):
    v = [x for x in v if x is not None]
    return max(v) if v else None


def q(o, key, i=0):
    return o[key][i] if o.get(key) else None


mu_cpu, mu_wall = index_cpu("mu_index"), peer("mu_index", scale=1)
store = R.get("store", {})
print("%d messages; Maildir %.0f MB, mbox %.0f MB. Ours: in-process, median of 5, wall "
      "(processor); peers: whole processes (`notmuch search`, `mu find`, `mairix`), median of "
      "5 wall, which includes each one's start and printing every hit.\n"
      % (store.get("maildir_files", 0), store.get("maildir_bytes", 0) / 1e6,
         store.get("mbox_bytes", 0) / 1e6))
print("| measure | goal | ours: mbox / Maildir | notmuch | mu | mairix (Maildir) | ours |")
print("|---|---|---|---|---|---|---|")


def row(what, goal, our, nm, mu, mx, ok):
    print("| %s | %s | %s | %s | %s | %s | %s |" % (what, goal, our, nm, mu, mx, met(ok)))


def idx(key):
    r = R.get(key)
    if not r:
        return "–"
    return "%.1f s (cpu %.1f s)" % (r["wall_median"], index_cpu(key))


row("full-text index built", "≤ 0.25 × mu",
    "%.1f s (cpu %.1f s) / %.1f s (cpu %.1f s): %.2f / %.2f × mu (cpu %.2f / %.2f)"
    % (mb["build"], mb["build_cpu"], md["build"], md["build_cpu"], mb["build"] / mu_wall,
       md["build"] / mu_wall, mb["build_cpu"] / mu_cpu, md["build_cpu"] / mu_cpu),
    idx("nm_index"), idx("mu_index"), "%s; mbox %s" % (idx("mx_index_maildir"), idx("mx_index_mbox")),
    max(mb["build_cpu"], md["build_cpu"]) <= 0.25 * mu_cpu
    and max(mb["build"], md["build"]) <= 0.25 * mu_wall)
row("peak memory while indexing", "≤ 150 MB", both(mb["build_rss"], md["build_rss"], unit=" MB"),
    f(peer("nm_index", "rss_kb_max", 1 / 1024), unit=" MB"),
    f(peer("mu_index", "rss_kb_max", 1 / 1024), unit=" MB"),
    f(peer("mx_index_maildir", "rss_kb_max", 1 / 1024), unit=" MB"),
    worst(mb["build_rss"], md["build_rss"]) <= 150)
mail = store.get("maildir_bytes", 1)
row("index size / mail", "≤ 0.5", both(mb["index_ratio"], md["index_ratio"], "%.2f"),
    f(peer("nm_index", "size_bytes", 1 / mail), "%.2f"),
    f(peer("mu_index", "size_bytes", 1 / mail), "%.2f"),
    f(peer("mx_index_maildir", "size_bytes", 1 / mail), "%.2f"),
    worst(mb["index_ratio"], md["index_ratio"]) <= 0.5)
row("first row of the list (window, from nothing)", "before the index",
    "%s / %s of %s / %s s" % (f(wb["mbox"]["first_row"], unit=" ms"),
                             f(wb["maildir"]["first_row"], unit=" ms"),
                             f((wb["mbox"]["ready"] or 0) / 1000, "%.1f"),
                             f((wb["maildir"]["ready"] or 0) / 1000, "%.1f")),
    "–", "–", "–",
    None if wb["mbox"]["first_row"] is None else
    (wb["mbox"]["first_row"] < wb["mbox"]["ready"] and
     wb["maildir"]["first_row"] < wb["maildir"]["ready"]))


def query(name, key, goal_ms, what, nm, mu_, mx, i_ours=None):
    a, b = q(mb, key), q(md, key)
    cpu = (q(mb, key, 1), q(md, key, 1))
    hits = q(mb, key, 2)
    row(what, "< %d ms" % goal_ms,
        "%s / %s ms (cpu %s / %s), %s hits" % (f(a, "%.1f"), f(b, "%.1f"), f(cpu[0], "%.1f"),
                                               f(cpu[1], "%.1f"), f(hits, "%d")),
        nm, mu_, mx, None if a is None else worst(a, b) < goal_ms)


def pq(key):
    r = R.get(key)
    return "–" if not r else "%.0f ms [%s]" % (r["wall_median"] * 1000, r.get("count", "?"))


query("pentagon", "rare", 10, "rare word `pentagon`, all hits date-sorted",
      pq("nm_search_rare"), pq("mu_find_rare"), pq("mx_maildir_rare"))
row("common word `message`: first screen (64 hits)", "< 20 ms",
    both(mb["screen"], md["screen"], "%.1f", " ms"), pq("nm_search_common"),
    pq("mu_find_common"), pq("mx_maildir_common"),
    None if mb["screen"] is None else worst(mb["screen"], md["screen"]) < 20)
query("message", "common", 50, "… all hits of `message`, date-sorted", "", "", "")
query("list", "list", 50, "complete date-sorted list, `%s`" % (mb["list_word"] or "?"),
      "", "", "")
query("from", "from", 20, "sender `from:barry`", pq("nm_search_from"), pq("mu_find_from"),
      pq("mx_maildir_from"))
query("subject", "subject", 20, 'subject phrase `subject:"test message"`',
      pq("nm_search_subject"), pq("mu_find_subject"), pq("mx_maildir_subject") + " (AND)")
row("conversations of every message", "< 200 ms",
    both(mb["threads"], md["threads"], "%.0f", " ms"),
    pq("nm_threads_all"), pq("mu_threads_all"), "–",
    None if mb["threads"] is None else worst(mb["threads"], md["threads"]) < 200)
row("filter as you type, worst keystroke at %s messages" % f(mb["filter_n"], "%d"), "< 16 ms",
    both(mb["filter"], md["filter"], "%.1f", " ms"), "–", "–", "–",
    None if mb["filter"] is None else worst(mb["filter"], md["filter"]) < 16)
row("reopen unchanged: list and search ready (in-process)", "< 500 ms",
    both(mb["reopen"], md["reopen"], unit=" ms"), "–", "–", "–",
    None if mb["reopen"] is None else worst(mb["reopen"], md["reopen"]) < 500)
row("reopen unchanged: list and search ready (window)", "< 500 ms",
    both(wr["mbox"]["ready"], wr["maildir"]["ready"], unit=" ms"), "–", "–", "–",
    None if wr["mbox"]["ready"] is None else worst(wr["mbox"]["ready"], wr["maildir"]["ready"]) < 500)
row("noticing nothing changed", "< 100 ms", both(mb["unchanged"], md["unchanged"], "%.2f", " ms"),
    f(peer("nm_new_nochange"), unit=" ms"), f(peer("mu_index_nochange"), unit=" ms"),
    "%s (mbox %s)" % (f(peer("mx_index_nochange_maildir"), unit=" ms"),
                      f(peer("mx_index_nochange_mbox"), unit=" ms")),
    None if mb["unchanged"] is None else worst(mb["unchanged"], md["unchanged"]) < 100)
gaps = [wb[k]["open_gap"] for k in wb] + [w["search_gap"] for w in list(wb.values()) + list(wr.values())]
row("longest gap between event-loop turns, indexing from nothing", "≤ 100 ms",
    both(wb["mbox"]["open_gap"], wb["maildir"]["open_gap"], "%.0f", " ms"), "–", "–", "–",
    None if wb["mbox"]["open_gap"] is None else worst(wb["mbox"]["open_gap"], wb["maildir"]["open_gap"]) <= 100)
row("longest gap between event-loop turns, reopening", "≤ 100 ms",
    both(wr["mbox"]["open_gap"], wr["maildir"]["open_gap"], "%.0f", " ms"), "–", "–", "–",
    None if wr["mbox"]["open_gap"] is None else worst(wr["mbox"]["open_gap"], wr["maildir"]["open_gap"]) <= 100)
row("longest gap between event-loop turns, searching `message`", "≤ 100 ms",
    both(worst(wb["mbox"]["search_gap"], wr["mbox"]["search_gap"]),
         worst(wb["maildir"]["search_gap"], wr["maildir"]["search_gap"]), "%.0f", " ms"),
    "–", "–", "–",
    None if wb["mbox"]["search_gap"] is None else
    worst(*[w["search_gap"] for w in list(wb.values()) + list(wr.values())]) <= 100)
row("memory with the list open (window, reopened)", "",
    both(wr["mbox"]["rss"], wr["maildir"]["rss"], unit=" MB"), "–", "–", "–", None)
