// The shared endpoint frame: commit for writers only, rollback and error body on failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/frame.h"
#include "data/log_folder.h"
#include "erp/errors.h"
#include "platform/db/db.h"
#include "platform/db/internal.h"

namespace {

using zq::test::LogFolder;

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto datos = folder_.path() / "datos";
        std::filesystem::create_directory(datos);
        auto cn = db::Connection::create(
            {.database = (datos / "EMP.fdb").string(), .user = "SYSDBA", .password = "", .charset = "UTF8"});
        db::Transaction tr(cn);
        tr.start();
        db::Statement(tr).sql("CREATE TABLE T (A INTEGER)").execute();
        tr.commit();
        cn.detach();
        folder_.write("Conexion.ini", "[CONEXION]\r\nDATOS=" + datos.string() + "/\r\n");
        spec_.name = "updatePRUEBA";
        spec_.args = {rest::in("StrConexion"), rest::out("Error")};
        spec_.result = rest::ArgType::Text;
    }

    rest::Call run(bool writer, const api::FrameBody& body) {
        rest::Call call(spec_);
        call.set(0, std::string("EMP"));
        api::runFrame(call, {.label = "PRUEBA", .logInput = "DB: EMP", .writer = writer}, body);
        return call;
    }

    int rows() {
        rest::Call call = run(false, [](data::TfrmDataModule& dm) {
            auto& q = dm.IBQuery();
            q.sql("SELECT COUNT(*) AS N FROM T").open();
            return q.field("N").asString();
        });
        return std::stoi(std::get<std::string>(call.result()));
    }

    static std::string insert(data::TfrmDataModule& dm) {
        dm.IBQuery().sql("INSERT INTO T VALUES (1)").execute();
        return "ok";
    }

    LogFolder folder_;
    rest::MethodSpec spec_;
};

TEST_F(FrameTest, WritersCommitReadersRollBack) {
    rest::Call reader = run(false, insert);
    EXPECT_EQ(reader.responseContent(), "ok");
    EXPECT_EQ(std::get<std::string>(reader.value(1)), "");
    EXPECT_EQ(rows(), 0);

    rest::Call writer = run(true, insert);
    EXPECT_EQ(writer.responseContent(), "ok");
    EXPECT_EQ(rows(), 1);
}

TEST_F(FrameTest, FailureRollsBackAndAnswersByKind) {
    struct Case {
        std::function<void()> raise;
        std::string body;
    } cases[] = {
        {[] { throw erp::DivByZero("Division by zero"); },
         "{\"resultado\":{\"mensaje\": \"Division by zero   ::EDivByZero\", \"status\": 500}}"},
        {[] { throw erp::InOutError("File not found"); },
         "{\"resultado\":{\"mensaje\": \"File not found   ::EInOutError\", \"status\": 500}}"},
        {[] { throw std::runtime_error("dice \"no\""); },
         "{\"resultado\":{\"mensaje\": \"dice \\\"no\\\"   ::exception\", \"status\": 500}}"},
        // A wait on the server given up at the call's bound reads as a server that cannot be reached.
        {[] { throw db::givenUp(db::Error("Error reading data from the connection.", {db::gds::netReadError})); },
         "{\"resultado\":{\"mensaje\": \"No se puede hacer contacto con el servidor BD.   ::exception\", "
         "\"status\": 500}}"},
        // So does a link to it that broke, in the service's words.
        {[] { throw db::Lost(db::Error("Error reading data from the connection.", {db::gds::netReadError})); },
         "{\"resultado\":{\"mensaje\": \"No se puede hacer contacto con el servidor BD.   ::exception\", "
         "\"status\": 500}}"},
        // A commit of the body's own whose answer never came may have been stored: nobody can tell.
        {[] {
             throw db::unknownOutcome(db::Error("Error reading data from the connection.", {db::gds::netReadError}));
         },
         "{\"resultado\":{\"mensaje\": \"No se sabe si quedó guardado: se perdió el contacto con el servidor BD "
         "mientras se confirmaba. Búsquelo en el ERP antes de enviarlo de nuevo.   ::exception\", \"status\": 500}}"},
    };
    for (const auto& c : cases) {
        rest::Call call = run(true, [&](data::TfrmDataModule& dm) {
            insert(dm);
            c.raise();
            return std::string("never");
        });
        EXPECT_EQ(call.responseContent(), c.body);
        EXPECT_EQ(std::get<std::string>(call.value(1)), c.body);
        EXPECT_EQ(std::get<std::string>(call.result()), "");
    }
    EXPECT_EQ(rows(), 0);
    std::size_t errorLogs = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
        errorLogs += e.path().filename().string().starts_with("Log_Err-PRUEBA_Fecha_") ? 1 : 0;
    EXPECT_GE(errorLogs, 1u);  // one per failure, the same name within one millisecond

    // What is no std::exception is left to the dispatcher.
    EXPECT_THROW(run(false, [](data::TfrmDataModule&) -> std::string { throw 42; }), int);
}

