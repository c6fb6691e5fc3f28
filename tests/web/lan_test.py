#!/usr/bin/env python3
"""tools/webserve --lan: HTTPS on every address with a certificate it makes on
first use and keeps outside the site, that a client verifies (the certificate
as its own authority, names checked), made again only when the machine's
addresses change; every file may be kept by the browser, checked each time.

usage: lan_test.py WEBSERVE
"""
import os
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path


def start(webserve, site, certs):
    p = subprocess.Popen([webserve, "--lan", "--port", "0", "--cert-dir", str(certs), str(site)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    if not line.startswith("https://") or not line.endswith("/"):
        p.kill()
        sys.exit(f"lan test: the first line is {line!r}, not an https address; stderr: {p.stderr.read()}")
    return p, int(line.rsplit(":", 1)[1].rstrip("/"))


def stop(p):
    p.terminate()
    p.wait(timeout=10)
    return p.stderr.read()


def get(port, path, cafile, host="127.0.0.1", headers=None):
    tls = ssl.create_default_context(cafile=str(cafile))
    request = urllib.request.Request(f"https://{host}:{port}{path}", headers=headers or {})
    try:
        with urllib.request.urlopen(request, context=tls, timeout=10) as r:
            return r.status, r.headers, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, b""


def check(ok, message):
    if not ok:
        sys.exit(f"lan test: {message}")


def main():
    webserve = sys.argv[1]
    work = Path(tempfile.mkdtemp(prefix="tembrilo-lan-"))
    try:
        site, certs = work / "site", work / "data" / "web-lan"
        (site / "music").mkdir(parents=True)
        (site / "index.html").write_text("<!doctype html><title>Tembrilo</title>")
        (site / "music" / "piece.mp3").write_bytes(b"\xff\xfb" + bytes(100))

        p, port = start(webserve, site, certs)
        try:
            for host in ("127.0.0.1", "localhost"):
                status, headers, body = get(port, "/", certs / "cert.pem", host)
                check(status == 200 and b"Tembrilo" in body, f"the page over HTTPS via {host}: {status}")
                check(headers["Cache-Control"] == "no-cache", f"the page is served {headers['Cache-Control']}")
            status, headers, _ = get(port, "/music/piece.mp3", certs / "cert.pem")
            check(headers["Content-Type"] == "audio/mpeg" and headers["Cache-Control"] == "no-cache",
                  f"the music is served as {headers['Content-Type']}, {headers['Cache-Control']}")
            # A kept copy is checked, not sent again.
            status, _, body = get(port, "/music/piece.mp3", certs / "cert.pem",
                                  headers={"If-Modified-Since": headers["Last-Modified"]})
            check(status == 304 and not body, f"a kept copy that is current: {status}, {len(body)} bytes")
            # No plain HTTP on the secure port.
            try:
                urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=5).read()
                check(False, "plain HTTP was answered")
            except Exception:
                pass
            # A client that does not trust the certificate is refused, and the server carries on.
            try:
                get(port, "/", "/etc/ssl/certs/ca-certificates.crt")
                check(False, "a client without the certificate trusted it")
            except urllib.error.URLError as e:
                check(isinstance(e.reason, ssl.SSLCertVerificationError), f"refused for another reason: {e}")
            check(get(port, "/", certs / "cert.pem")[0] == 200, "the server stopped after a refused handshake")
        finally:
            said = stop(p)
        check("made a new certificate" in said and "certificate is not trusted" in said, f"stderr: {said}")
        check(stat.S_IMODE(os.stat(certs / "key.pem").st_mode) == 0o600, "the key can be read by others")
        check(stat.S_IMODE(os.stat(certs).st_mode) == 0o700, "the certificate's folder is open to others")
        check(not any(site.rglob("*.pem")), "a key or certificate is in the site")

        first = (certs / "cert.pem").read_bytes()
        p, port = start(webserve, site, certs)
        try:
            check(get(port, "/", certs / "cert.pem")[0] == 200, "the second start does not serve")
        finally:
            said = stop(p)
        check((certs / "cert.pem").read_bytes() == first and "made a new" not in said, "the certificate was made again")

        # Addresses that changed: a new certificate naming the ones of now.
        (certs / "names").write_text("IP:10.9.8.7\n")
        p, port = start(webserve, site, certs)
        said = stop(p)
        check((certs / "cert.pem").read_bytes() != first and "made a new" in said, "not made again for new addresses")

        wrong = subprocess.run([webserve, "--cert-dir", str(certs), str(site)], capture_output=True, text=True)
        check(wrong.returncode == 2 and "--cert-dir goes with --lan" in wrong.stderr, f"usage: {wrong.stderr}")
        print("lan test: passed")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
