// The one waiting loop: processes events until a condition holds, a time runs out or the
// application terminates. It blocks in the event loop between events and never spins.
#pragma once

#include <functional>

// Returns true as soon as done() holds; false when timeoutMs (negative: no limit) ran out or
// the application is terminating. Rethrows what a handler delivered by this pump threw.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs);

// Waits whole seconds while processing events; returns early when the application terminates.
void waitSeconds(int seconds);
