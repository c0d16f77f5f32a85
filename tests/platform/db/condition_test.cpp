// The client's search condition: what the language accepts is rebuilt with bound literals;
// anything else is refused at its first token.
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/db/condition.h"

namespace {

const db::ConditionScope kScope{{
    {"A", {"ARTICULO_ID", "NOMBRE", "ESTATUS", "UNIDAD_VENTA"}},
    {"B", {"ARTICULO_ID", "CLAVE_ARTICULO"}},
    {"C", {"ARTICULO_ID", "PRECIO"}},
}};

// `n` comparisons joined by OR, each "C.PRECIO = i".
std::string ors(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " OR C.PRECIO = " : "C.PRECIO = ") + std::to_string(i);
    return s;
}

// `n` values in one IN list.
std::string inList(int n) {
    std::string s = "B.ARTICULO_ID IN (";
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += ",";
        s += std::to_string(i);
    }
    return s + ")";
}

TEST(Condition, LargeConditionsAreRefusedWithTheirLimit) {
    using Limit = db::ConditionTooLarge::Limit;
    EXPECT_EQ(db::parseCondition(ors(100), kScope).literals.size(), 100u);
    EXPECT_EQ(db::parseCondition(inList(100), kScope).literals.size(), 100u);
    EXPECT_EQ(db::parseCondition("A.NOMBRE IS NULL AND " + inList(99), kScope).literals.size(), 99u);
    struct Case {
        std::string text;
        Limit limit;
        std::size_t bound;
    } cases[] = {
        {ors(101), Limit::Comparisons, 100},
        {inList(101), Limit::Comparisons, 100},
        {"A.NOMBRE IS NULL AND " + inList(100), Limit::Comparisons, 100},
        {"A.NOMBRE = '" + std::string(4084, 'x') + "'", Limit::Bytes, 4096},  // 4097 bytes
        {ors(14000), Limit::Bytes, 4096},
    };
    for (const auto& c : cases) {
        try {
            db::parseCondition(c.text, kScope);
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 60);
        } catch (const db::ConditionTooLarge& e) {
            EXPECT_EQ(e.limit(), c.limit) << c.text.substr(0, 60);
            EXPECT_EQ(e.bound(), c.bound);
        }
    }
    // A text of exactly the byte limit is parsed; smaller limits are the caller's to choose.
    EXPECT_EQ(db::parseCondition("A.NOMBRE = '" + std::string(4083, 'x') + "'", kScope).literals.size(), 1u);
    EXPECT_THROW(db::parseCondition(ors(3), kScope, {.maxBytes = 4096, .maxComparisons = 2}), db::ConditionTooLarge);
}

TEST(Condition, AcceptedConditionsAreRebuiltWithParameters) {
    struct Case {
        const char* text;
        const char* sql;
    } cases[] = {
        {"WHERE A.NOMBRE LIKE 'CUA%'", "(A.NOMBRE LIKE :CONDICION_1)"},
        {"  where nombre = 'x' ", "(A.NOMBRE = :CONDICION_1)"},
        {"precio >= 10.5 and (b.clave_articulo starting with 'CUA' or not a.estatus <> 'A')",
         "(C.PRECIO >= :CONDICION_1 AND (B.CLAVE_ARTICULO STARTING WITH :CONDICION_2 OR NOT A.ESTATUS <> "
         ":CONDICION_3))"},
        {"C.PRECIO < -1 OR C.PRECIO > 1000 OR C.PRECIO <= 0 OR C.PRECIO=5",
         "(C.PRECIO < :CONDICION_1 OR C.PRECIO > :CONDICION_2 OR C.PRECIO <= :CONDICION_3 OR C.PRECIO = :CONDICION_4)"},
        {"A.UNIDAD_VENTA IS NULL OR A.UNIDAD_VENTA IS NOT NULL",
         "(A.UNIDAD_VENTA IS NULL OR A.UNIDAD_VENTA IS NOT NULL)"},
        {"B.ARTICULO_ID IN (1001, 1002,1003) AND A.NOMBRE CONTAINING 'd''or'",
         "(B.ARTICULO_ID IN (:CONDICION_1, :CONDICION_2, :CONDICION_3) AND A.NOMBRE CONTAINING :CONDICION_4)"},
        {"((A.NOMBRE = ';--'))", "(((A.NOMBRE = :CONDICION_1)))"},
    };
    for (const auto& c : cases) {
        db::Condition condition = db::parseCondition(c.text, kScope);
        EXPECT_EQ(condition.sql, c.sql) << c.text;
    }
    auto c = db::parseCondition("A.NOMBRE CONTAINING 'd''or' OR C.PRECIO = -12.50", kScope);
    ASSERT_EQ(c.literals.size(), 2u);
    EXPECT_EQ(c.literals[0].text, "d'or");
    EXPECT_FALSE(c.literals[0].number);
    EXPECT_EQ(c.literals[1].text, "-12.50");
    EXPECT_TRUE(c.literals[1].number);

    for (const char* empty : {"", "   "}) EXPECT_TRUE(db::parseCondition(empty, kScope).empty());
}

