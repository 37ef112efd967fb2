#include "basecmd/import_pool.h"

#include <sched.h>
#include <tcl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/file_stream.h"
#include "core/game.h"
#include "core/record_buffer.h"
#include "slots/base_slot.h"
#include "storage/game_record_entry.h"

unsigned importProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? unsigned(n) : 1;
}

// One piece of the file: its bytes and the worker's reading of them.
struct ImportPool::Chunk {
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> data;  // the bytes, and a NUL after them
  std::uint32_t length = 0;
  std::uint64_t start = 0;     // the file offset of its first byte
  std::uint64_t progress = 0;  // a gzip file's compressed bytes read when it was cut
  bool gzip = false;
  bool utf8 = false;  // the file starts with a byte-order mark
  bool last = false;  // it ends at the end of the file
  // The last piece of a gzip file that is damaged or cut short: where.
  bool damaged = false;
  FileStream::GzipFailure failure;
  // The reading.
  std::uint8_t stickyIn = 0;
  std::uint8_t stickyOut = 0;
  bool cleanEnd = false;    // the reading stopped between games at its end
  std::uint32_t games = 0;  // games read (the parser's calls before the end)
  std::uint32_t lines = 0;
  std::vector<ImportedGame> out;
  std::vector<PgnRemark> tail;  // logged after its last game
};

struct ImportPool::Shared {
  std::mutex mutex;
  std::condition_variable readable;  // workers wait for pieces to read
  std::condition_variable parsed;    // the importing thread waits for read pieces
  std::condition_variable room;      // the reader waits for room
  std::deque<std::unique_ptr<Chunk>> raw;
  std::map<std::uint64_t, std::unique_ptr<Chunk>> done;
  std::uint64_t cut = 0;    // pieces cut so far
  std::uint64_t taken = 0;  // pieces the importing thread took
  std::size_t ahead = 8;    // pieces cut and not yet taken, at most
  bool readerEnded = false;
  bool stop = false;
  std::uint8_t sticky = 0;  // the importing thread's latest sticky choices
  std::unique_ptr<FileStream> stream;
  std::size_t chunkBytes = kImportChunkBytes;
  std::vector<std::unique_ptr<PgnParser>> parsers;  // one for each worker
  std::vector<std::jthread> threads;
};

