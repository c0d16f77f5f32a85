/*
 * Grows a copy of the demo company to a requested volume by copying rows it already holds, and
 * separately pads a database with stored procedures up to a given total. Each copied row takes new
 * keys and a few drawn values, while its remaining columns come from the source row. The fill runs
 * in a fixed order: articles, then clients, then the documents that draw on both lists. Keys come
 * from one rising counter, and the transaction is renewed at intervals. Indices that keep no
 * constraint are off while the rows go in and are rebuilt once the stock balances are
 * recalculated.
 */
#include "generator.h"

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/db/db.h"
#include "platform/text/datetime.h"

namespace bench {
namespace {

// Copies one row of a table, by its key, with some columns given anew: each set column is a
// parameter of its own name, cast to the column's type, the others are copied.
class Copier {
public:
    // Builds one INSERT ... SELECT from the table's own column list, so the columns that are not
    // set need no mention here. Names in `set` must match the catalogue's spelling exactly, as the
    // comparison is by whole string. Table and key become part of the SQL text; only the set
    // values and COPY_OF are parameters.
    Copier(db::Transaction& tr, const std::string& table, const std::string& key, const std::vector<std::string>& set)
        : insert_(tr) {
        db::Statement columns(tr);
        // Computed columns are left out because Firebird refuses them in an INSERT. TRIM is needed
        // as the system tables pad names with blanks, which would defeat the comparison with
        // `set`.
        columns.sql(
            "SELECT TRIM(RF.RDB$FIELD_NAME) AS NAME FROM RDB$RELATION_FIELDS RF"
            " JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE"
            " WHERE RF.RDB$RELATION_NAME = :T AND F.RDB$COMPUTED_BLR IS NULL ORDER BY RF.RDB$FIELD_POSITION");
        columns.setText("T", table);
        std::string names, values;
        for (columns.open(); !columns.eof(); columns.next()) {
            const std::string name = columns.field("NAME").asString();
            bool given = false;
            for (const auto& s : set) given |= s == name;
            names += (names.empty() ? "" : ", ") + name;
            // A bare parameter in a select list gives Firebird nothing to infer its type from,
            // hence the cast. With ARTICULO_ID set and ESTATUS not, the list reads
            // "CAST(:ARTICULO_ID AS TYPE OF COLUMN ARTICULOS.ARTICULO_ID), ESTATUS".
            values += (values.empty() ? "" : ", ") +
                      (given ? "CAST(:" + name + " AS TYPE OF COLUMN " + table + "." + name + ")" : name);
        }
        if (names.empty()) throw std::runtime_error("no table " + table);
        insert_.sql("INSERT INTO " + table + " (" + names + ") SELECT " + values + " FROM " + table + " WHERE " + key +
                    " = :COPY_OF");
    }

