// Lock directories that say who holds them: the owner line a holder writes,
// the modes, the release, which left-over locks are taken over (a dead
// process of this host, a zombie, a process id used again) and which never
// are (a living holder, another host, an owner that cannot be read, the
// claim of an older taker), which temporary directories of makers beside the
// lock are removed, and holders and takers killed at any instant.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <set>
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
  // The names in the test's directory.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR *listing = opendir(dir.c_str());
    while (const dirent *entry = listing ? readdir(listing) : nullptr)
      if (entry->d_name[0] != '.' || (entry->d_name[1] != '\0' && entry->d_name[1] != '.')) names.insert(entry->d_name);
    if (listing) closedir(listing);
    return names;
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
  // The modes of the game's locks and of the sync lock, less the umask.
  mode_t mask = umask(022);
  for (mode_t mode : {0755, 0700}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(lock_dir_take(lock.c_str(), mode), lock_taken);
    struct stat info;
    ASSERT_EQ(stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(Owner(), std::to_string(getpid()) + " " + Host() + " " + StartOf(getpid()) + "\n");
    EXPECT_EQ(Names(), std::set<std::string>{"test.lock"});
    EXPECT_EQ(lock_dir_take(lock.c_str(), mode), lock_busy);  // this process is alive
    EXPECT_EQ(Names(), std::set<std::string>{"test.lock"});
    lock_dir_release(lock.c_str());
    EXPECT_EQ(Names(), std::set<std::string>{});
  }
  umask(mask);
  EXPECT_EQ(lock_dir_take((dir + "/missing/test.lock").c_str(), 0700), lock_error);

  // A name that leaves no room for the maker after it: the lock is made in
  // place and then given its owner.
  const std::string name(240, 'n'), lock_in_place = dir + "/" + name;
  ASSERT_EQ(lock_dir_take(lock_in_place.c_str(), 0755), lock_taken);
  std::ifstream in(lock_in_place + "/owner");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, std::to_string(getpid()) + " " + Host() + " " + StartOf(getpid()));
  EXPECT_EQ(lock_dir_take(lock_in_place.c_str(), 0755), lock_busy);
  lock_dir_release(lock_in_place.c_str());
  EXPECT_EQ(Names(), std::set<std::string>{});
}

