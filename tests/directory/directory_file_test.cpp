/*
 * Writes small directory files into temporary folders, reads them through DirectoryFile and
 * compares the records, error numbers and explanation lines with the expected ones. A pass is
 * open_directory, then at_end and read_record in turn, then close_directory before the next open;
 * skip_records_failing may come between reads. Failures arrive as a thrown ProgramEnd, which
 * error_of and explanation_of turn into a value to compare. Many reading tests repeat the same
 * file with several buffer sizes, because the records must not depend on where a chunk ends. The
 * DirectoryLocation tests cover how the path is chosen before a file is opened.
 */
#include "directory/directory_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "directory/lock_holder.h"
#include "errors/program_end.h"
#include "support/temp_folder.h"

namespace zem {
namespace {

using testing::LockHolder;
using testing::record_lock;
using testing::TempFolder;
using Records = std::vector<std::string>;

// The error number a call ends the program with; 0 when it returns.
int error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    // An end of another kind gives -1, so it can be confused neither with a plain return nor with
    // an expected error number. Exceptions of other types pass through and fail the test.
    return end.kind == EndKind::fatal ? end.error : -1;
  }
  return 0;
}

// Reads from the present place to the end, so a test may read some records first. Each record is
// copied into a string of its own before the next read, so the result does not depend on how long
// the returned record stays valid.
Records read_all(DirectoryFile& file) {
  Records records;
  while (!file.at_end()) records.emplace_back(file.read_record());
  return records;
}

Records read_file(const TempFolder& folder, std::size_t buffer_size) {
  DirectoryFile file(folder.path(), buffer_size);
  file.open_directory();
  Records records = read_all(file);
  // read_all stopped because at_end was true; asking once more must give the same answer.
  EXPECT_TRUE(file.at_end());
  return records;
}

// Buffer sizes that put chunk boundaries everywhere, and the real one.
const std::size_t buffer_sizes[] = {1, 2, 3, 5, 64, DirectoryFile::default_buffer_size};

