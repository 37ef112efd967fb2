/*
 * Brings the books of a database up to date: it opens the index and the games file, settles how
 * much of the existing books still holds, has the missing part written and then may build the
 * positions file. decide compares the stored headers with the present base and picks a mode, which
 * runBookMain turns into settings and new headers for collectAndWriteBooks. Those headers are the
 * state carried from one run to the next, so the values stored here must stay the ones that decide
 * and additionsUpToDate compare.
 */
#include "tools/bookbuilder/book_main.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/file_stream.h"
#include "core/utf8_file.h"
#include "storage/book_file.h"
#include "storage/game_file.h"
#include "storage/game_index.h"
#include "storage/time_control.h"
#include "tools/bookbuilder/book_collection.h"
#include "tools/bookbuilder/book_writer.h"
#include "tools/bookbuilder/positions_build.h"

namespace {

constexpr std::uint32_t kBlockEntries = 65536;

bool fail(BookFatal* fatal, const char* text, const std::string& path) {
  *fatal = BookFatal{text, path};
  return false;
}

// Games that may be added to a book before it must be rebuilt.
constexpr std::uint32_t additionsAllowed(std::uint32_t bookGames) {
  // The two branches meet without a jump: 25004 games allow 5000 more, 25005 allow 5001.
  return bookGames < 25005 ? 5000 : bookGames / 5;
}

enum class BookMode { UpToDate, Additions, Full };

// The defaults describe an unconditional rebuild. The reason is printed only for a full build, and
// main holds nothing usable when ifStale is off.
struct Decision {
  BookMode mode = BookMode::Full;
  const char* reason = "demande";
  BookFileHeader main;  // the main book's header when it was read
};

// Whether the addition books already cover the base as it is.
bool additionsUpToDate(const BookPaths& paths, const BookFileHeader& h, std::uint32_t n,
                       std::uint64_t fingerprint, bool online) {
  BookFileHeader a;
  // The addition book must reach the present game count and extend this very main book, hence the
  // comparison of its games and fingerprint. allFingerprint also covers the games added since,
  // which the main book's fingerprint does not.
  if (!readBookHeader(paths.mainAdditions, &a) || a.games != n || a.mainGames != h.games ||
      a.fingerprint != h.fingerprint || a.allFingerprint != fingerprint)
    return false;
  if (!online) return true;
  BookFileHeader o;
  return readBookHeader(paths.onlineAdditions, &o) && o.games == n && o.mainGames == h.games;
}

Decision decide(const BookOptions& o, const BookPaths& paths, GameIndex& index, std::uint32_t n,
                unsigned depth, unsigned bestGames, unsigned threshold, std::uint64_t fingerprint,
                bool online) {
  Decision d;
  if (!o.ifStale) return d;
  // An alias into the result: runBookMain later takes the game count, threshold and fingerprint of
  // the main book from it.
  BookFileHeader& h = d.main;
  if (!readBookHeader(paths.main, &h)) {
    d.reason = "absente";
    return d;
  }
  if (h.depth != depth || h.bestGames != bestGames) {
    d.reason = "parametres";
    return d;
  }
  if (h.content != (online ? kBookContentOnlineMain : kBookContentOrdinary)) {
    d.reason = "contenu";
    return d;
  }
  // Besides forcing a rebuild after games were removed, this keeps the unsigned n - m below from
  // wrapping.
  if (n < h.games) {
    d.reason = "moins-de-parties";
    return d;
  }
  if (online) {
    BookFileHeader onlineHeader;
    if (!readBookHeader(paths.online, &onlineHeader)) {
      d.reason = "en-ligne-absente";
      return d;
    }
    // The two books of an online base are usable only as a pair from the same games.
    if (onlineHeader.games != h.games || onlineHeader.fingerprint != h.fingerprint) {
      d.reason = "en-ligne-differente";
      return d;
    }
  }
  // With no new games there is nothing to add, so a difference here means a full build. The
  // threshold is compared only in this case.
  if (h.games == n) {
    if (fingerprint == h.fingerprint && threshold == h.threshold) {
      d.mode = BookMode::UpToDate;
    } else {
      d.reason = "seuil-ou-empreinte";
    }
    return d;
  }
  const std::uint32_t m = h.games;
  // The book can be extended only if the m games it already counted are unchanged, so the
  // fingerprint is taken over those alone.
  if (computeBaseFingerprint(index, m) != h.fingerprint) {
    d.reason = "empreinte";
    return d;
  }
  // An empty book needs its own test, since additionsAllowed(0) is 5000 and would let it through.
  // A book of 100000 games accepts 20000 new ones.
  if (m == 0 || n - m > additionsAllowed(m)) {
    d.reason = "trop-de-nouvelles";
    return d;
  }
  d.mode = additionsUpToDate(paths, h, n, fingerprint, online) ? BookMode::UpToDate
                                                               : BookMode::Additions;
  return d;
}

bool countClassGames(GameIndex& index, std::uint32_t n, unsigned cadence, std::uint32_t* counted,
                     BookFatal* fatal) {
  std::vector<IndexEntry> block(kBlockEntries);
  *counted = 0;
  // The last block may be short: 100000 games are read as 65536 and then 34464. The cadence must
  // be at least 1, as it is used as an offset from the first custom flag.
  for (std::uint32_t start = 0; start < n; start += kBlockEntries) {
    const std::uint32_t count = std::min(kBlockEntries, n - start);
    if (index.ReadEntries(block.data(), start, count) != OK)
      return fail(fatal, "reading the index", "");
    for (std::uint32_t i = 0; i < count; ++i)
      if (block[i].GetFlag(kFlagCustom1 + cadence - 1)) ++*counted;
  }
  return true;
}

// The result is dropped, so a file that is not there does not stop the run.
void removeIfPresent(const std::string& path) { removeUtf8File(path.c_str()); }

bool buildPositionsStep(GameIndex& index, GameFile& games, const std::string& base, std::FILE* out,
                        BookFatal* fatal) {
  return buildPositionsFile(index, games, base, out, fatal);
}

}  // namespace

