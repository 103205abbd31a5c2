#!/usr/bin/env python3
"""Load on the backend while a scan runs: wrk at 16 connections on /status and /results/latest
(a stored run of 500 emails with full bodies), with resident memory sampled throughout.

Usage: load.py <build dir> [seconds]
Starts its own Dovecot peer (with mail for the scan), the Messages API stand-in and the backend;
stops all of them at the end. Prints the figures; asserts nothing.
"""
import email.utils
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import api_headers, free_port, make_pdf, remember_data_dir

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def request(port, method, path, body=None, content_type="application/json"):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = api_headers(port)
    if body is not None:
        headers["Content-Type"] = content_type
    conn.request(method, path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, data


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def stored_run(count):
    body = ("Dear candidate, thank you for your interest. " * 60).strip()
    emails = []
    for i in range(count):
        emails.append({"uid": f"{i:032x}", "account": "Work", "address": "me@example.com", "folder": "INBOX",
                       "subject": f"Posting {i}", "sender": "jobs@example.com", "date": "Mon, 14 Dec 2026 10:00:00 +0000",
                       "body": body, "html_body": f"<p>{body}</p>", "links": [f"https://jobs.example/{i}"],
                       "classification": {"category": "IRRELEVANT", "priority": 4, "summary": "s", "action": "a",
                                          "jobs": []}})
    return {"run_at": "2026-12-14T10:00:00.000001", "irrelevant": count, "emails_scanned": count,
            "results": {"interviews": [], "job_listings": [], "rejections": [], "irrelevant": emails}}


def main():
    build = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    work = tempfile.mkdtemp(prefix="quillory-load-")
    os.chmod(work, 0o755)  # Dovecot runs its users as another account
    started = []
    try:
        # Mail for the scan that runs underneath the load.
        peer_dir = os.path.join(work, "dovecot")
        imap_port = free_port()
        peer = os.path.join(ROOT, "tools/dovecot/dovecot-peer")
        subprocess.run([peer, "init", peer_dir, "--port", str(imap_port)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([peer, "user", peer_dir, "alice", "s3cret"], check=True)
        mail_dir = os.path.join(work, "mail")
        os.makedirs(mail_dir)
        files = []
        now = time.time()
        for i in range(200):
            path = os.path.join(mail_dir, f"{i}.eml")
            with open(path, "w") as f:
                f.write(f"From: jobs@example.com\r\nTo: alice@example.com\r\nSubject: Posting {i}\r\n"
                        f"Date: {email.utils.formatdate(now - 60 * (i + 1))}\r\nMessage-ID: <{i}@load>\r\n\r\n"
                        + "A role you may like. " * 50 + "\r\n")
            files.append(path)
        subprocess.run([peer, "add", peer_dir, "alice", "INBOX", *files], check=True)
        pid = subprocess.run([peer, "start", peer_dir], check=True, capture_output=True, text=True).stdout.strip()
        started.append(("dovecot", int(pid)))

        mock = subprocess.Popen([os.path.join(build, "tools/mock-anthropic/quillory-mock-anthropic"), "--port", "0",
                                 "--rules", os.path.join(ROOT, "tools/mock-anthropic/devstack.json")],
                                stdout=subprocess.PIPE, text=True)
        started.append(("mock", mock.pid))
        mock_port = int(mock.stdout.readline().strip().split("=")[1])

        port = free_port()
        data = os.path.join(work, "data")
        env = dict(os.environ, QUILLORY_PORT=str(port), ANTHROPIC_BASE_URL=f"http://127.0.0.1:{mock_port}",
                   QUILLORY_CA_FILE=os.path.join(peer_dir, "ca.crt"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        remember_data_dir(port, data)
        server = subprocess.Popen([os.path.join(build, "server/server"), "--data-dir", data], env=env,
                                  stderr=subprocess.DEVNULL)
        started.append(("server", server.pid))
        for _ in range(200):
            try:
                if request(port, "GET", "/status")[0] == 200:
                    break
            except OSError:
                time.sleep(0.05)

        status, _ = request(port, "POST", "/sync/import", json.dumps({"scan_runs": [stored_run(500)]}))
        assert status == 200, status
        request(port, "POST", "/config", json.dumps({
            "anthropic_api_key": "sk-load",
            "accounts": [{"label": "Work", "address": "alice", "password": "s3cret", "imap_host": "localhost",
                          "imap_port": imap_port}]}))
        boundary = "loadboundary"
        pdf = make_pdf([["Jane Doe, senior C++ and Qt engineer"]])
        if pdf:
            multipart = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"cv.pdf\"\r\n"
                         f"Content-Type: application/pdf\r\n\r\n").encode() + pdf + f"\r\n--{boundary}--\r\n".encode()
            status, answer = request(port, "POST", "/resume/upload", multipart, f"multipart/form-data; boundary={boundary}")
            path = json.loads(answer)["path"]
            request(port, "POST", "/resumes/add", json.dumps({"label": "CV", "path": path}))
        latest_size = len(request(port, "GET", "/results/latest")[1])

        # Warm up, then sample memory every half second while the load and a scan run.
        for _ in range(200):
            request(port, "GET", "/status")
        warm = rss_mb(server.pid)
        request(port, "POST", "/scan", b"")
        samples = []
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                samples.append(rss_mb(server.pid))
                time.sleep(0.5)

        sampler = threading.Thread(target=sample)
        sampler.start()
        lua = os.path.join(work, "paths.lua")
        with open(lua, "w") as f:
            f.write('local i = 0\nrequest = function()\n  i = i + 1\n'
                    '  local path = (i % 2 == 0) and "/results/latest" or "/status"\n'
                    f'  return wrk.format("GET", path, {{["Host"] = "127.0.0.1:{port}", '
                    f'["Authorization"] = "{api_headers(port)["Authorization"]}"}})\nend\n')
        out = subprocess.run(["wrk", "-t2", "-c16", f"-d{seconds}s", "--latency", "-s", lua,
                              f"http://127.0.0.1:{port}/"], capture_output=True, text=True).stdout
        stop.set()
        sampler.join()
        scan = json.loads(request(port, "GET", "/scan/status")[1])

        print(f"stored run for /results/latest: {latest_size / 1e6:.1f} MB of JSON")
        for line in out.splitlines():
            line = line.strip()
            if any(k in line for k in ("Latency", "Req/Sec", "requests in", "Requests/sec", "Non-2xx", "Socket errors",
                                      "50%", "99%")):
                print("wrk: " + line)
        if "Non-2xx" not in out and "Socket errors" not in out:
            print("wrk: zero unexpected statuses, zero socket errors")
        print(f"resident memory: after warm-up {warm:.1f} MB; during load min {min(samples):.1f} MB, "
              f"max {max(samples):.1f} MB, last {samples[-1]:.1f} MB")
        print(f"scan underneath: {scan}")
    finally:
        for name, pid in reversed(started):
            if name == "dovecot":
                subprocess.run([os.path.join(ROOT, "tools/dovecot/dovecot-peer"), "stop",
                                os.path.join(work, "dovecot")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        time.sleep(0.5)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
