// The bound over the calls into the client library that wait for a database server, when the
// server hangs or the path to it loses its packets. Not for callers of the layer.
//
// A call that may wait for a server (a statement, a commit, a ping, a detach, on an attachment
// to a server rather than one this process's engine opened) is watched while it runs:
//
//   Watch watch(attachment, server, deadline);   // until the end of the scope
//   ... attachment->execute(...) ...
//   if (watch.gaveUp()) ...                      // the call failed because it was given up
//
// A call may take long on a server that answers (a large statement, a row another transaction
// holds): slowness alone never ends it. So the server is asked, apart from the call, whether it
// answers (probe.h): once a call has run a second, or comes near its deadline, and again while
// it runs. A call past its deadline when the server's latest asking (one that ended after the
// call began, or no more than kProbeBound before) found it not answering (no reply within
// kProbeBound, or the link refused) is given up: the link it waits on is shut down (its thread
// read, or polled, a socket to that server), so that the call returns with the link lost; the
// attachment is never used again. (The client library's own abort, fb_cancel_abort, closes the
// socket under the waiting thread: a thread that had not yet begun to wait then polls whatever
// file takes the number next, for ever. It serves only as a last resort.) A server that hangs for good thus ends
// a call at its deadline, or within kProbeBound and a little after it for a call that was past
// its deadline already (or that meets a server that stopped answering after its deadline).
//
// The same askings tell whether a server is known not to answer (reach), and let a caller wait
// until it answers again (awaitAnswer), so that nobody tries to attach to a server that does not
// answer: a TCP connect whose SYNs go unanswered holds the client library for minutes, whatever
// its connect time-out.
//
// The watcher acts on a call (shuts its link down, or aborts it) outside the lock that calls take
// on their way in and out: an action that blocks holds up that call alone. Its thread, the
// askings' and any other thread of the layer that runs apart from a caller (ServiceThread) end
// before the process's teardown of the client library (see ServiceThread, db.h).
#pragma once

#include <firebird/Interface.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

namespace db {

// How long a server has to reply to an asking before it counts as not answering.
inline constexpr std::chrono::milliseconds kProbeBound{2000};

// One database server as the waits on it see it; shared by the attachments to it.
struct ServerWatch;

// The server that `database` goes to (the text before the first ":" of a remote name; for a bare
// path, the server of this machine), the same for every name on that server.
std::shared_ptr<ServerWatch> watchedServer(std::string_view database);

enum class Reach {
    answers,  // it replied to its latest asking
    away,     // it did not: no reply within kProbeBound (or an asking in flight that long), or the link refused
    unknown,  // it was not asked since
};
// What the latest asking of the server found, when that asking ended (or ran kProbeBound) at
// `since` or later, unless an attachment to it opened later says that it answers.
Reach reach(const ServerWatch& server, std::chrono::steady_clock::time_point since);
// Whether the server answers now: what an asking that ended within `fresh` found, or else the
// next asking that ends (one in flight, or one made now), if it ends before `until`.
bool askServer(const std::shared_ptr<ServerWatch>& server, std::chrono::steady_clock::time_point until,
               std::chrono::steady_clock::duration fresh);
// Asks the server again and again (or joins an asking in flight) until it answers or `until`
// passes: whether it answered.
bool awaitAnswer(const std::shared_ptr<ServerWatch>& server, std::chrono::steady_clock::time_point until);
// The server answered now (an attachment to it was opened).
void answered(ServerWatch& server);

// Whether the watched call this thread is in has been given up (its link shut down).
bool watchedCallGaveUp();

// The client library has attached, or tried to, on this process: it tears itself down when the
// process exits, in an order set by when it first did so. A stop of the watcher and of every
// ServiceThread is registered (once) to run before that teardown.
void registerStopAtExit();

// A call that may wait for `server` from now until the end of the scope, on `attachment` (none:
// a wait without one, such as an attach, whose server is asked all the same), given up past
// `deadline` as above. Nothing is watched without a server (an attachment this process's engine
// opened), and a call within another watched call of the same thread is the outer one's. The
// attachment must stay alive until the watch ends.
class Watch {
public:
    Watch(Firebird::IAttachment* attachment, std::shared_ptr<ServerWatch> server,
          std::chrono::steady_clock::time_point deadline);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether the call was given up (the link it waited on shut down) while it ran.
    bool gaveUp() const;

    // Its entry among the calls watched, in the watcher's list while the call runs.
    struct Entry {
        Entry* prev = nullptr;
        Entry* next = nullptr;
        Firebird::IAttachment* attachment = nullptr;
        pid_t thread = 0;  // the calling thread's id
        std::shared_ptr<ServerWatch> server;
        std::chrono::steady_clock::time_point start, askFrom, deadline, givenUpAt;
        std::atomic<bool> gaveUp = false;
        bool woken = false;    // out of a wait on its link
        bool aborted = false;  // by the client library's abort
        bool acting = false;   // the watcher is waking it (outside the lock): the entry stays
    };

private:
    Entry entry_;
    bool registered_ = false;
    const Watch* outer_ = nullptr;
};

}  // namespace db
