/*
 * Feeds bytes to a KeyDecoder and compares the keys that come out, for raw bytes, UTF-8 and a
 * single-byte table. Most tests run over tables of Case: each case gets a decoder of its own,
 * decode passes the bytes one at a time and then lets the escape time run out, and describe turns
 * both key lists into text to compare. The tests of waiting, reset and bounded storage drive feed,
 * time_passed and reset directly, because there the steps in between matter. Time is an argument
 * and never a clock, so no test sleeps and the results don't depend on the machine's speed.
 */
#include "keys/key_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zem::host {
namespace {

using namespace std::chrono_literals;

// The byte is part of what is compared, also for keys that carry none; those must come with 0, the
// default here.
Key K(KeyCode code, int byte = 0) { return Key{code, static_cast<std::uint8_t>(byte)}; }
Key C(int byte) { return K(KeyCode::character, byte); }
// A function key carries its number as its byte: F(12) is function_key with 12.
Key F(int n) { return K(KeyCode::function_key, n); }

const Key beep = K(KeyCode::beep_only);
// A sequence that is swallowed still yields one key of this code, so the expected lists have an
// entry for it and not a gap.
const Key ignored = K(KeyCode::ignored);
const Key unmappable = K(KeyCode::unmappable);

// Writes each key as its code and byte in numbers, in order, so that a failed comparison shows
// where two lists part. F(1) and F(5) share a code and differ only in the second number; no keys
// give an empty text.
std::string describe(const std::vector<Key>& keys) {
  std::string text;
  for (const Key& k : keys) {
    text.append("(").append(std::to_string(static_cast<int>(k.code)));
    text.append(",").append(std::to_string(k.byte)).append(")");
  }
  return text;
}

// Feeds every byte, with gap of quiet time before each but the first, then
// lets the escape time run out.
std::vector<Key> decode(KeyDecoder& decoder, std::string_view bytes, std::chrono::microseconds gap = 0us) {
  std::vector<Key> keys;
  bool first = true;
  for (char c : bytes) {
    // Keys that come out during a gap are collected too, so a sequence split by the wait would
    // show in the result. With a gap of 0 time_passed is not called between bytes at all.
    if (!first && gap.count() > 0) {
      for (const Key& k : decoder.time_passed(gap)) keys.push_back(k);
    }
    first = false;
    // Plain char may be signed; the cast brings bytes above 127 to the decoder as 128 to 255.
    for (const Key& k : decoder.feed(static_cast<std::uint8_t>(c))) keys.push_back(k);
  }
  // This last wait settles what is still open: a lone ESC becomes the Escape key, and an
  // unfinished sequence such as ESC [ 1 ; 5 becomes one ignored key. Nothing may stay pending
  // after it, so a test can call decode again on the same decoder.
  for (const Key& k : decoder.time_passed(KeyDecoder::escape_timeout)) keys.push_back(k);
  EXPECT_FALSE(decoder.pending());
  return keys;
}

// The name is printed when the case fails. A string built from a bare literal ends at its first
// NUL, so bytes with a NUL in them need the constructor that takes a length, as the Ctrl-2 case
// uses.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

// The bytes terminals send, whatever the character set.
const std::vector<Case> terminal_cases = {
    {"letters and digits", "aZ9", {C('a'), C('Z'), C('9')}},
    {"CR is Enter", "\r", {K(KeyCode::enter)}},
    {"DEL and BS are Backspace", std::string("\x7f\x08"), {K(KeyCode::backspace), K(KeyCode::backspace)}},
    {"TAB", "\t", {K(KeyCode::tab)}},
    {"Ctrl-C is the break key", "\x03", {K(KeyCode::break_key)}},
    {"NUL is Ctrl-2", std::string(1, '\0'), {beep}},
    {"other control bytes are characters",
     "\x0b\x0e\x0a\x1c\x1d\x01\x14",
     {C(11), C(14), C(10), C(28), C(29), C(1), C(20)}},
    {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {K(KeyCode::up), K(KeyCode::down), K(KeyCode::right), K(KeyCode::left)}},
    {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {K(KeyCode::up), K(KeyCode::down), K(KeyCode::right), K(KeyCode::left)}},
    {"Home and End",
     "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
     {K(KeyCode::home), K(KeyCode::end), K(KeyCode::home), K(KeyCode::end), K(KeyCode::home), K(KeyCode::end),
      K(KeyCode::home), K(KeyCode::end)}},
    {"Ins Del PgUp PgDn",
     "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
     {K(KeyCode::insert), K(KeyCode::del), K(KeyCode::page_up), K(KeyCode::page_down)}},
    {"Ctrl keys",
     "\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[1;5F\x1b[6;5~",
     {K(KeyCode::ctrl_right), K(KeyCode::ctrl_left), K(KeyCode::ctrl_home), K(KeyCode::ctrl_end),
      K(KeyCode::ctrl_page_down)}},
    {"F1 to F4 in SS3 form", "\x1bOP\x1bOQ\x1bOR\x1bOS", {F(1), F(2), F(3), F(4)}},
    {"F1 to F12 in CSI form",
     "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12)}},
    {"Linux console F1 to F5", "\x1b[[A\x1b[[E", {F(1), F(5)}},
    {"Shift-Tab", "\x1b[Z", {K(KeyCode::shift_tab)}},
    {"keypad Enter", "\x1bOM", {K(KeyCode::enter)}},
    {"keypad centre", "\x1b[E\x1bOE\x1b[G", {ignored, ignored, ignored}},
    {"keypad in application mode", "\x1bOp\x1bOy\x1bOk\x1bOn", {C('0'), C('9'), C('+'), C('.')}},
    {"Ctrl with Up, Down, Ins, Del, PgUp",
     "\x1b[1;5A\x1b[1;5B\x1b[2;5~\x1b[3;5~\x1b[5;5~",
     {ignored, ignored, ignored, ignored, ignored}},
    {"Shift with a cursor key is the key itself",
     "\x1b[1;2C\x1b[1;2H\x1b[6;2~\x1b[1;6D",
     {K(KeyCode::right), K(KeyCode::home), K(KeyCode::page_down), K(KeyCode::ctrl_left)}},
    {"Alt or Meta with a cursor key", "\x1b[1;3C\x1b[1;9D\x1b[3;3~", {ignored, ignored, ignored}},
    {"modified function keys beep", "\x1b[1;2P\x1b[15;5~\x1b[24;3~\x1bO2Q\x1b[25~", {beep, beep, beep, beep, beep}},
    {"older xterm modifier in SS3", "\x1bO5C", {K(KeyCode::ctrl_right)}},
    {"rxvt modified keys",
     "\x1b[a\x1bOd\x1b[7^\x1b[2$\x1b[6^\x1b[11^",
     {K(KeyCode::up), K(KeyCode::ctrl_left), K(KeyCode::ctrl_home), K(KeyCode::insert), K(KeyCode::ctrl_page_down),
      beep}},
    {"Alt with a letter or digit",
     "\x1b"
     "a\x1bZ\x1b"
     "5",
     {beep, beep, beep}},
    {"Alt with another character", "\x1b.\x1b \x1b\x7f\x1b\r", {ignored, ignored, ignored, ignored}},
    {"ESC ESC is two Esc keys", "\x1b\x1b", {K(KeyCode::escape), K(KeyCode::escape)}},
    {"a break after ESC is not lost", "\x1b\x03", {K(KeyCode::break_key)}},
    {"unknown sequences are consumed whole",
     "\x1b[99~x\x1b[?1;2ny\x1b[1:2Az\x1b[1;2;3;4;5A.\x1b[123456~!\x1b[1 q#",
     {ignored, C('x'), ignored, C('y'), ignored, C('z'), ignored, C('.'), ignored, C('!'), ignored, C('#')}},
    // The terminal's answers to the question about the cursor's shape.
    {"a cursor shape and the attributes",
     "\x1bP1$r4 q\x1b\\x\x1b[?62;22cy\x1bP0$r6 q\x1b\\",
     {K(KeyCode::cursor_shape_report, 4), C('x'), K(KeyCode::attributes_report), C('y'),
      K(KeyCode::cursor_shape_report, 6)}},
    {"a long attributes answer", "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c", {K(KeyCode::attributes_report)}},
    {"a request the terminal did not know", "\x1bP0$r\x1b\\x", {ignored, C('x')}},
    {"no shape of DECSCUSR's", "\x1bP1$r7 q\x1b\\\x1bP1$r2 m\x1b\\\x1bP1$r123 q\x1b\\", {ignored, ignored, ignored}},
    {"Alt with P is no answer", "\x1bPa\x1bP\r", {beep, C('a'), beep, K(KeyCode::enter)}},
    {"an answer cut short", "\x1bP1$r2\x1b[A\x1bP1$r2\x03", {ignored, K(KeyCode::up), ignored, K(KeyCode::break_key)}},
    {"an answer too long is ignored whole", "\x1bP1$r01234567890123456789 q\x1b\\z", {ignored, C('z')}},
    {"ESC P alone is Alt-P", "\x1bP", {beep}},
    // Past 9999 a number is no key, even where it would wrap round to one
    // (4294967299 is 3 modulo 2^32, 4294967301 is 5).
    {"long numbers in CSI ~ forms",
     "\x1b[99999999999999~a\x1b[4294967299~b\x1b[10000~c\x1b[4294967303^d",
     {ignored, C('a'), ignored, C('b'), ignored, C('c'), ignored, C('d')}},
    {"long numbers in modifier positions",
     "\x1b[1;99999999999999Ca\x1b[3;4294967301~b\x1b[99999999999999;5Dc",
     {ignored, C('a'), ignored, C('b'), ignored, C('c')}},
    {"long numbers in SS3",
     "\x1bO9999999999999999Ca\x1bO4294967301Db\x1bO2147483648Pc",
     {ignored, C('a'), ignored, C('b'), ignored, C('c')}},
    {"leading zeros are no long number",
     "\x1b[00000000000003~\x1b[1;000000000005C",
     {K(KeyCode::del), K(KeyCode::ctrl_right)}},
    {"unknown SS3 final", "\x1bO~x", {ignored, C('x')}},
    {"a control byte cuts a sequence short", "\x1b[1\r", {ignored, K(KeyCode::enter)}},
    {"ESC cuts a sequence short", "\x1b[1\x1b[A", {ignored, K(KeyCode::up)}},
    {"Ctrl-C inside a sequence still breaks", "\x1b[1;\x03", {ignored, K(KeyCode::break_key)}},
    {"DEL inside a sequence is dropped", "\x1b[1\x7f;5C", {K(KeyCode::ctrl_right)}},
    {"lone ESC after the time", "\x1b", {K(KeyCode::escape)}},
    {"ESC [ alone is Alt-[", "\x1b[", {ignored}},
    {"ESC O alone is Alt-O", "\x1bO", {beep}},
    {"a sequence cut off by time", "\x1b[1;5", {ignored}},
};

// The table holds only bytes below 0x80, so both settings must give the same keys. In the modified
// forms the second number is one more than the sum of Shift 1, Alt 2, Ctrl 4 and Meta 8: in ESC [
// 1 ; 6 D, 6 - 1 = 5 is Shift with Ctrl, which gives ctrl_left. A plain character placed after a
// sequence shows where the decoder ended it: ESC [ 9 9 ~ x must give one ignored key and then x,
// without a stray ~.
TEST(KeyDecoder, TerminalSequences) {
  for (bool utf8 : {false, true}) {
    for (const Case& c : terminal_cases) {
      KeyDecoder decoder(utf8);
      EXPECT_EQ(describe(decode(decoder, c.bytes)), describe(c.keys)) << c.name << (utf8 ? " (UTF-8)" : "");
    }
  }
}

TEST(KeyDecoder, QuietTimeShorterThanTheEscapeTimeBetweenBytesChangesNothing) {
  // Each byte restarts the wait, so a sequence whose bytes come in separate
  // reads, 49 ms apart, is still one key.
  for (const Case& c : terminal_cases) {
    KeyDecoder decoder(true);
    // 49 ms is just under the escape time of 50. ESC [ 1 ; 5 C has six bytes and so five gaps, 245
    // ms in all; a wait that was not restarted would run out in the second gap.
    EXPECT_EQ(describe(decode(decoder, c.bytes, 49ms)), describe(c.keys)) << c.name;
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheEscapeTime) {
  KeyDecoder decoder(true);
  // ESC may be the start of a sequence, so it gives no key until a further byte or the time
  // decides.
  EXPECT_TRUE(decoder.feed(0x1B).empty());
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.time_left(), 50ms);
  EXPECT_TRUE(decoder.time_passed(30ms).empty());
  EXPECT_EQ(decoder.time_left(), 20ms);
  // The waits add up over calls: 30 + 19 = 49 ms leaves the ESC open, and the next 1 ms reaches 50
  // exactly, which is enough to settle it.
  EXPECT_TRUE(decoder.time_passed(19ms).empty());
  DecodedKeys keys = decoder.time_passed(1ms);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], K(KeyCode::escape));
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(decoder.time_left(), 0ms);
  // With nothing held, quiet time gives no key, so one ESC is one Escape however long the pause
  // lasts.
  EXPECT_TRUE(decoder.time_passed(1s).empty());
}

