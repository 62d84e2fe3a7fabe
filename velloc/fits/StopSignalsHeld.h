#ifndef VELLOC_STOPSIGNALSHELD_H
#define VELLOC_STOPSIGNALSHELD_H

#include <signal.h>

namespace velloc {

// Holds back the signals by which an operator stops a run while a file
// is halfway written or moved, so that no such state is left behind; a signal
// that arrived meanwhile takes effect when the guard goes.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&held, signalNumber);
        active_ = sigprocmask(SIG_BLOCK, &held, &saved_) == 0;
    }
    ~StopSignalsHeld() {
        if (active_) sigprocmask(SIG_SETMASK, &saved_, nullptr);
    }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_{};
    bool active_ = false;
};

}  // namespace velloc

#endif
