// The worker pool under every job (move, material, partial searches and the
// accelerator's signatures) on real games: any number of processors gives
// the serial answer byte for byte, the thresholds choose the mode, a
// memory-only base stays serial, failed opens and reads are redone
// serially, and a cancel leaves what each search promises. The host is
// injected, so no progress bar or event loop is involved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/scan_threads.h"
#include "core/utf8_file.h"
#include "search/accel_command.h"
#include "search/cmd_search.h"
#include "search/material_search.h"
#include "search/move_search.h"
#include "search/partial_search.h"
#include "search/scan_pool.h"
#include "storage/accel_file.h"
#include "tests/support/missing_oracle.h"
#include "tests/support/positions_file_bytes.h"
#include "tests/support/slot_fixture.h"
#include "tests/support/test_files.h"

namespace {

constexpr const char* kPgnExtract = "/usr/games/pgn-extract";
constexpr int kSampleGames = 21000;

ScanHost testHost(unsigned processors, bool stop = false) {
  ScanHost host;
  host.processors = [processors] { return processors; };
  host.progress = [](std::uint32_t, std::uint32_t, bool) {};
  host.windowEvents = [] {};
  host.stopRequested = [stop] { return stop; };
  return host;
}

enum class Job { Moves, Material, Partial, Signatures };
const Job kJobs[] = {Job::Moves, Job::Material, Job::Partial, Job::Signatures};

class SearchPool : public SlotTest {
 protected:
  void SetUp() override {
    SlotTest::SetUp();
    registerCommand(interp_, "ko_search", cmdSearch);
  }
  void TearDown() override {
#ifdef VORQ_FAULT_INJECTION
    faultseam::disarm();
#endif
    SlotTest::TearDown();
  }
  // The first games of the masters corpus in a database on disk.
  bool ImportSample(int games = kSampleGames) {
    const std::string corpus = std::string(VORQ_SHARED_DIR) + "/corpus/masters.pgn.gz";
    if (access(kPgnExtract, X_OK) != 0 || access(corpus.c_str(), R_OK) != 0) return false;
    const std::string sample = Path("sample.pgn");
    const std::string command = "zcat " + corpus + " | " + kPgnExtract + " -s --stopafter " +
                                std::to_string(games) + " -o " + sample;
    if (std::system(command.c_str()) != 0) return false;
    EXPECT_EQ(Call({"ko_base", "create", Path("base")}), TCL_OK) << Result();
    EXPECT_EQ(Call({"ko_base", "import", "file", sample}), TCL_OK) << Result();
    return currentSlot->numGames == static_cast<std::uint32_t>(games);
  }
  std::vector<std::uint8_t> FilterBytes() const {
    const Filter& f = *currentSlot->databaseFilter();
    return std::vector<std::uint8_t>(f.values.get(), f.values.get() + f.count);
  }
  // Runs a job over the current slot; the filter bytes (or signatures) and
  // the scan's outcome. `op` AND keeps the filter as the caller set it.
  ScanOutcome Run(Job job, const ScanHost& host, std::vector<std::uint8_t>* bytes,
                  FilterOp op = FilterOp::Reset, bool* stopped = nullptr, bool armed = false) {
    progressBar.armed = armed ? 1 : 0;
    SearchFrame frame(interp_);
    ScanOutcome scan;
    bool wasStopped = false;
    switch (job) {
      case Job::Moves: {
        MoveSearchRequest r;
        for (const char* text : {"Nf3", "Nc6"}) {
          vorqMotifT m;
          EXPECT_TRUE(parseMoveText(text, &m));
          r.motifs.push_back(m);
        }
        r.op = op;
        const MoveSearchOutcome o = runMoveSearch(frame, currentSlot, r, host);
        scan = o.scan;
        wasStopped = o.stopped;
        break;
      }
      case Job::Material: {
        const char* argv[] = {"ko_search", "material", "-wq",   "0 1", "-bq",      "0 1",
                              "-wr",       "0 2",      "-br",   "0 2", "-wb",      "0 2",
                              "-bb",       "0 2",      "-wn",   "0 2", "-bn",      "0 2",
                              "-wp",       "0 8",      "-bp",   "0 8", "-pattern", "yes wk g ?",
                              "-length",   "3",        "-flip", "1"};
        MaterialSearchRequest r;
        EXPECT_EQ(parseMaterialOptions(interp_, std::size(argv), argv, 2, &r), TCL_OK);
        r.op = op;
        const MaterialSearchOutcome o = runMaterialSearch(frame, currentSlot, r, host);
        scan = o.scan;
        wasStopped = o.stopped;
        break;
      }
      case Job::Partial: {
        const char* argv[] = {"ko_search", "partial", "-pieces", "{K g1} {k g8}", "-mirror", "1"};
        PartialSearchRequest r;
        EXPECT_EQ(parsePartialOptions(interp_, std::size(argv), argv, &r), TCL_OK);
        r.op = op;
        const PartialSearchOutcome o = runPartialSearch(frame, currentSlot, r, host);
        scan = o.scan;
        wasStopped = o.stopped;
        break;
      }
      case Job::Signatures: {
        std::vector<std::uint32_t> list(currentSlot->numGames);
        for (std::uint32_t g = 0; g < list.size(); ++g) list[g] = g;
        bytes->assign(list.size() * kMoveSignatureSize, 0);
        scan = runSignatureScan(currentSlot, list.data(), static_cast<std::uint32_t>(list.size()),
                                bytes->data(), armed, 0, currentSlot->numGames, host);
        wasStopped = !scan.completed;
        if (stopped != nullptr) *stopped = wasStopped;
        return scan;
      }
    }
    *bytes = FilterBytes();
    if (stopped != nullptr) *stopped = wasStopped;
    return scan;
  }
};

const char* jobName(Job job) {
  switch (job) {
    case Job::Moves: return "moves";
    case Job::Material: return "material";
    case Job::Partial: return "partial";
    case Job::Signatures: return "signatures";
  }
  return "";
}

TEST_F(SearchPool, AnyNumberOfProcessorsGivesTheSerialAnswer) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  for (Job job : kJobs) {
    SCOPED_TRACE(jobName(job));
    std::vector<std::uint8_t> serial;
    const ScanOutcome one = Run(job, testHost(1), &serial);
    EXPECT_EQ(one.threads, 1u);  // the pool was tried and declined
    std::size_t matched = 0;
    for (std::uint8_t b : serial) matched += b != 0;
    EXPECT_GT(matched, 100u);
    for (unsigned cpus : {2u, 3u, 16u}) {
      SCOPED_TRACE(cpus);
      std::vector<std::uint8_t> bytes;
      const ScanOutcome o = Run(job, testHost(cpus), &bytes);
      EXPECT_EQ(bytes, serial);
      EXPECT_EQ(o.threads, cpus < 3 ? 1u : std::min(cpus - 1, 16u));
      EXPECT_FALSE(o.redoneSerially);
    }
  }
}

