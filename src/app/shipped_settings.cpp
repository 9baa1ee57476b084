#include "app/shipped_settings.hpp"

#include <sodium.h>

#include <stdexcept>

#include "platform/desktop_opener.hpp"

namespace vf {

namespace {

std::string random_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::string key(32, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

}  // namespace

std::filesystem::path base_dir_of(const std::filesystem::path& program) {
  const std::filesystem::path folder = program.parent_path();
  const std::filesystem::path contents = folder.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents" &&
      bundle.extension() == ".app")
    return bundle.parent_path();
  return folder;
}

settings make_settings(const std::filesystem::path& base_dir) {
  settings s;
  s.APP_TITLE = "Versefold → ProPresenter Web";
  s.SCRIPT_NAME = "versefold_propresenter_mvp.py";
  s.BASE_DIR = base_dir;
  s.OUTPUT_DIR = base_dir / "output";
  s.SCRIPT_PATH = base_dir / s.SCRIPT_NAME;
  s.SUPPORT_ENABLED = true;
  s.SUPPORT_TITLE = "Поддержать проект";
  s.SUPPORT_TEXT = "Если приложение помогает в служении, вы можете поддержать его развитие.";
  s.SUPPORT_LINK_LABEL = "Поддержать";
  s.SUPPORT_LINK_URL = "";
  s.SUPPORT_NOTE = "";
  s.WEB_HOST = "127.0.0.1";
  s.WEB_PORT = 5050;
  s.WEB_HOST_IPV6 = "::1";
  s.CLIENT_TIMEOUTS.request_read = std::chrono::seconds(60);
  s.CLIENT_TIMEOUTS.keep_alive_idle = std::chrono::seconds(120);
  s.CLIENT_TIMEOUTS.send_stall = std::chrono::seconds(120);
  s.MAX_RUN_OUTPUT_BYTES = std::size_t{24} * 1024 * 1024;   // 24 MiB of markup
  s.MAX_RUNS_OUTPUT_BYTES = std::size_t{96} * 1024 * 1024;  // four runs at their bound
  s.FALLBACK_SECRET_KEY = random_key();
  s.CONVERTER_INTERPRETER = "python3";
  s.DESKTOP_OPENER = desktop_opener_command();
  return s;
}

}  // namespace vf
