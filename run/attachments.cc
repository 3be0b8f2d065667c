/*
 * Keeps attached file names in one process-wide list, duplicates included.
 */
#include "run/attachments.h"

StringList attachment_list;

void add_attachment(std::string_view name) { attachment_list.emplace_back(name); }
