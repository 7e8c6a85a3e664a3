/*
 * Checks three readings of the command line, each by a table of arguments and expected results: as
 * one command tail, as a lone word that asks for a text, and as a find request. A find request has
 * three outcomes: no value when none of its options is present, a value with an empty error when
 * it can be run, and a value whose error says why it cannot. The tables hold views of literals or
 * of strings that outlive the loops. The last test holds the usage text to a size and to the words
 * it has to name.
 */
#include "control/options.h"

#include <gtest/gtest.h>

#include <optional>

#include <sstream>
#include <string>
#include <vector>

namespace zem {
namespace {

// A carriage return or a NUL ends the tail, so "/25\r junk" is still /25. The NUL case gives its
// length, 5, because a string built from the literal alone would stop at the NUL and never hold
// the x.
TEST(CommandTail, IsComparedWholeAfterLeadingSpacesInUpperCase) {
  struct Case {
    std::string tail;
    StartOption option;
  };
  const Case cases[] = {
      {"", StartOption::none},
      {"/?", StartOption::help},
      {"/25", StartOption::rows25},
      {"   /25", StartOption::rows25},
      {"/25 ", StartOption::none},   // trailing blanks stay part of the tail
      {"\t/25", StartOption::none},  // only spaces are dropped
      {"/43", StartOption::rows43},
      {"/50", StartOption::rows50},
      {"lpt2", StartOption::lpt2},
      {"LpT2", StartOption::lpt2},
      {"/lpt2", StartOption::lpt2},  // the form the help page documents
      {"/ver", StartOption::about},
      {"/Ver", StartOption::about},
      {"/upg", StartOption::upgrade},
      {"/25 LPT2", StartOption::none},  // options cannot be combined
      {std::string("/25\r junk"), StartOption::rows25},
      {std::string("/43\0x", 5), StartOption::rows43},
      {"/\xe9", StartOption::none},
  };
  // The quotes around the tail make leading and trailing blanks visible in a failure.
  for (const Case& c : cases) EXPECT_EQ(match_option(c.tail), c.option) << '"' << c.tail << '"';
}

// The two leading blanks go and the trailing one stays. The byte 0xE9 has to pass unchanged; a
// locale's own upper-casing could turn it into another letter.
TEST(CommandTail, UpperCasesOnlyAsciiLetters) { EXPECT_EQ(form_command_tail("  ab\xe9z "), "AB\xe9Z "); }

// One argument, compared byte for byte: other letter case, blanks around the word, a shortened
// form or any second argument, even an empty one, gives none.
TEST(TextRequest, OnlyAWholeArgumentListOfOneExactWord) {
  struct Case {
    std::vector<std::string_view> arguments;
    TextRequest request;
  };
  const Case cases[] = {
      {{"--help"}, TextRequest::usage},      {{"-h"}, TextRequest::usage},
      {{"--version"}, TextRequest::version}, {{}, TextRequest::none},
      {{"--HELP"}, TextRequest::none},       {{"-H"}, TextRequest::none},
      {{"--Version"}, TextRequest::none},    {{" --help"}, TextRequest::none},
      {{"--help "}, TextRequest::none},      {{"--help", "x"}, TextRequest::none},
      {{"-h", "-h"}, TextRequest::none},     {{"", "--version"}, TextRequest::none},
      {{"--he"}, TextRequest::none},         {{"/?"}, TextRequest::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_request(c.arguments), c.request) << ::testing::PrintToString(c.arguments);
  }
}

// Only the separate word --find in lower case counts, so --find=534 is no find option. The check
// is for no value at all, which differs from a request that carries an error.
TEST(FindRequest, ArgumentsWithoutAFindOptionAreTheCommandTailAsEver) {
  const std::vector<std::vector<std::string_view>> lists = {
      {}, {"/25"}, {"--help"}, {"--FIND", "534"}, {"--find=534"}, {"-find", "534"}, {"find", "534"},
  };
  for (const auto& arguments : lists) EXPECT_FALSE(find_request(arguments)) << ::testing::PrintToString(arguments);
}

// Blanks around a value go, but double quotes protect the blanks and commas inside them: the
// quoted " a,b " keeps both. Options may come in any order. In --find --csv the second word is
// taken as the key, so csv stays false.
TEST(FindRequest, TakesAKeyAsItsPromptDoesAndASwitchTypeOnlyForESS) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string key, switch_type;
    bool csv;
  };
  const Case cases[] = {
      {{"--find", "534"}, "534", "", false},
      {{"--find", "  bou "}, "bou", "", false},  // blanks around it go
      {{"--find", "\" a,b \""}, " a,b ", "", false},
      {{"--find", ""}, "", "", false},  // the empty key finds the empty records
      {{"--csv", "--find", "5XX"}, "5XX", "", true},
      {{"--find", "ESS", "--switch", "5ESS"}, "ESS", "5ESS", false},
      {{"--switch", " 1AES", "--csv", "--find", "ESS"}, "ESS", "1AES", true},
      {{"--find", "--csv"}, "--csv", "", false},  // an option's value is the next argument, whatever it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const std::optional<FindRequest> request = find_request(c.arguments);
    // The lines below dereference the request, so an absent one has to end the test here.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->error, "");
    EXPECT_EQ(request->key, c.key);
    EXPECT_EQ(request->switch_type, c.switch_type);
    EXPECT_EQ(request->csv, c.csv);
  }
}