TEST(Condition, RefusedAtTheFirstTokenRefused) {
    struct Case {
        const char* text;
        const char* token;
    } cases[] = {
        {"A.NOMBRE = 'x'; DELETE FROM ARTICULOS", ";"},
        {"A.NOMBRE = 'x' -- comentario", "--"},
        {"A.NOMBRE = 'x' /* comentario */", "/*"},
        {"A.NOMBRE = 'x' OR 1 = 1", "1"},
        {"A.ARTICULO_ID IN (SELECT ARTICULO_ID FROM ARTICULOS)", "SELECT"},
        {"(SELECT 1 FROM RDB$DATABASE) = 1", "SELECT"},
        {"A.CLAVE = 'x'", "CLAVE"},
        {"Z.NOMBRE = 'x'", "Z"},
        {"PASSWORD = 'x'", "PASSWORD"},
        {"ARTICULO_ID = 1", "ARTICULO_ID"},  // every alias has it
        {"A.NOMBRE = 'abc", "'abc"},
        {"(A.NOMBRE = 'x'", ""},
        {"A.NOMBRE = 'x')", ")"},
        {"A.NOMBRE = B.CLAVE_ARTICULO", "B"},
        {"UPPER(A.NOMBRE) = 'X'", "UPPER"},
        {"A.NOMBRE = 'x' UNION SELECT 1", "UNION"},
        {"A.NOMBRE LIKE 'x' ESCAPE '!'", "ESCAPE"},
        {"\"NOMBRE\" = 'x'", "\""},
        {"A.NOMBRE = 'x' AND", ""},
        {"WHERE", ""},
        {"A.NOMBRE || 'x' = 'xx'", "|"},
        {"C.PRECIO = 99999999999999999999999", "99999999999999999999999"},
        {"A.NOMBRE = :PARAM", ":"},
        {"A.NOMBRE IS 'x'", "'x'"},
    };
    for (const auto& c : cases) {
        try {
            db::parseCondition(c.text, kScope);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const db::ConditionError& e) {
            EXPECT_EQ(e.token(), c.token) << c.text;
        }
    }
    std::string deep(100, '(');
    EXPECT_THROW(db::parseCondition(deep + "A.NOMBRE = 'x'" + std::string(100, ')'), kScope), db::ConditionError);
}

TEST(Condition, ColumnsComeFromTheSystemTablesAndLiteralsAreBound) {
    dbtest::run("RECREATE TABLE T_CONDICION (ID INTEGER, NOMBRE VARCHAR(20), PRECIO NUMERIC(15,2))");
    dbtest::run("INSERT INTO T_CONDICION VALUES (1, 'uno''s', 10.5)");
    dbtest::run("INSERT INTO T_CONDICION VALUES (2, 'dos', 20)");
    db::Connection cn = dbtest::connect();
    db::Transaction tr(cn);
    tr.start();
    auto scope = db::ConditionScope::read(tr, {{"t", "T_CONDICION"}});
    ASSERT_EQ(scope.aliases.size(), 1u);
    EXPECT_EQ(scope.aliases[0].name, "T");
    EXPECT_EQ(scope.aliases[0].columns, (std::vector<std::string>{"ID", "NOMBRE", "PRECIO"}));

    struct Case {
        const char* text;
        int rows;
    } cases[] = {{"NOMBRE = 'uno''s'", 1}, {"t.precio >= 10.50", 2}, {"PRECIO = 20 AND ID IN (1, 2)", 1}, {"", 2}};
    for (const auto& c : cases) {
        db::Condition condition = db::parseCondition(c.text, scope);
        db::Statement q(tr);
        q.add("SELECT COUNT(*) AS N FROM T_CONDICION T");
        if (!condition.empty()) q.add("WHERE " + condition.sql);
        condition.bind(q);
        q.open();
        EXPECT_EQ(q.field("N").asInt(), c.rows) << c.text;
    }
}

}  // namespace
