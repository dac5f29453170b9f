#pragma once

// SIGINT (Ctrl-C), SIGTERM (kill, a cluster's time limit) and SIGHUP (a
// closed terminal) ask the fit to stop between iterations, or after the
// snapshot being written, so that the directory is left consistent: no
// temporary file and no "final". The run then says where it stopped and
// ends with status 128 + the signal's number, as a shell reports a process
// killed by it. A second signal ends the run at once, by the signal's
// default action.

// Installs the handlers, except for a signal ignored when the process
// started (as nohup leaves SIGHUP), which stays ignored; call once, before
// the input is read.
void catch_stop_signals();

// The first stop signal received, or 0.
int stop_signal();

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* stop_signal_name(int signal_number);