// The walk before the move search's scan and its accelerator prefilter are
// shared out among the threads too: the same filter and the same count left
// by the prefilter for any number of processors, with a whole file and with
// one cut short (where the prefilter stops testing at the same game).
TEST_F(SearchPool, AcceleratorPrefilterOnAnyNumberOfProcessors) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  ASSERT_EQ(Call({"ko_search", "accel", "build"}), TCL_OK) << Result();
  const std::string path = currentSlot->baseName + kAccelSuffix;
  std::string whole;
  ASSERT_TRUE(readFile(path, whole));
  auto search = [this](unsigned cpus, std::int64_t* left) {
    MoveSearchRequest r;
    for (const char* text : {"e4", "c5", "Nf3", "d6"}) {
      vorqMotifT m;
      EXPECT_TRUE(parseMoveText(text, &m));
      r.motifs.push_back(m);
    }
    SearchFrame frame(interp_);
    *left = runMoveSearch(frame, currentSlot, r, testHost(cpus)).accelLeft;
    return FilterBytes();
  };
  // Cut in the middle of the file: the first block of signatures is no longer whole.
  for (std::size_t size : {whole.size(), accelRecordOffset(kSampleGames / 2)}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(writeFile(path, whole.substr(0, size)));
    std::int64_t serialLeft = 0;
    const std::vector<std::uint8_t> serial = search(1, &serialLeft);
    if (size == whole.size()) {
      EXPECT_GT(serialLeft, 100);
      EXPECT_LT(serialLeft, kSampleGames / 4);
    } else {
      EXPECT_EQ(serialLeft, -1);  // nothing could be tested
    }
    for (unsigned cpus : {3u, 16u}) {
      std::int64_t left = 0;
      EXPECT_EQ(search(cpus, &left), serial) << cpus;
      EXPECT_EQ(left, serialLeft) << cpus;
    }
  }
}

