#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: fuzz/corpus/<target>/<case>.

Each input is small and reaches one path of its target. Targets that read
their input through FuzzedDataProvider get it encoded the way the provider
takes it apart: integers and booleans from the end of the data, one byte each
for the ranges used here (none for a range of one value), strings from the
front. Run it again after changing a case; it rewrites the five folders.
"""
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent


class Provider:
    """Builds data that FuzzedDataProvider hands back value by value."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order the target consumes them

    def integral(self, value, low, high):
        assert low <= value <= high and high - low < 256
        if high > low:
            self.back.append(value - low)

    def byte(self, value):
        self.integral(value, 0, 255)

    def boolean(self, value):
        self.byte(1 if value else 0)

    def string(self, text):
        # ConsumeRandomLengthString: a backslash and another byte end it.
        self.front += text.replace(b"\\", b"\\\\") + b"\\x"

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


# ---------------------------------------------------------------------------
# fuzz_key_decoder: a bool (UTF-8 decoding), then operations: 0 lets time
# pass (a byte of milliseconds), 1 resets, anything else feeds a byte.

WAIT, RESET = "wait", "reset"


def key_decoder(utf8, *steps):
    p = Provider()
    p.boolean(utf8)
    for step in steps:
        if isinstance(step, bytes):
            for b in step:
                p.integral(2, 0, 31)
                p.byte(b)
        elif step[0] == WAIT:
            p.integral(0, 0, 31)
            p.integral(step[1], 0, 60)
        else:
            p.integral(1, 0, 31)
    return p.data()


def key_decoder_cases():
    terminal = {
        "plain-keys": b"aZ9\r\x7f\x08\t\x00\x0b\x1c",
        "break": b"a\x03b",
        "csi-arrows": b"\x1b[A\x1b[B\x1b[C\x1b[D",
        "ss3-arrows": b"\x1bOA\x1bOB\x1bOC\x1bOD",
        "home-end": b"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
        "edit-keys": b"\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
        "ctrl-keys": b"\x1b[1;5C\x1b[1;5D\x1b[1;5H\x1b[1;5F\x1b[6;5~\x1b[1;5A\x1b[3;5~",
        "function-keys-ss3": b"\x1bOP\x1bOQ\x1bOR\x1bOS",
        "function-keys-csi": b"\x1b[11~\x1b[15~\x1b[17~\x1b[18~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
        "shifted-function-keys": b"\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[33~\x1b[34~\x1b[27~\x1b[35~",
        "linux-function-keys": b"\x1b[[A\x1b[[C\x1b[[E\x1b[[Z\x1b[[a\x1b[[@\x1b[1[\x1b[ [",
        "keypad": b"\x1b[Z\x1bOM\x1b[E\x1bOE\x1b[G\x1bOp\x1bOy\x1bOX\x1bOj",
        "modifiers": b"\x1b[1;2C\x1b[1;3C\x1b[1;9D\x1b[3;3~\x1b[6;2~\x1b[1;6D\x1b[1;0C",
        "modified-keypad": b"\x1b[1;5M\x1bO5M\x1bO2M\x1bO3M\x1b[1;2Z\x1b[1;5Z\x1bO3Z\x1b[1;3Z\x1b[1;5E",
        "parameter-shapes": b"\x1b[2;5C\x1b[1;2;3C\x1bO1p\x1b[1a\x1b[;5~\x1b[1;2;3~\x1b[;H\x1b[5;~\x1b[;2~\x1b[5x\x1b[5|\x1b[10~\x1b[16~\x1b[22~",
        "modified-function-keys": b"\x1b[1;2P\x1b[15;5~\x1b[24;3~\x1bO2Q\x1bO5C",
        "rxvt-keys": b"\x1b[a\x1b[d\x1bOa\x1bOd\x1b[7^\x1b[2$\x1b[6@\x1b[11^\x1b[1a",
        "alt-keys": b"\x1ba\x1bz\x1bA\x1bZ\x1b0\x1b9\x1b.\x1b:\x1b@\x1b_\x1b{\x1b \x1b\x7f\x1b\r",
        "esc-esc": b"\x1b\x1b\x1b[A",
        "esc-break": b"\x1b\x03\x1b[1;\x03",
        "unknown-sequences": b"\x1b[99~\x1b[?1;2c\x1b[1:2A\x1b[1;2;3;4;5A\x1b[1 q\x1bO~\x1b[0~",
        "cut-short": b"\x1b[1\r\x1b[1\x1b[A\x1bO\x1b",
        "del-inside": b"\x1b[1\x7f;5C\x1b[[\x7fA",
        "parameter-flood": b"\x1b[" + b"1;" * 20 + b"~x",
        "intermediates": b"\x1b[1 q\x1b[1$\x1b[!p\x1bO!A",
        "csi-long-number": b"\x1b[99999999999999~x",
        "csi-long-modifier": b"\x1b[1;99999999999999Cx\x1b[3;4294967301~y",
        "csi-long-first": b"\x1b[99999999999999;5Dx\x1b[4294967303^y",
        "ss3-long-number": b"\x1bO9999999999999999Cx\x1bO2147483648P",
        "leading-zeros": b"\x1b[00000000000003~\x1b[1;000000000005C",
    }
    cases = {}
    for name, keys in terminal.items():
        cases[name] = key_decoder(False, keys)
        cases[name + "-utf8"] = key_decoder(True, keys)
    cases.update({
        "lone-esc-timeout": key_decoder(False, b"\x1b", (WAIT, 0), (WAIT, 50), b"[A", (WAIT, 50)),
        "esc-just-in-time": key_decoder(True, b"\x1b", (WAIT, 49), b"[", (WAIT, 49), b"A"),
        "csi-timeout": key_decoder(False, b"\x1b[1;5", (WAIT, 60), b"C"),
        "ss3-timeout": key_decoder(False, b"\x1bO", (WAIT, 55), b"\x1bO1", (WAIT, 50)),
        "reset-in-sequence": key_decoder(False, b"\x1b[1", (RESET,), b"A\x1b", (RESET,), b"b"),
        "reset-in-utf8": key_decoder(True, b"\xe2\x96", (RESET,), b"b\x1b\xc3", (RESET,), b"c"),
        "utf8-characters": key_decoder(True, b"\xc3\xa9\xe2\x96\x91\xc2\xa0\xe2\x8c\x82"),
        "utf8-glyphs": key_decoder(True, b"\xe2\x98\xba\xe2\x99\xa5\xe2\x99\xaa\xe2\x86\x90"),
        "utf8-unmappable": key_decoder(True, b"\xe2\x82\xac\xf0\x9f\x98\x80"),
        "utf8-invalid": key_decoder(True, b"\x80a\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xff\xf5"),
        "utf8-cut-short": key_decoder(True, b"\xc3a\xe2\x96\x1b[A\xe2\x96", (WAIT, 50), b"\xf0\x9f"),
        "utf8-after-esc": key_decoder(True, b"\x1b\xc3\xa9x\x1b[1\xc3\xa9\x1b\x80"),
        "bytes-without-utf8": key_decoder(False, b"\xc3\xa9\x80\xff\x9b2J"),
    })
    return cases


