// Whether a thread keeps the last request header block it made, with its
// lines and libcurl's list of them, for the next request with the same
// arguments (a run sends the same block with every request). A measured
// fast path: a build with CR_PLAIN_HEADER_BLOCKS makes every block anew,
// and bench/fast_paths.sh sets the two builds against each other.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_HEADER_BLOCKS_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_HEADER_BLOCKS_H_

namespace cr {

#ifdef CR_PLAIN_HEADER_BLOCKS
inline constexpr bool kKeepHeaderBlocks = false;
#else
inline constexpr bool kKeepHeaderBlocks = true;
#endif

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_HEADER_BLOCKS_H_