TEST_F(SearchPool, ThresholdsAndMemoryOnlyBases) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  // AND over a filter of exactly n games: every one is a candidate of the
  // wildcard move search and of the open material and partial searches.
  struct Case {
    Job job;
    std::uint32_t below;
  };
  for (const Case c :
       {Case{Job::Moves, 3000}, Case{Job::Material, 3000}, Case{Job::Partial, 20000}}) {
    for (std::uint32_t n : {c.below - 1, c.below}) {
      SCOPED_TRACE(std::string(jobName(c.job)) + " " + std::to_string(n));
      Filter& filter = *currentSlot->databaseFilter();
      for (std::uint32_t g = 0; g < filter.count; ++g) filter.Set(g, g < n ? 1 : 0);
      SearchFrame frame(interp_);
      ScanOutcome scan;
      if (c.job == Job::Moves) {
        MoveSearchRequest r;
        vorqMotifT any;
        ASSERT_TRUE(parseMoveText("?", &any));
        r.motifs = {any};
        r.op = FilterOp::And;
        scan = runMoveSearch(frame, currentSlot, r, testHost(8)).scan;
      } else if (c.job == Job::Material) {
        const char* argv[] = {"ko_search", "material", "-wq", "0 9", "-bq",     "0 9",
                              "-wr",       "0 9",      "-br", "0 9", "-wb",     "0 9",
                              "-bb",       "0 9",      "-wn", "0 9", "-bn",     "0 9",
                              "-wp",       "0 8",      "-bp", "0 8", "-filter", "AND"};
        MaterialSearchRequest r;
        ASSERT_EQ(parseMaterialOptions(interp_, std::size(argv), argv, 2, &r), TCL_OK);
        scan = runMaterialSearch(frame, currentSlot, r, testHost(8)).scan;
      } else {
        PartialSearchRequest r;
        r.op = FilterOp::And;
        scan = runPartialSearch(frame, currentSlot, r, testHost(8)).scan;
      }
      EXPECT_EQ(scan.threads, n < c.below ? 0u : 7u);
    }
  }

  // The same games in the clipbase: always serial, the same bytes.
  std::vector<std::vector<std::uint8_t>> onDisk;
  for (Job job : {Job::Moves, Job::Material, Job::Partial}) {
    onDisk.emplace_back();
    Run(job, testHost(16), &onDisk.back());
  }
  ASSERT_EQ(Call({"ko_base", "switch", "9"}), TCL_OK) << Result();
  ASSERT_EQ(Call({"ko_base", "import", "file", Path("sample.pgn")}), TCL_OK) << Result();
  ASSERT_TRUE(currentSlot->memoryOnly);
  int k = 0;
  for (Job job : {Job::Moves, Job::Material, Job::Partial}) {
    SCOPED_TRACE(jobName(job));
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(Run(job, testHost(16), &bytes).threads, 0u);
    EXPECT_EQ(bytes, onDisk[k++]);
  }
}

#ifdef VORQ_FAULT_INJECTION
TEST_F(SearchPool, FailedOpensAndReadsAreRedoneSerially) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  for (Job job : kJobs) {
    SCOPED_TRACE(jobName(job));
    std::vector<std::uint8_t> serial;
    Run(job, testHost(1), &serial);
    for (faultseam::Kind kind : {faultseam::Kind::Open, faultseam::Kind::Read}) {
      SCOPED_TRACE(kind == faultseam::Kind::Open ? "open" : "read");
      // Every worker's open, or one block read of some worker, fails.
      const bool open = kind == faultseam::Kind::Open;
      faultseam::arm(kind, open ? 1 : 4, faultseam::Failure::IoError, open);
      std::vector<std::uint8_t> bytes;
      const ScanOutcome o = Run(job, testHost(4), &bytes);
      const int calls = faultseam::calls(kind);
      faultseam::disarm();
      EXPECT_GE(calls, kind == faultseam::Kind::Open ? 3 : 4);
      EXPECT_TRUE(o.completed);
      EXPECT_TRUE(o.redoneSerially);
      EXPECT_EQ(bytes, serial);
    }
  }
}
#endif