// An endpoint that names its progress has it after the message of the generic kind only.
TEST_F(FrameTest, ProgressFollowsTheGenericMessage) {
    std::string paso = "0";
    auto failWith = [&](std::function<void()> raise) {
        rest::Call call(spec_);
        call.set(0, std::string("EMP"));
        api::runFrame(call, {.label = "PRUEBA", .progress = &paso}, [&](data::TfrmDataModule&) -> std::string {
            paso = std::string(1, '7');
            raise();
            return "never";
        });
        return call.responseContent();
    };
    EXPECT_EQ(failWith([] { throw std::runtime_error("sin fecha"); }),
              "{\"resultado\":{\"mensaje\": \"sin fecha- X7   ::exception\", \"status\": 500}}");
    EXPECT_EQ(failWith([] { throw erp::InOutError("sin archivo"); }),
              "{\"resultado\":{\"mensaje\": \"sin archivo   ::EInOutError\", \"status\": 500}}");
    EXPECT_EQ(failWith([] { throw std::runtime_error("bad input parameters"); }),
              "{\"resultado\":{\"mensaje\": \"Verifique sus parametros de entrada   ::exception\", \"status\": 500}}");
}

TEST_F(FrameTest, ConnectionFailureIsTheErrorText) {
    folder_.write("Conexion.ini", "[CONEXION]\r\nVERSIONMSP=2021\r\n");
    rest::Call call = run(false, insert);
    EXPECT_EQ(call.responseContent(),
              "{\"resultado\":{\"mensaje\": \"Version 2021 incorrecta para establecer conexion   ::exception\", "
              "\"status\": 500}}");
}

