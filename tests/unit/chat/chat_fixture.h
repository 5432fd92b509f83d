// Shared ground for the chat client's unit tests: each test runs in a fresh
// temporary directory with the session state as a new process has it, and
// a stand-in curl first on PATH. The stand-in is a real program that the
// client starts through the search path: it keeps each call's arguments and
// body, answers with a prepared reply and exit status, and can be held
// running until the test lets it go.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chat/chat_session.h"

namespace chat_test {

using namespace std::chrono_literals;

// Call N leaves args-N (one argument a line), body-N, and stdin-N, stdout-N
// and stderr-N (what its standard streams name) in the log folder; reply-N
// or reply is its answer on standard output, or while "endless" exists an
// answer without end; code-N is the answer's HTTP status code (200 when
// absent) that it writes out on standard error when asked, status-N its exit
// status; while "hold" exists it stays running after writing running-N.
inline const char fake_curl_script[] = R"(#!/bin/sh
log='%s'
n=1
while [ -e "$log/args-$n" ]; do n=$((n+1)); done
for arg in "$@"; do printf '%%s\n' "$arg"; done > "$log/args-$n.tmp"
stdin=$(readlink /proc/$$/fd/0)
stdout=$(readlink /proc/$$/fd/1)
stderr=$(readlink /proc/$$/fd/2)
printf '%%s\n' "$stdin" > "$log/stdin-$n"
printf '%%s\n' "$stdout" > "$log/stdout-$n"
printf '%%s\n' "$stderr" > "$log/stderr-$n"
body=
writeout=
while [ $# -gt 0 ]; do
  case "$1" in
    --data-binary) body=${2#@}; shift ;;
    --write-out) writeout=$2; shift ;;
  esac
  shift
done
cp "$body" "$log/body-$n"
mv "$log/args-$n.tmp" "$log/args-$n"
touch "$log/running-$n"
while [ -e "$log/hold" ]; do sleep 0.01; done
if [ -e "$log/endless" ]; then exec yes '{"pad":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'; fi
if [ -e "$log/reply-$n" ]; then cat "$log/reply-$n"; elif [ -e "$log/reply" ]; then cat "$log/reply"; fi
code=200
if [ -e "$log/code-$n" ]; then code=$(cat "$log/code-$n"); fi
if [ "$writeout" = '%%{stderr}%%{response_code}' ]; then printf '%%s' "$code" >&2; fi
status=0
if [ -e "$log/status-$n" ]; then status=$(cat "$log/status-$n"); fi
exit $status
)";

inline std::string ReadText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteText(const std::string &path, const std::string &text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

class ChatTest : public testing::Test {
 public:
  std::string directory;
  std::string log;

  void SetUp() override {
    std::string base = std::filesystem::temp_directory_path() / "gourlo-chat-XXXXXX";
    std::vector<char> path(base.begin(), base.end());
    path.push_back('\0');
    ASSERT_NE(mkdtemp(path.data()), nullptr);
    directory = path.data();
    previous_directory = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    log = directory + "/curl-log";
    std::filesystem::create_directories(log);
    std::filesystem::create_directories(directory + "/bin");
    char script[sizeof fake_curl_script + 512];
    snprintf(script, sizeof script, fake_curl_script, log.c_str());
    WriteText(directory + "/bin/curl", script);
    chmod((directory + "/bin/curl").c_str(), 0755);
    previous_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (directory + "/bin:" + previous_path).c_str(), 1);
    chat = chat_session{};
  }

  void TearDown() override {
    setenv("PATH", previous_path.c_str(), 1);
    std::filesystem::current_path(previous_directory);
    std::filesystem::remove_all(directory);
  }

  // The settings a started session has, for exchanges made directly.
  static void Settle() {
    snprintf(chat.bbs, sizeof chat.bbs, "Moon BBS");
    snprintf(chat.secret, sizeof chat.secret, "%s", std::string(40, 's').c_str());
    snprintf(chat.url, sizeof chat.url, "https://hub.test");
    snprintf(chat.session, sizeof chat.session, "%s", std::string(32, 'a').c_str());
    snprintf(chat.handle, sizeof chat.handle, "Mary");
    snprintf(chat.caller_hash, sizeof chat.caller_hash, "%s", std::string(64, 'c').c_str());
    snprintf(chat.game_id, sizeof chat.game_id, "gourlo");
  }

  // ---- The stand-in curl ----
  void Reply(const std::string &text, int call = 0) {
    WriteText(log + (call ? "/reply-" + std::to_string(call) : "/reply"), text);
  }
  void Status(int call, int status) { WriteText(log + "/status-" + std::to_string(call), std::to_string(status)); }
  void Code(int call, int code) { WriteText(log + "/code-" + std::to_string(call), std::to_string(code)); }
  void Hold() { WriteText(log + "/hold", ""); }
  void Endless() { WriteText(log + "/endless", ""); }
  void Release() { std::filesystem::remove(log + "/hold"); }
  int Calls() const {
    int n = 0;
    while (std::filesystem::exists(log + "/args-" + std::to_string(n + 1))) n++;
    return n;
  }
  std::vector<std::string> Args(int call) const {
    std::vector<std::string> args;
    std::istringstream lines(ReadText(log + "/args-" + std::to_string(call)));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
  }
  std::string Body(int call) const { return ReadText(log + "/body-" + std::to_string(call)); }
  std::string Stdin(int call) const { return ReadText(log + "/stdin-" + std::to_string(call)); }
  std::string Stdout(int call) const { return ReadText(log + "/stdout-" + std::to_string(call)); }
  std::string Stderr(int call) const { return ReadText(log + "/stderr-" + std::to_string(call)); }
  // Waits up to 30 s for the call to have been made (and held, when holding).
  bool WaitForCall(int call) const {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (std::filesystem::exists(log + "/running-" + std::to_string(call))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::filesystem::path previous_directory;
  std::string previous_path;
};

}  // namespace chat_test
