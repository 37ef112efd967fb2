// Text encodings: the UTF-8 repairs, the program's own import tables, the
// ASCII stand-ins, and conversion into and out of UTF-8 through Tcl's
// encodings. The fixtures in other encodings were made with iconv from the
// UTF-8 texts beside them.
#include <gtest/gtest.h>
#include <tcl.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/text_buffer.h"
#include "storage/charset_detector.h"
#include "storage/text_codec.h"
#include "tests/support/missing_oracle.h"

namespace {

// Tcl finds its encoding files only after Tcl_FindExecutable; this sets it up
// once for the whole storage test program (the PGN parser's tests need it too).
class TclEncodingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Tcl_FindExecutable(nullptr); }
};
// The initialiser runs before main, so the environment is registered by the time RUN_ALL_TESTS
// sets environments up. Gtest takes ownership of the object and deletes it, so nothing here may;
// the pointer exists just to give the registering call a place at namespace scope.
[[maybe_unused]] ::testing::Environment* const kTclEncodings =
    ::testing::AddGlobalTestEnvironment(new TclEncodingEnvironment);

// Spells bytes as hex pairs for failure messages, where raw high bytes would be unreadable.
// Reading each one as unsigned char matters: a negative char would widen to FFFFFFE9 instead of
// E9.
std::string hex(const std::string& s) {
  std::string out;
  // Two digits, a space and the terminating NUL fill the four bytes exactly.
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// Runs iconv over the bytes; nullopt when iconv is not there or refuses.
std::optional<std::string> iconvBytes(const char* from, const std::string& bytes) {
  // Has to be a writable array, since mkstemp replaces the X's in place; afterwards it holds the
  // real name, used for the command and for unlink.
  char path[] = "/tmp/vorq_codec_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure, because iconv would then convert just part of the bytes and
  // give a false reference.
  const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  std::optional<std::string> result;
  if (written) {
    // The encoding name goes into the shell line unquoted, so callers pass a plain word such as
    // CP850. Complaints from iconv are discarded, as the exit status already tells of them.
    const std::string command =
        std::string("iconv -f ") + from + " -t UTF-8 " + path + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::string out;
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
      // The status is known only after the pipe has been drained and closed. It is nonzero when
      // the shell finds no iconv or when iconv rejects a byte, and the partial output collected so
      // far is then dropped.
      if (pclose(pipe) == 0) result = out;
    }
  }
  unlink(path);
  return result;
}

// Collects what a codec logs. Log is static so that it fits a plain function pointer, and the
// object travels through the user pointer. Message and detail are joined with nothing between
// them, so tests can compare a line with the message constant followed by the encoding name.
struct LogCapture {
  std::vector<std::string> lines;
  static void Log(void* user, const char* message, const char* detail) {
    static_cast<LogCapture*>(user)->lines.push_back(std::string(message) + detail);
  }
};

// --- UTF-8 utilities ---------------------------------------------------------

TEST(Utf8Text, StrictValidity) {
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"Ren\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xEF\xBF\xBF", true},           // a noncharacter is still UTF-8
      {"\xC0\x80", false},              // overlong NUL
      {"\xC1\xBD", false},              // overlong '}'
      {"\xE0\x80\xAF", false},          // overlong '/'
      {"\xF0\x80\x80\xBD", false},      // overlong '}'
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"Ren\xC3", false},               // cut at the end
      {"\x80", false},                  // stray continuation byte
      {"Ren\xE9", false},               // Latin-1
  };
  // The table can hold plain C strings because no case contains a real NUL byte; the overlong NUL
  // is spelled C0 80. An embedded zero would end the text early and test less than it shows.
  for (const Case& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << hex(c.bytes);
  // 7F is the last ASCII code and 80 the first byte beyond it, so these two lines pin the boundary
  // from both sides.
  EXPECT_TRUE(isAsciiText("abc\x7F"));
  EXPECT_FALSE(isAsciiText("ab\x80"));
}

TEST(Utf8Text, ReplaceInvalidNeverLetsOverlongFormsThrough) {
  // Overlong forms spell NUL, '"', '}', '/': they must not become those
  // characters, which would cut a text or end a PGN tag value or comment.
  struct Case {
    // A hex escape takes in each hex digit that follows it, so a letter from a to f after an
    // escaped byte needs a new literal: \x80 directly followed by b would be read as the single
    // escape \x80b. The same split appears in the other tables of this test program.
    const char* in;
    const char* out;
    // Counts sequences, not bytes. A lead byte with its continuation bytes is one unit, so E0 80
    // AF costs one replacement, while two stray continuation bytes cost two. A lead byte without
    // its continuation ends at once: in C3 C3 A9 the first C3 is replaced and the valid C3 A9
    // after it survives.
    unsigned replaced;
  } cases[] = {
      {"a\xC0\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       1},
      {"x\xC0\xA2y", "x\xEF\xBF\xBDy", 1},
      {"{c\xC1\xBD"
       "d}",
       "{c\xEF\xBF\xBD"
       "d}",
       1},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD", 1},
      {"\xF0\x80\x80\xBD", "\xEF\xBF\xBD", 1},
      {"\xED\xA0\x80z", "\xEF\xBF\xBDz", 1},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD", 1},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD", 1},
      {"\xF8\x88\x80\x80\x80!", "\xEF\xBF\xBD!", 1},
      {"\xC3"
       "A",
       "\xEF\xBF\xBD"
       "A",
       1},
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A",
       1},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD", 2},
      {"\xC3\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9", 1},
      {"Ren\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Ren\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // The text is changed in place and the answer is the number of replacements, zero for text
    // that was already fine.
    EXPECT_EQ(replaceInvalidUtf8(text), c.replaced) << hex(c.in);
    EXPECT_EQ(text, c.out) << hex(c.in);
  }
  // The second argument takes the place of the default U+FFFD. A lenient decoder would turn C0 A2
  // into 22, a double quote, and C1 BD into 7D, a closing brace; here each pair becomes one
  // question mark.
  std::string text = "\xC0\xA2q\xC1\xBD";
  replaceInvalidUtf8(text, "?");
  EXPECT_EQ(text, "?q?");
}

