// Runtime core: checked sizes, strings, file names, 32-bit arithmetic and the
// light gate.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "door/ODCore.h"

// The size counts the terminator, and a '/' is added only when the directory is non-empty and does
// not already end in one. For example, "ab" and "cd" join to "ab/cd": 5 characters need size 6,
// and size 5 is refused. "abc" with size 3 is refused too, since it needs 4.
TEST(CoreMakeFilename, JoinsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char *directory, *name;
    int size;
    int result;
    const char *joined;
  } cases[] = {
      {"", "door.sys", 64, kODRCSuccess, "door.sys"},
      {"/bbs/node1", "door.sys", 64, kODRCSuccess, "/bbs/node1/door.sys"},
      {"/bbs/node1/", "door.sys", 64, kODRCSuccess, "/bbs/node1/door.sys"},
      {"ab", "cd", 6, kODRCSuccess, "ab/cd"},  // exactly the joined length plus 1
      {"ab", "cd", 5, kODRCFilenameTooLong, nullptr},
      {"", "abc", 3, kODRCFilenameTooLong, nullptr},
  };
  for (const Case &c : cases) {
    // The preset text shows that a refused join leaves the output as it was.
    char out[64] = "untouched";
    EXPECT_EQ(ODMakeFilename(out, c.directory, c.name, c.size), c.result) << c.directory << "+" << c.name;
    EXPECT_STREQ(out, c.joined ? c.joined : "untouched");
  }
}

// The output may be the same buffer as the directory, as with "/tmp" becoming "/tmp/x".
TEST(CoreMakeFilename, OutputMayBeTheDirectoryBuffer) {
  char buffer[32] = "/tmp";
  ASSERT_EQ(ODMakeFilename(buffer, buffer, "x", sizeof buffer), kODRCSuccess);
  EXPECT_STREQ(buffer, "/tmp/x");
}

// The length is 10 although the file sits at position 3, and the position is back at 3 afterwards.
TEST(CoreFiles, FileSizeKeepsThePosition) {
  FILE *file = tmpfile();
  ASSERT_NE(file, nullptr);
  fputs("0123456789", file);
  fseek(file, 3, SEEK_SET);
  EXPECT_EQ(ODFileSize(file), 10u);
  EXPECT_EQ(ftell(file), 3);
  fclose(file);
}

// One trailing line end is removed, and the new length is returned. line_feed reports whether that
// end held '\n': "abc\n\r" loses only the '\r' and reports false. The flag is preset to the
// opposite value so every case proves it was written.
TEST(CoreStrings, NormalizeLine) {
  struct Case {
    const char *in, *out;
    bool line_feed;
  } cases[] = {
      {"abc\r\n", "abc", true},
      {"abc\n\r", "abc\n", false},
      {"\n", "", true},
      {"abc\r", "abc", false},
      {"", "", false},
  };
  for (const Case &c : cases) {
    char line[16];
    strcpy(line, c.in);
    bool line_feed = !c.line_feed;
    EXPECT_EQ(ODStringNormalizeLine(line, &line_feed), strlen(c.out));
    EXPECT_STREQ(line, c.out);
    EXPECT_EQ(line_feed, c.line_feed);
  }
}

// The count passed is the most characters allowed. Converting to Pascal cuts "abcdef" to a length
// byte of 3 followed by "abc". Converting back, a length byte of 5 with a limit of 4 gives an
// empty string, while a limit of 5 gives "abcde".
TEST(CoreStrings, PascalStrings) {
  uint8_t pascal[8];
  ODStringCToPascal(pascal, 3, "abcdef");
  EXPECT_EQ(pascal[0], 3);
  EXPECT_EQ(std::string((char *)pascal + 1, 3), "abc");

  char text[8] = "x";
  const uint8_t too_long[] = {5, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_STREQ(ODStringPascalToC(text, too_long, 4), "");
  EXPECT_STREQ(ODStringPascalToC(text, too_long, 5), "abcde");
}

// A copy into 4 bytes keeps 3 characters plus the terminator. Case changes work in place and
// return the buffer. The tail test ignores case, and a tail longer than the string is false.
TEST(CoreStrings, CopyCaseAndTail) {
  char small[4];
  ODStringCopy(small, "abcdef", sizeof small);
  EXPECT_STREQ(small, "abc");
  char empty[1] = "";
  EXPECT_STREQ(od_strupr(empty), "");
  char mixed[] = "Door.Sys";
  EXPECT_STREQ(od_strupr(mixed), "DOOR.SYS");
  EXPECT_STREQ(od_strlwr(mixed), "door.sys");
  EXPECT_TRUE(ODStringHasTail("/bbs/NODE1/DOOR.SYS", "door.sys"));
  EXPECT_FALSE(ODStringHasTail("sys", "door.sys"));
}

// 4294967295 / 60 gives 71582788 remainder 15 (60 * 71582788 = 4294967280). A zero divisor returns
// false and leaves the outputs at 77, and the remainder pointer may be null. A shift by 32 gives
// 0, and 0x10000 * 0x10000 wraps to 0. The size helpers return false on overflow without touching
// the result, and also refuse a null result pointer.
TEST(CoreArithmetic, DivideShiftMultiplyAndCheckedSizes) {
  uint32_t q = 0, r = 0;
  ASSERT_TRUE(ODDWordDivide(&q, &r, 10, 3));
  EXPECT_EQ(q, 3u);
  EXPECT_EQ(r, 1u);
  ASSERT_TRUE(ODDWordDivide(&q, &r, 4294967295u, 60));
  EXPECT_EQ(q, 71582788u);
  EXPECT_EQ(r, 15u);
  q = r = 77;
  EXPECT_FALSE(ODDWordDivide(&q, &r, 5, 0));
  EXPECT_EQ(q, 77u);
  EXPECT_TRUE(ODDWordDivide(&q, nullptr, 9, 2));
  EXPECT_EQ(q, 4u);

  EXPECT_EQ(ODDWordShiftLeft(1, 31), 0x80000000u);
  EXPECT_EQ(ODDWordShiftLeft(1, 32), 0u);
  EXPECT_EQ(ODDWordShiftRight(0x80000000u, 0), 0x80000000u);
  EXPECT_EQ(ODDWordMultiply(0x10000u, 0x10000u), 0u);

  size_t result = 42;
  EXPECT_TRUE(ODSizeMultiply(0, SIZE_MAX, &result));
  EXPECT_EQ(result, 0u);
  result = 42;
  EXPECT_FALSE(ODSizeMultiply(SIZE_MAX, 2, &result));
  EXPECT_FALSE(ODSizeAdd(SIZE_MAX, 1, &result));
  EXPECT_EQ(result, 42u);
  EXPECT_FALSE(ODSizeAdd(1, 1, nullptr));
}

// od_control_get returns the control block until the runtime has ended, then null with
// ERR_GENERALFAILURE. The saved state is put back because this plain test shares the globals with
// the other tests.
TEST(CoreGate, LightGateRefusesOnceEnded) {
  int32_t saved = eODLifecycleState;
  od_control.last_error = 0;
  EXPECT_EQ(od_control_get(), &od_control);
  eODLifecycleState = kODStateEnded;
  EXPECT_EQ(od_control_get(), nullptr);
  EXPECT_EQ(od_control.last_error, ERR_GENERALFAILURE);
  eODLifecycleState = saved;
}