    // Callers bind the set columns here first; copy() then adds the source key and executes.
    db::Statement& values() { return insert_; }
    void copy(std::int64_t from) {
        insert_.setInt("COPY_OF", from);
        insert_.execute();
        // An INSERT ... SELECT whose source row is absent inserts nothing and raises no error, so
        // the count is what reveals a wrong template key.
        if (insert_.rowsAffected() != 1) throw std::runtime_error("no row to copy in: " + insert_.text());
    }

private:
    db::Statement insert_;
};

// Reads the first column of the first row and ignores further rows; a query without rows throws.
std::int64_t one(db::Transaction& tr, const std::string& sql) {
    db::Statement q(tr);
    q.sql(sql).open();
    if (q.eof()) throw std::runtime_error("no row: " + sql);
    return q.field(q.fieldNames().front()).asInt64();
}

// Throws rather than returning an empty list, so callers may draw an index between 0 and size() -
// 1.
std::vector<std::int64_t> ids(db::Transaction& tr, const std::string& sql) {
    db::Statement q(tr);
    std::vector<std::int64_t> out;
    for (q.sql(sql).open(); !q.eof(); q.next()) out.push_back(q.field(q.fieldNames().front()).asInt64());
    if (out.empty()) throw std::runtime_error("no rows: " + sql);
    return out;
}

// Pads with zeros on the left: 42 at width 6 gives "000042". A number already wider than that is
// kept whole, not cut.
std::string number(std::int64_t n, int width) {
    std::string s = std::to_string(n);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

// The fill's own page cache (8 KiB pages: 512 MiB), so that the indices of the growing tables
// stay in memory; the service's attachments keep the database's default.
constexpr int kFillPageBuffers = 65536;

// Statements of their own transaction, committed: metadata changes are not mixed with the rows.
void runCommitted(db::Connection& cn, const std::vector<std::string>& statements) {
    db::Transaction t(cn);
    t.start();
    for (const auto& sql : statements) db::Statement(t).sql(sql).execute();
    // Firebird carries out metadata changes at commit, so an index is really off, or rebuilt, only
    // from this point.
    t.commit();
}

// The active indices of the database's own tables, those that keep a constraint (primary, unique
// and foreign keys, which Firebird keeps active) or the others. The fill leaves the others off and
// builds each once at the end instead of adding to it row by row; the first get their statistics
// anew, so that the optimizer plans for the filled company and not for the demo.
std::vector<std::string> indices(db::Connection& cn, bool keepingAConstraint) {
    db::Transaction t(cn);
    t.start();
    db::Statement q(t);
    // Indices that are already inactive are not listed, so the fill does not switch on at the end
    // what the demo company had switched off.
    q.sql(std::string("SELECT TRIM(I.RDB$INDEX_NAME) AS NAME FROM RDB$INDICES I"
                      " WHERE COALESCE(I.RDB$SYSTEM_FLAG, 0) = 0 AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0 AND ") +
          (keepingAConstraint ? "" : "NOT ") +
          "EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS C WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME)"
          " ORDER BY I.RDB$INDEX_NAME");
    std::vector<std::string> out;
    for (q.open(); !q.eof(); q.next()) out.push_back(q.field("NAME").asString());
    return out;
}

// Wraps each name into a statement: "ALTER INDEX ", X and " INACTIVE" give "ALTER INDEX X
// INACTIVE". The names go in unquoted.
std::vector<std::string> forEach(const std::vector<std::string>& indices, const std::string& before,
                                 const std::string& after) {
    std::vector<std::string> out;
    for (const auto& index : indices) out.push_back(before + index + after);
    return out;
}

// Sixteen entries, drawn below with the literal bounds 0 to 15; a change in length needs the same
// change there.
const char* const kWords[] = {"Cuaderno", "Lápiz",  "Carpeta", "Marcador", "Cinta",    "Papel", "Sobre",   "Toner",
                              "Grapas",   "Folder", "Libreta", "Pluma",    "Borrador", "Regla", "Tijeras", "Cartulina"};
// Twelve entries, drawn twice per article name with the bounds 0 to 11.
const char* const kQualities[] = {"profesional", "escolar",   "ejecutivo", "económico", "reciclado", "premium",
                                  "mate",        "brillante", "azul",      "negro",     "rojo",      "verde"};

}  // namespace

// GCC 12 at -O3 sees an overlapping copy in std::string's insertion of a literal before a
// temporary string (the folios below), where none can be: a known false positive of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
Generated generate(const std::string& database, const Volume& v) {
    const auto started = std::chrono::steady_clock::now();
    // The same seed and volume give the same draws in the same build; the document dates still
    // move, as they count back from today.
    std::mt19937_64 random(v.seed);
    // Both bounds are inclusive, so a draw over a list must stop at size() - 1.
    auto draw = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };

    // The file is a copy made for the run: its pages need not reach the disk one by one while it
    // fills (each write waited for the disk, and the engine's small cache wrote the index pages
    // of a growing company again and again), only before the service opens it.
    db::ConnectionSettings settings{
        .database = database, .user = "SYSDBA", .password = "", .charset = "UTF8", .pageBuffers = kFillPageBuffers};
    // Forced writes are a flag in the database header, not a property of the connection, so the
    // flag outlasts this attachment and has to be turned on again at the end.
    db::Connection::setForcedWrites(settings, false);
    db::Connection cn = db::Connection::attach(settings);
    // Taken before anything is switched off, since indices() sees only active ones; this same list
    // drives the rebuild.
    const std::vector<std::string> plain = indices(cn, false);
    runCommitted(cn, forEach(plain, "ALTER INDEX ", " INACTIVE"));
    auto tr = std::make_unique<db::Transaction>(cn);
    tr->start();