TEST(KeyDecoder, EscThenATooLateBracketIsEscAndACharacter) {
  KeyDecoder decoder(false);
  decoder.feed(0x1B);
  std::vector<Key> keys;
  // The full 50 ms settle the ESC, so the bytes after it start afresh as characters; without this
  // wait the same three bytes are the Up key.
  for (const Key& k : decoder.time_passed(50ms)) keys.push_back(k);
  for (const Key& k : decoder.feed('[')) keys.push_back(k);
  for (const Key& k : decoder.feed('A')) keys.push_back(k);
  EXPECT_EQ(describe(keys), describe({K(KeyCode::escape), C('['), C('A')}));
}

TEST(KeyDecoder, ResetForgetsPendingBytes) {
  KeyDecoder decoder(true);
  decoder.feed(0x1B);
  decoder.feed('[');
  decoder.feed('1');
  decoder.reset();
  EXPECT_FALSE(decoder.pending());
  // Were the ESC [ 1 still held, this A would end the sequence instead of being a letter.
  EXPECT_EQ(describe(decode(decoder, "A")), describe({C('A')}));
  // 0xC3 opens a two-byte UTF-8 character. If it outlived the reset, b would cut it short and an
  // unmappable key would come before the b.
  decoder.feed(0xC3);
  decoder.reset();
  EXPECT_EQ(describe(decode(decoder, "b")), describe({C('b')}));
}

