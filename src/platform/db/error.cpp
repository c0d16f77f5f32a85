/*
 * Turns the Firebird client's status vectors into Error exceptions and sorts failures by the GDS
 * codes they carry. A Status is passed to a client call, and check() then copies a failure out
 * through error() and throws it. The predicates look only at the codes and OS error copied then,
 * so they work after the vector is gone. givenUp, unknownOutcome and rethrowAfterWait add marks or
 * codes to a copy, leaving the error they were given unchanged.
 */
#include <algorithm>
#include <cerrno>

#include "platform/db/internal.h"

namespace db {

Error::Error(std::string message, std::vector<std::intptr_t> gdsCodes, int osError, std::intptr_t sqlCode)
    : std::runtime_error(std::move(message)), codes_(std::move(gdsCodes)), osError_(osError), sqlCode_(sqlCode) {}

bool Error::has(std::intptr_t gdsCode) const {
    return std::find(codes_.begin(), codes_.end(), gdsCode) != codes_.end();
}

// An I/O error alone may have other causes, so the OS error must say ENOENT too.
bool Error::fileNotFound() const { return has(gds::ioError) && osError_ == ENOENT; }

bool Error::isLockTimeout() const { return has(gds::lockTimeout); }

bool Error::isConnectionLost() const { return has(gds::netReadError) || has(gds::netWriteError); }

// Wider than isConnectionLost: onConnection drops the attachment for a lost link, while the codes
// added here only reach markBroken before the error is rethrown.
bool Error::isConnectionLevel() const {
    return isConnectionLost() || has(gds::networkError) || has(gds::shutdown) || has(gds::attShutdown);
}

bool Error::isProcedureMismatch() const { return has(gds::inputMismatch) || has(gds::outputMismatch); }

ProceduresChanged::ProceduresChanged()
    : ProceduresRefusal("The database's procedures changed while the transaction ran; it was rolled back") {}

ProceduresUnread::ProceduresUnread()
    : ProceduresRefusal(
          "The database's procedures could not be read before the commit (a change of them being committed?); "
          "the transaction was rolled back") {}

// The wrapper is built over status_, so status_ must stay declared before it in the class.
Status::Status() : status_(master()->getStatus()), wrapper_(status_) {}

Status::~Status() { status_->dispose(); }

bool Status::failed() const { return (status_->getState() & Firebird::IStatus::STATE_ERRORS) != 0; }

void Status::check() {
    if (!failed()) return;
    // The error is copied out first because clearing empties the vector it is read from.
    Error e = error();
    wrapper_.clearException();
    throw e;
}

Error Status::error() const {
    char buffer[4096];
    unsigned length = util()->formatStatus(buffer, sizeof buffer, status_);
    // The length is capped at the buffer's size so that the copy cannot run past it.
    std::string message(buffer, std::min<std::size_t>(length, sizeof buffer));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\0')) message.pop_back();

    std::vector<std::intptr_t> codes;
    int osError = 0;
    // The vector is a run of kind and value groups: gds, code, cstring, length, pointer, end is
    // walked in steps of 2 and 3.
    for (const std::intptr_t* v = status_->getErrors(); *v != isc_arg_end;) {
        std::intptr_t kind = v[0];
        if (kind == isc_arg_gds) codes.push_back(v[1]);
        // The first OS error is kept; later ones do not replace it.
        if (kind == isc_arg_unix && osError == 0) osError = static_cast<int>(v[1]);
        // isc_arg_cstring carries a length and a pointer; every other kind one value.
        v += kind == isc_arg_cstring ? 3 : 2;
    }
    return Error(std::move(message), std::move(codes), osError, isc_sqlcode(status_->getErrors()));
}

void fail(const std::string& message) { throw Error(message, {}); }

Error givenUp(const Error& e) {
    // An error already marked is returned as it is, so its message is not wrapped twice.
    if (e.gaveUp_) return e;
    std::vector<std::intptr_t> codes = e.gdsCodes();
    if (!e.has(gds::networkError)) codes.push_back(gds::networkError);
    Error marked("The database's server did not answer within the bound of the wait; the attachment was given up (" +
                     std::string(e.what()) + ")",
                 std::move(codes), e.osError(), e.sqlCode());
    marked.gaveUp_ = true;
    // The new Error starts without marks, so an unknown outcome has to be carried over.
    marked.outcomeUnknown_ = e.outcomeUnknown_;
    return marked;
}

Error unknownOutcome(const Error& e) {
    Error marked = e;
    marked.outcomeUnknown_ = true;
    return marked;
}

void rethrowAfterWait(const Error& e, std::chrono::steady_clock::time_point started) {
    bool conflict = e.has(gds::updateConflict) || e.has(gds::deadlock) || e.has(gds::lockConflict);
    // The engine counts its deadline in whole seconds, so a wait that ran out lasts a little
    // under the timeout.
    if (!conflict || e.has(gds::lockTimeout) ||
        std::chrono::steady_clock::now() - started < std::chrono::seconds(lockTimeoutSeconds - 1))
        throw e;
    // The conflict's own codes stay, so has() still finds them beside the time-out. With a timeout
    // of 10 seconds, a conflict after 9.4 seconds gets here and one after 2 seconds leaves
    // unchanged.
    std::vector<std::intptr_t> codes = e.gdsCodes();
    codes.push_back(gds::lockTimeout);
    throw Error(std::string(e.what()) + "\n-lock time-out on wait transaction", std::move(codes), e.osError(),
                e.sqlCode());
}

}  // namespace db
