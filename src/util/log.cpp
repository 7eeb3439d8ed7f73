#include "util/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include <spdlog/sinks/base_sink.h>

#include "util/file_io.hpp"
#include "util/time_text.hpp"

namespace fs = std::filesystem;

namespace util {

namespace {

const char* level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// Opens the log file for appending (`truncate`: emptied), owner-only whatever the umask. Only a
// regular file is taken: a FIFO in its place neither blocks the start nor gets the records.
std::FILE* open_log_file(const fs::path& path, bool truncate) {
  // close-on-exec, so no program we start inherits a writable log file
  int fd = ::open(
      path.c_str(),
      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND),
      0600);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // a file an earlier run made under a looser umask; not ours: left as it is
  if (st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, truncate ? "wb" : "ab");
  if (!file) ::close(fd);
  return file;
}

// Writes each record to standard output and to the size-capped log file.
class AppSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ~AppSink() override {
    if (file_) std::fclose(file_);
  }

  void open(const fs::path& path) {
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    path_.clear();
    size_ = 0;
    std::error_code ec;
    auto existing = fs::file_size(path, ec);
    if (!ec && existing >= kMaxLogFileSize) {
      fs::remove(path, ec);
      existing = 0;
    } else if (ec) {
      existing = 0;
    }
    file_ = open_log_file(path, false);
    if (!file_) return;
    path_ = path;
    size_ = existing;
  }

  fs::path path() {
    std::lock_guard lock(mutex_);
    return path_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line = util::log_time_text(msg.time);
    line += '[';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += "][";
    line += level_text(msg.level);
    line += "] ";
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    write_file(line);
  }

  void flush_() override {
    std::fflush(stdout);
    if (file_) std::fflush(file_);
  }

 private:
  void write_file(const std::string& line) {
    if (!file_) return;
    if (size_ > 0 && size_ + line.size() > kMaxLogFileSize) {
      // start over with an empty file; no older file is kept
      std::fclose(file_);
      std::error_code ec;
      fs::remove(path_, ec);
      file_ = open_log_file(path_, true);
      size_ = 0;
      if (!file_) return;
    }
    if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) size_ += line.size();
    std::fflush(file_);
  }

  std::FILE* file_ = nullptr;
  fs::path path_;
  std::uintmax_t size_ = 0;
};

struct Loggers {
  std::shared_ptr<AppSink> sink = std::make_shared<AppSink>();
  std::shared_ptr<spdlog::logger> app = make("app_lib");
  std::shared_ptr<spdlog::logger> watcher = make("app_lib::watcher");

  // The modules below app (the runtime, the shell) log through spdlog's default logger; make
  // that ours, so their records reach the log file as "app_lib" too.
  Loggers() { spdlog::set_default_logger(app); }

  std::shared_ptr<spdlog::logger> make(const char* name) {
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    if (!spdlog::get(name)) spdlog::register_logger(logger);
    return logger;
  }
};

Loggers& loggers() {
  static Loggers instance;
  return instance;
}

}  // namespace

void init_logging_in(const fs::path& folder) {
  (void)create_private_folders(folder);  // no folder: standard output only
  auto closed = close_open_folder(folder);
  loggers().sink->open(folder / kLogFileName);
  log_folder_closing(folder, closed);
}

void log_folder_closing(const fs::path& folder,
                        const std::expected<std::optional<unsigned>, std::string>& outcome) {
  if (!outcome) {
    app_log().error("Failed to make {} owner-only: {}", folder.string(), outcome.error());
  } else if (*outcome) {
    app_log().info("Made {} owner-only (it was open to others for writing, mode {:04o})",
                   folder.string(), **outcome);
  }
}

fs::path log_file_path() { return loggers().sink->path(); }

spdlog::logger& app_log() { return *loggers().app; }
spdlog::logger& watcher_log() { return *loggers().watcher; }

}  // namespace util