namespace {

constexpr std::uint32_t kReadBlock = 1 << 20;
// A piece that finds no empty line before a tag is cut at a line start
// once it is this many times the usual size.
constexpr std::size_t kForcedCutFactor = 16;

bool readGame(PgnParser& parser, std::unique_ptr<Game>& game, RecordBuffer& buffer,
              ImportedGame& out) {
  parser.CollectRemarks(&out.remarks);
  const ErrorCode parsed = parser.ParseGame(game.get());
  parser.CollectRemarks(nullptr);
  if (parsed == ERROR_NotFound) return false;
  out.gameNumber = parser.gameNumber;
  out.lineNumber = parser.lineNumber;
  out.progress = parser.charsConsumed;
  out.entry.Init();
  if (encodeRecordWithEntry(*game, buffer, &out.entry) == OK) {
    out.record.assign(buffer.Data(), buffer.Data() + buffer.Length());
    const char* names[5] = {game->GetWhite(), game->GetBlack(), game->GetEvent(), game->GetSite(),
                            game->GetRound()};
    for (int i = 0; i < 5; ++i)
      out.names[i] = (names[i] == nullptr || *names[i] == '\0') ? "?" : names[i];
  } else {
    out.game = std::move(game);
    game = std::make_unique<Game>();
  }
  return true;
}

// The reading of one piece by a parser of its own, starting with the
// given sticky choices.
void readWholeChunk(PgnParser& parser, ImportPool::Chunk& chunk, std::uint8_t sticky) {
  bool given = false;
  parser.SetSourceBlocks(
      [&](const std::uint8_t** data, std::uint32_t* length) {
        if (given) return false;
        given = true;
        *data = chunk.data.data();
        *length = chunk.length;
        return true;
      },
      chunk.utf8);
  if (!chunk.utf8) parser.SetStickyEncodings(sticky);
  parser.SetCompressedFailure(chunk.damaged ? &chunk.failure : nullptr);
  parser.keepPreGameText = 0;
  chunk.stickyIn = sticky;
  chunk.out.clear();
  chunk.tail.clear();
  auto game = std::make_unique<Game>();
  // As large as the slot's own, so that a game too large fails alike.
  RecordBuffer buffer;
  buffer.Allocate(kSlotRecordBufferSize);
  bool sawEnd = false;
  for (;;) {
    ImportedGame item;
    if (!readGame(parser, game, buffer, item)) {
      chunk.tail = std::move(item.remarks);
      break;
    }
    sawEnd = parser.ReachedEnd();
    chunk.out.push_back(std::move(item));
  }
  chunk.cleanEnd = !sawEnd && chunk.tail.empty();
  chunk.games = parser.gameNumber - 1;
  chunk.lines = parser.lineNumber;
  chunk.stickyOut = parser.StickyEncodings();
}

// Where a piece that holds `length` bytes of `data` may be cut (the offset
// of the first byte of the next piece), looking from `from`; 0 for none.
std::size_t findCut(const std::uint8_t* data, std::size_t length, std::size_t from) {
  for (std::size_t i = std::max<std::size_t>(from, 2); i < length; ++i) {
    const void* hit = std::memchr(data + i, '[', length - i);
    if (hit == nullptr) return 0;
    i = static_cast<const std::uint8_t*>(hit) - data;
    if (data[i - 1] != '\n') continue;
    if (data[i - 2] == '\n' || (i >= 3 && data[i - 2] == '\r' && data[i - 3] == '\n')) return i;
  }
  return 0;
}

void readerThread(std::shared_ptr<ImportPool::Shared> shared) {
  using Chunk = ImportPool::Chunk;
  FileStream& stream = *shared->stream;
  const bool gzip = stream.Kind() == StreamKind::Gzip;
  std::vector<std::uint8_t> pending;
  std::size_t searched = 0;  // bytes of pending already looked at for a cut
  std::uint64_t start = 0;   // file offset of pending's first byte
  bool atEnd = false;
  bool first = true;
  bool utf8 = false;
  std::uint64_t seq = 0;
  const std::size_t size = shared->chunkBytes;
  while (!atEnd || !pending.empty()) {
    // Enough to cut, or the end.
    std::size_t cut = 0;
    while (!atEnd) {
      if (pending.size() >= size) {
        cut = findCut(pending.data(), pending.size(), std::max(searched, size));
        if (cut != 0) break;
        searched = pending.size() - 3;
        if (pending.size() >= size * kForcedCutFactor) {
          const auto it = std::find(pending.rbegin(), pending.rend(), '\n');
          if (it != pending.rend()) {
            cut = pending.rend() - it;
            break;
          }
        }
      }
      const std::size_t old = pending.size();
      pending.resize(old + kReadBlock);
      std::uint32_t got = 0;
      stream.ReadBytes(pending.data() + old, kReadBlock, &got);
      pending.resize(old + got);
      if (got == 0) atEnd = true;
      if (first && pending.size() >= 3) {
        first = false;
        if (pending[0] == 0xEF && pending[1] == 0xBB && pending[2] == 0xBF) {
          utf8 = true;
          pending.erase(pending.begin(), pending.begin() + 3);
          start = 3;
        }
      }
      {
        std::lock_guard lock(shared->mutex);
        if (shared->stop) return;
      }
    }
    if (pending.empty()) break;
    auto chunk = std::make_unique<Chunk>();
    const std::size_t length = cut != 0 ? cut : pending.size();
    chunk->seq = seq++;
    chunk->data.assign(pending.begin(), pending.begin() + length);
    chunk->data.push_back(0);
    chunk->length = static_cast<std::uint32_t>(length);
    chunk->start = start;
    chunk->progress = gzip ? stream.FileOffset() : start + length;
    chunk->gzip = gzip;
    chunk->utf8 = utf8;
    pending.erase(pending.begin(), pending.begin() + length);
    searched = 0;
    start += length;
    chunk->last = atEnd && pending.empty();
    if (chunk->last && stream.GzipFailed() != nullptr) {
      chunk->damaged = true;
      chunk->failure = *stream.GzipFailed();
    }
    std::unique_lock lock(shared->mutex);
    shared->room.wait(lock,
                      [&] { return shared->stop || shared->cut - shared->taken < shared->ahead; });
    if (shared->stop) return;
    shared->raw.push_back(std::move(chunk));
    ++shared->cut;
    shared->readable.notify_one();
  }
  std::lock_guard lock(shared->mutex);
  shared->readerEnded = true;
  shared->readable.notify_all();
  shared->parsed.notify_all();
}

void workerThread(std::shared_ptr<ImportPool::Shared> shared, PgnParser* parser) {
  // The parsers' codecs take the interpreter's encodings, which keep data
  // of their own for each thread that uses them: given back as it ends.
  struct TclThreadData {
    ~TclThreadData() { Tcl_FinalizeThread(); }
  } tclThreadData;
  for (;;) {
    std::unique_ptr<ImportPool::Chunk> chunk;
    std::uint8_t sticky = 0;
    {
      std::unique_lock lock(shared->mutex);
      shared->readable.wait(
          lock, [&] { return shared->stop || !shared->raw.empty() || shared->readerEnded; });
      if (shared->stop || shared->raw.empty()) return;
      chunk = std::move(shared->raw.front());
      shared->raw.pop_front();
      sticky = shared->sticky;
    }
    readWholeChunk(*parser, *chunk, sticky);
    std::lock_guard lock(shared->mutex);
    const std::uint64_t seq = chunk->seq;
    shared->done.emplace(seq, std::move(chunk));
    shared->parsed.notify_all();
  }
}

}  // namespace

