// The smallest program that links the library: it runs the library's main loop for a moment.
#include <qvsdk/platform/RunLoop.h>

#include <cstdio>

int main() {
    bool ran = false;
    qvsdk::RunLoop::main().post([&] { ran = true; });
    qvsdk::RunLoop::main().runUntil([&] { return ran; }, std::chrono::seconds(1));
    std::puts(ran ? "main loop ran" : "main loop did not run");
    return ran ? 0 : 1;
}
