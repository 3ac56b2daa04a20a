// sonvel-frames: still frames of a video at a fixed interval as JPEG files
// (FFmpeg, rotation applied), and text recognition of image files
// (Tesseract), one JSON line per image. One job per run; failures are one
// line on stderr and status 1.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <leptonica/allheaders.h>
#include <stb_image_write.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "core/ffmpeg_handles.hpp"
#include "core/ffmpeg_input.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace {

// Upper bound on the pictures of one run; a longer video is cut off, not sampled more thinly.
constexpr std::size_t kMaxFrames = 720;
// Limit in pixels for both width and height. Larger pictures are scaled down in proportion,
// smaller ones keep their size.
constexpr int kMaxEdge = 1920;
constexpr int kJpegQuality = 85;

// Ends the process from any depth. The line is built first and written in one call, so it arrives
// whole. std::exit does not unwind the stack, so destructors of local objects, such as a
// half-built Extractor, do not run.
[[noreturn]] void fail(std::string_view message) {
  std::string line = "sonvel-frames: ";
  line += message;
  line += '\n';
  (void)!::write(2, line.data(), line.size());
  std::exit(1);
}

// ---- extract ----

struct ScaleFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Clockwise quarter turns that bring a recording upright (0-3).
int quarter_turns(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The display matrix is nine 32-bit numbers, 36 bytes; anything shorter is treated as no
  // rotation.
  if (!matrix || size < 9 * sizeof(int32_t)) return 0;
  // The library gives the angle counter-clockwise, hence the minus sign. It is NaN for a matrix
  // without a usable scale.
  double theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (!std::isfinite(theta)) return 0;
  // Brings the angle into the range from -0.9 up to 359.1, so small rounding errors around 0 do
  // not turn into a full circle. -90 gives floor(-0.2475) = -1 and becomes 270, which is 3 turns.
  theta -= 360.0 * std::floor(theta / 360.0 + 0.9 / 360.0);
  // Angles are rounded to the nearest quarter; 359 rounds to 4, which the remainder makes 0.
  return static_cast<int>(std::lround(theta / 90.0)) % 4;
}

// Three bytes per pixel, rows packed without padding. rotate() and the JPEG writer both rely on
// that layout.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Turns the picture clockwise by 0 to 3 quarters. Odd turns swap width and height; the number of
// bytes stays the same.
Rgb rotate(Rgb in, int turns) {
  if (turns == 0) return in;
  Rgb out;
  out.width = turns % 2 ? in.height : in.width;
  out.height = turns % 2 ? in.width : in.height;
  out.pixels.resize(in.pixels.size());
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      int nx, ny;
      // Maps a source pixel to its new place. In a picture 4 wide and 2 high, one turn sends (0,0)
      // to (1,0), the top right corner of the new 2 by 4 picture; three turns send it to (0,3),
      // the bottom left.
      if (turns == 1) { nx = in.height - 1 - y; ny = x; }
      else if (turns == 2) { nx = in.width - 1 - x; ny = in.height - 1 - y; }
      else { nx = y; ny = in.width - 1 - x; }
      const uint8_t* s = &in.pixels[(static_cast<size_t>(y) * in.width + x) * 3];
      uint8_t* d = &out.pixels[(static_cast<size_t>(ny) * out.width + nx) * 3];
      d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
    }
  }
  return out;
}

