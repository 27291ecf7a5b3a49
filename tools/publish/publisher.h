#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "publish_options.h"
#include "source_file.h"

namespace fzw::publish {

struct PublishSummary {
  std::size_t sourceFiles = 0;  // files read, every release
  std::size_t entries = 0;      // manifest entries
  std::size_t contents = 0;     // compressed files written
  std::size_t patches = 0;
};

// Publishes release folders into a content tree: scans, hashes, plans, writes the tree into a
// staging folder and moves it into place. Any failure (PublishError) leaves the output as it was.
class Publisher {
 public:
  Publisher(PublishOptions options, std::ostream& progress);

  PublishSummary run();

 private:
  void checkOutputIsOutsideReleases() const;
  void hashAll(std::vector<SourceFile>& files) const;
  void say(const std::string& line) const;

  PublishOptions options_;
  std::ostream& progress_;
};

}  // namespace fzw::publish
