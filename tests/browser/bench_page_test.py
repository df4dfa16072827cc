#!/usr/bin/python3
"""The bench page in a real browser (headless Chromium driven by Selenium).

On a simulated bench with chips in sockets 0, 2 and 5 (the one in 5 pulled
out part way through its test): the three sockets show present; a file
picked in the page is written to bank 2, its progress reaches 100 % and a
verify passes; a short test of bank 5 shows FAIL with its cells on the map;
a long read cancelled leaves the board at its menu (a scan after it
answers). Screenshots go to --artefacts. With --measure it also prints the
page's load time, the events a second during a write and a whole-chip write
through the page against the same from the command line.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

SIM_CHIPS = ["--chips", "0,2,5", "--eeprom-dir", "none"]
# Socket 5 loses its chip a few hundred transfers into its test.
SIM_FAULT = ["--fault", "remove:chip=5,after=300"]


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)
    print(f"ok: {what}", flush=True)


def start_server(tool, history, extra_sim):
    argv = [tool, "serve", "--listen", "127.0.0.1:0", "--history", history, "--sim", "--"] + SIM_CHIPS + extra_sim
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()
    m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
    if not m:
        proc.kill()
        raise Failure(f"the server did not start: {line!r}")
    return proc, m.group(1)


def browser(artefacts, profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    # Nothing of the browser's own reaches out (this machine's network may be
    # closed), a profile of its own; the sandbox is off only for root, where
    # Chromium will not start with it.
    for a in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1400,1250",
              "--no-first-run", "--disable-background-networking", "--disable-component-update",
              "--disable-sync", f"--user-data-dir={profile}"):
        opts.add_argument(a)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"), options=opts)


def page_errors(driver):
    """What the page's console said at level SEVERE: script errors, failed requests."""
    return [e["message"] for e in driver.get_log("browser") if e.get("level") == "SEVERE"]


class Page:
    def __init__(self, driver, artefacts):
        self.d = driver
        self.artefacts = artefacts

    def el(self, css):
        return self.d.find_element(By.CSS_SELECTOR, css)

    def wait(self, cond, what, timeout=180):
        try:
            return WebDriverWait(self.d, timeout, poll_frequency=0.05).until(lambda d: cond())
        except Exception:
            self.shot("failed-" + re.sub(r"\W+", "-", what)[:40])
            raise Failure(f"timed out waiting for: {what}")

    def shot(self, name):
        path = os.path.join(self.artefacts, name + ".png")
        self.d.save_screenshot(path)
        return path

    def text(self, css):
        return self.el(css).text

    def verdict_of_next_job(self, start, timeout=180):
        """Clicks what `start` clicks and waits for the job's verdict in the page."""
        before = self.el("#result").get_attribute("data-job") or ""
        start()
        self.wait(lambda: (self.el("#result").get_attribute("data-job") or "") not in ("", before), "a job's result",
                  timeout)
        return self.text("#verdict")

    def accept_confirm(self):
        WebDriverWait(self.d, 10).until(lambda d: d.switch_to.alert)
        self.d.switch_to.alert.accept()


