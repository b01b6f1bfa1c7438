// Linked into every program of a sanitizer build (see PelicastCompileOptions.cmake).
//
// LeakSanitizer looks for leaks once main has returned. By then Qt has stopped its worker
// threads (QPainter hands large fills to a pool of them; sorting and loading use another),
// but a stopped thread frees its per-thread data only as it exits, after the pool has
// stopped waiting for it. If the leak check runs in between, that data shows up as a leak
// of 152 bytes in QtCore, now and then, on a loaded machine. This waits, after main and
// before the check, until this process has only its main thread left (a second at most).
#include <chrono>
#include <cstdlib>
#include <thread>

#include <dirent.h>

namespace {

int runningThreads()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return 1;
    int count = 0;
    while (const dirent *entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

void waitForOtherThreads()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (runningThreads() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Registered before main runs, so it runs after main has returned and the application
// object is gone; the sanitizer registered its own check earlier still, so that runs after.
const int registered = std::atexit(waitForOtherThreads);

} // namespace