    // New keys above every key the generators have given, one counter for all tables.
    std::int64_t next = std::max(one(*tr, "SELECT GEN_ID(ID_DOCTOS, 0) FROM RDB$DATABASE"),
                                 one(*tr, "SELECT GEN_ID(ID_CATALOGOS, 0) FROM RDB$DATABASE")) +
                        1000000;
    const std::vector<std::int64_t> lines = ids(*tr, "SELECT LINEA_ARTICULO_ID FROM LINEAS_ARTICULOS");
    const std::vector<std::int64_t> warehouses =
        ids(*tr, "SELECT FIRST 3 ALMACEN_ID FROM ALMACENES ORDER BY ALMACEN_ID");
    // The charge to copy is looked up instead of named by a fixed key, and the amount is then
    // searched under that charge, so the two templates belong together.
    const std::int64_t chargeTemplate =
        one(*tr, "SELECT FIRST 1 DOCTO_CC_ID FROM DOCTOS_CC WHERE NATURALEZA_CONCEPTO = 'C' ORDER BY DOCTO_CC_ID");
    const std::int64_t chargeAmountTemplate =
        one(*tr, "SELECT FIRST 1 IMPTE_DOCTO_CC_ID FROM IMPORTES_DOCTOS_CC WHERE DOCTO_CC_ID = " +
                     std::to_string(chargeTemplate));

    Generated g;
    // Filled by position in prepare(): the order of these members must match the order of the
    // tables there. All have the same type, so the compiler would not notice two that were
    // swapped.
    struct Statements {
        Copier articulo, clave, precio, impuesto, satKey, libres, existencia, imagen;
        Copier cliente, claveCliente, direccion, libresCliente;
        Copier documento, renglon, cargo, importe;
    };
    // Each copier is bound to the transaction it was made with, so a new transaction needs a whole
    // new set.
    auto prepare = [](db::Transaction& t) {
        return std::unique_ptr<Statements>(new Statements{
            {t, "ARTICULOS", "ARTICULO_ID", {"ARTICULO_ID", "NOMBRE", "LINEA_ARTICULO_ID"}},
            {t, "CLAVES_ARTICULOS", "CLAVE_ARTICULO_ID", {"CLAVE_ARTICULO_ID", "CLAVE_ARTICULO", "ARTICULO_ID"}},
            {t, "PRECIOS_ARTICULOS", "PRECIO_ARTICULO_ID", {"PRECIO_ARTICULO_ID", "ARTICULO_ID", "PRECIO"}},
            {t, "IMPUESTOS_ARTICULOS", "IMPUESTO_ART_ID", {"IMPUESTO_ART_ID", "ARTICULO_ID"}},
            {t, "DATOS_ADICIONALES", "DATO_ADICIONAL_ID", {"DATO_ADICIONAL_ID", "ELEM_ID"}},
            {t, "LIBRES_ARTICULOS", "ARTICULO_ID", {"ARTICULO_ID"}},
            {t,
             "DOCTOS_IN_DET",
             "DOCTO_IN_DET_ID",
             {"DOCTO_IN_DET_ID", "ALMACEN_ID", "CLAVE_ARTICULO", "ARTICULO_ID", "UNIDADES"}},
            {t, "IMAGENES_ARTICULOS", "IMAGEN_ARTICULO_ID", {"IMAGEN_ARTICULO_ID", "ARTICULO_ID"}},
            {t, "CLIENTES", "CLIENTE_ID", {"CLIENTE_ID", "NOMBRE"}},
            {t, "CLAVES_CLIENTES", "CLAVE_CLIENTE_ID", {"CLAVE_CLIENTE_ID", "CLAVE_CLIENTE", "CLIENTE_ID"}},
            {t, "DIRS_CLIENTES", "DIR_CLI_ID", {"DIR_CLI_ID", "CLIENTE_ID"}},
            {t, "LIBRES_CLIENTES", "CLIENTE_ID", {"CLIENTE_ID"}},
            {t,
             "DOCTOS_VE",
             "DOCTO_VE_ID",
             {"DOCTO_VE_ID", "TIPO_DOCTO", "FOLIO", "FECHA", "CLAVE_CLIENTE", "CLIENTE_ID", "DIR_CLI_ID",
              "DIR_CONSIG_ID", "DESCRIPCION"}},
            {t,
             "DOCTOS_VE_DET",
             "DOCTO_VE_DET_ID",
             {"DOCTO_VE_DET_ID", "DOCTO_VE_ID", "CLAVE_ARTICULO", "ARTICULO_ID", "UNIDADES", "PRECIO_UNITARIO",
              "PRECIO_TOTAL_NETO"}},
            {t, "DOCTOS_CC", "DOCTO_CC_ID", {"DOCTO_CC_ID", "FOLIO", "FECHA", "CLAVE_CLIENTE", "CLIENTE_ID"}},
            {t,
             "IMPORTES_DOCTOS_CC",
             "IMPTE_DOCTO_CC_ID",
             {"IMPTE_DOCTO_CC_ID", "DOCTO_CC_ID", "DOCTO_CC_ACR_ID", "FECHA", "IMPORTE", "IMPUESTO"}},
        });
    };
    auto s = prepare(*tr);
    // Commits now and then, so that no transaction grows without end.
    int pending = 0;
    // Counts articles, clients and documents, not rows: with 10 lines per document, 2000 steps are
    // at least 22,000 inserted rows in one transaction.
    auto step = [&] {
        if (++pending < 2000) return;
        pending = 0;
        // The statements go before their transaction ends, and are prepared again only once the
        // new one has started.
        s.reset();
        tr->commit();
        tr = std::make_unique<db::Transaction>(cn);
        tr->start();
        s = prepare(*tr);
    };

