// Failing disks: every write, flush, close, open and rename of adding games,
// writing names and sorting is made to fail in turn (and the process to die
// there); each failure must come back as a code, and the database must still
// open with every game it held before, with no ".tmp" file left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/record_buffer.h"
#include "core/utf8_file.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/index_sort.h"
#include "storage/name_base.h"
#include "tests/storage/storage_files.h"

#ifdef VORQ_FAULT_INJECTION

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kGames = 5;

Bytes recordOf(std::uint32_t game, std::uint32_t length) {
  Bytes b(length);
  for (std::uint32_t i = 0; i < length; ++i) b[i] = std::uint8_t(game * 13 + i);
  return b;
}

// Adds `count` games with new names, the way saving a game does: names, the
// record, the entry; then the name file and the closes. Records of 50,000
// bytes make blocks fill and be written, and reading the first game between
// appends makes the cache write its dirty block before it loads another.
ErrorCode addGames(const std::string& base, std::uint32_t first, std::uint32_t count) {
  ErrorCode firstError = OK;
  auto note = [&](ErrorCode e) {
    if (firstError == OK) firstError = e;
    return e == OK;
  };
  GameIndex index;
  index.fileName = base;
  NameBase names;
  names.fileName = base;
  GameFile file;
  bool ok = note(index.Open(FMODE_Both)) && note(index.LoadAllEntries()) &&
            note(names.ReadFile(".kn4")) && note(file.Open(base.c_str(), FMODE_Both));
  RecordBuffer rec;
  rec.Allocate(kGameBlockSize);
  for (std::uint32_t g = first; ok && g < first + count; ++g) {
    const std::string white = "White " + std::to_string(g), black = "Black " + std::to_string(g);
    std::uint32_t w = 0, b = 0, ev = 0;
    ok = note(names.AddName(kNamePlayer, white.c_str(), &w)) &&
         note(names.AddName(kNamePlayer, black.c_str(), &b)) &&
         note(names.AddName(kNameEvent, "Open", &ev));
    if (!ok) break;
    const Bytes bytes = recordOf(g, 50000);
    rec.ResetForWrite();
    rec.PutBytes(bytes.data(), std::uint32_t(bytes.size()));
    std::uint32_t offset = 0;
    if (!note(file.AddRecord(rec, &offset))) break;
    IndexEntry e;
    std::uint32_t number = 0;
    if (!note(index.AddEntry(&number, &e, true))) break;
    e.SetOffset(offset);
    e.SetLength(rec.Length());
    e.SetWhite(w);
    e.SetBlack(b);
    e.SetEvent(ev);
    e.SetPlyCount(g);
    if (!note(index.WriteEntries(&e, number, 1))) break;
    RecordBuffer look;
    const IndexEntry* e0 = index.GetEntry(0);
    if (!note(file.ReadRecord(look, e0->GetOffset(), e0->GetLength()))) break;
  }
  if (ok) note(names.WriteFile());
  if (file.stream) note(file.Close());
  note(index.Close());
  return firstError;
}

ErrorCode renameSomePlayers(const std::string& base) {
  NameBase names;
  names.fileName = base;
  ErrorCode e = names.ReadFile(".kn4");
  if (e != OK) return e;
  std::uint32_t id = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string n = "Extra player " + std::to_string(i);
    if ((e = names.AddName(kNamePlayer, n.c_str(), &id)) != OK) return e;
  }
  return names.WriteFile();
}

ErrorCode sortByWhite(const std::string& base) {
  GameIndex index;
  index.fileName = base;
  NameBase names;
  names.fileName = base;
  ErrorCode e = index.Open(FMODE_Both);
  if (e == OK) e = index.LoadAllEntries();
  if (e == OK) e = names.ReadFile(".kn4");
  if (e == OK) e = index.ParseSortCriteria("white");
  if (e == OK) e = index.Sort(names);
  if (e == OK) e = index.WriteInOrder();
  const ErrorCode closed = index.Close();
  return e != OK ? e : closed;
}

// What a database held: entries, record bytes and the names of each game.
struct Snapshot {
  std::vector<Bytes> entries;  // disk form
  std::vector<Bytes> records;
  std::vector<std::string> whites;
};

