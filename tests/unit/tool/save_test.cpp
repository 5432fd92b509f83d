// atomic_text, the one safe save: new files, unchanged content, numbered
// hard-link backups from the lowest free number, and failures that leave the
// target as it was with no temporary file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/tool.h"

namespace {

struct SaveTest : testing::Test {
  std::string dir;
  mode_t old_mask = 0;

  void SetUp() override {
    std::string pattern = testing::TempDir() + "save-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    old_mask = umask(077);  // as the tool runs
  }
  void TearDown() override {
    umask(old_mask);
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
};

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
}

struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> names_in(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (dirent *entry = readdir(d))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SaveTest, NewFileGetsTheGivenModeWhateverTheMask) {
  for (mode_t mode : {0600, 0644}) {
    std::string target = path(mode == 0600 ? "a.json" : "b.tsv");
    ASSERT_TRUE(atomic_text(target.c_str(), "text\n", mode == 0600 ? 1 : 0, mode));
    EXPECT_EQ(read_file(target), "text\n");
    EXPECT_EQ(stat_of(target).st_mode & 07777, mode);
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.json", "b.tsv"}));
}

TEST_F(SaveTest, UnchangedContentIsNotRewritten) {
  std::string target = path("gourlo.json");
  write_file(target, "{}", 0640);
  struct stat before = stat_of(target);
  ASSERT_TRUE(atomic_text(target.c_str(), "{}", 1, 0600));
  struct stat after = stat_of(target);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode & 07777, 0640u);  // with backups: not even the mode
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"gourlo.json"});

  ASSERT_TRUE(atomic_text(target.c_str(), "{}", 0, 0644));  // without backups: the mode is set again
  after = stat_of(target);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST_F(SaveTest, ContentThatOnlyStartsOrEndsTheSameIsChanged) {
  struct Case {
    const char *old_text, *new_text;
  } cases[] = {{"abcd", "abc"}, {"ab", "abc"}, {"abd", "abc"}, {"", "a"}, {"a", ""}};
  for (const Case &c : cases) {
    std::string target = path("t");
    write_file(target, c.old_text);
    ino_t inode = stat_of(target).st_ino;
    ASSERT_TRUE(atomic_text(target.c_str(), c.new_text, 0, 0600));
    EXPECT_EQ(read_file(target), c.new_text);
    EXPECT_NE(stat_of(target).st_ino, inode) << c.old_text << " -> " << c.new_text;
  }
}

TEST_F(SaveTest, BackupsAreHardLinksUnderTheLowestFreeNumber) {
  std::string target = path("gourlo.json");
  write_file(target, "one");
  write_file(target + ".previous.1", "kept");
  write_file(target + ".previous.3", "kept");
  ino_t first = stat_of(target).st_ino;
  ASSERT_TRUE(atomic_text(target.c_str(), "two", 1, 0600));
  EXPECT_EQ(stat_of(target + ".previous.2").st_ino, first);
  ino_t second = stat_of(target).st_ino;
  ASSERT_TRUE(atomic_text(target.c_str(), "three", 1, 0600));
  EXPECT_EQ(stat_of(target + ".previous.4").st_ino, second);
  EXPECT_EQ(read_file(target), "three");
  EXPECT_EQ(read_file(target + ".previous.2"), "one");
  EXPECT_EQ(read_file(target + ".previous.1"), "kept");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"gourlo.json", "gourlo.json.previous.1", "gourlo.json.previous.2",
                                                     "gourlo.json.previous.3", "gourlo.json.previous.4"}));
}

TEST_F(SaveTest, NoBackupNumberLeftFailsAndKeepsTheTarget) {
  std::string target = path("gourlo.json");
  write_file(target, "old");
  write_file(target + ".previous.9999", "kept");
  EXPECT_FALSE(atomic_text(target.c_str(), "new", 9999, 0600));
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"gourlo.json", "gourlo.json.previous.9999"}));
  ASSERT_TRUE(atomic_text(target.c_str(), "new", 9998, 0600));
  EXPECT_EQ(read_file(target + ".previous.9998"), "old");
}

TEST_F(SaveTest, FailuresLeaveNoTemporaryFile) {
  // A target that is a directory: the new text is written to the temporary
  // file, then the backup link or the rename fails.
  std::string target = path("taken");
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  write_file(target + "/inside", "x");
  for (int backup : {0, 1}) {
    EXPECT_FALSE(atomic_text(target.c_str(), "text", backup, 0600)) << backup;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"taken"});
  }

  EXPECT_FALSE(atomic_text(path("missing/gourlo.json").c_str(), "text", 1, 0600));
  std::string long_name(4090 - dir.size(), 'n');
  EXPECT_FALSE(atomic_text(path(long_name).c_str(), "text", 1, 0600));
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"taken"});
}

}  // namespace
