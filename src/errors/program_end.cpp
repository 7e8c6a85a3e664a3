/*
 * Throws a ProgramEnd for each way of ending and looks up the text of an error number. The
 * throwing functions only fill in the value, and unwinding to the catcher runs destructors on the
 * way. Only the fatal ends carry a location, made from the call site.
 */
#include "errors/program_end.h"

#include <string_view>
#include <utility>

namespace zem {

namespace {

struct Message {
  int number;
  std::string_view text;
};

// The whole message table, so that any error number prints with its own text.
constexpr Message messages[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

std::string_view error_message(int error) {
  // The numbers have gaps, so the table is searched, not indexed.
  for (const Message& m : messages) {
    if (m.number == error) return m.text;
  }
  // Numbers without an entry end here, such as 15 or 255.
  return "Unprintable error";
}

Location Location::of(CallSite where) {
  // FNV-1a of the file's base name: the same on every build tree.
  std::string_view file = where.file;
  // Without a slash the whole name is kept; files of one name in different folders hash alike.
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  // The cast keeps bytes above 127 from being sign-extended where char is signed; the product
  // wraps modulo 2^32.
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  // Both halves of the hash count: 0x12345678 folds to 0x5678 ^ 0x1234 = 0x444C. The line keeps
  // its low 16 bits, so 65537 becomes 1.
  return Location{static_cast<std::uint16_t>(hash ^ (hash >> 16)), static_cast<std::uint16_t>(where.line)};
}

void end_program() { throw ProgramEnd{EndKind::normal, 0, {}}; }

// A wrapper that relies on the default call site reports its own line, not its caller's.
void fatal_error(int error, CallSite where) { throw ProgramEnd{EndKind::fatal, error, Location::of(where)}; }

void fatal_error(int error, std::string explanation, CallSite where) {
  throw ProgramEnd{EndKind::fatal, error, Location::of(where), std::move(explanation)};
}

void end_on_break() { throw ProgramEnd{EndKind::break_key, 0, {}}; }

void end_on_hangup() { throw ProgramEnd{EndKind::hangup, 0, {}}; }

// The signal number travels in the error field, so kind must be read before error is taken for a
// message number.
void end_by_signal(int signal_number) { throw ProgramEnd{EndKind::signal, signal_number, {}}; }

}  // namespace zem
