// The PulseAudio input host: default source lookup and record streams, each
// on a threaded main loop of its own (the handles live in audio/pulse.hpp).
#include "audio/pulse_input.hpp"

#include <pulse/pulseaudio.h>

#include <mutex>

#include "audio/pulse.hpp"

namespace audio {
namespace {

// Device lookups and recording take separate paths here. A lookup opens a short-lived connection,
// holds its loop lock and blocks until the server has answered; nothing is cached between calls.
// For recording, build_input_stream checks the sample format, hands a fresh connection to a
// PulseStream and opens it corked, so audio flows only once start() uncorks it. From then on
// PulseAudio's thread feeds deliver(), which cuts the bytes at frame boundaries before the
// caller's data callback gets them.
struct SourceFacts {
  bool found = false;
  bool monitor = false;
  std::string description;
  pa_sample_spec spec{};
};

// Runs under the loop's lock.
std::optional<std::string> default_source_name(pulse::Connection& connection) {
  auto names = connection.server_names();
  if (!names || names->default_source.empty()) return std::nullopt;
  return names->default_source;
}

// Runs under the loop's lock.
SourceFacts source_facts(pulse::Connection& connection, const std::string& name) {
  struct Answer {
    pulse::Connection* connection;
    SourceFacts facts;
  } answer{&connection, {}};
  // The callback comes once with eol 0 for the source, then once with a nonzero eol that ends the
  // list or reports an error. An unknown name brings only the latter, so found stays false. The
  // callback writes into answer on this stack frame, so the operation must be over before the
  // function returns.
  auto* op = pa_context_get_source_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info) {
          a->facts.found = true;
          a->facts.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
          // The text is copied because info is valid only during the callback; a null description
          // becomes empty, since std::string can't be built from null.
          a->facts.description = info->description ? info->description : "";
          a->facts.spec = info->sample_spec;
        }
        a->connection->signal();
      },
      &answer);
  connection.wait_for(op);
  return answer.facts;
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::unique_ptr<pulse::Connection> connection, InputCallbacks callbacks, std::size_t frame_bytes)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)), frame_bytes_(frame_bytes) {}

  Status open(const InputDevice& device, const pa_sample_spec& spec) {
    pulse::Lock held(*connection_);
    pulse::RecordHandlers handlers;
    // Captures this, so the object must not move while the stream lives; it is kept behind a
    // unique_ptr.
    handlers.data = [this](std::span<const std::byte> bytes) { deliver(bytes); };
    handlers.failed = callbacks_.error;
    stream_ = TRY(pulse::RecordStream::open(
        *connection_,
        {.name = "Sonvel microphone", .source = device.id.c_str(), .spec = spec, .start = pulse::RecordSpec::Start::Corked},
        std::move(handlers)));
    return {};
  }

  Status start() override {
    pulse::Lock held(*connection_);
    // Needs an open() that succeeded, because stream_ is null until then.
    return stream_->uncork();
  }

 private:
  // PulseAudio's thread, loop lock held. Hands on whole frames only, so
  // channels never shift.
  void deliver(std::span<const std::byte> bytes) {
    if (!callbacks_.data) return;
    // With nothing carried over and only whole frames, the bytes pass through without a copy.
    if (carry_.empty() && bytes.size() % frame_bytes_ == 0) {
      callbacks_.data(bytes);
      return;
    }
    carry_.insert(carry_.end(), bytes.begin(), bytes.end());
    // With 4-byte frames, 3 bytes carried and 6 arriving make 9: 8 are handed on and 1 waits for
    // the next call.
    const std::size_t whole = carry_.size() / frame_bytes_ * frame_bytes_;
    if (whole > 0) callbacks_.data({carry_.data(), whole});
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  std::unique_ptr<pulse::Connection> connection_;
  InputCallbacks callbacks_;
  std::size_t frame_bytes_;
  // Between calls this holds less than one frame.
  std::vector<std::byte> carry_;
  // Last, so it is closed before anything its callbacks reach.
  std::unique_ptr<pulse::RecordStream> stream_;
};

class PulseInputHost final : public InputHost {
 public:
  std::optional<InputDevice> default_input_device() override {
    auto connection = pulse::Connection::open("Sonvel");
    if (!connection) return std::nullopt;
    // Declared after the connection, so the lock is released before the connection closes.
    pulse::Lock held(**connection);
    auto name = default_source_name(**connection);
    if (!name) return std::nullopt;
    auto facts = source_facts(**connection, *name);
    // A monitor of an output is not a microphone.
    if (!facts.found || facts.monitor) return std::nullopt;
    return InputDevice{*name, facts.description};
  }

  Result<InputConfig> default_input_config(const InputDevice& device) override {
    auto connection = TRY(pulse::Connection::open("Sonvel"));
    pulse::Lock held(*connection);
    auto facts = source_facts(*connection, device.id);
    if (!facts.found) return core::fail(connection->error_text());
    InputConfig config;
    config.sample_rate = facts.spec.rate;
    config.channels = static_cast<uint16_t>(facts.spec.channels);
    // Other formats are opened as float; the server converts.
    config.format = facts.spec.format == PA_SAMPLE_S16LE ? SampleFormat::I16 : SampleFormat::F32;
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputConfig& config,
                                                         InputCallbacks callbacks) override {
    pa_sample_spec spec{};
    switch (config.format) {
      case SampleFormat::I16: spec.format = PA_SAMPLE_S16LE; break;
      case SampleFormat::F32: spec.format = PA_SAMPLE_FLOAT32LE; break;
      default: return core::fail("sample format " + std::string(format_name(config.format)) + " is not offered");
    }
    spec.rate = config.sample_rate;
    spec.channels = static_cast<uint8_t>(config.channels);
    // Must precede pa_frame_size, which gives 0 for an invalid spec, and deliver() divides by that
    // size.
    if (!pa_sample_spec_valid(&spec)) return core::fail("invalid sample specification");
    auto connection = TRY(pulse::Connection::open("Sonvel"));
    auto stream = std::make_unique<PulseStream>(std::move(connection), std::move(callbacks), pa_frame_size(&spec));
    TRY_VOID(stream->open(device, spec));
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<InputHost> pulse_input_host() { return std::make_shared<PulseInputHost>(); }

}  // namespace audio
