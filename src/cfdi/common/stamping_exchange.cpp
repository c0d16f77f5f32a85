#include "cfdi/common/stamping_exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <pugixml.hpp>

#include "cfdi/common/commit_check.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/stamping_codes.h"
#include "cfdi/common/xml_names.h"
#include "erp/conexion.h"
#include "platform/db/schema.h"
#include "platform/net/net.h"
#include "platform/service/test_holds.h"
#include "platform/text/base64.h"
#include "platform/text/ini.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

std::string fileStamp() {
    const text::DateTime t = text::now();
    char out[32];
    std::snprintf(out, sizeof out, "%04d%02d%02d_%02d%02d%02d_%03d", t.date.year, t.date.month, t.date.day, t.time.hour,
                  t.time.minute, t.time.second, t.time.millisecond);
    return out;
}

}  // namespace

StampingSettings readStampingSettings(const std::string& programFolder) {
    const text::IniFile ini = text::IniFile::load(programFolder + "/Conexion.ini");
    StampingSettings settings{ini.read("TIMBRADO", "PRODUCCION"), ini.read("TIMBRADO", "PRUEBAS"),
                              ini.read("TIMBRADO", "CAFILE")};
    if (!settings.caFile.empty() && settings.caFile.front() != '/')
        settings.caFile = programFolder + "/" + settings.caFile;
    return settings;
}

ProviderAnswer askProvider(const StampingCall& call) {
    ProviderAnswer answer;
    if (text::trim(call.host).empty()) {
        answer.clientError = std::string(kSinDatosTimbrado);
        return answer;
    }
    net::Request request;
    request.url = "https://" + text::trim(call.host) + call.path;
    request.body = call.body;
    request.originHeaders = {"usrws:" + call.user, "pwdws:" + call.password};
    request.tls.caFile = call.caFile;
    request.timeout = call.timeout;
    request.deadline = call.deadline;
    request.maxBody = call.maxAnswer;
    try {
        net::Response response = net::post(request);
        answer.status = response.status;
        answer.codigo = response.header("codigo");
        answer.uuid = response.header("uuid");
        answer.errmsg = response.header("errmsg");
        answer.body = std::move(response.body);
        if (answer.codigo != "000") answer.codeText = CodigosError(answer.codigo);
    } catch (net::Error& e) {
        answer.clientError = e.what();
        if (answer.clientError.empty()) answer.clientError = "Error de comunicación con el proveedor de timbrado.";
        answer.unanswered = e.unanswered();
        net::Response& partial = e.partial();
        if (partial.status != 0) {
            answer.bodyCut = true;
            answer.status = partial.status;
            answer.codigo = partial.header("codigo");
            answer.uuid = partial.header("uuid");
            answer.errmsg = partial.header("errmsg");
            answer.body = std::move(partial.body);
            if (answer.codigo != "000") answer.codeText = CodigosError(answer.codigo);
        }
    } catch (const std::exception& e) {
        answer.clientError = e.what();
        if (answer.clientError.empty()) answer.clientError = "Error de comunicación con el proveedor de timbrado.";
    }
    return answer;
}

std::string_view withoutBom(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    return text.starts_with(bom) ? text.substr(bom.size()) : text;
}

