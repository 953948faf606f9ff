// What a good run writes: the input grammar and the exact line format, by
// cases and against the plain stream loop that states the input rules.
#include "harness.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Case : harness::Row {
    std::string input;
    std::string expected;
};

// std::string literals keep embedded NUL bytes.
using namespace std::string_literals;

using harness::one23;
const std::string &two = harness::oneToSix;

const Case cases[] = {
    {{"Empty"}, "", ""},
    {{"OnlyWhiteSpace"}, " \t\n\v\f\r \n", ""},
    {{"OneRecord"}, "1 2 3\n", one23},
    {{"NoFinalNewline"}, "1 2 3", one23},
    {{"SevenValuesDropTheSeventh"}, "1 2 3 4 5 6 7\n", two},
    {{"TwoValuesLeftOverDropped"}, "1 2 3 4 5", one23},
    {{"SixOnOneLine"}, "1 2 3 4 5 6\n", two},
    {{"SixOnTwoLines"}, "1 2 3\n4 5 6\n", two},
    {{"SixOnThreeLines"}, "1 2\n3 4\n5 6\n", two},
    {{"SixOnSixLines"}, "1\n2\n3\n4\n5\n6\n", two},
    {{"RecordsSpanLines"}, "1 2\n3 4 5\n6", two},
    {{"EverySeparator"}, "\v\f 1\t2\v3\f4\r5\r\n6 \t", two},
    {{"CrLfLines"}, "1 2 3\r\n4 5 6\r\n", two},
    {{"Negative"}, "-1 -20 -300\n", "{ -1 , -20 , -300 },  \n"},
    {{"PlusAndLeadingZeros"}, "+7 007 -0005\n", "{ 7 , 7 , -5 },  \n"},
    {{"Zeros"}, "0 -0 +000\n", "{ 0 , 0 , 0 },  \n"},
    {{"ManyLeadingZeros"},
     "0000000000000000000000000002147483647 1 2\n",
     "{ 2147483647 , 1 , 2 },  \n"},
    {{"Extremes"},
     "2147483647 -2147483648 -2147483647\n",
     "{ 2147483647 , -2147483648 , -2147483647 },  \n"},
    {{"OneAboveMaximumEndsTheRun"}, "1 2 3\n4 2147483648 6\n7 8 9\n", one23},
    {{"OneBelowMinimumEndsTheRun"}, "1 2 3\n4 5 -2147483649\n7 8 9\n", one23},
    {{"LongDigitRunEndsTheRun"}, "1 2 3\n99999999999999999999999999 5 6\n", one23},
    // 2^64 + 5: summed in 64 bits without a check, it would read as 5.
    {{"TwentyDigitsDoNotWrapAround"}, "1 2 3\n18446744073709551621 5 6\n", one23},
    {{"Commas"}, "1,2,3\n4,5,6\n", ""},
    {{"CommasAfterGoodRecord"}, "1 2 3\n4,5,6\n", one23},
    {{"LettersRightAfterThirdValue"}, "1 2 3abc 4 5 6\n", one23},
    {{"LetterInsideRecord"}, "1 2 3\n4 x 6\n", one23},
    {{"DecimalFractionInThirdValue"}, "1 2 3.5 4 5 6\n", one23},
    {{"DecimalFractionInFirstValue"}, "1.5 2 3\n", ""},
    {{"HexLooksLikeZeroThenLetter"}, "1 2 0x1A 4 5 6\n", "{ 1 , 2 , 0 },  \n"},
    {{"SignWithoutDigits"}, "1 2 3\n4 - 5 6 7 8\n", one23},
    {{"SignAtEndOfFile"}, "1 2 3 -", one23},
    {{"DoubleSign"}, "1 2 3 --4 5 6\n", one23},
    {{"PlusThenMinus"}, "1 2 3 +-5 6 7\n", one23},
    {{"MinusThenPlus"}, "1 2 3 -+5 6 7\n", one23},
    {{"SignThenSpace"}, "1 2 + 3\n", ""},
    {{"NulByteEndsTheRun"}, "1 2 3\n4\0 5 6\n"s, one23},
    // The scan stops at a NUL byte past the end of each chunk: one inside
    // the input ends it all the same, and records in the next chunk are not
    // read.
    {{"NulByteBeforeTheNextChunk"}, "1 2 3\n4\0"s + std::string(9000, ' ') + "5 6\n7 8 9\n", one23},
    // The bytes just past either end of the digits are not digits.
    {{"ColonInsideANumber"}, "1 2 3\n4:5 6 7\n", one23},
    {{"SlashInsideANumber"}, "1 2 3\n4/5 6 7\n", one23},
    {{"NonAsciiByteEndsTheRun"}, "1 2 3\n\xc2\xa0 4 5 6\n", one23},
    {{"DigitGroupSeparatorNotRecognised"}, "1 2 3\n1'000 5 6\n", one23},
    // A sign straight after a digit ends that number and starts the next.
    {{"SignsGlueNumbers"}, "10-20 30 1+2+3", "{ 10 , -20 , 30 },  \n" + one23},
    {{"ADateIsARecord"}, "2026-12-21\n", "{ 2026 , -12 , -21 },  \n"},
    {{"ByteOrderMarkIsNotWhiteSpace"},
     "\xef\xbb\xbf"
     "1 2 3\n",
     ""},
};