// Attachments are kept between calls, but "Conexion.ini" is read on every one: what it says
// now decides where the next call goes, or which message it gets.
TEST_F(FrameTest, AChangedConexionIniTakesEffectOnTheNextCall) {
    auto other = folder_.path() / "otros";
    std::filesystem::create_directory(other);
    std::filesystem::copy_file(folder_.path() / "datos" / "EMP.fdb", other / "EMP.fdb");
    run(true, insert);
    ASSERT_EQ(rows(), 1);

    const std::string noConnection = "{\"resultado\":{\"mensaje\": \"%s   ::exception\", \"status\": 500}}";
    auto failure = [&](const std::string& message) {
        std::string body = noConnection;
        return body.replace(body.find("%s"), 2, message);
    };
    struct Case {
        std::string ini, reply;
    } cases[] = {
        {"[CONEXION]\r\nDATOS=" + other.string() + "/\r\n", "0"},
        {"[CONEXION]\r\nDATOS=" + other.string() + "/\r\nVERSIONMSP=2018\r\n",
         failure("Version 2018 incorrecta para establecer conexion")},
        {"[CONEXION]\r\nDATOS=" + (folder_.path() / "ninguna").string() + "/\r\n",
         failure("La carpeta de datos Microsip no es válida BD.")},
        {"[CONEXION]\r\nDATOS=" + (folder_.path() / "datos").string() + "/\r\n", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        folder_.write("Conexion.ini", c.ini);
        rest::Call call = run(false, [](data::TfrmDataModule& dm) {
            auto& q = dm.IBQuery();
            q.sql("SELECT COUNT(*) AS N FROM T").open();
            return q.field("N").asString();
        });
        EXPECT_EQ(call.responseContent(), c.reply);
    }
}

// A call that computes on two attachments while an ERP transaction that altered a procedure is
// left open: both take the procedure up, and get the change's forms half made, which stay with an
// attachment after the change is rolled back, when its check can no longer tell. The first
// attachment's check refuses the run; the other, never asked, must not compute the run once more
// nor any later call.
TEST_F(FrameTest, NoAttachmentOfARunRefusedDuringAChangeKeepsItsForms) {
    const db::ConnectionSettings settings{
        .database = (folder_.path() / "datos" / "EMP.fdb").string(), .user = "SYSDBA", .password = "", .charset = "UTF8"};
    db::Connection erp = db::Connection::attach(settings);
    auto define = [&](db::Transaction& tr, int v) {
        db::Statement(tr)
            .sql("CREATE OR ALTER PROCEDURE P_STEP RETURNS (V INTEGER) AS BEGIN V = " + std::to_string(v) +
                 "; SUSPEND; END")
            .execute();
    };
    {
        db::Transaction tr(erp);
        tr.start();
        define(tr, 1);
        tr.commit();
    }
    db::Transaction update(erp);
    update.start();
    define(update, 2);

    // What each of the run's modules reads of P_STEP, or the call's failure.
    auto read = [&](bool rollBackOnSecondRun) {
        std::optional<data::TfrmDataModule> first, second;
        std::vector<int> values;
        try {
            api::onOneDefinition(false, [&](api::DefinitionRun& run) {
                if (rollBackOnSecondRun && !run.first() && update.active()) update.rollback();
                values.clear();
                for (std::optional<data::TfrmDataModule>* module : {&first, &second}) {
                    module->emplace();
                    std::string error;
                    api::requireConnection((*module)->Conexion("EMP", error), error);
                    (*module)->trTrans().start();
                    run.uses(**module);
                }
                for (std::optional<data::TfrmDataModule>* module : {&first, &second})
                    values.push_back((*module)->IBQuery().sql("SELECT V FROM P_STEP").firstInteger("V"));
                run.requireUnchanged();
            });
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::to_string(values.at(0)) + " " + std::to_string(values.at(1));
    };
    // The ERP rolls back while the call runs once more: that run and the later calls read the
    // procedure as committed.
    EXPECT_EQ(read(true), "1 1");
    for (int n = 0; n < 3; ++n) EXPECT_EQ(read(false), "1 1") << n;
}

}  // namespace

namespace {

TEST_F(FrameTest, GuardedBodyForEndpointsWithoutDataModule) {
    rest::Call ok(spec_);
    api::runGuarded(ok, {.label = "MOTOR", .logInput = "DB: EMP", .jsonContentType = true},
                    [&] { api::setReply(ok, {.jsonContentType = true}, "{\"a\": 1}"); });
    EXPECT_EQ(ok.responseContent(), "{\"a\": 1}");
    EXPECT_EQ(ok.responseContentType(), "application/json; charset=ISO-8859-1");
    EXPECT_EQ(std::get<std::string>(ok.value(1)), "");
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "Log_MOTOR.txt"));

    rest::Call failed(spec_);
    api::runGuarded(failed, {.label = "MOTOR", .errorLabel = "Err-FACTURA"},
                    [] { throw erp::InOutError("sin archivo"); });
    const std::string body = "{\"resultado\":{\"mensaje\": \"sin archivo   ::EInOutError\", \"status\": 500}}";
    EXPECT_EQ(failed.responseContent(), body);
    EXPECT_EQ(std::get<std::string>(failed.value(1)), body);
    bool logged = false;
    for (const auto& e : std::filesystem::directory_iterator(folder_.path()))
        logged |= e.path().filename().string().starts_with("Log_Err-FACTURA_Fecha_");
    EXPECT_TRUE(logged);
}

// Where no log can be written, the failure still reaches someone: standard error (the journal
// under systemd) gets the error log's reason and its text, on one line.
TEST_F(FrameTest, AnErrorLogThatCannotBeWrittenGoesToStandardError) {
    folder_.write("file", "");
    erp::setProgramFolder((folder_.path() / "file").string());  // no file can be made under a file
    rest::Call call(spec_);
    testing::internal::CaptureStderr();
    api::runGuarded(call, {.label = "MOTOR"}, [&] { api::setReply(call, {}, "never"); });
    const std::string stderrText = testing::internal::GetCapturedStderr();

    // The call log failed first, and that is the reply.
    const std::string reply = call.responseContent();
    ASSERT_TRUE(reply.starts_with("{\"resultado\":{\"mensaje\": \"Cannot create file \\\"")) << reply;
    const std::string head = "Error log Err-MOTOR not written (Cannot create file \"" +
                             (folder_.path() / "file").string() + "/Log_Err-MOTOR_Fecha_";
    ASSERT_TRUE(stderrText.starts_with(head)) << stderrText;
    const std::string tail = "); Valor Salida: " + reply + "\n";
    EXPECT_TRUE(stderrText.ends_with(tail)) << stderrText;
    EXPECT_EQ(stderrText.find('\n'), stderrText.size() - 1) << stderrText;
}

}  // namespace
