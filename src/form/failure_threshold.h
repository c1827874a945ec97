// How many failures a run may have and still count as a success
// (--max-failures, the site key max_failures): a number of failed
// addresses and cache-delete calls, or a percentage of the run's address
// requests and cache-delete calls. The run fails only when its failures
// exceed the threshold; the default, 0, fails it on the first one.
#ifndef CACHE_REBUILDER_FORM_FAILURE_THRESHOLD_H_
#define CACHE_REBUILDER_FORM_FAILURE_THRESHOLD_H_

#include <cstdint>
#include <optional>
#include <string>

namespace cr {

struct FailureThreshold {
  // A count, or with `percent` hundredths of a percent (250 is 2.5%).
  std::int64_t value = 0;
  bool percent = false;

  // True when `failed` of `total` is beyond the threshold.
  bool ExceededBy(std::int64_t failed, std::int64_t total) const;
  // True for the default: any failure fails the run.
  bool IsDefault() const { return value == 0; }
  // "5", "2.5%" (as ParseFailureThreshold reads it back).
  std::string ToString() const;

  bool operator==(const FailureThreshold&) const = default;
};

// "N" (a whole number, 0 or more) or "P%" (0 to 100, at most two
// decimals); nullopt for anything else.
std::optional<FailureThreshold> ParseFailureThreshold(const std::string& text);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_FAILURE_THRESHOLD_H_