class Transcription : public ::testing::TestWithParam<Case> {};

TEST_P(Transcription, WritesExactlyTheCompleteRecords)
{
    const Case &c = GetParam();
    harness::Sandbox box;
    box.write("user_contacts.txt", c.input);

    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), c.expected);
    // The input is read, never changed.
    EXPECT_EQ(box.read("user_contacts.txt"), c.input);
}

INSTANTIATE_TEST_SUITE_P(Table, Transcription, ::testing::ValuesIn(cases), harness::byName);

// Locales built privately, so that no system setup is needed: one that
// groups digits, which would change how numbers read and are written, and
// one whose messages are translated, which would change the reasons.
TEST(Transcription, IgnoresTheEnvironmentsLocale)
{
    harness::Sandbox box;
    const std::string locales = box.path("locales");
    ASSERT_EQ(mkdir(locales.c_str(), 0755), 0);
    for (const char *name : {"en_US", "de_DE"}) {
        const std::string build = std::string("localedef -i ") + name + " -f UTF-8 " + locales +
                                  "/" + name + ".UTF-8 >/dev/null 2>&1";
        if (std::system(build.c_str()) != 0) {
            CANNOT_RUN_HERE(std::string("localedef cannot build ") + name +
                            ".UTF-8 here (Debian's locales package)");
        }
    }
    if (!std::ifstream("/usr/share/locale/de/LC_MESSAGES/libc.mo")) {
        CANNOT_RUN_HERE(std::string("the C library's German messages are missing (libc-l10n)"));
    }
    struct InLocale {
        const char *locale;
        const char *input; // no file when null
        const char *expected;
        const char *err;
    };
    const InLocale runs[] = {
        {"en_US.UTF-8", "1000000 -2000000 3\n", "{ 1000000 , -2000000 , 3 },  \n", ""},
        {"en_US.UTF-8", "1,000 2 3\n", "", ""},
        {"de_DE.UTF-8", nullptr, "", "quillmoth: user_contacts.txt: No such file or directory\n"},
    };
    for (const InLocale &c : runs) {
        SCOPED_TRACE(std::string(c.locale) + ", " + (c.input != nullptr ? c.input : "no input"));
        if (c.input != nullptr) {
            box.write("user_contacts.txt", c.input);
        } else {
            std::remove(box.path("user_contacts.txt").c_str());
        }
        EXPECT_EQ(box.run({{"env", "LOCPATH=" + locales, std::string("LC_ALL=") + c.locale,
                            harness::binary()}}),
                  harness::exited(*c.err == '\0' ? 0 : 1, c.err));
        EXPECT_EQ(box.read("solutions.txt"), c.expected);
    }
}

TEST(Transcription, ReplacesAnExistingSolutionsFile)
{
    harness::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", "a much longer stale result that must not survive\n");

    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), one23);
    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), one23);
}

