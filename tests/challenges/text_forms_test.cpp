/*
 * Checks the text forms of challenges, seeds, tracks and solutions in both directions: what is
 * written must read back equal, and each table of malformed input gives the full message expected.
 * The tables go through expect_rejections, which hands each input to a reader and compares what
 * message_of caught. For solutions, serialised_bytes lays out the packed form by hand and
 * solution_text_of wraps it in zlib and Base64, so one layer can be wrong while the layers around
 * it are valid.
 */
#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

#include "challenges/satisfiability/base64.h"
#include "challenges/satisfiability/text_forms.h"
#include "common/failure.h"

using namespace zel_challenges::satisfiability;
using zel_common::Failure;

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string zero_hex(64, '0');

// All 32 bytes differ, so a byte that is dropped or swapped on the way through the text shows up;
// with equal bytes a swap would not.
Seed counting_seed() {
  Seed seed{};
  for (int i = 0; i < 32; ++i)
    seed[i] = static_cast<std::uint8_t>(i);
  return seed;
}

// The failure message of a call, or "" when it returns.
std::string message_of(const std::function<void()>& call) {
  // Only Failure is caught. An exception of another type leaves this function and fails the test
  // that called it.
  try {
    call();
  } catch (const Failure& failure) {
    return failure.message;
  }
  return "";
}

struct Rejection {
  std::string input;
  std::string message;
};

void expect_rejections(const std::function<void(const std::string&)>& read,
                       const std::vector<Rejection>& cases) {
  for (const Rejection& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 200));
    // Input that is wrongly accepted fails here too: message_of then gives "", and no table
    // expects an empty message.
    EXPECT_EQ(message_of([&] { read(c.input); }), c.message);
  }
}

// Solution text from raw serialised bytes, to reach the checks behind
// Base64 and zlib.
std::string solution_text_of(const Bytes& serialised, const Bytes& after = {}) {
  // compressBound is the largest size that compress can need for this input. compress then
  // overwrites size with the bytes it used, and the resize drops the rest, which would otherwise
  // count as data behind the stream.
  uLongf size = compressBound(serialised.size());
  Bytes compressed(size);
  compress(compressed.data(), &size, serialised.data(), serialised.size());
  compressed.resize(size);
  compressed.insert(compressed.end(), after.begin(), after.end());
  return base64_encode(compressed);
}

// The header takes 13 bytes: four of magic, the version, and the count with its low byte first, so
// 9 becomes 09 and seven zero bytes. The count is not compared with the bits, which lets a test
// make them disagree.
Bytes serialised_bytes(std::uint8_t version, std::uint64_t count, const Bytes& bits) {
  Bytes bytes = {'Z', 'S', 'O', 'L', version};
  for (int i = 0; i < 8; ++i)
    bytes.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  bytes.insert(bytes.end(), bits.begin(), bits.end());
  return bytes;
}

} // namespace

TEST(TextForms, ChallengeRoundTrips) {
  // The last two cases are ones the generator does not produce: no variables at all, and the
  // largest 64-bit count with the extreme literals, an empty clause, a clause of four and a
  // literal 0. The reader checks types and integer ranges, not whether a clause makes sense.
  const Challenge cases[] = {
      Challenge::generate_instance(Seed{}, {5, 4267}),
      Challenge::generate_instance(counting_seed(), {10, 4000}),
      {counting_seed(), 0, {}},
      {Seed{}, ~0ull, {{INT32_MIN, INT32_MAX}, {}, {0, 7, -7, 1}}},
  };
  for (const Challenge& challenge : cases) {
    EXPECT_EQ(challenge_from_text(to_text(challenge)), challenge);
  }
}

TEST(TextForms, ChallengeText) {
  const Challenge challenge = Challenge::generate_instance(Seed{}, {1, 3000});
  EXPECT_EQ(to_text(challenge), "{\"seed\":\"" + zero_hex +
                                    "\",\"num_variables\":1,\"clauses\":[[1,1,-1],[1,-1,1],[-1,-1,-"
                                    "1]]}");
  // Fields in any order, with white space.
  const Challenge read = challenge_from_text(" { \"clauses\" : [ [ 1 , 1 , -1 ], [1,-1,1], "
                                             "[-1,-1,-1] ], \"num_variables\": 1, \"seed\": \"" +
                                             zero_hex + "\" }\n");
  EXPECT_EQ(read, challenge);
}

