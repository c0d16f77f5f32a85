// The data module's document files: CodificaPDF encodes a file whole; GeneraPDF renders
// nothing, but fails when the template the document's type selects cannot be opened.
#include <gtest/gtest.h>

#include "data/data_module.h"
#include "log_folder.h"
#include "support/test_database.h"

namespace {

using data::TfrmDataModule;

class PdfDocumentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written for each test once both members exist, because the folder of database_ goes into
        // DATOS.
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + database_.folder() + "/\r\nUSUARIO=SYSDBA\r\n");
    }

    zq::test::LogFolder folder_;
    zq::test::TestDatabase database_;
};

TEST_F(PdfDocumentsTest, GeneraPdfOpensTheTemplateOfTheDocumentsType) {
    TfrmDataModule dm;
    std::string error;
    ASSERT_TRUE(dm.Conexion(database_.name(), error)) << error;
    dm.trTrans().start();
    folder_.write("Factura_VE_CFDI.fr3", "<TfrxReport/>");
    EXPECT_EQ(dm.GeneraPDF("FA0000003", "", "VE", "CFDI", 1823.52, 16004), "");
    // The only template in the folder is Factura_VE_CFDI.fr3. Each row changes modulo or tipoFact,
    // so none of them selects it and each must raise with the message prefix checked below.
    for (const auto& [modulo, tipoFact, id] : std::vector<std::tuple<std::string, std::string, int>>{
             {"PV", "CFDI", 16502}, {"VE", "", 16004}, {"XX", "CFDI", 16004}}) {
        try {
            dm.GeneraPDF("X", "", modulo, tipoFact, 0, id);
            ADD_FAILURE() << modulo << " " << tipoFact;
        } catch (const std::exception& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Ocurrió un error al generar el PDF. Error: ")) << e.what();
        }
    }
}

TEST_F(PdfDocumentsTest, CodificaPdfEncodesTheWholeFile) {
    // The length 4 keeps the leading zero byte, where a plain C string would end. 00 FF 10 encodes
    // to "AP8Q" and the remaining 7A to "eg==", so a read that stops at a zero or alters a byte
    // shows.
    folder_.write("bytes.bin", std::string("\0\xff\x10z", 4));
    EXPECT_EQ(TfrmDataModule::CodificaPDF((folder_.path() / "bytes.bin").string()), "AP8Qeg==");
    EXPECT_THROW(TfrmDataModule::CodificaPDF((folder_.path() / "no-existe.pdf").string()), std::exception);
}

}  // namespace
