// A list of texts kept in little memory: the addresses of a run and the
// addresses its report records. Each item is stored as the length of the
// part it shares with the item before it and the bytes that follow, in
// one buffer; the addresses of one site share their scheme and host and
// usually much of their path, so an item takes a few bytes beyond what
// makes it differ. Every kRestartEvery-th item is stored whole, so that
// reading an item decodes at most that many.
#ifndef CACHE_REBUILDER_FORM_COMPACT_LIST_H_
#define CACHE_REBUILDER_FORM_COMPACT_LIST_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "system/files.h"
#include "text/text.h"

namespace cr {

class CompactTextList {
 public:
  static constexpr size_t kRestartEvery = 16;

  // Adds `item` at the end; returns its place (0-based).
  size_t Append(std::string_view item);
  // Adds every item of `items` at the end, the buffer sized exactly once
  // beforehand: a list made of a million addresses takes no growing
  // copies beside the array it is made of.
  void AppendAll(const TextArray& items);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The item at `index0` (< size()).
  std::string At(size_t index0) const;
  // The last item appended (empty when none was).
  const std::string& back() const { return last_; }
  // Bytes held, for measuring.
  size_t MemoryBytes() const {
    return bytes_.capacity() + restarts_.capacity() * sizeof(size_t) + last_.capacity() +
           (scratch_ ? scratch_->window.capacity() : 0);
  }

  // Moves the items' bytes to a scratch file in `directory`, from which
  // they are read back a small window at a time: a list of a long run then
  // keeps a few bytes per kRestartEvery items in memory. Nothing can be
  // appended afterwards. False with `*error` set when the file cannot be
  // made or written; the list then stays in memory as it was.
  bool MoveToScratchFile(const std::string& directory, std::string* error);
  // True once an item could not be read back from the scratch file: At
  // gave it as empty and Reader::Next returned false.
  bool readFailed() const;

  // Reads the items in order, each decoded once.
  class Reader {
   public:
    explicit Reader(const CompactTextList& list) : list_(list) {}
    // The next item into `*item`; false after the last.
    bool Next(std::string* item);

   private:
    const CompactTextList& list_;
    size_t index_ = 0;
    size_t offset_ = 0;
    std::string current_;
  };

 private:
  // Decodes the item at `*offset` over `*item` (which holds the item
  // before it) and moves `*offset` past it; false when the scratch file
  // could not be read.
  bool DecodeAt(size_t* offset, std::string* item) const;

  // The items' bytes once they are in a scratch file, and the part of them
  // read last. The window is shared by every reader of the list, under
  // the lock.
  struct Scratch {
    ScratchFile file;
    size_t size = 0;
    std::mutex mutex;
    std::string window;
    size_t windowStart = 0;
    bool failed = false;
    // The byte at `offset` (< size), read into the window when it is not
    // there; false when the read failed.
    bool Byte(size_t offset, char* out);
  };

  std::unique_ptr<Scratch> scratch_;
  std::string bytes_;
  std::vector<size_t> restarts_;  // offset of items 0, kRestartEvery, ...
  std::string last_;
  size_t count_ = 0;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_COMPACT_LIST_H_
