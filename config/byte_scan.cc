#include "config/byte_scan.h"

#include <bit>
#include <cstring>

#include "config/text.h"

// The tiers this build has: none but the reference with TARQUEL_SCALAR_SCAN; else eight bytes
// in an integer on any processor, and the 16-byte instructions that every x86-64 processor has.
#if !defined(TARQUEL_SCALAR_SCAN)
#define TARQUEL_SCAN_SWAR 1
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TARQUEL_SCAN_X86 1
#include <emmintrin.h>
#endif
#endif

namespace {

constexpr size_t NPOS = std::string_view::npos;
constexpr char CTRL_Z = 0x1A;

// The tier to run for `tier`: no better than the best this processor has.
ScanTier usable(ScanTier tier) {
  const ScanTier best = best_scan_tier();
  return tier < best ? tier : best;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_mark(unsigned char c) { return c == ':' || c == '/' || c == '.'; }

// The references: one byte at a time.

size_t line_feed_by_bytes(std::string_view text, size_t from, bool* cut) {
  for (; from < text.size(); ++from) {
    if (text[from] == '\n') return from;
    if (text[from] == CTRL_Z) *cut = true;
  }
  return NPOS;
}

size_t word_end_by_bytes(std::string_view text, size_t from) {
  while (from < text.size() && !is_word_separator(text[from])) ++from;
  return from;
}

// The node words from `i` on, where `mark_before` tells whether the byte before `i` is a mark
// (false at the start of the text).
bool node_words_by_bytes(std::string_view words, size_t i, bool mark_before) {
  for (; i < words.size(); ++i) {
    const auto c = static_cast<unsigned char>(words[i]);
    if (is_word_separator(static_cast<char>(c))) {
      if (mark_before) return false;  // a word ends in a mark
    } else if (!is_digit(c) && !is_mark(c)) {
      return false;
    }
    mark_before = is_mark(c);
  }
  return !mark_before;
}

#if defined(TARQUEL_SCAN_SWAR)
// The node words eight bytes a time in a 64-bit integer, from `*i` on while a whole block is
// left: false when a block holds a byte that is no digit, mark or separator, or a word that
// ends in a mark. Else `*i` is where the blocks end and `*mark_before` tells whether the byte
// before it is a mark.
bool node_words_by_8(std::string_view words, size_t* i, bool* mark_before) {
  constexpr uint64_t ONES = 0x0101010101010101ull;
  constexpr uint64_t HIGH = 0x8080808080808080ull;
  // Per byte (each below 0x80), its high bit: set when the byte is at least `c`.
  const auto at_least = [](uint64_t x, unsigned char c) { return (x + ONES * (0x80u - c)) & HIGH; };
  // Per byte, its high bit: set when the byte is `c`.
  const auto equal = [](uint64_t x, unsigned char c) {
    const uint64_t y = x ^ (ONES * c);
    return ~(((y & ~HIGH) + ~HIGH) | y) & HIGH;
  };
  const char* bytes = words.data();
  bool before = *mark_before;
  size_t at = *i;
  for (; at + 8 <= words.size(); at += 8) {
    uint64_t x;  // byte at + k at bits 8k
    std::memcpy(&x, bytes + at, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    if (x & HIGH) return false;
    const uint64_t in_range = at_least(x, '.') & ~at_least(x, ':' + 1);
    // The separators: blank, and tab to form feed (tab, line feed, vertical tab, form feed).
    const uint64_t separator = equal(x, ' ') | (at_least(x, '\t') & ~at_least(x, '\f' + 1));
    if ((in_range | separator) != HIGH) return false;
    const uint64_t mark = in_range & ~(at_least(x, '0') & ~at_least(x, '9' + 1));
    if ((((mark << 8) | (before ? 0x80u : 0u)) & separator) != 0) return false;
    before = (mark >> 63) != 0;
  }
  *i = at;
  *mark_before = before;
  return true;
}
#endif

#if defined(TARQUEL_SCAN_X86)
// One block of bytes from `from` on, as the bit masks of its line feeds and its Ctrl-Zs: notes
// in `*cut` a Ctrl-Z before the block's first line feed, and gives where that line feed stands
// (npos for none in the block).
inline size_t first_feed_noting_cut(uint32_t feeds, uint32_t cuts, size_t from, bool* cut) {
  if ((feeds | cuts) == 0) return NPOS;
  const uint32_t before_feed = feeds == 0 ? cuts : cuts & ((feeds & (0u - feeds)) - 1u);
  if (before_feed != 0) *cut = true;
  return feeds == 0 ? NPOS : from + static_cast<size_t>(__builtin_ctz(feeds));
}

// Sixteen bytes a time: the first line feed among the whole blocks of 16 from `*from` on, or
// npos with `*from` where those blocks end. Blocks of 64 with neither byte are passed over first.
size_t line_feed_by_16(std::string_view text, size_t* from, bool* cut) {
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i ctrl_z = _mm_set1_epi8(CTRL_Z);
  size_t at = *from;
  // Blocks of 64 first, with one test for each: a hub's lines are hundreds of bytes long, with
  // neither a line feed nor a Ctrl-Z in most of their blocks. The block that holds one is
  // taken 16 bytes at a time below.
  for (; at + 64 <= text.size(); at += 64) {
    const auto* block = reinterpret_cast<const __m128i*>(text.data() + at);
    const __m128i x0 = _mm_loadu_si128(block);
    const __m128i x1 = _mm_loadu_si128(block + 1);
    const __m128i x2 = _mm_loadu_si128(block + 2);
    const __m128i x3 = _mm_loadu_si128(block + 3);
    const __m128i found =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x0, line_feed), _mm_cmpeq_epi8(x0, ctrl_z)),
                                  _mm_or_si128(_mm_cmpeq_epi8(x1, line_feed), _mm_cmpeq_epi8(x1, ctrl_z))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x2, line_feed), _mm_cmpeq_epi8(x2, ctrl_z)),
                                  _mm_or_si128(_mm_cmpeq_epi8(x3, line_feed), _mm_cmpeq_epi8(x3, ctrl_z))));
    if (_mm_movemask_epi8(found) != 0) break;
  }
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const size_t feed =
        first_feed_noting_cut(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, line_feed))),
                              static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, ctrl_z))), at, cut);
    if (feed != NPOS) return feed;
  }
  *from = at;
  return NPOS;
}

