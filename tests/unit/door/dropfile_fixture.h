// Shared set-up of the drop-file tests: a fresh door-control record and
// start-up state, a temporary start directory that each test runs in (the
// BBS node directory), and the one writer of drop-file fixtures.
#pragma once

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "door/ODCore.h"
#include "door/ODExitInfo.h"
#include "door/ODInEx.h"
#include "tests/door_startup_state.h"

class DropFileTest : public ::testing::Test {
 protected:
  // A fixed base for modification times, so "newer" is exact.
  static constexpr time_t kBaseTime = 1700000000;

  void SetUp() override {
    memset(&od_control, 0, sizeof od_control);
    eODLifecycleState = kODStateNotStarted;
    ResetStartupState();
    for (const char *variable : {"TASK", "SBBSNNUM", "RA", "QUICK", "PCB", "BBS", "WCNODEID", "SBBSNODE"}) {
      unsetenv(variable);
    }
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    saved_cwd_ = saved;
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/gourlo-drop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    ASSERT_EQ(chdir(pattern.c_str()), 0);
    char resolved[4096];
    ASSERT_NE(getcwd(resolved, sizeof resolved), nullptr);
    dir_ = resolved;
  }

  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    ResetStartupState();
  }

  // A fresh record, state and start directory within one test.
  void Reset() {
    TearDown();
    SetUp();
  }

  static void ResetStartupState() {
    ResetDoorStartupState();
    od_control.node_number = 1;
    ODInitSetDorinfoName();
    od_control.node_number = 0;
  }

  // Fixture texts, also for helpers outside the test classes.
 public:
  // A fixture file from tests/unit/door/dropfiles.
  static std::string Fixture(const char *name) {
    std::ifstream in(std::string(GOURLO_TEST_DATA) + "/dropfiles/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Writes a file relative to the start directory, creating its directories;
  // a modification time of 0 leaves the file's own. Returns its path.
  static std::string Write(const std::string &path, const std::string &content, time_t mtime = 0) {
    std::filesystem::path file(path);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (mtime != 0) {
      struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
      EXPECT_EQ(utimes(path.c_str(), times), 0);
    }
    return path;
  }

  // The content with line n (from 1) replaced; text may hold several lines.
  static std::string WithLine(const std::string &content, int n, const std::string &text) {
    size_t start = 0;
    for (int line = 1; line < n; line++) start = content.find('\n', start) + 1;
    size_t end = content.find('\n', start);
    return content.substr(0, start) + text + content.substr(end);
  }

  // The first count lines of the content.
  static std::string FirstLines(const std::string &content, int count) {
    size_t end = 0;
    for (int line = 0; line < count; line++) end = content.find('\n', end) + 1;
    return content.substr(0, end);
  }

 protected:
  // Reads a file with the reader of a name-table index, as the search would.
  static bool ReadAs(int index, const std::string &path) {
    ODStringCopy(szDropFilePath, path.c_str(), kODDropPathSize);
    return ODInitReadFoundDropFile(index);
  }

  std::string dir_;
  std::string saved_cwd_;
};
