// What a good run writes: the input grammar and the exact line format.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>

namespace {

struct Case {
    const char *name;
    std::string input;
    std::string expected;
};

// std::string literals keep embedded NUL bytes.
using namespace std::string_literals;

const std::string one23 = "{ 1 , 2 , 3 },  \n";
const std::string two = "{ 1 , 2 , 3 },  \n{ 4 , 5 , 6 },  \n";

const Case cases[] = {
    {"Empty", "", ""},
    {"OnlyWhiteSpace", " \t\n\v\f\r \n", ""},
    {"OneRecord", "1 2 3\n", one23},
    {"NoFinalNewline", "1 2 3", one23},
    {"SevenValuesDropTheSeventh", "1 2 3 4 5 6 7\n", two},
    {"TwoValuesLeftOverDropped", "1 2 3 4 5", one23},
    {"SixOnOneLine", "1 2 3 4 5 6\n", two},
    {"SixOnTwoLines", "1 2 3\n4 5 6\n", two},
    {"SixOnThreeLines", "1 2\n3 4\n5 6\n", two},
    {"SixOnSixLines", "1\n2\n3\n4\n5\n6\n", two},
    {"RecordsSpanLines", "1 2\n3 4 5\n6", two},
    {"EverySeparator", "\v\f 1\t2\v3\f4\r5\r\n6 \t", two},
    {"CrLfLines", "1 2 3\r\n4 5 6\r\n", two},
    {"Negative", "-1 -20 -300\n", "{ -1 , -20 , -300 },  \n"},
    {"PlusAndLeadingZeros", "+7 007 -0005\n", "{ 7 , 7 , -5 },  \n"},
    {"Zeros", "0 -0 +000\n", "{ 0 , 0 , 0 },  \n"},
    {"ManyLeadingZeros", "0000000000000000000000000002147483647 1 2\n",
     "{ 2147483647 , 1 , 2 },  \n"},
    {"Extremes", "2147483647 -2147483648 -2147483647\n",
     "{ 2147483647 , -2147483648 , -2147483647 },  \n"},
    {"OneAboveMaximumEndsTheRun", "1 2 3\n4 2147483648 6\n7 8 9\n", one23},
    {"OneBelowMinimumEndsTheRun", "1 2 3\n4 5 -2147483649\n7 8 9\n", one23},
    {"LongDigitRunEndsTheRun", "1 2 3\n99999999999999999999999999 5 6\n", one23},
    {"Commas", "1,2,3\n4,5,6\n", ""},
    {"CommasAfterGoodRecord", "1 2 3\n4,5,6\n", one23},
    {"LettersRightAfterThirdValue", "1 2 3abc 4 5 6\n", one23},
    {"LetterInsideRecord", "1 2 3\n4 x 6\n", one23},
    {"DecimalFractionInThirdValue", "1 2 3.5 4 5 6\n", one23},
    {"DecimalFractionInFirstValue", "1.5 2 3\n", ""},
    {"HexLooksLikeZeroThenLetter", "1 2 0x1A 4 5 6\n", "{ 1 , 2 , 0 },  \n"},
    {"SignWithoutDigits", "1 2 3\n4 - 5 6 7 8\n", one23},
    {"SignAtEndOfFile", "1 2 3 -", one23},
    {"DoubleSign", "1 2 3 --4 5 6\n", one23},
    {"SignThenSpace", "1 2 + 3\n", ""},
    {"NulByteEndsTheRun", "1 2 3\n4\0 5 6\n"s, one23},
    {"NonAsciiByteEndsTheRun", "1 2 3\n\xc2\xa0 4 5 6\n", one23},
    {"DigitGroupSeparatorNotRecognised", "1 2 3\n1'000 5 6\n", one23},
    {"ByteOrderMarkIsNotWhiteSpace",
     "\xef\xbb\xbf"
     "1 2 3\n",
     ""},
};

// Lets a failing case name itself instead of dumping bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Transcription : public ::testing::TestWithParam<Case> {};

TEST_P(Transcription, WritesExactlyTheCompleteRecords)
{
    const Case &c = GetParam();
    qt::Sandbox box;
    box.write("user_contacts.txt", c.input);

    const qt::Result r = box.run();

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.read("solutions.txt"), c.expected);
    // The input is read, never changed.
    EXPECT_EQ(box.read("user_contacts.txt"), c.input);
}

INSTANTIATE_TEST_SUITE_P(Table, Transcription, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Transcription, IgnoresArgumentsAndTheEnvironmentsLocale)
{
    qt::Sandbox box;
    // A locale that groups digits, built privately so no system setup is needed.
    const std::string locales = box.path("locales");
    ASSERT_EQ(mkdir(locales.c_str(), 0755), 0);
    const std::string build = "localedef -i en_US -f UTF-8 " + locales + "/en_US.UTF-8";
    if (std::system((build + " >/dev/null 2>&1").c_str()) != 0) {
        QT_CANNOT_RUN(
            std::string("localedef cannot build en_US.UTF-8 here (Debian's locales package)"));
    }
    // Grouping would change both how numbers are written and how they read.
    const Case readAndWritten[] = {
        {"written", "1000000 -2000000 3\n", "{ 1000000 , -2000000 , 3 },  \n"},
        {"read", "1,000 2 3\n", ""},
    };
    for (const Case &c : readAndWritten) {
        SCOPED_TRACE(c.name);
        box.write("user_contacts.txt", c.input);
        const qt::Result r = box.run({"env", "LOCPATH=" + locales, "LC_ALL=en_US.UTF-8",
                                      qt::binary(), "other.txt", "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, qt::banner);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(box.read("solutions.txt"), c.expected);
    }
}

TEST(Transcription, ReplacesAnExistingSolutionsFile)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", "a much longer stale result that must not survive\n");

    ASSERT_EQ(box.run().status, 0);
    const std::string first = box.read("solutions.txt");
    EXPECT_EQ(first, one23);

    ASSERT_EQ(box.run().status, 0);
    EXPECT_EQ(box.read("solutions.txt"), first);
}

TEST(Transcription, NewSolutionsFileGetsDefaultPermissions)
{
    qt::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    const mode_t old = umask(022);
    const qt::Result r = box.run();
    umask(old);
    ASSERT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(box.path("solutions.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777U, 0644U);
}

// With a pipe for input, a complete record's line must be in the file while
// the program still waits for the next token.
TEST(Transcription, FlushesEachLineBeforeReadingOn)
{
    qt::Sandbox box;
    const std::string fifo = box.path("user_contacts.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    qt::Process run(box);
    const int pipe = open(fifo.c_str(), O_WRONLY); // waits for the reader
    ASSERT_GE(pipe, 0);
    const std::string first = "1 2 3\n";
    ASSERT_EQ(::write(pipe, first.data(), first.size()), static_cast<ssize_t>(first.size()));

    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (box.exists("solutions.txt")) {
            seen = box.read("solutions.txt");
            if (seen == one23) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, one23);
    EXPECT_TRUE(run.running()) << "the program must still be waiting for input";

    const std::string rest = "4 5 6\n";
    ASSERT_EQ(::write(pipe, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(pipe);
    const qt::Result r = run.wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, qt::banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(box.read("solutions.txt"), two);
}

} // namespace
