#pragma once
// The ways the program ends, as values: the error numbers, the message
// table, and the ends every layer may raise (the host layer too). Nothing
// catches a ProgramEnd but main(), which runs the closing steps
// (termination/termination.h) and exits. This folder uses no other.
#include <cstdint>
#include <string>
#include <string_view>

namespace zem {

// Error numbers the program raises; error_message() gives their texts.
enum ErrorNumber : int {
  err_illegal_function_call = 5,
  err_overflow = 6,
  err_out_of_memory = 7,
  err_type_mismatch = 13,
  err_device_timeout = 24,
  err_device_fault = 25,
  err_out_of_paper = 27,
  err_file_not_found = 53,
  err_file_already_open = 55,
  err_device_io_error = 57,
  err_input_past_end = 62,
  err_device_unavailable = 68,
  err_permission_denied = 70,
  err_disk_not_ready = 71,
  err_disk_media_error = 72,
  err_path_file_access_error = 75,
  err_path_not_found = 76,
  err_unprintable = 255,
};

// The exit status of the end when the terminal, or the reader of the
// output, went away (the shell's status of a hang-up).
inline constexpr int hang_up_status = 129;

// The source place of a call. As a default argument, here() names the
// caller's line (std::source_location would, but clang 14 with libstdc++ 12
// lacks it).
struct CallSite {
  const char* file;
  unsigned line;
  static constexpr CallSite here(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

// Where the failing call was made: a stable pair of 16-bit values, a hash
// of the source file's name and the line.
struct Location {
  std::uint16_t file_hash = 0;
  std::uint16_t line = 0;
  static Location of(CallSite where);
};

enum class EndKind {
  normal,     // end_program
  fatal,      // fatal_error
  break_key,  // end_on_break
  hangup,     // the terminal went away: restore what can be restored, no report
  signal,     // a SIGTERM or SIGHUP waited for a print job: close it, then die by it
};

struct ProgramEnd {
  EndKind kind = EndKind::normal;
  int error = 0;
  Location location{};
  // What the report cannot say, in lines ("\n" between them) that each
  // begin with message_prefix: the path tried, the printer variable and its value, how
  // to start so that it works. ShownCell below the report while the closing
  // prompt waits when standard error is the program's screen, else written
  // on standard error. Empty when the report says it all.
  std::string explanation{};
};

[[noreturn]] void end_program();
[[noreturn]] void fatal_error(int error, CallSite where = CallSite::here());
// The one way to end with a reason: every explanation the program gives
// goes through here.
[[noreturn]] void fatal_error(int error, std::string explanation, CallSite where = CallSite::here());
[[noreturn]] void end_on_break();
[[noreturn]] void end_on_hangup();
// error holds the signal's number.
[[noreturn]] void end_by_signal(int signal_number);

// The message table: the text reported for an error number.
std::string_view error_message(int error);

// How every line the program writes for its user about an end begins.
inline constexpr std::string_view message_prefix = "zem: ";
// Such a line: the prefix, then the text.
inline std::string message_line(std::string_view text) { return std::string(message_prefix).append(text); }

}  // namespace zem
