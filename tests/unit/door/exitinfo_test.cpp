// EXITINFO.BBS: the form chosen by the file size, the field maps on reading
// (with the DORINFO1.DEF beside the record), the long-tail count, the RA2
// sex code, the maps read and written back unchanged, and only changed
// values stored.
#include <algorithm>
#include <random>
#include <vector>

#include "dropfile_fixture.h"

namespace {

using Record = std::vector<uint8_t>;

void PutString(Record &record, size_t offset, const std::string &text) {
  record[offset] = (uint8_t)text.size();
  memcpy(&record[offset + 1], text.data(), text.size());
}

void PutNumber(Record &record, size_t offset, size_t width, uint32_t value) {
  for (size_t i = 0; i < width; i++, value >>= 8) record[offset + i] = (uint8_t)value;
}

class ExitInfoTest : public DropFileTest {
 protected:
  // EXITINFO.BBS and its DORINFO1.DEF in the start directory, read as start-up does.
  bool ReadRecord(const Record &record, bool with_dorinfo = true) {
    Write("exitinfo.bbs", std::string(record.begin(), record.end()));
    if (with_dorinfo) Write("dorinfo1.def", Fixture("dorinfo1.def"));
    return ODInitReadDropFile();
  }
};

TEST_F(ExitInfoTest, FormChosenBySize) {
  struct Case {
    size_t size;
    int type;
    uint8_t extended;
  } cases[] = {
      {451, DROP_NONE, 0},
      {452, DROP_EXITINFO_BASIC, 0},
      {476, DROP_EXITINFO_BASIC, 0},
      {477, DROP_EXITINFO_LONG, 0},
      {1492, DROP_EXITINFO_LONG, 0},
      {1493, DROP_EXITINFO_EXTENDED, 1},
      {2362, DROP_EXITINFO_EXTENDED, 1},
      {2363, DROP_EXITINFO_RA2, 1},
      {4000, DROP_EXITINFO_RA2, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    Reset();
    EXPECT_EQ(ReadRecord(Record(c.size)), c.type != DROP_NONE);
    EXPECT_EQ(od_control.drop_file_type, c.type);
    EXPECT_EQ(od_control.exitinfo_present, c.type != DROP_NONE);
    EXPECT_EQ(od_control.exitinfo_extended, c.extended);
    EXPECT_EQ(std::string(szExitinfoBBSPath), dir_ + "/");
  }
}

TEST_F(ExitInfoTest, BasicFieldMap) {
  Record record(kODExitInfoBasicSize);
  PutNumber(record, 0, 2, 2400);
  PutNumber(record, 2, 4, 0x12345678);
  PutString(record, 6, "kept text");
  PutString(record, 241, "Mary Caller");
  PutString(record, 277, "Salem");
  PutString(record, 319, "555-1234");
  PutString(record, 332, "555-5678");
  PutString(record, 345, "12:00");
  PutString(record, 351, "10/30/24");
  record[360] = 0x0C;
  record[392] = 0x02;
  PutNumber(record, 369, 2, 7);
  PutNumber(record, 373, 2, 100);
  PutNumber(record, 375, 2, 65535);
  PutNumber(record, 387, 2, 500);
  PutNumber(record, 389, 2, 24);
  PutString(record, 400, "23:00");
  PutString(record, 420, "12:34");
  PutNumber(record, 445, 2, 42);
  PutNumber(record, 449, 2, 2);
  PutNumber(record, 451, 2, 0xBEEF);
  record[303] = 16;  // a length byte larger than string[15]: an empty text
  record[304] = 'x';

  std::string path = Write("record", std::string(record.begin(), record.end()));
  FILE *file = fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(ODReadExitInfoPrimitive(file, record.size()));
  fclose(file);
  EXPECT_EQ(od_control.baud, 2400u);
  EXPECT_EQ(od_control.exitinfo_fields.rec_2, 0x12345678u);
  EXPECT_STREQ(od_control.exitinfo_fields.rec_6, "kept text");
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.user_location, "Salem");
  EXPECT_STREQ(od_control.user_password, "");
  EXPECT_STREQ(od_control.user_data_phone, "555-1234");
  EXPECT_STREQ(od_control.user_home_phone, "555-5678");
  EXPECT_STREQ(od_control.user_last_call_time, "12:00");
  EXPECT_STREQ(od_control.user_last_call_date, "10/30/24");
  EXPECT_EQ(od_control.user_attribute, 0x0C);
  EXPECT_EQ(od_control.ansi_mode, 8);
  EXPECT_EQ(od_control.avatar_mode, 2);
  EXPECT_EQ(od_control.user_messages, 7);
  EXPECT_EQ(od_control.user_security, 100);
  EXPECT_EQ(od_control.user_calls, 65535u);
  EXPECT_EQ(od_control.time_credit, 500);
  EXPECT_EQ(od_control.screen_length, 24);
  EXPECT_STREQ(od_control.event_time, "23:00");
  EXPECT_STREQ(od_control.user_call_time, "12:34");
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_EQ(od_control.page_count, 2);
  EXPECT_EQ(od_control.exitinfo_fields.basic_451, 0xBEEF);

  // Read with its DORINFO1.DEF, whose values win where both give one.
  Reset();
  ASSERT_TRUE(ReadRecord(record));
  EXPECT_EQ(od_control.drop_file_type, DROP_EXITINFO_BASIC);
  EXPECT_STREQ(od_control.user_name, "Mary Caller");
  EXPECT_STREQ(od_control.system_name, "THE GRAVEYARD BBS");
  EXPECT_EQ(od_control.baud, 38400u);
  EXPECT_EQ(od_control.ansi_mode, 1);
  EXPECT_EQ(od_control.user_security, 50);
  EXPECT_EQ(od_control.minutes_left, 45);
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_EQ(od_control.page_pausing, 4);
}

TEST_F(ExitInfoTest, LongTail) {
  struct Case {
    const char *what;
    size_t size;
    uint8_t count;
    size_t slots_used;  // counted strings read
    uint8_t rip;
  } cases[] = {
      {"three strings", 703, 3, 3, 1},
      {"a count above 20 is clamped", 902, 200, 20, 1},
      {"byte 702 beyond the file is 0", 644, 2, 2, 0},
      {"a longer file reads 902 bytes", 1492, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Record record(c.size);
    record[453] = 1;
    record[454] = c.count;
    for (size_t i = 0; i < kODExitInfoLongTailMax; i++) PutString(record, 455 + i * 9, std::string("s").append(std::to_string(i)));
    PutString(record, 635, "last");
    if (c.size > 702) record[702] = 1;
    ASSERT_TRUE(ReadRecord(record));
    EXPECT_EQ(od_control.drop_file_type, DROP_EXITINFO_LONG);
    EXPECT_EQ(od_control.user_wants_chat, 1);
    EXPECT_EQ(od_control.exitinfo_fields.tail_string_count, c.slots_used);
    for (size_t i = 0; i < c.slots_used; i++) {
      EXPECT_EQ(std::string(od_control.exitinfo_fields.slots[i]), std::string("s").append(std::to_string(i)));
    }
    EXPECT_STREQ(od_control.exitinfo_fields.slots[c.slots_used], "last");
    EXPECT_STREQ(od_control.exitinfo_fields.slots[c.slots_used + 1], "");
    EXPECT_EQ(od_control.rip_mode, c.rip);
  }
}

TEST_F(ExitInfoTest, ExtendedRecord) {
  const size_t x = kODExitInfoBasicSize;  // the extended record follows the basic one
  Record record(kODExitInfoFirstExtended);
  record[475] = 1;
  PutString(record, x + 2, "slot0");
  PutString(record, x + 453, "Night Owl");
  PutString(record, x + 489, std::string(80, 'c'));
  PutString(record, x + 604, "01/02/80");
  PutString(record, x + 613, "12/31/99");
  record[x + 622] = 132;
  record[x + 623] = 5;
  record[x + 624] = 6;
  record[x + 706] = 1;
  record[x + 707] = 1;
  PutString(record, x + 913 - 40, "fifth forty");
  ASSERT_TRUE(ReadRecord(record));
  EXPECT_EQ(od_control.drop_file_type, DROP_EXITINFO_EXTENDED);
  EXPECT_EQ(od_control.user_wants_chat, 1);
  EXPECT_STREQ(od_control.exitinfo_fields.slots[0], "slot0");
  EXPECT_STREQ(od_control.user_alias, "Night Owl");
  EXPECT_EQ(std::string(od_control.user_comment), std::string(79, 'c'));  // cut to its field
  EXPECT_STREQ(od_control.user_birthday, "01/02/80");
  EXPECT_STREQ(od_control.user_expiry_date, "12/31/99");
  EXPECT_EQ(od_control.screen_width, 132);
  EXPECT_EQ(od_control.sfdoors_fields.value[0], 5);
  EXPECT_EQ(od_control.sfdoors_fields.value[1], 6);
  EXPECT_EQ(od_control.error_free_connection, 1);
  EXPECT_EQ(od_control.sysop_next, 1);
  EXPECT_STREQ(od_control.exitinfo_fields.ext_709[4], "fifth forty");
}

TEST_F(ExitInfoTest, RA2Record) {
  Record record(kODExitInfoRA2Size);
  PutNumber(record, 0, 2, 9600);
  PutString(record, 507, "Night Owl");
  PutString(record, 543, std::string(80, 'c'));
  PutString(record, 628, "555-12345678901");
  record[675] = 0x08;
  record[676] = 0x02;
  PutNumber(record, 697, 4, 100000);
  PutNumber(record, 723, 2, 50);
  PutString(record, 1137, "01/02/80");
  record[1155] = 100;
  PutNumber(record, 1194, 2, 1000);
  PutNumber(record, 1196, 2, 2000);
  record[1202] = 1;
  record[1203] = 'F';
  PutNumber(record, 1299, 2, 42);
  PutString(record, 2182, std::string(77, 'r'));
  record[2276] = 1;
  ASSERT_TRUE(ReadRecord(record));
  EXPECT_EQ(od_control.drop_file_type, DROP_EXITINFO_RA2);
  EXPECT_STREQ(od_control.user_alias, "Night Owl");
  EXPECT_EQ(std::string(od_control.user_comment), std::string(79, 'c'));
  EXPECT_STREQ(od_control.user_data_phone, "555-12345678901");
  EXPECT_EQ(od_control.avatar_mode, 2);
  EXPECT_EQ(od_control.user_calls, 100000u);
  EXPECT_EQ(od_control.screen_length, 50);
  EXPECT_STREQ(od_control.user_birthday, "01/02/80");
  EXPECT_EQ(od_control.screen_width, 100);
  EXPECT_EQ(od_control.sfdoors_fields.value[0], 1000);
  EXPECT_EQ(od_control.sfdoors_fields.value[1], 2000);
  EXPECT_EQ(od_control.user_sex, 'M');
  EXPECT_EQ(od_control.user_number, 42);
  EXPECT_EQ(std::string(od_control.chat_reason), std::string(77, 'r'));
  EXPECT_EQ(od_control.rip_mode, 1);
  EXPECT_EQ(od_control.baud, 38400u);  // DORINFO1.DEF's speed wins

  // The record alone: the attribute gives ANSI, the sex code the letter.
  struct Sex {
    uint8_t code;
    char letter;
  } sexes[] = {{1, 'M'}, {2, 'F'}, {0, 'F'}};
  for (const Sex &sex : sexes) {
    record[1202] = sex.code;
    ODExitInfoLoadRA2(record.data());
    EXPECT_EQ(od_control.user_sex, sex.letter);
    EXPECT_EQ(od_control.ansi_mode, 8);
    EXPECT_EQ(od_control.baud, 9600u);
  }

  // Written back in full: the code and the marker byte; byte 1203 begins a
  // field the host reads back and keeps what it held.
  for (char letter : {'M', 'F', 'x'}) {
    od_control.user_sex = (uint8_t)letter;
    ODExitInfoStoreRA2(record.data(), nullptr);
    EXPECT_EQ(record[kODExitInfoRA2SexCode], letter == 'M' ? 1 : 2);
    EXPECT_EQ(record[kODExitInfoRA2SexCode + 1], (uint8_t)'F');
    EXPECT_EQ(record[kODExitInfoRA2Marker], kODExitInfoRA2MarkerValue);
  }

  // A speed that fits 16 bits is written back; a larger one, which hosts
  // store in their own way (115200 as 11520), leaves the field as read.
  struct Speed {
    uint32_t baud;
    uint32_t stored;
  } speeds[] = {{38400, 38400}, {65535, 65535}, {65536, 11520}, {115200, 11520}};
  for (const Speed &speed : speeds) {
    SCOPED_TRACE(speed.baud);
    PutNumber(record, 0, 2, 11520);
    od_control.baud = speed.baud;
    ODExitInfoStoreRA2(record.data(), nullptr);
    EXPECT_EQ(record[0] | record[1] << 8, (int)speed.stored);
  }
}

TEST_F(ExitInfoTest, NoDorinfoBesideTheRecordIsNoDropFile) {
  EXPECT_FALSE(ReadRecord(Record(kODExitInfoBasicSize), false));
  EXPECT_EQ(od_control.drop_file_type, DROP_NONE);
  EXPECT_EQ(od_control.exitinfo_present, 1);  // the exit still opens the record and writes nothing
}

TEST_F(ExitInfoTest, NamedRecordUsesItsOwnDirectory) {
  Write("node1/exitinfo.bbs", std::string(kODExitInfoBasicSize, '\0'));
  Write("node1/dorinfo1.def", Fixture("dorinfo1.def"));
  strcpy(od_control.drop_file_path, "node1/exitinfo.bbs");
  ASSERT_TRUE(ODInitReadDropFile());
  EXPECT_EQ(od_control.drop_file_type, DROP_EXITINFO_BASIC);
  EXPECT_EQ(std::string(szExitinfoBBSPath), dir_ + "/node1/");
  EXPECT_STREQ(od_control.system_name, "THE GRAVEYARD BBS");
}

// Every map read from a record and written back gives the same bytes: no
// field lies outside its map, none is missed, none is changed on the way.
TEST(ExitInfoMaps, ReadAndWrittenBackUnchanged) {
  struct Case {
    const char *name;
    const ODExitInfoMap *map;
    size_t size;
  } cases[] = {
      {"basic", &kODExitInfoBasicMap, kODExitInfoBasicBufferSize},
      {"short tail", &kODExitInfoShortTailMap, kODExitInfoBasicSize},
      {"extended", &kODExitInfoExtendedMap, kODExitInfoExtendedSize},
      {"RA2", &kODExitInfoRA2Map, kODExitInfoRA2Size},
  };
  std::mt19937 random(1234);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Record record(c.size);
    for (uint8_t &byte : record) byte = (uint8_t)random();
    // Valid strings: a length the target can hold, characters without NUL.
    for (size_t row = 0; row < c.map->count; row++) {
      const ODExitInfoField &field = c.map->fields[row];
      if (field.kind != kODExitInfoString) continue;
      for (size_t item = 0; item < field.count; item++) {
        size_t at = field.offset + item * (field.width + 1u);
        size_t room = std::min<size_t>(field.width, field.target_size - 1u);
        record[at] = (uint8_t)(random() % (room + 1));
        for (size_t i = 1; i <= field.width; i++) record[at + i] |= 1;
      }
    }
    ODExitInfoLoad(c.map, record.data());
    Record written = record;
    ODExitInfoStore(c.map, written.data(), nullptr);
    EXPECT_EQ(written, record);
    // And a store really writes: from a zeroed record the mapped bytes come back.
    Record fresh(c.size);
    ODExitInfoStore(c.map, fresh.data(), nullptr);
    size_t differing = 0;
    for (size_t row = 0; row < c.map->count; row++) {
      const ODExitInfoField &field = c.map->fields[row];
      if ((field.flags & kODExitInfoReadOnly) || field.kind != kODExitInfoNumber) continue;
      for (size_t i = 0; i < field.width * field.count; i++) differing += fresh[field.offset + i] != record[field.offset + i];
    }
    EXPECT_EQ(differing, 0u);
  }
}

// Against the record of the session's start, only what changed is stored:
// every other field keeps the bytes the host wrote, even where od_control
// holds the value in another form (the location as DORINFO1.DEF normalised it).
TEST(ExitInfoMaps, OnlyChangedValuesAreStored) {
  struct Case {
    const char *name;
    const ODExitInfoMap *map;
    size_t size;
    size_t location;  // string[25] of the caller's location
    size_t security;  // u16
  } cases[] = {
      {"basic", &kODExitInfoBasicMap, kODExitInfoBasicBufferSize, 277, 373},
      {"RA2", &kODExitInfoRA2Map, kODExitInfoRA2Size, 277, 691},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    od_control = tODControl{};
    Record record(c.size, 0x5A);
    PutString(record, c.location, "Springfield, IL");
    PutNumber(record, c.security, 2, 100);
    ODExitInfoLoad(c.map, record.data());
    strcpy(od_control.user_location, "Springfield, Il");
    const tODControl start = od_control;

    Record written = record;
    EXPECT_FALSE(ODExitInfoStore(c.map, written.data(), &start));
    EXPECT_EQ(written, record);

    od_control.user_security = 0;
    EXPECT_TRUE(ODExitInfoStore(c.map, written.data(), &start));
    EXPECT_EQ(written[c.security] | written[c.security + 1] << 8, 0);
    written[c.security] = record[c.security];
    EXPECT_EQ(written, record);  // the location as the host wrote it, every other byte too

    strcpy(od_control.user_location, "Salem, MA");
    EXPECT_TRUE(ODExitInfoStore(c.map, written.data(), &start));
    EXPECT_EQ(std::string((const char *)&written[c.location], 10), "\x09Salem, MA");
  }

  // The RA2 record's sex code and marker byte go back only with a change.
  od_control = tODControl{};
  Record record(kODExitInfoRA2Size, 0);
  record[kODExitInfoRA2SexCode] = 1;
  ODExitInfoLoadRA2(record.data());
  const tODControl start = od_control;
  Record written = record;
  EXPECT_FALSE(ODExitInfoStoreRA2(written.data(), &start));
  EXPECT_EQ(written, record);
  od_control.user_sex = 'F';
  EXPECT_TRUE(ODExitInfoStoreRA2(written.data(), &start));
  EXPECT_EQ(written[kODExitInfoRA2SexCode], 2);
  EXPECT_EQ(written[kODExitInfoRA2Marker], kODExitInfoRA2MarkerValue);
}

TEST(ExitInfoMaps, LongTailWrittenBack) {
  Record record(kODExitInfoBasicBufferSize);  // the basic buffer, as the reader holds it
  record[453] = 1;
  record[454] = 2;
  PutString(record, 455, "one");
  PutString(record, 464, "two");
  PutString(record, 635, "last");
  record[702] = 1;  // read, but beyond the bytes written back
  ODExitInfoLoadLongTail(record.data());
  EXPECT_EQ(od_control.rip_mode, 1);
  Record written(kODExitInfoBasicBufferSize);
  ODExitInfoStoreLongTail(written.data(), nullptr);
  record[702] = 0;
  EXPECT_EQ(written, record);
  // A count above 20 never reaches past the string area on the way back:
  // the slot after the 20th string still lands at byte 635.
  od_control.exitinfo_fields.tail_string_count = 255;
  strcpy(od_control.exitinfo_fields.slots[kODExitInfoLongTailMax], "end");
  ODExitInfoStoreLongTail(written.data(), nullptr);
  EXPECT_EQ(written[635], 3);
  EXPECT_EQ(memcmp(&written[636], "end", 3), 0);
}

}  // namespace