TEST(Utf8Text, SanitizedRandomBytesAreValidAndAddNoAsciiCharacters) {
  // A fixed seed makes each run try the same texts, so a failure can be reproduced; the sequence
  // of mt19937 is set by the standard.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 39, so the empty text is tried too; the guard before the 'A' is placed
    // keeps the modulo from dividing by zero.
    std::string text(random() % 40, '\0');
    for (char& c : text) c = static_cast<char>(0x80 | (random() % 0x80));  // high bytes only
    // In every third round one ASCII letter lands at a random place, possibly right after a lead
    // byte that waits for a continuation. The equal counts below then show that the letter is not
    // swallowed as part of a broken sequence, and that no ASCII character is made up.
    if (round % 3 == 0 && !text.empty()) text[random() % text.size()] = 'A';
    // The raw bytes stay in text, both for the failure message and as input for the repairing copy
    // at the end of the round.
    std::string sanitized = text;
    sanitizeUtf8(sanitized);
    ASSERT_TRUE(isValidUtf8(sanitized)) << hex(text);
    std::size_t asciiIn = 0, asciiOut = 0;
    for (unsigned char c : text) asciiIn += c < 0x80;
    for (unsigned char c : sanitized) asciiOut += c < 0x80;
    ASSERT_EQ(asciiIn, asciiOut) << hex(text);
    std::string copy;
    copyRepairedUtf8(text, copy);  // no overrun on any input (sanitizer build)
  }
}

