// A run killed outright at any moment leaves a prefix of the right output
// made of whole lines: the file never holds a torn line.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

namespace {

TEST(Crash, KillMidRunLeavesWholeLinesOnly)
{
    constexpr long records = 2'000'000;
    constexpr int kills = 4;
    const qt::Fixture fixture = qt::records(records);
    qt::Sandbox box;
    box.write("user_contacts.txt", fixture.input);

    // A full run first shows the output is right and how large it gets.
    const qt::Result full = box.run();
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(box.read("solutions.txt"), fixture.output);

    // Each kill falls once the output has passed a random share of its full
    // size, so it lands mid-run however fast or loaded the machine is.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> share(0.05, 0.8);
    const auto fullSize = static_cast<double>(fixture.output.size());
    for (int k = 0; k < kills; ++k) {
        const auto mark = static_cast<off_t>(fullSize * share(rng));
        ASSERT_EQ(unlink(box.path("solutions.txt").c_str()), 0); // no old output to mistake
        qt::Process run(box);
        struct stat st {};
        while (run.running() &&
               (stat(box.path("solutions.txt").c_str(), &st) != 0 || st.st_size < mark)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        run.kill(SIGKILL);
        const qt::Result r = run.wait();
        ASSERT_EQ(r.signal, SIGKILL) << "the run ended before the kill at " << mark << " bytes";

        const std::string got = box.read("solutions.txt");
        SCOPED_TRACE("killed past " + std::to_string(mark) + " bytes, " +
                     std::to_string(got.size()) + " bytes written");
        qt::expectWholeLinePrefix(got, fixture.output, 1, records - 1);
    }
}

} // namespace
