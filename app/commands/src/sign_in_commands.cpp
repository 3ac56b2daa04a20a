// The browser sign-in commands: the loopback listener (open, wait, cancel)
// and the Microsoft token request to the build's token address.
#include "commands/sign_in_commands.hpp"
#include "sign_in/msoauth.hpp"

namespace commands {

void register_sign_in_commands(CommandTable& t) {
  using msoauth::OauthState;
  t.add(
      "ms_token_request",
      [](const std::string& url, const std::string& body) {
        return msoauth::ms_token_request(url, body, msoauth::TokenEndpoint{SONVEL_MS_TOKEN_PREFIX});
      },
      arg<std::string>("url"), arg<std::string>("body"));
  t.add("oauth_loopback_listen", msoauth::oauth_loopback_listen, arg<std::optional<std::uint16_t>>("portPreference"),
        state<OauthState>());
  t.add("oauth_loopback_cancel", msoauth::oauth_loopback_cancel, state<OauthState>());
  t.add_async("oauth_loopback_wait", "sign-in listener task failed: ", msoauth::oauth_loopback_wait,
              arg<std::optional<std::string>>("expectedState"), state<OauthState>());
}

}  // namespace commands
