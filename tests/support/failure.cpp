// What a call fails with.
#include "failure.h"

#include "platform/agenterror.h"

QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &e) {
        return e.message();
    }
    return QString();
}
