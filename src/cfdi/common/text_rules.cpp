/*
 * Respaces, strips and checks short texts: a number set in blocks, an RFC normalised or tested, a
 * certificate freed of line breaks. The functions share no state and hand back a new string or a
 * flag. ValidarRFC does not normalise its input, so text with hyphens or blanks has to go through
 * FormatoRfc first: "ABC-010203-XY9" has 14 characters and is refused. It returns the message to
 * show, or an empty string when the checks pass.
 */
#include "cfdi/common/text_rules.h"

#include <vector>

#include "platform/text/strings.h"

namespace cfdi {
namespace {

// Characters from `from` (1-based) to `to` inclusive, as far as the text goes.
std::string piece(const std::vector<std::string_view>& c, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i <= to && i <= c.size(); ++i) out += c[i - 1];
    return out;
}

bool isNumber(const std::string& s) {
    long long v = 0;
    return text::parseInt(s, v);
}

}  // namespace

std::string NumPed(std::string_view CadNumPed) {
    // Named because `c` holds views into it; "153456789012345" gives "15  34  5678  9012345", and
    // a short text still gets the separators.
    std::string compact = text::replaceAll(CadNumPed, " ", "");
    auto c = text::characters(compact);
    return piece(c, 1, 2) + "  " + piece(c, 3, 4) + "  " + piece(c, 5, 8) + "  " + piece(c, 9, c.size());
}

std::string FormatoRfc(std::string_view Rfc) {
    return text::replaceAll(text::replaceAll(text::upperLatin(Rfc), "-", ""), " ", "");
}

bool ContieneNumeros(std::string_view Cadena) {
    for (char ch : Cadena)
        if (ch >= '0' && ch <= '9') return true;
    return false;
}

std::string ValidarRFC(std::string_view RFC) {
    const std::string invalid = "El rfc no es válido.";
    auto c = text::characters(RFC);
    if (c.size() > 13) return invalid;
    std::string letters, date;
    if (c.size() == 12) {
        // Twelve characters carry three letters before the date, thirteen carry four:
        // "ABC010203XY9" gives "ABC" and "010203", read as year, month, day.
        letters = piece(c, 1, 3);
        date = piece(c, 4, 9);
    } else if (c.size() == 13) {
        letters = piece(c, 1, 4);
        date = piece(c, 5, 10);
    }
    if (ContieneNumeros(letters)) return invalid;
    auto d = text::characters(date);
    std::string year = piece(d, 1, 2), month = piece(d, 3, 4), day = piece(d, 5, 6);
    if (!isNumber(year) || !isNumber(month) || !isNumber(day)) return "El rfc no es válido, la fecha no es válida.";
    long long m = 0;
    text::parseInt(month, m);
    if (m > 12) return "El rfc no es válido, el mes no es correcto.";
    return {};
}

}  // namespace cfdi

namespace cfdi {
namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesNoCase(std::string_view s, std::size_t at, std::string_view what) {
    // `at` must not pass the end of `s`, or the unsigned subtraction wraps and the loop reads
    // beyond it.
    if (s.size() - at < what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (lowerAscii(s[at + i]) != lowerAscii(what[i])) return false;
    return true;
}

}  // namespace

std::string LimpiaCertificado(std::string_view certificado) {
    std::string out;
    out.reserve(certificado.size());
    for (std::size_t i = 0; i < certificado.size();) {
        bool reference = false;
        // References are matched whole before single characters are copied, since dropping only
        // part of one would leave its remaining characters in the certificate.
        for (std::string_view r : {"&#xA;", "&#x0D;", "&#xD;"})
            if (matchesNoCase(certificado, i, r)) {
                i += r.size();
                reference = true;
                break;
            }
        if (reference) continue;
        const char c = certificado[i++];
        if (c != '\r' && c != '\n' && c != '\b') out += c;
    }
    return out;
}

std::string ValidaCadena(std::string_view Cadena) {
    std::string out;
    for (char c : Cadena)
        if (c != '-' && c != ' ') out += c;
    return out;
}

}  // namespace cfdi
