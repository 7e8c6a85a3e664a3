// zem-directory as a user meets it: the real program makes a directory
// file of real exchanges or of a CSV file, and the real zem finds its
// records, on its screen and with --find.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/screen_session.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"

namespace zem {
namespace {

using harness::ScreenSession;
using harness::SessionOptions;

using Outcome = harness::PipedRun;

// Runs both programs through pipes with the settings of the screen fixture, so that a file made by
// one can be handed straight to the other.
struct ZemDirectory : testing::ScreenTest {
  // `program` with these arguments in the folder, `input` its standard
  // input, its output and error captured.
  Outcome run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input = {},
              std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
    // The options are those for zem with only the program and the environment replaced, so both
    // programs otherwise run under the same settings.
    SessionOptions options = zem(arguments);
    options.program = program;
    options.environment = std::move(environment);
    return harness::run_piped(options, input);
  }
  Outcome tool(const std::vector<std::string>& arguments, const std::string& input = {}) {
    return run(ZEM_DIRECTORY_BINARY, arguments, input);
  }
  Outcome zem_finds(const std::string& file, const std::vector<std::string>& arguments) {
    // ZEM_DAT tells zem which directory file to search, so a test can name its file freely.
    return run(program(), arguments, {}, {{"ZEM_DAT", file}});
  }
  // Splits at each `end` and gives no empty item after the last one: "a\nb\n" is two lines, while
  // an empty line in between is kept. Text after the last `end` is a line too.
  static std::vector<std::string> lines_of(const std::string& text, std::string_view end = "\n") {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t next = text.find(end, at);
      // Without a further `end`, `next` is npos and the length is far too large, which substr cuts
      // to the rest of the text.
      lines.push_back(text.substr(at, next - at));
      at = next == std::string::npos ? text.size() : next + end.size();
    }
    return lines;
  }
};

TEST_F(ZemDirectory, AreaWritesTheExchangesTheGeocoderNamesAndZemFindsThem) {
  const Outcome area = tool({"area", "303"});
  ASSERT_EQ(area.status, 0) << area.error;
  EXPECT_EQ(area.error, "");
  // Checked before splitting, since lines_of would accept a last record that lacks its line end.
  ASSERT_TRUE(area.output.ends_with("\r\n"));
  const std::vector<std::string> records = lines_of(area.output, "\r\n");
  EXPECT_EQ(records.size(), 279u);  // of the 800: the rest the geocoder knows only as Colorado
  std::vector<std::string> prefixes;
  for (const std::string& record : records) {
    EXPECT_EQ(record.size(), 76u) << record;
    // Splitting at CR LF leaves a lone LF inside a record, where this finds it.
    EXPECT_EQ(record.find('\n'), std::string::npos);
    // The office field takes 19 characters from column 13 and holds the locality; blanks alone
    // there would mean an exchange without a name.
    EXPECT_NE(record.substr(13, 19).find_first_not_of(' '), std::string::npos) << "no locality: " << record;
    prefixes.push_back(record.substr(0, 3));
  }
  EXPECT_TRUE(std::is_sorted(prefixes.begin(), prefixes.end()));
  // adjacent_find sees only neighbours, so it proves there are no duplicates only together with
  // the sorted order checked just before.
  EXPECT_EQ(std::adjacent_find(prefixes.begin(), prefixes.end()), prefixes.end()) << "a prefix twice";
  EXPECT_EQ(std::count(prefixes.begin(), prefixes.end(), "200"), 0);  // Colorado only
  // Kept without the blanks at its end, as --find prints it. In the file the city field is 12
  // wide, so the 7 letters of BOULDER are followed by 5 blanks, added in the next check.
  const std::string boulder = "245          BOULDER, CO                                        BOULDER";
  EXPECT_NE(std::find(records.begin(), records.end(), boulder + "     "), records.end());

  const std::string file = dir.write("303.dat", area.output).string();
  // Three letters search by the start of the city, three digits by the prefix, so the same record
  // is reached in two ways.
  const Outcome by_city = zem_finds(file, {"--find", "BOU"});
  EXPECT_EQ(by_city.status, 0);
  const std::vector<std::string> found = lines_of(by_city.output);
  EXPECT_NE(std::find(found.begin(), found.end(), boulder), found.end()) << by_city.output;
  // Every line must be a Boulder record: a match in another field, such as the office, would show
  // up here as a line with a different ending.
  for (const std::string& line : found) EXPECT_TRUE(line.ends_with(" BOULDER")) << line;
  const Outcome by_prefix = zem_finds(file, {"--find", "245"});
  EXPECT_EQ(by_prefix.status, 0);
  // Compared whole, so a second record with this prefix would fail the test.
  EXPECT_EQ(by_prefix.output, boulder + "\n");
  // The checker must agree with what zem has just shown. All records are 76 characters long, and
  // the first of equals is named as the longest.
  const Outcome check = tool({"check", file});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output,
            file + ": 279 records, the longest 76 characters (record 1)\n" + file + ": every record can be searched\n");
}

