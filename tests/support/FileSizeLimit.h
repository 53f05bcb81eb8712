#pragma once
// A full disk without privileges: while a TFileSizeLimit lives, a write past Bytes fails
// with EFBIG, as a write to a full disk fails with ENOSPC. SIGXFSZ is ignored meanwhile so
// the write fails instead of ending the process.

#include <csignal>
#include <sys/resource.h>

namespace kiv::test {

class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &Old_);
        OldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = Old_;
        limit.rlim_cur = Bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &Old_);
        std::signal(SIGXFSZ, OldHandler_);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit Old_{};
    void (*OldHandler_)(int) = nullptr;
};

}  // namespace kiv::test