// A request that is refused still has a value, and its error names the argument at fault. The
// lower-case key ess is a city key, so a switch type beside it is refused. The escape byte in the
// last case comes back as a question mark, so that the message cannot send a control sequence to
// the terminal.
TEST(FindRequest, ArgumentsThatMakeNoRequestSayWhy) {
  // One character over the limit of 255. It is a named string because the table keeps only a view
  // of it.
  const std::string long_key(256, '5');
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--find"}, "--find needs a key"},
      {{"--csv"}, "--switch and --csv go with --find KEY"},
      {{"--switch", "5ESS"}, "--switch and --csv go with --find KEY"},
      {{"--find", "ESS"}, "--find ESS needs --switch TYPE, the switch type to search for"},
      {{"--find", "ess", "--switch", "5ESS"}, "--switch goes with --find ESS"},
      {{"--find", "534", "--switch"}, "--switch needs a switch type"},
      {{"--find", "534", "--find", "535"}, "--find is given twice"},
      {{"--find", "534", "--csv", "--csv"}, "--csv is given twice"},
      {{"--find", "534", "/25"}, "unknown argument /25 (--find takes only --switch and --csv)"},
      {{"/25", "--find", "534"}, "unknown argument /25 (--find takes only --switch and --csv)"},
      {{"--find", "a,b"}, "--find a,b: its prompt would refuse it (a comma outside double quotes, or text after them)"},
      {{"--find", "\"a\" b"},
       "--find \"a\" b: its prompt would refuse it (a comma outside double quotes, or text after them)"},
      {{"--find", "ESS", "--switch", "1,2"},
       "--switch 1,2: its prompt would refuse it (a comma outside double quotes, or text after them)"},
      {{"--find", long_key}, "--find takes at most 255 characters, as its prompt does"},
      {{"--find", "534", "\x1b[2J"}, "unknown argument ?[2J (--find takes only --switch and --csv)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const std::optional<FindRequest> request = find_request(c.arguments);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->error, c.error);
  }
}

// At most 24 lines leave one row of a 25-row screen free, for instance for the shell's prompt
// after the text.
TEST(TextRequest, TheUsageFitsAnEightyByTwentyFiveScreenAndNamesWhatItShould) {
  std::istringstream usage{std::string(usage_text())};
  int lines = 0;
  for (std::string line; std::getline(usage, line); ++lines) {
    EXPECT_LE(line.size(), 76u) << line;
    // This rules out tabs and multi-byte characters as well, for which the byte count above would
    // not be the width on the screen.
    for (const char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << line;
  }
  EXPECT_LE(lines, 24);
  EXPECT_TRUE(usage_text().ends_with("\n"));
  for (const char* word : {"/?",
                           "/25",
                           "/43",
                           "/50",
                           "LPT2",
                           "/LPT2",
                           "/VER",
                           "/UPG",
                           "--help",
                           "-h",
                           "--version",
                           "5XX",
                           "53X",
                           "XX4",
                           "X34",
                           "ESS",
                           "QQQ",
                           "PgUp",
                           "PgDn",
                           "ZEM_DAT",
                           "ZEM_LPT1",
                           "ZEM_LPT2",
                           "cups:QUEUE",
                           "file:PATH",
                           "See man zem",
                           "--find",
                           "--switch",
                           "--csv",
                           "~/.local/share/zem",
                           "the installed sample"}) {
    EXPECT_NE(usage_text().find(word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace zem
