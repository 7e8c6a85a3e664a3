#include "soak/soak.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "harness/screen_session.h"
#include "characters/charset.h"
#include "support/temp_folder.h"

namespace zem::soak {

namespace {

// One step of splitmix64. The counter x moves on by an odd constant and is then mixed by steps
// that can each be undone, so different counters give different results. x is a reference, and it
// is the caller's moved-on variable that makes the next call return a new word.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// k must lie between 1 and 63. With 0 or 64 one of the two shifts would be by the full 64 bits,
// which C++ leaves undefined. Random::next passes 7 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// ---------------------------------------------------------------------------
// Directory files

// What a record could do to a terminal if its bytes reached it as controls.
constexpr std::string_view attacks[] = {
    "\x1b[?1049h",  // alternate screen
    "\x1b"
    "c",                         // full reset
    "\x1b]0;pwned title\x07",    // window title, BEL-ended
    "\x1b]2;other title\x1b\\",  // window title, ST-ended
    "\x1b]1;icon\x07",           // icon name
    "\x1b[2J",                   // erase the screen
    "\x1b[?25l",                 // hide the cursor
    "\x1b[?7h",                  // autowrap on
    "\x1b[?5h",                  // reverse video
    "\x1b[?1000h",               // mouse reports
    "\x1b[6n",                   // cursor position report (answered on the input!)
    "\x1b[c",                    // device attributes (answered too)
    "\x1b[8;10;20t",             // resize the window
    "\x1bP+q544e\x1b\\",         // DCS query
    "\x1b[31;1;5m",              // colours
    "\x1b(0",                    // line-drawing character set
    "\x0e",                      // shift out
    "\x1b#8",                    // screen alignment pattern
    "\x1b[5i",                   // printer controller mode
    "\x9b"
    "2J",  // 8-bit CSI
    "\xc2\x9b"
    "2J",  // C1 CSI as UTF-8
    "\xc2\x9d"
    "0;c1 title\x07",                  // C1 OSC as UTF-8
    "\x1b[?2004h",                     // bracketed paste
    "\x1b[r",                          // scrolling region
    "\x1b[1;1H",                       // cursor home
    "\x1b]52;c;ZWNobyBwd25lZA==\x07",  // clipboard write
    "\x07\x07",                        // bells
    "\x08\x08\x08",                    // backspaces
    "\x1b[3;3r\x1b[99B",               // region and cursor down
    "\x1b[?1h\x1b=",                   // application cursor keys and keypad
    "\x1b[20h",                        // newline mode
    "\x1b[4h",                         // insert mode
    "\x1b[?6h",                        // origin mode
    "\x1b"
    "7\x1b"
    "8",      // cursor save and restore
    "\x1b[",  // an unfinished sequence
    "\x1b",   // a lone ESC at the record's end
};

// "534" stands here twice, so it is drawn in 2 of 11 records, and the typed words ask for it too.
// The entries shorter than three characters move the fields behind them to the left.
constexpr std::string_view prefixes[] = {"534", "535", "303", "534", "5", "53", "", "X34", "\x1b[?", "\x1b]0", "\t53"};
constexpr std::string_view switch_types[] = {"5ESS", "DMS1", "1AES", "ess ", "\x1b[2J", "    "};
constexpr std::string_view cities[] = {"SPRINGFIELD ", "SHELBYVILLE ",     "CAPITAL CITY",
                                       "spr lower   ", "\x1b]0;CITY\x07 ", "OGDENVILLE  "};

// With the prefix "534" and no middle, a record reads "534  5ESS    CO 12 Main St SPRINGFIELD ".
// The switch type then starts at offset 5; with the prefix "5" it starts at offset 3. The middle
// lands right behind the CO number, so hostile text sits inside a record that is otherwise well
// formed.
std::string ordinary_record(Random& r, std::string_view middle = {}) {
  std::string line(r.pick(prefixes));
  line += "  ";
  line += r.pick(switch_types);
  line += "    ";
  line += "CO ";
  line += std::to_string(r.below(1000));
  line += middle;
  line += " Main St ";
  line += r.pick(cities);
  return line;
}

// Of the eight draws one gives a bare CR, one an extra empty record, and the other six the usual
// CR LF.
std::string line_end(Random& r) {
  switch (r.below(8)) {
    case 0: return "\r";
    case 1: return "\r\n\r\n";  // an empty record as well
    default: return "\r\n";
  }
}

// The "x" after about half of the entries matters for the unfinished ones: "\x1b[" followed by "x"
// is a complete sequence, while without it the next bytes of the record are drawn into the
// sequence.
std::string attack_text(Random& r, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += r.pick(attacks);
    if (r.percent(50)) text += "x";
  }
  return text;
}

// A refused byte is drawn again instead of being left out, so the result has exactly the length
// asked for. Ctrl-Z can be refused because it ends the data, and whatever follows it would go
// unused.
std::string random_bytes(Random& r, std::size_t length, bool with_nul, bool with_ctrl_z) {
  std::string bytes;
  bytes.reserve(length);
  while (bytes.size() < length) {
    auto b = static_cast<char>(r.below(256));
    if ((b == '\0' && !with_nul) || (b == '\x1a' && !with_ctrl_z)) continue;
    bytes += b;
  }
  return bytes;
}

// The record and its line end come in turn from the same generator, so a make function that draws
// once more changes the records after it as well.
std::string records(Random& r, int count, const std::function<std::string(Random&)>& make) {
  std::string file;
  for (int i = 0; i < count; ++i) {
    file += make(r);
    file += line_end(r);
  }
  return file;
}

}  // namespace

// The four words must not all be zero, or next would return 0 for ever. splitmix turns four
// different counters into four different words, so even seed 0 gives a usable state. The seed is a
// copy, and advancing it here does not touch the caller's value.
Random::Random(std::uint64_t seed) {
  for (auto& word : state_) word = splitmix(seed);
}

// The step of xoshiro256**. The result and t are taken from state_[1] before it changes, and the
// later lines use words that the earlier ones have just updated: state_[1] is mixed with the new
// state_[2]. Another order would be another generator and would change the plan of each seed.
std::uint64_t Random::next() {
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  const std::uint64_t t = state_[1] << 17;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  return result;
}

// The order must match kind_weights in plan_run, which has one weight per name, 13 of each. A name
// without a weight would not be drawn, and a weight without a name would index past the end of
// this list.
std::vector<std::string> directory_file_kinds() {
  return {"ordinary",     "escapes",    "controls",     "long_lines", "nuls",    "no_line_ends", "empty",
          "ctrl_z_first", "high_bytes", "random_bytes", "large",      "missing", "line_end_mix"};
}

