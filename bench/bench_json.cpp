// Times the JSON readers that take text from outside in one pass: the `.users` reader and the
// account server reply reader, each on a document of many members, and the patch manifest reader
// with the entry checks of a patch run. All must stay linear: the time per member at a million
// members is about what it is at a hundred thousand (a reader that looked members up by a linear
// scan would take ten times as long per member, and hours in all); a manifest of 300,000 entries
// costs at most 1.5 times per entry what one of 30,000 does. The peer is nlohmann's own parse into
// a tree (std::map objects, n log n) of the same text; for the manifest, the order-keeping tree
// it was read into before is timed as well, at the small size only.
//
//   fzw_bench_json [MEMBERS] [MANIFEST_ENTRIES]      defaults 1000000 and 300000

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "accounts/saved_logins_decoder.h"
#include "launcher/login_reply_fields.h"
#include "patcher/manifest_entry.h"
#include "patcher/patch_manifest.h"

namespace {

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

std::string memberName(std::size_t i) {
  return "player" + std::to_string(i);
}

// [3, 0, {"player0": "pbbxvr0", ...}], as a damaged or hostile `.users` might hold.
std::string usersText(std::size_t members) {
  std::string text = "[3, 0, {";
  for (std::size_t i = 0; i < members; ++i) {
    if (i) text += ", ";
    text += "\"" + memberName(i) + "\": \"pbbxvr" + std::to_string(i) + "\"";
  }
  return text + "}]";
}

// A login reply whose known members come after `members` others.
std::string replyText(std::size_t members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members; ++i) text += "\"" + memberName(i) + "\": 1, ";
  return text + R"("success": "true", "cookie": "c", "gameserver": "g"})";
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* what, std::size_t members, double ours, double peer) {
  std::printf("%-14s %8zu members  ours %7.3f s (%6.1f ns/member)  tree %7.3f s  ratio %.2f\n",
              what, members, ours, ours * 1e9 / static_cast<double>(members), peer, peer / ours);
}

// Returns ours per member.
double measureUsers(std::size_t members) {
  const std::string text = usersText(members);
  NullBuffer discard;
  std::ostream notes(&discard);
  std::size_t read = 0;
  const double ours =
      secondsOf([&] { read = fzw::SavedLoginsDecoder::decode(text, notes).pairs.size(); });
  if (read != members) throw std::runtime_error("the .users reader lost members");
  std::size_t peerSize = 0;
  const double peer = secondsOf([&] { peerSize = nlohmann::json::parse(text).size(); });
  if (peerSize == 0) throw std::runtime_error("the peer read nothing");
  report(".users", members, ours, peer);
  return ours / static_cast<double>(members);
}

double measureReply(std::size_t members) {
  const std::string text = replyText(members);
  std::optional<fzw::LoginReplyFields> reply;
  const double ours = secondsOf([&] { reply = fzw::LoginReplyFields::parse(text); });
  if (!reply || !reply->find("cookie")) throw std::runtime_error("the reply reader lost members");
  std::size_t peerSize = 0;
  const double peer = secondsOf([&] { peerSize = nlohmann::json::parse(text).size(); });
  if (peerSize == 0) throw std::runtime_error("the peer read nothing");
  report("login reply", members, ours, peer);
  return ours / static_cast<double>(members);
}

// A manifest as a game of many files has it: every tenth entry is for this platform, the others
// for another one, each with one patch.
std::string manifestText(std::size_t entries) {
  std::string text = "{";
  const std::string digest(40, 'a');
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string name = "data/pack" + std::to_string(i) + ".pak";
    text += (i ? ",\n\"" : "\"") + name + "\": {\"only\": [\"" + (i % 10 == 0 ? "linux" : "win64") +
            "\"], \"hash\": \"" + digest + "\", \"dl\": \"files/" + digest +
            ".bz2\", \"compHash\": \"" + digest + "\", \"patches\": {\"" + digest +
            "\": {\"filename\": \"patches/" + digest + ".patch.bz2\", \"patchHash\": \"" + digest +
            "\", \"compPatchHash\": \"" + digest + "\"}}}";
  }
  return text + "}";
}

// The manifest's part of building a patch run: reading the text and checking every entry.
std::size_t readManifest(const std::string& text) {
  const fzw::PatchManifest manifest = fzw::PatchManifest::parse(text);
  std::size_t applicable = 0;
  for (const auto& [name, value] : manifest.entries()) {
    if (fzw::ManifestEntry::read(value, name, "linux")) ++applicable;
  }
  return applicable;
}

// Returns ours per entry.
double measureManifest(std::size_t entries, bool timeOrderedTree) {
  const std::string text = manifestText(entries);
  std::size_t applicable = 0;
  const double ours = secondsOf([&] { applicable = readManifest(text); });
  if (applicable != (entries + 9) / 10)
    throw std::runtime_error("the manifest reader lost entries");
  std::size_t peerSize = 0;
  const double peer = secondsOf([&] { peerSize = nlohmann::json::parse(text).size(); });
  if (peerSize != entries) throw std::runtime_error("the peer read nothing");
  report("manifest", entries, ours, peer);
  if (timeOrderedTree) {
    const double ordered =
        secondsOf([&] { peerSize = nlohmann::ordered_json::parse(text).size(); });
    std::printf("%-14s %8zu members  order-keeping tree (the former reader) %7.3f s\n", "manifest",
                entries, ordered);
  }
  return ours / static_cast<double>(entries);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t members = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::size_t tenth = members / 10 ? members / 10 : 1;
  const double usersGrowth = measureUsers(members) / measureUsers(tenth);
  const double replyGrowth = measureReply(members) / measureReply(tenth);
  const std::size_t entries = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 300000;
  const std::size_t tenthEntries = entries / 10 ? entries / 10 : 1;
  const double manifestGrowth =
      measureManifest(entries, false) / measureManifest(tenthEntries, true);
  // Linear: about 1 (cache effects allow some rise); quadratic: about 10.
  std::printf("time per member at %zu vs %zu members: .users %.2f, login reply %.2f (goal < 2)\n",
              members, tenth, usersGrowth, replyGrowth);
  std::printf("time per manifest entry at %zu vs %zu entries: %.2f (goal <= 1.5)\n", entries,
              tenthEntries, manifestGrowth);
  return usersGrowth < 2 && replyGrowth < 2 && manifestGrowth <= 1.5 ? 0 : 1;
}
