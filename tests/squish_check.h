// For the Squish tests: an independent reading of a base's files, byte by byte at their
// offsets, that does not go through the driver.
#ifndef TARQUEL_TESTS_SQUISH_CHECK_H_
#define TARQUEL_TESTS_SQUISH_CHECK_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "msgbase/bytes.h"
#include "msgbase/squish.h"
#include "tests/test_util.h"

namespace test {

// Reads without a bounds check, so the caller must first make sure that the four bytes exist.
inline uint32_t u32(const std::string& bytes, size_t at) {
  return getU32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}
inline uint16_t u16(const std::string& bytes, size_t at) {
  return getU16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

// Walks both chains and the index of a base and tells the first thing that does not hold,
// or "" when the base is consistent.
// The same of the bytes of both files.
inline std::string check_base_bytes(const std::string& d, const std::string& x,
                                    std::vector<uint32_t>* ids = nullptr) {
  if (d.size() < 256) return "data file shorter than its header";
  const uint32_t count = u32(d, SQB_COUNT);
  if (u32(d, SQB_HIGH) != count) return "highest number differs from the count";
  auto frame_ok = [&](uint32_t at) {
    return at >= 256 && at + 28 <= d.size() && u32(d, at) == SQ_FRAME_SIGNATURE;
  };
  std::vector<uint32_t> chain;
  std::set<uint32_t> seen;
  uint32_t prev = 0;
  for (uint32_t f = u32(d, SQB_FIRST_FRAME); f != 0; f = u32(d, f + SQF_NEXT)) {
    if (!frame_ok(f) || !seen.insert(f).second) return "bad frame in message chain";
    if (u16(d, f + SQF_TYPE) != 0) return "free frame in message chain";
    if (u32(d, f + SQF_PREV) != prev) return "message chain back link wrong";
    if (u32(d, f + SQF_MESSAGE_LENGTH) > u32(d, f + SQF_FRAME_LENGTH)) return "message too long";
    if (f + 28 + u32(d, f + SQF_FRAME_LENGTH) > u32(d, SQB_END_OF_DATA)) return "beyond end";
    chain.push_back(f);
    prev = f;
  }
  if (prev != u32(d, SQB_LAST_FRAME)) return "last frame wrong";
  if (chain.size() != count) return "chain length differs from the count";
  if (x.size() < count * 12) return "index too short";
  std::set<uint32_t> unique;
  for (uint32_t k = 0; k < count; ++k) {
    if (u32(x, k * 12) != chain[k]) return "index entry " + std::to_string(k) + " frame wrong";
    if (!unique.insert(u32(x, k * 12 + 4)).second) return "identifier repeated";
    if (u32(x, k * 12 + 4) >= u32(d, SQB_NEXT_ID)) return "identifier not below next";
    if (ids) ids->push_back(u32(x, k * 12 + 4));
  }
  for (size_t at = count * 12; at < x.size(); ++at) {
    if (x[at] != 0) return "index not zero behind the count";
  }
  prev = 0;
  for (uint32_t f = u32(d, SQB_FIRST_FREE); f != 0; f = u32(d, f + SQF_NEXT)) {
    if (!frame_ok(f) || !seen.insert(f).second) return "bad or shared frame in free chain";
    if (u16(d, f + SQF_TYPE) != 1) return "message frame in free chain";
    if (u32(d, f + SQF_PREV) != prev) return "free chain back link wrong";
    prev = f;
  }
  if (prev != u32(d, SQB_LAST_FREE)) return "last free frame wrong";
  return "";
}

inline std::string check_base(const std::string& sqd, const std::string& sqi,
                              std::vector<uint32_t>* ids = nullptr) {
  return check_base_bytes(test::read_file(sqd), test::read_file(sqi), ids);
}

}  // namespace test

#endif  // TARQUEL_TESTS_SQUISH_CHECK_H_
