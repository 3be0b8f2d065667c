#include "requests/body_interpreter.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/exit.h"
#include "base/log.h"
#include "base/messages.h"
#include "config/area_tag.h"
#include "config/letter_case.h"
#include "config/text.h"
#include "port/port.h"
#include "requests/request_state.h"
#include "requests/rescan.h"
#include "requests/uplink.h"

namespace {

constexpr uint16_t ACTION_LINK = 0x2000;
constexpr uint16_t ACTION_UNLINK = 0x4000;
constexpr uint16_t ACTION_RESCAN = REQUEST_RESCAN;

// The forms of an ALL command, as far as their effect differs: with unlink only the unlink
// is carried out, so unlink with rescan is the same form as unlink.
constexpr unsigned ALL_LINK = 0x1;
constexpr unsigned ALL_LINK_RESCAN = 0x2;
constexpr unsigned ALL_UNLINK = 0x4;

struct BodyCommand {
  const char* name;
  RequestFlags bit;
};
constexpr BodyCommand BODY_COMMANDS[] = {
    {"QUERY", REQUEST_QUERY},   {"LIST", REQUEST_LIST},         {"HELP", REQUEST_HELP},
    {"RESCAN", REQUEST_RESCAN}, {"UNLINKED", REQUEST_UNLINKED}, {"AVAIL", REQUEST_AVAIL},
};

// The forms of a pattern, as far as their effect differs (unlink here goes on to a rescan).
constexpr uint8_t PATTERN_LINK = 0x1;
constexpr uint8_t PATTERN_LINK_RESCAN = 0x2;
constexpr uint8_t PATTERN_UNLINK = 0x4;
constexpr uint8_t PATTERN_UNLINK_RESCAN = 0x8;

// Whether a tag is a pattern: it holds a wildcard.
bool is_pattern(std::string_view tag) { return tag.find_first_of("*?") != std::string_view::npos; }

// Carries out the actions of one area command on one area, reporting each result: unlink,
// then link, then rescan. For ALL (`unlink_only`) an unlink is all that is done.
int act_on_area(RequestState& state, ReplyText* reply, AreaEntry& area, uint16_t actions, bool unlink_only) {
  int result = 0;
  if (actions & ACTION_UNLINK) {
    result |= report_area_result(reply, area, unlink_area(state, area));
    if (unlink_only) return result;
  }
  if (actions & ACTION_LINK) result |= report_area_result(reply, area, link_area(state, area));
  if (actions & ACTION_RESCAN) result |= report_area_result(reply, area, rescan_area(state, area));
  return result;
}

// What the patterns of one body share: the areas they have acted on, by their place in
// AreaList, one bit for each pattern form (a body of patterns that each match thousands of
// areas would otherwise fill the answer without bound); and the tags in sorted order, made at
// the first pattern, so that a pattern with a literal start looks only at the tags that begin
// with it instead of walking every area of a hub.
struct PatternsDone {
  std::vector<uint8_t> forms;
  std::vector<std::pair<std::string_view, size_t>> sorted_tags;  // upper-case tag, place
  size_t sorted_count = 0;  // areas in sorted_tags; areas are only ever appended

