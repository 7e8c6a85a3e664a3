#!/usr/bin/env python3
"""Writes invented telephone prefix directories in the zem.dat record layout.

Every record is 76 characters and ends with CR LF:

  columns  1-3   prefix
  columns  4-5   blanks
  columns  6-9   switch type (5ESS, 1AES, DMS1, ...)
  columns 10-13  blanks
  columns 14-32  covering office (19 characters)
  columns 33-64  address (32 characters)
  columns 65-76  city, upper case, filled with blanks to 12 characters

All names are made up from syllables; none is taken from a real directory.

  make_directory.py --sample
      writes the bundled sample, data/zem.dat (300 records, always the same)
  make_directory.py --records 1000000 --match-prefix 534 --match-fraction 0.1 --output FILE
      writes a large file for benchmarks: that fraction of the records has the
      given prefix, no record has the prefix 999
"""

import argparse
import os
import random
import sys

SWITCH_TYPES = ["5ESS", "1AES", "DMS1", "DMS2", "4ESS", "1ESS", "EWSD", "GTD5"]
HEADS = ["quen", "vask", "zorl", "threm", "ulv", "brin", "kes", "mav", "ostr", "pell",
         "rund", "skel", "tav", "wend", "yar", "fal", "grev", "hask", "jor", "lom",
         "nim", "corv", "drel", "ebb", "irv"]
MIDDLES = ["", "", "", "a", "e", "i", "o", "el", "an", "er"]
TAILS = ["by", "dale", "holm", "mere", "wick", "stead", "ford", "ton", "moor", "ley",
         "gate", "crest", "vale", "brook", "thorpe"]
OFFICE_KINDS = ["MAIN", "CENTRAL", "EAST", "WEST", "NORTH", "SOUTH", "TANDEM", "RSM", "DMS"]
STREET_KINDS = ["ST", "AVE", "RD", "LN", "DR", "WAY", "PL", "BLVD", "CT"]
# Fixed cities of the sample, so that the documented example keys find something.
SAMPLE_CITIES = ["BOULDERMERE", "BOUVANTON", "ABBOTSWICK", "ESSENDRAKE"]

NO_MATCH_PREFIX = 999


def place_name(rng):
    while True:
        name = rng.choice(HEADS) + rng.choice(MIDDLES) + rng.choice(TAILS)
        if len(name) <= 12:
            return name.upper()


def field(text, width):
    return text[:width].ljust(width)


def body(rng, city=None):
    """Columns 14 to 76: covering office, address, city."""
    city = city or place_name(rng)
    office = "%s %s" % (place_name(rng) if rng.random() < 0.3 else city, rng.choice(OFFICE_KINDS))
    address = "%d %s %s" % (rng.randint(1, 9999), place_name(rng), rng.choice(STREET_KINDS))
    # A blank always parts the office from the address and the address from the city.
    return field(office[:18], 19) + field(address[:31], 32) + field(city, 12)


def record(prefix, switch_type, rest):
    line = "%03d  %s    %s" % (prefix, switch_type, rest)
    assert len(line) == 76, line
    return line + "\r\n"


def sample_records(rng, count=300):
    prefixes = [534, 534, 534, 535, 530, 537, 500, 599]
    while len(prefixes) < count:
        p = rng.randint(201, 989)
        if prefixes.count(p) < 2:
            prefixes.append(p)
    prefixes.sort()
    cities = [place_name(rng) for _ in range(60)] + SAMPLE_CITIES
    lines = []
    for i, p in enumerate(prefixes):
        city = SAMPLE_CITIES[i % len(SAMPLE_CITIES)] if i % 25 == 0 else rng.choice(cities)
        lines.append(record(p, rng.choice(SWITCH_TYPES), body(rng, city)))
    return lines


def bench_records(rng, count, match_prefix, match_fraction):
    # A pool of record bodies keeps generation fast; the prefixes and switch
    # types vary per record.
    pool = [body(rng) for _ in range(4096)]
    others = [p for p in range(200, 990) if p not in (match_prefix, NO_MATCH_PREFIX)]
    for _ in range(count):
        prefix = match_prefix if rng.random() < match_fraction else rng.choice(others)
        yield record(prefix, rng.choice(SWITCH_TYPES), rng.choice(pool))


def write(path, lines):
    out = sys.stdout.buffer if path == "-" else open(path, "wb")
    try:
        batch = []
        for line in lines:
            batch.append(line)
            if len(batch) >= 65536:
                out.write("".join(batch).encode("latin-1"))
                batch.clear()
        out.write("".join(batch).encode("latin-1"))
    finally:
        if out is not sys.stdout.buffer:
            out.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sample", action="store_true", help="write the bundled sample (data/zem.dat by default)")
    parser.add_argument("--records", type=int, default=1000000, help="number of records (default 1,000,000)")
    parser.add_argument("--match-prefix", type=int, default=534, help="the prefix of the matching records")
    parser.add_argument("--match-fraction", type=float, default=0.1, help="share of records with that prefix")
    parser.add_argument("--seed", type=int, default=1, help="random seed (the output depends only on it)")
    parser.add_argument("--output", help="file to write, - for standard output")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    if args.sample:
        output = args.output or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "zem.dat")
        write(output, sample_records(rng))
        return
    if not args.output:
        parser.error("--output is required without --sample")
    if not 101 <= args.match_prefix <= 998 or not 0 <= args.match_fraction <= 1:
        parser.error("the match prefix must be 101 to 998 and the fraction 0 to 1")
    write(args.output, bench_records(rng, args.records, args.match_prefix, args.match_fraction))


if __name__ == "__main__":
    main()
