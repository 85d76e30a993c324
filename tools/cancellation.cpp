#include "cancellation.h"

#include <csignal>

#include "platform/base/attention.h"

namespace {

volatile std::sig_atomic_t gCancelled = 0;

extern "C" void onInterrupt(int) {
    gCancelled = 1;
    csys_attention_request();
}

}  // namespace

void cfInstallCancelHandler() {
    // Once per run: installing again after a first Ctrl-C would take away the second one's
    // immediate stop.
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

bool cfCancelRequested() {
    return gCancelled != 0;
}