ImportPool::ImportPool(std::unique_ptr<FileStream> stream, unsigned workers, std::size_t chunkBytes)
    : shared_(std::make_shared<Shared>()) {
  shared_->stream = std::move(stream);
  shared_->chunkBytes = std::max<std::size_t>(chunkBytes, 16);
  workers = std::max(1u, std::min(workers, kImportMaxWorkers));
  shared_->ahead = 3 * std::size_t(workers) + 2;
  // The workers' parsers are made here: making a codec asks the
  // interpreter for the system's encoding, which only its thread may do.
  for (unsigned i = 0; i < workers; ++i) {
    shared_->parsers.push_back(std::make_unique<PgnParser>());
    shared_->parsers.back()->InitText("");
  }
  shared_->threads.emplace_back(readerThread, shared_);
  for (unsigned i = 0; i < workers; ++i)
    shared_->threads.emplace_back(workerThread, shared_, shared_->parsers[i].get());
}

ImportPool::~ImportPool() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->readable.notify_all();
  shared_->room.notify_all();
  shared_->parsed.notify_all();
  for (std::jthread& thread : shared_->threads) thread.join();
  shared_->threads.clear();
  shared_->parsers.clear();
  shared_->stream->Close();
}

// The next piece in file order into chunk_ (waiting for its reading);
// false after the last.
bool ImportPool::TakeChunk() {
  std::unique_lock lock(shared_->mutex);
  shared_->parsed.wait(lock, [&] {
    return shared_->done.count(nextSeq_) != 0 || (shared_->readerEnded && nextSeq_ >= shared_->cut);
  });
  const auto it = shared_->done.find(nextSeq_);
  if (it == shared_->done.end()) return false;
  chunk_ = std::move(it->second);
  shared_->done.erase(it);
  ++shared_->taken;
  ++nextSeq_;
  shared_->room.notify_one();
  return true;
}

