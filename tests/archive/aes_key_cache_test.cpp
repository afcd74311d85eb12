// The program's AES key-setting functions (which spare libarchive a key expansion per block)
// must leave every context exactly as nettle's own functions would, in any call order.

#include "kelra/archive/LibarchiveReader.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <random>
#include <vector>

namespace {

// Looked up by name, as libarchive finds them: this program refers to none of them itself, so
// what the lookup finds shows what every program that uses the reader gets.
template <typename Ctx, std::size_t KeySize> void CheckAgainstNettle(const char* name)
{
    using Setter = void (*)(Ctx*, const uint8_t*);
    const auto real = reinterpret_cast<Setter>(dlvsym(RTLD_NEXT, name, "NETTLE_8"));
    const auto ours = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, name));
    ASSERT_NE(real, nullptr) << name;
    ASSERT_NE(ours, real) << name << " is nettle's own: the cache is not linked in";

    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> keys(3, std::vector<uint8_t>(KeySize));
    for (auto& key : keys)
        for (auto& b : key)
            b = static_cast<uint8_t>(random());

    Ctx first{}, second{}, expected{};
    // key index, context (0: first, 1: second), tamper with the context before the call
    const struct
    {
        int key;
        int context;
        bool tamper;
    } steps[] = {{0, 0, false}, {0, 0, false}, {0, 1, false}, {0, 0, true},  {1, 0, false},
                 {0, 0, false}, {1, 1, false}, {1, 0, false}, {2, 0, false}, {2, 0, true}};
    for (const auto& step : steps) {
        Ctx& ctx = step.context == 0 ? first : second;
        if (step.tamper)
            reinterpret_cast<uint8_t*>(&ctx)[5] ^= 0x5A;
        ours(&ctx, keys[static_cast<std::size_t>(step.key)].data());
        real(&expected, keys[static_cast<std::size_t>(step.key)].data());
        EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof(Ctx)), 0)
            << name << " key " << step.key << " context " << step.context;
    }
}

} // namespace

TEST(AesKeyCache, ContextsEqualNettlesOwnExpansion)
{
    // The reader links the cache in; libarchive (and with it nettle) is loaded by the first
    // archive it opens, even one that is not there.
    kelra::LibarchiveReader reader;
    EXPECT_THROW(reader.extractAll("/nonexistent/kelra-test.zip", "/nonexistent", ""),
                 kelra::ArchiveError);
    CheckAgainstNettle<aes128_ctx, AES128_KEY_SIZE>("nettle_aes128_set_encrypt_key");
    CheckAgainstNettle<aes192_ctx, AES192_KEY_SIZE>("nettle_aes192_set_encrypt_key");
    CheckAgainstNettle<aes256_ctx, AES256_KEY_SIZE>("nettle_aes256_set_encrypt_key");
}
