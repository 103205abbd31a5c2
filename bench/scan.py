#!/usr/bin/env python3
"""A scan of 200 new emails against the Messages API stand-in answering at once and 20 job pages on
loopback, page pause 0: the time outside the model and the pause, and peak memory.

Usage: scan.py <build dir>
"""
import email.utils
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from benchlib import free_port, make_pdf  # noqa: E402


class Pages(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = ("<html><body><main><h1>Posting</h1><p>" + "We build desktop software in C++ and Qt. " * 60 +
                "</p></main></body></html>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    build = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillory-scanbench-")
    os.chmod(work, 0o755)  # Dovecot runs its users as another account
    peer = os.path.join(ROOT, "tools/dovecot/dovecot-peer")
    peer_dir = os.path.join(work, "dovecot")
    mock = None
    pages = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    threading.Thread(target=pages.serve_forever, daemon=True).start()
    page_port = pages.server_address[1]
    try:
        imap_port = free_port()
        subprocess.run([peer, "init", peer_dir, "--port", str(imap_port)], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([peer, "user", peer_dir, "alice", "s3cret"], check=True)
        mail = os.path.join(work, "mail")
        os.makedirs(mail)
        files = []
        for i in range(200):
            kind = "jobs for you" if i % 10 == 0 else "update"
            path = os.path.join(mail, f"{i}.eml")
            with open(path, "w") as f:
                f.write(f"From: jobs@example.com\r\nSubject: Posting {i} {kind}\r\n"
                        f"Date: {email.utils.formatdate(time.time() - 60 * (i + 1))}\r\nMessage-ID: <{i}@scan>\r\n"
                        "Content-Type: text/html; charset=utf-8\r\n\r\n"
                        f"<p>{'Details of a role. ' * 40}<a href=\"http://127.0.0.1:{page_port}/job/{i}\">Apply</a></p>\r\n")
            files.append(path)
        subprocess.run([peer, "add", peer_dir, "alice", "INBOX", *files], check=True)
        subprocess.run([peer, "start", peer_dir], check=True, capture_output=True)

        rules = {"rules": [
            {"match": {"subject_contains": f"Posting {i} jobs for you"},
             "answer": {"json": {"category": "JOB_LISTING", "priority": 3, "summary": "s", "action": "a",
                                 "salary_ok": True, "resume_match": True,
                                 "jobs": [{"title": "Dev", "company": f"Co{i}", "location": "Remote", "salary": None,
                                           "link": f"http://127.0.0.1:{page_port}/job/{i}"},
                                          {"title": "QA", "company": f"Co{i}", "location": "Remote", "salary": None,
                                           "link": f"http://127.0.0.1:{page_port}/job/{i + 1000}"}]}}}
            for i in range(0, 200, 10)] + [
            {"match": {"user_contains": "Compare this job description"},
             "answer": {"json": {"resume_match": True, "match_score": 4, "match_notes": "ok"}}}],
            "default": {"json": {"category": "IRRELEVANT", "priority": 4, "summary": "s", "action": "a", "jobs": []}}}
        rules_file = os.path.join(work, "rules.json")
        with open(rules_file, "w") as f:
            json.dump(rules, f)
        mock = subprocess.Popen([os.path.join(build, "tools/mock-anthropic/quillory-mock-anthropic"), "--port", "0",
                                 "--rules", rules_file], stdout=subprocess.PIPE, text=True)
        mock_port = int(mock.stdout.readline().strip().split("=")[1])

        data = os.path.join(work, "data")
        os.makedirs(os.path.join(data, "data"))
        resume = os.path.join(data, "data", "cv.pdf")
        with open(resume, "wb") as f:
            f.write(make_pdf([["Jane Doe, senior C++ and Qt engineer"]]))
        with open(os.path.join(data, "credentials.json"), "w") as f:
            json.dump({"anthropic_api_key": "sk-bench", "imap:alice@localhost": "s3cret"}, f)
        os.chmod(os.path.join(data, "credentials.json"), 0o600)
        with open(os.path.join(data, "config.json"), "w") as f:
            json.dump({"resumes": [{"label": "CV", "path": resume, "active": True}],
                       "scan": {"max_per_account": 200},
                       "accounts": [{"label": "Work", "address": "alice", "imap_host": "localhost",
                                     "imap_port": imap_port}]}, f)
        env = dict(os.environ, QUILLORY_DATA_DIR=data, ANTHROPIC_BASE_URL=f"http://127.0.0.1:{mock_port}",
                   QUILLORY_CA_FILE=os.path.join(peer_dir, "ca.crt"), QUILLORY_FETCH_ALLOW_HOSTS="127.0.0.1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        out = subprocess.run([os.path.join(build, "bench/scan_bench"), data], env=env, capture_output=True, text=True)
        print(out.stdout.strip())
        print("(the stand-in answers at once and the pause is 0, so the time above is the scan's own)")
    finally:
        if mock:
            mock.send_signal(signal.SIGTERM)
            mock.wait()
        subprocess.run([peer, "stop", peer_dir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pages.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
