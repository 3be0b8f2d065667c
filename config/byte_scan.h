// Byte scanning of the configuration text: where a line ends, where a word ends, and whether
// the node words of an EchoArea line are all plain addresses. A hub's file is tens of
// megabytes of such text, so each scan has tiers that look at blocks of bytes at a time with
// the instructions a processor may have, beside a plain reference that looks at one byte at a
// time. Every tier gives the reference's answer for every text and every start; no tier reads
// a byte outside the text it is given.
//
// Each scan comes as an entry that uses the best tier of the build, and as one that takes the
// tier to use. A tier that the build lacks, or that a scan has no code of its own for, runs as
// the next lower tier that it has; SCAN_SCALAR is always the reference itself. A tier finishes
// the bytes that do not fill one of its blocks with the narrower tiers below it.
//
// The tiers are the ones that pay on a hub's file: the 32-byte instructions that some x86-64
// processors have gain nothing measurable over the 16-byte ones there, so there is no tier
// for them.
#ifndef TARQUEL_CONFIG_BYTE_SCAN_H_
#define TARQUEL_CONFIG_BYTE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// How many bytes a scan looks at a time, from the reference up.
enum ScanTier : uint8_t {
  SCAN_SCALAR,  // one byte at a time: the reference
  SCAN_SWAR,    // eight bytes in a 64-bit integer, on any processor
  SCAN_SSE2,    // the 16-byte vector instructions of every x86-64 processor
};

// The best tier of this build: SCAN_SSE2 on x86-64, SCAN_SWAR on other processors, SCAN_SCALAR
// in a build made with TARQUEL_SCALAR_SCAN.
ScanTier best_scan_tier();
// Every tier of this build, from SCAN_SCALAR up to the best.
std::vector<ScanTier> scan_tiers();
// The tier's name, for messages of tests and benchmarks ("scalar", "swar", "sse2").
const char* scan_tier_name(ScanTier tier);

// The first line feed of `text` at or after `from` (npos for none). `*cut` becomes true when a
// Ctrl-Z (0x1A) stands before it at or after `from`, and is left alone otherwise. REQUIRES:
// from <= text.size().
size_t line_feed_noting_cut(std::string_view text, size_t from, bool* cut);
size_t line_feed_noting_cut(std::string_view text, size_t from, bool* cut, ScanTier tier);

// The position of the first word separator (blank, tab, line feed, form feed, vertical tab) at
// or after `from`, the size when there is none: where a word that goes on at `from` ends. A
// carriage return is no separator. REQUIRES: from <= text.size().
size_t word_end(std::string_view text, size_t from);
size_t word_end(std::string_view text, size_t from, ScanTier tier);

// Whether every word of `words` (between the word separators above) is plainly an address,
// seen from its bytes alone: each byte is a digit, one of the marks `:`, `/` and `.`, or a
// separator, and no word ends in a mark (before a separator or at the end of the text). Such
// words never stop a read, whatever they are read relative to; any other byte (a carriage
// return, a letter, the `@` of a domain, a byte above 0x7F) gives false, and the words are then
// to be read one by one. An empty text, or one of separators only, gives true.
bool plain_address_words(std::string_view words);
bool plain_address_words(std::string_view words, ScanTier tier);
// The widest block of bytes that plain_address_words looks at a time at `tier`: 32 at
// SCAN_SSE2 (then 16), 8 at SCAN_SWAR, 1 at SCAN_SCALAR.
size_t node_words_block_size(ScanTier tier);

#endif  // TARQUEL_CONFIG_BYTE_SCAN_H_