  // The places of the areas whose tags may match `pattern` (upper case), in AreaList order.
  std::vector<size_t> candidates(const Config& config, const std::string& pattern) {
    const std::string_view start = std::string_view(pattern).substr(0, pattern.find_first_of("*?"));
    std::vector<size_t> places;
    if (start.empty()) {
      places.resize(config.AreaList.size());
      for (size_t i = 0; i < places.size(); ++i) places[i] = i;
      return places;
    }
    if (sorted_count != config.AreaList.size()) {
      sorted_tags.clear();
      for (size_t i = 0; i < config.AreaList.size(); ++i)
        sorted_tags.emplace_back(config.AreaList[i]->tag, i);
      std::sort(sorted_tags.begin(), sorted_tags.end());
      sorted_count = config.AreaList.size();
    }
    auto it = std::lower_bound(sorted_tags.begin(), sorted_tags.end(), std::make_pair(start, size_t{0}));
    for (; it != sorted_tags.end() && it->first.substr(0, start.size()) == start; ++it)
      places.push_back(it->second);
    std::sort(places.begin(), places.end());
    return places;
  }
};

// Carries out an area command whose tag is a pattern: on every configured area it matches
// that the user may see (linking) or is linked to (unlinking), as the area's own tag would
// be, in AreaList order. With no such area the pattern is reported once as unknown.
int act_on_pattern(RequestState& state, ReplyText* reply, const std::string& pattern, uint16_t actions,
                   PatternsDone* done) {
  const bool unlink = (actions & ACTION_UNLINK) != 0;
  const bool rescan = (actions & ACTION_RESCAN) != 0;
  const uint8_t form = unlink ? (rescan ? PATTERN_UNLINK_RESCAN : PATTERN_UNLINK)
                              : (rescan ? PATTERN_LINK_RESCAN : PATTERN_LINK);
  const KeySet keys = state.current_user ? state.current_user->keys : 0;
  int result = 0;
  bool found = false;
  for (const size_t i : done->candidates(state.config, upper_copy(pattern))) {
    AreaEntry& area = *state.config.AreaList[i];
    if (!port::wildcard_match(pattern, area.tag, true)) continue;
    if (i < done->forms.size() && (done->forms[i] & form)) {
      found = true;  // acted on already by a pattern of the same form: passed over
      continue;
    }
    if (unlink ? !user_is_linked(state, area) : !keys_allow(keys, area.locks)) continue;
    found = true;
    if (done->forms.size() < state.config.AreaList.size()) done->forms.resize(state.config.AreaList.size());
    done->forms[i] |= form;
    result |= act_on_area(state, reply, area, actions, false);
  }
  if (!found) {
    AreaEntry unknown;
    unknown.tag = printable_tag(upper_copy(pattern));
    result |= report_area_result(reply, unknown, TXT_AREA_UNKNOWN);
  }
  return result;
}

// One word of a body read as an area command: what it asks for, and the tag it names.
struct AreaCommand {
  uint16_t actions;
  std::string tag;
  // Only a word with its sign (+, ^ or -) may be an area pattern: a plain word with `*` or
  // `?` (a bullet in a quoted text, say) keeps the meaning it always had.
  bool with_sign;
};

// Whether a word is a tear line ("---"): the body ends there.
bool is_tear_line(const std::string& word) { return word.compare(0, 3, "---") == 0; }

// The area command of a word that is neither a body command (%) nor a tear line.
AreaCommand area_command(const std::string& word) {
  switch (word[0]) {
    case '-': return {ACTION_UNLINK, word.substr(1), true};
    case '^': return {ACTION_LINK | ACTION_RESCAN, word.substr(1), true};
    case '+': return {ACTION_LINK, word.substr(1), true};
    default: return {ACTION_LINK, word, false};
  }
}

// What the commands of one body have done so far, so that a repeat costs no second walk.
struct BodyProgress {
  unsigned all_forms_done = 0;  // the forms of ALL carried out so far
  PatternsDone patterns_done;
};

// Carries out ALL: each form (link, link and rescan, unlink) walks every configured area, so
// it is carried out once per body: a repeat would only report every area again (or rescan it
// again), and a body full of ALL words must not cost thousands of walks.
int act_on_all(RequestState& state, ReplyText* reply, uint16_t actions, unsigned* all_forms_done) {
  const unsigned form = (actions & ACTION_UNLINK)   ? ALL_UNLINK
                        : (actions & ACTION_RESCAN) ? ALL_LINK_RESCAN
                                                    : ALL_LINK;
  if (*all_forms_done & form) return 0;
  *all_forms_done |= form;
  int result = 0;
  // Index by position: forwarding never runs here, but stay safe if the list grows.
  for (size_t i = 0; i < state.config.AreaList.size(); ++i) {
    result |= act_on_area(state, reply, *state.config.AreaList[i], actions, true);
  }
  return result;
}

// Answers a tag that names no configured area: a link to it is asked of an uplink when the
// user may forward requests, else it is reported unknown.
int act_on_unknown_tag(RequestState& state, ReplyText* reply, const std::string& tag, uint16_t actions) {
  AreaEntry unknown;
  unknown.tag = upper_copy(tag);
  AreaResult outcome = TXT_AREA_UNKNOWN;
  // A word with `*` or `?` (without its sign, so no pattern) is not requested from an
  // uplink either: an area of that name could never be asked for by pattern.
  if ((actions & ACTION_LINK) && state.current_user &&
      keys_allow(state.current_user->keys, state.config.Forward) && !is_pattern(unknown.tag)) {
    if (is_valid_tag(unknown.tag)) {
      outcome = forward_to_uplink(state, unknown.tag.str());
    } else {
      // A word that could not stand as a tag on an EchoArea line is never forwarded (the
      // area would be created with it): it is answered as unknown.
      log_invalid_tag(unknown.tag);
    }
  }
  // An unknown word is shown without its control characters, whichever way it came.
  if (outcome == TXT_AREA_UNKNOWN) unknown.tag = printable_tag(unknown.tag);
  return report_area_result(reply, unknown, outcome);
}

// Carries out one area command: on the areas a pattern matches, on the area its tag names,
// on every area for ALL, or as an unknown tag.
int act_on_command(RequestState& state, ReplyText* reply, const AreaCommand& command,
                   BodyProgress* progress) {
  if (command.with_sign && is_pattern(command.tag)) {
    return act_on_pattern(state, reply, command.tag, command.actions, &progress->patterns_done);
  }
  if (AreaEntry* area = find_area(state.config, command.tag))
    return act_on_area(state, reply, *area, command.actions, false);
  if (same_text(command.tag, message_text(TXT_ALL))) {
    return act_on_all(state, reply, command.actions, &progress->all_forms_done);
  }
  return act_on_unknown_tag(state, reply, command.tag, command.actions);
}

}  // namespace

