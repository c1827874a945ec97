// Reading and applying the failure threshold.
#include "form/failure_threshold.h"

namespace cr {

namespace {
// Reads a failure limit from text, prints it back and tests a run's counts against it. A
// percentage is held in hundredths of a percent, so parsing, printing and comparing all stay in
// whole numbers.
constexpr std::int64_t kLargestCount = 1000000000;
}  // namespace

// At 2.5% (value 250), 25 failures of 1000 compare 250000 with 250000 and are tolerated; 26 exceed
// the limit.
bool FailureThreshold::ExceededBy(std::int64_t failed, std::int64_t total) const {
  if (!percent) return failed > value;
  // failed / total > value / 10000, in whole numbers.
  return failed * 10000 > value * total;
}

std::string FailureThreshold::ToString() const {
  if (!percent) return std::to_string(value);
  std::string out = std::to_string(value / 100);
  const std::int64_t hundredths = value % 100;
  // 205 prints as 2.05% and 250 as 2.5%: a zero in the tenths place is kept, a trailing one is
  // dropped.
  if (hundredths != 0) {
    out += '.';
    out += static_cast<char>('0' + hundredths / 10);
    if (hundredths % 10 != 0) out += static_cast<char>('0' + hundredths % 10);
  }
  return out + "%";
}

std::optional<FailureThreshold> ParseFailureThreshold(const std::string& text) {
  FailureThreshold threshold;
  std::string number = text;
  if (!number.empty() && number.back() == '%') {
    threshold.percent = true;
    number.pop_back();
  }
  size_t i = 0;
  std::int64_t whole = 0;
  while (i < number.size() && number[i] >= '0' && number[i] <= '9') {
    whole = whole * 10 + (number[i] - '0');
    // Tested after each digit, so a long digit string is refused before the multiplication can
    // overflow.
    if (whole > kLargestCount) return std::nullopt;
    ++i;
  }
  if (i == 0) return std::nullopt;
  if (!threshold.percent) {
    if (i != number.size()) return std::nullopt;
    threshold.value = whole;
    return threshold;
  }
  std::int64_t hundredths = 0;
  if (i < number.size()) {
    if (number[i] != '.') return std::nullopt;
    const size_t decimals = number.size() - i - 1;
    if (decimals < 1 || decimals > 2) return std::nullopt;
    for (size_t k = i + 1; k < number.size(); ++k) {
      if (number[k] < '0' || number[k] > '9') return std::nullopt;
    }
    // A single decimal counts tenths: "2.5" gives 50 here, "2.05" gives 5.
    hundredths = (number[i + 1] - '0') * 10 + (decimals == 2 ? number[i + 2] - '0' : 0);
  }
  threshold.value = whole * 100 + hundredths;
  // Refuses 100.01%, which is 10001 here.
  if (threshold.value > 10000) return std::nullopt;
  return threshold;
}

}  // namespace cr
