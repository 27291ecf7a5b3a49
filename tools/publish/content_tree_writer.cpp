/*
 * Fills the content tree from a publish plan. Contents are compressed first and patches made next,
 * both as parallel jobs that record their digests in maps under a lock. The manifest is written
 * from those maps, so it has to come after both steps. Raw patches pass through a work folder
 * inside the root, which is removed before the manifest is written.
 */
#include "content_tree_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>

#include "block_diff.h"
#include "bzip2_compression.h"
#include "content_tree_layout.h"
#include "output_file.h"
#include "patch_check.h"
#include "publish_error.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

std::uintmax_t sizeOf(const fs::path& path) {
  // The error code form does not throw: a size that cannot be read counts as 0, which sorts the
  // job last and sends a patch pair to the built-in diff.
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Biggest first, so that a large file does not start last and keep one thread busy alone.
template <typename Item>
void sortBiggestFirst(std::vector<Item>& items) {
  // The sort is stable, so items of equal size keep the plan's order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return a.size > b.size; });
}

void writeText(const fs::path& path, const std::string& text) {
  OutputFile out(path);
  out.write(text.data(), text.size());
  out.close();
}

}  // namespace

ContentTreeWriter::ContentTreeWriter(fs::path root, const BsdiffTool& bsdiff,
                                     const ParallelRunner& runner, PatchSettings settings)
    : root_(std::move(root)),
      workFolder_(root_ / ".work"),
      bsdiff_(bsdiff),
      runner_(runner),
      settings_(settings) {}

void ContentTreeWriter::write(const PublishPlan& plan, const std::vector<std::string>& mirrors) {
  makeFolders();
  compressContents(plan);
  makePatches(plan);
  std::error_code ec;
  // A failure to remove the folder is ignored, as the error code is not looked at.
  fs::remove_all(workFolder_, ec);
  writeManifest(plan);
  writeMirrorList(mirrors);
}

void ContentTreeWriter::makeFolders() const {
  const fs::path mirrorRoot = root_ / layout::kMirrorRoot;
  for (const fs::path& folder :
       {mirrorRoot / layout::kFilesFolder, mirrorRoot / layout::kPatchesFolder, workFolder_}) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw PublishError("cannot create " + folder.string() + ": " + ec.message());
  }
}

void ContentTreeWriter::compressContents(const PublishPlan& plan) {
  struct Job {
    std::string digest;
    fs::path source;
    std::uintmax_t size;
  };
  std::vector<Job> jobs;
  for (const auto& [digest, source] : plan.contents())
    jobs.push_back({digest, source, sizeOf(source)});
  sortBiggestFirst(jobs);

  std::mutex resultsLock;
  std::vector<std::function<void()>> tasks;
  for (const Job& job : jobs) {
    // The job is copied because the loop variable is gone when the task runs. The map and the lock
    // are captured by reference, which holds because run returns only after its threads have
    // ended.
    tasks.push_back([&, job] {
      std::string compHash = compressContent(job.digest, job.source);
      // The lock is taken after the compression, so threads wait for each other only while storing
      // a result.
      std::lock_guard<std::mutex> lock(resultsLock);
      compHashes_[job.digest] = compHash;
    });
  }
  runner_.run(tasks);
}

std::string ContentTreeWriter::compressContent(const std::string& digest,
                                               const fs::path& source) const {
  const fs::path target = root_ / layout::kMirrorRoot / layout::downloadName(digest);
  CompressionResult result = compressToBzip2(source, target);
  // The file is stored under the digest from the plan, so its bytes must still have that digest.
  // The encoder's pass hashed exactly what it compressed, which catches a file edited since it was
  // planned.
  if (result.sourceDigest != digest) {
    throw PublishError(source.string() + " changed while it was being published");
  }
  return result.compressedDigest;
}

