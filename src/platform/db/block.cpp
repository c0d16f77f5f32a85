#include "platform/db/block.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

#include "platform/db/internal.h"
#include "platform/db/named_params.h"
#include "platform/text/strings.h"

namespace db {

namespace {

const std::string& checked(const std::string& name) {
    if (!isPlainIdentifier(name)) fail("\"" + name + "\" is not a plain identifier");
    return name;
}

// The declaration of a domain as the system tables describe it.
std::string domainType(Statement& q) {
    const int type = q.field("FIELD_TYPE").asInt();
    const int subType = q.field("FIELD_SUB_TYPE").asInt();
    const int scale = q.field("FIELD_SCALE").asInt();
    int precision = q.field("FIELD_PRECISION").asInt();
    const std::string charset = text::trimRight(q.field("FIELD_CHARSET").asString());
    const std::string withCharset = charset.empty() ? "" : " CHARACTER SET " + checked(charset);
    auto numeric = [&](int fullPrecision, const char* plain) {
        if (scale >= 0 && subType == 0) return std::string(plain);
        if (precision <= 0) precision = fullPrecision;
        return std::string(subType == 2 ? "DECIMAL(" : "NUMERIC(") + std::to_string(precision) + "," +
               std::to_string(-scale) + ")";
    };
    auto textType = [&](const char* kind) {
        int length = q.field("FIELD_CHARS").isNull() ? q.field("FIELD_LENGTH").asInt() : q.field("FIELD_CHARS").asInt();
        return std::string(kind) + "(" + std::to_string(std::max(1, length)) + ")" + withCharset;
    };
    switch (type) {
        case 7: return numeric(4, "SMALLINT");
        case 8: return numeric(9, "INTEGER");
        case 16: return numeric(18, "BIGINT");
        case 10: return "FLOAT";
        case 27: return "DOUBLE PRECISION";
        case 12: return "DATE";
        case 13: return "TIME";
        case 35: return "TIMESTAMP";
        case 23: return "BOOLEAN";
        case 14: return textType("CHAR");
        case 37: return textType("VARCHAR");
        case 261: return "BLOB SUB_TYPE " + std::to_string(subType) + (subType == 1 ? withCharset : std::string());
        default: fail("A parameter of field type " + std::to_string(type) + " cannot be declared");
    }
}

std::string joinedWith(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

// Signatures as read for an attachment held to a version of the procedures (Connection::
// procedures), one entry per database and names: the version last read for them. Reading them by
// index counts as taking a procedure up (procedureLoads), which makes the attachment's check read
// all the procedures: an attachment held to a version whose signatures were read reads them no
// more. So an entry is kept for every database the process serves (each company's search would
// otherwise read them again once others pushed its entry out), and goes only when the
// procedures' version moves on. The names asked are few lists written in the program, and a
// database name that leads to no file never gets here (its attach failed), so the entries are
// as many as the company files times those lists. Signatures kept under a version that a change
// has since left behind may be another version's: a block made with them calls the changed
// procedure, which Firebird then takes up anew, and the check of the attachment finds its
// version changed, so nothing computed with them is answered.
struct Signatures {
    ProceduresVersion version;
    std::vector<ProcedureSignature> read;
};
using SignaturesKey = std::pair<std::string, std::vector<std::string>>;  // the database, the names in capitals

std::mutex& signaturesMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<SignaturesKey, Signatures>& signaturesKept() {
    static std::map<SignaturesKey, Signatures> kept;
    return kept;
}

// The signatures of `names` (in capitals) from the database, in the order asked.
std::vector<ProcedureSignature> readSignatures(Transaction& transaction, const std::vector<std::string>& names);

}  // namespace

bool isPlainIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 31 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; });
}

const Declared& ProcedureSignature::output(std::string_view outputName) const {
    for (const Declared& d : outputs)
        if (text::iequals(d.name, outputName)) return d;
    fail("Procedure " + name + " has no output " + std::string(outputName));
}

