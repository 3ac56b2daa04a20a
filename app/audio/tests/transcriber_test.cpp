// Real whisper.cpp decodes on the generated tiny model: the words are noise,
// so these tests check structure (times, speaker, trimming, filtering) and
// the handling of bad model files.
#include "audio/transcribe/transcriber.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <whisper.h>

#include "audio/asr/whisper.hpp"
#include "audio/audio.hpp"
#include "speech_fixture.hpp"
#include "tiny_whisper_model.hpp"

// Loads and runs Transcriber and WhisperEngine on model files generated in one temporary folder,
// which is removed when the test program ends. tiny_model() and speech() make their data on first
// use and share it between tests. The load test cuts and patches the bytes of the good model into
// broken files, while the decode tests send speech through transcribe() and check the result with
// expect_well_formed. environ is declared for run(), which passes it on to the program it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using transcribe::Segment;
using transcribe::Transcriber;

fs::path temp_dir() {
  // Made once, on first use; the pid in the name keeps test programs that run at the same time
  // apart.
  static const fs::path dir = [] {
    auto d = fs::temp_directory_path() / ("sonvel-transcriber-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

class RemoveTempDir : public ::testing::Environment {
 public:
  void TearDown() override {
    // With an error code, remove_all reports a failure here instead of throwing, so a leftover
    // file does not fail the run.
    std::error_code ec;
    fs::remove_all(temp_dir(), ec);
  }
};
// The variable exists so that the registration runs before main. googletest owns the object from
// then on and deletes it.
const auto* const g_cleanup = ::testing::AddGlobalTestEnvironment(new RemoveTempDir);

const std::string& tiny_model() {
  static const std::string path = [] {
    auto p = (temp_dir() / "tiny.bin").string();
    auto written = fixtures::write_tiny_whisper_model(p);
    // A throw leaves the static unset, so the next test that asks for the model tries to write it
    // again.
    if (!written) throw std::runtime_error(written.error());
    return p;
  }();
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so callers check the size.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool run(std::vector<std::string> argv) {
  std::vector<char*> args;
  // posix_spawnp wants writable strings; these point into argv, which is a copy that lives until
  // the call is over.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal counts as failed, as does any exit status but 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using test_support::load_wav_16k;

// A few seconds of speech from espeak-ng, or a synthetic voice-like signal
// where espeak-ng is missing.
const std::vector<float>& speech() {
  static const std::vector<float> samples = [] {
    const auto wav = (temp_dir() / "speech.wav").string();
    if (run({"espeak-ng", "-w", wav, "Hello there. The meeting starts at ten. Please send the notes."})) {
      auto s = load_wav_16k(wav);
      if (!s.empty()) return s;
    }
    // Four seconds of a tone of about 178 Hz (0.07 * 16000 / 2π) that swells and fades at about
    // 2.3 Hz, with a peak of at most 0.3. It is also used when the WAV file does not parse.
    std::vector<float> s(16000 * 4);
    for (std::size_t i = 0; i < s.size(); ++i)
      s[i] = 0.3f * std::sin(float(i) * 0.07f) * std::sin(float(i) * 0.0009f);
    return s;
  }();
  return samples;
}

void expect_well_formed(const std::vector<Segment>& segments, int64_t offset_ms, const std::string& speaker) {
  // An empty list passes, so a test that needs segments has to check for them itself.
  for (const auto& s : segments) {
    EXPECT_GE(s.t0_ms, offset_ms);
    EXPECT_GE(s.t1_ms, s.t0_ms);
    EXPECT_EQ(s.speaker, speaker);
    EXPECT_FALSE(s.text.empty());
    EXPECT_NE(s.text.front(), ' ');
    EXPECT_NE(s.text.back(), ' ');
    EXPECT_FALSE(transcribe::is_hallucination(s.text)) << s.text;
  }
}

TEST(DecodeThreads, LeavesTwoFree) {
  struct Case {
    unsigned hardware;
    int threads;
  };
  // Two are left free but the result does not go below two: 8 gives 6, while 3, 1 and 0 give 2.
  // Zero is what the standard library reports when the number is unknown.
  for (auto c : std::vector<Case>{{8, 6}, {5, 3}, {4, 2}, {3, 2}, {1, 2}, {0, 2}, {64, 62}})
    EXPECT_EQ(transcribe::decode_threads(c.hardware), c.threads) << c.hardware;
}

TEST(TranscriberLoad, BadModelFilesFailWithText) {
  const std::string good = read_file(tiny_model());
  ASSERT_GT(good.size(), 1000u);
  const auto dir = temp_dir() / "bad";
  // A folder with a model's name, for the last load below.
  fs::create_directories(dir / "folder.bin");

  auto header_with = [&](int field, int32_t value) {
    std::string bytes = good;
    // Fields count from 0 and follow the 4-byte magic, so field 6 starts at byte 28.
    std::memcpy(bytes.data() + 4 + 4 * field, &value, 4);
    return bytes;
  };
  // Offset of the first tensor record: magic, 11 header fields, filter
  // table, vocabulary.
  std::size_t first_tensor = 4 + 44 + 8 + 80 * 201 * 4 + 4;
  // The fixed part ends at byte 64380: the filter table is 80 * 201 floats with its two dimensions
  // before it, and the token count follows. Each vocabulary entry is a length and that many bytes,
  // so the first tensor can only be found by walking over them. The loop count has to match the
  // number of entries that the fixture writes.
  for (int i = 0; i < 50256; ++i) {
    uint32_t len;
    std::memcpy(&len, good.data() + first_tensor, 4);
    first_tensor += 4 + len;
  }
  std::string five_dims = good;
  const int32_t five = 5;
  // A tensor record starts with its number of dimensions, so this changes only that number.
  std::memcpy(five_dims.data() + first_tensor, &five, 4);

  // The first one-dimensional f32 tensor stored as two records of half the
  // length: the same weights in all, one record too many.
  std::string split_tensor;
  // Walks from record to record and stops at the first tensor that can be split.
  for (std::size_t at = first_tensor; at < good.size() && split_tensor.empty();) {
    int32_t head[4];
    std::memcpy(head, good.data() + at, sizeof head);  // n_dims, name length, type, first dim
    const auto [dims, name_length, type, first_dim] = head;
    std::size_t elements = 1;
    for (int d = 0; d < dims; ++d) {
      int32_t ne;
      std::memcpy(&ne, good.data() + at + 12 + 4 * d, 4);
      elements *= static_cast<std::size_t>(ne);
    }
    // Three 4-byte numbers, 4 bytes for each dimension, then the name; the data follows directly.
    const std::size_t header = 12 + 4 * static_cast<std::size_t>(dims) + static_cast<std::size_t>(name_length);
    const std::size_t data = elements * (type == 0 ? 4 : 2);  // f32 or f16 in the fixture
    // The length must be even to give two equal halves: 64 values become two records of 32, each
    // with 128 of the 256 data bytes.
    if (dims == 1 && type == 0 && first_dim % 2 == 0) {
      std::string half_header = good.substr(at, header);
      const int32_t half = first_dim / 2;
      // The first dimension sits at byte 12, after the three leading numbers.
      std::memcpy(half_header.data() + 12, &half, 4);
      split_tensor = good.substr(0, at) + half_header + good.substr(at + header, data / 2) + half_header +
                     good.substr(at + header + data / 2, data / 2) + good.substr(at + header + data);
    }
    at += header + data;
  }
  ASSERT_FALSE(split_tensor.empty());

  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
  };
  const std::vector<Case> cases = {
      {"missing.bin", std::nullopt},
      {"empty.bin", std::string()},
      {"text.bin", std::string("this is not a model\n")},
      {"magic-only.bin", good.substr(0, 4)},
      {"half.bin", good.substr(0, good.size() / 2)},
      {"one-byte-short.bin", good.substr(0, good.size() - 1)},
      {"no-weights.bin", good.substr(0, first_tensor)},
      {"huge-vocab.bin", header_with(0, 1 << 30)},
      {"state-mismatch.bin", header_with(6, 32)},
      {"zero-heads.bin", header_with(3, 0)},
      {"bad-ftype.bin", header_with(10, 77)},
      {"wide-state.bin", header_with(2, 4096)},
      {"five-dims.bin", five_dims},
      {"split-tensor.bin", split_tensor},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    if (c.bytes) write_file(path, *c.bytes);
    auto loaded = Transcriber::create(path.string());
    // Must stop here on a success, since error() is read next.
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_TRUE(loaded.error().starts_with("failed to load model: ")) << c.name << ": " << loaded.error();
  }
  // The full text is compared here, to show that the tensor count is what refuses this file and
  // not some other check.
  EXPECT_EQ(Transcriber::create((dir / "split-tensor.bin").string()).error(),
            "failed to load model: model tensor count does not match the model header");
  auto folder = Transcriber::create((dir / "folder.bin").string());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("failed to load model: "));

  // The engine is a second way in and has to report a bad file with the same prefix.
  auto engine = asr::whisper::WhisperEngine::create((dir / "missing.bin").string());
  ASSERT_FALSE(engine);
  EXPECT_TRUE(engine.error().starts_with("failed to load model: "));
}

TEST(Transcriber, EmptyChunkDecodesNothing) {
  auto transcriber = Transcriber::create(tiny_model());
  ASSERT_TRUE(transcriber) << transcriber.error();
  auto segments = transcriber->transcribe({}, 5000, "Me", std::nullopt);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_TRUE(segments->empty());
}

TEST(Transcriber, DecodesSpeechIntoTimedSegments) {
  auto transcriber = Transcriber::create(tiny_model());
  ASSERT_TRUE(transcriber) << transcriber.error();
  const auto& samples = speech();
  ASSERT_GT(samples.size(), 16000u);

  // Here 16000 is the chunk's start in milliseconds, not a sample rate, so no segment may begin
  // before 16 s.
  auto segments = transcriber->transcribe(samples, 16000, "Others", std::string("Vocabulary: Acme."));
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_FALSE(segments->empty());
  expect_well_formed(*segments, 16000, "Others");

  // The same Transcriber keeps working for the next chunk.
  auto next = transcriber->transcribe(samples, 0, "Me", std::nullopt);
  ASSERT_TRUE(next) << next.error();
  expect_well_formed(*next, 0, "Me");
}

TEST(Transcriber, DropsFillerThatWhisperReports) {
  const auto path = (temp_dir() / "filler.bin").string();
  // Each token of this model reads " [noise]", so whatever is decoded consists of filler.
  ASSERT_TRUE(fixtures::write_tiny_whisper_model(path, {.every_token = " [noise]"}));
  const auto& samples = speech();

  // whisper.cpp on its own reports segments for this model...
  ASSERT_TRUE(transcribe::load_cpu_backend());
  // The CPU backend has to be loaded before this call, because the test uses whisper.cpp directly.
  whisper_context* ctx = whisper_init_from_file_with_params(path.c_str(), whisper_context_default_params());
  ASSERT_NE(ctx, nullptr);
  auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.print_progress = false;
  ASSERT_EQ(whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size())), 0);
  const int raw_segments = whisper_full_n_segments(ctx);
  whisper_free(ctx);
  // Without this, the empty result below could also mean that the model had decoded nothing at
  // all.
  ASSERT_GT(raw_segments, 0);

  // ...and every one of them is a bracketed sound description.
  auto transcriber = Transcriber::create(path);
  ASSERT_TRUE(transcriber) << transcriber.error();
  auto segments = transcriber->transcribe(samples, 0, "Me", std::nullopt);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_TRUE(segments->empty());
}

TEST(Transcriber, CallsFromSeveralThreadsQueue) {
  auto transcriber = Transcriber::create(tiny_model());
  ASSERT_TRUE(transcriber) << transcriber.error();
  // Two seconds of speech, cut here once; the threads only read it.
  const std::vector<float> chunk(speech().begin(), speech().begin() + 16000 * 2);
  // Sized before the threads start, so each one writes its own element and the results need no
  // lock. The value given is a placeholder that each call replaces.
  std::vector<Result<std::vector<Segment>>> results(2, std::vector<Segment>{});
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = transcriber->transcribe(chunk, int64_t(i) * 1000, "Me", std::nullopt); });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i]) << results[i].error();
    expect_well_formed(*results[i], int64_t(i) * 1000, "Me");
  }
}

TEST(WhisperEngine, EmptyPromptMeansNoPrompt) {
  const auto& samples = speech();
  auto decode = [&](std::optional<std::string> prompt) {
    // A new engine for each call, so nothing left from the first decode can affect the second.
    auto engine = asr::whisper::WhisperEngine::create(tiny_model());
    EXPECT_TRUE(engine) << engine.error();
    EXPECT_EQ((*engine)->id(), "whisper");
    // Both calls carry the same term, so the prompt is the only difference between them.
    asr::EngineBias bias{{{"Acme", {}, 1.0f}}, std::move(prompt)};
    auto segments = (*engine)->transcribe(samples, 250, "Me", bias);
    EXPECT_TRUE(segments) << segments.error();
    return *segments;
  };
  auto with_empty = decode(std::string());
  auto without = decode(std::nullopt);
  // Compares whole segments, not only their number.
  EXPECT_EQ(with_empty, without);
  expect_well_formed(with_empty, 250, "Me");
}

}  // namespace
