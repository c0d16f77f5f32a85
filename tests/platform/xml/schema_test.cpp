// Schema validation: the tax authority's own CFDI 3.3 sample against its schema, a broken copy,
// text that is not XML, a schema that does not exist, and many validations at once.
#include <gtest/gtest.h>

#include <thread>

#include "platform/xml/schema.h"
#include "platform/xml/xml.h"
#include "support/files.h"

namespace {

TEST(Schema, ValidatesAndNamesTheFirstProblem) {
    const std::string schema = zq::test::fixturePath("sat/cfdi33-with-complements.xsd");
    std::string sample = zq::test::readFixture("cfdi/cfdi33-real.xml");
    EXPECT_EQ(xml::validateWithSchema(schema, sample), "");

    std::string broken = sample;
    broken.replace(broken.find("Version=\"3.3\""), 13, "Version=\"9.9\"");
    EXPECT_EQ(xml::validateWithSchema(schema, broken),
              "Element '{http://www.sat.gob.mx/cfd/3}Comprobante', attribute 'Version': The value '9.9' does not match "
              "the fixed value constraint '3.3'.");
    EXPECT_NE(xml::validateWithSchema(schema, "<cfdi:Comprobante"), "");
    EXPECT_THROW(xml::validateWithSchema(zq::test::fixturePath("sat/no-such.xsd"), sample), xml::Error);

    std::vector<std::thread> threads;
    std::vector<std::string> results(8, "not run");
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { results[i] = xml::validateWithSchema(schema, i % 2 ? sample : broken); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i].empty(), i % 2 == 1) << i;
}

}  // namespace