# ---------------------------------------------------------------------------
# fuzz_line_editor: the screen (rows, view, cursor, key labels), a prompt,
# then entries: a bool (text line or number) and its keys, each a code, a bool
# that makes it a character, and a byte.

KEY_CODES = [
    "character", "enter", "backspace", "del", "left", "right", "up", "down", "home", "end", "insert",
    "page_up", "page_down", "ctrl_left", "ctrl_right", "ctrl_home", "ctrl_end", "ctrl_page_down",
    "shift_tab", "escape", "tab", "function_key", "beep_only", "ignored", "unmappable", "glyph",
    "break_key", "end_of_input",
]
ROWS = [25, 43, 50]


def line_editor(entries, rows=50, view=None, cursor=(1, 1), labels=False, prompt=b"? "):
    top, bottom = view or (1, rows)
    p = Provider()
    p.integral(ROWS.index(rows), 0, 2)
    p.integral(top, 1, rows)
    p.integral(bottom, top, rows)
    p.integral(cursor[0], 1, rows)
    p.integral(cursor[1], 1, 81)
    p.boolean(labels)
    p.string(prompt)
    for kind, keys in entries:
        p.boolean(kind == "text")
        for key in keys:
            if isinstance(key, bytes):  # typed characters
                for b in key:
                    p.integral(0, 0, len(KEY_CODES) - 1)
                    p.boolean(True)
                    p.byte(b)
            else:  # a special key, or (name, byte)
                name, value = key if isinstance(key, tuple) else (key, 0)
                p.integral(KEY_CODES.index(name), 0, len(KEY_CODES) - 1)
                p.boolean(False)
                p.byte(value)
    return p.data()