// One set of threads serves a run's steps one after another: each task
// reaches exactly the lanes it was given, once, whatever the threads did
// before, and threads started between tasks take only the later ones.
TEST_F(SearchPool, ThreadsServeOneTaskAfterAnother) {
  ScanThreads threads;
  EXPECT_EQ(threads.Start(3, [](unsigned) { ADD_FAILURE() << "no thread runs yet"; }), 0u);
  std::vector<std::atomic<int>> runs(9);
  for (int round = 0; round < 200; ++round) {
    const unsigned want = round < 100 ? 1 + round % 5 : 1 + round % 8;
    ASSERT_EQ(threads.Ensure(round < 100 ? 5 : 8), round < 100 ? 5u : 8u);
    for (auto& r : runs) r = 0;
    ASSERT_EQ(threads.Start(want, [&runs](unsigned lane) { runs[lane].fetch_add(1); }), want);
    threads.Wait();
    for (unsigned lane = 0; lane < runs.size(); ++lane)
      ASSERT_EQ(runs[lane].load(), lane >= 1 && lane <= want ? 1 : 0) << round << " " << lane;
  }
  EXPECT_EQ(threads.Ensure(2), 2u);
  EXPECT_EQ(threads.Size(), 8u);
}

// Runs take the threads the process keeps, one run at a time: the threads a
// run started serve the next one, a run started while another holds them
// gets a set of its own, and the set is given back only after its task.
TEST_F(SearchPool, RunsTakeTheKeptThreadsOneAtATime) {
  std::atomic<int> ran{0};
  ScanThreads* kept = nullptr;
  {
    KeptScanThreads first;
    ASSERT_TRUE(first.Kept());
    kept = &first.Set();
    ASSERT_GE(kept->Ensure(3), 3u);
    {
      KeptScanThreads nested;
      EXPECT_FALSE(nested.Kept());
      EXPECT_NE(&nested.Set(), kept);
      EXPECT_EQ(nested.Set().Size(), 0u);
    }
    auto slowTask = [&ran](unsigned) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran.fetch_add(1);
    };
    EXPECT_EQ(kept->Start(3, slowTask), 3u);
  }
  EXPECT_EQ(ran.load(), 3);
  KeptScanThreads next;
  EXPECT_TRUE(next.Kept());
  EXPECT_EQ(&next.Set(), kept);
  EXPECT_GE(next.Set().Size(), 3u);
}

// A positions file that tells the truth about every game of the sample
// (all its bits set): its block is checked against the index from the
// hashes of the walk parts, so it serves on any number of processors and
// changes no result.
TEST_F(SearchPool, APositionsFileServesOnAnyNumberOfProcessors) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  auto search = [this](unsigned cpus, bool* served) {
    const char* argv[] = {"ko_search", "partial", "-pieces", "{K g1} {k g8}", "-mirror", "1"};
    PartialSearchRequest r;
    EXPECT_EQ(parsePartialOptions(interp_, std::size(argv), argv, &r), TCL_OK);
    SearchFrame frame(interp_);
    *served = runPartialSearch(frame, currentSlot, r, testHost(cpus)).positionsFileServed;
    return FilterBytes();
  };
  bool served = true;
  const std::vector<std::uint8_t> without = search(1, &served);
  EXPECT_FALSE(served);
  ASSERT_TRUE(writeFile(currentSlot->baseName + ".vqp",
                        positionsFileBytes(*currentSlot->index, currentSlot->numGames)));
  for (unsigned cpus : {1u, 3u, 16u}) {
    SCOPED_TRACE(cpus);
    EXPECT_EQ(search(cpus, &served), without);
    EXPECT_TRUE(served);
  }
}

// The canvas of an armed bar that asks for a stop at its fifth drawing.
int drawingsOfStoppingBar = 0;
int stoppingBar(ClientData, Tcl_Interp*, int, Tcl_Obj* const[]) {
  if (++drawingsOfStoppingBar == 5) progressBar.cancel = 1;
  return TCL_OK;
}

