/*
 * Turns the command line into PublishOptions, or throws UsageError with a text that names the
 * offending option. The parser walks the arguments once, looks up options that take a value in a
 * table of handlers, and collects the rest as positional arguments. Defaults are filled in after
 * the walk, so a value that was given replaces a default instead of adding to it. The helpers
 * above the parser each check one kind of value.
 */
#include "publish_options.h"

#include <algorithm>
#include <functional>
#include <map>

#include "parallel_runner.h"

namespace fzw::publish {

namespace {

const std::vector<std::string> kDefaultPlatforms = {"linux", "darwin", "win32", "win64"};
const char* const kDefaultMirror = "/content/";

bool startsWith(const std::string& text, const std::string& prefix) {
  // compare stops at the end of a shorter text, so a text shorter than the prefix just gives
  // false.
  return text.compare(0, prefix.size(), prefix) == 0;
}

void checkMirror(const std::string& mirror) {
  const bool absolute = startsWith(mirror, "https://") || startsWith(mirror, "http://");
  if (!absolute && !startsWith(mirror, "/")) {
    throw UsageError("--mirror " + mirror + ": give an http(s) address or a path starting with /");
  }
  // An empty address has already been refused above, so back() has a character to look at.
  if (mirror.back() != '/') {
    throw UsageError("--mirror " + mirror +
                     ": a mirror address must end with / (download names are resolved against it)");
  }
}

std::vector<std::string> splitPlatforms(const std::string& list) {
  std::vector<std::string> platforms;
  std::size_t start = 0;
  // The bound includes the end of the list, so an empty list or a trailing comma yields an empty
  // tag, which is refused below.
  while (start <= list.size()) {
    // Without a further comma, find gives npos, which is cut to the list's length. For
    // "linux,win32" the tags end at 5 and 11, and the next start of 12 ends the loop.
    std::size_t comma = std::min(list.find(',', start), list.size());
    std::string tag = list.substr(start, comma - start);
    const bool valid =
        !tag.empty() && tag != "all" && std::all_of(tag.begin(), tag.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        });
    if (!valid) throw UsageError("--platforms: \"" + tag + "\" is not a platform tag");
    if (std::find(platforms.begin(), platforms.end(), tag) != platforms.end()) {
      throw UsageError("--platforms: " + tag + " is named twice");
    }
    platforms.push_back(tag);
    start = comma + 1;
  }
  return platforms;
}

// Accepts the text only when the whole of it is a number in range: for "4x" stoul stops after 1 of
// 2 characters, so it is refused.
std::size_t parseJobs(const std::string& text) {
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used);
  } catch (const std::exception&) {
    // Zero characters used differs from the length of any non-empty text; an empty one is caught
    // by its value of 0.
    used = 0;
  }
  if (used != text.size() || value == 0 || value > 1024) {
    throw UsageError("--jobs " + text + ": give a number from 1 to 1024");
  }
  return value;
}

// A byte count, optionally with a binary K, M or G suffix.
std::uint64_t parseSize(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  unsigned shift = 0;
  // A suffix is considered only when exactly one character is left after the digits, so "16MB" is
  // refused.
  if (used > 0 && used + 1 == text.size()) {
    const std::string units = "KMG";
    const std::size_t unit = units.find(text.back());
    // K, M and G stand at 0, 1 and 2 and give shifts of 10, 20 and 30. "16M" becomes 16 shifted by
    // 20, which is 16777216. Counting the suffix as used lets the length check below pass.
    if (unit != std::string::npos) shift = 10 * static_cast<unsigned>(unit + 1), ++used;
  }
  // stoull accepts a minus sign and wraps the value around, hence the look at the first character.
  // The bound leaves one bit spare, so the shifted result stays below 2^63: with G the largest
  // number is 8589934591.
  if (used == 0 || used != text.size() || text[0] == '-' || value > (~0ULL >> (shift + 1))) {
    throw UsageError(option + " " + text + ": give a size in bytes, with K, M or G if you like");
  }
  return static_cast<std::uint64_t>(value) << shift;
}

std::size_t parseIndexEntries(const std::string& text) {
  const std::uint64_t value = parseSize("--diff-index-entries", text);
  // The count must fit in 32 bits. Suffixes work here too, and they are binary: 16M means 16777216
  // entries.
  if (value == 0 || value > 0xffffffffULL) {
    throw UsageError("--diff-index-entries " + text + ": give a number from 1 to 4G");
  }
  return static_cast<std::size_t>(value);
}

}  // namespace