def run(args):
    os.makedirs(args.artefacts, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="tolvenor-browser-")
    history = os.path.join(tmp, "history.sqlite")
    server, url = start_server(args.tool, history, SIM_FAULT)
    driver = browser(args.artefacts, os.path.join(tmp, "profile"))
    figures = {}
    try:
        p = Page(driver, args.artefacts)
        driver.get(url)
        figures["page_load_ms"] = driver.execute_script(
            "const t = performance.getEntriesByType('navigation')[0]; return t.loadEventEnd - t.startTime;")
        present = lambda b: p.el(f"#socket-{b}").get_attribute("data-present")
        p.wait(lambda: all(present(b) in ("true", "false") for b in range(8)), "the sockets after the first scan")
        check([b for b in range(8) if present(b) == "true"] == [0, 2, 5], "sockets 0, 2 and 5 shown present")
        p.shot("1-sockets")

        # A file through the file picker, written to bank 2.
        data = os.urandom(2048)
        image = os.path.join(tmp, "image.bin")
        with open(image, "wb") as f:
            f.write(data)
        p.el("#socket-2").click()
        p.el("#file-input").send_keys(image)
        p.wait(lambda: p.el("#plan").is_displayed(), "the plan of the write")
        # The plan's text fills in once the page has the file's bytes and the bank's.
        p.wait(lambda: "board time" in p.text("#plan-text"), "the plan's board time")
        check("2048 bytes" in p.text("#plan-text") and "board time" in p.text("#plan-text"),
              "the plan shows the bytes and the board time: " + p.text("#plan-text"))
        driver.execute_script("""
            window.seen = []; window.events = 0;
            const es = new EventSource('/api/events');
            es.addEventListener('progress', (e) => { window.events++; window.seen.push(JSON.parse(e.data)); });
            window.counting = es;""")
        started = time.monotonic()
        verdict = p.verdict_of_next_job(lambda: (p.el("#btn-write").click(), p.accept_confirm()))
        elapsed = time.monotonic() - started
        figures["events_per_second_during_write"] = driver.execute_script("return window.events") / elapsed
        writes = driver.execute_script(
            "return window.seen.filter((x) => x.label === 'write bank 2').map((x) => [x.done, x.total]);")
        check(verdict == "PASS", f"the write to bank 2 passes ({verdict})")
        check(writes and writes[-1][0] == writes[-1][1] and writes[-1][1] > 0,
              f"the write's progress reached 100 % ({writes[-1] if writes else None})")
        check(p.el("#progress").get_attribute("value") == "100", "the page's bar shows 100 %")
        p.shot("2-written")
        verdict = p.verdict_of_next_job(lambda: p.el("#btn-verify").click())
        check(verdict == "PASS", "verify of bank 2 against the file passes")
        check("0 byte(s) differ" in p.text("#hex-diffs"), "the hex view marks no difference from the file")

        # A short test on the chip that is pulled out.
        p.el("#socket-5").click()
        p.el("#range").clear()
        p.el("#range").send_keys("0:1023")
        for box in driver.find_elements(By.CSS_SELECTOR, "input[name=pattern]"):
            if (box.get_attribute("value") == "zeros") != box.is_selected():
                box.click()
        verdict = p.verdict_of_next_job(lambda: p.el("#btn-test").click())
        check(verdict == "FAIL", f"the test of bank 5 fails ({verdict})")
        bad = int(p.el("#map").get_attribute("data-bad") or "0")
        check(bad > 0, f"the map shows the test's bad cells ({bad})")
        p.el("#range").clear()
        # Its socket shows the verdict too, on every page.
        check("FAIL" in p.text("#socket-5"), "socket 5 shows FAIL")
        p.shot("3-test-map")
        if args.docs_screenshot:
            # The map beside bank 2's bytes, compared with the file written there.
            p.el("#socket-2").click()
            p.wait(lambda: "as last read" in p.text("#hex-title"), "bank 2 in the hex view")
            driver.save_screenshot(args.docs_screenshot)

        # A long read, cancelled; the board is at its menu after it.
        p.el("#socket-0").click()

        def read_then_cancel():
            p.el("#btn-read").click()
            p.wait(lambda: int(p.el("#progress").get_attribute("value") or 0) > 0 and
                   "read bank 0" in p.text("#job-label"), "the read under way")
            p.el("#btn-cancel").click()

        verdict = p.verdict_of_next_job(read_then_cancel)
        check(verdict == "INTERRUPTED", f"the cancelled read says so ({verdict})")
        verdict = p.verdict_of_next_job(lambda: p.el("#btn-scan").click())
        check(verdict == "PASS" and "chips in 0, 2" in p.text("#result-text"),
              "a scan after it answers: " + p.text("#result-text"))
        p.shot("4-cancelled-then-scan")
        errors = page_errors(driver)
        check(not errors, "the page's console has no errors: " + "; ".join(errors[:3]))
        if args.measure:
            measure(args, p, driver, tmp, figures)
    finally:
        driver.quit()
        server.terminate()
        server.wait(timeout=30)
    for k, v in figures.items():
        print(f"figure: {k} = {v:.3f}" if isinstance(v, float) else f"figure: {k} = {v}")


def measure(args, p, driver, tmp, figures):
    """A whole chip written through the page and, at the same time (so both
    meet the same load on a shared machine), by the command line."""
    data = os.urandom(8192)
    image = os.path.join(tmp, "chip.bin")
    with open(image, "wb") as f:
        f.write(data)
    p.el("#socket-0").click()
    p.el("#file-input").send_keys(image)
    p.wait(lambda: "8192 bytes" in p.text("#plan-text"), "the whole-chip plan")
    report = os.path.join(tmp, "cli.json")
    cli = subprocess.Popen([args.tool, "--sim", "-q", "write", "0", image, "--json", report, "--"] + SIM_CHIPS,
                           stdout=subprocess.DEVNULL)
    verdict = p.verdict_of_next_job(lambda: (p.el("#btn-write").click(), p.accept_confirm()), timeout=1200)
    check(verdict == "PASS", "whole-chip write through the page passes")
    check(cli.wait(timeout=1200) == 0, "whole-chip write from the command line passes")
    job = p.el("#result").get_attribute("data-job")
    with urllib.request.urlopen(driver.current_url.split("?")[0] + f"api/jobs/{job}") as r:
        figures["whole_chip_write_page_s"] = json.load(r)["seconds"]
    with open(report) as f:
        figures["whole_chip_write_cli_s"] = json.load(f)["job_seconds"]
    figures["page_over_cli"] = figures["whole_chip_write_page_s"] / figures["whole_chip_write_cli_s"]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the tolvenor-eeprom to run")
    ap.add_argument("--artefacts", required=True, help="folder for the screenshots")
    ap.add_argument("--docs-screenshot", help="also save the test's map screenshot here")
    ap.add_argument("--measure", action="store_true", help="print the figures (adds a whole-chip write)")
    args = ap.parse_args()
    try:
        run(args)
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
