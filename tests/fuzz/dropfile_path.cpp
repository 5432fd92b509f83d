// Fuzz target of the drop-file option (-D): the text the BBS host put on the
// command line, classified as a DORINFO name, one of the other drop-file
// names or a directory to search, in a start directory that holds a few drop
// files in several places and spellings.
#include <cstdint>
#include <string>
#include <sys/stat.h>

#include "door/ODInEx.h"
#include "tests/fuzz/door_fuzz.h"

// n lines of the form "<first>", "1", "1", ..., each ended by a line feed:
// enough for any reader to take the file.
static std::string lines(const char *first, int n) {
  std::string text = std::string(first) + "\n";
  for (int i = 1; i < n; i++) text += "1\n";
  return text;
}

static void make_tree(void) {
  static const std::string door_sys = lines("COM1:", 52);
  static const std::string dorinfo = lines("BBS", 12);
  static const std::string exitinfo(476, '\0');
  static const struct {
    const char *path;
    const std::string *content;
  } files[] = {
      {"door.sys", &door_sys},          {"door32.sys", &dorinfo},     {"x.def", &dorinfo},
      {"rinfo1.def", &dorinfo},         {"node1/DOOR.SYS", &door_sys}, {"node1/DORINFO2.DEF", &dorinfo},
      {"node1/chain.txt", &door_sys},   {"ra/exitinfo.bbs", &exitinfo}, {"ra/dorinfo1.def", &dorinfo},
      {"short/callinfo.bbs", &dorinfo}, {"node1/DORINFO1F.DEF", &dorinfo},
  };
  for (const char *directory : {"node1", "ra", "short", "empty"}) {
    mkdir((fuzz_directory() + "/" + directory).c_str(), 0700);
  }
  for (const auto &file : files) fuzz_write(file.path, file.content->data(), file.content->size());
  for (const char *variable : {"TASK", "SBBSNNUM", "RA", "QUICK", "PCB", "BBS", "WCNODEID", "SBBSNODE"}) {
    unsetenv(variable);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool made = false;
  if (!made) {
    make_tree();
    made = true;
  }
  fuzz_reset_startup();
  // The command line gives a NUL-terminated text, cut to the field. The
  // search matches names as patterns, so an option of "*" parts walks the
  // whole file system: only slow, and left out here.
  std::string option((const char *)data, strnlen((const char *)data, size));
  if (option.find('*') != std::string::npos) return 0;
  ODCopyField(od_control.drop_file_path, option.c_str());

  bool read = ODInitReadDropFile();
  FUZZ_CHECK(read == (od_control.drop_file_type != DROP_NONE));
  if (read) {
    FUZZ_CHECK(szDropFilePath[0] == '/');
    FUZZ_CHECK(szExitinfoBBSPath[0] == '/');
  }
  fuzz_check_text_fields();
  ODDropFileInfoFree();
  return 0;
}