def line_editor_cases():
    def text(*keys):
        return ("text", keys)

    def number(*keys):
        return ("number", keys)

    editing = text(b"hello world", "home", "ctrl_right", "del", "backspace", "end", "ctrl_left", "left",
                   "right", "insert", b"XY", "ctrl_end", b"z", "escape", b"again", "enter")
    controls = text(b"one two three", b"\x02\x02\x06\x0b\x0e\x12ab\x05\x15cd\x1c\x1d\x0a\x07\x0c\x1e\x1f\x00",
                    b"\x14\x14\x1b", "enter")
    return {
        "text-entry": line_editor([text(b"534", "enter")]),
        "number-entry": line_editor([number(b"12.5", "enter")]),
        "number-refused": line_editor([number(b"abc", "enter", b"5", "enter")]),
        "number-overflow": line_editor([number(b"1e400", "enter", b"&H100000000", "enter", b"1", "enter")]),
        "number-type-mismatch": line_editor([number(b"12.5%", "enter", b"1", "enter")]),
        "number-empty": line_editor([number("enter"), number(b"  ", "enter")]),
        "text-refused": line_editor([text(b"a,b", "enter", b"\"3,03\"", "enter", b"\"a\" x", "enter", b"x", "enter")]),
        "editing-keys": line_editor([editing]),
        "control-keys": line_editor([controls]),
        "tab-stops": line_editor([text(b"ab", "tab", "tab", b"c", "home", "tab", "insert", "tab", "enter")]),
        "full-line": line_editor([text(b"x" * 260, "enter")]),
        "full-line-insert": line_editor([text(b"y" * 255, "home", "insert", b"zz", "left", "del", "tab", "enter")]),
        "wrapping-prompt": line_editor([text(b"abc", "enter")], cursor=(10, 70), prompt=b"P" * 95),
        "scrolling-view": line_editor([text(b"w" * 170, "home", "end", "enter"), text(b"v" * 90, "enter")],
                                      rows=25, view=(20, 25), cursor=(25, 75)),
        "one-row-view": line_editor([text(b"q" * 100, "ctrl_left", "enter")], rows=25, view=(25, 25), cursor=(25, 1)),
        "key-labels": line_editor([text(b"abc", b"\x14", "enter")], rows=43, view=(1, 43), cursor=(43, 1), labels=True),
        "last-column": line_editor([text(b"ab", "backspace", "backspace", "backspace", "enter")], cursor=(50, 81)),
        "glyph-keys": line_editor([text(("glyph", 1), ("glyph", 7), ("glyph", 13), ("glyph", 0), ("glyph", 27),
                                        ("glyph", 31), "enter")]),
        "beeping-keys": line_editor([text("up", "down", "page_up", "page_down", "ctrl_home", "ctrl_page_down",
                                          "shift_tab", "beep_only", "unmappable", ("function_key", 1), "ignored",
                                          "enter")]),
        "high-bytes": line_editor([text(b"\x80\xb0\xe9\xff", "enter")]),
        "break-key": line_editor([text(b"abc", "break_key")]),
        "ctrl-c-character": line_editor([number(b"12", b"\x03")]),
        "end-of-input": line_editor([text(b"unfinished")]),
        "several-entries": line_editor([text(b"534", "enter"), number(b"7", "enter"), text(b"Y", "enter")], rows=25),
        "word-moves": line_editor([text(b"  a.Z9  bb,_ ccc{ ", "ctrl_left", "ctrl_left", "ctrl_left", "ctrl_left",
                                        "ctrl_right", "ctrl_right", "ctrl_right", "ctrl_right", "enter")]),
        "prompt-controls": line_editor([text(b"abc", "enter")], view=(5, 20), cursor=(10, 78),
                                       prompt=b"a\x07b\tc\x0bd\x1ce\x1df\x1eg\x1fh\ri\nj\x0ck: "),
        "cursor-outside-view": line_editor([text(b"r" * 100, "home", "del", "enter")], view=(10, 20), cursor=(30, 1),
                                           prompt=b"\x1c\x1d\x1e\x1f> "),
        "scrolled-away-edit": line_editor([text(b"s" * 250, "home", "del", "backspace", "end", "backspace",
                                                "ctrl_left", "ctrl_end", b"t" * 90, "home", "ctrl_end", "escape", "enter")],
                                          rows=25, view=(24, 25), cursor=(25, 1)),
        "edges-of-the-line": line_editor([text(b"abc", "home", "backspace", "end", "del", "right", "right", "enter")]),
        "unterminated-quote": line_editor([text(b"\"  open  ", "enter")]),
        "single-overflow": line_editor([number(b"3.5e38", "enter", b"-1e39", "enter", b"3.4e38", "enter")]),
        "empty-prompt": line_editor([text("enter")], prompt=b""),
        "prompt-with-backslash": line_editor([text(b"\\", "enter")], prompt=b"a\\b: "),
    }


