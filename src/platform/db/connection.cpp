#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/db/internal.h"

namespace db {

using namespace Firebird;

IMaster* master() {
    static IMaster* const m = fb_get_master_interface();
    return m;
}

IUtil* util() {
    static IUtil* const u = master()->getUtilInterface();
    return u;
}

FileIdentity FileIdentity::of(const ConnectionSettings& settings) {
    FileIdentity id;
    struct stat st{};
    if (isRemote(settings.database) || ::stat(settings.database.c_str(), &st) != 0) return id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

bool isRemote(std::string_view database) {
    // As the client reads a database name on Linux: the text before the first ":" names the
    // server, whatever it is (there are no drive letters); a ":" first or last is part of a path.
    const std::size_t colon = database.find(':');
    return colon != std::string_view::npos && colon > 0 && colon + 1 < database.size();
}

namespace {

// Where a bare path is opened: by the embedded engine in this process or, when a server on
// this machine holds the file (the engine then fails with an I/O error on its lock), by that
// server. The engine comes first so that no server is needed while none holds the file.
constexpr const char* kLocalProviders = "Providers=Engine12,Loopback";

void fillDpb(Xpb& dpb, const ConnectionSettings& s, const char* localProviders) {
    dpb.string(isc_dpb_user_name, s.user)
        .string(isc_dpb_password, s.password)
        .string(isc_dpb_lc_ctype, s.charset)
        .integer(isc_dpb_sql_dialect, 3)
        .string(isc_dpb_config, isRemote(s.database) ? "Providers=Remote" : localProviders);
    if (s.pageBuffers > 0) dpb.integer(isc_dpb_num_buffers, s.pageBuffers);
}

// The dispatcher routes to the provider that isc_dpb_config names.
class Dispatcher {
public:
    Dispatcher() : provider_(master()->getDispatcher()) {}
    ~Dispatcher() { provider_->release(); }
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    IProvider* operator->() const { return provider_; }

private:
    IProvider* provider_;
};

}  // namespace

Xpb::Xpb(unsigned kind) {
    Status st;
    builder_ = util()->getXpbBuilder(&st, kind, nullptr, 0);
    st.check();
}

Xpb::~Xpb() { builder_->dispose(); }

Xpb& Xpb::tag(unsigned char t) {
    Status st;
    builder_->insertTag(&st, t);
    st.check();
    return *this;
}

Xpb& Xpb::integer(unsigned char t, int v) {
    Status st;
    builder_->insertInt(&st, t, v);
    st.check();
    return *this;
}

Xpb& Xpb::string(unsigned char t, const std::string& v) {
    Status st;
    builder_->insertString(&st, t, v.c_str());
    st.check();
    return *this;
}

const unsigned char* Xpb::data() {
    Status st;
    const unsigned char* p = builder_->getBuffer(&st);
    st.check();
    return p;
}

unsigned Xpb::length() {
    Status st;
    unsigned n = builder_->getBufferLength(&st);
    st.check();
    return n;
}

Connection::Impl::~Impl() {
    try {
        detach();
    } catch (const Error&) {
        // detach() has released the handle already; a destructor reports nothing.
    }
}

namespace {
thread_local std::chrono::nanoseconds databaseTime{0};
thread_local PrepareTime prepareTime;
}  // namespace

DatabaseTimer::~DatabaseTimer() {
    const auto spent = std::chrono::steady_clock::now() - start_;
    if (kind_ == Kind::call) {
        databaseTime += spent;
    } else {
        prepareTime.time += spent;
        ++prepareTime.count;
    }
}

std::chrono::nanoseconds threadDatabaseTime() { return databaseTime; }

PrepareTime threadPrepareTime() { return prepareTime; }

std::optional<Error> detachAttachment(IAttachment* attachment) {
    DatabaseTimer timer;
    Status st;
    attachment->detach(&st);
    if (!st.failed()) return std::nullopt;  // success releases it
    attachment->release();
    return st.error();
}

void Connection::Impl::detach() {
    while (!transactions.empty()) {
        Transaction::Impl* t = transactions.back();
        for (Statement::Impl* s : t->statements) s->unprepare();
        if (t->transaction) {
            try {
                t->end(false);
            } catch (const Error&) {
                // An attachment that cannot even roll back is not handed to anyone else.
                broken = true;
                t->transaction->release();
                t->transaction = nullptr;
            }
        }
        t->connection = nullptr;
        transactions.pop_back();
    }
    // What was prepared belongs to this attachment and to this call: nothing of it is handed on.
    statements.clear();
    if (!attachment) return;
    IAttachment* const a = std::exchange(attachment, nullptr);
    const std::shared_ptr<Pool::State> home = std::move(pool);
    if (home && !broken) return giveBack(*home, settings, a, identity);
    std::optional<Error> failure = detachAttachment(a);
    if (home) forget(*home, settings.database);
    if (failure) throw *failure;
}

void Connection::Impl::dropIfLost(const Error& e) {
    if (e.isConnectionLevel()) broken = true;
    if (!e.isConnectionLost()) return;
    try {
        detach();
    } catch (const Error&) {
        // The link is gone: detach() has released every handle, which is all that can be done.
    }
}

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

Connection::Connection(Connection&& other) noexcept : impl_(std::move(other.impl_)) {
    if (impl_) impl_->owner = this;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    impl_ = std::move(other.impl_);
    if (impl_) impl_->owner = this;
    return *this;
}

Connection::~Connection() = default;

Connection Connection::attach(const ConnectionSettings& settings) {
    DatabaseTimer timer;
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    Xpb dpb(IXpbBuilder::DPB);
    fillDpb(dpb, settings, kLocalProviders);
    Status st;
    Dispatcher provider;
    impl->attachment = provider->attachDatabase(&st, settings.database.c_str(), dpb.length(), dpb.data());
    st.check();
    return Connection(std::move(impl));
}

Connection Connection::create(const ConnectionSettings& settings, std::string_view defaultCharset) {
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    Xpb dpb(IXpbBuilder::DPB);
    // A new file is made here only, never by a server the engine fell back to.
    fillDpb(dpb, settings, "Providers=Engine12");
    dpb.integer(isc_dpb_set_db_sql_dialect, 3).string(isc_dpb_set_db_charset, std::string(defaultCharset));
    Status st;
    Dispatcher provider;
    impl->attachment = provider->createDatabase(&st, settings.database.c_str(), dpb.length(), dpb.data());
    st.check();
    return Connection(std::move(impl));
}

void Connection::setForcedWrites(const ConnectionSettings& settings, bool on) {
    Xpb dpb(IXpbBuilder::DPB);
    fillDpb(dpb, settings, kLocalProviders);
    dpb.integer(isc_dpb_force_write, on ? 1 : 0);
    Status st;
    Dispatcher provider;
    IAttachment* attachment = provider->attachDatabase(&st, settings.database.c_str(), dpb.length(), dpb.data());
    st.check();
    if (std::optional<Error> failure = detachAttachment(attachment)) throw *failure;
}

bool Connection::connected() const { return impl_ && impl_->attachment; }

void Connection::detach() {
    if (impl_) impl_->detach();
}

const ConnectionSettings& Connection::settings() const { return impl_->settings; }

}  // namespace db
