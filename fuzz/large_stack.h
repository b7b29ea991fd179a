// Runs a reference parser that may recurse as deep as its input nests, on a thread whose stack
// holds it: a sanitizer report from the reference would say nothing about the code under test.
// The stack is sized to the input: AddressSanitizer clears the shadow of a whole thread stack
// when the thread ends, which makes a needlessly large one cost more than the parse.
#ifndef TARVO_FUZZ_LARGE_STACK_H
#define TARVO_FUZZ_LARGE_STACK_H

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <pthread.h>

inline void runOnLargeStack(const std::function<void()> &work, std::size_t stackBytes)
{
    stackBytes = std::max<std::size_t>(stackBytes, 8 * 1024 * 1024);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    auto run = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    if (pthread_create(&thread, &attributes, run, const_cast<std::function<void()> *>(&work)) != 0)
        std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

#endif