void ContentTreeWriter::makePatches(const PublishPlan& plan) {
  struct Job {
    // Points into what plan.patches() returns, which must therefore stay in place until the runner
    // is done.
    const PlannedPatch* patch;
    std::uintmax_t size;
    bool check;
  };
  std::vector<Job> jobs;
  std::size_t smallChecks = 0;
  for (const auto& [key, patch] : plan.patches()) {
    bool check = false;
    // Checks are assigned here, before the sort and on one thread, so the choice follows the
    // plan's order and the counters need no lock. With 2 large patches and 5 others, 2 + 3 = 5 are
    // checked.
    if (isLarge(patch)) {
      check = true;
      ++largePatches_;
    } else if (smallChecks < kCheckedSmallPatches) {
      check = true;
      ++smallChecks;
    }
    if (check) ++checkedPatches_;
    jobs.push_back({&patch, sizeOf(patch.toPath), check});
  }
  sortBiggestFirst(jobs);

  std::mutex resultsLock;
  std::vector<std::function<void()>> tasks;
  for (const Job& job : jobs) {
    tasks.push_back([&, job] {
      PatchDigests digests = makePatch(*job.patch, job.check);
      std::lock_guard<std::mutex> lock(resultsLock);
      patchDigests_[{job.patch->fromDigest, job.patch->toDigest}] = digests;
    });
  }
  runner_.run(tasks);
}

bool ContentTreeWriter::isLarge(const PlannedPatch& patch) const {
  // The larger of the two files decides, and a size equal to the threshold is not yet large.
  return std::max(sizeOf(patch.fromPath), sizeOf(patch.toPath)) > settings_.largeFileThreshold;
}

// bsdiff cannot map an empty file and gives up on such a pair; the built-in diff takes it.
bool ContentTreeWriter::usesBuiltInDiff(const PlannedPatch& patch) const {
  return isLarge(patch) || sizeOf(patch.fromPath) == 0 || sizeOf(patch.toPath) == 0;
}

ContentTreeWriter::PatchDigests ContentTreeWriter::makePatch(const PlannedPatch& patch,
                                                             bool check) const {
  // Both digests are in the name, so jobs running at the same time do not write to the same raw
  // file.
  const fs::path raw = workFolder_ / (patch.fromDigest + "-" + patch.toDigest + ".bsdiff");
  if (usesBuiltInDiff(patch)) {
    BlockDiff(patch.fromPath, patch.toPath, settings_.diffIndexEntries).write(raw);
  } else {
    bsdiff_.makePatch(patch.fromPath, patch.toPath, raw);
  }
  // The raw patch is checked before it is compressed, so a bad one throws before anything appears
  // under its published name.
  if (check) PatchCheck::apply(patch.fromPath, raw, patch.toDigest);
  const fs::path target =
      root_ / layout::kMirrorRoot / layout::patchName(patch.fromDigest, patch.toDigest);
  CompressionResult result = compressToBzip2(raw, target);
  std::error_code ec;
  fs::remove(raw, ec);
  // Only the bsdiff program leaves a log. Removing a file that is not there is no error, so both
  // kinds of patch can share this line.
  fs::remove(raw.string() + ".log", ec);
  // The first digest is of the raw patch, the second of its bzip2 stream; they become patchHash
  // and compPatchHash in the manifest.
  return {result.sourceDigest, result.compressedDigest};
}

void ContentTreeWriter::writeManifest(const PublishPlan& plan) const {
  // Starting from an explicit object makes an empty plan come out as {} instead of null. The same
  // holds for a file without older contents below.
  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  for (const auto& [name, entry] : plan.entries()) {
    nlohmann::ordered_json patches = nlohmann::ordered_json::object();
    for (const std::string& from : entry.olderDigests) {
      // at() throws when a digest is absent, so a patch that was never made cannot slip into the
      // manifest as an empty entry.
      const PatchDigests& digests = patchDigests_.at({from, entry.digest});
      patches[from] = {{"filename", layout::patchName(from, entry.digest)},
                       {"patchHash", digests.patchHash},
                       {"compPatchHash", digests.compPatchHash}};
    }
    manifest[name] = {{"only", entry.only},
                      {"hash", entry.digest},
                      {"dl", layout::downloadName(entry.digest)},
                      {"compHash", compHashes_.at(entry.digest)},
                      {"patches", patches}};
  }
  writeText(root_ / layout::kManifest, manifest.dump(2) + "\n");
}

void ContentTreeWriter::writeMirrorList(const std::vector<std::string>& mirrors) const {
  writeText(root_ / layout::kMirrorList, nlohmann::ordered_json(mirrors).dump(2) + "\n");
}

}  // namespace fzw::publish
