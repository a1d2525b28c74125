/*
 * Lends fixed-size copy buffers, handing back the last one released before allocating a fresh,
 * uninitialised one.
 */
#include "PWRelayBufferStock.h"

#include <utility>

namespace {
const std::size_t StockLimit = 4;
}

PWRelayBufferStock::PWRelayBufferStock(std::size_t bufferSize) : Size(bufferSize) {}

std::unique_ptr<char[]> PWRelayBufferStock::Acquire() {
    if (Stock.empty())
        return std::make_unique_for_overwrite<char[]>(Size);
    std::unique_ptr<char[]> buffer = std::move(Stock.back());
    Stock.pop_back();
    return buffer;
}

void PWRelayBufferStock::Release(std::unique_ptr<char[]> buffer) {
    // A null buffer is ignored; once four are kept, any further one is freed.
    if (buffer && Stock.size() < StockLimit)
        Stock.push_back(std::move(buffer));
}
