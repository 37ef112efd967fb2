// The sound player behind `ko_info playsound`: WAV files decoded once and
// kept, the output device kept open while sounds follow each other, and a
// feeder thread that keeps about four 20 ms buffers queued. A sound of the
// device's format starts at once in place of the current one; another
// format reopens the device; after 30 s without a sound the feeder closes
// the device and ends.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/wav_file.h"

// One open output device of the platform layer, fed from one thread.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  // Queues one buffer of frames (whole blocks); may block while the device
  // is full. false when the device failed.
  virtual bool Write(const std::uint8_t* bytes, std::size_t size) = 0;
};
// Opens the default output for the format, queueing about four buffers of
// bufferBytes; null when there is no device or it refuses the format.
using SoundDeviceOpener =
    std::function<std::unique_ptr<SoundDevice>(const WavFormat& format, std::size_t bufferBytes)>;

// The ALSA implementation: the "default" PCM.
std::unique_ptr<SoundDevice> openAlsaSoundDevice(const WavFormat& format, std::size_t bufferBytes);

// A buffer of a fiftieth of a second: bytes per second × 5 / 250, whole
// blocks; 0 when less than one block.
std::size_t soundBufferBytes(const WavFormat& format);

class SoundPlayer {
 public:
  explicit SoundPlayer(SoundDeviceOpener opener = openAlsaSoundDevice,
                       std::chrono::milliseconds idleClose = std::chrono::milliseconds(30000));
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Interpreter thread: true when the sound started playing; false for a
  // file this player does not play (missing, not 16-bit PCM WAV, no data),
  // no device, or a feeder that would not end.
  bool Play(const std::string& path);
  // How many times a device was opened (for tests and diagnostics).
  int DeviceOpens() const { return deviceOpens_; }
  // Whether the feeder runs (the device is open).
  bool Running();

 private:
  using Clock = std::chrono::steady_clock;
  void Feed(std::stop_token stop, std::size_t bufferBytes);
  bool StopFeeder();

  SoundDeviceOpener opener_;
  std::chrono::milliseconds idleClose_;
  std::map<std::string, SoundData> cache_;  // interpreter thread only; never emptied
  int deviceOpens_ = 0;

  std::mutex mutex_;  // guards what follows
  std::unique_ptr<SoundDevice> device_;
  WavFormat deviceFormat_;
  const SoundData* current_ = nullptr;
  std::size_t position_ = 0;
  Clock::time_point lastPlay_;
  bool closing_ = false;
  bool feederEnded_ = true;
  std::condition_variable ended_;
  std::jthread feeder_;
};

// The program's player.
bool playSound(const char* fileName);
// ko_info playsound -upkeep: nothing to do; answers 0.
int soundUpkeep();
