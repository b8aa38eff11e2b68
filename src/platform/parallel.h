// Work on numbered tasks spread over threads that give way when memory runs short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace polderix {

// Runs work(i) once for every i below count, on up to threads threads, the calling one among
// them (it alone for threads of 1 or less). Threads are started only while a block of keepFree
// bytes can still be had after them. Where memory runs short, the run goes on with fewer
// threads instead of failing: a thread that cannot be started is not, and a thread whose work(i)
// throws std::bad_alloc ends (letting go of what the work held) while others
// are left, and i is done again by one of those, down to the last one. Only there, on the last
// thread, does the std::bad_alloc stand: the others stop at their next task, and it leaves
// ParallelFor once every thread has ended, as does whatever else work throws first. work(i)
// must therefore give the same result however often it is begun. Returns the number of threads
// that took part.
int ParallelFor(int64_t threads, size_t count, const std::function<void(size_t index)>& work,
                size_t keepFree = size_t{4} << 20);

}  // namespace polderix
