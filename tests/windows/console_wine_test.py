#!/usr/bin/env python3
"""mvfx.exe console under Wine, checked by a plain HTTP client.

The console runs on its own virtual camera with the example plug-in in a
product of its own; the page, the state, a preview picture, a refusal
without the token and one for a change asked with GET, then the stop.
Every wait is bounded; the console is ended whatever happens.

Usage: console_wine_test.py EMULATOR MVFX.EXE
"""
import subprocess
import sys
import time
import urllib.error
import urllib.request

PRODUCT = "WineConsole"


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def run(emulator, mvfx, *args):
    r = subprocess.run([emulator, mvfx] + list(args), capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail("mvfx %s: exit %d\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))


def request(url, method="GET", headers=None, data=None):
    req = urllib.request.Request(url, method=method, headers=headers or {}, data=data)
    try:
        with urllib.request.urlopen(req, timeout=20) as res:
            return res.status, res.headers, res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def main():
    emulator, mvfx = sys.argv[1:3]
    run(emulator, mvfx, "plugins", "add", "--product", PRODUCT, "--id", "301", "--lib",
        "MvInvert.dll", "--category", "2")
    console = subprocess.Popen([emulator, mvfx, "console", "--product", PRODUCT],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = console.stdout.readline().strip()
        prefix = "http://127.0.0.1:"
        if not line.startswith(prefix) or "token=" not in line:
            fail("first line is not the page's address: %r %s" % (line, console.stderr.read()))
        base = line[:line.index("/", len(prefix))]
        token = line.split("token=")[1]

        status, headers, body = request(line)
        if status != 200 or b"<title>mvfx console</title>" not in body:
            fail("the page: %d" % status)
        status, _, _ = request(base + "/api/state")
        if status != 403:
            fail("the state without the token: %d, not 403" % status)
        deadline = time.monotonic() + 30
        while True:
            status, _, body = request(base + "/api/state", headers={"X-Mvfx-Token": token})
            if status == 200 and b'"attach":"ok"' in body and b'"frames":0,' not in body:
                break
            if time.monotonic() > deadline:
                fail("no frame reached the camera: %d %s" % (status, body[:400]))
            time.sleep(0.5)
        status, headers, body = request(base + "/frame?view=processed",
                                        headers={"X-Mvfx-Token": token})
        if status != 200 or headers.get("Content-Type") != "image/bmp" or body[:2] != b"BM":
            fail("the preview picture: %d %s" % (status, headers.get("Content-Type")))
        status, _, _ = request(base + "/api/stop?token=" + token)
        if status != 405:
            fail("the stop asked with GET: %d, not 405" % status)
        status, _, _ = request(base + "/api/stop", "POST", {"X-Mvfx-Token": token}, b"")
        if status != 200:
            fail("the stop: %d" % status)
        try:
            rc = console.wait(30)
        except subprocess.TimeoutExpired:
            fail("the console did not stop")
        if rc != 0:
            fail("the console ended with %d: %s" % (rc, console.stderr.read()))
    finally:
        if console.poll() is None:
            console.kill()
            console.wait(10)
        run(emulator, mvfx, "plugins", "remove", "--product", PRODUCT, "--id", "301")
    print("mvfx.exe console under Wine: passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
