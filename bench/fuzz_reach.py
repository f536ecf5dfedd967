#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Time-to-find of cgi-fuzz for the rows of tests/tools/cgi-fuzz/cgi_fuzz_reach.c and
examples/vulnerable, each fuzzed alone on one core: the median of a few
runs, a row that was not found counting as its whole budget. Also the
requests per second of the reach rows' mended twins, which run their whole
budget. With --before, the same rows and twins through another cgi-fuzz
(an older build) in the same run, for comparison.

  bench/fuzz_reach.py BUILD_DIR [--repeat 3] [--seconds 60] [--jobs 1]
                      [--before OTHER/cgi-fuzz] [--out FILE]
"""
import argparse
import concurrent.futures
import os
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def reach_rows():
    with open(os.path.join(ROOT, "tests", "tools", "cgi-fuzz", "cgi_fuzz_reach.c")) as f:
        return [m + ".cgi" for m in re.findall(r"^\tROWS\((\w+)\)", f.read(), re.M)]


def vulnerable_rows():
    with open(os.path.join(ROOT, "examples", "vulnerable", "vulnerable.c")) as f:
        return re.findall(r'^\t\{ "([\w.]+)",', f.read(), re.M)


def fuzz_once(fuzz, lib, row, seconds):
    """(seconds to the finding or None, class or None, requests/s or None,
    requests to the finding or None)."""
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run(
            [fuzz, "--handlers", lib, "--only", row, "--seconds", str(seconds),
             "--artifacts", os.path.join(scratch, "artifacts")],
            cwd=scratch, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            timeout=seconds * 3 + 120).stdout
    found = re.search(r"^cgi-fuzz: found (\S+) in", out, re.M)
    took = re.search(r"^  after ([\d.]+) s and (\d+) requests", out, re.M)
    rate = re.search(r"nothing in \d+ s \(\d+ requests, (\d+)/s\)", out)
    return (float(took.group(1)) if found and took else None,
            found.group(1) if found else None,
            float(rate.group(1)) if rate else None,
            int(took.group(2)) if found and took else None)


def median_time(results, seconds):
    return statistics.median(r[0] if r[0] is not None else seconds for r in results)


def measure(pool, fuzzers, jobs, repeat, seconds):
    """For each fuzzer, {(lib, row): [result per run]} for every (lib, row)
    in jobs; the fuzzers take turns, so that both see the same load."""
    futures = [(f, key, pool.submit(fuzz_once, fuzz, key[0], key[1], seconds))
               for i in range(repeat) for key in jobs for f, fuzz in enumerate(fuzzers)]
    results = [{} for _ in fuzzers]
    for f, key, future in futures:
        results[f].setdefault(key, []).append(future.result())
    return results


def cell(results, seconds):
    found = sum(r[0] is not None for r in results)
    classes = sorted({r[1] for r in results if r[1]})
    median = median_time(results, seconds)
    text = f"{median:.2f}" if found * 2 > len(results) else f"> {seconds}"
    requests = [r[3] for r in results if r[3] is not None]
    return (text, found, ", ".join(classes) or "-",
            f"{statistics.median(requests):.0f}" if found * 2 > len(results) else "-")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--rate-seconds", type=int, default=10)
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--before")
    parser.add_argument("--out")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    fuzz = os.path.join(build, "cgi-fuzz")
    libs = os.path.join(build, "fuzz-handlers")
    reach = os.path.join(libs, "libcgifuzzreach-fuzz.so")
    vulnerable = os.path.join(libs, "libcgivulnerable-fuzz.so")
    faulty = [(reach, r) for r in reach_rows()] + [(vulnerable, r) for r in vulnerable_rows()]
    twins = [(reach, r.replace(".cgi", "_fixed.cgi")) for r in reach_rows()]

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        fuzzers = [fuzz] + ([os.path.abspath(args.before)] if args.before else [])
        now, before = (measure(pool, fuzzers, faulty, args.repeat, args.seconds) + [None])[:2]
        rates, rates_before = (measure(pool, fuzzers, twins, args.repeat, args.rate_seconds) +
                               [None])[:2]

    lines = [f"Time to find, median of {args.repeat} runs of at most {args.seconds} s, "
             "each row alone on one core (a miss counts as the whole budget).", ""]
    header = "| row | library | class | found | median s | median requests |"
    rule = "|---|---|---|---:|---:|---:|"
    if before:
        header += " found before | median s before |"
        rule += "---:|---:|"
    lines += [header, rule]
    for key in faulty:
        text, found, classes, requests = cell(now[key], args.seconds)
        line = (f"| {key[1]} | {os.path.basename(key[0])} | {classes} | "
                f"{found}/{args.repeat} | {text} | {requests} |")
        if before:
            btext, bfound, _, _ = cell(before[key], args.seconds)
            line += f" {bfound}/{args.repeat} | {btext} |"
        lines.append(line)
    lines += ["", f"Requests per second over the {len(twins)} mended twins "
              f"({args.rate_seconds} s runs, median of each row's runs, then across rows):"]
    for label, measured in (("this cgi-fuzz", rates), ("before", rates_before)):
        if measured is None:
            continue
        per_row = [statistics.median(r[2] for r in runs if r[2] is not None)
                   for runs in measured.values() if any(r[2] is not None for r in runs)]
        findings = sum(r[1] is not None for runs in measured.values() for r in runs)
        lines.append(f"- {label}: median {statistics.median(per_row):.0f}, lowest "
                     f"{min(per_row):.0f}, highest {max(per_row):.0f}; findings in the twins: "
                     f"{findings}")
    text = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    sys.stdout.write(text)


if __name__ == "__main__":
    main()
