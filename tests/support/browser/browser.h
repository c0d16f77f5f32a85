// A real browser for a test: Debian's chromium, headless, driven through chromedriver by a
// short python3-selenium script (browser.py) that lives as long as this object. One browser
// serves a whole suite; pages and scripts run in it in turn:
//
//   testsupport::Browser browser;
//   browser.open("http://127.0.0.1:8080/portal.html");
//   nlohmann::json v = browser.run("done(document.title);");
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/test_database.h"

namespace testsupport {

class Browser {
public:
    // Why no browser can be driven on this machine (chromium, chromedriver or python3-selenium
    // missing), or "" when one can.
    static std::string missing();

    Browser();  // throws std::runtime_error with the reason when the browser does not start
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    void open(const std::string& url);
    // Runs `script` in the page as an asynchronous script that ends by calling done(value);
    // the value, as the page had it. A script that throws or never calls done (30 s) throws.
    nlohmann::json run(const std::string& script);

private:
    nlohmann::json command(const nlohmann::json& message);

    std::unique_ptr<zq::test::TempDir> folder_;
    pid_t pid_ = -1;
    int toBrowser_ = -1;
    FILE* fromBrowser_ = nullptr;
};

}  // namespace testsupport
