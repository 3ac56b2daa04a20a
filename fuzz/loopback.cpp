// Request bytes a browser (or any local process) sends to the sign-in
// listener on 127.0.0.1. Inputs that carry a redirect piece go through a
// real listen and wait with short limits; every input goes through the
// request-line readers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "sign_in/msoauth.hpp"
#include "send_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view line = bytes.substr(0, bytes.find('\n'));
  std::string query = msoauth::query_of_request_line(line);
  if (query.size() > line.size()) std::abort();
  (void)msoauth::is_redirect_query(query);

  if (bytes.find("code=") == std::string_view::npos && bytes.find("error=") == std::string_view::npos) return 0;
  msoauth::OauthState state;
  state.limits.total = std::chrono::milliseconds(40);
  state.limits.per_connection = std::chrono::milliseconds(30);
  auto port = msoauth::oauth_loopback_listen(std::nullopt, state);
  if (!port) return 0;
  std::thread client([&] { fuzz::send_request(*port, bytes, 300); });
  auto answer = msoauth::oauth_loopback_wait(std::nullopt, state);
  client.join();
  if (answer && !msoauth::is_redirect_query(*answer)) std::abort();
  return 0;
}
