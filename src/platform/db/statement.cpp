/*
 * Runs SQL texts with named parameters inside a Firebird transaction and hands back rows, affected
 * counts and descriptions. A text is parsed when a parameter is first needed and prepared when it
 * is first run or described; the prepared form is then borrowed from the connection's cache or
 * made anew, and goes back there when the text changes or the statement ends. Each run packs the
 * parameter values into one input message, then either opens a cursor and fetches the first row or
 * executes at once. Fields read from a single row buffer that each fetch overwrites. The
 * transaction lists its statements by raw pointer, so construction and destruction must keep that
 * list in step.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/db/internal.h"
#include "platform/text/encoding.h"
#include "platform/text/format.h"
#include "platform/text/strings.h"

namespace db {

using namespace Firebird;

namespace {

constexpr unsigned maxVarying = 32765;  // the longest VARCHAR a message carries

// Compares ASCII letters without regard to case. The casts matter: std::toupper is undefined for a
// negative char, which accented bytes can be.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Expects a type whose low bit, the nullable flag, has already been cleared.
bool isText(unsigned type) { return type == SQL_TEXT || type == SQL_VARYING; }

// Releases a metadata (or builder) reference when it leaves scope.
template <class T>
struct Ref {
    T* p = nullptr;
    explicit Ref(T* object) : p(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->release();
    }
};

// Counted in run() after the preparation, so a text that cannot be prepared adds nothing, while an
// execution that fails still counts.
thread_local std::uint64_t statementsExecuted = 0;

}  // namespace

std::uint64_t threadStatementsExecuted() { return statementsExecuted; }

// What a parameter holds until it is sent. std::monostate stands for SQL NULL and is also the
// state of a parameter that was never set.
struct Statement::Impl::Value {
    // A text or binary value; `binary` only matters when it goes to a non-text parameter.
    struct Bytes {
        std::string bytes;
        bool binary = false;
    };
    std::variant<std::monostate, Bytes, std::int64_t, double, text::Decimal, text::Date, text::DateTime, bool> v;
};

namespace {
using Bytes = Statement::Impl::Value::Bytes;
}  // namespace

Statement::Impl::Impl() = default;

Statement::Impl::~Impl() { unprepare(); }

// Splits the text into the SQL sent to the server and the parameter names, once per text;
// replaceSql() clears `parsed` to ask for it again. Every parameter starts as NULL.
void Statement::Impl::parse() {
    if (parsed) return;
    params = rewriteNamedParams(text);
    values.assign(params.names.size(), Value{});
    parsed = true;
}

int Statement::Impl::find(std::string_view name) const {
    for (std::size_t i = 0; i < params.names.size(); ++i)
        if (sameName(params.names[i], name)) return static_cast<int>(i);
    return -1;
}

void Statement::Impl::requireNotLost() const {
    if (transaction) transaction->requireNotLost();
}

// The lost attachment is asked about first, so that the caller hears of that cause rather than of
// a transaction merely not active.
ITransaction* Statement::Impl::liveTransaction() const {
    if (!transaction || !transaction->transaction) {
        requireNotLost();
        fail("The transaction of the statement is not active");
    }
    return transaction->transaction;
}

IAttachment* Statement::Impl::attachment() const {
    if (!transaction) fail("The transaction of the statement is gone");
    return transaction->attachment();
}

Connection::Impl* Statement::Impl::connection() const { return transaction ? transaction->connection : nullptr; }

// A close that succeeds gives up the interface's reference itself, which is why release() follows
// only a failed one: doing both would release the cursor twice.
void Statement::Impl::closeCursor() {
    if (!cursor) return;
    Status st;
    cursor->close(&st);
    // A cursor whose transaction has ended cannot close; releasing it is all that is left.
    if (st.failed()) cursor->release();
    cursor = nullptr;
}

// As with a cursor, a successful free() of the statement consumes its reference. Everything is
// reset at the end, so a second call finds nothing to release.
void PreparedStatement::free() {
    if (inputMetadata) inputMetadata->release();
    if (outputMetadata) outputMetadata->release();
    if (statement) {
        Status st;
        statement->free(&st);
        if (st.failed()) statement->release();
    }
    *this = {};
}

// Searches from the most recently kept entry and removes what it finds: a prepared form belongs to
// one statement at a time, so two statements with the same text never share a cursor or its state.
// An empty result means the caller must prepare.
PreparedStatement StatementCache::take(const std::string& sql) {
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->sql != sql) continue;
        PreparedStatement prepared = e->prepared;
        // A reverse iterator's base() lies one past its element, hence the step. With three
        // entries and `e` on the last, e.base() is end() and std::next(e).base() is index 2, the
        // entry itself.
        entries_.erase(std::next(e).base());
        return prepared;
    }
    return {};
}

// Takes over the references in `prepared`. Entries stand in the order they were given back, so the
// front one, freed at the limit, is the one unused for longest. The same text may be held more
// than once.
void StatementCache::keep(const std::string& sql, PreparedStatement prepared) {
    if (entries_.size() >= limit) {
        entries_.front().prepared.free();
        entries_.erase(entries_.begin());
    }
    entries_.push_back({sql, prepared});
}

void StatementCache::clear() {
    if (entries_.empty()) return;
    DatabaseTimer timer;
    for (Entry& e : entries_) e.prepared.free();
    entries_.clear();
}

// Returns the statement to its unprepared state. The cursor has to close before the prepared form
// is passed on, or the next user would receive a statement with a cursor still open. The key is
// `params.sql`, so this must run before parse() replaces `params`. The exchange leaves `prepared`
// empty, which makes a repeated call, such as the destructor's, harmless.
void Statement::Impl::unprepare() {
    closeCursor();
    fields.clear();
    row.clear();
    hasRow = false;
    atEnd = true;
    affected = 0;
    if (!prepared.statement) return;
    // The prepared form stays with the connection for the next statement given the same text.
    Connection::Impl* cn = connection();
    if (cn && cn->attachment) cn->statements.keep(params.sql, std::exchange(prepared, {}));
    else prepared.free();
}

// Called for a statement that outlives its transaction. With no transaction there is no connection
// to reach either, so a later unprepare() frees the prepared form instead of caching it.
void Statement::Impl::detachTransaction() {
    closeCursor();
    transaction = nullptr;
}

// Does nothing when already prepared. A form taken from the cache spares the server call, but the
// field descriptions are rebuilt each time, because they point to the statement that owns them.
void Statement::Impl::prepare() {
    if (prepared.statement) return;
    parse();
    if (params.sql.find_first_not_of(" \t\r\n") == std::string::npos) fail("The statement has no text");
    if (Connection::Impl* cn = connection(); cn && cn->attachment) prepared = cn->statements.take(params.sql);
    Status st;
    try {
        if (!prepared.statement) {
            DatabaseTimer timer(DatabaseTimer::Kind::prepare);
            // A length of 0 means the text ends at its NUL, and 3 is the SQL dialect, where double
            // quotes delimit identifiers. The flag asks for the metadata along with the
            // preparation, so the getters below need no further trips to the server.
            IStatement* statement = attachment()->prepare(&st, liveTransaction(), 0, params.sql.c_str(), 3,
                                                          IStatement::PREPARE_PREFETCH_METADATA);
            st.check();
            // Stored before the remaining calls are checked, so that when one of them fails the
            // handler below finds the statement and frees it.
            prepared.statement = statement;
            prepared.type = statement->getType(&st);
            st.check();
            prepared.inputMetadata = statement->getInputMetadata(&st);
            st.check();
            prepared.outputMetadata = statement->getOutputMetadata(&st);
            st.check();
        }
        IMessageMetadata* output = prepared.outputMetadata;
        unsigned count = output->getCount(&st);
        st.check();
        for (unsigned i = 0; i < count; ++i) {
            auto f = std::make_shared<Field::Impl>();
            const char* alias = output->getAlias(&st, i);
            st.check();
            f->name = alias && *alias ? alias : output->getField(&st, i);
            // The low bit only says that the column is nullable: 449, a nullable VARCHAR, becomes
            // 448, SQL_VARYING, and compares equal to the constants.
            f->type = output->getType(&st, i) & ~1u;
            f->scale = output->getScale(&st, i);
            f->length = output->getLength(&st, i);
            f->charset = output->getCharSet(&st, i);
            f->offset = output->getOffset(&st, i);
            f->nullOffset = output->getNullOffset(&st, i);
            st.check();
            // A plain pointer back. It stays valid when a Statement is moved, since the move
            // passes on the pointer to the Impl and leaves the Impl where it is.
            f->statement = this;
            fields.push_back(std::move(f));
        }
        // One output message long. The offsets recorded in the fields index into this buffer.
        row.assign(output->getMessageLength(&st), 0);
        st.check();
        unsigned inputs = prepared.inputMetadata->getCount(&st);
        st.check();
        // bindInput() walks `places` and the input metadata by the same index, so their counts
        // must agree before anything is bound.
        if (inputs != params.places.size()) fail("The statement's parameters do not match its text");
    } catch (const Error&) {
        // Half described is of no use to anyone: nothing of it is kept.
        prepared.free();
        fields.clear();
        row.clear();
        throw;
    }
}

namespace {

bool validDate(const text::Date& d) {
    // February has its leap-year length here; the return below lowers it to 28 for other years.
    // The month is checked before it is used as an index.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
    // 1900 divides by 100 but not by 400, so 29 February 1900 is refused; 2000 divides by 400, so
    // the same day is accepted.
    bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    return d.day <= (d.month == 2 && !leap ? 28 : days[d.month - 1]);
}

bool validTime(const text::Time& t) {
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60 &&
           t.millisecond >= 0 && t.millisecond < 1000;
}

ISC_DATE encode(const text::Date& d) {
    // encodeDate() has no status through which to report a bad date, so one has to be stopped
    // here.
    if (!validDate(d)) fail("Invalid date parameter");
    return util()->encodeDate(d.year, d.month, d.day);
}

ISC_TIME encode(const text::Time& t) {
    if (!validTime(t)) fail("Invalid time parameter");
    // Firebird counts fractions of a second in ten-thousandths: 250 milliseconds go as 2500.
    return util()->encodeTime(t.hour, t.minute, t.second, t.millisecond * 10);
}

}  // namespace

// Builds the input message in two passes: the first declares a type for each place, the second
// writes the values at the offsets that result. Returns a metadata reference the caller must
// release, or null, with `buffer` untouched, when the text has no parameters.
IMessageMetadata* Statement::Impl::bindInput(std::vector<unsigned char>& buffer) {
    const std::size_t count = params.places.size();
    if (count == 0) return nullptr;
    // What a place without a name (index -1) is sent as: NULL, since no setter can reach it.
    static const Value none;
    auto valueAt = [&](unsigned i) -> const auto& {
        return params.places[i] < 0 ? none.v : values[params.places[i]].v;
    };

    // Each value travels in its own type and Firebird converts it to the parameter's type,
    // so decimals stay exact and texts reach numbers as Firebird itself would read them.
    Status st;
    // The builder starts from the types the server described, so whatever the first pass leaves
    // alone, a NULL or a BLOB, keeps the parameter's own type.
    Ref<IMetadataBuilder> builder{prepared.inputMetadata->getBuilder(&st)};
    st.check();
    for (unsigned i = 0; i < count; ++i) {
        unsigned described = prepared.inputMetadata->getType(&st, i) & ~1u;
        unsigned charset = prepared.inputMetadata->getCharSet(&st, i);
        st.check();
        auto set = [&](unsigned type, unsigned length, int scale, unsigned cs) {
            // The low bit marks the value as nullable, which lets the indicator written below say
            // NULL.
            builder.p->setType(&st, i, type | 1);
            builder.p->setLength(&st, i, length);
            builder.p->setScale(&st, i, scale);
            builder.p->setSubType(&st, i, 0);
            builder.p->setCharSet(&st, i, cs);
            st.check();
        };
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Bytes>) {
                    if (described == SQL_BLOB) return;  // written as a BLOB below
                    if (x.bytes.size() > maxVarying)
                        fail("A text longer than 32765 bytes goes only to a BLOB parameter");
                    // Bytes meant for a text parameter are declared in that parameter's own
                    // character set. For any other type they go as OCTETS (1) when binary and as
                    // NONE (0) when text.
                    unsigned cs = isText(described) ? charset : x.binary ? 1 : 0;
                    set(SQL_VARYING, std::max<unsigned>(1, x.bytes.size()), 0, cs);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    set(SQL_INT64, 8, 0, 0);
                } else if constexpr (std::is_same_v<T, double>) {
                    set(SQL_DOUBLE, 8, 0, 0);
                } else if constexpr (std::is_same_v<T, text::Decimal>) {
                    set(SQL_INT64, 8, -x.scale, 0);
                } else if constexpr (std::is_same_v<T, text::Date>) {
                    set(SQL_TYPE_DATE, 4, 0, 0);
                } else if constexpr (std::is_same_v<T, text::DateTime>) {
                    set(SQL_TIMESTAMP, 8, 0, 0);
                } else if constexpr (std::is_same_v<T, bool>) {
                    set(SQL_BOOLEAN, 1, 0, 0);
                }
            },
            valueAt(i));
    }
    // The layout exists only once the builder is finished, so the second pass must take its
    // offsets from this metadata and not from the one the server described.
    Ref<IMessageMetadata> metadata{builder.p->getMetadata(&st)};
    st.check();
    // Zero-filled, so the data part of a NULL, which nothing writes, holds no stray bytes.
    buffer.assign(metadata.p->getMessageLength(&st), 0);
    st.check();

    for (unsigned i = 0; i < count; ++i) {
        unsigned char* data = buffer.data() + metadata.p->getOffset(&st, i);
        auto* null = reinterpret_cast<short*>(buffer.data() + metadata.p->getNullOffset(&st, i));
        unsigned type = metadata.p->getType(&st, i) & ~1u;
        st.check();
        const auto& v = valueAt(i);
        *null = std::holds_alternative<std::monostate>(v) ? -1 : 0;
        std::visit(
            [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, Bytes>) {
                    if (type == SQL_BLOB) {
                        // Text BLOBs travel in the connection's character set like any text.
                        ISC_QUAD id = writeBlob(attachment(), liveTransaction(), x.bytes);
                        // Only the BLOB's 8-byte id travels in the message. The content has
                        // already been written, in the same transaction the statement runs in.
                        std::memcpy(data, &id, sizeof id);
                    } else {
                        // A VARCHAR is a two-byte length followed by its bytes: "AB" fills four
                        // bytes, 2 then A and B. The first pass refused more than 32765 bytes, so
                        // the length fits. An empty text is declared one byte long but written
                        // with length 0.
                        auto n = static_cast<unsigned short>(x.bytes.size());
                        std::memcpy(data, &n, sizeof n);
                        std::memcpy(data + sizeof n, x.bytes.data(), x.bytes.size());
                    }
                } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
                    std::memcpy(data, &x, 8);
                } else if constexpr (std::is_same_v<T, text::Decimal>) {
                    // The scale was declared negative in the first pass: units 1234 with scale 2
                    // go as the integer 1234 at scale -2, which Firebird reads as exactly 12.34.
                    std::memcpy(data, &x.units, 8);
                } else if constexpr (std::is_same_v<T, text::Date>) {
                    ISC_DATE d = encode(x);
                    std::memcpy(data, &d, sizeof d);
                } else if constexpr (std::is_same_v<T, text::DateTime>) {
                    ISC_TIMESTAMP ts{encode(x.date), encode(x.time)};
                    std::memcpy(data, &ts, sizeof ts);
                } else if constexpr (std::is_same_v<T, bool>) {
                    *data = x ? 1 : 0;
                }
            },
            v);
    }
    // Taken out of the Ref so that leaving scope does not release it; run() holds it in a Ref of
    // its own.
    IMessageMetadata* result = metadata.p;
    metadata.p = nullptr;
    return result;
}

// Overwrites the row buffer with the next row, so values of the previous row must have been read
// by then. The cursor is closed as soon as the rows end, without waiting for close().
void Statement::Impl::fetch() {
    Status st;
    const auto started = std::chrono::steady_clock::now();
    int result = cursor->fetchNext(&st, row.data());
    if (st.failed()) rethrowAfterWait(st.error(), started);
    hasRow = result == IStatus::RESULT_OK;
    atEnd = !hasRow;
    if (atEnd) closeCursor();
}

// Shared by open() and execute(). The cursor of an earlier run is closed first, while the prepared
// form is kept, so running the same text again with new values costs no new preparation.
void Statement::Impl::run() {
    ITransaction* tr = liveTransaction();
    closeCursor();
    prepare();
    ++statementsExecuted;
    hasRow = false;
    atEnd = true;
    affected = 0;
    // Marks every column NULL, so that no value of an earlier run shows through before this one
    // writes its own.
    for (const auto& f : fields) *reinterpret_cast<short*>(row.data() + f->nullOffset) = -1;

    std::vector<unsigned char> input;
    Ref<IMessageMetadata> inMeta{bindInput(input)};
    Status st;
    IStatement* statement = prepared.statement;
    IMessageMetadata* outputMetadata = prepared.outputMetadata;
    // Only these types go through a cursor. Anything else that yields columns, such as EXECUTE
    // PROCEDURE, returns its single row straight from execute().
    bool select = prepared.type == isc_info_sql_stmt_select || prepared.type == isc_info_sql_stmt_select_for_upd;
    const auto started = std::chrono::steady_clock::now();
    if (select) {
        cursor = statement->openCursor(&st, tr, inMeta.p, input.data(), outputMetadata, 0);
        if (st.failed()) rethrowAfterWait(st.error(), started);
        fetch();
        return;
    }
    statement->execute(&st, tr, inMeta.p, input.data(), fields.empty() ? nullptr : outputMetadata,
                       fields.empty() ? nullptr : row.data());
    if (st.failed()) rethrowAfterWait(st.error(), started);
    // Without a cursor, having columns counts as having one row; the following next() finds no
    // cursor and ends it.
    hasRow = !fields.empty();
    atEnd = !hasRow;
    // Reached only on this branch: after a select the count stays at the 0 set above.
    affected = static_cast<std::int64_t>(statement->getAffectedRecords(&st));
    st.check();
}

// Conversion needs both a caller working in UTF-8 and a connection in ISO8859_1. In every other
// combination bytes pass through unchanged both ways.
bool Statement::Impl::convertsTexts() const {
    const Connection::Impl* c = connection();
    return texts == Texts::Utf8 && c && text::iequals(c->settings.charset, "ISO8859_1");
}

std::string Statement::Impl::toConnection(std::string_view utf8) const {
    return convertsTexts() ? text::utf8ToLatin1(utf8) : std::string(utf8);
}

std::string Statement::Impl::fromConnection(std::string bytes) const {
    return convertsTexts() ? text::latin1ToUtf8(bytes) : bytes;
}

Statement::Statement(Transaction& transaction, Texts texts) : impl_(std::make_unique<Impl>()) {
    impl_->texts = texts;
    // The transaction keeps a raw pointer to the Impl, not to this object, which is what lets a
    // Statement be moved without registering again.
    impl_->transaction = &transaction.impl();
    transaction.impl().statements.push_back(impl_.get());
}

Statement::Statement(Statement&&) noexcept = default;

// Leaves the transaction's list before the Impl is destroyed, so the list never holds a dangling
// pointer. The Impl keeps its transaction pointer, through which its own destructor still reaches
// the connection's cache. A moved-from statement has no Impl and skips this.
Statement::~Statement() {
    if (impl_ && impl_->transaction) {
        auto& list = impl_->transaction->statements;
        list.erase(std::remove(list.begin(), list.end(), impl_.get()), list.end());
    }
}

namespace {

// Every change of text passes through here. The values are dropped along with the old text, so
// parameters have to be set after the last add() or sql(); replaceText() is the way to keep them.
void replaceSql(Statement::Impl& impl, std::string text) {
    impl.unprepare();
    impl.text = std::move(text);
    impl.parsed = false;
    impl.values.clear();
}

}  // namespace

Statement& Statement::add(std::string_view line) {
    // What is stored is already in the connection's character set, so only the new line is
    // converted; converting the whole again would garble its accented letters.
    std::string text = impl_->text;
    if (!text.empty()) text += '\n';
    text += impl_->toConnection(line);
    replaceSql(*impl_, std::move(text));
    return *this;
}

Statement& Statement::sql(std::string_view text) {
    replaceSql(*impl_, impl_->toConnection(text));
    return *this;
}

void Statement::clear() { sql(""); }

// The text as the connection takes it: after a conversion these are Latin-1 bytes, not the UTF-8
// that was passed in.
const std::string& Statement::text() const { return impl_->text; }

namespace {

// Stores the value for the next run and leaves the prepared form alone. A name the text does not
// contain is an error rather than ignored; hasParam() asks beforehand.
template <class T>
Statement& setValue(Statement& self, Statement::Impl& impl, std::string_view name, T value) {
    impl.parse();
    int i = impl.find(name);
    if (i < 0) fail("Parameter " + std::string(name) + " not found");
    impl.values[i].v = std::move(value);
    return self;
}

}  // namespace

Statement& Statement::setNull(std::string_view name) { return setValue(*this, *impl_, name, std::monostate{}); }
Statement& Statement::setText(std::string_view name, std::string_view value) {
    return setValue(*this, *impl_, name, Bytes{impl_->toConnection(value), false});
}
Statement& Statement::setInt(std::string_view name, std::int64_t value) { return setValue(*this, *impl_, name, value); }
Statement& Statement::setDouble(std::string_view name, double value) { return setValue(*this, *impl_, name, value); }
Statement& Statement::setDecimal(std::string_view name, const text::Decimal& value) {
    return setValue(*this, *impl_, name, value);
}
Statement& Statement::setDate(std::string_view name, const text::Date& value) {
    return setValue(*this, *impl_, name, value);
}
Statement& Statement::setDateTime(std::string_view name, const text::DateTime& value) {
    return setValue(*this, *impl_, name, value);
}
Statement& Statement::setBool(std::string_view name, bool value) { return setValue(*this, *impl_, name, value); }
// The bytes are never converted, unlike those of setText(), and are marked binary so that
// literal() writes them in hexadecimal.
Statement& Statement::setBlob(std::string_view name, std::string_view bytes) {
    return setValue(*this, *impl_, name, Bytes{std::string(bytes), true});
}

bool Statement::hasParam(std::string_view name) const {
    impl_->parse();
    return impl_->find(name) >= 0;
}

// Writes the parameter's current value as an SQL literal, NULL when it was never set. The type
// comes from the setter used, not from what the server expects, so nothing is prepared.
std::string Statement::literal(std::string_view name) const {
    impl_->parse();
    const int i = impl_->find(name);
    if (i < 0) fail("Parameter " + std::string(name) + " not found");
    // A quote inside is doubled: O'Neil becomes 'O''Neil'.
    auto quoted = [](std::string_view text) { return "'" + text::replaceAll(text, "'", "''") + "'"; };
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return "NULL";
            else if constexpr (std::is_same_v<T, Bytes>) {
                if (!v.binary) return quoted(v.bytes);
                static const char* const kHex = "0123456789ABCDEF";
                std::string hex = "X'";
                // High half first: the byte 0x4F gives 4 and 15, written as 4F.
                for (const unsigned char c : v.bytes) hex.append({kHex[c >> 4], kHex[c & 15]});
                return hex + "'";
            } else if constexpr (std::is_same_v<T, bool>) return v ? "TRUE" : "FALSE";
            else if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
            else if constexpr (std::is_same_v<T, double>) {
                char buffer[32];
                // Gives the shortest digits that read back as the same double, at most 24
                // characters, and no NUL, hence the end pointer.
                const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
                return std::string(buffer, end);
            } else if constexpr (std::is_same_v<T, text::Decimal>) return v.toString();
            else if constexpr (std::is_same_v<T, text::Date>)
                return "DATE " + quoted(text::formatDateTime("yyyy-mm-dd", text::DateTime{v, {}}));
            else return "TIMESTAMP " + quoted(text::formatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v));
        },
        impl_->values[i].v);
}

// Changes the text but carries values over by name. They are copied out first because sql() clears
// them. A name missing from the new text loses its value, and one that is new there starts as
// NULL.
Statement& Statement::replaceText(std::string_view text) {
    impl_->parse();
    std::vector<std::pair<std::string, Impl::Value>> kept;
    for (std::size_t i = 0; i < impl_->params.names.size(); ++i)
        kept.emplace_back(impl_->params.names[i], impl_->values[i]);
    sql(text);
    impl_->parse();
    for (auto& [name, value] : kept)
        if (int i = impl_->find(name); i >= 0) impl_->values[i] = std::move(value);
    return *this;
}

namespace {

// The name Firebird gives a character set of a message (the ids are fixed in every database).
const char* charsetName(unsigned id) {
    // The low byte is the character set and the byte above it the collation, so 0x0104 is still
    // UTF8.
    switch (id & 0xFF) {
        case 0: return "NONE";
        case 1: return "OCTETS";
        case 2: return "ASCII";
        case 3: return "UNICODE_FSS";
        case 4: return "UTF8";
        case 21: return "ISO8859_1";
        case 51: return "WIN1250";
        case 52: return "WIN1251";
        case 53: return "WIN1252";
        default: fail("A text of character set " + std::to_string(id & 0xFF) + " cannot be declared");
    }
}

// The most bytes one character can take, used to turn a message's length in bytes into a declared
// length in characters.
unsigned charsetWidth(unsigned id) {
    switch (id & 0xFF) {
        case 3: return 3;
        case 4: return 4;
        default: return 1;
    }
}

// The declaration of the `i`th value of a message.
std::string declaredType(IMessageMetadata* m, unsigned i) {
    Status st;
    const unsigned type = m->getType(&st, i) & ~1u;
    const int scale = m->getScale(&st, i);
    const unsigned length = m->getLength(&st, i);
    const int subType = m->getSubType(&st, i);
    const unsigned charset = m->getCharSet(&st, i);
    st.check();
    // A negative scale means a NUMERIC stored as an integer: a 64-bit value with scale -2 is
    // declared NUMERIC(18,2). Each precision is the largest whose digits all fit the integer type.
    auto numeric = [&](int precision, const char* plain) {
        return scale < 0 ? "NUMERIC(" + std::to_string(precision) + "," + std::to_string(-scale) + ")"
                         : std::string(plain);
    };
    auto textType = [&](const char* kind) {
        // An 80-byte UTF8 text is declared with 80 / 4 = 20 characters. SQL has no text of length
        // 0, so at least one is declared.
        return std::string(kind) + "(" + std::to_string(std::max(1u, length / charsetWidth(charset))) +
               ") CHARACTER SET " + charsetName(charset);
    };
    switch (type) {
        case SQL_SHORT: return numeric(4, "SMALLINT");
        case SQL_LONG: return numeric(9, "INTEGER");
        case SQL_INT64: return numeric(18, "BIGINT");
        case SQL_FLOAT: return "FLOAT";
        case SQL_DOUBLE: return "DOUBLE PRECISION";
        case SQL_TYPE_DATE: return "DATE";
        case SQL_TYPE_TIME: return "TIME";
        case SQL_TIMESTAMP: return "TIMESTAMP";
        case SQL_BOOLEAN: return "BOOLEAN";
        case SQL_TEXT: return textType("CHAR");
        case SQL_VARYING: return textType("VARCHAR");
        case SQL_BLOB:
            // Sub-type 1 is text, the one declared here with a character set.
            return "BLOB SUB_TYPE " + std::to_string(subType) +
                   (subType == 1 ? std::string(" CHARACTER SET ") + charsetName(charset) : std::string());
        default: fail("A value of SQL type " + std::to_string(type) + " cannot be declared");
    }
}

}  // namespace

// Prepares the statement without running it, so parameters need no values.
std::vector<Declared> Statement::describeColumns() {
    std::vector<Declared> columns;
    onConnection(impl_->connection(), [&] {
        // Called for its check alone: prepare() asks for the transaction only when the cache has
        // no prepared form, so an ended one would otherwise go unnoticed.
        impl_->liveTransaction();
        impl_->prepare();
        for (std::size_t i = 0; i < impl_->fields.size(); ++i)
            columns.push_back(
                {impl_->fields[i]->name, declaredType(impl_->prepared.outputMetadata, static_cast<unsigned>(i))});
    });
    return columns;
}

// Gives one declaration per name, in the order of the names. A name used several times takes the
// type of its first place: with places 0, 1, 0 the third is skipped, even if the server described
// it with another type.
std::vector<Declared> Statement::describeParams() {
    std::vector<Declared> params;
    onConnection(impl_->connection(), [&] {
        impl_->liveTransaction();
        impl_->prepare();
        params.resize(impl_->params.names.size());
        std::vector<bool> seen(params.size(), false);
        for (std::size_t place = 0; place < impl_->params.places.size(); ++place) {
            const int i = impl_->params.places[place];
            if (i < 0) fail("A \"?\" of the text has no name to declare");
            if (seen[i]) continue;
            seen[i] = true;
            params[i] = {impl_->params.names[i],
                         declaredType(impl_->prepared.inputMetadata, static_cast<unsigned>(place))};
        }
    });
    return params;
}

// Leaves the statement on its first row already, so a loop reads the fields before it calls
// next().
void Statement::open() {
    onConnection(impl_->connection(), [&] { impl_->run(); });
}

bool Statement::eof() const {
    // Rows that went with a lost attachment did not end.
    if (impl_->atEnd) impl_->requireNotLost();
    return impl_->atEnd;
}

void Statement::next() {
    if (impl_->cursor) {
        onConnection(impl_->connection(), [&] { impl_->fetch(); });
    } else {
        // A cursor released with a lost attachment is no end of its rows.
        impl_->requireNotLost();
        impl_->hasRow = false;
        impl_->atEnd = true;
    }
}

// Ends the rows only. The prepared form, the values and the affected count remain, and open() may
// be called again.
void Statement::close() {
    impl_->closeCursor();
    impl_->hasRow = false;
    impl_->atEnd = true;
}

void Statement::execute() { open(); }

std::int64_t Statement::rowsAffected() const { return impl_->affected; }

// Takes the first column whose name matches, so of two columns with the same name the later one
// cannot be reached. Fields are there once the statement is prepared, whether or not it has a row.
Field Statement::field(std::string_view name) const {
    for (const auto& f : impl_->fields)
        if (sameName(f->name, name)) return Field(f);
    // The fields of a statement go with a lost attachment.
    impl_->requireNotLost();
    fail("Field " + std::string(name) + " not found");
}

bool Statement::hasField(std::string_view name) const {
    return std::any_of(impl_->fields.begin(), impl_->fields.end(),
                       [&](const auto& f) { return sameName(f->name, name); });
}

std::vector<std::string> Statement::fieldNames() const {
    std::vector<std::string> names;
    for (const auto& f : impl_->fields) names.push_back(f->name);
    return names;
}

// With no current row the three readers below give an empty or zero value without looking at the
// name, so a misspelt column shows up only when there is a row.
std::string Statement::text(std::string_view name) const { return eof() ? std::string() : field(name).asString(); }

std::int64_t Statement::integer(std::string_view name) const { return eof() ? 0 : field(name).asInt64(); }

text::Decimal Statement::decimal(std::string_view name) const {
    return eof() ? text::Decimal{} : field(name).asDecimal();
}

// The value is copied out before the cursor closes. Should reading it throw, the cursor stays open
// until the next run or the statement's end closes it.
std::string Statement::firstText(std::string_view name) {
    open();
    std::string value = text(name);
    close();
    return value;
}

// A result of 0 may also mean that there was no row.
std::int64_t Statement::firstInteger(std::string_view name) {
    open();
    const std::int64_t value = integer(name);
    close();
    return value;
}

void Statement::openLocked(int lockWaits) { db::openLocked(*this, lockWaits); }

// Runs the statement again while other transactions hold the rows it wants. Only update conflicts
// are retried, 1000 attempts at most. Those that ended in a lock timeout are counted apart, as
// each has already waited: with `lockWaits` at 3 the third timeout is thrown, after two retries.
// Retries stay in the same transaction and reuse the prepared form.
void openLocked(Statement& q, int lockWaits) {
    int timeouts = 0;
    for (int attempt = 1;; ++attempt) {
        try {
            q.open();
            return;
        } catch (const Error& e) {
            if (!e.has(gds::updateConflict) || attempt == 1000) throw;
            if (e.isLockTimeout() && ++timeouts == lockWaits) throw;
        }
    }
}

}  // namespace db
