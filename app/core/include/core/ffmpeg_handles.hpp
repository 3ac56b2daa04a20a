// Owned FFmpeg demuxer and decoder handles: unique_ptr aliases with their
// deleters. Header-only on purpose: the core library neither includes nor
// links FFmpeg; a file that includes this header needs the libavformat and
// libavcodec headers and links them itself.
//
//   core::ffmpeg::FrameHandle frame(av_frame_alloc());
//   core::ffmpeg::FormatHandle format(raw_format);  // after avformat_open_input
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace core::ffmpeg {

struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using FormatHandle = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecHandle = std::unique_ptr<AVCodecContext, CodecFreer>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFreer>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFreer>;

}  // namespace core::ffmpeg