// A stop at a progress point of the material walk (here its fifth, at game
// 5000, inside the third walk part): the games walked before it that are no
// candidates leave the filter; the candidates and every game from there on
// keep their byte, however many threads share the walk.
TEST_F(SearchPool, AStopInTheMaterialWalkLeavesTheRestAsItWas) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  constexpr std::uint32_t kStop = 5000;
  Tcl_CreateObjCommand(interp_, "stoppingBar", stoppingBar, nullptr, nullptr);
  Filter& filter = *currentSlot->databaseFilter();
  std::vector<std::uint8_t> before(filter.count);
  for (std::uint32_t g = 0; g < filter.count; ++g)
    before[g] = static_cast<std::uint8_t>(g % 7 == 0 ? 0 : 1 + g % 3);
  // Games that keep a queen to the end are no candidates.
  const char* argv[] = {"ko_search", "material", "-wq", "0 0", "-bq", "0 0", "-wr",     "0 2",
                        "-br",       "0 2",      "-wb", "0 2", "-bb", "0 2", "-wn",     "0 2",
                        "-bn",       "0 2",      "-wp", "0 8", "-bp", "0 8", "-filter", "AND"};
  std::vector<std::uint8_t> first;
  for (unsigned cpus : {1u, 3u, 16u}) {
    SCOPED_TRACE(cpus);
    for (std::uint32_t g = 0; g < filter.count; ++g) filter.Set(g, before[g]);
    progressBar.armed = 1;
    progressBar.canvas = "stoppingBar";
    drawingsOfStoppingBar = 0;
    MaterialSearchRequest r;
    ASSERT_EQ(parseMaterialOptions(interp_, std::size(argv), argv, 2, &r), TCL_OK);
    SearchFrame frame(interp_);
    const MaterialSearchOutcome o = runMaterialSearch(frame, currentSlot, r, testHost(cpus));
    progressBar.canvas.clear();
    EXPECT_TRUE(o.stopped);
    const std::vector<std::uint8_t> bytes = FilterBytes();
    std::size_t left = 0, kept = 0, selected = 0, wrong = 0;
    std::uint32_t firstWrong = 0;
    for (std::uint32_t g = 0; g < filter.count; ++g) {
      selected += bytes[g] != 0;
      const bool keeps = bytes[g] == before[g];
      kept += g < kStop && keeps && before[g] != 0;
      left += g < kStop && !keeps && bytes[g] == 0;
      if (!keeps && (g >= kStop || bytes[g] != 0) && wrong++ == 0) firstWrong = g;
    }
    EXPECT_EQ(wrong, 0u) << "first at game " << firstWrong;
    EXPECT_GT(left, 100u);
    EXPECT_GT(kept, 100u);
    EXPECT_EQ(filter.selected, selected);
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
  }
}

TEST_F(SearchPool, CancelLeavesWhatEachSearchPromises) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  for (Job job : kJobs) {
    SCOPED_TRACE(jobName(job));
    std::vector<std::uint8_t> serial;
    Run(job, testHost(1), &serial);
    std::vector<std::uint8_t> bytes;
    bool stopped = false;
    // The stop is asked for before the scan: the poll made before the
    // workers start finds it, so no worker claims an item, however fast the
    // build.
    const ScanOutcome o = Run(job, testHost(3, true), &bytes, FilterOp::Reset, &stopped, true);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(o.completed);
    EXPECT_EQ(o.threads, 2u);  // the workers were started and joined
    ASSERT_EQ(bytes.size(), serial.size());
    std::size_t different = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == serial[i]) continue;
      ++different;
      // Moves and partial write 0 for what no worker reached; material
      // leaves the old byte (1 after the RESET); signatures stay zero.
      EXPECT_EQ(bytes[i], job == Job::Material ? 1 : 0) << i;
    }
    EXPECT_GT(different, 0u);
  }
}

// A stop that lands in the poll in which the workers finished every game
// leaves nothing untested: the search is not interrupted, and its filter is
// the full run's.
TEST_F(SearchPool, AStopAfterTheLastGameIsNoInterruption) {
  if (!ImportSample()) SKIP_OR_FAIL_IN_CI("pgn-extract or the corpus is missing");
  std::vector<std::uint8_t> serial;
  Run(Job::Partial, testHost(1), &serial);
  // The host answers a stop once a poll reports every game done.
  struct Seen {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool stopAtEnd = false;
  };
  bool landed = false;
  for (int attempt = 0; attempt < 10 && !landed; ++attempt) {
    auto seen = std::make_shared<Seen>();
    ScanHost host = testHost(3);
    host.progress = [seen](std::uint32_t done, std::uint32_t total, bool) {
      seen->done = done;
      seen->total = total;
    };
    host.stopRequested = [seen] {
      if (seen->total == 0 || seen->done < seen->total) return false;
      seen->stopAtEnd = true;
      return true;
    };
    std::vector<std::uint8_t> bytes;
    bool stopped = true;
    const ScanOutcome o = Run(Job::Partial, host, &bytes, FilterOp::Reset, &stopped, true);
    // Only a run whose workers ended between two polls lands the stop there.
    if (!seen->stopAtEnd) continue;
    landed = true;
    EXPECT_EQ(o.threads, 2u);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(bytes, serial);
  }
  EXPECT_TRUE(landed);
}

}  // namespace
