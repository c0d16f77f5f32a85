// A scratch database for the layer's tests: created once per test program in a temporary
// folder with the tables and procedures the tests use, removed at exit.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace dbtest {

// The database file (ISO8859_1 by default), created on first use.
const std::string& databasePath();
db::ConnectionSettings settings(const std::string& charset = "UTF8");
db::Connection connect(const std::string& charset = "UTF8");
// Runs one statement in its own committed transaction.
void run(const std::string& sql, const std::string& charset = "UTF8");
// Rows of T_ROWS that match the condition, seen from a new attachment.
int countRows(const std::string& where);
// The server's number for the attachment: the same number means the same attachment.
std::int64_t attachmentId(db::Connection& cn);
// A folder that lives as long as the test program.
const std::string& scratchFolder();

}  // namespace dbtest
