// Random inputs checked against a reference scanner written here, character
// by character, from the input rules alone.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares against a fixed set, so no locale matters and a byte above 0x7f or a NUL is simply not
// a space. The std::isspace call would be undefined for a negative char.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The lines the input must give: tokens three to a record, up to the first
// token that is not a 32-bit decimal integer.
std::string reference(const std::string &in)
{
    constexpr long long lowest = -2147483648LL;
    constexpr long long highest = 2147483647LL;
    std::string out;
    long long record[3] = {};
    int have = 0;
    std::size_t i = 0;
    for (;;) {
        while (i < in.size() && isSpace(in[i])) {
            ++i;
        }
        bool negative = false;
        if (i < in.size() && (in[i] == '+' || in[i] == '-')) {
            negative = in[i] == '-';
            ++i;
        }
        // Ends the scan at the end of the input, at junk, and at a sign with no digit after it, as
        // in "+-" or "- 5". One or two numbers already in record are dropped, since only a full
        // record is printed.
        if (i == in.size() || !isDigit(in[i])) {
            return out;
        }
        long long value = 0;
        // Stops at the first non-digit without asking for a space there: "12-3" gives 12 and then
        // -3, and "0x1f" gives 0 before the x ends the scan.
        for (; i < in.size() && isDigit(in[i]); ++i) {
            // The bound is highest + 1 so that 2147483648 is still held exactly, as -2147483648
            // needs. One more digit makes at most 21474836489, far inside a long long; later
            // digits are consumed but no longer added.
            if (value <= highest + 1) { // saturate: anything past is out of range
                value = value * 10 + (in[i] - '0');
            }
        }
        value = negative ? -value : value;
        if (value < lowest || value > highest) {
            return out;
        }
        record[have++] = value;
        if (have == 3) {
            // The longest line, three times -2147483648, takes 47 characters and the final NUL.
            char line[80];
            std::snprintf(line, sizeof line, "{ %lld , %lld , %lld },  \n", record[0], record[1],
                          record[2]);
            out += line;
            have = 0;
        }
    }
}

// Inputs that stay well-formed for a while, then may break in any way the
// grammar has an answer for.
std::string randomInput(std::mt19937 &rng)
{
    // Gives 0 to n - 1, for n above zero. The standard fixes the numbers mt19937 yields but not
    // those of its distributions, so a plain remainder keeps the inputs the same with any library.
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
    const int tokens = pick(40);
    for (int t = 0; t < tokens; ++t) {
        // One time in ten there is no gap, which may fuse neighbours: "12" and "34" become 1234,
        // while "12" and "-3" stay two tokens.
        const int gap = pick(10) == 0 ? 0 : 1 + pick(3);
        for (int g = 0; g < gap; ++g) {
            in += spaces[static_cast<std::size_t>(pick(6))];
        }
        // Shares in a hundred: 60 ordinary numbers, 25 specials, 5 runs of 1 to 25 digits, 3 NUL
        // bytes and 7 junk. The random shift in the first kind spreads the numbers over all
        // lengths up to 32 bits, so some exceed the highest value.
        const int kind = pick(100);
        if (kind < 60) {
            if (pick(4) == 0) {
                in += pick(2) == 0 ? '-' : '+';
            }
            if (pick(5) == 0) {
                in.append(1 + static_cast<std::size_t>(pick(4)), '0');
            }
            in += std::to_string(rng() >> static_cast<unsigned>(pick(32)));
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
        // Without the unsigned step, a byte such as 0xff could be negative and print as more than
        // two hex digits.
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
bool agrees(const qt::Result &r, const std::string &got, const std::string &input)
{
    // The status must be 0 for broken input too: a bad token ends the output early but is not an
    // error.
    return r.status == 0 && r.out == qt::banner && r.err.empty() && got == reference(input);
}

bool agreesOn(const qt::Sandbox &box, const std::string &input)
{
    box.write("user_contacts.txt", input);
    const qt::Result r = box.run();
    return agrees(r, box.read("solutions.txt"), input);
}

// Drops chunks, then single bytes, for as long as the disagreement remains.
std::string shrink(const qt::Sandbox &box, std::string input)
{
    // For 8 bytes the chunks are 4, 2 and 1; halving 1 gives 0 and ends the loop. An input of one
    // byte or none comes back as it is.
    for (std::size_t chunk = input.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= input.size();) {
            const std::string smaller = input.substr(0, at) + input.substr(at + chunk);
            if (!agreesOn(box, smaller)) {
                // The cut is kept only if the run still disagrees, so input remains a failing
                // case. The position stays put, because the next chunk has moved into it.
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
    // Counts are rounded up to whole batches: 3000 cases make 188 batches, 3008 runs.
    const long cases = count != nullptr ? std::strtol(count, nullptr, 10) : 3000;
    constexpr std::size_t batch = 16; // runs at once, each in its own directory

    std::vector<std::unique_ptr<qt::Sandbox>> boxes;
    for (std::size_t i = 0; i < batch; ++i) {
        boxes.push_back(std::make_unique<qt::Sandbox>());
    }
    std::mt19937 rng(seed);
    std::vector<std::string> inputs(batch);
    for (long done = 0; done < cases; done += static_cast<long>(batch)) {
        std::vector<std::unique_ptr<qt::Process>> runs;
        for (std::size_t i = 0; i < batch; ++i) {
            inputs[i] = randomInput(rng);
            boxes[i]->write("user_contacts.txt", inputs[i]);
            // The whole batch is started before the first wait below, so its runs overlap.
            runs.push_back(std::make_unique<qt::Process>(*boxes[i]));
        }
        for (std::size_t i = 0; i < batch; ++i) {
            const qt::Result r = runs[i]->wait();
            const std::string got = boxes[i]->read("solutions.txt");
            if (agrees(r, got, inputs[i])) {
                continue;
            }
            // Shrinking reruns the program in this sandbox and overwrites both files, so the
            // report relies on r and got, taken beforehand.
            const std::string smallest = shrink(*boxes[i], inputs[i]);
            FAIL() << "seed " << seed << ", case " << done + static_cast<long>(i)
                   << ": quillmoth disagrees with the reference scanner.\n"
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