TEST(Utf8Text, CopyRepairedDropsAStrayByteInsideATwoByteSequence) {
  struct Case {
    const char* in;
    const char* out;
    // True when the output is valid UTF-8. With C3, space, A9 the space is dropped and the pair
    // becomes e-acute; when no such repair helps, the bytes come out as they went in with the
    // answer false. importSource relies on that answer to go on to a real conversion.
    bool valid;
  } cases[] = {
      {"Ren\xC3 \xA9", "Ren\xC3\xA9", true},
      {"M\xC3\xBCller", "M\xC3\xBCller", true},
      {"Ren\xE9", "Ren\xE9", false},
      {"\xE9t\xE9", "\xE9t\xE9", false},
      {"\xC3", "\xC3", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(copyRepairedUtf8(c.in, out), c.valid) << hex(c.in);
    EXPECT_EQ(out, c.out) << hex(c.in);
  }
}

TEST(Utf8Text, CodePointsAndStandIns) {
  struct Case {
    std::uint32_t cp;
    const char* utf8;
    const char* standIn;  // null: none
  } cases[] = {
      {0x00E9, "\xC3\xA9", nullptr},     {0x00A3, "\xC2\xA3", "Q"},
      {0x2654, "\xE2\x99\x94", "K"},     {0x265F, "\xE2\x99\x9F", "p"},
      {0x20AC, "\xE2\x82\xAC", "Euro"},  {0x2206, "\xE2\x88\x86", "/\\"},
      {0x2228, "\xE2\x88\xA8", "\\/"},   {0x201E, "\xE2\x80\x9E", "\""},
      {0x2009, "\xE2\x80\x89", " "},     {0x2001, "\xE2\x80\x81", nullptr},
      {0x2016, "\xE2\x80\x96", nullptr}, {0x2B13, "\xE2\xAC\x93", "#"},
      {0xFFFD, "\xEF\xBF\xBD", "?"},     {0x1F600, "\xF0\x9F\x98\x80", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    appendUtf8CodePoint(out, c.cp);
    EXPECT_EQ(out, c.utf8) << std::hex << c.cp;
    // Decoding gets the exact length of the one sequence just written, so this is a round trip.
    // For U+20AC the encoder splits the bits into 2, 02 and 2C, giving E2 82 AC, and the decoder
    // must put them together again.
    EXPECT_EQ(utf8DecodeSequence(reinterpret_cast<const unsigned char*>(out.data()),
                                 static_cast<int>(out.size())),
              c.cp);
    const char* standIn = asciiFallback(c.cp);
    if (c.standIn == nullptr)
      EXPECT_EQ(standIn, nullptr) << std::hex << c.cp;
    else
      EXPECT_STREQ(standIn, c.standIn) << std::hex << c.cp;
  }
}

// --- The program's own import tables -------------------------------------------

TEST(ImportTables, Cp1252ChessSymbols) {
  // The table departs from the published code page on purpose: A2 is a king figurine, not a cent
  // sign, and one byte may give several characters. Undefined bytes get one U+FFFD each, so 81 8D
  // 8F 9D gives four, unlike conversion through a Tcl encoding, where a run of bad bytes shares
  // one replacement.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\xA2", "\xE2\x99\x94"},    // white king figurine
      {"\xA7", "\xE2\x99\x99"},    // white pawn figurine
      {"\xA9", "=/\xE2\x88\x9E"},  // three characters
      {"\xB0", "\xE2\x88\x9E/="},
      {"\xA0", "\xCA\xA0"},  // U+02A0, not a no-break space
      {"\x80", "\xE2\x82\xAC"},
      {"\x9E", "#"},
      {"\x81\x8D\x8F\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x90", "\xE2\x86\xBB"},
      {"\xD7", "\xE2\x9C\x95"},
      {"\xF7", "\xE2\x88\x9E"},
      {"\xFE", "\xE2\x9A\xA8"},
      {"Ren\xE9 \x8A", "Ren\xC3\xA9 \xC5\xA0"},
  };
  for (const Case& c : cases) {
    std::string out;
    cp1252ToUtf8(c.in, out);
    EXPECT_EQ(out, c.out) << hex(c.in);
  }
}

// Takes the length of each sequence from its lead byte: below 80 one byte, below E0 two, below F0
// three, otherwise four. It checks nothing, so the input must be whole, valid UTF-8; a text cut
// inside a character would be read past its end.
std::vector<std::uint32_t> codePointsOf(const std::string& utf8) {
  std::vector<std::uint32_t> out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  for (std::size_t i = 0; i < utf8.size();) {
    const int length = bytes[i] < 0x80 ? 1 : bytes[i] < 0xE0 ? 2 : bytes[i] < 0xF0 ? 3 : 4;
    out.push_back(utf8DecodeSequence(bytes + i, length));
    i += static_cast<std::size_t>(length);
  }
  return out;
}

TEST(ImportTables, AgreeWithIconvWhereTheyFollowThePublishedCodePages) {
  // Every byte the program does not give a meaning of its own must read as
  // the published code page says (iconv is the independent reference).
  const std::string overridden1252 =
      "\x81\x82\x83\x84\x85\x86\x87\x8D\x8F\x90\x91\x92\x93\x94\x99\x9D\x9E"
      "\xA0\xA2\xA3\xA4\xA5\xA6\xA7\xA9\xAA\xAB\xAC\xAD\xAE\xAF\xB0\xB2\xB3\xB5"
      "\xB9\xBA\xBB\xD7\xF7\xFE";
  struct Page {
    const char* iconvName;
    void (*convert)(std::string_view, std::string&);
    std::string bytes;
  } pages[] = {{"CP1252", &cp1252ToUtf8, {}}, {"CP850", &cp850ToUtf8, {}}};
  // The counter is an int because the loop includes FF: an 8-bit counter would wrap to 0 and never
  // pass the limit.
  for (int b = 0x80; b <= 0xFF; ++b) {
    if (overridden1252.find(static_cast<char>(b)) == std::string::npos)
      pages[0].bytes += static_cast<char>(b);
    // F0 is left out because this program reads it as U+2261, which the end of the test checks on
    // its own.
    if (b != 0xF0) pages[1].bytes += static_cast<char>(b);
  }
  // The upper half has 128 bytes and 41 are listed as overridden, leaving 87. A byte added to or
  // dropped from the list by mistake shows up here and not as a silently smaller comparison.
  ASSERT_EQ(pages[0].bytes.size(), 87u);
  for (Page& page : pages) {
    // The whole page goes through a single iconv run. This works because each remaining byte
    // stands for one character, so the code point at index i belongs to byte i; the size check
    // below guards that pairing.
    const auto theirs = iconvBytes(page.iconvName, page.bytes);
    // The test has to end here when there is no reference, since the next statement dereferences
    // it.
    if (!theirs) SKIP_OR_FAIL_IN_CI("iconv is not available");
    const std::vector<std::uint32_t> reference = codePointsOf(*theirs);
    ASSERT_EQ(reference.size(), page.bytes.size()) << page.iconvName;
    for (std::size_t i = 0; i < page.bytes.size(); ++i) {
      std::string ours;
      page.convert(page.bytes.substr(i, 1), ours);
      // Comparing with a one-element vector also catches a byte that gives the right character
      // followed by something extra.
      EXPECT_EQ(codePointsOf(ours), std::vector<std::uint32_t>{reference[i]})
          << page.iconvName << " byte " << std::hex << (page.bytes[i] & 0xFF);
    }
  }
  std::string out;
  cp850ToUtf8("\xF0\x82", out);
  EXPECT_EQ(out, "\xE2\x89\xA1\xC3\xA9");  // U+2261, then e-acute
}

// --- Conversion through the codec ------------------------------------------------

class CodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    codec.Init();
    codec.SetLog(&LogCapture::Log, &log);
  }
  // Import from one named encoding.
  std::string Import(const char* encoding, const std::string& bytes, int* clean = nullptr,
                     std::string_view replacement = kUtf8Replacement) {
    // The name is set first and the encoding fetched afterwards, both before converting. What
    // GetEncoding returns is ignored: an unknown name shows itself through the clean answer, the
    // log and UsesFallback.
    codec.importConverter.SetName(encoding);
    codec.importConverter.GetEncoding();
    std::string out;
    const int answer = codec.ConvertToUtf8(bytes, out, replacement);
    if (clean) *clean = answer;
    return out;
  }
  TextCodec codec;
  LogCapture log;
};

