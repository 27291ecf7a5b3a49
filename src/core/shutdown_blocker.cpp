/*
 * Construction enters a description into one process-wide registry, and destruction takes it out
 * again by the id kept in the object. One mutex guards both steps and the copying in active(), so
 * a caller gets a consistent snapshot that may be outdated once the lock is released.
 */
#include "core/shutdown_blocker.h"

#include <map>
#include <mutex>
#include <utility>

namespace fzw {

namespace {

struct Registry {
  std::mutex mutex;
  unsigned long nextId = 1;
  std::map<unsigned long, std::string> active;  // by id, so oldest first
};

Registry& registry() {
  static auto* shared = new Registry();  // outlives every thread that may still ask
  return *shared;
}

}  // namespace

ShutdownBlocker::ShutdownBlocker(std::string what) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Drawn under the lock, so two objects with the same text still get separate entries.
  id_ = r.nextId++;
  r.active.emplace(id_, std::move(what));
}

ShutdownBlocker::~ShutdownBlocker() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.active.erase(id_);
}

std::vector<std::string> ShutdownBlocker::active() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> what;
  what.reserve(r.active.size());
  for (const auto& entry : r.active) what.push_back(entry.second);
  return what;
}

}  // namespace fzw
