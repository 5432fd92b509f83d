// The chat settings dialogue on the console, run in a child process with its
// standard input and output on files: the default answer that an old
// chat.json gives, for every number its "enabled" may hold.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "chat/chat.h"
#include "chat_fixture.h"

namespace chat_test {
namespace {

class Dialogue : public ChatTest {
 public:
  // Runs the dialogue in asking mode with the answer typed; its result, and
  // in output what it printed.
  int Ask(const std::string &answer, std::string *output) {
    WriteText("typed", answer);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int in = open("typed", O_RDONLY), out = open("printed", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(99);
      int result = zulmar_chat_config("Moon BBS", "gourlo", -1);
      fflush(stdout);
      _exit(result);
    }
    int status = 0;
    waitpid(child, &status, 0);
    *output = ReadText("printed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// "enabled" read as a number gives the default answer Y when it is not 0,
// whatever its size: beyond 64 bits it reads as the nearest limit, and 2^32
// is not 0.
TEST_F(Dialogue, DefaultAnswerFromEnabledAtAnyNumber) {
  const std::string secret(40, 's');
  struct Case {
    const char *enabled;
    bool yes;
  } cases[] = {
      {"9223372036854775807", true},  {"9223372036854775808", true},   {"99999999999999999999", true},
      {"-9223372036854775808", true}, {"-9223372036854775809", true},  {"-99999999999999999999", true},
      {"4294967296", true},           {"\"18446744073709551616\"", true}, {"2147483648", true},
      {"-2147483649", true},          {"65536", true},                 {"-1", true},
      {"0", false},                   {"-0", false},                   {"0.9", false},
      {"\"\"", false},                {"\"0\"", false},                {"false", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.enabled);
    WriteText("chat.json", std::string("{\"enabled\":") + c.enabled + ",\"bbs\":\"Moon BBS\",\"secret\":\"" + secret +
                               "\",\"url\":\"https://hub.test\"}");
    std::string output;
    ASSERT_EQ(Ask("\n", &output), 0) << output;
    EXPECT_NE(output.find(c.yes ? "Enable shared live chat? Y/N [Y]: " : "Enable shared live chat? Y/N [N]: "),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadText("chat.json").rfind(c.yes ? "{\"enabled\":true," : "{\"enabled\":false,", 0), 0u);
  }
  EXPECT_EQ(Calls(), 0);
}

}  // namespace
}  // namespace chat_test