TEST_F(CodecTest, ImportThroughTclEncodings) {
  struct Case {
    const char* encoding;
    // A std::string and not a C string, because one case holds a NUL in the middle and needs its
    // length given explicitly.
    std::string in;
    const char* out;
    int clean;
  } cases[] = {
      {"iso8859-1", "M\xFCller, J\xF6rg", "M\xC3\xBCller, J\xC3\xB6rg", 1},
      {"koi8-r", "\xEB\xC1\xD2\xD0\xCF\xD7", "\xD0\x9A\xD0\xB0\xD1\x80\xD0\xBF\xD0\xBE\xD0\xB2", 1},
      {"shiftjis", "\x89H\x90\xB6", "\xE7\xBE\xBD\xE7\x94\x9F", 1},
      {"cp1252", "\xA2", "\xE2\x99\x94", 1},
      {"cp850", "\x82", "\xC3\xA9", 1},
      // One replacement per run of bytes the encoding cannot convert.
      {"ascii",
       "ab\xE9\xEA"
       "cd\xEB",
       "ab?cd?", 0},
      {"ascii", "\xE9x", "?x", 0},
      // A multi-byte character cut at the end.
      {"shiftjis", "\x82\xB1\x82", "\xE3\x81\x93?", 0},
      // A NUL inside the text comes back from Tcl as C0 80: never a NUL.
      {"iso8859-1", std::string("a\0b", 3), "a?b", 0},
  };
  for (const Case& c : cases) {
    // Starts at a value that is neither answer, so a conversion that never sets it cannot pass.
    int clean = -1;
    EXPECT_EQ(Import(c.encoding, c.in, &clean, "?"), c.out) << c.encoding << ": " << hex(c.in);
    EXPECT_EQ(clean, c.clean) << c.encoding << ": " << hex(c.in);
  }
  // Bytes that cannot be converted are reported through the answer alone; they write no log line.
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(CodecTest, ValidUtf8IsKeptWhateverTheImportEncoding) {
  for (const char* encoding : {"cp1252", "cp850", "iso8859-1", "koi8-r", "ascii"})
    EXPECT_EQ(Import(encoding, "Ren\xC3\xA9 \xE2\x80\x93 \xD0\x9A"),
              "Ren\xC3\xA9 \xE2\x80\x93 \xD0\x9A")
        << encoding;
}

TEST_F(CodecTest, MissingEncodingFallsBackToCp1252WithOneLogLine) {
  int clean = -1;
  EXPECT_EQ(Import("no-such-encoding", "Ren\xE9 \x80", &clean), "Ren\xC3\xA9 \xE2\x82\xAC");
  // Not clean, although each byte found a character: the text was read with another encoding than
  // the one asked for.
  EXPECT_EQ(clean, 0);
  // A2 gives the king, so the fallback is the program's own cp1252 table. Asking again for the
  // same missing name must not log a second line.
  EXPECT_EQ(Import("no-such-encoding", "\xA2"), "\xE2\x99\x94");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], std::string(kEncodingMissingMessage) + "no-such-encoding");
  EXPECT_TRUE(codec.importConverter.UsesFallback());
}

