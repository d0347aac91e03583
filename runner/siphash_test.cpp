#include "runner/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

std::string bytes_up_to(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// The round function, key set-up and padding are those of the paper; its
// appendix gives SipHash-2-4 of the 15 bytes 00..0e under key 00..0f.
TEST(SipHash, ReproducesThePapersTestVector) {
    SipHasher<2, 4> hasher(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    hasher.write(bytes_up_to(15));
    EXPECT_EQ(hasher.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, PiecesHashLikeTheirConcatenation) {
    const std::string message = bytes_up_to(40);
    ShuffleHasher whole(0, 0);
    whole.write(message);
    for (std::size_t cut1 : {0u, 1u, 7u, 8u, 9u}) {
        for (std::size_t cut2 : {cut1, cut1 + 3, std::size_t{24}, std::size_t{40}}) {
            ShuffleHasher pieces(0, 0);
            pieces.write(std::string_view(message).substr(0, cut1));
            pieces.write(std::string_view(message).substr(cut1, cut2 - cut1));
            pieces.write(std::string_view(message).substr(cut2));
            EXPECT_EQ(pieces.finish(), whole.finish()) << cut1 << " " << cut2;
        }
    }
    // finish() leaves the hasher usable, and the length is part of the hash.
    ShuffleHasher longer = whole;
    longer.write(std::string(1, '\0'));
    EXPECT_NE(longer.finish(), whole.finish());

    ShuffleHasher as_u64(0, 0), as_bytes(0, 0);
    as_u64.write_u64(0x0102030405060708ULL);
    as_bytes.write("\x08\x07\x06\x05\x04\x03\x02\x01");
    EXPECT_EQ(as_u64.finish(), as_bytes.finish());
}

}  // namespace
}  // namespace runner
