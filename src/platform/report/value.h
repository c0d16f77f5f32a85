// The values report expressions compute with: loosely typed as the report language is, so
// that a field read as text still adds as a number when it holds one.
#pragma once

#include <string>
#include <string_view>

#include "platform/text/datetime.h"

namespace report::detail {

struct Value {
    enum class Kind { Null, Number, Text, Date, Bool };

    Kind kind = Kind::Null;
    double number = 0;
    std::string text;  // Text values; for values read from a field, the text as read
    text::DateTime date;
    bool flag = false;

    static Value null() { return {}; }
    static Value of(double v) {
        Value r;
        r.kind = Kind::Number;
        r.number = v;
        return r;
    }
    static Value of(std::string v) {
        Value r;
        r.kind = Kind::Text;
        r.text = std::move(v);
        return r;
    }
    static Value of(const char* v) { return of(std::string(v)); }
    static Value of(bool v) {
        Value r;
        r.kind = Kind::Bool;
        r.flag = v;
        return r;
    }
    static Value of(const text::DateTime& v) {
        Value r;
        r.kind = Kind::Date;
        r.date = v;
        return r;
    }
    // A database value given as text: a number in the general form or a date "dd/mm/yyyy"
    // (optionally with a time) takes that kind, keeping the text it was read as.
    static Value fromFieldText(std::string s);

    bool isNull() const { return kind == Kind::Null; }
    // Conversions as the report language applies them; a text that is no number reads 0.
    double toNumber() const;
    bool numeric() const;  // a number, or a text that reads as one
    bool toBool() const;
    // Dates, "dd/mm/yyyy[ hh:nn[:ss[.zzz]]]" texts, and numbers as day serials (0 is 30/12/1899).
    bool toDate(text::DateTime& out) const;
    std::string toString() const;  // numbers in the general form, dates "dd/mm/yyyy[ hh:nn:ss]"
};

// Compares as numbers when both sides read as numbers, as dates when both are dates,
// otherwise as texts: <0, 0 or >0.
int compare(const Value& a, const Value& b);

}  // namespace report::detail
