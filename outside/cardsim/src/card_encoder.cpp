// The card's encoder cache, made on first use and kept for the life of the process.
#include "card_encoder.h"

#include <cstdlib>

#include "thread_cpu.h"

namespace cardsim::detail {

std::shared_ptr<media::EncodeCache> CardEncodeCache() {
    static const auto* cache = new std::shared_ptr<media::EncodeCache>([] {
        media::EncodeCacheOptions options;
        if (const char* folder = std::getenv("ZKV_CARDSIM_CACHE")) options.folder = folder;
        options.thread = [](const std::function<void()>& body) {
            const CardThreadScope counted;
            body();
        };
        return media::MakeEncodeCache(std::move(options));
    }());
    return *cache;
}

}  // namespace cardsim::detail
