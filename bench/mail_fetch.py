#!/usr/bin/env python3
"""Mail fetch figures, each against baselines measured in the same run.

  bench/mail_fetch.py [--build build/release] [--messages 1000] [--latency-messages 200] [--runs 3]

1. Fetch + parse N mixed messages (plain, HTML, multipart with a 30 KB attachment) from the Dovecot
   peer over TLS, each run measuring side by side:
   - the transport limit: one UID FETCH 1:* (BODY.PEEK[]) over GnuTLS, nothing parsed
     (quillory-imap-transport-limit);
   - quillory's fetch_emails reading whole messages, and reading only the text parts (structure and
     headers first), with a check that both give identical records;
   - Python's imaplib + email with one batched FETCH, and with one FETCH per message, the same parsing.
   Prints each run, then the median and spread (min-max) of wall and CPU seconds (the client's own
   user + system time: steadier on a shared machine), each as a ratio to the limit of the same run,
   and the bytes read; also the peak memory of the quillory fetch.
2. With 20 ms latency added by tools/fault-proxy, one folder of M messages: batched fetching against
   one FETCH per message (the same C++ session and parser).

Build first: cmake --preset release &&
  cmake --build --preset release --target quillory-mail-bench quillory-imap-transport-limit
"""
import argparse
import email
import email.header
import email.utils
import imaplib
import json
import os
import random
import re
import resource
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PEER = ROOT / "tools/dovecot/dovecot-peer"
PROXY = ROOT / "tools/fault-proxy/fault-proxy"
WORDS = ("engineer senior interview role team salary remote offer schedule platform data product "
         "design backend frontend python rust kubernetes cloud hiring manager recruiter").split()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def text(rng, words):
    return " ".join(rng.choice(WORDS) for _ in range(words))


def make_message(i, rng, when):
    kind = i % 3
    subject = f"=?utf-8?q?R=C3=B4le_{i}?= {text(rng, 4)}"
    links = "".join(f'<a href="https://jobs.example/{i}/{k}">job {k}</a> ' for k in range(8))
    if kind == 0:
        message = MIMEText(text(rng, 300) + f"\nhttps://jobs.example/{i}\n", "plain", "utf-8")
    elif kind == 1:
        message = MIMEText(f"<html><body><p>{text(rng, 300)}</p>{links}</body></html>", "html", "utf-8")
    else:
        message = MIMEMultipart("mixed")
        alternative = MIMEMultipart("alternative")
        alternative.attach(MIMEText(text(rng, 200), "plain", "utf-8"))
        alternative.attach(MIMEText(f"<p>{text(rng, 200)}</p>{links}", "html", "utf-8"))
        message.attach(alternative)
        message.attach(MIMEApplication(rng.randbytes(30000), Name=f"resume-{i}.pdf"))
    message["From"] = f"Recruiter {i} <r{i}@corp.example>"
    message["Subject"] = subject
    message["Date"] = email.utils.formatdate(when, usegmt=True)
    return message.as_bytes()


def write_messages(directory, count, seed):
    rng = random.Random(seed)
    now = time.time()
    files = []
    for i in range(count):
        path = Path(directory) / f"m{seed}-{i:05d}.eml"
        path.write_bytes(make_message(i, rng, now - 3600 + i))
        files.append(str(path))
    return files


def peer(*args):
    return subprocess.run([str(PEER), *map(str, args)], check=True, capture_output=True, text=True).stdout


# ---- the baseline: imaplib + email, one FETCH per message, the same steps as the fetcher ----
def decode_header(raw):
    pieces = []
    for data, charset in email.header.decode_header(raw or ""):
        if isinstance(data, bytes):
            data = data.decode(charset or "utf-8", errors="replace")
        pieces.append(data.strip())
    return " ".join(p for p in pieces if p).strip()


ANCHOR = re.compile(r'<a\s[^>]*href=["\']?(https?://[^"\'>\s]+)', re.IGNORECASE)
BARE = re.compile(r'https?://[^\s"\'<>()]+')


