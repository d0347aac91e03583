// SipHash-c-d, written from the SipHash paper (Aumasson and Bernstein):
// a keyed 64-bit hash over a byte string, fed in pieces.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runner {

template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
public:
    SipHasher(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    // Hashing pieces one after another equals hashing their concatenation.
    void write(std::string_view bytes) {
        for (const char c : bytes) {
            tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * tail_size_);
            ++length_;
            if (++tail_size_ == 8) {
                compress(tail_);
                tail_ = 0;
                tail_size_ = 0;
            }
        }
    }

    // The value as 8 bytes, little-endian.
    void write_u64(std::uint64_t value) {
        char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        write(std::string_view(bytes, 8));
    }

    std::uint64_t finish() const {
        SipHasher state = *this;
        // The last block: the remaining bytes, and the message length modulo
        // 256 in its top byte.
        state.compress(state.tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56));
        state.v2_ ^= 0xff;
        for (int i = 0; i < FinalizationRounds; ++i) state.round();
        return state.v0_ ^ state.v1_ ^ state.v2_ ^ state.v3_;
    }

private:
    void compress(std::uint64_t block) {
        v3_ ^= block;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0_ ^= block;
    }

    void round() {
        v0_ += v1_;
        v1_ = std::rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = std::rotl(v0_, 32);
        v2_ += v3_;
        v3_ = std::rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = std::rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = std::rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = std::rotl(v2_, 32);
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    int tail_size_ = 0;
    std::uint64_t length_ = 0;
};

// The run order's hash: SipHash-1-3 with the all-zero key.
using ShuffleHasher = SipHasher<1, 3>;

}  // namespace runner
