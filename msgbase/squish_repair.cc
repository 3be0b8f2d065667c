// The Squish driver's check of a whole base at open, and the repairs of what a process that
// died in the middle of a change can leave behind. A base is mended only where nothing is
// lost by it; a base that cannot be is left exactly as it is and refused.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "msgbase/bytes.h"
#include "msgbase/driver.h"
#include "msgbase/header_codec.h"
#include "msgbase/squish.h"

namespace {

std::string frameText(uint32_t frame) { return "frame at " + std::to_string(frame); }

int refuse(std::vector<std::string>* notes, const std::string& why) {
  notes->push_back(why);
  msgbaseError = MBE_BAD_FILE;
  return -1;
}

// The base as the check finds it: the message chain in order, with what the walks saw.
struct Survey {
  uint64_t bound = 0;      // no frame may reach beyond
  uint64_t maxFrames = 0;  // no chain may be longer
  std::vector<uint32_t> chain;
  std::vector<uint64_t> ends;  // where each frame of the chain ends
  std::unordered_set<uint32_t> inChain;
  uint64_t maxEnd = SQ_BASE_HEADER_SIZE;  // the end of the last frame of either chain
};

bool messageFrameAt(AreaHandle* area, const Survey& s, uint32_t frame, FrameHeader* fh) {
  return frame >= SQ_BASE_HEADER_SIZE && readFrameHeader(area, frame, fh) == 0 &&
         fh->type == SQ_FRAME_MESSAGE && frameEnd(frame, fh->frameLength) <= s.bound;
}

void take(Survey* s, uint32_t frame, const FrameHeader& fh) {
  s->chain.push_back(frame);
  s->ends.push_back(frameEnd(frame, fh.frameLength));
  s->inChain.insert(frame);
  s->maxEnd = std::max(s->maxEnd, frameEnd(frame, fh.frameLength));
}

// A link that the repair sets: the next (or, with `back`, the previous) link of a frame.
struct LinkFix {
  uint32_t frame;
  bool back;
  uint32_t value;
};

// Finds the message chain: forward from the first frame and, where that does not end at the
// last frame, back from the last frame until the two walks meet. Nothing comes before the
// first frame or behind the last, so a link there that leads nowhere (or round) is cleared.
// A link left by a change that was cut short (a message appended but the old last frame not
// yet linked to it, or a deletion that relinked one neighbour only) shows as the place where
// the walks meet, and is set so that every frame either walk reaches stays in the chain.
// False when the walks do not meet: frames would be lost.
bool findChain(AreaHandle* area, Survey* s, std::vector<LinkFix>* fixes, std::vector<std::string>* notes) {
  SquishBase& b = squishBase(area);
  uint32_t previous = 0;
  uint32_t frame = b.firstFrame;
  uint32_t broken = 0;
  while (frame != 0) {
    FrameHeader fh;
    if (s->chain.size() >= s->maxFrames || s->inChain.count(frame) != 0 ||
        !messageFrameAt(area, *s, frame, &fh) || (fh.prev != previous && frame != b.firstFrame)) {
      broken = frame;
      break;
    }
    if (frame == b.firstFrame && fh.prev != 0) fixes->push_back({frame, true, 0});
    take(s, frame, fh);
    previous = frame;
    if (frame == b.lastFrame && fh.next != 0) {
      // Behind the last frame only a message that links back to it continues the chain.
      FrameHeader after;
      if (s->inChain.count(fh.next) != 0 || !messageFrameAt(area, *s, fh.next, &after) ||
          after.prev != frame) {
        fixes->push_back({frame, false, 0});
        frame = 0;
        break;
      }
    }
    frame = fh.next;
  }
  const bool forwardWhole = frame == 0;
  const uint32_t forwardEnd = s->chain.empty() ? 0 : s->chain.back();
  if (forwardWhole && (b.lastFrame == forwardEnd || s->inChain.count(b.lastFrame) != 0)) return true;

  // Back from the last frame, to where the forward walk ended.
  std::vector<uint32_t> tail;
  std::vector<FrameHeader> tailHeaders;
  std::unordered_set<uint32_t> inTail;
  uint32_t next = 0;
  uint32_t at = b.lastFrame;
  while (at != 0 && tail.size() < s->maxFrames) {
    if (s->inChain.count(at) != 0) break;
    FrameHeader fh;
    if (inTail.count(at) != 0 || !messageFrameAt(area, *s, at, &fh) || fh.next != next) break;
    tail.push_back(at);
    tailHeaders.push_back(fh);
    inTail.insert(at);
    next = at;
    at = fh.prev;
  }
  if (!tail.empty()) {
    const uint32_t earliest = tail.back();
    FrameHeader endHeader;
    const bool endLinksOn =
        forwardEnd != 0 && readFrameHeader(area, forwardEnd, &endHeader) == 0 && endHeader.next == earliest;
    // The tail's first frame links back to where the forward walk ended, or that frame links
    // on to it: one of the two links is what the change had still to write.
    if (at == forwardEnd || endLinksOn || (forwardEnd == 0 && broken == 0)) {
      if (forwardEnd != 0 && !endLinksOn) fixes->push_back({forwardEnd, false, earliest});
      if (at != forwardEnd) fixes->push_back({earliest, true, forwardEnd});
      for (size_t i = tail.size(); i-- > 0;) take(s, tail[i], tailHeaders[i]);
      return true;
    }
  }
  if (forwardWhole && tail.empty()) return true;  // the last frame names no message: the chain's end is it
  return refuse(notes, broken != 0 ? "the message chain is broken at the " + frameText(broken)
                                   : "the message chain does not reach its last frame, the " +
                                         frameText(b.lastFrame)) == 0;
}

// The index the chain needs, one entry per message in chain order: each message keeps the
// identifier that an entry of the index file gives its frame; one that has none gets an
// identifier between its neighbours' where there is room, else a new one from the base's
// counter. `given` counts those.
std::vector<IndexEntry> indexForChain(AreaHandle* area, const Survey& s, const std::vector<uint8_t>& old,
                                      uint32_t* nextId, size_t* given) {
  SquishBase& b = squishBase(area);
  std::unordered_map<uint32_t, IndexEntry> byFrame;
  for (size_t at = 0; at + SQ_INDEX_ENTRY_SIZE <= old.size(); at += SQ_INDEX_ENTRY_SIZE) {
    IndexEntry e;
    decodeIndexEntry(old.data() + at, &e);
    if (e.frame != 0 && e.id != 0 && s.inChain.count(e.frame) != 0) byFrame.emplace(e.frame, e);
  }
  const size_t count = s.chain.size();
  std::vector<IndexEntry> entries(count);
  std::vector<bool> known(count, false);
  std::unordered_set<uint32_t> used;
  for (size_t k = 0; k < count; ++k) {
    const auto it = byFrame.find(s.chain[k]);
    if (it != byFrame.end() && used.insert(it->second.id).second) {
      entries[k] = it->second;
      known[k] = true;
    }
  }
  uint32_t highest = 0;
  for (uint32_t id : used) highest = std::max(highest, id);
  uint32_t fresh = std::max(*nextId, highest + 1);
  *given = 0;
  uint32_t before = 0;  // the identifier of the message before
  for (size_t k = 0; k < count;) {
    if (known[k]) {
      before = entries[k].id;
      ++k;
      continue;
    }
    // A run of messages without an identifier, up to the next one that has one.
    size_t end = k;
    while (end < count && !known[end]) ++end;
    const uint64_t above = end < count ? entries[end].id : std::max(*nextId, highest + 1);
    const uint64_t run = end - k;
    // Between two messages the run takes the lowest free identifiers; at the start or the
    // end of the chain the highest below the next message's (or the base's next identifier),
    // which for a base trimmed from its start, or an index cut short, are the identifiers
    // the messages had.
    const bool room = above > before && above - before - 1 >= run;
    const uint64_t start = before == 0 || end == count ? above - run : before + 1;
    for (size_t i = k; i < end; ++i) {
      IndexEntry& e = entries[i];
      e.frame = s.chain[i];
      const uint32_t candidate = static_cast<uint32_t>(start + (i - k));
      e.id = room && used.count(candidate) == 0 ? candidate : fresh++;
      used.insert(e.id);
      uint8_t stored[MSG_HEADER_SIZE];
      MessageHeader header;
      e.hash = readAt(b.data, uint64_t{e.frame} + SQ_FRAME_HEADER_SIZE, stored, sizeof stored) &&
                       decodeHeader(stored, sizeof stored, &header)
                   ? indexHash(header)
                   : 0;
      ++*given;
    }
    before = entries[end - 1].id;
    k = end;
  }
  uint32_t top = 0;
  for (const IndexEntry& e : entries) top = std::max(top, e.id);
  *nextId = std::max({*nextId, fresh, top + 1});
  return entries;
}

}  // namespace