# ---------------------------------------------------------------------------
# fuzz_line_rules and fuzz_numeric_value: the input is the text itself.

NUMBERS = [
    b"534", b"  -1.5e3", b"+.5", b"1.", b".", b"-", b"+", b"- 5", b"1 2 3", b"1 2 . 5 e 3", b"\t\n 7",
    b"\r7", b"1\r2", b"099", b"0.000000000000000000001", b"123456789012345678901234567890123456789",
    b"1e400", b"1e-400", b"-0", b"-0.0e5", b"1e", b"1e+", b"1d-5", b"1D999", b"2E2", b"9.9e38", b"3.4028235e38",
    b"1e999999999999999999", b"0e999999999999", b"&H12C", b"&hff", b"&H7FFF%", b"&H8000%", b"&HFFFF",
    b"&H10000", b"&HFFFFFFFF&", b"&H100000000", b"&Hg", b"&H", b"&", b"&O777", b"&o17", b"&17", b"&8",
    b"&O37777777777", b"&O777777777777", b"12!", b"12#", b"12%", b"12&", b"12%&", b"12.5%", b"32767%",
    b"32768%", b"-32768%", b"2147483647&", b"2147483648&", b"1.5&", b"%", b"E5", b"d", b"3.5e38!", b"",
]
TEXTS = [
    b"", b" ", b"bou", b"  534  ", b"a,b", b",", b"\"3,03\"", b"\"unterminated  ", b"\"a\" x", b"\"a\"  ",
    b"\"\"", b" \"q\"", b"\ta", b"a\t", b"text  ", b"\n534", b"5\r", b"1,2", b"\xe2\x86\x90XX", b"QQQ",
]


# ---------------------------------------------------------------------------
# fuzz_directory_reader: the input is zem.dat; its first byte picks the small
# buffer size (1 + byte % 13). No record here is long enough to be cut at
# 32767 bytes: a seed that size would hold every input to it and slow the
# fuzzer tenfold (the unit tests read such records).

RECORDS = [
    b"202  4ESS    THREMANLEY CENTRAL 4016 MAVVALE LN                 BOULDERMERE ",
    b"203  1AES    ZORLBY MAIN        4765 IRVITON BLVD               SKELEHOLM   ",
]


def directory_reader_cases():
    a, b = RECORDS
    cases = {
        "records": a + b"\r\n" + b + b"\r\n",
        "last-record-unended": a + b"\r\n" + b,
        "cr-only": a + b"\r" + b + b"\r",
        "lf-only": a + b"\n" + b + b"\n",
        "lf-cr": b"ab\n\rcd\n\r\n",
        "cr-cr-lf": b"ab\r\r\ncd\r\r\r\n",
        "lf-inside": b"a\nb\nc\r\nd",
        "nuls": b"5\x003\x004\r\n\x00\x00\r\n\x00",
        "ctrl-z-inside": a + b"\r\n53\x1a4\r\n" + b,
        "ctrl-z-first": b"\x1a" + a,
        "ctrl-z-after-cr": b"534\r\x1a\n",
        "empty": b"",
        "cr": b"\r",
        "lf": b"\n",
        "crlf": b"\r\n",
        "blank-records": b"\r\n\r\n\r\r\n",
    }
    # The same records behind each small buffer size.
    for size in range(1, 14):
        cases["buffer-%02d" % size] = bytes([size - 1 + 13]) + b"\r\n" + a + b"\r\n" + b + b"\r\n"
    return cases


def write(target, cases):
    folder = HERE / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir()
    for name, data in cases.items():
        (folder / name).write_bytes(data)


def main():
    write("fuzz_key_decoder", key_decoder_cases())
    write("fuzz_line_editor", line_editor_cases())
    write("fuzz_line_rules", {"text-%02d" % i: t for i, t in enumerate(TEXTS)}
          | {"number-%02d" % i: n for i, n in enumerate(NUMBERS)})
    write("fuzz_numeric_value", {"number-%02d" % i: n for i, n in enumerate(NUMBERS)})
    write("fuzz_directory_reader", directory_reader_cases())


if __name__ == "__main__":
    main()
