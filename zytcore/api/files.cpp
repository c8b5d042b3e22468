// The file calls that take a path: they open the file, let the engine transfer it, and close it. Application threads.
#include "zytcore/api/frame.h"
#include "zytcore/core/core.h"

#include <zyt/udt.h>

#include <fstream>

namespace zyt {

namespace {

/// Who reports a file that cannot be opened: this layer at once, or the engine when it comes to use the stream.
enum class OpenCheck { Here, ByEngine };

int64_t sendPath(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block, OpenCheck check)
{
    return guarded({"sendfile", Operation::ALLOCATES}, [&] {
        if (!path || !offset)
            throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
        std::fstream file(path, std::ios::binary | std::ios::in);
        if (!file && check == OpenCheck::Here)
            throw CUDTException(MAJ_FILESYSTEM, MIN_READ, errno);
        return CUDT::sendfile(socket, file, *offset, size, block);
    });
}

/// A transfer from the start replaces the file; one that resumes keeps what has come before.
std::fstream openForReceiving(const char* path, int64_t offset)
{
    if (offset == 0)
        return std::fstream(path, std::ios::binary | std::ios::out);
    // The only mode that neither truncates nor appends does not create.
    const std::ofstream create(path, std::ios::app);
    return std::fstream(path, std::ios::binary | std::ios::in | std::ios::out);
}

int64_t receivePath(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block, OpenCheck check)
{
    return guarded("recvfile", [&] {
        if (!path || !offset)
            throw CUDTException(MAJ_NOTSUP, MIN_BAD_PARAMS, 0);
        std::fstream file = openForReceiving(path, *offset);
        if (!file && check == OpenCheck::Here)
            throw CUDTException(MAJ_FILESYSTEM, MIN_SEEK_READ, errno);

        const int64_t received = CUDT::recvfile(socket, file, *offset, size, block);
        // The tail is written only now.
        file.close();
        if (received != ZYT_ERROR && file.fail())
            throw CUDTException(MAJ_FILESYSTEM, MIN_WRITE, errno);
        return received;
    });
}

} // namespace

} // namespace zyt

int64_t zyt_sendfile(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block)
{
    return zyt::sendPath(socket, path, offset, size, block, zyt::OpenCheck::Here);
}

int64_t zyt_recvfile(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block)
{
    return zyt::receivePath(socket, path, offset, size, block, zyt::OpenCheck::Here);
}

int64_t UDT::sendfile2(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block)
{
    return zyt::sendPath(socket, path, offset, size, block, zyt::OpenCheck::ByEngine);
}

int64_t UDT::recvfile2(ZYTSOCKET socket, const char* path, int64_t* offset, int64_t size, int block)
{
    return zyt::receivePath(socket, path, offset, size, block, zyt::OpenCheck::ByEngine);
}