// Joins pieces so that a control byte can stand next to any letter. In a single literal "\x1aB"
// the B would be read as one more hex digit of the escape.
std::string bytes(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

// Built from a count and a character, because a string made from the literal "\0" would stop at
// the NUL and be empty.
const std::string nul(1, '\0');
const std::string ctrl_z(1, '\x1a');

TEST(DirectoryFile, ReadingRules) {
  struct Case {
    std::string file;
    Records records;
  };
  // The rules in this table: a CR ends a record and takes an LF right after it along; an LF alone
  // is text, and so is a CR right after an LF; a NUL is dropped; Ctrl-Z ends the file; a last line
  // without an end still counts. So "\r\r\n\r" has three ends, CR, CR LF and CR, and gives three
  // empty records. A lone NUL is dropped from the text but still starts a record, which is why it
  // gives one empty record and an empty file gives none.
  const Case cases[] = {
      {"", {}},
      {ctrl_z, {}},
      {"A\r\nB", {"A", "B"}},
      {"A\r\n\r\n", {"A", ""}},
      {"A\rB\r\n", {"A", "B"}},
      {"A\nB\r\n", {"A\nB"}},
      {"A\n\rB\r\n", {"A\n\rB"}},
      {"A\n\r\nB\r\n", {"A\n\r\nB"}},
      {bytes({"A\r\n", ctrl_z, "B\r\n"}), {"A"}},
      {bytes({"A", ctrl_z, "B"}), {"A"}},
      {bytes({"AB", ctrl_z, "CD\r\nEF\r\n"}), {"AB"}},
      {bytes({"A", nul, "B\r\n"}), {"AB"}},
      {bytes({nul, "A", nul, nul, "B", nul, "\r\n", nul}), {"AB", ""}},
      {nul, {""}},
      {"A\nB\nC\n", {"A\nB\nC\n"}},
      {"\rA", {"", "A"}},
      {"\r\n", {""}},
      {"\r\r\n\r", {"", "", ""}},
      {"\n\r", {"\n\r"}},
      {"A\r\r\n", {"A", ""}},
      {"A\r", {"A"}},
      {bytes({"A\r", ctrl_z, "\n"}), {"A"}},
      {"A\r\n\n", {"A", "\n"}},
      {"A\n\n\rB\r", {"A\n\n\rB"}},
      // Only the byte right before a CR decides, and a NUL is such a byte.
      {bytes({"A\n", nul, "\rB\r\n"}), {"A\n", "B"}},
      {bytes({"A", nul, "\n\rB\r\n"}), {"A\n\rB"}},
      {"\xff\x80\x1b[0m\r\n", {"\xff\x80\x1b[0m"}},
      {std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
  };
  for (std::size_t buffer_size : buffer_sizes) {
    for (const Case& c : cases) {
      TempFolder folder;
      folder.write("zem.dat", c.file);
      EXPECT_EQ(read_file(folder, buffer_size), c.records) << "buffer " << buffer_size << ", file \"" << c.file << '"';
    }
  }
}

TEST(DirectoryFile, EveryByteButCrNulAndCtrlZIsText) {
  // Each byte value at each place of the 64-byte blocks the reader marks.
  std::string text;
  // Leaves 253 byte values: 1 to 255 without CR and Ctrl-Z. NUL is left out by starting at 1.
  for (int c = 1; c < 256; ++c) {
    if (c != '\r' && c != 26) text += static_cast<char>(c);
  }
  std::string file;
  Records records;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    // The 253 bytes, the dot and CR LF make 256, so each record starts at a multiple of 64 in the
    // file and a higher shift moves the bytes along within the blocks. The dot matters at shift
    // 10, where the rotated text ends in the LF and the CR after it would otherwise be text.
    const std::string record = text.substr(shift) + text.substr(0, shift) + '.';  // no LF before the CR
    file += record + "\r\n";
    records.push_back(record);
  }
  TempFolder folder;
  folder.write("zem.dat", file);
  // Compared inside EXPECT_TRUE, so a failure prints the buffer size and not 64 records of raw
  // bytes.
  for (std::size_t buffer_size : buffer_sizes) EXPECT_TRUE(read_file(folder, buffer_size) == records) << buffer_size;
}

TEST(DirectoryFile, LongRecordsKeepTheirFirst32767Bytes) {
  const std::size_t limit = DirectoryFile::max_record_length;
  const std::string full(limit, 'a');
  struct Case {
    std::string file;
    Records records;
  };
  // In the fourth case 32766 letters and the LF fill the record exactly; the CR after that LF is
  // text that no longer fits, and so is the X. In the fifth, both CRs in the skipped rest follow
  // an LF, so the line runs on to the CR after Q, and B is the next record. In the sixth, the two
  // NULs take no room, so b is still kept as the last byte and c is dropped.
  const Case cases[] = {
      {full + "\r\nB", {full, "B"}},
      {full + "b\r\nB", {full, "B"}},
      {std::string(40000, 'a') + "\r\nB\r\n", {full, "B"}},
      // The skipped rest of the line still follows the line-end rules.
      {std::string(limit - 1, 'a') + "\n\rX\r\nB", {full.substr(1) + "\n", "B"}},
      {std::string(limit, 'a') + "xyz\n\r\n\rQ\rB", {full, "B"}},
      // NULs are not counted.
      {bytes({std::string(limit - 1, 'a'), nul, nul, "bc\r\n"}), {full.substr(1) + "b"}},
      {std::string(100000, '\n'), {std::string(limit, '\n')}},
  };
  for (std::size_t buffer_size : {std::size_t{7}, std::size_t{4096}, DirectoryFile::default_buffer_size}) {
    for (const Case& c : cases) {
      TempFolder folder;
      folder.write("zem.dat", c.file);
      EXPECT_EQ(read_file(folder, buffer_size), c.records) << "buffer " << buffer_size;
    }
  }
}

// The records a search sees when it skips those failing `test` between
// reads, kept when they pass it.
Records read_skipping(const TempFolder& folder, std::size_t buffer_size, const PlaceTest& test,
                      PassInstructions pass = PassInstructions::best) {
  DirectoryFile file(folder.path(), buffer_size, pass);
  file.open_directory();
  Records kept;
  for (;;) {
    // The order matters: skipping may reach the end of the file, so at_end has to be asked after
    // it and before the read.
    file.skip_records_failing(test);
    if (file.at_end()) break;
    const std::string_view record = file.read_record();
    // The skip may stop at a record that fails, such as a last line without an end, so the record
    // read is tested again here.
    if (test.passes(record)) kept.emplace_back(record);
  }
  return kept;
}

// The expected result for read_skipping: the same test applied to records that were read without
// skipping. Both sides use PlaceTest::passes, so a difference points at the skipping and not at
// the test.
Records passing(const Records& records, const PlaceTest& test) {
  Records kept;
  for (const std::string& r : records) {
    if (test.passes(r)) kept.push_back(r);
  }
  return kept;
}

TEST(DirectoryFile, SkippingRecordsThatFailATestLosesNoneThatPass) {
  // Records of every kind the reading rules know, in a shuffled order, so
  // that each meets each line end and each neighbour at chunk and block
  // boundaries; and long runs of only the plain kinds, which the pass goes
  // over a block at a time.
  const std::string plain[] = {"534  5ESS",
                               "535",
                               "5",
                               "53",
                               "",
                               "X534 DMS1 ABBOTSFIELD CENTRAL 12 QUARRY LANE",
                               "5345345345345345345345345345345345345345345345345345345345345345345"};
  const std::string odd[] = {"A\nB",  "A\n\rB", "534\n", bytes({"5", nul, "34"}), bytes({nul, "534"}),
                             "\n534", "53\n\r4"};
  const std::string ends[] = {"\r\n", "\r", "\r\r\n", "\r\n\r\n"};
  // 33000 bytes against the 32767 a record keeps, so the skip also meets a line whose rest is
  // dropped.
  std::string file = std::string(33000, '5') + "\r\n";  // longer than a record keeps
  // A fixed start value, so each run builds the same file and a failure can be repeated.
  unsigned state = 7;
  const auto next = [&state](std::size_t below) {
    // Unsigned arithmetic wraps by definition, so the overflow is harmless. The value is taken
    // from the higher bits because the low bits of such a generator repeat after a short period.
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  };
  for (int i = 0; i < 2000; ++i) {
    // Of each 500 pieces the first 250 are drawn from both lists and the other 250 from the plain
    // list alone, so the file changes between the two kinds several times.
    const bool plain_run = i % 500 >= 250;
    // One number selects from both lists laid end to end: with seven plain pieces, 3 is plain[3]
    // and 9 is odd[2], the piece "534\n".
    const std::size_t piece = next(std::size(plain) + (plain_run ? 0 : std::size(odd)));
    file += piece < std::size(plain) ? plain[piece] : odd[piece - std::size(plain)];
    // After a piece that ends in an LF, a CR is text, so "534\n" followed by "\r\n" has no line
    // end and its record runs on into the next piece. The expected records are therefore read back
    // from the file and not collected here.
    file += ends[next(std::size(ends))];
  }
  // Each test: the head's first bytes, a few bytes further on, and bytes
  // further on that short records pass; and bytes before the record's end,
  // as the city's test looks for them.
  const PlaceTest tests[] = {{0, "5"},
                             {0, "534"},
                             {0, "A"},
                             {0, "5345"},
                             {1, "34"},
                             {2, "4", true},
                             {1, "34", true},
                             {5, "DMS1", true},
                             {12, "5", true},
                             {0, "53", true},
                             {3, "\x80"},
                             {12, " QU", true, true},
                             {3, "345", true, true},
                             {1, "5", true, true},
                             {4, "ESS", false, true},
                             {16, "5345", true, true}};
  TempFolder folder;
  // The file ends once in a line without an end and once in Ctrl-Z with more bytes behind it. The
  // second "534" there would pass several of the tests but lies past the end, so the skip must not
  // find it.
  for (const std::string& tail : {std::string("534"), bytes({"534", ctrl_z, "534\r\n"})}) {
    folder.write("zem.dat", file + tail);
    // The reference is a plain read without skipping, which the tests above check against
    // written-out records.
    const Records all = read_file(folder, DirectoryFile::default_buffer_size);
    // Every pass the processor has; the tiny chunks that test the reader's
    // own boundaries with the best one only.
    const std::vector<PassInstructions> passes = pass_instructions_here();
    for (const PassInstructions pass : passes) {
      for (std::size_t buffer_size : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{100},
                                      std::size_t{1000}, std::size_t{1024}, std::size_t{1} << 18}) {
        if (buffer_size < 64 && pass != passes.front()) continue;
        for (const PlaceTest& test : tests) {
          EXPECT_EQ(read_skipping(folder, buffer_size, test, pass), passing(all, test))
              << "buffer " << buffer_size << ", bytes \"" << test.bytes << "\" at " << test.offset << ", pass "
              << static_cast<int>(pass);
        }
      }
    }
  }
}

