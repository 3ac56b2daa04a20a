// A cpp-httplib server on 127.0.0.1 with a random port, running on its own
// thread for the life of the object. Tests add handlers to `server` before
// calling start().
#pragma once
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace test_support {

class HttpFake {
 public:
  httplib::Server server;

  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~HttpFake() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace test_support
