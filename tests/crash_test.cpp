// A run killed at any moment leaves the start of the right output. A
// termination signal waits for the line being handed over, so only whole
// lines remain; SIGKILL cannot be waited for, and the kernel may stop a
// write at a page boundary, so the last line may be cut short.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

struct Kill {
    int signal;
    qt::Ending ending;
};

void PrintTo(const Kill &k, std::ostream *os)
{
    *os << sigabbrev_np(k.signal);
}

class Crash : public ::testing::TestWithParam<Kill> {};

TEST_P(Crash, KillMidRunLeavesTheStartOfTheOutput)
{
    constexpr long records = 2'000'000;
    constexpr int kills = 4;
    const Kill how = GetParam();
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
        run.kill(how.signal);
        const qt::Result r = run.wait();
        ASSERT_EQ(r.signal, how.signal) << "the run ended before the kill at " << mark << " bytes";
        EXPECT_EQ(r.err, "");

        const std::string got = box.read("solutions.txt");
        SCOPED_TRACE("killed past " + std::to_string(mark) + " bytes, " +
                     std::to_string(got.size()) + " bytes written");
        qt::expectLinePrefix(got, fixture.output, 1, records - 1, how.ending);
    }
}

INSTANTIATE_TEST_SUITE_P(BySignal, Crash,
                         ::testing::Values(Kill{SIGKILL, qt::Ending::mayBeCutShort},
                                           Kill{SIGTERM, qt::Ending::whole}),
                         [](const auto &info) {
                             return std::string(sigabbrev_np(info.param.signal));
                         });

} // namespace
