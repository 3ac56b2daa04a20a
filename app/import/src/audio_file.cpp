// Decoding imported media with FFmpeg (one regular file through our own
// reader, accepted containers only), downmixing, streaming resampling to
// 16 kHz, and the cutting of the samples into spans for the speech engine.
#include "import/audio_file.hpp"

#include <unistd.h>


#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "audio/audio.hpp"
#include "core/ffmpeg_handles.hpp"
#include "core/ffmpeg_input.hpp"
#include "core/text.hpp"
#include "regular_file.hpp"
#include "text_bits.hpp"

namespace import::audio {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kExtensions = {"mp3", "m4a", "mp4", "wav", "flac",
                                                        "ogg", "aac", "mkv", "webm"};

std::string av_error(int code) { return core::ffmpeg::error_text(code); }

std::string unsupported(const std::string& ext) {
  std::string list;
  for (auto e : kExtensions) {
    if (!list.empty()) list += ", ";
    for (char c : e) list += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return "unsupported audio type \"." + ext + "\" — import " + list;
}

// ---- FFmpeg handles only the import uses (the shared ones: core/ffmpeg_handles.hpp) ----
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

// Checked on the declared parameters before decoding and again on every
// buffer, since a stream may change its format midway.
Status check_format(int rate, int channels) {
  if (channels > kMaxChannels)
    return core::fail("unsupported audio: " + std::to_string(channels) + " channels are more than " +
                      std::to_string(kMaxChannels));
  if (rate < static_cast<int>(kMinSampleRate) || rate > static_cast<int>(kMaxSampleRate))
    return core::fail("unsupported audio: the sample rate of " + std::to_string(rate) +
                      " Hz is outside 8 kHz to 384 kHz");
  return {};
}

// One decoded buffer to 16 kHz mono: float conversion at its own rate, the
// channel mean, then the resampler of its rate.
class Converter {
 public:
  explicit Converter(std::vector<float>& out) : out_(out) {}

  Status add(const AVFrame& frame) {
    TRY_VOID(check_format(frame.sample_rate, frame.ch_layout.nb_channels));
    const auto rate = static_cast<std::uint32_t>(frame.sample_rate);
    if (!first_rate_) first_rate_ = rate;
    // A stream that changes rate (concatenated files) is resampled at each
    // buffer's own rate, so speed and times stay right.
    if (!resampler_ || resampler_->rate() != rate) resampler_.emplace(rate);
    const int channels = frame.ch_layout.nb_channels;
    if (channels <= 0 || frame.nb_samples <= 0 || rate == 0) return {};

    const auto frames = static_cast<std::size_t>(frame.nb_samples);
    const auto count = static_cast<std::size_t>(channels);
    if (frame.format == AV_SAMPLE_FMT_FLTP) {
      // Most decoders give float planes: the channel mean straight from them.
      mean_of_planes(reinterpret_cast<const float* const*>(frame.extended_data), count, frames);
    } else {
      std::span<const float> interleaved;
      if (frame.format == AV_SAMPLE_FMT_FLT) {
        interleaved = {reinterpret_cast<const float*>(frame.extended_data[0]), frames * count};
      } else {
        TRY_VOID(prepare_swr(frame));
        if (conversion_.size() < frames * count) conversion_.resize(frames * count);
        auto* target = reinterpret_cast<std::uint8_t*>(conversion_.data());
        int made = swr_convert(swr_.get(), &target, frame.nb_samples,
                               const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (made < 0) return core::fail("error decoding audio: " + av_error(made));
        interleaved = {conversion_.data(), static_cast<std::size_t>(made) * count};
      }
      mean_of_interleaved(interleaved, count);
    }
    resampler_->push(mono_, out_);
    return {};
  }

  std::optional<std::uint32_t> first_rate() const { return first_rate_; }

 private:
  // The plain channel mean, summed in channel order and divided once, as
  // audio::downmix_to_mono does, into the reused mono buffer.
  void mean_of_planes(const float* const* planes, std::size_t channels, std::size_t frames) {
    mono_.assign(planes[0], planes[0] + frames);
    if (channels == 1) return;
    for (std::size_t c = 1; c < channels; ++c)
      for (std::size_t f = 0; f < frames; ++f) mono_[f] += planes[c][f];
    const float divisor = static_cast<float>(channels);
    for (float& v : mono_) v /= divisor;
  }
  void mean_of_interleaved(std::span<const float> interleaved, std::size_t channels) {
    const std::size_t frames = interleaved.size() / channels;
    mono_.resize(frames);
    const float divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
      mono_[f] = channels == 1 ? sum : sum / divisor;
    }
  }

  Status prepare_swr(const AVFrame& frame) {
    if (swr_ && swr_format_ == frame.format && swr_rate_ == frame.sample_rate &&
        av_channel_layout_compare(&swr_layout_, &frame.ch_layout) == 0)
      return {};
    swr_.reset();
    av_channel_layout_uninit(&swr_layout_);
    SwrContext* made = nullptr;
    // This FFmpeg takes the layouts by non-const pointer but only reads them.
    auto* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
    int rc = swr_alloc_set_opts2(&made, layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, layout,
                                 static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
    swr_.reset(made);
    if (rc < 0 || !made) return core::fail("error decoding audio: " + av_error(rc));
    if ((rc = swr_init(made)) < 0) return core::fail("error decoding audio: " + av_error(rc));
    swr_format_ = frame.format;
    swr_rate_ = frame.sample_rate;
    av_channel_layout_copy(&swr_layout_, &frame.ch_layout);
    return {};
  }

 public:
  ~Converter() { av_channel_layout_uninit(&swr_layout_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

 private:
  std::vector<float>& out_;
  std::optional<StreamingResampler> resampler_;
  std::optional<std::uint32_t> first_rate_;
  std::vector<float> conversion_;
  std::vector<float> mono_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  int swr_format_ = -1;
  int swr_rate_ = 0;
  AVChannelLayout swr_layout_{};
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

std::uint32_t little32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t big(const unsigned char* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// Whether the file's own header says it is longer than it is: a RIFF size,
// or a top-level box of an MP4/M4A (the sound data before an index that was
// never written) that runs past the end. Asked only once the demuxer failed.
bool header_outruns_file(int fd, std::int64_t size) {
  unsigned char head[16];
  auto read_at = [&](std::int64_t offset) { return ::pread(fd, head, sizeof head, static_cast<off_t>(offset)); };
  if (read_at(0) < 12) return false;
  if (std::memcmp(head, "RIFF", 4) == 0) return 8 + static_cast<std::int64_t>(little32(head + 4)) > size;
  if (std::memcmp(head + 4, "ftyp", 4) != 0) return false;
  std::int64_t offset = 0;
  for (int boxes = 0; offset < size && boxes < 4096; ++boxes) {
    const auto got = read_at(offset);
    if (got < 8) return true;
    std::uint64_t box = big(head, 4);
    if (box == 1) {
      if (got < 16) return true;
      box = big(head + 8, 8);
    } else if (box == 0) {
      return false;  // the last box, to the end of the file
    }
    if (box < 8) return false;
    if (box > static_cast<std::uint64_t>(size - offset)) return true;
    offset += static_cast<std::int64_t>(box);
  }
  return false;
}

// Whether the container expects more than the file holds: it sent the
// reader past the end, or its index places a packet of the track there.
bool file_ends_early(const core::ffmpeg::FileSource& source, const AVStream& stream) {
  if (source.pointed_past_end()) return true;
  const int count = avformat_index_get_entries_count(&stream);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(&stream), i);
    if (entry && entry->pos + entry->size > source.size()) return true;
  }
  return false;
}

}  // namespace

bool is_audio_extension(std::string_view extension) {
  const std::string lower = core::text::ascii_lower(extension);
  for (auto e : kExtensions)
    if (lower == e) return true;
  return false;
}

void StreamingResampler::push(std::span<const float> block, std::vector<float>& out) {
  if (block.empty() || rate_ == 0) return;
  if (rate_ == 16000) {
    out.insert(out.end(), block.begin(), block.end());
    return;
  }
  const std::size_t carry = has_last_ ? 1 : 0;
  const std::size_t m = block.size() + carry;
  auto element = [&](std::size_t k) { return k < carry ? last_ : block[k - carry]; };
  const double step = static_cast<double>(rate_) / 16000.0;
  // pos_ never goes below 0, so truncation is the floor.
  while (static_cast<std::size_t>(pos_) + 1 < m) {
    const auto i = static_cast<std::size_t>(pos_);
    const float a = element(i);
    const float b = element(i + 1);
    const auto f = static_cast<float>(pos_ - static_cast<double>(i));
    out.push_back(a + (b - a) * f);
    pos_ += step;
  }
  last_ = block.back();
  has_last_ = true;
  pos_ -= static_cast<double>(m - 1);
}

Result<std::uint32_t> decode_audio_stream(const fs::path& path, const std::atomic<bool>* cancel, const DecodeSink& sink,
                                          std::size_t max_samples) {
  // Damaged files make FFmpeg warn on stderr for every packet; its errors
  // reach the user through the texts below.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  const std::string ext = detail::lower_extension(path);
  if (!is_audio_extension(ext)) return core::fail(unsupported(ext));

  auto file = detail::open_regular(path);
  if (!file) return core::fail("could not open file: " + file.error());
  const std::string read_prefix = "could not read \"" + ext + "\" audio: ";
  auto source = core::ffmpeg::FileSource::create(file->get());
  if (!source) return core::fail(read_prefix + source.error());
  // The file name lets the prober weigh the extension; nothing is opened by name.
  auto opened = core::ffmpeg::open_accepted(**source, path.string());
  if (!opened) {
    const bool ends_early = (*source)->pointed_past_end() || opened.error() == av_error(AVERROR_EOF) ||
                            header_outruns_file(file->get(), (*source)->size());
    return core::fail(read_prefix + (ends_early ? std::string(kEndsEarly) : opened.error()));
  }
  core::ffmpeg::FormatHandle format = std::move(*opened);
  (void)avformat_find_stream_info(format.get(), nullptr);

  int track = -1;
  bool any_audio = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    any_audio = true;
    if (par->codec_id != AV_CODEC_ID_NONE) {
      track = static_cast<int>(i);
      break;
    }
  }
  if (!any_audio) return core::fail("this file holds no audio stream");
  if (track < 0) return core::fail("the file contains no decodable audio track");

  const AVStream* stream = format->streams[track];
  const AVCodecParameters* par = stream->codecpar;
  // Some containers leave the rate to the first buffer; it is checked there.
  TRY_VOID(check_format(par->sample_rate > 0 ? par->sample_rate : static_cast<int>(kMinSampleRate),
                        par->ch_layout.nb_channels));
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return core::fail(std::string("no decoder for this audio codec: ") + avcodec_get_name(par->codec_id));
  core::ffmpeg::CodecHandle decoder(avcodec_alloc_context3(codec));
  if (!decoder) return core::fail("no decoder for this audio codec: out of memory");
  int rc = 0;
  if ((rc = avcodec_parameters_to_context(decoder.get(), par)) < 0 ||
      (rc = avcodec_open2(decoder.get(), codec, nullptr)) < 0)
    return core::fail("no decoder for this audio codec: " + av_error(rc));

  if (format->duration > 0 && sink.expect) {
    // A header may claim hours for a few bytes: no speech codec stores a
    // second in less than 1000 bytes, so a file's size bounds what it can hold.
    const auto max_seconds = static_cast<std::int64_t>(max_samples / 16000);
    const std::int64_t plausible = std::max<std::int64_t>(60, (*source)->size() / 1000);
    sink.expect(std::min({format->duration / AV_TIME_BASE + 1, max_seconds, plausible}));
  }
  // Output goes to the sink in blocks, so that the total is checked as it
  // grows and a streaming sink holds only one block.
  const std::size_t block = std::min<std::size_t>(16384, std::max<std::size_t>(max_samples, 1));
  std::vector<float> pending;
  std::size_t emitted = 0;
  auto flush = [&](std::size_t at_least) -> Status {
    if (pending.size() < at_least || pending.empty()) return {};
    if (emitted + pending.size() > max_samples) return core::fail(std::string(kTooLong));
    TRY_VOID(sink.samples(pending));
    emitted += pending.size();
    pending.clear();
    return {};
  };
  Converter converter(pending);
  core::ffmpeg::PacketHandle packet(av_packet_alloc());
  core::ffmpeg::FrameHandle frame(av_frame_alloc());
  if (!packet || !frame) return core::fail("error decoding audio: out of memory");

  auto receive_all = [&]() -> Status {
    for (;;) {
      int got = avcodec_receive_frame(decoder.get(), frame.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got == AVERROR_INVALIDDATA) continue;  // a malformed packet: skipped
      if (got < 0) return core::fail("error decoding audio: " + av_error(got));
      auto added = converter.add(*frame);
      av_frame_unref(frame.get());
      TRY_VOID(added);
      TRY_VOID(flush(block));
    }
  };

  std::size_t packets = 0;
  bool cut_short = false;
  for (;;) {
    if (cancelled(cancel)) return core::fail(std::string(kImportCancelled));
    rc = av_read_frame(format.get(), packet.get());
    if (rc < 0) {
      // A truncated file ends where its data ends.
      if (rc == AVERROR_EOF || (*source)->at_end()) {
        cut_short = rc != AVERROR_EOF;
        break;
      }
      return core::fail("error reading audio: " + av_error(rc));
    }
    if (packet->stream_index != track) {
      av_packet_unref(packet.get());
      continue;
    }
    ++packets;
    rc = avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN))
      return core::fail("error decoding audio: " + av_error(rc));
    TRY_VOID(receive_all());
  }
  // Drain what the decoder still holds.
  if (avcodec_send_packet(decoder.get(), nullptr) >= 0) TRY_VOID(receive_all());

  TRY_VOID(flush(1));
  if (emitted == 0) {
    const bool declared = stream->duration > 0 || format->duration > 0;
    if (cut_short || file_ends_early(**source, *stream) || (packets == 0 && declared && (*source)->at_end()))
      return core::fail(std::string(kEndsEarly));
    if (packets == 0) return core::fail("no audio could be decoded from this file: its audio track is empty");
    return core::fail("no audio could be decoded from this file: every audio packet in it is invalid");
  }
  return converter.first_rate().value_or(0);
}

Result<DecodedAudio> decode_audio_file(const fs::path& path, const std::atomic<bool>* cancel) {
  DecodedAudio result;
  DecodeSink sink{
      // Room for the declared length up front: growing by doubling would
      // hold the old and the new buffer at once near the end of a long file.
      .expect = [&](std::int64_t seconds) { result.samples.reserve(static_cast<std::size_t>(seconds) * 16000); },
      .samples = [&](std::span<const float> block) -> Status {
        result.samples.insert(result.samples.end(), block.begin(), block.end());
        return {};
      }};
  result.sample_rate = TRY(decode_audio_stream(path, cancel, sink));
  result.duration_ms = static_cast<std::int64_t>(result.samples.size()) * 1000 / 16000;
  return result;
}


std::vector<Span> chunk_spans(std::span<const float> samples, std::uint32_t target_s, std::uint32_t search_s) {
  constexpr std::size_t kRate = 16000;
  constexpr std::size_t kWindow = 1600;
  std::vector<Span> spans;
  const std::size_t total = samples.size();
  const std::size_t reach = std::min<std::size_t>(target_s / 2, search_s) * kRate;
  const std::size_t target = static_cast<std::size_t>(target_s) * kRate;
  std::size_t start = 0;
  while (start < total) {
    const std::size_t end = start + target;
    if (end >= total) {
      spans.emplace_back(start, total);
      break;
    }
    std::size_t cut = end;
    float best = std::numeric_limits<float>::max();
    if (reach > 0 && end >= reach) {
      for (std::size_t w = end - reach; w + kWindow <= end; w += kWindow) {
        double sum = 0.0;
        for (std::size_t i = w; i < w + kWindow; ++i) sum += static_cast<double>(samples[i]) * samples[i];
        const auto level = static_cast<float>(std::sqrt(sum / static_cast<double>(kWindow)));
        if (level < best) {
          best = level;
          cut = w + kWindow / 2;
        }
      }
    }
    // Never past the end, even with a target of 0 seconds.
    const std::size_t span_end = std::min(std::max(cut, start + kRate), total);
    spans.emplace_back(start, span_end);
    start = span_end;
  }
  return spans;
}

}  // namespace import::audio
