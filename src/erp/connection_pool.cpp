#include "erp/connection_pool.h"

namespace erp {

db::Pool& connectionPool() {
    // Never destroyed: a call still running on another thread while the process exits must
    // not meet a pool that is gone. The host shuts it down at the stop.
    static db::Pool* const pool = new db::Pool;
    return *pool;
}

}  // namespace erp