    struct Article {
        std::int64_t id;
        std::string key;
        double price;
    };
    std::vector<Article> articles;
    for (int i = 0; i < v.articles; ++i) {
        // The price is drawn in cents, so 12345 becomes 123.45 and the range is 5.00 to 2500.00.
        // The first article's key is "G000001".
        Article a{next++, "G" + number(i + 1, 6), static_cast<double>(draw(500, 250000)) / 100};
        std::string name = std::string(kWords[draw(0, 15)]) + " " + kQualities[draw(0, 11)] + " " +
                           kQualities[draw(0, 11)] + " modelo " + number(i + 1, 5);
        // This reference is good only until step() at the end of the pass, which may replace all
        // the copiers.
        auto& art = s->articulo.values();
        art.setInt("ARTICULO_ID", a.id)
            .setText("NOMBRE", name)
            .setInt("LINEA_ARTICULO_ID", lines[draw(0, lines.size() - 1)]);
        // 1001 is the key of the demo article used as the model; the literal keys in the copies
        // below work alike, and copy() throws if one is absent.
        s->articulo.copy(1001);
        s->clave.values()
            .setInt("CLAVE_ARTICULO_ID", next++)
            .setText("CLAVE_ARTICULO", a.key)
            .setInt("ARTICULO_ID", a.id);
        s->clave.copy(5001);
        // Two price lists: the list price and the wholesale one.
        s->precio.values()
            .setInt("PRECIO_ARTICULO_ID", next++)
            .setInt("ARTICULO_ID", a.id)
            .setDouble("PRECIO", a.price);
        s->precio.copy(8001);
        s->precio.values()
            .setInt("PRECIO_ARTICULO_ID", next++)
            .setInt("ARTICULO_ID", a.id)
            .setDouble("PRECIO", a.price * 0.9);
        // The price list is not among the set columns, so it comes from the source row: 8001 for
        // one list, 8002 for the other. A list price of 100.00 gives 90.00 here.
        s->precio.copy(8002);
        s->impuesto.values().setInt("IMPUESTO_ART_ID", next++).setInt("ARTICULO_ID", a.id);
        s->impuesto.copy(11001);
        s->satKey.values().setInt("DATO_ADICIONAL_ID", next++).setInt("ELEM_ID", a.id);
        s->satKey.copy(17001);
        // This table is keyed by the article itself, so no new key is taken from the counter.
        s->libres.values().setInt("ARTICULO_ID", a.id);
        s->libres.copy(1001);
        // One movement of 0 to 500 units for each of up to three warehouses.
        for (std::int64_t w : warehouses) {
            s->existencia.values()
                .setInt("DOCTO_IN_DET_ID", next++)
                .setInt("ALMACEN_ID", w)
                .setText("CLAVE_ARTICULO", a.key)
                .setInt("ARTICULO_ID", a.id)
                .setInt("UNIDADES", draw(0, 500));
            s->existencia.copy(21001);
        }
        // Articles 0, 10, 20 and so on get a picture: 25 articles make 3 of them.
        if (i % 10 == 0) {
            s->imagen.values().setInt("IMAGEN_ARTICULO_ID", next++).setInt("ARTICULO_ID", a.id);
            s->imagen.copy(14001);
        }
        articles.push_back(std::move(a));
        ++g.articles;
        step();
    }