// The file is emptied in place, not removed and made anew: its mode, its
// owner and its other names stay.
TEST(Transcription, TruncatesInPlaceKeepingModeOwnerAndLinks)
{
    harness::Sandbox box;
    box.write("user_contacts.txt", "1 2 3\n");
    box.write("solutions.txt", "an older result\n");
    const std::string path = box.path("solutions.txt");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(link(path.c_str(), box.path("other name.txt").c_str()), 0);
    // Only root can give the file away, and so show a new file's owner.
    const uid_t owner = geteuid() == 0 ? harness::nobody().uid : geteuid();
    ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);

    ASSERT_EQ(box.run().status, 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777U, 0600U);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_nlink, 2U);
    EXPECT_EQ(box.read("other name.txt"), one23);
}

// A new file is created with mode 0666 less the umask. Under 000 the
// creation mode shows whole, so that one of 0644, 0664 or 0640 would show;
// under the others a mode forced afterwards would.
TEST(Transcription, NewSolutionsFileGetsDefaultPermissions)
{
    const std::pair<int, unsigned> umasks[] = {
        {000, 0666U}, {002, 0664U}, {022, 0644U}, {027, 0640U}, {077, 0600U}};
    for (const auto &[umask, mode] : umasks) {
        SCOPED_TRACE("umask 0" + std::to_string(umask / 64) + std::to_string(umask / 8 % 8) +
                     std::to_string(umask % 8));
        harness::Sandbox box;
        box.write("user_contacts.txt", "1 2 3\n");
        harness::Launch how;
        how.umask = umask;
        ASSERT_EQ(box.run(how), harness::exited(0));
        struct stat st {};
        ASSERT_EQ(stat(box.path("solutions.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777U, mode) << std::oct << (st.st_mode & 07777U);
    }
}

// With a pipe for input, a complete record's line must be in the file while
// the program still waits for the next token. A build with libc++ reads a
// FIFO in whole blocks, as its manual says: there the line waits for 4 KiB
// more input, or for its end.
TEST(Transcription, FlushesEachLineBeforeReadingOn)
{
    harness::Sandbox box;
    harness::FifoRun fed(box);
    ASSERT_TRUE(fed.feed.ok());
    ASSERT_TRUE(fed.feed.send("1 2 3\n"));
    if (harness::libcxx) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(box.holds("solutions.txt", "")) << "libc++ read less than a block";
        ASSERT_TRUE(fed.feed.sendThrough(""));
    }
    EXPECT_TRUE(harness::waitUntil([&] { return box.holds("solutions.txt", one23); }))
        << "the line is not in the file";
    EXPECT_TRUE(fed.run.running()) << "the program must still be waiting for input";

    ASSERT_TRUE(fed.feed.send("4 5 6\n"));
    fed.feed.close();
    EXPECT_EQ(fed.run.wait(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), two);
}

// A number whose digits come in two reads, the second of which starts where
// the chunk starts: whether the number has digits is told by what the scan
// took, not by where it stands after the refill. From a FIFO the cut is
// where the writer paused (a build with libc++ waits for a whole block, and
// sees one read); from a regular file it is a row of the table below.
TEST(Transcription, ANumberThatGoesOnInTheNextRead)
{
    harness::Sandbox box;
    harness::FifoRun fed(box);
    ASSERT_TRUE(fed.feed.ok());
    ASSERT_TRUE(fed.feed.send("1 2 1"));
    ASSERT_TRUE(harness::waitUntil([&] { return fed.feed.unread() == 0 && fed.run.asleep(); }));
    ASSERT_TRUE(fed.feed.send("2345 4 5 6\n"));
    fed.feed.close();
    EXPECT_EQ(fed.run.wait(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), "{ 1 , 2 , 12345 },  \n{ 4 , 5 , 6 },  \n");
}

// A regular file reaches the program in reads of the stream's buffer size
// (8191 bytes with the GNU library, 4096 with libc++; 8192 is the other
// common size). Each token shape is cut at every place by such a boundary,
// pushed there by white space before it.
TEST(Transcription, TokensCutByTheReadBoundary)
{
    struct Cut {
        const char *name;
        std::string before; // the token comes after this
        std::string token;  // cut after 1, 2, ... of its bytes
        std::string after;
        std::string expected;
        // The token is a run of digits that starts a read and fills it
        // whole, cut after none of its bytes: its digits go on in the next.
        bool fillsARead = false;
    };
    const std::string fourFiveSix = "{ 4 , 5 , 6 },  \n";
    const Cut cuts[] = {
        {"a sign, then digits", "1 2 ", "-123", " 4 5 6\n", "{ 1 , 2 , -123 },  \n" + fourFiveSix},
        // The next read fills the whole buffer, over where the sign was.
        {"a sign, then a long read", "1 2 ", "-123", " 4 5 6" + std::string(20000, ' '),
         "{ 1 , 2 , -123 },  \n" + fourFiveSix},
        {"a plus sign, then digits", "1 2 ", "+45", "\n", "{ 1 , 2 , 45 },  \n"},
        {"the highest value", "1 2 ", "2147483647", "\n", "{ 1 , 2 , 2147483647 },  \n"},
        {"the lowest value", "1 2 ", "-2147483648", "\n", "{ 1 , 2 , -2147483648 },  \n"},
        {"one too high", "4 5 6 1 2 ", "2147483648", " 7 8 9\n", fourFiveSix},
        {"one too low", "4 5 6 1 2 ", "-2147483649", " 7 8 9\n", fourFiveSix},
        {"a sign without digits", "4 5 6 1 2 ", "- ", "7 8 9\n", fourFiveSix},
        {"white space", "1 2", "\r\n\t3", "\n", one23},
        {"the end of the file after digits", "1 2 ", "-30", "", "{ 1 , 2 , -30 },  \n"},
        {"the end of the file after a sign", "4 5 6 1 2 ", "-", "", fourFiveSix},
        {"zeros over several reads", "1 2 ", std::string(std::size_t{3} * 8192, '0') + "7",
         " 4 5 6\n", "{ 1 , 2 , 7 },  \n" + fourFiveSix},
        {"nines over several reads", "4 5 6 1 2 ", std::string(std::size_t{3} * 8192, '9'),
         " 7 8 9\n", fourFiveSix},
        // 2^64 + 5, which a sum without a check would read as 5.
        {"twenty digits", "4 5 6 1 2 ", "18446744073709551621", " 7 8 9\n", fourFiveSix},
        {"a run of digits that fills a read", "1 2 ", "", " 4 5 6\n",
         "{ 1 , 2 , 7 },  \n" + fourFiveSix, true},
    };
    for (const Cut &c : cuts) {
        // Every cut inside a short token, the first few of a long one, and
        // the one right after it.
        std::vector<std::size_t> at;
        for (std::size_t k = 1; k < c.token.size() && k <= 12; ++k) {
            at.push_back(k);
        }
        at.push_back(c.fillsARead ? 0 : c.token.size());
        for (const std::size_t boundary : {8191U, 16382U, 8192U, 16384U, 4096U}) {
            const std::string token = c.fillsARead ? std::string(boundary - 1, '0') + "7" : c.token;
            for (const std::size_t k : at) {
                if (c.before.size() + k > boundary) {
                    continue; // a long token's end lies past the boundary
                }
                SCOPED_TRACE(std::string(c.name) + ", cut after " + std::to_string(k) +
                             " bytes at " + std::to_string(boundary));
                harness::Sandbox box;
                const std::string pad(boundary - c.before.size() - k, ' ');
                std::string input = pad;
                input.append(c.before).append(token).append(c.after);
                box.write("user_contacts.txt", input);
                EXPECT_EQ(box.run(), harness::exited(0));
                EXPECT_EQ(box.read("solutions.txt"), c.expected);
            }
        }
    }
}

// Runs of white space from one byte to 98 bytes long, of all six bytes, so
// that a scan that takes several bytes a turn, of whatever width, is ended
// at every byte of a run: first a run of each length after each number; then, at each place in a
// run, a byte that is not white space but lies next to a bound of it, or
// whose low seven bits are white space, which must end the run.
TEST(Transcription, LongRunsOfWhiteSpace)
{
    const std::string six = " \t\n\v\f\r";
    auto white = [&six](std::size_t length) {
        std::string run;
        for (std::size_t k = 0; k < length; ++k) {
            run += six[(length + k) % six.size()];
        }
        return run;
    };
    harness::Sandbox box;
    std::string input;
    std::string expected;
    for (std::size_t n = 1; n <= 96; n += 3) {
        for (std::size_t k = n; k < n + 3; ++k) {
            input += std::to_string(k) + white(k);
        }
        expected += "{ " + std::to_string(n) + " , " + std::to_string(n + 1) + " , " +
                    std::to_string(n + 2) + " },  \n";
    }
    box.write("user_contacts.txt", input);
    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_EQ(box.read("solutions.txt"), expected);

    for (const unsigned stop :
         {0x00U, 0x08U, 0x0eU, 0x1fU, 0x21U, 0x7fU, 0x80U, 0x89U, 0x8dU, 0xa0U, 0xa1U, 0xffU}) {
        for (std::size_t at = 1; at <= 33; ++at) {
            SCOPED_TRACE("byte " + std::to_string(stop) + " after " + std::to_string(at) +
                         " bytes of white space");
            box.write("user_contacts.txt",
                      "1 2 3" + white(at) + static_cast<char>(stop) + white(24) + "4 5 6\n");
            EXPECT_EQ(box.run(), harness::exited(0));
            EXPECT_EQ(box.read("solutions.txt"), one23);
        }
    }
}

// The most memory the process pid has held at once since it started its
// program, in KiB, or -1.
long highWaterKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The run holds a buffer's worth of input and one line, whatever the
// input's size: its peak memory once it has read some 20 MB through a FIFO
// (and waits for more) is within a bound of that once it has read a few KB,
// where a run that kept what it read would hold that much more. The
// sanitizers' runtime keeps memory of its own, so a sanitized build has a
// looser bound, still far below the input's size.
#if defined(__SANITIZE_ADDRESS__)
constexpr long memoryBoundKiB = 4 << 10;
#else
constexpr long memoryBoundKiB = 2 << 10;
#endif

TEST(Performance, MemoryStaysFlatAsTheInputGrows)
{
    long peakKiB[2] = {};
    std::size_t inputBytes = 0;
    for (const long n : {100L, 1000000L}) {
        SCOPED_TRACE(std::to_string(n) + " records");
        const harness::Sample sample = harness::records(n);
        inputBytes = sample.input.size();
        harness::Sandbox box;
        harness::FifoRun fed(box);
        ASSERT_TRUE(fed.feed.ok());
        ASSERT_TRUE(fed.feed.send(sample.input));
        ASSERT_TRUE(harness::waitUntil([&] { return fed.feed.unread() == 0 && fed.run.asleep(); }));
        peakKiB[n == 100 ? 0 : 1] = highWaterKiB(fed.run.pid());
        fed.feed.close();
        EXPECT_EQ(fed.run.wait(), harness::exited(0));
        EXPECT_TRUE(harness::sameBytes(box.read("solutions.txt"), sample.output));
    }
    ASSERT_GT(peakKiB[0], 0);
    ASSERT_GT(static_cast<long>(inputBytes >> 10), 4 * memoryBoundKiB)
        << "the large input is too small to tell";
    EXPECT_LT(peakKiB[1] - peakKiB[0], memoryBoundKiB)
        << "peak " << peakKiB[0] << " KiB after 100 records, " << peakKiB[1] << " KiB after "
        << (inputBytes >> 10) << " KiB of input";
}

// The input is read once, forward, with no seek: through a FIFO, which
// cannot seek, it is read in full; and from a regular file of many of the
// stream's reads, every byte is read once (the reads of its descriptor add
// up to its size), none at an offset of its own (pread) and none after a
// seek. strace shows the calls that act on the file's descriptor.
TEST(Performance, TheInputIsReadInOneForwardPass)
{
    NEEDS_STRACE();
    const harness::Sample sample = harness::records(5000);
    {
        SCOPED_TRACE("a FIFO");
        harness::Sandbox box;
        harness::FifoRun fed(box);
        ASSERT_TRUE(fed.feed.ok());
        ASSERT_TRUE(fed.feed.send(sample.input));
        fed.feed.close();
        EXPECT_EQ(fed.run.wait(), harness::exited(0));
        EXPECT_TRUE(harness::sameBytes(box.read("solutions.txt"), sample.output));
    }
    SCOPED_TRACE("a regular file");
    harness::Sandbox box;
    box.write("user_contacts.txt", sample.input);
    const harness::CallLog calls =
        harness::tracedCalls(box, {"-P", box.path("user_contacts.txt"), "-e",
                                   "trace=/^(read|readv|pread|lseek|_llseek)"});
    EXPECT_TRUE(harness::sameBytes(box.read("solutions.txt"), sample.output));
    std::size_t read = 0;
    bool sought = false;
    for (const std::string &call : calls.lines()) {
        const std::string name = harness::CallLog::nameOf(call);
        EXPECT_EQ(name.rfind("pread", 0), std::string::npos) << call;
        if (name == "read" || name == "readv") {
            EXPECT_FALSE(sought) << "a read after a seek: " << call;
            const std::size_t equals = call.rfind(" = ");
            ASSERT_NE(equals, std::string::npos) << call;
            read += std::stoul(call.substr(equals + 3));
        } else {
            sought = true;
        }
    }
    EXPECT_EQ(read, sample.input.size()) << ::testing::PrintToString(calls.lines());
}

// Random inputs, checked against a reference: the plain stream loop, which
// states what the input means (numbers three at a time, read as a C++
// stream reads an int in the classic locale, up to the first that is not
// one), and owes nothing to the program's own scanner.
std::string reference(const std::string &in)
{
    std::istringstream stream(in);
    stream.imbue(std::locale::classic());
    std::string out;
    for (std::int32_t a = 0, b = 0, c = 0; stream >> a >> b >> c;) {
        out += "{ " + std::to_string(a) + " , " + std::to_string(b) + " , " + std::to_string(c) +
               " },  \n";
    }
    return out;
}

// How far the input reads as numbers, by the same loop: the end of the last
// number before the first token that is not one.
std::size_t wellFormedFor(const std::string &in)
{
    std::istringstream stream(in);
    stream.imbue(std::locale::classic());
    std::size_t end = 0;
    for (std::int32_t value = 0; stream >> value;) {
        end = stream.eof() ? in.size() : static_cast<std::size_t>(stream.tellg());
    }
    return end;
}

// The stream reads 8191 bytes at a time with the GNU library, 4096 with
// libc++: an input well-formed past twice that has tokens cut by its reads.
constexpr std::size_t pastTheReads = std::size_t{2} * 8191;

// Inputs that stay well-formed for a while, then may break in any way the
// grammar has an answer for. One in eight (pastReads) stays well-formed
// past the stream's reads, so that they cut tokens of every kind: its
// tokens are in range and parted by white space up to there.
std::string randomInput(std::mt19937 &rng, bool &pastReads)
{
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const std::string spaces = " \t\n\v\f\r";
    const char *const specials[] = {
        "2147483647",  "-2147483648", "2147483648",
        "-2147483649", "+2147483647", "-0",
        "+0",          "0",           "00000000000000000000042",
        "4294967296",  "-4294967295", "99999999999999999999999999999",
    };
    const char *const junk[] = {"a", "x",  ",",  ".",    "\xc3\xa9", "\xff", "\x80", "+",
                                "-", "--", "+-", "0x1f", "1e5",      "'",    "_"};
    std::string in;
    pastReads = pick(8) == 0;
    const std::size_t cleanBytes =
        pastReads ? pastTheReads + 1 + static_cast<std::size_t>(pick(8191)) : 0;
    for (int t = 0, more = pick(40); in.size() < cleanBytes || t < more; ++t) {
        const bool clean = in.size() < cleanBytes;
        const int gap = pick(10) == 0 && !clean ? 0 : 1 + pick(3);
        for (int g = 0; g < gap; ++g) {
            in += spaces[static_cast<std::size_t>(pick(6))];
        }
        const int kind = clean ? 0 : pick(100);
        if (kind < 60) {
            if (pick(4) == 0) {
                in += pick(2) == 0 ? '-' : '+';
            }
            if (pick(5) == 0) {
                in.append(1 + static_cast<std::size_t>(pick(4)), '0');
            }
            // Shifted by at least one, a value fits the 32-bit range.
            const auto shift = static_cast<unsigned>(clean ? 1 + pick(31) : pick(32));
            in += std::to_string(rng() >> shift);
        } else if (kind < 85) {
            in += specials[pick(std::size(specials))];
        } else if (kind < 90) {
            for (int d = 1 + pick(25); d > 0; --d) {
                in += static_cast<char>('0' + pick(10));
            }
        } else if (kind < 93) {
            in += '\0';
        } else {
            in += junk[pick(std::size(junk))];
        }
    }
    return in;
}

std::string escaped(const std::string &s)
{
    std::string out = "\"";
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\v':
            out += "\\v";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            if (u >= 0x20 && u < 0x7f) {
                out += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            }
        }
    }
    return out + '"';
}

