// Names the calling thread for debuggers and crash reports.
#pragma once

namespace veilmark {

// `name` is ASCII; systems that cannot name threads ignore it.
void name_current_thread(const char* name);

}  // namespace veilmark
