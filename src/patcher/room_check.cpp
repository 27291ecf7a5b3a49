/*
 * Sums planned writes per filesystem, then checks each sum against the free space. add() finds its
 * entry through filesystemOf(), which remembers the answer for each folder path, so the system is
 * asked to compare filesystems only for a path not met before; verify() reads the sums once the
 * adds are done.
 */
#include "patcher/room_check.h"

#include <system_error>

#include "patcher/not_enough_room.h"
#include "patcher/patch_progress.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"

namespace fzw {

namespace fs = std::filesystem;

namespace {

// "/games/fizzwick/./" as a player writes it: "/games/fizzwick".
fs::path tidy(const fs::path& folder) {
  fs::path shown = folder.lexically_normal();
  // Normalising leaves "/games/fizzwick/", whose file name is empty, so parent_path() drops just
  // the slash. A bare root has no relative path and stays as it is.
  if (!shown.has_filename() && shown.has_relative_path()) shown = shown.parent_path();
  return shown;
}

}  // namespace

RoomCheck::RoomCheck(const fs::path& firstFolder, DiskReserve reserve) : reserve_(reserve) {
  // Entered first with no bytes, so later folders on the same filesystem join this entry and the
  // verdict shows this folder's name.
  filesystems_.push_back({tidy(firstFolder), 0});
  folderToFilesystem_[firstFolder.u8string()] = 0;
}

std::size_t RoomCheck::filesystemOf(const fs::path& folder) {
  const auto known = folderToFilesystem_.find(folder.u8string());
  if (known != folderToFilesystem_.end()) return known->second;
  std::size_t index = 0;
  while (index < filesystems_.size() &&
         !platform::sameFilesystem(filesystems_[index].folder, folder)) {
    ++index;
  }
  if (index == filesystems_.size()) filesystems_.push_back({folder, 0});
  folderToFilesystem_[folder.u8string()] = index;
  return index;
}

void RoomCheck::add(const fs::path& folder, std::uint64_t bytes) {
  Filesystem& filesystem = filesystems_[filesystemOf(folder)];
  // A sum that wrapped round would look small and pass the check.
  filesystem.bytes = saturatingAdd(filesystem.bytes, bytes);
}

void RoomCheck::verify() const {
  for (const Filesystem& filesystem : filesystems_) {
    // With nothing to write here, a disk already below its reserve must not stop the run.
    if (filesystem.bytes == 0) continue;
    std::error_code failed;
    const fs::space_info space = platform::diskSpace(filesystem.folder, failed);
    if (failed) continue;
    const std::uint64_t reserve = reserve_.bytesFor(space.capacity);
    // The comparison keeps the unsigned subtraction from wrapping. With 5 GiB available and 1 GiB
    // reserved, room is 4 GiB, so writing 6 GiB reports 2 GiB missing.
    const std::uint64_t room = space.available > reserve ? space.available - reserve : 0;
    if (filesystem.bytes > room) throw NotEnoughRoom(filesystem.folder, filesystem.bytes - room);
  }
}

}  // namespace fzw
