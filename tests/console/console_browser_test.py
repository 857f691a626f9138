#!/usr/bin/env python3
"""mvfx console in a real browser: headless Chromium through Selenium.

Runs `mvfx console` on a registry of its own with the sample plug-ins and two
virtual cameras (the moving pattern and a grey card), drives the page and
reads the preview's pixels from a canvas. Every wait is bounded; the console
and the browser are ended whatever happens.

Usage: console_browser_test.py MVFX MODULE_DIR PLUGINS_REG [SCREENSHOT.png]
Exit status 77 when no browser is installed (the test is then skipped).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
GREY_PATH = r"\\?\mvfx#console#grey#0"
PATTERN_PATH = r"\\?\mvfx#console#pattern#0"
INVERT, TINT = 201, 103


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


class Console:
    """One `mvfx console` process; its first line is the page's address."""

    def __init__(self, mvfx, env, camera):
        self.proc = subprocess.Popen(
            [mvfx, "console", "--product", "Cam", "--camera", camera],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        line = ""
        while time.monotonic() < deadline and not line:
            line = self.proc.stdout.readline().strip()
            if self.proc.poll() is not None and not line:
                fail("mvfx console ended: " + self.proc.stderr.read())
        if not line.startswith("http://127.0.0.1:"):
            fail("first line is not the page's address: " + line)
        self.url = line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


def until(what, check, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    fail("timed out: " + what)


# The mean R, G, B of a preview image, read through a canvas of the page.
MEAN_SCRIPT = """
const img = document.getElementById(arguments[0]);
if (!img.complete || !img.naturalWidth) return null;
const c = document.createElement('canvas');
c.width = 64; c.height = 48;
const g = c.getContext('2d');
g.drawImage(img, 0, 0, 64, 48);
const d = g.getImageData(0, 0, 64, 48).data;
let r = 0, gr = 0, b = 0, sum = 0;
for (let i = 0; i < d.length; i += 4) { r += d[i]; gr += d[i + 1]; b += d[i + 2]; sum = (sum * 31 + d[i]) >>> 0; }
const n = d.length / 4;
return [r / n, gr / n, b / n, sum];
"""


def mean(driver, view):
    return until("a frame in " + view, lambda: driver.execute_script(MEAN_SCRIPT, view), 15)


def settled(driver, view, seconds=1.0):
    # Frames in flight when a change is made are left behind.
    time.sleep(seconds)
    return mean(driver, view)


def state_value(driver, key):
    return driver.execute_script(
        "return fetch('/api/state').then(r => r.json()).then(s => " + key + ");")


def set_switch(driver, plugin, on):
    box = driver.find_element("css selector", "#plugin-%d .switch" % plugin)
    if box.is_selected() != on:
        box.click()
    until("plug-in %d %s" % (plugin, "on" if on else "off"),
          lambda: state_value(driver, "s.plugins.find(p => p.id == %d).enabled" % plugin) == on)


def set_value(driver, plugin, value):
    field = driver.find_element("css selector", "#plugin-%d .value" % plugin)
    driver.execute_script(
        "arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('change'));",
        field, str(value))
    until("plug-in %d value %d" % (plugin, value),
          lambda: state_value(driver, "s.plugins.find(p => p.id == %d).value" % plugin) == value)


def make_registry(mvfx, env, plugins_reg, folder):
    def run(*args):
        r = subprocess.run([mvfx] + list(args), env=env, capture_output=True, text=True,
                           timeout=30)
        if r.returncode != 0:
            fail("mvfx %s: %s" % (" ".join(args), r.stderr))
    run("reg", "import", plugins_reg)
    run("plugins", "add", "--product", "Cam", "--id", str(INVERT), "--lib", "MvInvert.dll",
        "--category", "2", "--order", "9")
    grey = os.path.join(folder, "grey.raw")
    with open(grey, "wb") as f:
        f.write(bytes([160, 128, 160, 128]) * (320 * 240 // 2))
    run("cameras", "add", "--name", "Grey card", "--path", GREY_PATH, "--source", grey,
        "--format", "YUY2", "--size", "320x240", "--fps", "30")
    run("cameras", "add", "--name", "Pattern", "--path", PATTERN_PATH, "--source", "pattern",
        "--format", "YUY2", "--size", "640x480", "--fps", "30")


def start_browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None
    chromium = shutil.which("chromium")
    driver_path = shutil.which("chromedriver")
    if not chromium or not driver_path:
        return None
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--no-first-run"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(driver_path), options=options)
    driver.set_page_load_timeout(20)
    driver.set_script_timeout(10)
    return driver


def main():
    if len(sys.argv) < 4:
        fail("usage: console_browser_test.py MVFX MODULE_DIR PLUGINS_REG [SCREENSHOT.png]")
    mvfx, modules, plugins_reg = sys.argv[1:4]
    screenshot = sys.argv[4] if len(sys.argv) > 4 else None
    folder = tempfile.mkdtemp(prefix="mvfx-console-")
    env = dict(os.environ, MVFX_REGISTRY_DIR=os.path.join(folder, "registry"),
               MVFX_MODULE_PATH=modules, XDG_DATA_HOME=os.path.join(folder, "data"))
    env.pop("MVFX_TIMING", None)
    make_registry(mvfx, env, plugins_reg, folder)
    driver = start_browser()
    if driver is None:
        print("SKIP: no chromium, chromedriver or selenium", flush=True)
        return SKIP
    console = None
    try:
        console = Console(mvfx, env, PATTERN_PATH)
        driver.get(console.url)
        until("the plug-ins' table", lambda: driver.find_elements("css selector", "#plugin-201"))

        # The preview moves with the pattern.
        first = mean(driver, "view-processed")
        until("a new picture", lambda: mean(driver, "view-processed")[3] != first[3])

        # The plot has a line per enabled plug-in, and the manager's own.
        enabled = {str(p) for p in
                   state_value(driver, "s.plugins.filter(p => p.enabled).map(p => p.id)")}
        until("a line per enabled plug-in", lambda: enabled | {"manager"} <= set(
            (driver.execute_script("return document.getElementById('plot').dataset.lines")
             or "").split(",")))
        if screenshot:
            time.sleep(2)
            driver.save_screenshot(screenshot)

        # Another camera: the grey card, named on the page.
        driver.find_element("css selector", "#cameras option[value='%s']" %
                            GREY_PATH.replace("\\", "\\\\")).click()
        until("the grey card shown", lambda: "Grey card" in driver.find_element(
            "id", "info").text)
        until("the grey card's picture",
              lambda: abs(settled(driver, "view-camera", 0.2)[0] - 160) < 12)

        # Only the invert and the tint act on the grey card from here.
        for p in (101, 102, 104):
            set_switch(driver, p, False)
        set_value(driver, TINT, 0)
        set_switch(driver, INVERT, False)
        plain = settled(driver, "view-processed")
        set_switch(driver, INVERT, True)
        inverted = settled(driver, "view-processed")
        for c in range(3):
            if abs(plain[c] + inverted[c] - 255) > 20 or abs(plain[c] - inverted[c]) < 40:
                fail("the invert switch does not invert: off %s, on %s" % (plain, inverted))

        # The tint's value: 0 leaves the grey, 100 warms it (red up, blue down).
        set_switch(driver, INVERT, False)
        cold = settled(driver, "view-processed")
        set_value(driver, TINT, 100)
        warm = settled(driver, "view-processed")
        if not (warm[0] - warm[2]) > (cold[0] - cold[2]) + 20:
            fail("the tint's value does not show: at 0 %s, at 100 %s" % (cold, warm))

        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE"]
        if errors:
            fail("errors in the browser's console: %s" % errors)

        # Stop from the page; a new run shows the tint's stored value.
        driver.find_element("id", "stop").click()
        try:
            console.proc.wait(15)
        except subprocess.TimeoutExpired:
            fail("the page's stop did not end the console")
        console = Console(mvfx, env, GREY_PATH)
        driver.get(console.url)
        until("the stored tint value",
              lambda: state_value(driver, "s.plugins.find(p => p.id == %d).value" % TINT) == 100)
    finally:
        driver.quit()
        if console:
            console.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print("console in the browser: passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