TEST(KeyDecoder, AFloodOfParameterBytesStaysBounded) {
  KeyDecoder decoder(false);
  decoder.feed(0x1B);
  decoder.feed('[');
  for (int i = 0; i < 100'000; ++i) {
    EXPECT_TRUE(decoder.feed(static_cast<std::uint8_t>(i % 2 ? ';' : '1')).empty());
    // The 2 stands for the ESC and the bracket; the parameter bytes kept after them stop at
    // max_parameters, however many arrive.
    ASSERT_LE(decoder.held_bytes(), 2 + KeyDecoder::max_parameters);
  }
  // The decoder stays inside the sequence after it stops storing, so the final byte still ends it.
  // The result must be one ignored key, not a key read from the part that was kept.
  DecodedKeys keys = decoder.feed('~');
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], ignored);
  EXPECT_FALSE(decoder.pending());
}

TEST(KeyDecoder, Utf8CharactersAreTheirCodePage437Bytes) {
  // In C3 A9 the low bits 3 and 0x29 join to 0xE9, the code point of e acute, whose code page 437
  // byte is 0x82. Bytes below 32 come as glyph, since as characters they would mean control keys:
  // C(1) is what Ctrl-A sends. A malformed form of full length, such as a surrogate, gives one
  // unmappable key, while C0 can start nothing and so gives one for itself and one for the stray
  // byte after it. Some literals are split because a hex escape would take a following a or 5 as a
  // further digit.
  const std::vector<Case> cases = {
      {"e acute", "\xc3\xa9", {C(0x82)}},
      {"light shade", "\xe2\x96\x91", {C(0xB0)}},
      {"no-break space", "\xc2\xa0", {C(0xFF)}},
      {"house", "\xe2\x8c\x82", {C(0x7F)}},
      {"a glyph of the control range",
       "\xe2\x98\xba\xe2\x99\xa5\xe2\x99\xaa",
       {K(KeyCode::glyph, 1), K(KeyCode::glyph, 3), K(KeyCode::glyph, 13)}},
      {"euro sign has no byte", "\xe2\x82\xac", {unmappable}},
      {"four-byte character", "\xf0\x9f\x98\x80", {unmappable}},
      {"stray continuation byte",
       "\x80"
       "a",
       {unmappable, C('a')}},
      {"overlong lead", "\xc0\xaf", {unmappable, unmappable}},
      {"overlong three-byte form", "\xe0\x80\xaf", {unmappable}},
      {"surrogate", "\xed\xa0\x80", {unmappable}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {unmappable}},
      {"invalid lead", "\xff\xf5", {unmappable, unmappable}},
      {"cut short by ASCII",
       "\xc3"
       "a",
       {unmappable, C('a')}},
      {"cut short by ESC", "\xe2\x96\x1b[A", {unmappable, K(KeyCode::up)}},
      {"cut short by time", "\xe2\x96", {unmappable}},
      {"Alt with a non-ASCII letter", "\x1b\xc3\xa9x", {ignored, C('x')}},
      {"a sequence cut short by a UTF-8 byte", "\x1b[1\xc3\xa9", {ignored, C(0x82)}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(true);
    EXPECT_EQ(describe(decode(decoder, c.bytes)), describe(c.keys)) << c.name;
  }
}

TEST(KeyDecoder, WithoutUtf8EveryByteIsAKey) {
  KeyDecoder decoder(false);
  // The first two bytes are one key, C(0x82), when UTF-8 is on; here each byte is a key at once.
  EXPECT_EQ(describe(decode(decoder, "\xc3\xa9\x80\xff")), describe({C(0xC3), C(0xA9), C(0x80), C(0xFF)}));
}

TEST(KeyDecoder, ASingleByteTableGivesEveryByteOutsideASequenceItsKey) {
  // Four entries of the base table are replaced; the others keep their keys, as \r keeps Enter in
  // the second case.
  ByteKeys table = own_byte_keys();
  table[0xE9] = C(0x82);
  table[0xB6] = K(KeyCode::glyph, 0x14);
  table[0x80] = unmappable;
  // An ASCII entry is changed to show two things: the table also holds below 128, and it is not
  // asked inside a sequence, where ESC O q remains the keypad's 1.
  table['q'] = C('Q');
  const std::vector<Case> cases = {
      {"converted bytes", "\xe9\xb6\x80", {C(0x82), K(KeyCode::glyph, 0x14), unmappable}},
      {"the table holds for every byte", "q\r", {C('Q'), K(KeyCode::enter)}},
      {"sequences are decoded as ever", "\x1b[A\x1bOq", {K(KeyCode::up), C('1')}},
      {"Alt with a byte above 127", "\x1b\xe9x", {ignored, C('x')}},
      {"a sequence cut short by a converted byte", "\x1b[1\xe9", {ignored, C(0x82)}},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder(table);
    EXPECT_EQ(describe(decode(decoder, c.bytes)), describe(c.keys)) << c.name;
  }
}

TEST(KeyForByte, IsTheTableShortOfEscapeDecoding) {
  // A single byte has no wait around it, so 27 is Escape at once where the decoder would hold it
  // for 50 ms.
  EXPECT_EQ(key_for_byte(27), K(KeyCode::escape));
  EXPECT_EQ(key_for_byte(13), K(KeyCode::enter));
  EXPECT_EQ(key_for_byte(127), K(KeyCode::backspace));
  EXPECT_EQ(key_for_byte(3), K(KeyCode::break_key));
  EXPECT_EQ(key_for_byte(0xE9), C(0xE9));
}

}  // namespace
}  // namespace zem::host
