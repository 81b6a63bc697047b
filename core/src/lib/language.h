// The process-wide language of texts for people (not error messages): English or Russian.
#pragma once

namespace pel {

// False (Russian) at process start.
bool messages_in_english();
void set_messages_in_english(bool english);

}  // namespace pel
