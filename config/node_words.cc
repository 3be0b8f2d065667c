#include "config/node_words.h"

#include <bit>
#include <cstring>

#if !defined(TARQUEL_SCALAR_SCAN) && defined(__x86_64__) && defined(__SSE2__) && \
    (defined(__GNUC__) || defined(__clang__))
#define TARQUEL_NODE_WORDS_X86 1
#include <emmintrin.h>
#endif

namespace {

using node_words::read_word;

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

// Eight bytes from `p`, the first in the low byte.
inline uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The high bit of each byte of `x` that is no word separator. In plain words every byte
// above 0x20 is a digit or a mark, and every separator is at most 0x20 (and is one of them).
inline uint64_t non_separators(uint64_t x) { return (((x & ~HIGHS) + ONES * 0x5F) | x) & HIGHS; }

// The high bit of each byte of `x` that is no digit.
inline uint64_t non_digits(uint64_t x) {
  const uint64_t low = x & ~HIGHS;
  const uint64_t at_least_0 = low + ONES * 0x50;  // high bit: the byte's low seven bits >= '0'
  const uint64_t above_9 = low + ONES * 0x46;     // high bit: above '9'
  return ~(at_least_0 & ~above_9 & ~x) & HIGHS;
}

// The two numbers of up to four digits 0-9 in the eight bytes of `x`, one in each half (the
// lower half the first), each half's first byte its most significant digit.
inline uint64_t two_numbers(uint64_t x) {
  x = (x * 10) + (x >> 8);  // pairs of digits in bytes 0, 2, 4 and 6
  x &= 0x00FF00FF00FF00FFull;
  return (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;  // pairs of pairs in bits 0 and 32
}

// One bit per byte of the 64 at `p`, the first in bit 0: set for the bytes that are no word
// separator.
template <ScanTier TIER>
inline uint64_t block_non_separators(const char* p) {
#if defined(TARQUEL_NODE_WORDS_X86)
  if constexpr (TIER == SCAN_SSE2) {
    const __m128i blank = _mm_set1_epi8(0x20);
    uint64_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      bits |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, blank))))
              << (16 * i);
    }
    return bits;
  }
#endif
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    // The high bits gathered into the top byte: bit 8k of the shifted mask lands at 56 + k.
    const uint64_t high = non_separators(load8(p + 8 * i)) >> 7;
    bits |= ((high * 0x0102040810204080ull) >> 56) << (8 * i);
  }
  return bits;
}

// What a word of one mark at most takes from the node before it, and where its two numbers go
// (the one before the mark, or the word's only one, and the one after it), by the byte after
// the first number (the mark, or the separator that ends the word) and 0x1F.
struct WordForm {
  uint64_t keep = 0;     // the fields kept from the node before
  uint64_t leading = 0;  // and kept too when the word starts with its mark
  uint8_t first_shift = 16;
  uint8_t second_shift = 0;
};

constexpr uint64_t ZONE = 0xFFFFull << 48;
constexpr uint64_t NET = 0xFFFFull << 32;
constexpr uint64_t NODE = 0xFFFFull << 16;

struct WordForms {
  WordForm by_byte[32];
  constexpr WordForms() {
    // A separator after the first number: the word is a node of the net before, point 0.
    for (WordForm& form : by_byte) form = WordForm{ZONE | NET, 0, 16, 0};
    by_byte[':' & 0x1F] = WordForm{NET, 0, 48, 16};           // zone:node, point 0
    by_byte['/' & 0x1F] = WordForm{ZONE, 0, 32, 16};          // net/node, point 0
    by_byte['.' & 0x1F] = WordForm{ZONE | NET, NODE, 16, 0};  // node.point, or .point
  }
};
inline constexpr WordForms WORD_FORMS{};

