// The list of files to attach (-A), in the order of the switches.
#ifndef TARQUEL_RUN_ATTACHMENTS_H_
#define TARQUEL_RUN_ATTACHMENTS_H_

#include <string_view>

#include "config/model.h"

extern StringList attachment_list;

// Appends a copy of a file name to the attachment list.
void add_attachment(std::string_view name);

#endif  // TARQUEL_RUN_ATTACHMENTS_H_
