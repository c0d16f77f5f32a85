// The listener's limits, read once at start-up from the section "HTTP" of "Conexion.ini"
// beside the executable. A key that is missing, or holds no whole number of at least 1 (of at
// least 0 for POOL_SIZE and HEAVY_CALLS), keeps its default:
//
//   MAX_BODY_KB    the largest request body, in KiB (4096); a longer one is answered 413
//   IDLE_TIMEOUT   seconds a connection may stay idle before it is closed (30)
//   REQUEST_TIMEOUT seconds a request's headers may take to arrive (60)
//   BODY_GRACE     seconds a body, and a reply, may take before it must keep up MIN_RATE (20)
//   MIN_RATE       bytes a second a body must arrive at, and a reply be taken at, once past
//                  BODY_GRACE (500); slower, it is closed
//   BODY_RATE_KB   KiB a second under which bodies and replies give way before those at it
//                  when places run short (4)
//   MAX_PER_ADDRESS connections open at most from one client address, an IPv6 client counted by
//                  its /64 (512)
//   MAX_BODIES_MB  MiB all request bodies in flight may hold together until their calls have
//                  returned (256); past it, 503
//   MAX_SESSIONS   client sessions kept at most; the one idle longest goes first (100000)
//   STOP_TIMEOUT   seconds a stop may take; then the process ends anyway (20)
//   POOL_SIZE      database attachments open at most per database, kept between calls (32);
//                  0 keeps none: every call attaches and detaches
//   POOL_IDLE      seconds a kept attachment may stay unused before it is closed (60)
//   HEAVY_CALLS    calls that run the ERP's procedures row by row running at once per
//                  database; 0: no limit; missing (the default): found per database and kind
//                  of call while the service runs (erp/heavy_calls.h)
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace host {

struct HttpSettings {
    std::size_t maxBodyBytes = 4096 * 1024;
    unsigned idleTimeoutSeconds = 30;
    unsigned requestTimeoutSeconds = 60;
    unsigned bodyGraceSeconds = 20;
    std::size_t minRateBytes = 500;
    std::size_t paceBytes = 4 * 1024;
    unsigned maxPerAddress = 512;
    std::size_t maxBodiesBytes = std::size_t{256} * 1024 * 1024;
    std::size_t maxSessions = 100000;
    std::chrono::seconds stopTimeout{20};
    std::size_t poolSize = 32;
    std::chrono::seconds poolIdle{60};
    std::optional<std::size_t> heavyCalls;  // none: found while the service runs
};

HttpSettings readHttpSettings(const std::string& iniPath);

}  // namespace host
