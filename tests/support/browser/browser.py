# Drives one headless chromium for a test: reads JSON commands, one a line, on standard input
# and answers each with one JSON line on standard output.
#   {"open": url}      loads the page              -> {"value": null}
#   {"script": text}   runs text as an asynchronous script, which ends by calling done(value)
#                                                   -> {"value": value}
# A failure answers {"error": message}. The browser ends when the input does (the test ended).
import json
import os
import random
import socket
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def answer(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def driver_port():
    """A port for chromedriver below the ephemeral range: a port the driver is handed from that range
    may be taken as a source port by another test's flood of connections before the driver binds it,
    and the driver then exits. Free on both loopbacks when drawn; another test may still take it."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    for _ in range(200):
        port = random.randint(10000, low - 1)
        try:
            for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
                with socket.socket(family, socket.SOCK_STREAM) as s:
                    s.bind((host, port))
            return port
        except OSError:
            continue
    return 0


def start(options, log):
    """The driver and its browser; a driver that could not bind its port is started again on another."""
    for attempt in range(5):
        try:
            return webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver", port=driver_port(),
                                                    log_path=log), options=options)
        except Exception:  # noqa: BLE001 - the last attempt's failure is the one reported
            if attempt == 4:
                raise


def main():
    profile = tempfile.TemporaryDirectory(prefix="zq-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--no-first-run", "--disable-dev-shm-usage", "--user-data-dir=" + profile.name):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    try:
        driver = start(options, os.path.join(profile.name, "chromedriver.log"))
    except Exception as e:  # noqa: BLE001 - the test shows why the browser did not start
        log = ""
        try:
            with open(os.path.join(profile.name, "chromedriver.log"), errors="replace") as f:
                log = f.read()[-2000:]
        except OSError:
            pass
        answer({"error": "the browser did not start: " + str(e) + "\nchromedriver's log:\n" + log})
        return
    try:
        driver.set_script_timeout(30)
        answer({"ready": True})
        for line in sys.stdin:
            command = json.loads(line)
            try:
                if "open" in command:
                    driver.get(command["open"])
                    answer({"value": None})
                else:
                    script = "var done = arguments[arguments.length - 1];\n" + command["script"]
                    answer({"value": driver.execute_async_script(script)})
            except Exception as e:  # noqa: BLE001 - reported to the test, which fails the case
                answer({"error": str(e)})
    finally:
        driver.quit()
        profile.cleanup()


main()
