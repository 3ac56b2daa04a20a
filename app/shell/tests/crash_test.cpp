/*
 * Tests the crash log from both ends: how a failure becomes one line of text, and how the lines
 * are read back as reports. The fixture gives each test its own data folder, where lines go to
 * crash.log and an earlier file is kept as crash.log.1. Some tests write these files by hand to
 * control exact bytes and sizes, while the last ones let a child process die and then read what it
 * left on disk.
 */
#include "shell/crash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "test_dir.hpp"

namespace {

class CrashLog : public ::testing::Test {
 protected:
  CrashLog() { ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1); }
  ~CrashLog() override { ::unsetenv("SONVEL_DATA_DIR"); }

  void write(const char* name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
  }
  std::string read(const char* name) {
    std::ifstream in(dir.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TestDir dir;
};

TEST(CrashLine, ReplacesEachLineBreakOfTheMessageOnly) {
  // Each break character is replaced by its own space, mark and space, so "\r\n" yields two marks.
  // The result stays a single line, which the line-based reader relies on.
  EXPECT_EQ(crash::crash_line(12, "a\r\nb", "src/x.cpp:7", "main"),
            "[12] panic: a \xE2\x8F\x8E  \xE2\x8F\x8E b at src/x.cpp:7 (thread main)");
  EXPECT_EQ(crash::crash_line(0, "plain", "f:1", "unnamed"), "[0] panic: plain at f:1 (thread unnamed)");
}

TEST(CrashLine, ExceptionMessages) {
  // The message is read inside the handler, as the current exception exists only there. A string
  // literal arrives as const char*, since auto decays it.
  auto message_of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return crash::current_exception_message();
    }
  };
  EXPECT_EQ(message_of(std::runtime_error("boom")), "boom");
  EXPECT_EQ(message_of(std::string("owned")), "owned");
  EXPECT_EQ(message_of("borrowed"), "borrowed");
  EXPECT_EQ(message_of(42), "<non-string panic payload>");
}

TEST_F(CrashLog, RecordAppendsOneLineWithThreadName) {
  std::thread([] {
    pthread_setname_np(pthread_self(), "");
    crash::record("first", "a.cpp:1");
  }).join();
  crash::record("second", "b.cpp:2");
  std::string text = read("crash.log");
  EXPECT_NE(text.find("] panic: first at a.cpp:1 (thread unnamed)\n"), std::string::npos);
  // The main thread's name depends on the test binary, so the match stops before it.
  EXPECT_NE(text.find("] panic: second at b.cpp:2 (thread "), std::string::npos);
  auto reports = crash::crash_reports_since(0);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].line.back(), ')');
}

TEST_F(CrashLog, RotatesOnlyAboveTheLimit) {
  // Exactly 65536 bytes is still within the limit, so "kept" is appended and pushes the file over
  // it. The next record moves that file to crash.log.1 first and starts a new one holding only
  // "moved".
  write("crash.log", std::string(65536, 'x'));
  crash::record("kept", "a:1");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "crash.log.1"));
  EXPECT_GT(std::filesystem::file_size(dir.path() / "crash.log"), 65536u);
  crash::record("moved", "a:2");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "crash.log.1"));
  EXPECT_NE(read("crash.log").find("panic: moved"), std::string::npos);
  EXPECT_EQ(read("crash.log").find("kept"), std::string::npos);
}

TEST_F(CrashLog, ReaderKeepsWellFormedLinesAfterTheTime) {
  write("crash.log.1", "[5] old\n");
  write("crash.log",
        "[] empty\n[+] plus\n[-3] negative\n[1a] letter\nno bracket\n"
        "[18446744073709551616] too big\n[+7] plus seven\n[12] twelve\r\n[18446744073709551615] max");
  auto reports = crash::crash_reports_since(0);
  // One report comes from the older file and three from the newer. 18446744073709551616 is 2^64
  // and overflows, while one less is accepted; "+7" reads as 7, a trailing "\r" is dropped, and
  // the last line needs no line break.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].ts, 5u);
  EXPECT_EQ(reports[1].ts, 7u);
  EXPECT_EQ(reports[1].line, "[+7] plus seven");
  EXPECT_EQ(reports[2].line, "[12] twelve");
  EXPECT_EQ(reports[3].ts, 18446744073709551615u);
  EXPECT_EQ(reports[0].to_json().dump(), R"({"ts":5,"line":"[5] old"})");

  // The bound is exclusive: 12 leaves only the largest time, and 11 lets the line of time 12 in as
  // well.
  EXPECT_EQ(crash::crash_reports_since(12).size(), 1u);
  EXPECT_EQ(crash::crash_reports_since(11).size(), 2u);
}

TEST_F(CrashLog, ReaderAnswersTheLastTwenty) {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += "[" + std::to_string(i) + "] x\n";
  write("crash.log", text);
  auto reports = crash::crash_reports_since(0);
  ASSERT_EQ(reports.size(), 20u);
  // Of times 1 to 25 the last twenty are 6 to 25, still oldest first.
  EXPECT_EQ(reports.front().ts, 6u);
  EXPECT_EQ(reports.back().ts, 25u);
}

TEST_F(CrashLog, InvalidUtf8FileContributesNothing) {
  write("crash.log.1", "[1] bad \xFF\n");
  write("crash.log", "[2] good\n");
  auto reports = crash::crash_reports_since(0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].ts, 2u);
}

TEST(CrashLogWithoutFolder, ReaderAnswersNothing) {
  ::unsetenv("SONVEL_DATA_DIR");
  EXPECT_TRUE(crash::crash_reports_since(0).empty());
}

TEST_F(CrashLog, TerminateHandlerRecordsTheEscapingException) {
  // The statement runs in a child process, so the hook is not installed in the test process. The
  // log survives in the shared folder and is read afterwards.
  EXPECT_DEATH(
      {
        crash::install_panic_hook();
        std::thread([] { throw std::runtime_error("escaped\nline"); }).join();
      },
      "");
  auto reports = crash::crash_reports_since(0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].line.find("panic: escaped \xE2\x8F\x8E line at "), std::string::npos);
}

TEST_F(CrashLog, FatalRecordsAndExitsWith101) {
  // Also requires the message on the child's standard error.
  EXPECT_EXIT(crash::fatal("no app data dir"), ::testing::ExitedWithCode(101), "no app data dir");
  ASSERT_EQ(crash::crash_reports_since(0).size(), 1u);
}

TEST(BuildTarget, NamesThisPlatform) {
  EXPECT_EQ(crash::build_target().first, "linux");
}

}  // namespace