TEST(DirectoryFile, SkippingNeverStartsARecordAfterAnLfInsideOne) {
  // A record holding an LF, among plain records that fail, at every place
  // near the end of the blocks the pass goes over at once: the bytes after
  // its LF look like a record that passes, but are not one.
  const PlaceTest prefix{0, "534"};
  TempFolder folder;
  for (std::size_t shift = 0; shift < 2 * PlaceTest::block_size; ++shift) {
    // The filler record moves everything behind it by one byte per step. A plain record takes 24
    // bytes, so the LF under test stands at shift + 2 + 2400 + 2, and two block lengths of shifts
    // bring it to each place in a block.
    std::string file = std::string(shift, 'X') + "\r\n";
    for (int i = 0; i < 100; ++i) file += "535  DMS1  ABBOTSFIELD\r\n";
    file += "53\n534  5ESS\r\n";
    for (int i = 0; i < 6; ++i) file += "535  DMS1\r\n";
    folder.write("zem.dat", file);
    for (const PassInstructions pass : pass_instructions_here()) {
      // The record is "53\n534  5ESS", whose third byte is the LF, so it fails the prefix "534". A
      // skip that began a record after the LF would return "534  5ESS" here.
      EXPECT_EQ(read_skipping(folder, DirectoryFile::default_buffer_size, prefix, pass), Records{})
          << "shift " << shift << ", pass " << static_cast<int>(pass);
    }
  }
}

TEST(DirectoryFile, SkippingPassesOverPlainRecordsAtOnce) {
  TempFolder folder;
  std::string file;
  for (int i = 0; i < 1000; ++i) file += "535  DMS1  ABBOTSFIELD\r\n";
  folder.write("zem.dat", file + "534  5ESS\r\n535");
  DirectoryFile file_reader(folder.path());
  file_reader.open_directory();
  const PlaceTest prefix{0, "534"};
  file_reader.skip_records_failing(prefix);
  // One call has gone over all 1000 failing records, and it took nothing from the record it
  // stopped at.
  EXPECT_EQ(file_reader.read_record(), "534  5ESS");
  file_reader.skip_records_failing(prefix);
  EXPECT_EQ(file_reader.read_record(), "535");  // the last, unended line is read, not judged
  EXPECT_TRUE(file_reader.at_end());
  // At the end of the file a further skip is allowed and changes nothing.
  file_reader.skip_records_failing(prefix);
  EXPECT_TRUE(file_reader.at_end());
}

// Numbered records: "R0000", "R0001", ...
std::string numbered_records(int count) {
  std::string data;
  for (int i = 0; i < count; ++i) {
    char record[16];
    // Four digits give each record 7 bytes with its CR LF for counts up to 10000; the growing-file
    // test works out its chunks from this size.
    std::snprintf(record, sizeof record, "R%04d\r\n", i);
    data += record;
  }
  return data;
}

