/*
 * Checks how SAT challenges are written as DIMACS text and read back, from strings, streams, plain
 * and compressed files and standard input. Faults are compared by their full text: the message
 * helpers turn a thrown Failure into a string, so a wrong line number or a missing input name
 * fails a test. Many texts are read twice, once whole and once through an InputFile that hands out
 * a few bytes a read, and both must agree. The file tests use an uncompressed SATLIB instance as
 * the reference for its compressed copies. Two folders must be set at build time,
 * ZEL_SOURCE_DATA_DIR and ZEL_SATLIB_DIR.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "common/failure.h"
#include "host/input/dimacs.h"

using namespace zel_host;
using zel_common::Failure;

namespace {

std::string dimacs_of(const Challenge& challenge, const std::optional<Track>& track) {
  std::ostringstream out;
  write_dimacs(out, challenge, track);
  return out.str();
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives "" when the text is accepted, so a rejection case that parses by mistake fails on the
// comparison with its non-empty message. An exception other than Failure passes through and fails
// the test itself.
std::string message_of(std::string_view text) {
  try {
    read_dimacs(text);
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

// The text as an input that gives at most `piece` bytes a read, so that
// tokens and lines straddle the reader's refills.
InputFile in_pieces(std::string_view text, std::size_t piece) {
  // The position is shared through a pointer because the lambda captures by value and its call
  // operator is const: copies of the reader go on from the same place. The text is only viewed, so
  // it must outlive the InputFile.
  auto position = std::make_shared<std::size_t>(0);
  return {"pieces",
          [=](char* buffer, std::size_t capacity) {
            // The smallest of the three limits wins. A text of 12 bytes with piece 5 gives reads
            // of 5, 5 and 2 bytes, then 0 at the end.
            const std::size_t count = std::min({piece, capacity, text.size() - *position});
            std::memcpy(buffer, text.data() + *position, count);
            *position += count;
            return count;
          },
          std::nullopt};
}

// As message_of, but through a named input, so the expected messages start with "pieces: ".
std::string message_of_pieces(std::string_view text, std::size_t piece) {
  try {
    read_dimacs(in_pieces(text, piece));
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

std::string message_of_file(const std::string& path) {
  try {
    read_dimacs_file(path);
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

// Also used by itself in the Faults test, as a path that is a folder.
const std::filesystem::path compressed = std::filesystem::path(ZEL_SOURCE_DATA_DIR) / "dimacs";

// No seed is passed here, so a test that reads the same instance with a seed must set it on this
// challenge before comparing.
Challenge plain_uf20_01() {
  return read_dimacs_file(std::string(ZEL_SATLIB_DIR) + "/uf20-91/uf20-01.cnf");
}

std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

} // namespace

// Byte 31 of the seed comes out as the last two hex digits, so bytes are written from index 0 up.
// An empty clause is a bare "0", repeated and opposite literals stay as they are, and without a
// track its comment line is left out.
TEST(Dimacs, WritesSeedTrackHeaderAndClauses) {
  Seed seed{};
  seed[31] = 0xab;
  const Challenge challenge{seed, 5, {{1, 4, -5}, {-5, 5, 5}, {}}};
  EXPECT_EQ(dimacs_of(challenge, Track{5, 4267}),
            "c seed 00000000000000000000000000000000000000000000000000000000000000ab\n"
            "c track num_variables=5,clauses_to_variables_permille=4267\n"
            "p cnf 5 3\n"
            "1 4 -5 0\n"
            "-5 5 5 0\n"
            "0\n");
  EXPECT_EQ(dimacs_of(Challenge{Seed{}, 2, {}}, std::nullopt),
            "c seed " + std::string(64, '0') + "\np cnf 2 0\n");
}

TEST(Dimacs, RoundTrips) {
  Seed seed{};
  seed.fill(0x5a);
  // The last case holds the extremes: 2^40 variables need a 64-bit count, and INT32_MIN has no
  // positive counterpart in 32 bits, so code that negates a literal as an int32 would overflow on
  // it.
  const Challenge cases[] = {
      Challenge::generate_instance(seed, {300, 4267}),
      Challenge::generate_instance(seed, {7, 0}),
      {seed, 1ull << 40, {{INT32_MIN, INT32_MAX}, {}, {1}}},
  };
  for (const Challenge& challenge : cases) {
    // Track{} is a present track, not an absent one, so the text carries a track comment that the
    // reader has to pass over. The seed is handed to the reader as an argument.
    EXPECT_EQ(read_dimacs(dimacs_of(challenge, Track{}), seed), challenge);
  }
}

TEST(Dimacs, AcceptedForms) {
  const struct {
    std::string text;
    // 64 bits wide because one case declares 4294967296 variables, which lets the literal
    // -2147483648 pass the check against the variable count.
    std::uint64_t num_variables;
    std::vector<std::vector<std::int32_t>> clauses;
  } cases[] = {
      {"p cnf 0 0\n", 0, {}},
      {"c comment\n\np  cnf\t3   2 \n 1 -2 0 \n\n2 3 -1 0", 3, {{1, -2}, {2, 3, -1}}},
      {"p cnf 3 3\n1 0 -2 0\nc between clauses\n0\n", 3, {{1}, {-2}, {}}},
      {"p cnf 3 1\r\n1\t-3 0\r\n", 3, {{1, -3}}},
      {"p cnf 3 1\n1 2 3 0\n%\n0\n\n", 3, {{1, 2, 3}}},
      {"p cnf 3 1\n1 2 3 0\n% anything\nnot DIMACS at all", 3, {{1, 2, 3}}},
      {"p cnf 4294967296 1\n-2147483648 2147483647 0\n", 4294967296, {{INT32_MIN, INT32_MAX}}},
      // A token stream: clauses span lines, lines hold several clauses.
      {"p cnf 3 1\n1 2\n3 0\n", 3, {{1, 2, 3}}},
      {"p cnf 3 3\n1\n\n-2\n 3\n0 2 0 -1\n-3 0", 3, {{1, -2, 3}, {2}, {-1, -3}}},
      {"p cnf 3 2\n1 2 0 c a comment after a clause\n3 c and within one\n 0\n", 3, {{1, 2}, {3}}},
      {"\xef\xbb\xbf"
       "p cnf 2 1\n1 -2 0\n",
       2,
       {{1, -2}}},
      {"\xef\xbb\xbf\nc a comment\np cnf 2 1\n1 -2 0\n", 2, {{1, -2}}},
      {"p cnf 2 1\n\f\v1 -2\t0", 2, {{1, -2}}},
      {"p cnf 2 1\n000001 -0000000002 0\n", 2, {{1, -2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Seed seed{};
    // A seed that differs from the default shows that the argument reaches the challenge. The last
    // check of this test covers the call without one.
    seed[0] = 7;
    const Challenge challenge = read_dimacs(c.text, seed);
    EXPECT_EQ(challenge.seed, seed);
    EXPECT_EQ(challenge.num_variables, c.num_variables);
    EXPECT_EQ(challenge.clauses, c.clauses);
    // With one byte a read, the three-byte mark at the start, each "\r\n" and every longer token
    // are split between reads.
    for (const std::size_t piece : {1, 2, 5})
      EXPECT_EQ(read_dimacs(in_pieces(c.text, piece), seed), challenge) << piece;
  }
  EXPECT_EQ(read_dimacs("p cnf 1 0\n").seed, Seed{});
}

TEST(Dimacs, Rejections) {
  const std::string header = "DIMACS line 1: expected the header 'p cnf VARIABLES CLAUSES'";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "DIMACS: no header 'p cnf VARIABLES CLAUSES'"},
      {"c only a comment\n", "DIMACS: no header 'p cnf VARIABLES CLAUSES'"},
      {"1 2 0\n", "DIMACS line 1: clause before the header 'p cnf VARIABLES CLAUSES'"},
      {"p cnf 3\n", header},
      {"p dnf 3 1\n", header},
      {"p cnf 3 1 1\n", header},
      {"p cnf 3 1\np cnf 3 1\n", "DIMACS line 2: a second header"},
      {"p cnf -3 1\n", "DIMACS line 1: bad token \"-3\", expected a decimal variable count"},
      {"p cnf 3 x\n", "DIMACS line 1: bad token \"x\", expected a decimal clause count"},
      {"p cnf 18446744073709551616 1\n",
       "DIMACS line 1: variable count \"18446744073709551616\" is beyond 64 bits"},
      {"p cnf 3 1\n1 x 0\n", "DIMACS line 2: bad token \"x\", expected a decimal literal"},
      {"p cnf 3 1\n+1 0\n", "DIMACS line 2: bad token \"+1\", expected a decimal literal"},
      {"p cnf 3 1\n-0\n", "DIMACS line 2: bad token \"-0\", expected a decimal literal"},
      {"p cnf 3 1\n1- 0\n", "DIMACS line 2: bad token \"1-\", expected a decimal literal"},
      {"p cnf 3 1\n1 2,0\n", "DIMACS line 2: bad token \"2,0\", expected a decimal literal"},
      {"p cnf 3 1\nc\n1 4 0\n", "DIMACS line 3: literal 4 is beyond the header's 3 variables"},
      {"p cnf 3 1\n-4 0\n", "DIMACS line 2: literal -4 is beyond the header's 3 variables"},
      {"p cnf 3 1\n2147483648 0\n", "DIMACS line 2: literal \"2147483648\" is beyond 32 bits"},
      {"p cnf 3 1\n-2147483649 0\n", "DIMACS line 2: literal \"-2147483649\" is beyond 32 bits"},
      {"p cnf 3 1\n1 2\n", "DIMACS line 2: clause not ended by 0"},
      {"p cnf 3 2\n1 0 2\n", "DIMACS line 2: clause not ended by 0"},
      {"p cnf 3 2\n1 0\n\n2\n3\n", "DIMACS line 4: clause not ended by 0"},
      {"p cnf 3 2\n1\n2 0 3\n%\n", "DIMACS line 3: clause not ended by 0"},
      {"p cnf 3 2\n1\n2 0 3\n4 0", "DIMACS line 4: literal 4 is beyond the header's 3 variables"},
      {"p cnf 3 1\n1 0 p cnf 3 1\n", "DIMACS line 2: a second header"},
      {"p\ncnf 3 1\n", header},
      {"p cnf 3\n1 0\n", header},
      {"{\"seed\": 1}", "DIMACS line 1: bad token \"{\\\"seed\\\":\", expected the header 'p cnf "
                        "VARIABLES CLAUSES'"},
      {"\xef\xbb\xbf"
       "1 0\n",
       "DIMACS line 1: clause before the header 'p cnf VARIABLES CLAUSES'"},
      {"\xef\xbb"
       "p cnf 1 0\n",
       "DIMACS line 1: bad token \"\xef\xbf\xbd"
       "p\", expected the header 'p cnf VARIABLES CLAUSES'"},
      {"p cnf 3 4000000000\n1 0\n",
       "DIMACS: the header promises 4000000000 clauses, the text holds 1"},
      {"p cnf 3 1\n1 2147483647111 0\n",
       "DIMACS line 2: literal \"2147483647111\" is beyond 32 bits"},
      {"p cnf 3 2\n1 2 0\n", "DIMACS: the header promises 2 clauses, the text holds 1"},
      {"p cnf 3 1\n1 2 0\n3 0\n", "DIMACS line 3: more clauses than the header's 1"},
      {"p cnf 3 1\n1 2 0\n0\n", "DIMACS line 3: more clauses than the header's 1"},
      {"p cnf 3 1\n1 \x01 0\n", "DIMACS line 2: bad token \"\\u0001\", expected a decimal literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of(c.text), c.message);
    // The line numbers must not depend on where the reads split the text; only the input's name is
    // added in front.
    for (const std::size_t piece : {1, 3})
      EXPECT_EQ(message_of_pieces(c.text, piece), "pieces: " + c.message) << piece;
  }
}

// A stream of unknown size starts in a small window, which grows as reads
// fill it and as a token outgrows it, up to the bound of a token: a literal
// of a megabyte less a byte (leading zeros) fits, with the space after it,
// and one of a megabyte and a byte does not.
TEST(Dimacs, TokensUpToTheBoundAcrossGrowingWindows) {
  const std::size_t bound = std::size_t{1} << 20;
  const std::string header = "p cnf 1 1\nc " + std::string(300000, 'x') + "\n";
  // The literal has bound - 2 zeros and a "1", 1048575 bytes, and the space after it makes exactly
  // 1048576.
  const std::string fits = header + std::string(bound - 2, '0') + "1 0\n";
  // Here bound zeros and the "1" make 1048577 bytes, one over the limit.
  const std::string too_long = header + std::string(bound, '0') + "1 0\n";
  // The first piece is larger than the text, so only the reader's own buffer limits a read; the
  // second caps each read at 70000 bytes.
  for (const std::size_t piece : {std::size_t{1} << 30, std::size_t{70000}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(read_dimacs(in_pieces(fits, piece)).clauses,
              (std::vector<std::vector<std::int32_t>>{{1}}));
    EXPECT_EQ(message_of_pieces(too_long, piece),
              "pieces: DIMACS line 3: a token of more than 1048576 bytes");
  }
}

// Every SATLIB file, with its '%' trailer, parses to the counts of its set
// ("uf20-91": 20 variables, 91 clauses of three literals).
TEST(Dimacs, ReadsEverySatlibFile) {
  const std::filesystem::path root = ZEL_SATLIB_DIR;
  ASSERT_TRUE(!root.empty() && std::filesystem::is_directory(root))
      << "the SATLIB instances are missing: configure with -DZEL_SATLIB_DIR=DIR (found \""
      << root.string() << "\")";
  int files = 0;
  for (const auto& set : std::filesystem::directory_iterator(root)) {
    // Loose files beside the set folders are passed over. Every folder here must be named like a
    // set, since a name without a digit makes substr throw.
    if (!set.is_directory()) continue;
    const std::string name = set.path().filename().string();
    const std::size_t dash = name.find('-');
    // stoull stops at the first character that is no digit: for "uf20-91" it gets "20-91" and
    // gives 20, and the text after the dash gives 91.
    const std::uint64_t n = std::stoull(name.substr(name.find_first_of("0123456789")));
    const std::size_t m = std::stoull(name.substr(dash + 1));
    for (const auto& file : std::filesystem::directory_iterator(set.path())) {
      SCOPED_TRACE(file.path().string());
      const Challenge challenge = read_dimacs(read_file(file.path()));
      EXPECT_EQ(challenge.num_variables, n);
      ASSERT_EQ(challenge.clauses.size(), m);
      for (const auto& clause : challenge.clauses)
        EXPECT_EQ(clause.size(), 3u);
      ++files;
    }
  }
  // The total catches an incomplete download, as the loops above would pass on missing or empty
  // folders.
  EXPECT_EQ(files, 1899);
}

// Compressed files are recognised by their first bytes, whatever their name,
// and joined streams are read as one.
TEST(DimacsFile, CompressedFormsReadAsThePlainFile) {
  const Challenge plain = plain_uf20_01();
  // Guards the reference itself, so that the comparisons below cannot succeed on two empty
  // challenges.
  ASSERT_EQ(plain.clauses.size(), 91u);
  for (const char* name : {"uf20-01.cnf.gz", "uf20-01.cnf.xz", "uf20-01.cnf.bz2", "uf20-01.cnf.zst",
                           "zstd_without_suffix.cnf", "concatenated.cnf.gz", "concatenated.cnf.bz2",
                           "concatenated.cnf.xz", "concatenated.cnf.zst"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_dimacs_file((compressed / name).string()), plain);
  }
}

// Each compressed format has its sample here, named as a folder's DIMACS
// files are found.
TEST(DimacsFile, FolderNamesFollowTheCompressedFormats) {
  const Challenge plain = plain_uf20_01();
  // The loop follows the reader's own list, so a format added there fails here until a sample
  // named "uf20-01.cnf" plus its suffix is in the data folder.
  for (std::string_view suffix : compressed_suffixes()) {
    const std::string name = "uf20-01.cnf" + std::string(suffix);
    SCOPED_TRACE(name);
    EXPECT_TRUE(dimacs_file_name(name));
    EXPECT_EQ(read_dimacs_file((compressed / name).string()), plain);
  }
  // A bare ".cnf" counts as a DIMACS name. In the second list, the compression suffix must follow
  // ".cnf" directly and end the name, and case matters.
  for (const char* name : {"a.cnf", "a.cnf.zst", ".cnf"})
    EXPECT_TRUE(dimacs_file_name(name)) << name;
  for (const char* name : {"a.gz", "a.cnf.lz", "a.cnf.gz.txt", "acnf", "a.CNF", "README"})
    EXPECT_FALSE(dimacs_file_name(name)) << name;
  EXPECT_EQ(dimacs_file_names(), "*.cnf, *.cnf.gz, .xz, .bz2, .zst");
}

TEST(DimacsFile, StandardInput) {
  // Keeps the real standard input open under another number, so it can be put back for the tests
  // that run later in this process.
  const int saved = dup(STDIN_FILENO);
  const int file = open((compressed / "uf20-01.cnf.gz").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  dup2(file, STDIN_FILENO);
  // Descriptor 0 still refers to the open file after dup2, so this one is no longer needed.
  close(file);
  Seed seed{};
  seed[3] = 9;
  const Challenge from_stdin = read_dimacs_file("-", seed);
  // Restored before the comparison; the path "-" above made the reader take descriptor 0.
  dup2(saved, STDIN_FILENO);
  close(saved);
  Challenge expected = plain_uf20_01();
  expected.seed = seed;
  EXPECT_EQ(from_stdin, expected);
}

// Every fault names the input it is in.
TEST(DimacsFile, Faults) {
  const std::filesystem::path faulty = "faulty.cnf";
  std::ofstream(faulty) << "p cnf 2 1\n1\n-3 0\n";
  const struct {
    std::filesystem::path path;
    std::string message;
  } cases[] = {
      {faulty, quoted(faulty) + ": DIMACS line 3: literal -3 is beyond the header's 2 variables"},
      {compressed, "cannot read " + quoted(compressed) + ": it is a folder, not a file"},
      {compressed / "none.cnf",
       "cannot open " + quoted(compressed / "none.cnf") + ": No such file or directory"},
      {compressed / "truncated.cnf.xz",
       quoted(compressed / "truncated.cnf.xz") + ": xz data cut short"},
      {compressed / "truncated.cnf.zst",
       quoted(compressed / "truncated.cnf.zst") + ": zstd data cut short"},
      {compressed / "corrupt.cnf.gz",
       quoted(compressed / "corrupt.cnf.gz") + ": corrupt gzip data (invalid bit length repeat)"},
      {compressed / "corrupt.cnf.xz", quoted(compressed / "corrupt.cnf.xz") +
                                          ": corrupt xz data (the compressed data is damaged)"},
      {compressed / "corrupt.cnf.bz2", quoted(compressed / "corrupt.cnf.bz2") +
                                           ": corrupt bzip2 data (the compressed data is damaged)"},
      // Bytes after a complete stream that start no other (xz's five are
      // too few for a stream header, which its library calls cut short).
      {compressed / "trailing.cnf.gz",
       quoted(compressed / "trailing.cnf.gz") + ": trailing data after the gzip data"},
      {compressed / "trailing.cnf.xz",
       quoted(compressed / "trailing.cnf.xz") + ": trailing data after the xz data"},
      {compressed / "trailing.cnf.bz2",
       quoted(compressed / "trailing.cnf.bz2") + ": trailing data after the bzip2 data"},
      {compressed / "trailing.cnf.zst",
       quoted(compressed / "trailing.cnf.zst") + ": trailing data after the zstd data"},
      {compressed / "padded.cnf.xz",
       quoted(compressed / "padded.cnf.xz") +
           ": corrupt xz data (padding not a multiple of four bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(message_of_file(c.path.string()), c.message);
  }
}

// A file is read in pieces: 2 GiB of zero bytes (a sparse file) end in a
// fault at its first megabyte, with the process's memory far below the
// file's size.
TEST(DimacsFileDeathTest, TwoGigabytesInBoundedMemory) {
  const std::string path = "zeros.cnf";
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0);
  // Extends the empty file without writing data. The shift is done in off_t because 2 << 30 is
  // 2^31, too large for an int.
  ASSERT_EQ(ftruncate(file, off_t{2} << 30), 0);
  close(file);
  // The block runs in a child process, so the peak memory is the child's and _Exit does not end
  // the test run. Linux gives ru_maxrss in kilobytes, which makes the limit 256 MiB, an eighth of
  // the file. The message goes to stderr because that is the output EXPECT_EXIT matches against
  // its pattern.
  EXPECT_EXIT(
      {
        const std::string message = message_of_file(path);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::_Exit(usage.ru_maxrss < 256 * 1024 ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      "\"zeros.cnf\": DIMACS line 1: a token of more than 1048576 bytes");
  std::filesystem::remove(path);
}
