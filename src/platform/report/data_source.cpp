/*
 * Runs one report query at a time on a transaction owned by the caller and reads the whole result
 * into memory. Parameters are bound by their declared type, or by the value's own kind when that
 * type is not recognised. Each field becomes a null, a blob or a UTF-8 text, with the connection's
 * character set, taken once at construction, governing the conversion in both directions.
 */
#include "platform/report/data_source.h"

#include <cmath>

#include "platform/db/db.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace report::detail {
namespace {

bool isOneOf(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (text::iequals(type, n)) return true;
    return false;
}

// Text parameters go in the connection's character set: values reach the rendering as UTF-8.
void bindParam(db::Statement& q, const QueryParam& p, const Value& v, const std::string& charset) {
    // A parameter that the SQL text does not mention is passed over, so a query may declare more
    // than it uses.
    if (!q.hasParam(p.name)) return;
    if (v.isNull()) {
        q.setNull(p.name);
        return;
    }
    const std::string& t = p.dataType;
    // Filled by toDate inside the conditions below. A value declared as a date that does not read
    // as one falls through the chain, and its own kind decides how it is bound.
    text::DateTime dt;
    if (isOneOf(t, {"ftInteger", "ftSmallint", "ftWord", "ftLargeint", "ftAutoInc", "ftShortint", "ftLongWord"})) {
        // Halves round away from zero: 2.5 is bound as 3.
        q.setInt(p.name, std::llround(v.toNumber()));
    } else if (isOneOf(t, {"ftFloat", "ftCurrency", "ftBCD", "ftFMTBcd", "ftExtended", "ftSingle"})) {
        q.setDouble(p.name, v.toNumber());
    } else if (isOneOf(t, {"ftDate"}) && v.toDate(dt)) {
        q.setDate(p.name, dt.date);
    } else if (isOneOf(t, {"ftDateTime", "ftTimeStamp"}) && v.toDate(dt)) {
        q.setDateTime(p.name, dt);
    } else if (isOneOf(t, {"ftBoolean"})) {
        q.setBool(p.name, v.toBool());
    } else if (isOneOf(t, {"ftString", "ftWideString", "ftFixedChar", "ftMemo", "ftWideMemo"})) {
        q.setText(p.name, text::utf8ToCharset(charset, v.toString()));
    } else if (v.kind == Value::Kind::Number) {
        // No declared type: the value's own kind decides.
        if (v.number == std::trunc(v.number) && std::fabs(v.number) < 9e15)
            q.setInt(p.name, static_cast<std::int64_t>(v.number));
        else q.setDouble(p.name, v.number);
    } else if (v.kind == Value::Kind::Date) {
        q.setDateTime(p.name, v.date);
    } else {
        q.setText(p.name, text::utf8ToCharset(charset, v.toString()));
    }
}

}  // namespace

TransactionSource::TransactionSource(db::Transaction& tr, OnUnconvertible unconvertible)
    : tr_(tr), charset_(tr.connection().settings().charset), unconvertible_(std::move(unconvertible)) {}

Rows TransactionSource::run(const Query& query, const std::vector<Value>& params,
                            const std::set<std::string>& blobColumns) {
    db::Statement q(tr_);
    q.sql(query.sql);
    for (size_t i = 0; i < query.params.size() && i < params.size(); ++i)
        bindParam(q, query.params[i], params[i], charset_);
    q.open();
    Rows rows;
    const std::vector<std::string> names = q.fieldNames();
    // Upper case matches the spelling in blobColumns, while `names` keeps the database's own
    // spelling for the field lookup.
    for (const std::string& n : names) rows.columns.push_back(text::upper(n));
    for (; !q.eof(); q.next()) {
        std::vector<Value> row;
        row.reserve(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            db::Field f = q.field(names[i]);
            if (f.isNull()) row.push_back(Value::null());
            else if (blobColumns.count(rows.columns[i])) row.push_back(Value::of(f.asBlob()));
            else {
                std::size_t replaced = 0;
                std::string value = text::charsetToUtf8(charset_, f.asString(), &replaced);
                // Called for each affected value, so one column can be reported many times in a
                // run.
                if (replaced && unconvertible_) unconvertible_(query.name + "." + rows.columns[i]);
                row.push_back(Value::fromFieldText(text::trimRight(value)));  // CHAR columns come blank-padded
            }
        }
        rows.rows.push_back(std::move(row));
    }
    q.close();
    return rows;
}

}  // namespace report::detail
