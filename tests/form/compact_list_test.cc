// The compact list gives back every item as it was appended, in order and
// by place, across the points where items are stored whole and with
// lengths that take more than one byte.
#include "form/compact_list.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "text/text.h"

namespace cr {
namespace {

// A directory for the lists' scratch files, removed with what it holds
// when the test ends.
class ScratchDirectory {
 public:
  ScratchDirectory()
      : path_((std::filesystem::temp_directory_path() / "cr_compact_list_scratch").string()) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CompactTextListTest, GivesBackEveryItem) {
  const ScratchDirectory scratch;
  std::vector<std::string> addresses;
  for (int i = 0; i < 40; ++i) addresses.push_back("http://x/news/" + std::to_string(i) + ".html");
  const std::string longer(300, 'a');   // lengths of two bytes
  const std::string longest(20000, 'b');  // and of three
  // Neighbours that part at every byte on either side of the eight-byte
  // steps of the comparison, and at either one's end.
  std::vector<std::string> parting;
  const std::string base = "http://example.org/news/2026/12/25/a.html";
  for (size_t at = 0; at <= 26; ++at) {
    std::string item = base;
    item[at] = at % 2 ? 'X' : 'Y';
    parting.push_back(item);
    parting.push_back(base.substr(0, at));
    parting.push_back(base);
  }
  const struct Case {
    const char* name;
    std::vector<std::string> items;
  } kCases[] = {
      {"none", {}},
      {"one empty", {""}},
      {"addresses past two restarts", addresses},
      {"prefixes, repeats and empties",
       {"http://x/a/b", "http://x/a", "http://x/a", "", "http://x/a/b/c", "h", ""}},
      {"long items", {longer, longer + "c", longest, longest + longer, longer}},
      {"neighbours parting anywhere", parting},
      {"bytes of every value", {std::string("\0\x80\xff", 3), std::string("\0\x80\xfe", 3)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CompactTextList list;
    for (size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(list.Append(c.items[i]), i);
    ASSERT_EQ(list.size(), c.items.size());
    std::vector<std::string> byPlace, inOrder;
    for (size_t i = 0; i < list.size(); ++i) byPlace.push_back(list.At(i));
    CompactTextList::Reader reader(list);
    for (std::string item; reader.Next(&item);) inOrder.push_back(item);
    EXPECT_EQ(byPlace, c.items);
    EXPECT_EQ(inOrder, c.items);
    if (!c.items.empty()) {
      EXPECT_EQ(list.back(), c.items.back());
    }
    // The same items added all at once, after one already there (so the
    // first of them is stored against it), come back the same.
    TextArray array;
    for (const std::string& item : c.items) array.Append(item);
    CompactTextList all;
    all.Append("http://x/a");
    all.AppendAll(array);
    ASSERT_EQ(all.size(), c.items.size() + 1);
    std::vector<std::string> allItems;
    for (size_t i = 1; i < all.size(); ++i) allItems.push_back(all.At(i));
    EXPECT_EQ(allItems, c.items);

    // Moved to a scratch file, read in order and by place at once (as a
    // run's walk and its report read it), the items come back the same.
    std::string error;
    ASSERT_TRUE(list.MoveToScratchFile(scratch.path(), &error)) << error;
    std::vector<std::string> fromFile, fromFileByPlace;
    CompactTextList::Reader again(list);
    for (std::string item; again.Next(&item);) {
      fromFile.push_back(item);
      fromFileByPlace.push_back(list.At(fromFile.size() - 1));
      if (fromFile.size() > 1) {
        EXPECT_EQ(list.At(fromFile.size() - 2), fromFile[fromFile.size() - 2]);
      }
    }
    EXPECT_EQ(fromFile, c.items);
    EXPECT_EQ(fromFileByPlace, c.items);
    EXPECT_FALSE(list.readFailed());
  }
}

TEST(CompactTextListTest, AddressesOfOneSiteTakeLittleMoreThanTheirDifferences) {
  const ScratchDirectory scratch;
  TextArray urls;
  size_t whole = 0;
  for (int i = 1; i <= 2000; ++i) {
    const std::string url = "https://www.example.com/news/2026/12/" + std::to_string(i) + ".html";
    whole += url.size();
    urls.Append(url);
  }
  // As a run keeps its list: made at once, its buffer sized exactly.
  CompactTextList list;
  list.AppendAll(urls);
  EXPECT_LT(list.MemoryBytes(), whole / 3);
  // In a scratch file: the places of every sixteenth item and one window.
  std::string error;
  CompactTextList missing;
  missing.AppendAll(urls);
  EXPECT_FALSE(missing.MoveToScratchFile(scratch.path() + "/not-there", &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(missing.MemoryBytes(), list.MemoryBytes());  // still in memory, whole
  EXPECT_EQ(missing.At(1999), urls.view(1999));
  ASSERT_TRUE(list.MoveToScratchFile(scratch.path(), &error)) << error;
  EXPECT_EQ(list.At(1999), urls.view(1999));
  EXPECT_LT(list.MemoryBytes(), 2000 / CompactTextList::kRestartEvery * sizeof(size_t) + 1500);
}

}  // namespace
}  // namespace cr
