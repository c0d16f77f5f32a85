/*
 * Turns the "HTTP" section of an INI file into typed limits, scaling KiB and MiB keys to bytes.
 * Each key passes through setting(), which silently gives back a fallback for a value it cannot
 * use, so a bad entry does not stop the start.
 */
#include "host/http_settings.h"

#include "platform/text/ini.h"
#include "platform/text/strings.h"

namespace host {

namespace {

// The key's whole number when it lies in [min, max], else `fallback`.
long long setting(const text::IniFile& ini, const char* key, long long fallback, long long max, long long min = 1) {
    // A value out of bounds is not clamped: MAX_BODY_KB=5000000 exceeds 4194304 and gives 4096,
    // not the maximum.
    long long value = 0;
    if (!text::parseInt(ini.read("HTTP", key), value) || value < min || value > max) return fallback;
    return value;
}

}  // namespace

HttpSettings readHttpSettings(const std::string& iniPath) {
    const text::IniFile ini = text::IniFile::load(iniPath);
    HttpSettings s;
    // The fallback is in the key's own unit and is scaled with the value, so it must be kept in
    // step with the struct's default by hand.
    s.maxBodyBytes = static_cast<std::size_t>(setting(ini, "MAX_BODY_KB", 4096, 4LL * 1024 * 1024)) * 1024;
    s.idleTimeoutSeconds = static_cast<unsigned>(setting(ini, "IDLE_TIMEOUT", s.idleTimeoutSeconds, 24 * 3600));
    s.requestTimeoutSeconds =
        static_cast<unsigned>(setting(ini, "REQUEST_TIMEOUT", s.requestTimeoutSeconds, 24 * 3600));
    s.bodyGraceSeconds = static_cast<unsigned>(setting(ini, "BODY_GRACE", s.bodyGraceSeconds, 24 * 3600));
    s.minRateBytes = static_cast<std::size_t>(setting(ini, "MIN_RATE", 500, 1024LL * 1024 * 1024));
    s.paceBytes = static_cast<std::size_t>(setting(ini, "BODY_RATE_KB", 4, 1024 * 1024)) * 1024;
    s.maxPerAddress = static_cast<unsigned>(setting(ini, "MAX_PER_ADDRESS", s.maxPerAddress, 1000000));
    s.maxBodiesBytes = static_cast<std::size_t>(setting(ini, "MAX_BODIES_MB", 256, 1024 * 1024)) * 1024 * 1024;
    s.maxSessions = static_cast<std::size_t>(setting(ini, "MAX_SESSIONS", 100000, 100000000));
    s.stopTimeout = std::chrono::seconds(setting(ini, "STOP_TIMEOUT", s.stopTimeout.count(), 3600));
    s.poolSize = static_cast<std::size_t>(setting(ini, "POOL_SIZE", 32, 1024, 0));
    s.poolIdle = std::chrono::seconds(setting(ini, "POOL_IDLE", s.poolIdle.count(), 24 * 3600));
    // -1 lies outside the accepted 0 to 1024, so it can only mean a missing or unusable key.
    if (const long long heavy = setting(ini, "HEAVY_CALLS", -1, 1024, 0); heavy >= 0)
        s.heavyCalls = static_cast<std::size_t>(heavy);
    return s;
}

}  // namespace host
