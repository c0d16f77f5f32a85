#include "host/http_settings.h"

#include "platform/text/ini.h"
#include "platform/text/strings.h"

namespace host {

namespace {

// The key's whole number when it lies in [1, max], else `fallback`.
long long setting(const text::IniFile& ini, const char* key, long long fallback, long long max) {
    long long value = 0;
    if (!text::parseInt(ini.read("HTTP", key), value) || value < 1 || value > max) return fallback;
    return value;
}

}  // namespace

HttpSettings readHttpSettings(const std::string& iniPath) {
    const text::IniFile ini = text::IniFile::load(iniPath);
    HttpSettings s;
    s.maxBodyBytes = static_cast<std::size_t>(setting(ini, "MAX_BODY_KB", 4096, 4LL * 1024 * 1024)) * 1024;
    s.idleTimeoutSeconds = static_cast<unsigned>(setting(ini, "IDLE_TIMEOUT", s.idleTimeoutSeconds, 24 * 3600));
    s.maxSessions = static_cast<std::size_t>(setting(ini, "MAX_SESSIONS", 100000, 100000000));
    s.stopTimeout = std::chrono::seconds(setting(ini, "STOP_TIMEOUT", s.stopTimeout.count(), 3600));
    return s;
}

}  // namespace host
