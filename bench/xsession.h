// Programs started under an X server of the bench's own: starting and stopping them, an Xvfb
// server on a free display, a watch for their windows being mapped, and a program connected to
// a pseudo-terminal by a click on its connect button, as a user connects it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <QPoint>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if defined(KELMORA_BENCH_XCB)
#include <xcb/xcb.h>
#endif

#include "benchutil.h"
#include "report.h"

using TEnv = std::map<std::string, std::string>;

// The program the bench starts: this build's, or the one $KELMORA_BENCH_APP names (another
// build, to set two commits side by side in one run).
std::string BenchApp();

// Starts `argv` with the bench's environment changed by `env` (an empty value removes the
// variable), its output discarded; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const TEnv& env);
void Kill(pid_t pid);
// Starts `argv` and waits for it; its exit status, or -1.
int RunToEnd(const std::vector<std::string>& argv, const TEnv& env);
// The full path of the program `name` in the usual folders; empty if none.
std::string Which(const std::string& name);
// True once `pid` holds the device `path` open.
bool HoldsOpen(pid_t pid, const std::string& path);

// Processor time (user and system) that `pid` has used so far, all its threads, in ns; with
// `mainThreadOnly`, only its main thread's.
int64_t PidCpuNs(pid_t pid, bool mainThreadOnly = false);
// Voluntary and involuntary context switches of all threads of `pid` so far.
struct TCtxSwitches {
  uint64_t voluntary = 0;
  uint64_t involuntary = 0;
};
TCtxSwitches PidCtxSwitches(pid_t pid);
// The same, apart for each thread name of `pid` (threads of one name added up).
std::map<std::string, TCtxSwitches> ThreadCtxSwitches(pid_t pid);

// An Xvfb server on the first free display, for the life of this object.
class TXvfb {
 public:
  bool Start();
  ~TXvfb();
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

#if defined(KELMORA_BENCH_XCB)
// Watches the server for top-level windows being mapped.
class TMapWatch {
 public:
  bool Open(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (c_ == nullptr || xcb_connection_has_error(c_) != 0)
      return false;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr)
      return false;
    pidAtom_ = atom->atom;
    std::free(atom);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    return true;
  }
  ~TMapWatch() {
    if (c_ != nullptr)
      xcb_disconnect(c_);
  }

  struct TMapped {
    uint32_t window = 0;
    int64_t ns = 0;
  };
  // The first window of `pid` titled `title` mapped before `deadlineNs`.
  std::optional<TMapped> WaitMapped(pid_t pid, const std::string& title, int64_t deadlineNs) {
    for (;;) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (ev == nullptr) {
        const int64_t left = deadlineNs - NowNs();
        if (left <= 0 || xcb_connection_has_error(c_) != 0)
          return std::nullopt;
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left / 1000000 + 1));
        continue;
      }
      const int64_t t = NowNs();
      const bool mapped = (ev->response_type & 0x7F) == XCB_MAP_NOTIFY;
      const uint32_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(ev)->window : 0;
      std::free(ev);
      if (mapped && PidOf(window) == pid && TitleOf(window) == title)
        return TMapped{window, t};
    }
  }

  // A viewable top-level window of `pid` titled `title`, found by walking the tree; 0 if none.
  uint32_t FindViewable(pid_t pid, const std::string& title) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    if (tree == nullptr)
      return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int n = xcb_query_tree_children_length(tree);
    uint32_t found = 0;
    for (int i = 0; i < n && found == 0; ++i) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(a);
      if (viewable && PidOf(children[i]) == pid && TitleOf(children[i]) == title)
        found = children[i];
    }
    std::free(tree);
    return found;
  }
  uint32_t WaitViewable(pid_t pid, const std::string& title, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      if (const uint32_t w = FindViewable(pid, title))
        return w;
      SleepNs(20000000);
    }
    return 0;
  }

  // Drops the events seen so far.
  void Flush() {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_))
      std::free(ev);
  }

 private:
  pid_t PidOf(uint32_t window) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = -1;
    if (r != nullptr && xcb_get_property_value_length(r) == 4)
      pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(r)));
    std::free(r);
    return pid;
  }
  std::string TitleOf(uint32_t window) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
        nullptr);
    std::string title;
    if (r != nullptr) {
      title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                   static_cast<size_t>(xcb_get_property_value_length(r)));
    }
    std::free(r);
    return title;
  }

  xcb_connection_t* c_ = nullptr;
  uint32_t root_ = 0;
  uint32_t pidAtom_ = 0;
};

// Starts `exe` under `display` with COM1 on `device`, clicks its connect button at `button`
// (relative to the window titled `title`) and dismisses the "Connected" box with the Return
// key. The pid of the connected program, or -1 with `problem` set. `box` tells whether the box
// was seen and dismissed.
struct TConnected {
  pid_t pid = -1;
  bool boxSeen = false;
  bool boxDismissed = false;
};
TConnected StartConnected(TMapWatch& watch, const std::string& display, const std::string& exe,
                          const std::string& title, QPoint button, const std::string& device,
                          std::string& problem);
#endif

// An Xvfb server of the bench's own and a watch on it for windows being mapped.
class TXSession {
 public:
  // Starts both and says so under the name of `phase`; where the bench cannot (built without
  // xcb headers, or no server starts), adds a row for `metric` that says why and returns false.
  bool Start(const char* phase, const std::string& metric, TReport& report);
#if defined(KELMORA_BENCH_XCB)
  TXvfb xvfb;
  TMapWatch watch;
#endif
};
