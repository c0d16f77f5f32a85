// Locale-free number and date formatting. Nothing here reads or changes process-wide
// format state; every caller names the pattern it wants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text/datetime.h"
#include "platform/text/decimal.h"

namespace text {

// "###0.00"-style: no thousands separator, "." as the point, exactly `decimals` digits,
// rounded half away from zero on the decimal value (0.125 -> "0.13", 1.005 -> "1.01").
// A double counts as its shortest decimal text of up to 15 significant digits, never as its
// exact binary value. A value that rounds to zero has no sign; NaN and infinities give
// "NAN", "INF" and "-INF".
std::string formatFixed(const Decimal& value, int decimals);
std::string formatFixed(double value, int decimals);
inline std::string formatAmount(const Decimal& v) { return formatFixed(v, 2); }
inline std::string formatAmount(double v) { return formatFixed(v, 2); }

// The general form: up to 15 significant digits, "." as the point, no trailing zeros, no
// exponent (1e20 -> "100000000000000000000", 0.1 + 0.2 -> "0.3", -0.0 -> "0").
std::string formatGeneral(double value);
std::string formatGeneral(const Decimal& value);

// A number written with "." as the point (no thousands separator), an optional sign and
// exponent, blanks around it ignored: the nearest double. nullopt when it is no number or
// lies beyond the range of a double.
std::optional<double> parseFloat(std::string_view s);

// Date/time patterns in the style the service uses: "dd/mm/yyyy", "hh:nn:ss", "dd_mm_yy",
// "hh_nn_ss_zz", "yyyy-mm-dd\"T\"hh:nn:ss". Tokens, in either case: yyyy (four digits), yy
// (two), mm m (month; "mm" is the month also after the hours: minutes are "nn"), dd d,
// hh h, nn n, ss s, zzz (milliseconds, three digits), zz (at least two), z. Text between
// double or single quotes is literal; any other character stands for itself. Month and day
// names ("mmm", "ddd") are refused with std::invalid_argument.
std::string formatDateTime(std::string_view pattern, const DateTime& value);

// The service's short date format and long time format (a 24-hour clock), and a date and time
// written with them: the date alone when the value has no time of day, otherwise the date, a
// blank and the time ("07/03/2024", "07/03/2024 09:05:04"), as dates and times read from the
// database are rendered as text.
inline constexpr std::string_view kShortDateFormat = "dd/mm/yyyy";
inline constexpr std::string_view kLongTimeFormat = "hh:nn:ss";
inline std::string formatDate(const Date& d) { return formatDateTime(kShortDateFormat, DateTime{d, {}}); }
inline std::string formatLongTime(const Time& t) { return formatDateTime(kLongTimeFormat, DateTime{{}, t}); }
std::string formatDateAndTime(const DateTime& value);

// "dd/mm/yyyy": day and month of one or two digits, blanks around it ignored; a year of one
// or two digits lies within fifty years of the current one. nullopt when it is no valid date.
std::optional<Date> parseDate(std::string_view s);
// A date as parseDate reads it, a time "hh:nn", "hh:nn:ss" or "hh:nn:ss.zzz" (one or two digits
// each, milliseconds as written), or the date, blanks and the time. A time alone has the
// date 30/12/1899, the day zero of the runtime's calendar. nullopt when malformed or out of range.
std::optional<DateTime> parseDateTime(std::string_view s);
// "yyyy-mm-ddThh:nn:ss" (as in CFDI documents), optionally with a fraction of a second;
// nullopt when malformed or out of range.
std::optional<DateTime> parseIsoDateTime(std::string_view s);

}  // namespace text