std::vector<ProcedureSignature> procedureSignatures(Transaction& transaction, const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::vector<std::string> wanted;
    for (const std::string& name : names) wanted.push_back(text::upper(checked(name)));
    const Connection& connection = transaction.connection();
    const std::optional<ProceduresVersion> version = connection.procedures();
    SignaturesKey key{connection.settings().database, std::move(wanted)};
    if (version) {
        std::lock_guard lock(signaturesMutex());
        const auto kept = signaturesKept().find(key);
        if (kept != signaturesKept().end() && kept->second.version == *version) return kept->second.read;
    }
    std::vector<ProcedureSignature> read = readSignatures(transaction, key.second);
    if (version) {
        std::lock_guard lock(signaturesMutex());
        signaturesKept().insert_or_assign(std::move(key), Signatures{*version, read});
    }
    return read;
}

namespace {

std::vector<ProcedureSignature> readSignatures(Transaction& transaction, const std::vector<std::string>& names) {
    std::vector<ProcedureSignature> found;
    Statement q(transaction);
    q.add("SELECT PR.RDB$PROCEDURE_NAME AS PROC, P.RDB$PARAMETER_NAME AS PARAM, P.RDB$PARAMETER_TYPE AS DIRECTION,");
    q.add("F.RDB$FIELD_TYPE AS FIELD_TYPE, F.RDB$FIELD_SUB_TYPE AS FIELD_SUB_TYPE, F.RDB$FIELD_SCALE AS FIELD_SCALE,");
    q.add(
        "F.RDB$FIELD_PRECISION AS FIELD_PRECISION, F.RDB$FIELD_LENGTH AS FIELD_LENGTH, F.RDB$CHARACTER_LENGTH AS "
        "FIELD_CHARS,");
    q.add("CS.RDB$CHARACTER_SET_NAME AS FIELD_CHARSET");
    q.add("FROM RDB$PROCEDURES PR");
    q.add(
        "LEFT JOIN RDB$PROCEDURE_PARAMETERS P ON P.RDB$PROCEDURE_NAME = PR.RDB$PROCEDURE_NAME AND P.RDB$PACKAGE_NAME "
        "IS NULL");
    q.add("LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE");
    q.add("LEFT JOIN RDB$CHARACTER_SETS CS ON CS.RDB$CHARACTER_SET_ID = F.RDB$CHARACTER_SET_ID");
    std::string in;
    for (std::size_t i = 0; i < names.size(); ++i) in += (i ? ", :N" : ":N") + std::to_string(i);
    q.add("WHERE PR.RDB$PACKAGE_NAME IS NULL AND PR.RDB$PROCEDURE_NAME IN (" + in + ")");
    q.add("ORDER BY PR.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_TYPE, P.RDB$PARAMETER_NUMBER");
    for (std::size_t i = 0; i < names.size(); ++i) q.setText("N" + std::to_string(i), names[i]);
    for (q.open(); !q.eof(); q.next()) {
        const std::string proc = text::trimRight(q.field("PROC").asString());
        if (found.empty() || found.back().name != proc) found.push_back({proc, {}, {}});
        if (q.field("PARAM").isNull()) continue;
        Declared d{text::trimRight(q.field("PARAM").asString()), domainType(q)};
        checked(d.name);
        (q.field("DIRECTION").asInt() == 0 ? found.back().inputs : found.back().outputs).push_back(std::move(d));
    }
    q.close();
    std::vector<ProcedureSignature> ordered;
    for (const std::string& name : names) {
        auto it = std::find_if(found.begin(), found.end(), [&](const auto& p) { return p.name == name; });
        if (it == found.end()) fail("Procedure " + name + " does not exist");
        ordered.push_back(*it);
    }
    return ordered;
}

}  // namespace

ExecuteBlock& ExecuteBlock::input(std::string_view name, std::string_view type) {
    const std::string n(name);
    inputs_.push_back(checked(n) + " " + std::string(type) + " = :" + n);
    return *this;
}

ExecuteBlock& ExecuteBlock::output(std::string_view name, std::string_view type) {
    const std::string n(name);
    outputs_.push_back(checked(n) + " " + std::string(type));
    return *this;
}

ExecuteBlock& ExecuteBlock::variable(std::string_view name, std::string_view type) {
    const std::string n(name);
    variables_.push_back("DECLARE VARIABLE " + checked(n) + " " + std::string(type) + ";");
    return *this;
}