TEST_F(CodecTest, ExportToLatin1UsesStandIns) {
  TextCodec exporter;
  exporter.InitForExport("iso8859-1");
  exporter.SetLog(&LogCapture::Log, &log);
  struct Case {
    const char* in;
    const char* out;
    int clean;
  } cases[] = {
      {"plain", "plain", 1},
      {"Ren\xC3\xA9", "Ren\xE9", 1},
      {"\xE2\x99\x94 wins", "K wins", 0},
      {"100\xE2\x82\xAC", "100Euro", 0},
      {"\xE2\x80\x9Equote\xE2\x80\x9C", "\"quote\"", 0},
      {"smile \xF0\x9F\x98\x80!", "smile ?!", 0},
      {"\xD0\x9A", "?", 0},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(exporter.ConvertFromUtf8(text), c.clean) << hex(c.in);
    EXPECT_EQ(text, c.out) << hex(c.in);
  }
  // Straight through the export step: invalid and cut sequences.
  std::string text =
      "a\xC0\xA2"
      "b";
  // ConvertFromUtf8 would first try to read such invalid text as a legacy encoding; this step
  // takes the bytes as UTF-8. C0 A2 therefore gives one question mark, never the double quote it
  // spells, and the cut E2 82 below gives one as well.
  EXPECT_EQ(exporter.Utf8ToExport(text), 0);
  EXPECT_EQ(text, "a?b");
  text = "ab\xE2\x82";
  exporter.Utf8ToExport(text);
  EXPECT_EQ(text, "ab?");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(CodecTest, ExportToUtf8KeepsValidTextAndRepairsTheRest) {
  TextCodec exporter;
  exporter.InitForExport("utf-8");
  exporter.detector->useDependency = false;
  std::string text = "Ren\xC3\xA9 \xE2\x99\x94 \xF0\x9F\x98\x80";
  EXPECT_EQ(exporter.ConvertFromUtf8(text), 1);
  EXPECT_EQ(text, "Ren\xC3\xA9 \xE2\x99\x94 \xF0\x9F\x98\x80");

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ren\xE9", "Ren\xC3\xA9"},                    // Latin-1 by its scores
      {"\x80 Ren\xE9", "\xE2\x82\xAC Ren\xC3\xA9"},  // cp1252 by its scores
      {"M\x81ller", "M\xC3\xBCller"},                // cp850 by its scores
      {"x\x81\xB3y", "x\xEF\xBF\xBDy"},              // impossible everywhere
      {"q\xC0\xA2", "q\xC3\x80\xE2\x99\x94"},        // an overlong form read as cp1252
  };
  for (const Case& c : cases) {
    text = c.in;
    // The answer is 0 even where the result reads perfectly, because the input was not valid UTF-8
    // and its encoding had to be guessed. In the last case C0 becomes A-grave and A2 the king, so
    // the overlong form never turns into a double quote.
    EXPECT_EQ(exporter.ConvertFromUtf8(text), 0) << hex(c.in);
    EXPECT_EQ(text, c.out) << hex(c.in);
    EXPECT_TRUE(isValidUtf8(text));
  }
}

TEST_F(CodecTest, StoredLegacyTextsExportToLatin1) {
  TextCodec exporter;
  exporter.InitForExport("iso8859-1");
  exporter.detector->useDependency = false;
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // cp850 by its scores (Latin-1 -1, cp1252 1, cp850 3), written as Latin-1.
      {"\x82", "\xE9"},
      {"Ren\xE9", "Ren\xE9"},   // Latin-1 stays
      {"\x80 \xA2", "Euro K"},  // cp1252 with a figurine
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    exporter.ConvertFromUtf8(text);
    EXPECT_EQ(text, c.out) << hex(c.in);
  }
}

