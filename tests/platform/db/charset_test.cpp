#include <gtest/gtest.h>

#include "fixture.h"

namespace {

const std::string ninoUtf8 = "Ni\xC3\xB1o";
const std::string ninoLatin1 = "Ni\xF1o";

struct Read {
    std::string name, memo, code;
};

void write(const std::string& charset, int id, const std::string& value) {
    db::Connection cn = dbtest::connect(charset);
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("INSERT INTO T_TEXT (ID, NAME, MEMO, CODE) VALUES (:ID, :V, :V, :V)").setInt("ID", id).setText("V", value);
    q.execute();
    tr.commit();
}

Read read(const std::string& charset, int id) {
    db::Connection cn = dbtest::connect(charset);
    db::Transaction tr(cn);
    tr.start();
    db::Statement q(tr);
    q.sql("SELECT NAME, MEMO, CODE FROM T_TEXT WHERE ID = :ID").setInt("ID", id).open();
    EXPECT_FALSE(q.eof());
    return {q.field("NAME").asString(), q.field("MEMO").asString(), q.field("CODE").asString()};
}

// The database's default set is ISO8859_1; each attachment gets the text in its own set,
// CHAR(4) included: "Niñ" is padded to four characters whatever their byte width.
TEST(Charset, EachAttachmentReadsTheOthersWritingInItsOwnSet) {
    write("UTF8", 1, ninoUtf8.substr(0, 4));
    write("ISO8859_1", 2, ninoLatin1.substr(0, 3));
    write("UTF8", 3, ninoUtf8);
    Read a = read("ISO8859_1", 1);
    EXPECT_EQ(a.name, ninoLatin1.substr(0, 3));
    EXPECT_EQ(a.memo, ninoLatin1.substr(0, 3));
    EXPECT_EQ(a.code, ninoLatin1.substr(0, 3) + " ");
    Read b = read("UTF8", 2);
    EXPECT_EQ(b.name, ninoUtf8.substr(0, 4));
    EXPECT_EQ(b.memo, ninoUtf8.substr(0, 4));
    EXPECT_EQ(b.code, ninoUtf8.substr(0, 4) + " ");
    EXPECT_EQ(read("ISO8859_1", 3).memo, ninoLatin1);
    EXPECT_EQ(read("UTF8", 3).name, ninoUtf8);
    EXPECT_EQ(read("UTF8", 3).code, ninoUtf8);
}

TEST(Charset, ShortCharIsBlankPaddedToItsCharacters) {
    write("UTF8", 4, "\xC3\xB1");
    EXPECT_EQ(read("UTF8", 4).code, "\xC3\xB1   ");
    EXPECT_EQ(read("ISO8859_1", 4).code, "\xF1   ");
}

TEST(Charset, TextWithNoFormInTheColumnsSetIsRefused) {
    EXPECT_THROW(write("UTF8", 5, "\xE2\x82\xAC"), db::Error);  // the euro sign has no ISO8859_1 form
}

}  // namespace