// The first word separator among the whole blocks of 16 from `*from` on, or npos with `*from`
// where those blocks end.
size_t word_end_by_16(std::string_view text, size_t* from) {
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i up_to_form_feed = _mm_set1_epi8('\f' - '\t');  // tab, line feed, vertical tab, form feed
  const __m128i space = _mm_set1_epi8(' ');
  size_t at = *from;
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i above_tab = _mm_sub_epi8(x, tab);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(above_tab, up_to_form_feed), above_tab);
    const unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(x, space))));
    if (found != 0) return at + static_cast<size_t>(__builtin_ctz(found));
  }
  *from = at;
  return NPOS;
}

// Per byte: whether it is at most `span` above `base`, taken without sign.
inline __m128i within_16(__m128i x, __m128i base, __m128i span) {
  const __m128i above = _mm_sub_epi8(x, base);
  return _mm_cmpeq_epi8(_mm_min_epu8(above, span), above);
}

// The node words thirty-two bytes a time, then sixteen, as node_words_by_8 takes them. The
// blocks of 32 go without a branch until their end: a hub's lines are a few hundred bytes of
// good addresses, so a bad byte is rare and is found at the end.
bool node_words_by_32(std::string_view words, size_t* i, bool* mark_before) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
  const __m128i dot = _mm_set1_epi8('.');  // the marks and digits are the bytes from `.` to `:`
  const __m128i zero_digit = _mm_set1_epi8('0');
  const __m128i marks_span = _mm_set1_epi8(':' - '.');
  const __m128i digits_span = _mm_set1_epi8('9' - '0');
  const __m128i tab = _mm_set1_epi8('\t');  // tab, line feed, vertical tab and form feed
  const __m128i controls_span = _mm_set1_epi8('\f' - '\t');
  const __m128i space = _mm_set1_epi8(' ');
  const auto separators = [&](__m128i x) {
    return _mm_or_si128(within_16(x, tab, controls_span), _mm_cmpeq_epi8(x, space));
  };
  __m128i good = _mm_set1_epi8(-1);         // every byte looked at is a mark, digit or separator
  uint32_t bad_ends = 0;                    // a word that ended in a mark
  uint32_t carry = *mark_before ? 1u : 0u;  // the last byte looked at was a mark
  size_t at = *i;
  for (; at + 32 <= words.size(); at += 32) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16));
    const __m128i in_range0 = within_16(x0, dot, marks_span);
    const __m128i in_range1 = within_16(x1, dot, marks_span);
    const __m128i separator0 = separators(x0);
    const __m128i separator1 = separators(x1);
    good = _mm_and_si128(
        good, _mm_and_si128(_mm_or_si128(in_range0, separator0), _mm_or_si128(in_range1, separator1)));
    const uint32_t mark =
        static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_andnot_si128(within_16(x0, zero_digit, digits_span), in_range0))) |
        static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_andnot_si128(within_16(x1, zero_digit, digits_span), in_range1)))
            << 16;
    const uint32_t separated = static_cast<uint32_t>(_mm_movemask_epi8(separator0)) |
                               static_cast<uint32_t>(_mm_movemask_epi8(separator1)) << 16;
    bad_ends |= ((mark << 1) | carry) & separated;
    carry = mark >> 31;
  }
  if (_mm_movemask_epi8(good) != 0xFFFF || bad_ends != 0) return false;
  bool before = carry != 0;
  for (; at + 16 <= words.size(); at += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i in_range = within_16(x, dot, marks_span);
    const __m128i separator = separators(x);
    if (_mm_movemask_epi8(_mm_or_si128(in_range, separator)) != 0xFFFF) return false;
    const unsigned mark = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_andnot_si128(within_16(x, zero_digit, digits_span), in_range)));
    const unsigned separated = static_cast<unsigned>(_mm_movemask_epi8(separator));
    if ((((mark << 1) | (before ? 1u : 0u)) & separated) != 0) return false;
    before = (mark >> 15) != 0;
  }
  *i = at;
  *mark_before = before;
  return true;
}

