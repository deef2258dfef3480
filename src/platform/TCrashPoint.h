// Test hooks that kill the program at a named step, so that the tests can show that a run killed
// there loses nothing, repeats nothing and leaves nothing behind.
#pragma once

// BILLPRINT_TEST_CRASH="<point>[:<n>]" kills the process (SIGKILL; a mass run's worker takes the
// run with it) the n-th time (default the first) it passes the named point. Does nothing otherwise.
void CrashPoint(const char* point);
// Called in a mass run's worker process: its crash points kill the parent too.
void MarkWorkerProcess();
