// The tax authority's validation rules, as the test provider applies them after the schema, the
// cadena and the seal: one table, one row per rule, with the code the authority answers for each
// version it applies to and how sure we are of that code (no copy of the authority's error
// matrices is at hand, so most codes are written from memory). Amounts are compared as exact
// decimals read from their text. Written apart from the service's own pre-seal check, so that a
// mistake in one cannot hide in the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

typedef struct _xmlNode xmlNode;

namespace testsupport::rules {

enum class Sureness {
    Known,    // the authority's code for this rule, as we know it for certain
    Likely,   // the code as we remember it, probably right
    Guessed,  // a code in the authority's range for this part of the document, maybe not its own
};
std::string_view toString(Sureness sureness);

// A rule applies to a document of a version ("3.3", "4.0") or to a payment complement in it
// ("Pagos10", "Pagos20"); each has its own code.
struct Code {
    std::string_view version;
    std::string_view code;
    Sureness sure;
};

struct Failure {
    std::string rule;     // the rule's id
    std::string code;     // the authority's code, "codigo"
    std::string message;  // "errmsg": the rule's id, its description and what broke it
};

// What a rule looks at: the parsed document, the version or complement of the code being
// checked, and the document's currency with its decimals.
struct Document;

struct Rule {
    std::string_view id;
    std::vector<Code> codes;
    std::string_view description;
    // "" when the document keeps the rule, else what breaks it.
    std::string (*check)(const Document& document, std::string_view version);
};

// Every rule, in the order they are applied.
const std::vector<Rule>& table();

// The rules `root` (a CFDI's Comprobante) breaks, in table order; the first only unless `all`.
std::vector<Failure> check(xmlNode* root, bool all = false);

}  // namespace testsupport::rules
