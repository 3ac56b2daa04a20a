// Walks a ggml whisper model file (header, mel filters, vocabulary, tensor
// records) and rejects anything the loader could not read safely.
#include "model_file.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>
#include <filesystem>

#include <ggml.h>

namespace transcribe {
namespace {

// Walks the file once from front to back, with Reader charging every read and skip against the
// file size so that no length field can lead past the end. check_model_file() range-checks the
// header, steps over the mel filters and vocabulary, then measures each tensor record without
// loading its weights. The record and element totals must finally equal what expected_tensors()
// and expected_elements() derive from the header. The first check that fails decides the error
// text.
constexpr uint32_t kMagic = 0x67676d6c;

// Keeps remaining_ in step with the stream position, so the stream must not be moved by other code
// meanwhile. It holds a reference, so the stream must outlive it. Integers are taken in the host's
// byte order.
class Reader {
 public:
  Reader(std::ifstream& in, uint64_t size) : in_(in), remaining_(size) {}

  uint64_t remaining() const { return remaining_; }

  bool i32(int32_t& v) { return raw(&v, sizeof v); }
  bool u32(uint32_t& v) { return raw(&v, sizeof v); }

  bool skip(uint64_t bytes) {
    // The test has to come before the seek: a file stream can seek beyond the end without failing,
    // and the truncation would go unnoticed.
    if (bytes > remaining_) return false;
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    remaining_ -= bytes;
    return static_cast<bool>(in_);
  }

 private:
  bool raw(void* out, std::size_t size) {
    if (size > remaining_) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    remaining_ -= size;
    return static_cast<bool>(in_);
  }

