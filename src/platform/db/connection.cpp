#include <algorithm>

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

namespace {

// "server:path" (also "server/port:path") is remote; a path, absolute or relative, is
// opened by the embedded engine in this process, never through a server.
bool isRemote(const std::string& database) {
    std::size_t colon = database.find(':');
    return colon != std::string::npos && colon > 1 && database[0] != '/' && database[0] != '.';
}

void fillDpb(Xpb& dpb, const ConnectionSettings& s) {
    dpb.string(isc_dpb_user_name, s.user)
        .string(isc_dpb_password, s.password)
        .string(isc_dpb_lc_ctype, s.charset)
        .integer(isc_dpb_sql_dialect, 3)
        .string(isc_dpb_config, isRemote(s.database) ? "Providers=Remote" : "Providers=Engine12");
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

void Connection::Impl::detach() {
    while (!transactions.empty()) {
        Transaction::Impl* t = transactions.back();
        for (Statement::Impl* s : t->statements) s->unprepare();
        if (t->transaction) {
            try {
                t->end(false);
            } catch (const Error&) {
                t->transaction->release();
                t->transaction = nullptr;
            }
        }
        t->connection = nullptr;
        transactions.pop_back();
    }
    if (!attachment) return;
    Status st;
    attachment->detach(&st);
    if (st.failed()) attachment->release();  // success releases it
    attachment = nullptr;
    st.check();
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
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    Xpb dpb(IXpbBuilder::DPB);
    fillDpb(dpb, settings);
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
    fillDpb(dpb, settings);
    dpb.integer(isc_dpb_set_db_sql_dialect, 3).string(isc_dpb_set_db_charset, std::string(defaultCharset));
    Status st;
    Dispatcher provider;
    impl->attachment = provider->createDatabase(&st, settings.database.c_str(), dpb.length(), dpb.data());
    st.check();
    return Connection(std::move(impl));
}

bool Connection::connected() const { return impl_ && impl_->attachment; }

void Connection::detach() {
    if (impl_) impl_->detach();
}

const ConnectionSettings& Connection::settings() const { return impl_->settings; }

}  // namespace db
