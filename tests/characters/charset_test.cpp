// The terminal's character set: the locale test, the glyph stand-ins and
// typed bytes of a single-byte locale, and the real program under LANG=C.
#include "characters/charset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "harness/screen_session.h"
#include "characters/cp437.h"
#include "keys/key_decoder.h"
#include "support/screen_fixture.h"
#include "support/screen_texts.h"
#include "support/temp_folder.h"

namespace zem::host {
namespace {

Key C(int byte) { return Key{KeyCode::character, static_cast<std::uint8_t>(byte)}; }
const Key unmappable{KeyCode::unmappable, 0};

// The locale variables as the test found them, given back at its end.
class Environment {
 public:
  Environment() {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~Environment() {
    for (std::size_t i = 0; i < std::size(names); ++i) set(names[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  static constexpr const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"};
  std::vector<std::optional<std::string>> saved_;
};

unsigned char stand_in(const TerminalCharset& charset, int byte) {
  std::string_view bytes = charset.glyphs[static_cast<std::uint8_t>(byte)];
  return bytes.size() == 1 ? static_cast<unsigned char>(bytes[0]) : 0;
}

TEST(Locale, Utf8IsFoundInTheFirstSetVariable) {
  Environment environment;
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  const Case cases[] = {
      {"en_US.UTF-8", nullptr, nullptr, true},       {"", "C.utf8", nullptr, true},
      {nullptr, nullptr, "de_DE.utf-8@euro", true},  {nullptr, "UTF-8", nullptr, true},
      {nullptr, nullptr, "xx_YY.UTF-8", true},  // the name counts, installed or not
      {"C", nullptr, "en_US.UTF-8", false},          {nullptr, nullptr, "de_DE@euro", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false}, {nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    Environment::set("LC_ALL", c.lc_all);
    Environment::set("LC_CTYPE", c.lc_ctype);
    Environment::set("LANG", c.lang);
    EXPECT_EQ(locale_is_utf8(), c.utf8) << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
                                        << (c.lang ? c.lang : "-");
    EXPECT_EQ(terminal_charset().utf8, c.utf8);
  }
}

TEST(Locale, NamesUtf8InAnyCase) {
  for (const char* name : {"UTF-8", "utf8", "C.UTF8", "en_GB.Utf-8"}) EXPECT_TRUE(names_utf8(name)) << name;
  for (const char* name : {"", "C", "POSIX", "en_US.ISO-8859-15", "utf", "UTF-16"})
    EXPECT_FALSE(names_utf8(name)) << name;
}

TEST(TerminalCharset, Utf8GlyphsAreTheCodePage437Table) {
  GlyphBytes glyphs = GlyphBytes::utf8();
  for (int byte = 0; byte < 256; ++byte) {
    std::string expected;
    append_cp437_utf8(expected, static_cast<std::uint8_t>(byte));
    EXPECT_EQ(glyphs[static_cast<std::uint8_t>(byte)], expected) << "byte " << byte;
  }
}

TEST(TerminalCharset, UnderCEveryByteIsOnePrintableAsciiByte) {
  // A locale that cannot be loaded is C.
  for (const char* locale : {"C", "POSIX", "xx_YY.NO-SUCH-CHARSET"}) {
    TerminalCharset charset = single_byte_charset(locale);
    TerminalCharset again = single_byte_charset(locale);
    EXPECT_FALSE(charset.utf8);
    EXPECT_EQ(charset.codeset, "ANSI_X3.4-1968") << locale;
    for (int byte = 0; byte < 256; ++byte) {
      auto b = static_cast<std::uint8_t>(byte);
      ASSERT_EQ(charset.glyphs[b].size(), 1u) << locale << " byte " << byte;
      unsigned char shown = stand_in(charset, byte);
      EXPECT_TRUE(shown >= 0x20 && shown < 0x7F) << locale << " byte " << byte << " shows as " << int(shown);
      EXPECT_EQ(charset.glyphs[b], again.glyphs[b]) << "the same stand-in every time";
      if (byte >= 0x20 && byte < 0x7F) {
        EXPECT_EQ(shown, byte) << "ASCII is itself";
      }
      // Typed: ASCII and the controls as ever, nothing above 127 is a character.
      EXPECT_EQ(byte_keys_of(charset.typed)[b], byte < 0x80 ? key_for_byte(b) : unmappable)
          << locale << " typed byte " << byte;
    }
    EXPECT_EQ(stand_in(charset, 0x00), ' ');
    EXPECT_EQ(stand_in(charset, 0xFF), ' ');
  }
}

// What the C library's conversion has no stand-in for gets ours: no glyph
// but the question marks shows as '?', double lines and blocks included.
TEST(TerminalCharset, UnderCNoGlyphShowsAsAQuestionMark) {
  TerminalCharset charset = single_byte_charset("C");
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == '?' || byte == 0xA8) continue;  // ? and ¿
    EXPECT_NE(stand_in(charset, byte), '?') << "byte " << byte;
  }
  struct Case {
    int byte;
    char shown;
  };
  const Case cases[] = {
      {0xCD, '='}, {0xBA, '|'}, {0xC9, '+'}, {0xBB, '+'}, {0xC8, '+'}, {0xBC, '+'}, {0xCE, '+'},  // ═ ║ ╔ ╗ ╚ ╝ ╬
      {0xB5, '+'}, {0xD1, '+'}, {0xB0, '#'}, {0xB1, '#'}, {0xB2, '#'}, {0xDB, '#'}, {0xDF, '#'},  // ╡ ╤ ░ ▒ ▓ █ ▀
      {0x10, '>'}, {0x11, '<'}, {0x18, '^'}, {0x19, 'v'}, {0xFE, '#'}, {0xF0, '='},  // ► ◄ ↑ ↓ ■ ≡
  };
  for (const Case& c : cases) EXPECT_EQ(stand_in(charset, c.byte), c.shown) << "byte " << c.byte;
}

#ifdef __GLIBC__
TEST(TerminalCharset, GlibcTransliteratesLineDrawingUnderC) {
  TerminalCharset charset = single_byte_charset("C");
  EXPECT_EQ(stand_in(charset, 0xC4), '-');  // ─
  EXPECT_EQ(stand_in(charset, 0xB3), '|');  // │
  EXPECT_EQ(stand_in(charset, 0xDA), '+');  // ┌
  EXPECT_EQ(stand_in(charset, 0xC5), '+');  // ┼
  EXPECT_EQ(stand_in(charset, 0x1A), '>') << "→ becomes \"->\": two bytes are no stand-in, ours is";
  // Letters keep their letter, without the accent: a name stays readable.
  EXPECT_EQ(stand_in(charset, 0x82), 'e');  // é
  EXPECT_EQ(stand_in(charset, 0x80), 'C');  // Ç
  EXPECT_EQ(stand_in(charset, 0x94), 'o');  // ö
}
#endif

// A Latin-1 locale of the test's own, when the machine can make one
// (localedef and the locale sources of the locales package).
class Latin1 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string target = (folder.path() / "en_US.ISO-8859-1").string();
    std::string command = "localedef -i en_US -c -f ISO-8859-1 '" + target + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      GTEST_SKIP() << "localedef cannot make en_US.ISO-8859-1 here (package locales)";
    Environment::set("LOCPATH", folder.path().c_str());
#if defined(__SANITIZE_ADDRESS__)
    // glibc keeps the search path it made of LOCPATH for the rest of the process.
    __lsan::ScopedDisabler kept_for_good;
#endif
    charset = single_byte_charset("en_US.ISO-8859-1");
    ASSERT_EQ(charset.codeset, "ISO-8859-1");
  }

  Environment environment;
  testing::TempFolder folder;
  TerminalCharset charset;
};

TEST_F(Latin1, GlyphsLatin1HasAreThemselvesTheOthersTransliterated) {
  struct Case {
    int byte;
    unsigned char shown;
  };
  const Case cases[] = {
      {0x82, 0xE9},  // é
      {0x80, 0xC7},  // Ç
      {0xE1, 0xDF},  // ß
      {0xF8, 0xB0},  // °
      {0x14, 0xB6},  // ¶, a glyph of the control range
      {0x15, 0xA7},  // §
      {0xF9, 0xB7},  // ∙ as ·
      {0x9F, 'f'},   // ƒ
      {0xC4, '-'},   // ─
      {0xB0, '#'},   // ░ has none in Latin-1: ours
      {0xFF, ' '},   // the no-break space is a blank
  };
  for (const Case& c : cases) EXPECT_EQ(stand_in(charset, c.byte), c.shown) << "byte " << c.byte;
  for (int byte = 0; byte < 256; ++byte) {
    unsigned char shown = stand_in(charset, byte);
    EXPECT_TRUE(shown >= 0x20 && shown != 0x7F && (shown < 0x80 || shown >= 0xA0))
        << "byte " << byte << " shows as " << int(shown);
  }
}

TEST_F(Latin1, TypedBytesAreTheirCodePage437Bytes) {
  const ByteKeys keys = byte_keys_of(charset.typed);
  EXPECT_EQ(keys[0xE9], C(0x82));                      // é
  EXPECT_EQ(keys[0xB6], (Key{KeyCode::glyph, 0x14}));  // ¶
  EXPECT_EQ(keys[0xA0], C(0xFF));                      // no-break space
  EXPECT_EQ(keys[0xA4], unmappable) << "¤ is not in code page 437";
  EXPECT_EQ(keys[0x85], unmappable) << "a C1 control";
  EXPECT_EQ(keys['a'], C('a'));
  // Whatever is typed shows as what was typed.
  for (int byte = 0x80; byte < 0x100; ++byte) {
    const std::optional<std::uint8_t> typed = charset.typed[static_cast<std::size_t>(byte)];
    if (!typed || *typed == 0xFF) continue;
    EXPECT_EQ(stand_in(charset, *typed), byte) << "typed byte " << byte;
  }
  KeyDecoder decoder = key_decoder_for(charset);
  DecodedKeys decoded = decoder.feed(0xE9);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], C(0x82));
}

// The real program on a terminal under LANG=C.
struct UnderC : testing::ScreenTest {
  harness::SessionOptions options() const {
    harness::SessionOptions o = zem();
    o.environment = {{"LANG", "C"}, {"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}};
    return o;
  }
};

TEST_F(UnderC, TheScreenIsAsciiAndEachByteHasOneStandIn) {
  // Records of prefix 202 holding every byte above 127 (twice, in both
  // orders) and the control range's glyphs (every one a record can hold).
  std::string high, controls;
  for (int byte = 0x80; byte < 0x100; ++byte) high += static_cast<char>(byte);
  for (int byte : {1, 2, 3, 4, 5, 6, 8, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 27, 127})
    controls += static_cast<char>(byte);
  const std::vector<std::string> texts = {
      high.substr(0, 64),
      high.substr(64),
      std::string(high.rbegin(), high.rbegin() + 64),
      std::string(high.rbegin() + 64, high.rend()),
      controls,
      std::string(controls.rbegin(), controls.rend()),
  };
  std::string file;
  for (const std::string& text : texts) file += "202 " + text + "\r\n";
  dir.write("zem.dat", file);

  harness::ScreenSession session(options());
  ASSERT_TRUE(session.wait_until(testing::at_search_prompt)) << session.screen().dump();
  session.send("202\r");
  ASSERT_TRUE(session.wait_for_text(testing::print_question)) << session.screen().dump();

  TerminalCharset charset = single_byte_charset("C");
  const harness::VirtualTerminal& vt = session.screen();
  std::vector<std::string> listed;
  for (int row = 1; row <= vt.rows(); ++row) {
    if (vt.text(row, 1, 4) == "202 ") listed.push_back(vt.row_text(row));
  }
  ASSERT_EQ(listed.size(), texts.size()) << vt.dump();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string expected = "202 ";
    for (char byte : texts[i]) expected += charset.glyphs[static_cast<std::uint8_t>(byte)];
    EXPECT_EQ(listed[i].substr(0, expected.size()), expected) << "record " << i;
    // No glyph is lost to a question mark, line drawing and blocks included; ¿ is one.
    EXPECT_EQ(std::count(listed[i].begin(), listed[i].end(), '?'), std::count(texts[i].begin(), texts[i].end(), '\xa8'))
        << listed[i];
  }
  for (unsigned char c : session.output()) ASSERT_LT(c, 0x80) << "a byte above 127 reached the terminal";
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
  for (unsigned char c : session.output()) ASSERT_LT(c, 0x80) << "a byte above 127 reached the terminal at the end";
}

TEST_F(UnderC, ATypedByteAbove127BeepsAndStoresNothing) {
  dir.write("zem.dat", "202  4ESS    CENTRAL                                           SPRINGFIELD \r\n");
  harness::ScreenSession session(options());
  ASSERT_TRUE(session.wait_until(testing::at_search_prompt)) << session.screen().dump();
  int bells = session.screen().bells();
  session.send("\xe9");
  EXPECT_TRUE(session.wait_until([&](const harness::VirtualTerminal& vt) { return vt.bells() == bells + 1; }))
      << session.screen().dump();
  session.send("1");
  ASSERT_TRUE(session.wait_for_text_at(6, 70, "1")) << session.screen().dump();
  EXPECT_EQ(session.screen().cursor().column, 71) << "only the 1 was stored";
  session.send("\r");
  ASSERT_TRUE(session.wait_for_text("Match not found for prefix/city/switch: 1")) << session.screen().dump();
  session.kill(SIGTERM);
  ASSERT_TRUE(session.wait_for_exit());
}

}  // namespace
}  // namespace zem::host