ExecuteBlock& ExecuteBlock::line(std::string_view text) {
    lines_.emplace_back(text);
    return *this;
}

std::string ExecuteBlock::returned(const ProcedureSignature& procedure, std::string_view output,
                                   std::string_view prefix) {
    for (std::size_t i = 0; i < procedure.outputs.size(); ++i)
        if (text::iequals(procedure.outputs[i].name, output)) return ":" + std::string(prefix) + std::to_string(i + 1);
    fail("Procedure " + procedure.name + " has no output " + std::string(output));
}

std::string ExecuteBlock::call(const ProcedureSignature& procedure, const std::vector<std::string>& arguments,
                               std::string_view prefix) {
    if (arguments.size() > procedure.inputs.size()) fail("Procedure " + procedure.name + " takes fewer arguments");
    std::vector<std::string> returning;
    for (std::size_t i = 0; i < procedure.outputs.size(); ++i) {
        const std::string name = std::string(prefix) + std::to_string(i + 1);
        variable(name, procedure.outputs[i].type);
        returning.push_back(":" + name);
    }
    std::string text = "EXECUTE PROCEDURE " + checked(procedure.name);
    if (!arguments.empty()) text += "(" + joinedWith(arguments, ", ") + ")";
    if (!returning.empty()) text += " RETURNING_VALUES " + joinedWith(returning, ", ");
    return text + ";";
}

std::string ExecuteBlock::declareColumns(const std::vector<Declared>& columns, std::string_view prefix) {
    std::vector<std::string> seen, into;
    for (const Declared& column : columns) {
        const std::string name = std::string(prefix) + text::upper(column.name);
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            const std::string spare = "ZQC_" + std::to_string(spares_++);
            variable(spare, column.type);
            into.push_back(":" + spare);
            continue;
        }
        seen.push_back(name);
        output(name, column.type);
        into.push_back(":" + name);
    }
    return joinedWith(into, ", ");
}

ExecuteBlock& ExecuteBlock::forEachRowOf(Statement& select, bool suspend) {
    // The header parameters carry a prefix of their own, so that a column and a parameter of
    // the same name do not clash; the statement still binds them by their own names.
    static constexpr std::string_view kParam = "ZQP_";
    for (const Declared& p : select.describeParams())
        inputs_.push_back(std::string(kParam) + checked(p.name) + " " + p.type + " = :" + p.name);
    into_ = declareColumns(select.describeColumns(), "");
    select_ = prefixNamedParams(select.text(), kParam);
    suspend_ = suspend;
    return *this;
}

std::string ExecuteBlock::firstRow(Statement& select, std::string_view prefix) {
    const std::vector<Declared> columns = select.describeColumns();
    const std::string into = declareColumns(columns, prefix);
    std::string lines;
    for (const Declared& column : columns) lines += std::string(prefix) + text::upper(column.name) + " = NULL; ";
    return lines + "\nFOR " + select.text() + "\nINTO " + into + " DO LEAVE;";
}

std::string ExecuteBlock::eachRow(Statement& select, std::string_view prefix, std::string_view body, bool suspend) {
    const std::string into = declareColumns(select.describeColumns(), prefix);
    return "FOR " + select.text() + "\nINTO " + into + " DO BEGIN\n" + std::string(body) + (body.empty() ? "" : "\n") +
           (suspend ? "SUSPEND;\n" : "") + "END";
}

std::string ExecuteBlock::text() const {
    std::string s = "EXECUTE BLOCK";
    if (!inputs_.empty()) s += " (" + joinedWith(inputs_, ", ") + ")";
    if (!outputs_.empty()) s += "\nRETURNS (" + joinedWith(outputs_, ", ") + ")";
    s += "\nAS\n";
    for (const std::string& v : variables_) s += v + "\n";
    s += "BEGIN\n";
    std::string indent = "  ";
    if (!select_.empty()) {
        s += "  FOR " + select_ + "\n  INTO " + into_ + "\n  DO BEGIN\n";
        indent = "    ";
    }
    for (const std::string& l : lines_) s += indent + l + "\n";
    if (!select_.empty()) s += suspend_ ? "    SUSPEND;\n  END\n" : "  END\n";
    return s + "END";
}

}  // namespace db