// A run agrees when it ends cleanly, having written what the reference gives.
bool agrees(const harness::Result &r, const std::string &got, const std::string &input)
{
    return r.status == 0 && r.out == harness::banner && r.err.empty() && got == reference(input);
}

bool agreesOn(const harness::Sandbox &box, const std::string &input)
{
    box.write("user_contacts.txt", input);
    const harness::Result r = box.run();
    return agrees(r, box.read("solutions.txt"), input);
}

// Drops chunks, then single bytes, for as long as the disagreement remains.
std::string shrink(const harness::Sandbox &box, std::string input)
{
    for (std::size_t chunk = input.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= input.size();) {
            const std::string smaller = input.substr(0, at) + input.substr(at + chunk);
            if (!agreesOn(box, smaller)) {
                input = smaller;
            } else {
                at += chunk;
            }
        }
    }
    return input;
}

TEST(Differential, RandomInputsMatchTheReferenceScanner)
{
    const unsigned seed = 20261220;
    const char *count = std::getenv("QUILLMOTH_DIFF_CASES");
    long cases = 3000;
    if (count != nullptr) {
        char *end = nullptr;
        cases = std::strtol(count, &end, 10);
        ASSERT_TRUE(*count != '\0' && *end == '\0' && cases > 0)
            << "QUILLMOTH_DIFF_CASES must be a number of cases above 0, not \"" << count << '"';
    }
    constexpr std::size_t batch = 16; // runs at once, each in its own directory

    std::vector<std::unique_ptr<harness::Sandbox>> boxes;
    for (std::size_t i = 0; i < batch; ++i) {
        boxes.push_back(std::make_unique<harness::Sandbox>());
    }
    std::mt19937 rng(seed);
    std::vector<std::string> inputs(batch);
    for (long done = 0; done < cases; done += static_cast<long>(batch)) {
        std::vector<std::unique_ptr<harness::Process>> runs;
        for (std::size_t i = 0; i < batch; ++i) {
            bool pastReads = false;
            inputs[i] = randomInput(rng, pastReads);
            const std::size_t wellFormed = wellFormedFor(inputs[i]);
            if (pastReads && wellFormed <= pastTheReads) {
                FAIL() << "case " << done + static_cast<long>(i)
                       << " means to be well-formed past the stream's reads, but is so for "
                       << wellFormed << " bytes only";
            }
            boxes[i]->write("user_contacts.txt", inputs[i]);
            runs.push_back(std::make_unique<harness::Process>(*boxes[i]));
        }
        for (std::size_t i = 0; i < batch; ++i) {
            const harness::Result r = runs[i]->wait();
            const std::string got = boxes[i]->read("solutions.txt");
            if (agrees(r, got, inputs[i])) {
                continue;
            }
            const std::string smallest = shrink(*boxes[i], inputs[i]);
            FAIL() << "seed " << seed << ", case " << done + static_cast<long>(i)
                   << ": quillmoth disagrees with the stream loop.\n"
                   << "input:    " << escaped(inputs[i]) << "\n"
                   << "got:      " << escaped(got) << " (exit " << r.status << ", stderr "
                   << escaped(r.err) << ")\n"
                   << "expected: " << escaped(reference(inputs[i])) << "\n"
                   << "smallest failing input: " << escaped(smallest) << " expects "
                   << escaped(reference(smallest));
        }
    }
}

} // namespace
