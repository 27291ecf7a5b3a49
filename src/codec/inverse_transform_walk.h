#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace fzw {

// The Burrows-Wheeler inverse of a bzip2 block, over one array of packed entries: the byte in
// the low 8 bits and, once linked, the position of the entry that follows in the upper bits
// (up to bit 27; bit 31 is the walk's own).

// Links each entry to the entry of the byte that follows it in the original order. `counts`
// holds how often each byte value occurs among the `size` entries.
void linkInverseTransform(std::uint32_t* entries, std::uint32_t size,
                          const std::array<std::uint32_t, 256>& counts);

// Receives the block's bytes in order, in pieces; returns false to stop the walk.
using WalkSink = std::function<bool(const unsigned char* data, std::size_t size)>;

// Follows the links from the entry `origin` names for `size` steps and hands each entry's byte
// on, as libbz2 does; false when the sink stopped it. Following the links one by one waits on
// memory at every step once the array is larger than the caches, so a large block is walked
// along many stretches at once, its bytes kept aside and handed on in order afterwards. Links
// that form several cycles (a periodic block, or a damaged one) give libbz2's bytes as well:
// the cycle through the origin, repeated.
bool walkInverseTransform(std::uint32_t* entries, std::uint32_t size, std::uint32_t origin,
                          const WalkSink& sink);

// The two ways of walking that walkInverseTransform chooses between by size; for tests.
bool walkLinkByLink(const std::uint32_t* entries, std::uint32_t size, std::uint32_t origin,
                    const WalkSink& sink);
bool walkInStretches(std::uint32_t* entries, std::uint32_t size, std::uint32_t origin,
                     const WalkSink& sink);

}  // namespace fzw