TEST(DirectoryFile, EveryPassStartsAtTheFirstRecord) {
  TempFolder folder;
  folder.write("zem.dat", numbered_records(100));
  // In one chunk, and in chunks of 4 bytes.
  for (const std::size_t buffer_size : {DirectoryFile::default_buffer_size, std::size_t{4}}) {
    DirectoryFile file(folder.path(), buffer_size);
    file.open_directory();
    const Records first = read_all(file);
    file.close_directory();
    file.open_directory();
    // With chunks of 4 bytes the 7-byte record ends inside a chunk, so bytes of the next record
    // may already be in the buffer. The close and reopen that follow must drop them, or the next
    // pass would not start at R0000.
    EXPECT_EQ(file.read_record(), "R0000") << buffer_size;  // a pass cut short
    file.close_directory();
    file.open_directory();
    EXPECT_EQ(read_all(file), first) << buffer_size;
    ASSERT_EQ(first.size(), 100u) << buffer_size;
    EXPECT_EQ(first.back(), "R0099") << buffer_size;
  }
}

// A pass ends where the file ended when the pass opened it: records added
// meanwhile (a printer that reaches the file by a path no check can see,
// printing each record the pass reads) are read at the next pass, and no
// pass is endless.
TEST(DirectoryFile, AFileThatGrowsDuringAPassIsReadOnAtTheNext) {
  TempFolder folder;
  const std::string data = numbered_records(100);  // 700 bytes: 175 chunks of 4
  folder.write("zem.dat", data);
  DirectoryFile file(folder.path(), 4);
  file.open_directory();
  Records records;
  // Each record read is printed into the file: without the bound the pass
  // would read its own printout for ever.
  auto print = [&](std::string_view record) {
    // Opened and closed for each record, so the bytes are in the file before the reader goes on;
    // append mode puts them at the end. The assertion below leaves only this lambda, not the test.
    std::FILE* out = std::fopen(folder.file("zem.dat").c_str(), "ab");
    ASSERT_NE(out, nullptr);
    std::fwrite(record.data(), 1, record.size(), out);
    std::fputs("\r\n", out);
    std::fclose(out);
  };
  while (records.size() < 99) print(records.emplace_back(file.read_record()));
  // Printed once 99 records have been read and copied, so this line stands between the copies of
  // R0098 and R0099.
  print("ADDED");
  while (!file.at_end() && records.size() < 1000) print(records.emplace_back(file.read_record()));
  // The limit of 1000 in the loop above is there for a reader without a bound: the test then fails
  // at this count instead of running for ever.
  ASSERT_EQ(records.size(), 100u);
  EXPECT_EQ(records.back(), "R0099");
  file.close_directory();
  file.open_directory();
  const Records next = read_all(file);
  // The 100 first records, 99 copies, ADDED and the copy of R0099 make 201. Index 100 is thus the
  // first copy, 199 is ADDED and 200 the last copy.
  ASSERT_EQ(next.size(), 201u);
  EXPECT_EQ(next[100], "R0000");
  EXPECT_EQ(next[199], "ADDED");
  EXPECT_EQ(next[200], "R0099");
}

TEST(DirectoryFile, AtEndConsumesNothingAndStaysTrue) {
  TempFolder folder;
  folder.write("zem.dat", bytes({"A\r\n", ctrl_z, "B\r\n"}));
  // With a buffer of one byte, a byte that at_end used up would be missing from the record read
  // after it.
  DirectoryFile file(folder.path(), 1);
  file.open_directory();
  EXPECT_FALSE(file.at_end());
  EXPECT_FALSE(file.at_end());
  EXPECT_EQ(file.read_record(), "A");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(file.at_end());
  // Ctrl-Z counts as the end here too: the B behind it is not read, and the failed read leaves
  // at_end true.
  EXPECT_EQ(error_of([&] { file.read_record(); }), err_input_past_end);
  EXPECT_TRUE(file.at_end());
}

TEST(DirectoryFile, OpenAndCloseRules) {
  TempFolder folder;
  folder.write("zem.dat", "A\r\n");
  DirectoryFile file(folder.path());
  EXPECT_FALSE(file.is_open());
  // Closing a file that was never opened, or was closed before, is allowed and does nothing.
  EXPECT_EQ(error_of([&] { file.close_directory(); }), 0);
  file.open_directory();
  EXPECT_TRUE(file.is_open());
  // A second open is an error that must not disturb the first one, which the read after it shows.
  EXPECT_EQ(error_of([&] { file.open_directory(); }), err_file_already_open);
  EXPECT_EQ(file.read_record(), "A");  // the file stays open and in place
  file.close_directory();
  file.close_directory();
  EXPECT_FALSE(file.is_open());
  // Reading from a closed file gives the same error as reading past the end.
  EXPECT_EQ(error_of([&] { file.read_record(); }), err_input_past_end);
}