// One opened video with its decoder. The constructor either completes or ends the process, so the
// other methods need no checks for missing parts. frame_at() moves the shared read position and
// the decoder, but each call seeks anew, so calls do not depend on their order.
class Extractor {
 public:
  explicit Extractor(const std::string& video) {
    // The file alone, through an accepted container: a video that is really
    // a playlist or a list of other files opens nothing else.
    fd_ = ::open(video.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    // The check is made on the open descriptor, so it concerns the very file that will be read.
    // Folders, pipes and devices are refused; O_NONBLOCK keeps the open itself from waiting on a
    // pipe.
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) fail("no video track (or unsupported container)");
    auto source = core::ffmpeg::FileSource::create(fd_);
    if (!source) fail("no video track (or unsupported container)");
    // Stored in the member before the container is opened, since the demuxer reads through it for
    // as long as it exists.
    source_ = std::move(*source);
    auto opened = core::ffmpeg::open_accepted(*source_, video);
    if (!opened) fail("no video track (or unsupported container)");
    format_ = std::move(*opened);
    AVFormatContext* raw = format_.get();
    // Reads some packets to fill in stream details that the container's header may lack.
    if (avformat_find_stream_info(raw, nullptr) < 0) fail("no video track (or unsupported container)");
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      const AVStream* s = raw->streams[i];
      // Cover art rides in a video stream of one picture; it is no track.
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        index_ = static_cast<int>(i);
        break;
      }
    }
    if (index_ < 0) fail("no video track (or unsupported container)");
    stream_ = raw->streams[index_];
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) fail("no video track (or unsupported container)");
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), stream_->codecpar) < 0 ||
        avcodec_open2(decoder_.get(), codec, nullptr) < 0)
      fail("no video track (or unsupported container)");
    turns_ = quarter_turns(stream_);
  }

  // Length in seconds, from the stream if it knows it, else from the container. Stream times count
  // in time_base units: 128000 units of 1/12800 s are 10 s. The container counts in microseconds.
  // NAN means neither knows, and extract() rejects it.
  double duration() const {
    if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
      return static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
    if (format_->duration != AV_NOPTS_VALUE) return static_cast<double>(format_->duration) / AV_TIME_BASE;
    return NAN;
  }

  // The first frame at or after `seconds`, else the last one before the end.
  std::optional<Rgb> frame_at(double seconds) {
    const double base = av_q2d(stream_->time_base);
    const int64_t start = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
    // The target is in stream units and counted from the stream's own start, which need not be 0.
    // Second 3 at 1/12800 s per unit is start + 38400.
    const int64_t target = start + static_cast<int64_t>(seconds / base);
    // Backward means a key frame at or before the target, where decoding can begin. The frames
    // between it and the target are decoded and dropped by take().
    if (av_seek_frame(format_.get(), index_, target, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
    // Drops frames left from the previous position. It also takes the decoder out of the drained
    // state that reaching the end of the file puts it in; without this, later calls would get no
    // frames.
    avcodec_flush_buffers(decoder_.get());
    core::ffmpeg::PacketHandle packet(av_packet_alloc());
    core::ffmpeg::FrameHandle frame(av_frame_alloc());
    core::ffmpeg::FrameHandle last(av_frame_alloc());
    bool have_last = false;
    // Empties the decoder after each packet, since one packet may yield no frame or several.
    auto take = [&]() -> int {  // 1: found, 0: need more, -1: decoder done
      for (;;) {
        int rc = avcodec_receive_frame(decoder_.get(), frame.get());
        if (rc == AVERROR(EAGAIN)) return 0;
        if (rc < 0) return -1;
        // The target of a move must be empty, so the older frame is released first. last then
        // holds the newest frame, which is the fallback when the video ends before the target.
        av_frame_unref(last.get());
        av_frame_move_ref(last.get(), frame.get());
        have_last = true;
        const int64_t pts = last->best_effort_timestamp;
        // A frame without a timestamp cannot be compared with the target, so it is accepted.
        if (pts == AV_NOPTS_VALUE || pts >= target) return 1;
      }
    };
    int state = 0;
    while (state == 0) {
      int rc = av_read_frame(format_.get(), packet.get());
      if (rc < 0) {
        // The empty packet tells the decoder that no more input comes, so it hands out the frames
        // it was still holding back.
        avcodec_send_packet(decoder_.get(), nullptr);
        state = take();
        break;
      }
      if (packet->stream_index == index_) {
        avcodec_send_packet(decoder_.get(), packet.get());
        state = take();
      }
      // Every packet read must be released before the next read, including those of other streams.
      av_packet_unref(packet.get());
    }
    if (!have_last) return std::nullopt;
    return convert(*last);
  }

 private:
  std::optional<Rgb> convert(const AVFrame& f) {
    if (f.width <= 0 || f.height <= 0) return std::nullopt;
    int w = f.width, h = f.height;
    // The smaller of the two ratios keeps both edges within the limit: 3840x2160 gives 0.5 and
    // 1920x1080. The lower bound of 1 matters for thin strips: 10000x2 would round to a height of
    // 0.
    if (w > kMaxEdge || h > kMaxEdge) {
      const double scale = std::min(static_cast<double>(kMaxEdge) / w, static_cast<double>(kMaxEdge) / h);
      w = std::max(1, static_cast<int>(std::lround(w * scale)));
      h = std::max(1, static_cast<int>(std::lround(h * scale)));
    }
    // Made anew for each picture from the frame's own size and pixel format, not from what the
    // container announced.
    std::unique_ptr<SwsContext, ScaleFree> scaler(sws_getContext(f.width, f.height, static_cast<AVPixelFormat>(f.format),
                                                                 w, h, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr,
                                                                 nullptr, nullptr));
    if (!scaler) return std::nullopt;
    Rgb out{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3)};
    uint8_t* planes[1] = {out.pixels.data()};
    int strides[1] = {w * 3};
    if (sws_scale(scaler.get(), f.data, f.linesize, 0, f.height, planes, strides) <= 0) return std::nullopt;
    // Turning comes after scaling, so fewer pixels are moved; the size limit holds for both edges
    // and so survives the swap.
    return rotate(std::move(out), turns_);
  }

  int fd_ = -1;  // open until the process ends
  std::unique_ptr<core::ffmpeg::FileSource> source_;  // outlives the demuxer below
  core::ffmpeg::FormatHandle format_;
  core::ffmpeg::CodecHandle decoder_;
  AVStream* stream_ = nullptr;
  int index_ = -1;
  int turns_ = 0;
};

