// The running browser host as the whole-program tests call it: commands
// posted to /ipc with the printed token.
#pragma once
#include <httplib.h>

#include <string>

#include "core/json.hpp"

struct BrowserHostClient {
  int port = 0;
  std::string token;

  core::Json call(const std::string& name, const core::Json& args) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto res = client.Post(("/ipc/" + name).c_str(), {{"X-Sonvel-Token", token}}, args.dump(), "application/json");
    if (!res) return core::Json{{"ok", false}, {"error", "no answer"}};
    return core::Json::parse(res->body);
  }
};
