// Error codes and their texts.
#include "zytcore/runtime/errors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zyt {
namespace {

// Checks how a major and a minor code become a number and a text, when an exception picks up
// errno, and how system texts are fitted into a caller's buffer. The number is the major code
// times 1000 plus the minor one. The minor codes just past both ends of each group are probed,
// since there a lookup must fall back to the undefined text.
TEST(Errors, EachGroupEndsWithItsLastTextAndIsUndefinedBeyond)
{
    const struct {
        CodeMajor major;
        CodeMinor last;
        int code;
        const char* text;
    } groups[]{
        {MAJ_SUCCESS, MIN_GENERAL, 0, "Success"},
        {MAJ_SETUP, MIN_CLOSED_IN_SETUP, 1005, "Connection setup failure: socket closed during operation"},
        {MAJ_CONNECTION, MIN_NO_CONNECTION, 2002, "Connection does not exist"},
        {MAJ_SYSTEMRES, MIN_NO_SYSOBJECT, 3003, "System resource failure: unable to allocate a system object"},
        {MAJ_FILESYSTEM, MIN_WRITE, 4004, "File system failure: failure in write"},
        {MAJ_NOTSUP, MIN_PORT_NOT_REUSABLE, 5015,
         "Operation not supported: Another socket is bound to that port and is not reusable for requested settings"},
        {MAJ_AGAIN, MIN_EARLY_CONGESTION, 6004, "Non-blocking call failure: early congestion notification"},
        {MAJ_PEERERROR, MIN_GENERAL, 7000, "The peer side has signaled an error"},
        {MAJ_UNKNOWN, MIN_GENERAL, -1000, "UNDEFINED ERROR"},
    };
    for (const auto& group : groups) {
        const CUDTException error(group.major, group.last, 0);
        EXPECT_EQ(error.getErrorCode(), group.code);
        EXPECT_STREQ(error.what(), group.text);
        EXPECT_STREQ(strerror_get_message(group.major, group.last + 1), "UNDEFINED ERROR") << group.code;
        EXPECT_STREQ(strerror_get_message(group.major, -1), "UNDEFINED ERROR") << group.code;
    }
    // Major codes with texts end at 7, so 8 lies just beyond the table.
    EXPECT_STREQ(strerror_get_message(8, 0), "UNDEFINED ERROR");
    // An entry may exist and be empty, which is not the same as being undefined.
    EXPECT_STREQ(strerror_get_message(MAJ_CONNECTION, MIN_GENERAL), "");
}

TEST(Errors, TakeTheSystemErrorOnlyWhenAsked)
{
    errno = EPIPE;
    // The last argument -1 reads errno at this moment, whereas 0 stands for no system error.
    CUDTException current(MAJ_SETUP, MIN_CONN_TIMEOUT, -1);
    const CUDTException none(MAJ_SETUP, MIN_CONN_TIMEOUT, 0);
    EXPECT_EQ(current.getErrno(), EPIPE);
    EXPECT_EQ(none.getErrno(), 0);

    current.clear();
    EXPECT_EQ(current.getErrno(), 0);
    EXPECT_EQ(current.getErrorString(), "Success");
}

TEST(Errors, SystemTextStaysInsideTheBuffer)
{
    EXPECT_EQ(SysStrError(ENOENT), "No such file or directory");
    // The C library puts an unknown number into its text.
    EXPECT_NE(SysStrError(54321).find("54321"), std::string::npos);

    // The dots reveal which bytes are written. Size 3 must leave them all alone, while size 5
    // writes four characters and a terminator, so the dots from index 5 on remain.
    char buffer[] = "........";
    EXPECT_STREQ(SysStrError(ENOENT, buffer, 3), "........");
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(SysStrError(ENOENT, nullptr, 100), nullptr);
    EXPECT_STREQ(SysStrError(ENOENT, buffer, 5), "No s");
    EXPECT_STREQ(buffer + 5, "...");
}

} // namespace
} // namespace zyt