size_t next_body_word(std::string* word, size_t capacity, std::string_view text, size_t position) {
  // The text ends at its first NUL, as a stored body does; positions handed back never pass
  // one, so looking for it as the characters are read is enough.
  const auto ended = [&text](size_t p) { return p >= text.size() || text[p] == '\0'; };
  word->clear();
  size_t p = std::min(position, text.size());
  while (!ended(p) && is_white_space(text[p])) ++p;
  // A kludge line is recognised only where a word would begin.
  while (!ended(p) && text[p] == '\x01') {
    while (!ended(p) && text[p] != '\r' && text[p] != '\n') ++p;
    while (!ended(p) && is_white_space(text[p])) ++p;
  }
  while (!ended(p) && !is_white_space(text[p]) && word->size() < capacity) {
    *word += text[p++];
  }
  return p;
}

RequestFlags body_command_bit(std::string_view word) {
  for (const BodyCommand& command : BODY_COMMANDS) {
    if (same_text(word, command.name)) return command.bit;
  }
  const std::string name(word);
  log_message(message_text(TXT_UNKNOWN_BODY_COMMAND), name.c_str());
  return 0;
}

int report_area_result(ReplyText* reply, const AreaEntry& area, AreaResult result) {
  if (result < AREA_RESULT_FIRST || result > AREA_RESULT_LAST) {
    program_error(PROGRAM_ERROR_REPLY_RESULT, static_cast<unsigned>(result));
  }
  const char* text = message_text(result);
  log_message(text, area.tag.c_str());
  reply_printf(reply, text + 1, area.tag.c_str());
  reply_printf(reply, "\r");
  return area_result_changes(result) ? LINKS_CHANGED : 0;
}

int process_body(RequestState& state, ReplyText* reply, std::string_view body, RequestFlags* flags) {
  // The body ends at its first NUL: a tosser stores one after the last line.
  const size_t nul = body.find('\0');
  if (nul != std::string_view::npos) body = body.substr(0, nul);

  int result = 0;
  BodyProgress progress;
  std::string word;
  for (size_t position = next_body_word(&word, BODY_WORD_MAX, body, 0); !word.empty();
       position = next_body_word(&word, BODY_WORD_MAX, body, position)) {
    if (word[0] == '%') {
      *flags |= body_command_bit(std::string_view(word).substr(1));
      continue;
    }
    if (is_tear_line(word)) break;
    AreaCommand command = area_command(word);
    command.actions |= *flags;
    result |= act_on_command(state, reply, command, &progress);
  }
  send_uplink_requests(state);
  return result;
}
