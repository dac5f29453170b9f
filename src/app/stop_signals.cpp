#include "app/stop_signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_stop_signal(int signal_number) {
  if (g_stop_signal != 0) {
    // Only async-signal-safe calls here.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  g_stop_signal = signal_number;
}

}  // namespace

void catch_stop_signals() {
  struct sigaction action = {};
  action.sa_handler = on_stop_signal;
  // The handlers run one after the other, so the second signal always sees
  // the first one's flag.
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  // Reads and writes in progress go on; the loop looks at the flag.
  action.sa_flags = SA_RESTART;
  for (int signal_number : kStopSignals) {
    // A signal ignored at start stays ignored: nohup ignores SIGHUP so that
    // the run outlives the terminal, and a shell's background job SIGINT.
    struct sigaction inherited = {};
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal_number, &action, nullptr);
  }
}

int stop_signal() { return g_stop_signal; }

const char* stop_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}
