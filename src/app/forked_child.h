#pragma once

// OpenMP's thread pool does not survive a fork: in a child forked from a
// process whose fit had started the pool (Python's multiprocessing with its
// default start method on Linux, R's mclapply), the first parallel region of
// more than one thread waits for ever on workers that only the parent has.
// A team of one thread never asks the pool, so such a child fits on one
// thread: slower, never stuck.

// Registers, once, the handler that keeps a child forked after a fit to one
// OpenMP thread; called by every fit, so that only a process that has run
// one is watched.
void watch_for_forks();

// True in a process forked from one that had run a fit (a fit of its own
// since does not change that: the pool is still the parent's).
bool forked_after_fit();