  std::ifstream& in_;
  uint64_t remaining_;
};

bool in_range(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

struct Header {
  int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer;
  int32_t n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

// Element count of every tensor the loader will allocate for this header.
int64_t expected_elements(const Header& h) {
  // Widened first so the products are computed in 64 bits: at the largest allowed state, 16384, 8
  // * s * s is already 2^31.
  const int64_t s = h.n_audio_state;
  // Four s by s matrices, three biases, and a norm with weight and bias. For s = 384 that is
  // 589824 + 1920 = 591744.
  const int64_t attention = 4 * s * s + 3 * s + 2 * s;  // q, k, v, out + biases + layer norm
  // Two matrices between widths s and 4s, their biases of 4s and s, and a norm of 2s.
  const int64_t mlp = 8 * s * s + 5 * s + 2 * s;
  // In order: positions, the first convolution (width 3, mels to s) and its bias, the second
  // (width 3, s to s) and its bias, then the closing norm.
  int64_t encoder = h.n_audio_ctx * s + 3 * h.n_mels * s + s + 3 * s * s + s + 2 * s +
                    h.n_audio_layer * (attention + mlp);
  // Attention counts twice per text layer, once for the text itself and once for the encoder's
  // output.
  int64_t decoder = h.n_text_ctx * s + int64_t{h.n_vocab} * s + 2 * s +
                    h.n_text_layer * (2 * attention + mlp);
  return encoder + decoder;
}

// The loader wants exactly this many tensor records: the encoder's
// positions, two convolutions and closing norm (7) and 15 per layer; the
// decoder's positions, token embedding and norm (4) and 24 per layer.
int expected_tensors(const Header& h) { return 11 + 15 * h.n_audio_layer + 24 * h.n_text_layer; }

}  // namespace

Status check_model_file(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return core::fail("no model file at " + path);
  if (!std::filesystem::is_regular_file(status)) return core::fail(path + " is not a regular file");
  const uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return core::fail("cannot read " + path + ": " + ec.message());
  if (size == 0) return core::fail("model file is empty");

  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("cannot open " + path + ": " + std::strerror(errno));
  Reader r(in, size);
  const auto truncated = [] { return core::fail("model file is truncated"); };

  uint32_t magic = 0;
  if (!r.u32(magic) || magic != kMagic) return core::fail("not a whisper model file (bad magic)");

  Header h{};
  // The list follows the order of the fields in the file, so changing it would assign values to
  // the wrong names.
  for (int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head, &h.n_audio_layer,
                         &h.n_text_ctx, &h.n_text_state, &h.n_text_head, &h.n_text_layer, &h.n_mels,
                         &h.ftype})
    if (!r.i32(*field)) return truncated();

  // Each head count is known to be at least 1 before it is used as a divisor, because && stops at
  // the first false test. The upper limits also keep the sums in expected_elements() within 64
  // bits.
  const bool sane = in_range(h.n_vocab, 1, 1 << 20) && in_range(h.n_audio_ctx, 1, 1 << 16) &&
                    in_range(h.n_audio_state, 1, 1 << 14) && in_range(h.n_audio_head, 1, h.n_audio_state) &&
                    h.n_audio_state % h.n_audio_head == 0 && in_range(h.n_audio_layer, 1, 256) &&
                    in_range(h.n_text_ctx, 1, 1 << 16) && h.n_text_state == h.n_audio_state &&
                    in_range(h.n_text_head, 1, h.n_text_state) && h.n_text_state % h.n_text_head == 0 &&
                    in_range(h.n_text_layer, 1, 256) && in_range(h.n_mels, 1, 1024) && h.ftype >= 0;
  if (!sane) return core::fail("model header holds impossible sizes");
  // ggml aborts the process on a weight type it does not know.
  const int32_t ftype = h.ftype % GGML_QNT_VERSION_FACTOR;
  if (!in_range(ftype, GGML_FTYPE_ALL_F32, GGML_FTYPE_MOSTLY_Q1_0) || ftype == GGML_FTYPE_MOSTLY_Q4_1_SOME_F16 ||
      ftype == 5 || ftype == 6)
    return core::fail("model header has an unknown weight type");

  int32_t n_mel = 0, n_fft = 0;
  if (!r.i32(n_mel) || !r.i32(n_fft)) return truncated();
  if (!in_range(n_mel, 0, 1024) || !in_range(n_fft, 0, 1 << 16)) return core::fail("model mel filter table is malformed");
  // The filter values are stepped over, not inspected: 80 by 201 entries skip 64320 bytes.
  if (!r.skip(uint64_t(n_mel) * uint64_t(n_fft) * sizeof(float))) return truncated();

  int32_t n_tokens = 0;
  if (!r.i32(n_tokens)) return truncated();
  if (!in_range(n_tokens, 0, 1 << 20)) return core::fail("model vocabulary is malformed");
  for (int32_t i = 0; i < n_tokens; ++i) {
    uint32_t length = 0;
    if (!r.u32(length) || !r.skip(length)) return truncated();
  }

  int64_t elements = 0;
  int tensors = 0;
  // Records run to the exact end of the file, so stray trailing bytes are read as one more record
  // and fail there or in the totals.
  while (r.remaining() > 0) {
    int32_t n_dims = 0, name_length = 0, type = 0;
    if (!r.i32(n_dims) || !r.i32(name_length) || !r.i32(type)) return truncated();
    // The type must be in range before the ggml size functions see it, as they use it to index a
    // table.
    if (!in_range(n_dims, 1, 4) || !in_range(name_length, 1, 1024) || !in_range(type, 0, GGML_TYPE_COUNT - 1))
      return core::fail("model tensor record is malformed");
    const auto ggml_t = static_cast<ggml_type>(type);
    const int64_t block = ggml_blck_size(ggml_t);
    const uint64_t type_size = ggml_type_size(ggml_t);
    // Also keeps the later count % block from dividing by zero.
    if (block <= 0 || type_size == 0) return core::fail("model tensor has an unknown type");
    int64_t count = 1;
    for (int d = 0; d < n_dims; ++d) {
      int32_t ne = 0;
      if (!r.i32(ne)) return truncated();
      if (ne <= 0) return core::fail("model tensor record is malformed");
      count *= ne;
      // Checked after every factor: count and ne are then both below 2^31 at each multiplication,
      // so the 64-bit product cannot overflow.
      if (count > INT32_MAX) return core::fail("model tensor is too large");
    }
    if (count % block != 0) return core::fail("model tensor record is malformed");
    if (!r.skip(static_cast<uint64_t>(name_length))) return truncated();
    // Quantized weights are stored in blocks. With 32 elements in 18 bytes, 1536 elements are 48
    // blocks, or 864 bytes.
    if (!r.skip(static_cast<uint64_t>(count / block) * type_size)) return truncated();
    elements += count;
    ++tensors;
  }
  if (tensors == 0) return core::fail("model file holds no weights");
  if (tensors != expected_tensors(h)) return core::fail("model tensor count does not match the model header");
  if (elements != expected_elements(h)) return core::fail("model weights do not match the model header");
  return {};
}

}  // namespace transcribe
