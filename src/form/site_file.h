// Site files: a directory with one file per site, the file's name (without
// its extension) being the site's name.
//
// A NAME.toml file (UTF-8 TOML) has a key for every option of `run` and one
// or more [[schedule]] tables; a NAME.ini file is a settings file as
// `watch --settings FILE` runs it (the four fields, today's updates, the
// window's continuous period). Files with other extensions and hidden files
// are left alone, so editors' backups do not become sites.
//
// Every problem is an error with the file, the line (0 when it concerns the
// whole file) and the key; a file with an error gives no site.
#ifndef CACHE_REBUILDER_FORM_SITE_FILE_H_
#define CACHE_REBUILDER_FORM_SITE_FILE_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "form/failure_threshold.h"
#include "form/schedule.h"
#include "text/text.h"

namespace cr {

// What `run` takes, as a site file gives it. The text fields are the
// window's (code page 936); delay and pages stay text, as in the window.
struct SiteOptions {
  Text site;          // 您的网址
  Text interfaceUrl;  // 接口地址; empty: no cache-delete calls
  Text delay;         // 编辑_延时, milliseconds
  Text pages;         // 编辑_分页
  bool wholeSite = false;  // the default mode of the schedules
  Text sitemap;            // empty: the site's own sitemap
  std::vector<Text> exclude;
  int limit = -1;  // below 0: none
  std::vector<Text> userAgents;
  bool keepAlive = false;
  bool gentle = false;
  int maxSeconds = 0;  // 0: the default
  std::optional<FailureThreshold> maxFailures;  // none: the front end's default
  int retries = 0;

  bool operator==(const SiteOptions&) const = default;
};

struct SiteFile {
  std::string name;  // the file name without its extension
  std::string path;  // as found in the directory
  bool ini = false;  // a settings file rather than a TOML one
  SiteOptions options;
  std::vector<Schedule> schedules;  // at least one
};

struct SiteFileError {
  std::string file;  // the path
  int line = 0;      // 1-based; 0 for the whole file
  std::string key;   // "delay", "schedule[2].every"; empty for the file
  std::string message;  // UTF-8

  // "FILE:LINE: KEY: MESSAGE", leaving out what is not known.
  std::string ToString() const;
};

struct SiteDirectory {
  std::vector<SiteFile> sites;       // in name order
  std::vector<SiteFileError> errors;  // in file order, then line order
  // The names of the sites whose files had errors, with the first error
  // of each, so that a daemon can keep their last good options.
  std::map<std::string, std::string> broken;
  // The directory itself could not be read (the one error says why): it
  // tells nothing about the sites.
  bool unreadable = false;
};

// The name a site file gives its site, or "" when `fileName` is no site
// file (another extension, hidden). `ini` tells which kind it is.
std::string SiteNameOf(const std::string& fileName, bool* ini);

// True when `name` may name a site: 1 to 64 of A-Z a-z 0-9 . _ -, not
// starting with "." (it names a directory under the state directory).
bool IsValidSiteName(const std::string& name);

// Reads one TOML site file's bytes. Errors go to `errors`; false when
// there were any.
bool ParseTomlSite(const std::string& path, const std::string& bytes, SiteFile* site,
                   std::vector<SiteFileError>* errors);

// Reads one settings (.ini) site file.
bool ReadIniSite(const std::string& path, SiteFile* site, std::vector<SiteFileError>* errors);

// Reads every site file in `directory`. A directory that cannot be read is
// one error.
SiteDirectory ReadSiteDirectory(const std::string& directory);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_SITE_FILE_H_