def parse(raw, folder):
    message = email.message_from_bytes(raw)
    sender = decode_header(message.get("From")) or "(unknown sender)"
    subject = decode_header(message.get("Subject")) or "(no subject)"
    date = message.get("Date", "")
    plain, html_parts = "", []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        content = payload.decode(part.get_content_charset() or "utf-8", errors="replace")
        if part.get_content_type() == "text/plain" and not plain and content:
            plain = content
        elif part.get_content_type() == "text/html" and content:
            html_parts.append(content)
    body = plain or (re.sub(r"<[^>]*>", " ", html_parts[0]) if html_parts else "")
    import html as html_module
    links = ANCHOR.findall(html_module.unescape("\n".join(html_parts))) + BARE.findall(body[:10000])
    return {"sender": sender, "subject": subject, "date": date, "body": body[:10000],
            "body_html": html_parts[0][:150000] if html_parts else "", "links": links[:30], "folder": folder}


class CountingIMAP(imaplib.IMAP4_SSL):
    """imaplib over TLS, counting the bytes it reads."""
    bytes_read = 0

    def read(self, size):
        data = super().read(size)
        self.bytes_read += len(data)
        return data

    def readline(self):
        line = super().readline()
        self.bytes_read += len(line)
        return line


def cpu_now():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def python_fetch(port, user, password, ca_file, limit, batched):
    start, cpu_start = time.perf_counter(), cpu_now()
    context = ssl.create_default_context(cafile=ca_file)
    imap = CountingIMAP("localhost", port, ssl_context=context)
    imap.login(user, password)
    imap.select("INBOX")
    since = time.strftime("%d-%b-%Y", time.localtime(time.time() - 48 * 3600))
    _, data = imap.uid("SEARCH", "SINCE", f'"{since}"')
    uids = data[0].split()[-limit:]
    records = []
    if batched:
        _, answer = imap.uid("FETCH", b",".join(uids).decode(), "(BODY.PEEK[])")
        raws = [item[1] for item in answer if isinstance(item, tuple) and item[1]]
    else:
        raws = []
        for uid in uids:
            _, answer = imap.uid("FETCH", uid.decode(), "(BODY.PEEK[])")
            raws += [item[1] for item in answer if isinstance(item, tuple) and item[1]][:1]
    for raw in raws:
        records.append(parse(raw, "INBOX"))
    imap.close()
    imap.logout()
    return {"seconds": time.perf_counter() - start, "cpu_seconds": cpu_now() - cpu_start, "emails": len(records),
            "bytes_read": imap.bytes_read}


def quillory(binary, port, user, password, ca_file, limit, mode, fetch="whole"):
    env = dict(os.environ, QUILLORY_CA_FILE=ca_file)
    out = subprocess.run([str(binary), "--port", str(port), "--user", user, "--password", password,
                          "--max", str(limit), "--mode", mode, "--fetch", fetch], check=True, capture_output=True,
                         text=True, env=env)
    return json.loads(out.stdout)


