// The sound player: the WAV chunk walk over hand-made files, the player's
// device handling against a recording device of the test, and ALSA's null
// device (an ALSA configuration of the test) so that no sound card is
// needed. The player tests run in the ThreadSanitizer tree too (CTest label
// "thread").
#include "desktop/sound_player.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low byte first, as RIFF files do: put32 turns 176400 (0x2B110) into the bytes 10 B1
// 02 00.
void put16(Bytes& b, unsigned v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}
// Reads exactly four characters, so a three-letter id needs its trailing space, as in "fmt " and
// "AVI ".
void putId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(id[i]));
}

// A format chunk: tag, channels, rate, bytes per second, block, bits.
Bytes fmtChunk(unsigned tag, unsigned channels, std::uint32_t rate, std::uint32_t byteRate,
               unsigned block, unsigned bits, std::uint32_t size = 16) {
  Bytes b;
  putId(b, "fmt ");
  put32(b, size);
  put16(b, tag);
  put16(b, channels);
  put32(b, rate);
  put32(b, byteRate);
  put16(b, block);
  put16(b, bits);
  // The real length follows the declared one: 18 appends two zero bytes, 14 cuts off the bits
  // field, and the next chunk still begins where the header says.
  b.resize(8 + size, 0);
  return b;
}
// The default 0xffffffff means "declare the real size". Another value is written as given and no
// padding is added, which lets a case declare a length its body does not have.
Bytes chunk(const char* id, const Bytes& body, std::uint32_t declared = 0xffffffff) {
  Bytes b;
  putId(b, id);
  put32(b, declared == 0xffffffff ? std::uint32_t(body.size()) : declared);
  b.insert(b.end(), body.begin(), body.end());
  // RIFF chunks start at even offsets: a body of 7 bytes declares 7 but occupies 8, and a walk
  // that forgot the pad byte would look for the next header one byte early.
  if (body.size() % 2 && declared == 0xffffffff) b.push_back(0);
  return b;
}
Bytes riff(std::initializer_list<Bytes> chunks, const char* form = "WAVE") {
  Bytes b;
  putId(b, "RIFF");
  // The RIFF size stays 0, so the accepted cases also require that parseWav does not depend on it.
  put32(b, 0);
  putId(b, form);
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

const Bytes kPcm = fmtChunk(1, 2, 44100, 176400, 4, 16);
// No value repeats, so samples taken from a wrong offset cannot compare equal.
const Bytes kSamples = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                        13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// Apart from shortFile, the refused files are longer than 44 bytes, so their length alone does not
// explain the refusal. In the case near 2^32 the body starts at offset 44, and 44 + 0xfffffff0 in
// 32 bits would wrap to 28, back inside the file.
TEST(WavFile, ChunkWalk) {
  struct Case {
    const char* what;
    Bytes file;
    bool ok;
    std::size_t samples;  // bytes taken when ok
  };
  Bytes cut = riff({kPcm, chunk("data", kSamples)});
  // The file has 12 + 24 + 32 = 68 bytes. Dropping the last 10 leaves 14 of the declared 24 sample
  // bytes, and these are kept although they are not whole blocks of 4.
  cut.resize(cut.size() - 10);
  Bytes shortFile = riff({kPcm});
  const Case cases[] = {
      {"16-bit PCM", riff({kPcm, chunk("data", kSamples)}), true, 24},
      {"an odd chunk before, padded",
       riff({chunk("LIST", Bytes(7, 'x')), kPcm, chunk("data", kSamples)}), true, 24},
      {"a longer fmt chunk",
       riff({fmtChunk(1, 2, 44100, 176400, 4, 16, 18), chunk("data", kSamples)}), true, 24},
      {"only the first data chunk",
       riff({kPcm, chunk("data", {1, 2, 3, 4}), chunk("data", Bytes(30, 9))}), true, 4},
      {"data cut at the end of the file", cut, true, 14},
      {"data before fmt", riff({chunk("data", kSamples), kPcm}), false, 0},
      {"no fmt", riff({chunk("data", kSamples), chunk("junk", Bytes(20, 0))}), false, 0},
      {"8-bit PCM", riff({fmtChunk(1, 1, 8000, 8000, 1, 8), chunk("data", kSamples)}), false, 0},
      {"float samples", riff({fmtChunk(3, 2, 44100, 352800, 8, 16), chunk("data", kSamples)}),
       false, 0},
      {"block alignment 0", riff({fmtChunk(1, 2, 44100, 176400, 0, 16), chunk("data", kSamples)}),
       false, 0},
      {"byte rate 0", riff({fmtChunk(1, 2, 44100, 0, 4, 16), chunk("data", kSamples)}), false, 0},
      {"fmt shorter than 16 bytes",
       riff({fmtChunk(1, 2, 44100, 176400, 4, 16, 14), chunk("data", kSamples)}), false, 0},
      {"empty data", riff({kPcm, chunk("data", {}), chunk("pad!", Bytes(8, 0))}), false, 0},
      {"a chunk size near 2^32 ends the walk",
       riff({kPcm, chunk("big ", Bytes(4, 0), 0xfffffff0u), chunk("data", kSamples)}), false, 0},
      {"not RIFF",
       [] {
         Bytes b = riff({kPcm, chunk("data", kSamples)});
         b[0] = 'X';
         return b;
       }(),
       false, 0},
      {"not WAVE", riff({kPcm, chunk("data", kSamples)}, "AVI "), false, 0},
      {"under 44 bytes", shortFile, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundData sound;
    EXPECT_EQ(parseWav(c.file.data(), c.file.size(), &sound), c.ok);
    if (!c.ok) continue;
    // In each accepted case the first data chunk begins like kSamples, also the one holding only
    // 1, 2, 3, 4, so comparing with a prefix is enough.
    EXPECT_EQ(sound.samples, Bytes(kSamples.begin(), kSamples.begin() + long(c.samples)));
    EXPECT_EQ(sound.format.formatTag, 1);
    EXPECT_EQ(sound.format.blockAlignment, 4);
    EXPECT_EQ(sound.format.averageBytesPerSecond, 176400u);
  }
}

// The byte rate is divided by 50 and rounded down to the block size: 176400 / 50 = 3528 is already
// a multiple of 4. A rate of 20 gives 0, and so does a block size of 0, which must not be divided
// by.
TEST(WavFile, BufferOfAFiftiethOfASecondInWholeBlocks) {
  EXPECT_EQ(soundBufferBytes({1, 2, 44100, 176400, 4, 16}), 3528u);
  EXPECT_EQ(soundBufferBytes({1, 1, 11025, 22050, 2, 16}), 440u);  // 441 down to whole blocks
  EXPECT_EQ(soundBufferBytes({1, 1, 10, 20, 2, 16}), 0u);
  EXPECT_EQ(soundBufferBytes({1, 1, 10, 20, 0, 16}), 0u);
}

// A device of the test: keeps what it is given; Write can be held.
struct Recorder {
  // Guards the fields below, which the feeder thread and the test share; changed is notified when
  // one of them moves on.
  std::mutex mutex;
  std::condition_variable changed;
  Bytes written;
  int writes = 0;
  bool hold = false;
  bool held = false;  // a Write waits for the hold to end
};
class RecordingDevice : public SoundDevice {
 public:
  // The recorder is borrowed: it has to outlive the device.
  explicit RecordingDevice(Recorder* r) : r_(r) {}
  bool Write(const std::uint8_t* bytes, std::size_t size) override {
    std::unique_lock lock(r_->mutex);
    // Announced before waiting, so that a test can tell the feeder is inside Write. The wait gives
    // up the mutex, which lets the test clear hold.
    r_->held = r_->hold;
    r_->changed.notify_all();
    r_->changed.wait(lock, [this] { return !r_->hold; });
    r_->held = false;
    r_->written.insert(r_->written.end(), bytes, bytes + size);
    ++r_->writes;
    r_->changed.notify_all();
    return true;
  }

 private:
  Recorder* r_;
};

class SoundPlayerThread : public ::testing::Test {
 protected:
  std::string WriteSound(const std::string& name, const WavFormat& f, const Bytes& samples) {
    const Bytes file = riff({fmtChunk(f.formatTag, f.channels, f.samplesPerSecond,
                                      f.averageBytesPerSecond, f.blockAlignment, f.bitsPerSample),
                             chunk("data", samples)});
    const std::string path = dir_.File(name);
    EXPECT_TRUE(writeFile(path, std::string(file.begin(), file.end())));
    return path;
  }
  // Every device opened here writes to the same recorder, so the bytes of successive devices
  // follow one another. opened_ has no lock; the tests read it only after Play has returned.
  SoundDeviceOpener Opener() {
    return [this](const WavFormat& format, std::size_t bufferBytes) {
      opened_.push_back({format, bufferBytes});
      return std::make_unique<RecordingDevice>(&recorder_);
    };
  }
  // Waits until at least n bytes were written; answers them.
  Bytes WaitForBytes(std::size_t n) {
    // After 20 s it answers whatever has arrived. The result is a copy, since the feeder may go on
    // appending; n = 0 takes a snapshot at once.
    std::unique_lock lock(recorder_.mutex);
    recorder_.changed.wait_for(lock, std::chrono::seconds(20),
                               [&] { return recorder_.written.size() >= n; });
    return recorder_.written;
  }
  ScratchDir dir_;
  Recorder recorder_;
  std::vector<std::pair<WavFormat, std::size_t>> opened_;
};

const WavFormat kMono = {1, 1, 8000, 16000, 2, 16};  // buffers of 320 bytes
const WavFormat kStereo = {1, 2, 8000, 32000, 4, 16};

TEST_F(SoundPlayerThread, PlaysTheSamplesThenSilenceAndRestartsWithoutReopening) {
  Bytes samples(1000);
  // Values run from 1 to 251, never 0, so samples cannot pass for silence. The period does not
  // divide the 320-byte buffer, so a repeated or swapped buffer shows.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t(i % 251 + 1);
  const std::string a = WriteSound("a.wav", kMono, samples);
  SoundPlayer player(Opener(), std::chrono::milliseconds(200));
  ASSERT_TRUE(player.Play(a));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].second, 320u);
  // 1000 bytes: three full buffers and 40 bytes, the rest of the fourth silent.
  Bytes first = WaitForBytes(1280);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 1000), samples);
  EXPECT_EQ(Bytes(first.begin() + 1000, first.begin() + 1280), Bytes(280, 0));

  // The same file again while the device is open: no new device, the sound
  // from its start.
  const std::size_t before = WaitForBytes(0).size();
  ASSERT_TRUE(player.Play(a));
  EXPECT_EQ(player.DeviceOpens(), 1);
  // Silence may still be written between the snapshot and the restart, so the sound is searched
  // for, not expected at a fixed offset; 2000 bytes leave room for such silence and the 1000 of
  // the sound.
  Bytes again = WaitForBytes(before + 2000);
  const auto start =
      std::search(again.begin() + long(before), again.end(), samples.begin(), samples.end());
  EXPECT_NE(start, again.end());

  // Another format reopens the device.
  const std::string b = WriteSound("b.wav", kStereo, Bytes(64, 7));
  ASSERT_TRUE(player.Play(b));
  EXPECT_EQ(player.DeviceOpens(), 2);
  EXPECT_TRUE(opened_.back().first == kStereo);

  // 0.2 s of silence after the last sound: the device is closed.
  for (int i = 0; i < 200 && player.Running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(player.Running());
  // The format is the same as last time, yet a third open is expected: reuse needs a device that
  // is still open, not just an equal format.
  ASSERT_TRUE(player.Play(b));
  EXPECT_EQ(player.DeviceOpens(), 3);
}

