/*
 * Runs a publication from start to end: check the folders, scan, hash, plan, write to a staging
 * folder, commit. Each step feeds the next, so the order matters; the plan in particular compares
 * digests that hashing fills in. The output is replaced only by the commit, after all writing has
 * succeeded. An exception before that unwinds through the staging folder, whose destructor removes
 * the partial tree.
 */
#include "publisher.h"

#include <functional>
#include <system_error>

#include "bsdiff_tool.h"
#include "content_tree_writer.h"
#include "file_digest.h"
#include "parallel_runner.h"
#include "publish_error.h"
#include "publish_plan.h"
#include "release_scanner.h"
#include "staging_folder.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

// Resolves symbolic links in the part of the path that exists, so an output not yet created can
// still be compared with the releases.
fs::path canonicalOrAbsolute(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  return ec ? fs::absolute(path) : result;
}

std::string counted(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// True when `inner` is `outer` or lies below it.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  // Works on whole components: "/a/b" relative to "/a" is "b" and counts as within, while "/a/bc"
  // relative to "/a/b" is "../bc" and does not. Equal paths give ".".
  auto relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

Publisher::Publisher(PublishOptions options, std::ostream& progress)
    : options_(std::move(options)), progress_(progress) {}

PublishSummary Publisher::run() {
  checkOutputIsOutsideReleases();
  std::vector<SourceFile> files = ReleaseScanner(options_.platforms).scan(options_.releases);
  say("read " + counted(files.size(), "file", "files") + " in " +
      counted(options_.releases.size(), "release", "releases"));
  hashAll(files);

  PublishPlan plan(files, options_.releases.size(), options_.platforms);
  say("writing " + counted(plan.contents().size(), "compressed file", "compressed files") +
      " and " + counted(plan.patches().size(), "patch", "patches") + " for " +
      counted(plan.entries().size(), "game file", "game files"));

  // Declared before the writer and its helpers, so it is destroyed after them and the folder
  // outlives its users.
  StagingFolder staging(options_.output);
  ParallelRunner runner(options_.jobs);
  BsdiffTool bsdiff(options_.bsdiff);
  ContentTreeWriter writer(staging.path(), bsdiff, runner,
                           {options_.largeFileThreshold, options_.diffIndexEntries});
  writer.write(plan, options_.mirrors);
  if (writer.largePatches() > 0) {
    say("made " + counted(writer.largePatches(), "patch", "patches") +
        " of large files with the built-in diff");
  }
  if (writer.checkedPatches() > 0) {
    say("checked " + counted(writer.checkedPatches(), "patch", "patches") +
        " by applying them to their old file");
  }
  staging.commit();
  say("published " + options_.output.string());
  return {files.size(), plan.entries().size(), plan.contents().size(), plan.patches().size()};
}

void Publisher::checkOutputIsOutsideReleases() const {
  const fs::path output = canonicalOrAbsolute(options_.output);
  for (const auto& release : options_.releases) {
    const fs::path folder = canonicalOrAbsolute(release);
    // Both directions matter: an output inside a release would mix with the source files, and a
    // release inside the output would be caught up in its replacement.
    if (isWithin(output, folder) || isWithin(folder, output)) {
      throw PublishError("the output " + options_.output.string() + " and the release " +
                         release.string() + " overlap; write the tree somewhere else");
    }
  }
}

void Publisher::hashAll(std::vector<SourceFile>& files) const {
  std::vector<std::function<void()>> tasks;
  tasks.reserve(files.size());
  for (SourceFile& file : files) {
    // Each task writes only the digest of its own element, so the tasks share no data. They hold
    // references into the vector, which must not be resized while they can still run.
    tasks.push_back([&file] { file.digest = sha1OfFile(file.path); });
  }
  ParallelRunner(options_.jobs).run(tasks);
}

void Publisher::say(const std::string& line) const {
  // endl flushes, so a line shows up before the long step that follows it.
  if (!options_.quiet) progress_ << "fzw-publish: " << line << std::endl;
}

}  // namespace fzw::publish
