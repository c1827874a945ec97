// The run's address list: the sitemap download(s), the short-list test and
// the filters.
#include "form/sitemap_source.h"

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "form/pacing.h"
#include "form/rebuild.h"
#include "http/sitemap/sitemap.h"
#include "system/codepage.h"
#include "system/desktop.h"
#include "system/regex.h"

namespace cr {

namespace {

const char kLineSeparator[] = "\r\n";
const char kSitemapWholeSite[] = "sitemap.txt";
const char kSitemapToday[] = "sitemapday.txt";
constexpr int kShortSitemapItems = 3;
constexpr int kLeastPageDelayMs = 300;

void Note(const RunContext& context, const Text& url, const std::string& note,
          bool refused = false) {
  if (context.observer != nullptr) context.observer->OnSitemapNote(url, note, refused);
}

bool IsWebAddress(const Text& url) {
  const Text lower = ToLowerCase(TextLeft(url, 8));
  return FindText(lower, "http://") == 1 || FindText(lower, "https://") == 1;
}

// The window's sitemap, exactly as the run has always read it.
// Tells the observer what the sitemap gave, and makes the list ready, or
// empty with no sitemap when it was not accepted.
void Settle(const RunContext& context, const SitemapResult& sitemap, AddressList& list) {
  if (context.observer != nullptr) context.observer->OnSitemap(sitemap);
  if (!sitemap.accepted) {
    list.addresses = TextArray();
    list.state = AddressList::State::kNoSitemap;
    return;
  }
  list.state = AddressList::State::kReady;
}

void LoadWindowSitemap(Window& window, const RunContext& context, const Text& site,
                       bool wholeSite, AddressList& list) {
  Text sitemapUrl = site + (wholeSite ? kSitemapWholeSite : kSitemapToday);
  if (!ReadyForRequest(window, context)) {
    list.state = AddressList::State::kStopped;
    return;
  }
  HttpRequest request;
  request.url = sitemapUrl;
  request.userAgent = PageUserAgents(context).front();
  // The bytes as they came: how they are read is decided here.
  request.wantBytes = true;
  request.wantText = false;
  HttpResult answer = FetchForRun(request, context, RequestKind::kSitemap);
  if (RunStopped(window, context)) {
    list.state = AddressList::State::kStopped;
    return;
  }
  std::string bytes = std::move(answer.bytes).TakeBytes();
  // A body that broke off (the size cap, the deadline, a reset) is used as
  // far as it goes, without the line it broke off in, which is no address.
  const bool cut = answer.error == HttpError::kReadFailed && answer.status != 0;
  if (cut) {
    const size_t lf = bytes.rfind('\n');
    bytes.resize(lf == std::string::npos ? 0 : lf + 1);
  }
  Text text = TextSitemapText(std::move(bytes), answer.headers.view(), context.codePage);
  list.summary.sitemaps = 1;
  SitemapResult sitemap;
  sitemap.url = sitemapUrl;
  sitemap.cut = cut;
  // The same bound as for the entries of XML sitemaps, counted before the
  // list is made (an endless sitemap gives tens of millions of lines).
  size_t lines = 0;
  ForEachSplit(text, "\n", [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 5) ++lines;
  });
  Text reduced;
  Desktop* const desktop = &DesktopOf(context);
  if (lines <= static_cast<size_t>(kMaxRunAddresses)) {
    reduced = KeepLongLines(std::move(text), [desktop] { desktop->ProcessEvents(); });
  }
  text = Text();
  if (lines > static_cast<size_t>(kMaxRunAddresses)) {
    const std::string why = "it lists more than " + std::to_string(kMaxRunAddresses) +
                            " addresses; refused";
    Note(context, sitemapUrl, why, /*refused=*/true);
    list.refusedUrl = sitemapUrl;
    list.refusal = why;
    sitemap.site = site;
    sitemap.accepted = false;
    Settle(context, sitemap, list);
    return;
  }
  // The sitemap is held once: the list takes over the reduced text's
  // storage and its lines are views into it.
  list.addresses = SplitText(std::move(reduced), kLineSeparator);
  // A short list is accepted only when it mentions the site; this is what
  // turns an empty or failed sitemap download into the failure box.
  sitemap.addresses = ArraySize(list.addresses);
  sitemap.accepted = true;
  if (ArraySize(list.addresses) < kShortSitemapItems) {
    sitemap.site = StageFields(window, context.fields)->Site();
    // The reduced text is its lines joined again: it holds no empty line
    // and no separator at either end.
    // Built from the items' views: a sitemap of one or two huge lines costs
    // the list and this one text, no copy of each line on top.
    const TextArray& items = list.addresses;
    Text joined;
    joined.reserve(items.size() == 0 ? 0 : items.view(0).size() + 2 +
                   (items.size() > 1 ? items.view(1).size() : 0));
    for (int i = 1; i <= ArraySize(items); ++i) {
      if (i > 1) joined += kLineSeparator;
      joined.Append(items.view(static_cast<size_t>(i) - 1));
    }
    sitemap.accepted = FindText(joined, sitemap.site) != -1;
  } else {
    sitemap.site = site;
  }
  Settle(context, sitemap, list);
}

// The walk over a named sitemap and the indexes below it.
class SitemapWalk {
 public:
  SitemapWalk(Window& window, const RunContext& context, AddressList& list)
      : window_(window), context_(context), list_(list) {}