TEST_F(ZemDirectory, ZemListsTheAreasRecordsOnItsScreen) {
  const Outcome area = tool({"area", "303"});
  ASSERT_EQ(area.status, 0) << area.error;
  // Saved under the name zem.dat because, unlike the --find runs, this session is not handed a
  // path by the test.
  dir.write("zem.dat", area.output);
  ScreenSession session(zem({"/25"}, 25));
  // The key presses wait for the prompt, so they cannot arrive before zem is ready for them; the
  // carriage return sent after the prefix is the Enter key.
  ASSERT_TRUE(session.wait_for_text(testing::search_prompt)) << session.screen().dump();
  session.send("245\r");
  // By the time zem asks this question the search is over, so the record can be looked for without
  // a further wait.
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();
  EXPECT_TRUE(session.screen().find("245          BOULDER, CO                                        BOULDER"))
      << session.screen().dump();
  // zem is still waiting for an answer here, so the session is ended by a signal, and the exit is
  // awaited so that no process outlives the test.
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
}

TEST_F(ZemDirectory, AnAreaCodeTheGeocoderKnowsNothingOfIsAnError) {
  // Two ways of finding nothing: for 999 the geocoder has no description at all, while for 500 it
  // knows only the country, which the message passes on. Both are status 1, and 999 is also
  // checked to leave standard output empty, so no half-made file results.
  const Outcome unknown = tool({"area", "999"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output, "");
  EXPECT_EQ(unknown.error, "zem-directory: the geocoder names no exchange of area code 999\n");
  const Outcome whole = tool({"area", "500"});
  EXPECT_EQ(whole.status, 1);
  EXPECT_EQ(
      whole.error,
      "zem-directory: the geocoder names no exchange of area code 500, only the area as a whole: United States\n");
}

// Rows in the column names of the public report of central-office codes,
// comma-separated as a spreadsheet saves it and tab-separated as the report
// comes.
const std::string report_header =
    "State,NPA-NXX,Ocn,Company,RateCenter,EffectiveDate,Use,AssignDate,Initial/Growth\r\n";
// Chosen for their edge cases: exchange 245 occurs in two area codes, the rows are not in order of
// prefix, one company has a comma inside quotes, and EffectiveDate is empty throughout.
const std::string report_rows =
    "CO,303-245,9636,QWEST CORPORATION,BOULDER,,AS,01/01/1980,I\r\n"
    "CO,303-279,9636,QWEST CORPORATION,GOLDEN,,AS,01/01/1980,I\r\n"
    "CO,720-245,6529,\"LEVEL 3, COLORADO\",DENVER,,AS,03/15/2001,I\r\n"
    "CO,303-215,9636,QWEST CORPORATION,GOLDEN,,AS,01/01/1980,I\r\n";

TEST_F(ZemDirectory, ACsvReportRoundTripsThroughZem) {
  // The tab-separated form is derived from the other, so both must give the same records.
  // Replacing every comma also hits the one inside the quoted company, which is put back below.
  std::string tabs = report_header + report_rows;
  std::replace(tabs.begin(), tabs.end(), ',', '\t');
  std::size_t quote;
  while ((quote = tabs.find('"')) != std::string::npos) tabs.erase(quote, 1);  // "LEVEL 3\t COLORADO": one cell
  // The 17 characters are the company with its stray tab. With the comma restored and the quotes
  // gone, the cell shows that a comma does not split cells once tabs separate them. The header
  // line must hold no comma for this, as the separator is chosen there.
  tabs.replace(tabs.find("LEVEL 3\t COLORADO"), 17, "LEVEL 3, COLORADO");
  for (const std::string& report : {report_header + report_rows, tabs}) {
    SCOPED_TRACE(report.substr(0, 20));
    const std::string csv = dir.write("report.csv", report).string();
    // Columns are chosen by header name here; the test for --area chooses them by number.
    const Outcome made = tool({"csv", csv, "--prefix", "NPA-NXX", "--city", "RateCenter", "--office", "Company"});
    ASSERT_EQ(made.status, 0) << made.error;
    // Four records for four rows: without --area the area code is dropped, so 303-245 and 720-245
    // both become 245 and neither replaces the other.
    EXPECT_EQ(lines_of(made.output, "\r\n").size(), 4u);
    const std::string file = dir.write("made.dat", made.output).string();
    // Each X stands for any digit, so one search brings back all four records.
    const Outcome found = zem_finds(file, {"--find", "2XX", "--csv"});
    EXPECT_EQ(found.status, 0);
    // The records keep the order of the report's rows, and the company with a comma is quoted
    // again; switch and address were not chosen, so they stay empty.
    EXPECT_EQ(found.output,
              "prefix,switch,office,address,city\n"
              "245,,QWEST CORPORATION,,BOULDER\n"
              "279,,QWEST CORPORATION,,GOLDEN\n"
              "245,,\"LEVEL 3, COLORADO\",,DENVER\n"
              "215,,QWEST CORPORATION,,GOLDEN\n");
    // zem's CSV goes back in as it came out.
    const Outcome again = tool({"csv", "-", "--prefix", "prefix", "--city", "city", "--office", "office", "--switch",
                                "switch", "--address", "address"},
                               found.output);
    EXPECT_EQ(again.status, 0) << again.error;
    // Equal byte for byte, so nothing is lost or moved between fields on the way through zem and
    // back.
    EXPECT_EQ(again.output, made.output);
  }
}

TEST_F(ZemDirectory, CsvAreaKeepsOneAreaCodeAndNamesEveryRowItLeavesOut) {
  const std::string csv = dir.write("report.csv", report_header + report_rows + "CO,30-245,x,x,X,,,,\r\n").string();
  const Outcome made = tool({"csv", csv, "--prefix", "2", "--city", "5", "--area", "303"});
  // The status is 1 because a row could not be read, even though the good records are still
  // written.
  EXPECT_EQ(made.status, 1);
  // Three of the four good rows are of 303. The 720 row is passed over without a message, since
  // leaving it out is what --area asks for.
  EXPECT_EQ(lines_of(made.output, "\r\n").size(), 3u);
  EXPECT_EQ(made.error, "zem-directory: " + csv +
                            ": line 6: the prefix column holds \"30-245\", not NXX, NPA-NXX or NPANXX; the row is "
                            "left out\n");
  const Outcome none = tool({"csv", csv, "--prefix", "2", "--city", "5", "--area", "212"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.output, "");
  // Searched for rather than compared whole: the row with the unreadable prefix is left out
  // whichever area is asked for, and may be reported as well.
  EXPECT_NE(none.error.find("no rows to write of area code 212"), std::string::npos) << none.error;
}

TEST_F(ZemDirectory, CheckSaysThatLinesEndedByLfAloneAreOneRecordAndFails) {
  const std::string record = "245          BOULDER, CO                                        BOULDER     ";
  // Two full records of 76 characters whose only fault is the missing CR, so anything reported
  // comes from the line ends.
  const std::string file = dir.write("unix.dat", record + "\n" + record + "\n").string();
  const Outcome check = tool({"check", file});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.output.find(file + ": 2 lines end in LF alone"), std::string::npos) << check.output;
  EXPECT_NE(check.output.find("sed 's/$/\\r/'"), std::string::npos) << check.output;
  EXPECT_TRUE(check.output.ends_with(file + ": not every record can be searched\n")) << check.output;
  // zem reads it as one record, LFs and all: the city search cannot find it.
  EXPECT_EQ(zem_finds(file, {"--find", "245"}).output, record + "\n" + record + "\n\n");
  // Status 1 is the answer of a search that finds nothing, although both lines hold a Boulder
  // record.
  EXPECT_EQ(zem_finds(file, {"--find", "BOU"}).status, 1);
}

TEST_F(ZemDirectory, ArgumentsThatNameNoCommandAreStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Some cases have more than one fault and so fix which is told first: with --town the city is
  // missing as well, yet the unknown option is named, and --city at the very end is told as
  // lacking its value, not as missing.
  const Case cases[] = {
      {{}, "no command: area, csv or check"},
      {{"areas", "303"}, "unknown command areas: area, csv or check"},
      {{"area"}, "area takes an area code"},
      {{"area", "123"}, "area 123: an area code is three digits, the first 2 to 9"},
      {{"check"}, "check takes a file"},
      {{"csv", "f.csv", "--prefix", "1"}, "csv: --prefix and --city are needed"},
      {{"csv", "f.csv", "--prefix", "1", "--city"}, "csv: --city needs a value"},
      {{"csv", "f.csv", "--prefix", "1", "--town", "2"}, "csv: unknown option --town"},
      {{"csv", "f.csv", "--prefix", "1", "--city", "2", "--area", "30"},
       "csv: --area 30: an area code is three digits, the first 2 to 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const Outcome result = tool(c.arguments);
    EXPECT_EQ(result.status, 2);
    // Nothing may reach standard output, which a user would normally redirect into the directory
    // file.
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error, "zem-directory: " + c.error + "\nTry 'zem-directory --help' for more.\n");
  }
  // A file that cannot be opened is status 2 as well, but without the hint to read the help, as
  // the arguments themselves were well formed.
  const Outcome missing = tool({"csv", "missing.csv", "--prefix", "1", "--city", "2"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.error, "zem-directory: missing.csv: no such file\n");
  const Outcome unreadable = tool({"check", "missing.dat"});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.error, "zem-directory: missing.dat: no such file\n");
}

TEST_F(ZemDirectory, HelpAndVersion) {
  const Outcome help = tool({"--help"});
  EXPECT_EQ(help.status, 0);
  // Only the commands, options and paths are looked for, so the wording around them can change
  // freely.
  for (const char* word : {"area NPA", "csv FILE", "check FILE", "--prefix", "--city", "--switch", "--office",
                           "--address", "--area", "~/.local/share/zem/zem.dat", "man zem-directory"})
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  std::istringstream lines(help.output);
  // At most 79 characters, so that no line wraps on a terminal 80 columns wide.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(tool({"-h"}).output, help.output);
  const Outcome version = tool({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_TRUE(version.output.starts_with("zem-directory (ZEM Finder) ")) << version.output;
}

}  // namespace
}  // namespace zem
