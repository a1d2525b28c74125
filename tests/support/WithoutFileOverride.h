#pragma once
// For the life of the object the calling thread obeys file permissions even as root: it sets aside
// the capabilities that override them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) from its effective set.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

class WithoutFileOverride {
public:
    WithoutFileOverride() {
        if (::syscall(SYS_capget, &Header, Saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {Saved[0], Saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        Changed = ::syscall(SYS_capset, &Header, reduced) == 0;
    }
    ~WithoutFileOverride() {
        if (Changed)
            ::syscall(SYS_capset, &Header, Saved);
    }
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;

private:
    __user_cap_header_struct Header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct Saved[2]{};
    bool Changed = false;
};
