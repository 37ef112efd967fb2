// The background writer behind ko_ecrire_fond: one thread that serves, in
// arrival order, the small file writes the scripts hand it (appending with
// rotation, replacing, deleting), so that a slow disk never stalls the
// interpreter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/error_codes.h"

enum WriteOperation : std::int32_t { WRITE_Append = 0, WRITE_Replace = 1, WRITE_Delete = 2 };

struct WriteRequest {
  WriteOperation operation = WRITE_Append;
  std::string path;
  std::string text;  // the bytes to write; empty for a deletion
  // Append only: when the file is larger than this before the append, it is
  // first moved to path + ".1". 0 or less: never.
  std::int64_t sizeLimit = 0;
};

// Performs one request on the calling thread and answers 0 or the first
// failure. A replacement goes through a ".tmp" file that is written, synced
// and closed before it replaces the file atomically, so a failed or short
// write leaves the old file as it was and no ".tmp" behind. A rotation
// replaces the ".1" file atomically too.
ErrorCode performWriteRequest(const WriteRequest& request);

class BackgroundWriter {
 public:
  BackgroundWriter() = default;
  // Serves what is still queued, then joins the thread.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Queues a request, starting the thread on first use. false (the request
  // dropped) when the thread cannot be started.
  bool Queue(WriteRequest request);
  // Waits until every queued request is done or the time has passed; true
  // when drained. Below 1 ms: looks once and returns.
  bool WaitDrained(std::int64_t milliseconds);
  // The code of the last request that failed (0 when none did), for tests
  // and diagnostics; the scripts are not told.
  ErrorCode LastFailure();

 private:
  void Serve(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any condition_;
  std::deque<WriteRequest> queue_;
  bool busy_ = false;
  ErrorCode lastFailure_ = OK;
  std::jthread thread_;  // last member: joined before the rest goes
};

extern BackgroundWriter backgroundWriter;
