/*
 * Checks both keyboards on real descriptors: TerminalKeyboard on a pipe, StreamKeyboard on a
 * temporary file. Most tests write their bytes first and then read the keys on the same thread.
 * The two signal tests take the reading thread's id before they start a second thread, which
 * interrupts the wait with SIGUSR1 while a QuietHandler is installed. A hangup or a failing read
 * shows as a thrown ProgramEnd, while the end of a file is a key.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "terminal/stream_keyboard.h"
#include "terminal/terminal_keyboard.h"
#include "errors/program_end.h"

namespace zem::host {
namespace {

Key K(KeyCode code, int byte = 0) { return Key{code, static_cast<std::uint8_t>(byte)}; }
Key C(int byte) { return K(KeyCode::character, byte); }

// Both ends of a pipe, closed at the end of the test.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    close_writer();
    close(read_end);
  }
  void write_bytes(std::string_view bytes) const {
    ASSERT_EQ(write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_writer() {
    // The -1 lets a test close the writer itself: the destructor calls this again, and a second
    // close could hit a descriptor reused since.
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
};

TEST(TerminalKeyboard, DecodesWhatArrives) {
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(true));
  input.write_bytes("a\x1b[1;5C\xc3\xa9\r");
  EXPECT_EQ(keyboard.read_key(), C('a'));
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::ctrl_right));
  // The two UTF-8 bytes of é arrive as one key, 0x82, the place of é in code page 437.
  EXPECT_EQ(keyboard.read_key(), C(0x82));
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::enter));
}

TEST(TerminalKeyboard, ASequenceSplitAcrossReadsIsOneKey) {
  // A read takes 256 bytes at most: the sequence straddles two reads.
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(false));
  // 254 x's, ESC and '[' fill the 256 bytes of the first read; the 'A' is left for the second.
  input.write_bytes(std::string(254, 'x') + "\x1b[A");
  for (int i = 0; i < 254; ++i) ASSERT_EQ(keyboard.read_key(), C('x'));
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::up));
}

TEST(TerminalKeyboard, ALoneEscIsEscAfterTheWait) {
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(false));
  input.write_bytes("\x1b");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::escape));
  EXPECT_GE(std::chrono::steady_clock::now() - start, KeyDecoder::escape_timeout);
  // The literal is split because b is a hex digit and "\x1bb" would be read as one escape. ESC
  // with a b right behind it is a single key, not Esc and then a letter.
  input.write_bytes(
      "\x1b"
      "b");
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::beep_only));
}

// Does nothing, but must exist: SIGUSR1 would end the process by default, and an ignored signal
// would not interrupt the wait.
void on_signal(int) {}

// A signal handler without SA_RESTART, like a SIGWINCH handler may be, for
// as long as it lives.
class QuietHandler {
 public:
  explicit QuietHandler(int signal_number) : signal_number_(signal_number) {
    // The braces zero sa_flags, which is what leaves SA_RESTART out.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigaction(signal_number, &action, &previous_);
  }
  ~QuietHandler() { sigaction(signal_number_, &previous_, nullptr); }

 private:
  int signal_number_;
  struct sigaction previous_ {};
};

// Signals wake the wait (as resizes do) while an ESC is pending: the time it
// has waited still counts, so it is the Esc key after its 50 ms and not only
// once the signals stop.
TEST(TerminalKeyboard, WakesDoNotRestartTheWaitForALoneEsc) {
  const QuietHandler handler(SIGUSR1);
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(false));
  std::atomic<int> woken{0};
  keyboard.set_interrupt_hook([&] { ++woken; });
  std::atomic<bool> stop{false};
  const pthread_t reader = pthread_self();
  std::thread waker([&] {
    // 60 signals 10 ms apart last about 600 ms, far longer than the wait for a lone Esc.
    for (int i = 0; i < 60 && !stop; ++i) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  input.write_bytes("\x1b");
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::escape));
  const int wakes_before_the_key = woken;
  stop = true;
  waker.join();
  // An Esc after 50 ms has seen about 5 wakes; a wait restarted by each wake would see nearly all
  // 60. The limit of 40 lies between, with room for a slow machine.
  EXPECT_LT(wakes_before_the_key, 40) << "the Esc waited for the wakes to stop";
}

TEST(TerminalKeyboard, DiscardDropsDecodedAndPendingKeys) {
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(false));
  input.write_bytes("ab\x1b[");
  EXPECT_EQ(keyboard.read_key(), C('a'));
  // Here b is still unread and ESC [ is an unfinished sequence. Were that kept, the A written next
  // would complete it to the Up key instead of being a letter.
  keyboard.discard_typeahead();
  input.write_bytes("A");
  EXPECT_EQ(keyboard.read_key(), C('A'));
}

TEST(TerminalKeyboard, TheEndOfTheTerminalIsAHangup) {
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(false));
  input.write_bytes("z");
  input.close_writer();
  // A pipe hands out what was written before its writer closed, so the key comes first and the
  // hangup only on the next read.
  EXPECT_EQ(keyboard.read_key(), C('z'));
  try {
    keyboard.read_key();
    ADD_FAILURE() << "read_key returned after the end";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::hangup);
  }
}

TEST(TerminalKeyboard, ASignalRunsTheInterruptHookAndTheWaitGoesOn) {
  const QuietHandler handler(SIGUSR1);
  Pipe input;
  TerminalKeyboard keyboard(input.read_end, KeyDecoder(false));
  int interrupts = 0;
  keyboard.set_interrupt_hook([&] { ++interrupts; });
  pthread_t reader = pthread_self();
  // The signal comes at about 30 ms and the byte at about 60 ms, so read_key() has to outlast the
  // interruption to return k.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(reader, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    input.write_bytes("k");
  });
  EXPECT_EQ(keyboard.read_key(), C('k'));
  other.join();
  EXPECT_GE(interrupts, 1);
}

// A redirected input in a temporary file.
struct InputFile {
  std::FILE* file = std::tmpfile();
  explicit InputFile(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // The keyboard reads the descriptor, not the FILE: the bytes must leave the stdio buffer, and
    // the rewind puts the shared file offset back to the start.
    std::fflush(file);
    std::rewind(file);
  }
  ~InputFile() { std::fclose(file); }
  int fd() const { return fileno(file); }
};

TEST(StreamKeyboard, BytesAreKeysWithUnixAndDosLineEnds) {
  // CR LF, a lone CR and a lone LF each give one Enter, so "\n\n" gives two. Unlike at a terminal,
  // ESC [ A stays three keys and the UTF-8 pair two. The NUL is appended as a string of its own,
  // since a literal converted to std::string would end at it.
  InputFile input(std::string("ab\r\ncd\ref\n\ng\x1b[A\x7f\x03\x0e") + std::string(1, '\0') + "\xc3\xa9");
  StreamKeyboard keyboard(input.fd());
  const std::vector<Key> expected = {
      C('a'),
      C('b'),
      K(KeyCode::enter),
      C('c'),
      C('d'),
      K(KeyCode::enter),
      C('e'),
      C('f'),
      K(KeyCode::enter),
      K(KeyCode::enter),
      C('g'),
      K(KeyCode::escape),
      C('['),
      C('A'),
      K(KeyCode::backspace),
      K(KeyCode::break_key),
      C(14),
      K(KeyCode::beep_only),
      C(0xC3),
      C(0xA9),
      K(KeyCode::end_of_input),
      K(KeyCode::end_of_input),
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(keyboard.read_key(), expected[i]) << "key " << i;
}

TEST(StreamKeyboard, ReadsBeyondOneBuffer) {
  // A CR LF pair split by the buffer's edge still gives one Enter.
  std::string bytes(4095, 'x');
  // The CR is byte 4096 and the LF byte 4097.
  bytes += "\r\nyz";
  InputFile input(bytes);
  StreamKeyboard keyboard(input.fd());
  for (int i = 0; i < 4095; ++i) ASSERT_EQ(keyboard.read_key(), C('x'));
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::enter));
  EXPECT_EQ(keyboard.read_key(), C('y'));
  EXPECT_EQ(keyboard.read_key(), C('z'));
  EXPECT_EQ(keyboard.read_key(), K(KeyCode::end_of_input));
}

TEST(StreamKeyboard, AFailingReadIsADeviceError) {
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
  // failing descriptor without a special device.
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  StreamKeyboard keyboard(fd);
  try {
    keyboard.read_key();
    ADD_FAILURE() << "read_key returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::fatal);
    EXPECT_EQ(end.error, err_device_io_error);
  }
  close(fd);
}

}  // namespace
}  // namespace zem::host