int checkAndRepairBase(AreaHandle* area, std::vector<std::string>* notes, bool mend) {
  SquishBase& b = squishBase(area);
  const uint16_t code = msgbaseError;
  Survey s;
  const uint64_t fileLength = dataFileLength(area);
  // A message frame may reach beyond the file while its writer has not written its last
  // byte yet, as far as the end of the data says and no further than a message can be.
  s.bound = std::min<uint64_t>(
      {std::max<uint64_t>(b.endOfData, fileLength), fileLength + MAX_PENDING_TEXT, SQ_MAX_OFFSET});
  s.maxFrames = s.bound > SQ_BASE_HEADER_SIZE
                    ? (s.bound - SQ_BASE_HEADER_SIZE) / (SQ_FRAME_HEADER_SIZE + MSG_HEADER_SIZE) + 1
                    : 1;
  std::vector<LinkFix> fixes;
  if (!findChain(area, &s, &fixes, notes)) return -1;

  // The index file as it stands.
  std::vector<uint8_t> old;
  uint64_t indexLength = 0;
  if (b.index.length(&indexLength) != port::PORT_OK || indexLength > SQ_MAX_OFFSET) {
    return refuse(notes, "the index file cannot be read");
  }
  old.resize(indexLength);
  if (indexLength != 0 && !readAt(b.index, 0, old.data(), old.size())) {
    keepSystemError();
    return refuse(notes, "the index file cannot be read");
  }
  const size_t count = s.chain.size();
  bool indexWhole = old.size() >= count * SQ_INDEX_ENTRY_SIZE;
  uint32_t highestId = 0;
  std::unordered_set<uint32_t> ids;
  for (size_t k = 0; k < count && indexWhole; ++k) {
    IndexEntry e;
    decodeIndexEntry(old.data() + k * SQ_INDEX_ENTRY_SIZE, &e);
    indexWhole = e.frame == s.chain[k] && e.id != 0 && ids.insert(e.id).second;
    highestId = std::max(highestId, e.id);
  }

  // The free chain, as far as it holds: its frames lie inside the file.
  std::vector<uint32_t> freeFrames;
  std::vector<uint64_t> freeEnds;
  uint32_t freeBreak = 0;
  {
    std::unordered_set<uint32_t> seen;
    uint32_t previous = 0;
    for (uint32_t frame = b.firstFree; frame != 0;) {
      FrameHeader fh;
      if (seen.size() > s.bound / SQ_FRAME_HEADER_SIZE || seen.count(frame) != 0 ||
          s.inChain.count(frame) != 0 || frame < SQ_BASE_HEADER_SIZE ||
          readFrameHeader(area, frame, &fh) != 0 || fh.type != SQ_FRAME_FREE || fh.prev != previous ||
          frameEnd(frame, fh.frameLength) > fileLength) {
        freeBreak = frame;
        break;
      }
      seen.insert(frame);
      freeFrames.push_back(frame);
      freeEnds.push_back(frameEnd(frame, fh.frameLength));
      previous = frame;
      frame = fh.next;
    }
  }
  // No two frames may share a byte: a new message written into a free frame that reaches
  // over a message would destroy it. Where a free frame does, the free chain is cut before
  // it; two messages that do are damage that no repair can undo.
  {
    struct Extent {
      uint64_t start, end;
      size_t freeAt;  // place in the free chain, or SIZE_MAX for a message frame
    };
    std::vector<Extent> extents;
    extents.reserve(s.chain.size() + freeFrames.size());
    for (size_t i = 0; i < s.chain.size(); ++i) extents.push_back({s.chain[i], s.ends[i], SIZE_MAX});
    for (size_t i = 0; i < freeFrames.size(); ++i) extents.push_back({freeFrames[i], freeEnds[i], i});
    std::sort(extents.begin(), extents.end(),
              [](const Extent& a, const Extent& b) { return a.start < b.start; });
    size_t cut = freeFrames.size();
    const Extent* reach = nullptr;  // the frame that reaches furthest so far
    for (const Extent& e : extents) {
      if (reach != nullptr && e.start < reach->end) {
        if (e.freeAt == SIZE_MAX && reach->freeAt == SIZE_MAX) {
          return refuse(notes, "the message frames at " + std::to_string(reach->start) + " and " +
                                   std::to_string(e.start) + " overlap");
        }
        cut = std::min(cut, std::min(e.freeAt, reach->freeAt));
      }
      if (reach == nullptr || e.end > reach->end) reach = &e;
    }
    if (cut < freeFrames.size()) {
      freeBreak = freeFrames[cut];
      freeFrames.resize(cut);
      freeEnds.resize(cut);
    }
  }
  const uint32_t freeEnd = freeFrames.empty() ? 0 : freeFrames.back();
  for (uint64_t end : freeEnds) s.maxEnd = std::max(s.maxEnd, end);
  msgbaseError = code;

  // The repairs, all under the base lock and through the undo log, so that one that is cut
  // short is taken back by the next open and made again.
  const size_t notesBefore = notes->size();
  for (const LinkFix& fix : fixes) {
    if (mend &&
        (fix.back ? setPrevLink(area, fix.frame, fix.value) : setNextLink(area, fix.frame, fix.value)) != 0) {
      return refuse(notes, "the message chain cannot be relinked");
    }
    notes->push_back(std::string("the ") + (fix.back ? "previous" : "next") + " link of the " +
                     frameText(fix.frame) +
                     (fix.value == 0 ? " was cleared" : " was set to the " + frameText(fix.value)));
  }
  const uint32_t first = s.chain.empty() ? 0 : s.chain.front();
  const uint32_t last = s.chain.empty() ? 0 : s.chain.back();
  if (b.firstFrame != first) {
    notes->push_back("the first frame was set to the chain's first, the " + frameText(first));
    b.firstFrame = first;
  }
  if (b.lastFrame != last) {
    notes->push_back("the last frame was set to the chain's last, the " + frameText(last));
    b.lastFrame = last;
  }
  if (area->messageCount != count || area->highMessage != count) {
    notes->push_back("the message count " + std::to_string(area->messageCount) + " was set to " +
                     std::to_string(count) + ", the messages the chain holds");
    area->messageCount = area->highMessage = static_cast<uint32_t>(count);
  }
  if (!indexWhole) {
    size_t given = 0;
    uint32_t nextId = b.nextId;
    const std::vector<IndexEntry> entries = indexForChain(area, s, old, &nextId, &given);
    std::vector<uint8_t> bytes(std::max<size_t>(old.size(), count * SQ_INDEX_ENTRY_SIZE), 0);
    for (size_t k = 0; k < count; ++k) encodeIndexEntry(entries[k], bytes.data() + k * SQ_INDEX_ENTRY_SIZE);
    if (mend && !bytes.empty() && storeAt(area, SQ_INDEX_FILE, 0, bytes.data(), bytes.size()) != 0) {
      return refuse(notes, "the index file cannot be written");
    }
    b.nextId = nextId;
    notes->push_back("the index was rebuilt from the message chain (" + std::to_string(count) +
                     " messages, " + std::to_string(given) + " given new identifiers)");
  } else if (b.nextId <= highestId) {
    notes->push_back("the next identifier " + std::to_string(b.nextId) +
                     " was raised above the highest in use, " + std::to_string(highestId));
    b.nextId = highestId + 1;
  }
  if (indexWhole) {
    // Entries behind the count are all zero in a whole base; an append cut short before
    // the header counted it leaves one there.
    const size_t used = count * SQ_INDEX_ENTRY_SIZE;
    const auto stale = std::find_if(old.begin() + used, old.end(), [](uint8_t c) { return c != 0; });
    if (stale != old.end()) {
      const std::vector<uint8_t> zeros(old.size() - used, 0);
      if (mend && storeAt(area, SQ_INDEX_FILE, used, zeros.data(), zeros.size()) != 0) {
        return refuse(notes, "the index file cannot be written");
      }
      notes->push_back("the index entries behind the message count were cleared");
    }
  }
  if (freeBreak != 0) {
    if (mend && freeEnd != 0 && setNextLink(area, freeEnd, 0) != 0)
      return refuse(notes, "the free chain cannot be cut");
    notes->push_back("the free chain was cut at the " + frameText(freeBreak) + " (its space is left unused)");
    if (freeEnd == 0) b.firstFree = 0;
  }
  if (b.lastFree != freeEnd) {
    if (freeBreak == 0) notes->push_back("the last free frame was set to the free chain's last");
    b.lastFree = freeEnd;
  }
  if (b.endOfData < s.maxEnd || (b.endOfData > fileLength + MAX_PENDING_TEXT && b.endOfData != s.maxEnd)) {
    const uint64_t end = std::max<uint64_t>(s.maxEnd, std::min<uint64_t>(fileLength, SQ_MAX_OFFSET));
    notes->push_back("the end of the data " + std::to_string(b.endOfData) + " was set to " +
                     std::to_string(end));
    b.endOfData = static_cast<uint32_t>(end);
  }
  if (notes->size() == notesBefore || !mend) {
    msgbaseError = code;
    return 0;
  }
  // The header takes what was set above; the repairs reach the disk before the base is used.
  uint8_t bytes[SQ_BASE_HEADER_SIZE];
  SquishBaseHeader h;
  decodeBaseHeader(b.lastRead, &h);
  h.messageCount = area->messageCount;
  h.highMessage = area->highMessage;
  h.nextId = b.nextId;
  h.firstFrame = b.firstFrame;
  h.lastFrame = b.lastFrame;
  h.firstFree = b.firstFree;
  h.lastFree = b.lastFree;
  h.endOfData = b.endOfData;
  encodeBaseHeader(h, bytes);
  if (storeAt(area, SQ_DATA_FILE, 0, bytes, sizeof bytes) != 0)
    return refuse(notes, "the base header cannot be written");
  std::memcpy(b.lastRead, bytes, sizeof bytes);
  if (b.data.sync() != port::PORT_OK || b.index.sync() != port::PORT_OK) {
    keepSystemError();
    return refuse(notes, "the repaired base cannot be committed to disk");
  }
  msgbaseError = code;
  return 0;
}
