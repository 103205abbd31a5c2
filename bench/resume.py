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
from load import free_port  # noqa: E402


def pdf_pages(pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for text in pages:
        lines = " ".join(f"({line}) Tj 0 -14 Td" for line in text)
        stream = f"BT /F1 11 Tf 72 740 Td {lines} ET".encode()
        objects.append(b"<< /Length " + str(len(stream)).encode() + b" >>\nstream\n" + stream + b"\nendstream")
        content = len(objects)
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                       f" /Contents {content} 0 R >>".encode())
        kids.append(f"{len(objects)} 0 R")
    objects[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>".encode()
    pdf = b"%PDF-1.4\n"
    offsets = []
    for i, obj in enumerate(objects):
        offsets.append(len(pdf))
        pdf += f"{i + 1} 0 obj\n".encode() + obj + b"\nendobj\n"
    xref = len(pdf)
    pdf += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        pdf += f"{offset:010d} 00000 n \n".encode()
    pdf += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return pdf


def call(port, method, path, body=None, content_type="application/json"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    headers = {"Host": f"127.0.0.1:{port}"}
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
        pdf = pdf_pages([page, page, page])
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