TEST(TextForms, SeedHex) {
  EXPECT_EQ(to_hex(counting_seed()),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Digits are read in either case, here mixed in one string, while to_hex writes lower case.
  EXPECT_EQ(seed_from_hex("000102030405060708090A0B0C0D0E0F101112131415161718191a1b1c1d1e1f"),
            counting_seed());
}

TEST(TextForms, ChallengeRejections) {
  const std::string seed = "\"seed\":\"" + zero_hex + "\"";
  // An object body that lacks only the clauses, so that a case built on it can fail only for what
  // it adds.
  const std::string rest = seed + ",\"num_variables\":5";
  // Numbers are tried one step outside their range: 2^64 for the count, 2^31 and -2^31 - 1 for
  // literals. Positions in clauses count from 0, so the 2 in [[1],2] is clauses[1], but characters
  // of the seed count from 1, so a g after 63 zeros is character 64. A repeated key is refused
  // even when its value is the same. In the last case 107 characters stand before the x: the
  // brace, 73 of seed, 18 of num_variables, 13 of clauses, the closing brace and a space; hence
  // column 108.
  expect_rejections(
      [](const std::string& text) { challenge_from_text(text); },
      {
          {"[]", "invalid type: an array, expected struct Challenge"},
          {"5", "invalid type: an integer 5, expected struct Challenge"},
          {"\"x\"", "invalid type: a string \"x\", expected struct Challenge"},
          {"{\"\":1}", "invalid type: a string \"\", expected field identifier"},
          {"{\"num variables\":1}",
           "invalid type: a string \"num variables\", expected field identifier"},
          {"{" + rest + "}", "Challenge: missing field \"clauses\""},
          {"{" + rest + ",\"clauses\":[],\"extra\":0}",
           "Challenge: unknown field \"extra\", expected one of \"seed\", "
           "\"num_variables\", \"clauses\""},
          {"{" + rest + ",\"clauses\":[]," + seed + "}", "duplicate key \"seed\""},
          {"{" + seed + ",\"num_variables\":18446744073709551616,\"clauses\":[]}",
           "Challenge.num_variables: 1.8446744073709552e+19 is out of range of an "
           "unsigned 64-bit integer"},
          {"{" + seed + ",\"num_variables\":-1,\"clauses\":[]}",
           "Challenge.num_variables: -1 is out of range of an unsigned 64-bit "
           "integer"},
          {"{" + seed + ",\"num_variables\":5.5,\"clauses\":[]}",
           "Challenge.num_variables: 5.5 is not an unsigned 64-bit integer"},
          {"{" + seed + ",\"num_variables\":\"5\",\"clauses\":[]}",
           "Challenge.num_variables: invalid type: a string \"5\", expected an "
           "unsigned 64-bit integer"},
          {"{\"seed\":\"00\",\"num_variables\":5,\"clauses\":[]}",
           "invalid seed: expected 64 hexadecimal digits (32 bytes), found 2 "
           "characters"},
          {"{\"seed\":\"" + std::string(63, '0') + "g\",\"num_variables\":5,\"clauses\":[]}",
           "invalid seed: character 64 is not a hexadecimal digit"},
          {"{\"seed\":[0],\"num_variables\":5,\"clauses\":[]}",
           "Challenge.seed: invalid type: an array, expected a seed of 64 "
           "hexadecimal digits"},
          {"{" + rest + ",\"clauses\":{}}",
           "Challenge.clauses: invalid type: an object, expected an array of "
           "clauses"},
          {"{" + rest + ",\"clauses\":[[1],2]}",
           "Challenge.clauses[1]: invalid type: an integer 2, expected a clause, "
           "an array of literals"},
          {"{" + rest + ",\"clauses\":[[1,2147483648]]}",
           "Challenge.clauses[0][1]: 2147483648 is out of range of a signed 32-bit "
           "integer"},
          {"{" + rest + ",\"clauses\":[[-2147483649]]}",
           "Challenge.clauses[0][0]: -2147483649 is out of range of a signed "
           "32-bit integer"},
          {"{" + rest + ",\"clauses\":[[true]]}",
           "Challenge.clauses[0][0]: invalid type: a boolean true, expected a "
           "signed 32-bit integer"},
          {"{" + rest + ",\"clauses\":[[1e400]]}", "invalid JSON: number overflow parsing '1e400'"},
          {"", "invalid JSON: parse error at line 1, column 1: syntax error while "
               "parsing value - unexpected end of input; expected '[', '{', or a "
               "literal"},
          {"{" + rest + ",\"clauses\":[]} x",
           "invalid JSON: parse error at line 1, column 108: syntax error while parsing value - "
           "invalid literal; last read: '\"clauses\":[]} x'; expected end of input"},
      });
}

// Deep nesting is read without recursion and fails cleanly.
TEST(TextForms, DeeplyNestedTextFailsCleanly) {
  // Deep enough that a reader calling itself once per bracket would risk running out of stack.
  // With the brackets balanced the text is valid JSON, so the complaint is about its type.
  const std::size_t depth = 200000;
  EXPECT_EQ(
      message_of([&] { challenge_from_text(std::string(depth, '[') + std::string(depth, ']')); }),
      "invalid type: an array, expected struct Challenge");
  // Without the closing brackets this is a syntax error; only the failure is checked, not its
  // wording.
  EXPECT_NE(message_of([&] { challenge_from_text(std::string(depth, '[')); }), "");
}

TEST(TextForms, SolutionDataRoundTrips) {
  // The second case pairs the largest track values with an empty solution: the reader does not
  // compare the solution's length with the track's variable count.
  const SolutionData cases[] = {
      {Seed{}, {5, 4267}, {{1, 0, 1, 1, 0}}},
      {counting_seed(), {~0ull, ~0u}, {}},
  };
  for (const SolutionData& data : cases) {
    EXPECT_EQ(solution_data_from_text(to_text(data)), data);
  }
  // Track and solution are embedded as strings in their own text forms. The expected solution
  // comes from to_text itself, so this pins the JSON around it and SolutionLayout pins the
  // contents.
  EXPECT_EQ(to_text(cases[0]), "{\"seed\":\"" + zero_hex +
                                   "\",\"track\":\"num_variables=5,clauses_to_variables_"
                                   "permille=4267\",\"solution\":\"" +
                                   to_text(cases[0].solution) + "\"}");
}

TEST(TextForms, SolutionDataRejections) {
  const std::string seed = "\"seed\":\"" + zero_hex + "\"";
  const std::string track = "\"track\":\"num_variables=5,clauses_to_variables_permille=4267\"";
  const std::string solution = "\"solution\":\"" + to_text(Solution{{1, 0}}) + "\"";
  expect_rejections(
      [](const std::string& text) { solution_data_from_text(text); },
      {
          {"[1]", "invalid type: an array, expected struct SolutionData"},
          {"null", "invalid type: null, expected struct SolutionData"},
          {"{\"1x\":1}", "invalid type: a string \"1x\", expected field identifier"},
          {"{" + seed + "," + track + "}", "SolutionData: missing field \"solution\""},
          {"{" + seed + "," + track + "," + solution + ",\"fuel\":1}",
           "SolutionData: unknown field \"fuel\", expected one of \"seed\", \"track\", "
           "\"solution\""},
          {"{" + seed + "," + track + "," + solution + "," + track + "}",
           "duplicate key \"track\""},
          {"{" + seed + ",\"track\":5," + solution + "}",
           "track: invalid type: an integer 5, expected a string of the form "
           "'key=value,key=value'"},
          {"{" + seed + ",\"track\":{\"num_variables\":5}," + solution + "}",
           "track: invalid type: an object, expected a string of the form "
           "'key=value,key=value'"},
          {"{" + seed + "," + track + ",\"solution\":[1,0]}",
           "solution: invalid type: an array, expected a solution, Base64 text of a "
           "zlib-compressed bit string"},
          {"{\"seed\":\"" + zero_hex + "00\"," + track + "," + solution + "}",
           "invalid seed: expected 64 hexadecimal digits (32 bytes), found 66 characters"},
      });
}

TEST(TextForms, TrackText) {
  EXPECT_EQ(to_text(Track{5, 4267}), "num_variables=5,clauses_to_variables_permille=4267");
  const Track cases[] = {{0, 0}, {5, 4267}, {~0ull, ~0u}};
  for (const Track& track : cases)
    EXPECT_EQ(track_from_text(to_text(track)), track);
  // The keys may come in either order, and leading zeros are still decimal: 0005 is 5.
  EXPECT_EQ(track_from_text("clauses_to_variables_permille=4267,num_variables=0005"),
            (Track{5, 4267}));
}

TEST(TextForms, TrackRejections) {
  const std::string form = "expected a string of the form 'key=value,key=value'";
  const std::string permille = "clauses_to_variables_permille=4267";
  // Items are split at commas only and the key ends at the first '=', so after "num_variables=5;"
  // the whole rest belongs to the value and is no number. A bad number, an unknown key or a
  // duplicate is reported ahead of a missing key, as the cases with a single fault of that kind
  // and one key absent show. Long input is quoted as 97 characters and "...", 100 in all. The
  // limits differ by key: 2^64 is too large for the first, 2^32 for the second.
  expect_rejections(
      [](const std::string& text) { track_from_text(text); },
      {
          {"", "invalid track \"\": " + form},
          {std::string(200, 'x'), "invalid track \"" + std::string(97, 'x') + "...\": " + form},
          {"num_variables=\n", "invalid track \"num_variables=\\n\": \"num_variables=\\n\" is not "
                               "a decimal number"},
          {"num_variables", "invalid track \"num_variables\": " + form},
          {"num_variables=5;" + permille,
           "invalid track \"num_variables=5;" + permille +
               "\": \"num_variables=5;clauses_to_variables_permille=4267\" is not a decimal "
               "number"},
          {"num_variables=5," + permille + ",",
           "invalid track \"num_variables=5," + permille + ",\": " + form},
          {"num_variables=5", "invalid track \"num_variables=5\": missing key "
                              "\"clauses_to_variables_permille\""},
          {permille, "invalid track \"" + permille + "\": missing key \"num_variables\""},
          {"num_variables=5,ratio=4267",
           "invalid track \"num_variables=5,ratio=4267\": unknown key \"ratio\", expected "
           "\"num_variables\" or \"clauses_to_variables_permille\""},
          {"num_variables=5,num_variables=6",
           "invalid track \"num_variables=5,num_variables=6\": duplicate key \"num_variables\""},
          {"num_variables=18446744073709551616," + permille,
           "invalid track \"num_variables=18446744073709551616," + permille +
               "\": \"num_variables=18446744073709551616\" is out of range of an unsigned "
               "64-bit integer"},
          {"num_variables=5,clauses_to_variables_permille=4294967296",
           "invalid track \"num_variables=5,clauses_to_variables_permille=4294967296\": "
           "\"clauses_to_variables_permille=4294967296\" is out of range of an unsigned "
           "32-bit integer"},
          {"num_variables=-1," + permille, "invalid track \"num_variables=-1," + permille +
                                               "\": \"num_variables=-1\" is not a decimal number"},
          {"num_variables=+1," + permille, "invalid track \"num_variables=+1," + permille +
                                               "\": \"num_variables=+1\" is not a decimal number"},
          {"num_variables= 1," + permille, "invalid track \"num_variables= 1," + permille +
                                               "\": \"num_variables= 1\" is not a decimal number"},
          {"num_variables=," + permille, "invalid track \"num_variables=," + permille +
                                             "\": \"num_variables=\" is not a decimal number"},
          {"num_variables=0x10," + permille,
           "invalid track \"num_variables=0x10," + permille +
               "\": \"num_variables=0x10\" is not a decimal number"},
      });
}

TEST(TextForms, SolutionRoundTrips) {
  // Lengths 0, 1, 7, 8 and 9 lie around the edge of a packed byte, where a wrong rounding would
  // lose or add one.
  std::vector<Solution> cases = {{},
                                 {{1}},
                                 {{0, 1, 1, 0, 1, 0, 0}},
                                 {std::vector<std::uint8_t>(8, 1)},
                                 {{1, 0, 0, 0, 0, 0, 0, 0, 1}}};
  Solution mixed;
  // The first seven values are 1, 0, 0, 1, 0, 0, 1 and the next seven all 0, since i / 7 shifts
  // the pattern. The length is 8 * 12500 + 3, so the last byte is partly filled.
  for (std::uint64_t i = 0; i < 100003; ++i)
    mixed.variables.push_back((i * i + i / 7) % 3 == 0);
  cases.push_back(mixed);
  // A million ones pack into 125000 equal bytes, which zlib shrinks to a small fraction: the
  // reader has to produce far more than it is given.
  cases.push_back({std::vector<std::uint8_t>(1000000, 1)});
  for (const Solution& solution : cases) {
    SCOPED_TRACE(solution.variables.size());
    EXPECT_EQ(solution_from_text(to_text(solution)), solution);
  }
}

// The documented layout: magic, version, count, bits least significant first.
TEST(TextForms, SolutionLayout) {
  // Variables 0, 2 and 3 give 1 + 4 + 8 = 0x0d; variable 8 starts the second byte as 0x01.
  const Solution solution{{1, 0, 1, 1, 0, 0, 0, 0, 1}};
  const Bytes compressed = base64_decode(to_text(solution));
  Bytes bytes(64);
  // Goes in as the room in the buffer and comes out as the bytes written, 15 here: 13 of header
  // and 2 of bits.
  uLongf size = bytes.size();
  ASSERT_EQ(uncompress(bytes.data(), &size, compressed.data(), compressed.size()), Z_OK);
  bytes.resize(size);
  // Comparing the uncompressed bytes keeps the test independent of how zlib chose to compress
  // them.
  EXPECT_EQ(bytes, serialised_bytes(1, 9, {0x0d, 0x01}));
  EXPECT_EQ(solution_from_text(solution_text_of(serialised_bytes(1, 9, {0x0d, 0x01}))), solution);
}

TEST(TextForms, SolutionRejections) {
  const std::string form =
      "invalid solution text (expected a solution, Base64 text of a zlib-compressed bit string): ";
  // The cases move inward through Base64, zlib and the layout. In "abd=" the d is 29, binary
  // 011101, whose last two bits fit in no byte and must be 0. "AAAA" decodes to zero bytes, which
  // pass zlib's header checksum but name method 0. Nine variables need two bytes, not one. 0x09
  // sets bit 3, a fourth variable where the count says three. The last text is cut at 12
  // characters, a multiple of 4, so that Base64 accepts it and zlib finds the end missing.
  expect_rejections(
      [](const std::string& text) { solution_from_text(text); },
      {
          {"", form + "the zlib stream is cut short"},
          {"abc", form + "not Base64 text: length 3 is not a multiple of 4"},
          {"ab!d", form + "not Base64 text: character 3 is not in the alphabet"},
          {"ab==abcd", form + "not Base64 text: padding before the end"},
          {"ab=d", form + "not Base64 text: character 3 is not in the alphabet"},
          {"abd=", form + "not Base64 text: unused bits are not zero"},
          {"aQ==", form + "the zlib stream is cut short"},
          {"aR==", form + "not Base64 text: unused bits are not zero"},
          {"AAAA", form + "unknown compression method"},
          {solution_text_of({1, 2, 3}), form + "no solution header"},
          {solution_text_of(serialised_bytes(2, 1, {1})), form + "layout version 2, expected 1"},
          {solution_text_of(serialised_bytes(1, 9, {1})), form + "9 variables do not take 1 bytes"},
          {solution_text_of(serialised_bytes(1, ~0ull, {1})),
           form + "18446744073709551615 variables do not take 1 bytes"},
          {solution_text_of(serialised_bytes(1, 3, {0x09})),
           form + "bits beyond the last variable are set"},
          {solution_text_of(serialised_bytes(1, 1, {1}), {0}), form + "data after the zlib stream"},
          {to_text(Solution{{1, 1}}).substr(0, 12), form + "the zlib stream is cut short"},
      });
  // The writer refuses as well, since one bit cannot hold a 2. The message gives the index,
  // counted from 0, and then the value.
  EXPECT_EQ(message_of([] {
              to_text(Solution{{1, 0, 2}});
            }),
            "solution variable 2 holds 2, not a truth value 0 or 1");
}
