// The attachments every call's connection comes from (platform/db/pool.h): the data module's,
// the invoicing engines'. One per process; the host sets its limits at start-up and shuts it
// down at the stop.
#pragma once

#include "platform/db/pool.h"

namespace erp {

db::Pool& connectionPool();

}  // namespace erp
