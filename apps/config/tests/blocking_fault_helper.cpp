// A program whose one command throws (a blocking body by default, a task
// body with the argument "task"): the program must stop with the crash exit
// code and the fatal message, never answer the call.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>

#include "commands/dispatcher.hpp"
#include "shell/pools.hpp"
#include "veilmark/core/agent/crash_handler.hpp"

int main(int argc, char** argv) {
    using namespace veilmark::config;
    veilmark::install_crash_handler();
    const bool task = argc > 1 && std::strcmp(argv[1], "task") == 0;
    WorkerPool tasks(task_pool_limits());
    WorkerPool blocking(blocking_pool_limits());
    Dispatcher dispatcher([&](auto job) { tasks.submit(std::move(job)); },
                          [&](auto job) { blocking.submit(std::move(job)); });
    dispatcher.install("list_windows", [](const CommandArgs&) -> Answer { throw std::runtime_error("body broke"); });
    dispatcher.install("analytics_flush", [](const CommandArgs&) -> Answer { throw std::bad_alloc(); });
    dispatcher.invoke(task ? "analytics_flush" : "list_windows", veilmark::json::make_object(), Reply([](Answer) {
                          std::puts("ANSWERED");
                          std::fflush(stdout);
                      }));
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
}
