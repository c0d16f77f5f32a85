// The attachments every call's connection comes from (platform/db/pool.h): the data module's,
// the invoicing engines'. One per process; the host sets its limits at start-up and shuts it
// down at the stop.
#pragma once

#include "platform/db/pool.h"

namespace erp {

db::Pool& connectionPool();

// The file beside the executable where the pool keeps the company files a Firebird server of
// the machine has answered for: the service's own engine never opens them, also after a restart.
inline constexpr const char* kServerRecord = "ServidorFirebird.txt";

}  // namespace erp