  // False when the walk ended early: list_.state says why.
  bool Visit(const Text& url, int level) {
    if (fetched_ > 0) {
      // Sitemaps are requested with the same pause as pages.
      PauseAfterPage(window_, kLeastPageDelayMs, context_);
      DesktopOf(context_).ProcessEvents();
    }
    if (!ReadyForRequest(window_, context_)) return Stop();
    if (fetched_ >= kMaxSitemapDocuments) {
      return Refuse(url, "more than " + std::to_string(kMaxSitemapDocuments) +
                             " sitemaps in one run; refused");
    }
    if (!IsWebAddress(url)) {
      return Refuse(url, "not an http:// or https:// address; refused");
    }
    ++fetched_;
    list_.summary.sitemaps = fetched_;
    HttpRequest request;
    request.url = url;
    request.userAgent = PageUserAgents(context_).front();
    request.wantBytes = true;
    const HttpResult answer = FetchForRun(request, context_, RequestKind::kSitemap);
    if (RunStopped(window_, context_)) return Stop();
    if (answer.error != HttpError::kNone || answer.status < 200 || answer.status > 299) {
      return Refuse(url, "the request gave " + TextToUtf8(answer.message) +
                             ", not a success status");
    }
    SitemapLimits limits;
    limits.maxEntries = static_cast<size_t>(kMaxRunAddresses - ArraySize(list_.addresses));
    SitemapDocument doc = ParseSitemap(answer.bytes.view(), answer.text, limits, answer.headers.view());
    if (!doc.ok) return Refuse(url, doc.error);
    if (doc.skipped > 0) {
      list_.summary.skipped += doc.skipped;
      Note(context_, url,
           "left out " + std::to_string(doc.skipped) + " unusable <loc> value" +
               (doc.skipped == 1 ? "" : "s") + " (the first: " + doc.skipReason + ")");
    }
    if (doc.form != SitemapForm::kIndex) {
      for (const Text& address : doc.entries) list_.addresses.Append(address.view());
      return true;
    }
    if (level >= kMaxSitemapLevels) {
      return Refuse(url, "a sitemap index nested more than " +
                             std::to_string(kMaxSitemapLevels) + " levels deep; refused");
    }
    // The children are counted before any is fetched: an index that would
    // take the run past its number of sitemaps is refused at once, not
    // after the requests up to that number.
    size_t children = 0;
    {
      std::set<Text> listed;
      for (const Text& child : doc.entries) {
        if (seen_.count(child) == 0 && listed.insert(child).second) ++children;
      }
    }
    if (static_cast<size_t>(fetched_) + pending_ + children >
        static_cast<size_t>(kMaxSitemapDocuments)) {
      return Refuse(url, "lists " + std::to_string(children) + " sitemaps, more than " +
                             std::to_string(kMaxSitemapDocuments) +
                             " sitemaps in one run; refused");
    }
    pending_ += children;
    path_.push_back(url);
    for (const Text& child : doc.entries) {
      for (const Text& above : path_) {
        if (child == above) {
          return Refuse(url, "lists " + TextToUtf8(child) +
                                 ", an index above it (a loop); refused");
        }
      }
      if (!seen_.insert(child).second) {
        Note(context_, url, "lists " + TextToUtf8(child) + " again; it is read once");
        continue;
      }
      --pending_;
      if (!Visit(child, level + 1)) return false;
    }
    path_.pop_back();
    return true;
  }