    struct Client {
        std::int64_t id, address;
        std::string key;
    };
    std::vector<Client> clients;
    for (int i = 0; i < v.clients; ++i) {
        // Braced initialisers run left to right, so with the counter at 500 the client gets 500,
        // its address 501, and the counter stands at 502. The address key is kept for the
        // documents.
        Client c{next++, next++, "GC" + number(i + 1, 6)};
        s->cliente.values()
            .setInt("CLIENTE_ID", c.id)
            .setText("NOMBRE", "Cliente de prueba " + number(i + 1, 5) + " S.A. de C.V.");
        s->cliente.copy(13);
        s->claveCliente.values()
            .setInt("CLAVE_CLIENTE_ID", next++)
            .setText("CLAVE_CLIENTE", c.key)
            .setInt("CLIENTE_ID", c.id);
        s->claveCliente.copy(213);
        s->direccion.values().setInt("DIR_CLI_ID", c.address).setInt("CLIENTE_ID", c.id);
        s->direccion.copy(16301);
        s->libresCliente.values().setInt("CLIENTE_ID", c.id);
        s->libresCliente.copy(2);
        clients.push_back(std::move(c));
        ++g.clients;
        step();
    }

    // Two years of documents up to today.
    const text::Date today = text::now().date;
    for (int i = 0; i < v.documents; ++i) {
        const std::int64_t id = next++;
        // Documents need at least one client, and their lines at least one article, because the
        // draws index both lists.
        const Client& c = clients[draw(0, clients.size() - 1)];
        const std::int64_t kind = draw(0, 99);
        // Draws 0 to 79 give "F", 80 to 94 "P" and 95 to 99 "C": about 80, 15 and 5 percent.
        const std::string tipo = kind < 80 ? "F" : kind < 95 ? "P" : "C";
        const text::Date fecha = text::addDays(today, -static_cast<int>(draw(0, 729)));
        s->documento.values()
            .setInt("DOCTO_VE_ID", id)
            .setText("TIPO_DOCTO", tipo)
            .setText("FOLIO", "X" + number(i + 1, 8))
            .setDate("FECHA", fecha)
            .setText("CLAVE_CLIENTE", c.key)
            .setInt("CLIENTE_ID", c.id)
            .setInt("DIR_CLI_ID", c.address)
            .setInt("DIR_CONSIG_ID", c.address)
            .setText("DESCRIPCION", "Documento generado " + std::to_string(i + 1));
        // The header's amounts are not set, so the copy takes them from row 16001; the total
        // summed below goes only to the receivable.
        s->documento.copy(16001);
        double total = 0;
        for (int l = 0; l < v.linesPerDocument; ++l) {
            const Article& a = articles[draw(0, articles.size() - 1)];
            const std::int64_t units = draw(1, 50);
            // Adds up the net line amounts: 3 units at 10.50 add 31.50.
            total += units * a.price;
            s->renglon.values()
                .setInt("DOCTO_VE_DET_ID", next++)
                .setInt("DOCTO_VE_ID", id)
                .setText("CLAVE_ARTICULO", a.key)
                .setInt("ARTICULO_ID", a.id)
                .setInt("UNIDADES", units)
                .setDouble("PRECIO_UNITARIO", a.price)
                .setDouble("PRECIO_TOTAL_NETO", units * a.price);
            s->renglon.copy(16101);
            ++g.lines;
        }
        // Both conditions must hold: with receivablesEvery at 4, documents 0, 4, 8 and so on
        // qualify, and only those drawn as "F" get a charge. The value is a divisor, so it cannot
        // be zero.
        if (tipo == "F" && i % v.receivablesEvery == 0) {
            const std::int64_t charge = next++;
            s->cargo.values()
                .setInt("DOCTO_CC_ID", charge)
                .setText("FOLIO", "G" + number(i + 1, 8))
                .setDate("FECHA", fecha)
                .setText("CLAVE_CLIENTE", c.key)
                .setInt("CLIENTE_ID", c.id);
            s->cargo.copy(chargeTemplate);
            // The amount names the new charge in both document columns, so it applies to that
            // charge itself. A total of 1000 carries a tax of 160.
            s->importe.values()
                .setInt("IMPTE_DOCTO_CC_ID", next++)
                .setInt("DOCTO_CC_ID", charge)
                .setInt("DOCTO_CC_ACR_ID", charge)
                .setDate("FECHA", fecha)
                .setDouble("IMPORTE", total)
                .setDouble("IMPUESTO", total * 0.16);
            s->importe.copy(chargeAmountTemplate);
            ++g.receivables;
        }
        ++g.documents;
        step();
    }
    // Same order as in step(): copiers first, then the commit, which keeps the rows added since
    // the last full batch.
    s.reset();
    tr->commit();

