#pragma once
// Work shared out in slices over a few threads, the calling thread taking the first.

#include <cstddef>
#include <thread>
#include <vector>

// Runs work(slice, slices) for each slice from 0 to slices - 1, each on a thread of its own but
// the first, which runs here; returns once all are done.
template <typename Work> void RunInSlices(std::size_t slices, const Work& work)
{
    std::vector<std::thread> workers;
    for (std::size_t slice = 1; slice < slices; ++slice)
        workers.emplace_back(work, slice, slices);
    work(std::size_t(0), slices);
    for (std::thread& worker : workers)
        worker.join();
}
