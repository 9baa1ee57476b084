#pragma once
// The program's settings: one const object made during initialisation and passed down.
// Tests make their own with temporary folders and port 0; the shipped values are
// app/shipped_settings.hpp's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vf {

// How long the server waits on a client before it ends that connection. Each is far beyond
// what a browser or the window takes on loopback, so only a stalled or hostile client meets it.
struct client_timeouts {
  // From the start of a request (for the first one, from the connection's accept) until its
  // head and body have arrived whole.
  std::chrono::milliseconds request_read{0};
  // Between the end of one answer and the first byte of the next request on the connection.
  std::chrono::milliseconds keep_alive_idle{0};
  // The longest time an answer may make no progress at all because the client reads nothing.
  std::chrono::milliseconds send_stall{0};
};

struct settings {
  std::string APP_TITLE;
  std::string SCRIPT_NAME;
  std::filesystem::path BASE_DIR;
  std::filesystem::path OUTPUT_DIR;
  std::filesystem::path SCRIPT_PATH;

  bool SUPPORT_ENABLED = true;
  std::string SUPPORT_TITLE;
  std::string SUPPORT_TEXT;
  std::string SUPPORT_LINK_LABEL;
  std::string SUPPORT_LINK_URL;
  std::string SUPPORT_NOTE;

  std::string WEB_HOST;
  std::uint16_t WEB_PORT = 0;  // 0 in tests: the system picks a free port
  // The IPv6 loopback that the name "localhost" also leads to (empty: none). The server holds
  // it on WEB_PORT as well, with the same checks, so that no other account can answer there.
  std::string WEB_HOST_IPV6;
  client_timeouts CLIENT_TIMEOUTS;

  // The signing key when VERSEFOLD_WEB_SECRET gives none: 32 random bytes per start.
  std::string FALLBACK_SECRET_KEY;

  // The most of the converter's output that the page of a run holds, both streams together,
  // counted in the page's markup (an escaped character counts as its reference). Past it, each
  // stream keeps its first lines and its last ones, the rest is still read (so that the
  // converter never blocks on a full pipe) and left out, and a note between them says how much.
  // The shipped value is what the window shows within seconds.
  std::size_t MAX_RUN_OUTPUT_BYTES = 0;
  // The most that the logs of all runs under way at once hold together, counted the same way;
  // a run that starts while the others hold most of it keeps what is left.
  std::size_t MAX_RUNS_OUTPUT_BYTES = 0;

  // The interpreter that runs the converter script, looked up on PATH.
  std::string CONVERTER_INTERPRETER;
  // The desktop's opener for files, folders and the page address, looked up on PATH.
  std::string DESKTOP_OPENER;
};

// "http://" WEB_HOST ":" WEB_PORT, no trailing slash.
std::string page_address(const settings& s);

// The key that signs the flash cookie: `env_value` (VERSEFOLD_WEB_SECRET) when present and not
// empty, else FALLBACK_SECRET_KEY.
std::string signing_key(const settings& s, const char* env_value);

}  // namespace vf
