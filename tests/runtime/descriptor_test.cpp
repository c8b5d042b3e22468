// Who closes a descriptor, and when.
#include "zytcore/runtime/descriptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace zyt {
namespace {

// Follows the two ends of a pipe through moves between Descriptor objects, asking the system after
// each scope which numbers are still open.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(Descriptor, IsClosedByItsLastOwner)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        Descriptor owner(ends[0]);
        {
            Descriptor first(ends[1]);
            Descriptor second(std::move(first));
            owner = std::move(second);
        }
        EXPECT_FALSE(isOpen(ends[0]));
        // Both inner objects are gone by now, but neither owned this end any more.
        EXPECT_TRUE(isOpen(ends[1]));
    }
    EXPECT_FALSE(isOpen(ends[1]));
}

} // namespace
} // namespace zyt
