/*
 * Keeps one shared log handler behind a mutex.
 */
#include "PWLog.h"

#include <memory>
#include <mutex>

namespace {
std::mutex HandlerLock;
std::shared_ptr<const PWLogHandler> Handler;
} // namespace

void SetLogHandler(PWLogHandler handler) {
    auto installed = handler ? std::make_shared<const PWLogHandler>(std::move(handler)) : nullptr;
    std::lock_guard guard(HandlerLock);
    Handler = std::move(installed);
}

void AddLog(const QString &text) noexcept {
    try {
        std::shared_ptr<const PWLogHandler> handler;
        {
            std::lock_guard guard(HandlerLock);
            handler = Handler;
        }
        // The handler is copied under the lock and called outside it, so a handler replaced
        // meanwhile stays alive for this call.
        if (handler)
            (*handler)(text);
    } catch (...) {
        // Logging never fails for its caller.
    }
}