TEST_F(CodecTest, ExportEncodingTclLacksWritesCp1252) {
  TextCodec exporter;
  // Attached before InitForExport so that a line written during that call would be caught too.
  exporter.SetLog(&LogCapture::Log, &log);
  exporter.InitForExport("no-such-encoding");
  std::string text = "Ren\xC3\xA9 \xE2\x82\xAC \xE2\x99\x94";
  exporter.ConvertFromUtf8(text);
  // The euro sign gets its cp1252 byte 80, but the king becomes the letter K and not A2: the
  // figurine meanings of the import table are not used when writing, so other programs' reading of
  // A2 does not come into play.
  EXPECT_EQ(text, "Ren\xE9 \x80 K");
  text = "\xE2\x80\x93";
  exporter.ConvertFromUtf8(text);
  EXPECT_EQ(text, "\x96");
  // Two texts were converted, yet the missing encoding is reported once.
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(CodecTest, TextBufferGrowsWhenTheExportIsLonger) {
  TextCodec exporter;
  exporter.InitForExport("iso8859-1");
  TextBuffer buffer;
  buffer.Allocate(12);
  ASSERT_EQ(buffer.PrintString("Prize 9\xE2\x82\xAC"), OK);
  ASSERT_EQ(exporter.ConvertTextBuffer(&buffer), OK);
  EXPECT_STREQ(buffer.Text(), "Prize 9Euro");
  buffer.Clear();
  // Three euro signs take 9 bytes and become 12 characters, which with the terminating NUL need
  // 13, one more than the 12 allocated. The first text ends at 11 characters and a NUL, so this is
  // the case that outgrows the requested size.
  ASSERT_EQ(buffer.PrintString("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"), OK);
  ASSERT_EQ(exporter.ConvertTextBuffer(&buffer), OK);
  EXPECT_STREQ(buffer.Text(), "EuroEuroEuro");
}

// --- The same texts in six encodings ---------------------------------------------

// One game's tag values and comments.
using Unit = std::vector<std::string>;

// The reference for the Latin-1 and cp850 tables below. Games and texts are compared by index, so
// a change here needs the same change at the same place in those tables.
const std::vector<Unit> kWesternUtf8 = {
    {"M\xC3\xBCller, J\xC3\xB6rg", "\xC3\x85str\xC3\xB6m, S\xC3\xB8ren", "G\xC3\xB6teborg",
     "Tr\xC3\xA8s belle partie, d\xC3\xA9j\xC3\xA0 vue \xC3\xA0 N\xC3\xAEmes."},
    {"Fern\xC3\xA1ndez Garc\xC3\xAD"
     "a, I\xC3\xB1"
     "aki",
     "Gon\xC3\xA7"
     "alves, Jo\xC3\xA3o",
     "Olimp\xC3\xAD"
     "ada de Xadrez, S\xC3\xA3o Paulo",
     "\xC3\x9C"
     "ber alles: ein sch\xC3\xB6ner Zug!"},
    {"H\xC3\xBC"
     "bner, Robert",
     "\xC3\x93lafsson, Fri\xC3\xB0rik", "Reykjav\xC3\xADk",
     "Le coup \xC2\xBD est \xC3\xA9tonnant; \xC3\xA7"
     "a gagne."},
};
// Latin-1 and cp1252 spell these texts with the same bytes.
const std::vector<Unit> kWesternLatin1 = {
    {"M\xFCller, J\xF6rg", "\xC5str\xF6m, S\xF8ren", "G\xF6teborg",
     "Tr\xE8s belle partie, d\xE9j\xE0 vue \xE0 N\xEEmes."},
    {"Fern\xE1ndez Garc\xED"
     "a, I\xF1"
     "aki",
     "Gon\xE7"
     "alves, Jo\xE3o",
     "Olimp\xED"
     "ada de Xadrez, S\xE3o Paulo",
     "\xDC"
     "ber alles: ein sch\xF6ner Zug!"},
    {"H\xFC"
     "bner, Robert",
     "\xD3lafsson, Fri\xF0rik", "Reykjav\xEDk",
     "Le coup \xBD est \xE9tonnant; \xE7"
     "a gagne."},
};
// The same letters at other byte values: u-umlaut is 81 here and FC in Latin-1.
const std::vector<Unit> kWesternCp850 = {
    {"M\x81ller, J\x94rg", "\x8Fstr\x94m, S\x9Bren", "G\x94teborg",
     "Tr\x8As belle partie, d\x82j\x85 vue \x85 N\x8Cmes."},
    {"Fern\xA0ndez Garc\xA1"
     "a, I\xA4"
     "aki",
     "Gon\x87"
     "alves, Jo\xC6o",
     "Olimp\xA1"
     "ada de Xadrez, S\xC6o Paulo",
     "\x9A"
     "ber alles: ein sch\x94ner Zug!"},
    {"H\x81"
     "bner, Robert",
     "\xE0lafsson, Fri\xD0rik", "Reykjav\xA1k",
     "Le coup \xAB est \x82tonnant; \x87"
     "a gagne."},
};
// Characters that only cp1252 has among the Western encodings.
const std::vector<Unit> kCp1252OnlyUtf8 = {
    {"\xC5\xA0"
     "ahovski klub Z\xC3\xBCrich \xE2\x80\x93 \xC5\x92uvre",
     "Pr\xC3\xA4mie 20\xE2\x82\xAC \xE2\x80\x94 f\xC3\xBCr Wei\xC3\x9F"}};
// The bytes 80, 8A, 8C, 96 and 97 are control codes in Latin-1, so reading this as Latin-1 cannot
// give the expected text. They also keep their published meaning in the program's cp1252 table; an
// overridden byte such as 85 would not convert to its usual character.
const std::vector<Unit> kCp1252Only = {
    {"\x8A"
     "ahovski klub Z\xFCrich \x96 \x8Cuvre",
     "Pr\xE4mie 20\x80 \x97 f\xFCr Wei\xDF"}};

const std::vector<Unit> kCyrillicUtf8 = {
    {"\xD0\x9A\xD0\xB0\xD1\x80\xD0\xBF\xD0\xBE\xD0\xB2, "
     "\xD0\x90\xD0\xBD\xD0\xB0\xD1\x82\xD0\xBE\xD0\xBB\xD0\xB8\xD0\xB9",
     "\xD0\x9A\xD0\xB0\xD1\x81\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xB2, "
     "\xD0\x93\xD0\xB0\xD1\x80\xD1\x80\xD0\xB8",
     "\xD0\xA7\xD0\xB5\xD0\xBC\xD0\xBF\xD0\xB8\xD0\xBE\xD0\xBD\xD0\xB0\xD1\x82 "
     "\xD0\xA1\xD0\xA1\xD0\xA1\xD0\xA0, "
     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
     "\xD0\xA1\xD0\xB8\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x8B\xD0\xB9 \xD1\x85\xD0\xBE\xD0\xB4, "
     "\xD0\xB1\xD0\xB5\xD0\xBB\xD1\x8B"
     "\xD0\xB5 \xD0\xB2\xD1\x8B\xD0\xB8\xD0\xB3\xD1\x80\xD1\x8B\xD0\xB2\xD0\xB0\xD1\x8E\xD1\x82."},
    {"\xD0\xA2\xD0\xB0\xD0\xBB\xD1\x8C, \xD0\x9C\xD0\xB8\xD1\x85\xD0\xB0\xD0\xB8\xD0\xBB",
     "\xD0\x91\xD0\xBE\xD1\x82\xD0\xB2\xD0\xB8\xD0\xBD\xD0\xBD\xD0\xB8\xD0\xBA, "
     "\xD0\x9C\xD0\xB8\xD1\x85\xD0\xB0\xD0\xB8\xD0\xBB",
     "\xD0\x9C\xD0\xB0\xD1\x82\xD1\x87 \xD0\xBD\xD0\xB0 "
     "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD0\xBD\xD1\x81\xD1\x82"
     "\xD0\xB2\xD0\xBE \xD0\xBC\xD0\xB8\xD1\x80\xD0\xB0",
     "\xD0\x96\xD0\xB5\xD1\x80\xD1\x82\xD0\xB2\xD0\xB0 \xD1\x84\xD0\xB5\xD1\x80\xD0\xB7\xD1\x8F! "
     "\xD0\xA7\xD1\x91\xD1\x80"
     "\xD0\xBD\xD1\x8B\xD0\xB5 \xD1\x81\xD0\xB4\xD0\xB0\xD0\xBB\xD0\xB8\xD1\x81\xD1\x8C."},
};
// These bytes are letters in Latin-1 as well, EB being e-diaeresis there and the Cyrillic capital
// Ka here, so no byte is impossible and the detector has to judge by plausibility.
const std::vector<Unit> kCyrillicKoi8 = {
    {"\xEB\xC1\xD2\xD0\xCF\xD7, \xE1\xCE\xC1\xD4\xCF\xCC\xC9\xCA",
     "\xEB\xC1\xD3\xD0\xC1\xD2\xCF\xD7, \xE7\xC1\xD2\xD2\xC9",
     "\xFE\xC5\xCD\xD0\xC9\xCF\xCE\xC1\xD4 \xF3\xF3\xF3\xF2, \xED\xCF\xD3\xCB\xD7\xC1",
     "\xF3\xC9\xCC\xD8\xCE\xD9\xCA \xC8\xCF\xC4, \xC2\xC5\xCC\xD9\xC5 "
     "\xD7\xD9\xC9\xC7\xD2\xD9\xD7\xC1\xC0\xD4."},
    {"\xF4\xC1\xCC\xD8, \xED\xC9\xC8\xC1\xC9\xCC",
     "\xE2\xCF\xD4\xD7\xC9\xCE\xCE\xC9\xCB, \xED\xC9\xC8\xC1\xC9\xCC",
     "\xED\xC1\xD4\xDE \xCE\xC1 \xD0\xC5\xD2\xD7\xC5\xCE\xD3\xD4\xD7\xCF \xCD\xC9\xD2\xC1",
     "\xF6\xC5\xD2\xD4\xD7\xC1 \xC6\xC5\xD2\xDA\xD1! \xFE\xA3\xD2\xCE\xD9\xC5 "
     "\xD3\xC4\xC1\xCC\xC9\xD3\xD8."},
};

const std::vector<Unit> kJapaneseUtf8 = {
    {"\xE7\xBE\xBD\xE7\x94\x9F, \xE5\x96\x84\xE6\xB2\xBB",
     "\xE8\xB0\xB7\xE5\xB7\x9D, \xE6\xB5\xA9\xE5\x8F\xB8",
     "\xE3\x83\x81\xE3\x82\xA7\xE3\x82\xB9\xE3\x83\xBB\xE3\x82\xAA\xE3\x83\xAA\xE3\x83\xB3\xE3\x83"
     "\x94\xE3\x82\xA2\xE3\x83"
     "\xBC\xE3\x83\x89\xE3\x80\x81\xE6\x9D\xB1\xE4\xBA\xAC",
     "\xE7\x99\xBD\xE3\x81\xAE\xE5\xA5\xBD\xE6\x89\x8B\xE3\x80\x82\xE9\xBB\x92\xE3\x81\xAF\xE6\x8A"
     "\x95\xE4\xBA\x86\xE3\x81"
     "\x97\xE3\x81\x9F\xE3\x80\x82"},
    {"\xE4\xBD\x90\xE8\x97\xA4, \xE5\xBA\xB7\xE5\x85\x89",
     "\xE6\xA3\xAE\xE5\x86\x85, \xE4\xBF\x8A\xE4\xB9\x8B",
     "\xE5\x90\x8D\xE4\xBA\xBA\xE6\x88\xA6\xE3\x80\x81\xE5\xA4\xA7\xE9\x98\xAA",
     "\xE9\xBB\x92\xE3\x81\xAE\xE6\x82\xAA\xE6\x89\x8B\xE3\x81\xA7\xE7\x99\xBD\xE3\x81\x8C\xE5\x8B"
     "\x9D\xE5\x8B\xA2\xE3\x81"
     "\xAB\xE3\x81\xAA\xE3\x81\xA3\xE3\x81\x9F\xE3\x80\x82"},
};
// The second byte of a character may lie in the ASCII range: 89 48 ends in the letter H and 81 42,
// the full stop, in B. A text must therefore be converted as a whole, never split at its ASCII
// bytes.
const std::vector<Unit> kJapaneseShiftJis = {
    {"\x89H\x90\xB6, \x91P\x8E\xA1", "\x92J\x90\xEC, \x8D_\x8Ei",
     "\x83`\x83"
     "F\x83X\x81"
     "E\x83I\x83\x8A\x83\x93\x83s\x83"
     "A\x81[\x83h\x81"
     "A\x93\x8C\x8B\x9E",
     "\x94\x92\x82\xCC\x8D"
     "D\x8E\xE8\x81"
     "B\x8D\x95\x82\xCD\x93\x8A\x97\xB9\x82\xB5\x82\xBD\x81"
     "B"},
    {"\x8D\xB2\x93\xA1, \x8DN\x8C\xF5", "\x90X\x93\xE0, \x8Fr\x94V",
     "\x96\xBC\x90l\x90\xED\x81"
     "A\x91\xE5\x8D\xE3",
     "\x8D\x95\x82\xCC\x88\xAB\x8E\xE8\x82\xC5\x94\x92\x82\xAA\x8F\x9F\x90\xA8\x82\xC9\x82\xC8\x82"
     "\xC1\x82\xBD\x81"
     "B"},
};

// What the PGN parser does with one source: per game, the detector is fed
// every tag value and comment and decides; unless it decided UTF-8, each text
// that is not pure ASCII is converted (after a repaired-UTF-8 try when the
// choice stayed "ascii"). Answers the texts and the choices.
std::vector<Unit> importSource(TextCodec& codec, const std::vector<Unit>& games,
                               std::vector<std::string>* choices = nullptr) {
  std::vector<Unit> result;
  for (const Unit& game : games) {
    // Clears what the previous game fed in, while the codec itself is shared by the whole source;
    // what the detector settled for the source, such as cp850Chosen, can thus carry over. Feeding
    // must end with Finish before the choice is read.
    codec.detector->Restart();
    for (const std::string& text : game) codec.detector->Feed(text);
    codec.detector->Finish();
    if (choices) choices->push_back(codec.detector->choiceName);
    // Starts as a copy, so a game decided as UTF-8 and the pure ASCII texts of other games pass
    // through untouched.
    Unit converted = game;
    if (codec.detector->choiceName != "utf-8") {
      codec.UseDetectedEncoding();
      for (std::string& text : converted) {
        if (isAsciiText(text)) continue;
        std::string out;
        if (codec.detector->choiceName == "ascii" && copyRepairedUtf8(text, out)) {
          text = out;
          continue;
        }
        codec.ConvertToUtf8(text, out, kUtf8Replacement);
        text = out;
      }
    }
    result.push_back(converted);
  }
  return result;
}

TEST(SixEncodings, SameTextsImportAsTheSameUtf8) {
  struct Case {
    const char* name;
    const std::vector<Unit>* source;
    const std::vector<Unit>* utf8;
  } cases[] = {
      {"UTF-8 western", &kWesternUtf8, &kWesternUtf8},
      {"Latin-1", &kWesternLatin1, &kWesternUtf8},
      {"cp1252", &kWesternLatin1, &kWesternUtf8},
      {"cp850", &kWesternCp850, &kWesternUtf8},
      {"cp1252 only", &kCp1252Only, &kCp1252OnlyUtf8},
      {"UTF-8 cyrillic", &kCyrillicUtf8, &kCyrillicUtf8},
      {"koi8-r", &kCyrillicKoi8, &kCyrillicUtf8},
      {"UTF-8 japanese", &kJapaneseUtf8, &kJapaneseUtf8},
      {"Shift-JIS", &kJapaneseShiftJis, &kJapaneseUtf8},
  };
  for (const Case& c : cases) {
    // A new codec for each source, so that an encoding settled for one table cannot sway the
    // decision for the next.
    TextCodec codec;
    codec.Init();
    std::vector<std::string> choices;
    const std::vector<Unit> imported = importSource(codec, *c.source, &choices);
    // Must stop the test on a mismatch, because the loops below index the expected table by the
    // imported games.
    ASSERT_EQ(imported.size(), c.utf8->size());
    for (std::size_t g = 0; g < imported.size(); ++g)
      for (std::size_t t = 0; t < imported[g].size(); ++t)
        EXPECT_EQ(imported[g][t], (*c.utf8)[g][t])
            << c.name << ", game " << g << " decided " << choices[g] << ": " << hex(imported[g][t]);
  }
}

TEST(SixEncodings, Utf8GamesInALegacyFileStayUtf8) {
  // A cp850 game settles the source on cp850; UTF-8 games after it, and a
  // UTF-8 name inside a cp850 game, are still read as UTF-8.
  std::vector<Unit> source = {kWesternCp850[0],
                              kWesternUtf8[1],
                              kCyrillicUtf8[0],
                              kWesternCp850[2],
                              {kWesternUtf8[0][0], kWesternCp850[0][3]}};
  // In the last game the cp850 comment keeps the whole from being UTF-8, so its texts are
  // converted one by one; the name is valid UTF-8 by itself and must come through unchanged, while
  // the comment is decoded.
  std::vector<Unit> expected = {kWesternUtf8[0],
                                kWesternUtf8[1],
                                kCyrillicUtf8[0],
                                kWesternUtf8[2],
                                {kWesternUtf8[0][0], kWesternUtf8[0][3]}};
  TextCodec codec;
  codec.Init();
  std::vector<std::string> choices;
  EXPECT_EQ(importSource(codec, source, &choices), expected);
  EXPECT_EQ(choices[0], "cp850");
  // Still set after the UTF-8 games, so a UTF-8 decision for one game does not undo what was
  // settled for the source.
  EXPECT_TRUE(codec.detector->cp850Chosen);
  EXPECT_EQ(choices[1], "utf-8");
  EXPECT_EQ(choices[2], "utf-8");
}

}  // namespace
