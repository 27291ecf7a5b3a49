/*
 * Gives managed files under test the client, mirror board and folders they ask their owner for,
 * and keeps the speed reports and removals they send back. Settings go in through the constructor
 * and setters; tests read the records afterwards as copies. One mutex guards the disk reserve and
 * both record lists, so files may report from other threads while a test looks on.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "patcher/known_directories.h"
#include "patcher/managed_file.h"
#include "patcher/managed_file_owner.h"

namespace fzw::test {

// The owner a managed file needs, with a real client, that remembers what the file told it.
class RecordingOwner : public ManagedFileOwner {
 public:
  explicit RecordingOwner(std::vector<std::string> mirrors,
                          std::optional<std::filesystem::path> staging = std::nullopt,
                          std::optional<std::filesystem::path> partials = std::nullopt,
                          HttpClient::MinimumRate minimumRate = HttpClient::MinimumRate(),
                          std::chrono::milliseconds waitLimit = std::chrono::seconds(2))
      : mirrors_(std::move(mirrors), quickWaits()),
        staging_(std::move(staging)),
        partials_(std::move(partials)),
        client_("FizzwickLauncher/1.5.7 (linux)", waitLimit, minimumRate) {}

  // Busy mirrors' backoff in tenths of what a run uses, so that tests of it stay short.
  static MirrorBoardOptions quickWaits() {
    // Static, because the constructor calls it while the members are still being initialised.
    // Waits start at 100 ms and are capped at 1000 ms.
    MirrorBoardOptions options;
    options.firstBackoff = std::chrono::milliseconds(100);
    options.longestBackoff = std::chrono::milliseconds(1000);
    return options;
  }

  HttpClient& client() override { return client_; }
  MirrorBoard& mirrorBoard() override { return mirrors_; }
  std::optional<std::filesystem::path> tempdir() const override { return staging_; }
  std::optional<std::filesystem::path> partialsDirectory() const override { return partials_; }
  DiskReserve diskReserve() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return reserve_;
  }
  void setDiskReserve(DiskReserve reserve) {
    std::lock_guard<std::mutex> lock(mutex_);
    reserve_ = reserve;
  }
  void reportSpeed(const std::string& fileName, double speed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends without merging, so repeated reports for one file stay visible in the order they
    // came.
    speeds_.push_back({fileName, speed});
  }
  void removeSpeed(const std::string& fileName) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removals_.push_back(fileName);
  }

  KnownDirectories* knownDirectories() override { return knownDirectories_; }
  // Files made from here on share what earlier ones found of their folders, as a run's do.
  void shareKnownDirectories(KnownDirectories* known) { knownDirectories_ = known; }

  struct SpeedReport {
    std::string file;
    double speed;
  };
  // Returns a copy made under the lock; a reference would let the caller read the vector while a
  // report is growing it.
  std::vector<SpeedReport> speeds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return speeds_;
  }
  std::vector<std::string> removals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removals_;
  }

 private:
  // Mutable so that the const diskReserve() can lock it.
  mutable std::mutex mutex_;
  MirrorBoard mirrors_;
  DiskReserve reserve_;
  std::optional<std::filesystem::path> staging_;
  std::optional<std::filesystem::path> partials_;
  std::vector<SpeedReport> speeds_;
  std::vector<std::string> removals_;
  // Borrowed, so the pointee must outlive its use here. The mutex does not cover it: set it before
  // files on other threads can ask for it.
  KnownDirectories* knownDirectories_ = nullptr;
  HttpClient client_;
};

}  // namespace fzw::test
