#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Turns the benchmark program's JSON output into bench/results.md (tables
of medians and ratios), bench/results.png (throughput by body size; ns per
lookup by n) and the copy of the tables in the README.

    bench/report.py TIMED.json HEAP.json [--host HOST.md] [--load LOAD.md]
"""
import argparse
import json
import pathlib
import platform
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZES = [16384, 262144]
COUNTS = [50, 500, 5000]
README_START = "<!-- bench results: written by scripts/bench -->"
README_END = "<!-- end of bench results -->"


def load(path):
    with open(path) as f:
        data = json.load(f)
    return data["context"], data["benchmarks"]


def medians(runs):
    """Each benchmark's median over its repetitions, as a dict of its fields."""
    by_name = {}
    for run in runs:
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        if run.get("error_occurred"):
            raise SystemExit(f"{run['name']}: {run.get('error_message')}")
        by_name.setdefault(run["run_name"], []).append(run)
    result = {}
    for name, group in by_name.items():
        chosen = [r for r in group if r.get("aggregate_name") == "median"] or group
        result[name] = chosen[0]
    return result


def ns(run):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["real_time"] * scale


def mb_per_s(run):
    return run["bytes_per_second"] / 1e6


def size_label(size):
    return f"{size // 1024} KiB"


def parse_table(m):
    rows = [
        "| body | pairs | module MB/s | module ns/pair | cgicc MB/s | cgicc ns/pair "
        "| memcpy MB/s | module ÷ cgicc | module time ÷ memcpy time |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for size in SIZES:
        mod, cc, cp = (m[f"parse/{who}/{size}"] for who in ("module", "cgicc", "memcpy"))
        pairs = mod["pairs"]
        rows.append(
            f"| {size_label(size)} | {pairs:.0f} | {mb_per_s(mod):,.0f} | {ns(mod) / pairs:.1f} "
            f"| {mb_per_s(cc):,.0f} | {ns(cc) / pairs:.1f} | {mb_per_s(cp):,.0f} "
            f"| **{ns(cc) / ns(mod):.1f}×** | **{ns(mod) / ns(cp):.0f}×** |"
        )
    return rows


def heap_table(h):
    rows = ["| parser (256 KiB body) | heap bytes per pair |", "|---|---:|"]
    for who in ("module", "cgicc"):
        rows.append(f"| {who} | {h[f'heap/{who}/262144']['heap_bytes_per_pair']:.1f} |")
    return rows


def lookup_table(m):
    rows = [
        "| n | URL-encoded ns/lookup | JSON ns/lookup | strcmp walk ns/lookup "
        "| URL-encoded ÷ strcmp |",
        "|---:|---:|---:|---:|---:|",
    ]
    for n in COUNTS:
        url, js, walk = (ns(m[f"lookup/{kind}/{n}"]) / n for kind in ("urlencoded", "json", "strcmp"))
        rows.append(f"| {n} | {url:,.0f} | {js:,.0f} | {walk:,.0f} | {url / walk:.2f} |")
    return rows


def other_tables(m):
    deunicode = m["urldeunicode/16384"]
    rows = [
        "| case | median |",
        "|---|---:|",
        f"| urldeunicode, 16 KiB of text dense with \\uXXXX escapes | {mb_per_s(deunicode):,.0f} MB/s |",
    ]
    for case, label in (("no-collector", "no collector listening"), ("collector", "a collector listening")):
        run = m[f"request/main/{case}"]
        rows.append(f"| one request through main, {label} | {ns(run) / 1000:.1f} µs |")
    return rows


def plot(m, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (left, right) = plt.subplots(1, 2, figsize=(11, 4.2))
    width = 0.27
    for i, (who, label) in enumerate((("module", "parse_CGI_encoded + list_clear"),
                                      ("cgicc", "GNU cgicc"), ("memcpy", "memcpy"))):
        values = [mb_per_s(m[f"parse/{who}/{size}"]) for size in SIZES]
        bars = left.bar([x + (i - 1) * width for x in range(len(SIZES))], values, width, label=label)
        left.bar_label(bars, fmt="%.0f", fontsize=7)
    left.set_yscale("log")
    left.set_ylim(top=left.get_ylim()[1] * 8)
    left.set_xticks(range(len(SIZES)), [size_label(s) for s in SIZES])
    left.set_xlabel("URL-encoded body")
    left.set_ylabel("MB/s (log scale)")
    left.set_title("Parsing throughput")
    left.legend(fontsize=8, loc="upper left", ncol=3)

    for kind, label in (("urlencoded", "get_form_value, URL-encoded"),
                        ("json", "get_form_value, JSON (first lookups)"),
                        ("strcmp", "plain strcmp walk")):
        right.plot(COUNTS, [ns(m[f"lookup/{kind}/{n}"]) / n for n in COUNTS], marker="o", label=label)
    right.set_xscale("log")
    right.set_yscale("log")
    right.set_xlabel("pairs in the form (n)")
    right.set_ylabel("ns per lookup (log scale)")
    right.set_title("Reading every value once")
    right.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def machine(context):
    cpu = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return (f"{cpu}, {context.get('num_cpus')} CPUs, {platform.system()} {platform.release()}; "
            f"run {context.get('date', '')[:10]}")


def main():
    args = argparse.ArgumentParser()
    args.add_argument("timed")
    args.add_argument("heap")
    args.add_argument("--host", help="Markdown of the host benchmark (bench/host_bench.py)")
    args.add_argument("--load", help="Markdown of the load test (scripts/load)")
    args.add_argument("--md", default=ROOT / "bench" / "results.md")
    args.add_argument("--png", default=ROOT / "bench" / "results.png")
    opts = args.parse_args()

    context, timed = load(opts.timed)
    _, heap = load(opts.heap)
    m = medians(timed)
    h = medians(heap)
    reps = context.get("repetitions") or max(
        (r.get("repetitions", 1) for r in timed if r.get("run_type") == "aggregate"), default=1)

    tables = ["### Parsing a URL-encoded body", ""] + parse_table(m)
    tables += ["", "### Heap per pair", ""] + heap_table(h)
    tables += ["", "### Lookups: every value of an n-pair form read once", ""] + lookup_table(m)
    tables += ["", "### Decoding and whole requests", ""] + other_tables(m)
    for title, path in (("Host against the floor and lighttpd", opts.host),
                        ("Load test of cgi-host", opts.load)):
        if path:
            tables += ["", f"### {title}", ""] + pathlib.Path(path).read_text().rstrip().splitlines()

    md = [
        "# Benchmark results",
        "",
        f"Written by `scripts/bench` (Release build): medians of {reps} repetitions, "
        f"on {machine(context)}.",
        "MB is 10^6 bytes. The machines are shared and noisy: compare the ratios, "
        "which each come from one run.",
        "",
        "![throughput by body size; ns per lookup by n](results.png)",
        "",
    ] + tables + [
        "",
        "Notes: the heap per pair is what malloc holds for the parsed form "
        "(its own headers included), measured with glibc's thread cache off. "
        "A request through main writes to /dev/null on descriptor 31; most of its time "
        "is the kernel's (the collector's socket, the reads and writes).",
        "",
    ]
    pathlib.Path(opts.md).write_text("\n".join(md))
    plot(m, opts.png)

    readme = ROOT / "README.md"
    text = readme.read_text()
    block = "\n".join([README_START, ""] + tables + ["", README_END])
    pattern = re.compile(re.escape(README_START) + ".*?" + re.escape(README_END), re.S)
    if pattern.search(text):
        readme.write_text(pattern.sub(lambda _: block, text))


if __name__ == "__main__":
    main()
