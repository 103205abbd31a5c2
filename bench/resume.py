#!/usr/bin/env python3
"""Resume reading: the first extraction of a 3-page PDF through the API, then the cached paths
(/resume/status and /resumes/summary), which must not touch the PDF library again.

Usage: resume.py <server binary> [repeats]
"""
import http.client
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import api_headers, free_port, make_pdf, remember_data_dir  # noqa: E402


def call(port, method, path, body=None, content_type="application/json"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = api_headers(port)
    if body is not None:
        headers["Content-Type"] = content_type
    begin = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    elapsed = (time.perf_counter() - begin) * 1000
    conn.close()
    return response.status, data, elapsed


def main():
    binary = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    work = tempfile.mkdtemp(prefix="quillory-resume-")
    port = free_port()
    env = dict(os.environ, QUILLORY_PORT=str(port))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    remember_data_dir(port, work)
    server = subprocess.Popen([binary, "--data-dir", work], env=env, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                if call(port, "GET", "/status")[0] == 200:
                    break
            except OSError:
                time.sleep(0.05)
        page = [f"Line {i}: Senior C++ and Qt engineer, desktop and embedded, ten years of shipping products."
                for i in range(45)]
        pdf = make_pdf([page, page, page])
        boundary = "resumebench"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"resume.pdf\"\r\n"
                "Content-Type: application/pdf\r\n\r\n").encode() + pdf + f"\r\n--{boundary}--\r\n".encode()
        _, answer, _ = call(port, "POST", "/resume/upload", body, f"multipart/form-data; boundary={boundary}")
        path = json.loads(answer)["path"]
        call(port, "POST", "/resumes/add", json.dumps({"label": "CV", "path": path}))
        status_before = json.loads(call(port, "GET", "/resume/status")[1])["status"]
        _, summary, first = call(port, "GET", "/resumes/summary")
        length = json.loads(summary)["length"]
        status_after = json.loads(call(port, "GET", "/resume/status")[1])["status"]
        cached_status = statistics.median(call(port, "GET", "/resume/status")[2] for _ in range(repeats))
        cached_summary = statistics.median(call(port, "GET", "/resumes/summary")[2] for _ in range(repeats))
        baseline = statistics.median(call(port, "GET", "/results/latest")[2] for _ in range(repeats))
        print(f"3-page resume ({len(pdf)} bytes, {length} characters): status {status_before} → {status_after}")
        print(f"first /resumes/summary (extraction): {first:.2f} ms")
        print(f"cached, median of {repeats} (whole HTTP round trip): /resume/status {cached_status:.2f} ms, "
              f"/resumes/summary {cached_summary:.2f} ms; baseline /results/latest {baseline:.2f} ms")
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