TEST(DirectoryFile, TheNameInAnotherLetterCase) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    Records records;  // empty: not found
  };
  // The exact name wins over other spellings. Without it the first match in byte order is taken:
  // 'E' comes before 'e', so ZEM.DAT is chosen over Zem.dat although it was written later. Names
  // that merely contain the wanted one do not match.
  const Case cases[] = {
      {{{"ZEM.DAT", "upper\r\n"}}, {"upper"}},
      {{{"Zem.Dat", "mixed\r\n"}}, {"mixed"}},
      {{{"ZEM.DAT", "upper\r\n"}, {"zem.dat", "exact\r\n"}}, {"exact"}},
      {{{"Zem.dat", "b\r\n"}, {"ZEM.DAT", "a\r\n"}}, {"a"}},  // the first name in byte order
      {{{"zem.dat.bak", "x\r\n"}, {"zem.da", "x\r\n"}, {"xzem.dat", "x\r\n"}}, {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    for (const auto& [name, text] : c.files) folder.write(name, text);
    DirectoryFile file(folder.path());
    if (c.records.empty()) {
      EXPECT_EQ(error_of([&] { file.open_directory(); }), err_file_not_found);
    } else {
      file.open_directory();
      EXPECT_EQ(read_all(file), c.records);
    }
  }
}

TEST(DirectoryFile, OpenFailures) {
  TempFolder folder;
  ::mkdir(folder.file("empty").c_str(), 0700);
  ::mkdir(folder.file("dir_in_place").c_str(), 0700);
  ::mkdir(folder.file("dir_in_place/zem.dat").c_str(), 0700);
  ::mkdir(folder.file("upper_dir").c_str(), 0700);
  ::mkdir(folder.file("upper_dir/ZEM.DAT").c_str(), 0700);
  folder.write("plain", "a regular file");
  ::mkdir(folder.file("dangling").c_str(), 0700);
  ::symlink("nowhere", folder.file("dangling/zem.dat").c_str());
  struct Case {
    std::string folder;
    int error;
  };
  // A file missing from an existing folder, or a link that leads nowhere, is "file not found". A
  // missing folder, or a regular file where a folder is needed, is "path not found". A folder in
  // the file's place is an access error, even when it is met under another letter case.
  const Case cases[] = {
      {folder.file("empty"), err_file_not_found},
      {folder.file("dangling"), err_file_not_found},
      {folder.file("missing"), err_path_not_found},
      {folder.file("missing/deeper"), err_path_not_found},
      {folder.file("plain"), err_path_not_found},
      {folder.file("plain/sub"), err_path_not_found},
      {folder.file("dir_in_place"), err_path_file_access_error},
      {folder.file("upper_dir"), err_path_file_access_error},
  };
  for (const Case& c : cases) {
    DirectoryFile file(c.folder);
    EXPECT_EQ(error_of([&] { file.open_directory(); }), c.error) << c.folder;
    // A failed open must leave the object closed, with nothing half open.
    EXPECT_FALSE(file.is_open()) << c.folder;
  }
}

TEST(DirectoryLocation, ZemDatNamesTheFileAndItsFolderOrTheDefaultStays) {
  struct Case {
    const char* zem_dat;
    std::string folder;
    std::string name;
  };
  // The value is split after its last slash, which stays with the folder: "data/ZEM.DAT" gives
  // "data/" and "ZEM.DAT". A bare name gives an empty folder, while an unset variable gives ".",
  // and a value that ends in a slash gives an empty name.
  const Case cases[] = {
      {nullptr, ".", "zem.dat"},
      {"", ".", "zem.dat"},  // empty counts as unset
      {"/srv/zem/prefixes.dat", "/srv/zem/", "prefixes.dat"},
      {"/zem.dat", "/", "zem.dat"},
      {"Zem.Dat", "", "Zem.Dat"},
      {"data/ZEM.DAT", "data/", "ZEM.DAT"},
      {"data/", "data/", ""},
  };
  for (const Case& c : cases) {
    const DirectoryLocation location = DirectoryLocation::from_variable(c.zem_dat);
    // A null pointer must not be made into a string, so the unset case gets a text of its own for
    // the failure message.
    const std::string shown = c.zem_dat ? c.zem_dat : "(unset)";
    EXPECT_EQ(location.folder, c.folder) << shown;
    EXPECT_EQ(location.name, c.name) << shown;
    EXPECT_EQ(location.variable_value, c.zem_dat ? c.zem_dat : "") << shown;
  }
}

TEST(DirectoryLocation, TheLetterCaseRuleAppliesToTheFileNameInItsFolder) {
  TempFolder folder;
  ::mkdir(folder.file("Data").c_str(), 0700);
  // The folder is Data and the file is in capitals, so the cases can vary the letter case of each
  // part separately.
  folder.write("Data/PREFIXES.DAT", "534  5ESS\r\n");
  struct Case {
    std::string zem_dat;
    int error;
  };
  const Case cases[] = {
      {folder.file("Data/prefixes.dat"), 0},
      {folder.file("Data/Prefixes.Dat"), 0},
      {folder.file("data/PREFIXES.DAT"), err_path_not_found},  // folders are taken as named
      {folder.file("Data/prefixes"), err_file_not_found},
  };
  for (const Case& c : cases) {
    DirectoryFile file(DirectoryLocation::from_variable(c.zem_dat.c_str()));
    EXPECT_EQ(error_of([&] { file.open_directory(); }), c.error) << c.zem_dat;
    if (c.error == 0) {
      EXPECT_EQ(read_all(file), Records{"534  5ESS"}) << c.zem_dat;
    }
  }
}

TEST(DirectoryLocation, TheSearchPathIsTheCurrentFolderTheUsersDataFolderAndTheSample) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::string sample;
    std::vector<std::string> paths;  // folder and name of each place
  };
  // The data folder is xdg_data_home when that is an absolute path, otherwise .local/share under
  // home. When both are unset or empty the place is left out, and so is an empty sample path.
  const Case cases[] = {
      {"/data", "/home/me", "/usr/share/zem/zem.dat", {"./zem.dat", "/data/zem/zem.dat", "/usr/share/zem/zem.dat"}},
      {"/data/", "/home/me", "", {"./zem.dat", "/data/zem/zem.dat"}},
      {nullptr, "/home/me", "", {"./zem.dat", "/home/me/.local/share/zem/zem.dat"}},
      {"", "/home/me/", "", {"./zem.dat", "/home/me/.local/share/zem/zem.dat"}},
      {"data", "/home/me", "", {"./zem.dat", "/home/me/.local/share/zem/zem.dat"}},  // relative: not taken
      {nullptr, nullptr, "/opt/zem/share/zem/zem.dat", {"./zem.dat", "/opt/zem/share/zem/zem.dat"}},
      {nullptr, "", "", {"./zem.dat"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const DirectoryLocation& place : DirectoryLocation::search_path(c.xdg_data_home, c.home, c.sample)) {
      EXPECT_EQ(place.variable_value, "");
      // Adds a slash where the folder has none, so the comparison fixes the path and leaves open
      // whether a folder is stored with its slash.
      paths.push_back(place.folder + (place.folder.ends_with('/') ? "" : "/") + place.name);
    }
    EXPECT_EQ(paths, c.paths) << (c.xdg_data_home ? c.xdg_data_home : "(unset)") << ", "
                              << (c.home ? c.home : "(unset)");
  }
}

