// A process that records with a fake microphone and a fake engine, writing
// each transcript segment it shows on standard output, until it is killed.
// Usage: recorder_crash_child <spill root>
#include <cstdio>
#include <iostream>
#include <thread>

#include "audio/recording/recorder.hpp"
#include "fake_audio.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto host = std::make_shared<test_support::FakeInputHost>();
  auto log = std::make_shared<test_support::EngineLog>();
  recording::Services services;
  services.input_host = host;
  services.spill_root = argv[1];
  services.timing.worker_idle = std::chrono::milliseconds(2);
  services.timing.watchdog_tick = std::chrono::milliseconds(5);
  services.emit = [](std::string_view name, const Json& payload) {
    if (name != "transcript://segment") return;
    std::cout << payload.dump() << std::endl;  // flushed: the test reads it at once
  };
  services.create_engine = [log](const std::string&, const recording::ProgressFn&) -> Result<recording::CreatedEngine> {
    return recording::CreatedEngine{std::make_unique<test_support::FakeEngine>(log), std::nullopt};
  };
  auto recorder = recording::Recorder::start(services, {});
  if (!recorder) {
    std::cerr << recorder.error() << "\n";
    return 1;
  }
  // Eight seconds of speech every 20 ms, until killed.
  const auto chunk = test_support::tone(8 * 16000, 16000, 0.4f);
  for (;;) {
    host->mic->deliver(chunk);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
