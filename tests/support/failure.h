// What a call fails with, for tests that compare failure messages.
#pragma once

#include <QString>
#include <functional>

// The message of the Exception that call raised; empty when it returned normally.
QString failureOf(const std::function<void()> &call);