Snapshot snapshot(const std::string& base, std::uint32_t games) {
  Snapshot s;
  GameIndex index;
  index.fileName = base;
  const ErrorCode opened = index.Open(FMODE_Read);
  EXPECT_EQ(opened, OK);
  const ErrorCode loaded = index.LoadAllEntries();
  EXPECT_EQ(loaded, OK);
  NameBase names;
  names.fileName = base;
  EXPECT_EQ(names.ReadFile(".kn4"), OK);
  GameFile file;
  EXPECT_EQ(file.Open(base.c_str(), FMODE_Read), OK);
  EXPECT_GE(index.NumGames(), games);
  if (opened != OK || loaded != OK) return s;
  for (std::uint32_t g = 0; g < games && g < index.NumGames(); ++g) {
    const IndexEntry* e = index.GetEntry(g);
    Bytes d(kIndexEntryDiskSize);
    e->ToDisk(d.data());
    s.entries.push_back(d);
    RecordBuffer rec;
    EXPECT_EQ(file.ReadRecord(rec, e->GetOffset(), e->GetLength()), OK) << g;
    s.records.emplace_back(rec.Data(), rec.Data() + rec.Length());
    s.whites.push_back(names.GetName(kNamePlayer, e->GetWhite()));
  }
  index.Close();
  if (file.stream) file.Close();
  return s;
}

class StorageFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    faultseam::disarm();
    pristine_ = dir_.File("pristine");
    ASSERT_EQ(createEmpty(pristine_), OK);
    ASSERT_EQ(addGames(pristine_, 0, kGames), OK);
    before_ = snapshot(pristine_, kGames);
    ASSERT_EQ(before_.entries.size(), kGames);
    base_ = dir_.File("db");
  }
  void TearDown() override { faultseam::disarm(); }

  static ErrorCode createEmpty(const std::string& base) {
    GameIndex index;
    index.fileName = base;
    NameBase names;
    names.fileName = base;
    GameFile file;
    ErrorCode e = index.Create(FMODE_Both);
    if (e == OK) e = index.Close();
    if (e == OK) e = names.WriteFile();
    if (e == OK) e = file.Create(base.c_str(), FMODE_Both);
    if (e == OK) e = file.Close();
    return e;
  }

  // A fresh copy of the pristine database as "db", and nothing else.
  void restore() {
    for (const char* ext : {".ki4", ".kn4", ".kg4", ".ki4.tmp", ".kn4.tmp"})
      fs::remove(base_ + ext);
    for (const char* ext : {".ki4", ".kn4", ".kg4"}) fs::copy_file(pristine_ + ext, base_ + ext);
  }

  void expectIntact(const std::string& what, bool allowTmp = false) {
    SCOPED_TRACE(what);
    if (!allowTmp) {
      for (const std::string& f : dir_.Files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    }
    const Snapshot now = snapshot(base_, kGames);
    EXPECT_EQ(now.entries, before_.entries);
    EXPECT_EQ(now.records, before_.records);
    EXPECT_EQ(now.whites, before_.whites);
  }

  // The entries may have been sorted, but none is lost or changed.
  void expectSameGames(const std::string& what) {
    SCOPED_TRACE(what);
    for (const std::string& f : dir_.Files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
    Snapshot now = snapshot(base_, kGames);
    Snapshot was = before_;
    std::sort(now.entries.begin(), now.entries.end());
    std::sort(was.entries.begin(), was.entries.end());
    EXPECT_EQ(now.entries, was.entries);
  }

  void failEachCall(const char* name, const std::function<ErrorCode()>& op,
                    bool sameGamesOnly = false) {
    const struct {
      faultseam::Kind kind;
      faultseam::Failure failure;
      const char* label;
    } modes[] = {
        {faultseam::Kind::Write, faultseam::Failure::NoSpace, "write"},
        {faultseam::Kind::Write, faultseam::Failure::ShortWrite, "short write"},
        {faultseam::Kind::Flush, faultseam::Failure::IoError, "flush"},
        {faultseam::Kind::Close, faultseam::Failure::IoError, "close"},
        {faultseam::Kind::Open, faultseam::Failure::IoError, "open"},
        {faultseam::Kind::Rename, faultseam::Failure::IoError, "rename"},
    };
    for (const auto& m : modes) {
      restore();
      faultseam::disarm();
      ASSERT_EQ(op(), OK) << name;
      const int calls = faultseam::calls(m.kind);
      if (m.kind != faultseam::Kind::Close && m.kind != faultseam::Kind::Open) {
        std::printf("[ seam     ] %s: %d %s calls\n", name, calls, m.label);
      }
      for (int n = 1; n <= calls; ++n) {
        restore();
        faultseam::arm(m.kind, n, m.failure);
        const ErrorCode e = op();
        faultseam::disarm();
        const std::string what = std::string(name) + ": " + m.label + " " + std::to_string(n);
        // A failed close of a file that was only read loses nothing and may
        // pass unreported; every failed write, flush and rename is answered.
        if (m.kind != faultseam::Kind::Close && m.kind != faultseam::Kind::Open) {
          EXPECT_NE(e, OK) << what;
        }
        if (sameGamesOnly) {
          expectSameGames(what);
        } else {
          expectIntact(what);
        }
      }
    }
  }

  // The process dies at each write and flush in turn, as a crash or a power
  // cut would; the database must open with what it held.
  void dieAtEachCall(const char* name, const std::function<ErrorCode()>& op,
                     bool sameGamesOnly = false) {
    GTEST_FLAG_SET(death_test_style, "fast");
    for (faultseam::Kind kind :
         {faultseam::Kind::Write, faultseam::Kind::Flush, faultseam::Kind::Rename}) {
      restore();
      faultseam::disarm();
      ASSERT_EQ(op(), OK);
      const int calls = faultseam::calls(kind);
      for (int n = 1; n <= calls; ++n) {
        restore();
        EXPECT_EXIT(
            {
              faultseam::arm(kind, n, faultseam::Failure::Exit);
              op();
              _exit(0);
            },
            ::testing::ExitedWithCode(faultseam::kExitStatus), "")
            << name << " " << int(kind) << " " << n;
        const std::string what =
            std::string(name) + ": death at " + std::to_string(int(kind)) + "/" + std::to_string(n);
        if (sameGamesOnly) {
          for (const char* ext : {".ki4.tmp", ".kn4.tmp"}) fs::remove(base_ + ext);
          expectSameGames(what);
        } else {
          expectIntact(what, true);
        }
      }
    }
  }

  ScratchDir dir_;
  std::string pristine_, base_;
  Snapshot before_;
};

TEST_F(StorageFaults, AddingGames) {
  failEachCall("add", [&] { return addGames(base_, kGames, 3); });
  // Without failures the games are added.
  restore();
  ASSERT_EQ(addGames(base_, kGames, 3), OK);
  const Snapshot after = snapshot(base_, kGames + 3);
  ASSERT_EQ(after.whites.size(), kGames + 3);
  EXPECT_EQ(after.whites[kGames + 2], "White 7");
  EXPECT_EQ(after.records[kGames + 2], recordOf(kGames + 2, 50000));
}

TEST_F(StorageFaults, WritingNames) {
  failEachCall("names", [&] { return renameSomePlayers(base_); });
  // A failed write leaves the old name file as it was, byte for byte.
  restore();
  const Bytes old = readWholeFile(base_ + ".kn4");
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::ShortWrite);
  EXPECT_EQ(renameSomePlayers(base_), ERROR_FileWrite);
  faultseam::disarm();
  EXPECT_EQ(readWholeFile(base_ + ".kn4"), old);
  faultseam::arm(faultseam::Kind::Rename, 1, faultseam::Failure::IoError);
  EXPECT_EQ(renameSomePlayers(base_), ERROR_FileMode);
  faultseam::disarm();
  EXPECT_EQ(readWholeFile(base_ + ".kn4"), old);
}

TEST_F(StorageFaults, Sorting) {
  failEachCall(
      "sort", [&] { return sortByWhite(base_); }, true);
  restore();
  const Bytes old = readWholeFile(base_ + ".ki4");
  for (faultseam::Kind kind : {faultseam::Kind::Write, faultseam::Kind::Rename}) {
    faultseam::arm(kind, 1, faultseam::Failure::IoError);
    EXPECT_NE(sortByWhite(base_), OK);
    faultseam::disarm();
    EXPECT_EQ(readWholeFile(base_ + ".ki4"), old);  // the old order, untouched
  }
}

