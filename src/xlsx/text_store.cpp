// The reader's file of shared strings (see TextStore in reader_internal.h) and the end of a
// block of texts.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "xlsx/reader_internal.h"

namespace torva::xlsx::detail {

namespace {

// An unnamed file in the temporary folder, readable by its owner alone; -1 when none can be made.
int unnamed_file() {
    const std::string dir = TextStore::folder();
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = dir + "/torva_strings_XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace

std::string TextStore::folder() { return temporary_folder(); }

TextStore* TextStore::open(std::uint64_t capacity) {
    const int fd = unnamed_file();
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    return new TextStore(fd, static_cast<char*>(base), capacity);
}

TextStore::~TextStore() {
    ::munmap(base_, capacity_);
    ::close(fd_);
}

char* TextStore::put(const char* block, std::size_t size) {
    const std::uint64_t at = used_.fetch_add((size + 15) / 16 * 16, std::memory_order_relaxed);
    if (at + size > capacity_) return nullptr;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::pwrite(fd_, block + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;  // a full disk: the caller keeps the block in memory
        done += static_cast<std::size_t>(n);
    }
    live_.fetch_add(1, std::memory_order_relaxed);
    return base_ + at;
}

void TextStore::drop_resident() noexcept {
    const std::uint64_t used = std::min(used_.load(std::memory_order_relaxed), capacity_);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The texts stay in the file: a later access reads them in again.
    if (used > 0) ::madvise(base_, (used + page - 1) / page * page, MADV_DONTNEED);
}

void TextStore::let_go() noexcept {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void TextBlock::gone(TextBlock* b) noexcept {
    if (b->store)
        b->store->let_go();
    else
        std::free(b);
}

}  // namespace torva::xlsx::detail

namespace torva::xlsx {

std::string temporary_folder() {
    const char* dir = std::getenv("TMPDIR");
    struct stat st {};
    if (dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return dir;
    return "/tmp";
}

}  // namespace torva::xlsx
