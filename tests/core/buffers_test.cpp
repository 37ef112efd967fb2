// RecordBuffer, TextBuffer, StringPool and DynamicString. Blocks handed to
// the buffers are exactly sized heap blocks, so that the sanitizer build
// catches a single byte read or written beyond them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/dynamic_string.h"
#include "core/record_buffer.h"
#include "core/string_pool.h"
#include "core/text_buffer.h"

namespace {

std::unique_ptr<std::uint8_t[]> heapBytes(const char* bytes, std::size_t n) {
  auto block = std::make_unique<std::uint8_t[]>(n);
  std::memcpy(block.get(), bytes, n);
  return block;
}

TEST(RecordBuffer, PutCStringFitsExactlyOrSets601) {
  RecordBuffer rb;
  rb.Allocate(4);
  EXPECT_EQ(rb.PutCString("abc"), OK);
  EXPECT_EQ(rb.Length(), 4u);
  EXPECT_EQ(rb.Error(), OK);

  rb.ResetForWrite();
  EXPECT_EQ(rb.PutCString("abcd"), ERROR_BufferFull);  // the NUL needs room too
  EXPECT_EQ(rb.Error(), ERROR_BufferFull);
  EXPECT_EQ(rb.Length(), 4u);
  EXPECT_EQ(std::memcmp(rb.Data(), "abcd", 4), 0);
}

TEST(RecordBuffer, WritesPastCapacityAnswer601AndKeepTheFirstError) {
  RecordBuffer rb;
  rb.Allocate(3);
  rb.PutByte(1);
  EXPECT_EQ(rb.PutBytes("\x02\x03\x04", 3), ERROR_BufferFull);  // nothing written
  EXPECT_EQ(rb.Length(), 1u);
  EXPECT_EQ(rb.PutBytes("\x02\x03", 2), OK);
  rb.PutByte(9);
  EXPECT_EQ(rb.Length(), 3u);
  EXPECT_EQ(rb.Error(), ERROR_BufferFull);
  EXPECT_EQ(rb.PutBytes("", 0), OK);
  rb.GetByte();  // a later read error does not replace the first error
  EXPECT_EQ(rb.Error(), ERROR_BufferFull);

  rb.Rewind();
  std::uint8_t out[3];
  rb.GetBytes(out, 3);
  EXPECT_EQ(rb.Error(), OK);
  EXPECT_EQ(std::memcmp(out, "\x01\x02\x03", 3), 0);
  std::uint8_t copy[3];
  rb.CopyOut(copy);
  EXPECT_EQ(std::memcmp(copy, "\x01\x02\x03", 3), 0);
}

TEST(RecordBuffer, ReadsPastTheEndAnswer602) {
  auto bytes = heapBytes("\x07\x08\x09", 3);
  RecordBuffer rb;
  rb.WrapBytes(bytes.get(), 3);
  EXPECT_EQ(rb.GetByte(), 7);
  EXPECT_EQ(rb.GetByte(), 8);
  EXPECT_EQ(rb.GetByte(), 9);
  EXPECT_EQ(rb.Error(), OK);
  EXPECT_EQ(rb.GetByte(), 0);
  EXPECT_EQ(rb.Error(), ERROR_BufferRead);

  rb.WrapBytes(bytes.get(), 3);
  std::uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  rb.GetBytes(out, 4);  // fewer than 4 remain: nothing is copied
  EXPECT_EQ(rb.Error(), ERROR_BufferRead);
  EXPECT_EQ(out[0], 0xAA);
  rb.GetBytes(out, 1);  // an error is set: nothing happens
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(rb.ReadPosition(), 0u);

  rb.WrapBytes(bytes.get(), 3);
  EXPECT_EQ(rb.Skip(2), OK);
  EXPECT_EQ(rb.Skip(2), ERROR_BufferRead);
  EXPECT_EQ(rb.GetByte(), 9);  // a refused skip does not move

  // An external range is read-only.
  rb.WrapBytes(bytes.get(), 3);
  rb.PutByte(1);
  EXPECT_EQ(rb.Error(), ERROR_BufferFull);
  EXPECT_EQ(bytes[0], 7);
}

TEST(RecordBuffer, CStringReadsAreBoundedByTheBytesLeft) {
  auto bytes = heapBytes("ab\0cd", 5);  // the second string has no NUL
  RecordBuffer rb;
  rb.WrapBytes(bytes.get(), 5);
  const char* s = nullptr;
  EXPECT_EQ(rb.GetCString(&s), 3u);
  EXPECT_STREQ(s, "ab");
  EXPECT_EQ(rb.Error(), OK);
  EXPECT_EQ(rb.GetCString(&s), 0u);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(rb.Error(), ERROR_BufferRead);
  EXPECT_EQ(rb.BytesLeft(), 0u);

  RecordBuffer empty;
  EXPECT_EQ(empty.GetCString(&s), 0u);  // never allocated: nothing to read
  EXPECT_EQ(empty.Error(), ERROR_BufferRead);
}

TEST(TextBuffer, WrapsAtTheWidthWithIndentAfterBreaks) {
  TextBuffer tb;
  tb.Allocate(100);
  tb.wrapWidth = 10;
  tb.indent = 2;
  EXPECT_EQ(tb.PrintString("one two three four"), OK);
  EXPECT_STREQ(tb.Text(), "one two \n  three \n  four");
  EXPECT_EQ(tb.LineCount(), 2u);
  EXPECT_EQ(tb.Column(), 6u);
  EXPECT_EQ(tb.Length(), std::strlen(tb.Text()));
}

TEST(TextBuffer, NewlinesInStringsAndFreshLine) {
  TextBuffer tb;
  tb.Allocate(100);
  EXPECT_EQ(tb.PrintString("a\nb"), OK);
  EXPECT_STREQ(tb.Text(), "a b");
  tb.Clear();
  tb.newlineAsSpace = false;
  EXPECT_EQ(tb.PrintString("a\nb"), OK);
  EXPECT_STREQ(tb.Text(), "a\nb");
  EXPECT_EQ(tb.FreshLine(), OK);  // something on the line: a line break
  EXPECT_EQ(tb.FreshLine(), OK);  // nothing since: no second break
  EXPECT_STREQ(tb.Text(), "a\nb\n");
  EXPECT_EQ(tb.PrintLine("x y"), OK);
  EXPECT_STREQ(tb.Text(), "a\nb\nx y\n");
}

TEST(TextBuffer, TranslationWritesTextButCountsOneColumn) {
  TextBuffer tb;
  tb.Allocate(100);
  tb.SetTranslation('&', "\\&");
  EXPECT_EQ(tb.PrintWord("a&b&"), OK);
  EXPECT_STREQ(tb.Text(), "a\\&b\\&");
  EXPECT_EQ(tb.Column(), 4u);
  tb.noTranslation = true;
  tb.PrintWord("&");
  EXPECT_STREQ(tb.Text(), "a\\&b\\&&");
  tb.noTranslation = false;
  tb.Clear();  // translation off until the next SetTranslation
  tb.PrintWord("&");
  EXPECT_STREQ(tb.Text(), "&");
  tb.SetTranslation('<', "&lt;");  // the first one after Clear empties the table
  tb.PrintWord("&<");
  EXPECT_STREQ(tb.Text(), "&&&lt;");
}

TEST(TextBuffer, NeverWritesPastItsCapacity) {
  TextBuffer tb;
  tb.Allocate(8);
  tb.wrapWidth = 99999;
  EXPECT_EQ(tb.PrintWord("abcdefgh"), ERROR_BufferFull);  // would reach the capacity
  EXPECT_EQ(tb.Length(), 0u);
  EXPECT_EQ(tb.PrintWord("abc"), OK);
  tb.SetTranslation('x', "XXXXXXXX");
  EXPECT_EQ(tb.PrintWord("x"), ERROR_BufferFull);  // counted translated
  EXPECT_STREQ(tb.Text(), "abc");

  // Every operation, repeated until the buffer is full, stays inside it.
  using Op = ErrorCode (*)(TextBuffer&);
  const Op ops[] = {
      [](TextBuffer& t) { return t.PrintChar('x'); },
      [](TextBuffer& t) { return t.PrintSpace(); },
      [](TextBuffer& t) { return t.NewLine(); },
      [](TextBuffer& t) { return t.PrintLine("xxxxxxxxxxxx"); },
      [](TextBuffer& t) { return t.PrintString("ab cd ef gh ij"); },
      [](TextBuffer& t) { return t.PrintInt(-12345, "%"); },
      [](TextBuffer& t) {
        const ErrorCode a = t.PrintChar('x');
        const ErrorCode b = t.FreshLine();
        return a != OK ? a : b;
      },
  };
  for (Op op : ops) {
    TextBuffer t;
    t.Allocate(5);
    t.indent = 3;
    t.wrapWidth = 4;
    t.SetTranslation('x', "xx");
    bool full = false;
    for (int i = 0; i < 20; ++i) full = full || op(t) == ERROR_BufferFull;
    EXPECT_TRUE(full);
    EXPECT_LE(t.Length(), t.Capacity());
    EXPECT_EQ(std::strlen(t.Text()), t.Length());
  }
}

TEST(TextBuffer, ReplaceContentAndDump) {
  TextBuffer tb;
  tb.Allocate(6);
  EXPECT_EQ(tb.ReplaceContent("123456", 6), ERROR_BufferFull);
  EXPECT_EQ(tb.ReplaceContent("12345", 5), OK);
  EXPECT_STREQ(tb.Text(), "12345");
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(tb.DumpToFile(f), OK);
  std::rewind(f);
  char back[8] = {};
  EXPECT_EQ(std::fread(back, 1, sizeof back, f), 5u);
  EXPECT_STREQ(back, "12345");
  std::fclose(f);
  TextBuffer none;
  EXPECT_EQ(none.PrintWord("x"), ERROR_BufferFull);  // never allocated
}

TEST(StringPool, LongTextsGetTheirOwnBlock) {
  StringPool pool(8000);
  const std::string big(9000, 'x');
  char* s = pool.Duplicate(big.c_str());
  EXPECT_EQ(std::string(s), big);
  EXPECT_EQ(pool.OwnBlockCount(), 1u);
  EXPECT_EQ(pool.SharedBlockCount(), 0u);
  EXPECT_EQ(pool.Latest(), nullptr);
}

TEST(StringPool, ConcatGrowsTheLatestStringInPlace) {
  StringPool pool(64);
  char* a = pool.Duplicate("first");
  char* b = pool.Duplicate("comment");
  EXPECT_EQ(pool.NewestBlockFree(), 64u - 6 - 8);
  char* grown = pool.Concat(b, "more", ' ');
  EXPECT_EQ(grown, b);
  EXPECT_STREQ(grown, "comment more");
  EXPECT_EQ(pool.NewestBlockFree(), 64u - 6 - 13);
  EXPECT_STREQ(a, "first");

  char* twice = pool.Concat(grown, grown, '\0');  // a string joined to itself
  EXPECT_STREQ(twice, "comment morecomment more");

  char* copy = pool.Concat(a, "x", '-');  // not the latest: a new string
  EXPECT_NE(copy, a);
  EXPECT_STREQ(copy, "first-x");
  EXPECT_STREQ(a, "first");

  // No room left in the block: the result goes into a new one.
  const std::string tail(40, 't');
  char* moved = pool.Concat(copy, tail.c_str(), '\0');
  EXPECT_STREQ(moved, ("first-x" + tail).c_str());
  EXPECT_EQ(pool.SharedBlockCount(), 2u);

  // Too long for any block: an own block, and the latest string's bytes go
  // back to its block.
  const std::uint32_t before = pool.NewestBlockFree();
  const std::string huge(100, 'h');
  char* own = pool.Concat(moved, huge.c_str(), ' ');
  EXPECT_EQ(std::strlen(own), 7 + 40 + 1 + 100u);
  EXPECT_EQ(pool.NewestBlockFree(), before + 48);
  EXPECT_EQ(pool.Latest(), nullptr);
  pool.Clear();
  EXPECT_EQ(pool.SharedBlockCount() + pool.OwnBlockCount(), 0u);
}

// A comment built from many pieces grows its own block by doubling, not by
// a new copy of the whole text for every piece; a cleared pool keeps its
// largest block for the next game's comment.
TEST(StringPool, ALongCommentGrowsByDoubling) {
  StringPool pool(8000);
  const std::string piece(100, 'p');
  std::string expected = piece;
  for (int round = 0; round < 2; ++round) {
    char* text = pool.Duplicate(piece.c_str());
    expected = piece;
    for (int i = 0; i < 2000; ++i) {
      text = pool.Concat(text, piece.c_str(), ' ');
      expected += ' ' + piece;
    }
    ASSERT_EQ(std::string(text), expected);
    EXPECT_LE(pool.OwnBlockCount(), 12u);
    text = pool.Concat(text, text, '\0');  // joined to itself
    EXPECT_EQ(std::string(text), expected + expected);
    pool.Clear();
    EXPECT_EQ(pool.SharedBlockCount() + pool.OwnBlockCount(), 0u);
  }
}

TEST(DynamicString, CapacityGrowsByDoubling) {
  DynamicString ds;
  ds.Init(10);
  EXPECT_EQ(ds.Capacity(), 64u);
  EXPECT_STREQ(ds.Text(), "");
  ds.Append(std::string(63, 'a').c_str());
  EXPECT_EQ(ds.Capacity(), 64u);
  ds.AppendChar('b');
  EXPECT_EQ(ds.Capacity(), 128u);
  EXPECT_EQ(ds.Length(), 64u);
  ds.Clear();
  EXPECT_EQ(ds.Length(), 0u);
  EXPECT_EQ(ds.Capacity(), 128u);
  DynamicString big;
  big.Init(1000);
  EXPECT_EQ(big.Capacity(), 1000u);
}

TEST(DynamicString, AppendFamily) {
  DynamicString ds;  // usable without Init
  ds.Append2("a", "b");
  ds.Append3("c", "d", "e");
  ds.Append4("f", "g", "h", "i");
  ds.Append5("j", "k", "l", "m", "n");
  ds.AppendStrUint(" x", 4294967295u);
  ds.AppendUintStr(0, "y");
  ds.AppendStrUintStr("[", 12, "]");
  ds.AppendUintStrStr(3, "p", "q");
  ds.AppendStrUintStrStr("<", 7, ">", ".");
  EXPECT_STREQ(ds.Text(), "abcdefghijklmn x42949672950y[12]3pq<7>.");
  EXPECT_EQ(ds.Length(), std::strlen(ds.Text()));
  for (int i = 0; i < 5; ++i) ds.Append(ds.Text());  // its own text, across growth
  EXPECT_EQ(ds.Length(), 32 * std::strlen("abcdefghijklmn x42949672950y[12]3pq<7>."));
  ds.Free();
  EXPECT_EQ(ds.Capacity(), 0u);
  EXPECT_STREQ(ds.Text(), "");
}

}  // namespace
