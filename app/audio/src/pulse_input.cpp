// The PulseAudio input host: default source lookup and record streams, each
// on a threaded main loop of its own. Owned handles are released in the
// reverse order of their making, under the loop's lock.
#include "audio/pulse_input.hpp"

#include <pulse/pulseaudio.h>

#include <mutex>

#include "audio/pulse_connection.hpp"

namespace audio {
namespace {

struct SourceFacts {
  bool found = false;
  bool monitor = false;
  std::string description;
  pa_sample_spec spec{};
};

// Runs under the loop's lock.
std::optional<std::string> default_source_name(pulse::Connection& connection) {
  struct Answer {
    pulse::Connection* connection;
    std::optional<std::string> name;
  } answer{&connection, std::nullopt};
  auto* op = pa_context_get_server_info(
      connection.context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (info && info->default_source_name && *info->default_source_name) a->name = info->default_source_name;
        a->connection->signal();
      },
      &answer);
  connection.wait_for(op);
  return answer.name;
}

// Runs under the loop's lock.
SourceFacts source_facts(pulse::Connection& connection, const std::string& name) {
  struct Answer {
    pulse::Connection* connection;
    SourceFacts facts;
  } answer{&connection, {}};
  auto* op = pa_context_get_source_info_by_name(
      connection.context(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* a = static_cast<Answer*>(data);
        if (eol == 0 && info) {
          a->facts.found = true;
          a->facts.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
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

  ~PulseStream() override {
    if (!stream_) return;
    pulse::Lock held(*connection_);
    closing_ = true;
    // The disconnect completes on the loop's thread, and data that arrives
    // before it would still reach this object once it is gone.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  Status open(const InputDevice& device, const pa_sample_spec& spec) {
    pulse::Lock held(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Sonvel microphone", &spec, nullptr);
    if (!stream_) return core::fail(connection_->error_text());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
    // Small fragments: the last words before Stop arrive within ~20 ms.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &spec));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0)
      return core::fail(connection_->error_text());
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return core::fail(connection_->error_text());
      connection_->wait();
    }
  }

  Status start() override {
    pulse::Lock held(*connection_);
    struct Answer {
      pulse::Connection* connection;
      int success = 0;
    } answer{connection_.get()};
    auto* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* data) {
          auto* a = static_cast<Answer*>(data);
          a->success = success;
          a->connection->signal();
        },
        &answer);
    if (!op) return core::fail(connection_->error_text());
    connection_->wait_for(op);
    if (!answer.success) return core::fail(connection_->error_text());
    return {};
  }

 private:
  // PulseAudio's thread, loop lock held.
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED && !self->closing_ && self->callbacks_.error)
      self->callbacks_.error(self->connection_->error_text());
    self->connection_->signal();
  }

  // PulseAudio's thread, loop lock held.
  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseStream*>(data);
    while (pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0) {
        if (self->callbacks_.error) self->callbacks_.error(self->connection_->error_text());
        return;
      }
      if (size == 0) break;
      // A hole (no data) is skipped.
      if (bytes) self->deliver(static_cast<const std::byte*>(bytes), size);
      pa_stream_drop(stream);
    }
  }

  // Hands on whole frames only, so channels never shift.
  void deliver(const std::byte* bytes, std::size_t size) {
    if (!callbacks_.data) return;
    if (carry_.empty() && size % frame_bytes_ == 0) {
      callbacks_.data({bytes, size});
      return;
    }
    carry_.insert(carry_.end(), bytes, bytes + size);
    const std::size_t whole = carry_.size() / frame_bytes_ * frame_bytes_;
    if (whole > 0) callbacks_.data({carry_.data(), whole});
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  std::unique_ptr<pulse::Connection> connection_;
  InputCallbacks callbacks_;
  std::size_t frame_bytes_;
  pa_stream* stream_ = nullptr;
  bool closing_ = false;
  std::vector<std::byte> carry_;
};

class PulseInputHost final : public InputHost {
 public:
  std::optional<InputDevice> default_input_device() override {
    auto connection = pulse::Connection::open("Sonvel");
    if (!connection) return std::nullopt;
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