TEST(DirectoryLocation, TheFirstPlaceWithAnEntryOfItsNameIsTakenEvenOneThatCannotBeRead) {
  TempFolder folder;
  for (const char* name : {"a", "b", "c", "d"}) ::mkdir(folder.file(name).c_str(), 0700);
  folder.write("b/ZEM.DAT", "534  5ESS\r\n");
  ::mkdir(folder.file("c/zem.dat").c_str(), 0700);  // a folder in its place
  folder.write("d/zem.dat", "534  5ESS\r\n");
  // Gives a folder alone, so the file name keeps its default, zem.dat.
  const auto place = [&](const char* name) { return DirectoryLocation{folder.file(name) + "/"}; };
  struct Case {
    std::vector<DirectoryLocation> places;
    std::string folder;
  };
  // In the second case c holds a folder named zem.dat and is taken all the same, so the open will
  // report it instead of quietly reading the file in d.
  const Case cases[] = {
      {{place("a"), place("b"), place("d")}, folder.file("b") + "/"},  // in another letter case
      {{place("missing"), place("c"), place("d")}, folder.file("c") + "/"},
      {{place("d"), place("b")}, folder.file("d") + "/"},
  };
  for (const Case& c : cases) {
    const DirectoryLocation found = DirectoryLocation::first_found(c.places);
    EXPECT_EQ(found.folder, c.folder);
    // The list of other places is filled when none of them holds an entry, not when one is found.
    EXPECT_TRUE(found.also_tried.empty());
  }
}

TEST(DirectoryLocation, WhenNoPlaceHoldsAFileTheFirstIsTakenAndTheMissingFileNamesThemAll) {
  TempFolder folder;
  ::mkdir(folder.file("empty").c_str(), 0700);
  const std::string f = folder.path().string();
  const DirectoryLocation found =
      DirectoryLocation::first_found({DirectoryLocation{f + "/empty/"}, DirectoryLocation{f + "/data/zem/"},
                                      DirectoryLocation{f + "/empty/", "x.dat"}});
  EXPECT_EQ(found.folder, f + "/empty/");
  // The first place is missing from this list because it is the one returned; the open reports it
  // itself, ahead of these.
  EXPECT_EQ(found.also_tried, (std::vector<std::string>{f + "/data/zem/zem.dat: a folder on the way is missing",
                                                        f + "/empty/x.dat: no such file"}));
  DirectoryFile file(found);
  try {
    file.open_directory();
    ADD_FAILURE() << "no end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.error, err_file_not_found);
    // One line per place in search order, joined by newlines with none after the last. The hint
    // about ZEM_DAT stands on the first line alone.
    EXPECT_EQ(end.explanation, "zem: " + f +
                                   "/empty/zem.dat: no such file (set ZEM_DAT to the directory file's path)\n"
                                   "zem: " +
                                   f +
                                   "/data/zem/zem.dat: a folder on the way is missing\n"
                                   "zem: " +
                                   f + "/empty/x.dat: no such file");
  }
}

// The line for standard error a call ends the program with.
std::string explanation_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    return end.explanation;
  }
  // No expected line reads like this, so a call that returns without ending the program fails the
  // comparison.
  return "(no end)";
}