bool ImportPool::Next(ImportedGame& game) {
  game = ImportedGame();
  if (ended_) return false;
  for (;;) {
    if (serial_) return NextFromSerial(game);
    if (chunk_ && chunkGame_ < chunk_->out.size()) return NextFromChunk(game);
    if (chunk_) {
      // Its games are taken: the file reading goes on after it.
      gameBase_ += chunk_->games;
      lineBase_ += chunk_->lines;
      sticky_ = chunk_->stickyOut;
      const bool last = chunk_->last;
      if (last) {
        for (PgnRemark& remark : chunk_->tail) {
          remark.game += gameBase_;
          remark.line += lineBase_;
          game.remarks.push_back(std::move(remark));
        }
      }
      chunk_.reset();
      {
        std::lock_guard lock(shared_->mutex);
        shared_->sticky = sticky_;
      }
      if (last) {
        ended_ = true;
        return false;
      }
    }
    if (!TakeChunk()) {
      ended_ = true;
      return false;
    }
    chunkGame_ = 0;
    // Read with other sticky choices than the file's: read again here.
    if (!chunk_->utf8 && chunk_->stickyIn != sticky_) {
      PgnParser parser;
      readWholeChunk(parser, *chunk_, sticky_);
    }
    if (!chunk_->cleanEnd && !chunk_->last) StartSerial();
  }
}

bool ImportPool::NextFromChunk(ImportedGame& game) {
  game = std::move(chunk_->out[chunkGame_++]);
  for (PgnRemark& remark : game.remarks) {
    remark.game += gameBase_;
    remark.line += lineBase_;
  }
  game.gameNumber += gameBase_;
  game.lineNumber += lineBase_;
  game.progress = chunk_->gzip ? chunk_->progress : chunk_->start + game.progress;
  return true;
}

// One parser reads on from the start of chunk_ over the following pieces,
// until it stands between games at the start of a piece.
void ImportPool::StartSerial() {
  serial_ = std::make_unique<PgnParser>();
  serialGame_ = std::make_unique<Game>();
  if (!serialBuffer_) {
    serialBuffer_ = std::make_unique<RecordBuffer>();
    serialBuffer_->Allocate(kSlotRecordBufferSize);
  }
  serialHeld_ = std::move(chunk_);
  serialStart_ = serialHeld_->start;
  serialStopped_ = false;
  bool firstGiven = false;
  PgnParser* parser = serial_.get();
  serial_->SetSourceBlocks(
      [this, parser, firstGiven](const std::uint8_t** data, std::uint32_t* length) mutable {
        if (!firstGiven) {
          firstGiven = true;
        } else {
          if (serialHeld_->last) return false;
          // At the start of the next piece: when the reading stands between
          // games here, the piece's own reading fits from here on.
          if (parser->BetweenGames()) {
            serialStopped_ = true;
            return false;
          }
          if (!TakeChunk()) return false;
          serialHeld_ = std::move(chunk_);
          parser->SetCompressedFailure(serialHeld_->damaged ? &serialHeld_->failure : nullptr);
        }
        *data = serialHeld_->data.data();
        *length = serialHeld_->length;
        return true;
      },
      serialHeld_->utf8);
  if (!serialHeld_->utf8) serial_->SetStickyEncodings(sticky_);
  serial_->SetCompressedFailure(serialHeld_->damaged ? &serialHeld_->failure : nullptr);
  serial_->keepPreGameText = 0;
  serial_->gameNumber = gameBase_;
  serial_->lineNumber = lineBase_;
  serial_->charsConsumed = serialStart_;
}

bool ImportPool::NextFromSerial(ImportedGame& game) {
  if (readGame(*serial_, serialGame_, *serialBuffer_, game)) {
    if (serialHeld_->gzip) game.progress = serialHeld_->progress;
    return true;
  }
  // The reading ended: at the end of the file, or before the piece after
  // serialHeld_, whose own reading goes on from there.
  std::vector<PgnRemark> remarks = std::move(game.remarks);
  gameBase_ = serial_->gameNumber - 1;
  lineBase_ = serial_->lineNumber;
  sticky_ = serial_->StickyEncodings();
  const bool stopped = serialStopped_;
  serial_.reset();
  serialGame_.reset();
  serialHeld_.reset();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->sticky = sticky_;
  }
  if (!stopped) {
    game = ImportedGame();
    game.remarks = std::move(remarks);
    ended_ = true;
    return false;
  }
  // Stopping between games logs nothing; take the next piece.
  chunk_.reset();
  if (!Next(game)) return false;
  game.remarks.insert(game.remarks.begin(), remarks.begin(), remarks.end());
  return true;
}
