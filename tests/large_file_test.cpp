// Files past what 32 bits hold, in size, time or inode number, are read and
// replaced as any other. A 32-bit build that looked at them with 32-bit
// calls would refuse every run on them, since the C++ library opens them.
#include "harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

using harness::stale;

// 3 GiB, past both the signed and the unsigned 32-bit size.
constexpr off_t threeGiB = off_t{3} << 30;
// A hole is no data: a file that holds less than this is sparse.
constexpr blkcnt_t fewBlocks = (1 << 20) / 512;

// Extends the file at path with a hole to size. A file system that keeps no
// holes would write out every byte, so it is tried first on 64 MiB, and the
// test fails rather than write 3 GiB.
void extendWithAHole(const std::string &path, off_t size)
{
    const std::string probe = path + ".probe";
    struct stat st {};
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const bool probed = ftruncate(fd, off_t{64} << 20) == 0 && fstat(fd, &st) == 0;
    close(fd);
    unlink(probe.c_str());
    ASSERT_TRUE(probed) << std::strerror(errno);
    ASSERT_LT(st.st_blocks, fewBlocks)
        << "the file system of TMPDIR keeps no holes, so a " << size
        << "-byte file would be written out: set TMPDIR to one that does";
    ASSERT_EQ(truncate(path.c_str(), size), 0) << std::strerror(errno);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, size);
    ASSERT_LT(st.st_blocks, fewBlocks);
}

// 2100-01-01, past the signed 32-bit time of 2038.
constexpr time_t in2100 = 4102444800;

void dateIn2100(const std::string &path)
{
    const timespec times[2] = {{in2100, 0}, {in2100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(st.st_mtim.tv_sec, in2100)
        << "the file system of TMPDIR cannot date a file past 2038: set TMPDIR to one that can";
}

// An overlay mounted on the sandbox's work() for as long as it lives (root
// only), of two small file systems, with name in the lower one holding
// bytes. Its upper one takes what the run writes. With xino=on the overlay
// marks the inode numbers of the lower one's files in their high bits.
class Overlay {
  public:
    Overlay(const harness::Sandbox &box, const std::string &name, const std::string &bytes)
        : lower_(box.outside("lower")), upper_(box.outside("upper")), dir_(box.work())
    {
        if (!lower_.mounted() || !upper_.mounted()) {
            why_ = lower_.mounted() ? upper_.why() : lower_.why();
            return;
        }
        const std::string upper = box.outside("upper/upper");
        const std::string work = box.outside("upper/work");
        std::ofstream file(box.outside("lower/" + name), std::ios::binary);
        file << bytes;
        file.close();
        const std::string options = "lowerdir=" + box.outside("lower") + ",upperdir=" + upper +
                                    ",workdir=" + work + ",xino=on";
        if (!file) {
            why_ = "cannot write " + box.outside("lower/" + name);
            return;
        }
        if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0 ||
            mount("overlay", dir_.c_str(), "overlay", 0, options.c_str()) != 0) {
            why_ = std::string("cannot mount an overlay here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~Overlay()
    {
        if (mounted_) {
            umount2(dir_.c_str(), MNT_DETACH);
        }
    }
    Overlay(const Overlay &) = delete;
    Overlay &operator=(const Overlay &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }

  private:
    harness::SmallFileSystem lower_;
    harness::SmallFileSystem upper_;
    std::string dir_;
    std::string why_;
    bool mounted_ = false;
};

// The file at path holds bytes. One that has kept a size past 2 GiB is not
// read whole.
::testing::AssertionResult holds(const std::string &path, const std::string &bytes)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
    }
    if (st.st_size != static_cast<off_t>(bytes.size())) {
        return ::testing::AssertionFailure()
               << path << " holds " << st.st_size << " bytes, not " << bytes.size();
    }
    return harness::sameBytes(harness::readFile(path), bytes);
}

enum class Past { size, time, inodeNumber };

struct Large : harness::Row {
    Past past;
    bool input; // user_contacts.txt is past the limit, or else a stale solutions.txt
};

// The stale output is replaced by the run's lines. The large input is its
// records, then a value that ends it: a hole reads as NUL bytes, which
// would end it too.
const Large larges[] = {
    {{"AnInputOf3GiB"}, Past::size, true},
    {{"AStaleOutputOf3GiB"}, Past::size, false},
    {{"AnInputDated2100"}, Past::time, true},
    {{"AStaleOutputDated2100"}, Past::time, false},
    {{"AnInputWithAnInodeNumberPast32Bits"}, Past::inodeNumber, true},
    {{"AStaleOutputWithAnInodeNumberPast32Bits"}, Past::inodeNumber, false},
};

class PastA32BitLimit : public ::testing::TestWithParam<Large> {};

TEST_P(PastA32BitLimit, IsTranscribedAsAnyOther)
{
    const Large &l = GetParam();
    harness::Sandbox box;
    const std::string records = "1 2 3\n4 5 6\n";
    const std::string name = l.input ? "user_contacts.txt" : "solutions.txt";
    const std::string bytes = l.input ? records + (l.past == Past::size ? "x" : "") : stale;
    std::unique_ptr<Overlay> overlay;
    if (l.past == Past::inodeNumber) {
        NEEDS_ROOT("mounting an overlay");
        overlay = std::make_unique<Overlay>(box, name, bytes);
        if (!overlay->mounted()) {
            CANNOT_RUN_HERE(overlay->why());
        }
        struct stat st {};
        ASSERT_EQ(stat(box.path(name).c_str(), &st), 0);
        ASSERT_GT(st.st_ino, UINT32_MAX)
            << "the overlay no longer marks a lower file's inode number in its high bits "
               "(xino), so this shows nothing";
    } else {
        box.write(name, bytes);
        if (l.past == Past::size) {
            ASSERT_NO_FATAL_FAILURE(extendWithAHole(box.path(name), threeGiB));
        } else {
            ASSERT_NO_FATAL_FAILURE(dateIn2100(box.path(name)));
        }
    }
    if (!l.input) {
        box.write("user_contacts.txt", records);
    }
    EXPECT_EQ(box.run(), harness::exited(0));
    EXPECT_TRUE(holds(box.path("solutions.txt"), harness::oneToSix));
}

INSTANTIATE_TEST_SUITE_P(Table, PastA32BitLimit, ::testing::ValuesIn(larges), harness::byName);

} // namespace