TEST(DirectoryFile, AFailureNamesThePathTriedAndWhyInOneLine) {
  TempFolder folder;
  const std::string f = folder.path();
  ::mkdir(folder.file("empty").c_str(), 0700);
  ::mkdir(folder.file("dir_in_place").c_str(), 0700);
  ::mkdir(folder.file("dir_in_place/zem.dat").c_str(), 0700);
  ::mkdir(folder.file("upper_dir").c_str(), 0700);
  ::mkdir(folder.file("upper_dir/ZEM.DAT").c_str(), 0700);
  folder.write("plain", "a regular file");
  folder.write("locked.dat", "534  5ESS\r\n");
  // A start and length of 0 lock the whole file. The holder stays in scope during the loop below,
  // because the locked.dat case needs its lock.
  LockHolder holder(folder.file("locked.dat"), [](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, 0, 0); });
  ASSERT_TRUE(holder.locked());
  const std::string hint = " (set ZEM_DAT to the directory file's path)";
  std::error_code ignored;
  const std::string here = std::filesystem::current_path(ignored).string();
  struct Case {
    DirectoryLocation location;
    std::string line;
  };
  // A location that came from the variable is shown as "ZEM_DAT=" with the value as given, and
  // gets no hint. A relative value is followed by the current folder, and a file found under
  // another letter case by its real path. The escape byte in the last name is shown as '?', so the
  // line cannot send a control sequence to the terminal.
  const Case cases[] = {
      {{f + "/empty"}, "zem: " + f + "/empty/zem.dat: no such file" + hint},
      {{f + "/missing"}, "zem: " + f + "/missing/zem.dat: a folder on the way is missing" + hint},
      {{f + "/plain"}, "zem: " + f + "/plain/zem.dat: a part of the path is not a folder" + hint},
      {{f + "/dir_in_place"}, "zem: " + f + "/dir_in_place/zem.dat: a folder, not a file" + hint},
      {{f + "/upper_dir"}, "zem: " + f + "/upper_dir/ZEM.DAT: a folder, not a file" + hint},
      {DirectoryLocation::from_variable((f + "/empty/x.dat").c_str()),
       "zem: ZEM_DAT=" + f + "/empty/x.dat: no such file"},
      {DirectoryLocation::from_variable((f + "/no/x.dat").c_str()),
       "zem: ZEM_DAT=" + f + "/no/x.dat: a folder on the way is missing"},
      {DirectoryLocation::from_variable((f + "/upper_dir/zem.dat").c_str()),
       "zem: ZEM_DAT=" + f + "/upper_dir/zem.dat (as " + f + "/upper_dir/ZEM.DAT): a folder, not a file"},
      {DirectoryLocation::from_variable((f + "/locked.dat").c_str()),
       "zem: ZEM_DAT=" + f + "/locked.dat: locked by another program"},
      {DirectoryLocation::from_variable("no-such-folder-of-zem/zem.dat"),
       "zem: ZEM_DAT=no-such-folder-of-zem/zem.dat in " + here + ": a folder on the way is missing"},
      {DirectoryLocation::from_variable((f + "/bad\x1b[7m.dat").c_str()),
       "zem: ZEM_DAT=" + f + "/bad?[7m.dat: no such file"},
  };
  for (const Case& c : cases) {
    DirectoryFile file(c.location);
    EXPECT_EQ(explanation_of([&] { file.open_directory(); }), c.line);
  }
}

TEST(DirectoryFile, AFailingReadNamesThePathToo) {
  TempFolder folder;
  if (::symlink("/proc/self/mem", folder.file("zem.dat").c_str()) != 0) GTEST_SKIP();
  DirectoryFile file(DirectoryLocation::from_variable(folder.file("zem.dat").c_str()));
  // An error at the open skips the test, so the failure checked below comes from the read that
  // at_end makes.
  if (error_of([&] { file.open_directory(); }) != 0) GTEST_SKIP() << "/proc/self/mem cannot be opened";
  EXPECT_EQ(explanation_of([&] { file.at_end(); }),
            "zem: ZEM_DAT=" + folder.file("zem.dat") + ": read failure: input/output error");
}

// Runs `call` as an ordinary user when the tests run as root (root reads
// any file); the error number comes back as the exit status.
int error_as_unprivileged_user(const std::function<void()>& call) {
  if (::geteuid() != 0) return error_of(call);
  // The privileges are given up in a child because the test process could not get them back.
  // Whatever the call opens is opened in the child too, so the caller's object stays as it was.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, the group can no longer be changed.
    // 254 tells the caller that the change failed, so it must not be an error number in use.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(254);
    ::_exit(error_of(call));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // An exit status holds 8 bits, so error numbers up to 255 come through whole, while the -1 of
  // error_of arrives as 255. A child that did not exit by itself gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DirectoryFile, AccessRefused) {
  // The folder is opened to all users below, so that the unprivileged child gets as far as the
  // entry under test.
  TempFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  ::mkdir(folder.file("unreadable").c_str(), 0755);
  folder.write("unreadable/zem.dat", "A\r\n");
  ::chmod(folder.file("unreadable/zem.dat").c_str(), 0200);
  ::mkdir(folder.file("closed").c_str(), 0755);
  folder.write("closed/zem.dat", "A\r\n");
  ::chmod(folder.file("closed").c_str(), 0);

  // In "unreadable" the file's mode 0200 grants no reading to anyone; in "closed" the folder's
  // mode 0 already bars the way to a readable file. Both give the same error.
  for (const char* sub : {"unreadable", "closed"}) {
    DirectoryFile file(folder.file(sub));
    const int error = error_as_unprivileged_user([&] { file.open_directory(); });
    if (error == 254) GTEST_SKIP() << "cannot drop root privileges";
    EXPECT_EQ(error, err_path_file_access_error) << sub;
  }
}

TEST(DirectoryFile, AFailingReadIsAnAccessError) {
  // Reading a process's memory at address 0 fails with EIO.
  TempFolder folder;
  if (::symlink("/proc/self/mem", folder.file("zem.dat").c_str()) != 0) GTEST_SKIP();
  DirectoryFile file(folder.path());
  if (error_of([&] { file.open_directory(); }) != 0) GTEST_SKIP() << "/proc/self/mem cannot be opened";
  // A read that fails after a good open gives the same number as an open that was refused.
  EXPECT_EQ(error_of([&] { file.at_end(); }), err_path_file_access_error);
}

