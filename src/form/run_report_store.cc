// Where the report keeps its requests: the latest in memory, the earlier
// ones of a long run in a scratch file beside the run's other files.
#include <cstring>

#include "form/run_report.h"

namespace cr {

// The comparison of `other` is kept up as entries arrive, so othersDiffer() needs no reading back:
// values A, A, B set it at the third entry, and nothing here resets it.
void RunReport::RequestStore::push_back(const StoredRequest& stored,
                                        const std::string& spillDirectory) {
  if (empty()) {
    firstOther_ = stored.other;
  } else if (stored.other != firstOther_) {
    othersDiffer_ = true;
  }
  // Sized once: a growing array would leave its smaller copies behind.
  if (tail_.capacity() == 0) tail_.reserve(2 * kBlock);
  tail_.push_back(stored);
  // Spilling waits for two blocks but moves only the older one, so the latest kBlock entries stay
  // in memory. After a first error it is not tried again, and the tail simply grows.
  if (tail_.size() >= 2 * kBlock && !spillDirectory.empty() && spillError_.empty()) {
    Spill(spillDirectory);
  }
}

void RunReport::RequestStore::Spill(const std::string& spillDirectory) {
  if (!file_) {
    auto file = std::make_unique<ScratchFile>();
    if (!file->Create(spillDirectory, &spillError_)) return;
    file_ = std::move(file);
  }
  // Entries are written as raw memory and read back the same way, so StoredRequest must stay
  // trivially copyable, without owning members.
  const std::string_view bytes(reinterpret_cast<const char*>(tail_.data()),
                               kBlock * sizeof(StoredRequest));
  if (!file_->WriteAt(static_cast<uint64_t>(spilled_) * sizeof(StoredRequest), bytes)) {
    // What the file holds so far stays good; the rest stays here.
    spillError_ = "cannot write the scratch file in " + spillDirectory;
    return;
  }
  // Only a successful write gets here. Both steps belong together: entry i is found at tail_[i -
  // spilled_].
  tail_.erase(tail_.begin(), tail_.begin() + kBlock);
  spilled_ += kBlock;
}

// Spilled entries are read a whole block at a time and the last block is kept, so ascending reads
// touch the file once per block. If kBlock were 100, i = 250 would load from 200 and return
// element 50.
RunReport::StoredRequest RunReport::RequestStore::at(size_t i) const {
  if (i >= spilled_) return tail_[i - spilled_];
  const size_t start = i - i % kBlock;
  if (block_.empty() || blockStart_ != start) {
    block_.resize(kBlock);
    if (!file_->ReadAt(static_cast<uint64_t>(start) * sizeof(StoredRequest),
                       kBlock * sizeof(StoredRequest), reinterpret_cast<char*>(block_.data()))) {
      // Emptied so that a half-read block is not taken for a cached one by the next call.
      block_.clear();
      lost_ = true;
      StoredRequest lost;
      lost.flags = kLost;
      return lost;
    }
    blockStart_ = start;
  }
  return block_[i - start];
}

void RunReport::RequestStore::AddFlags(size_t i, uint8_t flags) {
  if (i >= spilled_) {
    tail_[i - spilled_].flags |= flags;
    return;
  }
  StoredRequest stored = at(i);
  if ((stored.flags & kLost) != 0) return;
  stored.flags |= flags;
  // The cached block must change along with the file, or at() would go on returning the old flags.
  if (!block_.empty() && blockStart_ == i - i % kBlock) block_[i - blockStart_] = stored;
  char bytes[sizeof(StoredRequest)];
  std::memcpy(bytes, &stored, sizeof stored);
  if (!file_->WriteAt(static_cast<uint64_t>(i) * sizeof(StoredRequest),
                      std::string_view(bytes, sizeof bytes))) {
    lost_ = true;
  }
}

bool RunReport::SpillLost() const {
  return addresses_.lost() || cacheDeletes_.lost() ||
         (addressList_ && addressList_->addresses && addressList_->addresses->readFailed());
}

// Lost data is told before a failure to spill, after which a store's entries are still in memory.
// The text is empty when nothing failed.
std::string RunReport::SpillError() const {
  if (addressList_ && addressList_->addresses && addressList_->addresses->readFailed()) {
    return "the address list could not be read back from its scratch file";
  }
  if (addresses_.lost() || cacheDeletes_.lost()) {
    return "a request could not be written to or read back from its scratch file";
  }
  if (addressList_ && !addressList_->scratchError.empty()) return addressList_->scratchError;
  if (!addresses_.spillError().empty()) return addresses_.spillError();
  return cacheDeletes_.spillError();
}

}  // namespace cr