unsigned clampBookDepth(long depth) {
  if (depth < 0) return 200;  // read as unsigned, far above the limit
  return static_cast<unsigned>(std::clamp(depth, 2L, 200L));
}

// Unlike the depth, a negative number becomes 0 here.
unsigned clampBestGames(long bestGames) {
  return static_cast<unsigned>(std::clamp(bestGames, 0L, 200L));
}

bool runBookMain(const BookOptions& o, std::FILE* out, BookFatal* fatal) {
  // Clamping comes before decide because the headers store the clamped values: a depth of 500 is
  // stored as 200 and must compare equal on the next run.
  const unsigned depth = clampBookDepth(o.depth);
  const unsigned bestGames = clampBestGames(o.bestGames);
  renameOldBookFiles(o.base);
  const unsigned cadence = o.positionsOnly ? 0 : static_cast<unsigned>(o.cadence);
  const BookPaths paths = bookPaths(bookFileStem(o.base, static_cast<unsigned>(o.cadence)));

  GameIndex index;
  index.fileName = o.base;
  if (index.Open(FMODE_Read) != OK) return fail(fatal, "opening the index ", o.base + kIndexSuffix);
  GameFile games;
  if (games.Open(o.base.c_str(), FMODE_Read) != OK)
    return fail(fatal, "opening the games file ", o.base + kGameFileSuffix);
  const std::uint32_t n = index.header.numGames;
  const bool online = isOnlineBase(index.header.customFlagNames[4]);

  if (!o.positionsOnly) {
    std::uint32_t counted = n;
    if (cadence != 0 && !countClassGames(index, n, cadence, &counted, fatal)) return false;
    // Without a requested threshold it grows with the games counted, only those of the class when
    // one is set: 5 below 1200000 games, 6 from there, 10 at 2000000.
    const unsigned threshold = o.threshold > 0
                                   ? static_cast<unsigned>(std::min<long>(o.threshold, 0xFFFFFFFFL))
                               : counted < 1200000 ? 5
                                                   : counted / 200000;
    const std::uint64_t fingerprint = computeBaseFingerprint(index, n);
    Decision d = decide(o, paths, index, n, depth, bestGames, threshold, fingerprint, online);
    if (d.mode == BookMode::UpToDate) {
      // When the main book alone covers the base, addition books are superfluous. Otherwise it is
      // up to date only together with them, and they must stay.
      if (d.main.games == n) {
        removeIfPresent(paths.mainAdditions);
        removeIfPresent(paths.onlineAdditions);
      }
      std::fprintf(out, "A_JOUR %u\n", n);
      std::fflush(out);
    } else {
      const bool additions = d.mode == BookMode::Additions;
      if (additions) {
        std::fprintf(out, "MODE AJOUTS %u %u\n", d.main.games, n);
      } else {
        std::fprintf(out, "MODE COMPLET %s %u\n", d.reason, n);
        // Addition books continue the old main book, so they go before a new one replaces it.
        removeIfPresent(paths.mainAdditions);
        removeIfPresent(paths.onlineAdditions);
      }
      std::fflush(out);
      const std::time_t started = std::time(nullptr);

      CollectionSettings s;
      s.basePath = o.base;
      s.games = n;
      // Additions always start again after the main book's last game, so a new addition book
      // replaces the earlier one instead of extending it.
      s.firstGame = additions ? d.main.games : 0;
      s.depth = depth;
      // Additions keep the main book's threshold, whatever was requested, so both books are cut at
      // the same count.
      s.threshold = additions ? d.main.threshold : threshold;
      s.bestGames = bestGames;
      s.cadence = cadence;
      s.additions = additions;
      s.online = online;
      s.clock = rankClockNow();

      BookHeaderValues mainHeader;
      mainHeader.games = n;
      mainHeader.depth = depth;
      mainHeader.threshold = s.threshold;
      mainHeader.bestGames = bestGames;
      // An addition book carries the main book's fingerprint to show which book it belongs to; the
      // fingerprint of the whole base goes into allFingerprint.
      mainHeader.fingerprint = additions ? d.main.fingerprint : fingerprint;
      mainHeader.content = online ? kBookContentOnlineMain : kBookContentOrdinary;
      if (additions) {
        mainHeader.mainGames = d.main.games;
        mainHeader.allFingerprint = fingerprint;
      }
      BookHeaderValues onlineHeader = mainHeader;
      onlineHeader.content = kBookContentOnline;

      CollectionOutput written;
      if (!collectAndWriteBooks(s, index, games, additions ? paths.mainAdditions : paths.main,
                                additions ? paths.onlineAdditions : paths.online, mainHeader,
                                onlineHeader, out, &written, fatal))
        return false;
      // A base that is not online has no online book, so one left from earlier is removed, but
      // only once the full build has succeeded.
      if (!additions && !online) removeIfPresent(paths.online);
      std::fprintf(out, "%s %llu %llu %ld\n", additions ? "AJOUTS" : "OK",
                   static_cast<unsigned long long>(written.entries),
                   static_cast<unsigned long long>(written.moveRecords),
                   static_cast<long>(std::time(nullptr) - started));
      std::fflush(out);
    }
  }
  // The positions file depends on the base alone, not on a class, so a run for one class leaves it
  // out.
  if (o.noPositions || o.cadence != 0) return true;
  return buildPositionsStep(index, games, o.base, out, fatal);
}
