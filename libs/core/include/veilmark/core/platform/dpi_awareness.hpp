// The calling thread's DPI awareness. Windows only.
#pragma once

namespace veilmark {

// Makes the calling thread per-monitor DPI aware (version 2, else version 1),
// so that the points it is given and the monitor rectangles it reads are in
// the same physical pixels on every monitor. The calls are looked up at run
// time (systems before Windows 10 1607 lack them). True when the thread is
// per-monitor aware afterwards.
bool make_thread_per_monitor_dpi_aware();

// Whether the calling thread is per-monitor DPI aware (either version).
bool thread_is_per_monitor_dpi_aware();

// Makes the calling thread DPI unaware; false when the system refuses or
// lacks the call. For tests.
bool make_thread_dpi_unaware();

}  // namespace veilmark