TEST_F(LockDir, OnlyADeadHolderOfThisHostIsTakenOver) {
  pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  // The zombie is reaped only after the cases below.
  while (StatField(zombie, 3) != "Z") usleep(1000);
  const std::string host = Host(), me = std::to_string(getpid());
  const pid_t dead = DeadProcess();
  const std::string dead_owner = std::to_string(dead) + " " + host + " 12345\n";
  struct Case {
    std::string what, owner;
    lock_result result;
    std::string beside = "";  // another file in the lock
  } cases[] = {
      {"dead process", dead_owner, lock_taken},
      {"zombie", std::to_string(zombie) + " " + host + " " + StartOf(zombie) + "\n", lock_taken},
      {"process id used again", me + " " + host + " 1\n", lock_taken},
      {"dead process, a taker's owner file left part-written", dead_owner, lock_taken, "owner.new-1"},
      {"dead process, an older taker's claim named after another owner", dead_owner, lock_taken, "claim-1-2"},
      {"living process", me + " " + host + " " + StartOf(getpid()) + "\n", lock_busy},
      {"living process, start unknown", me + " " + host + " 0\n", lock_busy},
      {"another host", std::to_string(DeadProcess()) + " elsewhere.example 12345\n", lock_busy},
      {"no owner file", "", lock_busy},
      {"owner line without its line end", std::to_string(DeadProcess()) + " " + host + " 12345", lock_busy},
      {"owner line damaged", "-1 " + host + " 12345\n", lock_busy},
      // Numbers out of their range make no owner, however far out.
      {"process id 0", "0 " + host + " 12345\n", lock_busy},
      {"process id INT_MAX", "2147483647 " + host + " 12345\n", lock_busy},
      {"process id 2^31", "2147483648 " + host + " 12345\n", lock_busy},
      {"process id 2^32 past a dead one", std::to_string(dead + (1LL << 32)) + " " + host + " 12345\n", lock_busy},
      {"process id 2^63", "9223372036854775808 " + host + " 12345\n", lock_busy},
      {"process id beyond 64 bits", "99999999999999999999 " + host + " 12345\n", lock_busy},
      {"process id -2^63", "-9223372036854775808 " + host + " 12345\n", lock_busy},
      {"process id with a sign", "+" + dead_owner, lock_busy},
      {"start time 2^64", std::to_string(dead) + " " + host + " 18446744073709551616\n", lock_busy},
      {"start time beyond 64 bits", std::to_string(dead) + " " + host + " 99999999999999999999\n", lock_busy},
      {"start time -1", std::to_string(dead) + " " + host + " -1\n", lock_busy},
      {"dead process, largest start time", std::to_string(dead) + " " + host + " 18446744073709551615\n", lock_taken},
      {"dead process, blanks before the fields", std::string(" ") + std::to_string(dead) + "  " + host + "\t12345\n",
       lock_taken},
      {"dead process, claimed by an older taker", dead_owner, lock_busy, "claim-" + std::to_string(dead) + "-12345"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LeftWith(c.owner);
    if (c.owner.empty()) {
      ASSERT_EQ(unlink((lock + "/owner").c_str()), 0);
    }
    if (!c.beside.empty()) std::ofstream(lock + "/" + c.beside) << "12";
    EXPECT_EQ(lock_dir_take(lock.c_str(), 0755), c.result);
    if (c.result == lock_taken) {
      EXPECT_EQ(Owner(), me + " " + host + " " + StartOf(getpid()) + "\n");
      lock_dir_release(lock.c_str());
      EXPECT_EQ(Names(), std::set<std::string>{});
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

TEST_F(LockDir, TemporaryDirectoriesOfMakersThatNoLongerRunAreRemoved) {
  // A maker killed while making or releasing the lock leaves its directory
  // under "test.lock.tmp-PID-START-HOST". The next taker removes those of
  // processes of this host that no longer run, whatever they hold, and
  // leaves every other name alone.
  pid_t living = fork();
  if (living == 0) {
    pause();
    _exit(0);
  }
  while (StartOf(living).empty()) usleep(1000);
  const std::string host = Host(), prefix = "test.lock.tmp-";
  const std::string dead = std::to_string(DeadProcess());
  struct Leftover {
    std::string name;
    bool owner;  // holds an owner file
    bool removed;
  } leftovers[] = {
      {prefix + dead + "-12345-" + host, true, true},
      {prefix + dead + "-0-" + host, false, true},
      {prefix + std::to_string(living) + "-1-" + host, true, true},  // process id used again
      {prefix + std::to_string(living) + "-" + StartOf(living) + "-" + host, true, false},
      {prefix + std::to_string(living) + "-0-" + host, false, false},
      {prefix + dead + "-12345-elsewhere.example", true, false},
      {prefix + dead + "-12345-", false, false},
      {prefix + dead + "-18446744073709551615-" + host, false, true},
      {prefix + dead + "-18446744073709551616-" + host, false, false},
      {prefix + dead + "-99999999999999999999-" + host, false, false},
      {prefix + std::to_string(std::stoll(dead) + (1LL << 32)) + "-12345-" + host, false, false},
      {prefix + "9223372036854775808-12345-" + host, false, false},
      {prefix + "2147483647-12345-" + host, false, false},
      {prefix + "0-12345-" + host, false, false},
      {prefix + "x" + dead + "-12345-" + host, false, false},
      {"other.lock.tmp-" + dead + "-12345-" + host, false, false},
  };
  for (const Leftover &leftover : leftovers) {
    ASSERT_EQ(mkdir((dir + "/" + leftover.name).c_str(), 0755), 0) << leftover.name;
    if (leftover.owner) std::ofstream(dir + "/" + leftover.name + "/owner") << dead << " " << host << " 12345\n";
  }
  std::set<std::string> staying;
  for (const Leftover &leftover : leftovers)
    if (!leftover.removed) staying.insert(leftover.name);

  // A taker that finds the lock held removes nothing; one that takes it does.
  LeftWith(std::to_string(getpid()) + " " + host + " " + StartOf(getpid()) + "\n");
  EXPECT_EQ(lock_dir_take(lock.c_str(), 0755), lock_busy);
  EXPECT_EQ(Names().size(), std::size(leftovers) + 1);
  ASSERT_EQ(system(("rm -rf '" + lock + "'").c_str()), 0);
  ASSERT_EQ(lock_dir_take(lock.c_str(), 0755), lock_taken);
  staying.insert("test.lock");
  EXPECT_EQ(Names(), staying);
  lock_dir_release(lock.c_str());
  staying.erase("test.lock");
  EXPECT_EQ(Names(), staying);
  kill(living, SIGKILL);
  waitpid(living, nullptr, 0);
}

TEST_F(LockDir, HoldersAndTakersKilledAtAnyInstantNeverStopTheNext) {
  // Four processes take and release the lock over and over and are all
  // killed at once after a random while: in the act of making it, of taking
  // it over, of holding or of releasing it. Whatever stays is a lock with its
  // whole owner line, and the next taker gets it at once. That taker dies
  // holding it, so that the next round starts with a lock to take over.
  std::mt19937 random(21);
  const std::regex owner_line("[0-9]+ " + Host() + " [0-9]+\n");
  auto one_taker = [&] {
    pid_t child = fork();
    if (child == 0) _exit(lock_dir_take(lock.c_str(), 0755));
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (int round = 0; round < 300; round++) {
    std::vector<pid_t> workers;
    for (int i = 0; i < 4; i++) {
      pid_t child = fork();
      if (child == 0) {
        for (;;)
          if (lock_dir_take(lock.c_str(), 0755) == lock_taken) lock_dir_release(lock.c_str());
      }
      workers.push_back(child);
    }
    usleep(random() % 3000);
    for (pid_t child : workers) kill(child, SIGKILL);
    for (pid_t child : workers) waitpid(child, nullptr, 0);
    if (access(lock.c_str(), F_OK) == 0) {
      ASSERT_TRUE(std::regex_match(Owner(), owner_line)) << round << ": " << Owner();
    }
    ASSERT_EQ(one_taker(), lock_taken) << round;
  }
  // The last taker is gone, and with it everything beside the lock.
  ASSERT_EQ(lock_dir_take(lock.c_str(), 0755), lock_taken);
  lock_dir_release(lock.c_str());
  EXPECT_EQ(Names(), std::set<std::string>{});
}

}  // namespace
