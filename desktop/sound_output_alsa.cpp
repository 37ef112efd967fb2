// The ALSA side of the sound player: the "default" PCM, 16-bit little-endian
// interleaved frames, about four buffers of latency.
#include <alsa/asoundlib.h>

#include <mutex>

#include "desktop/sound_player.h"

namespace {

// ALSA prints its own complaints (no card, no such device) on standard
// error; the player answers false instead.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaSoundDevice : public SoundDevice {
 public:
  AlsaSoundDevice(snd_pcm_t* pcm, unsigned blockAlignment) : pcm_(pcm), block_(blockAlignment) {}
  ~AlsaSoundDevice() override {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }
  bool Write(const std::uint8_t* bytes, std::size_t size) override {
    snd_pcm_uframes_t frames = size / block_;
    while (frames > 0) {
      snd_pcm_sframes_t written = snd_pcm_writei(pcm_, bytes, frames);
      if (written < 0) written = snd_pcm_recover(pcm_, int(written), 1);  // an underrun
      if (written < 0) return false;
      frames -= snd_pcm_uframes_t(written);
      bytes += std::size_t(written) * block_;
    }
    return true;
  }

 private:
  snd_pcm_t* pcm_;
  unsigned block_;
};

}  // namespace

std::unique_ptr<SoundDevice> openAlsaSoundDevice(const WavFormat& format, std::size_t bufferBytes) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(quietAlsa); });
  if (format.channels == 0 || format.blockAlignment == 0 || format.averageBytesPerSecond == 0)
    return nullptr;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
  const unsigned latency =
      unsigned(std::uint64_t(bufferBytes) * 4 * 1000000 / format.averageBytesPerSecond);
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                         format.samplesPerSecond, 1, latency) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaSoundDevice>(pcm, format.blockAlignment);
}
