/*
 * Lets other threads have the GUI thread run a job. run_and_wait queues a Tcl event to the GUI
 * thread and alerts it; run_queued runs the job from the event loop, marks the request done and
 * notifies. The event owns its own shared pointers to the state and the request, so these stay
 * valid when the waiter has left after release_all or the dispatcher is gone. The released flag,
 * under the state's mutex, ends every wait and refuses new jobs.
 */
#include "tk/gui_dispatcher.h"

#include <iostream>

#include "util/failure.h"

namespace quorvel::tk {

struct GuiDispatcher::State {
    Tcl_ThreadId gui_thread = nullptr;
    std::mutex mutex;  // guards released and every request's done flag
    std::condition_variable changed;
    bool released = false;
};

namespace {

struct Request {
    std::function<void()> job;
    bool done = false;
};

// Tcl frees the event itself; the C++ payload is freed by the handler.
struct QueuedEvent {
    Tcl_Event header;
    std::shared_ptr<GuiDispatcher::State>* state;
    std::shared_ptr<Request>* request;
};

}  // namespace

// Runs on the GUI thread from the event loop.
static int run_queued(Tcl_Event* event, int /*flags*/) {
    auto* queued = reinterpret_cast<QueuedEvent*>(event);
    // Takes ownership of the heap-allocated shared pointers made in run_and_wait, freeing them on
    // every path out.
    std::unique_ptr<std::shared_ptr<GuiDispatcher::State>> state(queued->state);
    std::unique_ptr<std::shared_ptr<Request>> request(queued->request);
    bool skip = false;
    {
        std::lock_guard lock((*state)->mutex);
        // After release the job is skipped, but it is still marked done below.
        skip = (*state)->released;
    }
    if (!skip) {
        try {
            (*request)->job();
        } catch (...) {
            std::cerr << "Failure in a GUI request: " << failure_details(std::current_exception())
                      << std::endl;
        }
    }
    {
        std::lock_guard lock((*state)->mutex);
        (*request)->done = true;
    }
    (*state)->changed.notify_all();
    // 1 tells Tcl the event is handled, so Tcl removes and frees it.
    return 1;
}

GuiDispatcher::GuiDispatcher() : _state(std::make_shared<State>()) {
    _state->gui_thread = Tcl_GetCurrentThread();
}

GuiDispatcher::~GuiDispatcher() {
    release_all();
}

bool GuiDispatcher::run_and_wait(std::function<void()> job) {
    // On the GUI thread the job runs directly; queueing it and waiting would deadlock, since this
    // thread is the one that must run the event loop.
    if (Tcl_GetCurrentThread() == _state->gui_thread) {
        if (released()) return false;
        job();
        return true;
    }
    auto request = std::make_shared<Request>();
    request->job = std::move(job);
    {
        std::lock_guard lock(_state->mutex);
        if (_state->released) return false;
    }
    auto* event = reinterpret_cast<QueuedEvent*>(ckalloc(sizeof(QueuedEvent)));
    event->header.proc = &run_queued;
    event->header.nextPtr = nullptr;
    // Heap shared pointers, because Tcl frees the event as plain memory without running
    // destructors.
    event->state = new std::shared_ptr<State>(_state);
    event->request = new std::shared_ptr<Request>(request);
    Tcl_ThreadQueueEvent(_state->gui_thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(_state->gui_thread);

    std::unique_lock lock(_state->mutex);
    _state->changed.wait(lock, [&] { return request->done || _state->released; });
    // Done wins over released, so a job that finished just before the release still reports true.
    return request->done;
}

void GuiDispatcher::release_all() {
    {
        std::lock_guard lock(_state->mutex);
        _state->released = true;
    }
    _state->changed.notify_all();
}

bool GuiDispatcher::released() const {
    std::lock_guard lock(_state->mutex);
    return _state->released;
}

}  // namespace quorvel::tk
