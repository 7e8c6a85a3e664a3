#include "characters/charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <optional>

#include "characters/cp437.h"
#include "text/text.h"

namespace zem::host {

namespace {

// Our own one-column ASCII stand-in for each byte's glyph, for what the C
// library's conversion leaves without one (under C: double lines, blocks,
// shades, most symbols): lines become - | = and their joints +, blocks and
// shades #, arrows and letters the ASCII they look most like.
constexpr std::string_view ascii_stand_ins =
    " oov***o#o#mfdd*"   // 0_
    "><|!PS_|^v><L-^v"   // 1_
    " !\"#$%&'()*+,-./"  // 2_
    "0123456789:;<=>?"   // 3_
    "@ABCDEFGHIJKLMNO"   // 4_
    "PQRSTUVWXYZ[\\]^_"  // 5_
    "`abcdefghijklmno"   // 6_
    "pqrstuvwxyz{|}~^"   // 7_
    "CueaaaaceeeiiiAA"   // 8_
    "EaAooouuyOUcLYPf"   // 9_
    "aiounNao?-!//!<>"   // A_
    "###|++++++|+++++"   // B_
    "++++-++++++++=++"   // C_
    "+++++++++++#####"   // D_
    "aBGpSsutFOOd8fen"   // E_
    "=+><||/~o..vn2# ";  // F_
static_assert(ascii_stand_ins.size() == 256);

// A byte a terminal shows as one character cell: not C0, DEL or C1.
bool printable(unsigned char byte) { return byte >= 0x20 && byte != 0x7F && (byte < 0x80 || byte >= 0xA0); }

// The C library's conversion between two character sets.
class Conversion {
 public:
  Conversion(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Conversion() {
    if (available()) iconv_close(cd_);
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  bool available() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // text converted whole; nothing when any of it cannot be (or it grows past a few bytes).
  std::optional<std::string> operator()(std::string text) {
    char out[16];
    char* in_at = text.data();
    std::size_t in_left = text.size();
    char* out_at = out;
    std::size_t out_left = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out, out_at);
  }

 private:
  iconv_t cd_;
};

// A locale's character type rules, current on this thread while it lives:
// iconv transliterates by the current locale's table.
class CurrentCtype {
 public:
  explicit CurrentCtype(const std::string& name) {
    locale_ = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (locale_ == static_cast<locale_t>(0)) locale_ = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    if (locale_ != static_cast<locale_t>(0)) previous_ = uselocale(locale_);
  }
  ~CurrentCtype() {
    if (locale_ == static_cast<locale_t>(0)) return;
    uselocale(previous_);
    freelocale(locale_);
  }
  CurrentCtype(const CurrentCtype&) = delete;
  CurrentCtype& operator=(const CurrentCtype&) = delete;

  std::string codeset() const {
    return locale_ != static_cast<locale_t>(0) ? nl_langinfo_l(CODESET, locale_) : "ANSI_X3.4-1968";
  }

 private:
  locale_t locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

char stand_in(Conversion& to_terminal, std::uint8_t byte) {
  if (byte == 0 || byte == 0xFF) return ' ';
  std::string glyph;
  append_cp437_utf8(glyph, byte);
  std::optional<std::string> shown;
  if (to_terminal.available()) {
    shown = to_terminal(glyph);
  } else if (glyph.size() == 1) {
    shown = glyph;  // a conversion the C library lacks: ASCII at least is ASCII
  }
  // Ours where the conversion gives none in one byte, or its own "don't
  // know" (a question mark for anything but a question mark).
  if (!shown || shown->size() != 1 || !printable(static_cast<unsigned char>((*shown)[0]))) return ascii_stand_ins[byte];
  if ((*shown)[0] == '?' && byte != '?') return ascii_stand_ins[byte];
  return (*shown)[0];
}

std::optional<std::uint8_t> typed_byte(Conversion& from_terminal, std::uint8_t byte) {
  if (byte < 0x80) return byte;
  if (!from_terminal.available()) return std::nullopt;
  std::optional<std::string> utf32 = from_terminal(std::string(1, static_cast<char>(byte)));
  if (!utf32 || utf32->size() != 4) return std::nullopt;
  char32_t code_point = 0;
  for (int i = 3; i >= 0; --i)
    code_point = code_point << 8 | static_cast<unsigned char>((*utf32)[static_cast<std::size_t>(i)]);
  return cp437_byte_for(code_point);
}

}  // namespace

TypedBytes own_typed_bytes() {
  TypedBytes typed;
  for (std::size_t byte = 0; byte < typed.size(); ++byte) typed[byte] = static_cast<std::uint8_t>(byte);
  return typed;
}

bool names_utf8(std::string_view locale_name) {
  const std::string folded = text::lower_cased(locale_name);
  return folded.find("utf-8") != std::string::npos || folded.find("utf8") != std::string::npos;
}

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return names_utf8(value);
  }
  return false;
}

GlyphBytes GlyphBytes::utf8() {
  GlyphBytes table;
  for (std::size_t byte = 0; byte < table.entries_.size(); ++byte) {
    std::string glyph;
    append_cp437_utf8(glyph, static_cast<std::uint8_t>(byte));
    Entry& entry = table.entries_[byte];
    entry.length = static_cast<std::uint8_t>(glyph.size());
    glyph.copy(entry.bytes.data(), entry.bytes.size());
  }
  return table;
}

GlyphBytes GlyphBytes::single_byte(const std::array<char, 256>& stand_ins) {
  GlyphBytes table;
  for (std::size_t byte = 0; byte < table.entries_.size(); ++byte) table.entries_[byte] = Entry{{stand_ins[byte]}, 1};
  return table;
}

TerminalCharset terminal_charset() { return locale_is_utf8() ? TerminalCharset{} : single_byte_charset(""); }

TerminalCharset single_byte_charset(const std::string& locale_name) {
  std::optional<CurrentCtype> ctype(std::in_place, locale_name);
  TerminalCharset charset;
  charset.utf8 = false;
  charset.codeset = ctype->codeset();
  if (charset.codeset == "ANSI_X3.4-1968") {
    // The C locale's own transliteration knows next to nothing (é becomes ?);
    // the C library's C.UTF-8 rules take accents off and keep the letter.
    ctype.reset();
    ctype.emplace("C.UTF-8");
  }
  Conversion to_terminal(charset.codeset + "//TRANSLIT", "UTF-8");
  Conversion from_terminal("UTF-32LE", charset.codeset);
  std::array<char, 256> stand_ins{};
  for (std::size_t byte = 0; byte < stand_ins.size(); ++byte) {
    stand_ins[byte] = stand_in(to_terminal, static_cast<std::uint8_t>(byte));
    charset.typed[byte] = typed_byte(from_terminal, static_cast<std::uint8_t>(byte));
  }
  charset.glyphs = GlyphBytes::single_byte(stand_ins);
  return charset;
}

}  // namespace zem::host