    // The stock balances, one row per article and warehouse, whatever the fill's rows told them.
    runCommitted(cn, {"EXECUTE PROCEDURE RECALC_SALDOS_ARTALM"});
    // Comes after the balances, so their rows are in the rebuilt indices too. The rebuild also
    // computes these indices' statistics, which leaves only the constraint indices for the next
    // statement.
    runCommitted(cn, forEach(plain, "ALTER INDEX ", " ACTIVE"));
    runCommitted(cn, forEach(indices(cn, true), "SET STATISTICS INDEX ", ""));

    // The ERP's own numbering goes on after the new keys.
    for (const char* sequence : {"ID_DOCTOS", "ID_CATALOGOS"})
        runCommitted(cn, {std::string("ALTER SEQUENCE ") + sequence + " RESTART WITH " + std::to_string(next)});
    cn.detach();
    // Done after the detach, on the file with no attachment of the fill left.
    db::Connection::setForcedWrites(settings, true);
    g.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return g;
}
#pragma GCC diagnostic pop

// Returns how many procedures there were before. Numbering starts at that count: 180 present and a
// total of 183 create numbers 180, 181 and 182. With the total already reached, nothing is
// created.
int addProcedures(const std::string& database, int total) {
    db::ConnectionSettings settings{.database = database, .user = "SYSDBA", .password = "", .charset = "UTF8"};
    db::Connection::setForcedWrites(settings, false);
    db::Connection cn = db::Connection::attach(settings);
    int had = 0;
    {
        // The block ends the counting transaction before the metadata changes begin.
        db::Transaction tr(cn);
        tr.start();
        db::Statement q(tr);
        had = static_cast<int>(q.sql("SELECT COUNT(*) AS N FROM RDB$PROCEDURES").firstInteger("N"));
    }
    std::vector<std::string> statements;
    for (int n = had; n < total; ++n) {
        const std::string name = "ZQ_BENCH_PROC_" + std::to_string(n);
        // The number goes into the name and the body, so no two procedures are alike; they read no
        // table and return one row.
        statements.push_back("CREATE PROCEDURE " + name +
                             " (CLIENTE INTEGER, DESDE DATE, HASTA DATE, MONEDA CHAR(1)) RETURNS (CLIENTE_ID INTEGER, "
                             "SALDO NUMERIC(15,2), CARGOS NUMERIC(15,2), FECHA DATE) AS BEGIN CLIENTE_ID = :CLIENTE; "
                             "SALDO = " +
                             std::to_string(n) + "; CARGOS = 0; FECHA = :HASTA; SUSPEND; END");
        // Commits in batches of 200, with the second condition sending off the remainder: 450 new
        // procedures go as 200, 200 and 50.
        if (statements.size() == 200 || n + 1 == total) {
            runCommitted(cn, statements);
            statements.clear();
        }
    }
    cn.detach();
    db::Connection::setForcedWrites(settings, true);
    return had;
}

}  // namespace bench