// The node words of [p, end) that hold a full block and the eight bytes a word may be read
// ahead after it, 64 bytes at a time: the blocks' starts of words (a non-separator after a
// separator, or at the start), each word read from the eight bytes at its start. `carry` is
// whether the byte before `p` is part of a word. Gives back where the blocks stopped.
template <ScanTier TIER>
const char* keys_in_blocks(const char* p, const char* end, uint64_t& previous_key, bool& has_start,
                           bool& carry, uint64_t*& out_at) {
  uint64_t* out = out_at;
  constexpr ptrdiff_t BLOCK = 64;
  uint64_t previous = previous_key;
  bool has_previous = has_start;
  for (; end - p >= BLOCK + 8; p += BLOCK) {
    const uint64_t words = block_non_separators<TIER>(p);
    uint64_t starts = words & ~((words << 1) | static_cast<uint64_t>(carry));
    carry = (words >> 63) != 0;
    while (starts != 0) {
      const char* q = p + std::countr_zero(starts);
      starts &= starts - 1;
      const uint64_t x = load8(q);
      const uint64_t separators = ~non_separators(x) & HIGHS;
      const int length = std::countr_zero(separators) >> 3;  // 8 when no separator
      const uint64_t in_word = (uint64_t{1} << (8 * (length & 7))) - 1;
      const uint64_t marks = non_digits(x) & in_word;
      const int mark = std::countr_zero(marks | (0x80ull << (8 * length))) >> 3;  // `length`: none
      const int second_length = length - mark - 1 < 0 ? 0 : length - mark - 1;
      if (separators == 0 || (marks & (marks - 1)) != 0 || mark > 4 || second_length > 4 || !has_previous) {
        // Eight bytes or more, two marks or more, a number of five digits or more, or the
        // first word of a text without a start.
        const NodeAddress node = read_word(q, end, address_of_key(previous), has_previous);
        previous = address_key(node);
        has_previous = true;
        *out++ = previous;
        continue;
      }
      const WordForm& form = WORD_FORMS.by_byte[(x >> (8 * mark)) & 0x1F];
      const uint64_t digits = x & (ONES * 0x0F);
      // The number before the mark (or the word's only one) to the end of the lower half, the
      // one after the mark to the end of the upper half.
      const uint64_t numbers =
          two_numbers(((digits << (8 * (4 - mark))) & 0xFFFFFFFFull) |
                      ((digits << (8 * (8 - length))) & ~(~uint64_t{0} >> (8 * second_length))));
      const uint64_t first = numbers & 0xFFFF;
      const uint64_t second = numbers >> 32;
      const uint64_t keep = form.keep | (mark == 0 ? form.leading : 0);
      previous = (previous & keep) | (first << form.first_shift) | (second << form.second_shift);
      *out++ = previous;
    }
  }
  previous_key = previous;
  has_start = has_previous;
  out_at = out;
  return p;
}

template <ScanTier TIER>
size_t keys_by_blocks(const NodeText& text, uint64_t* const out) {
  uint64_t* at = out;
  const char* p = text.words.data();
  const char* const end = p + text.words.size();
  uint64_t previous = text.has_start ? address_key(text.start) : 0;
  bool has_previous = text.has_start;
  bool carry = false;
  p = keys_in_blocks<TIER>(p, end, previous, has_previous, carry, at);
  if (p == end) return static_cast<size_t>(at - out);
  // The last bytes, too few for a block and the reading ahead: the same way from a copy with
  // blanks after them.
  char tail[2 * 64 + 8];
  const size_t left = static_cast<size_t>(end - p);
  std::memcpy(tail, p, left);
  std::memset(tail + left, ' ', sizeof tail - left);
  keys_in_blocks<TIER>(tail, tail + sizeof tail, previous, has_previous, carry, at);
  return static_cast<size_t>(at - out);
}

}  // namespace

size_t node_keys(const NodeText& text, ScanTier tier, uint64_t* out) {
  const ScanTier best = best_scan_tier();
  switch (tier < best ? tier : best) {
    case SCAN_SCALAR: break;
    case SCAN_SWAR: return keys_by_blocks<SCAN_SWAR>(text, out);
    case SCAN_SSE2: return keys_by_blocks<SCAN_SSE2>(text, out);
  }
  uint64_t* at = out;
  const char* p = text.words.data();
  node_words::each_key_by_bytes(p, p + text.words.size(), text.start, text.has_start,
                                [&at](uint64_t key) { *at++ = key; });
  return static_cast<size_t>(at - out);
}
