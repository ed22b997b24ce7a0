// Helpers shared by the back end's tests: a private temporary folder, an installed APP_HANDLE pointing at
// it, capture of log lines, and small file helpers.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/events.hpp"
#include "logging/logging.hpp"

namespace testing_support {

// A fresh folder under the system temp folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// An event emitter that keeps every event sent through it; it can be told to fail.
class RecordingEmitter final : public app::EventEmitter {
 public:
  struct Event {
    std::string name;
    vq::json::Value payload;
  };
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override;
  std::vector<Event> events() const;
  // The events with this name, in the order sent.
  std::vector<vq::json::Value> payloads(std::string_view name) const;
  void set_failing(bool failing);

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  bool failing_ = false;
};

// Installs an APP_HANDLE whose data folder is `<temp>/data` for the lifetime of the object, with the given
// event emitter (none by default).
class ScopedAppHandle {
 public:
  explicit ScopedAppHandle(std::shared_ptr<app::EventEmitter> emitter = nullptr);
  const app::AppHandle* handle() const { return app::app_handle(); }
  ~ScopedAppHandle();
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path file(const std::string& name) const { return data_dir_ / name; }

 private:
  TempDir dir_;
  std::filesystem::path data_dir_;
};

// Collects the application log lines written while it lives.
class LogCapture {
 public:
  struct Line {
    logging::Level level;
    std::string message;
  };
  LogCapture();
  ~LogCapture();
  std::vector<Line> lines() const;
  size_t count(logging::Level level) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  logging::Listener previous_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testing_support
