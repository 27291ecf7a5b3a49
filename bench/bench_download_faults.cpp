// Two figures of downloads from mirrors that misbehave, against loopback test mirrors:
//
//   bomb     a patch of about a kilobyte that inflates to 1.5 GiB of zeros (and whose digest is
//            the one the manifest names): the rise of peak resident memory while it is refused,
//            the time to the refusal, and whether the whole file then came in the same run.
//   resume   a download of --resume-mib MiB cut at 90 % on one mirror and finished by the next:
//            the bytes sent twice, as a share of the download.
//
//   fzw_bench_download_faults [--bomb-mib N] [--resume-mib N]     (0 leaves a figure out)
//
// Prints key=value lines. Exits 1 when an update fails.

#include <bzlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/patcher/recording_owner.h"
#include "patcher/managed_file.h"
#include "patcher/sha1_digest.h"
#include "support/range_mirror.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Compresses `pieces` pieces made by `next` into one bzip2 stream at `target`, and returns the
// SHA-1 of the uncompressed bytes.
std::string compressStreaming(const fs::path& target, std::size_t pieces,
                              const std::function<void(std::vector<char>&)>& next) {
  std::ofstream out(target, std::ios::binary);
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init");
  std::vector<char> piece(1 << 20);
  std::vector<char> output(1 << 20);
  fzw::Sha1Digest digest;
  const auto drain = [&](int action) {
    int code;
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<unsigned>(output.size());
      code = BZ2_bzCompress(&stream, action);
      out.write(output.data(), static_cast<std::streamsize>(output.size() - stream.avail_out));
    } while (action == BZ_FINISH ? code != BZ_STREAM_END : stream.avail_in > 0);
  };
  for (std::size_t i = 0; i < pieces; ++i) {
    next(piece);
    digest.update(piece.data(), piece.size());
    stream.next_in = piece.data();
    stream.avail_in = static_cast<unsigned>(piece.size());
    drain(BZ_RUN);
  }
  drain(BZ_FINISH);
  BZ2_bzCompressEnd(&stream);
  return digest.hexDigest();
}

std::string sha1Of(const fs::path& path) {
  return fzw::ManagedFile::hashFile(path);
}

struct Workspace {
  fzw::test::TempDir root{"fzw-bench-faults-"};
  fs::path mirror() const { return root.path() / "mirror"; }
  fs::path game() const { return root.path() / "game"; }
  fs::path partials() const { return root.path() / "partials"; }
};

// A small genuine file to fall back on, published beside the bomb.
int benchBomb(std::size_t bombMib) {
  Workspace work;
  fs::create_directories(work.mirror() / "patches");
  const std::string name = "data/bell.dat";
  std::mt19937 random(7);
  const std::string hash = compressStreaming(work.mirror() / "bell.dat.bz2", 1, [&](auto& piece) {
    for (char& c : piece) c = static_cast<char>(random());
  });
  const std::string zerosHash =
      compressStreaming(work.mirror() / "patches" / "bomb.bz2", bombMib,
                        [](auto& piece) { std::memset(piece.data(), 0, piece.size()); });
  const std::string oldContent = "an older release";
  fs::create_directories(work.game() / "data");
  std::ofstream(work.game() / name, std::ios::binary) << oldContent;

  fzw::test::RangeMirror mirror(work.mirror());
  fzw::test::ScopedEnv trust = mirror.server().trustCa();
  fzw::test::RecordingOwner owner({mirror.url()}, std::nullopt, work.partials(), {},
                                  std::chrono::seconds(20));
  std::map<std::string, fzw::PatchDescriptor> patches;
  patches[fzw::Sha1Digest::of(oldContent.data(), oldContent.size())] = {
      {"filename", "patches/bomb.bz2"}, {"patchHash", zerosHash}, {"compPatchHash", "-"}};
  fzw::ManagedFile file(owner, name, work.game(), hash, std::string("-"), "bell.dat.bz2", patches);
  const long before = peakResidentKib();
  const auto start = Clock::now();
  file.update();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool whole = sha1Of(work.game() / name) == hash;
  std::cout << "bomb_compressed_bytes=" << fs::file_size(work.mirror() / "patches" / "bomb.bz2")
            << "\nbomb_inflated_mib=" << bombMib
            << "\nbomb_peak_rss_rise_kib=" << peakResidentKib() - before
            << "\nbomb_peak_rss_kib=" << peakResidentKib() << "\nbomb_update_seconds=" << seconds
            << "\nbomb_whole_file_in_same_run=" << whole << "\n";
  return whole ? 0 : 1;
}

int benchResume(std::size_t resumeMib) {
  Workspace work;
  fs::create_directories(work.mirror());
  fs::create_directories(work.game());
  std::mt19937_64 random(11);
  // Random bytes do not compress: the download is as large as the file.
  const std::string hash =
      compressStreaming(work.mirror() / "big.dat.bz2", resumeMib, [&](auto& piece) {
        for (std::size_t i = 0; i + 8 <= piece.size(); i += 8) {
          const std::uint64_t value = random();
          std::memcpy(piece.data() + i, &value, 8);
        }
      });
  const std::uint64_t size = fs::file_size(work.mirror() / "big.dat.bz2");
  std::string compHash = sha1Of(work.mirror() / "big.dat.bz2");

  fzw::test::RangeMirror cutting(work.mirror());
  fzw::test::RangeMirror resuming(work.mirror());
  fzw::test::TempDir bundleDir("fzw-bench-ca-");
  const fs::path bundle = bundleDir.path() / "ca.pem";
  fzw::test::writeFile(bundle, fzw::test::readFile(cutting.server().caFile()) + "\n" +
                                   fzw::test::readFile(resuming.server().caFile()));
  fzw::test::ScopedEnv trust("SSL_CERT_FILE", bundle.c_str());
  fzw::test::RangeMirrorRule cut;
  cut.cutAt = size * 9 / 10;
  cutting.setRule("big.dat.bz2", cut);
  fzw::test::RecordingOwner owner({cutting.url(), resuming.url()}, std::nullopt, work.partials(),
                                  {}, std::chrono::seconds(20));
  fzw::ManagedFile file(owner, "big.dat", work.game(), hash, compHash, "big.dat.bz2");
  const auto start = Clock::now();
  file.update();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const bool installed = sha1Of(work.game() / "big.dat") == hash;
  const std::uint64_t sent = cutting.bodyBytesSent() + resuming.bodyBytesSent();
  std::cout << "resume_download_bytes=" << size << "\nresume_bytes_sent=" << sent
            << "\nresume_sent_twice_percent=" << 100.0 * static_cast<double>(sent - size) / size
            << "\nresume_update_seconds=" << seconds << "\nresume_installed=" << installed << "\n";
  return installed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bombMib = 1536;
  std::size_t resumeMib = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--bomb-mib") bombMib = std::stoul(argv[i + 1]);
    if (option == "--resume-mib") resumeMib = std::stoul(argv[i + 1]);
  }
  try {
    const int bomb = bombMib > 0 ? benchBomb(bombMib) : 0;
    const int resume = resumeMib > 0 ? benchResume(resumeMib) : 0;
    return bomb | resume;
  } catch (const std::exception& failure) {
    std::cerr << "failed: " << failure.what() << std::endl;
    return 1;
  }
}