int extract(const std::vector<std::string>& args) {
  constexpr std::string_view kUsage = "usage: sonvel-frames extract <video> <outdir> <interval_secs>";
  // args[0] is the program and args[1] the mode, so three operands make five. Further ones are
  // ignored.
  if (args.size() < 5) fail(kUsage);
  const std::string& text = args[4];
  char* end = nullptr;
  const double interval = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "2s" stops the parse early and fails. The negated comparison
  // also rejects NaN, which "<= 0" would let through.
  if (text.empty() || end != text.c_str() + text.size() || !(interval > 0)) fail(kUsage);
  const fs::path out = args[3];
  std::error_code ignored;
  // An error here is not fatal. If the folder cannot be used, the writes below fail and the run
  // reports "OK 0".
  fs::create_directories(out, ignored);

  Extractor video(args[2]);
  const double duration = video.duration();
  if (!std::isfinite(duration) || duration <= 0) fail("could not read duration");
  std::vector<double> times;
  // The end itself is excluded: 10 s at interval 3 gives 0, 3, 6 and 9. The cap is tested first,
  // so even a tiny interval ends the loop.
  for (double t = 0; times.size() < kMaxFrames && t < duration; t += interval) times.push_back(t);

  std::size_t written = 0;
  for (double t : times) {
    auto frame = video.frame_at(t);
    if (!frame) continue;
    // The name carries the requested time in whole milliseconds, not the timestamp of the frame
    // found: 2.5 s becomes frame-2500.jpg.
    const auto name = "frame-" + std::to_string(static_cast<long long>(t * 1000.0)) + ".jpg";
    const fs::path path = out / name;
    // Only pictures that were really written are counted; one failed write does not stop the rest.
    if (stbi_write_jpg(path.c_str(), frame->width, frame->height, 3, frame->pixels.data(), kJpegQuality)) ++written;
  }
  std::printf("OK %zu\n", written);
  std::fflush(stdout);
  return 0;
}

// ---- ocr ----

std::string recognise(tesseract::TessBaseAPI* api, const std::string& path) {
  // No engine, an unreadable picture and a failed recognition all give an empty text, so the
  // caller can still print a line for the image.
  if (!api) return {};
  Pix* pix = pixRead(path.c_str());
  if (!pix) return {};
  api->SetImage(pix);
  std::string text;
  if (api->Recognize(nullptr) == 0) {
    // The iterator looks into results owned by the engine, so it is confined to this block and
    // gone before Clear() drops them.
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        // continue in a do-while goes to the condition, so Next() still advances past a missing or
        // blank line.
        if (!line) continue;
        std::string_view trimmed = core::text::trim(line.get());
        if (trimmed.empty()) continue;
        if (!text.empty()) text += '\n';
        text += trimmed;
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
  }
  api->Clear();
  pixDestroy(&pix);
  return text;
}

int ocr(const std::vector<std::string>& args, char** argv) {
  if (args.size() < 3) fail("usage: sonvel-frames ocr <image> [<image>…]");
  // Tesseract's OpenMP threads spin while they wait; on a busy machine one
  // picture then takes tens of seconds instead of one. The runtime reads its
  // limit when the program loads, so the run starts again with it set.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);
  }
  // Reached with the thread limit set, or when execv failed, as it returns only then; the run goes
  // on either way. Leptonica is silenced so that its complaints about unreadable pictures stay off
  // stderr.
  setMsgSeverity(L_SEVERITY_NONE);
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Without language data every image gets an empty text; the run goes on.
  if (api->Init(nullptr, "eng") != 0) api.reset();
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string text = recognise(api.get(), args[i]);
    std::string line = "{\"path\":" + core::text::json_quote(args[i]) + ",\"text\":" + core::text::json_quote(text) + "}\n";
    // Flushed per image, so a reader on a pipe gets each result as soon as it is ready.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  if (api) api->End();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A helper never outlives the app that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // It reads videos from outside and needs no network.
  (void)core::sandbox::refuse_network();
  // Keeps FFmpeg's own messages off stderr, which is meant for the single failure line.
  av_log_set_level(AV_LOG_QUIET);
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2) fail("usage: sonvel-frames extract|ocr …");
  if (args[1] == "extract") return extract(args);
  if (args[1] == "ocr") return ocr(args, argv);
  fail("unknown mode " + args[1]);
}
