#pragma once
// Lets worker threads have the GUI thread run something (a message box) and
// wait for it, without ever touching the interpreter themselves.
#include <tcl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel::tk {

class GuiDispatcher {
  public:
    // Construct on the GUI thread: it is the thread that will run the jobs.
    GuiDispatcher();
    GuiDispatcher(const GuiDispatcher&) = delete;
    GuiDispatcher& operator=(const GuiDispatcher&) = delete;
    // Releases every waiting worker.
    ~GuiDispatcher();

    // Any thread. Queues `job` for the GUI thread's event loop and waits until
    // it has returned. Returns false, without waiting further, when the
    // dispatcher is released first (the program is closing): the job then
    // does not run, or finishes on its own after the caller has gone on, so
    // it must own everything it uses (capture by value). From the GUI thread
    // itself the job runs at once.
    bool run_and_wait(std::function<void()> job);

    // GUI thread, at close: releases every waiting worker and refuses new jobs.
    void release_all();
    bool released() const;

    // Shared with the queued events, which may outlive the dispatcher.
    struct State;

  private:
    std::shared_ptr<State> _state;
};

}  // namespace quorvel::tk
