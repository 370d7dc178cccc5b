#pragma once
// Test support: watching a second program copy wait for the write lock of a database file.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace torva::testing {

// A pass-through file system layer for SQLite that counts the attempts of connections to
// take the write lock of a WAL database while another connection holds it. Registered as
// the default while it lives, so the engine's own connections go through it.
class WriteLockProbe {
public:
    WriteLockProbe() {
        real_ = sqlite3_vfs_find(nullptr);
        blocked_ = 0;
        vfs_ = *real_;
        vfs_.iVersion = 2;
        vfs_.zName = "write_lock_probe";
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.pNext = nullptr;
        vfs_.xOpen = &open;
        vfs_.xDelete = [](sqlite3_vfs*, const char* n, int s) { return real_->xDelete(real_, n, s); };
        vfs_.xAccess = [](sqlite3_vfs*, const char* n, int f, int* o) { return real_->xAccess(real_, n, f, o); };
        vfs_.xFullPathname = [](sqlite3_vfs*, const char* n, int k, char* o) {
            return real_->xFullPathname(real_, n, k, o);
        };
        vfs_.xDlOpen = [](sqlite3_vfs*, const char* n) { return real_->xDlOpen(real_, n); };
        vfs_.xDlError = [](sqlite3_vfs*, int k, char* o) { real_->xDlError(real_, k, o); };
        vfs_.xDlSym = [](sqlite3_vfs*, void* h, const char* s) { return real_->xDlSym(real_, h, s); };
        vfs_.xDlClose = [](sqlite3_vfs*, void* h) { real_->xDlClose(real_, h); };
        vfs_.xRandomness = [](sqlite3_vfs*, int k, char* o) { return real_->xRandomness(real_, k, o); };
        vfs_.xSleep = [](sqlite3_vfs*, int us) { return real_->xSleep(real_, us); };
        vfs_.xCurrentTime = [](sqlite3_vfs*, double* o) { return real_->xCurrentTime(real_, o); };
        vfs_.xGetLastError = [](sqlite3_vfs*, int k, char* o) { return real_->xGetLastError(real_, k, o); };
        vfs_.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* o) { return real_->xCurrentTimeInt64(real_, o); };
        vfs_.xSetSystemCall = nullptr;
        vfs_.xGetSystemCall = nullptr;
        vfs_.xNextSystemCall = nullptr;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~WriteLockProbe() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    static int blocked() { return blocked_.load(); }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_file* r(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static const sqlite3_io_methods* m(sqlite3_file* f) { return r(f)->pMethods; }

    static int open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
        File* p = reinterpret_cast<File*>(f);
        p->real = reinterpret_cast<sqlite3_file*>(p + 1);
        p->real->pMethods = nullptr;
        int rc = real_->xOpen(real_, name, p->real, flags, out);
        if (rc != SQLITE_OK && p->real->pMethods) p->real->pMethods->xClose(p->real);
        p->base.pMethods = rc == SQLITE_OK && p->real->pMethods ? &methods_ : nullptr;
        return rc;
    }

    static inline sqlite3_vfs* real_ = nullptr;
    static inline sqlite3_vfs vfs_{};
    static inline std::atomic<int> blocked_{0};
    static inline const sqlite3_io_methods methods_ = {
        3,
        [](sqlite3_file* f) { return m(f)->xClose(r(f)); },
        [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return m(f)->xRead(r(f), b, n, o); },
        [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return m(f)->xWrite(r(f), b, n, o); },
        [](sqlite3_file* f, sqlite3_int64 s) { return m(f)->xTruncate(r(f), s); },
        [](sqlite3_file* f, int fl) { return m(f)->xSync(r(f), fl); },
        [](sqlite3_file* f, sqlite3_int64* s) { return m(f)->xFileSize(r(f), s); },
        [](sqlite3_file* f, int l) { return m(f)->xLock(r(f), l); },
        [](sqlite3_file* f, int l) { return m(f)->xUnlock(r(f), l); },
        [](sqlite3_file* f, int* o) { return m(f)->xCheckReservedLock(r(f), o); },
        [](sqlite3_file* f, int op, void* a) { return m(f)->xFileControl(r(f), op, a); },
        [](sqlite3_file* f) { return m(f)->xSectorSize(r(f)); },
        [](sqlite3_file* f) { return m(f)->xDeviceCharacteristics(r(f)); },
        [](sqlite3_file* f, int pg, int sz, int ext, void volatile** pp) { return m(f)->xShmMap(r(f), pg, sz, ext, pp); },
        [](sqlite3_file* f, int offset, int n, int flags) {
            int rc = m(f)->xShmLock(r(f), offset, n, flags);
            // Slot 0 of the WAL index is the write lock.
            if (rc == SQLITE_BUSY && offset == 0 && (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE))
                ++blocked_;
            return rc;
        },
        [](sqlite3_file* f) { m(f)->xShmBarrier(r(f)); },
        [](sqlite3_file* f, int del) { return m(f)->xShmUnmap(r(f), del); },
        [](sqlite3_file* f, sqlite3_int64 o, int n, void** pp) { return m(f)->xFetch(r(f), o, n, pp); },
        [](sqlite3_file* f, sqlite3_int64 o, void* p) { return m(f)->xUnfetch(r(f), o, p); },
    };
};

// Waits, without a fixed sleep, until `done` holds; fails the test after a generous deadline.
inline bool wait_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Another program copy holds the write lock of `db` with the writes `other` makes on its own
// connection, and commits them from another thread as soon as `action`, run here, waits for the
// lock; so the action meets the other copy's writes under the lock. Returns whether it waited.
template <class Db, class Other, class Action>
bool race_for_write_lock(const Db& db, Other&& other, Action&& action) {
    WriteLockProbe probe;
    auto holder = db.get_connection();
    holder.begin_immediate();
    other(holder);
    bool waited = false;
    std::thread committer([&] {
        waited = wait_until([] { return WriteLockProbe::blocked() > 0; });
        holder.commit();
    });
    action();
    committer.join();
    return waited;
}

}  // namespace torva::testing
