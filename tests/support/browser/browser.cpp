/*
 * Starts a Python script as a child process and exchanges JSON with it over two pipes, one line
 * each way. The constructor waits for the script's first line before any request is sent; after
 * that, open and run each send one message through command and block until its answer arrives.
 * Calls must not overlap, because answers are matched to requests by order alone. Closing the
 * script's input is the signal to finish.
 */
#include "support/browser/browser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/child_process.h"
#include "support/files.h"

namespace testsupport {

namespace {

const char* const kPython = "/usr/bin/python3";
const char* const kChromium = "/usr/bin/chromium";
const char* const kChromedriver = "/usr/bin/chromedriver";

std::string script() {
    const char* source = std::getenv("ZQ_SOURCE_DIR");
    if (!source) throw std::runtime_error("ZQ_SOURCE_DIR is not set");
    return std::string(source) + "/tests/support/browser/browser.py";
}

}  // namespace

// The two file checks come first because they are cheap; only then is Python started to try the
// import. A timeout or a failed wait counts as selenium missing.
std::string Browser::missing() {
    if (::access(kChromium, X_OK) != 0) return "no chromium (the package chromium installs /usr/bin/chromium)";
    if (::access(kChromedriver, X_OK) != 0)
        return "no chromedriver (the package chromium-driver installs /usr/bin/chromedriver)";
    pid_t pid = startChild({.argv = {kPython, "-c", "import selenium"}, .env = environmentWith({})});
    if (waitChild(pid, std::chrono::seconds(30)).value_or(-1) != 0)
        return "no selenium for python3 (the package python3-selenium installs it)";
    return "";
}

Browser::Browser() : folder_(std::make_unique<zq::test::TempDir>("zq-browser")) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the script. If the script inherited the
    // write end of its own input, it would never see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("no pipe");
    }
    try {
        pid_ = startChild({.argv = {kPython, script()},
                           .env = environmentWith({"HOME=" + folder_->path()}),
                           .stderrPath = folder_->file("stderr.log"),
                           .stdinFd = in[0],
                           .stdoutFd = out[1]});
    } catch (...) {
        for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
        throw;
    }
    ::close(in[0]);
    ::close(out[1]);
    toBrowser_ = in[1];
    fromBrowser_ = ::fdopen(out[0], "r");
    // A null message sends nothing and only reads the line the script prints at startup.
    nlohmann::json ready = command(nullptr);
    if (!ready.contains("ready")) {
        std::string log;
        try {
            log = zq::test::readFile(folder_->file("stderr.log"));
        } catch (...) {
        }
        throw std::runtime_error(ready.value("error", std::string("the browser did not start")) + "\n" + log);
    }
}

Browser::~Browser() {
    // The script quits the browser once its input ends.
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_) std::fclose(fromBrowser_);
    // After 15 seconds without an exit, the script gets SIGTERM, and SIGKILL 5 seconds later.
    if (pid_ > 0 && !waitChild(pid_, std::chrono::seconds(15))) stopChild(pid_, std::chrono::seconds(5));
}

nlohmann::json Browser::command(const nlohmann::json& message) {
    if (!message.is_null()) {
        // Without an indent, dump writes no raw line breaks, so the line feed marks the end of the
        // message.
        const std::string line = message.dump() + "\n";
        // A pipe may accept only part of the line, so the rest is sent in further writes.
        for (std::size_t sent = 0; sent < line.size();) {
            ssize_t n = ::write(toBrowser_, line.data() + sent, line.size() - sent);
            if (n <= 0) throw std::runtime_error("the browser script is gone");
            sent += static_cast<std::size_t>(n);
        }
    }
    std::string answer;
    for (int c; (c = std::fgetc(fromBrowser_)) != EOF && c != '\n';) answer.push_back(static_cast<char>(c));
    if (answer.empty()) return {{"error", "the browser script ended"}};
    return nlohmann::json::parse(answer);
}

void Browser::open(const std::string& url) {
    nlohmann::json answer = command({{"open", url}});
    if (answer.contains("error")) throw std::runtime_error(answer["error"].get<std::string>());
}

nlohmann::json Browser::run(const std::string& text) {
    nlohmann::json answer = command({{"script", text}});
    if (answer.contains("error")) throw std::runtime_error(answer["error"].get<std::string>());
    return answer["value"];
}

}  // namespace testsupport