 private:
  bool Stop() {
    list_.state = AddressList::State::kStopped;
    return false;
  }
  bool Refuse(const Text& url, const std::string& why) {
    Note(context_, url, why, /*refused=*/true);
    list_.refusedUrl = url;
    list_.refusal = why;
    list_.state = AddressList::State::kNoSitemap;
    return false;
  }

  Window& window_;
  const RunContext& context_;
  AddressList& list_;
  int fetched_ = 0;
  size_t pending_ = 0;  // children counted by their indexes, not yet fetched
  std::vector<Text> path_;  // the indexes above the sitemap being read
  std::set<Text> seen_;
};

void LoadNamedSitemap(Window& window, const RunContext& context, AddressList& list) {
  list.summary.namedSitemap = true;
  SitemapWalk walk(window, context, list);
  const bool walked = walk.Visit(context.sitemapUrl, 1);
  if (list.state == AddressList::State::kStopped) return;
  SitemapResult sitemap;
  sitemap.named = true;
  sitemap.url = context.sitemapUrl;
  sitemap.addresses = walked ? ArraySize(list.addresses) : 0;
  sitemap.accepted = walked && sitemap.addresses > 0;
  if (walked && !sitemap.accepted) {
    list.refusedUrl = context.sitemapUrl;
    list.refusal = "lists no address";
    Note(context, context.sitemapUrl, list.refusal, /*refused=*/true);
  }
  Settle(context, sitemap, list);
}

// The exclude patterns, each compiled once.
class ExcludeMatcher {
 public:
  ExcludeMatcher(const std::vector<Text>& patterns, unsigned codePage) {
    for (const Text& pattern : patterns) regexes_.emplace_back(pattern, codePage);
  }

  // kMatch when a pattern matches `subject`, kNoMatch when none does,
  // kFailed when a pattern could not be run on it.
  RegexMatch Match(const Text& subject) const {
    for (const Regex& regex : regexes_) {
      const RegexMatch match = regex.Test(subject);
      if (match != RegexMatch::kNoMatch) return match;
    }
    return RegexMatch::kNoMatch;
  }

 private:
  std::vector<Regex> regexes_;
};

void ApplyFilters(const RunContext& context, AddressList& list) {
  AddressListSummary& summary = list.summary;
  summary.listed = ArraySize(list.addresses);
  summary.excludePatterns = context.excludePatterns;
  summary.limit = context.limit;
  const bool limits = context.limit >= 0 && context.limit < summary.listed;
  if (context.excludePatterns.empty() && !limits) {
    summary.kept = summary.listed;
    return;
  }
  std::optional<ExcludeMatcher> matcher;
  if (!context.excludePatterns.empty()) matcher.emplace(context.excludePatterns, context.codePage);
  TextArray kept;
  int keptCount = 0;
  for (size_t i = 0; i < static_cast<size_t>(summary.listed); ++i) {
    const std::string_view address = list.addresses.view(i);
    if (matcher) {
      const RegexMatch match = matcher->Match(Text(address));
      DesktopOf(context).ProcessEvents();
      // An address a pattern could not be tested on is left out too: the
      // operator meant to keep some addresses from being requested.
      if (match == RegexMatch::kMatch) {
        ++summary.excluded;
        continue;
      }
      if (match == RegexMatch::kFailed) {
        ++summary.unmatched;
        continue;
      }
    }
    if (context.limit >= 0 && keptCount >= context.limit) {
      ++summary.limited;
      continue;
    }
    kept.Append(address);
    ++keptCount;
  }
  list.addresses = std::move(kept);
  summary.kept = keptCount;
}

}  // namespace

AddressList LoadAddressList(Window& window, const RunContext& context, const Text& site,
                            bool wholeSite) {
  AddressList list;
  if (context.sitemapUrl.empty()) {
    LoadWindowSitemap(window, context, site, wholeSite, list);
  } else {
    LoadNamedSitemap(window, context, list);
  }
  if (list.state == AddressList::State::kReady) ApplyFilters(context, list);
  return list;
}

std::string CheckExcludePattern(const Text& pattern, unsigned codePage) {
  if (pattern.empty()) return "the pattern is empty";
  ExcludeMatcher matcher({pattern}, codePage);
  if (matcher.Match(Text("http://127.0.0.1/")) == RegexMatch::kFailed) {
    return "not a valid regular expression";
  }
  return std::string();
}

}  // namespace cr