TEST_F(StorageFaults, FailedAppendIsTakenBack) {
  // The index stays usable after a failed entry write: the number is given
  // again and the header never counts the lost entry.
  restore();
  GameIndex index;
  index.fileName = base_;
  ASSERT_EQ(index.Open(FMODE_Both), OK);
  ASSERT_EQ(index.LoadAllEntries(), OK);
  IndexEntry e;
  std::uint32_t number = 0;
  ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
  EXPECT_EQ(number, kGames);
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::NoSpace);
  EXPECT_EQ(index.WriteEntries(&e, number, 1), ERROR_FileWrite);
  faultseam::disarm();
  EXPECT_EQ(index.NumGames(), kGames);
  ASSERT_EQ(index.AddEntry(&number, &e, true), OK);
  EXPECT_EQ(number, kGames);
  e.SetOffset(0);
  ASSERT_EQ(index.WriteEntries(&e, number, 1), OK);
  faultseam::arm(faultseam::Kind::Flush, 1, faultseam::Failure::IoError);
  IndexEntry changed = *index.GetEntry(0);
  changed.SetPlyCount(999);
  EXPECT_EQ(index.WriteEntries(&changed, 0, 1), ERROR_FileWrite);
  faultseam::disarm();
  EXPECT_EQ(index.GetEntry(0)->GetPlyCount(), 0u);  // memory still matches what was written
  EXPECT_EQ(index.NumGames(), kGames + 1);
  // The entry that failed to flush never reaches the file, neither through
  // the next write's seek nor at close; the next write lands whole.
  IndexEntry second = *index.GetEntry(1);
  second.SetPlyCount(77);
  ASSERT_EQ(index.WriteEntries(&second, 1, 1), OK);
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::ShortWrite);
  changed = *index.GetEntry(2);
  changed.SetPlyCount(555);
  EXPECT_EQ(index.WriteEntries(&changed, 2, 1), ERROR_FileWrite);
  faultseam::disarm();
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::NoSpace);
  EXPECT_EQ(index.Close(), ERROR_FileWrite);  // the header write failed
  faultseam::disarm();

  GameIndex reopened;
  reopened.fileName = base_;
  ASSERT_EQ(reopened.Open(FMODE_Read), OK);
  ASSERT_EQ(reopened.LoadAllEntries(), OK);
  EXPECT_EQ(reopened.GetEntry(0)->GetPlyCount(), 0u);
  EXPECT_EQ(reopened.GetEntry(1)->GetPlyCount(), 77u);
  EXPECT_EQ(reopened.GetEntry(2)->GetPlyCount(), 2u);
  EXPECT_EQ(reopened.Close(), OK);
}

TEST_F(StorageFaults, GameFileFlushBeforeLoadIsReported) {
  restore();
  GameFile file;
  ASSERT_EQ(file.Open(base_.c_str(), FMODE_Both), OK);
  RecordBuffer rec;
  rec.Allocate(100);
  rec.PutBytes("abc", 3);
  std::uint32_t offset = 0;
  ASSERT_EQ(file.AddRecord(rec, &offset), OK);
  ASSERT_GT(file.blockCount, 1u);
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::NoSpace);
  RecordBuffer look;
  EXPECT_EQ(file.ReadRecord(look, 0, 10), ERROR_FileWrite);  // block 0 cannot be loaded
  faultseam::disarm();
  EXPECT_TRUE(file.cache.dirty);  // the appended record is still there
  ASSERT_EQ(file.ReadRecord(look, offset, 3), OK);
  EXPECT_EQ(std::memcmp(look.Data(), "abc", 3), 0);
  faultseam::arm(faultseam::Kind::Write, 1, faultseam::Failure::NoSpace);
  EXPECT_EQ(file.Close(), ERROR_FileWrite);
  faultseam::disarm();
  EXPECT_NE(file.stream, nullptr);  // still open, nothing lost
  ASSERT_EQ(file.Close(), OK);
  ASSERT_EQ(file.Open(base_.c_str(), FMODE_Read), OK);
  ASSERT_EQ(file.ReadRecord(look, offset, 3), OK);
  EXPECT_EQ(std::memcmp(look.Data(), "abc", 3), 0);
  ASSERT_EQ(file.Close(), OK);
}

TEST_F(StorageFaults, DeathDuringAddingGames) {
  dieAtEachCall("add", [&] { return addGames(base_, kGames, 2); });
}

TEST_F(StorageFaults, DeathDuringNamesAndSorting) {
  dieAtEachCall("names", [&] { return renameSomePlayers(base_); });
  dieAtEachCall(
      "sort", [&] { return sortByWhite(base_); }, true);
}

}  // namespace

#else

TEST(StorageFaults, NeedsTheFailureSeam) {
  GTEST_SKIP() << "configure with -DVORQ_FAULT_INJECTION=ON";
}

#endif
