/*
 * Keeps the process-wide backend in a function-local static that is created as PWSambaWorkgroup on
 * first use; passing null to SetGlobal restores that default.
 */
#include "PWWorkgroupBackend.h"

#include "PWSambaWorkgroup.h"

namespace {
std::shared_ptr<PWWorkgroupBackend> &Installed() {
    static std::shared_ptr<PWWorkgroupBackend> backend = std::make_shared<PWSambaWorkgroup>();
    return backend;
}
} // namespace

PWWorkgroupBackend &PWWorkgroupBackend::Global() {
    return *Installed();
}

void PWWorkgroupBackend::SetGlobal(std::shared_ptr<PWWorkgroupBackend> backend) {
    Installed() = backend ? std::move(backend) : std::make_shared<PWSambaWorkgroup>();
}
