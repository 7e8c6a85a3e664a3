/*
 * Turns text of either encoding into ASCII without control characters, using ICU: plain_text picks
 * the decoding by what valid_utf8 finds, lets the transliterator replace the letters it can, and
 * maps what is left one code point at a time.
 */
#include "zem-directory/plain_text.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace zem::tool {

namespace {

bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves `i` past the sequence it reads, so the loop has no step of its own, and sets
    // `c` negative when the bytes are ill-formed.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// ICU's rules that take Latin letters to ASCII; none when its data is
// missing, and then every letter beyond ASCII is a '?'.
const icu::Transliterator* latin_to_ascii() {
  // Made on the first call and kept for the whole run. A failure is kept as well, as null, and is
  // not tried again.
  static const std::unique_ptr<icu::Transliterator> rules = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Latin-ASCII", UTRANS_FORWARD, status));
    return U_SUCCESS(status) ? std::move(made) : nullptr;
  }();
  return rules.get();
}

}  // namespace

std::string plain_text(std::string_view text) {
  icu::UnicodeString unicode =
      valid_utf8(text)
          ? icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
          : icu::UnicodeString(text.data(), static_cast<std::int32_t>(text.size()), "windows-1252");
  if (const icu::Transliterator* rules = latin_to_ascii()) rules->transliterate(unicode);
  std::string plain;
  plain.reserve(static_cast<std::size_t>(unicode.length()));
  // Steps by code point, not by UTF-16 unit, so a character stored as a surrogate pair becomes one
  // '?' and not two.
  for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    plain += c < 32 || c == 127 ? ' ' : c < 128 ? static_cast<char>(c) : '?';
  }
  return plain;
}

}  // namespace zem::tool
