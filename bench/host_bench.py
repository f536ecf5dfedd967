#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The host benchmark: cgi-host (the module, the demonstration handlers,
rule_check.cgi) against lighttpd running the cgicc peer of rule_check.cgi
(bench/peer/) and against the floor of its own shape (bench/floor/: one
process per request and nothing else), all on loopback, the same request
under the same wrk load, taking turns within each round. Writes a
Markdown section for bench/report.py --host.

    bench/host_bench.py BUILD_DIR OUT.md [--rounds 3] [--seconds 10] [--cpus LIST]
                        [--wrk-cpus LIST] [--baseline OTHER_BUILD_DIR]

Every reply is checked (status 200 and the module's body, byte for byte;
the floor's fixed reply by its status); only those count. cgi-host ends
each CGI reply with its connection, so the main comparison gives lighttpd
the same: a new connection per request ("Connection: close"). lighttpd
keeping its connections open is shown too. With --cpus (taskset's list,
such as 0,1) the servers and their programs run on those processors only,
as on a small machine, and wrk on the others (or on --wrk-cpus). The
processor time per reply is that of the server's whole process tree over
the run. --baseline adds the cgi-host of another build, to measure a change.
"""
import argparse
import os
import pathlib
import re
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BODY = "protocol=tcp&start_port=80&timer_enable=0&user_type=1&wan_host_flag=all"
PATH = "/cgi-bin/rule_check.cgi"
LUA = ROOT / "bench" / "peer" / "rule_check.lua"
PERCENTILES = (50, 75, 90, 99)
# taskset's prefixes for every server started and for wrk, set by --cpus.
PINNED = []
WRK_PINNED = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port):
    """One request on a connection of its own; the reply as it arrived."""
    request = (f"POST {PATH} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n"
               f"Content-Length: {len(BODY)}\r\nConnection: close\r\n\r\n{BODY}")
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(request.encode())
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    return reply


def expected_body(build):
    out = subprocess.run([build / "cgi-call", PATH, BODY], check=True, capture_output=True).stdout
    return out.split(b"\r\n\r\n", 1)[1]


def check(port, body, label):
    reply = exchange(port)
    head, _, got = reply.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 200") or got != body:
        raise SystemExit(f"{label} answered differently from the module:\n{reply!r}")


def wait_for(ready, proc, failed):
    """Polls ready() for up to 10 s while proc runs and returns its first true
    value; ends the run with failed(why) when proc ends or time runs out."""
    for _ in range(200):
        if proc.poll() is not None:
            raise SystemExit(failed("it ended first"))
        found = ready()
        if found:
            return found
        time.sleep(0.05)
    raise SystemExit(failed("it timed out"))


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Lighttpd:
    def __init__(self, build, work):
        root = work / "root" / "cgi-bin"
        root.mkdir(parents=True)
        shutil.copy(build / "rule-check-peer", root / "rule_check.cgi")
        self.port = free_port()
        env = dict(os.environ, CGI_PEER_PORT=str(self.port), CGI_PEER_ROOT=str(work / "root"),
                   CGI_PEER_LOG=str(work / "lighttpd.log"), CGI_PEER_PID=str(work / "lighttpd.pid"))
        self.proc = subprocess.Popen(PINNED + ["/usr/sbin/lighttpd", "-D", "-f",
                                               ROOT / "bench/peer/lighttpd.conf"], env=env)
        try:
            wait_for(lambda: listening(self.port), self.proc,
                     lambda why: f"lighttpd did not start listening on port {self.port}: {why}")
        except SystemExit:
            self.stop()
            raise

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def tree_cpu_seconds(root):
    """User and system time of root and every live process below it, with
    what their reaped children used."""
    parents, times = {}, {}
    for stat in pathlib.Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid = int(stat.parent.name)
        parents[pid] = int(fields[1])
        times[pid] = sum(int(f) for f in fields[11:15])
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += times.get(pid, 0)
        todo += [child for child, parent in parents.items() if parent == pid]
    return total / os.sysconf("SC_CLK_TCK")


class FloorServer:
    def __init__(self, build):
        self.proc = subprocess.Popen(PINNED + [build / "floor-server", "16"],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        found = re.match(r"listening on (\d+)", line)
        if not found:
            self.stop()
            raise SystemExit(f"the floor server did not start: {line!r}")
        self.port = int(found.group(1))

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class CgiHost:
    def __init__(self, build, work, collector):
        self.log = open(work / f"cgi-host-{time.monotonic_ns()}.log", "w+b")
        args = PINNED + [build / "cgi-host", "--listen", "127.0.0.1:0"]
        if not collector:
            args.append("--no-collector")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        url = self.wait_for_line(rb"serving http://127\.0\.0\.1:(\d+)/", "print its URL")
        self.port = int(url.group(1))
        if collector:
            self.wait_for_line(rb"func-statd: listening", "start its collector")

    def output(self):
        self.log.seek(0)
        return self.log.read()

    def wait_for_line(self, pattern, what):
        return wait_for(lambda: re.search(pattern, self.output()), self.proc,
                        lambda why: f"cgi-host did not {what}: {why}:\n"
                                    + self.output().decode(errors="replace"))

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()
        self.log.close()


def run_wrk(port, body, seconds, threads, connections, close, server_pid):
    args = WRK_PINNED + ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                         "-s", str(LUA)]
    if close:
        args += ["-H", "Connection: close"]
    args += [f"http://127.0.0.1:{port}{PATH}"]
    if body is not None:
        args += ["--", body.decode()]
    cpu_before = tree_cpu_seconds(server_pid)
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    cpu = tree_cpu_seconds(server_pid) - cpu_before
    checked = re.search(r"checked: good=(\d+) wrong=(\d+) seconds=([\d.]+)", out)
    if not checked:
        raise SystemExit("wrk printed no check line:\n" + out)
    good, wrong, duration = int(checked.group(1)), int(checked.group(2)), float(checked.group(3))
    latency = {int(p): float(ms) for p, ms in re.findall(r"latency: p(\d+)=([\d.]+)", out)}
    return {"rps": good / duration, "wrong": wrong, "latency": latency,
            "cpu_us": cpu / max(good, 1) * 1e6}


def other_cpus(cpus):
    """The processors not in taskset's list cpus, as a list; "" if none."""
    chosen = set()
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        chosen.update(range(int(first), int(last or first) + 1))
    return ",".join(str(c) for c in sorted(os.sched_getaffinity(0)) if c not in chosen)


def run_case(key, how, lighttpd, work, body, opts):
    """One wrk run against the case's server, started for it but lighttpd."""
    if key == "floor":
        floor = FloorServer(opts.build.resolve())
        try:
            return run_wrk(floor.port, None, opts.seconds, opts.threads, opts.connections,
                           close=False, server_pid=floor.proc.pid)
        finally:
            floor.stop()
    if key.startswith("cgi-host"):
        host = CgiHost(how["build"], work, how["collector"])
        try:
            check(host.port, body, key)
            return run_wrk(host.port, body, opts.seconds, opts.threads, opts.connections,
                           close=False, server_pid=host.proc.pid)
        finally:
            host.stop()
    return run_wrk(lighttpd.port, body, opts.seconds, opts.threads, opts.connections,
                   close=how["close"], server_pid=lighttpd.proc.pid)


def main():
    args = argparse.ArgumentParser()
    args.add_argument("build", type=pathlib.Path)
    args.add_argument("out", type=pathlib.Path)
    args.add_argument("--rounds", type=int, default=3)
    args.add_argument("--seconds", type=int, default=10)
    args.add_argument("--threads", type=int, default=4)
    args.add_argument("--connections", type=int, default=16)
    args.add_argument("--cpus", help="run the servers on these processors (taskset -c)")
    args.add_argument("--wrk-cpus", help="run wrk on these (default: the others, with --cpus)")
    args.add_argument("--baseline", type=pathlib.Path, help="another build's cgi-host too")
    opts = args.parse_args()
    if opts.cpus:
        PINNED[:] = ["taskset", "-c", opts.cpus]
        wrk_cpus = opts.wrk_cpus or other_cpus(opts.cpus)
        WRK_PINNED[:] = ["taskset", "-c", wrk_cpus or opts.cpus]
    build = opts.build.resolve()
    body = expected_body(build)

    cases = [
        ("floor", "floor in cgi-host's shape (bench/floor/)", dict()),
        ("cgi-host", "cgi-host, no collector", dict(collector=False, build=build)),
        ("cgi-host+collector", "cgi-host, collector listening", dict(collector=True, build=build)),
        ("lighttpd", "lighttpd + cgicc peer, a connection per request", dict(close=True)),
        ("lighttpd-keepalive", "lighttpd + cgicc peer, connections kept open", dict(close=False)),
    ]
    if opts.baseline:
        cases.insert(2, ("cgi-host-baseline", f"cgi-host of {opts.baseline}, no collector",
                         dict(collector=False, build=opts.baseline.resolve())))
    runs = {key: [] for key, _, _ in cases}
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        lighttpd = Lighttpd(build, work)
        try:
            check(lighttpd.port, body, "lighttpd")
            for round_no in range(opts.rounds):
                for key, label, how in cases:
                    result = run_case(key, how, lighttpd, work, body, opts)
                    runs[key].append(result)
                    print(f"round {round_no + 1}: {label}: {result['rps']:,.0f} replies/s, "
                          f"{result['cpu_us']:.0f} µs of CPU each, "
                          f"p50 {result['latency'].get(50, 0):.2f} ms, {result['wrong']} wrong",
                          flush=True)
        finally:
            lighttpd.stop()

    def median(key, field):
        return statistics.median(r[field] for r in runs[key])

    def median_ratio(key, peer):
        return statistics.median(a["rps"] / b["rps"] for a, b in zip(runs[key], runs[peer]))

    where = (f"Servers and their programs on processors {opts.cpus} only, wrk on "
             f"{WRK_PINNED[-1]}. " if opts.cpus
             else f"On all {os.cpu_count()} processors. ")
    rows = [
        where +
        f"wrk {opts.threads} threads, {opts.connections} connections, {opts.seconds} s per run, "
        f"{opts.rounds} rounds in which the servers take turns; medians. Only replies with status "
        f"200 and the module's {len(body)}-byte body, byte for byte, count.",
        "",
        "| server | replies/s | CPU µs per reply | p50 ms | p75 ms | p90 ms | p99 ms | wrong replies |",
        "|---|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for key, label, _ in cases:
        lat = [statistics.median(r["latency"].get(p, 0) for r in runs[key]) for p in PERCENTILES]
        wrong = sum(r["wrong"] for r in runs[key])
        rows.append(f"| {label} | {median(key, 'rps'):,.0f} | {median(key, 'cpu_us'):,.0f} | "
                    + " | ".join(f"{v:.2f}" for v in lat) + f" | {wrong} |")
    rows += [
        "",
        "| ratio (median of the rounds' ratios) | of the floor | of lighttpd, a connection per request | of lighttpd keeping connections |",
        "|---|---:|---:|---:|",
    ]
    hosts = [("cgi-host", "cgi-host"), ("cgi-host+collector", "cgi-host with collector")]
    if opts.baseline:
        hosts.append(("cgi-host-baseline", "cgi-host of the baseline"))
    for key, label in hosts:
        rows.append(f"| {label} | **{100 * median_ratio(key, 'floor'):.0f}%** "
                    f"| **{median_ratio(key, 'lighttpd'):.2f}×** "
                    f"| {median_ratio(key, 'lighttpd-keepalive'):.2f}× |")
    opts.out.write_text("\n".join(rows) + "\n")
    if any(r["wrong"] for rs in runs.values() for r in rs):
        raise SystemExit("some replies were wrong; see the table")


if __name__ == "__main__":
    main()
