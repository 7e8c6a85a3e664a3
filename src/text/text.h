#pragma once
// Small text helpers every layer shares. Letter case is ASCII's only: a to z
// and A to Z change, every other byte (128 to 255 included) stays as it is.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace zem::text {

// The control bytes the directory file and the printer's stream give a
// meaning: CR ends a record and a printed line, an LF after it belongs to
// it, Ctrl-Z ends the file's data.
inline constexpr char cr = '\r';
inline constexpr char lf = '\n';
inline constexpr char ctrl_z = 26;

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string upper_cased(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) c = upper(c);
  return copy;
}

inline std::string lower_cased(std::string_view text) {
  std::string copy(text);
  for (char& c : copy) c = lower(c);
  return copy;
}

// 0 to 9, A to Z and a to z: what the word keys and Alt take as a word.
constexpr bool is_letter_or_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A value from outside (a path, a variable's value) as a line for the user
// may show it: control bytes become '?', so that none reaches the terminal.
inline std::string with_controls_masked(std::string_view value) {
  std::string copy(value);
  for (char& c : copy) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return copy;
}

// An errno value in a few words, to follow a colon in a line for the user:
// our own for the usual ones of the files and devices the program opens,
// else the C library's words ("no space left on device").
inline std::string error_reason(int error) {
  switch (error) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "a folder, not a file";
    case EACCES:
    case EPERM: return "permission denied";
    case ENXIO:
    case ENODEV: return "no such device";
    case EBUSY: return "in use by another program";
    default: break;
  }
  std::string reason = std::strerror(error);
  if (!reason.empty()) reason[0] = lower(reason[0]);
  return reason;
}

}  // namespace zem::text