PublishOptions parsePublishOptions(const std::vector<std::string>& arguments) {
  PublishOptions options;
  std::vector<std::string> positional;
  // The handlers write straight into `options` by reference. A repeated --mirror appends, while
  // for the other options the last value given wins.
  const std::map<std::string, std::function<void(const std::string&)>> withValue = {
      {"--mirror", [&](const std::string& v) { checkMirror(v), options.mirrors.push_back(v); }},
      {"--platforms", [&](const std::string& v) { options.platforms = splitPlatforms(v); }},
      {"--jobs", [&](const std::string& v) { options.jobs = parseJobs(v); }},
      {"--bsdiff", [&](const std::string& v) { options.bsdiff = v; }},
      {"--large-file-threshold",
       [&](const std::string& v) {
         options.largeFileThreshold = parseSize("--large-file-threshold", v);
       }},
      {"--diff-index-entries",
       [&](const std::string& v) { options.diffIndexEntries = parseIndexEntries(v); }},
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") {
      options.showHelp = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (auto option = withValue.find(argument); option != withValue.end()) {
      if (i + 1 == arguments.size()) throw UsageError(argument + " needs a value");
      // The next argument is consumed as the value whatever it looks like, even if it starts with
      // a dash.
      option->second(arguments[++i]);
    } else if (startsWith(argument, "-") && argument != "-") {
      // A lone "-" does not get here and counts as a positional argument.
      throw UsageError("unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }
  // Help skips the checks on positional arguments, but a bad option anywhere on the line has
  // already thrown in the loop.
  if (options.showHelp) return options;
  if (positional.size() < 2) throw UsageError("give the output folder and at least one release");
  options.output = positional.front();
  // "out/" names the folder "out", as it does for every other tool.
  while (options.output.filename().empty() && options.output.has_relative_path()) {
    // A trailing slash leaves an empty last component, which parent_path drops. The root folder
    // "/" has no relative part, so the loop leaves it alone instead of running forever.
    options.output = options.output.parent_path();
  }
  options.releases.assign(positional.begin() + 1, positional.end());
  if (options.mirrors.empty()) options.mirrors.push_back(kDefaultMirror);
  if (options.platforms.empty()) options.platforms = kDefaultPlatforms;
  // parseJobs refuses 0, so a 0 here means that --jobs was not given.
  if (options.jobs == 0) options.jobs = ParallelRunner::defaultThreadCount();
  return options;
}

std::string publishUsage() {
  // The raw string is printed exactly as it stands, line breaks included. Platforms, mirror and
  // limits are written out by hand here, so a change to a default or an accepted range must be
  // repeated in this text.
  return R"(Usage: fzw-publish [options] OUTPUT RELEASE...

Builds the content tree that the launcher patches its game files from, out of release
folders given oldest first; the last one is what players get. Files of the last release
are stored once per distinct content; for every older content of a file there is a patch
to the newest one, made with the bsdiff program, or for a pair with a file larger than
--large-file-threshold with a built-in diff whose memory does not grow with the files.
Before the tree is put in place, every patch of a large file and the first three of the others
(in name order of their digests) are applied to their old file to check that they give the
new one: large ones by a streaming apply, the others by the launcher's own bspatch.

A release folder holds one folder per platform tag and/or a folder "all" whose files exist
on every platform:
  v2/all/data/map.pak     for every platform of --platforms
  v2/linux/FZWEngine      for linux only
A name may be used by several platform folders only with the same content.

The content tree (served as it lies; a mirror's root is content/):
  OUTPUT/mirrors.txt                            JSON array of mirror base addresses
  OUTPUT/content/patchmanifest.txt              the patch manifest
  OUTPUT/content/files/<sha1>.bz2               bzip2 file per distinct content
  OUTPUT/content/patches/<from>-<to>.patch.bz2  bzip2-compressed bsdiff 4 patch
OUTPUT is written beside itself and renamed into place at the end, so it is either the
old tree or the new one; it is replaced only when it is a content tree or an empty folder.

Options:
  --mirror URL       base address of a mirror, in the order to try (repeatable; default
                     /content/). A path starting with / is made absolute by the server
                     that serves the list (fzw-devserver does); it must end with /.
  --platforms LIST   platform tags, comma-separated (default linux,darwin,win32,win64)
  --jobs N           threads for hashing, compressing and patching (default: processors)
  --bsdiff PROGRAM   the bsdiff program (default: bsdiff, looked up in PATH)
  --large-file-threshold SIZE
                     pairs with a file larger than this (bytes, or with K, M or G) are
                     diffed by the built-in diff (default 256M)
  --diff-index-entries N
                     blocks of an old file the built-in diff indexes at most (default 16M,
                     8 x 2 bytes each); a larger file is sampled
  -q, --quiet        print errors only
  -h, --help         show this text

Exit status: 0 done, 1 failed (nothing written), 2 bad command line.
)";
}

}  // namespace fzw::publish
