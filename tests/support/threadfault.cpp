#include "threadfault.h"

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

std::atomic<int> failing = 0;

} // namespace

void failThreadCreations(int count)
{
    failing = count;
}

// Stands before the C library's in an executable that calls failThreadCreations(): the linker
// takes this file in only then.
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) noexcept
{
    for (int left = failing.load(); left > 0;) {
        if (failing.compare_exchange_weak(left, left - 1))
            return EAGAIN;
    }
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return create(thread, attr, start, arg);
}
