// A media file from outside, demuxed on its own: FFmpeg reads it through our
// reader on an open descriptor, the demuxer must be one of the containers
// Sonvel imports, and every further open a demuxer asks for (a playlist
// entry, a concat list, an external track) is refused. So a file can never
// make FFmpeg fetch an address or read another file.
//
//   auto source = TRY(core::ffmpeg::FileSource::create(fd));  // fd stays the caller's
//   auto format = TRY(core::ffmpeg::open_accepted(*source, "talk.mp3"));
//   ... av_read_frame(format.get(), packet) ...
//   if (source->pointed_past_end()) ...  // the container points beyond the file
//
// Header-only, like ffmpeg_handles.hpp: the includer links libavformat.
// A source and its demuxer belong to one thread.
#pragma once
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/ffmpeg_handles.hpp"
#include "core/result.hpp"

namespace core::ffmpeg {

// FFmpeg's text for an error code, in words even for codes it does not
// describe (a decoder may hand up a parser's private code).
inline std::string error_text(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  if (av_strerror(code, text.data(), text.size()) < 0) return "invalid data in the stream";
  return text.data();
}

// The demuxers of mp3, m4a/mp4, wav, flac, ogg, aac and mkv/webm, by the
// names FFmpeg gives them.
inline constexpr std::array<std::string_view, 7> kAcceptedDemuxers = {
    "mp3", "mov,mp4,m4a,3gp,3g2,mj2", "wav", "flac", "ogg", "aac", "matroska,webm"};
inline constexpr const char* kAcceptedDemuxerList = "mp3,mov,wav,flac,ogg,aac,matroska";

inline bool is_accepted_demuxer(const AVInputFormat* format) {
  if (!format || !format->name) return false;
  for (auto name : kAcceptedDemuxers)
    if (name == format->name) return true;
  return false;
}

// One regular file read through a 64 KiB buffer. Not movable: FFmpeg holds
// a pointer to it.
class FileSource {
 public:
  [[nodiscard]] static Result<std::unique_ptr<FileSource>> create(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return core::fail(error_text(AVERROR(errno)));
    std::unique_ptr<FileSource> source(new FileSource(fd, static_cast<std::int64_t>(info.st_size)));
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
    if (!buffer) return core::fail(error_text(AVERROR(ENOMEM)));
    source->io_ = avio_alloc_context(buffer, kBufferBytes, 0, source.get(), &FileSource::read, nullptr,
                                     &FileSource::seek);
    if (!source->io_) {
      av_free(buffer);
      return core::fail(error_text(AVERROR(ENOMEM)));
    }
    return source;
  }
  ~FileSource() {
    if (!io_) return;
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  AVIOContext* io() const { return io_; }
  std::int64_t size() const { return size_; }
  // Whether the demuxer was sent to an offset beyond the end of the file:
  // the container expects more than the file holds.
  bool pointed_past_end() const { return past_end_; }
  bool at_end() const { return io_ && avio_feof(io_); }

 private:
  static constexpr int kBufferBytes = 64 * 1024;

  FileSource(int fd, std::int64_t size) : fd_(fd), size_(size) {}

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<FileSource*>(opaque);
    for (;;) {
      ssize_t got = ::read(self->fd_, buffer, static_cast<std::size_t>(size));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return AVERROR(errno);
      if (got == 0) return AVERROR_EOF;
      return static_cast<int>(got);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<FileSource*>(opaque);
    if (whence & AVSEEK_SIZE) return self->size_;
    off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0) return AVERROR(errno);
    if (at > self->size_) self->past_end_ = true;
    return at;
  }

  int fd_;
  std::int64_t size_;
  AVIOContext* io_ = nullptr;
  bool past_end_ = false;
};

// A demuxer refuses nested opens through this.
inline int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The demuxer for the source's content, probed with `name` as the hint.
// Errors are details for the caller's prefix: FFmpeg's text, or words for
// content outside the accepted containers.
[[nodiscard]] inline Result<FormatHandle> open_accepted(FileSource& source, const std::string& name) {
  const AVInputFormat* probed = nullptr;
  int rc = av_probe_input_buffer2(source.io(), &probed, name.c_str(), nullptr, 0, 0);
  if (rc < 0) return core::fail(error_text(rc));
  if (!is_accepted_demuxer(probed)) {
    const std::string_view kind = probed && probed->name ? probed->name : "";
    if (kind == "hls" || kind == "concat" || kind == "dash")
      return core::fail("the file is a playlist of other files or addresses; Sonvel opens only the file itself");
    return core::fail(
        "its content is none of the media types Sonvel imports (MP3, M4A, MP4, WAV, FLAC, OGG, AAC, MKV, WEBM)");
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return core::fail(error_text(AVERROR(ENOMEM)));
  raw->pb = source.io();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = &refuse_open;
  raw->format_whitelist = av_strdup(kAcceptedDemuxerList);
  raw->protocol_whitelist = av_strdup("none");
  // avformat_open_input frees the context when it fails.
  rc = avformat_open_input(&raw, name.c_str(), probed, nullptr);
  if (rc < 0) return core::fail(error_text(rc));
  return FormatHandle(raw);
}

}  // namespace core::ffmpeg