def transport_limit(binary, port, user, password, ca_file):
    out = subprocess.run([str(binary), "--port", str(port), "--user", user, "--password", password,
                          "--ca-file", ca_file], check=True, capture_output=True, text=True)
    return json.loads(out.stdout)


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def spread(values):
    return f"{median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def report(name, runs, limits):
    seconds = [r["seconds"] for r in runs]
    cpu = [r["cpu_seconds"] for r in runs]
    ratios = [r["seconds"] / l["seconds"] for r, l in zip(runs, limits)]
    cpu_ratios = [r["cpu_seconds"] / l["cpu_seconds"] for r, l in zip(runs, limits)]
    print(f"   {name:<28} {spread(seconds)} s  x limit {spread(ratios)}  | CPU {spread(cpu)} s  "
          f"x limit {spread(cpu_ratios)}  | {runs[0]['bytes_read'] / 1e6:.2f} MB read, {runs[0]['emails']} messages")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build/release"))
    parser.add_argument("--messages", type=int, default=1000)
    parser.add_argument("--latency-messages", type=int, default=200)
    parser.add_argument("--latency-ms", type=float, default=20)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = Path(args.build) / "bench/quillory-mail-bench"
    if not binary.exists():
        sys.exit(f"missing {binary}: build the release preset first")

    with tempfile.TemporaryDirectory(prefix="quillory-bench-") as tmp:
        os.chmod(tmp, 0o755)  # the peer's service users must reach it when run as root
        directory = Path(tmp) / "peer"
        port, plain_port = free_port(), free_port()
        peer("init", directory, "--port", port, "--plain-port", plain_port)
        peer("user", directory, "bench", "pw")
        peer("user", directory, "small", "pw")
        mail = Path(tmp) / "mail"
        mail.mkdir()
        peer("add", directory, "bench", "INBOX", *write_messages(mail, args.messages, 1))
        peer("add", directory, "small", "INBOX", *write_messages(mail, args.latency_messages, 2))
        peer("start", directory)
        print(f"peer log: {directory / 'dovecot.log'}", file=sys.stderr)
        ca_file = str(directory / "ca.crt")
        proxy = None
        try:
            n = args.messages
            limit_binary = Path(args.build) / "bench/quillory-imap-transport-limit"
            runs = {name: [] for name in ("limit", "whole", "text-only", "python batched", "python per message")}
            # One unmeasured round first: the server reads a fresh mailbox from disk and builds its
            # caches on the first fetch, which would otherwise slow whichever client comes first.
            transport_limit(limit_binary, port, "bench", "pw", ca_file)
            quillory(binary, port, "bench", "pw", ca_file, n, "batched", "whole")
            quillory(binary, port, "bench", "pw", ca_file, n, "batched", "text-only")
            for run in range(args.runs):
                measured = {
                    "limit": transport_limit(limit_binary, port, "bench", "pw", ca_file),
                    "whole": quillory(binary, port, "bench", "pw", ca_file, n, "batched", "whole"),
                    "text-only": quillory(binary, port, "bench", "pw", ca_file, n, "batched", "text-only"),
                    "python batched": python_fetch(port, "bench", "pw", ca_file, n, True),
                    "python per message": python_fetch(port, "bench", "pw", ca_file, n, False),
                }
                print(f"   run {run + 1}: " + ", ".join(f"{k} {v['seconds']:.3f} s" for k, v in measured.items()),
                      file=sys.stderr)
                for name, result in measured.items():
                    runs[name].append(result)
            print(f"1. fetch + parse {n} messages over TLS, {args.runs} runs: median (min-max) of wall seconds and "
                  f"of the client's CPU seconds, each with its ratio to the transport limit of the same run")
            labels = {"limit": "transport limit (no parsing)", "whole": "quillory, whole messages",
                      "text-only": "quillory, text parts only",
                      "python batched": "python, one batched FETCH", "python per message": "python, FETCH per message"}
            for name, label in labels.items():
                report(label, runs[name], runs["limit"])
            digests = [(w.get("records_digest"), t.get("records_digest")) for w, t in zip(runs["whole"], runs["text-only"])]
            same = "not checked (a build without digests)" if not all(w and t for w, t in digests) else (
                "yes" if all(w == t for w, t in digests) else "NO")
            print(f"   records of the text-only fetch identical to the whole-message fetch: {same}")
            for name in ("whole", "text-only"):
                peaks = [r["peak_rss_kb"] / 1024 for r in runs[name]]
                print(f"   peak memory (max RSS) of the quillory fetch, {name}: {spread(peaks)} MB")

            proxy_port = free_port()
            proxy = subprocess.Popen([str(PROXY), "--listen-port", str(proxy_port), "--upstream-port",
                                      str(plain_port), "--cert", str(directory / "server.crt"), "--key",
                                      str(directory / "server.key"), "--latency-ms", str(args.latency_ms)],
                                     stdout=subprocess.PIPE, text=True)
            proxy.stdout.readline()
            m = args.latency_messages
            batched = quillory(binary, proxy_port, "small", "pw", ca_file, m, "batched", "whole")
            single = quillory(binary, proxy_port, "small", "pw", ca_file, m, "per-message", "whole")
            print(f"2. {m} messages behind {args.latency_ms:g} ms latency: batched {batched['seconds']:.3f} s, "
                  f"one FETCH per message {single['seconds']:.3f} s: {single['seconds'] / batched['seconds']:.1f}x faster")
        except Exception:
            sys.stderr.write((directory / "dovecot.log").read_text(errors="replace")[-3000:])
            raise
        finally:
            if proxy:
                proxy.send_signal(signal.SIGTERM)
                proxy.wait()
            peer("stop", directory)


if __name__ == "__main__":
    main()
