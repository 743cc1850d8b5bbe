#include <pthread.h>

#include <string>

#include "veilmark/core/platform/thread_name.hpp"

namespace veilmark {

void name_current_thread(const char* name) {
    // Linux keeps at most 15 bytes.
    const std::string shortened = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace veilmark
