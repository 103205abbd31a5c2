#!/usr/bin/env python3
"""Backend start-up, idle memory and /status latency, each beside a baseline run the same way.

Usage: backend_start.py <server binary> [runs]
The baseline is Python's own http.server answering a static page: the same exec-to-first-answer
probe and the same request loop, so the ratio shows what the backend adds over a trivial server.
"""
import http.client
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import api_headers, remember_data_dir


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def first_answer(port, path, deadline):
    while time.perf_counter() < deadline:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
            conn.request("GET", path, headers=api_headers(port))
            status = conn.getresponse().status
            conn.close()
            return status
        except OSError:
            time.sleep(0.0005)
    return None


def start_backend(binary, data_dir, port):
    remember_data_dir(port, data_dir)
    env = dict(os.environ, QUILLORY_PORT=str(port))
    return subprocess.Popen([binary, "--data-dir", data_dir], env=env, stderr=subprocess.DEVNULL)


def start_baseline(port, root):
    return subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                             "--directory", root], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cold_start(starter, path, runs):
    times = []
    for _ in range(runs):
        port = free_port()
        folder = tempfile.mkdtemp(prefix="quillory-bench-")
        with open(os.path.join(folder, "status"), "w") as f:
            f.write("{}")
        begin = time.perf_counter()
        proc = starter(port, folder)
        status = first_answer(port, path, begin + 10)
        times.append((time.perf_counter() - begin) * 1000)
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        shutil.rmtree(folder, ignore_errors=True)
        if status != 200:
            raise SystemExit(f"no 200 from {path}: {status}")
    return statistics.median(times)


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def memory_breakdown(pid):
    """Anonymous (private) memory and the proportional share of mapped files, in kB."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    return fields.get("Anonymous", 0), fields.get("Pss", 0)


def latencies(port, path, count):
    samples = []
    for _ in range(count):
        begin = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", path, headers=api_headers(port))
        response = conn.getresponse()
        response.read()
        conn.close()
        if response.status != 200:
            raise SystemExit(f"{path} answered {response.status}")
        samples.append((time.perf_counter() - begin) * 1000)
    samples.sort()
    return samples[len(samples) // 2], samples[int(len(samples) * 0.99)]


def main():
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    backend = cold_start(lambda port, d: start_backend(binary, d, port), "/status", runs)
    baseline = cold_start(lambda port, d: start_baseline(port, d), "/status", runs)
    print(f"cold start to first 200 (median of {runs}): backend {backend:.1f} ms, "
          f"python http.server {baseline:.1f} ms, ratio {backend / baseline:.2f}")

    port = free_port()
    folder = tempfile.mkdtemp(prefix="quillory-bench-")
    proc = start_backend(binary, folder, port)
    first_answer(port, "/status", time.perf_counter() + 10)
    p50, p99 = latencies(port, "/status", 300)
    idle = rss_kb(proc.pid)
    store = "Secret Service" if os.environ.get("DBUS_SESSION_BUS_ADDRESS") else "file"
    print(f"GET /status ({store} store, new connection each): p50 {p50:.2f} ms, p99 {p99:.2f} ms")
    anonymous, pss = memory_breakdown(proc.pid)
    print(f"idle resident memory: {idle / 1024:.1f} MB (anonymous {anonymous / 1024:.1f} MB, "
          f"proportional set {pss / 1024:.1f} MB; the rest is shared library pages)")

    base_port = free_port()
    base_dir = tempfile.mkdtemp(prefix="quillory-bench-")
    with open(os.path.join(base_dir, "status"), "w") as f:
        f.write("{}")
    base = start_baseline(base_port, base_dir)
    first_answer(base_port, "/status", time.perf_counter() + 10)
    b50, _ = latencies(base_port, "/status", 300)
    print(f"baseline python http.server static file: p50 {b50:.2f} ms; backend/baseline {p50 / b50:.2f}")
    base.terminate()
    base.wait()

    if shutil.which("wrk"):
        before = rss_kb(proc.pid)
        out = subprocess.run(["wrk", "-t2", "-c16", "-d10s", "-H", f"Host: 127.0.0.1:{port}",
                              "-H", f"Authorization: {api_headers(port)['Authorization']}",
                              f"http://127.0.0.1:{port}/status"], capture_output=True, text=True).stdout
        after = rss_kb(proc.pid)
        summary = [l.strip() for l in out.splitlines() if "Requests/sec" in l or "requests in" in l
                   or "Socket errors" in l or "Non-2xx" in l]
        print("wrk 16 connections 10 s on /status: " + "; ".join(summary))
        if not any("Socket errors" in l or "Non-2xx" in l for l in summary):
            print("wrk: zero socket errors, zero non-2xx answers")
        print(f"resident memory before/after wrk: {before / 1024:.1f} MB / {after / 1024:.1f} MB")
    proc.send_signal(signal.SIGTERM)
    proc.wait()
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(base_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
