// The hand-over of preview pictures to the preview thread: the newest picture only, the ones it
// replaced counted as skipped, nothing taken while closed or too large, and under real threads
// (run under TSan) a picture is always taken whole, never torn by the next offer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "preview_mailbox.h"
#include "win32/kernel.h"

namespace boardkit_test {
namespace {

using boardkit::PreviewMailbox;

std::vector<BYTE> Filled(std::size_t bytes, BYTE value) {
    return std::vector<BYTE>(bytes, value);
}

TEST(PreviewMailbox, HoldsTheNewestPictureAndCountsTheOnesItReplaced) {
    PreviewMailbox mailbox;
    const auto one = Filled(64, 1), two = Filled(64, 2), three = Filled(32, 3);
    EXPECT_FALSE(mailbox.Offer(one.data(), one.size(), false)) << "closed";
    EXPECT_EQ(mailbox.Take().data, nullptr);
    ASSERT_TRUE(mailbox.Open(64));

    ASSERT_TRUE(mailbox.Offer(one.data(), one.size(), false));
    EXPECT_EQ(WaitForSingleObject(mailbox.ready_event(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(mailbox.Offer(two.data(), two.size(), true));
    PreviewMailbox::Picture p = mailbox.Take();
    ASSERT_NE(p.data, nullptr);
    EXPECT_EQ(p.data[0], 2);
    EXPECT_EQ(p.data[63], 2);
    EXPECT_TRUE(p.decoded);
    EXPECT_EQ(mailbox.Take().data, nullptr) << "taken once";
    EXPECT_EQ(mailbox.skipped(), 1u);

    // The picture taken stays whole while newer ones come.
    ASSERT_TRUE(mailbox.Offer(three.data(), three.size(), false));
    ASSERT_TRUE(mailbox.Offer(one.data(), one.size(), false));
    EXPECT_EQ(p.data[0], 2);
    p = mailbox.Take();
    ASSERT_NE(p.data, nullptr);
    EXPECT_EQ(p.data[0], 1);
    EXPECT_FALSE(p.decoded);
    EXPECT_EQ(mailbox.skipped(), 2u);
    EXPECT_EQ(mailbox.offered(), 4u);

    const auto large = Filled(65, 9);
    EXPECT_FALSE(mailbox.Offer(large.data(), large.size(), false));
    EXPECT_FALSE(mailbox.Offer(nullptr, 10, false));

    // A picture left at the close is dropped, not counted, and not taken after a new open.
    ASSERT_TRUE(mailbox.Offer(two.data(), two.size(), false));
    mailbox.Close();
    EXPECT_EQ(mailbox.Take().data, nullptr);
    EXPECT_FALSE(mailbox.Offer(one.data(), one.size(), false));
    ASSERT_TRUE(mailbox.Open(64));
    EXPECT_EQ(mailbox.Take().data, nullptr);
    EXPECT_EQ(mailbox.skipped(), 2u);
}

TEST(PreviewMailbox, PicturesTakenOnAnotherThreadAreNeverTorn) {
    constexpr std::size_t kBytes = 4096;
    constexpr int kOffers = 3000;
    PreviewMailbox mailbox;
    ASSERT_TRUE(mailbox.Open(kBytes));
    std::atomic<bool> done{false};
    std::atomic<int> taken{0}, torn{0};
    std::thread drawer([&] {
        for (;;) {
            const bool last = done.load();
            WaitForSingleObject(mailbox.ready_event(), 5);
            const PreviewMailbox::Picture p = mailbox.Take();
            if (p.data) {
                ++taken;
                for (std::size_t i = 1; i < kBytes; ++i)
                    if (p.data[i] != p.data[0]) {
                        ++torn;
                        break;
                    }
            }
            if (last && !p.data) return;
        }
    });
    std::vector<BYTE> picture(kBytes);
    for (int n = 0; n < kOffers; ++n) {
        std::fill(picture.begin(), picture.end(), static_cast<BYTE>(n));
        ASSERT_TRUE(mailbox.Offer(picture.data(), picture.size(), false));
    }
    done = true;
    drawer.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(taken.load(), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(taken.load()) + mailbox.skipped(), mailbox.offered());
    EXPECT_EQ(mailbox.offered(), std::uint64_t{kOffers});
}

}  // namespace
}  // namespace boardkit_test