#endif

}  // namespace

ScanTier best_scan_tier() {
#if defined(TARQUEL_SCAN_X86)
  return SCAN_SSE2;
#elif defined(TARQUEL_SCAN_SWAR)
  return SCAN_SWAR;
#else
  return SCAN_SCALAR;
#endif
}

std::vector<ScanTier> scan_tiers() {
  std::vector<ScanTier> tiers;
  for (int tier = SCAN_SCALAR; tier <= best_scan_tier(); ++tier) tiers.push_back(static_cast<ScanTier>(tier));
  return tiers;
}

const char* scan_tier_name(ScanTier tier) {
  switch (tier) {
    case SCAN_SCALAR: return "scalar";
    case SCAN_SWAR: return "swar";
    case SCAN_SSE2: return "sse2";
  }
  return "unknown";
}

size_t line_feed_noting_cut(std::string_view text, size_t from, bool* cut) {
  return line_feed_noting_cut(text, from, cut, best_scan_tier());
}

size_t line_feed_noting_cut(std::string_view text, size_t from, bool* cut, ScanTier tier) {
  tier = usable(tier);
#if defined(TARQUEL_SCAN_X86)
  if (tier >= SCAN_SSE2) {
    const size_t feed = line_feed_by_16(text, &from, cut);
    if (feed != NPOS) return feed;
  }
#else
  (void)tier;
#endif
  return line_feed_by_bytes(text, from, cut);
}

size_t word_end(std::string_view text, size_t from) { return word_end(text, from, best_scan_tier()); }

size_t word_end(std::string_view text, size_t from, ScanTier tier) {
  tier = usable(tier);
#if defined(TARQUEL_SCAN_X86)
  if (tier >= SCAN_SSE2) {
    const size_t end = word_end_by_16(text, &from);
    if (end != NPOS) return end;
  }
#else
  (void)tier;
#endif
  return word_end_by_bytes(text, from);
}

bool plain_address_words(std::string_view words) { return plain_address_words(words, best_scan_tier()); }

bool plain_address_words(std::string_view words, ScanTier tier) {
  tier = usable(tier);
  size_t i = 0;
  bool mark_before = false;
#if defined(TARQUEL_SCAN_X86)
  if (tier >= SCAN_SSE2 && !node_words_by_32(words, &i, &mark_before)) return false;
#endif
#if defined(TARQUEL_SCAN_SWAR)
  if (tier >= SCAN_SWAR && !node_words_by_8(words, &i, &mark_before)) return false;
#else
  (void)tier;
#endif
  return node_words_by_bytes(words, i, mark_before);
}

size_t node_words_block_size(ScanTier tier) {
  switch (tier) {
    case SCAN_SCALAR: return 1;
    case SCAN_SWAR: return 8;
    case SCAN_SSE2: return 32;
  }
  return 1;
}