TEST(DirectoryFile, LockedByAnotherProcess) {
  struct Case {
    const char* name;
    std::function<bool(int)> lock;
    int error;
  };
  // Exclusive locks of three kinds stop the open, even one that covers no more than bytes 4 and 5.
  // Shared locks leave the file readable, so the open returns and the record is read.
  const Case cases[] = {
      {"write lock on the whole file", [](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, 0, 0); },
       err_permission_denied},
      {"write lock on a part", [](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, 4, 2); }, err_permission_denied},
      {"open file description write lock", [](int fd) { return record_lock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); },
       err_permission_denied},
      {"exclusive flock", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }, err_permission_denied},
      {"read lock", [](int fd) { return record_lock(fd, F_SETLK, F_RDLCK, 0, 0); }, 0},
      {"shared flock", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }, 0},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    folder.write("zem.dat", "534  5ESS\r\n");
    LockHolder holder(folder.file("zem.dat"), c.lock);
    ASSERT_TRUE(holder.locked()) << c.name;
    DirectoryFile file(folder.path());
    EXPECT_EQ(error_of([&] { file.open_directory(); }), c.error) << c.name;
    if (c.error == 0) {
      EXPECT_EQ(read_all(file), Records{"534  5ESS"}) << c.name;
    }
  }
}

TEST(DirectoryFile, ALockTakenWhileReadingIsSeenAtTheNextRead) {
  TempFolder folder;
  folder.write("zem.dat", "A\r\nB\r\nC\r\n");
  // With chunks of 3 bytes each record fills one chunk, so the reads line up with the records.
  DirectoryFile file(folder.path(), 3);
  file.open_directory();
  EXPECT_EQ(file.read_record(), "A");
  // Locks bytes 6 to 8, the record "C\r\n". B lies at bytes 3 to 5 and can still be read; the
  // at_end that has to look for C meets the lock.
  LockHolder holder(folder.file("zem.dat"), [](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, 6, 3); });
  ASSERT_TRUE(holder.locked());
  EXPECT_EQ(file.read_record(), "B");
  EXPECT_EQ(error_of([&] { file.at_end(); }), err_permission_denied);
}

TEST(DirectoryFile, ALockTakenWhileReadingALargeFileIsSeenAtTheChunksNotYetRead) {
  TempFolder folder;
  const std::string record = std::string(62, 'A') + "\r\n";  // a chunk holds whole records
  // Far past the first chunk, and past what the kernel reads ahead of it.
  const std::size_t locked_at = 64 * DirectoryFile::default_buffer_size;
  std::string data;
  while (data.size() < locked_at) data += record;
  // locked_at is a multiple of 64 and so is the length of data, which therefore ends exactly
  // there. The locked byte is the B.
  folder.write("zem.dat", data + "B\r\n");
  DirectoryFile file(folder.path());
  file.open_directory();
  EXPECT_EQ(file.read_record(), record.substr(0, 62));
  LockHolder holder(folder.file("zem.dat"),
                    [&](int fd) { return record_lock(fd, F_SETLK, F_WRLCK, static_cast<off_t>(locked_at), 1); });
  ASSERT_TRUE(holder.locked());
  // The reads before the lock must succeed, and the error may come from at_end or from
  // read_record, whichever asks for the locked chunk first.
  EXPECT_EQ(error_of([&] {
              while (!file.at_end()) file.read_record();
            }),
            err_permission_denied);
}

long peak_rss_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // In KiB on Linux. The value is a high-water mark that does not fall when memory is freed, so it
  // is the difference between two readings that counts.
  return usage.ru_maxrss;
}

TEST(DirectoryFile, MemoryStaysBoundedOnAHugeLine) {
  // 100 MB of line feeds are one record; reading it costs the buffers and
  // the longest record, not the line.
  TempFolder folder;
  {
    // One MiB, written 100 times. The scope ends before the fork, so the block is freed and no
    // part of the child's use.
    const std::string block(1 << 20, '\n');
    std::FILE* f = std::fopen(folder.file("zem.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 100; ++i) std::fwrite(block.data(), 1, block.size(), f);
    // The X keeps the CR from following an LF, where it would be text and the file would be a
    // single record. With it the file has two: the huge line and "last".
    std::fputs("X\r\nlast", f);
    std::fclose(f);
  }
  // In a child, whose peak starts near the present size rather than at
  // whatever earlier tests reached.
  const pid_t child = ::fork();
  if (child == 0) {
    const long before = peak_rss_kib();
    DirectoryFile file(folder.path());
    file.open_directory();
    std::size_t count = 0;
    std::size_t first_length = 0;
    while (!file.at_end()) {
      const std::string_view record = file.read_record();
      // Notes the length of the first record alone; the record itself is not kept, so it adds
      // nothing to the memory measured.
      if (count++ == 0) first_length = record.size();
    }
    const long growth = peak_rss_kib() - before;
    // The reader's buffer, the longest record, and room for the allocator's
    // own (more under a sanitizer).
    constexpr std::size_t buffers = DirectoryFile::default_buffer_size;
    // The sum of the buffer and the longest record in KiB, plus 6 MiB of room. A reader that held
    // the whole line would need about 100 MiB and go far past it.
    constexpr long bound_kib = static_cast<long>((buffers + DirectoryFile::max_record_length) / 1024) + 6 * 1024;
    // The exit status can say no more than pass or fail, so the figures go to standard error for
    // whoever looks into a failure.
    std::fprintf(stderr, "peak RSS growth: %ld KiB, at most %ld\n", growth, bound_kib);
    ::_exit(count == 2 && first_length == DirectoryFile::max_record_length && growth < bound_kib ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WEXITSTATUS means something only for a child that exited by itself, so one killed by a signal
  // stops the test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zem
