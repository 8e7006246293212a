// The encoder cache that every board of the card shares: the loops of equal settings are made
// once, on the cache's encoder threads (counted as the card's own threads), and kept as files in
// the folder that ZKV_CARDSIM_CACHE names, for every later process. Any thread.
#pragma once

#include <memory>

#include "cardsim/media_source.h"

namespace cardsim::detail {

std::shared_ptr<media::EncodeCache> CardEncodeCache();

}  // namespace cardsim::detail