namespace {

constexpr const char* kHistory = "ZQFACTURA_HIST_TIMBRES";

// The columns the history gained after its first form.
struct OurColumn {
    const char* name;
    const char* type;
};
constexpr OurColumn kOurColumns[] = {{"UUID", "VARCHAR(40)"},  {"CODIGO", "VARCHAR(20)"}, {"MENSAJE", "VARCHAR(1000)"},
                                     {"PENDIENTE", "CHAR(1)"}, {"DOCTO_ID", "INTEGER"},   {"SISTEMA", "VARCHAR(2)"}};

std::string messageOf(const std::exception& e) {
    const std::string m = erp::failureText(e);
    return m.empty() ? "error desconocido" : m;
}

// The attachment itself failed (its link lost, the database shut down), not the statement.
bool lostAttachment(const std::exception& e) {
    const auto* error = dynamic_cast<const db::Error*>(&e);
    return error && error->isConnectionLevel();
}

void rollbackQuietly(db::Transaction& transaction) {
    try {
        if (transaction.active()) transaction.rollback();
    } catch (const std::exception&) {
        // A dead connection: there is nothing left to roll back.
    }
}

// The databases whose history has our columns, as this process found or made them.
std::mutex columnsMutex;
std::set<std::string> withOurColumns;

// Adds to a table that lacks them the columns of ours it lacks; once per process and database.
void ensureHistoryColumns(db::Transaction& transaction) {
    const std::string& database = transaction.connection().settings().database;
    {
        std::lock_guard lock(columnsMutex);
        if (withOurColumns.count(database)) return;
    }
    const std::vector<std::string> columns = db::tableColumns(transaction, kHistory);
    std::string missing;
    for (const OurColumn& c : kOurColumns)
        if (std::find(columns.begin(), columns.end(), c.name) == columns.end())
            missing += std::string(missing.empty() ? " ADD " : ", ADD ") + c.name + " " + c.type;
    if (!missing.empty()) {
        db::Transaction ddl(transaction.connection());
        ddl.start();
        try {
            db::Statement(ddl).sql(std::string("ALTER TABLE ") + kHistory + missing).execute();
            ddl.commit();
        } catch (const db::Error&) {
            // Another writer may be adding them at the same moment; the statements say whether
            // they exist, and the next call looks again.
            rollbackQuietly(ddl);
            return;
        }
    }
    std::lock_guard lock(columnsMutex);
    withOurColumns.insert(database);
}

// A statement that names a column the table lacks (a database put back from an older copy while
// the process runs): the columns are looked for again at the next call.
void forgetColumnsOn(const db::Error& e, db::Transaction& transaction) {
    if (e.sqlCode() != -206) return;
    std::lock_guard lock(columnsMutex);
    withOurColumns.erase(transaction.connection().settings().database);
}

// Runs `work`, whose statements name our columns, once the table has them.
template <class Work>
auto onHistory(db::Transaction& transaction, const Work& work) {
    ensureHistoryColumns(transaction);
    try {
        return work();
    } catch (const db::Error& e) {
        forgetColumnsOn(e, transaction);
        throw;
    }
}

// What fits a column of `size` characters.
std::string cut(std::string_view value, std::size_t size) { return text::leftCharacters(value, size); }

std::int64_t newHistoryId(db::Transaction& transaction) {
    EngineQuery id(transaction);
    id.add("EXECUTE PROCEDURE GEN_DOCTO_ID");
    id.execute();
    return id.field("DOCTO_ID").asInt64();
}

// Runs `work` in a transaction of its own on the attachment of `transaction` and commits it.
void onItsOwn(db::Transaction& transaction, const std::function<void(db::Transaction&)>& work) {
    db::Transaction own(transaction.connection());
    own.start();
    try {
        work(own);
        own.commit();
    } catch (...) {
        rollbackQuietly(own);
        throw;
    }
}

// Writes `bytes` to a new file at `path` and syncs it, and its name in the folder, to disk; ""
// on success, else why not (and no file is left).
std::string saveDurably(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) return std::strerror(errno);
    std::string error;
    for (std::size_t done = 0; error.empty() && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = std::strerror(errno);
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
    if (!error.empty()) {
        ::unlink(path.c_str());
        return error;
    }
    const int folder = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

// A name part of letters and digits only (and "-" when `dash`).
std::string nameSafe(std::string_view value, bool dash = false) {
    std::string out;
    for (char c : value)
        if (std::isalnum(static_cast<unsigned char>(c)) || (dash && c == '-')) out += c;
    return out;
}

std::string companyOfName(std::string_view part) {
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%' && i + 2 < part.size() && hex(part[i + 1]) && hex(part[i + 2])) {
            out += static_cast<char>(std::stoi(std::string(part.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += part[i];
        }
    }
    return out;
}

// A kept file as its name tells it.
struct KeptFile {
    std::string path, name, folio;
    std::int64_t histId = 0;
    std::string uuid, codigo, company;
};

std::optional<KeptFile> keptFile(const std::filesystem::path& path) {
    static const std::regex form(
        R"(Timbre_([A-Za-z0-9]*)_\d{8}_\d{6}_\d{3}_(\d{1,18})_([A-Za-z0-9-]*)_([A-Za-z0-9]*)_(.*)\.xml)");
    const std::string name = path.filename().string();
    if (!name.starts_with("Timbre_")) return std::nullopt;
    std::smatch parts;
    if (!std::regex_match(name, parts, form)) return std::nullopt;
    return KeptFile{path.string(),
                    name,
                    parts[1].str(),
                    std::stoll(parts[2].str()),
                    parts[3].str(),
                    parts[4].str(),
                    companyOfName(parts[5].str())};
}

// A file of the older form, "Timbre_<folio>_<yyyymmdd_hhnnss_zzz>.xml", which names no company.
bool olderKeptFile(const std::string& name) {
    static const std::regex form(R"(Timbre_[A-Za-z0-9]*_\d{8}_\d{6}_\d{3}\.xml)");
    return name.starts_with("Timbre_") && std::regex_match(name, form);
}

// The kept files of the folder, by name; with `older`, the paths of the files of the older form too.
std::vector<KeptFile> keptFiles(const std::string& programFolder, std::vector<std::string>* older = nullptr) {
    std::vector<KeptFile> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(programFolder, error)) {
        if (!entry.is_regular_file(error)) continue;
        if (std::optional<KeptFile> f = keptFile(entry.path())) out.push_back(*f);
        else if (older && olderKeptFile(entry.path().filename().string())) older->push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end(), [](const KeptFile& a, const KeptFile& b) { return a.name < b.name; });
    if (older) std::sort(older->begin(), older->end());
    return out;
}

// The kept files of exchanges under way in this process, which no move may take.
std::mutex keptMutex;
std::set<std::string> filesInUse;

class FileInUse {
public:
    explicit FileInUse(std::string path) : path_(std::move(path)) {
        std::lock_guard lock(keptMutex);
        filesInUse.insert(path_);
    }
    ~FileInUse() {
        std::lock_guard lock(keptMutex);
        filesInUse.erase(path_);
    }
    FileInUse(const FileInUse&) = delete;
    FileInUse& operator=(const FileInUse&) = delete;

private:
    std::string path_;
};

// The modification time of a folder at which a listing found no kept file of a company, by folder
// and company (under the lock of moveKeptAnswers): while the folder keeps it, it holds none.
std::map<std::string, std::timespec> nothingFoundAt;

std::optional<std::timespec> modified(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool same(const std::timespec& a, const std::timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether a change made after now would give the folder another time than `time`: the clock a
// file system stamps with has passed it by far more than its grain.
bool settled(const std::timespec& time) {
    std::timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - time.tv_sec >= 2;
}

// The row the answer completes, or a row of its own; the id of the row written.
std::int64_t writeAnswerRow(db::Transaction& transaction, const AnswerRecord& record) {
    if (record.histId != 0) {
        EngineQuery update(transaction);
        update.add("UPDATE ZQFACTURA_HIST_TIMBRES SET XML_TIMBRE_RECIBIDO = :XML_TIMBRE_RECIBIDO, UUID = :UUID, ")
            .add("CODIGO = :CODIGO, MENSAJE = :MENSAJE, PENDIENTE = 'N' ")
            .add("WHERE HIST_TIMBRE_ID = :HIST_TIMBRE_ID AND PENDIENTE = 'S' ");
        update.setBlob("XML_TIMBRE_RECIBIDO", record.received)
            .setText("UUID", cut(record.uuid, 40))
            .setText("CODIGO", cut(record.codigo, 20))
            .setText("MENSAJE", cut(record.mensaje, 1000))
            .setInt("HIST_TIMBRE_ID", record.histId);
        update.execute();
        if (update.rowsAffected() == 1) return record.histId;
    }
    const std::int64_t histId = newHistoryId(transaction);
    EngineQuery insert(transaction);
    insert.add("INSERT INTO ZQFACTURA_HIST_TIMBRES (HIST_TIMBRE_ID, FOLIO, XML, ")
        .add("XML_TIMBRE_RECIBIDO, UUID, CODIGO, MENSAJE, PENDIENTE) VALUES ")
        .add("( :HIST_TIMBRE_ID, :FOLIO, :XML, :XML_TIMBRE_RECIBIDO, :UUID, :CODIGO, :MENSAJE, 'N' ) ");
    insert.setInt("HIST_TIMBRE_ID", histId)
        .setText("FOLIO", record.folio)
        .setText("XML", record.sent)
        .setBlob("XML_TIMBRE_RECIBIDO", record.received)
        .setText("UUID", cut(record.uuid, 40))
        .setText("CODIGO", cut(record.codigo, 20))
        .setText("MENSAJE", cut(record.mensaje, 1000));
    insert.execute();
    return histId;
}

// Whether the row `histId` holds `received` as its answer.
bool holdsAnswer(db::Transaction& transaction, std::int64_t histId, std::string_view received) {
    EngineQuery q(transaction);
    q.add("SELECT PENDIENTE, XML_TIMBRE_RECIBIDO FROM ZQFACTURA_HIST_TIMBRES WHERE HIST_TIMBRE_ID = :HIST_TIMBRE_ID ");
    q.setInt("HIST_TIMBRE_ID", histId);
    q.open();
    return !q.eof() && q.field("PENDIENTE").asString() != "S" && q.field("XML_TIMBRE_RECIBIDO").asBlob() == received;
}

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Writes each line whole to standard error, one after the other, as one writer.
void writeLines(const std::function<bool(std::string& line)>& nextLine) {
    static std::mutex writing;
    std::lock_guard lock(writing);
    std::string line;
    while (nextLine(line)) {
        for (std::size_t done = 0; done < line.size();) {
            const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
            if (n < 0 && errno != EINTR) return;
            if (n > 0) done += static_cast<std::size_t>(n);
        }
    }
}

// The last resort: the journal keeps what the service writes to standard error. An answer up to
// kStandardErrorAnswerBytes goes on the line that says what it is; a longer one in parts of
// kStandardErrorPartBytes on lines of their own, each marked with its number and the name of the
// file that could not be written (`fileName`), so that they can be put back together.
void toStandardError(const AnswerRecord& record, const KeptAnswer& kept, const std::string& fileName) {
    const std::string_view bytes = record.received;
    const std::size_t parts = bytes.size() <= kStandardErrorAnswerBytes
                                  ? 0
                                  : (bytes.size() + kStandardErrorPartBytes - 1) / kStandardErrorPartBytes;
    const std::string mark = "/" + std::to_string(parts) + " of \"" + oneLine(fileName) + "\": ";
    std::size_t written = 0;
    writeLines([&](std::string& line) {
        if (written > parts) return false;
        if (written == 0) {
            line = "Stamping answer kept nowhere: company \"" + companyInLog(record.company) + "\", folio " +
                   oneLine(std::string(record.folio)) + ", UUID " +
                   (record.uuid.empty() ? std::string("(none)") : oneLine(std::string(record.uuid))) + ", code " +
                   oneLine(std::string(record.codigo)) + "; reason: " + oneLine(kept.failure) + ". Answer (" +
                   std::to_string(bytes.size()) + " bytes";
            line += parts == 0 ? ", base64): " + text::base64Encode(bytes)
                               : ", base64 in " + std::to_string(parts) +
                                     " parts, each on a line \"Stamping answer part <n>" + mark + "<base64>\")";
        } else {
            line = "Stamping answer part " + std::to_string(written) + mark +
                   text::base64Encode(bytes.substr((written - 1) * kStandardErrorPartBytes, kStandardErrorPartBytes));
        }
        line += "\n";
        ++written;
        return true;
    });
}

}  // namespace

std::int64_t openExchange(db::Transaction& transaction, const ExchangeRecord& record) {
    std::int64_t histId = 0;
    onItsOwn(transaction, [&](db::Transaction& own) {
        onHistory(own, [&] {
            histId = newHistoryId(own);
            EngineQuery insert(own);
            insert.add("INSERT INTO ZQFACTURA_HIST_TIMBRES (HIST_TIMBRE_ID, FOLIO, XML, PENDIENTE, DOCTO_ID, SISTEMA) ")
                .add("VALUES (:HIST_TIMBRE_ID, :FOLIO, :XML, 'S', :DOCTO_ID, :SISTEMA) ");
            insert.setInt("HIST_TIMBRE_ID", histId)
                .setText("FOLIO", record.folio)
                .setText("XML", record.sent)
                .setInt("DOCTO_ID", record.doctoId)
                .setText("SISTEMA", record.sistema);
            insert.execute();
        });
    });
    return histId;
}

void dropExchange(db::Transaction& transaction, std::int64_t histId) {
    if (histId == 0) return;
    try {
        onItsOwn(transaction, [histId](db::Transaction& own) {
            EngineQuery drop(own);
            drop.add("DELETE FROM ZQFACTURA_HIST_TIMBRES WHERE HIST_TIMBRE_ID = :HIST_TIMBRE_ID AND PENDIENTE = 'S' ");
            drop.setInt("HIST_TIMBRE_ID", histId);
            drop.execute();
        });
    } catch (const std::exception&) {
        // The row stays pending: it says the provider may have stamped, which is the safe side.
    }
}

void noteUnanswered(db::Transaction& transaction, std::int64_t histId, std::string_view reason) {
    if (histId == 0) return;
    try {
        onItsOwn(transaction, [histId, reason](db::Transaction& own) {
            EngineQuery note(own);
            note.add("UPDATE ZQFACTURA_HIST_TIMBRES SET MENSAJE = :MENSAJE ")
                .add("WHERE HIST_TIMBRE_ID = :HIST_TIMBRE_ID AND PENDIENTE = 'S' ");
            note.setText("MENSAJE", cut(reason, 1000)).setInt("HIST_TIMBRE_ID", histId);
            note.execute();
        });
    } catch (const std::exception&) {
        // The row says the exchange got no answer without the reason.
    }
}

std::string keptFileName(const AnswerRecord& record) {
    return "Timbre_" + nameSafe(record.folio) + "_" + fileStamp() + "_" + std::to_string(record.histId) + "_" +
           nameSafe(record.uuid, true) + "_" + nameSafe(record.codigo) + "_" + companyInLog(record.company) + ".xml";
}

std::string companyInLog(std::string_view company) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string key = text::trim(company);
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto u = static_cast<unsigned char>(key[i]);
        // An accented Latin letter: U+00C0..U+00FF in UTF-8.
        const bool latin = u == 0xC3 && i + 1 < key.size() && (static_cast<unsigned char>(key[i + 1]) & 0xC0) == 0x80;
        if (latin) {
            out += key.substr(i++, 2);
        } else if (std::isalnum(u) || u == ' ' || u == '_' || u == '-' || u == '.') {
            out += key[i];
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

KeptAnswer recordAnswer(db::Transaction& transaction, const AnswerRecord& record, const std::string& programFolder,
                        const Reconnect& reconnect, const Reattach& reattach) {
    KeptAnswer kept;
    // The bytes reach the disk before any call on the database, which may throw or hang up.
    const std::string path = programFolder + "/" + keptFileName(record);
    const FileInUse inUse(path);
    const std::string fileError = saveDurably(path, record.received);
    db::Transaction* tr = &transaction;
    for (bool again = true; again;) {
        again = false;
        std::int64_t rowId = 0;
        bool committing = false;
        kept.failure.clear();
        kept.historyUnknown = false;
        try {
            rowId = onHistory(*tr, [&] { return writeAnswerRow(*tr, record); });
            service::holdPoint("history-commit");
            committing = true;
            tr->commit();
            kept.inHistory = true;
        } catch (const std::exception& e) {
            kept.failure = messageOf(e);
            rollbackQuietly(*tr);
            std::optional<bool> there = false;
            if (committing) {
                // The data may have reached the disk with only the acknowledgement lost: ask again.
                service::holdPoint("history-check");
                std::string why;
                there = askAgain<bool>(
                    reconnect,
                    [rowId, received = std::string(record.received)](db::Transaction& t) {
                        return holdsAnswer(t, rowId, received);
                    },
                    why);
                kept.inHistory = there.value_or(false);
                kept.historyUnknown = !there;
                if (!there) kept.failure += "; al consultarla de nuevo: " + why;
            }
            // Written nowhere for certain, because the attachment went: once more on a working one.
            if (reattach && there == false && lostAttachment(e)) {
                std::string why;
                if (db::Transaction* fresh = reattach(why)) {
                    tr = fresh;
                    again = true;
                } else {
                    kept.failure += "; " + why;
                }
            }
        }
    }
    std::error_code ignored;
    if (kept.inHistory) {
        if (fileError.empty()) std::filesystem::remove(path, ignored);
    } else if (fileError.empty()) {
        kept.file = path;
    } else {
        kept.failure += "; el archivo " + path + " no se pudo escribir: " + fileError;
        kept.onStandardError = true;
        toStandardError(record, kept, std::filesystem::path(path).filename().string());
    }
    try {
        if (!tr->active()) tr->start();
    } catch (const std::exception& e) {
        if (kept.inHistory && kept.failure.empty()) kept.failure = messageOf(e);
    }
    return kept;
}

namespace {

// The history's row for a kept file: its pending row completed, or, when that row is gone or
// holds another answer, a row of its own; nothing when the row holds these bytes already.
void moveKeptFile(db::Connection& connection, const KeptFile& file, std::string_view bytes) {
    db::Transaction transaction(connection);
    transaction.start();
    try {
        onHistory(transaction, [&] {
            if (holdsAnswer(transaction, file.histId, bytes)) return;
            const std::string mensaje = "Respuesta recuperada del archivo " + file.name;
            std::string sent;
            {
                EngineQuery q(transaction);
                q.add("SELECT XML FROM ZQFACTURA_HIST_TIMBRES WHERE HIST_TIMBRE_ID = :HIST_TIMBRE_ID ");
                q.setInt("HIST_TIMBRE_ID", file.histId);
                q.open();
                if (!q.eof()) sent = q.text("XML");
            }
            writeAnswerRow(transaction,
                           {file.folio, sent, bytes, file.uuid, file.codigo, mensaje, file.histId, file.company});
        });
        transaction.commit();
    } catch (...) {
        rollbackQuietly(transaction);
        throw;
    }
}

bool readWhole(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

std::string moveKeptAnswers(db::Connection& connection, std::string_view company, const std::string& programFolder,
                            KeptLookup lookup) {
    static std::mutex moving;  // one move at a time, so that no file is taken twice
    std::lock_guard lock(moving);
    const std::string key = programFolder + "\n" + text::trim(company);
    // Taken before the listing: a file put there afterwards changes it.
    const std::optional<std::timespec> before = modified(programFolder);
    if (const auto none = nothingFoundAt.find(key); none != nothingFoundAt.end()) {
        if (lookup == KeptLookup::IfFolderChanged && before && same(none->second, *before)) return {};
        nothingFoundAt.erase(none);
    }
    bool found = false;
    std::string problems;
    for (const KeptFile& file : keptFiles(programFolder)) {
        if (file.company != text::trim(company)) continue;
        found = true;
        {
            std::lock_guard busy(keptMutex);
            if (filesInUse.count(file.path)) continue;
        }
        std::string bytes;
        try {
            if (!readWhole(file.path, bytes)) throw std::runtime_error(std::strerror(errno));
            moveKeptFile(connection, file, bytes);
            std::filesystem::remove(file.path);
        } catch (const std::exception& e) {
            problems += (problems.empty() ? "" : "; ") + file.path + ": " + messageOf(e);
        }
    }
    if (!found && before && settled(*before)) nothingFoundAt[key] = *before;
    return problems;
}

void moveAllKeptAnswers(
    const std::string& programFolder,
    const std::function<std::optional<db::Connection>(std::string_view key, std::string& error)>& connect) {
    std::vector<std::string> older;
    std::set<std::string> companies;
    for (const KeptFile& file : keptFiles(programFolder, &older)) companies.insert(file.company);
    if (!older.empty()) {
        std::string names;
        for (const std::string& path : older) names += (names.empty() ? "" : ", ") + path;
        std::fprintf(stderr,
                     "Kept stamping answers of the older form, which name no company, left for the administrator: %s\n",
                     oneLine(names).c_str());
    }
    for (const std::string& company : companies) {
        std::string problems;
        try {
            std::optional<db::Connection> connection = connect(company, problems);
            if (connection) {
                problems = moveKeptAnswers(*connection, company, programFolder);
                connection->detach();
            }
        } catch (const std::exception& e) {
            problems = messageOf(e);
        }
        if (!problems.empty())
            std::fprintf(stderr, "Kept stamping answers of company \"%s\" not moved into its history: %s\n",
                         companyInLog(company).c_str(), oneLine(problems).c_str());
    }
}

std::vector<HistoryEntry> historyOf(db::Transaction& transaction, std::string_view folio, int doctoId,
                                    std::string_view sistema) {
    return onHistory(transaction, [&] {
        EngineQuery q(transaction);
        q.add("SELECT HIST_TIMBRE_ID, FECHA_HORA, PENDIENTE, UUID, CODIGO, MENSAJE, XML_TIMBRE_RECIBIDO, ")
            .add("DATEDIFF(MILLISECOND FROM FECHA_HORA TO CURRENT_TIMESTAMP) AS EDAD_MS ")
            .add("FROM ZQFACTURA_HIST_TIMBRES ")
            .add("WHERE FOLIO = :FOLIO OR (DOCTO_ID = :DOCTO_ID AND SISTEMA = :SISTEMA) ")
            .add("ORDER BY HIST_TIMBRE_ID DESC ");
        q.setText("FOLIO", folio).setInt("DOCTO_ID", doctoId).setText("SISTEMA", sistema);
        std::vector<HistoryEntry> out;
        for (q.open(); !q.eof(); q.next()) {
            const db::Field age = q.field("EDAD_MS");
            out.push_back({q.field("HIST_TIMBRE_ID").asInt64(), q.field("FECHA_HORA").asString(),
                           q.field("PENDIENTE").asString() == "S", q.text("UUID"), q.text("CODIGO"),
                           q.field("XML_TIMBRE_RECIBIDO").asBlob(), q.text("MENSAJE"),
                           age.isNull() ? std::nullopt : std::optional(std::chrono::milliseconds(age.asInt64()))});
        }
        return out;
    });
}

namespace {

std::string keptClause(const KeptAnswer& kept) {
    if (kept.inHistory) return "quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES)";
    const std::string journal = kept.onStandardError ? "; sus datos quedaron en la salida de errores del servicio" : "";
    if (kept.historyUnknown)
        return (kept.file.empty() ? std::string("no se pudo guardar en un archivo")
                                  : "quedó guardada en el archivo " + kept.file) +
               "; no se sabe si también quedó registrada en el historial de timbrado (ZQFACTURA_HIST_TIMBRES): su "
               "registro no se confirmó (" +
               kept.failure + ")" + journal;
    if (!kept.file.empty())
        return "no se pudo registrar en el historial de timbrado (" + kept.failure +
               ") y quedó guardada en el archivo " + kept.file;
    return "no se pudo guardar (" + kept.failure + ")" + journal;
}

}  // namespace

std::string keptText(const KeptAnswer& kept) {
    return "La respuesta del proveedor de timbrado " + keptClause(kept) + ".";
}

std::string acceptedText(std::string_view uuid, const KeptAnswer& kept) {
    return "El proveedor de timbrado aceptó la factura " +
           (uuid.empty() ? std::string("sin dar un UUID") : "con el UUID " + std::string(uuid)) + "; su respuesta " +
           keptClause(kept) + ".";
}

std::optional<Stamp> findStamp(std::string_view xml) {
    xml = withoutBom(xml);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
    const pugi::xml_node root = doc.document_element();
    const std::string_view version = namespaceOf(root);
    if (localName(root) != "Comprobante" || (version != ns::kCfdi3 && version != ns::kCfdi4)) return std::nullopt;
    for (const pugi::xml_node complemento : children(root, version, "Complemento"))
        for (const pugi::xml_node stamp : children(complemento, ns::kTimbre, "TimbreFiscalDigital")) {
            const std::string uuid = text::trim(stamp.attribute("UUID").value());
            if (!uuid.empty())
                return Stamp{uuid, stamp.attribute("FechaTimbrado").value(), stamp.attribute("SelloCFD").value()};
        }
    return std::nullopt;
}

}  // namespace cfdi