TEST_F(SoundPlayerThread, RefusesWhatItCannotPlay) {
  SoundPlayer none([](const WavFormat&, std::size_t) { return std::unique_ptr<SoundDevice>(); });
  EXPECT_FALSE(none.Play(WriteSound("ok.wav", kMono, Bytes(100, 1))));
  SoundPlayer player(Opener());
  EXPECT_FALSE(player.Play(dir_.File("missing.wav")));
  EXPECT_FALSE(player.Play(WriteSound("eight.wav", {1, 1, 8000, 8000, 1, 8}, Bytes(100, 1))));
  // Both files were refused before the opener was called.
  EXPECT_EQ(player.DeviceOpens(), 0);
}

TEST_F(SoundPlayerThread, AFeederThatDoesNotEndIsNotReused) {
  SoundPlayer player(Opener());
  ASSERT_TRUE(player.Play(WriteSound("a.wav", kMono, Bytes(100, 1))));
  // The first buffer has gone through, so the feeder is running before the hold is set.
  WaitForBytes(320);
  {
    // The device stops taking buffers, with the feeder inside a write.
    std::unique_lock lock(recorder_.mutex);
    recorder_.hold = true;
    ASSERT_TRUE(recorder_.changed.wait_for(lock, std::chrono::seconds(20),
                                           [this] { return recorder_.held; }));
  }
  const std::string b = WriteSound("b.wav", kStereo, Bytes(100, 2));
  // Stereo needs another device, but the feeder is stuck in the old one. Play must return false
  // while the hold lasts, not wait for ever, and must not open a second device beside it.
  EXPECT_FALSE(player.Play(b));
  EXPECT_EQ(player.DeviceOpens(), 1);
  {
    std::lock_guard lock(recorder_.mutex);
    recorder_.hold = false;
  }
  // Without this the feeder would sleep on with hold already cleared. Once its write ends, the
  // same Play succeeds.
  recorder_.changed.notify_all();
  EXPECT_TRUE(player.Play(b));
  EXPECT_EQ(player.DeviceOpens(), 2);
}

TEST(SoundPlayerAlsa, NullDeviceAndNoDevice) {
  ScratchDir dir;
  const std::string null = dir.File("null.conf"), missing = dir.File("missing.conf");
  ASSERT_TRUE(writeFile(null, "pcm.!default { type null }\n"));
  ASSERT_TRUE(writeFile(missing, "pcm.!default { type hw card 99 device 0 }\n"));
  Bytes samples(4000, 3);
  const Bytes file = riff({kPcm, chunk("data", samples)});
  const std::string wav = dir.File("sound.wav");
  ASSERT_TRUE(writeFile(wav, std::string(file.begin(), file.end())));

  // Set before the player exists. Each player lives in its own block, so the first is destroyed
  // before the variable changes.
  setenv("ALSA_CONFIG_PATH", null.c_str(), 1);
  {
    SoundPlayer player;
    EXPECT_TRUE(player.Play(wav));
    EXPECT_TRUE(player.Play(wav));
    EXPECT_EQ(player.DeviceOpens(), 1);
  }
  setenv("ALSA_CONFIG_PATH", missing.c_str(), 1);
  {
    SoundPlayer player;
    EXPECT_FALSE(player.Play(wav));
  }
  // Keeps the test's configuration from reaching later tests in this process.
  unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
