// Lock directories that say who holds them: the owner line a holder writes,
// the release, and which left-over locks are taken over (a dead process of
// this host, a zombie, a process id used again) and which never are (a
// living holder, another host, an owner that cannot be read).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool/lockdir.h"

namespace {

struct LockDir : testing::Test {
  std::string dir, lock;

  void SetUp() override {
    std::string pattern = testing::TempDir() + "lockdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    lock = dir + "/test.lock";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  std::string Owner() const {
    std::ifstream in(lock + "/owner", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A lock directory left with this owner file content.
  void LeftWith(const std::string &owner) const {
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    std::ofstream(lock + "/owner", std::ios::binary) << owner;
  }
};

std::string Host() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// A field of a process's /proc stat (3 the state, 22 the start time).
std::string StatField(pid_t pid, int number) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= number; i++) fields >> field;
  return field;
}
std::string StartOf(pid_t pid) { return StatField(pid, 22); }

// A process id that no process holds any more.
pid_t DeadProcess() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(LockDir, HolderWritesWhoItIsAndReleasesEverything) {
  ASSERT_EQ(lock_dir_take(lock.c_str(), 0700), lock_taken);
  struct stat info;
  ASSERT_EQ(stat(lock.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0700, 0700u);
  EXPECT_EQ(Owner(), std::to_string(getpid()) + " " + Host() + " " + StartOf(getpid()) + "\n");
  EXPECT_EQ(lock_dir_take(lock.c_str(), 0700), lock_busy);  // this process is alive
  lock_dir_release(lock.c_str());
  EXPECT_NE(access(lock.c_str(), F_OK), 0);
  EXPECT_EQ(lock_dir_take((dir + "/missing/test.lock").c_str(), 0700), lock_error);
}

TEST_F(LockDir, OnlyADeadHolderOfThisHostIsTakenOver) {
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  // The zombie is reaped only after the cases below.
  while (StatField(zombie, 3) != "Z") usleep(1000);
  const std::string host = Host(), me = std::to_string(getpid());
  struct Case {
    std::string what, owner;
    lock_result result;
  } cases[] = {
      {"dead process", std::to_string(DeadProcess()) + " " + host + " 12345\n", lock_taken},
      {"zombie", std::to_string(zombie) + " " + host + " " + StartOf(zombie) + "\n", lock_taken},
      {"process id used again", me + " " + host + " 1\n", lock_taken},
      {"living process", me + " " + host + " " + StartOf(getpid()) + "\n", lock_busy},
      {"living process, start unknown", me + " " + host + " 0\n", lock_busy},
      {"another host", std::to_string(DeadProcess()) + " elsewhere.example 12345\n", lock_busy},
      {"no owner file", "", lock_busy},
      {"owner line without its line end", std::to_string(DeadProcess()) + " " + host + " 12345", lock_busy},
      {"owner line damaged", "-1 " + host + " 12345\n", lock_busy},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LeftWith(c.owner);
    if (c.owner.empty()) {
      ASSERT_EQ(unlink((lock + "/owner").c_str()), 0);
    }
    EXPECT_EQ(lock_dir_take(lock.c_str(), 0755), c.result);
    if (c.result == lock_taken) {
      EXPECT_EQ(Owner(), me + " " + host + " " + StartOf(getpid()) + "\n");
      lock_dir_release(lock.c_str());
      EXPECT_NE(access(lock.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(Owner(), c.owner);
      std::string command = "rm -rf '" + lock + "'";
      ASSERT_EQ(system(command.c_str()), 0);
    }
  }
  waitpid(zombie, nullptr, 0);
}

TEST_F(LockDir, OneOfManyTakersWins) {
  // Sixteen processes find the same dead holder at once: exactly one takes
  // the lock; the others, which all stay alive until every one has tried,
  // find it held.
  LeftWith(std::to_string(DeadProcess()) + " " + Host() + " 12345\n");
  int start[2], results[2];
  ASSERT_EQ(pipe(start), 0);
  ASSERT_EQ(pipe(results), 0);
  std::vector<pid_t> takers;
  for (int i = 0; i < 16; i++) {
    pid_t child = fork();
    if (child == 0) {
      char byte;
      close(start[1]);
      close(results[0]);
      if (read(start[0], &byte, 1) != 0) _exit(3);
      byte = "tbe"[lock_dir_take(lock.c_str(), 0755)];
      if (write(results[1], &byte, 1) != 1) _exit(3);
      close(results[1]);
      pause();
      _exit(0);
    }
    takers.push_back(child);
  }
  close(start[0]);
  close(start[1]);  // all start at once
  close(results[1]);
  std::string answers;
  char byte;
  while (answers.size() < takers.size() && read(results[0], &byte, 1) == 1) answers += byte;
  close(results[0]);
  for (pid_t child : takers) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 't'), 1) << answers;
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 'b'), 15) << answers;
}

}  // namespace
