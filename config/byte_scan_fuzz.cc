// Fuzz target for the byte scans of the configuration: the input is the text. Each scan at
// every tier that this processor runs (line ends, word ends, node words) must give the answer
// of the one-byte-at-a-time reference, from every start of the text (from a few starts when
// the text is long), and read no byte outside it: libFuzzer hands over a buffer of exactly the
// input's size, so the address sanitizer sees any read past its end.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/byte_scan.h"

namespace {

// Every start of a text up to this size is tried; a longer one is tried from its first and
// last starts of this many and a few between.
constexpr size_t EVERY_START_UP_TO = 512;

void disagree(const char* scan, ScanTier tier, size_t size, size_t from) {
  std::fprintf(stderr, "%s at tier %s disagrees with the reference on %zu bytes from %zu\n", scan,
               scan_tier_name(tier), size, from);
  abort();
}

void check_from(const std::vector<ScanTier>& tiers, std::string_view text, size_t from) {
  bool reference_cut = false;
  const size_t reference_feed = line_feed_noting_cut(text, from, &reference_cut, SCAN_SCALAR);
  const size_t reference_end = word_end(text, from, SCAN_SCALAR);
  const bool reference_plain = plain_address_words(text.substr(from), SCAN_SCALAR);
  for (const ScanTier tier : tiers) {
    bool cut = false;
    const size_t feed = line_feed_noting_cut(text, from, &cut, tier);
    if (feed != reference_feed || cut != reference_cut)
      disagree("line_feed_noting_cut", tier, text.size(), from);
    if (word_end(text, from, tier) != reference_end) disagree("word_end", tier, text.size(), from);
    if (plain_address_words(text.substr(from), tier) != reference_plain) {
      disagree("plain_address_words", tier, text.size(), from);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<ScanTier> tiers = scan_tiers();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size <= EVERY_START_UP_TO) {
    for (size_t from = 0; from <= size; ++from) check_from(tiers, text, from);
    return 0;
  }
  for (size_t from = 0; from < EVERY_START_UP_TO / 2; ++from) {
    check_from(tiers, text, from);
    check_from(tiers, text, size - from);
  }
  for (size_t from = EVERY_START_UP_TO / 2; from < size - EVERY_START_UP_TO / 2; from += size / 64 + 1) {
    check_from(tiers, text, from);
  }
  return 0;
}
