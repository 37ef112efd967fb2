/*
 * Plays decoded sounds through a device written to by one feeder thread. Play runs on the caller's
 * thread and either swaps the current sound under mutex_ or ends the old feeder, opens a device
 * and starts a new one. Feed copies a buffer at a time under the lock and writes it outside,
 * sending silence between sounds until the idle time has passed. closing_ and feederEnded_ tell
 * Play whether the feeder can still take a sound.
 */
#include "desktop/sound_player.h"

#include <algorithm>
#include <system_error>
#include <vector>

std::size_t soundBufferBytes(const WavFormat& format) {
  if (format.blockAlignment == 0) return 0;
  // Rounded down to whole blocks: 22050 bytes per second with 2-byte blocks gives 441, then 440.
  // The 64-bit product cannot overflow.
  const std::uint64_t bytes = std::uint64_t(format.averageBytesPerSecond) * 5 / 250;
  return std::size_t(bytes - bytes % format.blockAlignment);
}

SoundPlayer::SoundPlayer(SoundDeviceOpener opener, std::chrono::milliseconds idleClose)
    : opener_(std::move(opener)), idleClose_(idleClose) {}

SoundPlayer::~SoundPlayer() {
  // A feeder that ended by itself is still joinable until joined.
  if (feeder_.joinable()) {
    feeder_.request_stop();
    feeder_.join();
  }
}

bool SoundPlayer::Running() {
  std::lock_guard lock(mutex_);
  return device_ != nullptr && !feederEnded_;
}

bool SoundPlayer::Play(const std::string& path) {
  auto found = cache_.find(path);
  if (found == cache_.end()) {
    SoundData sound;
    if (!loadWavFile(path, &sound)) return false;
    // current_ points into this map. Map nodes don't move on insertion, so the pointer stays valid
    // while other sounds are added.
    found = cache_.emplace(path, std::move(sound)).first;
  }
  const SoundData& sound = found->second;
  {
    std::lock_guard lock(mutex_);
    // A feeder that has set closing_ will not read current_ again, so a sound handed to it would
    // be lost.
    if (device_ && !closing_ && !feederEnded_ && deviceFormat_ == sound.format) {
      current_ = &sound;
      position_ = 0;
      lastPlay_ = Clock::now();
      return true;
    }
  }
  // Called without mutex_, which StopFeeder locks itself.
  if (!StopFeeder()) return false;

  const std::size_t bufferBytes = soundBufferBytes(sound.format);
  if (bufferBytes == 0) return false;
  std::unique_ptr<SoundDevice> device = opener_(sound.format, bufferBytes);
  if (!device) return false;
  ++deviceOpens_;
  std::lock_guard lock(mutex_);
  device_ = std::move(device);
  deviceFormat_ = sound.format;
  closing_ = false;
  current_ = &sound;
  position_ = 0;
  lastPlay_ = Clock::now();
  feederEnded_ = false;
  try {
    feeder_ = std::jthread([this, bufferBytes](std::stop_token stop) { Feed(stop, bufferBytes); });
  } catch (const std::system_error&) {
    device_.reset();
    current_ = nullptr;
    feederEnded_ = true;
    return false;
  }
  return true;
}

// Asks a running feeder to close the device at its next round and waits for
// it (2 s at most). false when it did not end: its device and buffers are
// still in use and are not taken over.
bool SoundPlayer::StopFeeder() {
  if (!feeder_.joinable()) return true;
  {
    std::unique_lock lock(mutex_);
    // Backdating makes Feed's idle test true at its next round. The wait releases mutex_, so Feed
    // can get that far.
    lastPlay_ = Clock::now() - idleClose_ - std::chrono::milliseconds(1);
    current_ = nullptr;
    if (!ended_.wait_for(lock, std::chrono::milliseconds(2000), [this] { return feederEnded_; }))
      return false;
  }
  feeder_.join();
  return true;
}

void SoundPlayer::Feed(std::stop_token stop, std::size_t bufferBytes) {
  std::vector<std::uint8_t> buffer(bufferBytes);
  // Paced to real time, about four buffers ahead, so that a device that
  // takes everything at once (a null device) does not spin, and a new sound
  // is heard within about 80 ms.
  const std::chrono::microseconds period(
      std::int64_t(bufferBytes) * 1000000 /
      std::max<std::uint32_t>(deviceFormat_.averageBytesPerSecond, 1));
  Clock::time_point due = Clock::now();
  SoundDevice* device = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The raw pointer stays good without the lock: device_ is reset by this thread at its end, and
    // Play replaces it after joining. A blocking Write therefore doesn't hold up Play.
    device = device_.get();
  }
  bool failed = false;
  while (!stop.stop_requested() && !failed) {
    std::size_t filled = 0;
    {
      std::lock_guard lock(mutex_);
      if (current_ != nullptr) {
        const std::vector<std::uint8_t>& samples = current_->samples;
        filled = std::min(bufferBytes, samples.size() - position_);
        std::copy_n(samples.begin() + std::ptrdiff_t(position_), filled, buffer.begin());
        position_ += filled;
        if (position_ >= samples.size()) current_ = nullptr;
      } else if (Clock::now() - lastPlay_ > idleClose_) {
        closing_ = true;
        break;
      }
    }
    std::fill(buffer.begin() + std::ptrdiff_t(filled), buffer.end(), std::uint8_t(0));
    failed = !device->Write(buffer.data(), buffer.size());
    due += period;
    // With 20 ms periods the first four writes don't wait; after the fifth, due is start + 100 ms
    // and the thread sleeps until start + 20 ms.
    const Clock::time_point ahead = due - 4 * period;
    if (Clock::now() < ahead) std::this_thread::sleep_until(ahead);
  }
  // Reached on idle, stop and failed write alike. The device is gone before feederEnded_ lets
  // StopFeeder continue.
  std::lock_guard lock(mutex_);
  closing_ = true;
  device_.reset();
  current_ = nullptr;
  feederEnded_ = true;
  ended_.notify_all();
}

namespace {
SoundPlayer& programPlayer() {
  static SoundPlayer player;
  return player;
}
}  // namespace

bool playSound(const char* fileName) { return programPlayer().Play(fileName); }

int soundUpkeep() { return 0; }
