/*
 * Carries out file writes on one background thread, in the order they were queued. Queue starts
 * the thread on first use, Serve takes one request at a time and passes it to performWriteRequest,
 * and WaitDrained and LastFailure report on progress. mutex_ guards the queue, the busy mark and
 * the last error, but is released during the file work.
 */
#include "desktop/background_writer.h"

#include <chrono>
#include <string_view>
#include <system_error>

#include "core/utf8_file.h"

BackgroundWriter backgroundWriter;

namespace {

ErrorCode appendToFile(const WriteRequest& request) {
  // The size is tested before appending: with a limit of 100, a file of 100 bytes still grows and
  // one of 101 is rotated first. A limit of 0 or less turns rotation off.
  if (request.sizeLimit > 0) {
    FileInfo info;
    if (statUtf8File(request.path.c_str(), &info) && !info.isDirectory &&
        info.size > std::uint64_t(request.sizeLimit)) {
      // One atomic rename replaces an older ".1": there is never a moment
      // without either file.
      const std::string rotated = request.path + ".1";
      if (const ErrorCode code = replaceUtf8File(request.path.c_str(), rotated.c_str()))
        return code;
    }
  }
  FILE* file = openUtf8File(request.path.c_str(), "ab");
  if (file == nullptr) return ERROR_FileOpen;
  const ErrorCode written = fileWriteBlock(file, request.text.data(), request.text.size());
  const ErrorCode closed = fileClose(file);
  // The file is closed even after a failed write, and the write error takes precedence over the
  // close error.
  return written != OK ? written : closed;
}

}  // namespace

ErrorCode performWriteRequest(const WriteRequest& request) {
  switch (request.operation) {
    case WRITE_Delete: return removeUtf8File(request.path.c_str());
    case WRITE_Append: return appendToFile(request);
    case WRITE_Replace:
      return writeFileAtomically(request.path.c_str(), [&request](FILE* file) {
        return fileWriteBlock(file, request.text.data(), request.text.size());
      });
  }
  return ERROR_FileMode;
}

// Joining in the body keeps the mutex and the queue alive until Serve has written what is left.
BackgroundWriter::~BackgroundWriter() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool BackgroundWriter::Queue(WriteRequest request) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
    } catch (const std::system_error&) {
      // The request is not queued in this case; a later call tries to start the thread again.
      return false;
    }
  }
  queue_.push_back(std::move(request));
  condition_.notify_all();
  return true;
}

bool BackgroundWriter::WaitDrained(std::int64_t milliseconds) {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough, because Serve removes a request before writing it.
  const auto drained = [this] { return queue_.empty() && !busy_; };
  if (milliseconds < 1) return drained();
  return condition_.wait_for(lock, std::chrono::milliseconds(milliseconds), drained);
}

ErrorCode BackgroundWriter::LastFailure() {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

void BackgroundWriter::Serve(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A stop request (the program ends) still serves what was queued.
    condition_.wait(lock, stop, [this] { return !queue_.empty(); });
    // The wait ends with an empty queue only after a stop request.
    if (queue_.empty()) return;
    WriteRequest request = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Callers can go on queueing while the disk is slow.
    lock.unlock();
    const ErrorCode code = performWriteRequest(request);
    lock.lock();
    busy_ = false;
    // A later success does not clear an earlier failure.
    if (code != OK) lastFailure_ = code;
    // Waiters in WaitDrained share this condition with Serve, so all of them are woken to test
    // their own predicate.
    condition_.notify_all();
  }
}
