// Memory straight from the kernel, which provides each page when it is first written.
#include "zytcore/queue/lazy_memory.h"

#include <new>
#include <sys/mman.h>

namespace zyt {

LazyMemory::LazyMemory(size_t size) : size_(size)
{
    void* const pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    // With huge pages, an idle port's first keep-alive would cost two megabytes.
    ::madvise(pages, size, MADV_NOHUGEPAGE);
    data_ = static_cast<char*>(pages);
}

LazyMemory::~LazyMemory()
{
    ::munmap(data_, size_);
}

} // namespace zyt
