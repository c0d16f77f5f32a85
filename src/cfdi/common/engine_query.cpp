#include "cfdi/common/engine_query.h"

#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

bool latin1(const db::Transaction& transaction) {
    return text::iequals(transaction.connection().settings().charset, "ISO8859_1");
}

std::string toDatabase(const db::Transaction& transaction, std::string_view utf8) {
    return latin1(transaction) ? text::utf8ToLatin1(utf8) : std::string(utf8);
}

}  // namespace

std::string textoDeLaBase(const db::Transaction& transaction, std::string_view bytes) {
    return latin1(transaction) ? text::latin1ToUtf8(bytes) : std::string(bytes);
}

std::string XmlGuardado(const db::Field& xml, const db::Transaction& transaction) {
    return xml.isNull() ? std::string() : textoDeLaBase(transaction, xml.asBlob());
}

std::string EngineQuery::Value::asString() const { return textoDeLaBase(*transaction_, field_.asString()); }

EngineQuery& EngineQuery::add(std::string_view line) {
    statement_.add(toDatabase(transaction_, line));
    return *this;
}

EngineQuery& EngineQuery::sql(std::string_view sqlText) {
    statement_.sql(toDatabase(transaction_, sqlText));
    return *this;
}

EngineQuery& EngineQuery::setText(std::string_view name, std::string_view utf8) {
    statement_.setText(name, toDatabase(transaction_, utf8));
    return *this;
}

EngineQuery& EngineQuery::setBytes(std::string_view name, std::string_view bytes) {
    statement_.setBlob(name, bytes);
    return *this;
}

EngineQuery& EngineQuery::setNull(std::string_view name) {
    statement_.setNull(name);
    return *this;
}

EngineQuery& EngineQuery::setInt(std::string_view name, std::int64_t value) {
    statement_.setInt(name, value);
    return *this;
}

EngineQuery& EngineQuery::setDouble(std::string_view name, double value) {
    statement_.setDouble(name, value);
    return *this;
}

EngineQuery& EngineQuery::setDecimal(std::string_view name, const text::Decimal& value) {
    statement_.setDecimal(name, value);
    return *this;
}

EngineQuery& EngineQuery::setDate(std::string_view name, const text::Date& value) {
    statement_.setDate(name, value);
    return *this;
}

EngineQuery& EngineQuery::setDateTime(std::string_view name, const text::DateTime& value) {
    statement_.setDateTime(name, value);
    return *this;
}

void EngineQuery::openLocked() { db::openLocked(statement_, kLockWaits); }

std::string EngineQuery::text(std::string_view name) const {
    return statement_.eof() ? std::string() : field(name).asString();
}

std::int64_t EngineQuery::integer(std::string_view name) const { return statement_.eof() ? 0 : field(name).asInt64(); }

text::Decimal EngineQuery::decimal(std::string_view name) const {
    return statement_.eof() ? text::Decimal{} : field(name).asDecimal();
}

std::string readLocked(EngineQuery& q, std::string_view table, std::string_view idColumn, std::int64_t id,
                       std::string_view column) {
    q.clear();
    q.add("SELECT A." + std::string(column) + " FROM " + std::string(table) + " A WHERE A." + std::string(idColumn) +
          " = :ID WITH LOCK");
    q.setInt("ID", id);
    q.openLocked();
    std::string value = q.text(column);
    q.close();
    return value;
}

}  // namespace cfdi
