// The fields of every area that a walk of all areas reads (its group and locks), side by side
// in the order of AreaList, so that the walk reads one array in order rather than records far
// apart in memory.
#ifndef TARQUEL_REQUESTS_AREA_FIELDS_H_
#define TARQUEL_REQUESTS_AREA_FIELDS_H_

#include <vector>

#include "config/model.h"

struct AreaFields {
  struct Entry {
    const GroupEntry* group;
    KeySet locks;
  };
  // By position in AreaList; areas listed after it was last brought up to date are not there.
  std::vector<Entry> entries;

  // Brings the entries up to the areas listed now and returns them. An area's group and locks
  // change in a run only when it is created, before it is listed, or through note(): the
  // entries of areas already there stay right.
  const std::vector<Entry>& of(const Config& config) {
    const size_t count = config.AreaList.size();
    entries.reserve(count);
    for (size_t i = entries.size(); i < count; ++i) {
      const AreaEntry& area = *config.AreaList[i];
      entries.push_back({area.group, area.locks});
    }
    return entries;
  }
  // Takes in a change of the area's group or locks.
  void note(const AreaEntry& area) {
    if (area.position < entries.size()) entries[area.position] = {area.group, area.locks};
  }
};

#endif  // TARQUEL_REQUESTS_AREA_FIELDS_H_