// No value means that there is no file at all, while an empty string means a file of zero bytes;
// execute writes zem.dat only in the second case. The weight matters for the kind "large" alone.
std::optional<std::string> directory_file(const std::string& kind, Random& r, Weight weight) {
  if (kind == "missing") return std::nullopt;
  if (kind == "empty") return std::string();
  if (kind == "ordinary") return records(r, r.between(1, 300), [](Random& g) { return ordinary_record(g); });
  if (kind == "escapes") {
    return records(r, r.between(5, 80), [](Random& g) {
      // Some records begin with the attack itself.
      if (g.percent(20)) return attack_text(g, g.between(1, 3)) + ordinary_record(g);
      return ordinary_record(g, attack_text(g, g.between(1, 4)));
    });
  }
  if (kind == "controls") {
    std::string file = records(r, r.between(3, 40), [](Random& g) {
      std::string middle;
      for (int b = 1; b < 32; ++b) {
        // A CR would end the record early and 0x1A would end the data, so both stay out. The other
        // controls from 0x01 to 0x1F each get into about 60 percent of the records.
        if (b == '\r' || b == '\x1a') continue;
        if (g.percent(60)) middle += static_cast<char>(b);
      }
      middle += '\x7f';
      return ordinary_record(g, middle);
    });
    // The data ends at Ctrl-Z; what follows must never show.
    file +=
        "534\x1a"
        "534  after the end \x1b]0;never\x07\x1b[?1049h\r\n";
    return file;
  }
  if (kind == "long_lines") {
    std::string file = records(r, r.between(0, 5), [](Random& g) { return ordinary_record(g); });
    int lines = r.between(1, 3);
    for (int i = 0; i < lines; ++i) {
      std::string line = "534  5ESS    ";
      // The size is checked before each addition, so the line reaches at least 100,000 bytes and
      // can run over by part of one attack entry. The three percent are per addition, which puts
      // some thousands of sequences into each line.
      while (line.size() < 100'000) {
        if (r.percent(3)) {
          line += r.pick(attacks);
        } else {
          line += static_cast<char>(r.between(32, 126));
        }
      }
      file += line;
      if (i + 1 < lines || r.percent(50)) file += line_end(r);  // sometimes the last line has no end
    }
    return file;
  }
  if (kind == "nuls") {
    return records(r, r.between(3, 60), [](Random& g) {
      std::string line = ordinary_record(g,
                                         "\x1b\0[2J\0\x1b]\0"
                                         "0;t\x07");
      // The bound is size() + 1, so a NUL can also land before the first byte or behind the last
      // one. It is worked out anew each time, as the line grows by one byte per round.
      for (int i = 0; i < 10; ++i) line.insert(static_cast<std::size_t>(g.below(line.size() + 1)), 1, '\0');
      // About one record in ten is replaced by nothing but NULs, between 1 and 300 of them, so it
      // has no prefix to match.
      if (g.percent(10)) line = std::string(static_cast<std::size_t>(g.between(1, 300)), '\0');
      return line;
    });
  }
  if (kind == "no_line_ends") {
    // LF alone ends nothing: the whole file is one record.
    std::string file;
    int count = r.between(1, 400);
    for (int i = 0; i < count; ++i) {
      file += ordinary_record(r, r.percent(20) ? attack_text(r, 1) : std::string());
      if (r.percent(90)) file += "\n";
    }
    return file;
  }
  // The end mark is the very first byte, so all five records lie behind the end of the data, each
  // with two attack entries that must not come through.
  if (kind == "ctrl_z_first")
    return std::string("\x1a") + records(r, 5, [](Random& g) { return ordinary_record(g, attack_text(g, 2)); });
  if (kind == "high_bytes") {
    return records(r, r.between(3, 60), [](Random& g) {
      std::string middle;
      for (int b = 128; b < 256; ++b) {
        if (g.percent(50)) middle += static_cast<char>(b);
      }
      // Here C1 controls are coded as UTF-8, 0x9B as C2 9B for example, beside the single bytes
      // from 0x80 up that the loop has drawn. foreign_control looks for both forms, depending on
      // the locale.
      if (g.percent(30))
        middle +=
            "\xc2\x9b"
            "2J\xc2\x85\xc2\x90q\xc2\x9c";
      return ordinary_record(g, middle);
    });
  }
  if (kind == "random_bytes") {
    // NULs are allowed in each of these files but Ctrl-Z in only one of five. Among random bytes
    // it would turn up about once in 256, and the data would nearly always end close to the start.
    std::string file = random_bytes(r, static_cast<std::size_t>(r.between(1, 40'000)), true, r.percent(20));
    // Matching prefixes here and there, so that some of it is listed.
    for (int i = 0; i < 30; ++i) file.insert(static_cast<std::size_t>(r.below(file.size() + 1)), "\r\n534  ");
    return file;
  }
  if (kind == "large") {
    // A listing that takes a while: thousands of matching records.
    std::string file;
    int count = weight == Weight::full ? r.between(2'000, 6'000) : r.between(300, 900);
    for (int i = 0; i < count; ++i) {
      file += "534  5ESS    CO ";
      file += std::to_string(i);
      // An entry goes into records 0, 97, 194 and so on: 4 of them in a file of 300 records, 62 in
      // one of 6,000.
      if (i % 97 == 0) file += attack_text(r, 1);
      file += " Main St                               SPRINGFIELD \r\n";
    }
    return file;
  }
  if (kind == "line_end_mix") {
    std::string file;
    int count = r.between(5, 100);
    // The empty end joins a record to the next one, and "\r\n\x1a" ends the data there, so the
    // records added after it are beyond the end.
    constexpr std::string_view ends[] = {"\r", "\n", "\r\n", "\n\r", "\n\r\n", "\r\r", "", "\r\n\x1a"};
    for (int i = 0; i < count; ++i) {
      file += ordinary_record(r, r.percent(30) ? attack_text(r, 1) : std::string());
      file += r.pick(ends);
    }
    return file;
  }
  // An unknown kind gives an empty file and no error. A name that is listed in
  // directory_file_kinds but not handled above shows up in describe() as a file of 0 bytes.
  return std::string();
}

// ---------------------------------------------------------------------------
// Keys

namespace {

// Several keys appear in more than one encoding, as terminals differ: the up arrow as CSI A and
// SS3 A, Home as CSI H, SS3 H, CSI 1~ and CSI 7~. Ctrl-C is left out because it would end the run.
// The last entry needs its explicit length, since a string_view made from the bare literal would
// stop at the NUL and be empty.
constexpr std::string_view editing_keys[] = {
    "\x1b[A",
    "\x1b[B",
    "\x1b[C",
    "\x1b[D",
    "\x1bOA",
    "\x1bOB",
    "\x1bOC",
    "\x1bOD",
    "\x1b[H",
    "\x1b[F",
    "\x1bOH",
    "\x1bOF",
    "\x1b[1~",
    "\x1b[4~",
    "\x1b[7~",
    "\x1b[8~",
    "\x1b[2~",
    "\x1b[3~",
    "\x1b[5~",
    "\x1b[6~",
    "\x1b[1;5D",
    "\x1b[1;5C",
    "\x1b[1;5H",
    "\x1b[1;5F",
    "\x1b[6;5~",
    "\x1b[Z",
    "\x1bOM",
    "\x1bOE",
    "\x1b[E",
    "\x1b[1;5A",
    "\x1b[1;5B",
    "\x1b[1;2P",
    "\x1b[15;5~",
    "\x1b[3;3~",
    "\x1b[[A",
    "\x1b[[E",
    "\x1bOP",
    "\x1bOQ",
    "\x1bOR",
    "\x1bOS",
    "\x1b[15~",
    "\x1b[17~",
    "\x1b[18~",
    "\x1b[19~",
    "\x1b[20~",
    "\x1b[21~",
    "\x1b[23~",
    "\x1b[24~",
    "\x7f",
    "\x08",
    "\t",
    "\x1b",
    "\x1bx",
    "\x1b"
    "5",
    "\x1b\x7f",
    "\x05",
    "\x15",
    "\x12",
    "\x14",
    "\x02",
    "\x06",
    "\x0b",
    "\x0e",
    "\x1c",
    "\x1d",
    "\x0a",
    std::string_view("\0", 1),
};

// Entries that break off, such as "\x1b[1;5" or "\x1bO", may swallow the first bytes of the next
// step as their rest. Others are things that terminals send without a key being pressed: a cursor
// report "\x1b[12;40R", mouse and focus reports, bracketed paste.
constexpr std::string_view malformed_sequences[] = {
    "\x1b[",
    "\x1b[1;",
    "\x1b[999999999999999999999~",
    "\x1bO",
    "\x1bOz",
    "\x1b[?1049h",
    "\x1b]0;title\x07",
    "\x1bP1$r\x1b\\",
    "\x1b\x1b[A",
    "\x1b[1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6;7;8;9u",
    "\x1b[200~pasted\x1b[201~",
    "\x1b[<0;10;10M",
    "\x1b[M !!",
    "\x1b[I",
    "\x1b[O",
    "\x1b[>1;2c",
    "\x1b[12;40R",
    "\x1b[ \x1b",
    "\x1b[1;5",
    "\x1b[\x7f",
    "\x1b[;;;;;H",
    "\x1b[-1D",
    "\x1b[65535;65535H",
    "\x1b[?25h",
    "\x1b\x1b\x1b\x1b",
    "\x1bOO",
    "\x1b[[",
    "\x1b[[Z",
    "\x1b[1;99C",
    "\x1b[0~",
    "\x1b[99~",
    "\x1b[2$",
    "\x1b]",
    "\x1bP",
    "\x1b_apc\x1b\\",
};

// The entries without a note are not printable characters: FF and 80 cannot start one, C3 and E2
// 96 lack their last byte, C0 AF is an overlong form, ED A0 80 is a surrogate, and C2 9B is a
// well-formed C1 control.
constexpr std::string_view typed_characters[] = {
    "\xc3\xa9",          // é, 0x82
    "\xe2\x96\x91",      // ░, 0xB0
    "\xe2\x86\x90",      // ←, shown for 0x1B
    "\xe2\x99\xaa",      // ♪, shown for 0x0D
    "\xe2\x82\xac",      // €, not in code page 437
    "\xf0\x9f\x98\x80",  // an emoji
    "\xc2\xa0",          // no-break space, 0xFF
    "\xff",
    "\xc3",
    "\xe2\x96",
    "\xc0\xaf",
    "\xed\xa0\x80",
    "\xc2\x9b",
    "\x80",
    "\xfe\xfe",
};

// Most words leave the entry open, and Enter comes from some later step. Those that contain "\r"
// go through several prompts in a single write: "ESS\r5ESS\r" ends two entries before the program
// has answered the first.
constexpr std::string_view words[] = {
    "534",
    "535",
    "303",
    "5XX",
    "53X",
    "XX4",
    "X34",
    "XX",
    "SPR",
    "spr",
    "SHE",
    "ESS",
    "ess",
    "5ESS",
    "DMS1",
    "Y",
    "y",
    "N",
    "n",
    " y ",
    "yes",
    "QQ",
    "qqq",
    "\"3,03\"",
    "3,03",
    "\"303",
    "1 2 3",
    "12",
    "1e400",
    "&H12C",
    "12%&",
    "2E2",
    "-534",
    "099",
    "\xe2\x86\x90XX",
    "\xe2\x96\x91\xe2\x96\x92",
    "  534 ",
    "\"\"",
    ",",
    "1D999",
    "&O777777777777",
    "9.9e38",
    "3.5e38!",
    "Y\r",
    "N\r",
    "ESS\r5ESS\r",
    "534\rY\r",
};

// The kind is drawn once, so a paste keeps one style throughout. The raw kind skips 0x03, which
// would end the run as the break key; the loop counts only bytes that were added, so the full
// length is still reached.
std::string paste(Random& r, Weight weight) {
  std::size_t length =
      static_cast<std::size_t>(weight == Weight::full ? r.between(1'000, 5'000) : r.between(1'000, 1'500));
  std::string text;
  text.reserve(length);
  int kind = r.between(0, 2);
  while (text.size() < length) {
    if (kind == 0) {
      text += static_cast<char>(r.between(32, 126));
    } else if (kind == 1) {
      // Lines of text: many entries one after another.
      text += r.percent(4) ? '\r' : static_cast<char>(r.between(32, 126));
    } else {
      auto b = static_cast<char>(r.below(256));
      if (b != '\x03') text += b;
    }
  }
  return text;
}

// Draws that give 0x03 are dropped and not repeated, so the text can be shorter than drawn, down
// to the ESC alone.
std::string random_escape(Random& r) {
  std::string text = "\x1b";
  int length = r.between(1, 6);
  for (int i = 0; i < length; ++i) {
    auto b = static_cast<char>(r.below(128));
    if (b != '\x03') text += b;
  }
  return text;
}

// A CSI or SS3 sequence with 10 to 40 digits where a key number or a
// modifier goes: past any int, and past the bytes the decoder keeps.
std::string long_number_sequence(Random& r) {
  static constexpr std::string_view forms[] = {"\x1b[#~", "\x1b[1;#C", "\x1b[3;#~", "\x1b[#;5D",
                                               "\x1b[#^", "\x1bO#A",   "\x1bO#P"};
  // The first digit is not 0, so the number really has as many places as drawn. The loop adds one
  // digit fewer than the draw: for 10 it runs from 10 down to 2 and adds nine to the one made
  // here.
  std::string digits(1, static_cast<char>(r.between('1', '9')));
  for (int i = r.between(10, 40); i > 1; --i) digits += static_cast<char>(r.between('0', '9'));
  std::string text(r.pick(forms));
  // Each form must contain a '#'. Without one, find would return npos and replace would throw.
  return text.replace(text.find('#'), 1, digits);
}

struct Size {
  int rows, columns;
};
constexpr Size sizes[] = {{50, 80},  {25, 80}, {43, 80}, {30, 80}, {24, 80},
                          {60, 120}, {10, 40}, {1, 1},   {50, 79}, {100, 200}};

// The milliseconds are the wait after the bytes are sent. Four steps in five wait 3 ms at most, so
// that keys arrive in a rush; the rest leave up to 30 ms. The draws come from the plan's
// generator, so the pace belongs to the seed as well.
Step keys(std::string bytes, Random& r) {
  Step step;
  step.kind = Step::Kind::keys;
  step.bytes = std::move(bytes);
  step.milliseconds = r.percent(80) ? r.between(0, 3) : r.between(4, 30);
  return step;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plans

bool RunPlan::utf8() const { return host::names_utf8(lang); }

// Builds the plan line of a failure message. The steps are only counted, because the seed brings
// them back; the signal and its delay are added just for the ending that uses them.
std::string RunPlan::describe() const {
  std::ostringstream out;
  out << (weight == Weight::light ? "light, " : "") << "arguments [";
  for (std::size_t i = 0; i < arguments.size(); ++i) out << (i ? " " : "") << arguments[i];
  out << "], pty " << rows << "x" << columns << (honour_resize_requests ? " (honours resize requests)" : "")
      << ", TERM=" << term << " COLORTERM=" << colorterm << " LANG=" << lang
      << " ZEM_LPT1=" << (printer ? *printer : "(unset)") << ", zem.dat " << file_kind;
  if (directory_file) out << " (" << directory_file->size() << " bytes)";
  out << ", " << steps.size() << " steps, ending "
      << (ending == Ending::quit        ? "QQQ"
          : ending == Ending::break_key ? "Ctrl-C"
          : ending == Ending::hang_up   ? "hang-up"
                                        : "signal ");
  if (ending == Ending::signal) out << signal << " after " << signal_delay << " ms";
  return out.str();
}

// Without the variable, or with an empty one, the same fixed seed is used, so that plain test runs
// repeat. The text is read as decimal: without leading digits it gives 0, and a number too large
// gives the greatest 64-bit value.
std::uint64_t test_seed() {
  const char* seed = std::getenv("ZEM_SOAK_SEED");
  if (seed == nullptr || *seed == '\0') return 20'240'601;
  return std::strtoull(seed, nullptr, 10);
}

RunPlan plan_run(std::uint64_t seed, Weight weight) {
  Random r(seed);
  RunPlan plan;
  plan.seed = seed;
  plan.weight = weight;

  int option = r.between(0, 99);
  if (option < 8) {
    plan.arguments = {r.percent(50) ? "/25" : "/25 "};
  } else if (option < 14) {
    plan.arguments = {"/43"};
  } else if (option < 18) {
    plan.arguments = {"/50"};
  } else if (option < 22) {
    plan.arguments = {r.percent(50) ? "lpt2" : "LPT2"};
  } else if (option < 24) {
    plan.arguments = {"/?"};
  } else if (option < 26) {
    plan.arguments = {"/ver"};
  } else if (option < 27) {
    plan.arguments = {"/UPG"};
  } else if (option < 30) {
    static constexpr std::string_view junk[] = {"/x", "/25", "\x1b[2J", "/LPT2", ""};
    plan.arguments = {std::string(r.pick(junk)), std::string(r.pick(junk))};
  }

  bool rows25 = !plan.arguments.empty() && plan.arguments[0].rfind("/25", 0) == 0;
  bool rows43 = !plan.arguments.empty() && plan.arguments[0] == "/43";
  if (rows25) {
    static constexpr int choices[] = {25, 25, 30, 50, 24};
    plan.rows = r.pick(choices);
  } else if (rows43) {
    static constexpr int choices[] = {43, 50, 30};
    plan.rows = r.pick(choices);
  } else {
    static constexpr int choices[] = {50, 50, 50, 50, 60, 43, 30};
    plan.rows = r.pick(choices);
  }
  static constexpr int column_choices[] = {80, 80, 80, 80, 80, 100, 79, 60};
  plan.columns = r.pick(column_choices);
  plan.honour_resize_requests = r.percent(50);

  // screen and vt100 erase in the default colour (no bce); a terminal that cannot
  // address its cursor (dumb) gets plain text: its own tests cover it.
  static constexpr std::string_view terms[] = {"xterm-256color", "xterm-256color", "xterm", "vt100", "linux", "screen"};
  static constexpr std::string_view colorterms[] = {"truecolor", "truecolor", "24bit", ""};
  static constexpr std::string_view langs[] = {"C.UTF-8", "C.UTF-8", "C.UTF-8", "en_US.utf8", "C", "POSIX"};
  plan.term = r.pick(terms);
  plan.colorterm = r.pick(colorterms);
  plan.lang = r.pick(langs);
  int printer = r.between(0, 9);
  if (printer < 6) {
    plan.printer = "/dev/null";
  } else if (printer < 9) {
    plan.printer = std::nullopt;  // /dev/lp0, which a test machine lacks, then CUPS: none here
  } else {
    plan.printer = "printer.out";  // not a character device
  }

  static constexpr int kind_weights[] = {10, 15, 10, 8, 6, 6, 5, 3, 8, 12, 4, 3, 5};
  auto kinds = directory_file_kinds();
  int total = 0;
  for (int w : kind_weights) total += w;
  int roll = r.between(0, total - 1);
  std::size_t kind = 0;
  while (roll >= kind_weights[kind]) roll -= kind_weights[kind++];
  plan.file_kind = kinds[kind];
  plan.directory_file = directory_file(plan.file_kind, r, weight);

  int count = weight == Weight::full ? r.between(5, 100) : r.between(5, 40);
  for (int i = 0; i < count; ++i) {
    int what = r.between(0, 999);
    if (what < 280) {
      std::string c(
          1, static_cast<char>(r.percent(60) ? r.pick(std::string_view("0123456789XYNQES ")) : r.between(32, 126)));
      plan.steps.push_back(keys(c, r));
    } else if (what < 400) {
      plan.steps.push_back(keys(std::string(r.pick(words)), r));
    } else if (what < 520) {
      plan.steps.push_back(keys("\r", r));
    } else if (what < 680) {
      plan.steps.push_back(keys(std::string(r.pick(editing_keys)), r));
    } else if (what < 730) {
      auto b = static_cast<char>(r.between(0, 31));
      if (b == '\x03') b = '\x14';
      plan.steps.push_back(keys(std::string(1, b), r));
    } else if (what < 780) {
      plan.steps.push_back(keys(std::string(r.pick(typed_characters)), r));
    } else if (what < 840) {
      std::string bytes = r.percent(70)   ? std::string(r.pick(malformed_sequences))
                          : r.percent(50) ? random_escape(r)
                                          : long_number_sequence(r);
      plan.steps.push_back(keys(std::move(bytes), r));
    } else if (what < 865) {
      if (weight == Weight::full || r.percent(30)) {
        plan.steps.push_back(keys(paste(r, weight), r));
      } else {
        plan.steps.push_back(keys(std::string(r.pick(words)), r));
      }
    } else if (what < 910) {
      Step step;
      step.kind = Step::Kind::resize;
      Size size = r.percent(50) ? Size{plan.rows, plan.columns} : r.pick(sizes);
      step.rows = size.rows;
      step.columns = size.columns;
      plan.steps.push_back(step);
    } else if (what < 920) {
      Step step;
      step.kind = Step::Kind::stop;
      step.milliseconds = r.between(0, 60);
      plan.steps.push_back(step);
    } else if (what < 935) {
      Step step;
      step.kind = Step::Kind::stall;
      step.milliseconds = r.between(20, 400);
      plan.steps.push_back(step);
    } else if (what < 994) {
      Step step;
      step.kind = Step::Kind::pause;
      // Past the decoder's 50 ms now and then, so that a lone ESC is the Esc key.
      step.milliseconds = r.percent(70) ? r.between(0, 40) : r.between(50, 200);
      plan.steps.push_back(step);
    } else if (what < 997) {
      plan.steps.push_back(keys("\x03", r));
    } else {
      plan.steps.push_back(keys("QQQ\r", r));
    }
  }

  int ending = r.between(0, 99);
  plan.ending = ending < 40   ? Ending::quit
                : ending < 70 ? Ending::break_key
                : ending < 85 ? Ending::hang_up
                              : Ending::signal;
  static constexpr int signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGSEGV};
  plan.signal = r.pick(signals);
  plan.signal_delay = r.between(0, 60);
  return plan;
}

// ---------------------------------------------------------------------------
// The output check

std::string escaped(std::string_view bytes, std::size_t limit) {
  std::string out;
  // The limit counts bytes of the input, not characters written: ESC [ 2 J is four bytes and
  // becomes "<1B>[2J". Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 32 || b == 127) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += '<';
      out += hex[b >> 4];
      out += hex[b & 15];
      out += '>';
    } else {
      out += static_cast<char>(b);
    }
  }
  if (bytes.size() > limit) out += "...";
  return out;
}

namespace {

bool all_digits(std::string_view text) {
  // The test for empty text is needed because all_of is true for an empty range. numeric_list
  // relies on just that to accept no parameters.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits separated by ';' (empty fields allowed), or nothing.
bool numeric_list(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
}

// Nothing, "12" and "12;40" pass; ";40", "12;" and "1;2;3" do not. The text is split at the first
// semicolon, so in the last case the second half is "2;3", which is not all digits.
bool number_pair_or_none(std::string_view text) {
  if (text.empty()) return true;
  auto semicolon = text.find(';');
  if (semicolon == std::string_view::npos) return all_digits(text);
  return all_digits(text.substr(0, semicolon)) && all_digits(text.substr(semicolon + 1));
}

bool presenter_csi(std::string_view params, std::string_view intermediates, char final_byte) {
  // DECSCUSR: insert mode's block, and the user's shape given back.
  if (!intermediates.empty())
    return intermediates == " " && final_byte == 'q' && params.size() == 1 && params[0] >= '0' && params[0] <= '6';
  switch (final_byte) {
    case 'm': return numeric_list(params);
    case 'H': return number_pair_or_none(params);
    case 'J': return params == "2" || params.empty();  // the clear; below the grid at the end
    case 'X': return all_digits(params);               // a scrolled-in row erased in its colour
    case 'r': return params.empty() || (number_pair_or_none(params) && params.find(';') != std::string_view::npos);
    case 'C':
    case 'D': return params.empty() || all_digits(params);
    case 'h':
    case 'l': return params == "?25" || params == "?7";
    case 't':
      // A resize request: 8;rows;columns, for a row option and to give the size found back.
      return params.rfind("8;", 0) == 0 && number_pair_or_none(params.substr(2)) &&
             params.find(';', 2) != std::string_view::npos;
    case 'c': return params.empty();  // the device attributes, asked after the cursor's shape
    default: return false;
  }
}

std::string position(std::string_view output, std::size_t at) {
  // The subtraction is guarded because at is unsigned and would wrap around near the start: at
  // byte 12 the context begins at 0, at byte 100 it begins at 60.
  std::size_t from = at > 40 ? at - 40 : 0;
  return "at byte " + std::to_string(at) + " of " + std::to_string(output.size()) + ": ..." +
         escaped(output.substr(from, at - from)) + " >>> " + escaped(output.substr(at, 40));
}

// The length of the UTF-8 character at the start of text, 0 when it is not one.
std::size_t utf8_length(std::string_view text, char32_t& code_point) {
  // The text must not be empty. The first byte decides the length, the smallest code point that
  // length may carry, and the first bits of the value. C0, C1 and F5 upwards cannot start a valid
  // character and give 0, as does a lone continuation byte.
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits. For E2 96 91 the value goes from 0x02 to 0x96 to 0x2591.
    code_point = code_point << 6 | (b & 0x3F);
  }
  // The minimum catches overlong forms such as E0 80 80, which would be a second spelling of NUL.
  // Surrogates and values above 0x10FFFF are refused too.
  if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::optional<std::string> foreign_control(std::string_view output, bool utf8) {
  std::size_t i = 0;
  while (i < output.size()) {
    auto b = static_cast<unsigned char>(output[i]);
    if (b == 0x1B) {
      std::size_t start = i;
      if (i + 1 >= output.size()) return std::nullopt;  // cut off at the end of what was read
      char next = output[i + 1];
      // The one control string the program sends: a request for the cursor's shape.
      constexpr std::string_view shape_question = "\x1bP$q q\x1b\\";
      if (output.substr(i).starts_with(shape_question)) {
        i += shape_question.size();
        continue;
      }
      if (next == 0x1B) {
        // An end cut a sequence short right after its ESC: the next ESC starts anew.
        ++i;
        continue;
      }
      if (next != '[') return "a foreign ESC sequence " + position(output, start);
      std::size_t j = i + 2;
      std::size_t params_start = j;
      while (j < output.size() && static_cast<unsigned char>(output[j]) >= 0x30 &&
             static_cast<unsigned char>(output[j]) <= 0x3F)
        ++j;
      std::size_t intermediates_start = j;
      while (j < output.size() && static_cast<unsigned char>(output[j]) >= 0x20 &&
             static_cast<unsigned char>(output[j]) <= 0x2F)
        ++j;
      if (j >= output.size()) return std::nullopt;
      auto final_byte = static_cast<unsigned char>(output[j]);
      if (final_byte == 0x1B) {
        // An end cut a sequence short (a signal mid-write): the ESC that
        // follows starts a new one, and the terminal drops the cut one.
        i = j;
        continue;
      }
      if (final_byte < 0x40 || final_byte > 0x7E) return "a malformed CSI " + position(output, start);
      std::string_view params = output.substr(params_start, intermediates_start - params_start);
      std::string_view intermediates = output.substr(intermediates_start, j - intermediates_start);
      if (!presenter_csi(params, intermediates, static_cast<char>(final_byte)))
        return "a foreign CSI " + position(output, start);
      i = j + 1;
      continue;
    }
    if (b == '\r' || b == '\n' || b == '\a') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) return "a control byte " + position(output, i);
    if (!utf8) {
      if (b >= 0x80 && b <= 0x9F) return "a C1 control byte " + position(output, i);
      ++i;
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = utf8_length(output.substr(i), code_point);
    if (length == 0) {
      if (output.size() - i < 4 && b >= 0xC2 && b <= 0xF4) return std::nullopt;  // cut off at the end of what was read
      return "malformed UTF-8 " + position(output, i);
    }
    if (code_point >= 0x80 && code_point <= 0x9F) return "a C1 control in UTF-8 " + position(output, i);
    i += length;
  }
  return std::nullopt;
}

// Returns the 'h' or 'l' that came last for the mode, or nothing when the mode was not touched.
// The byte behind the number is checked, so a search for "7" does not take "?75h" for its own.
// Several modes in one sequence would not be seen, but presenter_csi does not let such a sequence
// pass.
std::optional<char> last_private_mode(std::string_view output, std::string_view mode) {
  std::string set = "\x1b[?" + std::string(mode);
  std::optional<char> last;
  std::size_t at = 0;
  while ((at = output.find(set, at)) != std::string_view::npos) {
    at += set.size();
    if (at < output.size() && (output[at] == 'h' || output[at] == 'l')) last = output[at];
  }
  return last;
}

// ---------------------------------------------------------------------------
// Running

namespace {

// Forking while another thread reads ptsname()'s static buffer would mix up
// the ptys: sessions start one at a time.
std::mutex session_start;

// Kills the program when the whole run overruns, so that a program that
// stopped reading its keys cannot keep the run waiting forever.
class Watchdog {
 public:
  Watchdog(int pid, std::chrono::milliseconds limit) : pid_(pid), thread_([this, limit] { watch(limit); }) {}
  ~Watchdog() {
    {
      // done_ is set under the mutex so that the change cannot fall between the watcher's check
      // and its going to sleep, which would lose the wake-up and make join wait for the whole
      // limit.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  void watch(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // wait_for returns false only when the limit has passed and done_ is still false. A run that
    // finishes in time wakes the thread, and nothing is killed.
    if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
      fired_ = true;
      ::kill(pid_, SIGKILL);
    }
  }
  int pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  // Must stay the last member. Members are built in the order of their declaration, and the thread
  // uses the mutex, the condition and both flags as soon as it starts.
  std::thread thread_;
};

// A condition that is not met at any time. With it, wait_until serves execute as a plain timed
// wait.
bool never(const harness::VirtualTerminal&) { return false; }

// A file that cannot be opened gives empty text, so a missing stderr.txt counts as no error
// output.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the program may write on standard error: the explanation of a fatal
// end (a refused row count, a printer or the directory file that failed).
// Anything else (a sanitizer report above all) is a fault.
std::string unexpected_error_output(const std::string& text) {
  std::string unexpected;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The program's own lines: how to start in a row count that works, why a
    // printer or the directory file failed (and the other places searched).
    if (line.rfind("zem: the ", 0) == 0 || line.rfind("zem: start ", 0) == 0 || line.rfind("zem: ZEM_LPT", 0) == 0 ||
        line.rfind("zem: ./zem.dat in ", 0) == 0 || line.rfind("zem: " + std::string(harness::no_user_data), 0) == 0)
      continue;
    unexpected += line + "\n";
  }
  return unexpected;
}

// Exit statuses that execute accepts besides 0. Any other one is a fault, except 129 after a
// hang-up.
constexpr int fatal_errors[] = {5, 7, 24, 25, 27, 53, 57, 62, 68, 70, 71, 72, 75, 76};

// The last bytes of the terminal's restore, at every end.
constexpr std::string_view restore_end = "\x1b[?25h\x1b[?7h";

}  // namespace

RunResult execute(const RunPlan& plan, const SoakSettings& settings) {
  RunResult result;
  result.seed = plan.seed;
  std::vector<std::string> faults;

  testing::TempFolder directory;
  if (plan.directory_file) directory.write("zem.dat", *plan.directory_file);
  if (plan.printer && *plan.printer == "printer.out") directory.write("printer.out", "");
  std::filesystem::path error_file = directory.path() / "stderr.txt";

  harness::SessionOptions options;
  options.program = settings.binary;
  options.arguments = plan.arguments;
  options.rows = plan.rows;
  options.columns = plan.columns;
  options.honour_resize_requests = plan.honour_resize_requests;
  options.directory = directory.path();
  options.error = harness::Stream::file;
  options.error_file = error_file;
  options.environment = {
      {"TERM", plan.term},
      {"COLORTERM", plan.colorterm.empty() ? std::nullopt : std::optional<std::string>(plan.colorterm)},
      {"LANG", plan.lang},
      {"ZEM_LPT1", plan.printer},
      {"ZEM_LPT2", plan.printer},
      // An unset printer would be the default queue of the machine's CUPS.
      {"CUPS_SERVER", (directory.path() / "no-cups-scheduler.sock").string()},
      {"ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1"},
      {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1"},
  };

  std::optional<harness::ScreenSession> session;
  {
    std::lock_guard lock(session_start);
    session.emplace(options);
  }
  std::string sent;  // every byte sent, for keep_failures
  long planned = 0;
  for (const Step& step : plan.steps) planned += step.milliseconds + 2;
  long planned_bytes = 0;
  for (const Step& step : plan.steps) planned_bytes += static_cast<long>(step.bytes.size());
  const auto bound =
      settings.bound + std::chrono::duration_cast<std::chrono::milliseconds>(settings.bound_per_byte * planned_bytes);
  Watchdog watchdog(session->pid(), std::chrono::milliseconds(planned) * 4 + bound + 60s);

  // Keys typed before the program has set up its terminal meet the pty's
  // cooked mode: echoed by the line discipline, Ctrl-Backslash a SIGQUIT. Autowrap
  // goes off right after the raw mode is set.
  if (!session->wait_until([](const harness::VirtualTerminal& vt) { return !vt.autowrap(); }, settings.bound) &&
      session->running()) {
    faults.push_back("the terminal was not set up within " + std::to_string(settings.bound.count()) + " ms");
  }

  std::size_t output_after_stops = 0;  // the output up to the last stop's continue
  for (const Step& step : plan.steps) {
    // Ended early (a break key, QQQ, a fatal error's prompt), or ending: once
    // the program has given the terminal back, keys meet its cooked mode,
    // where Ctrl-C and Ctrl-Backslash are signals.
    if (!session->running() || session->modes_now() == session->modes_at_start()) break;
    switch (step.kind) {
      case Step::Kind::keys:
        session->send(step.bytes);
        sent += step.bytes;
        ++result.keys;
        result.bytes_sent += static_cast<long>(step.bytes.size());
        break;
      case Step::Kind::pause: break;
      case Step::Kind::stall: session->stall(std::chrono::milliseconds(step.milliseconds)); continue;
      case Step::Kind::resize: session->resize(step.rows, step.columns); break;
      case Step::Kind::stop:
        session->kill(SIGTSTP);
        session->wait_until(never, std::chrono::milliseconds(step.milliseconds));
        session->kill(SIGCONT);
        // Given back and taken again: wait for the modes of the run.
        session->wait_until(
            [&](const harness::VirtualTerminal&) { return session->modes_now() != session->modes_at_start(); }, 2s);
        output_after_stops = session->output().size();
        continue;
    }
    session->wait_until(never, std::chrono::milliseconds(step.milliseconds));
  }

  // The end of the input: a pending ESC is given up on first.
  session->wait_until(never, 80ms);
  const harness::TerminalModes modes_before_end = session->modes_now();
  auto deadline = std::chrono::steady_clock::now() + bound;
  auto left = [&] {
    return std::max(0ms,
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  std::optional<harness::ExitStatus> status;
  std::string output_before_hang_up;
  if (plan.ending == Ending::signal) {
    // Whatever the program is doing by then: waiting, listing, animating.
    session->wait_until(never, std::chrono::milliseconds(plan.signal_delay));
    session->kill(plan.signal);
    status = session->wait_for_exit(left());
  } else if (plan.ending == Ending::hang_up) {
    output_before_hang_up = session->output();
    session->hang_up();
    status = session->wait_for_exit(left());
  } else {
    // Whatever state the last keys left: a search prompt, "Print? Y/N",
    // "Press ENTER.", the switch question, a closing prompt. Each round
    // clears the entry and answers the prompt on the screen: Enter for
    // "Press ENTER." (the only one that wants a number), else QQQ or the
    // break key. Now and then a blind Enter, in case the prompt cannot be
    // seen (a terminal smaller than the screen).
    for (int round = 0; !status && left() > 0ms; ++round) {
      if (!session->running() || session->modes_now() == session->modes_at_start()) {
        status = session->wait_for_exit(left());
        break;
      }
      std::string answer = "\x15";
      if (plan.ending == Ending::break_key) {
        answer = "\x03";
      } else {
        session->send(answer);
        sent += answer;
        ++result.keys;
        ++result.bytes_sent;
        session->wait_until(never, 30ms);
        const harness::VirtualTerminal& vt = session->screen();
        harness::CursorState cursor = vt.cursor();
        std::string before_cursor = vt.text(cursor.row, 1, cursor.column - 1);
        bool wants_number = before_cursor.find("Press ENTER.") != std::string::npos;
        answer = wants_number || round % 4 == 3 ? "\r" : "QQQ\r";
      }
      session->send(answer);
      sent += answer;
      ++result.keys;
      result.bytes_sent += static_cast<long>(answer.size());
      status = session->wait_for_exit(std::min(left(), plan.ending == Ending::quit ? 1500ms : 700ms));
    }
  }
  bool hung = !status;
  if (hung) {
    session->kill(SIGKILL);
    status = session->wait_for_exit(10s);
  }

  if (status) result.cpu_time = status->cpu_time;
  std::string output = plan.ending == Ending::hang_up ? output_before_hang_up : session->output();
  // After the program's last words, the terminal's restore, the pty's own
  // cooked mode echoes keys that came too late: not the program's output.
  // A stop's restore is not the end's: the end restores after the last continue.
  auto restore = output.rfind(restore_end);
  bool restored = restore != std::string::npos && restore >= output_after_stops;
  if (!restored) restore = std::string::npos;
  if (restored) output.resize(restore + restore_end.size());
  result.bytes_read = static_cast<long>(output.size());
  const harness::VirtualTerminal& screen = session->screen();

  if (watchdog.fired())
    faults.push_back("the run overran its whole time limit and was killed (did the program stop reading keys?)");
  if (hung) {
    faults.push_back("still running " + std::to_string(bound.count()) + " ms after the end of its input: killed");
  } else if (status) {
    if (status->signalled) {
      // A key that lands between the terminal's restore and the exit (the
      // leak check takes a while) is a signal from the user.
      bool typed_after_restore = restored && (status->signal == SIGINT || status->signal == SIGQUIT);
      bool expected = (plan.ending == Ending::hang_up && status->signal == SIGHUP) ||
                      (plan.ending == Ending::signal && status->signal == plan.signal) || typed_after_restore;
      if (!expected && !watchdog.fired()) faults.push_back("ended by signal " + std::to_string(status->signal));
    } else {
      int code = status->code;
      bool known =
          code == 0 || std::find(std::begin(fatal_errors), std::end(fatal_errors), code) != std::end(fatal_errors);
      if (plan.ending == Ending::hang_up && code == 129) known = true;
      if (!known) faults.push_back("exit status " + std::to_string(code));
    }
  }

  std::string error_text = read_file(error_file);
  std::string unexpected = unexpected_error_output(error_text);
  if (!unexpected.empty()) faults.push_back("standard error:\n" + unexpected.substr(0, 6000));

  if (auto foreign = foreign_control(output, plan.utf8()))
    faults.push_back("a control no presenter writes reached the terminal: " + *foreign);
  if (screen.alternate_screen()) faults.push_back("the terminal was switched to its alternate screen");
  if (!screen.title().empty() || !screen.icon_name().empty())
    faults.push_back("the terminal's title was set to " + screen.title() + screen.icon_name());
  if (screen.reverse_video()) faults.push_back("the terminal was switched to reverse video");
  if (screen.mouse_mode() != 0) faults.push_back("the terminal was switched to mouse reports");

  bool restore_expected = !hung && status && (!status->signalled || plan.ending == Ending::signal);
  if (plan.ending != Ending::hang_up && restore_expected) {
    if (session->modes_now() != session->modes_at_start()) {
      std::ostringstream modes;
      modes << "the pty's modes changed: " << session->modes_at_start() << " before, " << session->modes_now()
            << " after";
      faults.push_back(modes.str());
    }
    if (last_private_mode(output, "25").value_or('h') != 'h') faults.push_back("the cursor was left hidden");
    if (last_private_mode(output, "7").value_or('h') != 'h') faults.push_back("autowrap was left off");
    if (!screen.pen_is_default()) faults.push_back("the terminal's colours were left set");
  }

  result.passed = faults.empty();
  if (!result.passed) {
    std::ostringstream message;
    message << "soak run with seed " << plan.seed << " failed:\n";
    for (const std::string& fault : faults) message << "  - " << fault << "\n";
    message << "  plan: " << plan.describe() << "\n";
    if (status) message << "  end: " << *status << " (pid " << session->pid() << ")\n";
    auto describe_modes = [&](const harness::TerminalModes& modes) {
      if (modes == harness::TerminalModes{}) return "unreadable";
      return modes == session->modes_at_start() ? "as at the start" : "changed";
    };
    message << "  pty modes: " << describe_modes(modes_before_end) << " at the end of the input";
    if (plan.ending != Ending::hang_up) message << ", " << describe_modes(session->modes_now()) << " after the end";
    message << (restored ? ", restore sequence written" : ", no restore sequence") << "\n";
    if (settings.rerun_hint) message << "  rerun: " << settings.rerun_hint(plan.seed) << "\n";
    message << "  last output: " << escaped(output.substr(output.size() > 300 ? output.size() - 300 : 0)) << "\n";
    message << "  screen:\n" << screen.dump();
    result.failure = message.str();
    if (!settings.keep_failures.empty()) {
      std::filesystem::path keep = std::filesystem::path(settings.keep_failures) / std::to_string(plan.seed);
      std::filesystem::create_directories(keep);
      auto save = [&](const char* name, std::string_view bytes) {
        std::ofstream(keep / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      };
      if (plan.directory_file) save("zem.dat", *plan.directory_file);
      save("keys.bin", sent);
      save("output.bin", output);
      save("stderr.txt", error_text);
      save("failure.txt", result.failure);
    }
  }
  return result;
}

namespace {

// The seeds being run, so that a crash of the soak itself (its terminal
// emulator, say) still says which runs to repeat. 0: none.
constexpr int most_jobs = 256;
// One slot per worker. The slots are atomic because the crash handler reads them while other
// threads may still be writing theirs.
std::array<std::atomic<std::uint64_t>, most_jobs> seeds_in_flight{};

// Runs while the process is dying, so it allocates nothing, avoids stdio and uses only atomic
// loads and write(). The digits come out backwards, 305 as '5', '0', '3', and are copied from the
// end. The longest line is 30 characters of text, 20 digits and the newline, which fits into 64.
void write_seeds_in_flight() {
  char line[64];
  for (const auto& seed : seeds_in_flight) {
    std::uint64_t value = seed.load();
    if (value == 0) continue;
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    std::size_t length = 0;
    for (char c : std::string_view("soak: died while running seed ")) line[length++] = c;
    while (n > 0) line[length++] = digits[--n];
    line[length++] = '\n';
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line, length);
  }
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer handles fatal errors itself, so the seeds are printed through its death
// callback instead of signal handlers of our own.
void report_seeds_on_crash() { __sanitizer_set_death_callback(write_seeds_in_flight); }
#else
// Puts the default action back and raises the signal again, so the process still ends by the
// original signal and its parent sees the true cause.
void on_fatal_signal(int signal_number) {
  write_seeds_in_flight();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void report_seeds_on_crash() {
  for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(signal_number, on_fatal_signal);
}
#endif

}  // namespace

void run_seeds(std::uint64_t first, long count, int jobs, const SoakSettings& settings,
               const std::function<void(const RunResult&)>& report) {
  // SIGQUIT and SIGSEGV endings would dump core into the runs' folders.
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  report_seeds_on_crash();
  // A count of 0 or less gives one job. The upper limit keeps each worker's index inside
  // seeds_in_flight.
  jobs = std::clamp(jobs, 1, most_jobs);
  std::atomic<long> next{0};
  std::atomic<int> next_slot{0};
  std::mutex report_mutex;
  auto worker = [&] {
    std::atomic<std::uint64_t>& in_flight = seeds_in_flight[static_cast<std::size_t>(next_slot++)];
    // Each worker takes the next index when it is free, so long runs do not hold up the others and
    // results arrive in order of completion, not of seeds. A count of 0 runs nothing.
    for (long i; (i = next++) < count;) {
      RunPlan plan = plan_run(first + static_cast<std::uint64_t>(i), settings.weight);
      in_flight = plan.seed;
      RunResult result;
      // An exception that left a worker thread would end the whole soak. It becomes the failure
      // text of this one seed, and the worker goes on with the next.
      try {
        result = execute(plan, settings);
      } catch (const std::exception& e) {
        result.seed = plan.seed;
        result.failure = "soak run with seed " + std::to_string(plan.seed) + " could not run: " + e.what() + "\n";
      }
      // Cleared before waiting for the lock, so that a crash inside report does not name this
      // finished run.
      in_flight = 0;
      // Held while report runs, so the callback is called by one thread at a time and needs no
      // lock of its own.
      std::lock_guard lock(report_mutex);
      report(result);
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread does the work of the first job itself. The joins below
  // must come before the return, as the workers use this function's local variables by reference.
  for (int j = 1; j < jobs; ++j) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
}

}  // namespace zem::soak
