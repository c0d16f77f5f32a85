# Drives one headless chromium for a test: reads JSON commands, one a line, on standard input
# and answers each with one JSON line on standard output.
#   {"open": url}      loads the page              -> {"value": null}
#   {"script": text}   runs text as an asynchronous script, which ends by calling done(value)
#                                                   -> {"value": value}
# A failure answers {"error": message}. The browser ends when the input does (the test ended).
import json
import os
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def answer(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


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
        driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    except Exception as e:  # noqa: BLE001 - the test shows why the browser did not start
        answer({"error": "the browser did not start: " + str(e)})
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
