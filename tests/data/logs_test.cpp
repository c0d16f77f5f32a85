/*
 * Checks what GeneraLogs and LogErrores leave on disk: file names, exact bytes, and what happens
 * when calls overlap or the folder cannot be written. Every test builds a LogFolder first, because
 * the log functions write into the program folder it sets. Tests that need known stamps replace
 * the clock with setClock and put it back with an empty function, after any threads have been
 * joined. Files are then read back as bytes and mostly counted too, so a lost or extra log shows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "erp/logs.h"
#include "erp/program_folder.h"
#include "log_folder.h"

namespace {

using zq::test::LogFolder;
using zq::test::readFile;

TEST(Logs, StampNamesAndLines) {
    LogFolder folder;
    // The stamp puts the day before the month and pads to two digits: 3 January 2025, 9:05:07 and
    // 4 ms give 03_01_25 and 09_05_07_04, while the 123 ms of the second clock stay three digits.
    text::setClock([] { return text::DateTime{{2025, 1, 3}, {9, 5, 7, 4}}; });
    erp::LogErrores("Err-GET_LISTAS", "{\"resultado\":{\"mensaje\": \"contraseña   ::exception\", \"status\": 500}}");
    erp::GeneraLogs("GET_CLIENTES", "DB: DEMO");
    text::setClock([] { return text::DateTime{{2025, 12, 31}, {23, 59, 58, 123}}; });
    erp::GeneraLogs("GET_CLIENTES", "DB: OTRA\nsegunda linea");
    text::setClock({});

    // The ñ must come out as the single byte F1. The expected literal is split after it because a
    // hex escape would also take the following a.
    EXPECT_EQ(readFile(folder.path() / "Log_Err-GET_LISTAS_Fecha_03_01_25_Hora_09_05_07_04.txt"),
              "Err-GET_LISTAS: Fecha y hora de proceso: Fecha_03_01_25_Hora_09_05_07_04\r\n"
              "Valor Salida: \r\n"
              "{\"resultado\":{\"mensaje\": \"contrase\xF1"
              "a   ::exception\", \"status\": 500}}\r\n");
    // Two calls of one label leave one file with the second call's lines.
    EXPECT_EQ(readFile(folder.path() / "Log_GET_CLIENTES.txt"),
              "GET_CLIENTES: Fecha y hora de proceso: Fecha_31_12_25_Hora_23_59_58_123\r\n"
              "Valor entrada: \r\n"
              "DB: OTRA\r\nsegunda linea\r\n");
    EXPECT_EQ(folder.fileCount(), 2u);
}

TEST(Logs, ConcurrentCallsKeepTheirLinesApart) {
    LogFolder folder;
    constexpr int kCalls = 50;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i) {
        threads.emplace_back([i] {
            std::string n = std::to_string(i);
            erp::GeneraLogs("CALL" + n, "DB: EMPRESA" + n);
            erp::LogErrores("Err-CALL" + n, "error " + n);
            erp::GeneraLogs("SHARED", "DB: " + n);
        });
    }
    for (auto& t : threads) t.join();

    // Each thread writes one log and one error log of its own, and all of them write SHARED: 50 +
    // 50 + 1 = 101 files.
    EXPECT_EQ(folder.fileCount(), 2u * kCalls + 1);
    auto lines = [](const std::string& content) {
        std::vector<std::string> out;
        std::size_t pos = 0, end;
        while ((end = content.find("\r\n", pos)) != std::string::npos) {
            out.push_back(content.substr(pos, end - pos));
            pos = end + 2;
        }
        // Text after the last CR LF is not returned as a line, so this check is what catches it.
        EXPECT_EQ(pos, content.size()) << "every line ends with CR LF";
        return out;
    };
    for (int i = 0; i < kCalls; ++i) {
        std::string n = std::to_string(i);
        auto call = lines(readFile(folder.path() / ("Log_CALL" + n + ".txt")));
        ASSERT_EQ(call.size(), 3u);
        EXPECT_TRUE(call[0].starts_with("CALL" + n + ": Fecha y hora de proceso: Fecha_"));
        EXPECT_EQ(call[1], "Valor entrada: ");
        EXPECT_EQ(call[2], "DB: EMPRESA" + n);
    }
    int errors = 0;
    // The running clock stamps these names, so the files are found by listing the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with("Log_Err-CALL")) continue;
        ++errors;
        auto error = lines(readFile(entry.path()));
        ASSERT_EQ(error.size(), 3u) << name;
        std::string label = error[0].substr(0, error[0].find(':'));
        EXPECT_TRUE(name.starts_with("Log_" + label + "_Fecha_")) << name;
        EXPECT_EQ(error[1], "Valor Salida: ");
        // "Err-CALL" is eight characters, so the label "Err-CALL7" gives "7" and must go with
        // "error 7".
        EXPECT_EQ(error[2], "error " + label.substr(8));
    }
    EXPECT_EQ(errors, kCalls);
    // Any thread may write last, so only the shape is fixed: three lines from one call, not a mix.
    auto shared = lines(readFile(folder.path() / "Log_SHARED.txt"));
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_TRUE(shared[2].starts_with("DB: "));
}

// Failures of one label in one millisecond: every one keeps a file of its own, named with a
// suffix after the first, and a file already there under that name is never replaced.
TEST(Logs, ErrorLogsOfOneMillisecondNeverReplaceEachOther) {
    LogFolder folder;
    const std::string base = "Log_Err-GET_LISTAS_Fecha_03_01_25_Hora_09_05_07_04";
    folder.write(base + ".txt", "an earlier run's log\r\n");
    text::setClock([] { return text::DateTime{{2025, 1, 3}, {9, 5, 7, 4}}; });
    constexpr int kCalls = 40;
    std::vector<std::thread> threads;
    for (int i = 0; i < kCalls; ++i)
        threads.emplace_back([i] { erp::LogErrores("Err-GET_LISTAS", "error " + std::to_string(i)); });
    for (auto& t : threads) t.join();
    text::setClock({});

    EXPECT_EQ(readFile(folder.path() / (base + ".txt")), "an earlier run's log\r\n");
    std::set<std::string> messages;
    // The earlier file holds the plain name, so the 40 calls take the suffixes -2 to -41.
    for (int n = 2; n <= kCalls + 1; ++n) {
        const std::string name = base + "-" + std::to_string(n) + ".txt";
        const std::string content = readFile(folder.path() / name);
        const std::string head =
            "Err-GET_LISTAS: Fecha y hora de proceso: Fecha_03_01_25_Hora_09_05_07_04\r\nValor Salida: \r\nerror ";
        ASSERT_TRUE(content.starts_with(head)) << name << ": " << content;
        // Exactly its own three lines: the number of one call and the line end.
        const std::string number = content.substr(head.size());
        ASSERT_TRUE(number.size() > 2 && number.ends_with("\r\n")) << name;
        // In "17\r\n" the first non-digit is at 2, which is 4 - 2; a second call's lines in the
        // same file would leave it short of size - 2.
        ASSERT_EQ(number.find_first_not_of("0123456789"), number.size() - 2) << name << ": " << content;
        messages.insert(number.substr(0, number.size() - 2));
    }
    EXPECT_EQ(messages.size(), std::size_t{kCalls});
    EXPECT_EQ(folder.fileCount(), std::size_t{kCalls + 1});
}

TEST(Logs, UnwritableFolderRaises) {
    LogFolder folder;
    folder.write("file", "");
    erp::setProgramFolder((folder.path() / "file").string());  // no folder can be made under a file
    EXPECT_THROW(erp::GeneraLogs("X", "y"), std::runtime_error);
    EXPECT_THROW(erp::LogErrores("Err-X", "y"), std::runtime_error);
}

}  // namespace
